// Reading the table for the two checks, rewriting it after the copy (stages 10 to 12), and
// the grow phase: the Windows partition grows by growBy and its NTFS fills it.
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
alignas(4096) uint8_t g_growInput[disk::grow_partition::kSize];
alignas(4096) uint8_t g_extendInput[disk::kExtendVolumeInputSize];

nt::NTSTATUS CheckLayoutTable(Run& run, TableCheckMode mode) {
    uint32_t returned = 0;
    const nt::NTSTATUS status =
        DeviceRequest(run.disk.get(), disk::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, g_layout,
                      sizeof(g_layout), &returned);
    if (!nt::NT_SUCCESS(status)) return status;
    return CheckDriveLayout(g_layout, returned, run.plan, run.grow.growBy, mode, &run.layoutFacts);
}

nt::NTSTATUS CheckChain(Run& run, TableCheckMode mode) {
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
                                &run.chainFacts, &needSecond);
    if (!nt::NT_SUCCESS(status) || !needSecond) return status;

    status = ReadAt(disk, run.chainFacts.secondEbrSector * ms::kSize, g_secondEbr, ms::kSize);
    if (!nt::NT_SUCCESS(status)) return status;
    return CheckChainSecondEbr(g_secondEbr, run.chainFacts);
}

// 'VTM1': the source entry points at the new place; the driver writes the table.
nt::NTSTATUS WriteLayout(Run& run) {
    const uint64_t newStart = run.plan.sourceStart + run.plan.shift;
    uint64_t at = 0;
    if (!disk::LayoutEntryOffset(run.layoutFacts.sourceEntryIndex, &at) ||
        !disk::SpanFits(at, pi::kSize, sizeof(g_layout)) || run.layoutFacts.layoutSize > sizeof(g_layout))
        return nt::STATUS_DATA_ERROR;
    uint8_t* entry = g_layout + at;
    StoreLe64(entry + pi::StartingOffset, newStart);
    if (run.plan.mbrSignature != 0)
        StoreLe32(entry + pi::MbrHiddenSectors,
                  static_cast<uint32_t>(newStart / run.plan.bytesPerSector));
    entry[pi::RewritePartition] = 1;
    uint32_t returned = 0;
    return DeviceRequest(run.disk.get(), disk::IOCTL_DISK_SET_DRIVE_LAYOUT_EX, g_layout,
                         static_cast<uint32_t>(run.layoutFacts.layoutSize), nullptr, 0, &returned);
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

    const nt::HANDLE disk = run.disk.get();
    nt::NTSTATUS status = WriteAt(disk, uint64_t{newStart} * ms::kSize, g_firstEbr, ms::kSize);
    if (!nt::NT_SUCCESS(status)) return status;
    status = Flush(disk);
    if (!nt::NT_SUCCESS(status)) return status;
    status = WriteAt(disk, 0, g_mbr, ms::kSize);
    if (!nt::NT_SUCCESS(status)) return status;
    return Flush(disk);
}

nt::NTSTATUS Fail(Run& run, GrowStage stage, nt::NTSTATUS status) {
    run.growResult.stage = stage;
    run.growResult.status = status;
    return status;
}

// Grow stages 2 and 4: the Windows volume's one extent, its length stored in the result.
nt::NTSTATUS CheckWindowsExtent(Run& run, uint64_t expectedLength) {
    disk::DiskExtent extent;
    const nt::NTSTATUS status = ReadSingleExtent(run.windowsVolume.get(), &extent);
    if (!nt::NT_SUCCESS(status)) return status;
    if (extent.diskNumber != run.plan.diskNumber || extent.startingOffset != run.plan.windowsStart ||
        extent.extentLength == 0)
        return nt::STATUS_DATA_ERROR;
    run.growResult.partitionLength = extent.extentLength;
    return extent.extentLength == expectedLength ? nt::STATUS_SUCCESS : nt::STATUS_DATA_ERROR;
}

// The NTFS size of the Windows volume, which must fit in `partitionLength`.
nt::NTSTATUS NtfsBytes(Run& run, uint64_t partitionLength, bool checkGrowth, uint64_t* bytes) {
    disk::NtfsVolumeData data;
    const nt::NTSTATUS status = ReadNtfsData(run.windowsVolume.get(), &data);
    if (!nt::NT_SUCCESS(status)) return status;
    if (checkGrowth) {
        if (data.bytesPerSector != run.plan.bytesPerSector || data.bytesPerCluster == 0)
            return nt::STATUS_DATA_ERROR;
        // A growth of part of a cluster could not be added to the file system.
        if (run.grow.growBy % data.bytesPerCluster != 0) return nt::STATUS_DATA_ERROR;
    } else if (data.bytesPerCluster == 0) {
        return nt::STATUS_DATA_ERROR;
    }
    if (data.totalClusters < 1 || data.totalClusters > partitionLength / data.bytesPerCluster)
        return nt::STATUS_DATA_ERROR;
    *bytes = data.totalClusters * data.bytesPerCluster;  // at most partitionLength
    return nt::STATUS_SUCCESS;
}

}  // namespace

nt::NTSTATUS CheckTable(Run& run, TableCheckMode mode) {
    return run.LogicalMove() ? CheckChain(run, mode) : CheckLayoutTable(run, mode);
}

nt::NTSTATUS UpdatePartitionTable(Run& run) {
    Enter(run, MoveStage::FlushDisk);
    run.screen.Draw(BootText::UpdatingPartitions);
    nt::NTSTATUS status = Flush(run.disk.get());
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::WritePartitionTable);
    // The record says the table may be changing; its bytesMoved already says every byte is at
    // the new place.
    status = WriteClaimRecord(run, nt::STATUS_SUCCESS);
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

void GrowWindowsPartition(Run& run) {
    const uint64_t before = run.plan.windowsLength;
    const uint64_t after = before + run.grow.growBy;  // within the disk: the plan check saw to it

    run.growResult.stage = GrowStage::OpenVolume;
    nt::NTSTATUS status = OpenVolumeByGuid(run.grow.windowsVolumeId, &run.windowsVolume);
    if (!nt::NT_SUCCESS(status)) {
        Fail(run, GrowStage::OpenVolume, status);
        return;
    }

    status = CheckWindowsExtent(run, before);
    if (!nt::NT_SUCCESS(status)) {
        Fail(run, GrowStage::CheckVolume, status);
        return;
    }
    status = NtfsBytes(run, before, true, &run.growResult.ntfsBytesBefore);
    if (!nt::NT_SUCCESS(status)) {
        Fail(run, GrowStage::CheckVolume, status);
        return;
    }

    run.growResult.stage = GrowStage::GrowPartition;
    run.screen.Draw(BootText::ExtendingPartition);
    for (uint32_t i = 0; i < sizeof(g_growInput); ++i) g_growInput[i] = 0;
    StoreLe32(g_growInput + disk::grow_partition::PartitionNumber, run.plan.windowsPartitionNumber);
    StoreLe64(g_growInput + disk::grow_partition::BytesToGrow, run.grow.growBy);
    uint32_t returned = 0;
    status = DeviceRequest(run.disk.get(), disk::IOCTL_DISK_GROW_PARTITION, g_growInput,
                           sizeof(g_growInput), nullptr, 0, &returned);
    if (!nt::NT_SUCCESS(status)) {
        Fail(run, GrowStage::GrowPartition, status);
        return;
    }

    status = CheckWindowsExtent(run, after);
    if (!nt::NT_SUCCESS(status)) {
        Fail(run, GrowStage::CheckPartition, status);
        return;
    }

    run.growResult.stage = GrowStage::ExtendNtfs;
    run.screen.Draw(BootText::ExtendingNtfs);
    StoreLe64(g_extendInput, after / run.plan.bytesPerSector);
    status = FileSystemRequest(run.windowsVolume.get(), disk::FSCTL_EXTEND_VOLUME, g_extendInput,
                               sizeof(g_extendInput), nullptr, 0, &returned);
    if (!nt::NT_SUCCESS(status)) {
        Fail(run, GrowStage::ExtendNtfs, status);
        return;
    }

    // The extension fills the grown partition, so a file system that was shorter than its
    // partition grows by more than growBy; that is the asked-for result, not a failure (it
    // stays within the partition: NtfsBytes checked that). Less than growBy is a failure.
    status = NtfsBytes(run, after, false, &run.growResult.ntfsBytesAfter);
    if (nt::NT_SUCCESS(status) &&
        run.growResult.ntfsBytesAfter < run.growResult.ntfsBytesBefore + run.grow.growBy)
        status = nt::STATUS_DATA_ERROR;
    if (!nt::NT_SUCCESS(status)) {
        Fail(run, GrowStage::CheckNtfs, status);
        return;
    }
    status = Flush(run.windowsVolume.get());
    if (!nt::NT_SUCCESS(status)) {
        Fail(run, GrowStage::CheckNtfs, status);
        return;
    }
    run.growResult.stage = GrowStage::Done;
    run.growResult.status = status;
}

}  // namespace velta::boot
