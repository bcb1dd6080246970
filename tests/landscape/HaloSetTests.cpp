// The object halos on a recording device behind a wrapper that answers the occlusion queries:
// where a halo stands and when it is shown, its fade at the rates per step of 255, its distance
// limit and shrinking, its flicker, its turn on the screen, the camera-facing world quad, and the
// lens flares drawing their halo set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BillBoard.h"
#include "D3DApplication/StateManager.h"
#include "FaultDevice.h"
#include "HaloSet.h"
#include "LensFlares.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "ScreenPoint.h"
#include "VisibilityFade.h"
#include "Scene/Object.h"
#include "Utils/Log.h"
#include "Utils/Timer.h"

namespace {

constexpr float kSize = 40;

// A sprite's draw: its centre, its size along its first edge, its turn and its alpha byte.
struct SpriteDraw {
  DWORD fvf, zEnable, zWrite;
  D3DXVECTOR3 centre;
  float edge = 0, angle = 0;
  int alpha = 0;
};

struct Halos : testing::Test {
  void SetUp() override {
    SetTimerTestingMode(true);
    d3d = platform::Direct3DCreate9Recording();
    IDirect3DDevice9* recording = nullptr;
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(1024, 768, true), &recording));
    device = new FaultDevice(recording);
    device->occlusionAnswer = [this](DWORD& samples) {
      if (pending > 0) {
        --pending;
        return S_FALSE;
      }
      samples = covered ? 0 : 7;
      return answer;
    };
    CStateManager::Instance()->Initialise(device);
    // The camera at the origin looking along +z with y up.
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3, 5, 12000);
    CStateManager::Instance()->SetTransform(D3DTS_VIEW, view);
    CStateManager::Instance()->SetTransform(D3DTS_PROJECTION, projection);
  }
  void TearDown() override {
    set.reset();
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
  // A set with one halo at the position, drawn with a 4 x 4 texture of its own.
  Halo& Make(bool occlusion, const D3DXVECTOR3& position, float size = kSize) {
    set = std::make_unique<HaloSet>(device, occlusion);
    auto halo = std::make_unique<Halo>(device, "No_such_halo.dds", size);
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &halo->m_sprite.m_pTexture, nullptr);
    halo->m_position = position;
    set->m_halos.push_back(std::move(halo));
    return *set->m_halos.back();
  }
  const std::vector<platform::RecordedCall>& Calls() const { return *platform::RecordedCalls(device->inner); }
  // One frame after the clock moved on: the occlusion points drawn and the sprites.
  std::vector<SpriteDraw> Frame(double advance = 0, int* points = nullptr) {
    GetGlobalTimer()->SetSpeed(static_cast<float>(advance));
    GetGlobalTimer()->Update();
    platform::ClearRecordedCalls(device->inner);
    set->Render();
    std::vector<SpriteDraw> sprites;
    int pointDraws = 0;
    for (const platform::RecordedCall& c : Calls()) {
      if (c.primitive == D3DPT_POINTLIST) {
        ++pointDraws;
        continue;
      }
      SpriteDraw d{c.state.fvf, c.state.render[D3DRS_ZENABLE], c.state.render[D3DRS_ZWRITEENABLE], {0, 0, 0}};
      d.alpha = static_cast<int>(c.state.render[D3DRS_TEXTUREFACTOR] >> 24);
      D3DXVECTOR3 corner[4];
      const size_t stride = c.vertices.size() / 4;
      for (int i = 0; i < 4; ++i) {
        std::memcpy(&corner[i], c.vertices.data() + i * stride, sizeof(D3DXVECTOR3));
        d.centre += corner[i] / 4;
      }
      const D3DXVECTOR3 edge = corner[2] - corner[0];  // from the first corner along the sprite's x
      d.edge = D3DXVec3Length(&edge);
      d.angle = std::atan2(edge.y, edge.x);
      sprites.push_back(d);
    }
    if (points) *points = pointDraws;
    return sprites;
  }

  IDirect3D9* d3d = nullptr;
  FaultDevice* device = nullptr;
  std::unique_ptr<HaloSet> set;
  bool covered = false;  // the queries' answer: no sample, or seven
  HRESULT answer = S_OK;
  int pending = 0;  // S_FALSE answers before the next result
};

TEST_F(Halos, WhereAHaloStandsAndWhenItIsShown) {
  struct Case {
    const char* what;
    D3DXVECTOR3 position;
    bool shown;
  };
  const Case cases[] = {
      {"ahead", {30, -20, 100}, true},
      {"off the left edge", {-200, 0, 100}, false},
      {"off the bottom edge", {0, -100, 100}, false},
      {"behind the camera", {0, 0, -100}, false},
      {"nearer than the near plane", {0, 0, 2}, false},
      {"beyond the far plane", {0, 0, 13000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(true, c.position);
    int points = 0;
    const std::vector<SpriteDraw> sprites = Frame(0, &points);
    // Only a halo on the viewport and within the depth range is tested, and shown at once.
    EXPECT_EQ(points, c.shown ? 1 : 0);
    ASSERT_EQ(sprites.size(), c.shown ? 1u : 0u);
    if (!c.shown) continue;
    D3DXVECTOR4 point;
    ASSERT_TRUE(ProjectPoint(device, c.position, point));
    EXPECT_EQ(sprites[0].centre.x, std::floor(point.x + 0.5f));  // whole pixels
    EXPECT_EQ(sprites[0].centre.y, std::floor(point.y + 0.5f));
    EXPECT_NE(point.x, std::floor(point.x + 0.5f));
    EXPECT_NEAR(sprites[0].edge, kSize, 1e-3f);
    EXPECT_EQ(sprites[0].alpha, 255);
    EXPECT_EQ(sprites[0].fvf, BillBoard::kFvf);
    EXPECT_EQ(sprites[0].zEnable, DWORD(D3DZB_FALSE));
  }

  // Attached to an object, the halo stands where the object is.
  Halo& halo = Make(true, {0, 0, -100});
  Object lamp("Lamp");
  D3DXMatrixTranslation(&lamp.m_world, -25, 10, 200);
  halo.m_pObject = &lamp;
  std::vector<SpriteDraw> sprites = Frame();
  ASSERT_EQ(sprites.size(), 1u);
  D3DXVECTOR4 point;
  ProjectPoint(device, {-25, 10, 200}, point);
  EXPECT_EQ(sprites[0].centre.x, std::floor(point.x + 0.5f));
  // Disabled, or no larger than a pixel: neither tested nor drawn.
  halo.m_bEnabled = false;
  int points = 0;
  EXPECT_TRUE(Frame(0, &points).empty());
  EXPECT_EQ(points, 0);
  halo.m_bEnabled = true;
  halo.m_size = 1;
  EXPECT_TRUE(Frame(0, &points).empty());
  EXPECT_EQ(points, 0);
}

TEST_F(Halos, OcclusionFadesAtTheRatesPerStepOf255) {
  Halo& halo = Make(true, {0, 0, 100});
  halo.m_maxAlpha = 128;
  halo.m_fadeOutMs = 510;  // 128 down in 256 ms
  halo.m_fadeInMs = 1020;  // 128 up in 512 ms
  struct Step {
    double advance;
    bool covered;
    int alpha;  // -1: nothing drawn
  };
  const Step steps[] = {{0, false, 128},    {0.1, false, 128}, {0, true, 128},    {0.064, true, 96},
                        {0.064, true, 64},  {0.064, true, 32}, {0.064, true, -1}, {0.1, true, -1},
                        {0, false, -1},     {0.128, false, 32}, {0.256, false, 96}, {0, true, 96},
                        {0.064, true, 64},  {0, false, 64},   {0.512, false, 128}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    covered = steps[i].covered;
    const std::vector<SpriteDraw> sprites = Frame(steps[i].advance);
    ASSERT_EQ(sprites.size(), steps[i].alpha < 0 ? 0u : 1u);
    if (steps[i].alpha >= 0) EXPECT_NEAR(sprites[0].alpha, steps[i].alpha, 1);
  }

  // The answer waited for through S_FALSE; a lost device, or no query, hides the halo.
  pending = 3;
  EXPECT_EQ(Frame().size(), 1u);
  EXPECT_EQ(pending, 0);
  answer = D3DERR_DEVICELOST;
  Frame();
  EXPECT_NEAR(Frame(0.128).at(0).alpha, 64, 1);
  answer = S_OK;
  device->faults[FaultDevice::CreateQueryCall] = E_OUTOFMEMORY;
  EXPECT_NEAR(Frame(0.064).at(0).alpha, 32, 1);
}

TEST_F(Halos, TheDistanceLimitHidesAndShrinks) {
  struct Case {
    float distance;
    float edge;  // 0: hidden, not tested
  };
  for (const Case& c : {Case{400, kSize}, Case{500, kSize}, Case{750, kSize / 2}, Case{900, kSize / 5},
                        Case{1100, 0}}) {
    SCOPED_TRACE(c.distance);
    Halo& halo = Make(true, {0, 0, c.distance});
    halo.m_bDistanceLimited = true;
    halo.m_maxDistance = 1000;
    int points = 0;
    const std::vector<SpriteDraw> sprites = Frame(0, &points);
    EXPECT_EQ(points, c.edge > 0 ? 1 : 0);
    ASSERT_EQ(sprites.size(), c.edge > 0 ? 1u : 0u);
    if (c.edge > 0) EXPECT_NEAR(sprites[0].edge, c.edge, 0.5f);
  }
  // Without the limit nothing shrinks.
  Make(true, {0, 0, 900}).m_maxDistance = 1000;
  EXPECT_NEAR(Frame().at(0).edge, kSize, 1e-3f);
}

TEST_F(Halos, FlickerMovesToNewTargetsEvery100Ms) {
  Halo& halo = Make(true, {0, 0, 100});
  halo.m_bFlicker = true;
  halo.m_flickerSize = 8;
  halo.m_flickerOffset = 5;
  // From rest toward the first targets, reached after 100 ms, then on toward the next.
  const Halo::Flicker start = set->UpdateFlicker(halo, 10.0);
  EXPECT_EQ(start.size, 0);
  EXPECT_EQ(start.x, 0);
  const Halo::Flicker first = halo.m_flickerTo;
  const Halo::Flicker half = set->UpdateFlicker(halo, 10.05);
  EXPECT_NEAR(half.size, first.size / 2, 1e-4f);
  EXPECT_NEAR(half.y, first.y / 2, 1e-4f);
  const Halo::Flicker reached = set->UpdateFlicker(halo, 10.0999);
  EXPECT_NEAR(reached.size, first.size, 0.01f);
  EXPECT_NEAR(reached.x, first.x, 0.01f);
  const Halo::Flicker next = set->UpdateFlicker(halo, 10.15);  // a new target, from the first
  EXPECT_NEAR(next.size, first.size, 1e-4f);
  const Halo::Flicker second = halo.m_flickerTo;
  EXPECT_NE(second.size, first.size);
  const Halo::Flicker on = set->UpdateFlicker(halo, 10.225);
  EXPECT_NEAR(on.size, first.size + (second.size - first.size) * 0.75f, 1e-3f);
  // Every target within the amplitudes, and the targets spread over them.
  float smallest = 0, largest = 0;
  for (int step = 1; step <= 200; ++step) {
    set->UpdateFlicker(halo, 10.15 + step * 0.11);
    EXPECT_LE(std::abs(halo.m_flickerTo.size), 8.0f);
    EXPECT_LE(std::abs(halo.m_flickerTo.x), 5.0f);
    EXPECT_LE(std::abs(halo.m_flickerTo.y), 5.0f);
    smallest = std::min(smallest, halo.m_flickerTo.size);
    largest = std::max(largest, halo.m_flickerTo.size);
  }
  EXPECT_LT(smallest, -6.0f);
  EXPECT_GT(largest, 6.0f);

  // Drawn: the sprite's size and centre carry the flicker of the frame's time.
  Halo& drawn = Make(true, {0, 0, 100});
  drawn.m_bFlicker = true;
  drawn.m_flickerSize = 8;
  drawn.m_flickerOffset = 5;
  D3DXVECTOR4 point;
  ProjectPoint(device, {0, 0, 100}, point);
  Frame();
  const std::vector<SpriteDraw> sprites = Frame(0.05);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_NEAR(sprites[0].edge, std::lround(kSize + drawn.m_flickerTo.size / 2), 1e-3f);
  EXPECT_NEAR(sprites[0].centre.x, std::floor(point.x + 0.5f) + drawn.m_flickerTo.x / 2, 1e-3f);
  EXPECT_NEAR(sprites[0].centre.y, std::floor(point.y + 0.5f) + drawn.m_flickerTo.y / 2, 1e-3f);
}

TEST_F(Halos, InOcclusionModeTheSpriteTurnsWithItsScreenX) {
  for (float x : {-30.0f, 0.0f, 45.0f}) {
    SCOPED_TRACE(x);
    Halo& halo = Make(true, {x, 0, 100});
    halo.m_rotationSpeed = 0.5f;
    halo.m_rotationOffset = 0.25f;
    const std::vector<SpriteDraw> sprites = Frame();
    ASSERT_EQ(sprites.size(), 1u);
    const float turn = 0.5f * sprites[0].centre.x * 0.017444445f + 0.25f;
    // The first edge runs along the screen's x, turned by the rotation.
    EXPECT_NEAR(std::remainder(sprites[0].angle - turn, 2 * 3.1415927f), 0, 1e-4f);
  }
}

TEST_F(Halos, WithoutOcclusionAWorldQuadFacesTheCamera) {
  Halo& halo = Make(false, {30, -20, 400}, 10);
  int points = 0;
  std::vector<SpriteDraw> sprites = Frame(0, &points);
  EXPECT_EQ(points, 0);  // no query: the depth test cuts the quad
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0].fvf, DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  EXPECT_EQ(sprites[0].zEnable, DWORD(D3DZB_TRUE));
  EXPECT_EQ(sprites[0].zWrite, DWORD(FALSE));
  EXPECT_NEAR(sprites[0].centre.x, 30, 1e-4f);
  EXPECT_NEAR(sprites[0].centre.y, -20, 1e-4f);
  EXPECT_NEAR(sprites[0].centre.z, 400, 1e-4f);
  EXPECT_NEAR(sprites[0].edge, 10, 1e-4f);  // world units
  EXPECT_NEAR(sprites[0].angle, 0, 1e-5f);  // along the camera's right axis
  const platform::RecordedCall& draw = Calls().back();
  EXPECT_EQ(draw.state.render[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
  EXPECT_EQ(draw.state.render[D3DRS_DESTBLEND], DWORD(D3DBLEND_ONE));
  EXPECT_EQ(draw.state.render[D3DRS_LIGHTING], DWORD(FALSE));
  EXPECT_EQ(draw.state.render[D3DRS_FOGENABLE], DWORD(FALSE));
  // Its normal points at the camera.
  D3DXVECTOR3 normal;
  std::memcpy(&normal, draw.vertices.data() + sizeof(D3DXVECTOR3), sizeof normal);
  EXPECT_NEAR(normal.z, -1, 1e-5f);
  // Far enough to cover no more than a pixel: nothing.
  Make(false, {0, 0, 11000}, 1);
  EXPECT_TRUE(Frame().empty());
}

TEST_F(Halos, TheLensFlaresDrawTheirHaloSetEvenWithTheSunBehind) {
  for (float sunZ : {5000.0f, -5000.0f}) {
    SCOPED_TRACE(sunZ);
    Make(true, {0, 0, 100});
    D3DXMATRIX sun;
    D3DXMatrixTranslation(&sun, 0, 0, sunZ);
    LensFlaresSystem flares(sun, device, 512, 384, true, 0, 0.1f);
    flares.m_pHaloSet = std::move(set);
    platform::ClearRecordedCalls(device->inner);
    flares.Render(nullptr);
    int sprites = 0;
    for (const platform::RecordedCall& c : Calls()) sprites += c.primitive == D3DPT_TRIANGLELIST;
    EXPECT_EQ(sprites, 1);  // the halo's; the flare list is empty
  }
}

// A fade of no time switches at once, never dividing by it; a fade reversed after its time was
// shortened carries on from no further than fully reached.
TEST_F(Halos, AFadeOfNoTimeSwitchesAtOnce) {
  VisibilityFade fade;
  auto step = [&](double advance, bool visible) {
    GetGlobalTimer()->SetSpeed(static_cast<float>(advance));
    GetGlobalTimer()->Update();
    return fade.Update(visible);
  };
  EXPECT_EQ(step(0, false), 0.0f);
  EXPECT_EQ(step(0.1, true), 1.0f);
  EXPECT_EQ(step(0.1, false), 0.0f);
  EXPECT_EQ(step(0.1, true), 1.0f);

  fade.m_showTime = fade.m_hideTime = 1;
  EXPECT_EQ(step(0.1, false), 1.0f);  // the fade-out begins
  EXPECT_NEAR(step(0.75, false), 0.25f, 1e-4);
  fade.m_hideTime = 0.5f;  // now shorter than the time into the fade
  EXPECT_NEAR(step(0, true), 0.25f, 1e-4);
  EXPECT_NEAR(step(0, true), 0.0f, 1e-4) << "from fully hidden, not from below it";
  EXPECT_NEAR(step(0.5, true), 0.5f, 1e-4);
}

// A sprite whose texture is missing says nothing of it and draws nothing.
TEST_F(Halos, ASpriteWithoutItsTextureLogsAndDrawsNothing) {
  const size_t mark = GetMainLog().GetText().size();
  D3DXMATRIX transform;
  D3DXMatrixIdentity(&transform);
  BillBoard sprite(device, "NoSuchSprite.dds", 64, transform, true);
  EXPECT_EQ(sprite.m_pTexture, nullptr);
  platform::ClearRecordedCalls(device->inner);
  sprite.DrawFlare();
  EXPECT_EQ(GetMainLog().GetText().substr(mark), "");
  EXPECT_TRUE(platform::RecordedCalls(device->inner)->empty());
}

}  // namespace
