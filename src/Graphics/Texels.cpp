#include "Graphics/Texels.h"

#include "D3DApplication/DXUtil.h"
#include "Utils/Log.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

struct Field {
  std::uint8_t shift = 0, bits = 0;  // bits 0: the format has no such channel
  std::uint32_t Max() const { return (1u << bits) - 1u; }
};

// One texel as a little-endian integer of `bytes` bytes.
struct TexelLayout {
  D3DFORMAT format;
  std::uint8_t bytes;
  Field red, green, blue, alpha;
};

constexpr TexelLayout kLayouts[] = {
    {D3DFMT_A8R8G8B8, 4, {16, 8}, {8, 8}, {0, 8}, {24, 8}},
    {D3DFMT_X8R8G8B8, 4, {16, 8}, {8, 8}, {0, 8}, {24, 8}},
    {D3DFMT_R8G8B8, 3, {16, 8}, {8, 8}, {0, 8}, {}},
    {D3DFMT_R5G6B5, 2, {11, 5}, {5, 6}, {0, 5}, {}},
    {D3DFMT_X1R5G5B5, 2, {10, 5}, {5, 5}, {0, 5}, {15, 1}},
    {D3DFMT_A1R5G5B5, 2, {10, 5}, {5, 5}, {0, 5}, {15, 1}},
    {D3DFMT_A4R4G4B4, 2, {8, 4}, {4, 4}, {0, 4}, {12, 4}},
    {D3DFMT_X4R4G4B4, 2, {8, 4}, {4, 4}, {0, 4}, {12, 4}},
    {D3DFMT_A8R3G3B2, 2, {5, 3}, {2, 3}, {0, 2}, {8, 8}},
    {D3DFMT_V8U8, 2, {0, 8}, {8, 8}, {}, {}},
    {D3DFMT_L6V5U5, 2, {0, 5}, {5, 5}, {10, 6}, {}},
};

const TexelLayout* FindLayout(D3DFORMAT format) {
  for (const TexelLayout& l : kLayouts)
    if (l.format == format) return &l;
  return nullptr;
}

std::uint32_t Load(const void* pRow, const TexelLayout& l, UINT x) {
  std::uint32_t v = 0;
  std::memcpy(&v, static_cast<const std::uint8_t*>(pRow) + x * l.bytes, l.bytes);  // little-endian host
  return v;
}

void Store(void* pRow, const TexelLayout& l, UINT x, std::uint32_t v) {
  std::memcpy(static_cast<std::uint8_t*>(pRow) + x * l.bytes, &v, l.bytes);
}

float Read(std::uint32_t texel, Field f) {
  if (!f.bits) return 0.f;
  return static_cast<float>((texel >> f.shift) & f.Max()) / static_cast<float>(f.Max());
}

std::uint32_t Put(std::uint32_t texel, Field f, std::uint32_t value) {
  if (!f.bits) return texel;
  std::uint32_t mask = f.Max() << f.shift;
  return (texel & ~mask) | ((value << f.shift) & mask);
}

std::uint32_t Scaled(float c, Field f) {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(c * static_cast<float>(f.Max())));
}

bool IsBlockCompressed(D3DFORMAT format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
         format == D3DFMT_DXT5;
}

// Copies one level; true when it was copied and both levels have one size.
bool CopyLevel(IDirect3DTexture9* pDest, IDirect3DTexture9* pSource, UINT level) {
  IDirect3DSurface9* pTo = nullptr;
  IDirect3DSurface9* pFrom = nullptr;
  D3DSURFACE_DESC to{}, from{};
  bool ok = SUCCEEDED(pDest->GetSurfaceLevel(level, &pTo)) && SUCCEEDED(pSource->GetSurfaceLevel(level, &pFrom)) &&
            SUCCEEDED(pTo->GetDesc(&to)) && SUCCEEDED(pFrom->GetDesc(&from));
  if (ok) {
    D3DLOCKED_RECT dest, source;
    if (FAILED(pTo->LockRect(&dest, nullptr, 0))) {
      CLog::Print(GetMainLog(), "FAILED to lock destination texture!\n");
      ok = false;
    } else if (FAILED(pFrom->LockRect(&source, nullptr, 0))) {
      CLog::Print(GetMainLog(), "FAILED to lock source texture!\n");
      pTo->UnlockRect();
      ok = false;
    } else {
      UINT rows = std::min(to.Height, from.Height), columns = std::min(to.Width, from.Width);
      for (UINT y = 0; y < rows; ++y) {
        auto* pDestRow = static_cast<std::uint8_t*>(dest.pBits) + y * dest.Pitch;
        const auto* pSourceRow = static_cast<const std::uint8_t*>(source.pBits) + y * source.Pitch;
        for (UINT x = 0; x < columns; ++x) {
          TexelColour c{};
          ReadTexel(pSourceRow, from.Format, x, c);
          WriteTexel(pDestRow, to.Format, x, c);
        }
      }
      pFrom->UnlockRect();
      pTo->UnlockRect();
      ok = to.Width == from.Width && to.Height == from.Height;
    }
  }
  if (pTo) pTo->Release();
  if (pFrom) pFrom->Release();
  return ok;
}

}  // namespace

bool IsTexelFormat(D3DFORMAT format) { return FindLayout(format) != nullptr; }

bool ReadTexel(const void* pRow, D3DFORMAT format, UINT x, TexelColour& colour) {
  const TexelLayout* l = FindLayout(format);
  if (!l) return false;
  std::uint32_t t = Load(pRow, *l, x);
  colour = {Read(t, l->red), Read(t, l->green), Read(t, l->blue), Read(t, l->alpha)};
  return true;
}

bool WriteTexel(void* pRow, D3DFORMAT format, UINT x, const TexelColour& colour) {
  const TexelLayout* l = FindLayout(format);
  if (!l) return false;
  std::uint32_t t = Load(pRow, *l, x);
  t = Put(t, l->red, Scaled(colour.r, l->red));
  t = Put(t, l->green, Scaled(colour.g, l->green));
  t = Put(t, l->blue, Scaled(colour.b, l->blue));
  Store(pRow, *l, x, t);
  return true;
}

bool CopyTextureColour(IDirect3DTexture9* pDest, IDirect3DTexture9* pSource) {
  D3DSURFACE_DESC from{}, to{};
  if (FAILED(pSource->GetLevelDesc(0, &from)) || FAILED(pDest->GetLevelDesc(0, &to))) return false;
  if (IsBlockCompressed(from.Format)) {
    CLog::Print(GetMainLog(), "FAILED to read info from DXT texture!\n");
    return false;
  }
  // Neither side is touched when a texel could not be read or written.
  if (!IsTexelFormat(from.Format)) {
    CLog::Print(GetMainLog(), "FAILED to read colour from a texture of format %s!\n", GetFormatName(from.Format));
    return false;
  }
  if (!IsTexelFormat(to.Format)) {
    CLog::Print(GetMainLog(), "FAILED to write colour into a texture of format %s!\n", GetFormatName(to.Format));
    return false;
  }
  bool ok = pDest->GetLevelCount() == pSource->GetLevelCount();
  UINT levels = std::min(pDest->GetLevelCount(), pSource->GetLevelCount());
  for (UINT level = 0; level < levels; ++level)
    if (!CopyLevel(pDest, pSource, level)) ok = false;
  return ok;
}

void TextureAlphaFromLuminance(IDirect3DTexture9* pTexture) {
  D3DSURFACE_DESC top{};
  if (FAILED(pTexture->GetLevelDesc(0, &top))) return;
  const TexelLayout* l = FindLayout(top.Format);
  if (!l || !l->alpha.bits) return;
  for (UINT level = 0; level < pTexture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked;
    if (FAILED(pTexture->GetLevelDesc(level, &desc)) || FAILED(pTexture->LockRect(level, &locked, nullptr, 0)))
      continue;
    for (UINT y = 0; y < desc.Height; ++y) {
      auto* pRow = static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        std::uint32_t t = Load(pRow, *l, x);
        float mean = (Read(t, l->red) + Read(t, l->green) + Read(t, l->blue)) * 0.33333334f;
        Store(pRow, *l, x, Put(t, l->alpha, Scaled(mean, l->alpha)));
      }
    }
    pTexture->UnlockRect(level);
  }
}

HRESULT ReadDirectDrawPixelLayout(IDirectDrawSurface7* pSurface, DirectDrawPixelLayout& layout) {
  DDPIXELFORMAT& format = layout.pixelFormat;
  format = {};
  format.dwSize = sizeof format;
  HRESULT hr = pSurface->GetPixelFormat(&format);
  if (FAILED(hr)) return hr;
  layout.bytesPerPixel = static_cast<std::uint8_t>(format.dwRGBBitCount / 8);
  auto describe = [](DWORD mask, std::uint8_t& shift, std::uint8_t& max, std::uint8_t& loss) {
    int bits = std::popcount(mask);
    shift = static_cast<std::uint8_t>(mask ? std::countr_zero(mask) : 0);
    max = static_cast<std::uint8_t>((std::uint64_t{1} << bits) - 1);
    loss = static_cast<std::uint8_t>(8 - bits);
  };
  describe(format.dwRBitMask, layout.redShift, layout.redMax, layout.redLoss);
  describe(format.dwGBitMask, layout.greenShift, layout.greenMax, layout.greenLoss);
  describe(format.dwBBitMask, layout.blueShift, layout.blueMax, layout.blueLoss);
  describe(format.dwRGBAlphaBitMask, layout.alphaShift, layout.alphaMax, layout.alphaLoss);
  return hr;
}
