/*
 * Chooses the data folder from the environment, falling back to the user's home folder, and
 * creates it on the way out. Empty variables count as unset, and the password database is asked
 * only when HOME gives nothing.
 */
#include "Platform/Locations.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  int error;
  // ERANGE means the entry's strings did not fit, so the buffer doubles: 4096, 8192 and so on. The
  // fields of entry point into this buffer, which must outlive their use.
  while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (error || !found || !found->pw_dir || !*found->pw_dir) return {};
  return found->pw_dir;
}

std::filesystem::path QuillmereRoot() {
  std::filesystem::path root;
  if (const char* r = std::getenv("QUILLMERE_ROOT"); r && *r) {
    root = r;
  } else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    root = std::filesystem::path(x) / "quillmere";
  } else {
    const std::filesystem::path home = HomeFolder();
    if (home.empty())
      throw std::runtime_error("No folder for the registry and logs: HOME is not set and user " +
                               std::to_string(getuid()) +
                               " has no home folder in the password database; set HOME or QUILLMERE_ROOT");
    root = home / ".local/share/quillmere";
  }
  std::error_code ec;
  // The error_code overload does not throw on a filesystem error; the path is returned either way.
  std::filesystem::create_directories(root, ec);
  return root;
}

}  // namespace platform
