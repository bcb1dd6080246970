/*
 * Checks the clocks first with a source moved by hand, where results are exact, then on real time,
 * where they can only be bounded. In the fixture tests the source's time reaches the global clock
 * through Update, and local clocks take theirs from the global clock or from another local one.
 * The real-time tests read the steady clock before and after each step, which gives the shortest
 * and longest time the tested clock may show.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Utils/Timer.h"

namespace {

// A source clock whose time the test sets.
struct FakeSource {
  // Static, so a test can move time without access to the source object the clock reads.
  static inline double now = 0.0;
  double GetTime() { return now; }
};

class GlobalRealTimerTest : public ::testing::Test {
protected:
  void Advance(double seconds) { FakeSource::now += seconds; }
  void Frame(double seconds) {
    Advance(seconds);
    global.Update();
  }

  // Members are initialised in declaration order, so this must stay above global. It also undoes
  // what an earlier test left in the static time; starting at 100 shows that the clock counts from
  // its first reading, not from the source's zero.
  double m_start = (FakeSource::now = 100.0);  // before the clock takes its first reading
  CGlobalRealTimer<FakeSource> global;
};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Real clocks are checked against the C++ clock read around them, so a busy machine that keeps
// the test waiting moves both alike; kSlack covers the multimedia clock's millisecond steps (at
// four times the speed) and float rounding.
using Steady = std::chrono::steady_clock;
double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }
// Steps of 1 ms at four times the speed make 4 ms, which leaves 1 ms for rounding.
constexpr double kSlack = 0.005;

}  // namespace

TEST_F(GlobalRealTimerTest, AdvancesByTheSourceTimesTheSpeedWithoutClamping) {
  EXPECT_EQ(global.GetTime(), 0.0);
  EXPECT_EQ(global.GetSpeed(), 1.0);
  Frame(0.25);
  EXPECT_DOUBLE_EQ(global.GetTime(), 0.25);
  EXPECT_DOUBLE_EQ(global.GetFrameTime(), 0.25);
  global.SetSpeed(2.0f);
  Frame(0.5);
  EXPECT_DOUBLE_EQ(global.GetFrameTime(), 1.0);
  EXPECT_DOUBLE_EQ(global.GetTime(), 1.25);
  Frame(30.0);  // a long gap is one long frame
  EXPECT_DOUBLE_EQ(global.GetFrameTime(), 60.0);
  // The three frames gave 0.25, 0.5 * 2 and 30 * 2 seconds.
  EXPECT_DOUBLE_EQ(global.GetAverageFrameTime(), 61.25 / 3);

  global.SetTime(10.0f);
  EXPECT_EQ(global.GetTime(), 10.0);
  EXPECT_EQ(global.GetFrameTime(), 0.0);
  EXPECT_EQ(global.GetAverageFrameTime(), 0.0);
  Frame(0.5);
  // SetTime keeps the speed of 2, so 0.5 s adds 1. The average restarts at the set time: (11 - 10)
  // / 1.
  EXPECT_DOUBLE_EQ(global.GetTime(), 11.0);
  EXPECT_DOUBLE_EQ(global.GetAverageFrameTime(), 1.0);
}

TEST_F(GlobalRealTimerTest, PausedTimeNeverCountsAndGrowsTheAverageBase) {
  Frame(0.5);
  Frame(0.5);
  global.Pause();
  EXPECT_EQ(global.GetFrameTime(), 0.0);
  Advance(5.0);
  global.Update();  // paused: nothing
  EXPECT_DOUBLE_EQ(global.GetTime(), 1.0);
  global.Resume();
  EXPECT_DOUBLE_EQ(global.GetTime(), 1.0);
  Frame(0.25);
  EXPECT_DOUBLE_EQ(global.GetFrameTime(), 0.25);
  EXPECT_DOUBLE_EQ(global.GetTime(), 1.25);
  // (time - average base) / frames, with the base grown by the 5 s paused.
  EXPECT_DOUBLE_EQ(global.GetAverageFrameTime(), (1.25 - 5.0) / 3);
}

TEST_F(GlobalRealTimerTest, ChildClocksFollowTheirParentAtTheirOwnSpeed) {
  CLocalTimer child(&global, 2.0f);
  EXPECT_EQ(child.GetTime(), 0.0);
  Frame(0.5);
  EXPECT_DOUBLE_EQ(child.GetTime(), 1.0);
  EXPECT_DOUBLE_EQ(child.GetFrameTime(), 1.0);
  EXPECT_DOUBLE_EQ(child.GetAverageFrameTime(), 1.0);
  EXPECT_EQ(child.GetSpeed(), 2.0);

  // Starts at 0 although its parent already shows 1. The next second moves child by 2 and this
  // clock by 2 * 0.5.
  CLocalTimer grandChild(&child, 0.5f);
  Frame(1.0);
  EXPECT_DOUBLE_EQ(grandChild.GetTime(), 1.0);
  EXPECT_DOUBLE_EQ(child.GetTime(), 3.0);

  global.Pause();  // a paused global clock stops all its children
  Advance(3.0);
  global.Update();
  EXPECT_DOUBLE_EQ(child.GetTime(), 3.0);
  global.Resume();

  child.SetTime(-1.0f);  // restarts from there and counts on
  Frame(1.0);
  EXPECT_DOUBLE_EQ(child.GetTime(), 1.0);
}

TEST_F(GlobalRealTimerTest, SpeedChangeCountsFromTheLastReadingOnlyForTheAdjustableClock) {
  CLocalTimer local(&global);
  CAdjustableLocalTimer adjustable(&global);
  Frame(10.0);
  EXPECT_DOUBLE_EQ(local.GetTime(), 10.0);
  EXPECT_DOUBLE_EQ(adjustable.GetTime(), 10.0);
  // The plain clock counts these 2 s at the old speed: 10 + 2 = 12. The adjustable one applies the
  // new speed from its last reading, at 10, so it gets 10 + 2 * 0.5 = 11. The GetTime calls above
  // are therefore part of the setup.
  Frame(2.0);  // not read since
  local.SetSpeed(0.5f);
  adjustable.SetSpeed(0.5f);
  EXPECT_DOUBLE_EQ(local.GetTime(), 12.0);
  EXPECT_DOUBLE_EQ(adjustable.GetTime(), 11.0);
  Frame(2.0);
  EXPECT_DOUBLE_EQ(local.GetTime(), 13.0);
  EXPECT_DOUBLE_EQ(adjustable.GetTime(), 12.0);
  EXPECT_EQ(adjustable.GetAverageFrameTime(), 0.0);
  EXPECT_DOUBLE_EQ(adjustable.GetFrameTime(), 1.0);
}

TEST(SourceClocks, RunOnRealTimeWithTheirSpeedAndOffset) {
  const auto made0 = Steady::now();
  CMultimediaTimer multimedia;
  CQueryPerformanceTimer performance;
  const auto made1 = Steady::now();
  // Speed reads 0 until it is set, yet both clocks advance at the real rate, as the bounds below
  // show.
  EXPECT_EQ(multimedia.GetSpeed(), 0.0);
  EXPECT_EQ(performance.GetSpeed(), 0.0);
  SleepMs(100);
  const auto read0 = Steady::now();
  const double m = multimedia.GetTime(), p = performance.GetTime();
  const auto read1 = Steady::now();
  for (const double t : {m, p}) {
    EXPECT_GE(t, Seconds(read0 - made1) - kSlack);
    EXPECT_LE(t, Seconds(read1 - made0) + kSlack);
  }

  const auto set = Steady::now();
  multimedia.SetTime(5.0f);
  performance.SetTime(5.0f);
  const double m5 = multimedia.GetTime(), p5 = performance.GetTime();
  const double since = Seconds(Steady::now() - set);
  for (const double t : {m5, p5}) {
    EXPECT_GE(t, 5.0 - kSlack);
    EXPECT_LE(t, 5.0 + since + kSlack);
  }

  const auto change0 = Steady::now();
  const double before = multimedia.GetTime();
  multimedia.SetSpeed(4.0f);  // continuous: no jump at the change
  const auto change1 = Steady::now();
  const double after = multimedia.GetTime();
  EXPECT_GE(after, before - kSlack);
  // The factor 4 also covers the part run at the slower rate before the change.
  EXPECT_LE(after, before + 4 * Seconds(Steady::now() - change0) + kSlack);
  SleepMs(100);
  const auto late0 = Steady::now();
  const double later = multimedia.GetTime();
  const auto late1 = Steady::now();
  // Counts only the time surely spent at the new speed, from after the change to before the
  // reading.
  EXPECT_GE(later - before, 4 * Seconds(late0 - change1) - kSlack);
  EXPECT_LE(later - before, 4 * Seconds(late1 - change0) + kSlack);
  EXPECT_GE(later - before, 0.4 - kSlack);
}

TEST(GlobalTimer, IsOneRealClockOverThePerformanceCounter) {
  // In testing mode the global clock is of another type, so this test needs a process that never
  // switched it on.
  ASSERT_FALSE(IsTimerTestingMode());
  CTimer* global = GetGlobalTimer();
  EXPECT_EQ(global, GetGlobalTimer());
  ASSERT_TRUE(CQueryPerformanceTimer::IsAvailable());
  EXPECT_NE(dynamic_cast<CGlobalRealTimer<CQueryPerformanceTimer>*>(global), nullptr);
  const auto first0 = Steady::now();
  global->Update();
  const auto first1 = Steady::now();
  double start = global->GetTime();
  // Made without a parent, it follows the global clock. No Update lies between reading start and
  // this line, so both count from the same moment.
  CLocalTimer child;
  SleepMs(50);
  const auto second0 = Steady::now();
  global->Update();
  const auto second1 = Steady::now();
  EXPECT_GE(global->GetFrameTime(), Seconds(second0 - first1) - kSlack);
  EXPECT_LE(global->GetFrameTime(), Seconds(second1 - first0) + kSlack);
  EXPECT_GE(global->GetFrameTime(), 0.05 - kSlack);
  EXPECT_DOUBLE_EQ(child.GetTime(), global->GetTime() - start);
}
