// The render-state cache's self-test on the recording device, with a device that drops a state
// on purpose, and the state-name and value texts.

#include "../graphics/TextureFixture.h"
#include "Extras/StateCacheSelfTest.h"
#include "Extras/StateNameText.h"
#include "Platform/CRT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Every checked state of the cache and of the device.
std::vector<DWORD> Snapshot(IDirect3DDevice9* device) {
  // Device value and cache value go in side by side, so comparing two snapshots catches a change
  // on either side. It does not compare the device with the cache.
  CStateManager* cache = CStateManager::Instance();
  std::vector<DWORD> values;
  for (DWORD state = 0; state < CStateManager::kRenderStates; ++state) {
    // The name table decides what is checked: state numbers are sparse, and one with an empty name
    // is skipped.
    if (RenderStateName(state).empty()) continue;
    DWORD v = 0;
    device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &v);
    values.push_back(v);
    values.push_back(cache->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state)));
  }
  // Stage states run to 28, the highest one named, with gaps such as 25 skipped in the same way.
  for (DWORD stage = 0; stage < 4; ++stage)
    for (DWORD state = 0; state < 29; ++state) {
      if (TextureStageStateName(state).empty()) continue;
      DWORD v = 0;
      device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state), &v);
      values.push_back(v);
      values.push_back(cache->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state)));
    }
  return values;
}

TEST_F(TextureFixture, SelfTestAgreesWithTheDeviceAndLeavesEverythingAsItWas) {
  srand(5);
  // Taken before the hook is set and compared after it is cleared, so reading the states cannot
  // affect the measured depth.
  const std::vector<DWORD> before = Snapshot(device);
  uint32_t deepest = 0;
  // The device calls this on a state set, while the self-test's save levels are still open; by the
  // time the run returns the level is back to 0.
  device->onStateSet = [&] { deepest = std::max(deepest, CStateManager::Instance()->GetSaveLevel()); };
  RunStateCacheSelfTest();
  device->onStateSet = nullptr;
  EXPECT_EQ(Logged(), "");
  EXPECT_GE(deepest, 2u);  // random levels were opened
  EXPECT_LE(deepest, 9u);
  EXPECT_EQ(CStateManager::Instance()->GetSaveLevel(), 0u);
  // A level closed without restoring a state would show up here even if nothing was logged.
  EXPECT_EQ(Snapshot(device), before);
}

TEST_F(TextureFixture, SelfTestReportsAStateTheDeviceDidNotTake) {
  srand(5);
  // The device ignores this one state and keeps its 0, while the cache believes its own value was
  // sent.
  device->droppedRenderStates = {D3DRS_FOGCOLOR};
  RunStateCacheSelfTest();
  device->droppedRenderStates.clear();
  const std::string log = Logged();
  // The text stops before the manager's value, which depends on the random draw.
  EXPECT_NE(log.find("Error: RenderState values not equal(State: FogColor; ManagerValue: "), std::string::npos) << log;
  EXPECT_NE(log.find("; DeviceValue: 0)\n"), std::string::npos);
  EXPECT_EQ(log.find("TextureStageState"), std::string::npos);
  // Each reported state must be the dropped one. The step of 7 is the length of "State: ", without
  // which find would return the same place forever; 16 is that plus "FogColor;".
  for (size_t at = 0; (at = log.find("State: ", at)) != std::string::npos; at += 7)
    EXPECT_EQ(log.compare(at, 16, "State: FogColor;"), 0) << log.substr(at, 40);
}

TEST(StateCacheRandom, ValuesFitTheirStates) {
  srand(11);
  std::set<DWORD> stages, renders;
  // Enough draws for every type to turn up, so the exact set sizes below fail if a type is lost or
  // added.
  for (int i = 0; i < 20000; ++i) {
    const D3DTEXTURESTAGESTATETYPE stage = RandomTextureStageStateType();
    stages.insert(stage);
    const DWORD value = RandomTextureStageStateValue(stage);
    if (stage == D3DTSS_COLOROP || stage == D3DTSS_ALPHAOP) EXPECT_TRUE(value >= 1 && value <= 24);
    if (stage == D3DTSS_TEXCOORDINDEX) EXPECT_LT(value, 8u);
    // The DWORD holds the bits of a float, so it is copied back rather than converted; the upper
    // bound leaves room for rounding.
    if (stage == D3DTSS_BUMPENVMAT00) {
      float f;
      std::memcpy(&f, &value, 4);
      EXPECT_TRUE(f >= 0 && f <= 1.0001f);
    }
    const D3DRENDERSTATETYPE render = RandomRenderStateType();
    renders.insert(render);
    const DWORD r = RandomRenderStateValue(render);
    if (render == D3DRS_ZFUNC) EXPECT_TRUE(r >= 1 && r <= 8);
    if (render == D3DRS_SRCBLEND) EXPECT_TRUE(r >= 1 && r <= 13);
    if (render == D3DRS_DEPTHBIAS) EXPECT_LT(r, 17u);
    // The valid blend flags are not contiguous: 0 to 3, then 255 and 256.
    if (render == D3DRS_VERTEXBLEND) EXPECT_TRUE(r <= 3 || r == 255 || r == 256);
    if (render == D3DRS_FOGCOLOR) EXPECT_LT(r, 0x80000000u);
    if (render >= D3DRS_WRAP0 && render <= D3DRS_WRAP7) EXPECT_EQ(r, 0u);
  }
  EXPECT_EQ(stages.size(), 17u);
  EXPECT_EQ(renders.size(), 69u);
  // Types the generators have no values for yield 0 instead of a random number.
  EXPECT_EQ(RandomRenderStateValue(static_cast<D3DRENDERSTATETYPE>(200)), 0u);
  EXPECT_EQ(RandomTextureStageStateValue(static_cast<D3DTEXTURESTAGESTATETYPE>(12)), 0u);
}

TEST(StateNames, NamesAndValueTexts) {
  EXPECT_EQ(TextureStageStateName(1), "ColorOp");
  EXPECT_EQ(TextureStageStateName(28), "ResultArg");
  EXPECT_EQ(TextureStageStateName(25), "");
  EXPECT_EQ(RenderStateName(195), "DepthBias");
  EXPECT_EQ(RenderStateName(171), "BlendOp");
  EXPECT_EQ(RenderStateName(133), "Wrap5");
  EXPECT_EQ(RenderStateName(1), "");
  EXPECT_EQ(SamplerStateName(8), "MipMapLodBias");
  // Unlike the two lookups above, which give an empty text, an unknown sampler state is spelled
  // out with its number.
  EXPECT_EQ(SamplerStateName(11), "Undefined: 11");
  const float half = 0.5f;
  DWORD halfBits;
  std::memcpy(&halfBits, &half, 4);
  // The text depends on the state: enumerations give a name, or nothing for an unknown value such
  // as 9 for state 2; state 8 is read as float bits; 4 and 10 print as hex.
  struct Case {
    DWORD state, value;
    const char* text;
  } cases[] = {{1, 3, "Clamp"}, {3, 5, "MirrorOnce"}, {2, 9, ""},          {5, 2, "Linear"},
               {7, 0, "None"},  {6, 4, ""},           {8, halfBits, "0.500000"}, {10, 16, "0x00000010"},
               {4, 0xFF00FF00, "0xff00ff00"}, {12, 0, "Undefined: 12"}};
  for (const Case& c : cases) EXPECT_EQ(SamplerStateValueText(c.state, c.value), c.text) << c.state;
  // World matrices count up from 256, so 258 is World2; texture matrices start at 16, so 23 is
  // Texture7 and 24 is already past the last.
  EXPECT_EQ(TransformStateName(258), "World2");
  EXPECT_EQ(TransformStateName(256), "World");
  EXPECT_EQ(TransformStateName(23), "Texture7");
  EXPECT_EQ(TransformStateName(24), "Undefined");
  EXPECT_EQ(TransformStateName(3), "Projection");
  EXPECT_EQ(IntToString(-42), "-42");
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Four values to a line in memory order, and the last row ends with a newline too.
  EXPECT_EQ(MatrixToText(identity),
            "1.000000, 0.000000, 0.000000, 0.000000\n0.000000, 1.000000, 0.000000, 0.000000\n"
            "0.000000, 0.000000, 1.000000, 0.000000\n0.000000, 0.000000, 0.000000, 1.000000\n");
}

}  // namespace
