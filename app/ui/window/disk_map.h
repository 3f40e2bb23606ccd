// The disk map below the window's controls: the Windows disk as a strip of blocks, one per
// partition and per unallocated gap of at least 1 MiB, and a second strip with the layout the
// chosen amount leads to. Everything here is pure, so the map is laid out and named without
// a window; the control (win32/disk_map_control.cpp) only paints what this returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/model/layout_model.h"
#include "app/ui/window/window_logic.h"

namespace velta {

// The map's place in the window and its inner geometry, in 1/96 inch.
inline constexpr ControlPlacement kDiskMapPlacement{Control::DiskMap, 24, 280, 500, 150};
inline constexpr std::int32_t kWindowClientHeight = 454;  // the nine controls' 276 and the map below them
inline constexpr std::int32_t kMapFontHeight = 13;
inline constexpr std::int32_t kMapCaptionHeight = 20;
inline constexpr std::int32_t kMapStripHeight = 48;
inline constexpr std::int32_t kMapAfterTop = 80;    // the second caption
inline constexpr std::int32_t kMapMinBlockWidth = 44;  // and wide enough for the block's labels
inline constexpr std::int32_t kMapTextPadding = 3;
inline constexpr std::int32_t kMapBlockGap = 2;
inline constexpr std::int32_t kMapContainerInset = 4;  // logical blocks sit inside their container
inline constexpr std::int32_t kMapMinMarkWidth = 6;    // an added part that is still visible

enum class MapBlockKind : std::uint32_t {
    Partition,
    Unallocated,  // outside any container
    FreeInContainer,
};

struct MapBlock {
    MapBlockKind kind = MapBlockKind::Partition;
    PartitionUse use = PartitionUse::Other;  // of a partition
    std::uint32_t number = 0;                // of a partition
    bool windows = false;                    // the Windows partition
    bool logical = false;                    // inside the extended container
    std::u16string name;                     // "C:", "EFI", "Unallocated"
    std::u16string size;                     // "80 GB"
    std::uint64_t start = 0, length = 0;     // bytes
    std::uint64_t usedBytes = 0;             // 0: not known
    Rect rect;                               // pixels, in the control's client area
    std::int32_t usedWidth = 0;              // shaded from the block's left edge
    std::int32_t addedWidth = 0;             // after a resize: the part added, at the right edge
    bool moved = false;                      // after a resize: its data moved right
    bool refusing = false;                   // this block stops the resize
};

struct MapContainer {
    Rect rect;  // from its first block to its last
    std::uint64_t start = 0, length = 0;
    bool refusing = false;
};

struct MapStrip {
    std::u16string caption;
    Rect captionRect;
    Rect frame;  // where the blocks lie
    std::vector<MapBlock> blocks;
    std::vector<MapContainer> containers;  // drawn under their blocks
};

// A sample of a marking and what it means, in a caption's row.
enum class LegendMark : std::uint32_t { Used, Added, Moved, Refusing };
struct LegendItem {
    LegendMark mark;
    Rect swatch;
    Rect textRect;
    std::u16string text;
};

struct DiskMapLayout {
    bool visible = false;  // false without a disk to show (no read yet, or a failed one)
    MapStrip current;
    bool hasAfter = false;  // a resize of the chosen amount is offered
    MapStrip after;         // without it, only a caption that says nothing changes
    std::vector<LegendItem> legend;
    std::u16string accessibleName;  // the layout in words, as the strips show it
    std::int32_t fontHeight = 0;    // pixels
};

// The map for a snapshot and the amount the slider chooses, in a control `width` pixels
// wide at `dpi`.
DiskMapLayout LayOutDiskMap(const LayoutSnapshot& snapshot, std::uint64_t amount, bool useChinese, std::int32_t width,
                            std::uint32_t dpi);

// Pixel widths for byte lengths: shares of `available`, none below its minimum (or below an
// equal share when the minimums do not fit together), summing to `available` exactly.
std::vector<std::int32_t> ShareWidths(const std::vector<std::uint64_t>& lengths, std::int32_t available,
                                      std::vector<std::int32_t> minimums);

// How wide a text in the map's font is taken to be, without a font at hand: generous, so that
// a label given this width is not cut.
std::int32_t EstimateTextWidth(const std::u16string& text, std::int32_t fontHeight);

}  // namespace velta
