// The DirectDraw device of the primary monitor: its primary surface and overlay flip chains,
// whose flips go to the root picture (RootPicture.h). Offered as "ddraw.dll".

#include "Platform/DDraw.h"

#include "Platform/Com.h"
#include "Platform/Gdi.h"
#include "Platform/Modules.h"
#include "Platform/Monitors.h"
#include "Platform/X11Display.h"
#include "RootPicture.h"

#include <X11/Xlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

const IID IID_IDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

namespace platform::ddraw {

namespace {

const IID kUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr DWORD kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

bool Offered(DWORD fourcc) {
  const char* list = std::getenv("QUILLMERE_OVERLAY_FORMATS");
  std::istringstream codes(list && *list ? list : "UYVY YUY2");
  for (std::string code; codes >> code;)
    if (code.size() == 4 && MAKEFOURCC(code[0], code[1], code[2], code[3]) == fourcc) return true;
  return false;
}

// The screen as surfaces see it: the root's size, and the primary monitor in root coordinates.
struct Screen {
  int width = 0, height = 0;
  RECT primary{};
  bool operator==(const Screen& o) const {
    return width == o.width && height == o.height && std::memcmp(&primary, &o.primary, sizeof primary) == 0;
  }
};

Screen CurrentScreen() {
  Screen s;
  Display* dpy = XDisplay();
  if (!dpy) return s;
  {
    XLock lock;
    Window root;
    int x, y;
    unsigned w, h, border, depth;
    if (XGetGeometry(dpy, static_cast<Window>(XRoot()), &root, &x, &y, &w, &h, &border, &depth)) {
      s.width = static_cast<int>(w);
      s.height = static_cast<int>(h);
    }
  }
  // Surfaces ask for every frame; the monitors are read again when the root's size changes.
  static Screen s_last;
  if (s_last.width == s.width && s_last.height == s.height) return s_last;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const POINT o = XScreenOrigin();
  if (GetMonitorInfoA(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info))
    s.primary = {info.rcMonitor.left + o.x, info.rcMonitor.top + o.y, info.rcMonitor.right + o.x,
                 info.rcMonitor.bottom + o.y};
  else
    s.primary = {0, 0, s.width, s.height};
  s_last = s;
  return s;
}

// Studio-range BT.601 YCbCr to RGB, 8 fractional bits: the chroma's share once for both pixels
// of a word, each channel's sum shifted down and clamped to a byte.
struct Chroma {
  int r, g, b;
};
inline Chroma ChromaOf(int cb, int cr) {
  const int d = cb - 128, e = cr - 128;
  return {409 * e, -100 * d - 208 * e, 516 * d};
}

inline std::uint32_t Channel(int v) { return static_cast<std::uint32_t>(std::clamp(v >> 8, 0, 255)); }

inline std::uint32_t Rgb(int y, const Chroma& c) {
  const int l = 298 * (y - 16) + 128;
  return Channel(l + c.r) << 16 | Channel(l + c.g) << 8 | Channel(l + c.b);
}

// Byte positions of Y0, U, Y1, V in a word of the format.
struct Order {
  int y0, u, y1, v;
};
Order OrderOf(DWORD fourcc) { return fourcc == kYuy2 ? Order{0, 1, 2, 3} : Order{1, 0, 3, 2}; }

#if defined(__SSE2__)
// Rgb of the eight pixels of four words, four lanes at a time: the same sums, the clamp by
// saturation.
inline void ConvertEight(const std::uint8_t* words, const Order& o, std::uint32_t* out) {
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  const __m128i byte = _mm_set1_epi32(255);
  auto field = [&](int at) { return _mm_and_si128(_mm_srl_epi32(w, _mm_cvtsi32_si128(8 * at)), byte); };
  const __m128i k128 = _mm_set1_epi32(128), k16 = _mm_set1_epi32(16);
  const __m128i d = _mm_sub_epi32(field(o.u), k128), e = _mm_sub_epi32(field(o.v), k128);
  // _mm_madd_epi16 multiplies each lane's low half (the signed value) by the constant's; the
  // constants' high halves are 0, or, for green, the factor of e placed in the high half.
  const __m128i cr = _mm_madd_epi16(e, _mm_set1_epi32(409));
  const __m128i cb = _mm_madd_epi16(d, _mm_set1_epi32(516));
  const __m128i de = _mm_or_si128(_mm_and_si128(d, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(e, 16));
  const __m128i cg = _mm_madd_epi16(de, _mm_setr_epi16(-100, -208, -100, -208, -100, -208, -100, -208));
  const __m128i luma = _mm_set1_epi32(298);
  const __m128i l0 = _mm_add_epi32(_mm_madd_epi16(_mm_sub_epi32(field(o.y0), k16), luma), k128);
  const __m128i l1 = _mm_add_epi32(_mm_madd_epi16(_mm_sub_epi32(field(o.y1), k16), luma), k128);
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
  // One channel of the eight pixels in order, as clamped 16-bit lanes.
  auto channel = [&](const __m128i& c) {
    const __m128i even = _mm_srai_epi32(_mm_add_epi32(l0, c), 8), odd = _mm_srai_epi32(_mm_add_epi32(l1, c), 8);
    const __m128i v = _mm_packs_epi32(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd));
    return _mm_min_epi16(_mm_max_epi16(v, zero), top);
  };
  const __m128i r = channel(cr), gb = _mm_or_si128(_mm_slli_epi16(channel(cg), 8), channel(cb));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(gb, r));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(gb, r));
}
#endif

// Pixels [first, first + count) of a 4:2:2 row as XRGB.
void ConvertRow(const std::uint8_t* row, const Order& o, int first, int count, std::uint32_t* out) {
  int x = first;
  const int end = first + count;
  if (x % 2 && x < end) {
    const std::uint8_t* word = row + (x / 2) * 4;
    *out++ = Rgb(word[o.y1], ChromaOf(word[o.u], word[o.v]));
    ++x;
  }
#if defined(__SSE2__)
  for (; x + 8 <= end; x += 8, out += 8) ConvertEight(row + x * 2, o, out);
#endif
  for (; x + 1 < end; x += 2, out += 2) {
    const std::uint8_t* word = row + x * 2;
    const Chroma c = ChromaOf(word[o.u], word[o.v]);
    out[0] = Rgb(word[o.y0], c);
    out[1] = Rgb(word[o.y1], c);
  }
  if (x < end) {
    const std::uint8_t* word = row + x * 2;
    *out = Rgb(word[o.y0], ChromaOf(word[o.u], word[o.v]));
  }
}

// Turns the source rectangle of a 4:2:2 buffer into XRGB rows of the destination's size,
// nearest pixel when the sizes differ. A scaled row is converted once and its pixels picked from
// it; a row that shows the same source row as the one above is a copy of it.
void Convert(const std::uint8_t* source, LONG pitch, DWORD fourcc, const RECT& from, int width, int height,
             std::uint32_t* out, int stride) {
  const Order o = OrderOf(fourcc);
  const int sw = from.right - from.left, sh = from.bottom - from.top;
  if (sw <= 0 || sh <= 0) return;
  std::vector<int> columns;
  std::vector<std::uint32_t> line;
  if (sw != width) {
    columns.resize(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
      columns[static_cast<size_t>(x)] = static_cast<int>(static_cast<long long>(x) * sw / width);
    line.resize(static_cast<size_t>(sw));
  }
  long long shown = -1;  // the source row of the last destination row
  for (int y = 0; y < height; ++y) {
    const long long sy = from.top + static_cast<long long>(y) * sh / height;
    std::uint32_t* dest = out + static_cast<long long>(y) * stride;
    if (sy == shown) {
      std::memcpy(dest, dest - stride, static_cast<size_t>(width) * 4);
      continue;
    }
    shown = sy;
    const std::uint8_t* row = source + sy * pitch;
    if (columns.empty()) {
      ConvertRow(row, o, from.left, width, dest);
      continue;
    }
    ConvertRow(row, o, from.left, sw, line.data());
    for (int x = 0; x < width; ++x) dest[x] = line[static_cast<size_t>(columns[static_cast<size_t>(x)])];
  }
}

class Device;

// One overlay flip chain: its two buffers and the overlay's state.
struct Chain {
  DWORD width = 0, height = 0, fourcc = 0;
  LONG pitch = 0;
  std::vector<std::uint8_t> buffers[2];
  int front = 0;
  bool locked[2] = {};
  bool released = false;  // the front surface is gone
  Screen screen;           // at creation or the last restore
  bool shown = false;
  DWORD key = 0;
  RECT source{};
  bool foreign = false;  // another program's background came while shown: no frame until shown again
  RootPicture root;
};

// The chains alive in this process, so that a change of the desktop colour hides the overlays
// keyed on the old one at once, as the display stops showing them then.
std::vector<std::weak_ptr<Chain>> g_chains;

void OnDesktopColor(COLORREF color) {
  for (const auto& weak : g_chains)
    if (auto chain = weak.lock(); chain && !chain->released && chain->key != color) chain->root.Hide();
}

void AddChain(const std::shared_ptr<Chain>& chain) {
  static const bool listening = (AddDesktopColorListener(OnDesktopColor), true);
  (void)listening;
  std::erase_if(g_chains, [](const std::weak_ptr<Chain>& weak) { return weak.expired(); });
  g_chains.push_back(chain);
}

class Surface final : public IDirectDrawSurface7 {
public:
  enum class Kind { Primary, Front, Back };
  Surface(Kind kind, std::shared_ptr<Chain> chain, Screen screen)
      : m_kind(kind), m_chain(std::move(chain)), m_screen(screen) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(iid, kUnknown)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    // Releasing the front surface releases the whole chain: its back buffer goes with it,
    // whatever references to it GetAttachedSurface handed out.
    if (left == 0 && m_kind != Kind::Back) {
      if (m_kind == Kind::Front) {
        m_chain->root.Hide();
        m_chain->released = true;
        m_chain->buffers[0].clear();
        m_chain->buffers[1].clear();
      }
      delete this;
    }
    return left;
  }

  HRESULT Blt(RECT* dest, IDirectDrawSurface7* source, RECT*, DWORD flags, DDBLTFX* fx) override {
    if (source || !(flags & DDBLT_COLORFILL) || !fx) return DDERR_INVALIDPARAMS;
    if (m_kind == Kind::Primary) return DDERR_INVALIDPARAMS;
    if (HRESULT hr = Usable(); FAILED(hr)) return hr;
    Chain& c = *m_chain;
    const int i = Buffer();
    if (c.locked[i]) return DDERR_SURFACEBUSY;
    RECT r = dest ? *dest : RECT{0, 0, static_cast<LONG>(c.width), static_cast<LONG>(c.height)};
    if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(c.width) || r.bottom > static_cast<LONG>(c.height) ||
        r.left > r.right || r.top > r.bottom)
      return DDERR_INVALIDPARAMS;
    // A word holds two pixels: the words the rectangle touches.
    for (LONG y = r.top; y < r.bottom; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(c.buffers[i].data() + static_cast<size_t>(y) * c.pitch);
      for (LONG w = r.left / 2; w < (r.right + 1) / 2; ++w) row[w] = fx->dwFillColor;
    }
    return DD_OK;
  }

  HRESULT Flip(IDirectDrawSurface7* target, DWORD) override {
    if (m_kind != Kind::Front || target) return DDERR_NOTFLIPPABLE;
    if (HRESULT hr = Usable(); FAILED(hr)) return hr;
    Chain& c = *m_chain;
    if (c.locked[0] || c.locked[1]) return DDERR_SURFACEBUSY;
    c.front = 1 - c.front;
    const bool bKeyed = c.shown && !c.foreign && GetSysColor(COLOR_BACKGROUND) == c.key;
    if (!bKeyed) {
      c.root.Hide();
      return DD_OK;
    }
    const RECT& dest = c.screen.primary;
    std::uint32_t* canvas = c.root.Canvas(dest);
    if (!canvas) return DD_OK;
    Convert(c.buffers[c.front].data(), c.pitch, c.fourcc, c.source, dest.right - dest.left, dest.bottom - dest.top,
            canvas, c.root.Stride());
    if (!c.root.Put()) c.foreign = true;
    return DD_OK;
  }

  HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) override {
    if (!caps || !surface) return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    if (m_kind != Kind::Front || !(caps->dwCaps & DDSCAPS_BACKBUFFER) || !m_back) return DDERR_NOTFOUND;
    m_back->AddRef();
    *surface = m_back;
    return DD_OK;
  }

  HRESULT GetPixelFormat(DDPIXELFORMAT* format) override {
    if (!format || format->dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
    *format = {};
    format->dwSize = sizeof(DDPIXELFORMAT);
    if (m_kind == Kind::Primary) {
      format->dwFlags = DDPF_RGB;
      format->dwRGBBitCount = 32;
      format->dwRBitMask = 0x00FF0000;
      format->dwGBitMask = 0x0000FF00;
      format->dwBBitMask = 0x000000FF;
    } else {
      format->dwFlags = DDPF_FOURCC;
      format->dwFourCC = m_chain->fourcc;
      format->dwRGBBitCount = 16;
    }
    return DD_OK;
  }

  HRESULT IsLost() override {
    if (m_chain && m_chain->released) return DDERR_SURFACELOST;
    return CurrentScreen() == (m_chain ? m_chain->screen : m_screen) ? DD_OK : DDERR_SURFACELOST;
  }

  HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD, HANDLE) override {
    if (!desc || rect || m_kind == Kind::Primary) return DDERR_INVALIDPARAMS;
    if (HRESULT hr = Usable(); FAILED(hr)) return hr;
    Chain& c = *m_chain;
    const int i = Buffer();
    if (c.locked[i]) return DDERR_SURFACEBUSY;
    c.locked[i] = true;
    *desc = {};
    desc->dwSize = sizeof *desc;
    desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
    desc->dwWidth = c.width;
    desc->dwHeight = c.height;
    desc->lPitch = c.pitch;
    desc->lpSurface = c.buffers[i].data();
    desc->ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    GetPixelFormat(&desc->ddpfPixelFormat);
    desc->ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY |
                           (m_kind == Kind::Front ? DDSCAPS_FRONTBUFFER : DDSCAPS_BACKBUFFER);
    return DD_OK;
  }

  HRESULT Restore() override {
    if (m_chain && m_chain->released) return DDERR_SURFACELOST;
    const Screen now = CurrentScreen();
    if (!m_chain) {
      m_screen = now;
      return DD_OK;
    }
    if (now == m_chain->screen) return DD_OK;
    m_chain->screen = now;
    m_chain->shown = false;
    m_chain->root.Hide();
    return DD_OK;
  }

  HRESULT Unlock(RECT*) override {
    if (m_kind == Kind::Primary || m_chain->released) return DDERR_NOTLOCKED;
    const int i = Buffer();
    if (!m_chain->locked[i]) return DDERR_NOTLOCKED;
    m_chain->locked[i] = false;
    return DD_OK;
  }

  HRESULT UpdateOverlay(RECT* sourceRect, IDirectDrawSurface7* destination, RECT* destRect, DWORD flags,
                        DDOVERLAYFX* fx) override {
    if (m_kind != Kind::Front) return DDERR_NOTAOVERLAYSURFACE;
    if (HRESULT hr = Usable(); FAILED(hr)) return hr;
    Chain& c = *m_chain;
    if (flags & DDOVER_HIDE) {
      c.shown = false;
      c.root.Hide();
      return DD_OK;
    }
    if (!(flags & DDOVER_SHOW)) return DD_OK;
    if (!destination || destRect || !(flags & DDOVER_KEYDESTOVERRIDE) || !fx) return DDERR_INVALIDPARAMS;
    const RECT whole{0, 0, static_cast<LONG>(c.width), static_cast<LONG>(c.height)};
    const RECT s = sourceRect ? *sourceRect : whole;
    if (s.left < 0 || s.top < 0 || s.right > whole.right || s.bottom > whole.bottom || s.left >= s.right ||
        s.top >= s.bottom)
      return DDERR_INVALIDPARAMS;
    c.source = s;
    c.key = fx->dckDestColorkey.dwColorSpaceLowValue;
    c.shown = true;
    c.foreign = false;
    return DD_OK;
  }

  Surface* m_back = nullptr;  // of a front surface: its back buffer, owned

private:
  ~Surface() { delete m_back; }
  HRESULT Usable() const {
    if (m_chain->released || !(CurrentScreen() == m_chain->screen)) return DDERR_SURFACELOST;
    return DD_OK;
  }
  int Buffer() const { return m_kind == Kind::Front ? m_chain->front : 1 - m_chain->front; }

  std::atomic<ULONG> m_refs{1};
  Kind m_kind;
  std::shared_ptr<Chain> m_chain;  // null for the primary surface
  Screen m_screen;                 // the primary surface's, at creation or the last restore
};

class Device final : public IDirectDraw7 {
public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(iid, kUnknown) && !IsEqualGUID(iid, IID_IDirectDraw7)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDirectDraw7*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, IUnknown* outer) override {
    if (!desc || !surface || outer || !(desc->dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    const DWORD caps = desc->ddsCaps.dwCaps;
    if (caps & DDSCAPS_PRIMARYSURFACE) {
      *surface = new Surface(Surface::Kind::Primary, nullptr, CurrentScreen());
      return DD_OK;
    }
    constexpr DWORD kChain = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    constexpr DWORD kNeeded = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_BACKBUFFERCOUNT;
    if ((caps & kChain) != kChain || (desc->dwFlags & kNeeded) != kNeeded || desc->dwBackBufferCount != 1)
      return DDERR_INVALIDCAPS;
    if (desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > 16384 || desc->dwHeight > 16384)
      return DDERR_INVALIDPARAMS;
    const DDPIXELFORMAT& format = desc->ddpfPixelFormat;
    if (!(format.dwFlags & DDPF_FOURCC) || (format.dwFourCC != kUyvy && format.dwFourCC != kYuy2) ||
        !Offered(format.dwFourCC))
      return DDERR_INVALIDPIXELFORMAT;
    auto chain = std::make_shared<Chain>();
    chain->width = desc->dwWidth;
    chain->height = desc->dwHeight;
    chain->fourcc = format.dwFourCC;
    // Rows are wider than the pixels: a writer that ignores the pitch shows a sheared picture.
    const LONG row = static_cast<LONG>((desc->dwWidth + 1) / 2 * 4);
    chain->pitch = (row + 63) / 64 * 64 + 64;
    for (auto& buffer : chain->buffers) buffer.assign(static_cast<size_t>(chain->pitch) * desc->dwHeight, 0);
    chain->screen = CurrentScreen();
    chain->source = {0, 0, static_cast<LONG>(desc->dwWidth), static_cast<LONG>(desc->dwHeight)};
    AddChain(chain);
    auto* front = new Surface(Surface::Kind::Front, chain, chain->screen);
    front->m_back = new Surface(Surface::Kind::Back, chain, chain->screen);
    *surface = front;
    return DD_OK;
  }

  HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation) override {
    if ((!driver && !emulation) || (driver && driver->dwSize != sizeof(DDCAPS)) ||
        (emulation && emulation->dwSize != sizeof(DDCAPS)))
      return DDERR_INVALIDPARAMS;
    if (driver) {
      *driver = {};
      driver->dwSize = sizeof(DDCAPS);
      driver->dwCaps = DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH | DDCAPS_OVERLAYFOURCC | DDCAPS_COLORKEY;
      driver->dwCKeyCaps = DDCKEYCAPS_DESTOVERLAY;
    }
    if (emulation) {
      *emulation = {};
      emulation->dwSize = sizeof(DDCAPS);
    }
    return DD_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD flags) override { return flags == DDSCL_NORMAL ? DD_OK : DDERR_INVALIDPARAMS; }

private:
  ~Device() = default;
  std::atomic<ULONG> m_refs{1};
};

HRESULT DirectDrawCreateEx(GUID* driver, void** object, REFIID iid, IUnknown* outer) {
  if (!object) return DDERR_INVALIDPARAMS;
  *object = nullptr;
  if (driver || outer || !IsEqualGUID(iid, IID_IDirectDraw7)) return DDERR_INVALIDPARAMS;
  if (!XDisplay()) return DDERR_NODIRECTDRAWHW;
  *object = static_cast<IDirectDraw7*>(new Device());
  return DD_OK;
}

}  // namespace

}  // namespace platform::ddraw

// Kept in every program that links the layer (see CMakeLists.txt).
extern "C" const bool fb_ddraw_module =
    platform::RegisterModule("ddraw.dll", {{"DirectDrawCreateEx", &platform::ddraw::DirectDrawCreateEx}});
