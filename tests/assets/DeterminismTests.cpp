// The generators must give the same bytes on every run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestRoot.h"

namespace {

// Runs the built generator programs twice through the shell, each time into its own folder, and
// compares the resulting files as whole byte strings. The first test compares the files that the
// world generator put in the first folder; the second asks the other tools for named files only. A
// file that cannot be opened reads as an empty string, so two missing files would compare equal;
// existence, count and emptiness checks rule that out.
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
  // Without the count, a tool that exits with 0 but writes nothing would pass, because the loop
  // body would not run.
  EXPECT_EQ(files, 10);
}

// A reduced set from each of the other generators, made twice into fresh folders: every file
// must come out, and come out byte for byte the same.
TEST(Determinism, TextureBakeAndSoundGeneratorsWriteIdenticalBytesTwice) {
  // The bake tool takes the world file as its first argument; for the others that argument is
  // empty and leaves just an extra space, which the shell drops.
  const std::string world = fbtest::BuildPath("generated/assets/world.bin").string();
  struct Run {
    std::string tool, before;
    std::vector<std::string> files;
  };
  const Run runs[] = {
      {"bin/fb-texgen", "", {"T_water_diffuse.dds", "Specular.dds", "WaterParticle.tga"}},
      {"bin/fb-bake", world, {"LM_pond.dds", "LM_houses.dds", "A_foam_low.dds"}},
      {"bin/fb-soundgen", "", {"train.ogg"}},
  };
  for (const Run& r : runs) {
    std::string names;
    for (const std::string& f : r.files) names += " " + f;
    std::filesystem::path dirs[2] = {fbtest::FreshDir("again_a"), fbtest::FreshDir("again_b")};
    for (const auto& d : dirs) {
      std::string command = fbtest::BuildPath(r.tool).string() + " " + r.before + " " + d.string() + names;
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    for (const std::string& f : r.files) {
      std::string a = ReadAll(dirs[0] / f), b = ReadAll(dirs[1] / f);
      EXPECT_FALSE(a.empty()) << f;
      EXPECT_TRUE(a == b) << f;
    }
  }
}

}  // namespace
