// Popup menus tracked from short-lived threads and answered through XTest.

#include <gtest/gtest.h>

#include "Platform/DialogTesting.h"
#include "Platform/Menus.h"
#include "Platform/Messages.h"
#include "Platform/Window.h"
#include "Waiting.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

namespace pt = platform::testing;

// Opens popup menus with TrackPopupMenu and answers them with fake X input. Track() builds the
// same five-entry menu on a thread that blocks in the call, waits until the reported menu
// rectangle has a width, runs the test's callback, then joins the thread and returns the call's
// result. The join needs the menu to close, so each callback ends with Return or Escape.
class PopupMenus : public ::testing::Test {
 protected:
  void SetUp() override { m_dpy = XOpenDisplay(nullptr); }
  void TearDown() override { XCloseDisplay(m_dpy); }

  void Key(KeySym key) {
    XTestFakeKeyEvent(m_dpy, XKeysymToKeycode(m_dpy, key), True, 0);
    XTestFakeKeyEvent(m_dpy, XKeysymToKeycode(m_dpy, key), False, 0);
    XSync(m_dpy, False);
  }
  // Tracks the tray-like menu on a thread of its own at (x, y); user() acts once it shows.
  BOOL Track(int x, int y, UINT flags, HWND owner, const std::function<void(const RECT&)>& user) {
    std::atomic<BOOL> result{-1};
    std::thread menuThread([&] {
      HMENU menu = CreatePopupMenu();
      AppendMenuA(menu, MF_STRING | MF_GRAYED | MF_DISABLED, 1002, "Start");
      AppendMenuA(menu, MF_STRING, 1003, "Stop");
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(menu, MF_STRING, 1007, "Restart");
      AppendMenuA(menu, MF_STRING | MF_CHECKED, 1008, "Enable sounds");
      EXPECT_EQ(GetMenuItemCount(menu), 5);
      result = TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
      EXPECT_TRUE(DestroyMenu(menu));
    });
    RECT shown{};
    EXPECT_TRUE(fbtest::WaitUntil([&] {
      shown = pt::OpenMenuRect();
      return shown.right > shown.left;
    }));
    user(shown);
    menuThread.join();
    return result;
  }

  Display* m_dpy;
};

TEST_F(PopupMenus, KeysChooseAnIdAndEscDismisses) {
  EXPECT_EQ(Track(100, 100, TPM_RETURNCMD | TPM_NONOTIFY, nullptr, [&](const RECT&) { Key(XK_Down), Key(XK_Return); }),
            1003);  // the greyed first item is passed over
  EXPECT_EQ(Track(100, 100, TPM_RETURNCMD, nullptr, [&](const RECT&) { Key(XK_Down), Key(XK_Down), Key(XK_Return); }),
            1007);  // and so is the separator
  // With TPM_RETURNCMD the result is the chosen id, and 0 means that nothing was chosen.
  EXPECT_EQ(Track(100, 100, TPM_RETURNCMD, nullptr, [&](const RECT&) { Key(XK_Escape); }), 0);
}

TEST_F(PopupMenus, AGreyedItemCannotBeChosenAndTheMenuStaysOnTheScreen) {
  // The point is the last pixel of a 1280 x 1024 screen, so a menu opened downwards from it would
  // leave the screen. A RECT's right and bottom lie one past its last pixel, which is why 1280 and
  // 1024 are still allowed.
  EXPECT_EQ(Track(1279, 1023, TPM_RETURNCMD | TPM_RIGHTALIGN, nullptr,
                  [&](const RECT& r) {
                    EXPECT_LE(r.right, 1280);
                    EXPECT_LE(r.bottom, 1024);
                    EXPECT_GE(r.left, 0);
                    EXPECT_GE(r.top, 0);
                    // A click on the greyed first item leaves the menu open.
                    XTestFakeMotionEvent(m_dpy, -1, (r.left + r.right) / 2, r.top + 12, 0);
                    XTestFakeButtonEvent(m_dpy, 1, True, 0);
                    XTestFakeButtonEvent(m_dpy, 1, False, 0);
                    XSync(m_dpy, False);
                    // Had the click chosen the greyed item, Track would give 1002 and not 0.
                    Key(XK_Escape);
                  }),
            0);
}

TEST_F(PopupMenus, WithoutReturnCmdTheChoiceIsPostedToTheOwner) {
  HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  // Here the result only says whether something was chosen; the id travels in the WM_COMMAND
  // message.
  EXPECT_TRUE(Track(50, 50, 0, owner, [&](const RECT&) { Key(XK_Down), Key(XK_Return); }));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1003u);
  EXPECT_EQ(msg.lParam, 0);
  EXPECT_FALSE(Track(50, 50, 0, owner, [&](const RECT&) { Key(XK_Escape); }));
  // PM_REMOVE took the first message off the queue, so one found here could only come from the
  // dismissed menu.
  EXPECT_FALSE(PeekMessageA(&msg, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  DestroyWindow(owner);
}

}  // namespace
