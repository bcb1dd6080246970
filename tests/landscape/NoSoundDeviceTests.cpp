// No sound device (OpenAL's configuration names no driver there is, as on a machine without
// audio, Xvfb's case): the renderer, as screensaver and as wallpaper, loads the landscape, draws
// and ends as always, silently, and logs the failed set-up when it sets the sounds and the music
// up, never per frame: a run of many frames logs it exactly as often as a run of a few.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RendererRun.h"
#include "SoundOutput.h"

namespace {

using namespace renderertest;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(NoSoundDevice, TheLandscapeAndTheWallpaperRunSilentlyAndLogTheFailureOnlyAtSetUp) {
  fbtest::UseSoundOutput("no-such-driver");
  // Testing mode's middle number is seconds of scene time before the shot, 25 frames each.
  for (const bool bWallpaper : {false, true}) {
    const std::string name = bWallpaper ? "wallpaper" : "landscape";
    SCOPED_TRACE(name);
    auto args = [&](const char* testing) {
      return bWallpaper ? std::vector<std::string>{"/w", testing} : std::vector<std::string>{testing};
    };
    const RendererRun few = RunRenderer(name + "_few", args("/TESTINGMODE=1,1,1"));
    const RendererRun many = RunRenderer(name + "_many", args("/TESTINGMODE=1,3,1"));
    ASSERT_EQ(few.nExitCode, 0) << few.output;
    ASSERT_EQ(many.nExitCode, 0) << many.output;
    const std::string a = ReadAll(few.log), b = ReadAll(many.log);
    EXPECT_TRUE(std::filesystem::exists(many.cwd / "Fellbrook01.jpg")) << "it drew";
    EXPECT_GE(Count(a, "InitDirectSound error: DirectSoundCreate8 returned DSERR_NODRIVER\n"), 1) << a;
    for (const char* line : {"InitDirectSound error", "SoundObject error", "DSERR_"})
      EXPECT_EQ(Count(b, line), Count(a, line)) << line << "\n" << b;
  }
}

}  // namespace
