/*
 * Turns a confirmed amount and a layout inspection into a boot plan and a grow plan, or into the
 * reason for the first check that fails. Every plan starts as grow-only. When the disk is GPT, its
 * GPT identifiers are read. The plan then becomes a recovery move when the inspection says so, or
 * a primary or logical move when the amount exceeds the unallocated space after C:.
 * IsPlanWellFormed is the last check for every kind.
 */
#include "app/handoff/resize_plan.h"

#include "app/inspect/amounts.h"
#include "common/plan_check.h"

namespace velta {

namespace {

// Linear search by partition number; the first match wins.
bool FindGptId(const LayoutInspection& inspection, std::uint32_t number, Guid* out) {
    for (const auto& id : inspection.gptPartitionIds) {
        if (id.number == number) {
            *out = id.id;
            return true;
        }
    }
    return false;
}

// Plan and grow stay zeroed, so a refused result carries only its reason.
ResizePlan Refuse(PlanRefusal why) {
    ResizePlan refused;
    refused.refusal = why;
    return refused;
}

}  // namespace

ResizePlan BuildResizePlan(const LayoutInspection& inspection, std::uint64_t amount, const GuidReaders& read) {
    const LayoutSnapshot& s = inspection.snapshot;
    if (!IsAmountAcceptable(amount, s)) return Refuse(PlanRefusal::Amount);
    if (s.windowsPartitionLength + amount > inspection.diskSize) return Refuse(PlanRefusal::PastDiskEnd);

    ResizePlan out;
    BootPlan& plan = out.plan;
    GrowPlan& grow = out.grow;
    grow.growBy = amount;
    if (!read.volumePath(s.windowsVolumePath, &grow.windowsVolumeId)) return Refuse(PlanRefusal::WindowsVolumeId);
    plan.magic = static_cast<std::uint32_t>(BootPlanKind::GrowOnly);
    plan.diskNumber = s.diskNumber;
    plan.windowsPartitionNumber = s.windowsPartitionNumber;
    plan.bytesPerSector = s.logicalSectorSize;
    plan.mbrSignature = inspection.mbrSignature;
    plan.diskSize = inspection.diskSize;
    plan.windowsStart = inspection.windowsEntry.start;
    plan.windowsLength = inspection.windowsEntry.length;
    // For grow-only, sourceStart is the byte just past C:'s current end; the move branches
    // overwrite it with the source's own start.
    plan.sourceStart = inspection.windowsEntry.start + inspection.windowsEntry.length;

    if (s.isGpt) {
        if (inspection.diskGuidText.empty() || !read.guidText(inspection.diskGuidText, &plan.gptDiskId))
            return Refuse(PlanRefusal::DiskId);
        if (!FindGptId(inspection, s.windowsPartitionNumber, &plan.windowsPartitionId))
            return Refuse(PlanRefusal::WindowsPartitionId);
    }

    // The unallocated space next to C: goes first; only the rest is taken from the source.
    const std::uint64_t unallocated = s.unallocatedIncrease;
    if (s.planKind == PlanKind::MoveRecovery) {
        // The recovery partition keeps its length and moves right by the whole amount.
        const PartitionEntry& source = inspection.sourceEntry;
        // A recovery move needs a source and no unallocated space next to C:, since the whole
        // amount must come from the shift.
        if (source.number == 0 || unallocated != 0) return Refuse(PlanRefusal::Source);
        if (s.isGpt && !FindGptId(inspection, source.number, &plan.sourcePartitionId))
            return Refuse(PlanRefusal::SourcePartitionId);
        plan.magic = static_cast<std::uint32_t>(BootPlanKind::MoveRecovery);
        plan.sourcePartitionNumber = source.number;
        plan.sourceStart = source.start;
        plan.sourceLength = source.length;
        plan.shift = amount;
        grow.neighbourStart = inspection.neighbourStart;
    } else if (amount > unallocated) {
        // Example: amount 10 GiB with 4 GiB unallocated gives taken 6 GiB, so the source keeps its
        // length minus 6 GiB and shifts right by 6 GiB.
        const std::uint64_t taken = amount - unallocated;
        const PartitionEntry& source = inspection.sourceEntry;
        // Taking the whole partition would leave nothing to move.
        if (source.number == 0 || taken > s.shrinkable || taken >= source.length) return Refuse(PlanRefusal::Source);
        if (!read.volumePath(inspection.candidateVolumePath, &plan.sourceVolumeId))
            return Refuse(PlanRefusal::SourceVolumeId);
        if (s.isGpt && !FindGptId(inspection, source.number, &plan.sourcePartitionId))
            return Refuse(PlanRefusal::SourcePartitionId);
        plan.magic = static_cast<std::uint32_t>(source.kind == PartitionKind::Logical ? BootPlanKind::MoveLogical
                                                                                      : BootPlanKind::MovePrimary);
        plan.sourcePartitionNumber = source.number;
        plan.sourceStart = source.start;
        // The length left after the online shrink; resize_state reports it as the total bytes the
        // move copies.
        plan.sourceLength = source.length - taken;
        plan.shift = taken;
        grow.neighbourStart = inspection.neighbourStart;
    }
    // A plan the executor would refuse is refused here, before the disk is changed.
    if (!IsPlanWellFormed(plan, grow.growBy, grow.neighbourStart, true)) return Refuse(PlanRefusal::NotWellFormed);
    return out;
}

}  // namespace velta
