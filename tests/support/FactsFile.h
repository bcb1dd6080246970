#pragma once
// The facts file a probe program writes for the test that runs it: rewritten when a fact changes,
// renamed into place only when written whole, so that a test waits for the rename and never reads
// half a file.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fbtest {

// The environment variable's value; "" when unset.
inline const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class CFactsFile {
public:
  // Puts text at path unless it is what stands there already. A write that fails is tried again next call.
  void Write(const std::string& path, const std::string& text) {
    if (text == m_last) return;
    std::ofstream out(path + ".tmp");
    out << text;
    out.close();
    if (!out || std::filesystem::file_size(path + ".tmp") != text.size()) return;
    std::filesystem::rename(path + ".tmp", path);
    m_last = text;
  }

private:
  std::string m_last;  // what was renamed into place last
};

}  // namespace fbtest
