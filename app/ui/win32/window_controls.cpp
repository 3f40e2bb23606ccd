// The nine controls and the disk map below them: their creation, their layout at the window's
// DPI, and their texts.
#include <string>
#include <utility>

#include "app/inspect/amounts.h"
#include "app/ui/cancel_texts.h"
#include "app/ui/texts.h"
#include "app/ui/win32/main_window_state.h"
#include "platform/win/resources.h"
#include "platform/win/ui_constants.h"

namespace velta {

namespace {

// SS_CENTERIMAGE centres the icon inside the static instead of resizing the control to fit the
// icon.
constexpr win::DWORD kIconStyle = win::WS_CHILD | win::WS_VISIBLE | win::SS_ICON | win::SS_CENTERIMAGE;
// SS_NOPREFIX shows an ampersand in a text as it is instead of underlining the next letter.
constexpr win::DWORD kTextStyle = win::WS_CHILD | win::WS_VISIBLE | win::SS_NOPREFIX;
constexpr win::DWORD kSliderStyle = win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP | win::TBS_HORZ | win::TBS_NOTICKS;
// BS_DEFPUSHBUTTON makes Apply the default button, so Enter, handled by IsDialogMessageW, sends
// IDOK.
constexpr win::DWORD kButtonStyle = win::WS_CHILD | win::WS_VISIBLE | win::WS_TABSTOP | win::BS_DEFPUSHBUTTON;
constexpr int kApplyId = win::IDOK;
// Hidden until a read offers them.
constexpr win::DWORD kActionButtonStyle = win::WS_CHILD | win::WS_TABSTOP;

// The id travels in the menu parameter as the child's command id; the size stays zero until
// LayoutControls places the control.
win::HWND MakeControl(win::HWND parent, const char16_t* className, win::DWORD style, int id, win::HINSTANCE instance) {
    auto menu = reinterpret_cast<win::HMENU>(static_cast<std::uintptr_t>(id));
    return win::CreateWindowExW(0, className, u"", style, 0, 0, 0, 0, parent, menu, instance, nullptr);
}

void SetText(win::HWND control, const std::u16string& text) { win::SetWindowTextW(control, text.c_str()); }

}  // namespace

void CreateControls(MainWindow& w) {
    win::HINSTANCE instance = win::GetModuleHandleW(nullptr);
    // Creation order is the tab order: only the slider and Apply take the focus.
    w.windowsIcon = MakeControl(w.hwnd, u"STATIC", kIconStyle, 0, instance);
    // Statics and the slider get id 0; only the buttons send commands that the window acts on.
    w.dataIcon = MakeControl(w.hwnd, u"STATIC", kIconStyle, 0, instance);
    w.windowsRow = MakeControl(w.hwnd, u"STATIC", kTextStyle, 0, instance);
    w.dataRow = MakeControl(w.hwnd, u"STATIC", kTextStyle, 0, instance);
    w.amountText = MakeControl(w.hwnd, u"STATIC", kTextStyle, 0, instance);
    w.slider = MakeControl(w.hwnd, u"msctls_trackbar32", kSliderStyle, 0, instance);
    w.afterText = MakeControl(w.hwnd, u"STATIC", kTextStyle, 0, instance);
    w.statusText = MakeControl(w.hwnd, u"STATIC", kTextStyle, 0, instance);
    w.applyButton = MakeControl(w.hwnd, u"BUTTON", kButtonStyle, kApplyId, instance);
    // The map comes between Apply and the three hidden buttons in creation order, and so also in
    // tab order.
    w.diskMap.Create(w.hwnd, instance);
    w.actionButton = MakeControl(w.hwnd, u"BUTTON", kActionButtonStyle, kResizeActionId, instance);
    w.cancelButton = MakeControl(w.hwnd, u"BUTTON", kActionButtonStyle, kCancelButtonId, instance);
    w.restoreButton = MakeControl(w.hwnd, u"BUTTON", kActionButtonStyle, kRestoreButtonId, instance);

    // One stock drive icon serves both statics, and driveIcon owns it. If it cannot be obtained,
    // both icons stay empty.
    win::SHSTOCKICONINFO info{};
    info.cbSize = sizeof info;
    if (win::SHGetStockIconInfo(win::SIID_DRIVEFIXED, win::SHGSI_ICON | win::SHGSI_SMALLICON, &info) >= 0 &&
        info.hIcon != nullptr) {
        w.driveIcon.reset(info.hIcon);
        auto icon = reinterpret_cast<win::WPARAM>(info.hIcon);
        win::SendMessageW(w.windowsIcon, win::STM_SETICON, icon, 0);
        win::SendMessageW(w.dataIcon, win::STM_SETICON, icon, 0);
    }
}

// Maps a Control value to its window; a value outside the enumeration gives nullptr.
win::HWND ControlHandle(const MainWindow& w, Control control) {
    switch (control) {
    case Control::WindowsIcon: return w.windowsIcon;
    case Control::DataIcon: return w.dataIcon;
    case Control::WindowsRow: return w.windowsRow;
    case Control::DataRow: return w.dataRow;
    case Control::AmountText: return w.amountText;
    case Control::Slider: return w.slider;
    case Control::AfterText: return w.afterText;
    case Control::StatusText: return w.statusText;
    case Control::ApplyButton: return w.applyButton;
    case Control::DiskMap: return w.diskMap.Handle();
    case Control::ActionButton: return w.actionButton;
    case Control::CancelButton: return w.cancelButton;
    case Control::RestoreButton: return w.restoreButton;
    }
    return nullptr;
}

// Sizes and the font follow the window's current DPI, so this runs at creation and on every
// WM_DPICHANGED.
void LayoutControls(MainWindow& w) {
    // The DPI is asked anew for every length: the window may be between monitors.
    auto scale = [&](int units) { return win::MulDiv(units, static_cast<int>(win::GetDpiForWindow(w.hwnd)), 96); };
    // A negative height asks for that character height rather than that cell height; every control
    // gets this one font.
    win::UniqueFont font(win::CreateFontW(-scale(kFontHeight), 0, 0, 0, win::FW_NORMAL, 0, 0, 0, win::DEFAULT_CHARSET,
                                          win::OUT_DEFAULT_PRECIS, win::CLIP_DEFAULT_PRECIS, win::CLEARTYPE_QUALITY,
                                          0, u"Segoe UI"));
    for (const auto& p : kControlPlacements) {
        win::HWND control = ControlHandle(w, p.control);
        win::MoveWindow(control, scale(p.x), scale(p.y), scale(p.width), scale(p.height), 1);
        win::SendMessageW(control, win::WM_SETFONT, reinterpret_cast<win::WPARAM>(font.get()), 1);
    }
    // The three buttons that stay hidden until a read offers them are placed the same way, from
    // their own placements.
    for (const auto& p : {kActionButtonPlacement, kCancelButtonPlacement, kRestoreButtonPlacement}) {
        win::HWND control = ControlHandle(w, p.control);
        win::MoveWindow(control, scale(p.x), scale(p.y), scale(p.width), scale(p.height), 1);
        win::SendMessageW(control, win::WM_SETFONT, reinterpret_cast<win::WPARAM>(font.get()), 1);
    }
    // Only now does no control use the old font any more.
    w.font = std::move(font);
    const auto& m = kDiskMapPlacement;
    // The map gets the DPI as well, not only its rectangle.
    w.diskMap.Place(scale(m.x), scale(m.y), scale(m.width), scale(m.height), win::GetDpiForWindow(w.hwnd));
}

// Runs after creation and after each read, then refreshes the amount-dependent parts through
// UpdateAmount.
void UpdateTexts(MainWindow& w) {
    win::SetWindowTextW(w.hwnd, Pick(window_text::kTitle, w.useChinese));
    win::SetWindowTextW(w.applyButton, Pick(window_text::kApply, w.useChinese));
    win::SetWindowTextW(w.cancelButton, Pick(cancel_text::kCancelButton, w.useChinese));
    win::SetWindowTextW(w.restoreButton, Pick(cancel_text::kRestoreButton, w.useChinese));
    SetText(w.windowsRow, WindowsRowText(w.useChinese, w.snapshot));
    SetText(w.dataRow, DataRowText(w.useChinese, w.snapshot));
    UpdateAmount(w);
}

// The slider's position becomes an amount between amountFloor and amountCeiling, both of which
// ConfigureSlider sets.
std::uint64_t ChosenAmount(const MainWindow& w) {
    auto position = static_cast<std::int64_t>(win::SendMessageW(w.slider, win::TBM_GETPOS, 0, 0));
    return AmountAtPosition(w.amountFloor, w.amountCeiling, position);
}

// Refreshes everything that depends on the chosen amount, busy or confirming. Every change to
// those states calls it, so the enable states keep up.
void UpdateAmount(MainWindow& w) {
    std::uint64_t amount = ChosenAmount(w);
    SetText(w.amountText, AmountText(w.useChinese, amount));
    SetText(w.afterText, AfterResizeText(w.useChinese, w.snapshot, amount));
    win::EnableWindow(w.slider, IsSliderEnabled(w.busy, w.confirming, w.sliderSteps) ? 1 : 0);
    win::EnableWindow(w.applyButton, IsApplyEnabled(w.busy, w.confirming, amount) ? 1 : 0);
    w.diskMap.Show(w.snapshot, amount, w.useChinese);
    // The action button works only while the window is idle and something is offered.
    win::EnableWindow(w.actionButton, !w.busy && !w.confirming && w.offered != ResizeAction::None ? 1 : 0);
    UpdateHandoffButtons(w);
}

void UpdateHandoffButtons(MainWindow& w) {
    const bool idle = !w.busy && !w.confirming;
    // Cancel wins over restore: restore shows only when the read offers no cancel. SW_SHOWNA shows
    // a button without taking activation.
    win::ShowWindow(w.cancelButton, w.cancelable ? win::SW_SHOWNA : win::SW_HIDE);
    win::ShowWindow(w.restoreButton, w.restorable && !w.cancelable ? win::SW_SHOWNA : win::SW_HIDE);
    // Both stay disabled while the window is busy or confirming, whether shown or not.
    win::EnableWindow(w.cancelButton, idle ? 1 : 0);
    win::EnableWindow(w.restoreButton, idle ? 1 : 0);
}

// Called after each read. None hides the button, and UpdateAmount sets its enable state.
void ShowOffer(MainWindow& w, ResizeAction offered) {
    w.offered = offered;
    SetText(w.actionButton, ActionButtonText(w.useChinese, offered));
    win::ShowWindow(w.actionButton, offered != ResizeAction::None ? win::SW_SHOWNA : win::SW_HIDE);
}

// Runs once per read, before the offer and the texts are refreshed. It edits the stored snapshot
// itself, so later code that reads the snapshot sees the zeroes too.
void ConfigureSlider(MainWindow& w, bool offerNothing) {
    // A registered request owns the space already (or whether one is registered is not
    // known): offer nothing until a read says otherwise.
    if (offerNothing) {
        w.snapshot.unallocatedIncrease = 0;
        w.snapshot.maximumIncrease = 0;
    }
    // The amount range, and from it the slider steps, come from the snapshot's increases.
    const AmountRange offered = OfferedAmounts(w.snapshot);
    w.amountFloor = offered.floor;
    w.amountCeiling = offered.ceiling;
    SliderSetup setup = PlanSlider(w.amountFloor, w.amountCeiling);
    w.sliderSteps = setup.steps;
    // The trackbar's minimum stays at its default of zero; a wParam of 1 asks for a redraw.
    win::SendMessageW(w.slider, win::TBM_SETRANGEMAX, 1, static_cast<win::LPARAM>(setup.rangeMax));
    // A page is one step, so clicking the channel or pressing Page Up or Page Down moves one
    // position.
    win::SendMessageW(w.slider, win::TBM_SETPAGESIZE, 0, 1);
    win::SendMessageW(w.slider, win::TBM_SETPOS, 1, static_cast<win::LPARAM>(setup.position));
}

void SetStatus(MainWindow& w, const char16_t* text) { win::SetWindowTextW(w.statusText, text); }

}  // namespace velta
