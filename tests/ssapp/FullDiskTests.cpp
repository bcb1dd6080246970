// A full disk under the maker-wide root, which holds the log and the registry hives (a small
// tmpfs mounted there, filled): the renderer runs and ends as always and says that its log
// cannot be written; the settings stored before stay whole and readable.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "TestRoot.h"

namespace {

namespace fs = std::filesystem;
using fbtest::ReadAll;
using fbtest::Renderer;
using fbtest::Sandbox;

// A tmpfs of the given size mounted over a folder while it lives.
struct SmallDisk {
  SmallDisk(const fs::path& folder, const char* size) : at(folder) {
    const std::string options = std::string("size=") + size + ",mode=755";
    mounted = mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted) why = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) umount2(at.c_str(), MNT_DETACH);
  }
  // Fills what is left with one file; false when the disk never said it was full.
  bool Fill() const {
    const int fd = open((at / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'x');
    ssize_t n;
    while ((n = write(fd, block.data(), block.size())) > 0) {
    }
    const bool full = n < 0 && errno == ENOSPC;
    // The last partial block too: not a byte is left.
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    return full;
  }
  void Empty() const { fs::remove(at / "filler"); }

  fs::path at;
  bool mounted = false;
  std::string why;
};

std::string SettingsKey(const Sandbox& box) {
  const pid_t pid = box.Start(fbtest::BuildPath("bin/fellbrook-reg"),
                              {"query", "HKLM\\Software\\Quillmere\\Fellbrook 3D Screensaver"}, {}, box.dir / "query.out");
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReadAll(box.dir / "query.out") : "<unreadable>";
}

TEST(FullDisk, TheRendererRunsOnSaysSoAndTheStoredSettingsStay) {
  if (geteuid() != 0) GTEST_SKIP() << "a full disk is a small tmpfs mounted over the root, and mounting needs root";
  Sandbox box;
  SmallDisk disk(box.root, "1m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs failed: " << disk.why;
  box.Setting("SoundsVolumePercentage", "2: 33");
  box.Setting("GammaControl", "2: 60");
  const std::string before = SettingsKey(box);
  ASSERT_NE(before.find("2: 33"), std::string::npos) << before;
  ASSERT_TRUE(disk.Fill());

  Renderer r(box, "probe", {}, {"PROBE_FRAMES=3"});
  ASSERT_TRUE(r.Wait()) << r.Output();
  EXPECT_EQ(r.ExitCode(), 0) << r.Output();
  std::map<std::string, std::string> facts = r.Facts();
  EXPECT_EQ(facts["GammaControl"], "60") << "the stored settings are read on a full disk";
  EXPECT_NE(r.Output().find("Fellbrook.log cannot be written (No space left on device)"), std::string::npos)
      << r.Output();
  EXPECT_EQ(SettingsKey(box), before) << "while the disk is full";

  disk.Empty();
  EXPECT_EQ(SettingsKey(box), before) << "once there is room again";
}

}  // namespace
