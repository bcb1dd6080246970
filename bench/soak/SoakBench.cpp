// The long run: the installed renderer (scripts/install.sh under a fresh root and home) in its
// normal mode, as screensaver and as wallpaper (/w), each on an Xvfb of its own at 1280 x 720
// and both at once. Every 10 s it samples the renderer's resident memory, open descriptors,
// threads, the X resources its connections hold (X-Resource extension), its live GL and EGL
// objects (counted by the preloaded soak_glcount) and the shot its camera trace
// (QUILLMERE_CAMERA_TRACE) names.
// A camera's first visit costs memory once (textures decoded, programs compiled), so growth is
// measured from the baseline: the first sample after every camera of the selector's list has
// been shown whole. Each mode runs until that baseline plus the given minutes, 18 minutes more at
// most; a camera that never comes fails the run by name. It prints the samples, then for each
// mode the first-visit growth from the second minute to the baseline (information) and the
// growth from the baseline to the end; the bound (memory at most 1 % up, descriptors, threads
// and X resources flat, GL objects flat after the baseline) met or not; and last "ratio X", the
// larger of the two modes' resident memory at the end over that at the baseline.
// Usage: soak [minutes after the baseline, default 10] [screensaver|wallpaper|both, default both].
// A whole cycle of the 24 shots takes 12 to 16 minutes (29 s each at the shipped speeds).

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GLCount.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSampleSeconds = 10;
constexpr int kFirstVisitsFrom = 120;   // the second minute: loading is over
// The first whole cycle comes within this: 24 shots of about 29 s, and more, since the selector
// may come back to a group before every shot of the others has been shown.
constexpr int kCycleAtMost = 18 * 60;
constexpr double kMemoryBound = 1.01;

struct Sample {
  int t = 0;  // seconds since the renderer started
  long rssKiB = 0, anonKiB = 0;  // anonKiB: the part no file backs (heap, the driver's buffers)
  int fds = 0, threads = 0;
  long xResources = 0;
  long xPixmapKiB = 0;
  std::int64_t gl[soak::kGLKinds] = {};
  std::int64_t decodedKiB = 0, decodedTextures = 0, links = 0;  // so far
  std::string shot;  // the trace's latest shot
  bool bFirstVisit = false;  // its camera had not been shown before
  std::int64_t GLTotal() const {
    std::int64_t n = 0;
    for (std::int64_t v : gl) n += v;
    return n;
  }
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path SourceDir() {
  const char* s = std::getenv("FELLBROOK_SOURCE_DIR");
  return s ? fs::path(s) : fs::path(FELLBROOK_SOURCE_DIR_DEFAULT);
}

fs::path OwnFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

using Env = std::map<std::string, std::string>;

// Starts argv with the environment env (added to ours), in cwd, output into the file out.
pid_t Spawn(const std::vector<std::string>& args, const Env& env, const fs::path& cwd, const fs::path& out) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (!out.empty()) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
    }
    setsid();  // the renderer's own process group: nothing of ours is signalled with it
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An Xvfb of its own at 1280 x 720 with the screen saver and DPMS off, so nothing blanks or
// powers down the screen during the run.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset",
             "+extension", "RANDR", "-s", "0", "-dpms", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    ssize_t n = 0;
    for (ssize_t r; n < static_cast<ssize_t>(sizeof buffer) - 1 && (r = read(fds[0], buffer + n, 1)) > 0 && buffer[n] != '\n';)
      n += r;
    close(fds[0]);
    if (n <= 0) return false;
    display = ":" + std::string(buffer, static_cast<size_t>(n));
    return true;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

long StatusField(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const size_t n = std::strlen(field);
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return -1;
}

int OpenFds(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

// The resources all X connections of pid hold, and their pixmaps' bytes.
void XResources(Display* dpy, pid_t pid, long* count, long* pixmapKiB) {
  *count = 0;
  *pixmapKiB = 0;
  XResClientIdSpec all{None, XRES_CLIENT_ID_PID_MASK};
  long nIds = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(dpy, 1, &all, &nIds, &ids) != Success) return;
  for (long i = 0; i < nIds; ++i) {
    if (XResGetClientPid(&ids[i]) != pid) continue;
    const auto& [id, length, value] = ids[i];
    const XID client = id.client;
    int nTypes = 0;
    XResType* types = nullptr;
    if (XResQueryClientResources(dpy, client, &nTypes, &types)) {  // a Status: non-zero on success
      for (int t = 0; t < nTypes; ++t) *count += types[t].count;
      XFree(types);
    }
    unsigned long bytes = 0;
    if (XResQueryClientPixmapBytes(dpy, client, &bytes)) *pixmapKiB += static_cast<long>(bytes / 1024);
  }
  XResClientIdsDestroy(nIds, ids);
}

struct Mode {
  std::string name;
  std::vector<std::string> args;
  fs::path dir, root, log;
  Xvfb xvfb;
  Display* dpy = nullptr;
  pid_t pid = -1;
  soak::GLCounts* gl = nullptr;
  fs::path trace;
  std::vector<std::string> cameras;  // the selector's list, once traced
  std::vector<std::string> shots;    // every shot traced so far, in order
  std::vector<Sample> samples;
  int baseline = -1;  // index into samples; -1 until every camera has been shown whole
  int exitedAt = -1;  // seconds; -1 while it runs
  int exitCode = 0;
  std::string problem;
};

bool Prepare(Mode& m, const fs::path& base) {
  m.dir = base / m.name;
  m.root = m.dir / "quillmere";
  const fs::path home = m.dir / "home", run = m.dir / "run";
  for (const fs::path& p : {m.root, home, run}) fs::create_directories(p);
  chmod(run.c_str(), 0700);
  const Env env{{"QUILLMERE_ROOT", m.root.string()}, {"HOME", home.string()}, {"XDG_RUNTIME_DIR", run.string()},
                {"XDG_DATA_HOME", (home / ".local/share").string()}, {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"LANG", "C.UTF-8"}};
  const fs::path install = SourceDir() / "scripts" / "install.sh";
  if (WaitExit(Spawn({install.string()}, env, SourceDir(), m.dir / "install.txt")) != 0) {
    m.problem = "install.sh failed: " + ReadAll(m.dir / "install.txt");
    return false;
  }
  // No hits leave the machine during the run.
  const fs::path reg = OwnFolder() / "fellbrook-reg";
  WaitExit(Spawn({reg.string(), "add", "HKLM\\Software\\Quillmere", "/v", "DisableAnalytics", "/d", "1", "/f"}, env, {},
                 m.dir / "install.txt"));
  if (!m.xvfb.Start()) {
    m.problem = "Xvfb did not start";
    return false;
  }
  m.dpy = XOpenDisplay(m.xvfb.display.c_str());
  int event = 0, error = 0;
  if (!m.dpy || !XResQueryExtension(m.dpy, &event, &error)) {
    m.problem = "no X-Resource extension on " + m.xvfb.display;
    return false;
  }
  const fs::path counts = m.dir / "gl.counts";
  const int fd = open(counts.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, sizeof(soak::GLCounts)) != 0) return false;
  void* p = mmap(nullptr, sizeof(soak::GLCounts), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return false;
  m.gl = static_cast<soak::GLCounts*>(p);

  const fs::path renderer = m.root / "drive_c" / "Program Files" / "Fellbrook 3D Screensaver" / "Fellbrook 3D Screensaver.exe";
  m.log = m.root / "drive_c" / "Windows" / "System32" / "Fellbrook.log";
  Env runEnv = env;
  runEnv["DISPLAY"] = m.xvfb.display;
  runEnv["QUILLMERE_MESSAGEBOX"] = "log";
  runEnv["SOAK_GL_COUNTS"] = counts.string();
  m.trace = m.dir / "cameras.txt";
  runEnv["QUILLMERE_CAMERA_TRACE"] = m.trace.string();
  runEnv["LD_PRELOAD"] = (OwnFolder() / "libsoak_glcount.so").string();
  std::vector<std::string> argv{renderer.string()};
  argv.insert(argv.end(), m.args.begin(), m.args.end());
  m.pid = Spawn(argv, runEnv, renderer.parent_path(), m.dir / "output.txt");
  return m.pid > 0;
}

// The trace's whole lines so far: the selector's list and every shot started.
void ReadTrace(Mode& m) {
  const std::string text = ReadAll(m.trace);
  m.cameras.clear();
  m.shots.clear();
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line.rfind("shots: ", 0) == 0) {
      std::istringstream names(line.substr(7));
      for (std::string name; names >> name;) m.cameras.push_back(name);
    } else if (const size_t colon = line.find(": "); line.rfind("shot ", 0) == 0 && colon != std::string::npos) {
      m.shots.push_back(line.substr(colon + 2));
    }
  }
}

// The cameras of the list the trace has not shown yet.
std::vector<std::string> NotShown(const Mode& m) {
  std::vector<std::string> missing;
  for (const std::string& c : m.cameras)
    if (std::find(m.shots.begin(), m.shots.end(), c) == m.shots.end()) missing.push_back(c);
  return missing;
}

// Whether every camera of the list has been shown whole: the shot that completed the set has
// ended, so the next one has started.
bool CycleShown(const Mode& m) {
  if (m.cameras.empty()) return false;
  std::set<std::string> missing(m.cameras.begin(), m.cameras.end());
  for (size_t i = 0; i < m.shots.size(); ++i)
    if (missing.erase(m.shots[i]) && missing.empty()) return i + 1 < m.shots.size();
  return false;
}

void TakeSample(Mode& m, int t) {
  if (m.exitedAt >= 0) return;
  int status = 0;
  if (waitpid(m.pid, &status, WNOHANG) == m.pid) {
    m.exitedAt = t;
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return;
  }
  Sample s;
  s.t = t;
  s.rssKiB = StatusField(m.pid, "VmRSS:");
  s.anonKiB = StatusField(m.pid, "RssAnon:");
  s.threads = static_cast<int>(StatusField(m.pid, "Threads:"));
  s.fds = OpenFds(m.pid);
  XResources(m.dpy, m.pid, &s.xResources, &s.xPixmapKiB);
  for (int k = 0; k < soak::kGLKinds; ++k) s.gl[k] = m.gl->live[k].load();
  s.decodedKiB = m.gl->decodedBytes.load() / 1024;
  s.decodedTextures = m.gl->decodedTextures.load();
  s.links = m.gl->links.load();
  ReadTrace(m);
  if (!m.shots.empty()) {
    s.shot = m.shots.back();
    s.bFirstVisit = std::find(m.shots.begin(), m.shots.end(), s.shot) == m.shots.end() - 1;
  }
  m.samples.push_back(s);
  if (m.baseline < 0 && CycleShown(m)) m.baseline = static_cast<int>(m.samples.size()) - 1;
  std::printf("%-11s %5d s  RSS %8ld KiB (anonymous %8ld)  fds %4d  threads %3d  X resources %5ld (pixmaps %6ld KiB)  GL objects %5lld"
              "  decoded %3lld (%6lld KiB)  links %4lld  %s%s%s\n",
              m.name.c_str(), s.t, s.rssKiB, s.anonKiB, s.fds, s.threads, s.xResources, s.xPixmapKiB,
              static_cast<long long>(s.GLTotal()), static_cast<long long>(s.decodedTextures),
              static_cast<long long>(s.decodedKiB), static_cast<long long>(s.links), s.shot.c_str(),
              s.bFirstVisit ? " (first visit)" : "",
              m.baseline == static_cast<int>(m.samples.size()) - 1 ? "  <- baseline" : "");
  std::fflush(stdout);
}

void Stop(Mode& m) {
  if (m.exitedAt >= 0 || m.pid <= 0) return;
  kill(m.pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && waitpid(m.pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (waitpid(m.pid, nullptr, WNOHANG) == 0) {
    kill(m.pid, SIGKILL);
    waitpid(m.pid, nullptr, 0);
  }
}

// The figures of one mode; the ratio of its resident memory, or a negative value when the run
// could not be measured.
double Report(const Mode& m, int minutesAfter, bool* pbMet) {
  std::printf("\n%s (%s):\n", m.name.c_str(), m.args.empty() ? "no switch" : m.args[0].c_str());
  *pbMet = false;
  if (!m.problem.empty()) {
    std::printf("  not measured: %s\n", m.problem.c_str());
    return -1;
  }
  if (m.exitedAt >= 0)
    std::printf("  the renderer ended by itself after %d s with exit code %d: %s\n", m.exitedAt, m.exitCode,
                (m.dir / "output.txt").c_str());
  std::printf("  shots %zu, cameras of the list %zu\n", m.shots.size(), m.cameras.size());
  if (m.cameras.empty()) {
    std::printf("  no camera list in the trace %s\n", m.trace.c_str());
    return -1;
  }
  // The largest steps between two samples up to the baseline (of the whole run without one), with
  // the shot they came in.
  std::vector<std::pair<long, size_t>> steps;
  const size_t upTo = m.baseline >= 0 ? static_cast<size_t>(m.baseline) : m.samples.size() - 1;
  for (size_t i = 1; i <= upTo; ++i) steps.emplace_back(m.samples[i].rssKiB - m.samples[i - 1].rssKiB, i);
  std::sort(steps.begin(), steps.end(), std::greater<>());
  std::printf("  largest steps %s, with what GL was given in them:\n", m.baseline >= 0 ? "up to the baseline" : "of the run");
  for (size_t i = 0; i < std::min<size_t>(5, steps.size()); ++i) {
    const Sample &s = m.samples[steps[i].second], &before = m.samples[steps[i].second - 1];
    std::printf("    %+ld KiB (anonymous %+ld) at %d s (%s%s): textures decoded %+lld (%+lld KiB), programs linked %+lld,"
                " GL objects",
                steps[i].first, s.anonKiB - before.anonKiB, s.t, s.shot.c_str(), s.bFirstVisit ? ", first visit" : "",
                static_cast<long long>(s.decodedTextures - before.decodedTextures),
                static_cast<long long>(s.decodedKiB - before.decodedKiB), static_cast<long long>(s.links - before.links));
    for (int k = 0; k < soak::kGLKinds; ++k)
      if (s.gl[k] != before.gl[k])
        std::printf(" %s %+lld", soak::kGLKindNames[k], static_cast<long long>(s.gl[k] - before.gl[k]));
    std::printf("\n");
  }
  if (m.baseline < 0) {
    std::string missing;
    for (const std::string& c : NotShown(m)) missing += " " + c;
    std::printf("  the first whole cycle never came%s%s\n", missing.empty() ? "" : "; never shown:", missing.c_str());
    return -1;
  }
  const Sample& a = m.samples[static_cast<size_t>(m.baseline)];
  auto second = std::find_if(m.samples.begin(), m.samples.end(), [](const Sample& s) { return s.t >= kFirstVisitsFrom; });
  if (second != m.samples.end() && second->t <= a.t)
    std::printf("  first visits, from %d s to the baseline at %d s: resident memory %ld -> %ld KiB (%+ld KiB, %+.2f %%);"
                " textures decoded %+lld (%+lld KiB), programs linked %+lld\n",
                second->t, a.t, second->rssKiB, a.rssKiB, a.rssKiB - second->rssKiB,
                (static_cast<double>(a.rssKiB) / static_cast<double>(second->rssKiB) - 1) * 100,
                static_cast<long long>(a.decodedTextures - second->decodedTextures),
                static_cast<long long>(a.decodedKiB - second->decodedKiB), static_cast<long long>(a.links - second->links));

  const Sample& b = m.samples.back();
  auto maxOf = [&](auto field) {
    long v = 0;
    for (auto it = m.samples.begin() + m.baseline; it != m.samples.end(); ++it) v = std::max(v, static_cast<long>(field(*it)));
    return v;
  };
  const double ratio = static_cast<double>(b.rssKiB) / static_cast<double>(a.rssKiB);
  std::printf("  from the baseline at %d s to %d s:\n", a.t, b.t);
  std::printf("  resident memory %ld -> %ld KiB (%+ld KiB, %+.2f %%; peak %ld)\n", a.rssKiB, b.rssKiB,
              b.rssKiB - a.rssKiB, (ratio - 1) * 100, maxOf([](const Sample& s) { return s.rssKiB; }));
  std::printf("  open descriptors %d -> %d (peak %ld)\n", a.fds, b.fds, maxOf([](const Sample& s) { return s.fds; }));
  std::printf("  threads %d -> %d (peak %ld)\n", a.threads, b.threads, maxOf([](const Sample& s) { return s.threads; }));
  std::printf("  X resources %ld -> %ld (peak %ld), pixmaps %ld -> %ld KiB\n", a.xResources, b.xResources,
              maxOf([](const Sample& s) { return s.xResources; }), a.xPixmapKiB, b.xPixmapKiB);
  std::printf("  GL and EGL objects %lld -> %lld (peak %ld):", static_cast<long long>(a.GLTotal()),
              static_cast<long long>(b.GLTotal()), maxOf([](const Sample& s) { return s.GLTotal(); }));
  bool bGLFlat = true;
  for (int k = 0; k < soak::kGLKinds; ++k) {
    if (a.gl[k] || b.gl[k])
      std::printf(" %s %lld -> %lld;", soak::kGLKindNames[k], static_cast<long long>(a.gl[k]),
                  static_cast<long long>(b.gl[k]));
    bGLFlat = bGLFlat && b.gl[k] <= a.gl[k];
  }
  std::printf("\n  textures decoded %lld -> %lld (%lld -> %lld KiB), programs linked %lld -> %lld\n",
              static_cast<long long>(a.decodedTextures), static_cast<long long>(b.decodedTextures),
              static_cast<long long>(a.decodedKiB), static_cast<long long>(b.decodedKiB),
              static_cast<long long>(a.links), static_cast<long long>(b.links));

  const std::string log = ReadAll(m.log);
  int nSoundFailures = 0;
  for (size_t at = 0; (at = log.find("InitDirectSound error", at)) != std::string::npos; ++at) ++nSoundFailures;
  int nObjectFailures = 0;
  for (size_t at = 0; (at = log.find("SoundObject error", at)) != std::string::npos; ++at) ++nObjectFailures;
  std::printf("  sound set-up failures logged %d, sound object failures %d, log %zu bytes\n", nSoundFailures,
              nObjectFailures, log.size());

  std::string broken;
  if (ratio > kMemoryBound) broken += " memory";
  if (b.fds > a.fds) broken += " descriptors";
  if (b.threads > a.threads) broken += " threads";
  if (b.xResources > a.xResources) broken += " X-resources";
  if (!bGLFlat) broken += " GL-objects";
  if (b.t - a.t < minutesAfter * 60) broken += " too-short-after-the-baseline";
  if (m.exitedAt >= 0) broken += " ended-early";
  std::printf("  bound %s%s\n", broken.empty() ? "met" : "NOT met:", broken.c_str());
  *pbMet = broken.empty();
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutesAfter = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string which = argc > 2 ? argv[2] : "both";
  if (minutesAfter <= 0 || (which != "both" && which != "screensaver" && which != "wallpaper")) {
    std::fprintf(stderr, "usage: soak [minutes after the first whole cycle] [screensaver|wallpaper|both]\n");
    return 2;
  }
  char pattern[] = "/tmp/fellbrook-soak-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path base = pattern;
  std::printf("soak: the first whole cycle of cameras, then %d minutes, in %s\n", minutesAfter, base.c_str());

  std::vector<std::unique_ptr<Mode>> modes;
  auto add = [&](const char* name, std::vector<std::string> args) {
    modes.push_back(std::make_unique<Mode>());
    modes.back()->name = name;
    modes.back()->args = std::move(args);
  };
  if (which != "wallpaper") add("screensaver", {});
  if (which != "screensaver") add("wallpaper", {"/w"});
  for (auto& m : modes)
    if (!Prepare(*m, base) && m->problem.empty()) m->problem = "the renderer did not start";

  const auto start = Clock::now();
  const int after = minutesAfter * 60, longest = kCycleAtMost + after;
  for (int t = 0;; t += kSampleSeconds) {
    std::this_thread::sleep_until(start + std::chrono::seconds(t));
    bool bAllDone = true;
    for (auto& m : modes) {
      if (m->problem.empty()) TakeSample(*m, t);
      const bool bDone = !m->problem.empty() || m->exitedAt >= 0 ||
                         (m->baseline >= 0 && t >= m->samples[static_cast<size_t>(m->baseline)].t + after);
      bAllDone = bAllDone && bDone;
    }
    if (bAllDone || t >= longest) break;
  }
  for (auto& m : modes) Stop(*m);

  double worst = -1;
  bool bAllMet = true;
  for (auto& m : modes) {
    bool bMet = false;
    const double r = Report(*m, minutesAfter, &bMet);
    bAllMet = bAllMet && bMet;
    worst = std::max(worst, r);
    if (m->dpy) XCloseDisplay(m->dpy);
  }
  std::printf("\nbound %s for %s; logs and output under %s\n", bAllMet ? "met" : "NOT met", which.c_str(), base.c_str());
  std::printf("ratio %.4f\n", worst);
  return bAllMet ? 0 : 1;
}
