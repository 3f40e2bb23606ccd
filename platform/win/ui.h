// The user-interface calls of the desktop program's window: windows and messages, DPI,
// fonts and colours, common controls (trackbar, task dialog) and the shell's stock icons.
// Types have the published x64 layouts; the real forwarders check them against the platform's.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

namespace win {

// Each handle kind points to its own never-defined struct, so a window handle cannot silently pass
// where a font or brush handle is expected.
struct HWND__;
using HWND = HWND__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HDC__;
using HDC = HDC__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
using HGDIOBJ = void*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using ATOM = WORD;
using COLORREF = DWORD;

// x64 has one calling convention, so these match the platform's callback types.
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using PFTASKDIALOGCALLBACK = HRESULT (*)(HWND, UINT, WPARAM, LPARAM, LONG_PTR);
using THREAD_START_ROUTINE = DWORD (*)(void*);

struct POINT {
    LONG x;
    LONG y;
};

// right and bottom lie just past the rectangle, so width is right - left; for example, left 10 and
// right 110 give 100.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// x64 layout: hwnd at 0, message at 8 with 4 bytes of padding, wParam at 16, lParam at 24, time at
// 32, pt at 36, lPrivate at 44, for 48 bytes in all.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    DWORD lPrivate;
};

// style takes 4 bytes plus 4 of padding, so lpfnWndProc starts at 8; the two ints share bytes 16
// to 23, and the five 8-byte fields that follow end at 72.
struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

// The order cy, cx, y, x is reversed from CreateWindowExW's parameters and must stay so to match
// the platform layout.
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};

// The caller sets cbSize to 40 (4 + 16 + 16 + 4) before calling GetMonitorInfoW.
struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};

// cbSize is followed by 4 bytes of padding so hIcon sits at 8; 4 + 4 + 8 + 4 + 4 + 520 bytes of
// szPath gives 544.
struct SHSTOCKICONINFO {
    DWORD cbSize;
    HICON hIcon;
    int iSysImageIndex;
    int iIcon;
    WCHAR szPath[260];
};

// The task dialog's records are byte-packed.
#pragma pack(push, 1)
struct TASKDIALOG_BUTTON {
    // Packed, so the text pointer follows the ID at offset 4, for 12 bytes.
    int nButtonID;
    LPCWSTR pszButtonText;
};

// With no padding, the fields add up to exactly 160 bytes, and cxWidth sits at offset 156.
struct TASKDIALOGCONFIG {
    UINT cbSize;
    HWND hwndParent;
    HINSTANCE hInstance;
    DWORD dwFlags;
    DWORD dwCommonButtons;
    LPCWSTR pszWindowTitle;
    LPCWSTR pszMainIcon;  // an icon handle or a resource id, here an id
    LPCWSTR pszMainInstruction;
    LPCWSTR pszContent;
    // The number of entries that pButtons points to; the same rule pairs cRadioButtons with
    // pRadioButtons.
    UINT cButtons;
    const TASKDIALOG_BUTTON* pButtons;
    int nDefaultButton;
    UINT cRadioButtons;
    const TASKDIALOG_BUTTON* pRadioButtons;
    int nDefaultRadioButton;
    LPCWSTR pszVerificationText;
    LPCWSTR pszExpandedInformation;
    LPCWSTR pszExpandedControlText;
    LPCWSTR pszCollapsedControlText;
    LPCWSTR pszFooterIcon;
    LPCWSTR pszFooter;
    PFTASKDIALOGCALLBACK pfCallback;
    LONG_PTR lpCallbackData;
    UINT cxWidth;
};
#pragma pack(pop)

// These sizes are checked here without any platform header; ui.cpp separately checks them against
// the platform's own types.
static_assert(sizeof(MSG) == 48);
static_assert(sizeof(WNDCLASSW) == 72);
static_assert(sizeof(MONITORINFO) == 40);
static_assert(sizeof(SHSTOCKICONINFO) == 544);
static_assert(sizeof(TASKDIALOG_BUTTON) == 12);
static_assert(sizeof(TASKDIALOGCONFIG) == 160);

// Windows and messages.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL ShowWindow(HWND window, int command);
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
BOOL IsDialogMessageW(HWND dialog, MSG* message);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
void PostQuitMessage(int exitCode);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// The index GWLP_USERDATA stores a per-window value, such as a pointer to the window's object.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
HWND SetFocus(HWND window);
HWND GetForegroundWindow();
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);

// DPI, monitors and system settings.
UINT GetDpiForSystem();
UINT GetDpiForWindow(HWND window);
BOOL AdjustWindowRectExForDpi(RECT* rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi);
BOOL SystemParametersInfoW(UINT action, UINT param, void* value, UINT winIni);
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
int MulDiv(int number, int numerator, int denominator);

// Fonts, colours and icons.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
BOOL DeleteObject(HGDIOBJ object);
BOOL DestroyIcon(HICON icon);
int SetBkMode(HDC dc, int mode);
COLORREF SetTextColor(HDC dc, COLORREF color);
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
// stockIconId takes SIID_ values, and flags takes SHGSI_ bits.
HRESULT SHGetStockIconInfo(int stockIconId, UINT flags, SHSTOCKICONINFO* info);

// Common controls.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);
// button receives the pressed button's ID, either a common one such as IDOK or an nButtonID from
// pButtons.
HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton, BOOL* verified);

// Starts a thread that nobody waits for: its handle is closed at once. False when no thread
// could be started.
bool StartDetachedThread(THREAD_START_ROUTINE routine, void* parameter);
void Sleep(DWORD milliseconds);

}  // namespace win
