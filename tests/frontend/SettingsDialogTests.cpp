// The settings dialog in this process on the test's Xvfb, acted on as a user would: which
// controls are enabled, what each control writes, the labels, the save (only what changed and
// what the key lacked), the interface language, a key that refuses writes, the display controls
// on fake monitors, the startup box and the web-site button.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "FakeHardware.h"
#include "Platform/WinInetTesting.h"
#include "Reporting/GoogleAnalytics4.h"
#include "Sandbox.h"
#include "SettingsDlg.h"
#include "WindowPeer.h"

namespace {

namespace fs = std::filesystem;
using fbtest::ClearSettings;
using fbtest::Store;
using fbtest::Stored;
// One run of a fresh settings dialog, driven by act.
void RunSettings(const std::function<void(fbtest::Driver&)>& act) {
  CSettingsDlg dialog;
  fbtest::RunDialog(dialog, act);
}
namespace pt = platform::testing;

constexpr char kMakerKey[] = "Software\\Quillmere";
constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Its sizes in both formats, as a 16-bit screen's modes besides the 32-bit ones.
constexpr char kOneMonitor[] =
    "monitor MAIN-1 0 0 1280 1024 60 primary\nmode 1280 1024 60 16\nmode 1024 768 60\nmode 1024 768 60 16\n";

D3DCAPS9 g_caps;
bool g_bCapsSet = false;

class SettingsDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", "1", true); }
  void SetUp() override {
    ClearSettings();
    Machine(kOneMonitor);
    g_pfnAdapterCapsHook = nullptr;
  }
  void TearDown() override {
    fbtest::RealHardware();
    g_pfnAdapterCapsHook = nullptr;
    unsetenv("QUILLMERE_REGISTRY_READONLY");
  }
  static void Machine(const std::string& monitors) { fbtest::FakeHardware("settings", {}, monitors); }
  // Adapter 0 then reports these capabilities instead of its own (edited from its own).
  template <class Edit>
  static void AdapterCaps(Edit edit) {
    static Edit s_edit = edit;
    s_edit = edit;
    g_pfnAdapterCapsHook = [](D3DCAPS9& caps) { s_edit(caps); };
  }
};

// Enabling: the sound and music switches with "UsePlaylist", before and after a click, and the
// gamma controls on an adapter without full-screen gamma (whose value is still kept).
TEST_F(SettingsDialog, Enabling) {
  struct Case {
    int disableSound, disableMusic, usePlaylist;
  };
  for (const Case c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0, 1, 1}, Case{0, 1, 0}, Case{1, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "sound off " << c.disableSound << ", music off " << c.disableMusic
                                    << ", playlist " << c.usePlaylist);
    ClearSettings();
    Store("DisableSound", "2: " + std::to_string(c.disableSound));
    Store("DisableMusic", "2: " + std::to_string(c.disableMusic));
    Store("UsePlaylist", "2: " + std::to_string(c.usePlaylist));
    RunSettings([&](fbtest::Driver& run) {
      const auto expect = [&](bool bSound, bool bMusic, bool bPlaylist) {
        EXPECT_EQ(pt::ShownChecked(run.Item(1022)), bSound);
        EXPECT_EQ(pt::ShownEnabled(run.Item(1047)), bSound);
        EXPECT_EQ(pt::ShownEnabled(run.Item(1046)), bSound);
        EXPECT_EQ(pt::ShownChecked(run.Item(1032)), bMusic);
        for (int id : {1044, 1045, 1069}) EXPECT_EQ(pt::ShownEnabled(run.Item(id)), bMusic) << id;
        EXPECT_EQ(pt::ShownChecked(run.Item(1069)), bPlaylist);
        EXPECT_EQ(pt::ShownEnabled(run.Item(4)), bMusic && bPlaylist);
      };
      expect(!c.disableSound, !c.disableMusic, c.usePlaylist != 0);
      run.Click(1022);
      run.Click(1032);
      expect(c.disableSound, c.disableMusic, c.usePlaylist != 0);
      if (c.disableMusic) {
        run.Click(1069);
        expect(c.disableSound, true, c.usePlaylist == 0);
      }
      EXPECT_TRUE(pt::ShownEnabled(run.Item(1043)));
      ASSERT_TRUE(run.End(IDCANCEL));
    });
  }

  AdapterCaps([](D3DCAPS9& caps) { caps.Caps2 &= ~D3DCAPS2_FULLSCREENGAMMA; });
  Store("GammaControl", "2: 80");
  Store("ShowFPS", "2: 1");
  {
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_FALSE(pt::ShownEnabled(run.Item(1043)));
      EXPECT_FALSE(pt::ShownEnabled(run.Item(1042)));
      EXPECT_EQ(pt::ShownPosition(run.Item(1043)), 80);
      EXPECT_EQ(pt::ShownText(run.Item(1042)), "Gamma control: 1.30");
      ASSERT_TRUE(run.End(IDOK));
    });
  }
  EXPECT_EQ(Stored("GammaControl"), "2: 80");
}

// What each box writes on OK: the inverted ones, quality 4 or 0; a stored quality of 3 is kept
// without a click.
TEST_F(SettingsDialog, EachBoxWrites) {
  const struct {
    int id;
    const char* name;
    const char* stored;  // before the dialog opens
    const char* afterClick;
  } boxes[] = {
      {1023, "DisableOnMouseActivate", "2: 1", "2: 0"}, {1023, "DisableOnMouseActivate", "2: 0", "2: 1"},
      {1022, "DisableSound", "2: 0", "2: 1"},           {1022, "DisableSound", "2: 1", "2: 0"},
      {1032, "DisableMusic", "2: 0", "2: 1"},           {1069, "UsePlaylist", "2: 0", "2: 1"},
      {1073, "GraphicsQuality", "2: 0", "2: 4"},        {1073, "GraphicsQuality", "2: 4", "2: 0"},
      {1073, "GraphicsQuality", "2: 3", "2: 4"},        {1076, "EnableAntialiasing", "2: 0", "2: 1"},
      {1059, "WidescreenMode", "2: 0", "2: 1"},         {1013, "ShowBlackScreens", "2: 1", "2: 0"},
  };
  Machine(std::string(kOneMonitor) + "monitor SIDE-2 1280 0 1280 1024 60\nmode 1280 1024 60\n");
  for (const auto& b : boxes) {
    SCOPED_TRACE(testing::Message() << b.name << " from " << b.stored);
    ClearSettings();
    Store("EnableMultiMonitorMode", "2: 0");
    Store("MonitorAspectRatio", "2: 0");
    Store(b.name, b.stored);
    RunSettings([&](fbtest::Driver& run) {
      run.Click(b.id);
      ASSERT_TRUE(run.End(IDOK));
      EXPECT_EQ(Stored(b.name), b.afterClick);
    });
  }
  ClearSettings();
  Store("GraphicsQuality", "2: 3");
  {
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_FALSE(pt::ShownChecked(run.Item(1073)));
      ASSERT_TRUE(run.End(IDOK));
    });
  }
  EXPECT_EQ(Stored("GraphicsQuality"), "2: 3");
}

// The slider labels as the thumb is dragged, and the positions stored.
TEST_F(SettingsDialog, SliderLabels) {
  RunSettings([&](fbtest::Driver& run) {
    for (const auto& [position, text] : std::vector<std::pair<int, std::string>>{{0, "Gamma control: 0.50"},
                                                                                 {33, "Gamma control: 0.83"},
                                                                                 {50, "Gamma control: 1.00"},
                                                                                 {100, "Gamma control: 1.50"}}) {
      run.Slide(1043, position);
      EXPECT_EQ(pt::ShownText(run.Item(1042)), text);
    }
    EXPECT_EQ(pt::ShownText(run.Item(1046)), "Sounds volume: 70%");
    run.Slide(1047, 45);
    EXPECT_EQ(pt::ShownText(run.Item(1046)), "Sounds volume: 45%");
    run.Slide(1044, 70);
    EXPECT_EQ(pt::ShownText(run.Item(1045)), "Music volume: 70%");
    ASSERT_TRUE(run.End(IDOK));
    EXPECT_EQ(Stored("GammaControl"), "2: 100");
    EXPECT_EQ(Stored("SoundsVolumePercentage"), "2: 45");
    EXPECT_EQ(Stored("MusicVolumePercentage"), "2: 70");
  });
}

// The first OK on an empty key stores every default as an integer, "CurMonitor" and
// "UsePlaylist" not; the reload notice reaches a renderer window; Cancel, Esc and the close
// button leave the key as it was.
TEST_F(SettingsDialog, OkStoresAndTellsTheRendererCancelKeepsTheKey) {
  fbtest::Peer renderer("Direct3D Window", "0");
  renderer.Ready();
  {
    RunSettings([&](fbtest::Driver& run) { ASSERT_TRUE(run.End(IDOK)); });
  }
  EXPECT_EQ(renderer.Line(), "got 0 0");
  CSettingsDlg model;
  model.LoadSettings();  // the key now holds them all: the same tree
  const auto stored = fbtest::SettingsValues();
  const char* names[] = {"EnableMultiMonitorMode",
                         "ShowBlackScreens",
                         "ShowFPS",
                         "GammaControl",
                         "DisableOnMouseActivate",
                         "SoundsVolumePercentage",
                         "MusicVolumePercentage",
                         "DisableSound",
                         "DisableMusic",
                         "MonitorAspectRatio",
                         "WidescreenMode",
                         "GraphicsQuality",
                         "UseDesktopRes",
                         "ModeWidth",
                         "ModeHeight",
                         "ModeFormat",
                         "EnableAntialiasing"};
  EXPECT_EQ(stored.size(), std::size(names));
  for (const char* name : names) {
    ASSERT_EQ(stored.count(name), 1u) << name;
    EXPECT_EQ(stored.at(name), "2: " + std::to_string(model.m_settings.Get(name).GetInt())) << name;
  }
  EXPECT_EQ(stored.at("GammaControl"), "2: 50");
  EXPECT_EQ(stored.at("SoundsVolumePercentage"), "2: 70");
  EXPECT_EQ(stored.at("MonitorAspectRatio"), "2: 4");

  const auto before = fbtest::SettingsValues();
  const std::vector<std::pair<const char*, std::function<void(fbtest::Driver&)>>> ends = {
      {"Cancel", [](fbtest::Driver& r) { r.End(IDCANCEL); }},
      {"Esc", [](fbtest::Driver& r) { pt::PressKey(r.Window(), GDK_KEY_Escape); }},
      {"close button", [](fbtest::Driver& r) { pt::PressClose(r.Window()); }},
  };
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    RunSettings([&](fbtest::Driver& run) {
      run.Click(1022);
      run.Click(1073);
      run.Slide(1043, 10);
      end(run);
      ASSERT_TRUE(run.Wait());
      EXPECT_EQ(fbtest::SettingsValues(), before);
    });
  }
}

// Stored values win over the defaults; a float volume reads as 0 and stays as stored; a value
// the renderer writes while the dialog is open survives OK.
TEST_F(SettingsDialog, StoredValuesAndWhatOkLeavesAlone) {
  Store("GammaControl", "2: 30");
  Store("MusicVolumePercentage", "1: 55.5");
  Store("ShowFPS", "2: 0");
  Store("AppPath", "C:\\Somewhere");
  {
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_EQ(pt::ShownPosition(run.Item(1043)), 30);
      EXPECT_EQ(pt::ShownPosition(run.Item(1044)), 0);
      EXPECT_EQ(pt::ShownText(run.Item(1045)), "Music volume: 0%");
      Store("ShowFPS", "2: 1");
      Store("SoundsInWallpaper", "2: 0");
      run.Click(1076);
      ASSERT_TRUE(run.End(IDOK));
    });
  }
  EXPECT_EQ(Stored("MusicVolumePercentage"), "1: 55.5");
  EXPECT_EQ(Stored("ShowFPS"), "2: 1");
  EXPECT_EQ(Stored("SoundsInWallpaper"), "2: 0");
  EXPECT_EQ(Stored("AppPath"), "C:\\Somewhere");
  EXPECT_EQ(Stored("GammaControl"), "2: 30");
  {
    RunSettings([&](fbtest::Driver& run) {
      run.Slide(1044, 20);
      ASSERT_TRUE(run.End(IDOK));
    });
  }
  EXPECT_EQ(Stored("MusicVolumePercentage"), "2: 20");
}

// The installer's "Language": exactly "3: fr" gives French; other spellings and none English.
TEST_F(SettingsDialog, InterfaceLanguage) {
  const struct {
    const char* value;  // null: none
    const char* caption;
    const char* ok;
  } cases[] = {
      {"3: fr", "Configuration de Fellbrook 3D Screensaver 1.1", nullptr},
      {"3: FR", "Fellbrook 3D Screensaver 1.1 Configuration", "OK"},
      {"3:fr", "Fellbrook 3D Screensaver 1.1 Configuration", "OK"},
      {"3: fr ", "Fellbrook 3D Screensaver 1.1 Configuration", "OK"},
      {"3: en", "Fellbrook 3D Screensaver 1.1 Configuration", "OK"},
      {nullptr, "Fellbrook 3D Screensaver 1.1 Configuration", "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    ClearSettings();
    if (c.value) Store("Language", c.value);
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_EQ(pt::ShownText(run.Window()), c.caption);
      if (c.ok)
        EXPECT_EQ(pt::ShownText(run.Item(1072)), "Run at Windows startup");
      else
        EXPECT_NE(pt::ShownText(run.Item(1072)), "Run at Windows startup");
      ASSERT_TRUE(run.End(IDCANCEL));
    });
  }
}

// A key that refuses writes: the translated error box once, then the dialog closes and the
// reload notice still goes out.
TEST_F(SettingsDialog, AKeyRefusingWritesShowsTheErrorBoxOnce) {
  Store("Language", "3: de");
  fbtest::Peer renderer("Direct3D Window", "0");
  renderer.Ready();
  const fs::path log = fs::path(getenv("QUILLMERE_ROOT")) / "messagebox.log";
  std::error_code ignored;
  fs::remove(log, ignored);
  setenv("QUILLMERE_REGISTRY_READONLY", "HKLM", 1);
  {
    RunSettings([&](fbtest::Driver& run) {
      run.Click(1073);
      ASSERT_TRUE(run.End(IDOK));
    });
  }
  unsetenv("QUILLMERE_REGISTRY_READONLY");
  EXPECT_EQ(renderer.Line(), "got 0 0");
  const std::string boxes = fbtest::ReadText(log);
  const std::string text = "Fehler beim Schreiben in die Systemregistrierung";
  const size_t first = boxes.find(text);
  EXPECT_NE(first, std::string::npos) << boxes;
  EXPECT_EQ(boxes.find(text, first + 1), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("Fehler!"), std::string::npos) << boxes;
  EXPECT_EQ(Stored("GraphicsQuality"), "(none)");
}

// The monitor list on one monitor, two on a multi-head adapter and two adapters of their own.
TEST_F(SettingsDialog, MonitorList) {
  const std::string two = std::string(kOneMonitor) + "monitor SIDE-2 1280 0 1920 1080 60\nmode 1920 1080 60 16\n";
  {
    SCOPED_TRACE("one monitor");
    Store("EnableMultiMonitorMode", "2: 1");
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_FALSE(pt::ShownEnabled(run.Item(1002)));
      EXPECT_FALSE(pt::ShownEnabled(run.Item(1013)));
      EXPECT_EQ(pt::ShownItems(run.Item(1002)), std::vector<std::string>{"MAIN-1"});
      ASSERT_TRUE(run.End(IDOK));
      EXPECT_EQ(Stored("EnableMultiMonitorMode"), "2: 1");
      EXPECT_EQ(Stored("CurMonitor"), "(none)");
    });
  }
  Machine(two);
  {
    SCOPED_TRACE("two monitors on one adapter");
    ClearSettings();
    Store("EnableMultiMonitorMode", "2: 1");
    Store("CurMonitor", "2: 1");
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_EQ(pt::ShownItems(run.Item(1002)),
                (std::vector<std::string>{"MAIN-1", "SIDE-2", "Multi-monitor: MAIN-1 master",
                                          "Multi-monitor: SIDE-2 master"}));
      EXPECT_EQ(pt::ShownSelection(run.Item(1002)), std::vector<int>{3});
      EXPECT_FALSE(pt::ShownEnabled(run.Item(1013)));
      EXPECT_EQ(pt::ShownItems(run.Item(1001)), (std::vector<std::string>{"1920 x 1080", "1920 x 1080"}));
      run.Choose(1002, 0);
      EXPECT_TRUE(pt::ShownEnabled(run.Item(1013)));
      EXPECT_EQ(pt::ShownItems(run.Item(1001)),
                (std::vector<std::string>{"1280 x 1024", "1280 x 1024", "1024 x 768", "1024 x 768"}));
      ASSERT_TRUE(run.End(IDOK));
      EXPECT_EQ(Stored("EnableMultiMonitorMode"), "2: 0");
      EXPECT_EQ(Stored("CurMonitor"), "2: 0");
    });
  }
  {
    SCOPED_TRACE("two adapters, a group of one");
    ClearSettings();
    AdapterCaps([](D3DCAPS9& caps) { caps.NumberOfAdaptersInGroup = 1; });
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_EQ(pt::ShownItems(run.Item(1002)), (std::vector<std::string>{"MAIN-1", "SIDE-2"}));
      EXPECT_TRUE(pt::ShownEnabled(run.Item(1013)));
      ASSERT_TRUE(run.End(IDCANCEL));
    });
  }
}

// The per-monitor names: written plain for monitor 0 and with the index from 1 up, read with
// the index first for every monitor; a stale mode selects the first entry; a size in both
// formats is listed twice and the second stores 23.
TEST_F(SettingsDialog, VideoModesPerMonitor) {
  Machine(std::string(kOneMonitor) + "monitor SIDE-2 1280 0 1920 1080 60\nmode 1920 1080 60 16\nmode 1600 900 60\nmode 1600 900 60 16\n");
  {
    SCOPED_TRACE("monitor 1 falls back to the plain name");
    Store("CurMonitor", "2: 1");
    Store("UseDesktopRes", "2: 1");
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_TRUE(pt::ShownChecked(run.Item(1012)));
      EXPECT_FALSE(pt::ShownEnabled(run.Item(1001)));
      EXPECT_EQ(pt::ShownSelection(run.Item(1001)), std::vector<int>{0});  // 1920 x 1080, the desktop
      run.Click(1012);
      EXPECT_TRUE(pt::ShownEnabled(run.Item(1001)));
      run.Choose(1001, 2);  // 1600 x 900 X8R8G8B8
      ASSERT_TRUE(run.End(IDOK));
      EXPECT_EQ(Stored("UseDesktopRes1"), "2: 0");
      EXPECT_EQ(Stored("UseDesktopRes"), "2: 1");
      EXPECT_EQ(Stored("ModeWidth1"), "2: 1600");
      EXPECT_EQ(Stored("ModeHeight1"), "2: 900");
      EXPECT_EQ(Stored("ModeFormat1"), "2: 22");
    });
  }
  {
    SCOPED_TRACE("monitor 0 writes the plain names, a stored ModeWidth0 wins");
    ClearSettings();
    Store("UseDesktopRes", "2: 0");
    Store("ModeWidth", "2: 1280");
    Store("ModeHeight", "2: 1024");
    Store("ModeFormat", "2: 22");
    Store("ModeWidth0", "2: 1024");
    Store("ModeHeight0", "2: 768");
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_EQ(pt::ShownItems(run.Item(1001)),
                (std::vector<std::string>{"1280 x 1024", "1280 x 1024", "1024 x 768", "1024 x 768"}));
      EXPECT_EQ(pt::ShownSelection(run.Item(1001)), std::vector<int>{2});
      run.Choose(1001, 1);  // the second 1280 x 1024: R5G6B5
      ASSERT_TRUE(run.End(IDOK));
      EXPECT_EQ(Stored("ModeWidth"), "2: 1280");
      EXPECT_EQ(Stored("ModeFormat"), "2: 23");
      EXPECT_EQ(Stored("ModeWidth0"), "2: 1024");
    });
  }
  {
    SCOPED_TRACE("a stale mode");
    ClearSettings();
    Store("UseDesktopRes", "2: 0");
    Store("ModeWidth", "2: 1111");
    Store("ModeHeight", "2: 777");
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_EQ(pt::ShownSelection(run.Item(1001)), std::vector<int>{0});
      ASSERT_TRUE(run.End(IDOK));
      EXPECT_EQ(Stored("ModeWidth"), "2: 1111");
    });
  }
}

// The display's one mode is offered once, not once more as a 16-bit mode that does not exist.
TEST_F(SettingsDialog, ADisplayWithOneModeListsItOnce) {
  Machine("monitor ONE 0 0 1280 720 60 primary\n");
  Store("UseDesktopRes", "2: 0");
  RunSettings([&](fbtest::Driver& run) {
    EXPECT_EQ(pt::ShownItems(run.Item(1001)), std::vector<std::string>{"1280 x 720"});
    EXPECT_EQ(pt::ShownSelection(run.Item(1001)), std::vector<int>{0});
    ASSERT_TRUE(run.End(IDCANCEL));
  });
}

// "Use desktop settings" selects the mode the monitor's own adapter shows, also when an adapter
// without usable modes before it left the table (so its table index is not its adapter).
TEST_F(SettingsDialog, TheDesktopModeIsTheMonitorsOwnAdapters) {
  Machine(std::string(kOneMonitor) +
          "monitor TINY 1280 0 600 400 60\nmode 320 240 60\n"
          "monitor SIDE-3 1880 0 1600 900 60\nmode 1920 1080 60\nmode 1920 1080 60 16\nmode 1600 900 60 16\n");
  Store("CurMonitor", "2: 1");
  Store("UseDesktopRes", "2: 1");
  Store("EnableMultiMonitorMode", "2: 0");
  RunSettings([&](fbtest::Driver& run) {
    EXPECT_EQ(pt::ShownText(run.Item(1002)), "SIDE-3");
    EXPECT_EQ(pt::ShownSelection(run.Item(1001)), std::vector<int>{2});  // 1600 x 900 X8R8G8B8
    ASSERT_TRUE(run.End(IDCANCEL));
  });
}

// "Widescreen emulation" by aspect code and desktop; a code no item carries shows 5:4, is kept
// and disables the box.
TEST_F(SettingsDialog, WidescreenRule) {
  const struct {
    const char* desktop;
    int code;
    bool bEnabled;
    int shown;  // the aspect list's chosen item
  } cases[] = {
      {"1280 1024", 4, true, 5},  {"1920 1080", 4, false, 5}, {"1680 1050", 4, false, 5},
      {"1920 1080", 0, true, 0},  {"1920 1080", 1, true, 1},  {"1280 1024", 2, false, 2},
      {"1280 1024", 3, false, 3}, {"1280 1024", 5, false, 4}, {"1280 1024", 7, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.desktop << ", code " << c.code);
    ClearSettings();
    std::string size = c.desktop;
    Machine("monitor ONE 0 0 " + size + " 60 primary\nmode " + size + " 60\n");
    Store("MonitorAspectRatio", "2: " + std::to_string(c.code));
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_EQ(pt::ShownEnabled(run.Item(1059)), c.bEnabled);
      EXPECT_EQ(pt::ShownSelection(run.Item(1058)), std::vector<int>{c.shown});
      ASSERT_TRUE(run.End(IDOK));
      EXPECT_EQ(Stored("MonitorAspectRatio"), "2: " + std::to_string(c.code));
    });
  }
  ClearSettings();
  RunSettings([&](fbtest::Driver& run) {
    EXPECT_EQ(pt::ShownItems(run.Item(1058)),
              (std::vector<std::string>{"5:4 (most LCDs 17-19\")", "4:3 (CRT, most LCDs 15, 20-21\")",
                                        "16:9 (widescreen LCDs)", "16:10 (most widescreen LCDs)",
                                        "21:9 (ultra widescreen LCDs)", "Autodetect"}));
    run.Choose(1058, 2);
    EXPECT_FALSE(pt::ShownEnabled(run.Item(1059)));
    run.Choose(1058, 1);
    EXPECT_TRUE(pt::ShownEnabled(run.Item(1059)));
    ASSERT_TRUE(run.End(IDOK));
    EXPECT_EQ(Stored("MonitorAspectRatio"), "2: 1");
  });
}

// "Run at Windows startup": ticking writes the renderer's command and the desktop's autostart
// entry, which starts the renderer with /w; unticking empties both; Cancel keeps the value; the
// renderer's own spelling shows checked; with no installation directory the box is off.
TEST_F(SettingsDialog, StartupBox) {
  const fs::path root = getenv("QUILLMERE_ROOT");
  const fs::path appDir = root / "drive_c/Program Files/Fellbrook 3D Screensaver";
  fs::create_directories(appDir);
  fs::copy_file(fbtest::BuildPath("tests/fb_frontend_standin"), appDir / "Fellbrook 3D Screensaver.exe",
                fs::copy_options::overwrite_existing);
  const std::string command = "\"C:\\Program Files\\Fellbrook 3D Screensaver\\Fellbrook 3D Screensaver.exe\" /w";
  const fs::path autostart = fs::path(getenv("XDG_CONFIG_HOME")) / "autostart";
  const auto entries = [&] {
    std::vector<fs::path> files;
    if (fs::exists(autostart))
      for (const auto& e : fs::directory_iterator(autostart)) files.push_back(e.path());
    return files;
  };
  const auto autorun = [] {
    const auto values = fbtest::KeyValues(HKEY_CURRENT_USER, kRunKey);
    const auto it = values.find("QuillmereAnimatedWallpaper");
    return it == values.end() ? std::string("(none)") : it->second;
  };
  for (const char* appPath :
       {"C:\\Program Files\\Fellbrook 3D Screensaver", "C:\\Program Files\\Fellbrook 3D Screensaver\\"}) {
    SCOPED_TRACE(appPath);
    Store("AppPath", appPath);
    {
      RunSettings([&](fbtest::Driver& run) {
        EXPECT_TRUE(pt::ShownEnabled(run.Item(1072)));
        EXPECT_FALSE(pt::ShownChecked(run.Item(1072)));
        run.Click(1072);
        EXPECT_EQ(autorun(), command);
        ASSERT_TRUE(run.End(IDCANCEL));
      });
    }
    EXPECT_EQ(autorun(), command);
    ASSERT_EQ(entries().size(), 1u);
    {
      RunSettings([&](fbtest::Driver& run) {
        EXPECT_TRUE(pt::ShownChecked(run.Item(1072)));
        run.Click(1072);
        ASSERT_TRUE(run.End(IDOK));
      });
    }
    EXPECT_EQ(autorun(), "");
    EXPECT_TRUE(entries().empty());
  }

  {
    SCOPED_TRACE("the autostart entry starts the renderer with /w");
    RunSettings([&](fbtest::Driver& run) {
      run.Click(1072);
      ASSERT_TRUE(run.End(IDOK));
      ASSERT_EQ(entries().size(), 1u);
      const fs::path record = fbtest::FreshDir("standin") / "record";
      const fs::path release = record.parent_path() / "release";
      std::ofstream(release) << "";
      const std::string launch = "STANDIN_RECORD='" + record.string() + "' STANDIN_RELEASE='" + release.string() +
                                 "' gio launch '" + entries()[0].string() + "'";
      ASSERT_EQ(std::system(launch.c_str()), 0) << launch;
      ASSERT_TRUE(fbtest::WaitUntil([&] { return fbtest::ReadText(record).find("ended") != std::string::npos; }));
      const std::string text = fbtest::ReadText(record);
      EXPECT_NE(text.find("argc=2\n"), std::string::npos) << text;
      EXPECT_NE(text.find("argv1=/w\n"), std::string::npos) << text;
    });
  }

  {
    SCOPED_TRACE("the renderer's own form");
    WriteRegistryString(HKEY_CURRENT_USER, kRunKey, "QuillmereAnimatedWallpaper",
                        "\"c:\\program files\\fellbrook 3d screensaver\\FELLBROOK 3D SCREENSAVER.EXE\" /w", true);
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_TRUE(pt::ShownChecked(run.Item(1072)));
      ASSERT_TRUE(run.End(IDCANCEL));
    });
  }
  {
    SCOPED_TRACE("no installation directory");
    ClearSettings();
    RunSettings([&](fbtest::Driver& run) {
      EXPECT_FALSE(pt::ShownEnabled(run.Item(1072)));
      EXPECT_FALSE(pt::ShownChecked(run.Item(1072)));
      ASSERT_TRUE(run.End(IDCANCEL));
    });
  }
}

// "Visit..." opens the site of the interface language through the desktop's opener, and sends
// its event when analytics are on.
TEST_F(SettingsDialog, VisitOpensTheSiteOfTheLanguage) {
  const fs::path bin = fbtest::FreshDir("opener");
  const fs::path opened = bin / "opened";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened.string() << ".tmp'\nmv '" << opened.string() << ".tmp' '"
           << opened.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = getenv("PATH");
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const struct {
    const char* language;
    const char* address;
  } cases[] = {
      {"3: fr", "https://quillmere.example/fr/?source=fellbrook&url=settings_more"},
      {"3: de", "https://quillmere.example/de/?source=fellbrook&url=settings_more"},
      {"3: ru", "https://quillmere.example/ru/?source=fellbrook&url=settings_more"},
      {"3: en", "https://quillmere.example/?source=fellbrook&url=settings_more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    std::error_code ignored;
    fs::remove(opened, ignored);
    Store("Language", c.language);
    RunSettings([&](fbtest::Driver& run) {
      run.Click(6);
      ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(opened); }));
      EXPECT_EQ(fbtest::ReadText(opened), std::string(c.address) + "\n");
      ASSERT_TRUE(run.End(IDCANCEL));
    });
  }

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValueA(key, "DisableAnalytics");
  RegCloseKey(key);
  platform::RecordInternetRequests(true);
  {
    RunSettings([&](fbtest::Driver& run) {
      run.Click(6);
      ASSERT_TRUE(run.End(IDCANCEL));
    });
  }
  int nVisits = 0;
  for (const auto& r : platform::RecordedInternetRequests())
    nVisits += r.object.find("en=VisitWebsiteClicked") != std::string::npos;
  EXPECT_EQ(nVisits, 1);
  FrontendAnalytics().reset();
  platform::RecordInternetRequests(false);
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableAnalytics", "1", true);
  setenv("PATH", path.c_str(), 1);
}

// After OK, the renderer reading its settings in another process gets exactly what the dialog
// saved, the per-monitor names of monitor 1 among them.
TEST_F(SettingsDialog, TheRendererReadsWhatWasSaved) {
  Machine(std::string(kOneMonitor) + "monitor SIDE-2 1280 0 1920 1080 60\nmode 1920 1080 60 16\nmode 1600 900 60\nmode 1600 900 60 16\n");
  RunSettings([&](fbtest::Driver& run) {
    run.Choose(1002, 1);  // SIDE-2 alone
    run.Click(1012);      // the desktop's mode, then its own again: "UseDesktopRes1" = 0
    run.Click(1012);
    run.Choose(1001, 3);  // 1600 x 900 R5G6B5
    run.Slide(1047, 35);
    run.Click(1073);
    ASSERT_TRUE(run.End(IDOK));
  });
  EXPECT_EQ(Stored("ModeWidth1"), "2: 1600");
  const fs::path file = fbtest::FreshDir("reader") / "settings.txt";
  const std::string command = "'" + fbtest::BuildPath("tests/fb_frontend_settings_reader").string() + "' '" + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Node read;
  ASSERT_TRUE(read.LoadFromFile(file.string()));
  const auto stored = fbtest::SettingsValues();
  ASSERT_GT(stored.size(), 17u);
  for (const auto& [name, text] : stored) {
    SCOPED_TRACE(name);
    ASSERT_EQ(text.substr(0, 3), "2: ");
    EXPECT_EQ(read.Get(name).GetType(), NodeValue::TYPE_INT);
    EXPECT_EQ(read.Get(name).GetInt(), std::stoi(text.substr(3)));
  }
  for (const char* name : {"UseDesktopRes1", "ModeHeight1", "ModeFormat1", "CurMonitor", "EnableMultiMonitorMode"})
    EXPECT_EQ(stored.count(name), 1u) << name;
  EXPECT_EQ(read.Get("ModeFormat1").GetInt(), 23);
  EXPECT_EQ(read.Get("SoundsVolumePercentage").GetInt(), 35);
}

}  // namespace
