/*
 * Computes the byte size of a vertex from its FVF code by adding up the position, the optional
 * fields and the texture coordinate sets. XYZ with a normal and one default set gives 12 + 12 + 8
 * = 32.
 */
#include "Platform/D3DX9Mesh.h"

#include <algorithm>

namespace {

UINT PositionSize(DWORD fvf) {
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ: return 12;
    case D3DFVF_XYZRHW: return 16;
    case D3DFVF_XYZW: return 16;
    case D3DFVF_XYZB1: return 16;
    case D3DFVF_XYZB2: return 20;
    case D3DFVF_XYZB3: return 24;
    case D3DFVF_XYZB4: return 28;
    case D3DFVF_XYZB5: return 32;
    default: return 0;
  }
}

UINT TexCoordSetSize(DWORD fvf, DWORD set) {
  // Each set has two format bits, starting at bit 16, so set 7 uses bits 30 and 31. Two floats are
  // encoded as zero, hence the default of 8.
  switch ((fvf >> (set * 2 + 16)) & 3) {
    case D3DFVF_TEXTUREFORMAT1: return 4;
    case D3DFVF_TEXTUREFORMAT3: return 12;
    case D3DFVF_TEXTUREFORMAT4: return 16;
    default: return 8;
  }
}

}  // namespace

UINT D3DXGetFVFVertexSize(DWORD fvf) {
  UINT size = PositionSize(fvf);
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  // Counts 9 to 15 have no size bits; reading them would shift past the 32-bit word.
  const DWORD sets = std::min<DWORD>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  for (DWORD set = 0; set < sets; ++set) size += TexCoordSetSize(fvf, set);
  return size;
}
