/*
 * Launches other programs with posix_spawn and turns their end into one status number, with their
 * output captured on request. Start and Run both go through Spawn; Run also waits and reads back
 * two files from a fresh directory, while a pid from Start is left for the caller to pass to Wait.
 */
#include "Child.h"

#include "TestRoot.h"

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace regtest {

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // An empty path adds no action, so the child keeps the parent's stream.
  if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

pid_t Start(const std::vector<std::string>& argv) { return Spawn(argv, {}, {}); }

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result Run(const std::vector<std::string>& argv) {
  const std::filesystem::path dir = fbtest::FreshDir("run");
  Result r;
  // Files, unlike pipes, cannot fill up and stall a child that is being waited for.
  r.status = Wait(Spawn(argv, dir / "out", dir / "err"));
  r.out = Slurp(dir / "out");
  r.err = Slurp(dir / "err");
  return r;
}

std::string Helper() { return fbtest::BuildPath("tests/fb_registry_helper").string(); }
std::string Tool() { return fbtest::BuildPath("bin/fellbrook-reg").string(); }

}  // namespace regtest
