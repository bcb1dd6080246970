// The orbit camera: its poses as a table, then on the test's own X server with XTest keys and
// pointer motion reaching it through the window messages and the cursor, its 20 ms ticks run
// through the message loop. The process's one controlled camera serves the input cases.

#include <gtest/gtest.h>

#include "Extras/OrbitCamera.h"
#include "Platform/Cursor.h"
#include "Platform/Keyboard.h"
#include "Platform/Messages.h"
#include "Platform/Window.h"
#include "Platform/WindowClass.h"
#include "Platform/X11Display.h"

#include "../scene/CameraInput.h"
#include "../scene/PointerHands.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <X11/keysym.h>

#include <cmath>
#include <cstring>
#include <unistd.h>

using cameratest::PumpUntil;
using cameratest::Ticks;

namespace {

// Tests the orbit camera in two ways. The pose test builds its own camera and calls it directly.
// The input tests share the process's one camera: simulated keys and pointer motion go out through
// m_hands, the helpers pump messages until the input has arrived, and Ticks then lets the camera
// act on it. Waiting before ticking matters, since expected distances and angles are counted in
// ticks. SetUp restores the pose for each test, because the camera outlives them.
void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

float AngleBetween(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  // Rounding can lift the cosine of two nearly equal directions just above 1, where acos gives
  // NaN, so it is capped. Neither vector may have zero length.
  return std::acos(std::min(1.0f, D3DXVec3Dot(&a, &b) / (D3DXVec3Length(&a) * D3DXVec3Length(&b))));
}

TEST(OrbitCameraPoses, StartAimDistanceAndKeys) {
  CRoundControlledCamera camera(false);
  ExpectNear(*camera.GetPosition(), D3DXVECTOR3(0, 0, 20000));
  ExpectNear(camera.GetLookDirection(), D3DXVECTOR3(0, 1, 0));
  ExpectNear(camera.m_up, D3DXVECTOR3(0, 0, 1));
  // The three floats from _41 on are the matrix's translation row, read here as one vector.
  ExpectNear(*reinterpret_cast<const D3DXVECTOR3*>(&camera.m_world._41), D3DXVECTOR3(0, 0, 20000));
  // The view takes the eye to the origin and the look to +z.
  D3DXVECTOR3 eye, ahead;
  const D3DXVECTOR3 p = *camera.GetPosition(), q = p + D3DXVECTOR3(0, 10, 0);
  D3DXVec3TransformCoord(&eye, &p, &camera.m_view);
  D3DXVec3TransformCoord(&ahead, &q, &camera.m_view);
  // The looser tolerance allows for the size of the numbers: near 20000, neighbouring floats lie
  // about 0.002 apart, already more than the default tolerance of 0.001.
  ExpectNear(eye, D3DXVECTOR3(0, 0, 0), 1e-2f);
  ExpectNear(ahead, D3DXVECTOR3(0, 0, 10), 1e-2f);

  // The limits are 30 and 120 degrees, measured from straight down. Setting them puts the look
  // midway at 75 degrees: z is -cos 75 = -0.2588 and the level part is sin 75 = 0.9659.
  camera.SetPitchLimits(0.5235988f, 2.0943952f);
  ExpectNear(camera.GetLookDirection(), D3DXVECTOR3(0, -0.9659258f, -0.2588190f));
  // The look passed in is level, at 90 degrees and within the limits, yet the result is again at
  // 75: only its heading, +y, is kept.
  camera.SetPositionAndLook(D3DXVECTOR3(0, 0, 20000), D3DXVECTOR3(0, 1, 0));
  ExpectNear(camera.GetLookDirection(), D3DXVECTOR3(0, 0.9659258f, -0.2588190f));
  camera.SetDistance(5000);
  ExpectNear(*camera.GetPosition(), D3DXVECTOR3(0, 0, 5000));

  struct Key {
    int vk;
    bool taken;        // with the arrows
    bool takenLetters; // in letter mode
  } keys[] = {{VK_LBUTTON, true, true}, {VK_CONTROL, true, true},  {VK_CAPITAL, true, true},  {'0', true, true},
              {'9', true, true},        {255, true, true},         {VK_NEXT, true, false},    {VK_END, true, false},
              {VK_LEFT, true, false},   {VK_UP, true, false},      {VK_RIGHT, true, false},   {VK_DOWN, true, false},
              {VK_INSERT, true, false}, {VK_DELETE, true, false},  {VK_RBUTTON, false, false}, {VK_MBUTTON, false, false},
              {VK_SHIFT, false, false}, {VK_ESCAPE, false, false}, {'A', false, true},        {'D', false, true},
              {'W', false, true},       {'S', false, true},        {'R', false, true},        {'F', false, true},
              {'Q', false, false}};
  // With the arrows active the letters are refused, so their keys stay free for others; digits,
  // Ctrl and the left button are taken in both modes.
  for (const Key& k : keys) EXPECT_EQ(camera.HandlesKey(k.vk), k.taken) << k.vk;
  camera.m_bLetterKeys = true;
  for (const Key& k : keys) EXPECT_EQ(camera.HandlesKey(k.vk), k.takenLetters) << "letter mode: " << k.vk;
  const int table[][3] = {{CRoundControlledCamera::kMoveLeft, VK_LEFT, 'A'},  {CRoundControlledCamera::kMoveRight, VK_RIGHT, 'D'},
                          {CRoundControlledCamera::kMoveForward, VK_UP, 'W'}, {CRoundControlledCamera::kMoveBack, VK_DOWN, 'S'},
                          {CRoundControlledCamera::kMoveOut, VK_END, 'R'},    {CRoundControlledCamera::kMoveIn, VK_INSERT, 'F'}};
  for (const auto& row : table) {
    const auto move = static_cast<CRoundControlledCamera::EMoveKey>(row[0]);
    // Letter mode is still on from above, so the letter column is checked first. Each pass
    // switches it back on for the next row.
    EXPECT_EQ(camera.MoveKey(move), row[2]);
    camera.m_bLetterKeys = false;
    EXPECT_EQ(camera.MoveKey(move), row[1]);
    camera.m_bLetterKeys = true;
  }
}

class OrbitCameraInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new std::filesystem::path(fbtest::FreshDir("orbit-camera"));
    ASSERT_EQ(chdir(s_dir->c_str()), 0);
    ASSERT_NE(platform::XDisplay(), nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "OrbitCameraTest";
    RegisterClassA(&wc);
    s_hwnd = CreateWindowExA(0, "OrbitCameraTest", "orbit", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(s_hwnd, nullptr);
    // Focus arrives some time after the window is created, and key messages go to the focused
    // window, so no input may be sent before this.
    ASSERT_TRUE(PumpUntil([] { return GetFocus() == s_hwnd; }));
    // The downcast holds only as long as the factory creates exactly this class.
    s_pCamera = static_cast<CRoundControlledCamera*>(CreateRoundControlledCamera(false));
  }

  void SetUp() override {
    ASSERT_TRUE(m_hands.Ready());
    ASSERT_EQ(CreateRoundControlledCamera(true), s_pCamera);  // the one camera of the process
    // The fields are written directly because the previous test left the camera wherever its input
    // had taken it.
    s_pCamera->m_position = D3DXVECTOR3(0, 0, 20000);
    s_pCamera->m_centre = D3DXVECTOR3(0, 0, 0);
    s_pCamera->m_look = D3DXVECTOR3(0, 1, 0);
    s_pCamera->m_roll = 0;
    s_pCamera->SetOptions(true, true, true, true);
    // A known starting point inside the window; the mouse-look test counts on the cursor returning
    // to y = 200.
    m_hands.MoveTo(200, 200);
    ASSERT_TRUE(PumpUntil([] {
      POINT c{};
      GetCursorPos(&c);
      return c.x == 200 && c.y == 200;
    }));
    // One tick lets the camera take up the reset state before the test sends any input.
    ASSERT_TRUE(Ticks(1));
  }

  void Press(std::initializer_list<cameratest::KeyPair> keys) { ASSERT_TRUE(cameratest::SetKeys(m_hands, keys, true)); }
  void Release(std::initializer_list<cameratest::KeyPair> keys) {
    ASSERT_TRUE(cameratest::SetKeys(m_hands, keys, false));
  }
  // The number of ticks between press and release sets how far the camera moves, so a test can
  // work out the result: one tick of Insert is 100 units. A failed check inside a helper returns
  // from that helper only.
  void Hold(std::initializer_list<cameratest::KeyPair> keys, int n) {
    Press(keys);
    ASSERT_TRUE(Ticks(n));
    Release(keys);
  }
  void SetButton(bool down) {
    m_hands.Button(1, down);
    // GetKeyState is negative while the button is down, so this waits until the change has come
    // through the message queue.
    ASSERT_TRUE(PumpUntil([&] { return (GetKeyState(VK_LBUTTON) < 0) == down; }));
  }
  // Moves the pointer by (dx, dy) and waits until the cursor shows it.
  void MoveBy(int dx, int dy) {
    // The target is relative, so the start is read before the motion is sent. It has to lie on the
    // screen, since the pointer stops at an edge and the wait would then fail.
    POINT before{};
    GetCursorPos(&before);
    m_hands.MoveBy(dx, dy);
    ASSERT_TRUE(PumpUntil([&] {
      POINT c{};
      GetCursorPos(&c);
      return c.x == before.x + dx && c.y == before.y + dy;
    }));
  }
  static POINT Cursor() {
    POINT p{};
    GetCursorPos(&p);
    return p;
  }

  static inline std::filesystem::path* s_dir = nullptr;
  static inline HWND s_hwnd = nullptr;
  static inline CRoundControlledCamera* s_pCamera = nullptr;
  PointerHands m_hands;
};

TEST_F(OrbitCameraInput, MovementKeysTurnTheEyeOverTheSphereAndZoomMovesItRadially) {
  Hold({{XK_Insert, VK_INSERT}}, 1);
  // Insert moves in by 100 a tick, from 20000 to 19900; two ticks of End then move out to 20100.
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 19900), 1e-2f);
  Hold({{XK_End, VK_END}}, 2);
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 20100), 1e-2f);

  const D3DXVECTOR3 before = *s_pCamera->GetPosition();
  Hold({{XK_Up, VK_UP}}, 10);
  const D3DXVECTOR3 after = *s_pCamera->GetPosition();
  // Turning must keep the eye on its sphere, so the radius may change only by rounding.
  EXPECT_NEAR(D3DXVec3Length(&after), D3DXVec3Length(&before), 0.5f);
  EXPECT_NEAR(AngleBetween(before, after), 0.1f, 1e-3f);  // 0.01 rad a tick
  EXPECT_NEAR(D3DXVec3Length(&s_pCamera->m_look), 1.0f, 1e-5f);

  const D3DXVECTOR3 beforeSide = *s_pCamera->GetPosition();
  Hold({{XK_Left, VK_LEFT}}, 5);
  EXPECT_NEAR(AngleBetween(beforeSide, *s_pCamera->GetPosition()), 0.05f, 1e-3f);

  // Zooming in stops short of the centre: the view stays finite.
  s_pCamera->SetDistance(150);
  // Four ticks of 100 from a distance of 150 would carry the eye 250 past the centre, so the
  // camera has to stop itself.
  Hold({{XK_Insert, VK_INSERT}}, 4);
  const D3DXVECTOR3 close = *s_pCamera->GetPosition() - s_pCamera->m_centre;
  EXPECT_GT(D3DXVec3Length(&close), 0.5f);
  // The sixteen matrix elements lie one after another from _11. An eye at the centre would have no
  // direction to normalise and could spread NaN through them.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite((&s_pCamera->m_view._11)[i])) << i;
}

// In letter mode the orbit camera zooms and moves with the letters, and the arrows and Insert do
// nothing (unlike its base, which keeps the arrows).
TEST_F(OrbitCameraInput, InLetterModeTheLettersMoveTheEyeAndTheArrowsDoNot) {
  s_pCamera->m_bLetterKeys = true;
  Hold({{XK_Insert, VK_INSERT}}, 1);
  Hold({{XK_Up, VK_UP}}, 2);
  // Neither Insert nor Up may have moved the eye, so the F step that follows starts from exactly
  // 20000.
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 20000), 1e-2f);
  Hold({{XK_f, 'F'}}, 1);
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 19900), 1e-2f);
  const D3DXVECTOR3 before = *s_pCamera->GetPosition();
  Hold({{XK_w, 'W'}}, 10);
  // The flag goes back before the check because later tests share this camera, and it is not among
  // the fields SetUp assigns.
  s_pCamera->m_bLetterKeys = false;
  EXPECT_NEAR(AngleBetween(before, *s_pCamera->GetPosition()), 0.1f, 1e-3f);
}

TEST_F(OrbitCameraInput, DigitsStoreRestoreAndForgetViews) {
  const std::pair<unsigned long, int> ctrl{XK_Control_L, VK_CONTROL}, shift{XK_Shift_L, VK_SHIFT}, three{XK_3, '3'};
  const D3DXVECTOR3 p(100, -200, 3000), t(5, 6, 7), l(0.6f, 0.8f, 0);
  s_pCamera->m_position = p;
  s_pCamera->m_centre = t;
  s_pCamera->m_look = l;
  s_pCamera->m_roll = 0.25f;
  Hold({ctrl, three}, 1);
  // The digit is the slot's index. Being a reference, it also shows the slot being cleared further
  // down.
  const ControlledCameraState& slot = s_pCamera->m_savedViews[3];
  ASSERT_EQ(slot.m_valid, 1);
  // The slot is compared byte for byte: position at 0, centre at 12, look at 24 and roll at 124.
  // Reordering the state's fields breaks this.
  EXPECT_EQ(std::memcmp(&slot, &p, 12), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&slot) + 12, &t, 12), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&slot) + 24, &l, 12), 0);
  float roll;
  std::memcpy(&roll, reinterpret_cast<const char*>(&slot) + 124, 4);
  EXPECT_EQ(roll, 0.25f);

  // The pose is moved away first, so that finding it again proves the digit alone restored it.
  s_pCamera->m_position = D3DXVECTOR3(0, 0, 20000);
  s_pCamera->m_centre = D3DXVECTOR3(0, 0, 0);
  s_pCamera->m_roll = 0;
  Hold({three}, 1);
  // A tolerance of 0 demands the exact stored floats.
  ExpectNear(*s_pCamera->GetPosition(), p, 0);
  ExpectNear(s_pCamera->m_centre, t, 0);
  EXPECT_EQ(s_pCamera->m_roll, 0.25f);

  Hold({shift, three}, 1);
  EXPECT_EQ(slot.m_valid, 0);
  s_pCamera->m_position = D3DXVECTOR3(0, 0, 20000);
  // With the slot marked invalid, the digit must leave the camera where it is.
  Hold({three}, 1);
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 20000), 0);
}

TEST_F(OrbitCameraInput, MouseLookTurnsTheLookAndGivesTheCursorBack) {
  const POINT began = Cursor();
  SetButton(true);
  // A tick with the button down and the pointer still lets the drag begin before any motion
  // counts.
  ASSERT_TRUE(Ticks(1));
  MoveBy(100, 0);
  ASSERT_TRUE(Ticks(1));
  // 0.002 rad a pixel about the radial up: from +y towards +x.
  EXPECT_NEAR(std::atan2(s_pCamera->m_look.x, s_pCamera->m_look.y), 0.2f, 1e-3f);
  MoveBy(0, 150);
  ASSERT_TRUE(Ticks(1));
  SetButton(false);
  ASSERT_TRUE(Ticks(1));
  // Releasing the button puts the cursor back where the drag began, despite 100 pixels across and
  // 150 down.
  EXPECT_EQ(Cursor().x, began.x);
  EXPECT_EQ(Cursor().y, began.y);

  // Far upwards: with the clamp the look stops at 120 degrees from straight down.
  auto pitch = [] { return std::acos(-s_pCamera->m_look.z); };
  SetButton(true);
  ASSERT_TRUE(Ticks(1));
  for (int i = 0; i < 16; ++i) {
    // Up to y = 5, near the edge: the camera takes the motion and brings the cursor back to 200.
    MoveBy(0, 5 - Cursor().y);
    ASSERT_TRUE(Ticks(1));
    // The next stroke is computed from the cursor's position, so it must wait for the return to
    // 200; each round then gives another 195 pixels upwards.
    ASSERT_TRUE(PumpUntil([] { return Cursor().y == 200; }));
  }
  // The look must not pass 120 degrees beyond rounding, and the next check makes sure it really
  // got there.
  EXPECT_LE(pitch(), 2.0943952f + 1e-4f);
  EXPECT_GT(pitch(), 2.0943952f - 0.05f);
  // The fourth option is the clamp. The same sixteen strokes now have to carry the look past the
  // old limit.
  s_pCamera->SetOptions(true, true, true, false);
  for (int i = 0; i < 16; ++i) {
    // Up to y = 5, near the edge: the camera takes the motion and brings the cursor back to 200.
    MoveBy(0, 5 - Cursor().y);
    ASSERT_TRUE(Ticks(1));
    ASSERT_TRUE(PumpUntil([] { return Cursor().y == 200; }));
  }
  EXPECT_GT(pitch(), 2.0943952f + 0.1f);  // unclamped it keeps turning
  // The button is released so that the next test does not start in the middle of a drag.
  SetButton(false);
  ASSERT_TRUE(Ticks(1));
}

}  // namespace
