// What the schedule transaction promises when one of its calls fails: the codes it may end
// with, and what it may have changed. Shared by the sweeps that fail its calls, whether the
// call reports the failure itself or the simulation's own code fails inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/handoff/pending_state.h"
#include "lab/machine_file.h"
#include "platform/win/constants.h"
#include "tests/fault_sweep/sweep_checks.h"
#include "tests/fault_sweep/wmi_steps.h"
#include "tests/handoff/handoff_fixture.h"

namespace velta::testing {

inline constexpr std::uint64_t kScheduleMiB = 1ull << 20;

// GPT: EFI, C: (2 GiB), 64 MiB unallocated, D: (2 GiB, 200 MiB used), free space.
inline constexpr char kScheduleGpt[] = R"({"disks": [{"number": 0, "size": "8 GiB", "style": "gpt",
    "diskGuid": "{8E3B5A21-4C7D-4F9E-A1B2-C3D4E5F60718}",
    "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "2048 MiB", "guid": "{11111111-2222-4333-8444-555566667701}"},
      {"start": "2213 MiB", "length": "2048 MiB", "guid": "{11111111-2222-4333-8444-555566667702}"}]}],
  "volumes": [
    {"disk": 0, "partition": 1, "used": "30 MiB", "fileSystem": "FAT32"},
    {"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "1 GiB", "guid": "{6F1D2B8A-1C3E-4D5F-9A0B-1C2D3E4F5A6B}"},
    {"disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "200 MiB", "guid": "{0A9B8C7D-6E5F-4A3B-8C1D-2E3F4A5B6C7D}"}]})";

using PartitionTable = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>>;

inline void LoadSchedulePc(sim::Machine& m) {
    sim::LoadMachineText(m, kScheduleGpt, ".");
    InstallSessionManager(m);
    // A value of an earlier boot: a staging rollback deletes it, nothing else does.
    m.registry.SetQword(sim::kSessionManagerKey, kVeltamoorMarkerUtc, 1234);
}

struct SchedulePc {
    sim::Machine m;
    sim::UseMachine use{m};
    SchedulePc() { LoadSchedulePc(m); }
};

// How much a transaction of the sweep asks for.
struct AmountCase {
    const char* name;
    std::uint64_t extra;  // bytes above the unallocated increase, taken from D:
};

// Everything a transaction could change.
struct Observed {
    HandoffState handoff;
    PartitionTable table;
    std::size_t shrinks = 0;
    std::size_t restarts = 0;
    bool operator==(const Observed&) const = default;
};

inline Observed Observe(sim::Machine& m) {
    Observed o;
    o.handoff = Capture(m);
    for (const auto& e : m.storage.Partitions(0))
        if (e.IsPartition()) o.table.emplace_back(e.offset, e.length, e.number);
    for (const auto& call : m.wmi.methodCalls) o.shrinks += call == u"MSFT_Partition.Resize" ? 1 : 0;
    o.restarts = m.session.restartRequests.size();
    return o;
}

inline void PrintTo(const Observed& o, std::ostream* os) {
    PrintTo(o.handoff, os);
    *os << " partitions " << o.table.size() << ", shrinks " << o.shrinks << ", restarts " << o.restarts;
}

// The codes a failure of the call can end the transaction with, whichever of its calls fails.
// 13 stands where the failure changes what an inspection sees (a status, a missing volume, a
// fingerprint) and a comparison then refuses; 0 where the call's failure changes nothing the
// transaction relies on.
inline std::optional<std::set<std::uint32_t>> CodesFor(const std::string& c, std::uint32_t injected) {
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

inline bool IsStagingWrite(const std::string& c) {
    return c == "WriteFile" || c == "FlushFileBuffers" || c == "RegSetValueExW" || c == "RegQueryValueExW";
}

// What a transaction that failed at a call of `call` may have left: `before` and `done` are
// the machine before the transaction and after a clean one.
inline void ExpectFailedTransactionLeft(const std::string& call, const Observed& after, const Observed& before,
                                        const Observed& done) {
    EXPECT_EQ(after.restarts, 0u);
    if (call == "ExitWindowsEx") {
        // A refused restart leaves the plan staged for the next one.
        EXPECT_EQ(after.handoff, done.handoff);
        EXPECT_EQ(after.table, done.table);
        return;
    }
    // Either the shrink ran in full and stays, or the table is as it was.
    EXPECT_LE(after.shrinks, 1u);
    EXPECT_EQ(after.table, after.shrinks == 1 ? done.table : before.table);
    // Nothing is staged; a staging that began is rolled back in full.
    if (IsStagingWrite(call) && after.handoff != before.handoff) {
        EXPECT_EQ(after.handoff, before.handoff.WithoutHandoffValues());
    } else {
        EXPECT_EQ(after.handoff, before.handoff);
    }
    EXPECT_FALSE(IsGrowPending());
}

// A transaction that ended with `code` after a failure at `call`: a code promised for it,
// nothing left open, and what it changed what such a failure may leave (a clean run's result
// when it succeeded). Returns the machine as it was left.
inline Observed ExpectPromisedOutcome(const std::string& call, std::uint32_t code,
                                      const std::set<std::uint32_t>& codes, sim::Machine& m,
                                      const Observed& before, const Observed& done) {
    EXPECT_TRUE(codes.count(code)) << "code " << code;
    EXPECT_TRUE(NothingLeaked(m));
    Observed after = Observe(m);
    if (code == 0) {
        EXPECT_EQ(after, done);
    } else {
        ExpectFailedTransactionLeft(call, after, before, done);
    }
    return after;
}

}  // namespace velta::testing
