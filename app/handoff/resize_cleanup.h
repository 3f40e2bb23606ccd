// The way out of a resize that changed nothing on the disk: refused by a check before any
// change, or never run at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/handoff/resize_state.h"
#include "app/model/layout_model.h"

namespace velta {

// VeltamoorDataFormerSize: the data volume's id, its start and its length before the schedule
// made it smaller, in bytes, little-endian.
inline constexpr std::size_t kFormerSizeRecordSize = 32;
struct FormerDataSize {
    Guid volumeId{};
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};
void EncodeFormerDataSize(const FormerDataSize& former, std::uint8_t (&image)[kFormerSizeRecordSize]);
bool DecodeFormerDataSize(const std::uint8_t* image, std::size_t size, FormerDataSize* former);

// Whether the snapshot shows the plan's data partition, at its old or its new start and with
// its length, with a data type (never hidden).
bool DataPartitionShowsItsData(const BootPlan& plan, const LayoutSnapshot& snapshot);

// For a state that is Refused or NoTrace whose boot-list element is gone, or NoTrace whose
// element outlived a restart that it started nothing at (the element goes first): keeps the data
// volume's former size first when the plan had made it smaller, then deletes the executor
// image, the claim file and the handoff values as the clean-up after a success does. The
// claim file goes only when the snapshot shows the data partition with a data type at its old
// or its new start (never hidden). True when the handoff is gone; nothing is deleted when
// keeping the former size fails.
bool CleanUpUnchangedResize(const ResizeState& state, const ResizeFacts& facts, const LayoutSnapshot& snapshot);

}  // namespace velta
