// The GDI calls of a window that paints itself (the disk map): painting, brushes, text and an
// off-screen bitmap, and the high-contrast setting. Types have the published x64 layouts.
#pragma once

#include <cstdint>

#include "platform/win/types.h"
#include "platform/win/ui.h"

namespace win {

struct HBITMAP__;
using HBITMAP = HBITMAP__*;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct HIGHCONTRASTW {
    UINT cbSize;
    DWORD dwFlags;
    LPWSTR lpszDefaultScheme;
};

static_assert(sizeof(PAINTSTRUCT) == 72);
static_assert(sizeof(HIGHCONTRASTW) == 16);

HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL IsWindowVisible(HWND window);

HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
COLORREF SetBkColor(HDC dc, COLORREF color);
int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format);

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);

}  // namespace win
