// The status line's sentences for a resize that did not finish, in both languages, and the
// words for the check that refused a plan.
#pragma once

#include <string>

#include "app/handoff/resize_state.h"
#include "app/ui/text_pair.h"

namespace velta {

namespace resize_text {
inline constexpr TextPair kNotRun{u"上次重启时扩容未运行。", u"The resize did not run at the last restart."};
inline constexpr TextPair kRefusedBefore{u"扩容未执行：", u"The resize did not happen: "};
inline constexpr TextPair kRefusedAfter{u"。", u"."};
inline constexpr TextPair kNothingChanged{u"磁盘未作任何更改。", u" Nothing on the disk was changed."};
inline constexpr TextPair kDataSmaller{u"数据卷已缩小，其他未作更改。",
                                       u" The data volume was made smaller; nothing else was changed."};
inline constexpr TextPair kMovingBefore{u"正在移动数据卷：已移动 ", u"Moving the data volume: "};
inline constexpr TextPair kMovingOf{u"，共 ", u" of "};
inline constexpr TextPair kMovingAfter{u"。请重启电脑以继续。", u" moved. Restart Windows to continue."};
inline constexpr TextPair kChecking{u"扩容已开始，请重启电脑以继续。", u"The resize has started. Restart Windows to continue."};
inline constexpr TextPair kMovedNotGrown{u"数据卷已移动，但系统卷未扩展。",
                                         u"The data volume was moved, but the Windows volume was not extended."};
inline constexpr TextPair kNotGrown{u"系统卷未完全扩展。", u"The Windows volume was not fully extended."};
inline constexpr TextPair kStoppedBefore{u"无法移动数据卷（已移动 ", u"The data volume could not be moved ("};
inline constexpr TextPair kStoppedAfter{u"）。其数据完好，在移动完成前保持隐藏且安全。",
                                        u" moved). Its data is whole and stays hidden and safe until the move completes."};

// The way forward from a resize part way: the button, the question before it acts, the
// status line while it works and when it failed.
inline constexpr TextPair kFinishButton{u"立即完成扩容", u"Finish the resize now"};
inline constexpr TextPair kRetryButton{u"重启时重试", u"Try again at restart"};
inline constexpr TextPair kFinishQuestion{u"现在扩展系统分区及其文件系统以完成扩容？",
                                          u"Finish the resize now by extending the Windows partition and its file system?"};
inline constexpr TextPair kRetryQuestion{
    u"在下次重启时再次移动数据卷？在移动完成前，数据卷保持隐藏且安全。",
    u"Move the data volume again at the next restart? It stays hidden and safe until the move completes."};
inline constexpr TextPair kFinishing{u"正在完成扩容…", u"Finishing the resize…"};
inline constexpr TextPair kFinishFailedCode{u"无法完成扩容。代码 ", u"Could not finish the resize. Code "};
inline constexpr TextPair kRetryFailedCode{u"无法安排重试。代码 ", u"Could not schedule the retry. Code "};

// Why a check refused the plan.
inline constexpr TextPair kReasonPlan{u"扩容计划无效", u"the resize plan is not valid"};
inline constexpr TextPair kReasonDisk{u"无法打开磁盘", u"the disk could not be opened"};
inline constexpr TextPair kReasonLayout{u"安排扩容后磁盘已被更改", u"the disk changed since the resize was scheduled"};
inline constexpr TextPair kReasonOpenData{u"无法打开数据卷", u"the data volume could not be opened"};
inline constexpr TextPair kReasonDataNtfs{u"无法检查数据卷的文件系统", u"the data volume's file system could not be checked"};
inline constexpr TextPair kReasonLock{u"无法锁定数据卷", u"the data volume could not be locked"};
inline constexpr TextPair kReasonProgress{u"无法使用进度文件", u"the progress file could not be used"};
inline constexpr TextPair kReasonCheckWindows{u"无法检查系统卷", u"the Windows volume could not be checked"};
inline constexpr TextPair kReasonGrowPartition{u"磁盘驱动程序未扩大系统分区",
                                               u"the disk driver did not enlarge the Windows partition"};
inline constexpr TextPair kReasonExtendNtfs{u"无法扩展系统卷的文件系统",
                                            u"the Windows volume's file system could not be extended"};
inline constexpr TextPair kReasonOther{u"检查未通过", u"a check failed"};
}  // namespace resize_text

// The words for the check that refused the plan.
const TextPair& RefusalReason(const ResizeState& state);

// The status line for a resize that did not finish; empty for nothing staged and a resize
// that completed, the pending sentence for one staged and not yet run or not readable.
std::u16string ResizeStateText(bool useChinese, const ResizeState& state);

}  // namespace velta
