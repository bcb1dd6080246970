// The generators must give the same bytes on every run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestRoot.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Determinism, WorldGeneratorWritesIdenticalBytesTwice) {
  std::filesystem::path a = fbtest::FreshDir("world_a"), b = fbtest::FreshDir("world_b");
  std::string tool = fbtest::BuildPath("bin/fb-worldgen").string();
  ASSERT_EQ(std::system((tool + " " + a.string()).c_str()), 0);
  ASSERT_EQ(std::system((tool + " " + b.string()).c_str()), 0);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(a)) {
    std::filesystem::path other = b / entry.path().filename();
    ASSERT_TRUE(std::filesystem::exists(other)) << other;
    EXPECT_TRUE(ReadAll(entry.path()) == ReadAll(other)) << entry.path().filename();
    ++files;
  }
  EXPECT_EQ(files, 11);
}

}  // namespace
