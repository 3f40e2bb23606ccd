// Finishing, while Windows runs, a resize whose data moved but whose Windows partition or its
// NTFS did not grow at boot: the same steps the boot-time grow phase takes, aimed at the
// plan's lengths, so that a step already done is accepted and nothing grows twice.
#pragma once

#include <cstdint>

#include "app/model/layout_model.h"

namespace velta {

// Grows C:'s partition to the plan's length (IOCTL_DISK_GROW_PARTITION, only into space a
// fresh read of the table shows unallocated) and extends its mounted NTFS to fill it
// (FSCTL_EXTEND_VOLUME). Acts only when the last resize reads as moved but not grown. 0 when
// C: and its NTFS are at the plan's lengths; otherwise a Windows error code (ERROR_INVALID_DATA
// when the disk no longer looks as the plan left it) and nothing more is done.
std::uint32_t FinishGrowNow();

// After a fresh inspection: when C: has the plan's length and the data partition shows its
// data at its new place, deletes the executor image, the claim file and the handoff values as
// the clean-up after a success does. True when it did.
bool CleanUpFinishedOnline(const LayoutSnapshot& snapshot);

}  // namespace velta
