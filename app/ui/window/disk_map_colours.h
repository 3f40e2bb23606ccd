// The disk map's colours: light fills with dark labels normally, and in high-contrast mode
// only the colours the user's scheme sets. Pure, so that both can be checked without Windows.
#pragma once

#include <cstdint>

namespace velta {

using ColourRef = std::uint32_t;  // 0x00BBGGRR, as Windows keeps colours

constexpr ColourRef Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// The system colours the map may take (GetSysColor).
struct SystemColours {
    ColourRef window, windowText, highlight, grayText, hotlight;
};

// How one kind of block is filled and framed.
struct MapLook {
    ColourRef free;  // the block's fill
    ColourRef used;  // the used part
    ColourRef band;  // the band on top and the frame
};

struct MapPalette {
    bool highContrast = false;
    ColourRef background = 0;
    ColourRef text = 0;       // captions and legend, on the background
    ColourRef blockText = 0;  // labels, on the blocks' fills
    MapLook windows{}, data{}, system{}, unallocated{};
    ColourRef container = 0, containerFrame = 0, added = 0, moved = 0, refusing = 0;
};

MapPalette ChooseMapPalette(bool highContrast, const SystemColours& sys);

// The contrast ratio of two colours as the web's accessibility guidelines define it, from 1
// (the same) to 21 (black on white).
double ContrastRatio(ColourRef a, ColourRef b);

}  // namespace velta
