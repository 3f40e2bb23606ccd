// The window's calls, forwarded to user32, gdi32, comctl32 and shell32.
#define _WIN32_WINNT 0x0A00
// Both version macros at 0x0A00 expose the Windows 10 declarations this file calls, such as
// GetDpiForWindow and AdjustWindowRectExForDpi.
#define WINVER 0x0A00
#include "platform/win/real/prelude.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstddef>
#include <memory>
#include <new>

#include "platform/win/ui.h"

namespace win {

namespace {

// True when both types have the same size and ours needs no stricter alignment than the
// platform's.
template <typename Ours, typename Theirs>
constexpr bool SameSize() {
    return sizeof(Ours) == sizeof(Theirs) && alignof(Ours) <= alignof(Theirs);
}

static_assert(SameSize<POINT, ::POINT>() && SameSize<RECT, ::RECT>());
static_assert(SameSize<MSG, ::MSG>() && offsetof(MSG, pt) == offsetof(::MSG, pt));
static_assert(SameSize<WNDCLASSW, ::WNDCLASSW>() &&
              offsetof(WNDCLASSW, lpszClassName) == offsetof(::WNDCLASSW, lpszClassName));
// CREATESTRUCTW is compared by size alone plus the offset of lpCreateParams, the field read when a
// window is created.
static_assert(sizeof(CREATESTRUCTW) == sizeof(::CREATESTRUCTW) &&
              offsetof(CREATESTRUCTW, lpCreateParams) == offsetof(::CREATESTRUCTW, lpCreateParams));
static_assert(SameSize<INITCOMMONCONTROLSEX, ::INITCOMMONCONTROLSEX>());
static_assert(SameSize<MONITORINFO, ::MONITORINFO>() && offsetof(MONITORINFO, rcWork) == offsetof(::MONITORINFO, rcWork));
static_assert(SameSize<SHSTOCKICONINFO, ::SHSTOCKICONINFO>() &&
              offsetof(SHSTOCKICONINFO, hIcon) == offsetof(::SHSTOCKICONINFO, hIcon));
// The packed task-dialog records are checked by total size and by four offsets that run up to
// cxWidth, the last field, so a shift anywhere before them fails to compile.
static_assert(sizeof(TASKDIALOG_BUTTON) == sizeof(::TASKDIALOG_BUTTON));
static_assert(sizeof(TASKDIALOGCONFIG) == sizeof(::TASKDIALOGCONFIG));
static_assert(offsetof(TASKDIALOGCONFIG, pButtons) == offsetof(::TASKDIALOGCONFIG, pButtons));
static_assert(offsetof(TASKDIALOGCONFIG, pfCallback) == offsetof(::TASKDIALOGCONFIG, pfCallback));
static_assert(offsetof(TASKDIALOGCONFIG, lpCallbackData) == offsetof(::TASKDIALOGCONFIG, lpCallbackData));
static_assert(offsetof(TASKDIALOGCONFIG, cxWidth) == offsetof(::TASKDIALOGCONFIG, cxWidth));

// Reinterprets any pointer as T; it is used wherever the two layers' handle or structure types
// differ only in name.
template <typename T>
T To(auto* p) {
    return reinterpret_cast<T>(p);
}

::HWND H(HWND w) { return reinterpret_cast<::HWND>(w); }
// Converts a returned platform handle back to this layer's HWND.
HWND Ours(::HWND w) { return reinterpret_cast<HWND>(w); }

// CreateThread hands the new thread a single LPVOID, so routine and parameter travel together in
// one heap record that the new thread owns.
struct ThreadStart {
    THREAD_START_ROUTINE routine;
    void* parameter;
};

::DWORD WINAPI ThreadEntry(::LPVOID p) {
    // Taking ownership first frees the record once the routine returns, since nothing else keeps
    // it.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(p));
    // The routine's return value becomes the thread's exit code.
    return start->routine(start->parameter);
}

}  // namespace

ATOM RegisterClassW(const WNDCLASSW* windowClass) { return ::RegisterClassW(To<const ::WNDCLASSW*>(windowClass)); }

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    // instance is a void* here, so a static_cast suffices; parent and menu are distinct pointer
    // types and need a reinterpret_cast. param reaches the window procedure as
    // CREATESTRUCTW::lpCreateParams.
    return Ours(::CreateWindowExW(exStyle, W(className), W(windowName), style, x, y, width, height, H(parent),
                                  To<::HMENU>(menu), static_cast<::HINSTANCE>(instance), param));
}
BOOL ShowWindow(HWND window, int command) { return ::ShowWindow(H(window), command); }
BOOL DestroyWindow(HWND window) { return ::DestroyWindow(H(window)); }
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(H(window), message, wParam, lParam);
}
// The BOOL is passed through untouched: 0 means WM_QUIT, -1 means an error, so callers must not
// treat every nonzero value as a message.
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    return ::GetMessageW(To<::MSG*>(message), H(window), filterMin, filterMax);
}
// When this returns nonzero, the message has already been handled, for example as tab navigation,
// and must not also be translated and dispatched.
BOOL IsDialogMessageW(HWND dialog, MSG* message) { return ::IsDialogMessageW(H(dialog), To<::MSG*>(message)); }
BOOL TranslateMessage(const MSG* message) { return ::TranslateMessage(To<const ::MSG*>(message)); }
LRESULT DispatchMessageW(const MSG* message) { return ::DispatchMessageW(To<const ::MSG*>(message)); }
void PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(H(window), message, wParam, lParam);
}
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(H(window), message, wParam, lParam);
}
LONG_PTR GetWindowLongPtrW(HWND window, int index) { return ::GetWindowLongPtrW(H(window), index); }
// Returns the previous value, so a return of 0 alone does not distinguish an old value of 0 from a
// failure.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    return ::SetWindowLongPtrW(H(window), index, value);
}
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(H(window), H(insertAfter), x, y, cx, cy, flags);
}
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return ::MoveWindow(H(window), x, y, width, height, repaint);
}
BOOL GetWindowRect(HWND window, RECT* rect) { return ::GetWindowRect(H(window), To<::RECT*>(rect)); }
BOOL SetWindowTextW(HWND window, LPCWSTR text) { return ::SetWindowTextW(H(window), W(text)); }
BOOL EnableWindow(HWND window, BOOL enable) { return ::EnableWindow(H(window), enable); }
BOOL IsWindowEnabled(HWND window) { return ::IsWindowEnabled(H(window)); }
HWND SetFocus(HWND window) { return Ours(::SetFocus(H(window))); }
HWND GetForegroundWindow() { return Ours(::GetForegroundWindow()); }
// name may be an integer resource id cast to a pointer, such as IDC_ARROW.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    return To<HCURSOR>(::LoadCursorW(static_cast<::HINSTANCE>(instance), W(name)));
}

UINT GetDpiForSystem() { return ::GetDpiForSystem(); }
UINT GetDpiForWindow(HWND window) { return ::GetDpiForWindow(H(window)); }
BOOL AdjustWindowRectExForDpi(RECT* rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi) {
    return ::AdjustWindowRectExForDpi(To<::RECT*>(rect), style, menu, exStyle, dpi);
}
BOOL SystemParametersInfoW(UINT action, UINT param, void* value, UINT winIni) {
    return ::SystemParametersInfoW(action, param, value, winIni);
}
HMONITOR MonitorFromWindow(HWND window, DWORD flags) { return To<HMONITOR>(::MonitorFromWindow(H(window), flags)); }
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    return ::GetMonitorInfoW(To<::HMONITOR>(monitor), To<::MONITORINFO*>(info));
}
// Computes number*numerator/denominator with a 64-bit intermediate and rounds: MulDiv(9, 144, 96)
// gives 1296/96 = 13.5, rounded to 14. It returns -1 on overflow or a zero denominator.
int MulDiv(int number, int numerator, int denominator) { return ::MulDiv(number, numerator, denominator); }

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
    return To<HFONT>(::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                                   charSet, outPrecision, clipPrecision, quality, pitchAndFamily, W(faceName)));
}
BOOL DeleteObject(HGDIOBJ object) { return ::DeleteObject(static_cast<::HGDIOBJ>(object)); }
BOOL DestroyIcon(HICON icon) { return ::DestroyIcon(To<::HICON>(icon)); }
int SetBkMode(HDC dc, int mode) { return ::SetBkMode(To<::HDC>(dc), mode); }
COLORREF SetTextColor(HDC dc, COLORREF color) { return ::SetTextColor(To<::HDC>(dc), color); }
DWORD GetSysColor(int index) { return ::GetSysColor(index); }
HBRUSH GetSysColorBrush(int index) { return To<HBRUSH>(::GetSysColorBrush(index)); }
HRESULT SHGetStockIconInfo(int stockIconId, UINT flags, SHSTOCKICONINFO* info) {
    // The int is converted to the platform's enum; the caller sets info->cbSize beforehand and
    // later releases the returned icon with DestroyIcon.
    return ::SHGetStockIconInfo(static_cast<::SHSTOCKICONID>(stockIconId), flags, To<::SHSTOCKICONINFO*>(info));
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
    return ::InitCommonControlsEx(To<const ::INITCOMMONCONTROLSEX*>(controls));
}
HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton, BOOL* verified) {
    // button and radioButton are plain int pointers on both sides; only verified needs a cast
    // between the two BOOL types.
    return ::TaskDialogIndirect(To<const ::TASKDIALOGCONFIG*>(config), button, radioButton,
                                reinterpret_cast<::BOOL*>(verified));
}

void Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

// Thread creation has three steps: allocate the record, start the thread, then give up ownership
// of the record.
bool StartDetachedThread(THREAD_START_ROUTINE routine, void* parameter) {
    // nothrow makes a failed allocation return false instead of throwing.
    std::unique_ptr<ThreadStart> start(new (std::nothrow) ThreadStart{routine, parameter});
    if (!start) return false;
    ::HANDLE thread = ::CreateThread(nullptr, 0, ThreadEntry, start.get(), 0, nullptr);
    // On failure, start still owns the record and frees it when this returns.
    if (thread == nullptr) return false;
    start.release();  // the thread owns it now
    ::CloseHandle(thread);
    // Closing the handle does not stop the thread; it only means no one can wait on it.
    return true;
}

}  // namespace win
