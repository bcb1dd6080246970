// A tuning text overlay: the input's lines loaded into a tuning tree in the mode its first byte
// picks, then the tree written as a tuning text and that loaded again, the panel's cursor moved
// over it.

#include "FuzzInput.h"

#include "Platform/Paths.h"
#include "Utils/Tuning/TuningControl.h"

#include <string>
#include <vector>

namespace {

// The lines as the strings-file reader splits them: at every CR or LF.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end = text.find_first_of("\r\n"); end != std::string_view::npos;
       end = text.find_first_of("\r\n", begin)) {
    lines.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  lines.emplace_back(text.substr(begin));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string saved = platform::WindowsPath(fuzz::Root() / "tuning.txt");
  const int mode = data[0] % 3;
  TuningControl tuning;
  tuning.LoadLines(Lines(fuzz::AsText(data + 1, size - 1)), mode);
  tuning.FireAllBindings();
  for (int delta : {1, 5, -3, 1000, -1000}) tuning.MoveCursor(delta);
  if (!tuning.SaveToFile(saved)) return 0;
  TuningControl again;
  std::vector<std::string> lines;
  std::FILE* file = std::fopen(platform::HostPath(saved).c_str(), "rb");
  if (!file) return 0;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  again.LoadLines(Lines(text), 2);
  again.MoveCursor(3);
  return 0;
}
