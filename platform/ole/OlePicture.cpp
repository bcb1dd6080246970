/*
 * Turns image bytes held in a global memory block into a picture that can draw itself into an X11
 * window. CreateStreamOnHGlobal wraps the block in a seekable stream, OleLoadPicture reads it from
 * its current position and decodes it to packed 8-bit RGB, and Render scales those pixels into the
 * window behind a device context. Stream and picture are separate reference-counted objects, each
 * created with one reference that belongs to the caller. The picture keeps its own pixels, so the
 * stream may be released right after loading.
 */
#include "Platform/OlePicture.h"

#include "Platform/Com.h"
#include "Platform/Gdi.h"
#include "Platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

namespace {

const IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Pixels at 96 per inch to hundredths of a millimetre, 2540 per inch. Adding half the divisor
// rounds to nearest: 4 pixels give (10160 + 48) / 96 = 106. The product is formed in 64 bits so
// that large sizes do not overflow.
LONG Himetric(int pixels) { return static_cast<LONG>((static_cast<long long>(pixels) * 2540 + 48) / 96); }

// A read position over a global block. The block is locked only while bytes are copied, and its
// size is asked for anew on each call. The reference count is atomic but the position is not, so
// threads sharing a stream must take turns.
class HGlobalStream final : public IStream {
 public:
  HGlobalStream(HGLOBAL block, bool deleteOnRelease) : m_block(block), m_bDelete(deleteOnRelease) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, IID_IStream) || IsEqualGUID(iid, kIidUnknown)) {
      AddRef();
      *object = static_cast<IStream*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      // The block has to go before the object, since the handle is a member.
      if (m_bDelete) GlobalFree(m_block);
      delete this;
    }
    return left;
  }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    const ULONGLONG total = GlobalSize(m_block);
    // A position at or past the end yields 0 instead of wrapping round. With 10 bytes, position 8
    // and a request for 4, n is 2.
    const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(size, m_position < total ? total - m_position : 0));
    if (n > 0) {
      const char* bytes = static_cast<const char*>(GlobalLock(m_block));
      if (!bytes) return E_FAIL;
      std::memcpy(buffer, bytes + m_position, n);
      GlobalUnlock(m_block);
    }
    m_position += n;
    if (read) *read = n;
    // A short read, even of nothing, is S_FALSE, which SUCCEEDED accepts; callers must look at the
    // count to notice the end.
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override {
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR) base = static_cast<LONGLONG>(m_position);
    else if (origin == STREAM_SEEK_END) base = static_cast<LONGLONG>(GlobalSize(m_block));
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    // A target before the start is refused and the position stays put. One past the end is
    // allowed, and reads from there return no bytes.
    if (base + move < 0) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<ULONGLONG>(base + move);
    if (position) *position = m_position;
    return S_OK;
  }

 private:
  // Private, so that the object can end only through Release.
  ~HGlobalStream() = default;
  std::atomic<ULONG> m_refs{1};
  HGLOBAL m_block;
  bool m_bDelete;
  ULONGLONG m_position = 0;
};

// A decoded bitmap that does not change after construction. Sizes are kept in pixels and converted
// to HIMETRIC when asked for.
class Picture final : public IPicture {
 public:
  Picture(int width, int height, std::vector<unsigned char> rgb)
      : m_width(width), m_height(height), m_rgb(std::move(rgb)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, IID_IPicture) || IsEqualGUID(iid, kIidUnknown)) {
      AddRef();
      *object = static_cast<IPicture*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT get_Type(SHORT* type) override {
    if (!type) return E_POINTER;
    *type = PICTYPE_BITMAP;
    return S_OK;
  }
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (!width) return E_POINTER;
    *width = Himetric(m_width);
    return S_OK;
  }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (!height) return E_POINTER;
    *height = Himetric(m_height);
    return S_OK;
  }
  HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                 OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) override;

 private:
  ~Picture() = default;
  // The picture's colour at a point in pixels (x right, y down from the top), bilinear.
  void Sample(double px, double py, unsigned char out[3]) const;

  std::atomic<ULONG> m_refs{1};
  int m_width, m_height;
  std::vector<unsigned char> m_rgb;  // rows top-down
};

void Picture::Sample(double px, double py, unsigned char out[3]) const {
  // Pixel centres lie at half coordinates, hence the shift by 0.5. Clamping repeats the edge
  // pixels outside the picture. In a 4-pixel row, px = 1.0 becomes 0.5 and blends columns 0 and 1
  // equally.
  px = std::clamp(px - 0.5, 0.0, m_width - 1.0);
  py = std::clamp(py - 0.5, 0.0, m_height - 1.0);
  const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
  // In the last column or row the neighbour is the pixel itself, which keeps the index inside
  // m_rgb.
  const int x1 = std::min(x0 + 1, m_width - 1), y1 = std::min(y0 + 1, m_height - 1);
  const double fx = px - x0, fy = py - y0;
  auto at = [&](int xx, int yy, int c) { return m_rgb[(static_cast<size_t>(yy) * m_width + xx) * 3 + c]; };
  for (int c = 0; c < 3; ++c) {
    const double top = at(x0, y0, c) * (1 - fx) + at(x1, y0, c) * fx;
    const double bottom = at(x0, y1, c) * (1 - fx) + at(x1, y1, c) * fx;
    out[c] = static_cast<unsigned char>(std::lround(top * (1 - fy) + bottom * fy));
  }
}

// Shift that moves an 8-bit channel into the visual's mask.
int MaskShift(unsigned long mask) {
  // A mask of 0xFF0000 gives 16. An empty mask gives 0, where without the first test the loop
  // would not end.
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

HRESULT Picture::Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                        OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) {
  const HWND hwnd = WindowFromDC(dc);
  // The destination size must be positive, but a source size may be negative: that is how a caller
  // asks for a flip.
  if (cx <= 0 || cy <= 0 || cxSrc == 0 || cySrc == 0 || !hwnd) return E_INVALIDARG;
  Display* display = platform::XDisplay();
  const unsigned long window = platform::XWindowOf(hwnd);
  if (!display || !window) return E_FAIL;

  // Set up before the first Xlib request here, because its verdict decides the result at the end.
  platform::XErrorTrap trap;
  XWindowAttributes attributes{};
  // The words built below hold 8 bits per channel, which shallower visuals have no room for.
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.depth < 24 || !attributes.visual) return E_FAIL;
  const Visual* visual = attributes.visual;
  const int rs = MaskShift(visual->red_mask), gs = MaskShift(visual->green_mask), bs = MaskShift(visual->blue_mask);

  // Destination pixel centres mapped into the source rectangle; HIMETRIC y runs up from the
  // picture's bottom edge.
  const double hmWidth = Himetric(m_width), hmHeight = Himetric(m_height);
  // This must come from malloc, because XDestroyImage releases it with free.
  auto* data = static_cast<char*>(std::malloc(static_cast<size_t>(cx) * cy * 4));
  if (!data) return E_OUTOFMEMORY;
  for (LONG dy = 0; dy < cy; ++dy) {
    // For a picture 53 units high drawn 40 pixels tall, ySrc = 53 and cySrc = -53 give hy = 52.34
    // in the first row, so py = 0.025, the top of the picture. With ySrc = 0 and cySrc = 53 the
    // first row gets py = 1.975, the bottom, and the image is flipped.
    const double hy = ySrc + (dy + 0.5) / cy * cySrc;
    const double py = (hmHeight - hy) * m_height / hmHeight;
    for (LONG dx = 0; dx < cx; ++dx) {
      const double hx = xSrc + (dx + 0.5) / cx * cxSrc;
      unsigned char rgb[3];
      Sample(hx * m_width / hmWidth, py, rgb);
      const uint32_t word = (static_cast<uint32_t>(rgb[0]) << rs) | (static_cast<uint32_t>(rgb[1]) << gs) |
                            (static_cast<uint32_t>(rgb[2]) << bs);
      std::memcpy(data + (static_cast<size_t>(dy) * cx + dx) * 4, &word, 4);
    }
  }
  // A pad of 32 bits and a stride of 0 let Xlib work out rows of cx * 4 bytes, matching the layout
  // filled above.
  XImage* image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0, data,
                               static_cast<unsigned>(cx), static_cast<unsigned>(cy), 32, 0);
  if (!image) {
    // Without an image to own it, the buffer is still ours to free.
    std::free(data);
    return E_FAIL;
  }
  image->byte_order = image->bitmap_bit_order = LSBFirst;  // the words above are in host order
  GC gc = XCreateGC(display, window, 0, nullptr);
  XPutImage(display, window, gc, image, 0, 0, x, y, static_cast<unsigned>(cx), static_cast<unsigned>(cy));
  XFreeGC(display, gc);
  XDestroyImage(image);  // frees data
  XFlush(display);
  return trap.Failed() ? E_FAIL : S_OK;
}

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, LPSTREAM* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!global) {
    global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
    if (!global) return E_OUTOFMEMORY;
  } else {
    // Locking serves as a test of the handle. On failure no stream exists, so the block stays with
    // the caller even if deleteOnRelease was set.
    if (!GlobalLock(global)) return E_INVALIDARG;
    GlobalUnlock(global);
  }
  *out = new HGlobalStream(global, deleteOnRelease != FALSE);
  return S_OK;
}

// A positive size is an upper limit read in one go; zero or less means read to the end. The result
// is cleared first, so it is null on every later failure.
HRESULT OleLoadPicture(LPSTREAM stream, LONG size, BOOL, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stream) return E_POINTER;
  if (!IsEqualGUID(iid, IID_IPicture) && !IsEqualGUID(iid, kIidUnknown)) return E_NOINTERFACE;
  std::vector<unsigned char> bytes;
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    ULONG read = 0;
    if (FAILED(stream->Read(bytes.data(), static_cast<ULONG>(size), &read))) return CTL_E_INVALIDPICTURE;
    bytes.resize(read);
  } else {
    unsigned char chunk[65536];
    // The count ends the loop, since reading at the end still counts as success.
    for (ULONG read = 0; SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0;)
      bytes.insert(bytes.end(), chunk, chunk + read);
  }
  int width = 0, height = 0, channels = 0;
  // The final 3 makes stb deliver RGB whatever channels the image has, as Picture expects.
  unsigned char* pixels = bytes.empty() ? nullptr
                                        : stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                                                &height, &channels, 3);
  if (!pixels) return CTL_E_INVALIDPICTURE;
  std::vector<unsigned char> rgb(pixels, pixels + static_cast<size_t>(width) * height * 3);
  stbi_image_free(pixels);
  *out = static_cast<IPicture*>(new Picture(width, height, std::move(rgb)));
  return S_OK;
}
