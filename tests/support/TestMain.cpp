#include "TestRoot.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Children started by a test inherit the isolated environment too, so this comes first.
  fbtest::TestRoot();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
