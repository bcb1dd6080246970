#include "Platform/Locations.h"

#include <cstdlib>
#include <system_error>

namespace platform {

std::filesystem::path QuillmereRoot() {
  std::filesystem::path root;
  if (const char* r = std::getenv("QUILLMERE_ROOT"); r && *r) {
    root = r;
  } else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    root = std::filesystem::path(x) / "quillmere";
  } else {
    const char* home = std::getenv("HOME");
    root = std::filesystem::path(home && *home ? home : "/tmp") / ".local/share/quillmere";
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  return root;
}

}  // namespace platform
