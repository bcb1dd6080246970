#pragma once
// Drawing objects as the system uses them: memory bitmaps read back with GetDIBits, stock and
// system-colour brushes (a window class's background), and device contexts that stand for a
// window or for the screen. Nothing here draws on the display.

#include "Platform/Types.h"

using HGDIOBJ = void*;

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_DESKTOP 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18

#define RGB(r, g, b) (static_cast<COLORREF>((static_cast<BYTE>(r)) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xFF))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFF))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFF))

#define BI_RGB 0u
#define DIB_RGB_COLORS 0u

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;  // bytes per row, rows padded to 16 bits
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
using LPBITMAP = BITMAP*;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

// The shared stock object (WHITE_BRUSH .. NULL_BRUSH); null for another index.
HGDIOBJ GetStockObject(int index);
// The colour of a display element (COLOR_*) in the platform's default scheme; 0 for another index.
// COLOR_BACKGROUND, the desktop colour, is the one kept in the store when there is one.
DWORD GetSysColor(int index);
// Keeps the desktop colour (COLOR_BACKGROUND) in the store, as "R G B" under
// HKEY_CURRENT_USER\Control Panel\Colors "Background"; FALSE with ERROR_NOT_SUPPORTED for
// another element (nothing is changed then).
BOOL SetSysColors(int count, const INT* elements, const COLORREF* colors);

namespace platform {
// Calls listener, on the calling thread, after each change of the desktop colour that
// SetSysColors makes in this process (what a keyed overlay shows through depends on it).
void AddDesktopColorListener(void (*listener)(COLORREF color));
}  // namespace platform
// The colour a brush fills with: a stock or system-colour ((HBRUSH)(COLOR_* + 1)) brush.
// FALSE for the null brush or a handle that is no brush.
BOOL GetBrushColor(HBRUSH brush, COLORREF* color);
// Frees a bitmap or brush (stock objects stay); FALSE with ERROR_INVALID_HANDLE otherwise.
BOOL DeleteObject(HGDIOBJ object);
// For a bitmap: fills a BITMAP (cb at least its size) and returns the bytes written; with buffer
// null returns the size needed. 0 with ERROR_INVALID_HANDLE for anything else.
int GetObjectA(HGDIOBJ object, int cb, LPVOID buffer);
// With bits null, fills info->bmiHeader with the bitmap's width, height (positive), bit count
// and image size and returns TRUE. Otherwise copies rows [start, start + lines) of the bitmap,
// counted from the bottom, into bits in the format of info->bmiHeader (BI_RGB, 1, 24 or 32 bits;
// rows padded to 32 bits; bottom-up unless biHeight is negative) and returns the rows copied;
// a 1-bit request also gets the two-colour table. 0 with ERROR_INVALID_PARAMETER or
// ERROR_INVALID_HANDLE.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage);
// A 32-bit colour (bitsPerPixel 32) or monochrome (1) bitmap of width x height, rows top-down
// (each padded to 16 bits); bits (null: zero) gives the first row's first byte.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);

// A device context of the window's client area (hwnd null: the screen).
HDC GetDC(HWND hwnd);
// Frees a device context from GetDC; 1 when it was one.
int ReleaseDC(HWND hwnd, HDC dc);
// A memory device context like dc.
HDC CreateCompatibleDC(HDC dc);
// Frees a device context from CreateCompatibleDC.
BOOL DeleteDC(HDC dc);
// The window a device context draws into (null for the screen or a memory context).
HWND WindowFromDC(HDC dc);
