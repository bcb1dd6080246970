// Without a display: windows live inside the process, and messages, timers, texts and the
// registered numbers work as with one.

#include <gtest/gtest.h>

#include "Platform/Cursor.h"
#include "Platform/Errors.h"
#include "Platform/Messages.h"
#include "Platform/Painting.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "Recorder.h"

#include <cstdlib>

using namespace wintest;

namespace {

// Before any test (and before the layer first looks for the display).
const bool g_noDisplay = [] {
  // Runs while the program starts, before main. The environment belongs to the whole process, so
  // tests that need a display cannot share a program with these.
  unsetenv("DISPLAY");
  return true;
}();

}  // namespace

TEST(WithoutDisplay, WindowsLiveInsideTheProcess) {
  ASSERT_TRUE(g_noDisplay);
  EXPECT_EQ(platform::XDisplay(), nullptr);
  Recorder::Instance().Clear();
  RegisterRecordingClass("LocalTest");
  HWND w = CreateWindowExA(0, "LocalTest", "local", WS_POPUP | WS_VISIBLE, 10, 20, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // Zero stands for a window with no X window behind it.
  EXPECT_EQ(platform::XWindowOf(w), 0u);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(IsWindowVisible(w));
  // Nothing was pumped since the creation: with no server to wait for, the window is shown and
  // activated inside CreateWindowExA.
  EXPECT_EQ(Recorder::Instance().Sequence({WM_CREATE, WM_SHOWWINDOW, WM_ACTIVATE}, w),
            (std::vector<UINT>{WM_CREATE, WM_SHOWWINDOW, WM_ACTIVATE}));
  EXPECT_EQ(GetForegroundWindow(), w);
  RECT r;
  ASSERT_TRUE(GetWindowRect(w, &r));
  // Left edge 10 plus width 300.
  EXPECT_EQ(r.right, 310);
  // Class and title are both matched without regard to case.
  EXPECT_EQ(FindWindowA("localtest", "LOCAL"), w);
  EXPECT_EQ(GetTopWindow(nullptr), w);
  HWND child = CreateWindowExA(0, "LocalTest", "", WS_CHILD, 1, 2, 3, 4, w, nullptr, nullptr, nullptr);
  EXPECT_EQ(GetWindow(w, GW_CHILD), child);
  EXPECT_EQ(GetParent(child), w);
  char name[32];
  // The length of "LocalTest" without its terminating zero.
  EXPECT_EQ(GetClassNameA(child, name, sizeof name), 9);

  Recorder::Instance().Clear();
  // Three sources are set going before one wait: a repaint, a posted broadcast and a timer, so the
  // pump must serve them all.
  InvalidateRect(w, nullptr, FALSE);
  const UINT reload = RegisterWindowMessageA("QuillmereReloadRegInfoMessage");
  EXPECT_GE(reload, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("QUILLMEREreloadRegInfoMessage"), reload);
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, reload, 3, 4));
  SetTimer(w, 1, 20, nullptr);
  EXPECT_TRUE(PumpUntil([&] {
    return !Recorder::Instance().Of(WM_TIMER, w).empty() && !Recorder::Instance().Of(WM_PAINT, w).empty() &&
           !Recorder::Instance().Of(reload, w).empty();
  }));
  EXPECT_EQ(Recorder::Instance().Of(reload, w)[0].lParam, 4);
  EXPECT_TRUE(Recorder::Instance().Of(reload, child).empty());  // top-level windows only

  POINT p;
  EXPECT_FALSE(GetCursorPos(&p));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(DestroyWindow(w));
  // Destroying a window destroys its children with it.
  EXPECT_FALSE(IsWindow(child));
}

// $XSCREENSAVER_WINDOW as daemons set it: decimal or "0x" hex; anything else names no window.
TEST(HostWindowId, DecimalOrHexAndNothingElse) {
  const struct {
    const char* text;
    bool ok;
    // The first three rows are one id in three spellings, as 0x1a00007 is 27262983. X ids leave
    // the top three of 32 bits clear, so 0x1FFFFFFF is the last one accepted and 0x20000000 the
    // first refused.
    unsigned long id;
  } cases[] = {
      {"0x1a00007", true, 0x1a00007}, {"0X1A00007", true, 0x1a00007}, {"27262983", true, 27262983},
      {"0x1FFFFFFF", true, 0x1FFFFFFF}, {"", false, 0},  {"0x", false, 0},        {"0", false, 0},
      {"0x0", false, 0},               {"12ab", false, 0}, {"0x12g4", false, 0}, {" 123", false, 0},
      {"123 ", false, 0},              {"-5", false, 0},  {"0x20000000", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    unsigned long id = 0;
    EXPECT_EQ(platform::ParseWindowId(c.text, &id), c.ok) << '"' << c.text << '"';
    // On a refusal the content of id is not checked, so callers should go by the return value.
    if (c.ok) EXPECT_EQ(id, c.id) << c.text;
  }
  // The output pointer is null as well, so the refusal must come before anything is written.
  EXPECT_FALSE(platform::ParseWindowId(nullptr, nullptr));
}
