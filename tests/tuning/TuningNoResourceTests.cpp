// A program without the resource "CONTROLFILE".

#include <gtest/gtest.h>

#include "Utils/Tuning/TuningControl.h"

namespace {

// Loading without the embedded text reports failure, yet leaves the root open with the cursor on
// it and an earlier value still at 3.
TEST(TuningNoResource, LoadControlFileFailsButOpensTheRootAndKeepsTheTree) {
  TuningControl tuning;
  *tuning.GetValuePtr("Kept.Value") = 3;
  EXPECT_FALSE(tuning.LoadControlFile());
  EXPECT_TRUE(tuning.GetRoot().IsOpen());
  EXPECT_EQ(tuning.GetCurrentNode(), &tuning.GetRoot());
  EXPECT_EQ(*tuning.GetValuePtr("Kept.Value"), 3);
}

}  // namespace
