// The copy of the source partition to its new place, `shift` bytes further on, from its end
// towards its start. Two rules keep the partition whole at every instant, whatever fails:
// a chunk is never larger than the shift, so the chunk's own write never covers its own
// unread source; and a write that covers the old place of bytes already copied goes out only
// once the disk has been flushed and a record saying those bytes are at the new place is on
// the medium. So bytes [0, total - recorded bytesMoved) are whole at the old place and the
// rest at the new one, whatever a drive's volatile cache lost; a later run copies again from
// the record. With a large shift one flush and record cover many chunks.
//
// With the source's map, a run of free MiB is skipped as if copied: its bytes are no part of
// the volume, so the record may say they are at the new place. A run that resumes has no map
// and copies the rest in full.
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
    ClaimRecord& record = run.progress.record;
    // What the medium holds for certain: the record's count, never more than the partition.
    if (record.bytesMoved > total) return nt::STATUS_DATA_ERROR;
    run.moveResult.bytesMoved = record.bytesMoved;

    run.screen.DrawProgress(run.moveResult.bytesMoved, total);
    nt::LARGE_INTEGER lastDraw;
    lastDraw.QuadPart = 0;
    nt::NtQuerySystemTime(&lastDraw);

    const bool usedOnly = run.copyKind == CopyKind::UsedOnly;
    const UsedMap& used = SourceUsedMap();
    if (record.bytesMoved < total) record.copyKind = run.copyKind;

    uint64_t offset = total - record.bytesMoved;
    while (offset > 0) {
        uint64_t chunk = offset < largest ? offset : largest;
        if (usedOnly) {
            // Offsets stay whole MiB: the partition, the shift and so every chunk are.
            while (offset > 0 && !used.Used(offset - kMebibyte)) {
                offset -= kMebibyte;
                run.moveResult.bytesMoved += kMebibyte;
            }
            if (offset == 0) break;
            chunk = kMebibyte;
            while (chunk < largest && chunk < offset && used.Used(offset - chunk - kMebibyte))
                chunk += kMebibyte;
        }
        offset -= chunk;
        const uint32_t length = static_cast<uint32_t>(chunk);

        Enter(run, MoveStage::ReadSource);
        nt::NTSTATUS status = ReadAt(disk, base + offset, g_copyBuffer, length);
        if (!nt::NT_SUCCESS(status)) return status;

        Enter(run, MoveStage::WriteTarget);
        // This write covers the old place of the bytes from offset + shift on. Each of those
        // must be at the new place on the medium, and recorded so, before it is overwritten.
        if (offset + shift < total && record.bytesMoved < total - (offset + shift)) {
            status = Flush(disk);
            if (!nt::NT_SUCCESS(status)) return status;
            record.bytesMoved = run.moveResult.bytesMoved;
            status = SaveProgress(run, ClaimPhase::Copying);
            if (!nt::NT_SUCCESS(status)) return status;
        }
        status = WriteAt(disk, base + offset + shift, g_copyBuffer, length);
        if (!nt::NT_SUCCESS(status)) return status;

        Enter(run, MoveStage::VerifyTarget);
        status = ReadAt(disk, base + offset + shift, g_verifyBuffer, length);
        if (!nt::NT_SUCCESS(status)) return status;
        if (!SameWords(chunk)) return nt::STATUS_IO_DEVICE_ERROR;

        run.moveResult.bytesMoved += chunk;
        record.bytesCopied += chunk;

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
