/*
 * Keeps the claim record in a file that is opened or created for write-through, unbuffered I/O.
 * Open reads every slot into a static image and takes the newest valid record, or reports the file
 * as fresh (all zeros) or unreadable. Save writes the record into the slot other than the newest
 * and flushes it, so a cut mid-write leaves the previous copy whole.
 */
#include "boot/executor/progress_record.h"

#include "boot/executor/disk_io.h"
#include "common/handoff_names.h"
#include "platform/nt/file.h"
#include "platform/nt/status.h"

namespace velta::boot {

namespace {

alignas(4096) uint8_t g_claimFile[kClaimFileSize];
alignas(4096) uint8_t g_claimSlot[kClaimSlotSize];

// Reads what the file holds of `length` bytes at `offset`; past its end it holds zeros.
nt::NTSTATUS ReadPart(nt::HANDLE file, uint64_t offset, uint8_t* out, uint32_t length) {
    // Zeroed first so that bytes a short read leaves untouched read as zeros.
    for (uint32_t i = 0; i < length; ++i) out[i] = 0;
    nt::IO_STATUS_BLOCK io;
    io.Status = 0;
    io.Information = 0;
    nt::LARGE_INTEGER at;
    at.QuadPart = static_cast<int64_t>(offset);
    const nt::NTSTATUS status =
        nt::NtReadFile(file, nullptr, nullptr, nullptr, &io, out, length, &at, nullptr);
    // A file that FILE_OPEN_IF has just created is empty; reading it counts as success, with
    // zeros.
    if (status == nt::STATUS_END_OF_FILE) return nt::STATUS_SUCCESS;
    return status;
}

}  // namespace

nt::NTSTATUS ProgressRecord::Open(RecordState* state) {
    nt::NTSTATUS status = OpenObject(
        kClaimFileObjectName, nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE, 0,
        nt::FILE_OPEN_IF,
        nt::FILE_WRITE_THROUGH | nt::FILE_NO_INTERMEDIATE_BUFFERING |
            nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE,
        &file_);
    if (!nt::NT_SUCCESS(status)) return status;
    for (uint32_t s = 0; s < kClaimSlotCount; ++s) {
        status = ReadPart(file_.get(), s * kClaimSlotSize, g_claimFile + s * kClaimSlotSize,
                          kClaimSlotSize);
        if (!nt::NT_SUCCESS(status)) {
            file_.reset();
            return status;
        }
    }
    slot_ = NewestClaimRecord(g_claimFile, &record);
    if (slot_ >= 0) {
        *state = RecordState::Found;
        return nt::STATUS_SUCCESS;
    }
    // A negative slot_ means no slot held a valid record; a nonzero byte anywhere marks the file
    // unreadable rather than fresh.
    bool empty = true;
    for (uint32_t i = 0; i < kClaimFileSize; ++i)
        if (g_claimFile[i] != 0) empty = false;
    *state = empty ? RecordState::Fresh : RecordState::Unreadable;
    record = ClaimRecord{};
    return nt::STATUS_SUCCESS;
}

nt::NTSTATUS ProgressRecord::Save() {
    // slot_ is -1 after a fresh or unreadable Open, so the first Save writes slot 0.
    const int next = slot_ == 0 ? 1 : 0;
    record.sequence += 1;
    for (uint32_t i = 0; i < kClaimSlotSize; ++i) g_claimSlot[i] = 0;
    EncodeClaimRecord(record, g_claimSlot);
    nt::NTSTATUS status =
        WriteAt(file_.get(), static_cast<uint64_t>(next) * kClaimSlotSize, g_claimSlot, kClaimSlotSize);
    // Write-through alone may not reach the medium: drives and drivers may ignore it.
    if (nt::NT_SUCCESS(status)) status = Flush(file_.get());
    if (!nt::NT_SUCCESS(status)) return status;
    // Moved only after the flush succeeds; after a failure the next Save writes the same slot
    // again, leaving the last durable copy alone.
    slot_ = next;
    return nt::STATUS_SUCCESS;
}

}  // namespace velta::boot
