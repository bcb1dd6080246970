#include "SessionBus.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fbtest {

namespace {

// A test's root, and so its bus, may be made while other files' statics are being set up.
std::string& Address() {
  static std::string address;
  return address;
}

// A session bus with no service directories: nothing is activated on it.
constexpr char kConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:dir=@DIR@</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

std::string ReadLine(int fd) {
  std::string line;
  for (char c; read(fd, &c, 1) == 1 && c != '\n';) line += c;
  return line;
}

}  // namespace

int StartSessionBus(const std::filesystem::path& folder) {
  std::string config = kConfig;
  config.replace(config.find("@DIR@"), 5, folder.string());
  const std::filesystem::path configFile = folder / "session-bus.conf";
  std::ofstream(configFile) << config;
  // Until the daemon answers, an address no launcher acts on.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  const pid_t starter = fork();
  if (starter == 0) {
    // The daemon forks away from the starter, so it is no child of the test whatever the test
    // reaps later; it writes its address and pid once it listens.
    // It keeps no descriptor of the test's but its address pipe: a test process whose output
    // another process reads to its end would otherwise never end for that reader.
    dup2(fds[1], 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    closefrom(3);
    const std::string configArg = "--config-file=" + configFile.string();
    execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--fork", "--print-address=1", "--print-pid=1",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  const std::string address = starter > 0 ? ReadLine(fds[0]) : "";
  const std::string pid = starter > 0 ? ReadLine(fds[0]) : "";
  close(fds[0]);
  if (starter > 0) waitpid(starter, nullptr, 0);
  if (address.empty() || pid.empty()) return 0;
  Address() = address;
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return std::atoi(pid.c_str());
}

std::string SessionBusAddress() { return Address(); }

}  // namespace fbtest
