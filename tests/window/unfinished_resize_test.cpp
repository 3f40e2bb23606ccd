// What a read of the window says and offers after a resize that did not finish, each reached
// by the whole road: the window's read and schedule on a small GPT machine whose data
// partition follows C:, the simulated restart running the boot-time executor, a fault or a
// power cut on the way, and the window's next read.
#include "tests/window/unfinished_resize_fixture.h"

namespace velta::testing {
namespace {

TEST_F(UnfinishedResize, ARefusalIsSaidOnceWithItsReasonAndTheHandoffIsCleared) {
    Schedule();
    m.faults.FailAlways("FSCTL_LOCK_VOLUME", kDeviceError);
    Restart();
    m.faults.Clear();
    const OperationResult r = Read();
    EXPECT_EQ(r.resize.situation, ResizeSituation::Refused);
    EXPECT_EQ(r.resize.refusedStage, MoveStage::LockSource);
    EXPECT_EQ(Status(r),
              "The resize did not happen: the data volume could not be locked. The data volume was made smaller; "
              "nothing else was changed.");
    EXPECT_EQ(Status(r, true), "扩容未执行：无法锁定数据卷。数据卷已缩小，其他未作更改。");
    EXPECT_FALSE(r.pending);
    EXPECT_FALSE(ReadOffersNothing(r)) << "the user can schedule again";
    EXPECT_TRUE(HandoffClean());
    // D:'s size before the schedule shrank it is kept for its return.
    auto kept = m.registry.Get(sim::kSessionManagerKey, kVeltamoorDataFormerSize);
    ASSERT_TRUE(kept);
    FormerDataSize former;
    ASSERT_TRUE(DecodeFormerDataSize(kept->data.data(), kept->data.size(), &former));
    EXPECT_EQ(former.start, 1125 * MiB);
    EXPECT_EQ(former.length, 1536 * MiB);
    // Said once: the next read finds nothing staged and says so as any clean machine does.
    const OperationResult again = Read();
    EXPECT_EQ(again.resize.situation, ResizeSituation::Nothing);
    EXPECT_EQ(Status(again), "");
    EXPECT_TRUE(m.registry.Get(sim::kSessionManagerKey, kVeltamoorDataFormerSize));
}

TEST_F(UnfinishedResize, APowerCutLeavesAMoveInProgressThatTheNextBootFinishes) {
    Schedule();
    m.faults.CutPowerAfterWrite(160);  // of some 340 in a clean run: mid-copy
    Restart();
    const OperationResult r = Read();
    ASSERT_EQ(r.resize.situation, ResizeSituation::MoveInProgress);
    EXPECT_EQ(r.resize.bytesTotal, 1280 * MiB);
    EXPECT_GT(r.resize.bytesMoved, 0u);
    EXPECT_EQ(Status(r).rfind("Moving the data volume: ", 0), 0u) << Status(r);
    EXPECT_NE(Status(r).find(" of 1.25 GB moved. Restart Windows to continue."), std::string::npos) << Status(r);
    EXPECT_NE(Status(r, true).find("，共 1.25 GB。请重启电脑以继续。"), std::string::npos) << Status(r, true);
    EXPECT_TRUE(ReadOffersNothing(r));
    EXPECT_FALSE(HandoffClean());
    Restart();
    const OperationResult done = Read();
    // The finished resize's clean-up ran first: nothing is staged any more.
    EXPECT_EQ(done.resize.situation, ResizeSituation::Nothing);
    EXPECT_EQ(done.snapshot.windowsPartitionLength, 1280 * MiB);
    EXPECT_TRUE(HandoffClean());
    EXPECT_FALSE(ReadOffersNothing(done));
    EXPECT_FALSE(m.registry.Get(sim::kSessionManagerKey, kVeltamoorDataFormerSize));
}

TEST_F(UnfinishedResize, ThreeDeviceErrorsStopTheMoveAndTheWindowSaysDIsSafe) {
    Schedule();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        m.faults.Fail("NtReadFile", 3, kDeviceError);  // the first chunk's read of each attempt
        Restart();
        const OperationResult r = Read();
        EXPECT_EQ(r.resize.situation, attempt < 3 ? ResizeSituation::MoveInProgress : ResizeSituation::MoveStopped);
        EXPECT_TRUE(ReadOffersNothing(r));
    }
    const OperationResult r = Read();
    EXPECT_EQ(Status(r),
              "The data volume could not be moved (0 GB of 1.25 GB moved). Its data is whole and stays hidden and "
              "safe until the move completes.");
    EXPECT_EQ(Status(r, true), "无法移动数据卷（已移动 0 GB，共 1.25 GB）。其数据完好，在移动完成前保持隐藏且安全。");
    EXPECT_FALSE(HandoffClean()) << "a hidden partition's record is never cleared away";
}

TEST_F(UnfinishedResize, AGrowRefusedByTheDiskDriverLeavesTheDataMovedAndCNotGrown) {
    Schedule();
    m.faults.FailAlways("IOCTL_DISK_GROW_PARTITION", kDeviceError);
    for (int attempt = 1; attempt <= 3; ++attempt) Restart();
    m.faults.Clear();
    const OperationResult r = Read();
    EXPECT_EQ(r.resize.situation, ResizeSituation::NotGrown);
    EXPECT_EQ(Status(r), "The data volume was moved, but the Windows volume was not extended.");
    EXPECT_EQ(Status(r, true), "数据卷已移动，但系统卷未扩展。");
    EXPECT_TRUE(ReadOffersNothing(r));
    EXPECT_EQ(r.snapshot.windowsPartitionLength, 1024 * MiB);
    EXPECT_FALSE(HandoffClean());
}

TEST_F(UnfinishedResize, AnElementRemovedByAnotherProgramIsANonRunThatChangedOnlyD) {
    Schedule();
    m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    Restart();
    const OperationResult r = Read();
    EXPECT_EQ(r.resize.situation, ResizeSituation::NoTrace);
    EXPECT_EQ(Status(r),
              "The resize did not run at the last restart. The data volume was made smaller; nothing else was "
              "changed.");
    EXPECT_EQ(Status(r, true), "上次重启时扩容未运行。数据卷已缩小，其他未作更改。");
    EXPECT_FALSE(ReadOffersNothing(r));
    EXPECT_TRUE(HandoffClean());
}

// The element stays but starts nothing (its image was removed): the staging time against the
// boot time tells the restart that ran nothing from the one still to come.
TEST_F(UnfinishedResize, AnImageRemovedBeforeTheRestartIsANonRunOnlyOnceWindowsRestarted) {
    Schedule();
    ASSERT_TRUE(m.files.Remove(m.windowsDirectory + kInstalledImageSuffix));
    const OperationResult before = Read();
    EXPECT_EQ(before.resize.situation, ResizeSituation::Staged);
    EXPECT_EQ(Status(before), "A resize operation is pending.");
    EXPECT_FALSE(HandoffClean());
    Restart();
    const OperationResult r = Read();
    EXPECT_EQ(r.resize.situation, ResizeSituation::NoTrace);
    EXPECT_EQ(Status(r),
              "The resize did not run at the last restart. The data volume was made smaller; nothing else was "
              "changed.");
    EXPECT_FALSE(ReadOffersNothing(r));
    EXPECT_TRUE(HandoffClean()) << "the element goes with the values";
    EXPECT_FALSE(m.registry.Get(sim::kSessionManagerKey, kVeltamoorStagedUtc));
    EXPECT_EQ(m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute),
              std::vector<std::u16string>{u"autocheck autochk *"});
    EXPECT_TRUE(m.registry.Get(sim::kSessionManagerKey, kVeltamoorDataFormerSize));
}

// Before the restart the pending state holds, as before any change to the window.
TEST_F(UnfinishedResize, StagedAndNotRunKeepsThePendingText) {
    Schedule();
    const OperationResult r = Read();
    EXPECT_EQ(r.resize.situation, ResizeSituation::Staged);
    EXPECT_TRUE(r.pending);
    EXPECT_EQ(Status(r), "A resize operation is pending.");
    EXPECT_TRUE(ReadOffersNothing(r));
}

}  // namespace
}  // namespace velta::testing
