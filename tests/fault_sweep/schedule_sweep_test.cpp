// The schedule transaction with every call it makes failed once, at every count, for a
// grow-only plan and for a plan that shrinks D: online first: the code is one the failing call
// can lead to; nothing changes before the shrink; after the shrink only the shrink remains; a
// failed staging is rolled back; a refused restart leaves the plan staged; a result of 0 is the
// clean run's outcome exactly; and no handle, key or COM reference is left.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "app/handoff/pending_state.h"
#include "app/handoff/schedule_resize.h"
#include "app/inspect/inspect_layout.h"
#include "app/wmi/wmi_layer.h"
#include "lab/machine_file.h"
#include "platform/win/constants.h"
#include "tests/fault_sweep/sweep.h"
#include "tests/fault_sweep/sweep_checks.h"
#include "tests/fault_sweep/schedule_promises.h"
#include "tests/fault_sweep/wmi_steps.h"
#include "tests/handoff/handoff_fixture.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;

// Whether the boot list holds the executor's entry.
bool FindEntry(const HandoffState& s) {
    for (const auto& [name, value] : s.values) {
        if (!sim::EqualsNoCase(name, kBootExecute)) continue;
        std::u16string units;
        for (std::size_t i = 0; i + 1 < value.data.size(); i += 2)
            units.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
        return units.find(kEntry) != std::u16string::npos;
    }
    return false;
}

TEST(FaultSweep, ScheduleTransaction) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;
    for (const AmountCase& ac : {AmountCase{"grow only", 0}, AmountCase{"shrink D: by 512 MiB", 512 * MiB}}) {
        SCOPED_TRACE(ac.name);
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        Observed before, done;
        LayoutSnapshot seen;  // what the window showed; every machine of the sweep is the same
        {
            SchedulePc pc;
            seen = InspectForDisplay();
            before = Observe(pc.m);
            const std::uint64_t amount = seen.unallocatedIncrease + ac.extra;
            counts = CountsOf(pc.m, [&] { ASSERT_EQ(ScheduleResize(seen, amount, false), 0u); });
            done = Observe(pc.m);
            ASSERT_TRUE(NothingLeaked(pc.m));
            ASSERT_EQ(done.restarts, 1u);
            ASSERT_EQ(done.shrinks, ac.extra != 0 ? 1u : 0u);
        }
        std::set<std::string> known;
        for (const SweepPoint& p : PointsOf(counts, false)) {
            SCOPED_TRACE(Describe(p));
            auto codes = CodesFor(p.call, p.code);
            if (!codes) continue;
            known.insert(p.call);
            SchedulePc pc;
            const std::uint64_t amount = seen.unallocatedIncrease + ac.extra;
            pc.m.faults.Fail(p.call, p.nth, p.code);
            const std::uint32_t code = ScheduleResize(seen, amount, false);
            ++injected;
            ExpectPromisedOutcome(p.call, code, *codes, pc.m, before, done);
        }
        ExpectAllKnown(counts, known);
    }
    ReportInjected("schedule transaction", injected, start);
}

// An allocation that fails next to any call of the transaction leaves it as std::bad_alloc
// once the mutex is released and its handle closed, with nothing else left open; no restart is
// asked for, and what it changed is at most what a failure at that point would have left.
TEST(FaultSweep, ScheduleTransactionOutOfMemory) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;
    for (const AmountCase& ac : {AmountCase{"grow only", 0}, AmountCase{"shrink D: by 512 MiB", 512 * MiB}}) {
        SCOPED_TRACE(ac.name);
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        Observed before, done;
        LayoutSnapshot seen;
        {
            SchedulePc pc;
            seen = InspectForDisplay();
            before = Observe(pc.m);
            const std::uint64_t amount = seen.unallocatedIncrease + ac.extra;
            counts = CountsOf(pc.m, [&] { ASSERT_EQ(ScheduleResize(seen, amount, false), 0u); });
            done = Observe(pc.m);
        }
        for (const SweepPoint& p : PointsOf(counts, false)) {
            // The release runs on the way out, where the program allocates nothing; a Windows
            // call itself never throws.
            if (p.call == "ReleaseMutex") continue;
            SCOPED_TRACE(Describe(p));
            SchedulePc pc;
            const std::uint64_t amount = seen.unallocatedIncrease + ac.extra;
            pc.m.faults.Arm(OutOfMemoryAt(p));
            EXPECT_THROW(ScheduleResize(seen, amount, false), std::bad_alloc);
            ++injected;
            EXPECT_TRUE(NothingLeaked(pc.m));
            const Observed after = Observe(pc.m);
            EXPECT_EQ(after.restarts, 0u);
            EXPECT_EQ(after.table, after.shrinks == 1 ? done.table : before.table);
            // The entry that starts the executor is never there without the plan it runs.
            const bool entry = FindEntry(after.handoff);
            if (entry) {
                EXPECT_EQ(after.handoff, done.handoff);
            }
        }
    }
    ReportInjected("schedule transaction (allocation failures)", injected, start);
}

}  // namespace
}  // namespace velta::testing
