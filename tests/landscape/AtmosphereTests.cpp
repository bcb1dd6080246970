// The fog controller and the lens flares on a recording device: the fog's interpolation around
// the compass and its horizon bands, the shipped keys and the warm haze toward the sun; the
// flares' projection of the sun, their axis, their fade, their keys and sizes, and nothing
// drawn or tested while the sun lies behind the camera.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "FogController.h"
#include "LensFlares.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "Scene/Camera.h"
#include "TestRoot.h"
#include "Utils/Timer.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

constexpr float kDeg = 0.017453292f;
constexpr float kPi = 3.1415927f;

// Point i of a test controller: a colour and density of its own.
D3DXCOLOR PointColour(int i) { return D3DXCOLOR(i / 10.0f, 1 - i / 10.0f, 0.5f, 1.0f); }

FogController TestController(float startDegrees) {
  FogController fog;
  fog.m_points.resize(8);
  fog.SetStartAngle(startDegrees * kDeg);
  for (unsigned i = 0; i < 8; ++i) fog.SetPoint(i, i * 45 * kDeg, PointColour(i), 10.0f * i);
  fog.SetHorizHiAngle(130 * kDeg, 132 * kDeg, D3DXCOLOR(0.47f, 0.21f, 0.28f, 1));
  fog.SetHorizLowAngle(200 * kDeg, 200 * kDeg, D3DXCOLOR(1, 1, 1, 1));
  return fog;
}

void ExpectColour(const D3DXCOLOR& got, const D3DXCOLOR& want) {
  EXPECT_NEAR(got.r, want.r, 1e-4f);
  EXPECT_NEAR(got.g, want.g, 1e-4f);
  EXPECT_NEAR(got.b, want.b, 1e-4f);
  EXPECT_NEAR(got.a, want.a, 1e-4f);
}

D3DXCOLOR Mix(const D3DXCOLOR& a, const D3DXCOLOR& b, float t) {
  return D3DXCOLOR(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}

// A camera at eye looking along the direction, z up.
void Aim(Camera& camera, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction) {
  D3DXVECTOR3 at = eye + direction, up(0, 0, 1);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixInverse(&camera.m_world, nullptr, &view);
  camera.m_world._31 = -camera.m_world._31, camera.m_world._32 = -camera.m_world._32;
  camera.m_world._33 = -camera.m_world._33;  // the camera looks along its -z
  camera.UpdateViewMatrix();
}

std::vector<std::string> ShippedTuningLines() {
  std::vector<std::string> lines;
  std::ifstream in(fbtest::SourcePath("resources/CONTROLFILE.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FogController, InterpolatesAroundTheCompassAndBlendsTheBands) {
  struct Case {
    const char* what;
    float start, heading, pitch;  // degrees
    D3DXCOLOR colour;
    float density;
  };
  const float t340 = 25.0f / 45, t5 = 40.0f / 45;
  const D3DXCOLOR high(0.47f, 0.21f, 0.28f, 1), low(1, 1, 1, 1);
  const Case cases[] = {
      {"past the last point, across north", 0, 340, 0, Mix(PointColour(7), PointColour(0), t340), 70 * (1 - t340)},
      {"start 10, heading 5: the pair (325, 370)", 10, 5, 0, Mix(PointColour(7), PointColour(0), t5), 70 * (1 - t5)},
      {"on a point: the pair that ends there", 0, 45, 0, PointColour(1), 10},
      {"half-way", 0, 112.5f, 0, Mix(PointColour(2), PointColour(3), 0.5f), 25},
      {"shipped bands never reached upwards", 0, 90, -89.9f, PointColour(2), 20},
      {"shipped bands never reached downwards", 0, 90, 89.9f, PointColour(2), 20},
      {"high band half-way", 0, 90, -131, Mix(PointColour(2), high, 0.5f), 10},
      {"high band complete", 0, 90, -170, high, 0},
      {"low band of equal angles: complete once reached", 0, 90, 201, low, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FogController fog = TestController(c.start);
    fog.Update(c.heading * kDeg, c.pitch * kDeg);
    ExpectColour(fog.m_color, c.colour);
    EXPECT_NEAR(fog.m_density, c.density, 1e-3f);
  }
  // Before loading there are no points: zero colour and density, apart from the bands.
  FogController empty;
  empty.Update(1.0f, 0.0f);
  ExpectColour(empty.m_color, D3DXCOLOR(0, 0, 0, 0));
  EXPECT_EQ(empty.m_density, 0.0f);
  empty.SetHorizLowAngle(10 * kDeg, 10 * kDeg, low);
  empty.m_lowDensity = 5;
  empty.Update(1.0f, 20 * kDeg);
  ExpectColour(empty.m_color, low);
  EXPECT_EQ(empty.m_density, 5.0f);
}

TEST(FogController, NormalisesAnglesIntoOneTurn) {
  for (auto [in, out] : {std::pair{-0.5f, 6.2831855f - 0.5f}, {7.0f, 7.0f - 6.2831855f}, {1.0f, 1.0f}, {-13.0f, 12.566371f - 13.0f + 6.2831855f}})
    EXPECT_NEAR(FogController::Normalise(in), out, 1e-5f) << in;
  FogController fog = TestController(350);
  EXPECT_NEAR(fog.m_points[1].m_angle, 35 * kDeg, 1e-5f);  // 395 degrees, a turn less
}

TEST(FogController, LoadsTheShippedKeys) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadLines(ShippedTuningLines(), 2));
  FogController fog;
  fog.Load(tuning, "Fog.Controller");
  ASSERT_EQ(fog.m_points.size(), 8u);
  EXPECT_NEAR(fog.m_points[2].m_angle, 90 * kDeg, 1e-5f);
  ExpectColour(fog.m_points[2].m_color, D3DXCOLOR(0.8440f, 0.8832f, 0.9154f, 1));
  ExpectColour(fog.m_points[7].m_color, D3DXCOLOR(0.5898f, 0.6827f, 0.8699f, 1));
  EXPECT_EQ(fog.m_points[5].m_density, 100.0f);
  EXPECT_NEAR(fog.m_highMinAngle, 130 * kDeg, 1e-5f);
  EXPECT_NEAR(fog.m_highMaxAngle, 132 * kDeg, 1e-5f);
  ExpectColour(fog.m_highColor, D3DXCOLOR(0.47f, 0.21f, 0.28f, 1));
  EXPECT_NEAR(fog.m_lowMinAngle, 200 * kDeg, 1e-5f);
  EXPECT_EQ(fog.m_lowMaxAngle, fog.m_lowMinAngle);
  // Every key the controller reads is in the text already: none was made.
  std::vector<std::string> lines = ShippedTuningLines();
  int keys = 0;
  for (const std::string& line : lines) keys += line.rfind("Fog.Controller.", 0) == 0;
  EXPECT_EQ(keys, 45);
  // A new start angle re-spaces the points.
  tuning.FindOrCreateLeaf("Fog.Controller.StartAngle").GetValues()[0].m_value = 90;
  tuning.SetValue("Fog.Controller.StartAngle", 90);
  EXPECT_NEAR(fog.m_points[0].m_angle, 90 * kDeg, 1e-5f);
  EXPECT_NEAR(fog.m_points[7].m_angle, 45 * kDeg, 1e-5f);
}

// The content's points, as its design gives them: warm toward the sun in the west-south-west.
TEST(FogController, TheHazeIsWarmerTowardTheSunThanAwayFromIt) {
  TuningControl tuning;
  const float points[8][3] = {{.70f, .77f, .86f}, {.69f, .76f, .86f}, {.74f, .78f, .82f}, {.86f, .80f, .68f},
                              {.85f, .79f, .69f}, {.78f, .78f, .78f}, {.71f, .76f, .85f}, {.68f, .76f, .87f}};
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i) {
    const std::string p = "Fog.Controller.Points." + std::to_string(i * 45) + ".";
    for (int c = 0; c < 3; ++c) lines.push_back(p + "RGB"[c] + " " + std::to_string(points[i][c]));
    lines.push_back(p + "Density 0.00022");
  }
  for (const char* band : {"HorizHiAngle.MinAngle 130", "HorizHiAngle.MaxAngle 132", "HorizLowAngle.MinAngle 200",
                           "HorizLowAngle.MaxAngle 200"})
    lines.push_back(std::string("Fog.Controller.") + band);  // never reached
  ASSERT_TRUE(tuning.LoadLines(lines, 2));
  FogController fog;
  fog.Load(tuning, "Fog.Controller");
  Camera camera;
  fog.m_pCamera = &camera;
  auto warmth = [&](float towards) {
    Aim(camera, D3DXVECTOR3(10, 20, 30), D3DXVECTOR3(std::cos(towards), std::sin(towards), -0.05f));
    float heading = 0, pitch = 0;
    fog.GetCameraAngles(heading, pitch);
    fog.Update(heading, pitch);
    return std::pair{heading, fog.m_color.r - fog.m_color.b};
  };
  const float wsw = kPi + 22.5f * kDeg;  // from +x (east) toward +y (north)
  const auto [sunHeading, sunWarmth] = warmth(wsw);
  const auto [awayHeading, awayWarmth] = warmth(wsw - kPi);
  // The heading turns the other way round: it looks toward (cos h, -sin h).
  EXPECT_NEAR(sunHeading, 157.5f * kDeg, 1e-3f);
  EXPECT_NEAR(awayHeading, 337.5f * kDeg, 1e-3f);
  EXPECT_GT(sunWarmth, 0.1f);
  EXPECT_LT(awayWarmth, -0.1f);
  // A camera looking down has a positive pitch.
  Aim(camera, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, -1));
  float heading = 0, pitch = 0;
  fog.GetCameraAngles(heading, pitch);
  EXPECT_NEAR(pitch, kPi / 4, 1e-4f);
  EXPECT_NEAR(heading, 0, 1e-4f);
}

// The flares on a 1024 x 768 recording device with the state cache on it.
struct Flares : testing::Test {
  void SetUp() override {
    SetTimerTestingMode(true);
    d3d = platform::Direct3DCreate9Recording();
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(d3d, fbtest::RecordingParameters(1024, 768, true), &device));
    CStateManager::Instance()->Initialise(device);
  }
  void TearDown() override {
    system.reset();
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
  // A system with the sun at (x, y, z) and one flare without a texture.
  LensFlaresSystem& Make(float x, float y, float z, int flares = 1) {
    D3DXMATRIX sun;
    D3DXMatrixTranslation(&sun, x, y, z);
    system = std::make_unique<LensFlaresSystem>(sun, device, 512, 384, true, 3 * kDeg, 10 * kDeg);
    for (int i = 0; i < flares; ++i) {
      LensFlare flare;
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      flare.m_pBillBoard = std::make_unique<BillBoard>(device, "Missing_halo.dds", 256, identity, true);
      system->m_flares.push_back(std::move(flare));
    }
    return *system;
  }
  // View identity and a projection whose clip w is the view depth.
  static void PlainProjection() {
    D3DXMATRIX view, projection;
    D3DXMatrixIdentity(&view);
    D3DXMatrixIdentity(&projection);
    projection._34 = 1, projection._44 = 0;
    CStateManager::Instance()->SetTransform(D3DTS_VIEW, view);
    CStateManager::Instance()->SetTransform(D3DTS_PROJECTION, projection);
  }
  static void Advance(float seconds) {
    GetGlobalTimer()->SetSpeed(seconds);
    GetGlobalTimer()->Update();
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  std::unique_ptr<LensFlaresSystem> system;
};

TEST_F(Flares, ProjectToScreenAndTheAxisAngle) {
  PlainProjection();
  D3DXVECTOR4 point;
  ASSERT_TRUE(Make(2, 1, 4).ProjectToScreen(point));
  EXPECT_FLOAT_EQ(point.x, 768);  // (2/4 + 1) * 512
  EXPECT_FLOAT_EQ(point.y, 288);  // (1 - 1/4) * 384
  EXPECT_FLOAT_EQ(point.z, 1);    // 4/4, at most MaxZ
  EXPECT_FLOAT_EQ(point.w, 0.25f);
  // A viewport of its own: its offsets are added, its halves taken whole.
  D3DVIEWPORT9 viewport{100, 50, 301, 201, 0, 0.5f};
  device->SetViewport(&viewport);
  ASSERT_TRUE(system->ProjectToScreen(point));
  EXPECT_FLOAT_EQ(point.x, 1.5f * 150 + 100);
  EXPECT_FLOAT_EQ(point.y, 0.75f * 100 + 50);
  EXPECT_FLOAT_EQ(point.z, 0.5f);
  // Behind the camera (clip w <= 0) there is no point.
  EXPECT_FALSE(Make(2, 1, -4).ProjectToScreen(point));
  EXPECT_FALSE(Make(2, 1, 0).ProjectToScreen(point));

  struct Case {
    float x, y, angle;
  };
  for (const Case& c : {Case{512, 700, 0}, Case{900, 384, -kPi / 2}, Case{100, 384, kPi / 2}, Case{512, 10, -kPi},
                        Case{612, 284, -3 * kPi / 4}, Case{412, 284, 3 * kPi / 4}, Case{612, 484, -kPi / 4}}) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_NEAR(system->AxisAngle(c.x, c.y), c.angle, 1e-5f);
  }
}

TEST_F(Flares, FadeStateMachine) {
  struct Step {
    float advance;  // seconds before the test
    bool visible;
    float visibility;
  };
  struct Case {
    const char* what;
    float show, hide;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"visible from the first test: shown at once, then fades out over the hide time", 1, 2,
       {{0, true, 1}, {1, true, 1}, {0, false, 1}, {1, false, 0.5f}, {0.5f, false, 0.25f}, {0.5f, false, 0},
        {1, false, 0}}},
      {"hidden from the first test: nothing, then fades in over the show time", 1, 2,
       {{0, false, 0}, {1, false, 0}, {0, true, 0}, {0.25f, true, 0.25f}, {0.75f, true, 1}, {1, true, 1}}},
      {"hidden half-way through a fade-in: fades out from there, the clock rescaled", 1, 2,
       {{0, false, 0}, {0, true, 0}, {0.5f, true, 0.5f}, {0, false, 0.5f}, {0.5f, false, 0.25f}, {0.5f, false, 0}}},
      {"shown again a quarter into a fade-out", 2, 4,
       {{0, true, 1}, {0, false, 1}, {1, false, 0.75f}, {0, true, 0.75f}, {0.5f, true, 1}, {1, true, 1}}},
      {"no show or hide time: the visibility switches at once", 0, 0,
       {{0, false, 0}, {0, true, 1}, {0, false, 0}, {0.5f, true, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LensFlaresSystem& flares = Make(0, 0, 10);
    flares.m_fade.m_showTime = c.show;
    flares.m_fade.m_hideTime = c.hide;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      Advance(c.steps[i].advance);
      EXPECT_NEAR(flares.m_fade.Update(c.steps[i].visible), c.steps[i].visibility, 1e-4f);
    }
  }
}

// A fade turned back after its time was set to 0, or after it would have ended, goes on from
// the visibility reached, within 0..1.
TEST_F(Flares, AFadeTurnedBackStaysWithinRange) {
  struct Step {
    float advance;
    bool visible;
    float visibility;
    float show = -1, hide = -1;  // set before the step when not negative
  };
  struct Case {
    const char* what;
    float show, hide;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"hide time set to 0 half-way through a fade-out", 1, 2,
       {{0, true, 1}, {0, false, 1}, {1, false, 0.5f}, {0.5f, true, 0.5f, -1, 0}, {0.25f, true, 0.75f},
        {0.25f, true, 1}}},
      {"show time set to 0 half-way through a fade-in", 2, 1,
       {{0, false, 0}, {0, true, 0}, {1, true, 0.5f}, {0.5f, false, 0.5f, 0, -1}, {0.25f, false, 0.25f},
        {0.25f, false, 0}}},
      {"shown again after the fade-out would have ended", 1, 1,
       {{0, true, 1}, {0, false, 1}, {0.5f, false, 0.5f}, {1, true, 0.5f}, {0.25f, true, 0.25f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LensFlaresSystem& flares = Make(0, 0, 10);
    flares.m_fade.m_showTime = c.show;
    flares.m_fade.m_hideTime = c.hide;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      if (step.show >= 0) flares.m_fade.m_showTime = step.show;
      if (step.hide >= 0) flares.m_fade.m_hideTime = step.hide;
      Advance(step.advance);
      EXPECT_NEAR(flares.m_fade.Update(step.visible), step.visibility, 1e-4f);
    }
  }
}

TEST_F(Flares, AngleFadeAndEqualAngles) {
  LensFlaresSystem& flares = Make(0, 0, 10);
  flares.m_hideAngleMin = 0.5f * kDeg;
  flares.m_hideAngleMax = 7 * kDeg;
  EXPECT_EQ(flares.AngleFade(0.4f * kDeg), 0.0f);  // the sun straight ahead shows no flares
  EXPECT_NEAR(flares.AngleFade(3.75f * kDeg), 0.5f, 1e-5f);
  EXPECT_EQ(flares.AngleFade(20 * kDeg), 1.0f);
  flares.m_hideAngleMax = flares.m_hideAngleMin;
  EXPECT_EQ(flares.AngleFade(0.49f * kDeg), 0.0f);
  EXPECT_EQ(flares.AngleFade(0.51f * kDeg), 1.0f);
}

TEST_F(Flares, KeysWithTheirDefaultsAndSizesTimesTheScale) {
  TuningControl tuning;
  LensFlaresSystem& flares = Make(0, 0, 10, 2);
  flares.Load(1.6f, "LensFlares.", tuning);
  EXPECT_EQ(flares.m_flares[0].m_size, 320);  // "Size" 200 x 1.6
  EXPECT_EQ(flares.m_flares[0].m_pBillBoard->m_size, 320);
  EXPECT_FLOAT_EQ(flares.m_flares[0].m_position, 0.1f);
  EXPECT_FLOAT_EQ(flares.m_flares[1].m_position, 0.2f);
  EXPECT_EQ(flares.m_flares[1].m_alpha, 1.0f);
  EXPECT_EQ(flares.m_fade.m_showTime, 1.0f);
  EXPECT_EQ(flares.m_fade.m_hideTime, 1.0f);
  EXPECT_FLOAT_EQ(flares.m_hideAngleMin, 0.5f * kDeg);
  EXPECT_FLOAT_EQ(flares.m_hideAngleMax, 7 * kDeg);
  for (const char* key : {"LensFlares.Flare00.Size", "LensFlares.Flare01.Alpha", "LensFlares.ShowTime"})
    EXPECT_TRUE(tuning.Exists(key)) << key;
  tuning.FindOrCreateLeaf("LensFlares.Flare01.Size").GetValues()[0].m_value = 50;
  tuning.SetValue("LensFlares.Flare01.Size", 50);
  EXPECT_EQ(flares.m_flares[1].m_size, 80);
  // The shipped keys: the halo 6500 wide at the scale, half-second fades.
  TuningControl shipped;
  ASSERT_TRUE(shipped.LoadLines(ShippedTuningLines(), 2));
  LensFlaresSystem& halo = Make(0, 0, 10);
  halo.Load(0.5333333f, "LensFlares.", shipped);
  EXPECT_EQ(halo.m_flares[0].m_size, 3466);
  EXPECT_FLOAT_EQ(halo.m_flares[0].m_alpha, 0.14f);
  EXPECT_EQ(halo.m_flares[0].m_position, 0.0f);
  EXPECT_FLOAT_EQ(halo.m_fade.m_showTime, 0.5f);
  EXPECT_FLOAT_EQ(halo.m_hideAngleMax, 0.1f * kDeg);
  // The system gone, its bindings go with it.
  system.reset();
  EXPECT_EQ(shipped.CountBindings("LensFlares.ShowTime"), 0u);
}

TEST_F(Flares, NothingIsTestedOrDrawnWithTheSunBehindTheCamera) {
  Camera camera;
  Aim(camera, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
  CStateManager::Instance()->SetTransform(D3DTS_VIEW, camera.m_view);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3, 5, 12000);
  CStateManager::Instance()->SetTransform(D3DTS_PROJECTION, projection);
  const std::vector<platform::RecordedCall>& calls = *platform::RecordedCalls(device);

  // In front: one point tested, writing nothing visible and no depth.
  LensFlaresSystem& ahead = Make(1000, 200, 100);
  ahead.m_fade.m_showTime = ahead.m_fade.m_hideTime = 1;
  platform::ClearRecordedCalls(device);
  ahead.Render(&camera);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].primitive, D3DPT_POINTLIST);
  EXPECT_EQ(calls[0].state.render[D3DRS_SRCBLEND], DWORD(D3DBLEND_ZERO));
  EXPECT_EQ(calls[0].state.render[D3DRS_DESTBLEND], DWORD(D3DBLEND_ONE));
  EXPECT_EQ(calls[0].state.render[D3DRS_ZWRITEENABLE], DWORD(FALSE));
  EXPECT_EQ(calls[0].state.fvf, BillBoard::kFvf);

  // Behind: nothing at all, and the sun counts as hidden.
  LensFlaresSystem& behind = Make(-1000, 200, 100);
  behind.m_fade.m_showTime = behind.m_fade.m_hideTime = 1;
  platform::ClearRecordedCalls(device);
  for (int frame = 0; frame < 3; ++frame) {
    Advance(0.5f);
    behind.Render(&camera);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(behind.m_fade.m_visibility, 0.0f);
}

}  // namespace
