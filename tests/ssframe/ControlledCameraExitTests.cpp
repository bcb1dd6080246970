// The screensaver with the free-flying camera current, under Xvfb: the camera's keys and the
// mouse buttons steer it and do not end the screensaver; any other key still does.

#include "TestSaver.h"

#include "Scene/ControlledCamera.h"
#include "Scene/Scene.h"
#include "../scene/PointerHands.h"

#include <X11/keysym.h>

#include <cstring>

namespace {

using namespace ssframe;

TEST(ControlledCameraExit, ArrowsAndButtonsSteerAndAnOtherKeyEnds) {
  const fbtest::ChildEnd end = RunSaver(fbtest::FreshDir("camera-exit"), nullptr, [] {
    TestSaverSetup setup;
    setup.afterFrame = [](CTestSaver& app, uint32_t n) {
      static PointerHands hands;
      if (n == 1) {
        // The host's scene, with the camera the debug-camera key makes.
        app.m_pMainScene = new Scene(app.m_pd3dDevice);
        Failures f;
        f.Check(app.OnDebugCameraKey(app.m_hMainWnd, WM_KEYDOWN, VK_F2, 0), "F2 not taken");
        Camera* pCurrent = app.m_pMainScene->m_pCurrentCamera;
        f.Check(pCurrent && pCurrent->m_name == "ControlledCamera", "the controlled camera is not current");
        if (!f.Empty()) f.Finish();
        for (unsigned long key : {XK_Up, XK_Left, XK_3, XK_Shift_L, XK_Control_L, XK_Caps_Lock, XK_Caps_Lock})
          hands.Key(key, true), hands.Key(key, false);
        for (unsigned button : {1u, 3u, 2u}) hands.Button(button, true), hands.Button(button, false);
      }
      // 'A' once every earlier input has been handled.
      if (GetMainLog().GetText().find("input 0207 10 closes 0") != std::string::npos) {
        static bool s_bSent = false;
        if (!s_bSent) hands.Key(XK_a, true), hands.Key(XK_a, false);
        s_bSent = true;
      }
      if (n == 2000) app.RequestClose();
    };
    return setup;
  }, [](CTestSaver& app, Failures& f) {
    const std::string log = GetMainLog().GetText();
    for (const char* line : {"input 0100 26 closes 0", "input 0100 25 closes 0", "input 0100 33 closes 0",
                             "input 0100 10 closes 0", "input 0100 11 closes 0", "input 0100 14 closes 0",
                             "input 0201 01 closes 0", "input 0204 02 closes 0", "input 0207 10 closes 0"})
      f.Check(log.find(line) != std::string::npos, std::string("not steered: ") + line);
    const std::size_t a = log.find("input 0100 41 closes 1");
    f.Check(a != std::string::npos, "'A' did not end it");
    f.Check(log.find("closes 1") == a + std::strlen("input 0100 41 "), "something before 'A' ended it");
    f.Check(app.m_nFramesSeen < 2000, "ended by the test, not by 'A'");
  });
  EXPECT_EQ(end.nExitCode, kPassed) << end.stderrText;
}

}  // namespace
