#pragma once
// Memory layout of the Direct3D formats and their GL counterparts.

#include "Platform/D3D9Types.h"

#include <cstdint>
#include <vector>

namespace platform::d3d9 {

struct FormatInfo {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  int blockBytes = 0;   // bytes per pixel, or per 4 x 4 block when compressed
  bool compressed = false;
  bool depth = false;
  bool stencil = false;
  // GL: internal format, pixel format and type of an upload (format 0 when converted on the CPU,
  // into RGBA of the type given, unsigned bytes when 0).
  unsigned glInternal = 0, glFormat = 0, glType = 0;
  int swizzle[4] = {0, 0, 0, 0};  // GL swizzle (0: identity)
  bool renderable = false;        // usable as a render target
};

// The format's description; null for a format the layer does not handle.
const FormatInfo* FindFormat(D3DFORMAT format);
// The colour-write bits (D3DCOLORWRITEENABLE_*) of the channels the format stores: a clear whose
// write mask holds them all replaces the whole pixel.
DWORD StoredChannels(const FormatInfo& info);
// Bytes of one row of pixels (or of blocks) of width pixels.
UINT RowPitch(const FormatInfo& info, UINT width);
// Number of rows (or block rows) of height pixels.
UINT RowCount(const FormatInfo& info, UINT height);
// A format without a GL upload (glFormat 0) converted to four bytes per pixel, R, G, B, A, rows
// top-down: unsigned, or signed (snorm) where the format's glType is GL_BYTE.
std::vector<std::uint8_t> ConvertToRGBA8(const FormatInfo& info, const std::uint8_t* bits, UINT width, UINT height,
                                         UINT pitch);

}  // namespace platform::d3d9
