#pragma once
// The global timer in testing mode for every test of the program that includes this, moved only
// by the test: Advance(seconds) makes the next frame exactly that long.

#include "Utils/Timer.h"

#include <gtest/gtest.h>

namespace scenetest {

class TestingClock : public ::testing::Environment {
 public:
  // Puts the global timer in testing mode before the first test runs.
  void SetUp() override { SetTimerTestingMode(true); }
};
inline ::testing::Environment* const g_testingClock = ::testing::AddGlobalTestEnvironment(new TestingClock);

// Moves the global timer on by one frame of seconds.
inline void Advance(float seconds) {
  GetGlobalTimer()->SetSpeed(seconds);
  GetGlobalTimer()->Update();
}

}  // namespace scenetest
