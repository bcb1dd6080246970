#pragma once
// Icons and cursors. An icon resource is a whole .ico file stored under RT_GROUP_ICON
// (fb_resources: "100 RT_GROUP_ICON app.ico"); its 1-, 4-, 8-, 24- and 32-bit images are read
// (PNG images are skipped) and the one nearest the asked size is scaled to it. An HICON and an
// HCURSOR are the same kind of object.

#include "Platform/Gdi.h"
#include "Platform/Types.h"

#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u
#define IMAGE_CURSOR 2u

#define LR_DEFAULTCOLOR 0x00000000u
#define LR_MONOCHROME 0x00000001u
#define LR_LOADFROMFILE 0x00000010u
#define LR_DEFAULTSIZE 0x00000040u
#define LR_SHARED 0x00008000u

#define IDI_APPLICATION (reinterpret_cast<LPCSTR>(32512))
#define IDI_ERROR (reinterpret_cast<LPCSTR>(32513))
#define IDI_QUESTION (reinterpret_cast<LPCSTR>(32514))
#define IDI_WARNING (reinterpret_cast<LPCSTR>(32515))
#define IDI_INFORMATION (reinterpret_cast<LPCSTR>(32516))

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;   // 1 bit per pixel; twice the height (mask above, image below) without colour
  HBITMAP hbmColor;  // 32 bits per pixel; null for a monochrome cursor
};
using PICONINFO = ICONINFO*;

// LoadImageA(instance, name, IMAGE_ICON, SM_CXICON, SM_CYICON, LR_SHARED) for a program's icon;
// with instance null, a system icon (IDI_*).
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
// An icon of cx x cy (0: the image's own size, or the system size with LR_DEFAULTSIZE) from the
// program's icon resource name. LR_SHARED gives the same handle for the same resource and size,
// one that DestroyIcon leaves alone. Only IMAGE_ICON is supported: null with
// ERROR_NOT_SUPPORTED for another type, ERROR_RESOURCE_NAME_NOT_FOUND / ERROR_RESOURCE_TYPE_NOT_FOUND
// when there is no such resource, ERROR_INVALID_DATA when it is no readable .ico file.
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);
// Describes an icon or cursor with two new bitmaps, which the caller frees with DeleteObject.
// The hotspot of an icon is its centre. FALSE with ERROR_INVALID_CURSOR_HANDLE.
BOOL GetIconInfo(HICON icon, PICONINFO info);
// Frees an icon that is not shared; TRUE for a shared one, FALSE with
// ERROR_INVALID_CURSOR_HANDLE for a handle that is no icon.
BOOL DestroyIcon(HICON icon);
// As DestroyIcon.
BOOL DestroyCursor(HCURSOR cursor);

namespace platform {

// The pixels of an icon or cursor: width x height ARGB (0xAARRGGBB, not premultiplied), rows
// top-down; for a monochrome cursor the pixels are opaque black or white, transparent where
// its mask is set. Null for a handle that is no icon.
struct IconPixels {
  int width, height;
  int hotX, hotY;
  const std::uint32_t* argb;
  int systemShape;  // the IDC_* number of a system cursor, 0 otherwise
};
bool GetIconPixels(HICON icon, IconPixels* out);
// The shared system cursor for an IDC_* number, null for another.
HCURSOR SystemCursor(int id);

}  // namespace platform
