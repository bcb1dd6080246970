/*
 * Turns image files held in memory, on disk or in resources into Direct3D 9 textures and surfaces,
 * makes mip levels, and writes surfaces back to image files. The public functions at the end check
 * arguments, settle size, level count and format, and create the texture; FillLevels then locks
 * its levels and runs FillFace for each face, on several threads for a cube. FillFace copies file
 * levels whose format already matches and otherwise goes through RgbaImage pictures, with
 * HalvingChain as the low-memory way down an exact box chain. Saving and refiltering start from
 * ReadSurface, which turns a surface back into RGBA.
 */
#include "Platform/D3DX9Tex.h"

#include "ImageFile.h"
#include "PixelFormats.h"
#include "RgbaImage.h"

#include "Platform/Errors.h"
#include "Platform/Files.h"
#include "Platform/KernelObject.h"
#include "Platform/Resources.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::d3dx {
namespace {

// 300 gives 512, 256 stays 256, and 0 gives 1. The bound on p stops the shift at the top bit;
// without it a larger v would shift p to 0 and the loop would never end.
UINT RoundUpToPowerOfTwo(UINT v) {
  UINT p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Counts levels down to 1x1, led by the longer side: 256x64 gives 9, since 256 >> 8 is still 1 and
// 256 >> 9 is 0.
UINT FullChain(UINT width, UINT height) {
  UINT levels = 1;
  while ((std::max(width, height) >> levels) > 0) ++levels;
  return levels;
}

// Zero and D3DX_DEFAULT round the file's size up, so 300 becomes 512; the non-power-of-two and
// from-file values keep 300. Anything else is taken as the size itself.
UINT SizeFromFile(UINT requested, UINT fromFile) {
  if (requested == 0 || requested == D3DX_DEFAULT) return RoundUpToPowerOfTwo(fromFile);
  if (requested == D3DX_DEFAULT_NONPOW2 || requested == D3DX_FROM_FILE) return fromFile;
  return requested;
}

// The result never exceeds the full chain of the final size, whatever was asked for or the file
// holds. Callers without a file pass 1 as fromFile, so D3DX_FROM_FILE then means a single level.
UINT LevelsFor(UINT requested, UINT fromFile, UINT width, UINT height) {
  UINT full = FullChain(width, height);
  if (requested == 0 || requested == D3DX_DEFAULT) return full;
  if (requested == D3DX_FROM_FILE) return std::min(fromFile, full);
  return std::min(requested, full);
}

// The format the device makes for a wanted one: the wanted one when it can, else the 32-bit
// layout with or without alpha.
D3DFORMAT DeviceFormat(IDirect3DDevice9* device, D3DFORMAT wanted, DWORD usage, D3DRESOURCETYPE type) {
  IDirect3D9* d3d = nullptr;
  // Without the IDirect3D9 object nothing can be checked, so the wanted format goes on to the
  // create call, which then decides.
  if (FAILED(device->GetDirect3D(&d3d))) return wanted;
  D3DDEVICE_CREATION_PARAMETERS cp{};
  D3DDISPLAYMODE mode{};
  device->GetCreationParameters(&cp);
  d3d->GetAdapterDisplayMode(cp.AdapterOrdinal, &mode);
  HRESULT hr = d3d->CheckDeviceFormat(cp.AdapterOrdinal, D3DDEVTYPE_HAL, mode.Format, usage, type, wanted);
  // GetDirect3D added a reference that has to be given back on this path too.
  d3d->Release();
  if (SUCCEEDED(hr)) return wanted;
  const PixelLayout* layout = FindPixelLayout(wanted);
  // A format with no known layout counts as having alpha, so an alpha channel is dropped only when
  // the layout is known to lack one.
  return layout && !layout->alpha ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
}

// Replaces D3DX_DEFAULT alone; any other value, zero included, passes through for IsValidFilter to
// judge.
DWORD DefaultFilter(DWORD filter, DWORD fallback) { return filter == D3DX_DEFAULT ? fallback : filter; }

using LockLevel = std::function<HRESULT(UINT face, UINT level, D3DLOCKED_RECT* locked)>;
using UnlockLevel = std::function<void(UINT face, UINT level)>;

// Writes a decoded picture into a locked level.
HRESULT Store(const RgbaImage& image, const PixelLayout& layout, const D3DLOCKED_RECT& locked) {
  // A layout that can't be converted can still be filled by CopyRows, which moves bytes as they
  // stand; only the way through RGBA ends here.
  if (!layout.convertible) return D3DERR_INVALIDCALL;
  EncodeTexels(layout, image.texels.data(), image.width, image.height, static_cast<std::uint8_t*>(locked.pBits),
               static_cast<UINT>(locked.Pitch));
  return D3D_OK;
}

// Copies row by row because the file's pitch and the locked pitch may differ; each side advances
// by its own, and only the bytes that carry texels are written.
void CopyRows(const ImageLevel& level, const PixelLayout& layout, const D3DLOCKED_RECT& locked) {
  UINT bytes = RowBytes(layout, level.width);
  for (UINT row = 0; row < RowCount(layout, level.height); ++row)
    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + row * locked.Pitch, level.bits + row * level.pitch, bytes);
}

// Levels made from the one above by exact box halvings, a row of blocks at a time: each level
// holds only the rows of its block row being made and a row waiting for its pair, so a chain
// costs no picture of any level's size.
class HalvingChain {
 public:
  // Levels [first, first + count) of width x height's chain, written into locked[first..].
  HalvingChain(const PixelLayout& layout, UINT width, UINT height, UINT first, UINT count,
               const D3DLOCKED_RECT* locked)
      : m_layout(layout) {
    // locked is indexed by the texture's level, m_strips from zero: with first = 1, strip 0 writes
    // into locked[1]. For a 256x256 texture that strip is 128 wide, with a block of 128 * 4 * 4 =
    // 2048 bytes and a pending row of 512. The levels must stay locked for as long as rows are
    // added.
    for (UINT level = first; level < first + count; ++level) {
      Strip& s = m_strips.emplace_back();
      // The shorter side reaches zero before the longer one does, so both are held at 1.
      s.width = std::max(1u, width >> level);
      s.height = std::max(1u, height >> level);
      s.block.resize(static_cast<size_t>(s.width) * 4 * 4);
      s.pending.resize(static_cast<size_t>(s.width) * 4);
      s.bits = static_cast<std::uint8_t*>(locked[level].pBits);
      s.pitch = static_cast<UINT>(locked[level].Pitch);
    }
  }
  // Takes the first level's next row of texels.
  void Add(const std::uint8_t* row) { Add(0, row); }

 private:
  // The working state of one level: its size, its progress and where its encoded rows go.
  struct Strip {
    UINT width = 0, height = 0, rows = 0;  // rows: taken so far
    // block collects up to four RGBA rows until they can be encoded. pending keeps an even row
    // until its odd partner comes, then is reused for the halved row handed down.
    std::vector<std::uint8_t> block, pending;
    std::uint8_t* bits = nullptr;
    UINT pitch = 0;
  };

  // Stores the row for this level, encodes when a block row is complete, and hands a halved row to
  // the next level for every two taken. Feeding a 4x4 level its four rows gives the 2x2 level two
  // and the 1x1 level one, so the whole chain is finished with the last row.
  void Add(size_t index, const std::uint8_t* row) {
    Strip& s = m_strips[index];
    const size_t rowBytes = static_cast<size_t>(s.width) * 4;
    const UINT y = s.rows++;
    std::memcpy(s.block.data() + (y % 4) * rowBytes, row, rowBytes);
    // Encoding waits for four rows or for the last row of the level. A level of height 2 is
    // encoded at y = 1 with y % 4 + 1 = 2 rows, one of height 1 at once.
    if (y % 4 == 3 || s.rows == s.height) {
      // The first texel row of this group. At y = 7 it is 4, which is row 4 of an uncompressed
      // level but block row 1 of a compressed one, where one pitch spans four texel rows.
      const UINT top = y - y % 4;
      EncodeTexels(m_layout, s.block.data(), s.width, y % 4 + 1, s.bits + (m_layout.compressed ? top / 4 : top) * s.pitch,
                   s.pitch);
    }
    // The smallest level has nobody to hand a row to.
    if (index + 1 == m_strips.size()) return;
    // Even rows wait here for their partner. A level of height 1 has no second row, so its row is
    // paired with itself below and only the width is halved.
    if (s.height > 1 && y % 2 == 0) {
      std::memcpy(s.pending.data(), row, rowBytes);
      return;
    }
    // Halved in place (each texel made is read before), the pending row then carries the next
    // level's row, which that level copies.
    HalveRows(s.height > 1 ? s.pending.data() : row, row, s.width, s.pending.data());
    Add(index + 1, s.pending.data());
  }

  // Held by reference, so the layout must outlive the chain.
  const PixelLayout& m_layout;
  // Ordered from the largest level to the smallest; Add walks it by index, one step deeper for
  // each level.
  std::vector<Strip> m_strips;
};

// Fills the levels of one face, each of them locked: the file's own levels while the top level
// keeps its size, the top level resampled with filter otherwise, and the rest made from the
// level above with mipFilter.
HRESULT FillFace(const ImageFile& file, UINT face, UINT width, UINT height, UINT levels, const PixelLayout& layout,
                 DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, const D3DLOCKED_RECT* locked,
                 const std::uint8_t** sources) {
  // The file's smaller levels fit the texture's only when the top sizes agree. Otherwise just its
  // top level is used, resampled, and the rest is made from that.
  const bool fileSized = file.info.Width == width && file.info.Height == height;
  // The decoded pictures of the level just written and of the one being made, their storage
  // shared by the levels made whole.
  RgbaImage pictures[2];
  // Index of the picture that belongs to the level just written; the other one is free for the
  // level being made, and the two change roles after each stored level.
  UINT above = 0;
  bool decodedAbove = false;  // pictures[above] holds the level just written
  for (UINT level = 0; level < levels; ++level) {
    const UINT w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    const bool fromFile = fileSized && level < file.info.MipLevels;
    // Bytes can be copied untouched only when the format agrees and there is no colour key, since
    // a key changes texels and so needs them decoded.
    if (fromFile && colorKey == 0 && file.At(face, level).format == layout.format) {
      const ImageLevel& copied = file.At(face, level);
      CopyRows(copied, layout, locked[level]);
      // The file's bytes are recorded as the level's source only when they match the locked
      // level's row spacing and the entire level lies in resource data.
      if (copied.pitch == static_cast<UINT>(locked[level].Pitch) &&
          IsResourceData(copied.bits, static_cast<size_t>(copied.pitch) * RowCount(layout, copied.height)))
        sources[level] = copied.bits;
      // Nothing was decoded for this level, so pictures[above] is stale; a following level that
      // needs it must decode the file's copy first.
      decodedAbove = false;
      continue;
    }
    RgbaImage& image = pictures[1 - above];
    RgbaImage& previous = pictures[above];
    if (fromFile || level == 0) {
      // The second case is the resized top level, which always starts from the file's level 0.
      if (!DecodeLevel(file.At(face, fromFile ? level : 0), &image)) return D3DERR_INVALIDCALL;
      // The key is applied before resampling, while texels still have the file's exact colours;
      // blended ones would no longer match it.
      if (colorKey) ApplyColorKey(image, colorKey);
      if (!fromFile) {
        // At level 0 there is no level above, so previous is free to take the result. The swap
        // then moves it into image, where Store and the next level expect it.
        Resample(image, w, h, filter, &previous);
        std::swap(image, previous);
      }
    } else {
      // The low byte is the filter kind; flags above it don't matter here. Each remaining step
      // must be an exact halving, as the chain runs to the last level without stopping. If one
      // step is refused, this level goes through Resample and the test is made again at the next
      // level for the steps still left.
      bool halvings = (mipFilter & 0xFF) == D3DX_FILTER_BOX && layout.convertible;
      for (UINT l = level; l < levels && halvings; ++l)
        halvings = HalvesExactly(std::max(1u, width >> (l - 1)), std::max(1u, width >> l)) &&
                   HalvesExactly(std::max(1u, height >> (l - 1)), std::max(1u, height >> l));
      if (halvings) {
        // The rest of the chain, row by row from the level above.
        HalvingChain chain(layout, width, height, level, levels - level, locked);
        // Room for two finished rows of this level, which is what one block row of four texel rows
        // above it yields: for w = 128, 1024 bytes.
        std::vector<std::uint8_t> rows(static_cast<size_t>(w) * 4 * 2);
        // The level above was copied without decoding, so try to halve it straight from its blocks
        // and avoid holding it as a whole picture.
        if (!decodedAbove) {
          const ImageLevel& source = file.At(face, level - 1);  // copied from the file
          if (DecodeBlockRowHalved(source, 0, rows.data())) {
            // Halved while decoded, a row of blocks at a time.
            for (UINT blockRow = 0; blockRow < source.height / 4; ++blockRow) {
              // Block row 0 is already in rows from the call that tested whether this way is
              // possible.
              if (blockRow) DecodeBlockRowHalved(source, blockRow, rows.data());
              chain.Add(rows.data());
              chain.Add(rows.data() + static_cast<size_t>(w) * 4);
            }
            // The chain has written every level that was left, so the face is finished and the
            // outer loop must not go on.
            return D3D_OK;
          }
          if (!DecodeLevel(source, &previous)) return D3DERR_INVALIDCALL;
        }
        const size_t rowBytes = static_cast<size_t>(previous.width) * 4;
        // With dy = 1, row y is made from rows 2y and 2y + 1 above, so y = 3 reads rows 6 and 7.
        // With a height of 1, dy = 0 makes both rows the same one.
        const UINT dy = previous.height > 1 ? 1 : 0;
        for (UINT y = 0; y < h; ++y) {
          const std::uint8_t* row0 = previous.texels.data() + static_cast<size_t>(y << dy) * rowBytes;
          HalveRows(row0, row0 + dy * rowBytes, previous.width, rows.data());
          chain.Add(rows.data());
        }
        return D3D_OK;
      }
      // Needed when the level above was copied as bytes; otherwise previous already holds it.
      if (!decodedAbove && !DecodeLevel(file.At(face, level - 1), &previous)) return D3DERR_INVALIDCALL;
      Resample(previous, w, h, mipFilter, &image);
    }
    if (HRESULT hr = Store(image, layout, locked[level]); FAILED(hr)) return hr;
    // The picture just stored becomes the source for the next level.
    above = 1 - above;
    decodedAbove = true;
  }
  return D3D_OK;
}

// Fills every level of every face from the file as FillFace does; levels past the file's own
// are made only with a mip filter. Every level is locked while the faces are filled, a cube's
// side by side. A level copied as it stands from a resource of the program is told to the
// layer, which then need keep no copy of it.
HRESULT FillLevels(const ImageFile& file, UINT width, UINT height, UINT levels, D3DFORMAT format, DWORD filter,
                   DWORD mipFilter, D3DCOLOR colorKey, IDirect3DBaseTexture9* texture, const LockLevel& lock,
                   const UnlockLevel& unlock) {
  const PixelLayout* layout = FindPixelLayout(format);
  if (!layout) return D3DERR_INVALIDCALL;
  // Without a mip filter no level can be made from another, so only what the file supplies is
  // filled. A 256x256 file with 3 levels fills levels 0 to 2 of a 9-level texture and leaves the
  // other six untouched; a resized one fills level 0 alone.
  if ((mipFilter & 0xFF) == D3DX_FILTER_NONE) {
    const bool fileSized = file.info.Width == width && file.info.Height == height;
    levels = std::min(levels, fileSized ? file.info.MipLevels : 1u);
  }
  // One entry per face and level, at face * levels + level. With 9 levels, entry 20 is face 2,
  // level 2, which the divisions and remainders below recover.
  std::vector<D3DLOCKED_RECT> locked(static_cast<size_t>(file.faces) * levels);
  std::vector<const std::uint8_t*> sources(locked.size(), nullptr);
  // The number of levels locked so far; after a failed lock exactly these are unlocked again.
  UINT held = 0;
  HRESULT hr = D3D_OK;
  while (held < locked.size() && SUCCEEDED(hr = lock(held / levels, held % levels, &locked[held]))) ++held;
  if (SUCCEEDED(hr)) {
    // One slot per face. Each thread writes only its own slot and its own stretch of locked and
    // sources, so no mutex is needed.
    std::vector<HRESULT> results(file.faces, D3D_OK);
    auto fill = [&](UINT face) {
      try {
        results[face] = FillFace(file, face, width, height, levels, *layout, filter, mipFilter, colorKey,
                                 &locked[static_cast<size_t>(face) * levels], &sources[static_cast<size_t>(face) * levels]);
      } catch (const std::bad_alloc&) {
        results[face] = E_OUTOFMEMORY;  // on a worker, nobody above would catch it
      }
    };
    std::vector<std::thread> workers;
    // Face 0 is left to the calling thread, so a plain texture with a single face starts no thread
    // at all.
    for (UINT face = 1; face < file.faces; ++face) {
      try {
        workers.emplace_back(fill, face);
      } catch (const std::system_error&) {
        fill(face);  // no thread to be had: made here
      }
    }
    fill(0);
    // Must come before the results are read and the levels unlocked: workers write into the locked
    // memory and use this function's locals by reference.
    for (std::thread& worker : workers) worker.join();
    // When several faces fail, the lowest-numbered one decides the error returned.
    for (HRESULT result : results)
      if (FAILED(result) && SUCCEEDED(hr)) hr = result;
  }
  // Runs after failures as well, so no level stays locked when the caller releases the texture.
  for (UINT i = 0; i < held; ++i) unlock(i / levels, i % levels);
  // Sources are told only after all faces succeeded and all levels are unlocked; a failed texture
  // is about to be released by the caller.
  if (SUCCEEDED(hr))
    for (size_t i = 0; i < sources.size(); ++i)
      if (sources[i]) SetTextureLevelSource(texture, static_cast<UINT>(i / levels), static_cast<UINT>(i % levels), sources[i]);
  return hr;
}

// Returns true only when the whole file was read. After a failure bytes may already have been
// resized, so its contents mean nothing then.
bool ReadWholeFile(LPCSTR path, std::vector<std::uint8_t>* bytes) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // The limit keeps the size within the DWORD that ReadFile takes, so the cast below loses
  // nothing.
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart < 0x7FFFFFFF;
  DWORD read = 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    ok = ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr) && read == bytes->size();
  }
  CloseHandle(file);
  return ok;
}

// Reads a level as RGBA: lockable surfaces directly, render targets through a copy.
HRESULT ReadSurface(IDirect3DSurface9* surface, const RECT* rect, RgbaImage* out, bool* alpha) {
  // Writes out and alpha only on success. The rectangle may be null for the whole surface.
  D3DSURFACE_DESC desc;
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  const PixelLayout* layout = FindPixelLayout(desc.Format);
  if (!layout || !layout->convertible) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
  // The rectangle must lie within the surface and be non-empty; it is refused, not clipped.
  if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(desc.Width) || r.bottom > static_cast<LONG>(desc.Height) ||
      r.left >= r.right || r.top >= r.bottom)
    return D3DERR_INVALIDCALL;
  IDirect3DSurface9* source = surface;
  IDirect3DSurface9* copy = nullptr;
  // A render target in the default pool can't in general be locked, so its contents go to a
  // system-memory surface, which GetRenderTargetData requires to have the same size and format.
  if (desc.Pool == D3DPOOL_DEFAULT && (desc.Usage & D3DUSAGE_RENDERTARGET)) {
    IDirect3DDevice9* device = nullptr;
    surface->GetDevice(&device);
    hr = device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (SUCCEEDED(hr)) hr = device->GetRenderTargetData(surface, copy);
    device->Release();
    if (FAILED(hr)) {
      // The copy may exist even though fetching the data failed, so it is released here.
      if (copy) copy->Release();
      return hr;
    }
    source = copy;
  }
  D3DLOCKED_RECT locked;
  // The whole surface is locked and decoded even for a small rectangle, and the wanted part is cut
  // out afterwards; a rectangle thus needs no alignment to compressed blocks.
  hr = source->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  if (SUCCEEDED(hr)) {
    RgbaImage whole(desc.Width, desc.Height);
    DecodeTexels(*layout, static_cast<const std::uint8_t*>(locked.pBits), static_cast<UINT>(locked.Pitch), desc.Width,
                 desc.Height, whole.texels.data());
    source->UnlockRect();
    *out = RgbaImage(static_cast<UINT>(r.right - r.left), static_cast<UINT>(r.bottom - r.top));
    // Offsets count four bytes per texel. With left = 10, top = 5 and a surface 64 wide, the first
    // row starts at texel 5 * 64 + 10 = 330, byte 1320.
    for (UINT y = 0; y < out->height; ++y)
      std::memcpy(&out->texels[y * out->width * 4], &whole.texels[((r.top + y) * desc.Width + r.left) * 4],
                  out->width * 4);
    *alpha = layout->alpha;
  }
  if (copy) copy->Release();
  return hr;
}

}  // namespace
}  // namespace platform::d3dx

using namespace platform::d3dx;

// Fills info only when the file could be read; on failure the caller's structure keeps its old
// contents.
HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID data, UINT size, D3DXIMAGE_INFO* info) {
  if (!info) return D3DERR_INVALIDCALL;
  ImageFile file;
  HRESULT hr = ReadImageFile(data, size, &file);
  if (SUCCEEDED(hr)) *info = file.info;
  return hr;
}

HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  auto given = [](UINT v) { return v != 0 && v != D3DX_DEFAULT; };
  // A missing side takes the other one's value, and 256 when both are missing: only a height of 64
  // gives 64x64. The height line relies on width being settled first.
  if (!given(width)) width = given(height) ? height : 256;
  if (!given(height)) height = width;
  if (format == D3DFMT_UNKNOWN) format = D3DFMT_A8R8G8B8;
  // The format may be replaced here, so the texture's real format can differ from the one asked
  // for.
  format = DeviceFormat(device, format, usage, D3DRTYPE_TEXTURE);
  return device->CreateTexture(width, height, LevelsFor(mipLevels, 1, width, height), usage, format, pool, texture,
                               nullptr);
}

HRESULT D3DXCreateCubeTexture(IDirect3DDevice9* device, UINT edge, UINT mipLevels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DCubeTexture9** texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  // A cube has one size for all faces, so a missing edge simply becomes 256.
  if (edge == 0 || edge == D3DX_DEFAULT) edge = 256;
  if (format == D3DFMT_UNKNOWN) format = D3DFMT_A8R8G8B8;
  format = DeviceFormat(device, format, usage, D3DRTYPE_CUBETEXTURE);
  return device->CreateCubeTexture(edge, LevelsFor(mipLevels, 1, edge, edge), usage, format, pool, texture, nullptr);
}

// Loads with every choice left to the defaults: sides rounded up to powers of two, a full mip
// chain, the file's format, the managed pool and no colour key.
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, LPCVOID data, UINT size,
                                          IDirect3DTexture9** texture) {
  return D3DXCreateTextureFromFileInMemoryEx(device, data, size, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                             nullptr, texture);
}

// The common path for the file, resource and memory loaders of flat textures. The caller's texture
// pointer is set to null once the arguments are known to be there, and receives the texture only
// after every level is filled.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* info, PALETTEENTRY*, IDirect3DTexture9** texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  filter = DefaultFilter(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
  mipFilter = DefaultFilter(mipFilter, D3DX_FILTER_BOX);
  if (!IsValidFilter(filter) || !IsValidFilter(mipFilter)) return D3DERR_INVALIDCALL;
  ImageFile file;
  HRESULT hr = ReadImageFile(data, size, &file);
  if (FAILED(hr)) return hr;
  // A cube map file has more than one face and belongs to the cube loader below.
  if (file.faces != 1) return D3DXERR_INVALIDDATA;
  width = SizeFromFile(width, file.info.Width);
  height = SizeFromFile(height, file.info.Height);
  UINT levels = LevelsFor(mipLevels, file.info.MipLevels, width, height);
  if (format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE) format = file.textureFormat;
  // Settled before the texture is created, because FillLevels has to encode into the format the
  // texture really has.
  format = DeviceFormat(device, format, usage, D3DRTYPE_TEXTURE);
  IDirect3DTexture9* made = nullptr;
  hr = device->CreateTexture(width, height, levels, usage, format, pool, &made, nullptr);
  if (FAILED(hr)) return hr;
  // A flat texture has one face, so both callbacks ignore the face number.
  hr = FillLevels(
      file, width, height, levels, format, filter, mipFilter, colorKey, made,
      [made](UINT, UINT level, D3DLOCKED_RECT* locked) { return made->LockRect(level, locked, nullptr, 0); },
      [made](UINT, UINT level) { made->UnlockRect(level); });
  if (FAILED(hr)) {
    // The caller never sees a half-filled texture; its pointer is still null.
    made->Release();
    return hr;
  }
  if (info) *info = file.info;
  *texture = made;
  return D3D_OK;
}

// Reads the file into a buffer that lives only for this call, then loads from it. A file that
// can't be read and one that isn't an image both surface as errors from here; device is checked by
// the called function.
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, LPCSTR path, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                     DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                     PALETTEENTRY* palette, IDirect3DTexture9** texture) {
  if (!path || !texture) return D3DERR_INVALIDCALL;
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return D3DXERR_INVALIDDATA;
  return D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), static_cast<UINT>(bytes.size()), width, height,
                                             mipLevels, usage, format, pool, filter, mipFilter, colorKey, info,
                                             palette, texture);
}

HRESULT D3DXCreateTextureFromResourceExA(IDirect3DDevice9* device, HMODULE module, LPCSTR resource, UINT width,
                                         UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                         D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                         D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                         IDirect3DTexture9** texture) {
  if (!texture) return D3DERR_INVALIDCALL;
  // Only raw data resources are looked up; one stored under another type, such as a bitmap, is not
  // found.
  HRSRC found = FindResourceA(module, resource, RT_RCDATA);
  if (!found) return D3DXERR_INVALIDDATA;
  HGLOBAL handle = LoadResource(module, found);
  // The pointer from LockResource stays valid while the module is loaded and needs no freeing.
  // This lets levels copied unchanged be recorded by FillFace as resource data.
  return D3DXCreateTextureFromFileInMemoryEx(device, LockResource(handle), SizeofResource(module, found), width,
                                             height, mipLevels, usage, format, pool, filter, mipFilter, colorKey,
                                             info, palette, texture);
}

HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, LPCVOID data, UINT size,
                                              IDirect3DCubeTexture9** texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  ImageFile file;
  HRESULT hr = ReadImageFile(data, size, &file);
  if (FAILED(hr)) return hr;
  if (file.faces != 6) return D3DXERR_INVALIDDATA;
  // Faces are square, so the width alone gives the edge, rounded up as for a flat texture.
  UINT edge = RoundUpToPowerOfTwo(file.info.Width);
  UINT levels = FullChain(edge, edge);
  D3DFORMAT format = DeviceFormat(device, file.textureFormat, 0, D3DRTYPE_CUBETEXTURE);
  IDirect3DCubeTexture9* made = nullptr;
  hr = device->CreateCubeTexture(edge, levels, 0, format, D3DPOOL_MANAGED, &made, nullptr);
  if (FAILED(hr)) return hr;
  // The same default filters as for flat textures. FillLevels locks all six faces at once, so the
  // callbacks must pass the face on.
  hr = FillLevels(
      file, edge, edge, levels, format, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, made,
      [made](UINT face, UINT level, D3DLOCKED_RECT* locked) {
        return made->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, locked, nullptr, 0);
      },
      [made](UINT face, UINT level) { made->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level); });
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *texture = made;
  return D3D_OK;
}

// Loads the file's top level into part or all of an existing surface. No mip levels are made, and
// the surface's format decides how texels are stored.
HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dest, const PALETTEENTRY*, const RECT* destRect,
                                        LPCVOID data, UINT size, const RECT* srcRect, DWORD filter,
                                        D3DCOLOR colorKey, D3DXIMAGE_INFO* info) {
  if (!dest) return D3DERR_INVALIDCALL;
  filter = DefaultFilter(filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
  if (!IsValidFilter(filter)) return D3DERR_INVALIDCALL;
  ImageFile file;
  HRESULT hr = ReadImageFile(data, size, &file);
  if (FAILED(hr)) return hr;
  D3DSURFACE_DESC desc;
  dest->GetDesc(&desc);
  const PixelLayout* layout = FindPixelLayout(desc.Format);
  if (!layout) return D3DERR_INVALIDCALL;
  RECT whole{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
  RECT to = destRect ? *destRect : whole;
  RECT from = srcRect ? *srcRect : RECT{0, 0, static_cast<LONG>(file.info.Width), static_cast<LONG>(file.info.Height)};
  auto inside = [](const RECT& r, LONG w, LONG h) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= w && r.bottom <= h;
  };
  // Neither rectangle is clipped: an empty one or one reaching past its picture is refused before
  // anything is locked.
  if (!inside(to, whole.right, whole.bottom) || !inside(from, file.info.Width, file.info.Height)) return D3DERR_INVALIDCALL;
  // RECT is four LONGs without padding, so comparing bytes compares the values. A rectangle that
  // covers the whole surface doesn't count as partial.
  bool partial = std::memcmp(&to, &whole, sizeof to) != 0;
  if (layout->compressed && partial) return D3DERR_INVALIDCALL;
  UINT w = static_cast<UINT>(to.right - to.left), h = static_cast<UINT>(to.bottom - to.top);
  const ImageLevel& top = file.At(0, 0);
  D3DLOCKED_RECT locked;
  // For a partial lock pBits points at the rectangle's corner, so the writers below start at zero
  // and need no offset.
  hr = dest->LockRect(&locked, partial ? &to : nullptr, 0);
  if (FAILED(hr)) return hr;
  // An explicit source rectangle that covers the entire top level is treated like none, which
  // keeps the plain copy possible.
  bool sameImage = !srcRect || (from.left == 0 && from.top == 0 && static_cast<UINT>(from.right) == top.width &&
                                static_cast<UINT>(from.bottom) == top.height);
  // No decoding is needed when neither size, format nor colours change; any one difference leads
  // to the RGBA way.
  if (sameImage && top.width == w && top.height == h && top.format == desc.Format && colorKey == 0) {
    CopyRows(top, *layout, locked);
  } else {
    RgbaImage image;
    if (!DecodeLevel(top, &image)) {
      hr = D3DERR_INVALIDCALL;
    } else {
      // The source rectangle is cut out before filtering, so texels outside it can't bleed into
      // the result.
      RgbaImage cut(static_cast<UINT>(from.right - from.left), static_cast<UINT>(from.bottom - from.top));
      for (UINT y = 0; y < cut.height; ++y)
        std::memcpy(&cut.texels[y * cut.width * 4], &image.texels[((from.top + y) * top.width + from.left) * 4],
                    cut.width * 4);
      if (colorKey) ApplyColorKey(cut, colorKey);
      hr = Store(Resample(cut, w, h, filter), *layout, locked);
    }
  }
  // Reached by the copy, the conversion and its failures alike, so the surface never stays locked.
  dest->UnlockRect();
  if (SUCCEEDED(hr) && info) *info = file.info;
  return hr;
}

// Rebuilds every level below srcLevel from it, face by face, leaving srcLevel itself unchanged.
// When srcLevel is the last level nothing is written.
HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* texture, const PALETTEENTRY*, UINT srcLevel, DWORD filter) {
  if (!texture) return D3DERR_INVALIDCALL;
  filter = DefaultFilter(filter, D3DX_FILTER_BOX);
  if (!IsValidFilter(filter)) return D3DERR_INVALIDCALL;
  UINT levels = texture->GetLevelCount();
  if (srcLevel == D3DX_DEFAULT) srcLevel = 0;
  if (srcLevel >= levels) return D3DERR_INVALIDCALL;
  bool cube = texture->GetType() == D3DRTYPE_CUBETEXTURE;
  if (!cube && texture->GetType() != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
  // Exactly one of these two pointers is set; surfaceOf picks by the same flag.
  auto* flat = cube ? nullptr : static_cast<IDirect3DTexture9*>(texture);
  auto* cubic = cube ? static_cast<IDirect3DCubeTexture9*>(texture) : nullptr;
  for (UINT face = 0; face < (cube ? 6u : 1u); ++face) {
    // The surface comes with a reference that the caller of this lambda must release.
    auto surfaceOf = [&](UINT level) {
      IDirect3DSurface9* s = nullptr;
      if (cube) cubic->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &s);
      else flat->GetSurfaceLevel(level, &s);
      return s;
    };
    IDirect3DSurface9* source = surfaceOf(srcLevel);
    RgbaImage above;
    bool alpha;
    HRESULT hr = source ? ReadSurface(source, nullptr, &above, &alpha) : D3DERR_INVALIDCALL;
    if (source) source->Release();
    if (FAILED(hr)) return hr;
    for (UINT level = srcLevel + 1; level < levels; ++level) {
      IDirect3DSurface9* target = surfaceOf(level);
      D3DSURFACE_DESC desc;
      target->GetDesc(&desc);
      // Each level is made from the RGBA picture of the one above, not read back from the texture,
      // so losses from encoding don't build up along the chain.
      above = Resample(above, desc.Width, desc.Height, filter);
      D3DLOCKED_RECT locked;
      hr = target->LockRect(&locked, nullptr, 0);
      if (SUCCEEDED(hr)) {
        // All levels of a texture share one format, and ReadSurface has already found a layout for
        // it at the source level.
        hr = Store(above, *FindPixelLayout(desc.Format), locked);
        target->UnlockRect();
      }
      target->Release();
      if (FAILED(hr)) return hr;
    }
  }
  return D3D_OK;
}

HRESULT D3DXSaveSurfaceToFileA(LPCSTR path, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                               const PALETTEENTRY*, const RECT* srcRect) {
  if (!path || !surface || (format != D3DXIFF_BMP && format != D3DXIFF_JPG && format != D3DXIFF_PNG))
    return D3DERR_INVALIDCALL;
  RgbaImage image;
  bool alpha = false;
  HRESULT hr = ReadSurface(surface, srcRect, &image, &alpha);
  if (FAILED(hr)) return hr;
  // Encoding is finished before the file is opened, so a picture that can't be encoded leaves an
  // existing file at this path as it was.
  std::vector<std::uint8_t> bytes = WriteImageFile(format, image, alpha);
  if (bytes.empty()) return E_FAIL;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  DWORD written = 0;
  // A short write counts as a failure, though the file with the part already written stays on
  // disk.
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok ? D3D_OK : E_FAIL;
}

// Saves only the top level, and only of a flat texture; cube and volume textures are refused. The
// path and file format are checked by the surface function.
HRESULT D3DXSaveTextureToFileA(LPCSTR path, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9* texture,
                               const PALETTEENTRY* palette) {
  if (!texture || texture->GetType() != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
  IDirect3DSurface9* top = nullptr;
  HRESULT hr = static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(0, &top);
  if (FAILED(hr)) return hr;
  hr = D3DXSaveSurfaceToFileA(path, format, top, palette, nullptr);
  // GetSurfaceLevel added a reference, given back whether or not saving worked.
  top->Release();
  return hr;
}
