// Constants of the user-interface calls, with their published values. The real forwarders
// never include this file: the platform headers define these names as macros.
#pragma once

#include <cstdint>

#include "platform/win/constants.h"
#include "platform/win/ui.h"
#include "platform/win/ui_paint.h"

namespace win {

// Messages.
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
constexpr UINT WM_SETTINGCHANGE = 0x001A;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_DPICHANGED = 0x02E0;
// Messages at WM_APP and above are free for the program's own use and do not clash with system
// messages.
constexpr UINT WM_APP = 0x8000;
constexpr UINT STM_SETICON = 0x0170;
// The trackbar messages are numbered from 0x0400 upward, the base used for control messages.
constexpr UINT TBM_GETPOS = 0x0400;
constexpr UINT TBM_SETPOS = 0x0405;
constexpr UINT TBM_SETRANGEMAX = 0x0408;
constexpr UINT TBM_SETPAGESIZE = 0x0415;

constexpr WPARAM VK_F5 = 0x74;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Window styles.
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr DWORD SS_ICON = 0x00000003;
constexpr DWORD SS_NOPREFIX = 0x00000080;
constexpr DWORD SS_CENTERIMAGE = 0x00000200;
constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001;
constexpr DWORD TBS_HORZ = 0x0000;
constexpr DWORD TBS_NOTICKS = 0x0010;

// A negative index selects the per-window user-data slot rather than a byte offset into the
// window's extra memory.
constexpr int GWLP_USERDATA = -21;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNA = 8;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
// An integer resource id carried in a pointer; LoadCursorW accepts it in place of a name.
inline const LPCWSTR IDC_ARROW = reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(32512));

// Colours and fonts.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
// Modes for SetBkMode: TRANSPARENT leaves the background behind text unpainted, while OPAQUE fills
// it with the background colour.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_HOTLIGHT = 26;
constexpr int FW_SEMIBOLD = 600;
constexpr int HS_FDIAGONAL = 2;
constexpr int HS_BDIAGONAL = 3;
constexpr int HS_DIAGCROSS = 5;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
// The raster operation BitBlt uses to copy the source pixels unchanged.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr UINT SPI_GETHIGHCONTRAST = 0x0042;
constexpr DWORD HCF_HIGHCONTRASTON = 0x00000001;
constexpr int FW_NORMAL = 400;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD CLEARTYPE_QUALITY = 5;

// Common controls and the shell.
constexpr DWORD ICC_BAR_CLASSES = 0x00000004;
constexpr int SIID_DRIVEFIXED = 8;
// These bits are ORed together to request the small icon handle.
constexpr UINT SHGSI_ICON = 0x000000100;
constexpr UINT SHGSI_SMALLICON = 0x000000001;
// The TDF_ flags are ORed into TASKDIALOGCONFIG::dwFlags.
constexpr DWORD TDF_ALLOW_DIALOG_CANCELLATION = 0x0008;
constexpr DWORD TDF_POSITION_RELATIVE_TO_WINDOW = 0x1000;
// The notification code the task dialog callback receives once the dialog exists.
constexpr UINT TDN_CREATED = 0;
// A resource id placed in pszMainIcon, which holds an id rather than a handle.
inline const LPCWSTR TD_WARNING_ICON = reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(0xFFFF));
// TaskDialogIndirect and SHGetStockIconInfo return this on success.
constexpr HRESULT S_OK = 0;

}  // namespace win
