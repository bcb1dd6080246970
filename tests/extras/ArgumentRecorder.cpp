// Writes its arguments, one a line, to $FELLBROOK_ARGUMENTS_FILE; the file appears whole.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* target = std::getenv("FELLBROOK_ARGUMENTS_FILE");
  if (!target) return 2;
  const std::string partial = std::string(target) + ".partial";
  {
    std::ofstream out(partial);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  return std::rename(partial.c_str(), target) == 0 ? 0 : 3;
}
