// A renderer of the tests' own, started by the screensaver file in its place: writes its process
// id, command line and working folder to $STANDIN_RECORD (renamed into place when complete), waits until the
// file $STANDIN_RELEASE exists, then adds "ended" to the record and exits.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

void Publish(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  std::ofstream(temp) << text;
  std::rename(temp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("STANDIN_RECORD");
  const char* release = std::getenv("STANDIN_RELEASE");
  if (!record || !release) return 2;
  std::string text = "pid=" + std::to_string(getpid()) + "\nargc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) text += "argv" + std::to_string(i) + "=" + argv[i] + "\n";
  char cwd[4096] = {};
  text += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  Publish(record, text);
  // Bounded, so that a test that fails before releasing leaves nothing running for long.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Publish(record, text + "ended\n");
  return 0;
}
