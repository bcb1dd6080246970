// Testing mode is switched on before any clock of this process is made.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Utils/Timer.h"

namespace {

const bool kTestingMode = (SetTimerTestingMode(true), true);

void Updates(int n) {
  for (int i = 0; i < n; ++i) GetGlobalTimer()->Update();
}

}  // namespace

// One run through the family: every value is fixed, whatever real time passes in between.
TEST(TestingMode, EveryClockReproducesTheSameTimes) {
  ASSERT_TRUE(kTestingMode && IsTimerTestingMode());
  CTimer* global = GetGlobalTimer();
  EXPECT_NE(dynamic_cast<CGlobalDebugTimer*>(global), nullptr);

  SYSTEMTIME now;
  GetLocalTimeOrDebug(&now);
  EXPECT_EQ(now.wYear, 2022);
  EXPECT_EQ(now.wMonth, 8);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wDayOfWeek, 1);
  EXPECT_EQ(now.wHour, 1);
  EXPECT_EQ(now.wMinute, 35);
  EXPECT_EQ(now.wSecond, 25);
  EXPECT_EQ(now.wMilliseconds, 0);

  CLocalTimer child(global, 2.0f);
  CMultimediaTimer multimedia;
  CQueryPerformanceTimer performance;
  CGlobalRealTimer<CQueryPerformanceTimer> realOverCounter;

  for (int i = 0; i < 100; ++i) {
    global->Update();
    if (i % 25 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(global->GetTime(), 0.9999999776482582);
  EXPECT_EQ(global->GetFrameTime(), 0.009999999776482582);
  EXPECT_EQ(child.GetTime(), 2 * 0.9999999776482582);

  // Source clocks run at the global clock's rate, whatever their unit.
  EXPECT_NEAR(multimedia.GetTime(), 0.9999999776482582, 0.0011);
  EXPECT_NEAR(performance.GetTime(), 0.9999999776482582, 1e-6);
  realOverCounter.Update();
  EXPECT_NEAR(realOverCounter.GetTime(), 0.9999999776482582, 1e-6);
  global->Update();
  realOverCounter.Update();
  EXPECT_NEAR(realOverCounter.GetFrameTime(), 0.009999999776482582, 1e-6);

  GetLocalTimeOrDebug(&now);
  EXPECT_EQ(now.wSecond, 26);
  EXPECT_EQ(now.wMilliseconds, 9);

  global->SetSpeed(0.04f);  // the step
  Updates(1500);
  EXPECT_NEAR(global->GetTime(), 1.0099999774247408 + 1500 * 0.03999999910593033, 1e-9);
  GetLocalTimeOrDebug(&now);
  EXPECT_EQ(now.wMinute, 36);
  EXPECT_EQ(now.wSecond, 26);

  global->SetTime(0.0f);
  GetLocalTimeOrDebug(&now);
  EXPECT_EQ(now.wMinute, 35);
  EXPECT_EQ(now.wSecond, 25);
  EXPECT_EQ(now.wMilliseconds, 0);
}
