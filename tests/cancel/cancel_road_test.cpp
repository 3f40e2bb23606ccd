// Cancelling a staged resize and giving the data volume its space back, by the whole road:
// the window's read and schedule (with its online shrink) on a small GPT machine, the real
// command line's --cancel and --cancel --restore, the simulated restart, and the next read.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/handoff/cancel_resize.h"
#include "app/handoff/resize_cleanup.h"
#include "app/handoff/resize_facts.h"
#include "app/handoff/resize_state.h"
#include "app/handoff/schedule_resize.h"
#include "app/ui/window/window_logic.h"
#include "common/handoff_names.h"
#include "lab/machine_file.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "sim/boot/session_manager.h"
#include "sim/core/machine.h"
#include "sim/core/registry.h"
#include "sim/core/text.h"
#include "tests/handoff/handoff_fixture.h"
#include "tests/support/run_program.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
// GPT: EFI, C: 1 GiB, right after it D: 1.5 GiB, free space after D:.
constexpr char kMachine[] = R"({"disks": [{"number": 0, "size": "4 GiB", "logicalSectorSize": 512,
    "physicalSectorSize": 4096, "style": "gpt", "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "1024 MiB"},
      {"start": "1125 MiB", "length": "1536 MiB"}]}],
  "volumes": [{"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "300 MiB"},
              {"disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "200 MiB"}]})";

struct Road {
    explicit Road(const char* machineText = kMachine) {
        sim::LoadMachineText(m, machineText, ".");
        m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    }

    OperationResult Read() {
        sim::UseMachine use(m);
        OperationResult r;
        PerformOperation(LayoutSnapshot{}, 0, false, r);
        return r;
    }

    // Takes `taken` from D: (online) and stages the move, as a confirmed Apply does.
    void Schedule(std::uint64_t taken = 256 * MiB) {
        const OperationResult before = Read();
        ASSERT_EQ(before.resize.situation, ResizeSituation::Nothing);
        sim::UseMachine use(m);
        OperationResult r;
        PerformOperation(before.snapshot, before.snapshot.unallocatedIncrease + taken, false, r);
        ASSERT_EQ(r.code, 0u);
    }

    struct Output {
        int exitCode;
        std::string text;
    };
    Output Run(const std::u16string& arguments) {
        m.console = sim::Console{};
        m.console.stdoutKind = sim::StdOutKind::Pipe;
        const ProgramRun run = RunVeltamoor(m, arguments);
        return {run.exitCode, run.redirectedBytes};
    }

    // The data partition as the table shows it: its length, 0 when it is not at its start.
    std::uint64_t DataLength() {
        const OperationResult r = Read();
        for (const MapPartition& p : r.snapshot.mapPartitions)
            if (p.start == 1125 * MiB) return p.length;
        return 0;
    }

    bool EntryListed() {
        const auto list = m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute);
        if (!list) return false;
        for (const auto& element : *list)
            if (element == kBootEntry) return true;
        return false;
    }

    bool HandoffClean() {
        for (const char16_t* name : kHandoffValueNames)
            if (HasValue(m, name)) return false;
        return !HasValue(m, kVeltamoorStagedUtc) && !EntryListed() && !m.files.Exists(m.windowsDirectory + kClaimFileSuffix) &&
               !m.files.Exists(m.windowsDirectory + kInstalledImageSuffix);
    }

    std::uint64_t KeptFormerLength() {
        auto kept = m.registry.Get(sim::kSessionManagerKey, kVeltamoorDataFormerSize);
        FormerDataSize former;
        if (!kept || !DecodeFormerDataSize(kept->data.data(), kept->data.size(), &former)) return 0;
        EXPECT_EQ(former.start, 1125 * MiB);
        return former.length;
    }

    sim::Machine m;
};

bool AnyProgramStarted(const std::vector<sim::BootProgramRun>& runs) {
    for (const auto& run : runs)
        if (run.started) return true;
    return false;
}

TEST(CancelRoad, CancelThenRestartRunsNothingRestoreGivesDItsSizeAndANewResizeCompletes) {
    Road r;
    const std::uint64_t dataVolumeBytes = r.Read().snapshot.candidateTotalBytes;
    r.Schedule();
    ASSERT_EQ(r.DataLength(), 1280 * MiB);

    const Road::Output cancel = r.Run(u"--cancel");
    EXPECT_EQ(cancel.exitCode, 0);
    EXPECT_EQ(cancel.text,
              "Removed the resize from the boot list; it will not run at the next start.\n"
              "Kept the data volume's former size: 1.5 GB.\n"
              "Deleted the boot-time executor.\n"
              "Deleted the resize plan.\n"
              "The resize is cancelled; nothing is scheduled.\n");
    EXPECT_TRUE(r.HandoffClean());
    EXPECT_EQ(BootExecuteUnits(r.m), MultiSz({kChkdsk})) << "the list is as staging found it";
    EXPECT_EQ(r.KeptFormerLength(), 1536 * MiB);

    // The restart starts nothing and leaves the disk as the cancel left it.
    const std::vector<std::uint8_t> tableBefore = r.m.storage.FindDisk(0)->bytes.Read(0, 34 * 512);
    EXPECT_FALSE(AnyProgramStarted(sim::Restart(r.m)));
    EXPECT_EQ(r.m.storage.FindDisk(0)->bytes.Read(0, 34 * 512), tableBefore);
    const OperationResult after = r.Read();
    EXPECT_EQ(after.resize.situation, ResizeSituation::Nothing);
    EXPECT_FALSE(after.pending);
    EXPECT_EQ(after.snapshot.windowsPartitionLength, 1024 * MiB);
    EXPECT_EQ(r.DataLength(), 1280 * MiB);

    // Nothing left to cancel; the restore grows D: back and forgets the size it kept.
    const Road::Output restore = r.Run(u"--cancel --restore");
    EXPECT_EQ(restore.exitCode, 0);
    EXPECT_EQ(restore.text,
              "No resize is scheduled; there is nothing to cancel.\n"
              "The data volume has its former size again: 1.5 GB.\n");
    EXPECT_EQ(r.DataLength(), 1536 * MiB);
    EXPECT_EQ(r.Read().snapshot.candidateTotalBytes, dataVolumeBytes) << "the volume grew with its partition";
    EXPECT_FALSE(HasValue(r.m, kVeltamoorDataFormerSize));

    // A new resize can be scheduled and completes.
    r.Schedule();
    EXPECT_TRUE(AnyProgramStarted(sim::Restart(r.m)));
    const OperationResult done = r.Read();
    EXPECT_EQ(done.snapshot.windowsPartitionLength, 1280 * MiB);
    EXPECT_EQ(done.resize.situation, ResizeSituation::Nothing) << "the finished resize was cleaned up";
    EXPECT_TRUE(r.HandoffClean());
}

// Windows restarted after the staging, but the element started nothing (no record, no result
// values): what the read calls "not run" is still a resize no run has touched, and --cancel
// takes it away whole, staging time included.
TEST(CancelRoad, AStagedResizeARestartDidNotStartIsCancelledWhole) {
    Road r;
    r.Schedule();
    ASSERT_TRUE(HasValue(r.m, kVeltamoorStagedUtc));
    r.m.systemTime += 36000000000ull;           // an hour later
    r.m.bootTime = r.m.systemTime - 600000000;  // in a session a minute old
    {
        sim::UseMachine use(r.m);
        const ResizeFacts facts = ReadResizeFacts(0, 0);
        ASSERT_TRUE(facts.entryListed);
        ASSERT_TRUE(facts.restartedSinceStaging);
        ASSERT_EQ(ReadResizeState(facts).situation, ResizeSituation::NoTrace);
    }

    const Road::Output cancel = r.Run(u"--cancel");
    EXPECT_EQ(cancel.exitCode, 0);
    EXPECT_EQ(cancel.text,
              "Removed the resize from the boot list; it will not run at the next start.\n"
              "Kept the data volume's former size: 1.5 GB.\n"
              "Deleted the boot-time executor.\n"
              "Deleted the resize plan.\n"
              "The resize is cancelled; nothing is scheduled.\n");
    EXPECT_TRUE(r.HandoffClean());
    EXPECT_EQ(r.KeptFormerLength(), 1536 * MiB);
    EXPECT_FALSE(AnyProgramStarted(sim::Restart(r.m)));
}

TEST(CancelRoad, TheLinesFollowTheLanguage) {
    Road r;
    r.Schedule();
    const Road::Output cancel = r.Run(u"--lang zh --cancel --restore");
    EXPECT_EQ(cancel.exitCode, 0);
    EXPECT_EQ(cancel.text,
              "已从启动列表中移除扩容程序，下次启动时不会运行。\n"
              "已记录数据卷原来的大小：1.5 GB。\n"
              "已删除启动时执行程序。\n"
              "已删除扩容计划。\n"
              "扩容已取消，没有已安排的扩容。\n"
              "数据卷已恢复原来的大小：1.5 GB。\n");
    EXPECT_EQ(r.DataLength(), 1536 * MiB);
}

// A grow into free space shrank nothing: there is no size to keep or give back.
TEST(CancelRoad, AGrowOnlyResizeKeepsNoFormerSizeAndItsRestoreFails) {
    Road r(R"({"disks": [{"number": 0, "size": "4 GiB", "style": "gpt", "partitions": [
      {"start": "1 MiB", "length": "1024 MiB"}]}],
      "volumes": [{"disk": 0, "partition": 1, "mountPoints": ["C:\\"], "used": "300 MiB"}]})");
    const OperationResult before = r.Read();
    {
        sim::UseMachine use(r.m);
        OperationResult r;
        PerformOperation(before.snapshot, before.snapshot.unallocatedIncrease, false, r);
        ASSERT_EQ(r.code, 0u);
    }
    const Road::Output out = r.Run(u"--cancel --restore");
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.text,
              "Removed the resize from the boot list; it will not run at the next start.\n"
              "Deleted the boot-time executor.\n"
              "Deleted the resize plan.\n"
              "The resize is cancelled; nothing is scheduled.\n"
              "Could not give the data volume its space back: its former size is not known.\n");
    EXPECT_TRUE(r.HandoffClean());
    EXPECT_FALSE(HasValue(r.m, kVeltamoorDataFormerSize));
}

// Once the boot-time run has begun (its claim file exists, whatever it holds), only its own
// way forward may touch the handoff.
TEST(CancelRoad, ACancelIsRefusedOnceTheRunHasStartedAndChangesNothing) {
    for (std::uint64_t cutAfter : {1u, 3u, 160u}) {
        SCOPED_TRACE(cutAfter);
        Road r;
        r.Schedule();
        r.m.faults.CutPowerAfterWrite(cutAfter);
        sim::Restart(r.m);
        r.m.faults.Clear();
        ASSERT_TRUE(r.m.files.Exists(r.m.windowsDirectory + kClaimFileSuffix));
        ASSERT_TRUE(r.EntryListed());
        const HandoffState before = Capture(r.m);
        const Road::Output out = r.Run(u"--cancel");
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.text,
                  "Could not cancel the resize: its boot-time run has started and can only go on. Restart Windows "
                  "to continue.\n");
        EXPECT_EQ(Capture(r.m), before);
    }
}

// Another process holds the lock that every change of the handoff takes.
TEST(CancelRoad, ACancelWhileAnotherHoldsTheLockChangesNothing) {
    Road r;
    r.Schedule();
    std::promise<void> taken;
    std::promise<void> stop;
    std::thread holder([&] {
        sim::UseMachine use(r.m);
        win::HANDLE h = win::CreateMutexW(nullptr, 0, kResizeMutexName);
        win::WaitForSingleObject(h, 0);
        taken.set_value();
        stop.get_future().wait();
        win::ReleaseMutex(h);
        win::CloseHandle(h);
    });
    taken.get_future().wait();
    const HandoffState before = Capture(r.m);
    const Road::Output out = r.Run(u"--cancel");
    stop.set_value();
    holder.join();
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.text, "Could not cancel the resize: CreateMutexW failed with code 170.\n");
    EXPECT_EQ(Capture(r.m), before);
    EXPECT_EQ(r.Run(u"--cancel").exitCode, 0) << "once released, the cancel goes ahead";
}

struct CliCase {
    const char16_t* arguments;
    int exitCode;
    const char* text;
};

// On a machine where nothing was ever scheduled.
TEST(CancelRoad, TheCommandLineOnACleanMachine) {
    Road r;
    const std::string usage = "Usage\nVeltamoor.exe [--lang zh|en] [--scan | --preview MiB | --extract-marker PATH]\n";
    const CliCase cases[] = {
        {u"--cancel", 0, "No resize is scheduled; there is nothing to cancel.\n"},
        {u"--lang zh --cancel", 0, "没有已安排的扩容，无需取消。\n"},
        {u"--cancel --restore", 1,
         "No resize is scheduled; there is nothing to cancel.\n"
         "Could not give the data volume its space back: its former size is not known.\n"},
        {u"--cancel --restore now", 2, nullptr},
        {u"--cancel --Restore", 2, nullptr},
        {u"--restore", 2, nullptr},
        {u"--restore --cancel", 2, nullptr},
        {u"--cancel --lang zh", 2, nullptr},
        {u"--CANCEL", 2, nullptr},
    };
    for (const CliCase& c : cases) {
        SCOPED_TRACE(sim::ToUtf8(c.arguments));
        const HandoffState before = Capture(r.m);
        const Road::Output out = r.Run(c.arguments);
        EXPECT_EQ(out.exitCode, c.exitCode);
        EXPECT_EQ(out.text, c.text != nullptr ? std::string(c.text) : usage);
        EXPECT_EQ(Capture(r.m), before);
    }
}

}  // namespace
}  // namespace velta::testing

namespace velta::testing {
namespace {

// Without a boot list nothing starts at boot: with no plan there is nothing to cancel; with a
// plan left, what it belongs to cannot be told, and nothing is touched.
TEST(CancelRoad, WithoutABootListOnlyAMachineWithoutAPlanHasNothingToCancel) {
    Road r;
    r.m.registry.Delete(sim::kSessionManagerKey, kBootExecute);
    const HandoffState clean = Capture(r.m);
    Road::Output out = r.Run(u"--cancel");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.text, "No resize is scheduled; there is nothing to cancel.\n");
    EXPECT_EQ(Capture(r.m), clean);

    SetValue(r.m, kVeltamoorMoveLabPlan, sim::REG_BINARY, std::vector<std::uint8_t>(kBootPlanSize, 1));
    const HandoffState withPlan = Capture(r.m);
    out = r.Run(u"--cancel");
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.text, "Could not cancel the resize: its records cannot be read. Nothing was changed.\n");
    EXPECT_EQ(Capture(r.m), withPlan);
}

}  // namespace
}  // namespace velta::testing
