#pragma once
// Textures and surfaces filled texel by texel on the CPU through LockRect: from a generator,
// from a colour array or with one colour, and alpha derived from colour. The layouts are those
// of ReadTexel and WriteTexel (Graphics/Texels.h); any other format, block-compressed ones
// included, is neither locked nor changed. Triples are written as (r, g, b), or (U, V, ignored)
// for V8U8 and (U, V, L) for L6V5U5; a layout with an alpha (or X) field gets
// trunc((r + g + b) x 0.33333334 x its maximum) there.

#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"

#include <functional>
#include <vector>

// Writes the colour of texel (x, y) of mip level `level`.
using TexelGenerator = std::function<void(D3DXVECTOR3& colour, UINT level, UINT x, UINT y)>;
// Columns of colour triples: element [x][y] is texel (x, y); every level reads its top-left part.
using ColourColumns = std::vector<std::vector<D3DXVECTOR3>>;

// Every level, x outer and y inner; a level that does not lock is skipped. An empty generator
// throws std::bad_function_call before anything is locked.
void FillTextureFromGenerator(IDirect3DTexture9* pTexture, const TexelGenerator& generator);
// Every level from the array; an array that does not cover a level is logged and ends the fill
// there (level 0 is the largest, so nothing is written when it does not cover that).
void FillTextureFromVectors(IDirect3DTexture9* pTexture, const ColourColumns& colours);
// The surface from the array: the failed LockRect's result, D3DERR_INVALIDCALL (logged, no
// lock) for an array smaller than the surface, else D3D_OK.
HRESULT FillSurfaceFromVectors(IDirect3DSurface9* pSurface, const ColourColumns& colours);
// Every texel to colour, its alpha (where the layout has one) to trunc(a x maximum): the failed
// LockRect's result, else D3D_OK.
HRESULT FillSurfaceWithColor(IDirect3DSurface9* pSurface, const D3DXCOLOR& colour);
// The alpha (or X) field of every texel from the mean of its colour fields; layouts without
// one are locked and left as they are.
void AlphaFromColorSurface(IDirect3DSurface9* pSurface);
