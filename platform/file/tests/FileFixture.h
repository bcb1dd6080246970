#pragma once
// Files made and read directly on Linux, beside the layer under test.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "Platform/Paths.h"

namespace filetest {

inline void Put(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Get(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder on drive C, as a Linux path and as the system's code writes it.
struct DriveFolder {
  explicit DriveFolder(const std::string& name)
      : host(platform::DriveC() / name), windows("C:\\" + name) {
    std::filesystem::remove_all(host);
    std::filesystem::create_directories(host);
  }
  std::filesystem::path host;
  std::string windows;
};

// Restores the current directory when a test changed it.
struct KeepCurrentDirectory {
  std::filesystem::path saved = std::filesystem::current_path();
  ~KeepCurrentDirectory() { std::filesystem::current_path(saved); }
};

}  // namespace filetest
