// The disk map's texts in both languages: block names, captions, the legend and the marks
// of the accessible name.
#pragma once

#include "app/ui/text_pair.h"

namespace velta::map_text {

// Block names matching each PartitionUse value except Extended, followed by names for a gap on the
// disk and for free space inside the extended container.
inline constexpr TextPair kData{u"数据", u"Data"};
inline constexpr TextPair kEfi{u"EFI", u"EFI"};
inline constexpr TextPair kReserved{u"MSR", u"MSR"};
inline constexpr TextPair kRecovery{u"恢复", u"Recovery"};
inline constexpr TextPair kDynamic{u"动态", u"Dynamic"};
inline constexpr TextPair kOther{u"其他", u"Other"};
inline constexpr TextPair kUnallocated{u"未分配", u"Unallocated"};
inline constexpr TextPair kFreeInContainer{u"可用", u"Free"};

// Ends with a space in both languages so the disk number can follow directly.
inline constexpr TextPair kDisk{u"磁盘 ", u"Disk "};
inline constexpr TextPair kAfter{u"扩容后", u"After resize"};
inline constexpr TextPair kNoChange{u"扩容后：无变化", u"After resize: no change"};

inline constexpr TextPair kUsedLegend{u"已用", u"Used"};
inline constexpr TextPair kAddedLegend{u"新增", u"Added"};
inline constexpr TextPair kMovedLegend{u"右移", u"Moved right"};
inline constexpr TextPair kRefusingLegend{u"阻止扩容", u"Stops the resize"};

// Joins the description of the present layout to the layout after the resize within one accessible
// name.
inline constexpr TextPair kAfterSentence{u"。扩容后：", u". After resize: "};
// Marks appended to a block's name. The English forms start with a space and the Chinese ones use
// full-width brackets, so neither needs a separator.
inline constexpr TextPair kRefusingMark{u"（阻止扩容）", u" (stops the resize)"};
inline constexpr TextPair kContainerRefusing{u"（扩展分区阻止扩容）", u" (the extended partition stops the resize)"};
inline constexpr TextPair kGrownMark{u"（扩大）", u" (grown)"};
inline constexpr TextPair kMovedMark{u"（右移）", u" (moved right)"};

}  // namespace velta::map_text
