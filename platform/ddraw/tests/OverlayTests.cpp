// The DirectDraw layer's overlay on a private X server: a flip shows the 4:2:2 front buffer,
// turned back into RGB, on the root pixmap over the primary monitor, only while the desktop
// colour is the key, and never over a background another program set meanwhile.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/DDraw.h"
#include "Platform/Gdi.h"
#include "Platform/Modules.h"
#include "Waiting.h"

namespace {

// Red and blue are equal, so the number is 0x100010 both as a COLORREF (red lowest) and as
// 0xRRGGBB.
constexpr COLORREF kKey = RGB(16, 0, 16);
// Two pixels share four bytes: Cb, first luma, Cr, second luma.
constexpr DWORD kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
// The same four values with luma first: first luma, Cb, second luma, Cr.
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
// Largest difference allowed per channel; rounding to 8-bit Y, Cb, Cr and back does not return the
// exact colour.
constexpr int kTolerance = 4;
// Vertical stripes, 40 pixels each, left to right (0xRRGGBB).
constexpr uint32_t kStripes[] = {0xC83C28, 0x28B450, 0x3050D0, 0xE6D2AA, 0x101010, 0xF0F0F0};

// The colours repeat after 240 pixels: x = 250 gives 6 % 6 = 0, the first stripe again. A stripe
// is an even number of pixels wide, so no chroma pair straddles two colours.
uint32_t StripeAt(int x) { return kStripes[(x / 40) % 6]; }

// Studio-range BT.601 of a colour, rounded: the reference the layer's conversion is held to.
void Reference(uint32_t rgb, int* y, int* cb, int* cr) {
  // For 0xF0F0F0 the luma is 16 + 0.859 * 240 = 222.16, so 222. The chroma weights of each sum to
  // zero, so a grey gives 128 and 128.
  const double r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  *y = static_cast<int>(std::lround(16 + 0.257 * r + 0.504 * g + 0.098 * b));
  *cb = static_cast<int>(std::lround(128 - 0.148 * r - 0.291 * g + 0.439 * b));
  *cr = static_cast<int>(std::lround(128 + 0.439 * r - 0.368 * g - 0.071 * b));
}

// Compares channel by channel and ignores the bits above the lower 24.
bool Near(uint32_t a, uint32_t b) {
  // The casts to int come before the subtraction, since an unsigned difference would wrap when b
  // is the larger.
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)) > kTolerance) return false;
  return true;
}

// Holds the DirectDraw objects and an X connection of the test's own, through which it reads what
// the server really shows. A test calls MakeChain first, because DrawStripes and Show use the
// size, format and surfaces it records; a frame is then drawn into the back buffer and brought up
// by Flip.
class Overlay : public ::testing::Test {
protected:
  // A failed assertion here skips the test body but not TearDown, which therefore checks each
  // pointer before releasing it.
  void SetUp() override {
    m_dpy = XOpenDisplay(nullptr);
    ASSERT_NE(m_dpy, nullptr);
    HMODULE module = LoadLibraryA("DDRAW.DLL");
    ASSERT_NE(module, nullptr);
    auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(GetProcAddress(module, "DirectDrawCreateEx"));
    ASSERT_NE(create, nullptr);
    ASSERT_EQ(create(nullptr, reinterpret_cast<void**>(&m_pDraw), IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_EQ(m_pDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // The primary surface is the screen itself, so it is described by its capability alone,
    // without size or format.
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    ASSERT_EQ(m_pDraw->CreateSurface(&desc, &m_pPrimary, nullptr), DD_OK);
  }
  void TearDown() override {
    if (m_pBack) m_pBack->Release();  // before its front surface, which takes the whole chain with it
    if (m_pOverlay) m_pOverlay->Release();
    if (m_pPrimary) m_pPrimary->Release();
    if (m_pDraw) m_pDraw->Release();
    if (m_dpy) XCloseDisplay(m_dpy);
    // The environment outlives the fixture, so a format list set by one test would otherwise reach
    // the next one in the same process.
    unsetenv("QUILLMERE_OVERLAY_FORMATS");
  }

  // Creates a front buffer with one back buffer. When creation is refused, the error comes back
  // before the format and size are recorded and m_pBack stays null.
  HRESULT MakeChain(DWORD fourcc, DWORD width, DWORD height) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    desc.dwBackBufferCount = 1;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = fourcc;
    HRESULT hr = m_pDraw->CreateSurface(&desc, &m_pOverlay, nullptr);
    if (FAILED(hr)) return hr;
    // The back buffer is found by its capability among the attached surfaces; the reference
    // obtained is released in TearDown.
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    m_fourcc = fourcc;
    m_width = width;
    m_height = height;
    return m_pOverlay->GetAttachedSurface(&caps, &m_pBack);
  }
  // Writes the stripes into the back buffer in the chain's byte order; the row pitch it got.
  LONG DrawStripes() {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // Lock fills in the address and the pitch. Rows must be stepped by that pitch, as it can
    // exceed the bytes the pixels need.
    EXPECT_EQ(m_pBack->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr), DD_OK);
    const bool yuy2 = m_fourcc == kYuy2;
    for (DWORD y = 0; y < m_height; ++y) {
      auto* row = static_cast<uint8_t*>(desc.lpSurface) + static_cast<size_t>(y) * desc.lPitch;
      // An odd width is rounded up to a whole pair: 321 pixels make 161 pairs, 644 bytes, and the
      // last pair reaches one column past the picture.
      for (DWORD pair = 0; pair < (m_width + 1) / 2; ++pair) {
        int luma, cb, cr;
        // Both pixels of a pair take the colour of the left one.
        Reference(StripeAt(static_cast<int>(pair * 2)), &luma, &cb, &cr);
        uint8_t* w = row + pair * 4;
        // Luma goes to bytes 0 and 2 for YUY2 and to 1 and 3 for UYVY; Cb and Cr fill the gaps in
        // that order.
        w[yuy2 ? 0 : 1] = w[yuy2 ? 2 : 3] = static_cast<uint8_t>(luma);
        w[yuy2 ? 1 : 0] = static_cast<uint8_t>(cb);
        w[yuy2 ? 3 : 2] = static_cast<uint8_t>(cr);
      }
    }
    EXPECT_EQ(m_pBack->Unlock(nullptr), DD_OK);
    return desc.lPitch;
  }
  // Shows the whole source over the whole primary, as no destination rectangle is given. The
  // override flag takes the key from fx, where equal low and high values make it a single colour.
  HRESULT Show(COLORREF key) {
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    fx.dckDestColorkey = {key, key};
    RECT source{0, 0, static_cast<LONG>(m_width), static_cast<LONG>(m_height)};
    return m_pOverlay->UpdateOverlay(&source, m_pPrimary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
  }
  void SetDesktopColor(COLORREF color) {
    const INT element = COLOR_BACKGROUND;
    // A failed assertion leaves this helper only; the calling test goes on.
    ASSERT_TRUE(SetSysColors(1, &element, &color));
  }

  Window Root() const { return DefaultRootWindow(m_dpy); }
  // Gives 0 when the property is missing, has another type or is empty.
  Pixmap Named(const char* name) const {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Pixmap p = 0;
    // One 32-bit item is asked for. Xlib hands such items over as longs, which is why the data can
    // be read as a Pixmap.
    if (XGetWindowProperty(m_dpy, Root(), XInternAtom(m_dpy, name, False), 0, 1, False, XA_PIXMAP, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1)
      p = *reinterpret_cast<Pixmap*>(data);
    // Xlib may allocate the buffer even when it holds no item, so it is freed whatever the checks
    // above said.
    if (data) XFree(data);
    return p;
  }
  // A pixel that was read is masked to 24 bits, so 0xFFFFFFFF can stand for a failed read.
  uint32_t Pixel(Drawable d, int x, int y) const {
    XImage* image = XGetImage(m_dpy, d, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFF;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  }
  int ScreenWidth() const { return DisplayWidth(m_dpy, DefaultScreen(m_dpy)); }
  int ScreenHeight() const { return DisplayHeight(m_dpy, DefaultScreen(m_dpy)); }
  // Whether the drawable shows the stripes stretched over the whole screen, leaving out the
  // source's last column when the width is odd (no frame writes it).
  ::testing::AssertionResult ShowsStripes(Drawable d) const {
    const int sw = ScreenWidth(), sh = ScreenHeight();
    // Covers the first, second, middle and last row. The odd column step lands on both the left
    // and the right pixel of pairs.
    for (int sy : {0, 1, static_cast<int>(m_height) / 2, static_cast<int>(m_height) - 1})
      for (int sx = 0; sx < static_cast<int>(m_width & ~1u); sx += 7) {
        const int w = static_cast<int>(m_width), h = static_cast<int>(m_height);
        // Rounds up to the first screen pixel that shows this source pixel: on a screen 1280 wide,
        // column 7 of 640 gives (7 * 1280 + 639) / 640 = 14.
        const int x = (sx * sw + w - 1) / w, y = (sy * sh + h - 1) / h;
        // When the picture is shrunk, some source columns get no screen pixel. With 1280 columns
        // on 1024, column 14 gives x = 12, which maps back to 15, so it is skipped.
        if (x >= sw || y >= sh || x * static_cast<int>(m_width) / sw != sx) continue;
        const uint32_t seen = Pixel(d, x, y);
        if (!Near(seen, StripeAt(sx)))
          return ::testing::AssertionFailure() << "at " << x << "," << y << " (source " << sx << "," << sy << "): "
                                               << std::hex << seen << " instead of " << StripeAt(sx);
      }
    return ::testing::AssertionSuccess();
  }

  Display* m_dpy = nullptr;
  IDirectDraw7* m_pDraw = nullptr;
  IDirectDrawSurface7* m_pPrimary = nullptr;
  IDirectDrawSurface7* m_pOverlay = nullptr;
  // Holds its own reference besides the one to the front surface.
  IDirectDrawSurface7* m_pBack = nullptr;
  // Written by MakeChain after a successful creation and read by the drawing, showing and checking
  // helpers.
  DWORD m_fourcc = 0, m_width = 0, m_height = 0;
};

// Checks what a caller asks before it picks an overlay: the capabilities, the layout of the
// primary, and that a planar format is refused.
TEST_F(Overlay, OffersAKeyedStretchingOverlayOnAnRgbPrimary) {
  DDCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(m_pDraw->GetCaps(&caps, nullptr), DD_OK);
  EXPECT_TRUE(caps.dwCaps & DDCAPS_OVERLAY);
  EXPECT_TRUE(caps.dwCaps & DDCAPS_OVERLAYSTRETCH);
  EXPECT_TRUE(caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY);
  DDPIXELFORMAT format{};
  format.dwSize = sizeof format;
  ASSERT_EQ(m_pPrimary->GetPixelFormat(&format), DD_OK);
  // Equality, not a bit test: the primary must report no alpha or FOURCC flag beside RGB.
  EXPECT_EQ(format.dwFlags, DDPF_RGB);
  EXPECT_EQ(format.dwRGBBitCount, 32u);
  EXPECT_EQ(format.dwRBitMask, 0xFF0000u);
  EXPECT_EQ(MakeChain(MAKEFOURCC('N', 'V', '1', '2'), 64, 64), DDERR_INVALIDPIXELFORMAT);
}

// One chain to try. The name becomes part of the test's name, so it has to be unique and made of
// letters, digits or underscores.
struct FormatCase {
  DWORD fourcc;
  DWORD width, height;
  const char* name;
};

class OverlayFormats : public Overlay, public ::testing::WithParamInterface<FormatCase> {};

// Follows a frame from the back buffer to the screen, then a second one to show that the chain
// keeps turning.
TEST_P(OverlayFormats, FlipShowsTheFrontBufferOnTheRootPixmap) {
  const FormatCase c = GetParam();
  SetDesktopColor(kKey);
  ASSERT_EQ(MakeChain(c.fourcc, c.width, c.height), DD_OK);
  const LONG pitch = DrawStripes();
  // A pitch larger than the row makes a reader that assumes tightly packed rows show slanted
  // stripes, which the checks below catch.
  EXPECT_GT(pitch, static_cast<LONG>((c.width + 1) / 2 * 4)) << "rows wider than the pixels";
  ASSERT_EQ(Show(kKey), DD_OK);
  ASSERT_EQ(m_pOverlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);

  const Pixmap named = Named("_XROOTPMAP_ID");
  ASSERT_NE(named, 0u);
  // Background setters publish the pixmap under both names, so the two must agree.
  EXPECT_EQ(Named("ESETROOT_PMAP_ID"), named);
  EXPECT_TRUE(ShowsStripes(named)) << "the pixmap";
  // The pixmap may hold the frame while the window still shows old contents, so both are read.
  EXPECT_TRUE(ShowsStripes(Root())) << "the root";

  // The next frame goes through the back buffer again: the flip swapped the buffers.
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  ASSERT_EQ(m_pBack->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr), DD_OK);
  for (DWORD y = 0; y < c.height; ++y)
    for (DWORD pair = 0; pair < (c.width + 1) / 2; ++pair) {
      uint8_t* w = static_cast<uint8_t*>(desc.lpSurface) + static_cast<size_t>(y) * desc.lPitch + pair * 4;
      const bool yuy2 = c.fourcc == kYuy2;
      // Studio-range white: 16 + 0.859 * 255 is 235, with both chroma values neutral at 128.
      w[yuy2 ? 0 : 1] = w[yuy2 ? 2 : 3] = 235;  // white
      w[yuy2 ? 1 : 0] = w[yuy2 ? 3 : 2] = 128;
    }
  ASSERT_EQ(m_pBack->Unlock(nullptr), DD_OK);
  ASSERT_EQ(m_pOverlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  // This spot was in the first stripe in the frame before, so white proves that the second frame
  // arrived.
  EXPECT_TRUE(Near(Pixel(Root(), 5, 5), 0xFFFFFF)) << std::hex << Pixel(Root(), 5, 5);
}

INSTANTIATE_TEST_SUITE_P(Chains, OverlayFormats,
                         ::testing::Values(FormatCase{kUyvy, 640, 512, "Uyvy"}, FormatCase{kYuy2, 640, 512, "Yuy2"},
                                           FormatCase{kUyvy, 321, 200, "UyvyOddWidth"},
                                           FormatCase{kYuy2, 1280, 1024, "Yuy2FullSize"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes one chain through three states: desktop colour not the key, desktop colour the key, and
// hidden.
TEST_F(Overlay, ShowsOnlyWhileTheDesktopColourIsTheKey) {
  XSetWindowBackground(m_dpy, Root(), 0x1E3C5A);
  // Setting the background changes nothing visible by itself; clearing paints it. The sync makes
  // sure the server has done so before the layer acts on the root.
  XClearWindow(m_dpy, Root());
  XSync(m_dpy, False);
  SetDesktopColor(RGB(0x5A, 0x3C, 0x1E));
  ASSERT_EQ(MakeChain(kUyvy, 320, 256), DD_OK);
  DrawStripes();
  ASSERT_EQ(Show(kKey), DD_OK);
  ASSERT_EQ(m_pOverlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  // Needs a root on which nothing has named a pixmap before this point.
  EXPECT_EQ(Named("_XROOTPMAP_ID"), 0u);
  EXPECT_EQ(Pixel(Root(), 10, 10), 0x1E3C5Au);

  SetDesktopColor(kKey);
  // Draws afresh, since after a flip the back buffer no longer holds the frame just handed over.
  DrawStripes();
  ASSERT_EQ(m_pOverlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_TRUE(ShowsStripes(Root()));

  // Hidden, the overlay shows no further frame.
  ASSERT_EQ(m_pOverlay->UpdateOverlay(nullptr, m_pPrimary, nullptr, DDOVER_HIDE, nullptr), DD_OK);
  // Read after hiding, so the comparison covers the flip alone and not what hiding does to the
  // property.
  const Pixmap shown = Named("_XROOTPMAP_ID");
  ASSERT_EQ(m_pOverlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(Named("_XROOTPMAP_ID"), shown) << "nothing named anew";
}

// A foreign background must survive later flips; a new call to UpdateOverlay with the show flag is
// what lets the overlay cover it again.
TEST_F(Overlay, LeavesABackgroundAnotherProgramSetUntilShownAgain) {
  SetDesktopColor(kKey);
  ASSERT_EQ(MakeChain(kYuy2, 320, 256), DD_OK);
  DrawStripes();
  ASSERT_EQ(Show(kKey), DD_OK);
  ASSERT_EQ(m_pOverlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  ASSERT_TRUE(ShowsStripes(Root()));

  // Another background setter's picture, made as they make theirs.
  Display* setter = XOpenDisplay(nullptr);
  // Keeps the pixmap alive after this connection closes; otherwise the properties would name a
  // pixmap the server has freed.
  XSetCloseDownMode(setter, RetainPermanent);
  const Pixmap theirs = XCreatePixmap(setter, DefaultRootWindow(setter), static_cast<unsigned>(ScreenWidth()),
                                      static_cast<unsigned>(ScreenHeight()), static_cast<unsigned>(DefaultDepth(setter, 0)));
  GC gc = XCreateGC(setter, theirs, 0, nullptr);
  XSetForeground(setter, gc, 0x285A1E);
  XFillRectangle(setter, theirs, gc, 0, 0, static_cast<unsigned>(ScreenWidth()), static_cast<unsigned>(ScreenHeight()));
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
    XChangeProperty(setter, DefaultRootWindow(setter), XInternAtom(setter, name, False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&theirs), 1);
  XSetWindowBackgroundPixmap(setter, DefaultRootWindow(setter), theirs);
  XClearWindow(setter, DefaultRootWindow(setter));
  XFreeGC(setter, gc);
  XCloseDisplay(setter);
  XSync(m_dpy, False);

  // The second round checks that the overlay still holds back once the foreign background is no
  // longer new.
  for (int frame = 0; frame < 2; ++frame) {
    DrawStripes();
    ASSERT_EQ(m_pOverlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_EQ(Named("_XROOTPMAP_ID"), theirs);
    EXPECT_EQ(Pixel(Root(), 10, 10), 0x285A1Eu);
  }
  ASSERT_EQ(Show(kKey), DD_OK);
  DrawStripes();
  ASSERT_EQ(m_pOverlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_NE(Named("_XROOTPMAP_ID"), theirs);
  EXPECT_TRUE(ShowsStripes(Root()));
  // Frees the pixmap, which the server retained when its creator disconnected.
  XKillClient(m_dpy, theirs);
}

// The list is set after SetUp has made the DirectDraw object, so it must take effect on chains
// created later.
TEST_F(Overlay, TheOfferedFormatsCanLeaveOutUyvy) {
  setenv("QUILLMERE_OVERLAY_FORMATS", "YUY2", 1);
  EXPECT_EQ(MakeChain(kUyvy, 64, 64), DDERR_INVALIDPIXELFORMAT);
  EXPECT_EQ(MakeChain(kYuy2, 64, 64), DD_OK);
  DDPIXELFORMAT format{};
  format.dwSize = sizeof format;
  ASSERT_EQ(m_pOverlay->GetPixelFormat(&format), DD_OK);
  EXPECT_EQ(format.dwFourCC, kYuy2);
}

}  // namespace
