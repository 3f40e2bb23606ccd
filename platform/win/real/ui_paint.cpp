// The disk map's painting calls, forwarded to user32 and gdi32.
#define _WIN32_WINNT 0x0A00
// Both version macros at 0x0A00 match ui.cpp, so both files see the same platform declarations.
#define WINVER 0x0A00
#include "platform/win/real/prelude.h"

#include <cstddef>

#include "platform/win/ui_paint.h"

namespace win {

namespace {

// rcPaint is the field read after BeginPaint, so its offset is checked along with the total size.
static_assert(sizeof(PAINTSTRUCT) == sizeof(::PAINTSTRUCT) &&
              offsetof(PAINTSTRUCT, rcPaint) == offsetof(::PAINTSTRUCT, rcPaint));
static_assert(sizeof(HIGHCONTRASTW) == sizeof(::HIGHCONTRASTW) &&
              offsetof(HIGHCONTRASTW, dwFlags) == offsetof(::HIGHCONTRASTW, dwFlags));

template <typename T>
T To(auto* p) {
    return reinterpret_cast<T>(p);
}

::HWND H(HWND w) { return reinterpret_cast<::HWND>(w); }
::HDC D(HDC dc) { return reinterpret_cast<::HDC>(dc); }

}  // namespace

// Returns null on failure; every successful call must be paired with EndPaint on the same window
// and PAINTSTRUCT.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint) { return To<HDC>(::BeginPaint(H(window), To<::PAINTSTRUCT*>(paint))); }
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) { return ::EndPaint(H(window), To<const ::PAINTSTRUCT*>(paint)); }
BOOL GetClientRect(HWND window, RECT* rect) { return ::GetClientRect(H(window), To<::RECT*>(rect)); }
// A null rect invalidates the whole client area.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    return ::InvalidateRect(H(window), To<const ::RECT*>(rect), erase);
}
BOOL IsWindowVisible(HWND window) { return ::IsWindowVisible(H(window)); }

// Brushes made here must be released with DeleteObject, unlike system colour brushes.
HBRUSH CreateSolidBrush(COLORREF color) { return To<HBRUSH>(::CreateSolidBrush(color)); }
HBRUSH CreateHatchBrush(int hatch, COLORREF color) { return To<HBRUSH>(::CreateHatchBrush(hatch, color)); }
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    return ::FillRect(D(dc), To<const ::RECT*>(rect), To<::HBRUSH>(brush));
}
// Returns the previously selected object, which is selected back in before the new one is deleted.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) { return ::SelectObject(D(dc), static_cast<::HGDIOBJ>(object)); }
COLORREF SetBkColor(HDC dc, COLORREF color) { return ::SetBkColor(D(dc), color); }
// A length of -1 draws up to the terminating null.
int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format) {
    return ::DrawTextW(D(dc), W(text), length, To<::RECT*>(rect), format);
}

HDC CreateCompatibleDC(HDC dc) { return To<HDC>(::CreateCompatibleDC(D(dc))); }
BOOL DeleteDC(HDC dc) { return ::DeleteDC(D(dc)); }
// Pass the window's DC, not the memory DC: a fresh memory DC holds a 1x1 monochrome bitmap, so a
// bitmap made from it would be monochrome.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    return To<HBITMAP>(::CreateCompatibleBitmap(D(dc), width, height));
}
// With SRCCOPY, the source pixels replace the target's unchanged.
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
    return ::BitBlt(D(target), x, y, width, height, D(source), sourceX, sourceY, rop);
}

}  // namespace win
