#pragma once
// A screensaver daemon's user session for a test: a folder of the system's temporary one that
// the session's user owns, programs started as that user, the processes of an installed
// program, and how much of the screen a landscape covers. Daemons launch nothing as root, so a
// test run as root hands the session to a user of no account.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "AsOtherUser.h"
// After gtest: Xlib's macros would break it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fbtest {

// The session's user: the test's own, or one of no account when the test runs as root.
inline uid_t SessionUser() { return getuid() == 0 ? UnknownUser() : getuid(); }

// A folder of the system's temporary one that uid owns once given away; removed at the end.
struct UserFolder {
  explicit UserFolder(uid_t uid) : uid(uid) {
    std::string name = (std::filesystem::temp_directory_path() / "fellbrook-session-XXXXXX").string();
    if (!mkdtemp(name.data())) return;
    path = name;
    chmod(path.c_str(), 0755);
  }
  ~UserFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  // Hands everything below to the user.
  void GiveAway() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
      if (lchown(entry.path().c_str(), uid, uid) != 0) return;
    if (lchown(path.c_str(), uid, uid) != 0) return;
  }
  std::filesystem::path path;
  uid_t uid;
};

// A program started as uid (the test's own user when it is uid), its output appended to output.
inline pid_t StartAs(uid_t uid, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::filesystem::path& cwd, const std::filesystem::path& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (uid != getuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> a, e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  return pid;
}

// The processes whose program is the file at path.
inline std::vector<pid_t> ProcessesOf(const std::filesystem::path& path) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && exe == path) out.push_back(std::stoi(name));
  }
  return out;
}

// How many colours a grid of points over the root window's width x height shows: a few for a
// blanked screen, many for the landscape.
inline size_t ScreenColours(Display* dpy, int width, int height) {
  std::set<unsigned long> seen;
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  for (int y = 5; y < height; y += 20)
    for (int x = 5; x < width; x += 20) seen.insert(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return seen.size();
}

}  // namespace fbtest
