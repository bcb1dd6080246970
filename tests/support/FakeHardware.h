#pragma once
// A fake machine for the hardware queries: a /sys and /proc tree under the test root and the
// monitors of the monitor layer's override file.

#include "TestRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fbtest {

using Files = std::vector<std::pair<std::string, std::string>>;  // path below the root, content

// Builds a fresh tree with files and monitors (override lines) and points the layer at both.
inline void FakeHardware(const std::string& name, const Files& files, const std::string& monitors) {
  const std::filesystem::path root = fbtest::TestRoot() / "hardware" / name;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "sys/class/drm");
  for (const auto& [path, content] : files) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path) << content;
  }
  const std::filesystem::path monitorFile = root / "monitors.txt";
  std::ofstream(monitorFile) << monitors;
  setenv("QUILLMERE_HARDWARE_ROOT", root.c_str(), 1);
  setenv("QUILLMERE_MONITORS", monitorFile.c_str(), 1);
}

inline void RealHardware() {
  unsetenv("QUILLMERE_HARDWARE_ROOT");
  unsetenv("QUILLMERE_MONITORS");
}

}  // namespace fbtest
