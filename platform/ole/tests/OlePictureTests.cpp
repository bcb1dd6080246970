// OLE pictures under Xvfb: a picture loaded from a stream over a global block reports its size
// in HIMETRIC and draws scaled into a window, upright or flipped as the source rectangle says.

#include "Platform/OlePicture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <stb/stb_image_write.h>

#include "Platform/Gdi.h"
#include "Platform/Messages.h"
#include "Platform/Window.h"
#include "Platform/X11Display.h"
// After gtest: Xlib's macros would break it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A 4 x 2 picture: red, green, blue, white over black, grey, yellow, cyan.
const unsigned char kPixels[2][4][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}},
                                        {{0, 0, 0}, {128, 128, 128}, {255, 255, 0}, {0, 255, 255}}};

std::vector<unsigned char> Png() {
  std::vector<unsigned char> bytes;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<unsigned char>*>(context);
        out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
      },
      &bytes, 4, 2, 3, kPixels, 12);
  return bytes;
}

HGLOBAL Block(const std::vector<unsigned char>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

IPicture* Load(const std::vector<unsigned char>& bytes, HRESULT* hr) {
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(Block(bytes), TRUE, &stream), S_OK);
  IPicture* picture = reinterpret_cast<IPicture*>(1);
  *hr = OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE, IID_IPicture, reinterpret_cast<void**>(&picture));
  stream->Release();
  return picture;
}

// The colour of a window pixel as 0xRRGGBB.
unsigned long PixelAt(HWND hwnd, int x, int y) {
  Display* display = platform::XDisplay();
  platform::XLock lock;
  XImage* image = XGetImage(display, platform::XWindowOf(hwnd), x, y, 1, 1, AllPlanes, ZPixmap);
  const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xDEAD;
  if (image) XDestroyImage(image);
  return pixel;
}

// Whether the pixel is the colour within a small tolerance (the filtering blends a little of the
// neighbours in).
bool Near(unsigned long pixel, const unsigned char* c) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(static_cast<int>((pixel >> (16 - 8 * i)) & 255) - c[i]) > 16) return false;
  return true;
}

}  // namespace

TEST(OlePicture, LoadsWithItsSizeInHimetric) {
  HRESULT hr;
  IPicture* picture = Load(Png(), &hr);
  ASSERT_EQ(hr, S_OK);
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  SHORT type = 0;
  EXPECT_EQ(picture->get_Width(&width), S_OK);
  EXPECT_EQ(picture->get_Height(&height), S_OK);
  EXPECT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(width, 106);  // 4 x 2540 / 96 = 105.8
  EXPECT_EQ(height, 53);  // 2 x 2540 / 96 = 52.9
  EXPECT_EQ(type, PICTYPE_BITMAP);
  EXPECT_EQ(picture->Release(), 0u);
}

TEST(OlePicture, RefusesWhatIsNoPicture) {
  HRESULT hr;
  IPicture* picture = Load(std::vector<unsigned char>(64, 0x5A), &hr);
  EXPECT_EQ(hr, CTL_E_INVALIDPICTURE);
  EXPECT_EQ(picture, nullptr);
  IStream* stream = nullptr;
  void* out = reinterpret_cast<void*>(1);
  ASSERT_EQ(CreateStreamOnHGlobal(Block(Png()), TRUE, &stream), S_OK);
  EXPECT_EQ(OleLoadPicture(stream, 0, FALSE, IID_IStream, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  stream->Release();
}

// The block goes with the stream's last reference only when the stream was made to free it.
TEST(OlePicture, StreamFreesItsBlockWhenAsked) {
  for (BOOL deleteOnRelease : {TRUE, FALSE}) {
    HGLOBAL block = Block(Png());
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, deleteOnRelease, &stream), S_OK);
    unsigned char head[4] = {};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(head, 4, &read), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::memcmp(head, "\x89PNG", 4), 0);
    stream->Release();
    EXPECT_EQ(GlobalSize(block) != 0, !deleteOnRelease) << deleteOnRelease;
    if (!deleteOnRelease) GlobalFree(block);
  }
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(0x1234), TRUE, &stream), E_INVALIDARG);
}

TEST(OlePicture, RendersScaledUprightOrFlipped) {
  ASSERT_NE(platform::XDisplay(), nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "OlePictureTarget";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND hwnd = CreateWindowExA(0, "OlePictureTarget", "", WS_POPUP | WS_VISIBLE, 0, 0, 80, 40, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  HRESULT hr;
  IPicture* picture = Load(Png(), &hr);
  ASSERT_EQ(hr, S_OK);
  OLE_XSIZE_HIMETRIC w;
  OLE_YSIZE_HIMETRIC h;
  picture->get_Width(&w);
  picture->get_Height(&h);
  HDC dc = GetDC(hwnd);
  // Each source pixel covers 20 x 20 window pixels; the centres of those cells carry its colour.
  for (bool upright : {true, false}) {
    SCOPED_TRACE(upright ? "upright" : "flipped");
    ASSERT_EQ(picture->Render(dc, 0, 0, 80, 40, 0, upright ? h : 0, w, upright ? -h : h, nullptr), S_OK);
    XSync(platform::XDisplay(), False);
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 4; ++column) {
        const int sourceRow = upright ? row : 1 - row;
        const unsigned long pixel = PixelAt(hwnd, column * 20 + 10, row * 20 + 10);
        EXPECT_TRUE(Near(pixel, kPixels[sourceRow][column])) << "cell " << column << "," << row << ": " << std::hex << pixel;
      }
  }
  EXPECT_EQ(picture->Render(dc, 0, 0, 0, 40, 0, h, w, -h, nullptr), E_INVALIDARG);
  ReleaseDC(hwnd, dc);
  picture->Release();
  DestroyWindow(hwnd);
}
