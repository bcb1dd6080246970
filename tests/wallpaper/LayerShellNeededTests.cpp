// Under a Wayland compositor that offers no layer shell (GNOME's session), the wallpaper says in
// a message box that it needs one and starts no wallpaper. The compositor is a bare Wayland
// display of the test's own, serving on its thread, with shared memory as its only global.

#include "Desktop.h"

#include <wayland-server.h>

#include <cstdlib>
#include <thread>

#include "ForkedChild.h"
#include "InProcess.h"
#include "Platform/MessageBox.h"
#include "SoundOutput.h"

namespace wallpaper {
namespace {

constexpr int kPassed = 42;

TEST(WallpaperOnWayland, WithoutTheLayerShellSaysSoInAMessageBoxAndDoesNotStart) {
  PrivateDisplay display(false, "640x480");
  ASSERT_TRUE(display.Ready());
  const fs::path dir = fbtest::FreshDir("no-layer-shell");
  const fbtest::ChildEnd end = fbtest::RunInChild([&] {
    for (const char* sub : {"quillmere", "home", "run"}) fs::create_directories(dir / sub);
    chmod((dir / "run").c_str(), 0700);
    setenv("DISPLAY", display.Name().c_str(), 1);
    setenv("QUILLMERE_ROOT", (dir / "quillmere").c_str(), 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    unsetenv("QUILLMERE_DISPLAY_SYSTEM");
    fbtest::UseSoundOutput("null");
    fs::current_path(dir);
    wl_display* compositor = wl_display_create();
    wl_display_init_shm(compositor);
    const char* socket = compositor ? wl_display_add_socket_auto(compositor) : nullptr;
    if (!socket) std::_Exit(2);
    setenv("WAYLAND_DISPLAY", socket, 1);
    std::thread serving([&] { wl_display_run(compositor); });
    const fs::path factsFile = dir / "facts";
    setenv("PROBE_FACTS", factsFile.c_str(), 1);

    const int code = RunProbeInProcess([] {});
    wl_display_terminate(compositor);
    serving.join();
    const std::string boxes = ReadAll(platform::MessageBoxLogPath());
    bool ok = true;
    if (boxes.find("needs a Wayland compositor with the layer shell") == std::string::npos) {
      std::fprintf(stderr, "no message box about the layer shell: %s\n", boxes.c_str());
      ok = false;
    }
    if (ReadAll(factsFile).find("running=1") != std::string::npos) {
      std::fprintf(stderr, "the wallpaper started (exit code %d)\n", code);
      ok = false;
    }
    std::_Exit(ok ? kPassed : 1);
  });
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
}

}  // namespace
}  // namespace wallpaper
