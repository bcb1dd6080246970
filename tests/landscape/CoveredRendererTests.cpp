// The renderer program under a window that covers all of it, on an X server of the test's own:
// the wallpaper's process falls nearly idle while covered and draws again once shown, and a run
// covered for its first seconds shows afterwards the picture of a run never covered.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "PrivateXServer.h"
#include "RendererRun.h"
#include "Waiting.h"

namespace renderertest {
namespace {

// The renderer started on display, in a fresh root of its own; SIGTERM at the end (it ends then).
class Renderer {
 public:
  Renderer(const std::string& name, const std::string& display, const std::vector<std::string>& args) {
    const fs::path dir = fbtest::FreshDir(name);
    cwd = dir / "cwd";
    m_output = dir / "output.txt";
    pid = StartRenderer(dir, fbtest::BuildPath("bin/Fellbrook 3D Screensaver.exe"), args, display);
  }
  ~Renderer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Waits for its exit (after SIGTERM when asked); its exit code, -1 when it had to be killed.
  int End(bool terminate) {
    if (terminate) kill(pid, SIGTERM);
    int status = 0;
    const bool ended = fbtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::minutes(10));
    if (!ended) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Output() const { return ReadAll(m_output); }
  // Processor seconds (user and system) the process has used.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // Its share of one core over the next `seconds` of wall time.
  double CoreShare(double seconds) const {
    const auto start = std::chrono::steady_clock::now();
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // the interval measured
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (CpuSeconds() - before) / wall;
  }

  pid_t pid = -1;
  fs::path cwd;

 private:
  fs::path m_output;
};

// The viewable top-level windows of process pid.
std::vector<Window> WindowsOf(Display* dpy, pid_t pid) {
  std::vector<Window> out;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) return out;
  const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  for (unsigned i = 0; i < n; ++i) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XWindowAttributes a;
    if (XGetWindowProperty(dpy, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid &&
        XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable)
      out.push_back(kids[i]);
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return out;
}

// A strip of the window's middle as the screen shows it.
std::vector<unsigned long> Strip(Display* dpy, Window w) {
  std::vector<unsigned long> out;
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return out;
  XImage* image = XGetImage(dpy, w, 0, a.height / 2, static_cast<unsigned>(a.width), 8, AllPlanes, ZPixmap);
  if (!image) return out;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < a.width; ++x) out.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return out;
}

// Waits until the window's picture changes: frames are being shown.
bool Animates(Display* dpy, Window w, std::chrono::milliseconds patience) {
  const std::vector<unsigned long> first = Strip(dpy, w);
  return fbtest::WaitUntil([&] { return Strip(dpy, w) != first; }, patience);
}

// The topmost child of the root.
Window TopWindow(Display* dpy) {
  Window root, parent, *kids = nullptr, top = 0;
  unsigned n = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n) && n) top = kids[n - 1];
  if (kids) XFree(kids);
  return top;
}

// A window over the whole screen, above everything.
Window Cover(Display* dpy) {
  XSetWindowAttributes attr{};
  attr.override_redirect = True;
  attr.background_pixel = 0x808080;
  const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(DisplayWidth(dpy, 0)),
                                 static_cast<unsigned>(DisplayHeight(dpy, 0)), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attr);
  XMapRaised(dpy, w);
  XSync(dpy, False);
  return w;
}

double Psnr(const Picture& a, const Picture& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.rgb.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The loading of the landscape on llvmpipe takes its time.
constexpr auto kLoading = std::chrono::minutes(5);

// A shot with neither the sun nor a halo in view: a frame that asks whether the sun shows is
// drawn even while covered, since its occlusion query must count what the frame would show.
constexpr char kShotWithoutQueries[] = "Camera11_r_0_01";

// The wallpaper at 1280 x 720, holding that shot: covered by a window over the whole screen, its
// process takes less of the processor than shown (the aim is 15 % of a core; the figures are
// printed); shown again, it draws frames again.
TEST(CoveredRenderer, TheWallpaperCostsLessWhileCoveredAndDrawsOnceShown) {
  setenv("QUILLMERE_SHOT", (std::string(kShotWithoutQueries) + ",6").c_str(), 1);
  fbtest::PrivateXServer server("1280x720");
  ASSERT_TRUE(server.Ready());
  Display* dpy = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(dpy, nullptr);
  Renderer renderer("wallpaper", server.Name(), {"/w"});
  std::vector<Window> windows;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return !(windows = WindowsOf(dpy, renderer.pid)).empty(); }, kLoading))
      << renderer.Output();
  const Window wallpaper = windows.front();
  ASSERT_TRUE(Animates(dpy, wallpaper, kLoading)) << "the wallpaper shows frames";
  // The scene, not the loading screen: its picture keeps changing for as long as it is looked at.
  ASSERT_TRUE(Animates(dpy, wallpaper, fbtest::kPatience));
  const double shown = renderer.CoreShare(5);

  const Window cover = Cover(dpy);
  double covered = 1e9, best = 1e9;
  // The renderer learns of the cover at its next frame: measured until an interval meets the aim.
  fbtest::WaitUntil(
      [&] {
        covered = renderer.CoreShare(3);
        best = std::min(best, covered);
        return covered < 0.15;
      },
      std::chrono::seconds(60));
  std::printf("renderer CPU at 1280x720: shown %.0f %% of a core, covered %.0f %% (aim: below 15 %%)\n", shown * 100,
              best * 100);
  EXPECT_LT(best, shown);

  XUnmapWindow(dpy, cover);
  XSync(dpy, False);
  EXPECT_TRUE(Animates(dpy, wallpaper, fbtest::kPatience)) << "frames again once shown";
  EXPECT_EQ(renderer.End(true), 0) << renderer.Output();
  XCloseDisplay(dpy);
  unsetenv("QUILLMERE_SHOT");
}

// Two runs in testing mode holding the shot without queries, the second covered until its first
// shot: its second shot is the picture the first run saved, and its first is not (nothing was
// drawn for it).
TEST(CoveredRenderer, AfterTheCoverGoesThePictureIsTheOneNeverCoveredShows) {
  const std::vector<std::string> args{"/TESTINGMODE=2,4,4"};
  setenv("QUILLMERE_SHOT", (std::string(kShotWithoutQueries) + ",6").c_str(), 1);
  std::map<std::string, std::vector<Picture>> shots;
  for (const bool bCover : {false, true}) {
    SCOPED_TRACE(bCover ? "covered" : "never covered");
    fbtest::PrivateXServer server("1280x720");
    ASSERT_TRUE(server.Ready());
    Display* dpy = XOpenDisplay(server.Name().c_str());
    ASSERT_NE(dpy, nullptr);
    Renderer renderer(bCover ? "covered" : "shown", server.Name(), args);
    if (bCover) {
      ASSERT_TRUE(fbtest::WaitUntil([&] { return !WindowsOf(dpy, renderer.pid).empty(); }, kLoading))
          << renderer.Output();
      const Window cover = Cover(dpy);
      // The full-screen window raises itself once its device is made: the cover stays on top, as
      // a window manager keeps a full-screen window above.
      ASSERT_TRUE(fbtest::WaitUntil(
          [&] {
            if (TopWindow(dpy) != cover) {
              XRaiseWindow(dpy, cover);
              XSync(dpy, False);
            }
            return fs::exists(renderer.cwd / "Fellbrook01.jpg");
          },
          kLoading))
          << renderer.Output();
      XUnmapWindow(dpy, cover);
      XSync(dpy, False);
    }
    ASSERT_EQ(renderer.End(false), 0) << renderer.Output();
    for (const char* shot : {"Fellbrook01.jpg", "Fellbrook02.jpg"}) {
      shots[bCover ? "covered" : "shown"].push_back(Load(renderer.cwd / shot));
      ASSERT_FALSE(shots[bCover ? "covered" : "shown"].back().rgb.empty()) << shot;
    }
    XCloseDisplay(dpy);
  }
  unsetenv("QUILLMERE_SHOT");
  const double after = Psnr(shots["shown"][1], shots["covered"][1]);
  const double during = Psnr(shots["shown"][0], shots["covered"][0]);
  std::printf("PSNR against the run never covered: while covered %.1f dB, after %.1f dB\n", during, after);
  EXPECT_GE(after, 40.0);
  EXPECT_LT(during, 40.0) << "the covered run drew its first shot's frame: the cover did not take";
}

}  // namespace
}  // namespace renderertest
