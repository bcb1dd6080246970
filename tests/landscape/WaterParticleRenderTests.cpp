// The water particle renderer on a recording device with the shipped effects: the vertices
// byte for byte for three grids and a grid that shrank, one draw per system under the effect's
// states with every variable found, the buffer after a device loss, SM2 at shader model 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "D3DApplication/BufferManager.h"
#include "Graphics/EffectManager.h"
#include "ParticleRenderDevice.h"
#include "Platform/CRT.h"
#include "Scene/Camera.h"
#include "Storage/DiskStorage.h"
#include "TestRoot.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"
#include "WaterParticleSystem.h"

namespace {

using platform::RecordedCall;

struct WaterRender : ParticleRenderDevice {
  void SetUp() override {
    ParticleRenderDevice::SetUp();
    D3DXMatrixTranslation(&eye.m_world, 0, -50, 0);
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    srand(1);
  }
  void TearDown() override {
    systems.clear();
    if (texture) texture->Release();
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    ReleaseEffectManager();
    ParticleRenderDevice::TearDown();
  }
  // A system with n records of known looks, bound to an empty tuning set.
  CWaterParticleSystem& Make(int n) {
    systems.push_back(std::make_unique<CWaterParticleSystem>());
    CWaterParticleSystem& s = *systems.back();
    s.Init("WaterParticles.01", tuning);
    s.m_renderer.m_pTexture = texture;
    s.m_renderer.m_pCamera = &eye;
    TParticleSpawnInfo spawn{};
    for (int i = 0; i < n; ++i) {
      spawn.m_position = D3DXVECTOR3(float(i), 2.0f * i, -3.0f * i);
      spawn.m_startSize = 1.5f + i;
      spawn.m_startAngle = 0.25f * i;
      s.m_pCollection->m_particles.emplace_back(spawn, &s.m_options);
    }
    return s;
  }

  TuningControl tuning;
  Camera eye{"eye"};
  IDirect3DTexture9* texture = nullptr;
  std::vector<std::unique_ptr<CWaterParticleSystem>> systems;
};

TEST_F(WaterRender, VerticesAreWrittenByteForByteForEveryGrid) {
  const struct {
    uint32_t columns, rows;
    uint32_t cells[4][2];  // column, row of each record as born
    uint32_t drawn[4][2];  // the cell drawn
  } grids[] = {{1, 1, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
               {2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
               {3, 2, {{2, 1}, {1, 0}, {0, 1}, {2, 0}}, {{2, 1}, {1, 0}, {0, 1}, {2, 0}}},
               // Born on a 3 x 2 grid, drawn after it shrank to 2 x 1: the cells wrap.
               {2, 1, {{2, 1}, {1, 0}, {0, 1}, {2, 0}}, {{0, 0}, {1, 0}, {0, 0}, {0, 0}}}};
  const float alphas[] = {0.5f, 1.0f, 1.7f, 0.0f};
  const BYTE alphaBytes[] = {127, 255, 255, 0};
  for (const auto& g : grids) {
    SCOPED_TRACE(testing::Message() << g.columns << " x " << g.rows);
    systems.clear();
    CWaterParticleSystem& s = Make(5);
    tuning.FindOrCreateLeaf("WaterParticles.01.Renderer.NumWidthParticles").SetData({}, {float(g.columns)});
    tuning.FindOrCreateLeaf("WaterParticles.01.Renderer.NumHeightParticles").SetData({}, {float(g.rows)});
    tuning.FireBindings("WaterParticles.01.Renderer.NumWidthParticles");
    tuning.FireBindings("WaterParticles.01.Renderer.NumHeightParticles");
    ASSERT_EQ(s.m_renderer.m_gridColumns, g.columns);
    ASSERT_EQ(s.m_renderer.m_gridRows, g.rows);
    auto& records = s.m_pCollection->m_particles;
    for (int i = 0; i < 4; ++i) {
      records[i].m_column = g.cells[i][0], records[i].m_row = g.cells[i][1];
      records[i].m_alpha = alphas[i];
    }
    records[4].m_bDead = true;  // collapsed: size 0 only

    platform::ClearRecordedCalls(device);
    s.m_renderer.Render();
    ASSERT_NE(s.m_renderer.m_pVertexBuffer, nullptr);
    const std::vector<uint8_t> bytes = Read(s.m_renderer.m_pVertexBuffer, 5 * 128);
    std::vector<TWaterParticleVertex> expected;
    for (int i = 0; i < 4; ++i) {
      const float u0 = float(g.drawn[i][0]) / g.columns, u1 = float(g.drawn[i][0] + 1) / g.columns;
      const float v0 = float(g.drawn[i][1]) / g.rows, v1 = float(g.drawn[i][1] + 1) / g.rows;
      const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
      for (int k = 0; k < 4; ++k)
        expected.push_back({float(i), 2.0f * i, -3.0f * i, (D3DCOLOR(alphaBytes[i]) << 24) | 0xFFFFFF,
                            0.25f * i + k * 1.5707964f, 1.5f + i, uv[k][0], uv[k][1]});
    }
    ASSERT_EQ(std::memcmp(bytes.data(), expected.data(), 4 * 128), 0);
    // BGRA in memory: the first record's colour bytes.
    EXPECT_EQ(bytes[12], 0xFF);
    EXPECT_EQ(bytes[13], 0xFF);
    EXPECT_EQ(bytes[14], 0xFF);
    EXPECT_EQ(bytes[15], 127);
    for (int k = 0; k < 4; ++k) {
      float size = -1;
      std::memcpy(&size, bytes.data() + 4 * 128 + k * 32 + 20, 4);
      EXPECT_EQ(size, 0.0f) << k;
    }
    // One draw over every record, dead ones included.
    const std::vector<RecordedCall> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].numVertices, 20u);
    EXPECT_EQ(draws[0].count, 10u);
    EXPECT_EQ(draws[0].streams[0].stride, 32u);
    EXPECT_EQ(draws[0].start, s.m_renderer.m_pIndexBuffer->GetOffset() / 4);
  }
}

// With no records nothing is locked (a lock of size 0 would discard the whole buffer) and
// nothing drawn: the buffer keeps what the last frame wrote.
TEST_F(WaterRender, AnEmptySystemLocksAndDrawsNothing) {
  CWaterParticleSystem& s = Make(2);
  s.m_renderer.Render();
  ASSERT_NE(s.m_renderer.m_pVertexBuffer, nullptr);
  const std::vector<uint8_t> before = Read(s.m_renderer.m_pVertexBuffer, 2 * 128);
  s.m_pCollection->m_particles.clear();
  platform::ClearRecordedCalls(device);
  s.m_renderer.Render();
  EXPECT_TRUE(Draws().empty());
  EXPECT_EQ(Read(s.m_renderer.m_pVertexBuffer, 2 * 128), before);
}

TEST_F(WaterRender, OneDrawPerSystemWithEveryVariableAndTheStatesRestored) {
  CWaterParticleSystem& a = Make(5);
  CWaterParticleSystem& b = Make(2);
  EXPECT_TRUE(a.m_renderer.IsEffectReady());
  cache->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  platform::ClearRecordedCalls(device);
  const size_t mark = GetMainLog().GetText().size();
  a.UpdateAndRender(false);
  b.UpdateAndRender(false);
  EXPECT_EQ(GetMainLog().GetText().substr(mark), "");  // every variable is the effect's
  const std::vector<RecordedCall> draws = Draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].count, 10u);
  EXPECT_EQ(draws[1].count, 4u);
  EXPECT_EQ(draws[0].state.render[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
  EXPECT_EQ(draws[0].state.render[D3DRS_ZWRITEENABLE], static_cast<DWORD>(FALSE));
  EXPECT_NE(draws[0].vertexShader, nullptr);
  EXPECT_EQ(draws[0].textures[0], texture);
  EXPECT_EQ(cache->GetRenderState(D3DRS_ZWRITEENABLE), static_cast<DWORD>(TRUE));
  EXPECT_EQ(a.m_renderer.m_pIndexBuffer->GetName(), "Particles");
  EXPECT_EQ(a.m_renderer.m_pIndexBuffer->GetSize(), 720000u);
  const auto* indices = static_cast<const uint32_t*>(a.m_renderer.m_pIndexBuffer->Lock(false));
  const uint32_t last[] = {119996, 119999, 119997, 119997, 119999, 119998};
  EXPECT_TRUE(std::equal(last, last + 6, indices + 6 * 29999));
}

// Without "WaterParticle" in the catalogue nothing is drawn (the quads would take whatever
// shaders and states the frame left) and the miss is logged once, not each variable every frame.
TEST_F(WaterRender, WithoutItsEffectNothingIsDrawnAndTheMissIsLoggedOnce) {
  ReleaseEffectManager();
  Storage::CDiskStorage empty;
  empty.SetPath(fbtest::FreshDir("water_no_effects").string() + "/");
  GetEffectManager(empty);
  {
    CWaterParticleSystem& s = Make(3);
    EXPECT_FALSE(s.m_renderer.IsEffectReady());
    platform::ClearRecordedCalls(device);
    const size_t mark = GetMainLog().GetText().size();
    s.m_renderer.Render();
    s.m_renderer.Render();
    EXPECT_TRUE(Draws().empty());
    const std::string logged = GetMainLog().GetText().substr(mark);
    EXPECT_NE(logged.find("Error: effect \"WaterParticle\" not found; water particles are not drawn\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << "one line for both draws: " << logged;
  }
  systems.clear();
  ReleaseEffectManager();  // it holds the storage, which goes with this test
}

TEST_F(WaterRender, TheVertexBufferComesBackAfterADeviceLoss) {
  CWaterParticleSystem& s = Make(2);
  ExpectVertexBufferBackAfterDeviceLoss(s.m_renderer);
}

TEST_F(WaterRender, AtShaderModelTwoTheRendererTakesSM2) { ExpectSM2AtShaderModelTwo<CWaterParticleSystem>(); }

}  // namespace
