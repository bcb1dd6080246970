// The render-state cache's self-test on the GL device: every state the cache sends reads back
// as sent.

#include "D3DApplication/StateManager.h"
#include "Extras/StateCacheSelfTest.h"
#include "GLTestDevice.h"
#include "Platform/CRT.h"
#include "Utils/Log.h"

namespace {

struct StateCacheOnGL : GLTestDevice {
  StateCacheOnGL() : GLTestDevice({64, 64}) {}
  void SetUp() override {
    OpenDevice();
    CStateManager::Instance()->Initialise(device);
  }
  void TearDown() override { EXPECT_EQ(CloseDevice(), 0u); }
};

TEST_F(StateCacheOnGL, SelfTestLogsNothing) {
  srand(3);
  const size_t mark = GetMainLog().GetText().size();
  RunStateCacheSelfTest();
  EXPECT_EQ(GetMainLog().GetText().substr(mark), "");
  EXPECT_EQ(CStateManager::Instance()->GetSaveLevel(), 0u);
}

}  // namespace
