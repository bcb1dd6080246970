// The X server goes away under a running renderer (a session that ends takes it along): in
// either mode the renderer ends within seconds with exit code 1, says why in its log, leaves no
// dump and starts nothing again, neither the error report nor itself.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "PrivateXServer.h"
#include "Sandbox.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace {

namespace fs = std::filesystem;
using fbtest::ReadAll;
using fbtest::Renderer;
using fbtest::Sandbox;

// Far above the moment it takes (the event reader sees the connection close at once), far
// below the patience that a hang would run into.
constexpr std::chrono::seconds kFewSeconds{10};

TEST(DisplayLoss, TheRendererEndsSayingWhyWithoutDumpOrRelaunch) {
  // A relaunch would be orphaned by the ending renderer; this process adopts it and sees it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const struct Row {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {{"screensaver", {}}, {"wallpaper", {"/w"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fbtest::PrivateXServer server;
    ASSERT_TRUE(server.Ready());
    Sandbox box;
    const fs::path commandLines = box.dir / "command-lines";
    Renderer r(box, row.name, row.args,
               {"DISPLAY=" + server.Name(), "PROBE_COMMAND_LINES=" + commandLines.string()});
    ASSERT_TRUE(r.DrawsFrames(2)) << r.Output();

    server.End();
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(r.Wait(kFewSeconds)) << "still running after the server went away";
    EXPECT_TRUE(WIFEXITED(r.status)) << "ended by signal " << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0);
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - gone, kFewSeconds);

    const std::string log = ReadAll(box.SystemDir() / "Fellbrook.log");
    EXPECT_NE(log.find("The connection to the display " + server.Name() + " was lost (the X server went away); exiting.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(r.Output().find("the connection to the X display " + server.Name() + " was lost"), std::string::npos)
        << r.Output();
    EXPECT_FALSE(fs::exists(box.root / "drive_c" / "temp" / "minidump.dmp"));
    const std::string starts = ReadAll(commandLines);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << starts;
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a process the renderer started is still around";
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
