// Keyboard and mouse input injected with XTest, as another program or the user would make it,
// arriving as window messages; activation, key state and the cursor.

#include <gtest/gtest.h>

#include "Platform/Cursor.h"
#include "Platform/Keyboard.h"
#include "Platform/Messages.h"
#include "Platform/X11Display.h"
#include "Recorder.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>

using namespace wintest;

namespace {

// The user's hands: a connection of its own that injects input.
struct Hands {
  Display* dpy = XOpenDisplay(nullptr);
  ~Hands() { XCloseDisplay(dpy); }
  void Key(KeySym sym, bool down) {
    // XTest takes keycodes, not symbols, so only the physical key is chosen: XK_c gives "c" or "C"
    // depending on Shift and Caps Lock at that moment.
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0);
    // Returns once the server has taken the event, so a caller may read the physical state at
    // once; the window messages still need pumping.
    XSync(dpy, False);
  }
  void Tap(KeySym sym) {
    Key(sym, true);
    Key(sym, false);
  }
  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XSync(dpy, False);
  }
  void Click(unsigned button) {
    // Press and release go out together. X has no wheel events of its own: buttons 4 and 5 stand
    // for one notch up and down.
    XTestFakeButtonEvent(dpy, button, True, 0);
    XTestFakeButtonEvent(dpy, button, False, 0);
    XSync(dpy, False);
  }
};

// Gives each test a fresh, visible and focused window with its client area at (50, 60), the
// pointer away from it at (0, 0) and an empty record. Tests inject through m_hands, pump until the
// expected message is recorded, then look at its parameters.
class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(platform::XDisplay(), nullptr);
    Recorder::Instance().Clear();
    RegisterRecordingClass("InputTest");
    m_hwnd = CreateWindowExA(0, "InputTest", "input", WS_POPUP | WS_VISIBLE, 50, 60, 200, 150, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(m_hwnd, nullptr);
    // Focus comes from the server some time after the window is shown, and keys injected before
    // that would go elsewhere.
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == m_hwnd; })) << "the shown window did not get the focus";
    m_hands.MoveTo(0, 0);
    // Messages left over from showing the window and moving the pointer are let in here, so that
    // the Clear below removes them.
    Pump(50);
    Recorder::Instance().Clear();
  }
  void TearDown() override {
    // A test may have closed the window itself, as the Alt+F4 one does.
    if (IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
    Pump(20);
  }
  // Waits until the window got msg count times.
  bool Got(UINT msg, size_t count = 1) {
    // Counts from the last Clear, including what was recorded before the call, so clear first when
    // waiting for a repeat of a message.
    return PumpUntil([&] { return Recorder::Instance().Of(msg, m_hwnd).size() >= count; });
  }
  HWND m_hwnd = nullptr;
  Hands m_hands;
};

}  // namespace

TEST_F(Input, ShowingActivatesAndAnotherProgramsFocusDeactivates) {
  // The fixture's window is already active; a new one is needed to record the activation from its
  // start.
  DestroyWindow(m_hwnd);
  Recorder::Instance().Clear();
  m_hwnd = CreateWindowExA(0, "InputTest", "input", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_TRUE(Got(WM_SETFOCUS));
  EXPECT_EQ(Recorder::Instance().Sequence({WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}, m_hwnd),
            (std::vector<UINT>{WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
  EXPECT_EQ(Recorder::Instance().Of(WM_ACTIVATEAPP, m_hwnd)[0].wParam, static_cast<WPARAM>(TRUE));
  // The low word holds the activation state; the high word tells whether the window is minimized.
  EXPECT_EQ(LOWORD(Recorder::Instance().Of(WM_ACTIVATE, m_hwnd)[0].wParam), WA_ACTIVE);
  EXPECT_EQ(GetForegroundWindow(), m_hwnd);
  EXPECT_EQ(GetActiveWindow(), m_hwnd);

  // Another program takes the focus: the application is deactivated.
  Display* other = m_hands.dpy;
  ::Window theirs = XCreateSimpleWindow(other, DefaultRootWindow(other), 300, 300, 40, 40, 0, 0, 0);
  // X refuses the focus to a window that is not viewable, so it is mapped, and the mapping synced,
  // beforehand.
  XMapWindow(other, theirs);
  XSync(other, False);
  for (int i = 0; i < 100 && !XSetInputFocus(other, theirs, RevertToParent, CurrentTime); ++i) {
  }
  XSync(other, False);
  ASSERT_TRUE(PumpUntil([&] {
    // The record still holds the WM_ACTIVATEAPP with TRUE from the activation, so the wait looks
    // for one with FALSE.
    for (const Seen& s : Recorder::Instance().Of(WM_ACTIVATEAPP, m_hwnd))
      if (s.wParam == FALSE) return true;
    return false;
  }));
  EXPECT_EQ(LOWORD(Recorder::Instance().Of(WM_ACTIVATE, m_hwnd).back().wParam), WA_INACTIVE);
  // A window of another program is represented by its X id cast to HWND. GetActiveWindow covers
  // this program's windows alone and so gives null.
  EXPECT_EQ(GetForegroundWindow(), reinterpret_cast<HWND>(theirs));
  EXPECT_EQ(GetActiveWindow(), nullptr);
  XDestroyWindow(other, theirs);
  XSync(other, False);
  // SetForegroundWindow takes it back.
  Recorder::Instance().Clear();
  // The Clear before this matters: the WM_SETFOCUS of the first activation would otherwise satisfy
  // the wait.
  EXPECT_TRUE(SetForegroundWindow(m_hwnd));
  EXPECT_TRUE(Got(WM_SETFOCUS));
  EXPECT_EQ(GetForegroundWindow(), m_hwnd);
}

TEST_F(Input, KeysArriveWithTheirVirtualKeysScanCodesAndSides) {
  struct Case {
    KeySym sym;
    WPARAM vk;
    // Expected in bit 24 of lParam. It tells right Ctrl from left, but not right Shift from left,
    // as neither Shift key is extended.
    bool extended;
    int sideDown;  // a left / right key that GetKeyState shows down during its WM_KEYDOWN
    int sideUp;
  } cases[] = {
      {XK_a, 'A', false, 0, 0},
      {XK_7, '7', false, 0, 0},
      {XK_F1, VK_F1, false, 0, 0},
      {XK_Escape, VK_ESCAPE, false, 0, 0},
      {XK_Print, VK_SNAPSHOT, true, 0, 0},
      {XK_Left, VK_LEFT, true, 0, 0},
      {XK_KP_Enter, VK_RETURN, true, 0, 0},
      {XK_Control_L, VK_CONTROL, false, VK_LCONTROL, VK_RCONTROL},
      {XK_Control_R, VK_CONTROL, true, VK_RCONTROL, VK_LCONTROL},
      {XK_Shift_L, VK_SHIFT, false, VK_LSHIFT, VK_RSHIFT},
      {XK_Shift_R, VK_SHIFT, false, VK_RSHIFT, VK_LSHIFT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.sym));
    Recorder::Instance().Clear();
    SHORT side = 0, other = 0, generic = 0;
    // GetKeyState follows the messages as they are handled, so the sides are read inside the
    // handler. After the wait below the release has been handled too, and the key would show as
    // up.
    Recorder::Instance().On(WM_KEYDOWN, [&](HWND, WPARAM, LPARAM) {
      if (c.sideDown) {
        side = GetKeyState(c.sideDown);
        other = GetKeyState(c.sideUp);
        generic = GetKeyState(static_cast<int>(c.vk));
      }
      return 0;
    });
    m_hands.Tap(c.sym);
    ASSERT_TRUE(Got(WM_KEYUP));
    const auto down = Recorder::Instance().Of(WM_KEYDOWN, m_hwnd);
    const auto up = Recorder::Instance().Of(WM_KEYUP, m_hwnd);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].wParam, c.vk);
    EXPECT_EQ(up[0].wParam, c.vk);
    EXPECT_EQ(down[0].lParam & 0xFFFF, 1);                        // repeat count
    EXPECT_EQ((down[0].lParam >> 24) & 1, c.extended ? 1 : 0);    // extended key
    EXPECT_EQ((down[0].lParam >> 30) & 3, 0);                     // was up, goes down
    EXPECT_EQ((up[0].lParam >> 30) & 3, 3);                       // was down, goes up
    // Bits 16 to 23 hold the scan code, which must be the same for the press and its release.
    EXPECT_EQ(down[0].lParam & 0x00FF0000, up[0].lParam & 0x00FF0000);
    if (c.sideDown) {
      // The down state is the top bit of a SHORT, so a held key reads as negative and a released
      // one as 0 or 1.
      EXPECT_LT(side, 0);
      EXPECT_GE(other, 0);
      EXPECT_LT(generic, 0);
      EXPECT_GE(GetKeyState(c.sideDown), 0);  // released by now
    }
  }
  // The platform's scan code of 'A' and of Escape.
  Recorder::Instance().Clear();
  m_hands.Tap(XK_a);
  ASSERT_TRUE(Got(WM_KEYUP));
  // A first press of A carries 0x001E0001 in these fields: repeat count 1 in the low word, scan
  // code 0x1E above it.
  EXPECT_EQ((Recorder::Instance().Of(WM_KEYDOWN, m_hwnd)[0].lParam >> 16) & 0xFF, 0x1E);
}

TEST_F(Input, HeldKeysRepeatAndTranslateIntoCharacters) {
  m_hands.Key(XK_b, true);
  // The key stays down while pumping, so the second WM_KEYDOWN can come only from key repeat.
  ASSERT_TRUE(PumpUntil([&] { return Recorder::Instance().Of(WM_KEYDOWN, m_hwnd).size() >= 2; }))
      << "held without repeating";
  m_hands.Key(XK_b, false);
  m_hands.Key(XK_Shift_L, true);
  m_hands.Tap(XK_c);
  m_hands.Key(XK_Shift_L, false);
  // Caps Lock is tapped on before d and off after it, which leaves the lock as it was for later
  // tests.
  m_hands.Tap(XK_Caps_Lock);
  m_hands.Tap(XK_d);
  m_hands.Tap(XK_Caps_Lock);
  ASSERT_TRUE(PumpUntil([&] {  // through the last key: Caps Lock's second release
    size_t caps = 0;
    for (const Seen& s : Recorder::Instance().Of(WM_KEYUP, m_hwnd)) caps += s.wParam == VK_CAPITAL;
    return caps == 2;
  }));
  std::vector<Seen> bs;
  for (const Seen& s : Recorder::Instance().Of(WM_KEYDOWN, m_hwnd))
    if (s.wParam == 'B') bs.push_back(s);
  ASSERT_GE(bs.size(), 2u);                     // repeated while held, without key-ups between
  EXPECT_EQ((bs[0].lParam >> 30) & 1, 0);
  EXPECT_EQ((bs[1].lParam >> 30) & 1, 1);       // previous state: down
  // B's release is the first key-up of the whole record, so the repeats brought none of their own.
  EXPECT_EQ(Recorder::Instance().Of(WM_KEYUP, m_hwnd)[0].wParam, static_cast<WPARAM>('B'));
  std::string chars;
  for (const Seen& s : Recorder::Instance().Of(WM_CHAR, m_hwnd)) chars += static_cast<char>(s.wParam);
  // One character for each WM_KEYDOWN of B, then C by Shift and D by Caps Lock: three presses
  // recorded would make "bbbCD".
  EXPECT_EQ(chars, std::string(bs.size(), 'b') + "CD");
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);  // toggled twice
}

TEST_F(Input, AltF4IsASystemKeyThatCloses) {
  m_hands.Key(XK_Alt_L, true);
  m_hands.Tap(XK_F4);
  m_hands.Key(XK_Alt_L, false);
  // The close passes through a chain: the system key F4 becomes WM_SYSCOMMAND with SC_CLOSE, that
  // becomes WM_CLOSE, and that destroys the window.
  ASSERT_TRUE(Got(WM_CLOSE));
  const auto sys = Recorder::Instance().Of(WM_SYSKEYDOWN, m_hwnd);
  // Alt's own press arrives as a system key as well, hence two.
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(sys[0].wParam, static_cast<WPARAM>(VK_MENU));
  EXPECT_EQ(sys[1].wParam, static_cast<WPARAM>(VK_F4));
  EXPECT_EQ((sys[1].lParam >> 29) & 1, 1);  // Alt held
  EXPECT_EQ(Recorder::Instance().Of(WM_SYSCOMMAND, m_hwnd).at(0).wParam, static_cast<WPARAM>(SC_CLOSE));
  EXPECT_FALSE(IsWindow(m_hwnd));
}

TEST_F(Input, MouseActionsArriveAtTheirPositions) {
  m_hands.MoveTo(60, 80);  // client (10, 20)
  ASSERT_TRUE(PumpUntil([&] {  // this move, not a late one from before the test
    const auto moves = Recorder::Instance().Of(WM_MOUSEMOVE, m_hwnd);
    // The window's corner is at (50, 60), so screen (60, 80) is client (10, 20).
    return !moves.empty() && moves.back().lParam == MAKELONG(10, 20);
  }));
  const auto hit = Recorder::Instance().Of(WM_NCHITTEST, m_hwnd);
  ASSERT_FALSE(hit.empty());
  EXPECT_EQ(hit.back().lParam, MAKELONG(60, 80));  // screen coordinates
  const auto cursor = Recorder::Instance().Of(WM_SETCURSOR, m_hwnd);
  ASSERT_FALSE(cursor.empty());
  // The low word is the answer to the hit test, the high word the mouse message that caused it.
  EXPECT_EQ(cursor.back().lParam, MAKELONG(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(Recorder::Instance().Sequence({WM_NCHITTEST, WM_SETCURSOR, WM_MOUSEMOVE}, m_hwnd).back(),
            static_cast<UINT>(WM_MOUSEMOVE));

  struct Button {
    unsigned x;
    UINT down, up;
    WPARAM held;
  } buttons[] = {{1, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
                 {2, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
                 {3, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON}};
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.x);
    m_hands.Click(b.x);
    ASSERT_TRUE(Got(b.up));
    const auto down = Recorder::Instance().Of(b.down, m_hwnd);
    ASSERT_EQ(down.size(), 1u);
    // The button being pressed already counts as held in its own down message; in the up message
    // below it no longer does, which leaves 0.
    EXPECT_EQ(down[0].wParam, b.held);
    EXPECT_EQ(down[0].lParam, MAKELONG(10, 20));
    EXPECT_EQ(Recorder::Instance().Of(b.up, m_hwnd)[0].wParam, 0u);
  }
  m_hands.Click(4);
  m_hands.Click(5);
  ASSERT_TRUE(Got(WM_MOUSEWHEEL, 2));
  const auto wheel = Recorder::Instance().Of(WM_MOUSEWHEEL, m_hwnd);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wParam), WHEEL_DELTA);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[1].wParam), -WHEEL_DELTA);
  // Unlike the button messages, the wheel reports screen coordinates: (60, 80), not (10, 20).
  EXPECT_EQ(wheel[0].lParam, MAKELONG(60, 80));

  // A window transparent to the pointer gets no mouse messages.
  Recorder::Instance().Clear();
  // The handler's answer replaces the window's own, so every hit test from here on says the
  // pointer passes through.
  Recorder::Instance().On(WM_NCHITTEST, [](HWND, WPARAM, LPARAM) { return LRESULT{HTTRANSPARENT}; });
  m_hands.MoveTo(70, 90);
  m_hands.Click(1);
  EXPECT_TRUE(PumpUntil([&] { return !Recorder::Instance().Of(WM_NCHITTEST, m_hwnd).empty(); }));
  // The hit test shows that the move has arrived; pumping on gives any wrongly sent mouse message
  // time to show up before its absence is checked.
  Pump(100);
  EXPECT_TRUE(Recorder::Instance().Of(WM_MOUSEMOVE, m_hwnd).empty());
  EXPECT_TRUE(Recorder::Instance().Of(WM_LBUTTONDOWN, m_hwnd).empty());
}

TEST_F(Input, AsyncKeyStateIsThePhysicalStateWithThePressedSinceBit) {
  GetAsyncKeyState(VK_SHIFT);  // the first look: from now on presses are counted
  EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT) & 0x8000, 0);
  m_hands.Key(XK_Shift_L, true);
  // Down, and pressed since the last look (once the raw press has come in).
  EXPECT_TRUE(PumpUntil([] { return (GetAsyncKeyState(VK_SHIFT) & 0x8001) == 0x8001; }));
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT) & 0x8001, 0x8000);  // still down, no new press
  EXPECT_NE(GetAsyncKeyState(VK_LSHIFT) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_RSHIFT) & 0x8000, 0);
  m_hands.Key(XK_Shift_L, false);
  EXPECT_TRUE(PumpUntil([] { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) == 0; }));
  m_hands.MoveTo(100, 100);
  XTestFakeButtonEvent(m_hands.dpy, 1, True, 0);
  XSync(m_hands.dpy, False);
  // Nothing is pumped between the press and this look: the button state does not wait for window
  // messages.
  EXPECT_NE(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
  XTestFakeButtonEvent(m_hands.dpy, 1, False, 0);
  XSync(m_hands.dpy, False);
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
}

TEST_F(Input, TheCursorMovesHidesAndStaysInItsClip) {
  EXPECT_TRUE(SetCursorPos(123, 77));
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 123);
  EXPECT_EQ(p.y, 77);
  // ShowCursor returns the new value of a counter that starts at 0, and the cursor shows while it
  // is 0 or more. Two hides need two shows, which the lines below supply.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  SetCursor(arrow);
  // SetCursor returns the cursor that was set before.
  EXPECT_EQ(SetCursor(nullptr), arrow);
  EXPECT_EQ(GetCursor(), nullptr);
  SetCursor(arrow);

  const RECT clip{100, 100, 200, 200};
  ASSERT_TRUE(ClipCursor(&clip));
  RECT now;
  GetClipCursor(&now);
  EXPECT_EQ(now.right, 200);
  m_hands.MoveTo(500, 500);
  GetCursorPos(&p);
  // The right and bottom edges are outside the clip, so the furthest point allowed is (199, 199).
  EXPECT_LT(p.x, 200);
  EXPECT_LT(p.y, 200);
  // Null lifts the clip. The same move then reaches 500, which shows that the clip had stopped it
  // and not the screen's edge.
  EXPECT_TRUE(ClipCursor(nullptr));
  m_hands.MoveTo(500, 500);
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 500);
}
