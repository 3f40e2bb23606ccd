/*
 * Builds the status-line sentence for a resize that did not finish, from a ResizeState.
 * ResizeStateText chooses the sentence by situation. For a refusal, RefusalReason maps the stage
 * that refused to the words for that check, reading the grow stage when refusedInGrow is set and
 * the move stage otherwise. WhatChanged adds what the unfinished resize left, which depends on
 * whether the plan moves data.
 */
#include "app/ui/resize_state_texts.h"

#include "app/inspect/amounts.h"
#include "app/ui/texts.h"

namespace velta {

namespace {

// What a resize that did not happen left: a grow into free space nothing, a move the data
// volume made smaller online before the restart.
const TextPair& WhatChanged(const ResizeState& state) {
    return state.movesData ? resize_text::kDataSmaller : resize_text::kNothingChanged;
}

std::u16string MovedOfTotal(bool useChinese, const ResizeState& state) {
    // Gives "<moved> of <total>" with both amounts from FormatGigabytes; the caller wraps it in
    // the moving or the stopped sentence.
    return FormatGigabytes(state.bytesMoved) + Pick(resize_text::kMovingOf, useChinese) +
           FormatGigabytes(state.bytesTotal);
}

}  // namespace

const TextPair& RefusalReason(const ResizeState& state) {
    using namespace resize_text;
    // refusedInGrow decides which stage field holds the refusal; the other field is not read.
    if (state.refusedInGrow) {
        switch (state.refusedGrowStage) {
            // Each step and the check after it share one reason, so the sentence names the part of
            // the grow that failed.
            case GrowStage::OpenVolume:
            case GrowStage::CheckVolume:
                return kReasonCheckWindows;
            case GrowStage::GrowPartition:
            case GrowStage::CheckPartition:
                return kReasonGrowPartition;
            case GrowStage::ExtendNtfs:
            case GrowStage::CheckNtfs:
                return kReasonExtendNtfs;
            // Any grow stage not listed gets the generic reason.
            default:
                return kReasonOther;
        }
    }
    switch (state.refusedStage) {
        case MoveStage::CheckPlan:
            return kReasonPlan;
        case MoveStage::OpenDisk:
            return kReasonDisk;
        case MoveStage::CheckLayout:
            return kReasonLayout;
        case MoveStage::OpenSource:
            return kReasonOpenData;
        case MoveStage::CheckSourceNtfs:
            return kReasonDataNtfs;
        case MoveStage::LockSource:
            return kReasonLock;
        // Creating the claim and reading the record both map to the progress-file reason.
        case MoveStage::CreateClaim:
        case MoveStage::ReadRecord:
            return kReasonProgress;
        default:
            return kReasonOther;
    }
}

std::u16string ResizeStateText(bool useChinese, const ResizeState& state) {
    using namespace resize_text;
    std::u16string text;
    switch (state.situation) {
        case ResizeSituation::Nothing:
        case ResizeSituation::Completed:
            // Nothing staged and a completed resize both give an empty line.
            return text;
        case ResizeSituation::Staged:
        case ResizeSituation::Undetermined:
            return Pick(operation_text::kPending, useChinese);
        case ResizeSituation::NoTrace:
            // The English kNothingChanged and kDataSmaller start with a space so they follow the
            // sentence before them; the Chinese forms need none.
            return text + Pick(kNotRun, useChinese) + Pick(WhatChanged(state), useChinese);
        case ResizeSituation::Refused:
            return text + Pick(kRefusedBefore, useChinese) + Pick(RefusalReason(state), useChinese) +
                   Pick(kRefusedAfter, useChinese) + Pick(WhatChanged(state), useChinese);
        case ResizeSituation::MoveInProgress:
            // A plan that moves no data has no byte counts to show, so while it is in progress the
            // line only asks for a restart.
            if (!state.movesData) return Pick(kChecking, useChinese);
            return Pick(kMovingBefore, useChinese) + MovedOfTotal(useChinese, state) + Pick(kMovingAfter, useChinese);
        case ResizeSituation::NotGrown:
            return Pick(state.movesData ? kMovedNotGrown : kNotGrown, useChinese);
        case ResizeSituation::MoveStopped:
            return Pick(kStoppedBefore, useChinese) + MovedOfTotal(useChinese, state) + Pick(kStoppedAfter, useChinese);
    }
    // Reached only for a situation value outside the cases above, which falls back to the pending
    // sentence.
    return Pick(operation_text::kPending, useChinese);
}

}  // namespace velta
