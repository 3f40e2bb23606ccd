/*
 * Answers, from the Session Manager key and two files (the installed executor image and the claim
 * file), whether the handoff is clean or a grow is pending, and clears the handoff after a grow
 * whose reported result the snapshot matches. Each function opens the key itself, with only the
 * access it needs. CleanUpFinishedGrow checks, in order, the grow request, that no boot-list
 * element remains and a successful Done result that matches the snapshot. It then may re-register
 * a moved recovery environment, and deletes files before values. DeleteHandoffFiles is shared with
 * the clean-up paths in the other files.
 */
#include "app/handoff/pending_state.h"

#include <vector>

#include "app/handoff/staging.h"
#include "common/boot_records.h"
#include "common/handoff_names.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/registry_constants.h"
#include "platform/win/registry_unique.h"

namespace velta {

namespace {

// Returns an empty key on failure, so callers can test it directly.
win::UniqueHkey OpenSessionManager(win::REGSAM access) {
    win::UniqueHkey key;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0, access, key.put()) !=
        win::ERROR_SUCCESS)
        key.reset();
    return key;
}

// A REG_BINARY value of exactly 32 bytes.
bool ReadBinary32(win::HKEY key, const char16_t* name, std::uint8_t (&bytes)[32]) {
    // The size goes in as the buffer size and comes back as the value's size; a larger value makes
    // the call fail, and a smaller one is refused here.
    win::DWORD size = sizeof(bytes);
    return win::RegGetValueW(key, nullptr, name, win::RRF_RT_REG_BINARY, nullptr, bytes, &size) ==
               win::ERROR_SUCCESS &&
           size == sizeof(bytes);
}

bool DeleteIfPresent(const std::u16string& path) {
    // A path that could not be formed never counts as deleted; a file already missing counts as
    // deleted, so repeating the clean-up succeeds.
    if (path.empty()) return false;
    return win::DeleteFileW(path.c_str()) || win::GetLastError() == win::ERROR_FILE_NOT_FOUND;
}

}  // namespace

bool IsFileAbsent(const std::u16string& path) {
    return win::GetFileAttributesW(path.c_str()) == win::INVALID_FILE_ATTRIBUTES &&
           win::GetLastError() == win::ERROR_FILE_NOT_FOUND;
}

bool IsHandoffClean() {
    const win::UniqueHkey key = OpenSessionManager(win::KEY_QUERY_VALUE);
    const std::u16string image = InstalledImagePath();
    const std::u16string claim = ClaimFilePath();
    // When the key cannot be opened or either path cannot be formed, nothing can be proved, so the
    // handoff is not clean.
    if (!key || image.empty() || claim.empty()) return false;
    std::vector<char16_t> list;
    if (!ReadBootExecute(key.get(), &list)) return false;
    if (FindBootEntry(list)) return false;
    win::DWORD size = 0;
    // A size query with no buffer. Only ERROR_FILE_NOT_FOUND proves the plan value is absent;
    // success or any other error counts as unclean.
    if (win::RegQueryValueExW(key.get(), kVeltamoorMoveLabPlan, nullptr, nullptr, nullptr, &size) !=
        win::ERROR_FILE_NOT_FOUND)
        return false;
    return IsFileAbsent(image) && IsFileAbsent(claim);
}

bool IsGrowPending() {
    const win::UniqueHkey key = OpenSessionManager(win::KEY_QUERY_VALUE);
    if (!key) return false;
    // ReadBinary32 takes a reference to a 32-byte array, so this compiles only while kGrowPlanSize
    // is 32.
    std::uint8_t grow[kGrowPlanSize] = {};
    return ReadBinary32(key.get(), kVeltamoorMoveLabGrow, grow);
}

RecoveryRepair CleanUpFinishedGrow(const LayoutSnapshot& snapshot) {
    const win::UniqueHkey key = OpenSessionManager(win::KEY_QUERY_VALUE | win::KEY_SET_VALUE);
    if (!key) return RecoveryRepair::NotNeeded;
    std::uint8_t grow[kGrowPlanSize] = {};
    if (!ReadBinary32(key.get(), kVeltamoorMoveLabGrow, grow)) return RecoveryRepair::NotNeeded;
    std::vector<char16_t> list;
    // A still-listed element means the boot-time run may still act, so its results are not judged
    // yet.
    if (!ReadBootExecute(key.get(), &list) || FindBootEntry(list)) return RecoveryRepair::NotNeeded;
    std::uint8_t resultBytes[kGrowResultSize] = {};
    GrowResult result;
    if (!ReadBinary32(key.get(), kVeltamoorMoveLabGrowResult, resultBytes) ||
        !DecodeGrowResult(resultBytes, sizeof(resultBytes), &result))
        return RecoveryRepair::NotNeeded;
    // The result must be Done with status 0, and its partition length and NTFS size must equal the
    // snapshot's exactly.
    if (result.stage != GrowStage::Done || result.status != 0 ||
        result.partitionLength != snapshot.windowsPartitionLength ||
        result.ntfsBytesAfter != snapshot.windowsVolumeBytes)
        return RecoveryRepair::NotNeeded;
    RecoveryRepair repair = RecoveryRepair::NotNeeded;
    std::uint8_t planBytes[kBootPlanSize] = {};
    win::DWORD size = sizeof(planBytes);
    BootPlan plan;
    // Only a MoveRecovery plan re-registers recovery, at its new start sourceStart + shift; a
    // nonzero MBR signature is passed as the MBR case.
    if (win::RegGetValueW(key.get(), nullptr, kVeltamoorMoveLabPlan, win::RRF_RT_REG_BINARY, nullptr, planBytes,
                          &size) == win::ERROR_SUCCESS &&
        DecodeBootPlan(planBytes, size, &plan) &&
        plan.magic == static_cast<std::uint32_t>(BootPlanKind::MoveRecovery))
        repair = RegisterMovedRecovery(plan.sourceStart + plan.shift, plan.mbrSignature != 0);
    // The repair outcome is returned whether or not the deletions succeed.
    if (DeleteHandoffFiles()) DeleteHandoffValues(key.get());
    return repair;
}

bool DeleteHandoffFiles() {
    // The claim file is tried only after the image is gone.
    if (!DeleteIfPresent(InstalledImagePath())) return false;
    return DeleteIfPresent(ClaimFilePath());
}

}  // namespace velta
