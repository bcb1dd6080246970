// The overlay wallpaper's conversion shader as the renderer embeds it: known colours drawn
// through it on the GL device come out as the BT.601 studio-range rows give them.

#include "GLTestDevice.h"

#include <algorithm>
#include <cmath>

#include "Platform/D3DX9.h"

namespace {

// The target is 64 x 8 so that the eight test colours each fill a band 8 pixels wide.
struct OverlayShader : GLTestDevice {
  OverlayShader() : GLTestDevice(TestDeviceShape{64, 8}) {}
  void SetUp() override { OpenDevice(); }
  void TearDown() override { CloseDevice(); }
};

// Y, Cr and Cb of an RGB colour (each 0..255) as the red, green and blue of a pixel.
DWORD Bt601(int r, int g, int b) {
  auto level = [](double v) { return static_cast<DWORD>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
  // The 0.062 lifts black to level 16 and the 0.5 centres the colour differences. Pure red gives Y
  // 0.319, Cr 0.939 and Cb 0.352, which round to 81, 239 and 90.
  return level(0.257 * R + 0.504 * G + 0.098 * B + 0.062) << 16 | level(0.439 * R - 0.368 * G - 0.071 * B + 0.5) << 8 |
         level(-0.148 * R - 0.291 * G + 0.439 * B + 0.5);
}

TEST_F(OverlayShader, TurnsKnownColoursIntoStudioRangeYCbCr) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  ASSERT_EQ(D3DXAssembleShaderFromResourceA(nullptr, "Overlay.psh", nullptr, nullptr, 0, &code, &errors), D3D_OK)
      << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
  // The created shader keeps its own copy of the code, so the buffer can go now.
  code->Release();

  const int colours[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 255},
                             {0, 0, 0},     {128, 64, 32}, {16, 0, 16},     {200, 180, 40}};
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // The texture has a single row, so the lock's pitch is not needed to reach a texel.
  for (int i = 0; i < 8; ++i)
    static_cast<DWORD*>(locked.pBits)[i] = 0xFF000000u | colours[i][0] << 16 | colours[i][1] << 8 | colours[i][2];
  texture->UnlockRect(0);

  // Direct3D 9 puts pixel centres at whole coordinates. The half-pixel shift makes u equal (x +
  // 0.5) / 64 at pixel x, so texel i covers exactly pixels 8i to 8i + 7.
  struct Vertex {
    float x, y, z, rhw, u, v;
  } quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {63.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, 7.5f, 0, 1, 0, 1}, {63.5f, 7.5f, 0, 1, 1, 1}};
  device->SetTexture(0, texture);
  // Point sampling keeps neighbouring colours from mixing before the conversion.
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetPixelShader(shader);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  // Even black must come out with Y 16, so a band the draw left at this cleared colour fails.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  device->EndScene();
  const std::vector<DWORD> px = Read(device, back);
  for (int i = 0; i < 8; ++i) {
    // Samples row 4 near the middle of band i, away from its edges: colour 3 is read at x = 28,
    // index 284.
    const DWORD got = px[4 * 64 + i * 8 + 4];
    EXPECT_TRUE(Near(got, Bt601(colours[i][0], colours[i][1], colours[i][2]), 2))
        << "colour " << i << ": got " << std::hex << got << ", BT.601 gives " << Bt601(colours[i][0], colours[i][1], colours[i][2]);
  }
  texture->Release();
  shader->Release();
}

}  // namespace
