// Reading the volumes and scheduling a resize, each on its own detached thread. The thread
// owns its request; its result travels back with WM_OPERATION_DONE and is the window's from
// then on.
#include <memory>
#include <new>
#include <string>

#include "app/ui/cancel_texts.h"
#include "app/ui/resize_state_texts.h"
#include "app/ui/texts.h"
#include "app/ui/win32/main_window_state.h"
#include "platform/win/ui_constants.h"

namespace velta {

namespace {

struct OperationRequest {
    win::HWND window = nullptr;
    LayoutSnapshot seen;  // the snapshot the user saw, copied
    std::uint64_t amount = 0;
    ResizeAction action = ResizeAction::None;
    std::uint8_t handoff = 0;  // kOperationCancel or kOperationRestore; 0 otherwise
    bool useChinese = false;
    // Made before the thread starts, so that a thread that runs always has a result to post.
    std::unique_ptr<OperationResult> result;
    std::shared_ptr<OperationLink> link;  // tells the window when the result is lost
};

win::DWORD RunOperation(void* parameter) {
    std::unique_ptr<OperationRequest> request(static_cast<OperationRequest*>(parameter));
    std::unique_ptr<OperationResult> result = std::move(request->result);
    if (request->handoff != 0)
        PerformHandoffAction(request->handoff, *result);
    else if (request->action != ResizeAction::None)
        PerformAction(request->action, *result);
    else
        PerformOperation(request->seen, request->amount, request->useChinese, *result);
    const bool delivered = DeliverResult(
        [&] {
            return win::PostMessageW(request->window, WM_OPERATION_DONE, 0,
                                     reinterpret_cast<win::LPARAM>(result.get())) != 0;
        },
        [] { win::Sleep(kPostPauseMilliseconds); }, kPostAttempts);
    if (delivered) result.release();  // the window owns it now
    else request->link->lost.store(true);
    return 0;
}

void Start(MainWindow& w, std::uint64_t amount, ResizeAction action, std::uint8_t handoff, const TextPair& working) {
    w.busy = true;
    SetStatus(w, Pick(working, w.useChinese));
    win::EnableWindow(w.hwnd, 0);
    UpdateAmount(w);

    bool started = false;
    try {
        auto request = std::make_unique<OperationRequest>();
        request->window = w.hwnd;
        request->seen = w.snapshot;
        request->amount = amount;
        request->action = action;
        request->handoff = handoff;
        request->useChinese = w.useChinese;
        request->result = std::make_unique<OperationResult>();
        request->link = std::make_shared<OperationLink>();
        w.operationLink = request->link;
        if (win::StartDetachedThread(RunOperation, request.get())) {
            request.release();  // the thread owns it now
            started = true;
        }
    } catch (const std::bad_alloc&) {
        started = false;
    }
    if (started) return;
    w.busy = false;
    win::EnableWindow(w.hwnd, 1);
    UpdateAmount(w);
    SetStatus(w, Pick(operation_text::kStartFailed, w.useChinese));
}

}  // namespace

void StartOperation(MainWindow& w, std::uint64_t amount, ResizeAction action) {
    const TextPair& working = action == ResizeAction::FinishNow ? resize_text::kFinishing
                              : amount != 0                     ? operation_text::kPreparing
                                                                : operation_text::kReading;
    Start(w, amount, action, 0, working);
}

void StartHandoffAction(MainWindow& w, std::uint8_t kind) {
    Start(w, 0, ResizeAction::None, kind, kind == kOperationCancel ? cancel_text::kCancelling : cancel_text::kRestoring);
}

bool RecoverFromLostOperation(MainWindow& w) {
    if (!IsBusyWithLostOperation(w.busy, w.operationLink.get())) return false;
    w.operationLink.reset();
    w.busy = false;
    win::EnableWindow(w.hwnd, 1);
    UpdateAmount(w);
    SetStatus(w, u"");
    return true;
}

void FinishOperation(MainWindow& w, win::LPARAM resultPointer) {
    std::unique_ptr<OperationResult> result(reinterpret_cast<OperationResult*>(resultPointer));
    if (!result) return;
    const OutcomePath path = ClassifyOutcome(*result);
    if (path == OutcomePath::AwaitingRestart) {
        // Windows is restarting: nothing more may be done, and the window may not close.
        SetStatus(w, Pick(operation_text::kWaitingForRestart, w.useChinese));
        return;
    }
    w.busy = false;
    if (path == OutcomePath::Scheduled) {
        SetStatus(w, Pick(operation_text::kScheduledRestart, w.useChinese));
        return;
    }
    if (path == OutcomePath::Read) {
        w.snapshot = std::move(result->snapshot);
        w.cancelable = result->cancelable;
        w.restorable = result->restorable;
        ConfigureSlider(w, ReadOffersNothing(*result));
        ShowOffer(w, OfferedAction(*result));
        UpdateTexts(w);
    }
    win::EnableWindow(w.hwnd, 1);
    UpdateAmount(w);
    if (path == OutcomePath::Read && win::GetForegroundWindow() == w.hwnd && win::IsWindowEnabled(w.applyButton))
        win::SetFocus(w.applyButton);
    std::u16string status = ResultStatusText(w.useChinese, *result, w.amountCeiling, w.snapshot.status);
    SetStatus(w, status.c_str());
}

}  // namespace velta
