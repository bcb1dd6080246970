// The front end's small random helper: every draw inside the inclusive range, both ends met.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "SettingsReload.h"

TEST(RandomInRange, StaysInsideTheInclusiveRangeAndReachesBothEnds) {
  std::srand(7);
  struct Case {
    int lo, hi;
  } cases[] = {{0, 1}, {-3, 3}, {10, 14}, {5, 5}};
  for (const Case& c : cases) {
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
      const int v = RandomInRange(c.lo, c.hi);
      ASSERT_GE(v, c.lo) << c.lo << ".." << c.hi;
      ASSERT_LE(v, c.hi) << c.lo << ".." << c.hi;
      seen.insert(v);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.hi - c.lo + 1)) << c.lo << ".." << c.hi;
  }
}
