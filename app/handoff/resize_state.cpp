#include "app/handoff/resize_state.h"

namespace velta {

namespace {

bool MovesData(const BootPlan& plan) {
    return plan.magic == static_cast<std::uint32_t>(BootPlanKind::MovePrimary) ||
           plan.magic == static_cast<std::uint32_t>(BootPlanKind::MoveLogical);
}

bool Succeeded(std::int32_t status) { return status >= 0; }

bool MoveDone(const MoveResult& r) { return r.stage == MoveStage::Done && Succeeded(r.status); }

bool GrowDone(const GrowResult& r) { return r.stage == GrowStage::Done && Succeeded(r.status); }

ResizeState With(ResizeState s, ResizeSituation situation) {
    s.situation = situation;
    return s;
}

ResizeState RefusedAt(ResizeState s, const MoveResult& r) {
    s.situation = ResizeSituation::Refused;
    s.refusedStage = r.stage;
    s.status = r.status;
    return s;
}

ResizeState RefusedInGrow(ResizeState s, const GrowResult& r) {
    s.situation = ResizeSituation::Refused;
    s.refusedInGrow = true;
    s.refusedGrowStage = r.stage;
    s.status = r.status;
    return s;
}

// The grow succeeded: finished when the disk shows what it reports, otherwise nothing is
// certain (another program changed C: since, or the result is not this disk's).
ResizeState AfterGrow(ResizeState s, const ResizeFacts& f, const GrowResult& g) {
    const bool matches =
        g.partitionLength == f.windowsPartitionLength && g.ntfsBytesAfter == f.windowsVolumeBytes;
    return With(s, matches ? ResizeSituation::Completed : ResizeSituation::Undetermined);
}

// The move is done and the run will not go on: C: did not grow. A grow-only plan whose
// partition never grew changed nothing.
ResizeState GrowNotFinished(ResizeState s, const ClaimRecord& r) {
    const bool grewPartition = r.growStep >= GrowStage::GrowPartition;
    if (!s.movesData && !grewPartition) return RefusedInGrow(s, r.growResult);
    return With(s, ResizeSituation::NotGrown);
}

ResizeState FromRecord(ResizeState s, const ResizeFacts& f) {
    const ClaimRecord& r = f.claimRecord;
    s.attempts = r.attempts;
    const bool grows = (r.flags & kClaimGrowPresent) != 0;
    const bool copied = r.phase == ClaimPhase::UpdatingTable || r.phase == ClaimPhase::Growing;
    s.bytesMoved = s.movesData ? (copied ? s.bytesTotal : r.bytesMoved) : 0;
    switch (r.phase) {
        case ClaimPhase::Finished:
            if (!MoveDone(r.moveResult)) return RefusedAt(s, r.moveResult);
            if (!grows) return With(s, ResizeSituation::Completed);
            if (GrowDone(r.growResult)) return AfterGrow(s, f, r.growResult);
            return GrowNotFinished(s, r);
        case ClaimPhase::Stopped:
            if (MoveDone(r.moveResult)) return GrowNotFinished(s, r);
            return With(s, s.movesData ? ResizeSituation::MoveStopped : ResizeSituation::NoTrace);
        case ClaimPhase::Checking:
            // Cut during the checks: nothing on the disk changed yet.
            return With(s, f.entryListed ? ResizeSituation::MoveInProgress : ResizeSituation::NoTrace);
        case ClaimPhase::Hiding:
        case ClaimPhase::Copying:
        case ClaimPhase::UpdatingTable:
            return With(s, f.entryListed ? ResizeSituation::MoveInProgress : ResizeSituation::MoveStopped);
        case ClaimPhase::Growing:
            if (f.entryListed) return With(s, ResizeSituation::MoveInProgress);
            return GrowNotFinished(s, r);
    }
    return With(s, ResizeSituation::Undetermined);
}

// No progress record: either the run has not happened, or it could not open the claim file
// (and so did nothing), or the boot list lost its element before the run.
ResizeState WithoutRecord(ResizeState s, const ResizeFacts& f) {
    const bool results = f.moveResult != ValueState::Absent || f.growResult != ValueState::Absent;
    if (f.entryListed) {
        if (results) return With(s, ResizeSituation::Undetermined);
        return With(s, f.restartedSinceStaging ? ResizeSituation::NoTrace : ResizeSituation::Staged);
    }
    if (!results) return With(s, ResizeSituation::NoTrace);
    if (f.moveResult != ValueState::Valid) return With(s, ResizeSituation::Undetermined);
    if (IsCheckStage(f.moveRecord.stage) && !Succeeded(f.moveRecord.status)) return RefusedAt(s, f.moveRecord);
    if (MoveDone(f.moveRecord)) {
        if (!f.growRequested) return With(s, ResizeSituation::Completed);
        if (f.growResult == ValueState::Valid && GrowDone(f.growRecord)) return AfterGrow(s, f, f.growRecord);
    }
    return With(s, ResizeSituation::Undetermined);
}

}  // namespace

bool IsCheckStage(MoveStage stage) {
    switch (stage) {
        case MoveStage::CheckPlan:
        case MoveStage::OpenDisk:
        case MoveStage::CheckLayout:
        case MoveStage::OpenSource:
        case MoveStage::CheckSourceNtfs:
        case MoveStage::CreateClaim:
        case MoveStage::LockSource:
        case MoveStage::ReadRecord:
            return true;
        default:
            return false;
    }
}

ResizeState ReadResizeState(const ResizeFacts& f) {
    ResizeState s;
    if (!f.listReadable) return s;
    if (f.plan == ValueState::Absent) {
        const bool leftovers = f.growRequested || f.entryListed || f.moveResult != ValueState::Absent ||
                               f.growResult != ValueState::Absent || f.claim != ClaimFileState::Absent;
        return With(s, leftovers ? ResizeSituation::Undetermined : ResizeSituation::Nothing);
    }
    // Malformed values keep the pending state and nothing is touched.
    if (f.plan == ValueState::Invalid || f.moveResult == ValueState::Invalid ||
        f.growResult == ValueState::Invalid || f.claim == ClaimFileState::Invalid)
        return s;
    s.movesData = MovesData(f.planRecord);
    s.bytesTotal = s.movesData ? f.planRecord.sourceLength : 0;
    if (f.claim == ClaimFileState::Valid) {
        // A record of another plan is not this resize's.
        BootPlan recorded;
        if (!DecodeBootPlan(f.claimRecord.plan, kBootPlanSize, &recorded) ||
            recorded.magic != f.planRecord.magic || recorded.sourceStart != f.planRecord.sourceStart ||
            recorded.shift != f.planRecord.shift)
            return s;
        return FromRecord(s, f);
    }
    return WithoutRecord(s, f);
}

}  // namespace velta
