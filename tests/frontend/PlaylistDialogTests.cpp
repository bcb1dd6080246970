// The playlist dialog in this process on the test's Xvfb: files from the open-file dialog (its
// answers from QUILLMERE_FILEDIALOG), list files, removing rows, what OK and Cancel store; and
// both dialogs in every language, each text whole, with their pictures saved.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "FakeHardware.h"
#include "Platform/Paths.h"
#include "PlaylistDlg.h"
#include "Sandbox.h"
#include "SettingsDlg.h"

namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;
using fbtest::Store;
using fbtest::Stored;

void RunPlaylist(const std::function<void(fbtest::Driver&)>& act) {
  CPlaylistDlg dialog("Fellbrook 3D Screensaver");
  fbtest::RunDialog(dialog, act);
}

class PlaylistDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    fbtest::ClearSettings();
    m_dir = fbtest::FreshDir("music");
    for (const char* name : {"a.mp3", "b.ogg", "c.flac", "d.wav", "e.mp3"}) std::ofstream(m_dir / name) << "x";
  }
  void TearDown() override {
    unsetenv("QUILLMERE_FILEDIALOG");
    unsetenv("QUILLMERE_REGISTRY_READONLY");
  }
  std::string Music(const char* name) const { return platform::WindowsPath(m_dir / name); }
  // The open-file dialog's next answer: these paths picked.
  void Answer(const std::vector<fs::path>& picked) {
    const fs::path file = fbtest::FreshDir("answer") / "picked";
    std::ofstream out(file);
    for (const fs::path& p : picked) out << p.string() << "\n";
    setenv("QUILLMERE_FILEDIALOG", file.c_str(), 1);
  }
  fs::path m_dir;
};

TEST_F(PlaylistDialog, AddsFilesOfOneFolderInTheChoosersOrder) {
  Answer({m_dir / "c.flac", m_dir / "a.mp3", m_dir / "b.ogg"});
  RunPlaylist([&](fbtest::Driver& run) {
    EXPECT_TRUE(pt::ShownItems(run.Item(1053)).empty());
    run.Click(1054);
    EXPECT_EQ(pt::ShownItems(run.Item(1053)),
              (std::vector<std::string>{Music("c.flac"), Music("a.mp3"), Music("b.ogg")}));
    ASSERT_TRUE(run.End(IDOK));
  });
  EXPECT_EQ(Stored("PlayList"), Music("c.flac") + "\n" + Music("a.mp3") + "\n" + Music("b.ogg") + "\n");
}

// A list file adds its existing entries, in any case of its ending; a stored entry whose file
// is gone is dropped when the dialog opens.
TEST_F(PlaylistDialog, ListFilesAddTheirExistingEntries) {
  for (const char* name : {"list.m3u", "LIST2.M3U"}) {
    SCOPED_TRACE(name);
    std::ofstream(m_dir / name) << "#EXTM3U\na.mp3\r\n" << Music("gone.mp3") << "\n" << Music("d.wav") << "\n";
    Store("PlayList", Music("e.mp3") + "\n" + Music("gone.mp3") + "\n");
    Answer({m_dir / name});
    RunPlaylist([&](fbtest::Driver& run) {
      EXPECT_EQ(pt::ShownItems(run.Item(1053)), std::vector<std::string>{Music("e.mp3")});
      run.Click(1054);
      EXPECT_EQ(pt::ShownItems(run.Item(1053)),
                (std::vector<std::string>{Music("e.mp3"), Music("a.mp3"), Music("d.wav")}));
      ASSERT_TRUE(run.End(IDOK));
    });
    EXPECT_EQ(Stored("PlayList"), Music("e.mp3") + "\n" + Music("a.mp3") + "\n" + Music("d.wav") + "\n");
  }
}

// Removing rows 2 and 3 of five leaves 1, 4 and 5; Cancel keeps the stored value; OK with an
// empty list stores an empty text.
TEST_F(PlaylistDialog, RemoveCancelAndAnEmptyList) {
  const std::string five = Music("a.mp3") + "\n" + Music("b.ogg") + "\n" + Music("c.flac") + "\n" + Music("d.wav") +
                           "\n" + Music("e.mp3") + "\n";
  Store("PlayList", five);
  RunPlaylist([&](fbtest::Driver& run) {
    run.Click(1055);  // nothing selected: nothing removed
    ASSERT_TRUE(pt::SelectRows(run.Item(1053), {1, 2}));
    run.Click(1055);
    EXPECT_EQ(pt::ShownItems(run.Item(1053)),
              (std::vector<std::string>{Music("a.mp3"), Music("d.wav"), Music("e.mp3")}));
    ASSERT_TRUE(run.End(IDCANCEL));
  });
  EXPECT_EQ(Stored("PlayList"), five);
  RunPlaylist([&](fbtest::Driver& run) {
    ASSERT_TRUE(pt::SelectRows(run.Item(1053), {1, 2}));
    run.Click(1055);
    ASSERT_TRUE(run.End(IDOK));
  });
  EXPECT_EQ(Stored("PlayList"), Music("a.mp3") + "\n" + Music("d.wav") + "\n" + Music("e.mp3") + "\n");
  RunPlaylist([&](fbtest::Driver& run) {
    ASSERT_TRUE(pt::SelectRows(run.Item(1053), {0, 1, 2}));
    run.Click(1055);
    EXPECT_TRUE(pt::ShownItems(run.Item(1053)).empty());
    ASSERT_TRUE(run.End(IDOK));
  });
  EXPECT_EQ(Stored("PlayList"), "");
  Answer({});
  RunPlaylist([&](fbtest::Driver& run) {
    run.Click(1054);  // the chooser cancelled: nothing added
    EXPECT_TRUE(pt::ShownItems(run.Item(1053)).empty());
    ASSERT_TRUE(run.End(IDCANCEL));
  });
}

// A "PlayList" write the key refuses shows the registry error box and keeps the dialog open.
TEST_F(PlaylistDialog, AFailingWriteIsShownNotPassedOverAsSaved) {
  Store("PlayList", Music("a.mp3") + "\n");
  const fs::path log = fs::path(getenv("QUILLMERE_ROOT")) / "messagebox.log";
  std::error_code ignored;
  fs::remove(log, ignored);
  setenv("QUILLMERE_REGISTRY_READONLY", "HKLM", 1);
  Answer({m_dir / "b.ogg"});
  RunPlaylist([&](fbtest::Driver& run) {
    run.Click(1054);
    pt::Click(run.Item(IDOK));
    ASSERT_TRUE(fbtest::WaitUntil([&] { return fs::exists(log); }));
    run.Settle();
    EXPECT_FALSE(run.Ended());
    EXPECT_TRUE(pt::ShownVisible(run.Window()));
    ASSERT_TRUE(run.End(IDCANCEL));
  });
  EXPECT_NE(fbtest::ReadText(log).find("Error writing to the system registry."), std::string::npos);
  unsetenv("QUILLMERE_REGISTRY_READONLY");
  EXPECT_EQ(Stored("PlayList"), Music("a.mp3") + "\n");
}

// "Edit Playlist..." opens the playlist dialog over the settings dialog.
TEST_F(PlaylistDialog, OpensFromTheSettingsDialog) {
  Store("UsePlaylist", "2: 1");
  CSettingsDlg settings;
  fbtest::RunDialog(settings, [&](fbtest::Driver& run) {
    pt::Click(run.Item(4));
    HWND playlist = nullptr;
    ASSERT_TRUE(fbtest::WaitUntil([&] { return (playlist = fbtest::FindShownDialog(run.Window())) != nullptr; }));
    EXPECT_EQ(pt::ShownText(playlist), "Playlist");
    pt::Click(GetDlgItem(playlist, IDCANCEL));
    ASSERT_TRUE(fbtest::WaitUntil([&] { return !IsWindow(playlist); }));
    ASSERT_TRUE(run.End(IDCANCEL));
  });
}

// Both dialogs in each language: every caption whole inside its control, a picture of each.
TEST_F(PlaylistDialog, EveryLanguageShowsEveryTextWhole) {
  fbtest::FakeHardware("languages", {},
                       "monitor DELL-U2412 0 0 1920 1200 60 primary\nmode 1920 1200 60\n"
                       "monitor DELL-P1917 1920 0 1280 1024 60\nmode 1280 1024 60\n");
  const fs::path pictures = fbtest::BuildPath("test-output/frontend");
  fs::create_directories(pictures);
  Store("UsePlaylist", "2: 1");
  Store("PlayList", Music("a.mp3") + "\n" + Music("b.ogg") + "\n");
  const auto checkTexts = [](HWND dialog) {
    std::vector<HWND> children;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM list) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    EXPECT_GT(children.size(), 5u);
    for (HWND child : children) {
      char name[64] = {};
      GetClassNameA(child, name, sizeof name);
      const std::string kind = name;
      if (kind == "ComboBox") {
        // A list is as wide as its longest item: wider than its rectangle means cut off.
        RECT given{}, shown = pt::ShownRect(child);
        GetWindowRect(child, &given);
        EXPECT_LE(shown.right - shown.left, given.right - given.left)
            << GetDlgCtrlID(child) << " " << testing::PrintToString(pt::ShownItems(child));
        continue;
      }
      if ((kind != "Button" && kind != "Static") || pt::ShownText(child).empty()) continue;
      EXPECT_TRUE(pt::TextFits(child)) << GetDlgCtrlID(child) << " \"" << pt::ShownText(child) << "\"";
    }
  };
  for (const char* language : {"en", "de", "fr", "ru"}) {
    SCOPED_TRACE(language);
    Store("Language", std::string("3: ") + language);
    CSettingsDlg settings;
    fbtest::RunDialog(settings, [&](fbtest::Driver& run) {
      checkTexts(run.Window());
      EXPECT_NE(pt::ShownText(run.Item(1027)), "") << language;
      EXPECT_TRUE(
          pt::SaveDialogPicture(run.Window(), (pictures / (std::string("settings-") + language + ".png")).string()));
      ASSERT_TRUE(run.End(IDCANCEL));
    });
    RunPlaylist([&](fbtest::Driver& run) {
      checkTexts(run.Window());
      EXPECT_TRUE(
          pt::SaveDialogPicture(run.Window(), (pictures / (std::string("playlist-") + language + ".png")).string()));
      ASSERT_TRUE(run.End(IDCANCEL));
    });
  }
  fbtest::RealHardware();
}

}  // namespace
