// The landscape's frame: the whole renderer in testing mode on a fresh root ("GraphicsQuality" 4,
// one 1280 x 720 monitor, sound into OpenAL's null output, no analytics), a fixed number of
// frames from each of several camera groups after the 3 s fade-in, each shot cut short for the
// selector's next choice. Prints frames per second per group and overall, the time from start to
// the first presented frame, the peak resident memory, the time of each marked pass and of the
// water's passes (river and waterfall), per group the draws, triangles and fragment-shader
// invocations per screen pixel of a frame (where the driver offers pipeline statistics queries; the
// present's blit adds one), and last the ratio of the mean frame
// time to that of glmark2's "terrain" scene at 1280 x 720 measured in the same run (glmark2-x11,
// installed by scripts/deps.sh); without glmark2 it stops before anything is measured.
// Every other frame of a group waits for the GL work at each pass marker, so its passes are timed
// apart; the frame rates count only the frames between them.
// Usage: landscape_frame [frames per group, default 25] [groups, default 6] [folder for a PNG of
// each group's last frame]. Needs a display (scripts/with-xvfb.sh).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "Fellbrook.h"
#include "Platform/D3D9Testing.h"
#include "Platform/D3DX9Tex.h"
#include "Scene/Camera.h"
#include "Utils/Helpers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFadeFrames = 75;      // the fade-in's 3 s at 25 frames of scene time per second
constexpr int kTrailingFrames = 25;  // they close the last group's last interval

const Clock::time_point g_start = Clock::now();

// The process's CPU time, every thread's (the rasterizer's too).
double SecondsSinceStart() { return std::chrono::duration<double>(Clock::now() - g_start).count(); }

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t begin = 0; begin <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', begin), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(begin, end - begin)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    begin = end + 1;
  }
  return "";
}

// glmark2's mean frame time of "terrain" at 1280 x 720 in milliseconds; negative when it fails.
double GlmarkFrameMs(const std::string& glmark) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> args{glmark, "--off-screen", "-s", "1280x720", "-b", "terrain"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, glmark.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(R"(\[terrain\].*FrameTime: ([0-9.]+) ms)"))) {
    std::fprintf(stderr, "%s", output.c_str());
    return -1;
  }
  return std::stod(m[1]);
}

// The renderer's application class, timed: the interval from one frame step to the next is the
// previous frame's whole cost (update, drawing, present, messages).
class CTimedLandscape : public CFellbrook {
public:
  CTimedLandscape(const std::string& commandLine, int nFramesPerGroup, int nGroups, fs::path shots)
      : CFellbrook(commandLine), m_nFramesPerGroup(nFramesPerGroup), m_nGroups(nGroups), m_shots(std::move(shots)) {}

  HRESULT Update() override {
    const double now = SecondsSinceStart(), cpu = bench::CpuSeconds();
    if (m_nSteps == 1) m_firstPresent = now;  // the first frame was presented just before
    if (m_nSteps > 0) {
      const int frame = m_nSteps - 1;  // the frame that just ended
      const int g = (frame - kFadeFrames) / m_nFramesPerGroup;
      if (frame >= kFadeFrames && g < m_nGroups) {
        if (IsTimed(frame)) {
          m_timedSeconds += now - m_lastStep;
          ++m_nTimed;
          // The frame's draws were counted from its step to this one, its present included.
          platform::CountGLDraws(m_pd3dDevice, false);
          const platform::GLDrawCounts counts = platform::CountedGLDraws(m_pd3dDevice);
          Group& group = m_groups[g];
          group.draws += counts.draws - m_counted.draws;
          group.triangles += counts.triangles - m_counted.triangles;
          group.fragments = counts.fragments < 0 ? -1 : group.fragments + counts.fragments - m_counted.fragments;
          ++group.counted;
        } else {
          m_groups[g].seconds += now - m_lastStep;
          ++m_groups[g].frames;
          m_untimedCpuSeconds += cpu - m_lastCpu;
        }
      }
    }
    const int next = m_nSteps - kFadeFrames;  // frames into the measured part
    if (next >= 0 && next % m_nFramesPerGroup == 0 && next / m_nFramesPerGroup < m_nGroups) {
      m_cameraControl.m_shotEnd = 0;  // the selector chooses the next shot this frame
      m_groups.push_back({});
    }
    const bool bMeasured = next >= 0 && next / m_nFramesPerGroup < m_nGroups;
    platform::TimeGLEvents(m_pd3dDevice, bMeasured && IsTimed(m_nSteps));
    if (bMeasured && IsTimed(m_nSteps)) {
      m_counted = platform::CountedGLDraws(m_pd3dDevice);
      platform::CountGLDraws(m_pd3dDevice, true);
    }
    m_lastStep = now;
    m_lastCpu = cpu;
    ++m_nSteps;
    return CFellbrook::Update();
  }

  // Every other frame of a group has its passes timed apart, and counts for them alone.
  bool IsTimed(int frame) const { return (frame - kFadeFrames) % m_nFramesPerGroup % 2 == 1; }

  void AfterRender() override {
    const int frame = m_nSteps - 1;
    const int g = (frame - kFadeFrames) / m_nFramesPerGroup;
    if (frame < kFadeFrames || g >= m_nGroups) return;
    if (IsTimed(frame)) m_passTimes = platform::GLEventTimes(m_pd3dDevice);
    Group& group = m_groups[g];
    if (group.camera.empty() && m_cameraControl.m_pCurrentShot) {
      group.number = m_cameraControl.m_pCurrentShot->m_group;
      const Camera* pCamera = m_cameraControl.m_pCurrentShot->m_pCamera;
      group.camera = pCamera ? pCamera->m_name : "";
    }
    if ((frame - kFadeFrames) % m_nFramesPerGroup == m_nFramesPerGroup - 1 && !m_shots.empty()) SaveBackBuffer(g);
  }

  void SaveBackBuffer(int g) {
    IDirect3DSurface9* pBack = nullptr;
    if (FAILED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack))) return;
    D3DSURFACE_DESC desc{};
    pBack->GetDesc(&desc);
    IDirect3DSurface9* pCopy = nullptr;
    if (SUCCEEDED(m_pd3dDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                            &pCopy, nullptr))) {
      if (SUCCEEDED(m_pd3dDevice->GetRenderTargetData(pBack, pCopy))) {
        const fs::path file =
            m_shots / FormatString("%02d_group%02d_%s.png", g + 1, m_groups[g].number, m_groups[g].camera.c_str());
        D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_PNG, pCopy, nullptr, nullptr);
      }
      pCopy->Release();
    }
    pBack->Release();
  }

  struct Group {
    int number = 0;
    std::string camera;
    double seconds = 0;  // of its frames not timed apart
    int frames = 0;
    // Of its frames timed apart: draws, triangles and fragment-shader invocations (-1: unknown).
    std::uint64_t draws = 0, triangles = 0;
    std::int64_t fragments = 0;
    int counted = 0;
  };
  int m_nFramesPerGroup, m_nGroups;
  fs::path m_shots;
  std::vector<Group> m_groups;
  int m_nSteps = 0;
  double m_lastStep = 0, m_firstPresent = -1;
  double m_lastCpu = 0, m_untimedCpuSeconds = 0;
  double m_timedSeconds = 0;  // the frames with their passes timed apart
  int m_nTimed = 0;
  std::map<std::string, platform::GLEventTime> m_passTimes;  // by marker, as the last timed frame left them
  platform::GLDrawCounts m_counted;                           // as the counted frame began
};

}  // namespace

int main(int argc, char** argv) {
  const int nFramesPerGroup = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  const int nGroups = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
  const fs::path shots = argc > 3 ? fs::absolute(argv[3]) : fs::path();
  if (!shots.empty()) fs::create_directories(shots);

  const std::string glmark = FindOnPath("glmark2");
  if (glmark.empty()) {
    std::fprintf(stderr,
                 "glmark2 is missing: its \"terrain\" scene is the reference (scripts/deps.sh installs glmark2-x11)\n");
    return 1;
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no display: run under scripts/with-xvfb.sh\n");
    return 1;
  }

  // A fresh root with the benchmark's settings, and one monitor of its size.
  const fs::path dir = fs::temp_directory_path() / ("landscape_frame_" + std::to_string(getpid()));
  for (const char* sub : {"quillmere", "home", "run", "cwd"}) fs::create_directories(dir / sub);
  fs::permissions(dir / "run", fs::perms::owner_all);
  setenv("QUILLMERE_ROOT", (dir / "quillmere").c_str(), 1);
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("QUILLMERE_MESSAGEBOX", "log", 1);
  std::ofstream(dir / "monitors.txt") << "monitor M 0 0 " << kWidth << " " << kHeight << " 60 primary\n";
  // Sounds and music play as on a machine with a sound card, into OpenAL's null output.
  std::ofstream(dir / "alsoft.conf") << "[general]\ndrivers = null\n";
  setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
  setenv("QUILLMERE_MONITORS", (dir / "monitors.txt").c_str(), 1);
  fs::current_path(dir / "cwd");
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quillmere\\Fellbrook 3D Screensaver", "GraphicsQuality", "2: 4",
                      true);
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quillmere", "DisableAnalytics", "1", true);

  // Testing mode renders 25 frames per second of its first count: the fade-in, the groups and
  // the trailing frames, in one shot.
  const int nFrames = kFadeFrames + nGroups * nFramesPerGroup + kTrailingFrames;
  const int nSeconds = (nFrames + 24) / 25;
  double landscapeMs = 0;
  int nMeasured = 0;
  {
    CTimedLandscape app(FormatString("\"Fellbrook 3D Screensaver.exe\" /TESTINGMODE=1,%d,1", nSeconds), nFramesPerGroup,
                        nGroups, shots);
    const INT code = RunApplication(app, nullptr);
    if (code != 0 || static_cast<int>(app.m_groups.size()) != nGroups) {
      std::fprintf(stderr, "the renderer ended with %d after %d frames\n", code, app.m_nSteps);
      return 1;
    }
    std::printf("landscape, %d x %d, GraphicsQuality 4, %d frames per group:\n", kWidth, kHeight, nFramesPerGroup);
    double total = 0;
    for (size_t g = 0; g < app.m_groups.size(); ++g) {
      const auto& group = app.m_groups[g];
      std::printf("  group %2d (%s): %.1f fps\n", group.number, group.camera.c_str(), group.frames / group.seconds);
      if (group.counted) {
        const double n = group.counted;
        std::printf("    %.0f draws, %.0f triangles", group.draws / n, group.triangles / n);
        if (group.fragments >= 0)
          std::printf(", %.2f fragment-shader invocations per screen pixel", group.fragments / n / (kWidth * kHeight));
        std::printf(" a frame\n");
      }
      total += group.seconds;
      nMeasured += group.frames;
    }
    landscapeMs = total * 1000.0 / nMeasured;
    std::printf("overall: %.1f fps (%.1f ms a frame, CPU %.1f ms)\n", 1000.0 / landscapeMs, landscapeMs,
                app.m_untimedCpuSeconds * 1000.0 / nMeasured);
    std::printf("start to first presented frame: %.2f s\n", app.m_firstPresent);
    std::printf("peak resident memory: %.1f MiB\n", PeakKiB() / 1024.0);

    // The passes, from the frames timed apart: the clock, then the CPU time of every thread.
    const auto& times = app.m_passTimes;
    const double perFrame = app.m_nTimed ? 1000.0 / app.m_nTimed : 0.0;
    auto passMs = [&](std::initializer_list<const char*> names, bool cpu) {
      double seconds = 0;
      for (const char* name : names)
        if (auto it = times.find(name); it != times.end()) seconds += cpu ? it->second.cpuSeconds : it->second.seconds;
      return seconds * perFrame;
    };
    std::printf("passes, timed apart on %d frames of %.1f ms (ms a frame, then CPU ms of all threads):\n",
                app.m_nTimed, app.m_timedSeconds * perFrame);
    for (const auto& [name, t] : times)
      std::printf("  %-34s %6.1f %7.1f\n", name.c_str(), t.seconds * perFrame, t.cpuSeconds * perFrame);
    const std::initializer_list<const char*> river = {"Render_water_reflection_texture",
                                                      "Render_water_refraction_texture", "Blur_water_reflection",
                                                      "Render_water"};
    const std::initializer_list<const char*> waterfall = {"Render_waterfall_targets", "Render_waterfall"};
    std::printf("water passes: river %.1f ms, waterfall %.1f ms, together %.1f ms a frame (CPU %.1f ms)\n",
                passMs(river, false), passMs(waterfall, false), passMs(river, false) + passMs(waterfall, false),
                passMs(river, true) + passMs(waterfall, true));
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);

  const double referenceMs = GlmarkFrameMs(glmark);
  if (referenceMs <= 0) {
    std::fprintf(stderr, "glmark2 gave no frame time\n");
    return 1;
  }
  std::printf("glmark2 terrain, 1280 x 720: %.1f fps (%.1f ms a frame)\n", 1000.0 / referenceMs, referenceMs);
  std::printf("ratio %.2f\n", landscapeMs / referenceMs);
  return 0;
}
