/*
 * Chooses the disk map's colours and measures contrast between two colours. In high-contrast mode
 * every colour comes from the system colours passed in, and all four block kinds share one look;
 * otherwise fixed colours are used. ContrastRatio turns each colour into relative luminance and
 * returns (lighter + 0.05) / (darker + 0.05).
 */
#include "app/ui/window/disk_map_colours.h"

#include <algorithm>
#include <cmath>

namespace velta {

MapPalette ChooseMapPalette(bool highContrast, const SystemColours& sys) {
    MapPalette p;
    p.highContrast = highContrast;
    p.background = sys.window;
    p.text = sys.windowText;
    if (highContrast) {
        p.blockText = sys.windowText;
        p.windows = p.data = p.system = p.unallocated = MapLook{sys.window, sys.grayText, sys.windowText};
        p.container = sys.window;
        p.containerFrame = sys.windowText;
        p.added = sys.highlight;
        p.moved = sys.highlight;
        p.refusing = sys.hotlight;
        return p;
    }
    p.blockText = Rgb(0x1A, 0x20, 0x2C);
    p.windows = MapLook{Rgb(0xEB, 0xF3, 0xFC), Rgb(0xB4, 0xD0, 0xF0), Rgb(0x1F, 0x5F, 0xA8)};
    p.data = MapLook{Rgb(0xEA, 0xF6, 0xF4), Rgb(0xAE, 0xDB, 0xD3), Rgb(0x1D, 0x6F, 0x66)};
    p.system = MapLook{Rgb(0xEE, 0xF0, 0xF3), Rgb(0xD2, 0xD7, 0xDE), Rgb(0x5F, 0x6B, 0x7A)};
    p.unallocated = MapLook{Rgb(0xFF, 0xFF, 0xFF), Rgb(0xC3, 0xC9, 0xD1), Rgb(0x8A, 0x94, 0xA3)};
    p.container = Rgb(0xDD, 0xF0, 0xE0);
    p.containerFrame = Rgb(0x2F, 0x85, 0x4A);
    p.added = Rgb(0xF8, 0xC9, 0x6B);
    p.moved = Rgb(0x6B, 0x46, 0xC1);
    p.refusing = Rgb(0xC5, 0x22, 0x22);
    return p;
}

namespace {

// Linearises an sRGB channel given as 0 to 255.
double Channel(unsigned value) {
    double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(ColourRef c) {
    // Red is the low byte and blue the third, as the 0x00BBGGRR layout keeps them.
    return 0.2126 * Channel(c & 0xFF) + 0.7152 * Channel((c >> 8) & 0xFF) + 0.0722 * Channel((c >> 16) & 0xFF);
}

}  // namespace

double ContrastRatio(ColourRef a, ColourRef b) {
    double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace velta
