// The grow phase: the Windows partition grows to the plan's length and its NTFS fills it. Every
// step aims at the plan's target rather than adding an amount, and each step reached is on the
// medium in the progress record, so a run that repeats the phase after a power cut accepts
// what is already done and never grows anything twice.
#include "boot/executor/disk_io.h"
#include "boot/executor/executor_run.h"
#include "boot/executor/volume_queries.h"
#include "common/disk_layout.h"
#include "common/little_endian.h"
#include "platform/nt/status.h"

namespace velta::boot {

namespace {

alignas(4096) uint8_t g_growInput[disk::grow_partition::kSize];
alignas(4096) uint8_t g_extendInput[disk::kExtendVolumeInputSize];

void Fail(Run& run, GrowStage stage, nt::NTSTATUS status) {
    run.growResult.stage = stage;
    run.growResult.status = status;
}

// The Windows volume's one extent, where the plan puts it; its length goes into the result.
nt::NTSTATUS ReadWindowsExtent(Run& run, uint64_t* length) {
    disk::DiskExtent extent;
    const nt::NTSTATUS status = ReadSingleExtent(run.windowsVolume.get(), &extent);
    if (!nt::NT_SUCCESS(status)) return status;
    if (extent.diskNumber != run.plan.diskNumber || extent.startingOffset != run.plan.windowsStart ||
        extent.extentLength == 0)
        return nt::STATUS_DATA_ERROR;
    run.growResult.partitionLength = extent.extentLength;
    *length = extent.extentLength;
    return nt::STATUS_SUCCESS;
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

// A grow step reached, on the medium before the next step acts on it.
nt::NTSTATUS Reached(Run& run, GrowStage step) {
    run.progress.record.growStep = step;
    return SaveProgress(run, ClaimPhase::Growing);
}

}  // namespace

nt::NTSTATUS CheckWindowsVolume(Run& run) {
    nt::NTSTATUS status = OpenVolumeByGuid(run.grow.windowsVolumeId, &run.windowsVolume);
    uint64_t length = 0;
    if (nt::NT_SUCCESS(status)) status = ReadWindowsExtent(run, &length);
    if (nt::NT_SUCCESS(status) && length != run.plan.windowsLength) status = nt::STATUS_DATA_ERROR;
    uint64_t bytes = 0;
    if (nt::NT_SUCCESS(status)) status = NtfsBytes(run, length, true, &bytes);
    run.growResult.partitionLength = 0;
    run.windowsVolume.reset();
    return status;
}

void GrowWindowsPartition(Run& run) {
    const uint64_t before = run.plan.windowsLength;
    const uint64_t after = before + run.grow.growBy;  // within the disk: the plan check saw to it
    ClaimRecord& record = run.progress.record;
    // Reached and recorded by an earlier run of this phase: only then may the partition or
    // its file system be found grown already.
    const bool measured = record.growStep >= GrowStage::CheckVolume &&
                          record.growStep <= GrowStage::Done && record.ntfsBytesBefore != 0;

    run.growResult.stage = GrowStage::OpenVolume;
    nt::NTSTATUS status = OpenVolumeByGuid(run.grow.windowsVolumeId, &run.windowsVolume);
    if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::OpenVolume, status);

    uint64_t length = 0;
    status = ReadWindowsExtent(run, &length);
    if (nt::NT_SUCCESS(status) && length != before && !(measured && length == after))
        status = nt::STATUS_DATA_ERROR;
    if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::CheckVolume, status);
    uint64_t ntfsNow = 0;
    status = NtfsBytes(run, length, true, &ntfsNow);
    if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::CheckVolume, status);
    if (measured) {
        run.growResult.ntfsBytesBefore = record.ntfsBytesBefore;
    } else {
        run.growResult.ntfsBytesBefore = ntfsNow;
        record.ntfsBytesBefore = ntfsNow;
        status = Reached(run, GrowStage::CheckVolume);
        if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::CheckVolume, status);
    }

    run.growResult.stage = GrowStage::GrowPartition;
    run.screen.Draw(BootText::ExtendingPartition);
    if (measured && record.growStep < GrowStage::CheckPartition) {
        // A run before may have been cut off inside the growth's table write; C: is known to be
        // the plan's volume on the plan's disk by now.
        status = RewriteTornTable(run);
        if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::GrowPartition, status);
        status = ReadWindowsExtent(run, &length);
        if (nt::NT_SUCCESS(status) && length != before && length != after) status = nt::STATUS_DATA_ERROR;
        if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::GrowPartition, status);
    }
    if (length == before) {
        // Only into space a fresh read of the table shows unallocated.
        status = SpaceIsFree(run, run.plan.windowsStart + before, run.grow.growBy);
        if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::GrowPartition, status);
        for (uint32_t i = 0; i < sizeof(g_growInput); ++i) g_growInput[i] = 0;
        StoreLe32(g_growInput + disk::grow_partition::PartitionNumber,
                  run.plan.windowsPartitionNumber);
        StoreLe64(g_growInput + disk::grow_partition::BytesToGrow, after - length);
        uint32_t returned = 0;
        status = DeviceRequest(run.disk.get(), disk::IOCTL_DISK_GROW_PARTITION, g_growInput,
                               sizeof(g_growInput), nullptr, 0, &returned);
        if (nt::NT_SUCCESS(status)) status = Flush(run.disk.get());
        if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::GrowPartition, status);
    }

    run.growResult.stage = GrowStage::CheckPartition;
    status = ReadWindowsExtent(run, &length);
    if (nt::NT_SUCCESS(status) && length != after) status = nt::STATUS_DATA_ERROR;
    if (nt::NT_SUCCESS(status) && record.growStep < GrowStage::CheckPartition)
        status = Reached(run, GrowStage::CheckPartition);
    if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::CheckPartition, status);

    run.growResult.stage = GrowStage::ExtendNtfs;
    run.screen.Draw(BootText::ExtendingNtfs);
    // Only a run that repeats the phase can find the file system extended already.
    bool extend = true;
    if (measured) {
        status = NtfsBytes(run, after, false, &ntfsNow);
        if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::ExtendNtfs, status);
        extend = ntfsNow < run.growResult.ntfsBytesBefore + run.grow.growBy;
    }
    if (extend) {
        StoreLe64(g_extendInput, after / run.plan.bytesPerSector);
        uint32_t returned = 0;
        status = FileSystemRequest(run.windowsVolume.get(), disk::FSCTL_EXTEND_VOLUME,
                                   g_extendInput, sizeof(g_extendInput), nullptr, 0, &returned);
        if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::ExtendNtfs, status);
    }

    // The extension fills the grown partition, so a file system that was shorter than its
    // partition grows by more than growBy; that is the asked-for result, not a failure (it
    // stays within the partition: NtfsBytes checked that). Less than growBy is a failure.
    run.growResult.stage = GrowStage::CheckNtfs;
    status = NtfsBytes(run, after, false, &run.growResult.ntfsBytesAfter);
    if (nt::NT_SUCCESS(status) &&
        run.growResult.ntfsBytesAfter < run.growResult.ntfsBytesBefore + run.grow.growBy)
        status = nt::STATUS_DATA_ERROR;
    if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::CheckNtfs, status);
    status = Flush(run.windowsVolume.get());
    if (!nt::NT_SUCCESS(status)) return Fail(run, GrowStage::CheckNtfs, status);
    run.growResult.stage = GrowStage::Done;
    run.growResult.status = status;
}

}  // namespace velta::boot
