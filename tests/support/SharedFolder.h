#pragma once
// A folder of the test's own that another local user can enter, whatever TMPDIR names: TMPDIR
// may be a private folder of this user (mode 0700, as per-user temporary folders are), so it lies
// in the system's shared /var/tmp (or /tmp), mode 0755, and goes with all it holds when the
// object does.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fbtest {

class SharedFolder {
 public:
  // Empty path when neither place takes a new folder.
  explicit SharedFolder(const std::string& prefix) {
    for (const char* base : {"/var/tmp", "/tmp"}) {
      std::string pattern = std::string(base) + "/" + prefix + "-XXXXXX";
      if (!mkdtemp(pattern.data())) continue;
      chmod(pattern.c_str(), 0755);
      m_path = pattern;
      return;
    }
  }
  ~SharedFolder() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace fbtest
