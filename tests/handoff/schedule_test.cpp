// The schedule transaction on simulated PCs: the plans it stages for each kind of layout,
// the refusals that change nothing, the mutex, the restart request, a failed executor run,
// and staging failures after an online shrink.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <tuple>

#include "app/handoff/pending_state.h"
#include "app/handoff/schedule_resize.h"
#include "app/handoff/staging.h"
#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "platform/win/sync_constants.h"
#include "platform/win/unique.h"
#include "sim/boot/session_manager.h"
#include "tests/handoff/handoff_fixture.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint32_t kIoDevice = 1117;      // ERROR_IO_DEVICE
constexpr std::uint32_t kShutdownBusy = 1115;  // ERROR_SHUTDOWN_IN_PROGRESS

// Fixed identifiers that match the braced GUID strings in the JSON layouts below, so a staged plan
// can be checked field by field against them.
const win::GUID kDiskId = {0x8E3B5A21, 0x4C7D, 0x4F9E, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}};
const win::GUID kWindowsPartitionId = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x01}};
const win::GUID kDataPartitionId = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x02}};
const win::GUID kWindowsVolumeId = {0x6F1D2B8A, 0x1C3E, 0x4D5F, {0x9A, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x6B}};
const win::GUID kDataVolumeId = {0x0A9B8C7D, 0x6E5F, 0x4A3B, {0x8C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B, 0x6C, 0x7D}};

// GPT: EFI, C: (2 GiB), 64 MiB unallocated, D: (2 GiB, 200 MiB used), free space.
const char kGpt[] = R"({"disks": [{"number": 0, "size": "8 GiB", "style": "gpt",
    "diskGuid": "{8E3B5A21-4C7D-4F9E-A1B2-C3D4E5F60718}",
    "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "2048 MiB", "guid": "{11111111-2222-4333-8444-555566667701}"},
      {"start": "2213 MiB", "length": "2048 MiB", "guid": "{11111111-2222-4333-8444-555566667702}"}]}],
  "volumes": [
    {"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "1 GiB", "guid": "{6F1D2B8A-1C3E-4D5F-9A0B-1C2D3E4F5A6B}"},
    {"disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "200 MiB", "guid": "{0A9B8C7D-6E5F-4A3B-8C1D-2E3F4A5B6C7D}"}]})";

// MBR: C: (2 GiB), then an extended partition whose first logical partition is D: and whose
// second is E:.
const char kMbrLogical[] = R"({"disks": [{"number": 0, "size": "8 GiB", "style": "mbr", "signature": "0x0C0FFEE0",
    "partitions": [
      {"start": "1 MiB", "length": "2048 MiB", "active": true},
      {"start": "2049 MiB", "length": "4096 MiB", "type": "0x0f"}],
    "logical": [
      {"start": "2050 MiB", "length": "2048 MiB"},
      {"start": "4100 MiB", "length": "1024 MiB"}]}],
  "volumes": [
    {"disk": 0, "partition": 1, "mountPoints": ["C:\\"], "used": "1 GiB", "guid": "{6F1D2B8A-1C3E-4D5F-9A0B-1C2D3E4F5A6B}"},
    {"disk": 0, "partition": 2, "mountPoints": ["D:\\"], "used": "200 MiB", "guid": "{0A9B8C7D-6E5F-4A3B-8C1D-2E3F4A5B6C7D}"},
    {"disk": 0, "partition": 3, "mountPoints": ["E:\\"], "used": "100 MiB"}]})";

using Table = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>>;

// Loads a simulated PC from a JSON layout, installs the Session Manager key and keeps the snapshot
// a window would have shown; tests change seen or the machine between construction and Schedule to
// model what happened after that read.
struct ScheduleMachine {
    sim::Machine m;
    // Binds the machine for the simulated Windows calls made on this thread; declared after m, it
    // is built after, and destroyed before, the machine it refers to.
    sim::UseMachine use{m};
    LayoutSnapshot seen;

    explicit ScheduleMachine(const char* json) {
        sim::LoadMachineText(m, json, ".");
        InstallSessionManager(m);
        // Taken after the Session Manager is installed, so the snapshot, with its fingerprint,
        // matches the machine exactly as loaded.
        seen = InspectForDisplay();
    }
    // Every test here passes false as ScheduleResize's third argument, so all of them exercise the
    // same variant of the transaction.
    std::uint32_t Schedule(std::uint64_t amount) { return ScheduleResize(seen, amount, false); }
    // Lists only disk 0's entries that are partitions, as (offset, length, number), so two tables
    // compare equal only when every partition kept its place, size and number.
    Table Partitions() const {
        Table t;
        for (const auto& e : m.storage.Partitions(0))
            if (e.IsPartition()) t.emplace_back(e.offset, e.length, e.number);
        return t;
    }
    // A partition number that is not in the table reads as length 0.
    std::uint64_t LengthOf(std::uint32_t number) const {
        for (const auto& [start, length, n] : Partitions())
            if (n == number) return length;
        return 0;
    }
    // Counts the recorded MSFT_Partition.Resize WMI method calls, which is how these tests see an
    // online shrink being asked for, whether or not it then succeeded.
    std::size_t Shrinks() const {
        std::size_t n = 0;
        for (const auto& call : m.wmi.methodCalls) n += call == u"MSFT_Partition.Resize" ? 1 : 0;
        return n;
    }
    // Decodes the staged boot plan from its registry value; an absent value and one that
    // DecodeBootPlan rejects both give nullopt.
    std::optional<BootPlan> Plan() {
        auto v = m.registry.Get(sim::kSessionManagerKey, kVeltamoorMoveLabPlan);
        BootPlan p;
        if (!v || !DecodeBootPlan(v->data.data(), v->data.size(), &p)) return std::nullopt;
        return p;
    }
    // The grow value decodes only alongside a valid boot plan and only at exactly kGrowPlanSize
    // bytes; if any of these is missing the result is nullopt.
    std::optional<GrowPlan> Grow() {
        auto v = m.registry.Get(sim::kSessionManagerKey, kVeltamoorMoveLabGrow);
        auto plan = Plan();
        GrowPlan g;
        if (!v || !plan || v->data.size() != kGrowPlanSize ||
            !DecodeGrowPlan(v->data.data(), v->data.size(), *plan, &g))
            return std::nullopt;
        return g;
    }
    // Calls that any inspection or handoff test makes.
    std::uint64_t LookingCalls() const {
        // A sum of four call counters, so a test can show that a transaction returned before it
        // looked at volumes, files or the registry.
        return m.faults.Calls("GetVolumePathNameW") + m.faults.Calls("CreateFileW") +
               m.faults.Calls("RegOpenKeyExW") + m.faults.Calls("GetFileAttributesW");
    }
};

// Everything a transaction could change: the handoff, the table and the shrinks asked for.
struct Observed {
    HandoffState handoff;
    Table table;
    std::size_t shrinks;
    // Restart requests the session recorded; a refusal must not add one.
    std::size_t restarts;
    bool operator==(const Observed&) const = default;
};

// Built in the order of Observed's fields, so two observations compare with the defaulted
// operator==.
Observed Observe(ScheduleMachine& s) {
    return {Capture(s.m), s.Partitions(), s.Shrinks(), s.m.session.restartRequests.size()};
}

// Lets gtest print a short summary when two Observed values differ, reusing the HandoffState
// printer and giving only the table size and the counts.
void PrintTo(const Observed& o, std::ostream* os) {
    PrintTo(o.handoff, os);
    *os << " partitions " << o.table.size() << ", shrinks " << o.shrinks << ", restarts " << o.restarts;
}

TEST(ScheduleResize, StagesTheGrowOnlyPlanWithoutShrinking) {
    ScheduleMachine s(kGpt);
    // In kGpt C: ends at 101 + 2048 = 2149 MiB and D: starts at 2213 MiB, which leaves the 64 MiB
    // gap checked next.
    const std::uint64_t u = s.seen.unallocatedIncrease;
    ASSERT_EQ(u, 64 * MiB);
    const Table before = s.Partitions();
    // Scheduling exactly the unallocated increase needs no shift, so a grow-only plan is staged.
    ASSERT_EQ(s.Schedule(u), 0u);

    auto plan = s.Plan();
    auto grow = s.Grow();
    ASSERT_TRUE(plan && grow);
    EXPECT_EQ(plan->magic, static_cast<std::uint32_t>(BootPlanKind::GrowOnly));
    EXPECT_EQ(plan->diskNumber, 0u);
    EXPECT_EQ(plan->windowsPartitionNumber, 2u);
    // With no source partition its number, ids, length and the shift are all zero, and sourceStart
    // is the end of C:, 101 + 2048 = 2149 MiB.
    EXPECT_EQ(plan->sourcePartitionNumber, 0u);
    EXPECT_EQ(plan->bytesPerSector, 512u);
    // A GPT disk: no MBR signature, but the disk and partition GUIDs from the JSON.
    EXPECT_EQ(plan->mbrSignature, 0u);
    EXPECT_EQ(plan->gptDiskId, kDiskId);
    EXPECT_EQ(plan->windowsPartitionId, kWindowsPartitionId);
    EXPECT_EQ(plan->sourcePartitionId, Guid{});
    EXPECT_EQ(plan->sourceVolumeId, Guid{});
    EXPECT_EQ(plan->diskSize, 8ull << 30);
    EXPECT_EQ(plan->windowsStart, 101 * MiB);
    EXPECT_EQ(plan->windowsLength, 2048 * MiB);
    EXPECT_EQ(plan->sourceStart, 101 * MiB + 2048 * MiB);
    EXPECT_EQ(plan->sourceLength, 0u);
    EXPECT_EQ(plan->shift, 0u);
    EXPECT_EQ(grow->windowsVolumeId, kWindowsVolumeId);
    EXPECT_EQ(grow->growBy, u);
    EXPECT_EQ(grow->neighbourStart, 0u);

    EXPECT_EQ(s.Shrinks(), 0u);  // grow only never asks for a shrink
    EXPECT_EQ(s.Partitions(), before);
    // Staging ends with exactly one restart request, whose flags and reason are compared as raw
    // values.
    ASSERT_EQ(s.m.session.restartRequests.size(), 1u);
    EXPECT_EQ(s.m.session.restartRequests[0].flags, 0x12u);
    EXPECT_EQ(s.m.session.restartRequests[0].reason, 0x80040001u);
}

TEST(ScheduleResize, ShrinksOnlineAndStagesTheMovePlans) {
    struct Case {
        const char* name;
        const char* json;
        std::uint64_t shift;
        BootPlanKind kind;
        std::uint32_t windowsNumber, sourceNumber;
        std::uint64_t windowsStart, sourceStart, sourceLength, neighbourStart;
        bool gpt;
    };
    // GPT: the amount is 64 + 512 = 576 MiB, D: at 2213 MiB shrinks from 2048 to 1536 MiB and is
    // also the neighbour start. MBR: the source is the first logical partition D: at 2050 MiB,
    // while the neighbour start is the extended partition's 2049 MiB.
    const Case cases[] = {
        {"GPT, unallocated then data", kGpt, 512 * MiB, BootPlanKind::MovePrimary, 2, 3, 101 * MiB, 2213 * MiB,
         2048 * MiB, 2213 * MiB, true},
        {"MBR, first logical of an extended partition", kMbrLogical, 300 * MiB, BootPlanKind::MoveLogical, 1, 2,
         1 * MiB, 2050 * MiB, 2048 * MiB, 2049 * MiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleMachine s(c.json);
        const std::uint64_t u = s.seen.unallocatedIncrease;
        // Whatever goes beyond the unallocated increase must come from shrinking the source by the
        // shift.
        const std::uint64_t amount = u + c.shift;
        ASSERT_EQ(s.Schedule(amount), 0u);
        auto plan = s.Plan();
        auto grow = s.Grow();
        ASSERT_TRUE(plan && grow);
        EXPECT_EQ(plan->magic, static_cast<std::uint32_t>(c.kind));
        EXPECT_EQ(plan->windowsPartitionNumber, c.windowsNumber);
        EXPECT_EQ(plan->sourcePartitionNumber, c.sourceNumber);
        EXPECT_EQ(plan->windowsStart, c.windowsStart);
        EXPECT_EQ(plan->windowsLength, 2048 * MiB);
        EXPECT_EQ(plan->sourceStart, c.sourceStart);
        // The plan records the source length after the shrink, 2048 - 512 = 1536 MiB in the GPT
        // case.
        EXPECT_EQ(plan->sourceLength, c.sourceLength - c.shift);
        EXPECT_EQ(plan->shift, c.shift);
        // growBy is the whole amount, the gap plus the shift, not the shift alone.
        EXPECT_EQ(grow->growBy, amount);
        EXPECT_EQ(grow->neighbourStart, c.neighbourStart);
        EXPECT_EQ(grow->windowsVolumeId, kWindowsVolumeId);
        EXPECT_EQ(plan->sourceVolumeId, kDataVolumeId);
        // GPT plans carry GUIDs and no signature; MBR plans the reverse, with every GUID zero.
        if (c.gpt) {
            EXPECT_EQ(plan->mbrSignature, 0u);
            EXPECT_EQ(plan->gptDiskId, kDiskId);
            EXPECT_EQ(plan->windowsPartitionId, kWindowsPartitionId);
            EXPECT_EQ(plan->sourcePartitionId, kDataPartitionId);
        } else {
            EXPECT_EQ(plan->mbrSignature, 0x0C0FFEE0u);
            EXPECT_EQ(plan->gptDiskId, Guid{});
            EXPECT_EQ(plan->windowsPartitionId, Guid{});
            EXPECT_EQ(plan->sourcePartitionId, Guid{});
        }
        // The source was shrunk online by exactly the shift, in its place.
        EXPECT_EQ(s.Shrinks(), 1u);
        // The shrink kept the partition number, so LengthOf finds the new length under the same
        // number.
        EXPECT_EQ(s.LengthOf(c.sourceNumber), c.sourceLength - c.shift);
        EXPECT_TRUE(IsGrowPending());
        EXPECT_FALSE(IsHandoffClean());
    }
}

// Refusals before anything changes: the code, and the machine exactly as it was.
TEST(ScheduleResize, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        // Returns the amount to schedule; may change the machine or what the user saw.
        std::function<std::uint64_t(ScheduleMachine&)> arrange;
        std::uint32_t code;
        bool inspects;  // whether the transaction got as far as inspecting
    };
    const Case cases[] = {
        {"one MiB below the unallocated increase",
         [](ScheduleMachine& s) { return s.seen.unallocatedIncrease - MiB; }, win::ERROR_INVALID_DATA, true},
        {"not a multiple of 1 MiB",
         [](ScheduleMachine& s) { return s.seen.unallocatedIncrease + 512 * MiB + 4096; }, win::ERROR_INVALID_DATA,
         true},
        {"above the maximum",
         [](ScheduleMachine& s) { return s.seen.maximumIncrease + MiB; }, win::ERROR_INVALID_DATA, true},
        {"layout changed between the read and the confirmation",
         [](ScheduleMachine& s) {
             // Someone else shrank D: after the window's read.
             EXPECT_EQ(s.m.storage.ResizePartition(0, 3, 1800 * MiB), 0u);
             // D: was 2048 MiB; at 1800 MiB the live layout no longer matches the fingerprint in
             // seen, although the amount is one that the stale snapshot allowed.
             return s.seen.unallocatedIncrease + 512 * MiB;
         },
         win::ERROR_INVALID_DATA, true},
        {"a snapshot without a fingerprint",
         [](ScheduleMachine& s) {
             // An empty fingerprint is refused even though the layout itself is unchanged.
             s.seen.fingerprint.clear();
             return s.seen.unallocatedIncrease;
         },
         win::ERROR_INVALID_DATA, true},
        {"a fingerprint of another layout",
         [](ScheduleMachine& s) {
             // Flipping one bit of the last byte is enough for a refusal.
             s.seen.fingerprint.back() ^= 1;
             return s.seen.unallocatedIncrease;
         },
         win::ERROR_INVALID_DATA, true},
        {"token without the shutdown privilege",
         [](ScheduleMachine& s) {
             // This case and the next four are refused before any inspection, so inspects is false
             // for them.
             s.m.session.holdsShutdownPrivilege = false;
             return s.seen.unallocatedIncrease;
         },
         1300u, false},
        {"token cannot be opened",
         [](ScheduleMachine& s) {
             s.m.faults.Fail("OpenProcessToken", 1, win::ERROR_ACCESS_DENIED);
             return s.seen.unallocatedIncrease;
         },
         win::ERROR_ACCESS_DENIED, false},
        {"a claim file left from an earlier run",
         [](ScheduleMachine& s) {
             // Even an empty file at the claim path makes the transaction busy.
             s.m.files.Put(kClaimPath, {});
             return s.seen.unallocatedIncrease;
         },
         win::ERROR_BUSY, false},
        {"a plan already staged",
         [](ScheduleMachine& s) {
             // A plan value of kBootPlanSize bytes makes it busy; the bytes here are zero-filled.
             SetValue(s.m, kVeltamoorMoveLabPlan, sim::REG_BINARY, std::vector<std::uint8_t>(kBootPlanSize));
             return s.seen.unallocatedIncrease;
         },
         win::ERROR_BUSY, false},
        {"mutex cannot be created",
         [](ScheduleMachine& s) {
             s.m.faults.Fail("CreateMutexW", 1, win::ERROR_ACCESS_DENIED);
             return s.seen.unallocatedIncrease;
         },
         win::ERROR_ACCESS_DENIED, false},
        {"an inspection step fails with a code",
         [](ScheduleMachine& s) {
             // The first drive layout query fails with a code, and that code is returned
             // unchanged.
             s.m.faults.Fail("IOCTL_DISK_GET_DRIVE_LAYOUT_EX", 1, kIoDevice);
             return s.seen.unallocatedIncrease;
         },
         kIoDevice, true},
        {"an inspection step fails without a code",
         [](ScheduleMachine& s) {
             // A failure with code 0 is reported as ERROR_GEN_FAILURE, so it cannot read as
             // success.
             s.m.faults.Fail("IOCTL_DISK_GET_DRIVE_LAYOUT_EX", 1, 0);
             return s.seen.unallocatedIncrease;
         },
         win::ERROR_GEN_FAILURE, true},
        {"the second inspection fails",
         [](ScheduleMachine& s) {
             // The first layout read passes and the second fails; its code is returned and still
             // nothing has changed.
             s.m.faults.Fail("IOCTL_DISK_GET_DRIVE_LAYOUT_EX", 2, kIoDevice);
             return s.seen.unallocatedIncrease;
         },
         kIoDevice, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleMachine s(kGpt);
        // arrange runs before the baseline is taken, so only the transaction's own effects are
        // compared.
        const std::uint64_t amount = c.arrange(s);
        const Observed before = Observe(s);
        // An increase in GetVolumePathNameW calls is the sign that inspection began.
        const std::uint64_t inspectingBefore = s.m.faults.Calls("GetVolumePathNameW");
        const std::size_t handles = s.m.handles.OpenCount();
        EXPECT_EQ(s.Schedule(amount), c.code);
        EXPECT_EQ(Observe(s), before);
        EXPECT_EQ(s.m.faults.Calls("GetVolumePathNameW") > inspectingBefore, c.inspects);
        // The open handle count returns to its earlier value, so a refusal leaks no handle.
        EXPECT_EQ(s.m.handles.OpenCount(), handles);
    }
}

// A thread of another process that takes the resize mutex and keeps it until told.
class MutexHolder {
public:
    // Starts the thread and blocks until it owns the mutex, so the test sees the mutex held as
    // soon as the holder exists.
    explicit MutexHolder(sim::Machine& m, bool releaseAtEnd) {
        std::promise<void> taken;
        auto ready = taken.get_future();
        // The promise is moved into the lambda, which is mutable so that set_value can run on its
        // own copy; m and this are captured by reference and must outlive the thread.
        thread_ = std::thread([&m, this, releaseAtEnd, taken = std::move(taken)]() mutable {
            // The new thread binds the same simulated machine before it makes any simulated call.
            sim::UseMachine use(m);
            handle_ = win::CreateMutexW(nullptr, win::FALSE, kResizeMutexName);
            // With a zero timeout the fresh mutex is taken at once, without waiting.
            win::WaitForSingleObject(handle_, 0);
            taken.set_value();
            // Blocks until End sets stop_.
            stop_.get_future().wait();
            if (releaseAtEnd) win::ReleaseMutex(handle_);
            // Ending without a release abandons the mutex; the handle stays open until the
            // holder is destroyed, as its process would keep it.
        });
        ready.wait();
    }
    void End() {
        // A second call, such as the destructor's after an explicit End, returns at once, so stop_
        // is set only once.
        if (!thread_.joinable()) return;
        stop_.set_value();
        thread_.join();
    }
    win::HANDLE handle() const { return handle_; }
    ~MutexHolder() { End(); }

private:
    std::promise<void> stop_;
    std::thread thread_;
    // Written by the thread before it signals taken, so it can be read once the constructor
    // returns.
    win::HANDLE handle_ = nullptr;
};

TEST(ScheduleResize, ASecondTransactionWhileOneHoldsTheMutexIsBusyWithoutLooking) {
    ScheduleMachine s(kGpt);
    const std::uint64_t amount = s.seen.unallocatedIncrease;
    {
        MutexHolder holder(s.m, true);
        const Observed before = Observe(s);
        // Looking calls before the attempt, to show that the busy refusal made none.
        const std::uint64_t looking = s.LookingCalls();
        EXPECT_EQ(s.Schedule(amount), win::ERROR_BUSY);
        EXPECT_EQ(s.LookingCalls(), looking);
        EXPECT_EQ(Observe(s), before);
        // End makes the thread release the mutex, and closing its handle removes the holder before
        // the next transaction.
        holder.End();
        win::CloseHandle(holder.handle());
    }
    // Once the holder has released it, the transaction goes ahead.
    EXPECT_EQ(s.Schedule(amount), 0u);
}

TEST(ScheduleResize, AnAbandonedMutexIsReportedBusyOnceAndThenTaken) {
    ScheduleMachine s(kGpt);
    const std::uint64_t amount = s.seen.unallocatedIncrease;
    MutexHolder holder(s.m, false);
    holder.End();  // its thread ends owning the mutex
    const Observed before = Observe(s);
    // The first transaction meets the abandoned mutex and reports busy without changing anything.
    EXPECT_EQ(s.Schedule(amount), win::ERROR_BUSY);
    EXPECT_EQ(Observe(s), before);
    // The abandoned mutex was taken and given back, so the next transaction runs, even on
    // another thread.
    std::uint32_t next = 1;
    std::thread other([&] {
        // The other thread binds the machine itself, as every thread that makes simulated calls
        // does here.
        sim::UseMachine use(s.m);
        next = s.Schedule(amount);
    });
    other.join();
    EXPECT_EQ(next, 0u);
    // The thread left its handle open, so it is closed only here, at the end.
    win::CloseHandle(holder.handle());
}

TEST(ScheduleResize, ARefusedRestartLeavesThePlanStagedUntilTheNextRestart) {
    ScheduleMachine s(kGpt);
    // 64 + 512 = 576 MiB, so the plan includes an online shrink of D:.
    const std::uint64_t amount = s.seen.unallocatedIncrease + 512 * MiB;
    // Only the restart request fails; everything before it has been staged.
    s.m.faults.Fail("ExitWindowsEx", 1, kShutdownBusy);
    // The restart's error code is returned even though staging succeeded.
    EXPECT_EQ(s.Schedule(amount), kShutdownBusy);
    EXPECT_TRUE(s.Plan());
    EXPECT_TRUE(s.Grow());
    EXPECT_TRUE(FindBootEntry(BootExecuteUnits(s.m)));
    EXPECT_TRUE(s.m.files.Exists(kImagePath));
    EXPECT_TRUE(IsGrowPending());
    EXPECT_FALSE(IsHandoffClean());

    // Another try is refused while the plan waits.
    const Observed staged = Observe(s);
    // A fresh read, so the refusal below is caused by the staged plan and not by a stale snapshot.
    s.seen = InspectForDisplay();
    EXPECT_EQ(s.Schedule(amount), win::ERROR_BUSY);
    EXPECT_EQ(Observe(s), staged);

    // Whenever Windows restarts next, the executor runs, and the next read cleans up.
    sim::Restart(s.m);
    LayoutSnapshot after = InspectForDisplay();
    // C: grows by the whole amount: 2048 + 576 = 2624 MiB.
    EXPECT_EQ(after.windowsPartitionLength, s.seen.windowsPartitionLength + amount);
    // The cleanup is given the read made after the restart.
    CleanUpFinishedGrow(after);
    EXPECT_TRUE(IsHandoffClean());
    EXPECT_FALSE(IsGrowPending());
}

TEST(ScheduleResize, AFailedExecutorRunLeavesEverythingAndBlocksNewTransactions) {
    ScheduleMachine s(kGpt);
    const std::uint64_t amount = s.seen.unallocatedIncrease + 512 * MiB;
    ASSERT_EQ(s.Schedule(amount), 0u);
    // The executor cannot lock the source volume at boot.
    s.m.faults.Fail("FSCTL_LOCK_VOLUME", 1, 0xC0000022u);
    sim::Restart(s.m);
    // The executor records in a result value how far it got.
    auto move = s.m.registry.Get(sim::kSessionManagerKey, kVeltamoorMoveLabResult);
    ASSERT_TRUE(move);
    MoveResult result;
    ASSERT_TRUE(DecodeMoveResult(move->data.data(), move->data.size(), &result));
    // It stopped at locking the source.
    ASSERT_EQ(result.stage, MoveStage::LockSource);

    // Baseline taken after the failed run, so the checks below show what the next read and
    // transaction change.
    const Observed ran = Observe(s);
    // The window's read after the restart: nothing is cleaned up.
    s.seen = InspectForDisplay();
    // After a failed run the cleanup leaves the plan, the image and the pending grow in place.
    CleanUpFinishedGrow(s.seen);
    EXPECT_EQ(Observe(s), ran);
    EXPECT_TRUE(IsGrowPending());
    EXPECT_FALSE(IsHandoffClean());
    EXPECT_TRUE(s.Plan());
    EXPECT_TRUE(s.m.files.Exists(kImagePath));

    // Even the smallest amount, which needs no shrink, is refused while the failed plan remains.
    EXPECT_EQ(s.Schedule(s.seen.unallocatedIncrease), win::ERROR_BUSY);
    EXPECT_EQ(Observe(s), ran);
}

TEST(ScheduleResize, AShrinkThatFailsOrDiffersFromThePlanStagesNothing) {
    struct Case {
        const char* name;
        std::function<void(ScheduleMachine&)> arrange;
        std::uint32_t code;
        std::uint64_t sourceLengthAfter;
    };
    const Case cases[] = {
        {"Resize reports failure", [](ScheduleMachine& s) { s.m.wmi.resizeReturnValue = 4; }, 4u, 2048 * MiB},
        // The third inspection must show exactly the shrink that was asked for.
        {"the source shrank by more",
         [](ScheduleMachine& s) {
             // After Resize the hook sets D: to 1535 MiB, one MiB below the planned 1536 MiB.
             s.m.wmi.adjustResult[u"MSFT_Partition.Resize"] = [&s](sim::WmiInstance&) {
                 s.m.storage.ResizePartition(0, 3, 1536 * MiB - MiB);
             };
         },
         win::ERROR_INVALID_DATA, 1536 * MiB - MiB},
        {"another partition changed meanwhile",
         [](ScheduleMachine& s) {
             // D: shrinks as asked, to 1536 MiB, but partition 1 goes from 100 to 99 MiB, so the
             // layout still differs from the plan.
             s.m.wmi.adjustResult[u"MSFT_Partition.Resize"] = [&s](sim::WmiInstance&) {
                 s.m.storage.ResizePartition(0, 1, 99 * MiB);
             };
         },
         win::ERROR_INVALID_DATA, 1536 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleMachine s(kGpt);
        c.arrange(s);
        const HandoffState before = Capture(s.m);
        // The same 576 MiB amount in every case, which requires a 512 MiB shrink.
        EXPECT_EQ(s.Schedule(s.seen.unallocatedIncrease + 512 * MiB), c.code);
        // Nothing was staged, so there is nothing to roll back and the handoff state is exactly as
        // before.
        EXPECT_EQ(Capture(s.m), before);
        // The shrink is not undone: D: keeps whatever length the resize left.
        EXPECT_EQ(s.LengthOf(3), c.sourceLengthAfter);
        EXPECT_TRUE(s.m.session.restartRequests.empty());
        EXPECT_TRUE(IsHandoffClean());
        EXPECT_FALSE(IsGrowPending());
    }
}

// Staging fails after the online shrink: the registry and the system directory are as
// before, less the handoff values the rollback deletes; the source stays shrunk.
TEST(ScheduleResize, AStagingFailureAfterTheShrinkLeavesOnlyTheShrink) {
    struct Case {
        const char* name;
        sim::Fault fault;
        std::uint32_t code;
    };
    // Failures to write or flush the image map to ERROR_WRITE_FAULT, the first four registry
    // writes return their own code, and the fifth, the boot list, maps to ERROR_WRITE_FAULT.
    const Case cases[] = {
        {"image cannot be written", {"WriteFile", 1, kIoDevice}, win::ERROR_WRITE_FAULT},
        {"image cannot be flushed", {"FlushFileBuffers", 1, kIoDevice}, win::ERROR_WRITE_FAULT},
        {"plan value", {"RegSetValueExW", 1, kIoDevice}, kIoDevice},
        {"grow value", {"RegSetValueExW", 2, win::ERROR_ACCESS_DENIED}, win::ERROR_ACCESS_DENIED},
        {"language value", {"RegSetValueExW", 3, kIoDevice}, kIoDevice},
        {"staging time", {"RegSetValueExW", 4, kIoDevice}, kIoDevice},
        {"boot list", {"RegSetValueExW", 5, kIoDevice}, win::ERROR_WRITE_FAULT},
        {"embedded image missing", {"FindResourceW", 1, win::ERROR_RESOURCE_NAME_NOT_FOUND},
         win::ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleMachine s(kGpt);
        // A marker value of an earlier boot is a handoff value: the rollback deletes it.
        s.m.registry.SetQword(sim::kSessionManagerKey, kVeltamoorMarkerUtc, 1234);
        const HandoffState before = Capture(s.m);
        const std::size_t handles = s.m.handles.OpenCount();
        // Armed after construction and after the baseline, so neither of them is affected by the
        // fault.
        s.m.faults.Arm(c.fault);
        EXPECT_EQ(s.Schedule(s.seen.unallocatedIncrease + 512 * MiB), c.code);
        // The missing embedded image is found before anything is written, so there is no rollback
        // and the marker value survives; every other case rolls back and deletes it.
        const HandoffState expected = c.fault.call == "FindResourceW" ? before : before.WithoutHandoffValues();
        EXPECT_EQ(Capture(s.m), expected);
        // D: stays shrunk at 2048 - 512 = 1536 MiB.
        EXPECT_EQ(s.LengthOf(3), 1536 * MiB);
        EXPECT_TRUE(s.m.session.restartRequests.empty());
        EXPECT_TRUE(IsHandoffClean());
        EXPECT_FALSE(IsGrowPending());
        EXPECT_EQ(s.m.handles.OpenCount(), handles);
    }
}

}  // namespace
}  // namespace velta::testing
