// The overlay wallpaper's record of the user's desktop settings, on the real store: taken over,
// given back except what the user changed meanwhile, and kept in the store until given back so
// a renderer that ends without giving them back leaves them to the next start.

#include <gtest/gtest.h>

#include <string>

#include "D3DApplication/DesktopWallpaper.h"
#include "Utils/Helpers.h"

namespace {

const char kDesktop[] = "Control Panel\\Desktop";

class FakeRenderer : public DesktopRenderer {
public:
  HRESULT PresentFrame(const BYTE*, UINT) override { return S_OK; }
  HRESULT SetColorKey(COLORREF key) override {
    m_key = key;
    return S_OK;
  }
  bool IsInitialized() override { return true; }
  void UseShaderOutput(bool) override {}
  COLORREF m_key = 0;
};

std::string Desktop(const char* name) {
  std::string text;
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, kDesktop, name, text, false))) return "<none>";
  return text;
}

std::string Wallpaper() {
  char path[260] = {};
  SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof path, path, 0);
  return path;
}

void SetBackground(COLORREF c) {
  const INT element = COLOR_BACKGROUND;
  ASSERT_TRUE(SetSysColors(1, &element, &c));
}

// The user's desktop before the wallpaper starts.
class DesktopRecord : public ::testing::Test {
protected:
  void SetUp() override {
    WriteRegistryString(HKEY_CURRENT_USER, kDesktop, "WallpaperStyle", "10", false);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>("C:\\Users\\me\\lake.jpg"), 0));
    SetBackground(RGB(1, 2, 3));
  }
  // A record that has taken the desktop over, as the overlay set-up and the second frame do.
  void TakeOver(DesktopWallpaper& record) {
    record.m_pCurrentRenderer = &m_renderer;
    record.m_bActive = true;
    record.m_bColorKeyMode = true;
    ASSERT_EQ(record.SaveDesktopSettings(), S_OK);
    ASSERT_EQ(record.ApplyBackgroundWallpaper(), S_OK);
    ASSERT_EQ(record.SetColorKey(RGB(200, 200, 200)), S_OK);
  }
  FakeRenderer m_renderer;
};

TEST_F(DesktopRecord, TakesTheDesktopOverAndGivesItBack) {
  DesktopWallpaper record;
  EXPECT_EQ(record.RestoreDesktopSettings(), E_FAIL) << "nothing saved yet";
  TakeOver(record);
  EXPECT_EQ(Desktop("WallpaperStyle"), "2");
  EXPECT_EQ(Wallpaper(), record.m_strBackgroundPicture);
  EXPECT_EQ(record.m_strBackgroundPicture.substr(record.m_strBackgroundPicture.size() - 15), "\\Background.bmp");
  EXPECT_EQ(m_renderer.m_key, kWallpaperColorKey) << "the key, whatever colour was asked for";
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), kWallpaperColorKey);

  EXPECT_EQ(record.RestoreDesktopSettings(), S_OK);
  EXPECT_EQ(Desktop("WallpaperStyle"), "10");
  EXPECT_EQ(Wallpaper(), "C:\\Users\\me\\lake.jpg");
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), RGB(1, 2, 3));
  EXPECT_FALSE(DesktopWallpaper::RestoreLeftSettings()) << "given back: nothing left in the store";
}

TEST_F(DesktopRecord, WhatTheUserChangedMeanwhileStays) {
  struct Case {
    const char* what;
    bool bStyle, bWallpaper, bColor;
  };
  for (const Case& c : {Case{"style", true, false, false}, Case{"wallpaper", false, true, false},
                        Case{"colour", false, false, true}}) {
    SetUp();
    DesktopWallpaper record;
    TakeOver(record);
    if (c.bStyle) WriteRegistryString(HKEY_CURRENT_USER, kDesktop, "WallpaperStyle", "6", false);
    if (c.bWallpaper) SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>("C:\\new.png"), 0);
    if (c.bColor) SetBackground(RGB(9, 9, 9));
    EXPECT_EQ(record.RestoreDesktopSettings(), S_OK) << c.what;
    EXPECT_EQ(Desktop("WallpaperStyle"), c.bStyle ? "6" : "10") << c.what;
    EXPECT_EQ(Wallpaper(), c.bWallpaper ? "C:\\new.png" : "C:\\Users\\me\\lake.jpg") << c.what;
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), c.bColor ? RGB(9, 9, 9) : RGB(1, 2, 3)) << c.what;
  }
}

// A start after a stop saves afresh (as the tray start does): what the user chose while the
// wallpaper was stopped is what the next stop gives back, not what was there before the first start.
TEST_F(DesktopRecord, WhatTheUserChoseWhileStoppedIsGivenBackAfterTheNextStart) {
  DesktopWallpaper record;
  TakeOver(record);
  ASSERT_EQ(record.RestoreDesktopSettings(), S_OK);
  WriteRegistryString(HKEY_CURRENT_USER, kDesktop, "WallpaperStyle", "6", false);
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>("C:\\new.png"), 0));
  SetBackground(RGB(9, 9, 9));
  TakeOver(record);
  EXPECT_EQ(Wallpaper(), record.m_strBackgroundPicture);
  EXPECT_EQ(record.RestoreDesktopSettings(), S_OK);
  EXPECT_EQ(Desktop("WallpaperStyle"), "6");
  EXPECT_EQ(Wallpaper(), "C:\\new.png");
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), RGB(9, 9, 9));
}

TEST_F(DesktopRecord, AKeyNeedsAnActiveRenderer) {
  DesktopWallpaper record;
  EXPECT_EQ(record.SetColorKey(0), E_FAIL);
  record.m_pCurrentRenderer = &m_renderer;
  EXPECT_EQ(record.SetColorKey(0), E_FAIL) << "not active";
  record.m_bActive = true;
  EXPECT_EQ(record.SetColorKey(0), S_OK);
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), RGB(1, 2, 3)) << "without colour-key mode the desktop colour stays";
}

// A renderer that ended without giving the desktop back (killed, crashed, replaced).
TEST_F(DesktopRecord, SettingsLeftInTheStoreGoBackAtTheNextStart) {
  {
    DesktopWallpaper killed;
    TakeOver(killed);
    killed.m_bSaved = false;  // its memory is gone with it
  }
  // A second overlay start before anything gave them back takes the kept ones as the user's,
  // not the wallpaper's own picture and key.
  {
    DesktopWallpaper again;
    TakeOver(again);
    EXPECT_EQ(again.m_strSavedStyle, "10");
    EXPECT_EQ(again.m_strSavedWallpaper, "C:\\Users\\me\\lake.jpg");
    EXPECT_EQ(again.m_savedBackground, RGB(1, 2, 3));
    again.m_bSaved = false;
  }
  EXPECT_TRUE(DesktopWallpaper::RestoreLeftSettings());
  EXPECT_EQ(Desktop("WallpaperStyle"), "10");
  EXPECT_EQ(Wallpaper(), "C:\\Users\\me\\lake.jpg");
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), RGB(1, 2, 3));
  EXPECT_FALSE(DesktopWallpaper::RestoreLeftSettings());
}

}  // namespace
