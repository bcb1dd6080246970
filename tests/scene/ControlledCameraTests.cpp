// The free-flying camera on the test's own X server: input injected through XTest reaches it as
// the application's would, through the window messages and the DirectInput mouse, and its
// 20 ms ticks come from the thread timer the message loop dispatches. The process's one camera
// serves the whole suite; creation and the saved-views file at exit run in a host process of
// their own, in a fresh current directory each.

#include <gtest/gtest.h>

#include "Platform/Cursor.h"
#include "Platform/DInput.h"
#include "Platform/Keyboard.h"
#include "Platform/Messages.h"
#include "Platform/Window.h"
#include "Platform/WindowClass.h"
#include "Platform/X11Display.h"
#include "Scene/ControlledCamera.h"
#include "Scene/DirectInputMouse.h"

#include "CameraInput.h"
#include "PointerHands.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unistd.h>

using cameratest::PumpUntil;
using cameratest::Ticks;

namespace {

constexpr int kLeft = 100, kTop = 100, kWidth = 400, kHeight = 300;

// The position and orientation the camera had, and the motion it made since.
struct Pose {
  D3DXVECTOR3 position;
  D3DXMATRIX orientation;
};

class ControlledCameraInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The saved views are read from and written to the current directory.
    s_dir = new std::filesystem::path(fbtest::FreshDir("controlled-camera"));
    ASSERT_EQ(chdir(s_dir->c_str()), 0);
    ASSERT_NE(platform::XDisplay(), nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ControlledCameraTest";
    RegisterClassA(&wc);
    s_hwnd = CreateWindowExA(0, "ControlledCameraTest", "camera", WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth, kHeight,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s_hwnd, nullptr);
    ASSERT_TRUE(PumpUntil([] { return GetFocus() == s_hwnd; }));
    // The shell acquires the mouse once the device exists; this host does it here.
    ASSERT_NE(GetDirectInputMouse().m_pDevice, nullptr);
    ASSERT_EQ(GetDirectInputMouse().m_pDevice->Acquire(), DI_OK);
    s_pCamera = CreateControlledCamera(nullptr);
  }

  void SetUp() override {
    ASSERT_TRUE(m_hands.Ready());
    ASSERT_NE(s_pCamera, nullptr);
    s_pCamera->SetWindow(s_hwnd);
    s_pCamera->m_position = D3DXVECTOR3(0, 0, 0);
    D3DXMatrixIdentity(&s_pCamera->m_orientation);
    m_hands.MoveTo(kLeft + kWidth / 2, kTop + kHeight / 2);
    SettleMouse();
  }

  // Waits until the mouse totals have moved by (dx, dy, dz) from what the camera last saw.
  static bool MouseMovedBy(LONG dx, LONG dy, LONG dz = 0) {
    const LONG* last = s_pCamera->m_lastMouse;
    const bool moved = PumpUntil([&] {
      const LONG* t = GetDirectInputMouse().Poll();
      return t[0] - last[0] == dx && t[1] - last[1] == dy && t[2] - last[2] == dz;
    });
    const LONG* t = GetDirectInputMouse().m_totals;
    EXPECT_TRUE(moved) << "moved by " << t[0] - last[0] << ", " << t[1] - last[1] << ", " << t[2] - last[2];
    return moved;
  }
  // Every motion so far has reached the totals and the camera has seen it: a wheel notch comes
  // in after all earlier events, and a tick takes them in.
  void SettleMouse() {
    const LONG before = GetDirectInputMouse().Poll()[2];
    m_hands.Button(4, true);
    m_hands.Button(4, false);
    ASSERT_TRUE(PumpUntil([&] { return GetDirectInputMouse().Poll()[2] - before == 120; }));
    ASSERT_TRUE(Ticks(1));
    s_pCamera->m_position = D3DXVECTOR3(0, 0, 0);
  }
  void Press(std::initializer_list<cameratest::KeyPair> keys) { ASSERT_TRUE(cameratest::SetKeys(m_hands, keys, true)); }
  void Release(std::initializer_list<cameratest::KeyPair> keys) {
    ASSERT_TRUE(cameratest::SetKeys(m_hands, keys, false));
  }
  // Holds the keys for n ticks.
  void Hold(std::initializer_list<std::pair<unsigned long, int>> keys, int n) {
    Press(keys);
    ASSERT_TRUE(Ticks(n));
    Release(keys);
  }
  void ToggleCapsLock() {
    const SHORT before = GetKeyState(VK_CAPITAL) & 1;
    m_hands.Key(XK_Caps_Lock, true);
    m_hands.Key(XK_Caps_Lock, false);
    ASSERT_TRUE(PumpUntil([&] { return (GetKeyState(VK_CAPITAL) & 1) != before && GetKeyState(VK_CAPITAL) >= 0; }));
  }
  void SetButton(unsigned button, int vk, bool down) {
    m_hands.Button(button, down);
    ASSERT_TRUE(PumpUntil([&] { return (GetKeyState(vk) < 0) == down; }));
  }
  static D3DXVECTOR3 Forward() {
    D3DXVECTOR3 f;
    const D3DXVECTOR3 ahead(0, 0, 1);
    D3DXVec3TransformCoord(&f, &ahead, &s_pCamera->m_orientation);
    return f;
  }
  static POINT Cursor() {
    POINT p{};
    GetCursorPos(&p);
    return p;
  }

  static inline std::filesystem::path* s_dir = nullptr;
  static inline HWND s_hwnd = nullptr;
  static inline CControlledCamera* s_pCamera = nullptr;
  PointerHands m_hands;
};

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

bool SameMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(ControlledCameraKeys, HandlesExactlyItsKeys) {
  CControlledCamera camera;
  camera.m_bSaveOnExit = false;
  std::map<int, bool> expected;
  for (int vk : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_SHIFT, VK_CONTROL, VK_CAPITAL, 255, VK_END, VK_LEFT, VK_UP,
                 VK_RIGHT, VK_DOWN, VK_INSERT})
    expected[vk] = true;
  for (int vk = '0'; vk <= '9'; ++vk) expected[vk] = true;
  for (int vk = 0; vk < 256; ++vk) EXPECT_EQ(camera.HandlesKey(vk), expected.count(vk) > 0) << "key " << vk;
  EXPECT_FALSE(camera.HandlesKey('A'));
  EXPECT_FALSE(camera.HandlesKey(VK_F1));
  EXPECT_FALSE(camera.HandlesKey(VK_ESCAPE));

  // Letter mode is the key mode of the cameras built on this one: this one takes the same keys.
  camera.m_bLetterKeys = true;
  for (int vk = 0; vk < 256; ++vk) EXPECT_EQ(camera.HandlesKey(vk), expected.count(vk) > 0) << "letter mode: key " << vk;
}

TEST_F(ControlledCameraInput, MadeWithoutACameraItStartsAtTheOriginLookingAhead) {
  EXPECT_EQ(s_pCamera->m_name, "ControlledCamera");
  EXPECT_EQ(CreateControlledCamera(nullptr), s_pCamera);
  EXPECT_FLOAT_EQ(s_pCamera->m_moveSpeed, 40);
  EXPECT_FLOAT_EQ(s_pCamera->m_near, 100);
  EXPECT_FLOAT_EQ(s_pCamera->m_far, 260000);
  EXPECT_FLOAT_EQ(s_pCamera->m_fov, 1.0471976f);
  EXPECT_EQ(s_pCamera->GetInitialAngles(), D3DXVECTOR2(0, 0));
  for (const ControlledCameraState& s : s_pCamera->m_savedViews) EXPECT_EQ(s.m_valid, 0);
}

TEST_F(ControlledCameraInput, UpHeldTenTicksMovesFourHundredAlongTheViewAndEightyWithCapsLock) {
  Hold({{XK_Up, VK_UP}}, 10);
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 400));
  // The scene sees the y-up position with y and z exchanged.
  s_pCamera->UpdateViewMatrix();
  ExpectNear(*reinterpret_cast<const D3DXVECTOR3*>(&s_pCamera->m_world._41), D3DXVECTOR3(0, 400, 0));

  D3DXMatrixRotationY(&s_pCamera->m_orientation, 1.5707964f);  // now looking along +x
  ToggleCapsLock();
  ASSERT_TRUE(GetKeyState(VK_CAPITAL) & 1);
  Hold({{XK_Up, VK_UP}}, 10);
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(80, 0, 400));
  Hold({{XK_Down, VK_DOWN}}, 5);
  Hold({{XK_Right, VK_RIGHT}}, 5);
  Hold({{XK_End, VK_END}}, 5);
  // Back by 40, to the side (world -z when looking along +x) by 40, up by 40.
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(40, 40, 360));
  ToggleCapsLock();
  ASSERT_FALSE(GetKeyState(VK_CAPITAL) & 1);
  Hold({{XK_Insert, VK_INSERT}}, 1);
  Hold({{XK_Left, VK_LEFT}}, 1);
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(40, 0, 400));
}

// In letter mode this camera still flies with the arrows, End and Insert; the letters do nothing.
TEST_F(ControlledCameraInput, InLetterModeTheArrowsStillMoveTheCameraAndTheLettersDoNot) {
  const D3DXVECTOR3 start = *s_pCamera->GetPosition();
  s_pCamera->m_bLetterKeys = true;
  Hold({{XK_w, 'W'}}, 2);
  Hold({{XK_r, 'R'}}, 1);
  Hold({{XK_a, 'A'}}, 1);
  ExpectNear(*s_pCamera->GetPosition(), start);
  Hold({{XK_Up, VK_UP}}, 2);
  Hold({{XK_End, VK_END}}, 1);
  s_pCamera->m_bLetterKeys = false;
  const D3DXVECTOR3 f = Forward();
  ExpectNear(*s_pCamera->GetPosition(), start + f * 80 + D3DXVECTOR3(0, 40, 0));
}

TEST_F(ControlledCameraInput, WithoutAWindowInputIsAlwaysTaken) {
  s_pCamera->SetWindow(nullptr);
  m_hands.MoveTo(5, 5);
  Hold({{XK_Up, VK_UP}}, 2);
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 80));
}

TEST_F(ControlledCameraInput, TheWheelBeatsTheUpArrow) {
  Press({{XK_Up, VK_UP}});
  m_hands.Button(4, true);
  m_hands.Button(4, false);
  ASSERT_TRUE(MouseMovedBy(0, 0, 120));
  ASSERT_TRUE(Ticks(1));
  // One notch: 40 x 120 x 0.05 along the view, and not the arrow's 40 besides.
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 240));
  ASSERT_TRUE(Ticks(1));
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 280));
  Release({{XK_Up, VK_UP}});
}

TEST_F(ControlledCameraInput, ButtonAndMotionTurnTheViewWhileThePointerIsHeld) {
  const POINT held = Cursor();
  SetButton(1, VK_LBUTTON, true);
  ASSERT_TRUE(Ticks(1));
  EXPECT_TRUE(s_pCamera->m_bCaptured);

  m_hands.MoveBy(100, 0);
  ASSERT_TRUE(MouseMovedBy(100, 0));
  EXPECT_NE(Cursor().x, held.x);
  ASSERT_TRUE(Ticks(1));
  // 0.002 rad a unit about the vertical.
  D3DXMATRIX yaw;
  D3DXMatrixRotationY(&yaw, 0.2f);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((&s_pCamera->m_orientation._11)[i], (&yaw._11)[i], 1e-5f);
  // The pointer went back where the button went down.
  EXPECT_EQ(Cursor().x, held.x);
  EXPECT_EQ(Cursor().y, held.y);

  m_hands.MoveBy(0, 50);
  ASSERT_TRUE(MouseMovedBy(0, 50));
  ASSERT_TRUE(Ticks(1));
  const D3DXVECTOR3 f = Forward();
  EXPECT_NEAR(std::fabs(std::acos(f.y) - 1.5707964f), 0.1f, 1e-4f);
  EXPECT_NEAR(std::atan2(f.x, f.z), 0.2f, 1e-4f);
  EXPECT_EQ(Cursor().x, held.x);
  EXPECT_EQ(Cursor().y, held.y);

  // Released after a last move: the pointer is put back once more and no longer held.
  m_hands.MoveBy(30, 20);
  ASSERT_TRUE(MouseMovedBy(30, 20));
  SetButton(1, VK_LBUTTON, false);
  const D3DXMATRIX before = s_pCamera->m_orientation;
  ASSERT_TRUE(Ticks(1));
  EXPECT_FALSE(s_pCamera->m_bCaptured);
  EXPECT_TRUE(SameMatrix(s_pCamera->m_orientation, before));
  EXPECT_EQ(Cursor().x, held.x);
  EXPECT_EQ(Cursor().y, held.y);

  // The warps that put the pointer back are no mouse movement: the next unit of motion is all
  // the totals show past the moves made.
  const LONG last = s_pCamera->m_lastMouse[0];
  m_hands.MoveBy(1, 0);
  ASSERT_TRUE(PumpUntil([&] { return GetDirectInputMouse().Poll()[0] != last; }));
  EXPECT_EQ(GetDirectInputMouse().m_totals[0] - last, 1);
  ASSERT_TRUE(Ticks(1));
}

TEST_F(ControlledCameraInput, ThePitchStopsShortOfStraightUp) {
  // Looking 0.05 rad short of straight up (the y-up frame's +y); moving the mouse forward (dy < 0)
  // tilts towards it.
  D3DXMatrixRotationX(&s_pCamera->m_orientation, -(1.5707964f - 0.05f));
  ASSERT_NEAR(std::acos(Forward().y), 0.05f, 1e-4f);
  SetButton(1, VK_LBUTTON, true);
  ASSERT_TRUE(Ticks(1));
  struct Step {
    int dy;
    float tilt;  // expected change of the angle from straight up
  } steps[] = {{-40, 0}, {40, 0.08f}, {-50, -0.1f}, {-20, 0}};
  for (const Step& step : steps) {
    const float before = std::acos(Forward().y), headingBefore = std::atan2(Forward().x, Forward().z);
    m_hands.MoveBy(25, step.dy);
    ASSERT_TRUE(MouseMovedBy(25, step.dy));
    ASSERT_TRUE(Ticks(1));
    EXPECT_NEAR(std::acos(Forward().y) - before, step.tilt, 2e-4f) << step.dy;
    // The yaw applies whether or not the pitch does.
    EXPECT_NEAR(std::remainder(std::atan2(Forward().x, Forward().z) - headingBefore, 6.2831853f), 0.05f, 1e-3f)
        << step.dy;
  }
  SetButton(1, VK_LBUTTON, false);
  ASSERT_TRUE(Ticks(1));
}

TEST_F(ControlledCameraInput, OutsideTheWindowNothingMovesAndReEntryDoesNotJump) {
  SetButton(1, VK_LBUTTON, true);
  ASSERT_TRUE(Ticks(1));
  const POINT held = Cursor();
  // Out through the top edge, the button still down and the arrow held.
  m_hands.MoveBy(0, -(kHeight / 2 + 40));
  ASSERT_TRUE(MouseMovedBy(0, -(kHeight / 2 + 40)));
  Press({{XK_Up, VK_UP}});
  ASSERT_TRUE(Ticks(3));
  m_hands.MoveBy(-150, 0);
  ASSERT_TRUE(MouseMovedBy(-150, 0));
  ASSERT_TRUE(Ticks(2));
  Release({{XK_Up, VK_UP}});
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(0, 0, 0), 0);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_TRUE(SameMatrix(s_pCamera->m_orientation, identity));
  EXPECT_NE(Cursor().y, held.y);  // not held out there

  // Back in by a warp, which is no motion: the first tick inside sees none.
  SetCursorPos(held.x, held.y);
  ASSERT_TRUE(Ticks(1));
  EXPECT_TRUE(SameMatrix(s_pCamera->m_orientation, identity));
  m_hands.MoveBy(50, 0);
  ASSERT_TRUE(MouseMovedBy(50, 0));
  ASSERT_TRUE(Ticks(1));
  EXPECT_NEAR(std::atan2(Forward().x, Forward().z), 0.1f, 1e-4f);
  SetButton(1, VK_LBUTTON, false);
  ASSERT_TRUE(Ticks(1));
}

TEST_F(ControlledCameraInput, DigitsStoreRestoreAndClearSavedViews) {
  const std::pair<unsigned long, int> ctrl{XK_Control_L, VK_CONTROL}, shift{XK_Shift_L, VK_SHIFT}, three{XK_3, '3'};
  const D3DXVECTOR3 p(12.5f, -3, 700);
  D3DXMATRIX o;
  D3DXMatrixRotationYawPitchRoll(&o, 0.7f, -0.2f, 0);
  s_pCamera->m_position = p;
  s_pCamera->m_orientation = o;
  const float fov = s_pCamera->m_fov;
  Hold({ctrl, three}, 1);
  const ControlledCameraState& slot = s_pCamera->m_savedViews[3];
  ASSERT_EQ(slot.m_valid, 1);
  EXPECT_EQ(std::memcmp(&slot.m_position, &p, sizeof p), 0);
  EXPECT_EQ(std::memcmp(slot.m_orientation, &o, sizeof o), 0);
  EXPECT_FLOAT_EQ(slot.m_far, s_pCamera->m_far);
  EXPECT_FLOAT_EQ(slot.m_near, s_pCamera->m_near);
  EXPECT_FLOAT_EQ(slot.m_fov, fov);
  for (std::size_t k = 0; k < CControlledCamera::kSavedViews; ++k)
    if (k != 3) {
      EXPECT_EQ(s_pCamera->m_savedViews[k].m_valid, 0) << k;
    }

  // Elsewhere, then 3 alone: exactly the stored view again.
  s_pCamera->m_position = D3DXVECTOR3(1, 1, 1);
  D3DXMatrixRotationY(&s_pCamera->m_orientation, 2);
  Hold({three}, 1);
  EXPECT_EQ(std::memcmp(s_pCamera->GetPosition(), &p, sizeof p), 0);
  EXPECT_TRUE(SameMatrix(s_pCamera->m_orientation, o));

  Hold({shift, three}, 1);
  EXPECT_EQ(slot.m_valid, 0);
  s_pCamera->m_position = D3DXVECTOR3(1, 1, 1);
  Hold({three}, 1);
  ExpectNear(*s_pCamera->GetPosition(), D3DXVECTOR3(1, 1, 1), 0);
}

TEST(ControlledCameraRestore, AViewWithoutFieldOfViewKeepsTheCurrentOne) {
  CControlledCamera camera;
  camera.m_bSaveOnExit = false;
  camera.m_fov = 0.5f;
  camera.StoreView(2);
  camera.m_savedViews[2].m_fov = 0;
  camera.m_fov = 0.8f;
  EXPECT_TRUE(camera.RestoreView(2));
  EXPECT_FLOAT_EQ(camera.m_fov, 0.8f);
  camera.m_savedViews[2].m_fov = 0.6f;
  EXPECT_TRUE(camera.RestoreView(2));
  EXPECT_FLOAT_EQ(camera.m_fov, 0.6f);
  EXPECT_FALSE(camera.RestoreView(4));
}

// ---- Creation and the saved-views file, in host processes of their own ----

namespace {

// Runs the host in a fresh current directory dir; its output, one "name values..." per line.
std::map<std::string, std::vector<float>> RunHost(const std::filesystem::path& dir, const std::string& mode,
                                                  int* pExit = nullptr) {
  const std::string out = (dir / "host.txt").string();
  const std::string command = "cd '" + dir.string() + "' && '" + fbtest::BuildPath("tests/controlled_camera_host").string() +
                              "' " + mode + " > '" + out + "'";
  const int status = std::system(command.c_str());
  if (pExit) *pExit = status;
  EXPECT_EQ(status, 0) << command;
  std::map<std::string, std::vector<float>> values;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    float v;
    while (fields >> v) values[name].push_back(v);
  }
  return values;
}

std::vector<unsigned char> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

float FloatAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
  float f;
  std::memcpy(&f, bytes.data() + offset, 4);
  return f;
}

}  // namespace

TEST(ControlledCameraProcess, StartsFromTheCameraInUse) {
  const auto dir = fbtest::FreshDir("from-camera");
  auto v = RunHost(dir, "from-camera");
  // The scene camera sits at z-up (10, 20, 30).
  EXPECT_EQ(v["position"], (std::vector<float>{10, 30, 20}));
  EXPECT_EQ(v["world"], (std::vector<float>{10, 20, 30}));
  ASSERT_EQ(v["angles"].size(), 2u);
  EXPECT_NEAR(v["angles"][0], 1.5707964f - 0.3f, 1e-5f);  // pitch atan2(-w12, w22) = -0.3
  EXPECT_NEAR(v["angles"][1], 0, 1e-6f);
  ASSERT_EQ(v["planes"].size(), 3u);
  EXPECT_NEAR(v["planes"][0], 5, 1e-3f);      // near
  EXPECT_NEAR(v["planes"][1], 20000, 5);      // far
  EXPECT_NEAR(v["planes"][2], v["planes"][1] * 0.005f, 1e-3f);  // move speed
  EXPECT_EQ(v["projection-copied"], (std::vector<float>{1}));
}

TEST(ControlledCameraProcess, ACameraInUseWithoutAProjectionLeavesTheDefaultPlanes) {
  const auto dir = fbtest::FreshDir("from-unset");
  auto v = RunHost(dir, "from-unset");
  EXPECT_EQ(v["planes"], (std::vector<float>{2, 70000, 350}));  // near, far, move speed
  ASSERT_EQ(v["projection"].size(), 16u);
  const float p33 = v["projection"][10], p43 = v["projection"][14];
  ASSERT_NE(p33, 0.0f);
  EXPECT_NEAR(-p43 / p33, 2, 1e-3f) << "the projection is made from those planes";
  EXPECT_NEAR(p33 * 2 / (p33 - 1), 70000, 700);  // p33 is near 1: a float's last bits move far a lot
}

TEST(ControlledCameraProcess, WritesItsTenViewsAtExitAndStartsFromSlotOneNextTime) {
  const auto dir = fbtest::FreshDir("exit");
  RunHost(dir, "store");
  const std::vector<unsigned char> bytes = ReadFile(dir / "ControlledCameraStates.bin");
  ASSERT_EQ(bytes.size(), 1280u);
  for (std::size_t k = 0; k < 10; ++k) {
    const std::size_t at = k * 128;
    EXPECT_EQ(bytes[at + 108], (k == 1 || k == 3) ? 1 : 0) << k;
    for (std::size_t reserved : {100u, 104u, 124u}) EXPECT_EQ(FloatAt(bytes, at + reserved), 0) << k;
    for (std::size_t pad = 109; pad < 112; ++pad) EXPECT_EQ(bytes[at + pad], 0);
  }
  // Slot 1: position (1, 2, 3), a quarter turn about y, far, near, field of view.
  const std::size_t s1 = 128;
  EXPECT_EQ(FloatAt(bytes, s1 + 0), 1);
  EXPECT_EQ(FloatAt(bytes, s1 + 4), 2);
  EXPECT_EQ(FloatAt(bytes, s1 + 8), 3);
  D3DXMATRIX turn;
  D3DXMatrixRotationY(&turn, 0.5f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(FloatAt(bytes, s1 + 36 + 4 * i), (&turn._11)[i]) << i;
  EXPECT_EQ(FloatAt(bytes, s1 + 112), 260000);
  EXPECT_EQ(FloatAt(bytes, s1 + 116), 100);
  EXPECT_EQ(FloatAt(bytes, s1 + 120), 0.9f);
  EXPECT_EQ(FloatAt(bytes, 3 * 128 + 8), 6);

  // The next creation starts from slot 1, at 70000 x 0.0025.
  auto v = RunHost(dir, "report");
  EXPECT_EQ(v["speed"], (std::vector<float>{175}));
  EXPECT_EQ(v["position"], (std::vector<float>{1, 2, 3}));
  EXPECT_FLOAT_EQ(v["fov"][0], 0.9f);
  ASSERT_EQ(v["orientation"].size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(v["orientation"][i], (&turn._11)[i]);
  EXPECT_EQ(v["valid"], (std::vector<float>{0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
  // And it wrote the same views back.
  EXPECT_EQ(ReadFile(dir / "ControlledCameraStates.bin"), bytes);
}

TEST(ControlledCameraProcess, NonFiniteViewsAndAShortLastRecordLoadAsEmpty) {
  const auto dir = fbtest::FreshDir("damaged");
  RunHost(dir, "store");
  std::vector<unsigned char> bytes = ReadFile(dir / "ControlledCameraStates.bin");
  ASSERT_EQ(bytes.size(), 1280u);
  // Slot 1's position becomes NaN, slot 3's far infinite; slot 2 holds a good view; the file
  // ends inside slot 4, whose first half marks it valid.
  const float nan = std::nanf(""), inf = INFINITY;
  std::memcpy(&bytes[128 + 4], &nan, 4);
  std::memcpy(&bytes[3 * 128 + 112], &inf, 4);
  std::copy(bytes.begin() + 128 * 9, bytes.begin() + 128 * 10, bytes.begin() + 128 * 2);
  bytes[2 * 128 + 108] = 1;
  bytes[4 * 128 + 108] = 1;
  bytes.resize(4 * 128 + 110);
  {
    std::ofstream out(dir / "ControlledCameraStates.bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  auto v = RunHost(dir, "report");
  EXPECT_EQ(v["valid"], (std::vector<float>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  // Not started from the damaged slot 1: the defaults of a camera made without one.
  EXPECT_EQ(v["speed"], (std::vector<float>{40}));
  EXPECT_EQ(v["position"], (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(ReadFile(dir / "ControlledCameraStates.bin").size(), 1280u);
}
