// The disk map as a child window of its own class: it paints the blocks that LayOutDiskMap
// places, takes no focus, and carries the layout in words as its window text, which is the
// name accessibility tools read.
#pragma once

#include <cstdint>

#include "app/model/layout_model.h"
#include "app/ui/window/disk_map.h"
#include "platform/win/ui.h"
#include "platform/win/ui_unique.h"

namespace velta {

class DiskMapControl {
public:
    DiskMapControl() = default;
    DiskMapControl(const DiskMapControl&) = delete;
    DiskMapControl& operator=(const DiskMapControl&) = delete;

    // Hidden until a snapshot with a disk arrives. False when the control could not be made;
    // the window then works without it.
    bool Create(win::HWND parent, win::HINSTANCE instance);
    win::HWND Handle() const { return hwnd_; }

    // Its place in pixels at the parent's current DPI; lays the map out again.
    void Place(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t dpi);
    // What to show: the window's snapshot (which outlives the control) and the chosen amount.
    void Show(const LayoutSnapshot& snapshot, std::uint64_t amount, bool useChinese);
    // Colours or the high-contrast setting changed.
    void Repaint();

private:
    static win::LRESULT Proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    void Relayout();
    void Paint(win::HDC dc, const win::RECT& client) const;

    win::HWND hwnd_ = nullptr;
    win::UniqueFont font_;
    win::UniqueFont boldFont_;
    const LayoutSnapshot* snapshot_ = nullptr;
    std::uint64_t amount_ = 0;
    bool useChinese_ = false;
    std::int32_t width_ = 0;
    std::uint32_t dpi_ = 96;
    DiskMapLayout layout_;
};

}  // namespace velta
