// The exit rules and hotkeys with the user's keys, buttons, movement and focus given through
// XTest to a screensaver running in a child on a fresh root: which input closes it, which
// hotkeys act, what happens before the first frame, the settings key's launch after the loop
// (the settings program by its quoted path, else the HTML page through xdg-open), and a close
// request during loading.

#include <X11/keysym.h>

#include "Hands.h"
#include "TestSaver.h"

namespace {

using namespace ssframe;

enum class Act { Tap, Down, Up, Move, Click, TakeFocus, AwaitLog };
struct Action {
  Act act;
  unsigned long key = 0;  // key symbol, or button
  int x = 0, y = 0;
  const char* text = nullptr;  // AwaitLog: until the log holds it
};
Action Tap(unsigned long k) { return {Act::Tap, k}; }
Action Down(unsigned long k) { return {Act::Down, k}; }
Action Up(unsigned long k) { return {Act::Up, k}; }
Action Move(int x, int y) { return {Act::Move, 0, x, y}; }
Action Click(unsigned long button) { return {Act::Click, button}; }
// Moves queued together become one, as on the platform: a move waits for the one before.
Action AwaitLog(const char* text) { return {Act::AwaitLog, 0, 0, 0, text}; }

void Perform(Hands& hands, const std::vector<Action>& actions, const std::filesystem::path& log) {
  for (const Action& a : actions) {
    switch (a.act) {
      case Act::Tap: hands.Tap(a.key); break;
      case Act::Down: hands.Key(a.key, true); break;
      case Act::Up: hands.Key(a.key, false); break;
      case Act::Move: hands.MoveTo(a.x, a.y); break;
      case Act::Click: hands.Click(static_cast<unsigned>(a.key)); break;
      case Act::TakeFocus: hands.TakeFocus(); break;
      case Act::AwaitLog:
        EXPECT_TRUE(fbtest::WaitUntil([&] { return ReadText(log).find(a.text) != std::string::npos; }))
            << "never logged " << a.text << "\n" << ReadText(log);
        break;
    }
  }
}

// The path of dir in the layer's form, under Z:.
std::string WindowsPath(const std::filesystem::path& dir) {
  std::string path = "Z:" + dir.string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

void WriteScript(const std::filesystem::path& file, const std::string& body) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

struct ExitRow {
  const char* name;
  std::vector<std::pair<const char*, const char*>> maker, settings;  // registry values
  std::vector<Action> beforeFrame;  // while loading waits, then until the log shows `loaded`
  const char* loaded;
  std::vector<Action> afterFrame;
  std::vector<std::string> lines;   // in the log, in this order
  bool bSettingsProgram = false;    // a recording screensaver file in the system directory
  bool bSettingsPage = false;       // the HTML page and a recording xdg-open first on PATH
};

// "input <message> <key> closes <0|1> fps <0|1>", as the test screensaver logs every key.
std::string Key(UINT message, unsigned key, int closes, int fps) {
  char line[64];
  std::snprintf(line, sizeof line, "input %04X %02X closes %d fps %d\n", message, key, closes, fps);
  return line;
}

// Runs the row in a screensaver of its own; its folder.
std::filesystem::path RunRow(const ExitRow& row) {
  const std::filesystem::path dir = fbtest::FreshDir("exit");
  const std::filesystem::path log = dir / "Fellbrook.log";
  {
    Hands hands;  // a known pointer position before the window appears
    hands.MoveTo(100, 100);
  }
  fbtest::ForkedChild child([&] {
    UseFreshRoot(dir);
    SetMakerValue("LogsRootDir", WindowsPath(dir));
    for (const auto& [name, value] : row.maker) SetMakerValue(name, value);
    for (const auto& [name, value] : row.settings) SetSetting(name, value);
    if (row.bSettingsProgram)
      WriteScript(SystemDir(dir) / "Fellbrook 3D Screensaver.scr", "echo \"started $#\" > \"" + (dir / "settings.txt").string() + "\"");
    if (row.bSettingsPage) {
      std::filesystem::create_directories(dir / "quillmere" / "drive_c" / "Windows");
      std::ofstream(dir / "quillmere" / "drive_c" / "Windows" / "Fellbrook 3D Screensaver.html") << "<html></html>\n";
      WriteScript(dir / "bin" / "xdg-open", "echo \"$@\" > \"" + (dir / "opened.txt").string() + "\"");
      setenv("PATH", ((dir / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    TestSaverSetup setup;
    setup.afterStep = [&](CTestSaver&, UINT nStep) {
      if (nStep != 1 || !row.loaded) return;
      Publish(dir / "loading");
      // Input is taken and handled meanwhile, as during a long load.
      while (!std::filesystem::exists(dir / "go")) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageA(&msg);
        }
        Sleep(2);
      }
    };
    // Ready once a frame is drawn and the window is mapped with the focus, so that the
    // pointer's moves reach it.
    setup.afterFrame = [&, bPublished = false](CTestSaver& app, uint32_t) mutable {
      if (bPublished || !app.m_bActive) return;
      bPublished = true;
      Publish(dir / "ready");
    };
    CTestSaver app(setup);
    std::_Exit(RunApplication(app, nullptr));
  });

  auto exists = [](const std::filesystem::path& p) { return [p] { return std::filesystem::exists(p); }; };
  auto logged = [&](const std::string& text) {
    return [&log, text] { return ReadText(log).find(text) != std::string::npos; };
  };
  if (row.loaded) {
    EXPECT_TRUE(fbtest::WaitUntil(exists(dir / "loading"))) << "never loading";
    Hands hands;
    Perform(hands, row.beforeFrame, log);
    EXPECT_TRUE(fbtest::WaitUntil(logged(row.loaded))) << "never logged " << row.loaded << "\n" << ReadText(log);
    Publish(dir / "go");
  }
  EXPECT_TRUE(fbtest::WaitUntil(exists(dir / "ready"))) << "no first frame\n" << ReadText(log);
  {
    Hands hands;
    Perform(hands, row.afterFrame, log);
    const fbtest::ChildEnd end = child.Wait();
    EXPECT_TRUE(end.bEnded) << "the screensaver did not close\n" << ReadText(log);
    EXPECT_EQ(end.nExitCode, 0) << end.stderrText;
  }

  const std::string text = ReadText(log);
  size_t at = 0;
  for (const std::string& line : row.lines) {
    const size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "not logged in order: " << line << "\n" << text;
    if (found != std::string::npos) at = found + line.size();
  }
  if (row.bSettingsProgram) {
    EXPECT_EQ(ReadText(dir / "settings.txt"), "started 0\n") << text;
    EXPECT_NE(text.find("Opening settings window: C:\\Windows\\System32\\Fellbrook 3D Screensaver.scr ... succeeded\n"),
              std::string::npos)
        << text;
  }
  if (row.bSettingsPage) {
    const std::string opened = ReadText(dir / "opened.txt");
    EXPECT_NE(opened.find("drive_c/Windows/Fellbrook 3D Screensaver.html"), std::string::npos) << opened << text;
    EXPECT_NE(text.find("... failed ("), std::string::npos) << text;
  }
  return dir;
}

TEST(ExitRules, InputThatClosesTheScreensaverAndInputThatDoesNot) {
  const ExitRow rows[] = {
      {"a key closes", {}, {}, {}, nullptr, {Tap(XK_a)}, {Key(WM_KEYDOWN, 'A', 1, 0)}},
      {"hotkeys and Print Screen do not close; the next key does",
       {{"EnableShowFPS", "1"}}, {}, {}, nullptr,
       {Tap(XK_F1), Tap(XK_f), Tap(XK_m), Tap(XK_p), Tap(XK_Print), Tap(XK_a)},
       {Key(WM_KEYDOWN, VK_F1, 0, 0), Key(WM_KEYDOWN, 'F', 0, 1), Key(WM_KEYDOWN, 'M', 0, 1),
        Key(WM_KEYDOWN, 'P', 0, 1), Key(WM_KEYDOWN, VK_SNAPSHOT, 0, 1), Key(WM_KEYDOWN, 'A', 1, 1)}},
      {"F without EnableShowFPS closes", {}, {}, {}, nullptr, {Tap(XK_f)}, {Key(WM_KEYDOWN, 'F', 1, 0)}},
      {"F with Ctrl held closes", {{"EnableShowFPS", "1"}}, {},
       {Down(XK_Control_L)}, "input 0100 11 closes 0", {Tap(XK_f), Up(XK_Control_L)},
       {Key(WM_KEYDOWN, VK_CONTROL, 0, 0), Key(WM_KEYDOWN, 'F', 1, 0)}},
      {"input before the first frame is ignored", {}, {{"DisableOnMouseActivate", "2: 0"}},
       {Tap(XK_a), Move(500, 500)}, "move 500 500 closes 0", {Move(520, 500), AwaitLog("move 520 500"), Tap(XK_b)},
       {Key(WM_KEYDOWN, 'A', 0, 0), "move 500 500 closes 0\n", "move 520 500 closes 0\n", Key(WM_KEYDOWN, 'B', 1, 0)}},
      {"the first move stays, one pixel more closes", {}, {{"DisableOnMouseActivate", "2: 0"}}, {}, nullptr,
       {Move(300, 300), AwaitLog("move 300 300"), Move(301, 300)}, {"move 300 300 closes 0\n", "move 301 300 closes 1\n"}},
      {"movement never closes by default; a button does", {}, {}, {}, nullptr,
       {Move(300, 300), AwaitLog("move 300 300"), Move(340, 330), AwaitLog("move 340 330"), Click(1)},
       {"move 300 300 closes 0\n", "move 340 330 closes 0\n", Key(WM_LBUTTONDOWN, MK_LBUTTON, 1, 0)}},
      {"losing the focus closes", {}, {}, {}, nullptr, {{Act::TakeFocus}}, {"activateapp 0 closes 1\n"}},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(row.name);
    RunRow(row);
  }
}

TEST(ExitRules, PictureKeySavesNumberedJpegsInThePictures) {
  const ExitRow row{"P", {}, {}, {}, nullptr, {Tap(XK_p), Tap(XK_p), Tap(XK_a)},
                    {Key(WM_KEYDOWN, 'P', 0, 0), Key(WM_KEYDOWN, 'P', 0, 0), Key(WM_KEYDOWN, 'A', 1, 0)}};
  const std::filesystem::path pictures = RunRow(row) / "home" / "Pictures";
  for (const char* name : {"Fellbrook Screenshot 01.jpg", "Fellbrook Screenshot 02.jpg"})
    EXPECT_EQ(ReadText(pictures / name).substr(0, 3), "\xFF\xD8\xFF") << name << "\n" << ReadText(pictures / ".." / ".." / "Fellbrook.log");
  EXPECT_FALSE(std::filesystem::exists(pictures / "Fellbrook Screenshot 03.jpg"));
}

TEST(ExitRules, SettingsKeyClosesThenStartsTheSettingsProgramOrItsPage) {
  ExitRow program{"the settings program", {}, {}, {}, nullptr, {Tap(XK_s)}, {Key(WM_KEYDOWN, 'S', 1, 0)}};
  program.bSettingsProgram = true;
  ExitRow page{"the settings page", {}, {}, {}, nullptr, {Tap(XK_s)}, {Key(WM_KEYDOWN, 'S', 1, 0)}};
  page.bSettingsPage = true;
  for (const ExitRow* row : {&program, &page}) {
    SCOPED_TRACE(row->name);
    RunRow(*row);
  }
}

TEST(ExitRules, CloseRequestDuringLoadingEndsWithThree) {
  const std::filesystem::path dir = fbtest::FreshDir("close");
  const fbtest::ChildEnd end = RunSaver(dir, nullptr, [&] {
    TestSaverSetup setup;
    setup.nLoadingSteps = 3;
    setup.afterStep = [](CTestSaver& app, UINT nStep) {
      if (nStep == 1) PostMessageA(app.m_hMainWnd, WM_CLOSE, 0, 0);
    };
    setup.afterFrame = [&](CTestSaver&, uint32_t) { Publish(dir / "ready"); };
    return setup;
  });
  EXPECT_EQ(end.nExitCode, 3) << end.stderrText;
  EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
}

}  // namespace

namespace {

// The tuning-panel keys, which this system routes to no window, called as a debug build would.
TEST(ExitRules, PanelKeysOnlyWithEnableControl) {
  for (float fEnable : {1.0f, 0.0f}) {
    SCOPED_TRACE(fEnable);
    const std::filesystem::path dir = fbtest::FreshDir("control");
    const fbtest::ChildEnd end = RunSaver(dir, nullptr, [&] {
      TestSaverSetup setup;
      setup.afterFrame = [fEnable](CTestSaver& app, uint32_t nFrame) {
        if (nFrame != 1) return;
        Failures f;
        *app.m_Tuning.GetValuePtr("EnableControl") = fEnable;
        *app.m_Tuning.GetValuePtr("Debug.VectorsLength") += 1.0f;  // a change worth saving
        if (fEnable > 0) {
          f.Check(app.OnControlKey(app.m_hMainWnd, WM_KEYUP, 'X', 0), "a key release not taken");
          f.Check(app.m_bDeviceObjectsReady, "a key release closed");
          f.Check(app.OnControlKey(app.m_hMainWnd, WM_KEYDOWN, VK_ESCAPE, 0), "Escape not taken");
          f.Check(!app.m_bDeviceObjectsReady, "Escape did not close");
        } else {
          f.Check(!app.OnControlKey(app.m_hMainWnd, WM_KEYDOWN, VK_ESCAPE, 0), "Escape taken without EnableControl");
          f.Check(app.m_bDeviceObjectsReady, "Escape closed without EnableControl");
          app.RequestClose();
        }
        if (!f.Empty()) f.Finish();
      };
      return setup;
    });
    EXPECT_EQ(end.nExitCode, 0) << end.stderrText;
    // Escape saves the changed values first.
    EXPECT_EQ(std::filesystem::exists(dir / "values.txt"), fEnable > 0);
  }
}

}  // namespace
