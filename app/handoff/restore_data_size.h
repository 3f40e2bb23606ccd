// Giving the data volume back the space the schedule took from it, once no resize is staged:
// the storage provider grows its partition (and the volume with it) into the free space right
// after it, up to the size kept in VeltamoorDataFormerSize.
#pragma once

#include <cstdint>

#include "app/handoff/resize_cleanup.h"

namespace velta {

enum class RestoreOutcome : std::uint32_t {
    Restored = 0,          // the fresh inspection shows the former size
    AlreadyAtSize = 1,     // the partition is at least that large already; the value is gone
    NoFormerSize = 2,      // no size is kept (or the value is not one of ours)
    ResizeScheduled = 3,   // a resize is staged or its traces remain: its plan counts on D:'s size
    DiskChanged = 4,       // the partition or its volume is not the one kept, or the space is taken
    Failed = 5,            // a call failed: `failedCall` and `code` say which
};

struct RestoreResult {
    RestoreOutcome outcome = RestoreOutcome::Failed;
    const char16_t* failedCall = u"";
    std::u16string failedStep;  // the step a raised error named, when there was one
    std::uint32_t code = 0;
    FormerDataSize former;      // as kept, when it could be read
};

// The size kept for the data volume, when one is.
bool ReadFormerDataSize(FormerDataSize* former);

// Under the system-wide resize lock. D:'s data is never at risk: nothing of it moves.
RestoreResult RestoreDataSize();

}  // namespace velta
