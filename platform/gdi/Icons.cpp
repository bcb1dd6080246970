#include "Platform/Icons.h"

#include "GdiObjects.h"
#include "Platform/Cursor.h"
#include "Platform/Errors.h"
#include "Platform/Resources.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

using namespace platform::gdi;

namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) { return U16(p) | static_cast<std::uint32_t>(U16(p + 2)) << 16; }

struct Image {
  int width = 0, height = 0, bitCount = 0;
  std::vector<std::uint32_t> argb;  // rows top-down
};

// Reads one DIB image of an .ico file (a BITMAPINFOHEADER of twice the height, the colour rows
// bottom-up, then the AND mask).
std::optional<Image> ReadDib(const std::uint8_t* p, size_t size) {
  if (size < 40 || U32(p) < 40) return std::nullopt;
  const int w = static_cast<std::int32_t>(U32(p + 4));
  const int h2 = static_cast<std::int32_t>(U32(p + 8));
  const int bpp = U16(p + 14);
  const std::uint32_t compression = U32(p + 16);
  std::uint32_t used = U32(p + 32);
  if (w <= 0 || w > 1024 || h2 <= 0 || h2 > 2048 || compression != BI_RGB) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  const int h = h2 / 2;
  size_t offset = U32(p);
  std::vector<std::uint32_t> palette;
  if (bpp <= 8) {
    if (used == 0 || used > (1u << bpp)) used = 1u << bpp;
    if (offset + used * 4 > size) return std::nullopt;
    for (std::uint32_t i = 0; i < used; ++i) palette.push_back(U32(p + offset + i * 4) | 0xFF000000u);
    palette.resize(1u << bpp, 0xFF000000u);
    offset += used * 4;
  }
  const size_t stride = static_cast<size_t>((w * bpp + 31) / 32) * 4;
  const size_t maskStride = static_cast<size_t>((w + 31) / 32) * 4;
  const size_t maskOffset = offset + stride * h;
  const bool hasMask = maskOffset + maskStride * h <= size;
  if (maskOffset > size) return std::nullopt;
  Image img;
  img.width = w;
  img.height = h;
  img.bitCount = bpp;
  img.argb.resize(static_cast<size_t>(w) * h);
  bool anyAlpha = false;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = p + offset + stride * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      std::uint32_t c;
      switch (bpp) {
        case 32: c = U32(row + x * 4); break;
        case 24: c = 0xFF000000u | row[x * 3] | row[x * 3 + 1] << 8 | row[x * 3 + 2] << 16; break;
        case 8: c = palette[row[x]]; break;
        case 4: c = palette[(row[x / 2] >> (x & 1 ? 0 : 4)) & 15]; break;
        default: c = palette[(row[x / 8] >> (7 - (x & 7))) & 1]; break;
      }
      if (bpp == 32 && (c >> 24) != 0) anyAlpha = true;
      img.argb[static_cast<size_t>(y) * w + x] = c;
    }
  }
  // Without an alpha channel of its own the AND mask tells the transparent pixels.
  if (!anyAlpha) {
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = p + maskOffset + maskStride * (h - 1 - y);
      for (int x = 0; x < w; ++x) {
        std::uint32_t& c = img.argb[static_cast<size_t>(y) * w + x];
        const bool transparent = hasMask && ((row[x / 8] >> (7 - (x & 7))) & 1);
        c = transparent ? 0 : (c | 0xFF000000u);
      }
    }
  }
  return img;
}

// The best image of an .ico file for cx x cy (0: the first image's size).
std::optional<Image> ReadIco(const std::uint8_t* data, size_t size, int cx, int cy) {
  if (size < 6 || U16(data) != 0 || (U16(data + 2) != 1 && U16(data + 2) != 2)) return std::nullopt;
  const int count = U16(data + 4);
  if (size < 6 + static_cast<size_t>(count) * 16) return std::nullopt;
  std::optional<Image> best;
  auto score = [&](const Image& img) {
    // Prefer the smallest image at least as large as asked, then the largest, then more colour.
    const int d = img.width >= cx ? img.width - cx : 4096 + (cx - img.width);
    return d * 64 - img.bitCount;
  };
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* e = data + 6 + i * 16;
    const size_t bytes = U32(e + 8), offset = U32(e + 12);
    if (offset > size || bytes > size - offset) continue;
    if (bytes >= 8 && std::memcmp(data + offset, "\x89PNG", 4) == 0) continue;
    std::optional<Image> img = ReadDib(data + offset, bytes);
    if (!img) continue;
    if (cx == 0) {
      cx = img->width;
      cy = img->height;
    }
    if (!best || score(*img) < score(*best)) best = std::move(img);
  }
  if (!best || cx <= 0 || cy <= 0) return best;
  if (best->width != cx || best->height != cy) {
    Image scaled;
    scaled.width = cx;
    scaled.height = cy;
    scaled.bitCount = best->bitCount;
    scaled.argb.resize(static_cast<size_t>(cx) * cy);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x)
        scaled.argb[static_cast<size_t>(y) * cx + x] =
            best->argb[static_cast<size_t>(y * best->height / cy) * best->width + x * best->width / cx];
    best = std::move(scaled);
  }
  return best;
}

Icon* NewIcon(Image img) {
  auto* icon = new Icon;
  icon->width = img.width;
  icon->height = img.height;
  icon->hotX = img.width / 2;
  icon->hotY = img.height / 2;
  icon->argb = std::move(img.argb);
  icon->andMask.resize(icon->argb.size());
  for (size_t i = 0; i < icon->argb.size(); ++i) icon->andMask[i] = (icon->argb[i] >> 24) == 0;
  Register(icon);
  return icon;
}

// The arrow: X black, o white, . transparent.
const char* const kArrow[] = {
    "X...........", "XX..........", "XoX.........", "XooX........", "XoooX.......", "XooooX......",
    "XoooooX.....", "XooooooX....", "XoooooooX...", "XooooooooX..", "XoooooooooX.", "XooooooXXXXX",
    "XoooXooX....", "XooX.XooX...", "XoX..XooX...", "XX....XooX..", "X.....XooX..", ".......XooX.",
    ".......XXX..",
};

Icon* MakeSystemCursor(int id) {
  auto* c = new Icon;
  c->width = c->height = 32;
  c->isIcon = false;
  c->monochrome = true;
  c->shared = true;
  c->stock = true;
  c->systemShape = id;
  c->argb.assign(32 * 32, 0);
  c->andMask.assign(32 * 32, 1);
  c->xorMask.assign(32 * 32, 0);
  for (int y = 0; y < static_cast<int>(std::size(kArrow)); ++y)
    for (int x = 0; kArrow[y][x]; ++x) {
      const char ch = kArrow[y][x];
      if (ch == '.') continue;
      const int i = y * 32 + x;
      c->andMask[i] = 0;
      c->xorMask[i] = ch == 'o';
      c->argb[i] = ch == 'o' ? 0xFFFFFFFFu : 0xFF000000u;
    }
  Register(c);
  return c;
}

// A system icon: a framed tile in a colour of its kind.
Icon* MakeSystemIcon(int id) {
  static const std::uint32_t kFill[] = {0xFFF0F0F0u, 0xFFD03030u, 0xFF3070D0u, 0xFFE0B020u, 0xFF3070D0u};
  Image img;
  img.width = img.height = 32;
  img.argb.resize(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      img.argb[y * 32 + x] = (x < 2 || y < 2 || x > 29 || y > 29) ? 0xFF404040u : kFill[id - 32512];
  Icon* icon = NewIcon(std::move(img));
  icon->shared = true;
  icon->stock = true;
  icon->systemShape = id;
  return icon;
}

struct SharedIcons {
  std::mutex lock;
  std::map<std::string, HICON> byKey;
  std::map<int, Icon*> system;
};

SharedIcons& Shared() {
  static auto* s = new SharedIcons;
  return *s;
}

std::string ResourceKey(LPCSTR name, int cx, int cy) {
  std::string key = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : name;
  for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return key + "/" + std::to_string(cx) + "x" + std::to_string(cy);
}

Icon* FindIcon(HICON h) { return static_cast<Icon*>(Find(h, Object::Kind::Icon)); }

}  // namespace

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  if (!instance && IS_INTRESOURCE(name)) {
    const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
    if (id >= 32512 && id <= 32516) {
      SharedIcons& s = Shared();
      std::lock_guard g(s.lock);
      Icon*& icon = s.system[id];
      if (!icon) icon = MakeSystemIcon(id);
      return static_cast<HICON>(static_cast<void*>(icon));
    }
  }
  return static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, 32, 32, LR_SHARED));
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (type != IMAGE_ICON || (flags & LR_LOADFROMFILE)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if ((flags & LR_DEFAULTSIZE) && cx == 0) cx = 32;
  if ((flags & LR_DEFAULTSIZE) && cy == 0) cy = 32;
  const std::string key = ResourceKey(name, cx, cy);
  if (flags & LR_SHARED) {
    SharedIcons& s = Shared();
    std::lock_guard g(s.lock);
    if (auto it = s.byKey.find(key); it != s.byKey.end()) return it->second;
  }
  HRSRC res = FindResourceA(instance, name, RT_GROUP_ICON);
  if (!res) return nullptr;
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(instance, res)));
  std::optional<Image> img = ReadIco(data, SizeofResource(instance, res), cx, cy);
  if (!img) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  Icon* icon = NewIcon(std::move(*img));
  if (flags & LR_SHARED) {
    icon->shared = true;
    SharedIcons& s = Shared();
    std::lock_guard g(s.lock);
    auto [it, inserted] = s.byKey.emplace(key, static_cast<HICON>(static_cast<void*>(icon)));
    if (!inserted) {  // another thread loaded it meanwhile
      Free(icon);
      return it->second;
    }
  }
  return icon;
}

BOOL GetIconInfo(HICON h, PICONINFO info) {
  Icon* icon = FindIcon(h);
  if (!icon || !info) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  const int w = icon->width, hgt = icon->height;
  info->fIcon = icon->isIcon;
  info->xHotspot = static_cast<DWORD>(icon->hotX);
  info->yHotspot = static_cast<DWORD>(icon->hotY);
  const int maskRows = icon->monochrome ? hgt * 2 : hgt;
  info->hbmMask = CreateBitmap(w, maskRows, 1, 1, nullptr);
  auto* mask = static_cast<Bitmap*>(Find(info->hbmMask, Object::Kind::Bitmap));
  for (int y = 0; y < maskRows; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y % hgt) * w + x;
      const bool bit = y < hgt ? icon->andMask[i] : icon->xorMask[i];
      if (bit) mask->bits[static_cast<size_t>(y) * mask->stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
  info->hbmColor = nullptr;
  if (!icon->monochrome) {
    info->hbmColor = CreateBitmap(w, hgt, 1, 32, nullptr);
    auto* color = static_cast<Bitmap*>(Find(info->hbmColor, Object::Kind::Bitmap));
    std::memcpy(color->bits.data(), icon->argb.data(), icon->argb.size() * 4);
  }
  return TRUE;
}

BOOL DestroyIcon(HICON h) {
  Icon* icon = FindIcon(h);
  if (!icon) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  if (!icon->shared) Free(icon);
  return TRUE;
}

BOOL DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

namespace platform {

bool GetIconPixels(HICON h, IconPixels* out) {
  Icon* icon = FindIcon(h);
  if (!icon) return false;
  *out = {icon->width, icon->height, icon->hotX, icon->hotY, icon->argb.data(), icon->systemShape};
  return true;
}

HCURSOR SystemCursor(int id) {
  if (id < 32512 || id > 32651) return nullptr;
  SharedIcons& s = Shared();
  std::lock_guard g(s.lock);
  Icon*& c = s.system[-id];
  if (!c) c = MakeSystemCursor(id);
  return static_cast<HCURSOR>(static_cast<void*>(c));
}

}  // namespace platform
