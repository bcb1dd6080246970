// The shipped landscape's shots, loaded once through the landscape's own loading sequence on a
// recording device: 24 cameras in 12 groups of two, alternating runs timed by their paths at
// the shipped speed of 3 units a second, each shot 26 to 32 s, with the shipped planes.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>

#include "D3DApplication/StateManager.h"
#include "Fellbrook.h"
#include "Platform/D3D9Testing.h"
#include "RecordingDevices.h"
#include "Scene/Camera.h"

namespace {

class LandscapeShots : public ::testing::Test {
 protected:
  // Loading the whole landscape takes a while: once for the process.
  static void SetUpTestSuite() {
    s_d3d = platform::Direct3DCreate9Recording();
    ASSERT_NO_FATAL_FAILURE(fbtest::CreateRecordingDevice(s_d3d, fbtest::RecordingParameters(1280, 720, true), &s_device));
    CStateManager::Instance()->Initialise(s_device);
    s_app = new CFellbrook("\"renderer\"");
    s_app->SetDefaultSettings();
    s_app->m_Settings.Get("GraphicsQuality") = NodeValue(2);
    s_app->m_Settings.Get("DisableSound") = NodeValue(1);
    s_app->m_Settings.Get("DisableMusic") = NodeValue(1);
    ASSERT_TRUE(s_app->m_Tuning.LoadControlFile());
    s_app->m_pd3dDevice = s_device;
    s_app->m_fAspectRatio = 16.0f / 9.0f;
    s_app->LoadScene();
  }
  static void TearDownTestSuite() {
    s_app->DeleteResources();
    delete s_app;
    s_device->Release();
    s_d3d->Release();
  }

  static IDirect3D9* s_d3d;
  static IDirect3DDevice9* s_device;
  static CFellbrook* s_app;
};
IDirect3D9* LandscapeShots::s_d3d = nullptr;
IDirect3DDevice9* LandscapeShots::s_device = nullptr;
CFellbrook* LandscapeShots::s_app = nullptr;

TEST_F(LandscapeShots, TwentyFourShotsOf26To32Seconds) {
  const auto& shots = s_app->m_cameraControl.m_allShots;
  ASSERT_EQ(shots.size(), 24u);
  std::map<int, int> perGroup;
  const std::regex shipped(R"(Camera(\d\d)_r_0_0[12])");
  for (const auto& shot : shots) {
    const Camera& camera = *shot->m_pCamera;
    SCOPED_TRACE(camera.m_name);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(camera.m_name, match, shipped));
    EXPECT_EQ(shot->m_group, std::stoi(match[1]));
    ++perGroup[shot->m_group];
    EXPECT_EQ(shot->m_directionMode, CameraInfo::kModeAlternating);
    EXPECT_FLOAT_EQ(*s_app->m_Tuning.GetValuePtr("CameraSelector.Speeds." + camera.m_name), 3);
    EXPECT_GE(shot->m_length, 26.0f);
    EXPECT_LE(shot->m_length, 32.0f);
    // The whole key-frame range plays in the shot's time.
    const float range = (camera.m_animTimeEnd - camera.m_animTimeStart) * 0.001f;
    EXPECT_NEAR(shot->m_clockSpeed * shot->m_length, range, 1e-3f);
    EXPECT_FLOAT_EQ(camera.m_near, 5);
    EXPECT_FLOAT_EQ(camera.m_far, 12000);
    EXPECT_FLOAT_EQ(camera.m_aspect, 16.0f / 9.0f);
  }
  EXPECT_EQ(perGroup.size(), 12u);
  for (const auto& [group, count] : perGroup) EXPECT_EQ(count, 2) << "group " << group;
  EXPECT_EQ(perGroup.begin()->first, 1);
  EXPECT_EQ(perGroup.rbegin()->first, 12);
}

// The selector opens with group 1 and plays every shot for its own time.
TEST_F(LandscapeShots, SelectorOpensWithTheFirstGroup) {
  Camera* first = s_app->m_cameraControl.Update();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(s_app->m_cameraControl.m_pCurrentShot->m_group, 1);
  EXPECT_NEAR(s_app->m_cameraControl.m_shotEnd, s_app->m_cameraControl.m_pCurrentShot->m_length, 0.01f);
}

}  // namespace
