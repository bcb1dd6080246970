// Writes N bytes of the blob pattern to a file.
#include "BlobPattern.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fb_make_blob FILE BYTES\n");
    return 2;
  }
  std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path());
  std::size_t total = std::strtoull(argv[2], nullptr, 10);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  std::vector<std::uint8_t> chunk(1 << 20);
  // The last chunk may be shorter: 2621440 bytes are written as 1048576 twice, then 524288.
  // BlobByte gets the offset in the whole file, so the pattern does not restart with each chunk.
  for (std::size_t done = 0; done < total;) {
    std::size_t n = std::min(chunk.size(), total - done);
    for (std::size_t i = 0; i < n; ++i) chunk[i] = BlobByte(done + i);
    if (std::fwrite(chunk.data(), 1, n, f) != n) return 1;
    done += n;
  }
  // Closing flushes buffered bytes, so a write can still fail here.
  return std::fclose(f) == 0 ? 0 : 1;
}
