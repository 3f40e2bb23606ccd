/*
 * Schedules a resize from a layout the user has already seen: it takes a named mutex without
 * waiting, then checks everything again before anything changes. RunOwned inspects the layout,
 * requires the same fingerprint the caller saw, builds the plan, and inspects a second time to
 * confirm that the identity and the partition table are unchanged. When the plan shrinks a
 * partition, it shrinks the source online and checks that the table and the volume mapping changed
 * exactly as planned. It then encodes and stages the boot plan and asks Windows to restart. Thrown
 * Error and WmiError values become error codes, and the mutex is released on every path.
 */
#include "app/handoff/schedule_resize.h"

#include "app/handoff/pending_state.h"
#include "app/handoff/resize_plan.h"
#include "app/handoff/staging.h"
#include "app/inspect/inspect_layout.h"
#include "app/inspect/volume_mapping.h"
#include "app/wmi/partition_identity.h"
#include "app/wmi/storage_checks.h"
#include "common/boot_records.h"
#include "platform/win/constants.h"
#include "platform/win/guid.h"
#include "platform/win/process.h"
#include "platform/win/security.h"
#include "platform/win/security_constants.h"
#include "platform/win/sync.h"
#include "platform/win/sync_constants.h"
#include "platform/win/unique.h"

namespace velta {

namespace {

// Returned whenever a later read disagrees with an earlier one or the plan is refused, so the
// caller sees one code for "the layout moved under us".
constexpr std::uint32_t kInvalid = win::ERROR_INVALID_DATA;
// A reboot that also ends applications that stop responding, so a hung program cannot hold the
// restart back.
constexpr win::UINT kRestartFlags = win::EWX_REBOOT | win::EWX_FORCEIFHUNG;
// Recorded as a planned application maintenance shutdown in the system's shutdown reason.
constexpr win::DWORD kRestartReason =
    win::SHTDN_REASON_FLAG_PLANNED | win::SHTDN_REASON_MAJOR_APPLICATION | win::SHTDN_REASON_MINOR_MAINTENANCE;

// A failed call must never read as success.
std::uint32_t LastErrorOrFailure() {
    // Some failing calls leave the last error at 0; mapping that to ERROR_GEN_FAILURE keeps 0
    // meaning success for every caller.
    const win::DWORD e = win::GetLastError();
    return e != 0 ? e : win::ERROR_GEN_FAILURE;
}

// CLSIDFromString needs a null-terminated string, so the view is copied first. A result of 0
// (S_OK) is the only success.
bool ReadDiskGuid(std::u16string_view text, Guid* out) {
    const std::u16string terminated(text);
    return win::CLSIDFromString(terminated.c_str(), out) == 0;
}

// The two parsers BuildResizePlan uses to turn volume and disk GUID text into GUIDs.
constexpr GuidReaders kPlatformGuids{ParseVolumeGuid, ReadDiskGuid};

// The token handle is owned by UniqueHandle, so it closes on both returns.
std::uint32_t EnableShutdownPrivilege() {
    win::UniqueHandle token;
    win::HANDLE raw = nullptr;
    if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &raw))
        return LastErrorOrFailure();
    token.reset(raw);
    win::LUID luid{};
    if (win::LookupPrivilegeValueW(nullptr, win::SE_SHUTDOWN_NAME, &luid)) {
        win::TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Luid = luid;
        privileges.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges reports a partial success only through the last error, so a stale
        // value is cleared first. When the lookup fails, the lookup's own error is what the final
        // GetLastError returns.
        win::SetLastError(0);
        win::AdjustTokenPrivileges(token.get(), win::FALSE, &privileges, 0, nullptr, nullptr);
    }
    // After a successful adjustment the code tells whether every privilege was assigned.
    return win::GetLastError();
}

// Steps after the mutex is owned; raises what the inspection and the shrink raise.
std::uint32_t RunOwned(const LayoutSnapshot& seen, std::uint64_t amount, bool useChinese) {
    // Refuses with ERROR_BUSY before touching anything when IsHandoffClean reports false.
    if (!IsHandoffClean()) return win::ERROR_BUSY;
    if (std::uint32_t e = EnableShutdownPrivilege(); e != 0) return e;

    const LayoutInspection first = InspectLayout(true);
    const LayoutSnapshot& s = first.snapshot;
    // An empty fingerprint is refused even if the caller's is also empty, so an unfinished read
    // can never match.
    if (s.fingerprint.empty() || s.fingerprint != seen.fingerprint) return kInvalid;

    const ResizePlan built = BuildResizePlan(first, amount, kPlatformGuids);
    if (built.Refused()) return kInvalid;
    const BootPlan& plan = built.plan;

    const LayoutInspection second = InspectLayout(false);
    // A second read, after the plan is built, must agree exactly. Any change in between means the
    // plan was built from stale data.
    if (second.identityText != first.identityText || second.partitions != first.partitions) return kInvalid;

    if (built.Shrinks()) {
        PartitionIdentity identity;
        identity.diskNumber = s.diskNumber;
        identity.partitionNumber = first.sourceEntry.number;
        identity.mbrSignature = first.mbrSignature;
        identity.start = first.sourceEntry.start;
        identity.length = first.sourceEntry.length;
        identity.diskSize = first.diskSize;
        identity.expectBoot = false;
        identity.volumePath = first.candidateVolumePath;
        identity.diskGuidText = first.diskGuidText;
        identity.driveLetter = 0;
        if (std::uint32_t rv = ShrinkPartitionOnline(identity, plan.sourceLength); rv != 0) return rv;

        // The expected table is the first one with only the source's length replaced. For example,
        // a 200 GiB source shrunk to 150 GiB must read back as 150 GiB, with every other entry
        // byte-for-byte as before.
        std::vector<PartitionEntry> expected = first.partitions;
        for (auto& p : expected)
            if (p == first.sourceEntry) p.length = plan.sourceLength;
        const LayoutInspection third = InspectLayout(false);
        if (third.identityText != first.identityText || third.partitions != expected) return kInvalid;

        PartitionEntry shrunk = first.sourceEntry;
        shrunk.length = plan.sourceLength;
        // The candidate volume must still sit on the shrunk extent. Otherwise the staged plan
        // would describe a different volume.
        if (FindVolumeOnPartition(plan.diskNumber, shrunk) != first.candidateVolumePath) return kInvalid;
    }

    // Zero-filled buffers of the exact encoded sizes that StageBootPlan expects.
    std::uint8_t planImage[kBootPlanSize] = {};
    std::uint8_t growImage[kGrowPlanSize] = {};
    EncodeBootPlan(plan, planImage);
    EncodeGrowPlan(built.grow, growImage);
    if (std::uint32_t e = StageBootPlan(planImage, growImage, useChinese); e != 0) return e;

    // ExitWindowsEx only starts the restart and returns. A 0 here means the restart was requested,
    // not that it has finished.
    if (!win::ExitWindowsEx(kRestartFlags, kRestartReason)) return LastErrorOrFailure();
    return 0;
}

}  // namespace

std::uint32_t ScheduleResize(const LayoutSnapshot& seen, std::uint64_t amount, bool useChinese) {
    // CreateMutexW opens the existing mutex when another instance has created it. A wait of 0 then
    // acts as a try-lock.
    win::UniqueHandle mutex(win::CreateMutexW(nullptr, win::FALSE, kResizeMutexName));
    if (!mutex) return LastErrorOrFailure();
    const win::DWORD wait = win::WaitForSingleObject(mutex.get(), 0);
    if (wait != win::WAIT_OBJECT_0) {
        // An abandoned mutex is now ours: give it back before reporting busy.
        if (wait == win::WAIT_ABANDONED) win::ReleaseMutex(mutex.get());
        return win::ERROR_BUSY;
    }
    // Released before the handle closes, on every way out.
    win::ScopeExit release([&] { win::ReleaseMutex(mutex.get()); });
    try {
        return RunOwned(seen, amount, useChinese);
    } catch (const Error& e) {
        // A code of 0 in an exception is turned into ERROR_GEN_FAILURE, so a thrown failure can
        // never read as success.
        return e.code != 0 ? e.code : win::ERROR_GEN_FAILURE;
    } catch (const WmiError& e) {
        return e.code != 0 ? e.code : win::ERROR_GEN_FAILURE;
    }
}

}  // namespace velta
