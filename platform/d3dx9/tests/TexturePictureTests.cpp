// Loaded textures drawn through the GL back end under Xvfb, and a rendered frame saved as JPEG.

#include "ImageFixtures.h"

#include "GLTestDevice.h"
#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9.h"

#include <stb/stb_image.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Both sides are multiples of 4, so the DXT5 picture splits into whole blocks, and the
// screenshot's ramps stay within a byte: x * 8 ends at 248 and y * 16 at 240.
constexpr int W = 32, H = 16;

// The field order has to match D3DFVF_XYZRHW | D3DFVF_TEX1, four position floats and then one pair
// of texture coordinates, because Draw passes this struct's size as the vertex stride.
struct ScreenVertex {
  float x, y, z, rhw;
  float u, v;
};

struct TexturePictures : GLTestDevice {
  TexturePictures() : GLTestDevice({W, H}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  void TearDown() override { EXPECT_EQ(CloseDevice(), 0u); }
  // The texture over the whole target, texel for pixel.
  void Draw(IDirect3DTexture9* texture) {
    // Direct3D 9 puts pixel centres on whole coordinates, so the quad starts half a pixel early.
    // Pixel 0 then samples u = 0.5 / 32, the centre of texel 0; without the shift the samples
    // would fall on texel edges.
    ScreenVertex v[4] = {{-.5f, -.5f, 0, 1, 0, 0}, {W - .5f, -.5f, 0, 1, 1, 0}, {-.5f, H - .5f, 0, 1, 0, 1},
                         {W - .5f, H - .5f, 0, 1, 1, 1}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    device->SetTexture(0, texture);
    // SELECTARG1 passes the texture's colour through alone, so no vertex colour is multiplied into
    // what Read returns.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->BeginScene();
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    device->EndScene();
    // Unbinding drops the device's hold on the texture, so the test's own Release afterwards can
    // free it.
    device->SetTexture(0, nullptr);
  }
  // The leading :: is needed: a plain Read would find this member, which takes no arguments, and
  // hide the free function.
  std::vector<DWORD> Read() { return ::Read(device, back); }
};

TEST_F(TexturePictures, Dxt5BlocksDrawTheirColours) {
  // Eight 4 x 4 blocks across, four down: each block one pure 5:6:5 colour of its own.
  const std::uint16_t colours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0xF81F, 0x07FF, 0xFFE0, 0x8410};
  fixtures::Bytes blocks;
  for (int by = 0; by < H / 4; ++by)
    for (int bx = 0; bx < W / 4; ++bx) {
      // Both alpha ends are 255 and all colour indices are 0, so the block shows its first colour
      // opaquely. Adding by shifts the sequence one block per row, so swapped block rows would
      // show up.
      fixtures::Bytes b = fixtures::Dxt5Block(255, 255, 0, colours[(bx + by) % 8], 0, 0);
      blocks.insert(blocks.end(), b.begin(), b.end());
    }
  fixtures::Bytes file = fixtures::Dds(D3DFMT_DXT5, W, H, 1, false, blocks);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, file.data(), static_cast<UINT>(file.size()), &texture), D3D_OK);
  Draw(texture);
  auto px = Read();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::uint16_t c = colours[(x / 4 + y / 4) % 8];
      // Each field is stretched to 8 bits, rounding down: 0x8410 has fields 16, 32 and 16, which
      // give 131, 129 and 131, or 0x838183. The tolerance of 2 leaves room for a decoder that
      // rounds otherwise.
      DWORD want = ((c >> 11) * 255 / 31) << 16 | (((c >> 5) & 63) * 255 / 63) << 8 | (c & 31) * 255 / 31;
      ASSERT_TRUE(Near(px[y * W + x], want, 2)) << x << "," << y << std::hex << " " << px[y * W + x] << " " << want;
    }
  texture->Release();
}

TEST_F(TexturePictures, ScreenshotJpegDecodesToTheRenderedFrame) {
  std::vector<D3DCOLOR> picture;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) picture.push_back(0xFF000000 | (x * 8) << 16 | (y * 16) << 8 | (x < W / 2 ? 0x30 : 0xC0));
  fixtures::Bytes png = fixtures::Png(W, H, picture);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device, png.data(), static_cast<UINT>(png.size()), &texture), D3D_OK);
  Draw(texture);
  texture->Release();
  auto frame = Read();

  std::string path = std::string(std::getenv("HOME")) + "/frame.jpg";
  ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, back, nullptr, nullptr), D3D_OK);
  int w = 0, h = 0, n = 0;
  // The 3 makes stb hand back R, G, B bytes whatever the file holds; n only reports the file's own
  // channel count.
  stbi_uc* jpeg = stbi_load(path.c_str(), &w, &h, &n, 3);
  ASSERT_NE(jpeg, nullptr);
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  int worst = 0;
  // The frame's words keep red at bit 16, green at 8 and blue at 0, so 16 - 8 * c picks the
  // channel that matches byte c of the decoded texel. One largest difference over the whole
  // picture is kept, since JPEG does not give back exact values.
  for (int i = 0; i < W * H; ++i)
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(static_cast<int>(jpeg[i * 3 + c]) - static_cast<int>((frame[i] >> (16 - 8 * c)) & 255)));
  EXPECT_LE(worst, 16);
  // The frame is the picture, so the file shows the picture and not a blank target.
  EXPECT_TRUE(Near(frame[5 * W + 3], picture[5 * W + 3], 1));
  stbi_image_free(jpeg);
}

}  // namespace
