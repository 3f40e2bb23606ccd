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
#include "tests/fault_sweep/wmi_steps.h"
#include "tests/handoff/handoff_fixture.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;

// GPT: EFI, C: (2 GiB), 64 MiB unallocated, D: (2 GiB, 200 MiB used), free space.
const char kGpt[] = R"({"disks": [{"number": 0, "size": "8 GiB", "style": "gpt",
    "diskGuid": "{8E3B5A21-4C7D-4F9E-A1B2-C3D4E5F60718}",
    "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "2048 MiB", "guid": "{11111111-2222-4333-8444-555566667701}"},
      {"start": "2213 MiB", "length": "2048 MiB", "guid": "{11111111-2222-4333-8444-555566667702}"}]}],
  "volumes": [
    {"disk": 0, "partition": 1, "used": "30 MiB", "fileSystem": "FAT32"},
    {"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "1 GiB", "guid": "{6F1D2B8A-1C3E-4D5F-9A0B-1C2D3E4F5A6B}"},
    {"disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "200 MiB", "guid": "{0A9B8C7D-6E5F-4A3B-8C1D-2E3F4A5B6C7D}"}]})";

using Table = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>>;

struct SchedulePc {
    sim::Machine m;
    sim::UseMachine use{m};
    SchedulePc() {
        sim::LoadMachineText(m, kGpt, ".");
        InstallSessionManager(m);
        // A value of an earlier boot: a staging rollback deletes it, nothing else does.
        m.registry.SetQword(sim::kSessionManagerKey, kVeltamoorMarkerUtc, 1234);
    }
};

// Everything a transaction could change.
struct Observed {
    HandoffState handoff;
    Table table;
    std::size_t shrinks = 0;
    std::size_t restarts = 0;
    bool operator==(const Observed&) const = default;
};

Observed Observe(sim::Machine& m) {
    Observed o;
    o.handoff = Capture(m);
    for (const auto& e : m.storage.Partitions(0))
        if (e.IsPartition()) o.table.emplace_back(e.offset, e.length, e.number);
    for (const auto& call : m.wmi.methodCalls) o.shrinks += call == u"MSFT_Partition.Resize" ? 1 : 0;
    o.restarts = m.session.restartRequests.size();
    return o;
}

void PrintTo(const Observed& o, std::ostream* os) {
    PrintTo(o.handoff, os);
    *os << " partitions " << o.table.size() << ", shrinks " << o.shrinks << ", restarts " << o.restarts;
}

// The codes a failure of the call can end the transaction with, whichever of its calls fails.
// 13 stands where the failure changes what an inspection sees (a status, a missing volume, a
// fingerprint) and a comparison then refuses; 0 where the call's failure changes nothing the
// transaction relies on.
std::optional<std::set<std::uint32_t>> CodesFor(const std::string& c, std::uint32_t injected) {
    using S = std::set<std::uint32_t>;
    const std::uint32_t kInvalid = win::ERROR_INVALID_DATA, kBusy = win::ERROR_BUSY;
    if (c == "CreateMutexW" || c == "OpenProcessToken" || c == "LookupPrivilegeValueW" ||
        c == "AdjustTokenPrivileges" || c == "ExitWindowsEx")
        return S{injected};
    if (c == "WaitForSingleObject") return S{kBusy};
    if (c == "ReleaseMutex" || c == "RegFlushKey" || c == "GetDiskFreeSpaceExW" ||
        c == "GetVolumePathNamesForVolumeNameW")
        return S{0};
    // The clean-state test, then staging.
    if (c == "RegOpenKeyExW") return S{kBusy, win::ERROR_ACCESS_DENIED};
    if (c == "RegQueryValueExW" || c == "GetFileAttributesW") return S{kBusy};
    if (c == "FindResourceW" || c == "LoadResource" || c == "LockResource")
        return S{win::ERROR_RESOURCE_DATA_NOT_FOUND};
    if (c == "WriteFile" || c == "FlushFileBuffers") return S{win::ERROR_WRITE_FAULT};
    if (c == "RegSetValueExW") return S{injected, win::ERROR_WRITE_FAULT};
    // The inspections: a step raises its code; the candidate search is best-effort.
    if (c == "GetSystemWindowsDirectoryW") return S{kInvalid, kBusy, win::ERROR_PATH_NOT_FOUND};
    if (c == "GetVolumePathNameW" || c == "GetVolumeNameForVolumeMountPointW" || c == "GetVolumeInformationW" ||
        c == "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX" || c == "StorageAccessAlignmentProperty" ||
        c == "StorageDeviceProperty" || c == "IOCTL_DISK_GET_DRIVE_LAYOUT_EX" || c == "FSCTL_GET_NTFS_VOLUME_DATA")
        return S{injected};
    if (c == "CreateFileW") return S{injected, kInvalid, 0};
    if (c == "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS" || c == "FindNextVolumeW") return S{kInvalid, 0};
    if (c == "FindFirstVolumeW" || c == "StringFromGUID2" || c == "BCryptOpenAlgorithmProvider" ||
        c == "BCryptHash")
        return S{kInvalid};
    if (c == "CLSIDFromString") return S{kInvalid, 0x80041008};
    // The storage checks of the first inspection become a status (then 13); the online shrink
    // raises the layer's code.
    if (IsWmiCall(c)) return S{kInvalid, WmiPromiseFor(c, injected).code};
    return std::nullopt;
}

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

bool IsStagingWrite(const std::string& c) {
    return c == "WriteFile" || c == "FlushFileBuffers" || c == "RegSetValueExW" || c == "RegQueryValueExW";
}

struct AmountCase {
    const char* name;
    std::uint64_t extra;  // bytes above the unallocated increase, taken from D:
};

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
            EXPECT_TRUE(codes->count(code)) << "code " << code;
            EXPECT_TRUE(NothingLeaked(pc.m));
            const Observed after = Observe(pc.m);
            if (code == 0) {
                EXPECT_EQ(after, done);
                continue;
            }
            EXPECT_EQ(after.restarts, 0u);
            if (p.call == "ExitWindowsEx") {
                // A refused restart leaves the plan staged for the next one.
                EXPECT_EQ(after.handoff, done.handoff);
                EXPECT_EQ(after.table, done.table);
                continue;
            }
            // Either the shrink ran in full and stays, or the table is as it was.
            EXPECT_LE(after.shrinks, 1u);
            EXPECT_EQ(after.table, after.shrinks == 1 ? done.table : before.table);
            // Nothing is staged; a staging that began is rolled back in full.
            if (IsStagingWrite(p.call) && after.handoff != before.handoff) {
                EXPECT_EQ(after.handoff, before.handoff.WithoutHandoffValues());
            } else {
                EXPECT_EQ(after.handoff, before.handoff);
            }
            EXPECT_FALSE(IsGrowPending());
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
