// A power cut after every step of a cancel: the next boot either runs the whole resize to its
// end or runs nothing, and the read after it leaves a clean state that still knows D:'s
// former size. A restore that cannot be done says why and changes nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/handoff/cancel_resize.h"
#include "app/handoff/resize_cleanup.h"
#include "app/handoff/restore_data_size.h"
#include "app/ui/window/window_logic.h"
#include "common/handoff_names.h"
#include "lab/machine_file.h"
#include "sim/boot/session_manager.h"
#include "sim/core/machine.h"
#include "sim/core/registry.h"
#include "sim/core/text.h"
#include "tests/handoff/handoff_fixture.h"
#include "tests/support/run_program.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr char kMachine[] = R"({"disks": [{"number": 0, "size": "4 GiB", "style": "gpt", "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "1024 MiB"},
      {"start": "1125 MiB", "length": "1536 MiB"}]}],
  "volumes": [{"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "300 MiB"},
              {"disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "200 MiB"}]})";

// Thrown from the cancel's progress: the power goes off before the next step.
struct CutHere {};

struct Machine {
    Machine() {
        sim::LoadMachineText(m, kMachine, ".");
        m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    }

    OperationResult Read() {
        sim::UseMachine use(m);
        OperationResult r;
        PerformOperation(LayoutSnapshot{}, 0, false, r);
        return r;
    }

    void Schedule(std::uint64_t taken = 256 * MiB) {
        const OperationResult before = Read();
        sim::UseMachine use(m);
        OperationResult r;
        PerformOperation(before.snapshot, taken, false, r);
        ASSERT_EQ(r.code, 0u);
    }

    bool EntryListed() {
        const auto list = m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute);
        if (!list) return false;
        for (const auto& element : *list)
            if (element == kBootEntry) return true;
        return false;
    }

    bool ImageInstalled() { return m.files.Exists(m.windowsDirectory + kInstalledImageSuffix); }

    std::uint64_t KeptFormerLength() {
        auto kept = m.registry.Get(sim::kSessionManagerKey, kVeltamoorDataFormerSize);
        FormerDataSize former;
        if (!kept || !DecodeFormerDataSize(kept->data.data(), kept->data.size(), &former)) return 0;
        return former.length;
    }

    std::uint64_t DataLength() {
        for (const MapPartition& p : Read().snapshot.mapPartitions)
            if (p.start == 1125 * MiB) return p.length;
        return 0;
    }

    sim::Machine m;
};

bool AnyProgramStarted(const std::vector<sim::BootProgramRun>& runs) {
    for (const auto& run : runs)
        if (run.started) return true;
    return false;
}

// Steps done before the cut: 0 is a cut before the cancel began.
TEST(CancelPowerCut, AfterEveryStepTheNextBootRunsWholeOrNothing) {
    const int kSteps = 4;
    for (int done = 0; done <= kSteps; ++done) {
        SCOPED_TRACE("steps done before the cut: " + std::to_string(done));
        Machine s;
        s.Schedule();
        int seen = 0;
        if (done > 0) {
            sim::UseMachine use(s.m);
            EXPECT_THROW(CancelStagedResize([&](CancelStep, const CancelResult&) {
                             if (++seen == done) throw CutHere{};
                         }),
                         CutHere);
        }
        sim::PowerOff(s.m);
        // Never an element that would start the executor on a half-removed plan.
        if (s.EntryListed()) {
            EXPECT_TRUE(HasValue(s.m, kVeltamoorMoveLabPlan));
            EXPECT_TRUE(HasValue(s.m, kVeltamoorMoveLabGrow));
            EXPECT_TRUE(s.ImageInstalled());
        }
        const bool armed = s.EntryListed();
        EXPECT_EQ(armed, done == 0);
        const auto runs = sim::Restart(s.m);
        EXPECT_EQ(AnyProgramStarted(runs), armed);
        const OperationResult r = s.Read();
        EXPECT_FALSE(r.pending);
        EXPECT_FALSE(ReadOffersNothing(r));
        EXPECT_EQ(r.code, 0u);
        if (armed) {
            // The whole resize ran and was cleaned up after.
            EXPECT_EQ(r.snapshot.windowsPartitionLength, 1280 * MiB);
            EXPECT_EQ(s.KeptFormerLength(), 0u);
        } else {
            // Nothing ran: C: as it was, D: as the schedule left it, its former size known.
            EXPECT_EQ(r.snapshot.windowsPartitionLength, 1024 * MiB);
            EXPECT_EQ(s.DataLength(), 1280 * MiB);
            EXPECT_EQ(s.KeptFormerLength(), 1536 * MiB);
            EXPECT_TRUE(r.resize.situation == ResizeSituation::Nothing ||
                        r.resize.situation == ResizeSituation::NoTrace);
        }
        for (const char16_t* name : kHandoffValueNames) EXPECT_FALSE(HasValue(s.m, name)) << sim::ToUtf8(name);
        EXPECT_FALSE(s.ImageInstalled());
        // Whatever the cut left, the command line finishes the way back.
        s.m.console = sim::Console{};
        s.m.console.stdoutKind = sim::StdOutKind::Pipe;
        EXPECT_EQ(RunVeltamoor(s.m, u"--cancel --restore").exitCode, armed ? 1 : 0);
        if (!armed) {
            EXPECT_EQ(s.DataLength(), 1536 * MiB);
        }
    }
}

// A cancel cut short and never followed by a restart: a second cancel completes it.
TEST(CancelPowerCut, ACancelCutShortIsCompletedByTheNextCancel) {
    for (int done = 1; done < 4; ++done) {
        SCOPED_TRACE(done);
        Machine s;
        s.Schedule();
        int seen = 0;
        {
            sim::UseMachine use(s.m);
            EXPECT_THROW(CancelStagedResize([&](CancelStep, const CancelResult&) {
                             if (++seen == done) throw CutHere{};
                         }),
                         CutHere);
        }
        sim::PowerOff(s.m);
        s.m.console = sim::Console{};
        s.m.console.stdoutKind = sim::StdOutKind::Pipe;
        const ProgramRun run = RunVeltamoor(s.m, u"--cancel");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.redirectedBytes, "Cleared away a resize that did not run; nothing is scheduled.\n");
        for (const char16_t* name : kHandoffValueNames) EXPECT_FALSE(HasValue(s.m, name)) << sim::ToUtf8(name);
        EXPECT_FALSE(s.ImageInstalled());
        EXPECT_EQ(s.KeptFormerLength(), 1536 * MiB);
    }
}

struct RestoreCase {
    const char* name;
    void (*arrange)(sim::Machine&);
    RestoreOutcome outcome;
    const char* line;
};

// After a cancel, a restore that cannot be done says why in words; D: stays as it is and its
// former size stays known.
TEST(RestoreDataSize, RefusalsAndFailuresChangeNothing) {
    const RestoreCase cases[] = {
        {"the provider's Resize fails",
         [](sim::Machine& m) { m.wmi.resizeReturnValue = 4; },
         RestoreOutcome::Failed, "Could not give the data volume its space back: MSFT_Partition.Resize failed with code 4.\n"},
        {"the provider no longer offers the size",
         [](sim::Machine& m) { m.wmi.supportedSize[{0, 3}].sizeMax = 1280 * MiB; },
         RestoreOutcome::Failed,
         "Could not give the data volume its space back: Supported size changed (code 0x80041008).\n"},
        {"a new resize is staged", nullptr, RestoreOutcome::ResizeScheduled, nullptr},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine s;
        s.Schedule();
        {
            sim::UseMachine use(s.m);
            ASSERT_EQ(CancelStagedResize(nullptr).outcome, CancelOutcome::Cancelled);
        }
        if (c.arrange != nullptr) c.arrange(s.m);
        else s.Schedule(32 * MiB);
        const HandoffState before = Capture(s.m);
        const std::uint64_t length = s.DataLength();
        s.m.console = sim::Console{};
        s.m.console.stdoutKind = sim::StdOutKind::Pipe;
        {
            sim::UseMachine use(s.m);
            EXPECT_EQ(RestoreDataSize().outcome, c.outcome);
        }
        EXPECT_EQ(s.DataLength(), length);
        EXPECT_EQ(Capture(s.m), before);
        EXPECT_EQ(s.KeptFormerLength(), 1536 * MiB);
        if (c.line == nullptr) continue;
        s.m.console = sim::Console{};
        s.m.console.stdoutKind = sim::StdOutKind::Pipe;
        const ProgramRun run = RunVeltamoor(s.m, u"--cancel --restore");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.redirectedBytes, std::string("No resize is scheduled; there is nothing to cancel.\n") + c.line);
        EXPECT_EQ(s.DataLength(), length);
    }
}

}  // namespace
}  // namespace velta::testing
