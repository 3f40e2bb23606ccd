// Reading the table for the checks, hiding the source before its data moves (stage 16), and
// rewriting the table after the copy (stages 10 to 12): the entry points at the new place and
// gets its own type back in the same write.
#include "boot/executor/disk_io.h"
#include "boot/executor/executor_run.h"
#include "boot/executor/volume_queries.h"
#include "common/disk_layout.h"
#include "common/little_endian.h"
#include "platform/nt/status.h"

namespace velta::boot {

namespace {

namespace pi = disk::partition_info;
namespace ms = disk::mbr_sector;

constexpr uint32_t kLayoutBufferSize = 65536;

alignas(4096) uint8_t g_layout[kLayoutBufferSize];
alignas(4096) uint8_t g_mbr[ms::kSize];
alignas(4096) uint8_t g_firstEbr[ms::kSize];
alignas(4096) uint8_t g_secondEbr[ms::kSize];

nt::NTSTATUS CheckLayoutTable(Run& run, TableCheckMode mode, SourceType type) {
    uint32_t returned = 0;
    nt::NTSTATUS status =
        DeviceRequest(run.disk.get(), disk::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, g_layout,
                      sizeof(g_layout), &returned);
    if (!nt::NT_SUCCESS(status)) return status;
    status = CheckDriveLayout(g_layout, returned, run.plan, run.grow.growBy, mode, &run.layoutFacts,
                              type);
    if (!nt::NT_SUCCESS(status) || !run.RecoveryMove() || run.plan.mbrSignature != 0) return status;
    if (run.sourceAttributesKnown && run.layoutFacts.sourceAttributes != run.sourceAttributes)
        return nt::STATUS_DATA_ERROR;
    run.sourceAttributes = run.layoutFacts.sourceAttributes;
    run.sourceAttributesKnown = true;
    return status;
}

nt::NTSTATUS CheckChain(Run& run, TableCheckMode mode, SourceType type) {
    const nt::HANDLE disk = run.disk.get();
    nt::NTSTATUS status = ReadAt(disk, 0, g_mbr, ms::kSize);
    if (!nt::NT_SUCCESS(status)) return status;
    status = CheckChainMbr(g_mbr, run.plan, run.grow.neighbourStart, mode, &run.chainFacts);
    if (!nt::NT_SUCCESS(status)) return status;

    const uint64_t firstEbr = uint64_t{run.chainFacts.extendedStart} * ms::kSize;
    status = ReadAt(disk, firstEbr, g_firstEbr, ms::kSize);
    if (!nt::NT_SUCCESS(status)) return status;
    bool needSecond = false;
    status = CheckChainFirstEbr(g_firstEbr, run.plan, run.grow.neighbourStart, mode,
                                &run.chainFacts, &needSecond, type);
    if (!nt::NT_SUCCESS(status) || !needSecond) return status;

    status = ReadAt(disk, run.chainFacts.secondEbrSector * ms::kSize, g_secondEbr, ms::kSize);
    if (!nt::NT_SUCCESS(status)) return status;
    return CheckChainSecondEbr(g_secondEbr, run.chainFacts);
}

// A fresh read of the layout into the layout buffer, and its header.
nt::NTSTATUS ReadLayoutHeader(Run& run, uint32_t* returned, disk::DriveLayoutHeader* header) {
    const nt::NTSTATUS status =
        DeviceRequest(run.disk.get(), disk::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, g_layout,
                      sizeof(g_layout), returned);
    if (!nt::NT_SUCCESS(status)) return status;
    return disk::ReadDriveLayoutHeader(g_layout, *returned, header) ? nt::STATUS_SUCCESS
                                                                    : nt::STATUS_DATA_ERROR;
}

// The source's entry in the layout buffer the last drive-layout check left.
uint8_t* SourceEntry(Run& run) {
    uint64_t at = 0;
    if (!disk::LayoutEntryOffset(run.layoutFacts.sourceEntryIndex, &at) ||
        !disk::SpanFits(at, pi::kSize, sizeof(g_layout)) ||
        run.layoutFacts.layoutSize > sizeof(g_layout))
        return nullptr;
    return g_layout + at;
}

// The source entry's type in a layout entry: hidden, or the original the record keeps.
void SetSourceType(Run& run, uint8_t* entry, SourceType type) {
    const ClaimRecord& record = run.progress.record;
    if (run.plan.mbrSignature != 0)
        entry[pi::MbrPartitionType] =
            type == SourceType::Hidden ? disk::kMbrTypeHiddenNtfs : record.originalMbrType;
    else
        StoreGuid(entry + pi::GptPartitionType, type == SourceType::Hidden
                                                    ? disk::kMoveInProgressPartitionType
                                                    : record.originalGptType);
}

nt::NTSTATUS SetLayout(Run& run) {
    uint32_t returned = 0;
    return DeviceRequest(run.disk.get(), disk::IOCTL_DISK_SET_DRIVE_LAYOUT_EX, g_layout,
                         static_cast<uint32_t>(run.layoutFacts.layoutSize), nullptr, 0, &returned);
}

// 'VTM1': the source entry points at the new place with its own type; the driver writes the
// table, and the flush puts it on the medium.
nt::NTSTATUS WriteLayout(Run& run) {
    const uint64_t newStart = run.plan.sourceStart + run.plan.shift;
    uint8_t* entry = SourceEntry(run);
    if (entry == nullptr) return nt::STATUS_DATA_ERROR;
    StoreLe64(entry + pi::StartingOffset, newStart);
    if (run.plan.mbrSignature != 0)
        StoreLe32(entry + pi::MbrHiddenSectors,
                  static_cast<uint32_t>(newStart / run.plan.bytesPerSector));
    SetSourceType(run, entry, SourceType::Original);
    entry[pi::RewritePartition] = 1;
    const nt::NTSTATUS status = SetLayout(run);
    if (!nt::NT_SUCCESS(status)) return status;
    return Flush(run.disk.get());
}

// 'VTM2': the extended partition loses `shift` at its front and its first EBR moves with the
// logical partition; the EBR goes first, so that until the MBR points at it the old chain
// stays whole.
nt::NTSTATUS WriteChain(Run& run) {
    const ChainFacts& f = run.chainFacts;
    const uint32_t s = static_cast<uint32_t>(run.plan.shift / ms::kSize);
    const uint32_t newStart = f.extendedStart + s;

    uint8_t* extended = g_mbr + ms::Entries + f.extendedIndex * ms::kEntrySize;
    StoreLe32(extended + ms::StartSector, newStart);
    StoreLe32(extended + ms::SectorCount, f.extendedCount - s);
    if (f.secondEbrSector != 0) {
        uint8_t* link = g_firstEbr + ms::Entries + ms::kEntrySize;
        StoreLe32(link + ms::StartSector, static_cast<uint32_t>(f.secondEbrSector - newStart));
    }

    // The logical partition gets its own type back in the EBR that the MBR will point at.
    g_firstEbr[ms::Entries + ms::Type] = run.progress.record.originalMbrType;

    const nt::HANDLE disk = run.disk.get();
    nt::NTSTATUS status = WriteAt(disk, uint64_t{newStart} * ms::kSize, g_firstEbr, ms::kSize);
    if (!nt::NT_SUCCESS(status)) return status;
    status = Flush(disk);
    if (!nt::NT_SUCCESS(status)) return status;
    status = WriteAt(disk, 0, g_mbr, ms::kSize);
    if (!nt::NT_SUCCESS(status)) return status;
    return Flush(disk);
}

}  // namespace

nt::NTSTATUS CheckTable(Run& run, TableCheckMode mode, SourceType type) {
    return run.LogicalMove() ? CheckChain(run, mode, type) : CheckLayoutTable(run, mode, type);
}

nt::NTSTATUS HideSource(Run& run) {
    // The last check read the table with the source at its old place and its own type.
    nt::NTSTATUS status;
    if (run.LogicalMove()) {
        const uint64_t ebr = uint64_t{run.chainFacts.extendedStart} * ms::kSize;
        g_firstEbr[ms::Entries + ms::Type] = disk::kMbrTypeHiddenNtfs;
        status = WriteAt(run.disk.get(), ebr, g_firstEbr, ms::kSize);
        if (nt::NT_SUCCESS(status)) status = Flush(run.disk.get());
    } else {
        uint8_t* entry = SourceEntry(run);
        if (entry == nullptr) return nt::STATUS_DATA_ERROR;
        SetSourceType(run, entry, SourceType::Hidden);
        entry[pi::RewritePartition] = 1;
        status = SetLayout(run);
        if (nt::NT_SUCCESS(status)) status = Flush(run.disk.get());
    }
    if (!nt::NT_SUCCESS(status)) return status;
    uint32_t returned = 0;
    status = DeviceRequest(run.disk.get(), disk::IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr,
                           0, &returned);
    if (!nt::NT_SUCCESS(status)) return status;
    // Only a table that now hides the source lets the copy begin.
    status = CheckTable(run, TableCheckMode::Before, SourceType::Hidden);
    if (!nt::NT_SUCCESS(status)) return status;
    run.progress.record.bytesMoved = 0;
    return SaveProgress(run, ClaimPhase::Copying);
}

nt::NTSTATUS RewriteTornTable(Run& run) {
    if (run.plan.mbrSignature != 0) return nt::STATUS_SUCCESS;  // one sector: never torn
    uint32_t returned = 0;
    disk::DriveLayoutHeader header;
    nt::NTSTATUS status = ReadLayoutHeader(run, &returned, &header);
    if (!nt::NT_SUCCESS(status)) return status;
    uint64_t size = 0;
    if (!disk::LayoutSize(header.partitionCount, &size) || size > sizeof(g_layout))
        return nt::STATUS_DATA_ERROR;
    status = DeviceRequest(run.disk.get(), disk::IOCTL_DISK_SET_DRIVE_LAYOUT_EX, g_layout,
                           static_cast<uint32_t>(size), nullptr, 0, &returned);
    if (!nt::NT_SUCCESS(status)) return status;
    return Flush(run.disk.get());
}

nt::NTSTATUS CheckDiskIdentity(Run& run) {
    uint32_t returned = 0;
    disk::DriveLayoutHeader header;
    const nt::NTSTATUS status = ReadLayoutHeader(run, &returned, &header);
    if (!nt::NT_SUCCESS(status)) return status;
    const bool mbr = run.plan.mbrSignature != 0;
    if (mbr ? header.partitionStyle != disk::PARTITION_STYLE_MBR ||
                  header.mbrSignature != run.plan.mbrSignature
            : header.partitionStyle != disk::PARTITION_STYLE_GPT || header.gptDiskId != run.plan.gptDiskId)
        return nt::STATUS_DATA_ERROR;
    return nt::STATUS_SUCCESS;
}

nt::NTSTATUS SpaceIsFree(Run& run, uint64_t start, uint64_t length) {
    uint32_t returned = 0;
    disk::DriveLayoutHeader header;
    const nt::NTSTATUS status = ReadLayoutHeader(run, &returned, &header);
    if (!nt::NT_SUCCESS(status)) return status;
    for (uint32_t i = 0; i < header.partitionCount; ++i) {
        disk::LayoutEntry e;
        if (!disk::ReadLayoutEntry(g_layout, returned, i, &e)) return nt::STATUS_DATA_ERROR;
        if (e.partitionLength == 0) continue;
        // An MBR container may hold the space; its logical partitions are listed on their own.
        if (e.partitionStyle == disk::PARTITION_STYLE_MBR &&
            disk::IsAnyMbrExtendedType(e.mbrPartitionType))
            continue;
        if (e.startingOffset < start + length && start < e.startingOffset + e.partitionLength)
            return nt::STATUS_DATA_ERROR;
    }
    return nt::STATUS_SUCCESS;
}

nt::NTSTATUS UpdatePartitionTable(Run& run) {
    Enter(run, MoveStage::FlushDisk);
    run.screen.Draw(BootText::UpdatingPartitions);
    nt::NTSTATUS status = Flush(run.disk.get());
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::WritePartitionTable);
    // The record says the table may be changing and that every byte is at the new place.
    run.progress.record.bytesMoved = run.plan.sourceLength;
    status = SaveProgress(run, ClaimPhase::UpdatingTable);
    if (!nt::NT_SUCCESS(status)) return status;
    status = run.LogicalMove() ? WriteChain(run) : WriteLayout(run);
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::RefreshLayout);
    uint32_t returned = 0;
    status = DeviceRequest(run.disk.get(), disk::IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr,
                           0, &returned);
    if (!nt::NT_SUCCESS(status)) return status;
    return CheckTable(run, TableCheckMode::After);
}

}  // namespace velta::boot
