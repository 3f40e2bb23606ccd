// The copy of the source partition to its new place, `shift` bytes further on, from its end
// towards its start. Two rules keep the partition whole at every instant, whatever fails:
// a chunk is never larger than the shift, so the chunk's own write never covers its own
// unread source; and after each verified chunk the progress is made durable in the claim
// file before the next chunk's write. So bytes [0, total - recorded bytesMoved) are at the
// old place and the rest at the new one, even when the record lags the disk by one chunk.
#include "boot/executor/disk_io.h"
#include "boot/executor/executor_run.h"
#include "common/units.h"
#include "platform/nt/status.h"
#include "platform/nt/time.h"

namespace velta::boot {

namespace {

constexpr uint64_t kLargestChunk = 4 * kMebibyte;
constexpr int64_t kProgressInterval = 20000000;  // 2 s in 100 ns units

// Words, so that the comparison reads them as what they are.
alignas(4096) uint64_t g_copyBuffer[kLargestChunk / 8];
alignas(4096) uint64_t g_verifyBuffer[kLargestChunk / 8];

// Block by block without an early exit inside a block, so that the compiler can vectorise
// it: the compare runs over every byte moved, and is most of the copy's own work.
bool SameWords(uint64_t bytes) {
    constexpr uint64_t kBlock = 512;  // words: 4 KiB; every chunk is whole MiB
    const uint64_t words = bytes / 8;
    for (uint64_t start = 0; start < words; start += kBlock) {
        uint64_t difference = 0;
        for (uint64_t i = start; i < start + kBlock && i < words; ++i)
            difference |= g_copyBuffer[i] ^ g_verifyBuffer[i];
        if (difference != 0) return false;
    }
    return true;
}

}  // namespace

nt::NTSTATUS RelocateSource(Run& run) {
    const uint64_t base = run.plan.sourceStart;
    const uint64_t total = run.plan.sourceLength;
    const uint64_t shift = run.plan.shift;
    const nt::HANDLE disk = run.disk.get();
    // Both are whole MiB (the plan check saw to it), so every chunk is whole MiB and sectors.
    const uint64_t largest = shift < kLargestChunk ? shift : kLargestChunk;

    run.screen.DrawProgress(0, total);
    nt::LARGE_INTEGER lastDraw;
    lastDraw.QuadPart = 0;
    nt::NtQuerySystemTime(&lastDraw);

    uint64_t offset = total;
    while (offset > 0) {
        const uint64_t chunk = offset < largest ? offset : largest;
        offset -= chunk;
        const uint32_t length = static_cast<uint32_t>(chunk);

        Enter(run, MoveStage::ReadSource);
        nt::NTSTATUS status = ReadAt(disk, base + offset, g_copyBuffer, length);
        if (!nt::NT_SUCCESS(status)) return status;

        Enter(run, MoveStage::WriteTarget);
        status = WriteAt(disk, base + offset + shift, g_copyBuffer, length);
        if (!nt::NT_SUCCESS(status)) return status;

        Enter(run, MoveStage::VerifyTarget);
        status = ReadAt(disk, base + offset + shift, g_verifyBuffer, length);
        if (!nt::NT_SUCCESS(status)) return status;
        if (!SameWords(chunk)) return nt::STATUS_IO_DEVICE_ERROR;

        run.moveResult.bytesMoved += chunk;
        // Without this record on disk, the next write would leave no trace of where the data
        // is; so a failed record stops the copy here.
        status = WriteClaimRecord(run, nt::STATUS_SUCCESS);
        if (!nt::NT_SUCCESS(status)) return status;

        if (offset == 0) break;
        nt::LARGE_INTEGER now;
        now.QuadPart = 0;
        if (nt::NT_SUCCESS(nt::NtQuerySystemTime(&now)) &&
            now.QuadPart - lastDraw.QuadPart >= kProgressInterval) {
            run.screen.DrawProgress(run.moveResult.bytesMoved, total);
            lastDraw = now;
        }
    }
    return nt::STATUS_SUCCESS;
}

}  // namespace velta::boot
