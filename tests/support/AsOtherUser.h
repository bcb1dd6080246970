#pragma once
// Runs a function in a child process as another user (the test runs as root), with HOME,
// QUILLMERE_ROOT and the XDG data and config homes unset, and hands back the text it returns:
// how the layer finds its folders for a user whose environment names none.

#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace fbtest {

// A user id that the password database does not know.
inline uid_t UnknownUser() {
  uid_t uid = 54321;
  while (getpwuid(uid)) ++uid;
  return uid;
}

// fn's text, or "child failed" when the child ended another way.
inline std::string AsOtherUser(uid_t uid, const std::function<std::string()>& fn) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "child failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    for (const char* name : {"HOME", "QUILLMERE_ROOT", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) unsetenv(name);
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    const std::string text = fn();
    if (write(pipeFds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed";
  return text;
}

}  // namespace fbtest
