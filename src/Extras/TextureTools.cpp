#include "Extras/TextureTools.h"

#include "Graphics/Texels.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

constexpr float kThird = 0.33333334f;

// Writes one triple as the fills do: colour fields, then the mean into alpha.
void WriteTriple(const TexelRoutines& r, void* pRow, UINT x, const D3DXVECTOR3& c) {
  r.write(pRow, x, TexelColour{c.x, c.y, c.z, 0});
  if (r.writeAlpha) r.writeAlpha(pRow, x, (c.x + c.y + c.z) * kThird);
}

// Calls texel(row, x, y) for x outer and y inner over the locked rectangle.
template <typename Texel>
void ForEachTexel(const D3DLOCKED_RECT& locked, UINT width, UINT height, Texel texel) {
  for (UINT x = 0; x < width; ++x)
    for (UINT y = 0; y < height; ++y) texel(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, x, y);
}

// Whether the array has width columns of at least height triples; logged when not.
bool Covers(const ColourColumns& colours, UINT width, UINT height, const std::string& what) {
  std::size_t rows = height;
  for (UINT x = 0; x < width && x < colours.size(); ++x) rows = std::min(rows, colours[x].size());
  if (colours.size() >= width && rows >= height) return true;
  const std::size_t columns = std::min<std::size_t>(colours.size(), width);
  CLog::Print(GetMainLog(), "FAILED to fill %s: the colour array covers %zux%zu of its %ux%u texels\n", what.c_str(),
              columns, columns ? rows : 0, width, height);
  return false;
}

// Fills every level of the texture, texel(routines, row, level, x, y) per texel; stops at the
// first level for which accept(level, desc) is false.
template <typename Accept, typename Texel>
void FillLevels(IDirect3DTexture9* pTexture, Accept accept, Texel texel) {
  D3DSURFACE_DESC top{};
  if (FAILED(pTexture->GetLevelDesc(0, &top))) return;
  const TexelRoutines* r = FindTexelRoutines(top.Format);
  if (!r) return;
  for (UINT level = 0; level < pTexture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc{};
    if (FAILED(pTexture->GetLevelDesc(level, &desc))) continue;
    if (!accept(level, desc)) return;
    D3DLOCKED_RECT locked;
    if (FAILED(pTexture->LockRect(level, &locked, nullptr, 0))) continue;
    try {
      ForEachTexel(locked, desc.Width, desc.Height, [&](void* pRow, UINT x, UINT y) { texel(*r, pRow, level, x, y); });
    } catch (...) {
      pTexture->UnlockRect(level);  // a throwing generator leaves no level locked
      throw;
    }
    pTexture->UnlockRect(level);
  }
}

// Locks the surface of a handled layout and calls texel(routines, row, x, y) per texel; D3D_OK
// without a lock for other layouts; accept(desc) false gives D3DERR_INVALIDCALL without a lock.
template <typename Accept, typename Texel>
HRESULT FillSurface(IDirect3DSurface9* pSurface, Accept accept, Texel texel) {
  D3DSURFACE_DESC desc{};
  HRESULT hr = pSurface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  const TexelRoutines* r = FindTexelRoutines(desc.Format);
  if (!r) return D3D_OK;
  if (!accept(desc)) return D3DERR_INVALIDCALL;
  D3DLOCKED_RECT locked;
  hr = pSurface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  ForEachTexel(locked, desc.Width, desc.Height, [&](void* pRow, UINT x, UINT y) { texel(*r, pRow, x, y); });
  pSurface->UnlockRect();
  return hr;
}

}  // namespace

void FillTextureFromGenerator(IDirect3DTexture9* pTexture, const TexelGenerator& generator) {
  bool checked = false;
  FillLevels(
      pTexture,
      [&](UINT, const D3DSURFACE_DESC&) {
        if (!checked && !generator) throw std::bad_function_call();
        checked = true;
        return true;
      },
      [&](const TexelRoutines& r, void* pRow, UINT level, UINT x, UINT y) {
        D3DXVECTOR3 c(0, 0, 0);
        generator(c, level, x, y);
        WriteTriple(r, pRow, x, c);
      });
}

void FillTextureFromVectors(IDirect3DTexture9* pTexture, const ColourColumns& colours) {
  FillLevels(
      pTexture,
      [&](UINT level, const D3DSURFACE_DESC& desc) {
        return Covers(colours, desc.Width, desc.Height, FormatString("texture level %u", level));
      },
      [&](const TexelRoutines& r, void* pRow, UINT, UINT x, UINT y) { WriteTriple(r, pRow, x, colours[x][y]); });
}

HRESULT FillSurfaceFromVectors(IDirect3DSurface9* pSurface, const ColourColumns& colours) {
  return FillSurface(
      pSurface, [&](const D3DSURFACE_DESC& desc) { return Covers(colours, desc.Width, desc.Height, "surface"); },
      [&](const TexelRoutines& r, void* pRow, UINT x, UINT y) { WriteTriple(r, pRow, x, colours[x][y]); });
}

HRESULT FillSurfaceWithColor(IDirect3DSurface9* pSurface, const D3DXCOLOR& colour) {
  return FillSurface(
      pSurface, [](const D3DSURFACE_DESC&) { return true; },
      [&](const TexelRoutines& r, void* pRow, UINT x, UINT) {
        r.write(pRow, x, TexelColour{colour.r, colour.g, colour.b, colour.a});
        if (r.writeAlpha) r.writeAlpha(pRow, x, colour.a);
      });
}

void AlphaFromColorSurface(IDirect3DSurface9* pSurface) {
  D3DSURFACE_DESC desc{};
  if (FAILED(pSurface->GetDesc(&desc))) return;
  const TexelRoutines* r = FindTexelRoutines(desc.Format);
  D3DLOCKED_RECT locked;
  if (!r || FAILED(pSurface->LockRect(&locked, nullptr, 0))) return;
  for (UINT y = 0; y < desc.Height; ++y)
    SurfaceRowAlphaFromColour(*r, static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, desc.Width);
  pSurface->UnlockRect();
}
