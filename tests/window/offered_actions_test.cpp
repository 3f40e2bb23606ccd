// The ways forward the window offers after a resize that did not finish, each by the whole
// road: the schedule, the restarts with the fault that left the resize part way, the window's
// read, the user's confirmed action and the reads after it.
#include <algorithm>
#include <vector>

#include "app/handoff/finish_grow.h"
#include "app/handoff/resize_facts.h"
#include "app/inspect/inspect_layout.h"
#include "app/handoff/retry_move.h"
#include "app/handoff/staging.h"
#include "common/claim_record.h"
#include "tests/window/unfinished_resize_fixture.h"

namespace velta::testing {
namespace {

class OfferedActions : public UnfinishedResize {
protected:
    // Runs the confirmed action inside the machine's context, as the window does after the user
    // confirms. The result carries the action's own code (actionCode), the situation read
    // afterwards and the snapshot.
    OperationResult Act(ResizeAction action) {
        sim::UseMachine use(m);
        OperationResult r;
        PerformAction(action, r);
        return r;
    }

    // Reads disk 0's raw bytes and bypasses any volume, so D:'s data can be compared at its old
    // and new places on the disk.
    std::vector<std::uint8_t> DiskBytes(std::uint64_t offset, std::uint64_t length) {
        return m.storage.FindDisk(0)->bytes.Read(offset, length);
    }

    // A pattern at the start, the middle and the end of D:, where a wrong shift, a lost chunk
    // or a chunk copied twice shows.
    void MarkData() {
        // The last block starts at 1280 MiB − 4096, so it ends exactly at 1280 MiB. That is the
        // length D: keeps after the schedule and the length the TryAgain test compares.
        for (std::uint64_t at : {std::uint64_t{0}, 640 * MiB, 1280 * MiB - 4096}) {
            std::vector<std::uint8_t> block(4096);
            // Each block's bytes depend on its offset shifted right by 12, plus seven times the
            // index, truncated to a byte.
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>((at >> 12) + i * 7);
            m.storage.FindDisk(0)->bytes.Write(kDataStart + at, block.data(), block.size(), true);
        }
    }

    // Expects the claim file to read as Valid and returns its record. The slot it was found in is
    // not used.
    ClaimRecord Record() {
        sim::UseMachine use(m);
        ClaimRecord r;
        int slot = -1;
        EXPECT_EQ(ReadClaimFile(&r, &slot), ClaimFileState::Valid);
        return r;
    }

    // True only when the BootExecute multi-string exists and holds kBootEntry exactly. A missing
    // value counts as not listed.
    bool EntryListed() {
        auto list = m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute);
        return list && std::find(list->begin(), list->end(), std::u16string(kBootEntry)) != list->end();
    }

    // Equals the start of the third partition in kMachine.
    static constexpr std::uint64_t kDataStart = 1125 * MiB;  // D: before the schedule
};

TEST_F(OfferedActions, FinishNowGrowsCAndItsNtfsWhileWindowsRunsAndCleansUp) {
    Schedule();
    // Every grow call fails, so each of the three boot-time runs fails at the grow. The read that
    // follows then finds the data moved but C: not grown.
    m.faults.FailAlways("IOCTL_DISK_GROW_PARTITION", kDeviceError);
    for (int attempt = 1; attempt <= 3; ++attempt) Restart();
    // Cleared before the read and the action, so FinishNow meets a working driver.
    m.faults.Clear();
    const OperationResult stopped = Read();
    ASSERT_EQ(stopped.resize.situation, ResizeSituation::NotGrown);
    EXPECT_EQ(OfferedAction(stopped), ResizeAction::FinishNow);
    EXPECT_EQ(U8(ActionButtonText(false, OfferedAction(stopped))), "Finish the resize now");
    EXPECT_EQ(U8(ActionButtonText(true, OfferedAction(stopped))), "立即完成扩容");
    EXPECT_TRUE(ReadOffersNothing(stopped)) << "slider and Apply stay off beside the way forward";
    // Taken before the action, so the one grow the action adds can be counted.
    const std::uint64_t growCalls = m.faults.Calls("IOCTL_DISK_GROW_PARTITION");

    const OperationResult done = Act(ResizeAction::FinishNow);
    EXPECT_EQ(done.actionCode, 0u);
    EXPECT_EQ(done.code, 0u);
    EXPECT_EQ(m.faults.Calls("IOCTL_DISK_GROW_PARTITION"), growCalls + 1);
    // 1024 MiB plus the 256 MiB that Schedule took from D:.
    EXPECT_EQ(done.snapshot.windowsPartitionLength, 1280 * MiB);
    // The NTFS volume was extended too: more than 1279 MiB, and never beyond the 1280 MiB
    // partition.
    EXPECT_GT(done.snapshot.windowsVolumeBytes, 1024 * MiB + 255 * MiB);
    EXPECT_LE(done.snapshot.windowsVolumeBytes, 1280 * MiB);
    EXPECT_EQ(done.resize.situation, ResizeSituation::Nothing);
    EXPECT_EQ(OfferedAction(done), ResizeAction::None);
    EXPECT_FALSE(ReadOffersNothing(done)) << "a new resize can be scheduled";
    // The action's result already holds the cleaned-up state, so its status equals the status of a
    // fresh read.
    EXPECT_EQ(Status(done), Status(Read()));
    EXPECT_TRUE(HandoffClean());
    EXPECT_FALSE(EntryListed());
}

TEST_F(OfferedActions, AFinishRefusedByTheDiskDriverSaysSoAndLeavesTheWayForward) {
    Schedule();
    m.faults.FailAlways("IOCTL_DISK_GROW_PARTITION", kDeviceError);
    for (int attempt = 1; attempt <= 3; ++attempt) Restart();
    // The same driver refuses again while Windows runs, in a Win32 code.
    m.faults.Clear();
    // Armed after Clear, so this refusal, and not the boot-time one, is the one the action
    // reports.
    m.faults.FailAlways("IOCTL_DISK_GROW_PARTITION", 1117);  // ERROR_IO_DEVICE
    const OperationResult failed = Act(ResizeAction::FinishNow);
    EXPECT_EQ(failed.actionCode, 1117u);  // ERROR_IO_DEVICE
    EXPECT_EQ(failed.resize.situation, ResizeSituation::NotGrown);
    EXPECT_EQ(OfferedAction(failed), ResizeAction::FinishNow);
    EXPECT_EQ(Status(failed), "Could not finish the resize. Code 1117");
    EXPECT_EQ(Status(failed, true), "无法完成扩容。代码 1117");
    // A refused finish leaves C:'s partition at its old 1024 MiB, and the handoff stays for a
    // later attempt.
    EXPECT_EQ(failed.snapshot.windowsPartitionLength, 1024 * MiB);
    EXPECT_FALSE(HandoffClean());
    m.faults.Clear();
    // With the fault cleared, the same offered action succeeds and clears the handoff.
    EXPECT_EQ(Act(ResizeAction::FinishNow).resize.situation, ResizeSituation::Nothing);
    EXPECT_TRUE(HandoffClean());
}

// A finish run twice (the window closed before its read, the user asked again) grows once.
TEST_F(OfferedActions, FinishNowTwiceGrowsOnceAndTheCleanUpWaitsForAFreshInspection) {
    Schedule();
    m.faults.FailAlways("IOCTL_DISK_GROW_PARTITION", kDeviceError);
    for (int attempt = 1; attempt <= 3; ++attempt) Restart();
    m.faults.Clear();
    const std::uint64_t growCalls = m.faults.Calls("IOCTL_DISK_GROW_PARTITION");
    {
        sim::UseMachine use(m);
        EXPECT_EQ(FinishGrowNow(), 0u);
        EXPECT_EQ(FinishGrowNow(), 0u) << "a partition and NTFS at the target are accepted";
    }
    // Across both calls the driver is asked to grow only once; the second call finds the target
    // already reached.
    EXPECT_EQ(m.faults.Calls("IOCTL_DISK_GROW_PARTITION"), growCalls + 1);
    // FinishGrowNow itself leaves the handoff in place; the clean-up below needs a snapshot taken
    // after the grow.
    EXPECT_FALSE(HandoffClean());
    sim::UseMachine use(m);
    const LayoutSnapshot fresh = InspectForDisplay();
    EXPECT_EQ(fresh.windowsPartitionLength, 1280 * MiB);
    // Clean-up is given the fresh inspection that shows the partition at 1280 MiB.
    EXPECT_TRUE(CleanUpFinishedOnline(fresh));
    EXPECT_TRUE(HandoffClean());
    EXPECT_EQ(FinishGrowNow(), 13u) << "nothing left to finish";
}

TEST_F(OfferedActions, TryAgainResumesAStoppedMoveWithFreshAttemptsAndTheDataArrivesWhole) {
    // The pattern is written before Schedule, so it sits in D: at its old start, kDataStart.
    MarkData();
    Schedule();
    // Taken after Schedule has shrunk D: from 1536 MiB to 1280 MiB. This is exactly what must
    // arrive 256 MiB lower on the disk.
    const std::vector<std::uint8_t> source = DiskBytes(kDataStart, 1280 * MiB);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Armed again before each restart, so every one of the three attempts meets a failed read.
        // After the third, the record shows kClaimMaxAttempts and the move is stopped.
        m.faults.Fail("NtReadFile", 3, kDeviceError);
        Restart();
    }
    const OperationResult stopped = Read();
    ASSERT_EQ(stopped.resize.situation, ResizeSituation::MoveStopped);
    EXPECT_EQ(OfferedAction(stopped), ResizeAction::TryAgain);
    EXPECT_EQ(U8(ActionButtonText(false, ResizeAction::TryAgain)), "Try again at restart");
    EXPECT_NE(U8(ActionQuestion(false, ResizeAction::TryAgain)).find("hidden and safe until the move completes"),
              std::string::npos);
    EXPECT_TRUE(ReadOffersNothing(stopped));
    const ClaimRecord before = Record();
    EXPECT_EQ(before.phase, ClaimPhase::Stopped);
    EXPECT_EQ(before.attempts, kClaimMaxAttempts);
    EXPECT_TRUE(IsResumablePhase(before.stoppedPhase)) << before.stoppedPhase;
    // A stopped move is off the boot list, so a restart alone would not resume it.
    EXPECT_FALSE(EntryListed());

    const OperationResult staged = Act(ResizeAction::TryAgain);
    EXPECT_EQ(staged.actionCode, 0u);
    const ClaimRecord fresh = Record();
    // The retry writes a new record: the sequence goes up by one, the phase returns to the one the
    // move stopped in, attempts go back to 0, and bytesMoved is kept so the copy resumes rather
    // than restarts.
    EXPECT_EQ(fresh.sequence, before.sequence + 1);
    EXPECT_EQ(static_cast<std::uint32_t>(fresh.phase), before.stoppedPhase);
    EXPECT_EQ(fresh.attempts, 0u);
    EXPECT_EQ(fresh.bytesMoved, before.bytesMoved);
    EXPECT_TRUE(EntryListed());
    EXPECT_EQ(staged.resize.situation, ResizeSituation::MoveInProgress);
    EXPECT_EQ(OfferedAction(staged), ResizeAction::None);
    // 1.25 GB is the 1280 MiB total.
    EXPECT_EQ(Status(staged), "Moving the data volume: 0 GB of 1.25 GB moved. Restart Windows to continue.");
    EXPECT_TRUE(ReadOffersNothing(staged));

    Restart();
    const OperationResult done = Read();
    EXPECT_EQ(done.resize.situation, ResizeSituation::Nothing);
    EXPECT_EQ(done.snapshot.windowsPartitionLength, 1280 * MiB);
    EXPECT_TRUE(HandoffClean());
    // D:'s new start is kDataStart + 256 MiB; all 1280 MiB must match the bytes captured before
    // the restarts.
    EXPECT_TRUE(DiskBytes(kDataStart + 256 * MiB, 1280 * MiB) == source) << "D: moved byte for byte";
}

TEST_F(OfferedActions, TryAgainIsRefusedOutsideAStoppedMoveAndWritesNothing) {
    Schedule();
    sim::UseMachine use(m);
    // Captured so the refused retry can be shown to leave the list exactly as it was.
    const auto list = m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute);
    EXPECT_EQ(RetryStoppedMove(), 170u) << "staged and not run: the element is listed";
    EXPECT_EQ(m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute), list);
    EXPECT_FALSE(m.files.Exists(m.windowsDirectory + kClaimFileSuffix));
    // With nothing grown-but-unfinished, the finish is refused too.
    EXPECT_EQ(FinishGrowNow(), 13u);
}

// The claim file's record cannot be written: the list stays without the element, and the
// stopped move stays as it was.
TEST_F(OfferedActions, ARetryWhoseRecordCannotBeWrittenLeavesTheListAlone) {
    Schedule();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        m.faults.Fail("NtReadFile", 3, kDeviceError);
        Restart();
    }
    // Only the flush fails, with 1117, yet the action reports 29. The action gives its own code
    // for a record it could not write, not the flush's.
    m.faults.Fail("FlushFileBuffers", 1, 1117);
    const OperationResult failed = Act(ResizeAction::TryAgain);
    EXPECT_EQ(failed.actionCode, 29u);  // ERROR_WRITE_FAULT
    EXPECT_EQ(Status(failed), "Could not schedule the retry. Code 29");
    EXPECT_FALSE(EntryListed());
    // The failed retry leaves the stopped move as it was, so TryAgain is still offered.
    EXPECT_EQ(failed.resize.situation, ResizeSituation::MoveStopped);
    EXPECT_EQ(OfferedAction(failed), ResizeAction::TryAgain);
}

}  // namespace
}  // namespace velta::testing
