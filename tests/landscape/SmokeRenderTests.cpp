// The smoke renderer on a recording device with the shipped effects: the vertices written byte
// for byte, the index pattern, one draw per system under the effect's states, and the vertex
// buffer made again after a device loss.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "D3DApplication/BufferManager.h"
#include "Graphics/EffectManager.h"
#include "ParticleRenderDevice.h"
#include "Platform/CRT.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "SmokeParticleSystem.h"
#include "Utils/Log.h"

namespace {

using platform::RecordedCall;

// The source and the camera are members of the fixture, and the systems, their renderers and the
// static particle camera hold bare pointers to them. TearDown therefore has to drop those users
// before the fixture goes.
struct SmokeRender : ParticleRenderDevice {
  void SetUp() override {
    ParticleRenderDevice::SetUp();
    D3DXMatrixTranslation(&source.m_world, 1, 2, 3);
    D3DXMatrixTranslation(&eye.m_world, 0, -50, 0);
    CParticleSystem::s_pParticleCamera = &eye;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    // A fixed seed makes the random particle values repeat from run to run.
    srand(1);
  }
  // The systems go first, while the texture and the managers they draw with still exist, and the
  // base class's part comes last.
  void TearDown() override {
    systems.clear();
    CParticleSystem::s_pParticleCamera = nullptr;
    if (texture) texture->Release();
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    ReleaseEffectManager();
    ParticleRenderDevice::TearDown();
  }
  // Steps a new system until it holds at least the wanted number of particles. The life time of
  // 100 is long against the appear time of 0.01, so the count can grow to the target. The returned
  // reference stays valid when a later call grows the vector, because the vector holds pointers to
  // the systems.
  CParticleSystem& Make(int particles) {
    systems.push_back(std::make_shared<CParticleSystem>());
    CParticleSystem& s = *systems.back();
    s.m_emitter.m_pSource = &source;
    s.m_emitter.m_color[0] = s.m_emitter.m_color[1] = s.m_emitter.m_color[2] = 1;
    s.m_options.m_lifeTimeFrom = s.m_options.m_lifeTimeTo = 100;
    s.m_options.m_appearTimeFrom = s.m_options.m_appearTimeTo = 0.01f;
    s.m_renderer.m_pTexture = texture;
    s.m_renderer.m_pCamera = &eye;
    while (s.GetCount() < static_cast<size_t>(particles)) s.Step();
    return s;
  }

  Object source{"Dummy_smoke01"};
  Camera eye{"eye"};
  IDirect3DTexture9* texture = nullptr;
  std::vector<std::shared_ptr<CParticleSystem>> systems;
};

TEST_F(SmokeRender, VerticesAreWrittenByteForByteFarthestFirst) {
  CParticleSystem& s = Make(3);
  ASSERT_EQ(s.GetCount(), 3u);
  // Known looks: opacities below, at and above 1, every sub-image but one, distances out of order.
  const struct {
    D3DXVECTOR3 position;
    float alpha, angle, size, distance;
    D3DCOLOR colour;
    int subImage;
  } looks[] = {{{1, 2, 3}, 0.5f, 0.25f, 4, 10, 0xFF102030, 0},
               {{4, 5, 6}, 1.0f, -1.0f, 2.5f, 30, 0xFFA0B0C0, 3},
               {{7, 8, 9}, 1.7f, 3.0f, 1, 20, 0xFF00FF7F, 2}};
  int i = 0;
  for (CSmokeParticle& p : s.m_particles) {
    p.m_position = looks[i].position, p.m_alpha = looks[i].alpha, p.m_angle = looks[i].angle;
    p.m_size = looks[i].size, p.m_cameraDistance = looks[i].distance, p.m_color = looks[i].colour;
    p.m_subImage = looks[i].subImage;
    ++i;
  }
  // A dead particle in the list keeps only a collapsed quad.
  CSmokeParticle dead = s.m_particles.front();
  // The list gets a pointer to this local copy, which is why the test pops it at the end. Distance
  // 1 makes it the nearest, so it stays last after sorting and its quad follows the three live
  // ones.
  dead.m_bDead = true;
  dead.m_cameraDistance = 1;
  s.m_renderer.m_drawList.push_back(&dead);

  platform::ClearRecordedCalls(device);
  s.m_renderer.Render();
  ASSERT_NE(s.m_renderer.m_pVertexBuffer, nullptr);
  const std::vector<uint8_t> bytes = Read(s.m_renderer.m_pVertexBuffer, 4 * 128);

  // Texture corners by sub-image, which count down the columns: sub-image 2 is column 1, row 0, so
  // u runs from 0.5 to 1 and v from 0 to 0.5.
  const float corners[4][4][2] = {{{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}},
                                  {{0, 0.5f}, {0.5f, 0.5f}, {0.5f, 1}, {0, 1}},
                                  {{0.5f, 0}, {1, 0}, {1, 0.5f}, {0.5f, 0.5f}},
                                  {{0.5f, 0.5f}, {1, 0.5f}, {1, 1}, {0.5f, 1}}};
  // Opacity times 255, cut to a whole number and capped: 0.5 gives 127.5 and so 127, while 1.7
  // ends at 255.
  const BYTE alphas[] = {127, 255, 255};
  std::vector<TSmokeParticleVertex> expected;
  // Distances 10, 30 and 20 sorted farthest first give the entries 1, 2, 0.
  for (int index : {1, 2, 0}) {
    const auto& l = looks[index];
    float angle = l.angle;
    for (int k = 0; k < 4; ++k) {
      // The opacity byte replaces the top byte of the particle's colour: entry 0 turns 0xFF102030
      // into 0x7F102030.
      expected.push_back({l.position.x, l.position.y, l.position.z,
                          (static_cast<D3DCOLOR>(alphas[index]) << 24) | (l.colour & 0xFFFFFF), angle, l.size,
                          corners[l.subImage][k][0], corners[l.subImage][k][1]});
      // Each corner lies a quarter turn on from the last. The angle is summed step by step because
      // the comparison is bitwise, and k times the quarter turn could round differently.
      angle += 1.5707964f;
    }
  }
  ASSERT_EQ(std::memcmp(bytes.data(), expected.data(), 3 * 128), 0);
  // BGRA in memory: the second quad's colour bytes.
  EXPECT_EQ(bytes[12], 0xC0);
  EXPECT_EQ(bytes[13], 0xB0);
  EXPECT_EQ(bytes[14], 0xA0);
  EXPECT_EQ(bytes[15], 0xFF);
  // Offset 3 * 128 skips the live quads, k * 32 the vertices before this one, and 20 the position,
  // colour and angle in front of the size. Size 0 puts all four corners on one point, so nothing
  // is filled.
  for (int k = 0; k < 4; ++k) {
    float size = -1;
    std::memcpy(&size, bytes.data() + 3 * 128 + k * 32 + 20, 4);
    EXPECT_EQ(size, 0.0f) << k;
  }

  const std::vector<RecordedCall> draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  const RecordedCall& d = draws[0];
  EXPECT_EQ(d.primitive, D3DPT_TRIANGLELIST);
  // Four quads of four vertices and two triangles each: the dead particle's quad is still part of
  // the draw.
  EXPECT_EQ(d.numVertices, 16u);
  EXPECT_EQ(d.count, 8u);
  EXPECT_EQ(d.streams[0].buffer, s.m_renderer.m_pVertexBuffer);
  EXPECT_EQ(d.streams[0].stride, 32u);
  // The buffer's offset is in bytes and the draw's start in indices of 4 bytes each.
  EXPECT_EQ(d.start, s.m_renderer.m_pIndexBuffer->GetOffset() / 4);
  EXPECT_EQ(d.state.render[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
  EXPECT_EQ(d.state.render[D3DRS_ZWRITEENABLE], static_cast<DWORD>(FALSE));
  EXPECT_EQ(d.state.render[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_NE(d.vertexShader, nullptr);
  EXPECT_NE(d.pixelShader, nullptr);
  EXPECT_EQ(d.textures[0], texture);
  s.m_renderer.m_drawList.pop_back();
}

TEST_F(SmokeRender, OneDrawPerSystemWithEveryVariableAndTheStatesRestored) {
  CParticleSystem& a = Make(5);
  CParticleSystem& b = Make(2);
  // Depth writing is switched on beforehand because the effect draws with it off; only then does
  // the check after the draws show that the state was restored.
  cache->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  cache->SetRenderState(D3DRS_FOGCOLOR, 0x80402010);
  const float density = 0.25f;
  DWORD bits;
  // Render states are DWORDs, so the float's bits are copied over unchanged instead of its value
  // being converted.
  std::memcpy(&bits, &density, 4);
  cache->SetRenderState(D3DRS_FOGDENSITY, bits);
  platform::ClearRecordedCalls(device);
  // Remembers the log's length, so the check below sees just what the two renders wrote.
  const size_t mark = GetMainLog().GetText().size();
  a.m_renderer.Render();
  b.m_renderer.Render();
  EXPECT_EQ(GetMainLog().GetText().substr(mark), "");  // every variable is the effect's
  const std::vector<RecordedCall> draws = Draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].count, 10u);
  EXPECT_EQ(draws[1].count, 4u);
  EXPECT_EQ(cache->GetRenderState(D3DRS_ZWRITEENABLE), static_cast<DWORD>(TRUE));
  EXPECT_EQ(a.m_renderer.m_pIndexBuffer->GetName(), "Particles");
  // 20000 quads of 6 indices at 4 bytes each.
  EXPECT_EQ(a.m_renderer.m_pIndexBuffer->GetSize(), 480000u);

  // The index pattern of the first and the last quad.
  const auto* indices = static_cast<const uint32_t*>(a.m_renderer.m_pIndexBuffer->Lock(false));
  // Quad q uses vertices 4q to 4q + 3, as two triangles sharing the edge between its corners 1 and
  // 3. The last quad, 19999, starts at 79996, beyond what a 16-bit index can hold.
  const uint32_t first[] = {0, 3, 1, 1, 3, 2};
  const uint32_t last[] = {79996, 79999, 79997, 79997, 79999, 79998};
  EXPECT_TRUE(std::equal(first, first + 6, indices));
  EXPECT_TRUE(std::equal(last, last + 6, indices + 6 * 19999));
}

// The system is never stepped, so its draw list is empty. Render has to leave before it prepares
// the effect or creates a vertex buffer, not merely skip the draw call.
TEST_F(SmokeRender, NoParticlesDrawNothingAndChangeNothing) {
  systems.push_back(std::make_shared<CParticleSystem>());
  CParticleSystem& s = *systems.back();
  platform::ClearRecordedCalls(device);
  s.m_renderer.Render();
  EXPECT_TRUE(platform::RecordedCalls(device)->empty());
  EXPECT_FALSE(s.m_renderer.IsEffectReady());
  EXPECT_EQ(s.m_renderer.m_pVertexBuffer, nullptr);
}

TEST_F(SmokeRender, TheVertexBufferComesBackAfterADeviceLoss) {
  // Particles are needed here, as an empty system would never create the buffer that is to be
  // lost.
  CParticleSystem& s = Make(2);
  ExpectVertexBufferBackAfterDeviceLoss(s.m_renderer);
}

TEST_F(SmokeRender, AtShaderModelTwoTheRendererTakesSM2) { ExpectSM2AtShaderModelTwo<CParticleSystem>(); }

}  // namespace
