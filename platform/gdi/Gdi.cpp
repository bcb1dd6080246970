#include "Platform/Gdi.h"
#include "Platform/Registry.h"

#include "GdiObjects.h"
#include "Platform/Errors.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace platform::gdi {

namespace {

struct Table {
  std::mutex lock;
  std::unordered_set<const void*> live;
};

Table& Objects() {
  static auto* t = new Table;
  return *t;
}

Brush* MakeStockBrush(COLORREF c, bool hollow) {
  auto* b = new Brush;
  b->color = c;
  b->hollow = hollow;
  b->stock = true;
  Register(b);
  return b;
}

// The platform's default colour scheme.
COLORREF SchemeColor(int index) {
  static const COLORREF kColors[] = {
      RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
      RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
      RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
      RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0)};
  return kColors[index];
}

constexpr int kSchemeSize = 19;

}  // namespace

void* Register(Object* obj) {
  Table& t = Objects();
  std::lock_guard g(t.lock);
  t.live.insert(obj);
  return obj;
}

Object* Find(const void* h, Object::Kind kind) {
  Table& t = Objects();
  std::lock_guard g(t.lock);
  if (!t.live.count(h)) return nullptr;
  auto* obj = static_cast<Object*>(const_cast<void*>(h));
  return obj->kind == kind ? obj : nullptr;
}

bool Free(const void* h) {
  Object* obj;
  {
    Table& t = Objects();
    std::lock_guard g(t.lock);
    if (!t.live.count(h)) return false;
    obj = static_cast<Object*>(const_cast<void*>(h));
    if (obj->stock) return true;
    t.live.erase(h);
  }
  delete obj;
  return true;
}

}  // namespace platform::gdi

using namespace platform::gdi;

HGDIOBJ GetStockObject(int index) {
  static Brush* kStock[] = {MakeStockBrush(RGB(255, 255, 255), false), MakeStockBrush(RGB(192, 192, 192), false),
                            MakeStockBrush(RGB(128, 128, 128), false), MakeStockBrush(RGB(64, 64, 64), false),
                            MakeStockBrush(RGB(0, 0, 0), false),       MakeStockBrush(0, true)};
  if (index < WHITE_BRUSH || index > NULL_BRUSH) return nullptr;
  return kStock[index];
}

namespace {

const char kColorsKey[] = "Control Panel\\Colors";

// The desktop colour the user (or a program) stored, as "R G B".
bool StoredBackground(COLORREF* color) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kColorsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char text[64] = {};
  DWORD type = 0, size = sizeof text - 1;
  const bool read = RegQueryValueExA(key, "Background", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  unsigned r, g, b;
  if (!read || type != REG_SZ || std::sscanf(text, "%u %u %u", &r, &g, &b) != 3 || r > 255 || g > 255 || b > 255)
    return false;
  *color = RGB(r, g, b);
  return true;
}

}  // namespace

DWORD GetSysColor(int index) {
  COLORREF stored;
  if (index == COLOR_BACKGROUND && StoredBackground(&stored)) return stored;
  return index >= 0 && index < kSchemeSize ? SchemeColor(index) : 0;
}

namespace {

std::mutex g_colorListenersLock;
std::vector<void (*)(COLORREF)> g_colorListeners;

}  // namespace

void platform::AddDesktopColorListener(void (*listener)(COLORREF color)) {
  std::lock_guard g(g_colorListenersLock);
  g_colorListeners.push_back(listener);
}

BOOL SetSysColors(int count, const INT* elements, const COLORREF* colors) {
  if (count < 0 || (count > 0 && (!elements || !colors))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (int i = 0; i < count; ++i)
    if (elements[i] != COLOR_BACKGROUND) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
  for (int i = 0; i < count; ++i) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kColorsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return FALSE;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%u %u %u", GetRValue(colors[i]), GetGValue(colors[i]), GetBValue(colors[i]));
    const LSTATUS s = RegSetValueExA(key, "Background", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(n));
    RegCloseKey(key);
    if (s != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(s));
      return FALSE;
    }
    std::vector<void (*)(COLORREF)> listeners;
    {
      std::lock_guard g(g_colorListenersLock);
      listeners = g_colorListeners;
    }
    for (auto* listener : listeners) listener(colors[i]);
  }
  return TRUE;
}

BOOL GetBrushColor(HBRUSH brush, COLORREF* color) {
  auto value = reinterpret_cast<ULONG_PTR>(brush);
  if (value >= 1 && value <= kSchemeSize) {  // (HBRUSH)(COLOR_* + 1)
    *color = SchemeColor(static_cast<int>(value - 1));
    return TRUE;
  }
  auto* b = static_cast<Brush*>(Find(brush, Object::Kind::Brush));
  if (!b || b->hollow) return FALSE;
  *color = b->color;
  return TRUE;
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!Find(object, Object::Kind::Bitmap) && !Find(object, Object::Kind::Brush)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Free(object);
}

int GetObjectA(HGDIOBJ object, int cb, LPVOID buffer) {
  auto* bm = static_cast<Bitmap*>(Find(object, Object::Kind::Bitmap));
  if (!bm) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!buffer) return sizeof(BITMAP);
  if (cb < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  BITMAP out{};
  out.bmWidth = bm->width;
  out.bmHeight = bm->height;
  out.bmWidthBytes = bm->stride;
  out.bmPlanes = 1;
  out.bmBitsPixel = static_cast<WORD>(bm->bitsPerPixel);
  std::memcpy(buffer, &out, sizeof out);
  return sizeof(BITMAP);
}

namespace {

// The pixel at (x, row) of the bitmap (row counted from the top) as B, G, R, A.
std::uint32_t PixelBgra(const Bitmap& bm, int x, int row) {
  const std::uint8_t* line = bm.bits.data() + static_cast<size_t>(row) * bm.stride;
  if (bm.bitsPerPixel == 1) return (line[x >> 3] >> (7 - (x & 7))) & 1 ? 0x00FFFFFFu : 0;
  std::uint32_t v;
  std::memcpy(&v, line + x * 4, 4);
  return v;
}

}  // namespace

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  auto* bm = static_cast<Bitmap*>(Find(bitmap, Object::Kind::Bitmap));
  if (!bm) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (!bits) {
    h.biWidth = bm->width;
    h.biHeight = bm->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bm->bitsPerPixel);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(((bm->width * bm->bitsPerPixel + 31) / 32) * 4 * bm->height);
    return TRUE;
  }
  const int bpp = h.biBitCount;
  if (h.biCompression != BI_RGB || (bpp != 1 && bpp != 24 && bpp != 32) || h.biWidth != bm->width) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool topDown = h.biHeight < 0;
  const size_t stride = static_cast<size_t>((bm->width * bpp + 31) / 32) * 4;
  if (start >= static_cast<UINT>(bm->height)) return 0;
  lines = std::min<UINT>(lines, bm->height - start);
  auto* out = static_cast<std::uint8_t*>(bits);
  for (UINT i = 0; i < lines; ++i) {
    const int fromBottom = static_cast<int>(start + i);
    const int srcRow = bm->height - 1 - fromBottom;
    std::uint8_t* dst = out + stride * (topDown ? srcRow : i);
    std::memset(dst, 0, stride);
    for (int x = 0; x < bm->width; ++x) {
      const std::uint32_t p = PixelBgra(*bm, x, srcRow);
      if (bpp == 32) {
        std::memcpy(dst + x * 4, &p, 4);
      } else if (bpp == 24) {
        std::memcpy(dst + x * 3, &p, 3);
      } else if ((p & 0xFFFFFF) != 0) {
        dst[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  if (bpp == 1) {
    info->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    (&info->bmiColors[0])[1] = RGBQUAD{255, 255, 255, 0};
  }
  return static_cast<int>(lines);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (width <= 0 || height <= 0 || planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* bm = new Bitmap;
  bm->width = width;
  bm->height = height;
  bm->bitsPerPixel = static_cast<int>(bitsPerPixel);
  bm->stride = ((width * static_cast<int>(bitsPerPixel) + 15) / 16) * 2;
  bm->bits.assign(static_cast<size_t>(bm->stride) * height, 0);
  if (bits) std::memcpy(bm->bits.data(), bits, bm->bits.size());
  return static_cast<HBITMAP>(Register(bm));
}

HDC GetDC(HWND hwnd) {
  auto* dc = new Dc;
  dc->window = hwnd;
  return static_cast<HDC>(Register(dc));
}

int ReleaseDC(HWND hwnd, HDC dc) {
  auto* d = static_cast<Dc*>(Find(dc, Object::Kind::Dc));
  if (!d || d->memory) return 0;
  Free(dc);
  return 1;
}

HDC CreateCompatibleDC(HDC dc) {
  auto* d = new Dc;
  d->memory = true;
  return static_cast<HDC>(Register(d));
}

BOOL DeleteDC(HDC dc) {
  auto* d = static_cast<Dc*>(Find(dc, Object::Kind::Dc));
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Free(dc);
  return TRUE;
}

HWND WindowFromDC(HDC dc) {
  auto* d = static_cast<Dc*>(Find(dc, Object::Kind::Dc));
  return d ? d->window : nullptr;
}
