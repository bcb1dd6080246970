/*
 * Hands out the test root and writes input files, ending the process when a write fails.
 */
#include "FuzzInput.h"

#include "TestRoot.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fuzz {

const std::filesystem::path& Root() { return fbtest::TestRoot(); }

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested after close, so a failed open, write or final flush ends here.
  if (!out) {
    std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
}

}  // namespace fuzz
