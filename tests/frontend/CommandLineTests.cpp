// The screensaver file's command line as one table, and the dispatch of every mode.

#include <gtest/gtest.h>

#include <string>

#include "FrontendMain.h"
#include "SaverCommandLine.h"

namespace {

// Puts every row of one table through the parser alone and then through RunSaverCommand with
// counting actions, so a new row is checked at both levels. The counts and the handle pass through
// g_seen, which has to be cleared before each dispatch.
struct Row {
  const char* text;
  SaverMode mode;
  uint32_t hWindow;
};

// The quoted path holds " -p " itself, so that row fails if a switch is looked for inside the
// quotes: it must give 99 from the /p behind them.
const Row kRows[] = {
    {"", SAVER_MODE_SETTINGS, 0},
    {"scr.scr", SAVER_MODE_SETTINGS, 0},
    {"scr.scr /c:1234", SAVER_MODE_SETTINGS, 1234},
    {"scr.scr -C 1234", SAVER_MODE_SETTINGS, 1234},
    {"scr.scr /c", SAVER_MODE_SETTINGS, 0},
    {"scr.scr /s", SAVER_MODE_RUN, 0},
    {"scr.scr /x", SAVER_MODE_RUN, 0},
    {"scr.scr /t", SAVER_MODE_NONE, 0},
    {"scr.scr /a 77", SAVER_MODE_PASSWORD, 77},
    {"\"C:\\Program Files\\My -p Saver\\scr.scr\" /p 99", SAVER_MODE_PREVIEW, 99},
    {"scr.scr  /p 5", SAVER_MODE_PREVIEW, 5},
    {"scr.scr /p:1234", SAVER_MODE_PREVIEW, 1234},
    {"scr.scr -P1234", SAVER_MODE_PREVIEW, 1234},
};

// What the replaced actions saw.
struct Seen {
  int settings = 0, preview = 0, run = 0, password = 0;
  HWND hWindow = nullptr;
};
Seen g_seen;

// The run and password actions take no window, so they leave g_seen.hWindow null.
const SaverModeActions kRecording{
    [](HINSTANCE, HWND owner) { ++g_seen.settings, g_seen.hWindow = owner; },
    [](HINSTANCE, HWND parent) { ++g_seen.preview, g_seen.hWindow = parent; },
    [] { ++g_seen.run; },
    [] { ++g_seen.password; },
};

}  // namespace

TEST(SaverCommandLine, ModeAndHandleOfEachForm) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    const SaverCommand command = ParseSaverCommandLine(row.text);
    EXPECT_EQ(command.mode, row.mode);
    EXPECT_EQ(command.hWindow, row.hWindow);
  }
}

// Each command line runs exactly the one action of its mode, with its handle, and gives 0.
TEST(SaverCommandLine, EveryModeIsDispatchedOnce) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.text);
    // Otherwise counts would add up over the rows and an earlier row's handle could pass for this
    // one's.
    g_seen = {};
    EXPECT_EQ(RunSaverCommand(nullptr, row.text, kRecording), 0);
    // All four counts are compared, so a second action shows up too; for /t each must be 0.
    EXPECT_EQ(g_seen.settings, row.mode == SAVER_MODE_SETTINGS ? 1 : 0);
    EXPECT_EQ(g_seen.preview, row.mode == SAVER_MODE_PREVIEW ? 1 : 0);
    EXPECT_EQ(g_seen.run, row.mode == SAVER_MODE_RUN ? 1 : 0);
    EXPECT_EQ(g_seen.password, row.mode == SAVER_MODE_PASSWORD ? 1 : 0);
    // The password row parses to 77, but its action is given no handle to compare.
    if (row.mode == SAVER_MODE_SETTINGS || row.mode == SAVER_MODE_PREVIEW) {
      EXPECT_EQ(g_seen.hWindow, reinterpret_cast<HWND>(static_cast<uintptr_t>(row.hWindow)));
    }
  }
}
