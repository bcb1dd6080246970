#pragma once
// The screensaver application: the layer between the Direct3D application and the product's
// scene class. It ends on user input in screensaver mode, keeps one renderer per mode, opens
// the log, installs the crash relaunch, reads the settings and the tuning text, owns the font,
// the hotkeys and the main scene, and fills the framework's hooks. Main thread only.
//
// Start-up, single instance, the settings, the device-object hooks, the names and texts and
// the crash relaunch live in ScreensaverApp.cpp, ScreensaverSettings.cpp,
// ScreensaverDeviceObjects.cpp and CrashRelaunch.cpp; input and hotkeys in
// ScreensaverInput.cpp; frame rendering and overlays in ScreensaverRender.cpp; the sound and
// music hooks in ScreensaverSound.cpp.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "D3DApplication/d3dapp.h"
#include "Graphics/Font.h"
#include "Graphics/TexMap.h"
#include "Platform/TrayIcon.h"
#include "Scene/Scene.h"
#include "Settings/Node.h"
#include "Sound/SoundObject.h"
#include "Utils/Timer.h"
#include "Utils/Tuning/TuningControl.h"

class CMusicPlayer;
class CStateManager;

// One entry of the hotkey table.
struct Hotkey {
  using Callback = std::function<bool(uintptr_t)>;

  Hotkey(UINT nKey, UINT nMessage, std::string label, std::string description, Callback callback, UINT nArgument)
      : m_nKey(nKey), m_nMessage(nMessage), m_callback(std::move(callback)), m_strLabel(std::move(label)),
        m_strDescription(std::move(description)), m_nArgument(nArgument) {}

  UINT m_nKey;                   // virtual-key code
  UINT m_nMessage;               // the message that triggers it (WM_KEYDOWN for every built-in key)
  Callback m_callback;           // true: the input was taken
  std::string m_strLabel;        // "F1"
  std::string m_strDescription;  // translated, "- Help"
  UINT m_nArgument;              // passed to the callback; the key code again
};

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public Scene::CLoadingProgressHandler,
                        public SoundObject::CLoadingProgressHandler,
                        public Map::CTextureSizeModifier {
public:
  // Reads /w, the maker-wide "EnableShowFPS" and "EnableVSync", the screen size and the
  // program's version resource.
  explicit CScreensaverApp(std::string commandLine);
  ~CScreensaverApp() override;

  // Framework hooks.
  // Reads the settings and takes windowed mode from the tuning tree (always in wallpaper
  // mode); selects the display mode of the current monitor. S_OK.
  HRESULT SetupGraphicsQuality() override;
  // The one-time initialisation: tuning bindings, aspect ratio, font, gamma, texture size and
  // filtering, hotkeys, frame cap, splash target, the scene and the sounds, the finished
  // loading screen. S_OK.
  HRESULT InitDeviceObjects() override;
  // Resets the device through the state cache (resuming the global clock when it worked) and
  // sets the filters again. S_OK.
  HRESULT RestoreDeviceObjects() override;
  // The product advances its scene here.
  HRESULT Update() override = 0;
  // One frame: clear, the scene, the tuning panel, the frame-rate text, the hints; S_OK.
  HRESULT Render() override;
  // Stops the music, logs the frame statistics, writes back "ShowFPS" when toggled, releases
  // the scene, the sounds and music, DirectSound (its primary volume restored) and the
  // managers, and closes the mode's events. S_OK.
  HRESULT DeleteResources() override;
  // Closes when another instance set the quit event, or once when SIGTERM came.
  void ServiceFrame() override;
  // The display mode of adapter record n from the settings (the desktop mode when asked for
  // or in wallpaper mode), logged with the formats the device offers in it.
  void SelectDisplayMode(DWORD n) override;
  // "/SHOWNORES" and "/SHOWEXCEPTION", SIGTERM caught from then on, the single-instance lock,
  // the log, the crash relaunch, the tuning text and the settings, then the framework's
  // Create. E_FAIL when another instance of the mode keeps the lock.
  HRESULT Create(HINSTANCE hInstance) override;
  // The loop, the desktop given back in wallpaper mode, then the settings program when the
  // settings hotkey asked for it and no SIGTERM came; the loop's code.
  INT Run() override;
  // The exit rules, hotkeys, power mute and the reload message before the framework's handler.
  LRESULT HandleMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  // The translation in the language of "Language" (chosen on the first call), else the text.
  std::string GetLocalizedText(const char* text) override;
  const char* GetProductName() override { return m_strProductName.c_str(); }
  const char* GetProductId() override { return m_strProductId.c_str(); }
  const char* GetVersion() override { return m_strVersion.c_str(); }
  // "de", "fr" or "ru" for exactly "3: de", "3: fr", "3: ru" in "Language"; else "en".
  const char* GetLanguage() override;
  // The resource "BUILDHASH" up to its first zero byte, read once; empty when missing.
  const char* GetBuildHash() override;

  // New hooks, in slot order.
  // The product starts its scene sounds.
  virtual void StartSceneSounds() {}
  // Adds nSteps to the steps done and draws the loading screen when due.
  virtual void DrawLoadingScreen(UINT nSteps);
  // Queues the hotkey list as two columns at (x, y) in 1024 x 768 units.
  virtual void DrawHelp(D3DCOLOR colour, float x, float y, float fStep);
  // Drawn by the loading screen after its text; nothing here.
  virtual void DrawLoadingExtras() {}
  // The alpha (0..255) of the first hint line, 0 when none.
  virtual int GetHintsAlpha();
  // Shows the hotkey list as fading lines, or sends the shown lines away.
  virtual void ShowHotkeyHints();
  // The first existing candidate for name: beside the program, "AppPath", the installer's
  // "InstallLocation" values, Program Files, the current directory; empty when none.
  virtual std::string FindDataFile(const std::string& name);
  // The folder (with its trailing "\") of the external scene file; without one, the program
  // restarts with /SHOWNORES and this process ends with 1; empty when that start fails.
  virtual std::string FindExternalScene();
  // Keys and mouse buttons: hotkeys first, then the exit rule; true when the input was taken.
  virtual bool OnKeyOrButton(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Movement away from the first position closes unless "DisableOnMouseActivate".
  virtual bool OnMouseMove(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // WM_USER: wParam 1 when the monitor went off, 0 when it came back.
  virtual bool OnPowerMute(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // The camera keys (no key is routed here): F1 the first camera from "Camera01" on, F2 the
  // free-flying camera from the current one.
  virtual bool OnDebugCameraKey(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // The tuning-panel keys (no key is routed here).
  virtual bool OnControlKey(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Creates m_pMainScene, adds its expected steps to m_nLoadingCount and loads it.
  virtual HRESULT LoadScene() = 0;
  // Sound and music set-up, once each: DirectSound unless "DisableSound" (the distance factor
  // from "Dummy_meter01" and "Dummy_meter02"), the music player, music unless "DisableMusic".
  // A failed DirectSound sets the switch in the tree. The product loads its sounds after this.
  virtual void InitSounds();
  // Defaults first, then the settings key over them; S_OK.
  virtual HRESULT ReadSettings();
  // The shell's default values; the product adds its own after calling this one.
  virtual void SetDefaultSettings();
  // Every sound (only those with a buffer when bOnlyCreated) at percent of
  // "SoundsVolumePercentage".
  virtual void SetSoundsVolume(int nPercent, bool bOnlyCreated);
  // Stops and destroys every sound (the list keeps its null slots), then stops and destroys
  // the music player.
  virtual void ReleaseSounds();
  // Releases the scene's device resources before m_pMainScene is deleted.
  virtual HRESULT ReleaseSceneResources() = 0;
  // The sounds' per-frame update, then the listener at the current camera; once a frame
  // while sound is active.
  virtual void UpdateSoundListener();
  // Draws the scene inside the frame's scene, after the clear and before the overlays.
  virtual HRESULT UpdateAndRenderScene() = 0;
  // Sampler filters by the device's caps and the fixed render states; the maps' mip count.
  virtual void SetTextureFiltering();
  // The built-in hotkeys' actions; false for other keys and for the settings key.
  virtual bool OnHotkey(UINT nKey);
  // Appends a hotkey record.
  virtual void RegisterHotkey(UINT nKey, UINT nMessage, const std::string& label, const std::string& description,
                              Hotkey::Callback callback, UINT nArgument);

  // The other bases' operations.
  // Nothing here; the product may change the value before the bindings see it.
  void OnTuningChanged(const std::string& key, float& value) override {}
  // The scene loader's step: one loading step.
  void OnLoadingProgress(std::uint32_t current, std::uint32_t total) override { OnLoadingProgress(); }
  // The sound loader's step: one loading step; 0.
  int HandleLoadingProgress(DWORD, DWORD) override {
    OnLoadingProgress();
    return 0;
  }
  void ModifySize(const std::string& name, UINT& width, UINT& height) override {
    ModifyTextureSize(name, width, height);
  }

  // One loading step: the loading screen, then the queued messages; a WM_CLOSE among them
  // ends the process with 3 at once. After SIGTERM it ends the process with 0 instead: the
  // wallpaper's desktop given back, the log closed.
  void OnLoadingProgress();
  // Halves both sizes unless textures load at full size.
  void ModifyTextureSize(const std::string& name, UINT& width, UINT& height);
  // Loads m_Font (rusfont.fnt for Russian, else newfont.fnt from the current directory or the
  // resources) and sets its scale and colour; the interface language is selected first.
  void LoadFont();
  // Once per process: the language table takes GetLanguage's language (and its code page) and
  // the "Screensaver" text block.
  void SelectLanguage();
  // The aspect ratio the setting "MonitorAspectRatio" picks; the current one for an unknown code.
  float GetMonitorAspectRatio();
  // Closes: no more frames, WM_CLOSE to the main window.
  void RequestClose();

  // A new sound in m_sounds, made from the resource or file name (".wav" or ".WAV": wave, else
  // Ogg Vorbis) at "SoundsVolumePercentage" when sound is active; without a buffer otherwise or
  // when it cannot be made. Never null; owned by the application.
  SoundObject* LoadSound(const std::string& name, bool b3D, bool bFrequencyControl);
  SoundObject* LoadSound(const char* szName, bool b3D, bool bFrequencyControl);
  // The tray's sound and music switches: flips "SoundsInWallpaper" ("MusicInWallpaper") in the
  // tree and the settings key, and mutes or unmutes at once, or at the resume while the
  // device objects are not ready. The music switch acts only with a music player.
  void ToggleSoundsInWallpaper();
  void ToggleMusicInWallpaper();
  // "SoundsInWallpaper" ("MusicInWallpaper") is an integer above 0.
  bool IsSoundsInWallpaper();
  bool IsMusicInWallpaper();

  // Wallpaper run control (main thread).
  // No more frames; the desktop handed back (the overlay's settings restored, or the
  // composition window hidden); sounds and music silenced, owed for the next start.
  void StopWallpaper();
  // Frames again with the desktop taken back; after a display-mode change, or composition lost
  // in composition mode, a restart instead. Clears the pause mark.
  void StartWallpaper();
  // Starts the autorun command as a new renderer, closes the log and this instance.
  void RestartWallpaper();
  // At the end of a wallpaper run that put frames on the desktop: the autorun value written,
  // the tray icon removed, the overlay's desktop settings and root background given back,
  // composition switched on again.
  void GiveDesktopBack();
  // Whether "WallPaper" of the desktop differs from the last text seen (the watch's event fired);
  // re-arms the watch.
  bool CheckDesktopWallpaperChanged();

  // Tray icon, menu and autorun.
  // A balloon on the tray icon with the translated text.
  void ShowTrayNotice(const char* text);
  // The desktop-change, tray-callback and taskbar-created messages: 0 when handled, -1 to go on.
  LRESULT HandleWallpaperMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // The menu of one right click on its own thread; posts the chosen id (0 when dismissed) to
  // m_hTrayMenuOwner. The thread reads only m_trayMenuFlags.
  static DWORD WINAPI TrayMenuThread(LPVOID pApp);
  // One tray command (1001 to 1009); other ids do nothing.
  void RunTrayCommand(UINT nId);
  // Starts the screensaver file from the system directory with " /c"; nothing is waited for.
  void OpenSettingsDialog();
  // The quoted path of this program followed by " /w".
  std::string GetAutorunCommand();
  // m_bAutorun from the autorun value (unchanged when it cannot be read).
  void ReadAutorun();
  // Writes the autorun value (the command, or the empty text) when m_bAutorunChanged.
  void WriteAutorun();

  // Ends the other renderers of this program, this user, this mode and this session (the
  // runtime folder its named objects live in) with exit code 9.
  void TerminateOtherInstances();
  // The parent of this process is the last "explorer.exe" of the process list.
  bool IsStartedByExplorer();
  // The command line of a renderer of this mode: /w present or not.
  static bool IsWallpaperCommandLine(const std::string& commandLine);

  // Names.
  std::string m_strProductName = "Simple";  // names the log file
  std::string m_strScreensaverName;         // settings key, window title, crash-report sender
  std::string m_strWallpaperName;           // window title and log heading in wallpaper mode
  std::string m_strProductId = "simple";    // lower case; the data-file finder's folder
  std::string m_strVersion = "1.0";         // "major.minor" of the version resource
  std::string m_strBuildHash;               // read once by GetBuildHash
  std::string m_strTitle;                   // what m_pszTitle points to once Create named the window

  // Single instance.
  HANDLE m_hInstanceMutex = nullptr;  // held until the process ends
  BOOL m_bWallpaperPaused = FALSE;
  HANDLE m_hQuitEvent = nullptr;      // set by a second instance of the mode
  HANDLE m_hPauseEvent = nullptr;     // wallpaper mode: set by a starting screensaver

  // The font of the loading screen and the help overlay, its colour and its text scale.
  Font m_Font;
  D3DXCOLOR m_fontColor{1.0f, 1.0f, 1.0f, 1.0f};
  float m_fTextScale = 1.0f;

  Scene* m_pMainScene = nullptr;  // owned; made by LoadScene
  CMusicPlayer* m_pMusicPlayer = nullptr;  // owned; made by InitSounds
  std::vector<SoundObject*> m_sounds;      // owned, in loading order; null slots after ReleaseSounds

  // Sound and music set-up.
  bool m_bMusicInitPending = true;
  bool m_bMusicActive = false;
  bool m_bSoundInitPending = true;
  bool m_bSoundActive = false;
  // The wallpaper switch given while the device objects were not ready; the resume applies it.
  bool m_bSoundsToggleDeferred = false;
  bool m_bMusicToggleDeferred = false;

  Node m_Settings;
  float m_fGamma = 1.0f;
  BOOL m_bShowFps = FALSE;
  bool m_bShowFpsChanged = false;  // written back at exit
  CStateManager* m_pStateManager = nullptr;  // not owned
  CLocalTimer m_frameClock;                  // the frame statistics' clock
  bool m_bFpsHotkeyLocked = true;            // no frame-rate display and no F hotkey
  UINT m_nLoadingIndex = 0;                  // loading steps done
  UINT m_nLoadingCount = 0;                  // loading steps expected
  float m_fAspectRatio = 4.0f / 3.0f;
  D3DVIEWPORT9 m_viewport{};
  float m_helpScales[4] = {1.5f, 1.35f, 1.2f, 1.1f};  // back buffers up to 640, 800, 1024, 1280 wide
  D3DCOLOR m_clearColor = 0xFF000000;
  bool m_bInputEnabled = false;         // set by the first frame
  BOOL m_bHighQualityTextures = TRUE;   // FALSE halves every texture
  bool m_bOpenSettingsOnExit = false;   // the settings program starts after the loop
  bool m_bTerminationTaken = false;     // SIGTERM seen and acted on
  UINT m_nReloadMessage = 0;            // "QuillmereReloadRegInfoMessage"
  TuningControl m_Tuning;
  POINT m_firstMousePos{-1, -1};        // -1: not seen yet
  std::vector<Hotkey> m_hotkeys;

  // Tray icon and autorun.
  NOTIFYICONDATAA m_trayIcon{};
  UINT m_nTaskbarCreatedMessage = 0;  // "TaskbarCreated"
  HWND m_hTrayMenuOwner = nullptr;    // receives the menu thread's command
  bool m_bAutorun = false;            // the autorun value is wanted
  bool m_bAutorunChanged = false;     // the autorun value must be written
  // What the menu thread shows, taken on the main thread at the right click (kTray* bits).
  std::atomic<unsigned> m_trayMenuFlags{0};
  static constexpr unsigned kTrayRunning = 1, kTrayAutorun = 2, kTraySounds = 4, kTrayMusic = 8;

  // The desktop wallpaper watch (wallpaper mode only).
  std::string m_strDesktopWallpaper;          // "WallPaper" as last seen
  HANDLE m_hWallpaperChangeEvent = nullptr;   // set by a change under Control Panel\Desktop
  HKEY m_hDesktopKey = nullptr;

  // Frame statistics.
  uint32_t m_nStatFrames = 0;
  float m_fLowestFps = 0.0f;
  float m_fHighestFps = 0.0f;
  float m_fFirstFrameTime = 0.0f;  // seconds of m_frameClock

private:
  // The log file's path: "LogsRootDir" (one "\\" after it) or the system directory, then
  // the product name and ".log".
  std::string LogFilePath();
  // The fatal-signal filter with its dump and relaunch prepared, and the crash relaunch as the
  // fatal-error hook. The test switch QUILLMERE_CRASH_TEST then faults at once: "null" (a write
  // to null), "stack" (overflow), "divide" (by zero), "abort", "throw" (an uncaught exception)
  // or "log" (a fault inside the log's formatting, under its lock).
  void InstallCrashHandling();
  // The mode's mutex, asking a running instance to close first; false when it keeps it.
  bool TakeInstanceLock(const char* mutexName, const char* quitEventName);
  // The help scale for the back buffer's width.
  float HelpScaleForWidth(UINT nWidth) const;
  // Starts the screensaver file's settings dialog (the HTML page when that fails).
  void OpenSettingsAfterLoop();
  // The screensaver file in the system directory (its underscored name on NTFS when present).
  std::string SettingsProgramPath();
  // The one-time initialisation's wallpaper part: autorun state, tray icon, desktop watch.
  void SetUpWallpaperTray();
  // Silences the wallpaper's sounds and music, owing the toggle (track by track, or the player).
  void SilenceWallpaperSounds(bool bTrackByTrack);
  // Gives back what SilenceWallpaperSounds took.
  void RestoreWallpaperSounds(bool bTrackByTrack);
};

// The renderer's language table, from resource 111; made on first use.
class CLanguages;
CLanguages& GetRendererLanguages();

// The crash relaunch, installed as the framework's fatal-error hook: starts the renderer with
// /SHOWEXCEPTION unless a report was sent today, and ends the process with 1. From the crash
// filter it takes the async-signal-safe path: the prepared start alone, whose instance then
// checks today's report itself.
[[noreturn]] void RelaunchForCrashReport();
// Whether "LastErrorReportTime" holds today's date.
bool IsCrashReportSentToday();
// Stores today as "LastErrorReportTime" ("ddMMyy"); the report-sent hook.
void StoreCrashReportDate();
// Today's local date as "ddMMyy"; empty when it cannot be formatted.
std::string CrashReportDateText();
