#include "TestRoot.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "SessionBus.h"

namespace fbtest {

namespace {

std::filesystem::path MakeRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fellbrook-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the test root");
  std::filesystem::path root = pattern;
  for (const char* sub : {"quillmere", "home", "run", "data", "config"})
    std::filesystem::create_directories(root / sub);
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  setenv("QUILLMERE_ROOT", (root / "quillmere").c_str(), 1);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("QUILLMERE_MESSAGEBOX", "log", 1);
  // The tests' displays are their own X servers (or compositors, named to the programs they
  // start), never the desktop's compositor the tests may run under.
  unsetenv("WAYLAND_DISPLAY");
  // GTK's own settings (the file chooser's) stay in the test process, and its accessibility
  // bridge stays unloaded: the session bus offers no accessibility bus to find.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // Analytics and report mail never leave the machine: the product's hosts go to a closed
  // loopback port unless a test routes them to a server of its own.
  setenv("QUILLMERE_LOOPBACK_ROUTES", "analytics.quillmere.example:443=1,mail.quillmere.example:25=1", 1);
  return root;
}

struct Remover {
  std::filesystem::path root;
  int bus = StartSessionBus(root / "run");
  pid_t owner = getpid();  // a forked child that exits normally must not end its parent's root
  ~Remover() {
    if (getpid() != owner) return;
    if (bus > 0) kill(bus, SIGTERM);
    if (!std::getenv("FELLBROOK_KEEP_TEST_ROOT")) {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
  }
};

}  // namespace

const std::filesystem::path& TestRoot() {
  static Remover remover{MakeRoot()};
  return remover.root;
}

std::filesystem::path FreshDir(const std::string& name) {
  static std::atomic<int> counter{0};
  std::filesystem::path dir = TestRoot() / "fresh" / (name + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path BuildPath(const std::string& relative) {
  const char* b = std::getenv("FELLBROOK_BUILD_DIR");
  return std::filesystem::path(b ? b : FELLBROOK_BUILD_DIR_DEFAULT) / relative;
}

std::filesystem::path SourcePath(const std::string& relative) {
  const char* s = std::getenv("FELLBROOK_SOURCE_DIR");
  return std::filesystem::path(s ? s : FELLBROOK_SOURCE_DIR_DEFAULT) / relative;
}

}  // namespace fbtest
