/*
 * Turns image files held in memory into Direct3D 9 textures for the different kinds of material
 * map. The flat maps pick a pixel format from the file extension and the display mode and call
 * LoadMapTexture, which can strip top mip levels, lets D3DX decode and retries large images at
 * half size. Where the file type brings no alpha, AlphaFromColour then derives it for the maps
 * that need it. EnvironmentMap takes its own path: it is called once per image frame and gathers
 * six frames in a cube texture that the map holds between calls. The sizes of the textures made go
 * into the state manager's memory counters.
 */
#include "Graphics/MapTextureLoading.h"

#include "D3DApplication/StateManager.h"
#include "Platform/D3DX9Tex.h"
#include "Platform/ErrorString.h"
#include "Utils/Log.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

constexpr const char* kSource = "src/Graphics/TexMap";

void LogLine(unsigned line) { CLog::Print(GetMainLog(), "Error in %s, line %u\n", kSource, line); }

// From the last dot on, dot included; empty without a dot. Compared case-sensitively.
std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool EndsInDds(const std::string& name) {
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".dds") == 0;
}

// These three file types can store alpha of their own; other names, including those without an
// extension, get it computed from the colours.
bool TakesAlphaFromColour(const std::string& name) {
  std::string ext = Extension(name);
  return ext != ".png" && ext != ".tga" && ext != ".dds";
}

void CountLoaded(std::uint32_t bytes) { CStateManager::Instance()->CountLoadedTexture(bytes); }

// A failed query counts as not sixteen-bit.
bool SixteenBitDisplay(IDirect3DDevice9* pDevice) {
  D3DDISPLAYMODE mode{};
  return SUCCEEDED(pDevice->GetDisplayMode(0, &mode)) && mode.Format == D3DFMT_R5G6B5;
}

struct Candidate {
  D3DFORMAT format;
  // Makes IsTextureFormatSupported read the display mode again before it tests this format.
  bool refresh = false;
};

// The lists run from most to least wanted. When none fits, the result D3DFMT_UNKNOWN makes D3DX
// take the format from the file.
D3DFORMAT FirstSupported(IDirect3DDevice9* pDevice, std::initializer_list<Candidate> candidates) {
  for (const Candidate& c : candidates)
    if (IsTextureFormatSupported(pDevice, c.format, c.refresh)) return c.format;
  return D3DFMT_UNKNOWN;
}

// DDS layout: "DDS ", then the 124-byte header.
constexpr size_t kHeaderBytes = 128;
// Offsets from the start of the file, so they include the 4 bytes before the header.
constexpr size_t kHeight = 12, kWidth = 16, kMipMapCount = 28, kFourCC = 84;

// Uses memcpy because the file bytes need not be aligned for a 32-bit read. The caller must have
// checked the size.
std::uint32_t Field(const std::uint8_t* p, size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}

// Bytes of one DXT level: 4 x 4 blocks of 8 (DXT1) or 16 bytes.
std::uint64_t BlockLevelBytes(std::uint32_t width, std::uint32_t height, bool dxt1) {
  // Rounds up to whole blocks: a 5 x 5 DXT1 level takes 2 * 2 * 8 = 32 bytes, and a 1 x 1 level
  // still takes 8. The 64-bit first factor keeps the product from wrapping at 32 bits.
  return std::uint64_t{std::max(1u, (width + 3) / 4)} * std::max(1u, (height + 3) / 4) * (dxt1 ? 8 : 16);
}

}  // namespace

MapMipLevels& GetMapMipLevels() {
  static MapMipLevels levels;
  return levels;
}

// The values are the bits per texel, then mask and shift for alpha, red, green and blue. Zero bits
// mark a format without an entry, and a zero alpha mask marks one without alpha.
PixelFormatMasks GetPixelFormatMasks(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return {32, 0xFF000000, 24, 0xFF0000, 16, 0xFF00, 8, 0xFF, 0};
    case D3DFMT_R5G6B5:
      return {16, 0, 0, 0xF800, 11, 0x7E0, 5, 0x1F, 0};
    case D3DFMT_X1R5G5B5:
      return {16, 0, 0, 0x7C00, 10, 0x3E0, 5, 0x1F, 0};
    case D3DFMT_A4R4G4B4:
      return {16, 0xF000, 12, 0xF00, 8, 0xF0, 4, 0xF, 0};
    case D3DFMT_A8:
      return {8, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    case D3DFMT_A8R3G3B2:
      return {16, 0xFF00, 8, 0xE0, 5, 0x1C, 2, 0x3, 0};
    default:
      return {};
  }
}

// Cuts up to the given number of top mip levels off a DXT-compressed DDS file and writes the new
// height, width and level count into the copied header. Other data comes back unchanged, still
// pointing at the caller's bytes. The result may point into stripped, which must outlive it.
TextureData StripTopMipLevels(const TextureData& data, std::int32_t levels, std::vector<std::uint8_t>& stripped) {
  const auto* p = static_cast<const std::uint8_t*>(data.pData);
  if (!p || data.size < kHeaderBytes || std::memcmp(p, "DDS ", 4) != 0 || std::memcmp(p + kFourCC, "DXT", 3) != 0)
    return data;
  const bool dxt1 = p[kFourCC + 3] == '1';
  std::uint32_t height = Field(p, kHeight), width = Field(p, kWidth), count = Field(p, kMipMapCount);
  // A header promising more levels than the bytes hold is left for the decoder to refuse.
  std::uint64_t promised = 0;
  // A count of 0 is taken as one level. The loop ends once the sum passes the file size, so a huge
  // count in the header cannot keep it running.
  for (std::uint32_t l = 0, w = width, h = height; l < std::max(1u, count) && promised <= data.size;
       ++l, w = std::max(1u, w >> 1), h = std::max(1u, h >> 1))
    promised += BlockLevelBytes(w, h, dxt1);
  if (kHeaderBytes + promised > data.size) return data;
  std::uint64_t removed = 0;
  // Testing count > 1 leaves at least one level. For DXT1 at 256 x 256 with 9 levels, levels = 1
  // removes 256 * 256 / 2 = 32768 bytes and leaves 128 x 128 with 8 levels.
  for (std::int32_t done = 0; done < levels && count > 1; ++done) {
    removed += dxt1 ? std::uint64_t{width} * height / 2 : std::uint64_t{width} * height;
    width >>= 1;
    height >>= 1;
    --count;
  }
  // The first test keeps the unsigned subtraction from wrapping; the second makes sure image data
  // remains after the header.
  if (removed >= data.size || data.size - removed <= kHeaderBytes) return data;
  stripped.resize(data.size - removed);
  std::memcpy(stripped.data(), p, kHeaderBytes);
  std::memcpy(stripped.data() + kHeight, &height, 4);
  std::memcpy(stripped.data() + kWidth, &width, 4);
  std::memcpy(stripped.data() + kMipMapCount, &count, 4);
  // Levels are stored from largest to smallest, so the bytes to drop lie directly behind the
  // header.
  std::memcpy(stripped.data() + kHeaderBytes, p + kHeaderBytes + removed, stripped.size() - kHeaderBytes);
  return {stripped.data(), static_cast<UINT>(stripped.size())};
}

// Returns a managed-pool texture whose reference belongs to the caller, or null.
IDirect3DTexture9* LoadMapTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                  const TextureLoadParams& params, UINT mipLevels, D3DFORMAT format) {
  std::vector<std::uint8_t> stripped;  // freed on return
  TextureData bytes = params.skip ? StripTopMipLevels(data, params.skip, stripped) : data;
  auto create = [&](UINT width, UINT height, IDirect3DTexture9** ppTexture) {
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.pData, bytes.size, width, height, mipLevels, 0, format,
                                               D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, nullptr,
                                               nullptr, ppTexture);
  };
  IDirect3DTexture9* pTexture = nullptr;
  HRESULT hr = create(params.width, params.height, &pTexture);
  if (SUCCEEDED(hr)) {
    CountLoaded(CStateManager::GetTextureMemorySize(pTexture));
    return pTexture;
  }
  CLog::Print(GetMainLog(), "Error loading texture %s: %s\n", params.name.c_str(), DXGetErrorStringA(hr));
  // The retry needs a side of at least 2048: 4096 x 1024 is tried again as 2048 x 512, while 1024
  // x 1024 gives up here.
  if (params.width < 2048 && params.height < 2048) return nullptr;
  pTexture = nullptr;
  hr = create(params.width >> 1, params.height >> 1, &pTexture);
  if (SUCCEEDED(hr)) {
    CountLoaded(CStateManager::GetTextureMemorySize(pTexture));
    CLog::Print(GetMainLog(), "Trying to load half sized texture: %s\n", "SUCCEEDED");
    return pTexture;
  }
  CLog::Print(GetMainLog(), "Trying to load half sized texture: %s\n", "FAILED");
  CLog::Print(GetMainLog(), "Error: %s\n", DXGetErrorStringA(hr));
  return nullptr;
}

bool IsTextureFormatSupported(IDirect3DDevice9* pDevice, D3DFORMAT format, bool refresh) {
  static IDirect3D9* pKept = nullptr;  // one reference, for the life of the process
  static D3DDISPLAYMODE mode{};
  IDirect3D9* pD3D = nullptr;
  if (FAILED(pDevice->GetDirect3D(&pD3D)) || !pD3D) return false;
  // GetDirect3D added a reference. It replaces the kept one when the interface is new or a refresh
  // is asked for, and is released otherwise, so exactly one stays held.
  if (refresh || pD3D != pKept) {
    if (pKept) pKept->Release();
    pKept = pD3D;
    mode = {};
    // Cached between calls: a changed display mode is noticed only through refresh or a new
    // interface.
    pKept->GetAdapterDisplayMode(0, &mode);
  } else {
    pD3D->Release();
  }
  return SUCCEEDED(pKept->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, 0, D3DRTYPE_TEXTURE, format));
}

D3DFORMAT ChooseAlphaFormat(IDirect3DDevice9* pDevice) {
  if (SixteenBitDisplay(pDevice))
    return FirstSupported(pDevice, {{D3DFMT_A4R4G4B4}, {D3DFMT_A8R3G3B2}, {D3DFMT_A8R8G8B8}});
  return FirstSupported(pDevice, {{D3DFMT_A8R8G8B8}, {D3DFMT_A8R3G3B2}, {D3DFMT_A4R4G4B4}});
}

D3DFORMAT ChooseCombinedAlphaFormat(IDirect3DDevice9* pDevice) {
  // Unlike in ChooseAlphaFormat, a 16-bit display has no 32-bit fallback here.
  if (SixteenBitDisplay(pDevice)) return FirstSupported(pDevice, {{D3DFMT_A4R4G4B4}, {D3DFMT_A8R3G3B2}});
  return FirstSupported(pDevice, {{D3DFMT_A8R8G8B8}, {D3DFMT_A4R4G4B4}, {D3DFMT_A8R3G3B2}});
}

D3DFORMAT ChooseOpaqueFormat(IDirect3DDevice9* pDevice) {
  // The first entry rereads the display mode, and the entries after it are tested against that
  // fresh mode.
  if (SixteenBitDisplay(pDevice))
    return FirstSupported(pDevice,
                          {{D3DFMT_X8R8G8B8, true}, {D3DFMT_R5G6B5}, {D3DFMT_X1R5G5B5}, {D3DFMT_R3G3B2}});
  return FirstSupported(pDevice,
                        {{D3DFMT_X8R8G8B8}, {D3DFMT_R8G8B8}, {D3DFMT_R5G6B5}, {D3DFMT_X1R5G5B5}, {D3DFMT_R3G3B2}});
}

// Even on a 16-bit display the 32-bit format is tried first, unlike in ChooseAlphaFormat.
D3DFORMAT ChooseLightMapFormat(IDirect3DDevice9* pDevice) {
  if (SixteenBitDisplay(pDevice))
    return FirstSupported(pDevice, {{D3DFMT_A8R8G8B8, true},
                                    {D3DFMT_A4R4G4B4},
                                    {D3DFMT_R5G6B5},
                                    {D3DFMT_X1R5G5B5},
                                    {D3DFMT_R3G3B2}});
  return FirstSupported(pDevice, {{D3DFMT_A8R8G8B8}, {D3DFMT_X8R8G8B8}});
}

// Sets the alpha of each texel from the mean of its red, green and blue, in place and level by
// level, so the mip levels need not be built again.
void AlphaFromColour(IDirect3DTexture9* pTexture, bool twoLevel) {
  for (UINT level = 0; level < pTexture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc{};
    pTexture->GetLevelDesc(level, &desc);
    const PixelFormatMasks m = GetPixelFormatMasks(desc.Format);
    // A format without masks ends the work, whereas a level that cannot be locked is merely
    // skipped.
    if (m.bits == 0) {
      LogLine(482);
      return;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(pTexture->LockRect(level, &locked, nullptr, 0))) {
      LogLine(540);
      continue;
    }
    // The largest alpha value of the format: 0xF000 >> 12 = 15 for A4R4G4B4, 255 for A8R8G8B8.
    const std::uint32_t full = m.alphaMask >> m.alphaShift;
    auto alphaOf = [&](std::uint32_t texel) {
      std::uint32_t mean = (((texel & m.redMask) >> m.redShift) + ((texel & m.greenMask) >> m.greenShift) +
                            ((texel & m.blueMask) >> m.blueShift)) /
                           3;
      // In A8R8G8B8 the colours 30, 60 and 90 have the mean 60, giving alpha 60, or 255 with
      // twoLevel. A mean of 4 gives 0 with twoLevel.
      std::uint32_t value = twoLevel ? (mean < 5 ? 0 : full) : mean;
      // With a zero alpha mask, as for R5G6B5, the texel comes back unchanged.
      return (texel & ~m.alphaMask) | ((value << m.alphaShift) & m.alphaMask);
    };
    for (UINT y = 0; y < desc.Height; ++y) {
      // Rows lie Pitch bytes apart, which can be more than the width times the texel size.
      auto* pRow = static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        // 8-bit alpha-only texels match neither branch and stay as loaded, having no colour to
        // average.
        if (m.bits == 32) {
          std::uint32_t t;
          std::memcpy(&t, pRow + x * 4, 4);
          t = alphaOf(t);
          std::memcpy(pRow + x * 4, &t, 4);
        } else if (m.bits == 16) {
          std::uint16_t t;
          std::memcpy(&t, pRow + x * 2, 2);
          t = static_cast<std::uint16_t>(alphaOf(t));
          std::memcpy(pRow + x * 2, &t, 2);
        }
      }
    }
    pTexture->UnlockRect(level);
  }
}

IDirect3DBaseTexture9* DiffuseMap::LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                               const TextureLoadParams& params) {
  std::string ext = Extension(params.name);
  // D3DFMT_UNKNOWN keeps a DDS file in its stored format, so compressed data stays compressed.
  D3DFORMAT format = ext == ".dds"                     ? D3DFMT_UNKNOWN
                     : ext == ".png" || ext == ".tga" ? ChooseAlphaFormat(pDevice)
                                                      : ChooseOpaqueFormat(pDevice);
  return LoadMapTexture(pDevice, data, params, static_cast<UINT>(GetMapMipLevels().colour), format);
}

IDirect3DBaseTexture9* DiffuseAlphaMap::LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                                    const TextureLoadParams& params) {
  D3DFORMAT format = EndsInDds(params.name) ? D3DFMT_UNKNOWN : ChooseCombinedAlphaFormat(pDevice);
  IDirect3DTexture9* pTexture =
      LoadMapTexture(pDevice, data, params, static_cast<UINT>(GetMapMipLevels().combined), format);
  // Bit 0 of mapFlags selects alpha that is either zero or full.
  if (pTexture && TakesAlphaFromColour(params.name)) AlphaFromColour(pTexture, mapFlags & 1);
  return pTexture;
}

IDirect3DBaseTexture9* AlphaMap::LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                             const TextureLoadParams& params) {
  D3DFORMAT format = EndsInDds(params.name) ? D3DFMT_UNKNOWN : ChooseAlphaFormat(pDevice);
  IDirect3DTexture9* pTexture = LoadMapTexture(pDevice, data, params, static_cast<UINT>(GetMapMipLevels().alpha), format);
  // An alpha map always gets the graded mean, not the two-level form.
  if (pTexture && TakesAlphaFromColour(params.name)) AlphaFromColour(pTexture, false);
  return pTexture;
}

IDirect3DBaseTexture9* LightMap::LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                             const TextureLoadParams& params) {
  D3DFORMAT format = Extension(params.name) == ".dds" ? D3DFMT_UNKNOWN : ChooseLightMapFormat(pDevice);
  return LoadMapTexture(pDevice, data, params, static_cast<UINT>(GetMapMipLevels().light), format);
}

IDirect3DBaseTexture9* EnvironmentMap::LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                                   const TextureLoadParams& params) {
  // A file with the whole cube needs no frames, so the map's cube is set at once. The result is
  // null either way, as there is no flat texture to hand back.
  if (IsWholeCubeFile(params.name)) {
    IDirect3DCubeTexture9* pMade = nullptr;
    if (SUCCEEDED(D3DXCreateCubeTextureFromFileInMemory(pDevice, data.pData, data.size, &pMade))) {
      CountLoaded(CStateManager::GetCubeTextureMemorySize(pMade));
      SetCubeTexture(pMade);
      pMade->Release();  // the map's reference is its own
      StoreEnvironmentCube(name, pMade);
    }
    return nullptr;
  }
  const bool hasSphereImage = params.frameCount > 6;
  // With seven images frame 1 is face 0 and frame 6 is face 5; with six, frame 0 is face 0. For
  // the sphere image the subtraction wraps, but the function returns before face is used.
  const UINT face = params.frameIndex - (hasSphereImage ? 1 : 0);
  // Ignores frames that come after a finished cube or after its creation failed.
  if (cubeComplete) return nullptr;
  const D3DFORMAT format = ChooseOpaqueFormat(pDevice);
  IDirect3DTexture9* pFlat = nullptr;
  // Frame 0 is also made as a flat texture with a single level, which becomes the return value.
  if (params.frameIndex == 0) {
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(pDevice, data.pData, data.size, params.width, params.height, 1,
                                                     0, format, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT,
                                                     0, nullptr, nullptr, &pFlat);
    if (FAILED(hr)) {
      pFlat = nullptr;
      LogLine(1095);
      CLog::Print(GetMainLog(), "Error creating EnvironmentMap %s: %s\n", params.name.c_str(), DXGetErrorStringA(hr));
    } else {
      CountLoaded(CStateManager::GetTextureMemorySize(pFlat));
    }
    // The first of seven or more images is a sphere map, no cube face.
    if (hasSphereImage) return pFlat;
  }
  // The first face to arrive creates the cube with params.width as its edge; later calls find it
  // in the map and fill one face each.
  if (!cubeTexture) {
    IDirect3DCubeTexture9* pCube = nullptr;
    if (FAILED(D3DXCreateCubeTexture(pDevice, params.width, 1, 0, format, D3DPOOL_MANAGED, &pCube))) {
      CLog::Print(GetMainLog(), "Warning: Can't create cube environment map!\n");
      cubeComplete = true;
      // Without a cube the map takes no frame at all; the flat copy is not kept either.
      if (pFlat) {
        // Measured before the Release, while the texture still exists, and taken off both counters
        // so that they do not include a dropped texture.
        std::uint32_t bytes = CStateManager::GetTextureMemorySize(pFlat);
        CStateManager* pStates = CStateManager::Instance();
        pStates->m_nMemoryTotal -= bytes;
        pStates->m_nMemoryLoadedTextures -= bytes;
        pFlat->Release();
      }
      return nullptr;
    }
    D3DSURFACE_DESC desc{};
    pCube->GetLevelDesc(0, &desc);
    // Six faces of one level each, as the cube has no mip chain.
    std::uint32_t bytes = 6 * CStateManager::GetLevelMemorySize(desc.Width, desc.Height, desc.Format);
    CStateManager* pStates = CStateManager::Instance();
    pStates->m_nMemoryTotal += bytes;
    pStates->m_nMemoryCreatedTextures += bytes;
    // The creation reference passes to the map, so there is no Release here.
    cubeTexture = pCube;
  }
  IDirect3DSurface9* pSurface = nullptr;
  HRESULT hr = cubeTexture->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &pSurface);
  if (SUCCEEDED(hr)) {
    hr = D3DXLoadSurfaceFromFileInMemory(pSurface, nullptr, nullptr, data.pData, data.size, nullptr, D3DX_DEFAULT, 0,
                                         nullptr);
    // Gives back the reference from GetCubeMapSurface; the face itself lives on in the cube.
    pSurface->Release();
  }
  if (FAILED(hr)) {
    LogLine(1121);
    CLog::Print(GetMainLog(), "Error: %s\n", DXGetErrorStringA(hr));
  }
  // Face 5 closes the cube, so it has to be the last to arrive: later frames are turned away by
  // the check on cubeComplete.
  if (face == 5) {
    cubeComplete = true;
    StoreEnvironmentCube(name, cubeTexture);
  }
  return pFlat;
}
