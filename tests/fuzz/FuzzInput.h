#pragma once
// What the harnesses share: the process's private root (tests/support's test root, so the
// registry, logs and temporary files stay in one folder removed at exit) and files made from
// an input.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

// The harness's private folder, made on first use: QUILLMERE_ROOT, HOME and the XDG folders
// point into it.
const std::filesystem::path& Root();

// Replaces the file at path by the bytes; aborts when it cannot, since every later input would
// then test nothing.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// The input as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
