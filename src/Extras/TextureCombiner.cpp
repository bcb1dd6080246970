/*
 * Copies the colour of one texture into another while the target keeps its own alpha. It walks the
 * mip levels both textures have, checks size and format for each, locks both surfaces and merges
 * pixel by pixel through the channel masks. Pixels travel as 32-bit words whatever their stored
 * size, so differing formats can be mixed. The two names serve only the log.
 */
#include "Extras/TextureCombiner.h"

#include "Graphics/MapTextureLoading.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

void LogLine(unsigned line) { CLog::Print(GetMainLog(), "Error in %s, line %u\n", "src/Graphics/TexMap", line); }

std::uint32_t ReadPixel(const std::uint8_t* p, std::uint32_t bytes) {
  // Starts at zero because a 16-bit pixel fills only the low half; bytes must not exceed 4.
  std::uint32_t v = 0;
  std::memcpy(&v, p, bytes);  // little-endian: the low bytes of v
  return v;
}

void WritePixel(std::uint8_t* p, std::uint32_t bytes, std::uint32_t v) { std::memcpy(p, &v, bytes); }

// The source channel over its largest value, scaled to the target's; a channel the source
// lacks gives 0.
std::uint32_t Convert(std::uint32_t source, std::uint32_t sourceMask, std::uint32_t sourceShift,
                      std::uint32_t targetMask, std::uint32_t targetShift) {
  const std::uint32_t sourceMax = sourceMask >> sourceShift;
  if (sourceMax == 0) return 0;
  // The result is cut, not rounded: 16 in a 5-bit channel becomes 16 / 31 * 255, about 131.6, and
  // is stored as 131 in 8 bits. A channel the target lacks has a zero mask and gives 0.
  const float value = static_cast<float>((source & sourceMask) >> sourceShift) * (1.0f / static_cast<float>(sourceMax)) *
                      static_cast<float>(targetMask >> targetShift);
  return (static_cast<std::uint32_t>(value) << targetShift) & targetMask;
}

}  // namespace

void CombineDiffuseAndAlpha(const std::string& diffuseName, const std::string& alphaName, IDirect3DTexture9* pTarget,
                            IDirect3DTexture9* pColourSource) {
  if (!pTarget || !pColourSource) return;
  // Levels beyond the shorter chain are left as they are.
  const UINT levels = std::min(pColourSource->GetLevelCount(), pTarget->GetLevelCount());
  for (UINT level = 0; level < levels; ++level) {
    D3DSURFACE_DESC source{}, target{};
    pColourSource->GetLevelDesc(level, &source);
    pTarget->GetLevelDesc(level, &target);
    // Pixels are matched one to one without scaling, so sizes must agree. Stopping here leaves the
    // levels already merged in place.
    if (source.Width != target.Width || source.Height != target.Height) {
      CLog::Print(GetMainLog(), "Error: Diffuse and alpha surfaces has not equal size!\n");
      CLog::Print(GetMainLog(), "\tAlpha: %s\n", alphaName.c_str());
      CLog::Print(GetMainLog(), "\tDiffuse: %s\n", diffuseName.c_str());
      return;
    }
    const PixelFormatMasks s = GetPixelFormatMasks(source.Format);
    // Zero bits mark a format without usable masks. Both formats are checked before locking, so
    // these returns have nothing to unlock.
    if (s.bits == 0) {
      LogLine(573);
      return;
    }
    const PixelFormatMasks t = GetPixelFormatMasks(target.Format);
    if (t.bits == 0) {
      LogLine(580);
      return;
    }
    D3DLOCKED_RECT sourceRect, targetRect;
    if (FAILED(pColourSource->LockRect(level, &sourceRect, nullptr, 0))) {
      LogLine(694);
      continue;
    }
    if (FAILED(pTarget->LockRect(level, &targetRect, nullptr, 0))) {
      // The source is already locked at this point and has to be released before going on to the
      // next level.
      pColourSource->UnlockRect(level);
      continue;
    }
    // With equal masks the colour bits can be copied exactly, without a detour through floating
    // point.
    const bool bSameLayout = s.bits == t.bits && s.alphaMask == t.alphaMask && s.redMask == t.redMask &&
                             s.greenMask == t.greenMask && s.blueMask == t.blueMask;
    const std::uint32_t sourceBytes = s.bits / 8, targetBytes = t.bits / 8;
    // Each texture is read at its own pixel size, so a 16-bit source feeds a 32-bit target.
    if (t.bits == 32 || t.bits == 16) {
      for (UINT y = 0; y < target.Height; ++y) {
        // Rows are stepped by the pitch, which can be larger than the width times the pixel size.
        const auto* pSourceRow = static_cast<const std::uint8_t*>(sourceRect.pBits) + y * sourceRect.Pitch;
        auto* pTargetRow = static_cast<std::uint8_t*>(targetRect.pBits) + y * targetRect.Pitch;
        for (UINT x = 0; x < target.Width; ++x) {
          const std::uint32_t from = ReadPixel(pSourceRow + x * sourceBytes, sourceBytes);
          const std::uint32_t to = ReadPixel(pTargetRow + x * targetBytes, targetBytes);
          // The same-layout branch also copies bits that belong to no channel. With alpha in the
          // top byte, source 0x80112233 and target 0xFF000000 give 0xFF112233.
          const std::uint32_t colour =
              bSameLayout ? from & ~t.alphaMask
                          : Convert(from, s.redMask, s.redShift, t.redMask, t.redShift) |
                                Convert(from, s.greenMask, s.greenShift, t.greenMask, t.greenShift) |
                                Convert(from, s.blueMask, s.blueShift, t.blueMask, t.blueShift);
          WritePixel(pTargetRow + x * targetBytes, targetBytes, colour | (to & t.alphaMask));
        }
      }
    }
    pTarget->UnlockRect(level);
    pColourSource->UnlockRect(level);
  }
}
