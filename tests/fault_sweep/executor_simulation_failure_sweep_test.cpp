// The simulated PC's own failures inside the native calls of a boot run: each call answers with
// a status, as a driver that cannot allocate does, and the executor ends with nothing left open.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/executor_support/move_machine.h"
#include "tests/fault_sweep/sweep.h"

namespace velta::testing {
namespace {

TEST(FaultSweep, SimulationFailuresInTheExecutor) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;
    MoveSetup setup;
    setup.diskSize = 16 * MiB;
    setup.windowsLength = 2 * MiB;
    setup.sourceLength = 5 * MiB;
    setup.shift = MiB;
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    {
        MoveMachine mm(setup);
        counts = CountsOf(mm.m, [&] { mm.Restart(); });
    }
    for (const SweepPoint& p : PointsOf(counts, true)) {
        // A boot program whose exit fails waits forever, as on Windows.
        if (p.call == "NtTerminateProcess") continue;
        SCOPED_TRACE(Describe(p));
        MoveMachine mm(setup);
        mm.m.faults.Arm(SimulationFailsAt(p));
        sim::BootProgramRun run;
        EXPECT_NO_THROW(run = mm.Restart());
        ++injected;
        // A close that fails keeps its handle, as the run cannot do anything about it.
        EXPECT_EQ(run.handlesLeftOpen, p.call == "NtClose" ? 1u : 0u);
    }
    ReportInjected("executor (simulation failures)", injected, start);
}

}  // namespace
}  // namespace velta::testing
