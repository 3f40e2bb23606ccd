// The simulated PC's own failures: when the simulation's code fails inside any call that a
// resize makes (its allocation runs out), the call answers with the failure value Windows gives
// when it cannot allocate, as a driver or service does, and nothing escapes into the program as
// an exception. The program then keeps the promise it makes for a failing call of that kind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/handoff/schedule_resize.h"
#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "platform/win/com_constants.h"
#include "platform/win/constants.h"
#include "tests/fault_sweep/schedule_promises.h"
#include "tests/fault_sweep/sweep.h"
#include "tests/fault_sweep/sweep_checks.h"
#include "tests/fault_sweep/wmi_steps.h"
#include "tests/support/run_program.h"

namespace velta::testing {
namespace {

// What Windows answers when it cannot allocate inside the call, in the call's own convention:
// the WMI interfaces WBEM_E_OUT_OF_MEMORY, COM and OLE Automation E_OUTOFMEMORY, the hash
// provider STATUS_NO_MEMORY, the rest ERROR_NOT_ENOUGH_MEMORY (as last error, or as the
// registry's result). SysAllocString, StringFromGUID2 and LockResource report no code.
std::uint32_t OutOfMemoryCodeFor(std::string_view call) {
    if (StartsWith(call, "IWbem") || StartsWith(call, "IEnumWbem")) return 0x80041006u;
    if (IsWmiCall(call)) return static_cast<std::uint32_t>(win::E_OUTOFMEMORY);
    if (StartsWith(call, "BCrypt")) return 0xC0000017u;
    return win::ERROR_NOT_ENOUGH_MEMORY;
}

// The built-in PC of the lab, with a fresh Session Manager key.
void LoadDemo(sim::Machine& m) {
    sim::LoadMachineFile(m, std::string(VELTA_SOURCE_DIR) + "/lab/machines/demo.json");
    m.registry.SetMultiSz(sim::kSessionManagerKey, u"BootExecute", {u"autocheck autochk *"});
}

struct Pc {
    sim::Machine m;
    sim::UseMachine use{m};
};

struct DesktopCase {
    const char* name;
    std::function<void(sim::Machine&)> load;
    std::function<std::uint64_t(const LayoutSnapshot&)> amount;
};

const DesktopCase kDesktopCases[] = {
    {"demo, the largest increase", LoadDemo, [](const LayoutSnapshot& s) { return s.maximumIncrease; }},
    {"GPT, grow only", LoadSchedulePc, [](const LayoutSnapshot& s) { return s.unallocatedIncrease; }},
    {"GPT, shrink D: by 512 MiB", LoadSchedulePc,
     [](const LayoutSnapshot& s) { return s.unallocatedIncrease + 512 * kScheduleMiB; }},
};

// Every call the transaction makes fails inside the simulation once, at every count. The
// result is one the program promises for a failure of that call with the code Windows gives,
// the machine is left as such a failure may leave it, nothing is left open, and all of it is
// exactly what the same call failing with that code on its own leads to.
TEST(FaultSweep, SimulationFailuresInTheDesktopProgram) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;
    for (const DesktopCase& dc : kDesktopCases) {
        SCOPED_TRACE(dc.name);
        LayoutSnapshot seen;
        std::uint64_t amount = 0;
        Observed before, done;
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        {
            Pc pc;
            dc.load(pc.m);
            seen = InspectForDisplay();
            amount = dc.amount(seen);
            ASSERT_NE(amount, 0u);
            before = Observe(pc.m);
            counts = CountsOf(pc.m, [&] { ASSERT_EQ(ScheduleResize(seen, amount, false), 0u); });
            done = Observe(pc.m);
            ASSERT_TRUE(NothingLeaked(pc.m));
            ASSERT_EQ(done.restarts, 1u);
        }
        std::set<std::string> known;
        for (const SweepPoint& p : PointsOf(counts, false)) {
            SCOPED_TRACE(Describe(p));
            const std::uint32_t answered = OutOfMemoryCodeFor(p.call);
            auto codes = CodesFor(p.call, answered);
            if (!codes) continue;  // ExpectAllKnown names it
            known.insert(p.call);
            Pc pc;
            dc.load(pc.m);
            pc.m.faults.Arm(SimulationFailsAt(p));
            std::uint32_t code = 0;
            try {
                code = ScheduleResize(seen, amount, false);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "escaped the call as an exception: " << e.what();
            }
            ++injected;
            const Observed after = ExpectPromisedOutcome(p.call, code, *codes, pc.m, before, done);
            // The barrier's answer is indistinguishable from Windows failing the call.
            Pc twin;
            dc.load(twin.m);
            twin.m.faults.Fail(p.call, p.nth, answered);
            EXPECT_EQ(ScheduleResize(seen, amount, false), code);
            EXPECT_EQ(Observe(twin.m), after);
        }
        ExpectAllKnown(counts, known);
    }
    ReportInjected("desktop program (simulation failures)", injected, start);
}

// What a command-line run leaves: its exit code, what it printed, and every file.
struct CommandLineOutcome {
    ProgramRun run;
    std::vector<std::pair<std::u16string, std::vector<std::uint8_t>>> files;
    bool operator==(const CommandLineOutcome& o) const {
        return run.exitCode == o.run.exitCode && run.consoleText == o.run.consoleText &&
               run.redirectedBytes == o.run.redirectedBytes && files == o.files;
    }
};

void PrintTo(const CommandLineOutcome& o, std::ostream* os) {
    *os << "exit " << o.run.exitCode << ", console \"" << sim::ToUtf8(o.run.consoleText) << "\", redirected \""
        << o.run.redirectedBytes << "\", " << o.files.size() << " files";
}

struct CommandLineCase {
    const char* name;
    std::u16string args;
    sim::StdOutKind out;
};

const CommandLineCase kCommandLineCases[] = {
    {"--scan, attached to the parent's console", u"--scan", sim::StdOutKind::None},
    {"--preview in Chinese, to a file", u"--lang zh --preview 100", sim::StdOutKind::File},
    {"--extract-marker, to a pipe", u"--extract-marker C:\\Users\\Public\\marker.exe", sim::StdOutKind::Pipe},
};

CommandLineOutcome RunCommandLine(sim::Machine& m, const CommandLineCase& c) {
    CommandLineOutcome o;
    o.run = RunVeltamoor(m, c.args);
    for (const auto& path : m.files.Paths()) o.files.emplace_back(path, *m.files.Get(path));
    return o;
}

// The command-line modes with every call they make failing inside the simulation once, at
// every count: the run ends exactly as it does when Windows fails that call with the code it
// gives when it cannot allocate (never with the text of an internal error that the other does
// not show), with nothing left open.
TEST(FaultSweep, SimulationFailuresInTheCommandLineModes) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;
    for (const CommandLineCase& c : kCommandLineCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        {
            sim::Machine m;
            LoadDemo(m);
            m.console.stdoutKind = c.out;
            CommandLineOutcome clean;
            counts = CountsOf(m, [&] { clean = RunCommandLine(m, c); });
            ASSERT_EQ(clean.run.exitCode, 0);
            ASSERT_TRUE(NothingLeaked(m));
        }
        for (const SweepPoint& p : PointsOf(counts, false)) {
            SCOPED_TRACE(Describe(p));
            sim::Machine m;
            LoadDemo(m);
            m.console.stdoutKind = c.out;
            m.faults.Arm(SimulationFailsAt(p));
            CommandLineOutcome got;
            try {
                got = RunCommandLine(m, c);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "escaped the call as an exception: " << e.what();
            }
            ++injected;
            EXPECT_TRUE(NothingLeaked(m));
            sim::Machine twin;
            LoadDemo(twin);
            twin.console.stdoutKind = c.out;
            twin.faults.Fail(p.call, p.nth, OutOfMemoryCodeFor(p.call));
            EXPECT_EQ(got, RunCommandLine(twin, c));
        }
    }
    ReportInjected("command-line modes (simulation failures)", injected, start);
}

}  // namespace
}  // namespace velta::testing
