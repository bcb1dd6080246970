#pragma once
// The names by which the screensaver file finds the renderer, its settings and the installer's
// entries, and the version the settings dialog's caption shows (kProductVersion).

#include "ProductVersion.h"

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
// The maker's web site by interface language, and the query that tells where the visit came from.
inline constexpr char kWebSite[] = "https://quillmere.example/";
inline constexpr char kWebSiteGerman[] = "https://quillmere.example/de/";
inline constexpr char kWebSiteFrench[] = "https://quillmere.example/fr/";
inline constexpr char kWebSiteRussian[] = "https://quillmere.example/ru/";
inline constexpr char kWebSiteQuery[] = "?source=fellbrook&url=settings_more";
// The renderer's autorun value under HKEY_CURRENT_USER.
inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kAutorunValue[] = "QuillmereAnimatedWallpaper";
