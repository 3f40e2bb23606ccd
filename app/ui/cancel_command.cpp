/*
 * Runs the command line's cancel and its optional restore. Cancel asks CancelStagedResize to take
 * the staged resize out, printing one line from the step callback as each step ends and then one
 * line for the outcome. Restore then asks RestoreDataSize for the data volume's former size and
 * prints what happened. RunCancelCommand calls them in that order and stops after a cancel that
 * leaves something scheduled. Every line goes to the console in the language `zh` picks, with
 * codes shown by CodeText.
 */
#include "app/ui/cancel_command.h"

#include <string>
#include <string_view>

#include "app/handoff/cancel_resize.h"
#include "app/handoff/restore_data_size.h"
#include "app/inspect/amounts.h"
#include "app/model/decimal.h"
#include "app/ui/cancel_texts.h"
#include "app/ui/console_writer.h"

namespace velta {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// Win32 codes in decimal, as the window shows them; HRESULTs in the hexadecimal form people
// look them up by.
std::u16string CodeText(std::uint32_t code) {
    // Values below 0x80000000 are taken as Win32 codes and printed in decimal. Any value with the
    // top bit set is printed as an HRESULT.
    if (code < 0x80000000u) return Decimal(code);
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text = u"0x";
    // Eight nibbles from the highest down, always all eight with leading zeros: 0x80070005 gives
    // "0x80070005" and 0x8000000A gives "0x8000000A".
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(code >> shift) & 0xF];
    return text;
}

void Line(bool zh, const TextPair& text) { WriteConsoleText(Pick(text, zh)); }

// "<before>CALL failed with code N."
void FailureLine(bool zh, const TextPair& before, std::u16string_view call, std::uint32_t code) {
    WriteConsoleText(Pick(before, zh) + std::u16string(call) + Pick(cancel_text::kFailedWithCode, zh) +
                     CodeText(code) + Pick(cancel_text::kLineEnd, zh));
}

void SizeLine(bool zh, const TextPair& before, std::uint64_t bytes) {
    WriteConsoleText(Pick(before, zh) + FormatGigabytes(bytes) + Pick(cancel_text::kLineEnd, zh));
}

bool Cancel(bool zh) {
    using namespace cancel_text;
    // The callback runs as each step finishes, so the console shows progress even when a later
    // step fails. `soFar` carries what the cancel has gathered by then; here that is the former
    // size it just kept.
    const CancelResult r = CancelStagedResize([&](CancelStep step, const CancelResult& soFar) {
        switch (step) {
            case CancelStep::RemovedBootEntry: Line(zh, kRemovedEntry); break;
            case CancelStep::KeptFormerSize: SizeLine(zh, kKeptFormerBefore, soFar.former.length); break;
            case CancelStep::DeletedExecutor: Line(zh, kDeletedExecutor); break;
            case CancelStep::DeletedPlan: Line(zh, kDeletedPlan); break;
        }
    });
    switch (r.outcome) {
        case CancelOutcome::Cancelled: Line(zh, kCancelled); break;
        case CancelOutcome::NothingScheduled: Line(zh, kNothingScheduled); break;
        case CancelOutcome::ClearedNotRun: Line(zh, kClearedNotRun); break;
        case CancelOutcome::AlreadyCompleted: Line(zh, kAlreadyCompleted); break;
        case CancelOutcome::RunStarted: Line(zh, kRunStarted); break;
        case CancelOutcome::Unreadable: Line(zh, kUnreadable); break;
        case CancelOutcome::Failed: FailureLine(zh, kCancelFailedBefore, r.failedCall, r.code); break;
    }
    // The exit depends only on LeavesNothingScheduled for the outcome. The line printed above does
    // not change it.
    return LeavesNothingScheduled(r.outcome);
}

bool Restore(bool zh) {
    using namespace cancel_text;
    const RestoreResult r = RestoreDataSize();
    switch (r.outcome) {
        // Only Restored and AlreadyAtSize count as success. Every other outcome prints a reason
        // after kRestoreFailedBefore and falls through to false.
        case RestoreOutcome::Restored: SizeLine(zh, kRestored, r.former.length); return true;
        case RestoreOutcome::AlreadyAtSize: Line(zh, kAlreadyAtSize); return true;
        case RestoreOutcome::NoFormerSize: WriteConsoleText(std::u16string(Pick(kRestoreFailedBefore, zh)) + Pick(kNoFormerSize, zh)); break;
        case RestoreOutcome::ResizeScheduled: WriteConsoleText(std::u16string(Pick(kRestoreFailedBefore, zh)) + Pick(kResizeScheduled, zh)); break;
        case RestoreOutcome::DiskChanged: WriteConsoleText(std::u16string(Pick(kRestoreFailedBefore, zh)) + Pick(kDiskChanged, zh)); break;
        case RestoreOutcome::Failed:
            // A failure in a named call reads "<call> failed with code N.". One carried by a
            // raised error uses its step label instead and reads "<step> (code N).".
            if (r.failedStep.empty()) {
                FailureLine(zh, kRestoreFailedBefore, r.failedCall, r.code);
            } else {
                WriteConsoleText(Pick(kRestoreFailedBefore, zh) + r.failedStep + Pick(kStepCodeBefore, zh) +
                                 CodeText(r.code) + Pick(kStepCodeAfter, zh));
            }
            break;
    }
    return false;
}

}  // namespace

int RunCancelCommand(bool useChinese, bool restore) {
    // A cancel that does not leave the schedule empty skips the restore entirely.
    if (!Cancel(useChinese)) return kExitFailure;
    if (restore && !Restore(useChinese)) return kExitFailure;
    return kExitSuccess;
}

}  // namespace velta
