// Step 8 of the inspection: how much can be added, and the status that explains why not.
#include <algorithm>

#include "app/inspect/amounts.h"
#include "app/inspect/fingerprint.h"
#include "app/inspect/inspection_context.h"
#include "app/inspect/recovery_neighbour.h"
#include "app/inspect/right_side_plan.h"
#include "app/inspect/volume_mapping.h"
#include "app/wmi/storage_checks.h"
#include "common/disk_layout.h"

namespace velta {

namespace {

constexpr std::uint64_t kLogicalMoveDiskLimit = std::uint64_t{1} << 41;

bool Contains(const std::vector<std::uint32_t>& numbers, std::uint32_t n) {
    return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

// Whether the boot-time chain check follows the container that Windows reported at this
// extent: it knows the types 0x05 and 0x0F only, not the Linux extended type.
bool ContainerFollowedAtBoot(const std::vector<std::uint8_t>& layout, const PartitionEntry& container) {
    disk::DriveLayoutHeader header;
    if (!disk::ReadDriveLayoutHeader(layout.data(), layout.size(), &header)) return false;
    for (std::uint32_t i = 0; i < header.partitionCount && i < 4; ++i) {
        disk::LayoutEntry e;
        if (!disk::ReadLayoutEntry(layout.data(), layout.size(), i, &e)) return false;
        if (e.startingOffset == container.start && e.partitionLength == container.length &&
            disk::IsAnyMbrExtendedType(e.mbrPartitionType))
            return disk::IsMbrExtendedType(e.mbrPartitionType);
    }
    return false;
}

// Whether the source may give space at all; refusals leave no trace but a maximum that
// stays at the unallocated increase.
bool SourceQualifies(const InspectionContext& ctx, const CandidatePass& pass, const PartitionEntry& neighbour,
                     const std::optional<PartitionEntry>& source, std::uint64_t gap) {
    const LayoutInspection& r = ctx.record;
    const LayoutSnapshot& s = r.snapshot;
    if (!source || !pass.candidate || !(*source == *pass.candidate) || r.candidateVolumePath.empty()) return false;
    if (neighbour.kind == PartitionKind::Extended) {
        if (s.isGpt || pass.logicalCount > 2 || s.logicalSectorSize != 512) return false;
        // A plan that moves a logical partition is refused at boot on a disk of 2 TiB or more:
        // the chain of boot records is addressed in 32-bit sectors.
        if (r.diskSize >= kLogicalMoveDiskLimit) return false;
        if (!ContainerFollowedAtBoot(ctx.driveLayout, neighbour)) return false;
        if (source->start + source->length > neighbour.start + neighbour.length) return false;
        // The boot-time chain check accepts a logical partition after the source only when it
        // is an inactive NTFS entry; offering a shrink it will refuse would leave the source
        // shrunk and the resize pending for good.
        for (const PartitionEntry& e : r.partitions)
            if (e.kind == PartitionKind::Logical && !(e == *source) && !Contains(r.plainDataNumbers, e.number))
                return false;
    } else if (neighbour.kind != PartitionKind::Data || pass.anyExtended) {
        return false;
    }
    if (!Contains(r.plainDataNumbers, source->number)) return false;
    if (gap % kMebibyte != 0 || source->start % kMebibyte != 0 || source->length % kMebibyte != 0) return false;
    return s.unallocatedIncrease == gap;
}

// The recovery partition right after C: moves across the free space behind it; nothing
// shrinks, so every amount up to that space is the neighbour's to give.
void AnalyseRecoveryMove(InspectionContext& ctx, RecoveryMove& move) {
    LayoutInspection& r = ctx.record;
    LayoutSnapshot& s = r.snapshot;
    s.planKind = PlanKind::MoveRecovery;
    s.status = ResizeStatus::RestartRequired;

    StorageCheckResult windows = CheckPartitionStorage(r, r.windowsEntry, s.windowsVolumePath, true);
    if (windows.status != ResizeStatus::Ready) {
        s.status = windows.status;
        s.detail = windows.detail;
        s.refusingPartition = s.windowsPartitionNumber;
        return;
    }
    s.unallocatedIncrease = 0;
    s.maximumIncrease = RoundDownToMebibyte(move.freeBehind);
    r.sourceEntry = move.recovery;
    r.neighbourStart = move.recovery.start;
    s.fingerprint = ComputeFingerprint(s.fingerprint + u"|" + move.volumePath);
}

// A reserved neighbour that is a movable recovery partition; the refusal stands otherwise,
// untouched.
std::optional<RecoveryMove> MovableRecovery(const InspectionContext& ctx) {
    const LayoutInspection& r = ctx.record;
    const LayoutSnapshot& s = r.snapshot;
    if (s.planKind != PlanKind::None || s.status != ResizeStatus::ReservedNeighbour) return std::nullopt;
    RightSidePlan plan =
        PlanRightSide(r.partitions, s.windowsPartitionNumber, ctx.usableStart, ctx.usableEnd, s.logicalSectorSize);
    if (!plan.neighbour) return std::nullopt;
    std::optional<RecoveryMove> move = FindMovableRecovery(r, *plan.neighbour, ctx.usableEnd);
    if (!move || !RecoveryVolumeQualifies(r, *move)) return std::nullopt;
    return move;
}

}  // namespace

void AnalyseRightSide(InspectionContext& ctx) {
    LayoutInspection& r = ctx.record;
    LayoutSnapshot& s = r.snapshot;

    CandidatePass pass = RunCandidatePass(ctx);
    // NTFS reports a size greater than zero for every NTFS volume, so zero means not NTFS.
    if (s.windowsVolumeBytes == 0) {
        s.status = ResizeStatus::NotNtfs;
        s.refusingPartition = s.windowsPartitionNumber;
        return;
    }
    if (std::optional<RecoveryMove> move = MovableRecovery(ctx)) {
        AnalyseRecoveryMove(ctx, *move);
        return;
    }
    if (s.planKind == PlanKind::None) return;

    StorageCheckResult windows = CheckPartitionStorage(r, r.windowsEntry, s.windowsVolumePath, true);
    if (windows.status != ResizeStatus::Ready) {
        s.status = windows.status;
        s.detail = windows.detail;
        s.refusingPartition = s.windowsPartitionNumber;
        return;
    }

    // The plan is derived again rather than carried: it is a pure function of the table.
    RightSidePlan plan =
        PlanRightSide(r.partitions, s.windowsPartitionNumber, ctx.usableStart, ctx.usableEnd, s.logicalSectorSize);
    std::uint64_t gap = plan.unallocatedRight;
    bool mbrException = !s.isGpt && s.planKind == PlanKind::Unallocated && plan.neighbour &&
                        plan.neighbour->kind == PartitionKind::Data;
    s.unallocatedIncrease = GrowthFromUnallocated(gap, s.windowsPartitionLength, windows.sizeMax, mbrException);
    s.maximumIncrease = s.unallocatedIncrease;
    if (mbrException && windows.sizeMax == s.windowsPartitionLength) return;
    if (!plan.neighbour) return;
    const PartitionEntry& neighbour = *plan.neighbour;

    std::optional<PartitionEntry> source =
        neighbour.kind == PartitionKind::Extended ? pass.firstLogical : std::optional<PartitionEntry>(neighbour);
    if (!SourceQualifies(ctx, pass, neighbour, source, gap)) return;

    // The candidate volume lies exactly on the source partition (FindVolumeOnPartition).
    NtfsFacts facts = ReadNtfsFacts(r.candidateVolumePath, source->length);
    if (!facts.isNtfs) {
        if (s.unallocatedIncrease == 0) {
            s.status = ResizeStatus::NotNtfs;
            s.refusingPartition = source->number;
        }
        return;
    }
    s.sourceFreeBytes = facts.freeBytes;
    s.candidateTotalBytes = facts.totalBytes;
    s.candidateFreeBytes = facts.freeBytes;

    StorageCheckResult checks = CheckPartitionStorage(r, *source, r.candidateVolumePath, false);
    if (checks.status != ResizeStatus::Ready) {
        if (s.unallocatedIncrease == 0) {
            s.status = checks.status;
            s.detail = checks.detail;
            s.refusingPartition = source->number;
        }
        return;
    }

    // At least 1 GiB always stays free on the source volume.
    std::uint64_t length = source->length;
    if (checks.sizeMin == 0 || length <= checks.sizeMin) {
        s.shrinkable = 0;
    } else {
        std::uint64_t spare = s.sourceFreeBytes > kGibibyte ? s.sourceFreeBytes - kGibibyte : 0;
        s.shrinkable = RoundDownToMebibyte(std::min(spare, length - checks.sizeMin));
    }
    if (s.shrinkable == 0) {
        if (s.unallocatedIncrease == 0) {
            s.status = ResizeStatus::InsufficientShrinkable;
            s.refusingPartition = source->number;
        }
        return;
    }

    r.sourceEntry = *source;
    r.neighbourStart = neighbour.start;
    s.maximumIncrease = s.unallocatedIncrease + s.shrinkable;
    s.fingerprint = ComputeFingerprint(s.fingerprint + u"|" + r.candidateVolumePath);
}

}  // namespace velta
