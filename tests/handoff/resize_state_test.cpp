// Where a resize stands after the boot-time runs, read as the window reads it: each
// situation reached on the simulated PC by the executor's own runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/handoff/resize_cleanup.h"
#include "app/handoff/resize_facts.h"
#include "app/handoff/resize_state.h"
#include "tests/executor_support/move_machine.h"

namespace velta::testing {
namespace {

constexpr std::uint32_t kInjected = 0xC0000185u;  // STATUS_IO_DEVICE_ERROR

// The window's read: the facts gathered through the Win32 calls, C: as the disk shows it.
ResizeState ReadState(MoveMachine& mm) {
    const sim::TableView t = mm.disk().Table();
    const sim::LayoutEntry* windows = t.FindPartition(1);
    const sim::Volume* c = mm.m.storage.FindVolumeByMountPoint(u"C:\\");
    const std::uint64_t partition = windows != nullptr ? windows->length : 0;
    const std::uint64_t ntfs = c != nullptr ? mm.m.storage.FileSystemBytes(*c) : 0;
    sim::UseMachine use(mm.m);
    return ReadResizeState(ReadResizeFacts(partition, ntfs));
}

MoveSetup SmallMove() {
    MoveSetup s;
    s.shift = MiB;
    return s;
}

MoveSetup GrowOnlySetup() {
    MoveSetup s;
    s.kind = BootPlanKind::GrowOnly;
    return s;
}

TEST(ReadResizeState, StagedThenCompleted) {
    for (const MoveSetup& setup : {SmallMove(), GrowOnlySetup()}) {
        MoveMachine mm(setup);
        EXPECT_EQ(ReadState(mm).situation, ResizeSituation::Staged);
        mm.Restart();
        const ResizeState done = ReadState(mm);
        EXPECT_EQ(done.situation, ResizeSituation::Completed);
        EXPECT_EQ(done.movesData, setup.kind != BootPlanKind::GrowOnly);
    }
}

TEST(ReadResizeState, NothingStagedOnAFreshMachine) {
    MoveMachine mm(SmallMove());
    for (const char16_t* name : kHandoffValueNames) mm.m.registry.Delete(sim::kSessionManagerKey, name);
    mm.m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    EXPECT_EQ(ReadState(mm).situation, ResizeSituation::Nothing);
}

// Each kind of check that refuses a plan before the disk changes, with the stage it names.
TEST(ReadResizeState, ARefusalAtEachKindOfCheckSaysWhichCheckAndThatNothingChanged) {
    struct Case {
        std::string what;
        MoveSetup setup;
        std::function<void(MoveMachine&)> arrange;
        MoveStage stage;
    };
    const std::vector<Case> cases = {
        {"a plan that breaks a rule", SmallMove(),
         [](MoveMachine& mm) {
             mm.plan.shift = 0;
             mm.WritePlan();
         },
         MoveStage::CheckPlan},
        {"the disk is gone", SmallMove(),
         [](MoveMachine& mm) {
             mm.plan.diskNumber = 7;
             mm.WritePlan();
         },
         MoveStage::OpenDisk},
        {"the disk changed since the resize was scheduled", SmallMove(),
         [](MoveMachine& mm) {
             mm.plan.sourceLength += MiB;
             mm.WritePlan();
         },
         MoveStage::CheckLayout},
        {"the data volume cannot be locked", SmallMove(),
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_LOCK_VOLUME", 1, kInjected); }, MoveStage::LockSource},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(c.setup);
        c.arrange(mm);
        const auto disk = mm.Snapshot();
        mm.Restart();
        ASSERT_TRUE(mm.Result());
        const ResizeState state = ReadState(mm);
        EXPECT_EQ(state.situation, ResizeSituation::Refused);
        EXPECT_FALSE(state.refusedInGrow);
        EXPECT_EQ(state.refusedStage, c.stage);
        EXPECT_EQ(state.refusedStage, mm.Result()->stage);
        EXPECT_NE(state.status, 0);
        EXPECT_TRUE(IsCheckStage(state.refusedStage));
        EXPECT_TRUE(mm.Snapshot() == disk) << "a refused plan changed the disk";
    }
}

// A stop in the copy: the next boot continues, and the state says how far the move got; the
// resumed run finishes.
TEST(ReadResizeState, AStoppedCopyIsInProgressUntilTheNextBootFinishesIt) {
    MoveMachine mm(SmallMove());
    mm.m.faults.Fail("NtReadFile", 8, kInjected);  // chunk 3 of 8, after the source's first sector
    mm.Restart();
    const ResizeState state = ReadState(mm);
    EXPECT_EQ(state.situation, ResizeSituation::MoveInProgress);
    EXPECT_EQ(state.bytesMoved, 2 * MiB);
    EXPECT_EQ(state.bytesTotal, mm.plan.sourceLength);
    EXPECT_EQ(state.attempts, 1u);
    mm.Restart();
    EXPECT_EQ(ReadState(mm).situation, ResizeSituation::Completed);
}

// The same stop, then another program takes the element out of the boot list: nothing will
// continue the move, and D: stays hidden where the record says.
TEST(ReadResizeState, AStoppedCopyWhoseElementWasRemovedIsStopped) {
    MoveMachine mm(SmallMove());
    mm.m.faults.Fail("NtReadFile", 8, kInjected);
    mm.Restart();
    mm.m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    const ResizeState state = ReadState(mm);
    EXPECT_EQ(state.situation, ResizeSituation::MoveStopped);
    EXPECT_EQ(state.bytesMoved, 2 * MiB);
    EXPECT_TRUE(ReconstructSource(mm) == mm.sourceBefore);
}

// A power cut mid-copy leaves the run to the next boot, which finishes it.
TEST(ReadResizeState, APowerCutThenAResume) {
    MoveMachine mm(SmallMove());
    mm.m.faults.CutPowerAfterWrite(12);
    ASSERT_TRUE(mm.Restart().powerCut);
    const ResizeState cut = ReadState(mm);
    EXPECT_EQ(cut.situation, ResizeSituation::MoveInProgress);
    EXPECT_GT(cut.bytesMoved, 0u);
    EXPECT_LT(cut.bytesMoved, cut.bytesTotal);
    mm.Restart();
    EXPECT_EQ(ReadState(mm).situation, ResizeSituation::Completed);
}

// A device that fails at every attempt: in progress twice, then stopped for good with the
// data whole where the record says.
TEST(ReadResizeState, ThreeDeviceErrorsStopTheMoveForGood) {
    MoveMachine mm(SmallMove());
    for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        mm.m.faults.Fail("NtReadFile", attempt == 1 ? 10 : 3, kInjected);
        mm.Restart();
        const ResizeState state = ReadState(mm);
        EXPECT_EQ(state.situation, attempt < 3 ? ResizeSituation::MoveInProgress : ResizeSituation::MoveStopped);
        EXPECT_EQ(state.bytesMoved, 3 * MiB);
        EXPECT_EQ(state.attempts, attempt);
    }
    EXPECT_TRUE(ReconstructSource(mm) == mm.sourceBefore);
}

// The disk driver refuses to grow C: at every attempt: after a move the data is at its new
// place and C: did not grow; with nothing moved (grow only) nothing changed at all.
TEST(ReadResizeState, AGrowRefusedByTheDiskDriver) {
    for (const MoveSetup& setup : {SmallMove(), GrowOnlySetup()}) {
        const bool moves = setup.kind != BootPlanKind::GrowOnly;
        SCOPED_TRACE(moves ? "after a move" : "grow only");
        MoveMachine mm(setup);
        mm.m.faults.FailAlways("IOCTL_DISK_GROW_PARTITION", kInjected);
        for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(attempt);
            mm.Restart();
            const ResizeState state = ReadState(mm);
            if (attempt < 3) {
                EXPECT_EQ(state.situation, ResizeSituation::MoveInProgress);
                continue;
            }
            if (moves) {
                EXPECT_EQ(state.situation, ResizeSituation::NotGrown);
                EXPECT_EQ(state.bytesMoved, state.bytesTotal);
            } else {
                EXPECT_EQ(state.situation, ResizeSituation::Refused);
                EXPECT_TRUE(state.refusedInGrow);
                EXPECT_EQ(state.refusedGrowStage, GrowStage::GrowPartition);
            }
        }
    }
}

// Another program took the element out of the boot list before the restart: the run never
// happened and nothing changed.
TEST(ReadResizeState, AnElementRemovedByAnotherProgramLeavesNoTrace) {
    MoveMachine mm(SmallMove());
    mm.m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    const auto disk = mm.Snapshot();
    mm.Restart();
    EXPECT_FALSE(mm.Result());
    EXPECT_EQ(ReadState(mm).situation, ResizeSituation::NoTrace);
    EXPECT_TRUE(mm.Snapshot() == disk);
}

// Values that cannot be read keep the pending state, whatever else is there.
TEST(ReadResizeState, MalformedValuesAreUndetermined) {
    struct Case {
        std::string what;
        std::function<void(MoveMachine&)> arrange;
    };
    const std::vector<Case> cases = {
        {"a result of 15 bytes",
         [](MoveMachine& mm) { mm.SetBinary(kVeltamoorMoveLabResult, std::vector<std::uint8_t>(15, 1)); }},
        {"a grow result of another type",
         [](MoveMachine& mm) {
             mm.m.registry.Set(sim::kSessionManagerKey, kVeltamoorMoveLabGrowResult,
                               sim::RegistryValue{sim::REG_NONE, std::vector<std::uint8_t>(32, 0)});
         }},
        {"a claim file of zeros", [](MoveMachine& mm) { mm.m.files.Put(kClaimPath, std::vector<std::uint8_t>(8192, 0)); }},
        {"a plan of 135 bytes",
         [](MoveMachine& mm) { mm.SetBinary(kVeltamoorMoveLabPlan, std::vector<std::uint8_t>(135, 0x31)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(SmallMove());
        mm.Restart();
        c.arrange(mm);
        EXPECT_EQ(ReadState(mm).situation, ResizeSituation::Undetermined);
    }
}

// The clean-up after a refusal: the data partition must show its data type where the plan
// put it, and D:'s former size is kept before anything goes.
TEST(CleanUpUnchangedResize, ClearsARefusedMoveOnlyWhenTheTableShowsTheDataAndTheSizeIsKept) {
    struct Case {
        std::string what;
        PartitionUse use;
        std::uint64_t startOffset;  // from the plan's source start
        std::function<void(sim::Machine&)> arrange;
        bool cleared;
    };
    const std::vector<Case> cases = {
        {"data at the old place", PartitionUse::Data, 0, [](sim::Machine&) {}, true},
        {"data at the new place", PartitionUse::Data, MiB, [](sim::Machine&) {}, true},
        {"a hidden type at the old place", PartitionUse::Other, 0, [](sim::Machine&) {}, false},
        {"data elsewhere", PartitionUse::Data, 3 * MiB, [](sim::Machine&) {}, false},
        {"the former size cannot be kept", PartitionUse::Data, 0,
         [](sim::Machine& m) { m.faults.Fail("RegSetValueExW", 1, 5); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(SmallMove());
        mm.plan.sourceLength += MiB;  // the disk no longer matches the plan
        mm.WritePlan();
        mm.Restart();
        LayoutSnapshot snapshot;
        snapshot.mapPartitions.push_back(
            {mm.plan.sourceStart + c.startOffset, mm.plan.sourceLength, 2, PartitionKind::Data, c.use});
        sim::UseMachine use(mm.m);
        const ResizeFacts facts = ReadResizeFacts(0, 0);
        const ResizeState state = ReadResizeState(facts);
        ASSERT_EQ(state.situation, ResizeSituation::Refused);
        c.arrange(mm.m);
        EXPECT_EQ(CleanUpUnchangedResize(state, facts, snapshot), c.cleared);
        EXPECT_EQ(mm.m.files.Exists(kClaimPath), !c.cleared);
        EXPECT_EQ(mm.m.files.Exists(kInstalledImage), !c.cleared);
        EXPECT_EQ(mm.Value(kVeltamoorMoveLabPlan).has_value(), !c.cleared);
        auto kept = mm.Value(kVeltamoorDataFormerSize);
        EXPECT_EQ(kept.has_value(), c.cleared);
        if (!kept) continue;
        FormerDataSize former;
        ASSERT_TRUE(DecodeFormerDataSize(kept->data(), kept->size(), &former));
        EXPECT_EQ(former.volumeId, kSourceVolumeId);
        EXPECT_EQ(former.start, mm.plan.sourceStart);
        EXPECT_EQ(former.length, mm.plan.sourceLength + mm.plan.shift);
    }
}

// Only a run that changed nothing is cleared away: a move part way never is.
TEST(CleanUpUnchangedResize, LeavesEveryOtherSituation) {
    MoveMachine mm(SmallMove());
    mm.m.faults.Fail("NtReadFile", 8, kInjected);
    mm.Restart();
    mm.m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    LayoutSnapshot snapshot;
    snapshot.mapPartitions.push_back({mm.plan.sourceStart, mm.plan.sourceLength, 2, PartitionKind::Data, PartitionUse::Data});
    sim::UseMachine use(mm.m);
    const ResizeFacts facts = ReadResizeFacts(0, 0);
    const ResizeState state = ReadResizeState(facts);
    ASSERT_EQ(state.situation, ResizeSituation::MoveStopped);
    EXPECT_FALSE(CleanUpUnchangedResize(state, facts, snapshot));
    EXPECT_TRUE(mm.m.files.Exists(kClaimPath));
    EXPECT_FALSE(mm.Value(kVeltamoorDataFormerSize));
}

}  // namespace
}  // namespace velta::testing
