/*
 * Puts a stopped move back on the boot list so that the next restart resumes it. RetryStoppedMove
 * requires the state to read as MoveStopped with no element listed and the installed image
 * present. It writes into the other claim-file slot a copy of the newest record with a higher
 * sequence, the phase to resume and zero attempts. It rereads the file to confirm that record, and
 * only then adds the element back to BootExecute.
 */
#include "app/handoff/retry_move.h"

#include <algorithm>
#include <vector>

#include "app/handoff/pending_state.h"
#include "app/handoff/resize_facts.h"
#include "app/handoff/staging.h"
#include "common/handoff_names.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/registry_constants.h"
#include "platform/win/registry_unique.h"
#include "platform/win/unique.h"

namespace velta {

namespace {

std::uint32_t LastErrorOr(std::uint32_t fallback) {
    const win::DWORD e = win::GetLastError();
    return e != 0 ? e : fallback;
}

// Where the move resumes: the phase it stopped in, or the phase of a record whose element was
// lost before its attempts ran out.
std::uint32_t ResumePhase(const ClaimRecord& r) {
    // A Stopped record resumes from stoppedPhase and any other record from its own phase; a phase
    // IsResumablePhase rejects gives 0, which the caller refuses.
    const std::uint32_t phase = r.phase == ClaimPhase::Stopped ? r.stoppedPhase : static_cast<std::uint32_t>(r.phase);
    return IsResumablePhase(phase) ? phase : 0;
}

// Writes one slot of the claim file with write-through and flushes the file.
std::uint32_t WriteSlot(const std::u16string& path, int slot, const ClaimRecord& record) {
    // Share mode 0 keeps every other opener out while the slot is written.
    win::UniqueHandle file(win::CreateFileW(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                            win::OPEN_EXISTING, win::FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!file) return LastErrorOr(win::ERROR_GEN_FAILURE);
    std::vector<std::uint8_t> image(kClaimSlotSize, 0);
    win::DWORD done = 0;
    // The file position moves past the slot that stays as it is.
    if (slot == 1 && (!win::ReadFile(file.get(), image.data(), kClaimSlotSize, &done, nullptr) ||
                      done != kClaimSlotSize))
        return win::ERROR_INVALID_DATA;
    // Clearing drops what was read, so the bytes of the slot past the encoded record are zero.
    std::fill(image.begin(), image.end(), 0);
    EncodeClaimRecord(record, image.data());
    if (!win::WriteFile(file.get(), image.data(), kClaimSlotSize, &done, nullptr) || done != kClaimSlotSize)
        return win::ERROR_WRITE_FAULT;
    if (!win::FlushFileBuffers(file.get())) return win::ERROR_WRITE_FAULT;
    return 0;
}

// Two records count as the same exactly when their encoded images match byte for byte.
bool SameRecord(const ClaimRecord& a, const ClaimRecord& b) {
    std::uint8_t x[kClaimRecordSize] = {};
    std::uint8_t y[kClaimRecordSize] = {};
    EncodeClaimRecord(a, x);
    EncodeClaimRecord(b, y);
    for (std::size_t i = 0; i < kClaimRecordSize; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

}  // namespace

std::uint32_t RetryStoppedMove() {
    // The lengths only matter to AfterGrow, which never yields MoveStopped, so zeros do not change
    // the test below.
    const ResizeFacts facts = ReadResizeFacts(0, 0);
    // A listed element means the next boot already runs the move, so this reports busy.
    if (!facts.listReadable || facts.entryListed) return win::ERROR_BUSY;
    if (ReadResizeState(facts).situation != ResizeSituation::MoveStopped) return win::ERROR_INVALID_DATA;
    // The element starts what System32 holds under the marker's name: without it the restart
    // would run nothing.
    const std::u16string image = InstalledImagePath();
    if (image.empty() || IsFileAbsent(image)) return win::ERROR_FILE_NOT_FOUND;

    ClaimRecord newest;
    int slot = -1;
    if (ReadClaimFile(&newest, &slot) != ClaimFileState::Valid || slot < 0) return win::ERROR_INVALID_DATA;
    const std::uint32_t phase = ResumePhase(newest);
    if (phase == 0) return win::ERROR_INVALID_DATA;
    ClaimRecord fresh = newest;
    fresh.sequence = newest.sequence + 1;
    fresh.phase = static_cast<ClaimPhase>(phase);
    fresh.stoppedPhase = 0;
    fresh.attempts = 0;
    const std::u16string path = ClaimFilePath();
    if (std::uint32_t e = WriteSlot(path, 1 - slot, fresh); e != 0) return e;
    ClaimRecord reread;
    // The reread must return exactly the record just written, or the retry stops before the boot
    // list is touched.
    if (ReadClaimFile(&reread, &slot) != ClaimFileState::Valid || !SameRecord(reread, fresh))
        return win::ERROR_WRITE_FAULT;

    win::UniqueHkey key;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0,
                           win::KEY_QUERY_VALUE | win::KEY_SET_VALUE, key.put()) != win::ERROR_SUCCESS)
        return win::ERROR_ACCESS_DENIED;
    std::vector<char16_t> list;
    // The list is read again under the open key; an element added since the first check gives
    // ERROR_BUSY rather than a second entry.
    if (!ReadBootExecute(key.get(), &list) || FindBootEntry(list)) return win::ERROR_BUSY;
    std::vector<char16_t> newList;
    if (!ListWithBootEntry(list, &newList) || newList.size() * sizeof(char16_t) > kBootExecuteMaxBytes)
        return win::ERROR_BUSY;
    if (win::RegSetValueExW(key.get(), kBootExecute, 0, win::REG_MULTI_SZ,
                            reinterpret_cast<const win::BYTE*>(newList.data()),
                            static_cast<win::DWORD>(newList.size() * sizeof(char16_t))) != win::ERROR_SUCCESS)
        return win::ERROR_WRITE_FAULT;
    win::RegFlushKey(key.get());
    return 0;
}

}  // namespace velta
