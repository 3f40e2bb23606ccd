// The main window: its class, its placement at the system DPI, the message loop and the
// window procedure.
#include "app/ui/main_window.h"

#include "app/ui/texts.h"
#include "app/ui/win32/main_window_state.h"
#include "platform/win/ui_constants.h"

namespace velta {

namespace {

constexpr const char16_t* kClassName = u"VeltamoorWindow";
// Fixed size: no sizing border and no maximize box.
constexpr win::DWORD kWindowStyle = win::WS_CAPTION | win::WS_SYSMENU | win::WS_MINIMIZEBOX;
// The same style pair goes to AdjustWindowRectExForDpi and to CreateWindowExW, so the computed
// outer size matches the frame that is created.
constexpr win::DWORD kWindowExStyle = win::WS_EX_CONTROLPARENT;

// Returns null until WM_NCCREATE stores the pointer, and again once the message loop clears it
// after a GetMessage error.
MainWindow* StateOf(win::HWND window) {
    return reinterpret_cast<MainWindow*>(win::GetWindowLongPtrW(window, win::GWLP_USERDATA));
}

win::LRESULT HandleMessage(MainWindow& w, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
    // Controls must exist before LayoutControls moves them and gives them the font; the texts come
    // last.
    case win::WM_CREATE:
        CreateControls(w);
        LayoutControls(w);
        UpdateTexts(w);
        return 0;
    case win::WM_DESTROY:
        win::PostQuitMessage(0);
        return 0;
    case win::WM_CLOSE:
        // Never while an operation runs or the dialog is open; an operation whose result
        // was lost runs no more.
        RecoverFromLostOperation(w);
        if (!w.busy && !w.confirming) win::DestroyWindow(w.hwnd);
        return 0;
    // The low word of wParam is the command id. Escape sends IDCANCEL (2), which matches none of
    // these and so does nothing; each action checks busy and confirming itself.
    case win::WM_COMMAND:
        if ((wParam & 0xFFFF) == static_cast<win::WPARAM>(win::IDOK)) ApplyAction(w);
        if ((wParam & 0xFFFF) == static_cast<win::WPARAM>(kCancelButtonId)) CancelAction(w);
        if ((wParam & 0xFFFF) == static_cast<win::WPARAM>(kRestoreButtonId)) RestoreAction(w);
        if ((wParam & 0xFFFF) == static_cast<win::WPARAM>(kResizeActionId)) ConfirmResizeAction(w);
        return 0;
    case win::WM_HSCROLL:
        // The trackbar reports through WM_HSCROLL, with its own handle in lParam.
        if (reinterpret_cast<win::HWND>(lParam) == w.slider && !w.busy && !w.confirming) UpdateAmount(w);
        return 0;
    // Static controls draw their text transparently on the same system brush the window class
    // paints with, so they match the background.
    case win::WM_CTLCOLORSTATIC: {
        auto dc = reinterpret_cast<win::HDC>(wParam);
        win::SetBkMode(dc, win::TRANSPARENT);
        win::SetTextColor(dc, win::GetSysColor(win::COLOR_WINDOWTEXT));
        return reinterpret_cast<win::LRESULT>(win::GetSysColorBrush(win::COLOR_WINDOW));
    }
    // lParam is the rectangle Windows suggests for the new DPI; LayoutControls then rescales every
    // control and makes a new font.
    case win::WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const win::RECT*>(lParam);
        win::SetWindowPos(w.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                          suggested->bottom - suggested->top, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
        LayoutControls(w);
        return 0;
    }
    case win::WM_SYSCOLORCHANGE:
    case win::WM_SETTINGCHANGE:
        // Colours or high contrast may have changed; the map paints with them.
        w.diskMap.Repaint();
        return win::DefWindowProcW(w.hwnd, message, wParam, lParam);
    // FinishOperation takes ownership of the OperationResult that the thread posted.
    case WM_OPERATION_DONE:
        FinishOperation(w, lParam);
        return 0;
    default:
        return win::DefWindowProcW(w.hwnd, message, wParam, lParam);
    }
}

}  // namespace

// WM_NCCREATE carries the MainWindow passed to CreateWindowExW, and storing it there lets every
// later message reach it. Messages that arrive before it, or after the pointer is cleared, get
// default handling.
win::LRESULT MainWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_NCCREATE) {
        auto* create = reinterpret_cast<const win::CREATESTRUCTW*>(lParam);
        auto* w = static_cast<MainWindow*>(create->lpCreateParams);
        w->hwnd = window;
        win::SetWindowLongPtrW(window, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(w));
        return win::DefWindowProcW(window, message, wParam, lParam);
    }
    MainWindow* w = StateOf(window);
    if (w == nullptr) return win::DefWindowProcW(window, message, wParam, lParam);
    return HandleMessage(*w, message, wParam, lParam);
}

// Returns 1 when setup fails, and otherwise the code carried by the quit message.
int RunMainWindow(win::HINSTANCE instance, bool useChinese) {
    win::INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    // ICC_BAR_CLASSES registers the trackbar class used for the slider.
    controls.dwICC = win::ICC_BAR_CLASSES;
    if (!win::InitCommonControlsEx(&controls)) return 1;

    win::WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = win::LoadCursorW(nullptr, win::IDC_ARROW);
    windowClass.hbrBackground = win::GetSysColorBrush(win::COLOR_WINDOW);
    windowClass.lpszClassName = kClassName;
    if (win::RegisterClassW(&windowClass) == 0) return 1;

    // Declared before the window so that it outlives it on every path.
    MainWindow state;
    state.useChinese = useChinese;

    // The size is fixed at the system DPI from 96-dpi units: at 144 dpi a width of 400 becomes
    // MulDiv(400, 144, 96) = 600 pixels. WM_DPICHANGED adjusts it later.
    const int dpi = static_cast<int>(win::GetDpiForSystem());
    win::RECT outer{0, 0, win::MulDiv(kClientWidth, dpi, 96), win::MulDiv(kClientHeightWithActions, dpi, 96)};
    win::AdjustWindowRectExForDpi(&outer, kWindowStyle, 0, kWindowExStyle, static_cast<win::UINT>(dpi));
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    win::RECT work{};
    // The window is centred in the primary monitor's work area, which leaves out the taskbar.
    win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &work, 0);
    const Point at = CentreInWorkArea(Rect{work.left, work.top, work.right, work.bottom}, width, height);

    win::HWND window = win::CreateWindowExW(kWindowExStyle, kClassName, Pick(window_text::kTitle, useChinese),
                                            kWindowStyle, at.x, at.y, width, height, nullptr, nullptr, instance,
                                            &state);
    if (window == nullptr) return 1;

    win::ShowWindow(window, win::SW_SHOWNORMAL);
    // The first read starts at once with amount zero; the window stays disabled until its result
    // arrives.
    StartOperation(state, 0);

    int exitCode = 1;
    win::MSG message{};
    for (;;) {
        const win::BOOL got = win::GetMessageW(&message, nullptr, 0, 0);
        // Zero means WM_QUIT, whose wParam is the 0 posted on WM_DESTROY.
        if (got == 0) {
            exitCode = static_cast<int>(message.wParam);
            break;
        }
        // GetMessageW returned -1. With the pointer cleared, the messages sent during destruction,
        // WM_DESTROY included, go to DefWindowProcW, so no quit message is posted and the loop
        // ends here instead.
        if (got < 0) {
            // The window must not outlive the state it points at.
            win::SetWindowLongPtrW(window, win::GWLP_USERDATA, 0);
            win::DestroyWindow(window);
            break;
        }
        // F5 rereads the volumes and is caught before dialog handling. While an operation runs, it
        // does so only if that operation's result was lost, in which case the window is made idle
        // first.
        if (message.message == win::WM_KEYDOWN && message.wParam == win::VK_F5 &&
            (!state.busy || RecoverFromLostOperation(state))) {
            StartOperation(state, 0);
            continue;
        }
        // IsDialogMessageW provides Tab between controls and turns Enter into IDOK for the default
        // Apply button.
        if (!win::IsDialogMessageW(window, &message)) {
            win::TranslateMessage(&message);
            win::DispatchMessageW(&message);
        }
    }
    return exitCode;
}

}  // namespace velta
