#pragma once
// The desktop settings the overlay wallpaper takes over while it runs (the wallpaper picture,
// its style, the desktop colour) and gives back afterwards. The user's settings are kept in the
// store from the moment they are saved until they are given back, so a renderer that ended
// without giving them back (killed, crashed, replaced) leaves them to the next start.

#include <string>

#include "D3DApplication/DesktopRenderer.h"
#include "D3DApplication/OverlayRenderer.h"
#include "Platform/Win32.h"

// The colour the overlay is keyed on: RGB(16, 0, 16).
constexpr COLORREF kWallpaperColorKey = 0x00100010;

struct DesktopWallpaper {
  // The background picture is "Background.bmp" beside the program.
  DesktopWallpaper();
  ~DesktopWallpaper();

  // Saves the user's style, wallpaper path and desktop colour, into the store too; settings a
  // previous renderer left there are taken as the user's instead of the current ones. S_OK.
  HRESULT SaveDesktopSettings();
  // Makes the background picture the stretched desktop wallpaper. S_OK.
  HRESULT ApplyBackgroundWallpaper();
  // True unless "WallpaperStyle" reads exactly "2".
  bool IsWallpaperStyleChanged();
  // Gives the user's settings back, except what the user changed meanwhile, and removes them
  // from the store; E_FAIL when nothing was saved or the colour cannot be set.
  HRESULT RestoreDesktopSettings();
  // Gives the current renderer the key (always kWallpaperColorKey) and, in colour-key mode, makes
  // it the desktop colour; E_FAIL without an active renderer.
  HRESULT SetColorKey(COLORREF ignored);

  // Gives back what a renderer that is gone left in the store; false when there was nothing.
  static bool RestoreLeftSettings();

  bool m_bActive = false;                        // the desktop settings are under this record's control
  DesktopRenderer* m_pCurrentRenderer = nullptr;  // not owned
  OverlayRenderer* m_pOverlayRenderer = nullptr;  // owned
  bool m_bSaved = false;
  COLORREF m_savedBackground = 0;
  std::string m_strSavedWallpaper;
  std::string m_strBackgroundPicture;
  std::string m_strSavedStyle;
  COLORREF m_colorKey = 0;
  bool m_bColorKeyMode = false;  // the desktop colour is the key while the overlay runs
};
