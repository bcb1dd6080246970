#pragma once
// How one frame of a texture map becomes a managed texture: the texture format fitting the kind
// of map and the display, the mip-level counts, halved retries of textures the device refuses,
// top mip levels dropped from block-compressed images instead of resampling them, and alpha
// derived from colour. The per-kind rules are the maps' LoadTexture (TexMap.h). Main thread only.

#include "Graphics/TexMap.h"
#include "Platform/D3D9.h"

#include <cstdint>
#include <vector>

// Mip levels of each kind of map, one process-wide set; each starts at 1.
struct MapMipLevels {
  std::int32_t colour = 1;    // DiffuseMap, ProjectionMap
  std::int32_t light = 1;     // LightMap
  std::int32_t combined = 1;  // DiffuseAlphaMap
  std::int32_t alpha = 1;     // AlphaMap
};
MapMipLevels& GetMapMipLevels();

// Bits per texel and the mask and shift of each channel.
struct PixelFormatMasks {
  std::uint32_t bits;
  std::uint32_t alphaMask, alphaShift;
  std::uint32_t redMask, redShift;
  std::uint32_t greenMask, greenShift;
  std::uint32_t blueMask, blueShift;
};
// A8R8G8B8, X8R8G8B8, R5G6B5, X1R5G5B5, A4R4G4B4, A8 and A8R3G3B2; all 0 for other formats.
PixelFormatMasks GetPixelFormatMasks(D3DFORMAT format);

// A managed texture of the image at the requested size with mipLevels levels in format
// (D3DFMT_UNKNOWN: the file's), its memory counted as loaded. Skipped top levels are stripped
// first. A refused request of 2048 or more on a side is tried once more at half size; failures
// are logged and give null.
IDirect3DTexture9* LoadMapTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                  const TextureLoadParams& params, UINT mipLevels, D3DFORMAT format);
// The DDS image of a DXT format without its top `levels` levels (header sizes and level count
// adjusted), in stripped; any other image, one that would keep no level data, or one whose header
// promises more than its bytes hold, comes back as it was.
TextureData StripTopMipLevels(const TextureData& data, std::int32_t levels, std::vector<std::uint8_t>& stripped);

// Whether the device's adapter makes textures of format for its display mode. The Direct3D
// object and the display mode are read once and kept, again with refresh or for another
// Direct3D object.
bool IsTextureFormatSupported(IDirect3DDevice9* pDevice, D3DFORMAT format, bool refresh);
// The first supported candidate for the device's display (its own list for a 16-bit display);
// D3DFMT_UNKNOWN when none is.
D3DFORMAT ChooseAlphaFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseCombinedAlphaFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseOpaqueFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseLightMapFormat(IDirect3DDevice9* pDevice);

// Sets the alpha bits of every 32- and 16-bit texel of every level to the unscaled integer mean
// of its raw colour fields, or with twoLevel to 0 below a mean of 5 and full alpha otherwise.
// A format without a layout row is logged and stops the walk; a level that does not lock is
// logged and skipped.
void AlphaFromColour(IDirect3DTexture9* pTexture, bool twoLevel);
