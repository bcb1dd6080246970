// The user's last input time and the DirectInput mouse, with input injected through XTest from
// a connection of the test's own, like another program's.

#include <gtest/gtest.h>

#include "Platform/DInput.h"
#include "Platform/Errors.h"
#include "Platform/Input.h"
#include "Platform/Threads.h"
#include "Platform/Time.h"
#include "Platform/X11Display.h"

#include "Waiting.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>


namespace {

struct Hands {
  Display* dpy = XOpenDisplay(nullptr);
  ~Hands() { XCloseDisplay(dpy); }
  void Sync() { XSync(dpy, False); }
};

class Mouse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(platform::XDisplay(), nullptr);
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, reinterpret_cast<void**>(&m_di),
                                 nullptr),
              DI_OK);
    ASSERT_EQ(m_di->CreateDevice(GUID_SysMouse, &m_mouse, nullptr), DI_OK);
    ASSERT_EQ(m_mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
  }
  void TearDown() override {
    if (m_mouse) m_mouse->Release();
    if (m_di) m_di->Release();
  }
  DIMOUSESTATE State(IDirectInputDevice8A* mouse) {
    DIMOUSESTATE s{};
    EXPECT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
    return s;
  }
  DIMOUSESTATE State() { return State(m_mouse); }
  // Presses and releases button 8 (which the tests leave alone) and reads the acquired mouse
  // until it has seen both: every earlier event has then come in, and been read.
  void Settle(IDirectInputDevice8A* mouse) {
    for (const bool down : {true, false}) {
      XTestFakeButtonEvent(m_hands.dpy, 8, down, 0);
      m_hands.Sync();
      EXPECT_TRUE(fbtest::WaitUntil([&] { return (State(mouse).rgbButtons[3] == 0x80) == down; }));
    }
  }
  // Adds up states until the motion reaches (x, y) or time runs out.
  bool MovedBy(LONG x, LONG y, DIMOUSESTATE* total) {
    *total = {};
    return fbtest::WaitUntil([&] {
      const DIMOUSESTATE s = State();
      total->lX += s.lX;
      total->lY += s.lY;
      total->lZ += s.lZ;
      return total->lX == x && total->lY == y;
    });
  }
  IDirectInput8A* m_di = nullptr;
  IDirectInputDevice8A* m_mouse = nullptr;
  Hands m_hands;
};

}  // namespace

TEST(LastInput, FollowsTheUsersInput) {
  ASSERT_NE(platform::XDisplay(), nullptr);
  Hands hands;
  LASTINPUTINFO info{sizeof info, 0};
  ASSERT_TRUE(GetLastInputInfo(&info));
  Sleep(400);
  ASSERT_TRUE(GetLastInputInfo(&info));
  const DWORD before = info.dwTime;
  EXPECT_GE(GetTickCount() - before, 350u);  // idle since
  const DWORD sent = GetTickCount();
  XTestFakeKeyEvent(hands.dpy, XKeysymToKeycode(hands.dpy, XK_space), True, 0);
  XTestFakeKeyEvent(hands.dpy, XKeysymToKeycode(hands.dpy, XK_space), False, 0);
  hands.Sync();
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_GE(info.dwTime - before, 350u);
  EXPECT_GE(info.dwTime + 20, sent);  // the press, however late this look comes
  Sleep(300);
  const DWORD key = info.dwTime;
  XTestFakeMotionEvent(hands.dpy, DefaultScreen(hands.dpy), 400, 300, 0);
  hands.Sync();
  ASSERT_TRUE(GetLastInputInfo(&info));
  EXPECT_GE(info.dwTime - key, 250u);  // mouse movement counts too
  info.cbSize = 4;
  EXPECT_FALSE(GetLastInputInfo(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Mouse, AddsUpRelativeMotionWheelAndButtonsOnceAcquired) {
  DIMOUSESTATE s{};
  EXPECT_EQ(m_mouse->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);
  // A second mouse, acquired throughout, tells when events have come in.
  IDirectInputDevice8A* witness = nullptr;
  ASSERT_EQ(m_di->CreateDevice(GUID_SysMouse, &witness, nullptr), DI_OK);
  ASSERT_EQ(witness->SetDataFormat(&c_dfDIMouse), DI_OK);
  ASSERT_EQ(witness->Acquire(), DI_OK);
  XTestFakeRelativeMotionEvent(m_hands.dpy, 5, 5, 0);  // before Acquire: not counted
  m_hands.Sync();
  Settle(witness);
  witness->Release();
  ASSERT_EQ(m_mouse->Acquire(), DI_OK);
  s = State();
  EXPECT_EQ(s.lX, 0);
  EXPECT_EQ(s.lY, 0);
  XTestFakeMotionEvent(m_hands.dpy, DefaultScreen(m_hands.dpy), 600, 500, 0);
  m_hands.Sync();
  Settle(m_mouse);  // the jump to a known position, read and dropped
  XTestFakeRelativeMotionEvent(m_hands.dpy, 30, -20, 0);
  XTestFakeRelativeMotionEvent(m_hands.dpy, 7, 4, 0);
  m_hands.Sync();
  DIMOUSESTATE total;
  EXPECT_TRUE(MovedBy(37, -16, &total)) << total.lX << " " << total.lY;
  s = State();
  EXPECT_EQ(s.lX, 0);  // relative: nothing new
  XTestFakeButtonEvent(m_hands.dpy, 4, True, 0);
  XTestFakeButtonEvent(m_hands.dpy, 4, False, 0);
  XTestFakeButtonEvent(m_hands.dpy, 1, True, 0);
  m_hands.Sync();
  LONG wheel = 0;  // the notch and the press may come in different reads
  ASSERT_TRUE(fbtest::WaitUntil([&] {
    s = State();
    wheel += s.lZ;
    return s.rgbButtons[0] == 0x80 && wheel == 120;
  }));
  XTestFakeButtonEvent(m_hands.dpy, 1, False, 0);
  XTestFakeButtonEvent(m_hands.dpy, 3, True, 0);
  m_hands.Sync();
  EXPECT_TRUE(fbtest::WaitUntil([&] {
    s = State();
    return s.rgbButtons[0] == 0 && s.rgbButtons[1] == 0x80;
  }));
  XTestFakeButtonEvent(m_hands.dpy, 3, False, 0);
  m_hands.Sync();
  // The pointer is neither grabbed nor taken: another client can grab it.
  EXPECT_EQ(XGrabPointer(m_hands.dpy, DefaultRootWindow(m_hands.dpy), False, 0, GrabModeAsync, GrabModeAsync, None,
                         None, CurrentTime),
            GrabSuccess);
  XUngrabPointer(m_hands.dpy, CurrentTime);
  EXPECT_EQ(m_mouse->Unacquire(), DI_OK);
  EXPECT_EQ(m_mouse->Unacquire(), S_FALSE);
  EXPECT_EQ(m_mouse->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);
}

TEST_F(Mouse, CountsMotionWhileThePointerIsGrabbed) {
  // A button held over a window grabs the pointer for that window's client; here another
  // client grabs it outright. Its motion still counts.
  ASSERT_EQ(m_mouse->Acquire(), DI_OK);
  Settle(m_mouse);
  ASSERT_EQ(XGrabPointer(m_hands.dpy, DefaultRootWindow(m_hands.dpy), False, 0, GrabModeAsync, GrabModeAsync, None,
                         None, CurrentTime),
            GrabSuccess);
  XTestFakeRelativeMotionEvent(m_hands.dpy, 25, -12, 0);
  m_hands.Sync();
  DIMOUSESTATE total;
  EXPECT_TRUE(MovedBy(25, -12, &total)) << total.lX << " " << total.lY;
  XUngrabPointer(m_hands.dpy, CurrentTime);
  m_hands.Sync();
}

TEST_F(Mouse, RefusesWhatItDoesNotSupport) {
  IDirectInputDevice8A* other = nullptr;
  const GUID keyboard{0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
  EXPECT_EQ(m_di->CreateDevice(keyboard, &other, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(other, nullptr);
  const DIDATAFORMAT custom = c_dfDIMouse;
  EXPECT_EQ(m_mouse->SetDataFormat(&custom), DIERR_INVALIDPARAM);
  ASSERT_EQ(m_mouse->Acquire(), DI_OK);
  BYTE small[8];
  EXPECT_EQ(m_mouse->GetDeviceState(sizeof small, small), DIERR_INVALIDPARAM);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, GUID_SysMouse, &out, nullptr), DIERR_NOINTERFACE);
  IDirectInputDevice8A* fresh = nullptr;
  ASSERT_EQ(m_di->CreateDevice(GUID_SysMouse, &fresh, nullptr), DI_OK);
  EXPECT_EQ(fresh->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
  fresh->Release();
}
