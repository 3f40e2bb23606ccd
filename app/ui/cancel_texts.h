// Texts of cancelling a staged resize and of giving the data volume its space back: the
// command line's lines and the window's button, confirmation and status lines.
#pragma once

#include "app/ui/text_pair.h"

namespace velta::cancel_text {

// The command line: one line per thing done or found.
inline constexpr TextPair kNothingScheduled{u"没有已安排的扩容，无需取消。\n",
                                            u"No resize is scheduled; there is nothing to cancel.\n"};
// Stand-alone lines carry their own full stop and newline. Pieces that are joined into one line
// leave the ending to kLineEnd.
inline constexpr TextPair kRemovedEntry{u"已从启动列表中移除扩容程序，下次启动时不会运行。\n",
                                        u"Removed the resize from the boot list; it will not run at the next start.\n"};
// Opens SizeLine: the former length from FormatGigabytes follows, then kLineEnd, giving "Kept the
// data volume's former size: <size>." and a newline.
inline constexpr TextPair kKeptFormerBefore{u"已记录数据卷原来的大小：", u"Kept the data volume's former size: "};
// Closes every line built from pieces, both the size lines and the "failed with code" lines. The
// Chinese form uses the full-width stop.
inline constexpr TextPair kLineEnd{u"。\n", u".\n"};
inline constexpr TextPair kDeletedExecutor{u"已删除启动时执行程序。\n", u"Deleted the boot-time executor.\n"};
inline constexpr TextPair kDeletedPlan{u"已删除扩容计划。\n", u"Deleted the resize plan.\n"};
// The outcome lines from here on are printed once, after the cancel returns and after any step
// lines.
inline constexpr TextPair kCancelled{u"扩容已取消，没有已安排的扩容。\n",
                                     u"The resize is cancelled; nothing is scheduled.\n"};
inline constexpr TextPair kClearedNotRun{u"已清除未运行的扩容，没有已安排的扩容。\n",
                                         u"Cleared away a resize that did not run; nothing is scheduled.\n"};
inline constexpr TextPair kAlreadyCompleted{u"扩容已经完成，无需取消。\n",
                                            u"The resize has already completed; there is nothing to cancel.\n"};
// Printed for the RunStarted outcome. It needs no call name or code, so it ends with its own
// newline.
inline constexpr TextPair kRunStarted{
    u"无法取消扩容：启动时的运行已经开始，只能继续完成。请重启电脑以继续。\n",
    u"Could not cancel the resize: its boot-time run has started and can only go on. Restart Windows to continue.\n"};
inline constexpr TextPair kUnreadable{u"无法取消扩容：无法读取已安排扩容的记录。未作任何更改。\n",
                                      u"Could not cancel the resize: its records cannot be read. Nothing was changed.\n"};
// Starts a cancel failure line. The failed call's name follows, then kFailedWithCode, the CodeText
// code and kLineEnd, as in "Could not cancel the resize: <call> failed with code 5.".
inline constexpr TextPair kCancelFailedBefore{u"无法取消扩容：", u"Could not cancel the resize: "};
// The English form has spaces on both sides, so it sits between the call name and the code without
// extra joining.
inline constexpr TextPair kFailedWithCode{u" 失败，代码 ", u" failed with code "};
// After a step that a raised error names: "<step> (code N)."
inline constexpr TextPair kStepCodeBefore{u"（代码 ", u" (code "};
// Closes the step form of a restore failure with bracket, stop and newline, as in "<step> (code
// 0x80070005).".
inline constexpr TextPair kStepCodeAfter{u"）。\n", u").\n"};

// Opens the Restored line; the restored length in gigabytes and kLineEnd follow.
inline constexpr TextPair kRestored{u"数据卷已恢复原来的大小：", u"The data volume has its former size again: "};
inline constexpr TextPair kAlreadyAtSize{u"数据卷已是原来的大小，无需恢复。\n",
                                         u"The data volume already has its former size; there is nothing to give back.\n"};
// Prefix of every restore failure. Each text that can follow starts lower-case in English and
// brings its own stop and newline, so the two read as one sentence.
inline constexpr TextPair kRestoreFailedBefore{u"无法恢复数据卷的空间：", u"Could not give the data volume its space back: "};
inline constexpr TextPair kNoFormerSize{u"数据卷原来的大小未知。\n", u"its former size is not known.\n"};
inline constexpr TextPair kResizeScheduled{u"已安排了扩容。\n", u"a resize is scheduled.\n"};
// Completes kRestoreFailedBefore for the DiskChanged outcome.
inline constexpr TextPair kDiskChanged{u"数据卷缩小后磁盘已被更改。\n",
                                       u"the disk changed since the data volume was made smaller.\n"};

// The window.
inline constexpr TextPair kCancelButton{u"取消扩容", u"Cancel resize"};
// None of the window's texts ends in a newline, and none is joined with kLineEnd.
inline constexpr TextPair kRestoreButton{u"恢复数据卷", u"Restore D: space"};
inline constexpr TextPair kConfirmCancelHeading{u"取消已安排的扩容？", u"Cancel the scheduled resize?"};
inline constexpr TextPair kConfirmCancelBody{
    u"下次重启时不会移动数据，也不会扩展系统卷。之后可以把腾出的空间还给数据卷。",
    u"Nothing will be moved and the Windows volume will not be extended at the next restart. Afterwards the space "
    u"taken from the data volume can be given back to it."};
inline constexpr TextPair kConfirmCancelButton{u"取消扩容", u"Cancel resize"};
inline constexpr TextPair kKeepButton{u"保留", u"Keep it"};
inline constexpr TextPair kCancelling{u"正在取消扩容…", u"Cancelling the resize…"};
inline constexpr TextPair kRestoring{u"正在恢复数据卷的空间…", u"Giving the data volume its space back…"};
inline constexpr TextPair kCancelledStatus{u"扩容已取消。", u"The resize is cancelled."};
// The cancelled status that also tells the user a restore is possible; kCancelledStatus is the
// plain form.
inline constexpr TextPair kCancelledRestorable{u"扩容已取消。可以把腾出的空间还给数据卷。",
                                               u"The resize is cancelled. The data volume can have its space back."};
inline constexpr TextPair kRestoredStatus{u"数据卷已恢复原来的大小。", u"The data volume has its former size again."};
inline constexpr TextPair kRunStartedStatus{u"无法取消扩容：启动时的运行已经开始。",
                                            u"Could not cancel the resize: its boot-time run has started."};
// Ends in "Code " so a code can be appended directly; kRestoreFailedCode has the same form.
inline constexpr TextPair kCancelFailedCode{u"无法取消扩容。代码 ", u"Could not cancel the resize. Code "};
inline constexpr TextPair kRestoreFailedCode{u"无法恢复数据卷的空间。代码 ",
                                             u"Could not give the data volume its space back. Code "};
inline constexpr TextPair kRestoreChangedStatus{u"无法恢复数据卷的空间：数据卷缩小后磁盘已被更改。",
                                                u"Could not give the data volume its space back: the disk changed since."};

}  // namespace velta::cancel_text
