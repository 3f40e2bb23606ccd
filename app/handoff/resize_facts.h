// Gathers what ReadResizeState needs from the Session Manager key and the claim file.
#pragma once

#include <cstdint>

#include "app/handoff/resize_state.h"

namespace velta {

// The claim file's newest record and the slot it is in (0 or 1; -1 without one).
ClaimFileState ReadClaimFile(ClaimRecord* record, int* slot);

// C:'s partition length and NTFS size come from the caller's fresh inspection.
ResizeFacts ReadResizeFacts(std::uint64_t windowsPartitionLength, std::uint64_t windowsVolumeBytes);

}  // namespace velta
