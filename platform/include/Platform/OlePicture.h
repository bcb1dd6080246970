#pragma once
// OLE pictures: a stream over a global memory block and a picture loaded from it (JPEG, PNG,
// BMP or GIF, decoded with stb_image) that draws itself scaled into a window's device context.
// Sizes are in HIMETRIC units (0.01 mm) at 96 pixels per inch: pixels x 2540 / 96, rounded.

#include "Platform/Errors.h"
#include "Platform/Memory.h"
#include "Platform/Types.h"
#include "Platform/Unknown.h"

using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;

#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u
#define PICTYPE_BITMAP 1
#define CTL_E_INVALIDPICTURE FB_HR(0x800A01E1)
#define STG_E_INVALIDFUNCTION FB_HR(0x80030001)

// A byte stream; only what picture loading reads is offered.
struct IStream : IUnknown {
  // Copies up to size bytes from the position on and advances it; S_OK, or S_FALSE when fewer
  // bytes were left. *read (when given) gets the count.
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  // Moves the position (STREAM_SEEK_*); *position (when given) gets the new one.
  // STG_E_INVALIDFUNCTION before the start.
  virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* position) = 0;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;

// A loaded picture.
struct IPicture : IUnknown {
  // PICTYPE_BITMAP.
  virtual HRESULT get_Type(SHORT* type) = 0;
  // The width and height in HIMETRIC.
  virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
  virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
  // Draws the source rectangle (HIMETRIC, y counted up from the picture's bottom edge, so a
  // source at y = height with a negative height is upright) scaled into the destination
  // rectangle (pixels) of a window's device context. E_INVALIDARG for an empty destination, a
  // zero source size or a context that draws into no window; E_FAIL when the window cannot be
  // drawn into.
  virtual HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                         OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT bounds) = 0;

 protected:
  ~IPicture() = default;
};
using LPPICTURE = IPicture*;

extern const IID IID_IStream;
extern const IID IID_IPicture;

// A stream over the block (a new zeroed movable one when global is null); with deleteOnRelease
// the stream frees the block when its last reference goes. E_INVALIDARG for a handle that is no
// block, E_POINTER without out.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, LPSTREAM* out);
// Reads size bytes (0: to the end) from the stream's position and decodes them into a picture
// handed out as iid. CTL_E_INVALIDPICTURE when they are no picture, E_NOINTERFACE for another
// iid, E_POINTER without stream or out; *out is null on every failure.
HRESULT OleLoadPicture(LPSTREAM stream, LONG size, BOOL runMode, REFIID iid, LPVOID* out);
