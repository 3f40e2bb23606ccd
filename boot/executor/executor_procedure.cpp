// The executor procedure: read the handoff values, check the plan, the disk, the table and
// the source volume, lock it and claim the run, then move, rewrite the table and grow C:, and
// leave the results. Every check compares what the live system reports with what the desktop
// program recorded and stops on the first difference; nothing on the disk changes before the
// claim file exists.
#include "boot/executor/disk_io.h"
#include "boot/executor/executor_entry.h"
#include "boot/executor/executor_run.h"
#include "boot/executor/volume_queries.h"
#include "common/disk_layout.h"
#include "common/handoff_names.h"
#include "common/little_endian.h"
#include "common/plan_check.h"
#include "platform/nt/file.h"
#include "platform/nt/registry.h"
#include "platform/nt/rtl.h"
#include "platform/nt/status.h"

namespace velta::boot {

namespace {

constexpr nt::ULONG kValueHeader = nt::KEY_VALUE_PARTIAL_INFORMATION_DATA_OFFSET;

alignas(4096) uint8_t g_planBuffer[kValueHeader + kBootPlanSize];  // 148 bytes
alignas(4096) uint8_t g_growBuffer[kValueHeader + kGrowPlanSize];  // 44 bytes
alignas(4096) uint8_t g_geometry[disk::geometry_ex::kSize];
alignas(4096) uint8_t g_claimImage[kClaimRecordSize];
// "\Device\Harddisk4294967295\Partition0" with room to spare.
constexpr uint32_t kNameUnits = 64;
alignas(4096) char16_t g_name[kNameUnits];


nt::NTSTATUS QueryValue(nt::HANDLE key, const char16_t* name, uint8_t* buffer, nt::ULONG size,
                        nt::ULONG* returned) {
    nt::UNICODE_STRING valueName;
    nt::RtlInitUnicodeString(&valueName, name);
    *returned = 0;
    return nt::NtQueryValueKey(key, &valueName, nt::KeyValuePartialInformation, buffer, size,
                               returned);
}

void SetBinaryValue(nt::HANDLE key, const char16_t* name, uint8_t* data, nt::ULONG size) {
    nt::UNICODE_STRING valueName;
    nt::RtlInitUnicodeString(&valueName, name);
    // Nothing at boot could act on a failed write of a result.
    nt::NtSetValueKey(key, &valueName, 0, nt::REG_BINARY, data, size);
}

// Stage 2.
nt::NTSTATUS OpenDisk(Run& run) {
    for (uint32_t i = 0; i < kNameUnits; ++i) g_name[i] = 0;
    if (!AppendText(g_name, kNameUnits, u"\\Device\\Harddisk") ||
        !AppendDecimal(g_name, kNameUnits, run.plan.diskNumber) ||
        !AppendText(g_name, kNameUnits, u"\\Partition0"))
        return nt::STATUS_DATA_ERROR;
    return OpenObject(g_name, kReadWriteAccess, kShareReadWrite, nt::FILE_OPEN,
                      nt::FILE_WRITE_THROUGH | nt::FILE_NO_INTERMEDIATE_BUFFERING |
                          nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE,
                      &run.disk);
}

// Stage 3, before the table check.
nt::NTSTATUS CheckGeometry(Run& run) {
    uint32_t returned = 0;
    const nt::NTSTATUS status =
        DeviceRequest(run.disk.get(), disk::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0,
                      g_geometry, sizeof(g_geometry), &returned);
    if (!nt::NT_SUCCESS(status)) return status;
    disk::GeometryEx geometry;
    if (!disk::ReadGeometryEx(g_geometry, returned, &geometry)) return nt::STATUS_DATA_ERROR;
    if (geometry.bytesPerSector != run.plan.bytesPerSector ||
        geometry.diskSize != run.plan.diskSize)
        return nt::STATUS_DATA_ERROR;
    return nt::STATUS_SUCCESS;
}

// Stage 4.
nt::NTSTATUS OpenSource(Run& run) {
    nt::NTSTATUS status = OpenVolumeByGuid(run.plan.sourceVolumeId, &run.sourceVolume);
    if (!nt::NT_SUCCESS(status)) return status;
    disk::DiskExtent extent;
    status = ReadSingleExtent(run.sourceVolume.get(), &extent);
    if (!nt::NT_SUCCESS(status)) return status;
    if (extent.diskNumber != run.plan.diskNumber || extent.startingOffset != run.plan.sourceStart ||
        extent.extentLength != run.plan.sourceLength)
        return nt::STATUS_DATA_ERROR;
    return nt::STATUS_SUCCESS;
}

// Stage 5: an NTFS that leaves at least its backup boot sector outside, as NTFS always does.
nt::NTSTATUS CheckSourceNtfs(Run& run) {
    disk::NtfsVolumeData data;
    const nt::NTSTATUS status = ReadNtfsData(run.sourceVolume.get(), &data);
    if (!nt::NT_SUCCESS(status)) return status;
    if (data.bytesPerSector != run.plan.bytesPerSector) return nt::STATUS_DATA_ERROR;
    if (data.numberSectors < 1 || data.numberSectors >= run.plan.sourceLength / data.bytesPerSector)
        return nt::STATUS_DATA_ERROR;
    return nt::STATUS_SUCCESS;
}

// Stage 14.
nt::NTSTATUS LockSource(Run& run) {
    uint32_t returned = 0;
    return FileSystemRequest(run.sourceVolume.get(), disk::FSCTL_LOCK_VOLUME, nullptr, 0,
                             nullptr, 0, &returned);
}

// Stage 6: the claim exists, holds the first progress record and is on the disk before any
// data is written.
nt::NTSTATUS CreateClaim(Run& run) {
    nt::NTSTATUS status =
        OpenObject(kClaimFileObjectName, nt::GENERIC_WRITE | nt::SYNCHRONIZE, 0, nt::FILE_CREATE,
                   nt::FILE_WRITE_THROUGH | nt::FILE_SYNCHRONOUS_IO_NONALERT |
                       nt::FILE_NON_DIRECTORY_FILE,
                   &run.claimFile);
    if (!nt::NT_SUCCESS(status)) return status;
    run.moveResult.bytesMoved = 0;
    status = WriteClaimRecord(run, nt::STATUS_SUCCESS);
    if (!nt::NT_SUCCESS(status)) return status;
    return Flush(run.claimFile.get());
}

// Stages 1 to 6, the copy and the table update. Returns the status of the step that stopped
// the phase, or success.
nt::NTSTATUS MovePhase(Run& run) {
    Enter(run, MoveStage::CheckPlan);
    if (!IsPlanWellFormed(run.plan, run.grow.growBy, run.grow.neighbourStart, run.growFull))
        return nt::STATUS_DATA_ERROR;

    Enter(run, MoveStage::OpenDisk);
    nt::NTSTATUS status = OpenDisk(run);
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::CheckLayout);
    status = CheckGeometry(run);
    if (!nt::NT_SUCCESS(status)) return status;
    status = CheckTable(run, TableCheckMode::Before);
    if (!nt::NT_SUCCESS(status)) return status;
    if (!run.MovesData()) {
        Enter(run, MoveStage::Done);
        return nt::STATUS_SUCCESS;
    }

    Enter(run, MoveStage::OpenSource);
    status = OpenSource(run);
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::CheckSourceNtfs);
    status = CheckSourceNtfs(run);
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::LockSource);
    status = LockSource(run);
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::CreateClaim);
    status = CreateClaim(run);
    if (!nt::NT_SUCCESS(status)) return status;

    status = RelocateSource(run);
    if (!nt::NT_SUCCESS(status)) return status;

    status = UpdatePartitionTable(run);
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::Done);
    return nt::STATUS_SUCCESS;
}

// Steps 5 to 7 of the procedure: the plan record and the effective grow record. False sends
// the run to its results with their starting contents.
bool LoadPlan(Run& run, nt::ULONG planReturned, nt::ULONG growReturned) {
    if (planReturned != sizeof(g_planBuffer) || LoadLe32(g_planBuffer + 4) != nt::REG_BINARY ||
        LoadLe32(g_planBuffer + 8) != kBootPlanSize)
        return false;
    for (size_t i = 0; i < kBootPlanSize; ++i) run.planImage[i] = g_planBuffer[kValueHeader + i];
    if (!DecodeBootPlan(run.planImage, kBootPlanSize, &run.plan)) return false;

    run.grow = DefaultGrowPlan(run.plan);
    if (run.growReadStatus != nt::STATUS_OBJECT_NAME_NOT_FOUND) {
        if (run.growReadStatus != nt::STATUS_SUCCESS) return false;
        if (LoadLe32(g_growBuffer + 4) != nt::REG_BINARY) return false;
        const uint32_t dataLength = LoadLe32(g_growBuffer + 8);
        if (dataLength != kGrowPlanSize && dataLength != kGrowPlanShortSize) return false;
        if (growReturned != dataLength + kValueHeader) return false;
        if (!DecodeGrowPlan(g_growBuffer + kValueHeader, dataLength, run.plan, &run.grow))
            return false;
        run.growFull = dataLength == kGrowPlanSize;
    }
    return run.grow.growBy != 0;
}

void WriteResults(Run& run) {
    uint8_t moveImage[kMoveResultSize];
    EncodeMoveResult(run.moveResult, moveImage);
    SetBinaryValue(run.key, kVeltamoorMoveLabResult, moveImage, sizeof(moveImage));
    if (!run.MoveOnly()) {
        uint8_t growImage[kGrowResultSize];
        EncodeGrowResult(run.growResult, growImage);
        SetBinaryValue(run.key, kVeltamoorMoveLabGrowResult, growImage, sizeof(growImage));
    }
}

}  // namespace

bool Run::MoveOnly() const { return growReadStatus == nt::STATUS_OBJECT_NAME_NOT_FOUND; }

bool Run::MovesData() const {
    return plan.magic == static_cast<uint32_t>(BootPlanKind::MovePrimary) ||
           plan.magic == static_cast<uint32_t>(BootPlanKind::MoveLogical);
}

bool Run::LogicalMove() const {
    return plan.magic == static_cast<uint32_t>(BootPlanKind::MoveLogical);
}

nt::NTSTATUS WriteClaimRecord(Run& run, nt::NTSTATUS status) {
    ClaimRecord record;
    for (size_t i = 0; i < kBootPlanSize; ++i) record.plan[i] = run.planImage[i];
    record.bytesMoved = run.moveResult.bytesMoved;
    record.stage = run.moveResult.stage;
    record.status = status;
    EncodeClaimRecord(record, g_claimImage);
    return WriteAt(run.claimFile.get(), 0, g_claimImage, sizeof(g_claimImage));
}

void RunExecutorProcedure(nt::HANDLE sessionManagerKey) {
    Run run;
    run.key = sessionManagerKey;
    run.screen.ReadLanguage(sessionManagerKey);

    run.moveResult.stage = MoveStage::CheckPlan;
    run.moveResult.status = nt::STATUS_DATA_ERROR;
    run.moveResult.bytesMoved = 0;
    run.growResult.stage = GrowStage::OpenVolume;
    run.growResult.status = nt::STATUS_DATA_ERROR;

    nt::ULONG growReturned = 0;
    run.growReadStatus = QueryValue(sessionManagerKey, kVeltamoorMoveLabGrow, g_growBuffer,
                                    sizeof(g_growBuffer), &growReturned);
    nt::ULONG planReturned = 0;
    const nt::NTSTATUS planStatus = QueryValue(sessionManagerKey, kVeltamoorMoveLabPlan,
                                               g_planBuffer, sizeof(g_planBuffer), &planReturned);
    // No readable plan: this run leaves no trace at all.
    if (!nt::NT_SUCCESS(planStatus)) return;

    if (LoadPlan(run, planReturned, growReturned)) {
        run.moveResult.status = MovePhase(run);
        if (run.moveResult.stage == MoveStage::Done) run.moveResult.status = nt::STATUS_SUCCESS;
        // The claim's last record says how the phase ended; the reconstruction needs only its
        // bytesMoved, which every earlier record already held.
        if (run.claimFile.valid()) WriteClaimRecord(run, run.moveResult.status);
        run.claimFile.reset();
        run.sourceVolume.reset();

        if (!run.MoveOnly() && run.moveResult.stage == MoveStage::Done &&
            nt::NT_SUCCESS(run.moveResult.status))
            GrowWindowsPartition(run);
        run.windowsVolume.reset();
    }

    run.disk.reset();
    WriteResults(run);
    const bool succeeded =
        run.MoveOnly() ? run.moveResult.stage == MoveStage::Done &&
                             nt::NT_SUCCESS(run.moveResult.status)
                       : run.growResult.stage == GrowStage::Done &&
                             nt::NT_SUCCESS(run.growResult.status);
    run.screen.Close(sessionManagerKey, !run.MoveOnly(), succeeded);
}

}  // namespace velta::boot
