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

#include "app/handoff/schedule_resize.h"
#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "platform/win/com_constants.h"
#include "platform/win/constants.h"
#include "tests/fault_sweep/schedule_promises.h"
#include "tests/fault_sweep/sweep.h"
#include "tests/fault_sweep/sweep_checks.h"
#include "tests/fault_sweep/wmi_steps.h"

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
            EXPECT_TRUE(codes->count(code)) << "code " << code;
            EXPECT_TRUE(NothingLeaked(pc.m));
            const Observed after = Observe(pc.m);
            if (code == 0) {
                EXPECT_EQ(after, done);
            } else {
                ExpectFailedTransactionLeft(p.call, after, before, done);
            }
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

}  // namespace
}  // namespace velta::testing
