/*
 * Pins the random generator to known values, and checks that its state belongs to one thread and
 * its results stay within RAND_MAX.
 */
#include "Platform/CRT.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
std::vector<int> FirstValues(unsigned seed, int n) {
  srand(seed);
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(rand());
  return v;
}
}  // namespace

TEST(CRT, RandFollowsThePlatformSequence) {
  EXPECT_EQ(RAND_MAX, 32767);
  // From seed 1 the state becomes 214013 + 2531011 = 2745024, and 2745024 >> 16 = 41, the first
  // value.
  EXPECT_EQ(FirstValues(1, 5), (std::vector<int>{41, 18467, 6334, 26500, 19169}));
  EXPECT_EQ(FirstValues(1, 3), (std::vector<int>{41, 18467, 6334}));  // srand restarts
}

TEST(CRT, EachThreadHasItsOwnSequence) {
  srand(1);
  rand();  // this thread's state moves on; the others start fresh
  std::vector<int> a, b;
  std::thread ta([&] { a = FirstValues(1, 3); });
  std::thread tb([&] {
    for (int i = 0; i < 3; ++i) b.push_back(rand());  // never seeded: seed 1
  });
  ta.join();
  tb.join();
  EXPECT_EQ(a, (std::vector<int>{41, 18467, 6334}));
  // Matches the seeded thread, since a new thread's state starts at 1.
  EXPECT_EQ(b, (std::vector<int>{41, 18467, 6334}));
}

TEST(CRT, ValuesStayInRange) {
  srand(12345);
  for (int i = 0; i < 100000; ++i) {
    int v = rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, RAND_MAX);
  }
}
