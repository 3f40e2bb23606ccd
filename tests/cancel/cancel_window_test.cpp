// The window's side of a cancel and a restore, through its own operations on the simulated
// PC: what each read offers, and what the status line says after each action.
#include <gtest/gtest.h>

#include <string>

#include "app/ui/window/window_logic.h"
#include "common/handoff_names.h"
#include "lab/machine_file.h"
#include "sim/boot/session_manager.h"
#include "sim/core/machine.h"
#include "sim/core/registry.h"
#include "sim/core/text.h"

namespace velta::testing {
namespace {

// Sizes in these tests are byte counts built from this constant; 256 * MiB is the amount that
// Schedule stages.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
// D: (partition 3) starts at 1125 MiB, the same place where C: (partition 2, 101 MiB + 1024 MiB)
// ends. So C: has no free space directly after it, and the 256 MiB that Schedule asks for is taken
// by shrinking D: online. That shrink is what leaves a former size for Restore to give back.
constexpr char kMachine[] = R"({"disks": [{"number": 0, "size": "4 GiB", "style": "gpt", "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "1024 MiB"},
      {"start": "1125 MiB", "length": "1536 MiB"}]}],
  "volumes": [{"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "300 MiB"},
              {"disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "200 MiB"}]})";

// Each test builds a fresh simulated machine from kMachine. Tests share no state; each test is one
// sequence of reads and actions on its own machine.
class CancelWindow : public ::testing::Test {
protected:
    CancelWindow() {
        sim::LoadMachineText(m, kMachine, ".");
        // The boot list starts with the usual check entry only. Staging adds its own entry to this
        // list, and a cancel has to leave the list as it found it.
        m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    }
    // An empty snapshot with an amount of 0 and no confirmation asks PerformOperation only to read
    // the machine and report. The UseMachine scope points platform calls at this fixture's machine
    // for the length of the call.
    OperationResult Read() {
        sim::UseMachine use(m);
        OperationResult r;
        PerformOperation(LayoutSnapshot{}, 0, false, r);
        return r;
    }
    // Runs one window action, selected by kind (kOperationCancel or kOperationRestore), and
    // returns the same OperationResult the window would show.
    OperationResult Act(std::uint8_t kind) {
        sim::UseMachine use(m);
        OperationResult r;
        PerformHandoffAction(kind, r);
        return r;
    }
    // Reads first so the staging works on the current snapshot, as a confirmed Apply in the window
    // does. The assertion ends the test if staging returns a nonzero code.
    void Schedule() {
        const OperationResult before = Read();
        sim::UseMachine use(m);
        OperationResult r;
        PerformOperation(before.snapshot, 256 * MiB, false, r);
        ASSERT_EQ(r.code, 0u);
    }
    // Uses the result's own maximum increase and status, so the text matches what the status line
    // would show after this result. zh selects the Chinese text.
    static std::string Status(const OperationResult& r, bool zh = false) {
        return sim::ToUtf8(ResultStatusText(zh, r, r.snapshot.maximumIncrease, r.snapshot.status));
    }
    sim::Machine m;
};

TEST_F(CancelWindow, EachReadOffersCancelOrRestoreOnlyWhereTheyApply) {
    const OperationResult fresh = Read();
    EXPECT_FALSE(fresh.cancelable);
    EXPECT_FALSE(fresh.restorable);

    Schedule();
    const OperationResult staged = Read();
    EXPECT_TRUE(staged.cancelable);
    EXPECT_FALSE(staged.restorable) << "a staged plan counts on D:'s present size";
    EXPECT_EQ(Status(staged), "A resize operation is pending.");

    const OperationResult cancelled = Act(kOperationCancel);
    EXPECT_EQ(ClassifyOutcome(cancelled), OutcomePath::Read);
    EXPECT_FALSE(cancelled.pending);
    EXPECT_FALSE(cancelled.cancelable);
    // Restore is offered only now: the online shrink of D: kept D:'s former size, and with the
    // plan gone nothing counts on D:'s shrunken size any more.
    EXPECT_TRUE(cancelled.restorable);
    EXPECT_FALSE(ReadOffersNothing(cancelled)) << "a new resize may be chosen at once";
    EXPECT_EQ(Status(cancelled), "The resize is cancelled. The data volume can have its space back.");
    EXPECT_EQ(Status(cancelled, true), "扩容已取消。可以把腾出的空间还给数据卷。");
    // A later read says what a clean machine says; the Restore button alone still offers it.
    const OperationResult later = Read();
    EXPECT_EQ(Status(later), "");
    EXPECT_TRUE(later.restorable);

    const OperationResult restored = Act(kOperationRestore);
    EXPECT_EQ(restored.code, 0u);
    EXPECT_FALSE(restored.restorable);
    EXPECT_EQ(Status(restored), "The data volume has its former size again.");
    EXPECT_EQ(Status(restored, true), "数据卷已恢复原来的大小。");
    // The maximum increase matches the fresh read again, which shows that D: got back the 256 MiB
    // taken from it.
    EXPECT_EQ(restored.snapshot.maximumIncrease, fresh.snapshot.maximumIncrease);
}

// A run that has begun is no longer the staged state: no Cancel, and an attempt says why.
TEST_F(CancelWindow, NoCancelOnceTheRunHasBegun) {
    Schedule();
    // Power is cut after the 160th write of the restart, so the boot-time run has started
    // (claimed) but not finished. Clear makes later reads and writes succeed again.
    m.faults.CutPowerAfterWrite(160);
    sim::Restart(m);
    m.faults.Clear();
    const OperationResult r = Read();
    EXPECT_FALSE(r.cancelable);
    EXPECT_FALSE(r.restorable);
    const OperationResult attempt = Act(kOperationCancel);
    EXPECT_EQ(Status(attempt), "Could not cancel the resize: its boot-time run has started.");
    EXPECT_TRUE(ReadOffersNothing(attempt));
}

TEST_F(CancelWindow, AFailedRestoreShowsItsCode) {
    Schedule();
    Act(kOperationCancel);
    // A nonzero return value of 4 from the simulated WMI resize makes the restore fail, and that
    // code comes through unchanged in the result and in both status texts.
    m.wmi.resizeReturnValue = 4;
    const OperationResult r = Act(kOperationRestore);
    EXPECT_EQ(r.code, 4u);
    EXPECT_TRUE(r.restorable) << "the size stays known for another try";
    EXPECT_EQ(Status(r), "Could not give the data volume its space back. Code 4");
    EXPECT_EQ(Status(r, true), "无法恢复数据卷的空间。代码 4");
}

}  // namespace
}  // namespace velta::testing
