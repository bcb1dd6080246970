// The clipper's output drawn on the GL device from its system-memory pool buffers gives the
// picture of the whole mesh, which the device clips itself.

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/StateManager.h"
#include "Extras/FrustumClipper.h"
#include "GLTestDevice.h"
#include "Scene/Camera.h"

#include <cmath>
#include <cstdio>

namespace {

// The member order and the 16-byte size have to match kFVF, three floats of position followed by a
// packed diffuse colour, because sizeof is used as the stream's stride.
struct ColourVertex {
  float x, y, z;
  D3DCOLOR colour;
};
constexpr DWORD kFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr int W = 160, H = 120;

struct ClipperOnGL : GLTestDevice {
  ClipperOnGL() : GLTestDevice({W, H, true}) {}
  void SetUp() override {
    // Stops the set-up if the device did not open, so the state manager is not initialised with
    // it.
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    CStateManager::Instance()->Initialise(device);
  }
  // The buffer managers are singletons and outlive the test. They must let go of their device
  // buffers before the device closes, as CloseDevice() is expected to return 0.
  void TearDown() override {
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    EXPECT_EQ(CloseDevice(), 0u);
  }
  // Draws any pair of managed buffers with the states set by the test, so the whole mesh and the
  // clipped one differ in nothing but their geometry.
  std::vector<DWORD> Draw(const std::shared_ptr<CManagedVertexBuffer>& vertices,
                          const std::shared_ptr<CManagedIndexBuffer>& indices, UINT nVertices, UINT nIndices) {
    // The uploads come first, since the device buffers and offsets read below are those the
    // managers have in place after Update().
    vertices->Update();
    indices->Update();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020, 1.f, 0);
    device->BeginScene();
    device->SetFVF(kFVF);
    device->SetStreamSource(0, vertices->GetDeviceBuffer(), vertices->GetOffset(), sizeof(ColourVertex));
    device->SetIndices(indices->GetDeviceBuffer());
    // The index offset is in bytes and the draw wants a start index, so it is halved for 16-bit
    // indices: byte 96 is index 48. The vertex offset stays in bytes for the stream source.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, nVertices, indices->GetOffset() / 2, nIndices / 3),
              D3D_OK);
    device->EndScene();
    // Unbinding releases the device's references to buffers that may be dropped before the next
    // draw.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    return Read(device, back);
  }
  void Save(const std::vector<DWORD>& px, const char* name) {
    FILE* f = std::fopen(name, "wb");
    std::fprintf(f, "P6 %d %d 255\n", W, H);
    // Binary PPM wants red, green, blue. The pixels hold red in bits 16 to 23, and the alpha byte
    // is dropped.
    for (DWORD p : px) std::fputc((p >> 16) & 255, f), std::fputc((p >> 8) & 255, f), std::fputc(p & 255, f);
    std::fclose(f);
  }
};

TEST_F(ClipperOnGL, ClippedTerrainLooksLikeTheWholeOne) {
  // A coloured terrain that reaches past every side of the view, the far plane included.
  const int n = 48;
  std::vector<ColourVertex> grid;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const float x = -40 + 80.0f * i / n, y = -40 + 80.0f * j / n;
      // 128 plus or minus 100 stays within 28 to 228, so neither value is negative or spills into
      // its neighbour when shifted. Blue is fixed at 0x40, so the terrain's colours differ from
      // the 0x202020 background.
      const auto r = static_cast<DWORD>(128 + 100 * std::sin(x / 9)), g = static_cast<DWORD>(128 + 100 * std::cos(y / 7));
      grid.push_back({x, y, 4 * std::sin(x / 6) * std::cos(y / 8), 0xFF000000 | r << 16 | g << 8 | 0x40});
    }
  std::vector<std::uint16_t> indices;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // v is a quad's first corner and w the one a row further on. The grid has 49 * 49 = 2401
      // vertices, well within 16-bit indices.
      const auto v = static_cast<std::uint16_t>(j * (n + 1) + i), w = static_cast<std::uint16_t>(v + n + 1);
      indices.insert(indices.end(), {v, w, static_cast<std::uint16_t>(v + 1), w, static_cast<std::uint16_t>(w + 1),
                                     static_cast<std::uint16_t>(v + 1)});
    }
  auto vertices = CVertexBufferManager::Instance()->CreateBuffer(
      static_cast<std::uint32_t>(grid.size() * sizeof(ColourVertex)), kFVF, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
      "Terrain");
  std::memcpy(vertices->Lock(true), grid.data(), grid.size() * sizeof(ColourVertex));
  auto indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(static_cast<std::uint32_t>(indices.size() * 2),
                                                                   D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                                   false, "Terrain");
  std::memcpy(indexBuffer->Lock(true), indices.data(), indices.size() * 2);

  Camera camera("C");
  const D3DXVECTOR3 eye(-18, -22, 12), at(6, 4, -2), up(0, 0, 1);
  D3DXMatrixLookAtLH(&camera.m_view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&camera.m_projection, 0.9f, float(W) / H, 3.0f, 50.0f);
  D3DXMATRIX world;
  D3DXMatrixRotationZ(&world, 0.2f);
  // Both draws use this world matrix: the clipper's output is in the mesh's own space, and Clip()
  // gets the same matrix to place the planes.
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetTransform(D3DTS_VIEW, &camera.m_view);
  device->SetTransform(D3DTS_PROJECTION, &camera.m_projection);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);

  const std::vector<DWORD> whole =
      Draw(vertices, indexBuffer, static_cast<UINT>(grid.size()), static_cast<UINT>(indices.size()));
  FrustumClipper clipper;
  clipper.SetCamera(&camera);
  clipper.Setup(vertices, indexBuffer);
  clipper.Clip(world);
  ASSERT_GT(clipper.GetVertexCount(), grid.size()) << "the view cuts the terrain";
  ASSERT_LT(clipper.GetIndexCount(), indices.size()) << "and leaves some of it out";
  D3DVERTEXBUFFER_DESC desc{};
  clipper.GetVertexBuffer()->Update();
  ASSERT_NE(clipper.GetVertexBuffer()->GetDeviceBuffer(), nullptr);
  clipper.GetVertexBuffer()->GetDeviceBuffer()->GetDesc(&desc);
  EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_TRUE(desc.Usage & D3DUSAGE_DYNAMIC);
  const std::vector<DWORD> clipped =
      Draw(clipper.GetVertexBuffer(), clipper.GetIndexBuffer(), clipper.GetVertexCount(), clipper.GetIndexCount());

  int terrain = 0, differing = 0;
  for (int i = 0; i < W * H; ++i) {
    // Counts the pixels that are not background, so two empty pictures cannot pass as equal.
    terrain += !Near(whole[i], 0x202020, 0);
    // Cut edges on the frustum's sides may round to the neighbouring pixel.
    differing += !Near(whole[i], clipped[i], 3);
  }
  // Of the 160 * 120 = 19200 pixels, more than 9600 must show terrain and fewer than 96 may
  // differ.
  EXPECT_GT(terrain, W * H / 2);
  EXPECT_LT(differing, W * H / 200);
  if (HasFailure()) Save(whole, "clip-whole.ppm"), Save(clipped, "clip-clipped.ppm");
}

}  // namespace
