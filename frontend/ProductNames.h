#pragma once
// The names by which the screensaver file finds the renderer, its settings and the installer's
// entries.

// The product's display name.
inline constexpr char kProductDisplayName[] = "Fellbrook 3D Screensaver";
// The renderer's file name.
inline constexpr char kRendererFileName[] = "Fellbrook 3D Screensaver.exe";
// The settings key under HKEY_LOCAL_MACHINE.
inline constexpr char kSettingsKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";
// The installer's uninstall keys under HKEY_LOCAL_MACHINE, each with "InstallLocation".
inline constexpr char kUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Fellbrook 3D Screensaver_is1";
inline constexpr char kUninstallKeyWithWallpaper[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Fellbrook 3D Screensaver and Animated Wallpaper_is1";
// The text block of every front-end text in the language table.
inline constexpr char kFrontendTextBlock[] = "Screensaver Settings Dialog";
