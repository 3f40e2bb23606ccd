// The executor procedure: read the handoff values and the progress record, then either start
// the run (check the plan, the disk, the table, C: and the source volume, lock it, record the
// claim, hide the source, move, rewrite the table and grow C:) or continue the one the record
// describes, and leave the results. Every check compares what the live system reports with
// what the desktop program recorded and stops on the first difference; nothing on the disk
// changes before the record that says what is about to change is on the medium.
#include "boot/entry_handshake.h"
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

// Stage 5 for 'VTM4': the recovery partition may have no volume to open or lock at boot, so its
// first sector must be an NTFS boot sector (not an encrypted volume's) whose sectors end inside
// the partition, leaving the backup boot sector after them.
alignas(4096) uint8_t g_bootSector[4096];

nt::NTSTATUS CheckRecoveryBootSector(Run& run) {
    const uint32_t sector = run.plan.bytesPerSector;
    const nt::NTSTATUS status = ReadAt(run.disk.get(), run.plan.sourceStart, g_bootSector, sector);
    if (!nt::NT_SUCCESS(status)) return status;
    static const char kOem[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    for (uint32_t i = 0; i < 8; ++i)
        if (g_bootSector[3 + i] != static_cast<uint8_t>(kOem[i])) return nt::STATUS_DATA_ERROR;
    if (g_bootSector[510] != 0x55 || g_bootSector[511] != 0xAA) return nt::STATUS_DATA_ERROR;
    const uint32_t bytesPerSector = uint32_t{g_bootSector[0x0B]} | uint32_t{g_bootSector[0x0C]} << 8;
    if (bytesPerSector != sector) return nt::STATUS_DATA_ERROR;
    const uint64_t sectors = LoadLe64(g_bootSector + 0x28);
    if (sectors < 1 || sectors >= run.plan.sourceLength / sector) return nt::STATUS_DATA_ERROR;
    return nt::STATUS_SUCCESS;
}

// Stage 14.
nt::NTSTATUS LockSource(Run& run) {
    uint32_t returned = 0;
    return FileSystemRequest(run.sourceVolume.get(), disk::FSCTL_LOCK_VOLUME, nullptr, 0,
                             nullptr, 0, &returned);
}

// Stage 6: the record says the source is about to be hidden and which type it had (the stage-3
// check saw to the type), and it is on the medium before the table changes.
nt::NTSTATUS ClaimMove(Run& run) {
    ClaimRecord& record = run.progress.record;
    const bool mbr = run.plan.mbrSignature != 0;
    const bool recovery = run.RecoveryMove();
    record.originalMbrType = !mbr ? 0 : recovery ? disk::kMbrTypeRecovery : disk::kMbrTypeNtfs;
    record.originalGptType = mbr        ? Guid{}
                             : recovery ? disk::kRecoveryPartitionType
                                        : disk::kBasicDataPartitionType;
    record.bytesMoved = 0;
    return SaveProgress(run, ClaimPhase::Hiding);
}

// Stages 1 and 2, which every run repeats: the plan is the record's, so this re-checks only
// what the live system could have changed.
nt::NTSTATUS CheckPlanAndOpenDisk(Run& run) {
    Enter(run, MoveStage::CheckPlan);
    if (!IsPlanWellFormed(run.plan, run.grow.growBy, run.grow.neighbourStart, run.growFull))
        return nt::STATUS_DATA_ERROR;
    Enter(run, MoveStage::OpenDisk);
    return OpenDisk(run);
}

// The copy, the table update and the end of the move phase, from a hidden source.
nt::NTSTATUS FinishMove(Run& run) {
    nt::NTSTATUS status = RelocateSource(run);
    if (!nt::NT_SUCCESS(status)) return status;
    status = UpdatePartitionTable(run);
    if (!nt::NT_SUCCESS(status)) return status;
    Enter(run, MoveStage::Done);
    return nt::STATUS_SUCCESS;
}

// A run on a fresh record: every check, then the claim, the hiding and the move.
nt::NTSTATUS StartMove(Run& run) {
    nt::NTSTATUS status = CheckPlanAndOpenDisk(run);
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
    if (!run.MoveOnly()) {
        status = CheckWindowsVolume(run);
        if (!nt::NT_SUCCESS(status)) return status;
    }

    if (run.RecoveryMove()) {
        Enter(run, MoveStage::CheckSourceNtfs);
        status = CheckRecoveryBootSector(run);
        if (!nt::NT_SUCCESS(status)) return status;
    } else {
        Enter(run, MoveStage::OpenSource);
        status = OpenSource(run);
        if (!nt::NT_SUCCESS(status)) return status;

        Enter(run, MoveStage::CheckSourceNtfs);
        status = CheckSourceNtfs(run);
        if (!nt::NT_SUCCESS(status)) return status;

        Enter(run, MoveStage::LockSource);
        status = LockSource(run);
        if (!nt::NT_SUCCESS(status)) return status;
    }

    Enter(run, MoveStage::CreateClaim);
    status = ClaimMove(run);
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::HideSource);
    status = HideSource(run);
    if (!nt::NT_SUCCESS(status)) return status;
    return FinishMove(run);
}

// A run that continues a move the record describes. It never opens, locks or mounts the
// source volume: the source is hidden, and its bytes are whole only as the record says. It
// checks the table for the states the record allows before it writes anything.
nt::NTSTATUS ResumeMove(Run& run, ClaimPhase phase) {
    nt::NTSTATUS status = CheckPlanAndOpenDisk(run);
    if (!nt::NT_SUCCESS(status)) return status;

    Enter(run, MoveStage::ResumeMove);
    status = CheckGeometry(run);
    if (!nt::NT_SUCCESS(status)) return status;
    run.moveResult.bytesMoved = run.progress.record.bytesMoved;

    if (phase == ClaimPhase::Hiding &&
        nt::NT_SUCCESS(CheckTable(run, TableCheckMode::Before, SourceType::Original))) {
        // Cut before the hiding reached the medium: nothing has been copied yet.
        Enter(run, MoveStage::HideSource);
        status = HideSource(run);
        if (!nt::NT_SUCCESS(status)) return status;
        return FinishMove(run);
    }
    if (phase == ClaimPhase::UpdatingTable &&
        nt::NT_SUCCESS(CheckTable(run, TableCheckMode::After))) {
        // The one table write happened; the run before may have been cut off inside it.
        status = RewriteTornTable(run);
        if (!nt::NT_SUCCESS(status)) return status;
        Enter(run, MoveStage::Done);
        return nt::STATUS_SUCCESS;
    }
    // Anything else than the hidden source at its old place is not the disk the record knows.
    Enter(run, MoveStage::ResumeMove);
    status = CheckTable(run, TableCheckMode::Before, SourceType::Hidden);
    if (!nt::NT_SUCCESS(status)) return status;
    status = RewriteTornTable(run);
    if (nt::NT_SUCCESS(status)) status = CheckTable(run, TableCheckMode::Before, SourceType::Hidden);
    if (!nt::NT_SUCCESS(status)) return status;
    if (phase == ClaimPhase::UpdatingTable) {
        status = UpdatePartitionTable(run);
        if (!nt::NT_SUCCESS(status)) return status;
        Enter(run, MoveStage::Done);
        return nt::STATUS_SUCCESS;
    }
    if (phase == ClaimPhase::Hiding) {
        status = SaveProgress(run, ClaimPhase::Copying);
        if (!nt::NT_SUCCESS(status)) return status;
    }
    return FinishMove(run);
}

// A run whose move ended before: the disk must be the plan's; the grow phase checks C: itself.
nt::NTSTATUS ResumeAfterMove(Run& run) {
    nt::NTSTATUS status = CheckPlanAndOpenDisk(run);
    if (!nt::NT_SUCCESS(status)) return status;
    Enter(run, MoveStage::ResumeMove);
    status = CheckGeometry(run);
    if (nt::NT_SUCCESS(status)) status = CheckDiskIdentity(run);
    if (!nt::NT_SUCCESS(status)) return status;
    // The record's phase says the move phase ended well; its results may be an earlier save's.
    run.moveResult.bytesMoved = run.MovesData() ? run.plan.sourceLength : 0;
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

uint32_t RunFlags(const Run& run) {
    return (run.MoveOnly() ? 0 : kClaimGrowPresent) | (run.growFull ? kClaimGrowFull : 0);
}

// A record made by another plan (or the same plan with other grow values) is not this run's.
bool SameRun(const Run& run, const ClaimRecord& record) {
    uint8_t grow[kGrowPlanSize];
    EncodeGrowPlan(run.grow, grow);
    for (size_t i = 0; i < kBootPlanSize; ++i)
        if (record.plan[i] != run.planImage[i]) return false;
    for (size_t i = 0; i < kGrowPlanSize; ++i)
        if (record.grow[i] != grow[i]) return false;
    return record.flags == RunFlags(run);
}

void StartRecord(Run& run) {
    ClaimRecord& record = run.progress.record;
    record = ClaimRecord{};
    for (size_t i = 0; i < kBootPlanSize; ++i) record.plan[i] = run.planImage[i];
    EncodeGrowPlan(run.grow, record.grow);
    record.flags = RunFlags(run);
    record.phase = ClaimPhase::Checking;
}

bool Succeeded(const Run& run) {
    return run.MoveOnly() ? run.moveResult.stage == MoveStage::Done &&
                                nt::NT_SUCCESS(run.moveResult.status)
                          : run.growResult.stage == GrowStage::Done &&
                                nt::NT_SUCCESS(run.growResult.status);
}

// The work of one attempt on an open, counted record. Returns true when the run has ended.
bool Attempt(Run& run) {
    const ClaimPhase phase = run.progress.record.phase;
    nt::NTSTATUS status;
    switch (phase) {
        case ClaimPhase::Checking:
            status = StartMove(run);
            break;
        case ClaimPhase::Growing:
            status = ResumeAfterMove(run);
            break;
        default:
            status = ResumeMove(run, phase);
            break;
    }
    run.moveResult.status = run.moveResult.stage == MoveStage::Done ? nt::STATUS_SUCCESS : status;
    run.sourceVolume.reset();  // releases the lock

    const bool moved =
        run.moveResult.stage == MoveStage::Done && nt::NT_SUCCESS(run.moveResult.status);
    if (moved && run.progress.record.phase != ClaimPhase::Growing) {
        // The move phase's end is on the medium before C: grows into the space it freed.
        const nt::NTSTATUS saved = SaveProgress(run, ClaimPhase::Growing);
        if (!nt::NT_SUCCESS(saved)) {
            // The move phase's last step, which the record could not confirm.
            run.moveResult.stage = run.MovesData() ? MoveStage::RefreshLayout : MoveStage::CheckLayout;
            run.moveResult.status = saved;
        }
    }
    if (!run.MoveOnly() && run.moveResult.stage == MoveStage::Done &&
        nt::NT_SUCCESS(run.moveResult.status))
        GrowWindowsPartition(run);
    run.windowsVolume.reset();

    // A copy that stopped keeps what it verified: once the disk is flushed the record may say
    // so, and the next run copies less again.
    ClaimRecord& record = run.progress.record;
    if (record.phase == ClaimPhase::Copying && run.moveResult.bytesMoved > record.bytesMoved &&
        run.disk.valid() && nt::NT_SUCCESS(Flush(run.disk.get())))
        record.bytesMoved = run.moveResult.bytesMoved;

    // A run refused before it hid anything changed nothing: running it again would only
    // refuse again. Anything later is tried again at the next boot, a bounded number of times.
    ClaimPhase end = run.progress.record.phase;
    bool ended = true;
    if (Succeeded(run) || end == ClaimPhase::Checking) {
        end = ClaimPhase::Finished;
    } else if (run.progress.record.attempts >= kClaimMaxAttempts) {
        end = ClaimPhase::Stopped;
    } else {
        ended = false;
    }
    // A failed write leaves the record before it, which a later run continues from.
    SaveProgress(run, end);
    return ended;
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
    nt::NtFlushKey(run.key);
}

// Opens and counts the record, then runs the attempt it calls for. Returns true when the run
// has ended.
bool RunOnRecord(Run& run) {
    Enter(run, MoveStage::ReadRecord);
    RecordState state = RecordState::Fresh;
    nt::NTSTATUS status = run.progress.Open(&state);
    if (!nt::NT_SUCCESS(status)) {
        // Without the record nobody can tell what a run before this one did: touch nothing.
        run.moveResult.status = status;
        return true;
    }
    if (state == RecordState::Unreadable ||
        (state == RecordState::Found && !SameRun(run, run.progress.record))) {
        run.moveResult.status = nt::STATUS_DATA_ERROR;
        return true;
    }
    if (state == RecordState::Fresh) StartRecord(run);

    ClaimRecord& record = run.progress.record;
    if (record.phase == ClaimPhase::Finished || record.phase == ClaimPhase::Stopped ||
        record.attempts >= kClaimMaxAttempts) {
        // Started again after the run had ended (a boot-list change that did not last):
        // report what the record says, and do nothing more.
        run.moveResult = record.moveResult;
        run.growResult = record.growResult;
        if (record.phase != ClaimPhase::Finished && record.phase != ClaimPhase::Stopped)
            SaveProgress(run, ClaimPhase::Stopped);
        return true;
    }
    record.attempts += 1;
    status = SaveProgress(run, record.phase);
    if (!nt::NT_SUCCESS(status)) {
        // An attempt that cannot be counted must not act.
        run.moveResult.stage = MoveStage::ReadRecord;
        run.moveResult.status = status;
        return true;
    }
    Enter(run, MoveStage::CheckPlan);
    return Attempt(run);
}

}  // namespace

bool Run::MoveOnly() const { return growReadStatus == nt::STATUS_OBJECT_NAME_NOT_FOUND; }

bool Run::MovesData() const {
    return plan.magic == static_cast<uint32_t>(BootPlanKind::MovePrimary) ||
           plan.magic == static_cast<uint32_t>(BootPlanKind::MoveLogical) ||
           plan.magic == static_cast<uint32_t>(BootPlanKind::MoveRecovery);
}

bool Run::RecoveryMove() const {
    return plan.magic == static_cast<uint32_t>(BootPlanKind::MoveRecovery);
}

bool Run::LogicalMove() const {
    return plan.magic == static_cast<uint32_t>(BootPlanKind::MoveLogical);
}

nt::NTSTATUS SaveProgress(Run& run, ClaimPhase phase) {
    ClaimRecord& record = run.progress.record;
    const ClaimRecord before = record;
    // A run that stops for good keeps where it was, for a run the user starts again.
    if (phase == ClaimPhase::Stopped && record.phase != ClaimPhase::Stopped)
        record.stoppedPhase = static_cast<uint32_t>(record.phase);
    record.phase = phase;
    record.moveResult = run.moveResult;
    record.growResult = run.growResult;
    const nt::NTSTATUS status = run.progress.Save();
    // What the run decides next rests on what the medium holds, not on what it failed to say.
    if (!nt::NT_SUCCESS(status)) record = before;
    return status;
}

bool RunExecutorProcedure(nt::HANDLE sessionManagerKey) {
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
    // No readable plan: this run leaves no trace at all, and nothing is left to do.
    if (!nt::NT_SUCCESS(planStatus)) {
        RemoveOwnBootEntry(sessionManagerKey);
        return true;
    }

    bool ended = true;
    if (LoadPlan(run, planReturned, growReturned)) ended = RunOnRecord(run);
    run.progress.Close();
    run.disk.reset();

    WriteResults(run);
    // The element goes before the closing text: nothing the screen does may keep it.
    if (ended) RemoveOwnBootEntry(sessionManagerKey);
    run.screen.Close(sessionManagerKey, !run.MoveOnly(), Succeeded(run));
    return ended;
}

}  // namespace velta::boot
