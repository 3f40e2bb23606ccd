// Painting the disk map. Normal colours are light fills with dark text; in high-contrast mode
// only the system's colours are used, and marks are hatches that keep the text on an opaque
// window-coloured background.
#include "app/ui/window/win32/disk_map_control.h"

#include "app/ui/window/disk_map_colours.h"

#include <algorithm>
#include <string>

#include "platform/win/ui_constants.h"
#include "platform/win/ui_paint.h"

namespace velta {

namespace {

// Registered by Create and named again in CreateWindowExW.
constexpr const char16_t* kClassName = u"VeltamoorDiskMap";

// A failed query counts as high contrast being off.
bool HighContrast() {
    win::HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    return win::SystemParametersInfoW(win::SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) &&
           (hc.dwFlags & win::HCF_HIGHCONTRASTON) != 0;
}

// Read on every paint, so a change of colour scheme shows at the next repaint without a relayout.
MapPalette MakePalette() {
    SystemColours sys{win::GetSysColor(win::COLOR_WINDOW), win::GetSysColor(win::COLOR_WINDOWTEXT),
                      win::GetSysColor(win::COLOR_HIGHLIGHT), win::GetSysColor(win::COLOR_GRAYTEXT),
                      win::GetSysColor(win::COLOR_HOTLIGHT)};
    return ChooseMapPalette(HighContrast(), sys);
}

// Unallocated and free-in-container blocks share one look; the Windows check comes before the use.
const MapLook& LookOf(const MapPalette& p, const MapBlock& b) {
    if (b.kind != MapBlockKind::Partition) return p.unallocated;
    if (b.windows) return p.windows;
    if (b.use == PartitionUse::Data) return p.data;
    return p.system;
}

win::RECT ToRect(const Rect& r) { return win::RECT{r.left, r.top, r.right, r.bottom}; }

// Empty or inverted rectangles draw nothing, as does a brush that fails to be created; the brush
// is freed when it leaves scope.
void Fill(win::HDC dc, const Rect& r, win::COLORREF color) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    win::UniqueBrush brush(win::CreateSolidBrush(color));
    win::RECT rc = ToRect(r);
    if (brush) win::FillRect(dc, &rc, brush.get());
}

// A hatch drawn over what is there: the pattern's gaps take the background colour given.
void Hatch(win::HDC dc, const Rect& r, int style, win::COLORREF color, win::COLORREF background) {
    // The background mode and colour stay set on the device context afterwards; Text sets both
    // again before drawing.
    if (r.right <= r.left || r.bottom <= r.top) return;
    win::UniqueBrush brush(win::CreateHatchBrush(style, color));
    win::RECT rc = ToRect(r);
    win::SetBkMode(dc, win::OPAQUE);
    win::SetBkColor(dc, background);
    if (brush) win::FillRect(dc, &rc, brush.get());
}

// Four strips t pixels thick, drawn inside r.
void Frame(win::HDC dc, const Rect& r, std::int32_t t, win::COLORREF color) {
    Fill(dc, {r.left, r.top, r.right, r.top + t}, color);
    Fill(dc, {r.left, r.bottom - t, r.right, r.bottom}, color);
    Fill(dc, {r.left, r.top, r.left + t, r.bottom}, color);
    Fill(dc, {r.right - t, r.top, r.right, r.bottom}, color);
}

void Text(win::HDC dc, const std::u16string& text, Rect r, win::UINT format, const MapPalette& p,
          bool onBlock = false) {
    if (text.empty() || r.right <= r.left) return;
    win::RECT rc = ToRect(r);
    // onBlock chooses the label colour meant for block fills over the caption colour.
    win::SetTextColor(dc, onBlock ? p.blockText : p.text);
    // On hatches and highlight fills, high-contrast text keeps a background of its own.
    win::SetBkMode(dc, p.highContrast ? win::OPAQUE : win::TRANSPARENT);
    win::SetBkColor(dc, p.background);
    win::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc,
                   format | win::DT_SINGLELINE | win::DT_NOPREFIX | win::DT_VCENTER);
}

// Saves the font of a device context and puts it back.
class FontScope {
public:
    // A null font selects nothing, and then nothing is restored.
    FontScope(win::HDC dc, win::HFONT font) : dc_(dc), old_(font ? win::SelectObject(dc, font) : nullptr) {}
    ~FontScope() {
        if (old_) win::SelectObject(dc_, old_);
    }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    win::HDC dc_;
    win::HGDIOBJ old_;
};

// BeginPaint and EndPaint as one owner.
class PaintScope {
public:
    // paint_ is declared before dc_, so it is already constructed when BeginPaint writes into it.
    explicit PaintScope(win::HWND window) : window_(window), dc_(win::BeginPaint(window, &paint_)) {}
    ~PaintScope() { win::EndPaint(window_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    win::HDC dc() const { return dc_; }

private:
    win::HWND window_;
    win::PAINTSTRUCT paint_{};
    win::HDC dc_;
};

// A negative height asks for that character height in pixels rather than a cell height.
win::HFONT MakeFont(std::int32_t height, int weight) {
    return win::CreateFontW(-height, 0, 0, 0, weight, 0, 0, 0, win::DEFAULT_CHARSET, win::OUT_DEFAULT_PRECIS,
                            win::CLIP_DEFAULT_PRECIS, win::CLEARTYPE_QUALITY, 0, u"Segoe UI");
}

}  // namespace

// The window is created with zero size and no WS_VISIBLE; Place sizes it and Relayout shows it.
bool DiskMapControl::Create(win::HWND parent, win::HINSTANCE instance) {
    win::WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Proc;
    windowClass.hInstance = instance;
    windowClass.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    // A second window of the process finds the class registered already.
    win::RegisterClassW(&windowClass);
    // this goes in as the creation parameter so Proc can store it at WM_NCCREATE.
    hwnd_ = win::CreateWindowExW(0, kClassName, u"", win::WS_CHILD, 0, 0, 0, 0, parent, nullptr, instance, this);
    return hwnd_ != nullptr;
}

void DiskMapControl::Place(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           std::uint32_t dpi) {
    if (!hwnd_) return;
    win::MoveWindow(hwnd_, x, y, width, height, 1);
    // Fonts are rebuilt only on the first placement or when the DPI changes.
    if (!font_ || dpi != dpi_) {
        dpi_ = dpi;
        const std::int32_t h = ScaleLength(kMapFontHeight, dpi);
        font_.reset(MakeFont(h, win::FW_NORMAL));
        boldFont_.reset(MakeFont(h, win::FW_SEMIBOLD));
    }
    width_ = width;
    Relayout();
}

void DiskMapControl::Show(const LayoutSnapshot& snapshot, std::uint64_t amount, bool useChinese) {
    // Only a pointer is kept: the snapshot must stay alive while the control may relayout, since
    // Place also reads it.
    snapshot_ = &snapshot;
    amount_ = amount;
    useChinese_ = useChinese;
    Relayout();
}

void DiskMapControl::Repaint() {
    if (hwnd_) win::InvalidateRect(hwnd_, nullptr, 0);
}

void DiskMapControl::Relayout() {
    if (!hwnd_) return;
    std::u16string before = layout_.accessibleName;
    // Without a snapshot the layout is empty and the window hides.
    layout_ = snapshot_ ? LayOutDiskMap(*snapshot_, amount_, useChinese_, width_, dpi_) : DiskMapLayout{};
    // The window text carries the accessible name; it is set on the first layout and afterwards
    // only when the words change.
    if (layout_.accessibleName != before || before.empty()) win::SetWindowTextW(hwnd_, layout_.accessibleName.c_str());
    // SW_SHOWNA shows the control without activating it.
    win::ShowWindow(hwnd_, layout_.visible ? win::SW_SHOWNA : win::SW_HIDE);
    Repaint();
}

void DiskMapControl::Paint(win::HDC dc, const win::RECT& client) const {
    const MapPalette p = MakePalette();
    Fill(dc, {client.left, client.top, client.right, client.bottom}, p.background);
    if (!layout_.visible) return;
    const std::int32_t band = ScaleLength(4, dpi_);
    const std::int32_t pad = ScaleLength(kMapTextPadding, dpi_);
    // Each block has two text lines, name and size, each 4/3 of the font height.
    const std::int32_t line = layout_.fontHeight * 4 / 3;

    // Containers are drawn before their blocks, so only the inset margins show the container.
    auto strip = [&](const MapStrip& s) {
        {
            FontScope f(dc, boldFont_.get());
            Text(dc, s.caption, s.captionRect, win::DT_LEFT | win::DT_END_ELLIPSIS, p);
        }
        for (const auto& c : s.containers) {
            Fill(dc, c.rect, p.container);
            Frame(dc, c.rect, c.refusing ? band / 2 + 1 : 1, c.refusing ? p.refusing : p.containerFrame);
        }
        for (const auto& b : s.blocks) {
            const MapLook& look = LookOf(p, b);
            const Rect r = b.rect;
            Fill(dc, r, look.free);
            // Gaps get a hatch in their own used colour over the free fill.
            if (b.kind != MapBlockKind::Partition) Hatch(dc, r, win::HS_BDIAGONAL, look.used, look.free);
            if (b.usedWidth > 0) {
                Rect used{r.left, r.top, r.left + b.usedWidth, r.bottom};
                if (p.highContrast) Hatch(dc, used, win::HS_BDIAGONAL, look.used, p.background);
                else Fill(dc, used, look.used);
            }
            if (b.addedWidth > 0) {
                Rect added{r.right - b.addedWidth, r.top, r.right, r.bottom};
                if (p.highContrast) Hatch(dc, added, win::HS_DIAGCROSS, p.added, p.background);
                else Fill(dc, added, p.added);
            }
            win::COLORREF top = b.refusing ? p.refusing : look.band;
            Fill(dc, {r.left, r.top, r.right, r.top + band}, top);
            // A moved block gets a hatched band twice as deep as the normal band.
            if (b.moved) Hatch(dc, {r.left, r.top, r.right, r.top + band * 2}, win::HS_FDIAGONAL, p.moved, look.free);
            if (b.refusing) Frame(dc, r, band / 2 + 1, p.refusing);
            else if (b.moved) Frame(dc, r, band / 2, p.moved);
            else Frame(dc, r, 1, look.band);

            // Centres the two text lines in the space below the band; when they do not fit they
            // start right under it.
            const std::int32_t textTop = r.top + band + std::max(0, (r.bottom - r.top - band - 2 * line) / 2);
            Rect nameRect{r.left + pad, textTop, r.right - pad, textTop + line};
            Rect sizeRect{r.left + pad, textTop + line, r.right - pad, textTop + 2 * line};
            {
                FontScope f(dc, boldFont_.get());
                Text(dc, b.name, nameRect, win::DT_CENTER | win::DT_END_ELLIPSIS, p, true);
            }
            // Restores the previous font at the end of each block's iteration.
            FontScope f(dc, font_.get());
            Text(dc, b.size, sizeRect, win::DT_CENTER | win::DT_END_ELLIPSIS, p, true);
        }
    };
    strip(layout_.current);
    strip(layout_.after);

    FontScope f(dc, font_.get());
    for (const auto& item : layout_.legend) {
        const Rect s = item.swatch;
        switch (item.mark) {
        case LegendMark::Used:
            if (p.highContrast) Hatch(dc, s, win::HS_BDIAGONAL, p.windows.used, p.background);
            else Fill(dc, s, p.windows.used);
            Frame(dc, s, 1, p.windows.band);
            break;
        case LegendMark::Added:
            if (p.highContrast) Hatch(dc, s, win::HS_DIAGCROSS, p.added, p.background);
            else Fill(dc, s, p.added);
            Frame(dc, s, 1, p.windows.band);
            break;
        case LegendMark::Moved:
            // The moved swatch uses the same hatch on the data fill in both modes.
            Hatch(dc, s, win::HS_FDIAGONAL, p.moved, p.data.free);
            Frame(dc, s, 1, p.moved);
            break;
        case LegendMark::Refusing:
            Fill(dc, s, p.refusing);
            break;
        }
        // The text rectangle's width is an estimate, so DT_NOCLIP lets a longer text still draw
        // whole.
        Text(dc, item.text, item.textRect, win::DT_LEFT | win::DT_NOCLIP, p);
    }
}

win::LRESULT DiskMapControl::Proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // Stores the pointer passed by Create before any later message needs it.
    if (message == win::WM_NCCREATE) {
        auto* create = reinterpret_cast<const win::CREATESTRUCTW*>(lParam);
        win::SetWindowLongPtrW(window, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(create->lpCreateParams));
        return win::DefWindowProcW(window, message, wParam, lParam);
    }
    auto* self = reinterpret_cast<DiskMapControl*>(win::GetWindowLongPtrW(window, win::GWLP_USERDATA));
    // Messages before WM_NCCREATE find no pointer and get default handling.
    if (self == nullptr) return win::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case win::WM_ERASEBKGND:
        // Returning non-zero reports the background as erased, so nothing is drawn under the
        // paint.
        return 1;  // the paint covers every pixel
    case win::WM_PAINT: {
        PaintScope paint(window);
        win::RECT client{};
        win::GetClientRect(window, &client);
        const int w = client.right - client.left, h = client.bottom - client.top;
        // Drawn off screen first, so that dragging the slider does not flicker.
        win::UniqueMemoryDc memory(win::CreateCompatibleDC(paint.dc()));
        win::UniqueBitmap bitmap(memory ? win::CreateCompatibleBitmap(paint.dc(), w, h) : nullptr);
        // Without an off-screen surface the control paints straight to the window.
        if (!memory || !bitmap) {
            self->Paint(paint.dc(), client);
            return 0;
        }
        win::HGDIOBJ old = win::SelectObject(memory.get(), bitmap.get());
        self->Paint(memory.get(), client);
        win::BitBlt(paint.dc(), 0, 0, w, h, memory.get(), 0, 0, win::SRCCOPY);
        // The old bitmap goes back before the owners delete the bitmap and memory context, so the
        // bitmap is not selected when it is deleted.
        win::SelectObject(memory.get(), old);
        return 0;
    }
    default:
        return win::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace velta
