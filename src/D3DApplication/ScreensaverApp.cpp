#include "D3DApplication/ScreensaverApp.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "D3DApplication/DesktopWallpaper.h"
#include "Platform/DisplayLoss.h"
#include "Platform/DisplaySystem.h"
#include "Platform/RootBackground.h"
#include "Platform/Termination.h"
#include "Platform/Toolhelp.h"
#include "Platform/Win32.h"
#include "Reporting/CrashReport.h"
#include "Settings/Languages.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

const char kMakerKey[] = "Software\\Quillmere";

const char kScreensaverMutex[] = "Quillmere Screensaver mutex";
const char kScreensaverQuitEvent[] = "Quillmere Screensaver event";
const char kWallpaperMutex[] = "Quillmere Animated Wallpaper mutex";
const char kWallpaperQuitEvent[] = "Quillmere Animated Wallpaper event";
const char kWallpaperPauseEvent[] = "Quillmere Animated Wallpaper pause event";

// The architecture this build runs on: an "x86" line would misname every 64-bit build.
#if defined(__x86_64__)
const char kArchitecture[] = "x86_64";
#elif defined(__aarch64__)
const char kArchitecture[] = "aarch64";
#elif defined(__i386__)
const char kArchitecture[] = "x86";
#else
const char kArchitecture[] = "unknown";
#endif

// A maker-wide value as raw text; empty when it cannot be read.
std::string ReadMakerValue(const char* name) {
  std::string text;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, text, true))) text.clear();
  return text;
}

// A maker-wide switch read successfully: *pOn = the text is exactly "1".
bool ReadMakerSwitch(const char* name, bool* pOn) {
  std::string text;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerKey, name, text, true))) return false;
  *pOn = text == "1";
  return true;
}

void SleepWithResolution(UINT nResolution, DWORD dwMs) {
  if (nResolution) timeBeginPeriod(nResolution);
  Sleep(dwMs);
  if (nResolution) timeEndPeriod(nResolution);
}

std::string SystemDirectory() {
  char buffer[MAX_PATH] = {};
  GetSystemDirectoryA(buffer, MAX_PATH);
  return buffer;
}

std::string TempDirectory() {
  char buffer[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, buffer);
  return buffer;
}

// The file name of an executable link's target. A program replaced on disk while it runs (by a
// reinstall, say) is still the same program: the link's " (deleted)" does not count.
std::string ExecutableFileName(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  const std::string deleted = " (deleted)";
  if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
    name.resize(name.size() - deleted.size());
  return name;
}

// What /proc tells of another process; false when it has gone or is not readable.
struct ProcessFacts {
  std::string exeName;      // the executable's file name
  std::string commandLine;  // the arguments after the program, joined by blanks
  uid_t uid = 0;
};

bool ReadProcessFacts(DWORD pid, ProcessFacts& facts) {
  const std::filesystem::path dir = std::filesystem::path("/proc") / std::to_string(pid);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(dir / "exe", ec);
  // Read whole at once: the process may end while we look.
  const std::string args = platform::ReadProcFile(dir / "cmdline");
  if (args.empty()) return false;  // gone, a zombie or a kernel thread
  const size_t argv0End = args.find('\0');
  const std::string argv0 = args.substr(0, argv0End);
  // The arguments only, as the entry point gets them: the program's path may hold "/w" itself.
  std::string rest = argv0End == std::string::npos ? std::string() : args.substr(argv0End + 1);
  for (char& c : rest)
    if (c == '\0') c = ' ';
  facts.commandLine = rest;
  // The executable may be unreadable (another user) or replaced; argv[0] names it then.
  facts.exeName = !ec ? ExecutableFileName(exe) : std::filesystem::path(argv0).filename().string();
  std::istringstream status(platform::ReadProcFile(dir / "status"));
  std::string line;
  bool bUid = false;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      facts.uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
      bUid = true;
      break;
    }
  }
  return bUid;
}

std::string OwnExecutableName() {
  std::error_code ec;
  return ExecutableFileName(std::filesystem::read_symlink("/proc/self/exe", ec));
}

}  // namespace

CScreensaverApp::CScreensaverApp(std::string commandLine) : CD3DApplication(commandLine) {
  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_bWallpaperMode = IsWallpaperCommandLine(commandLine);

  m_nWindowedWidth = static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN));
  m_nWindowedHeight = static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN));

  if (m_bWallpaperMode) {
    m_fFrameCap = 25.0f;
    m_bFpsHotkeyLocked = true;
  } else {
    bool bOn = false;
    m_bFpsHotkeyLocked = !(ReadMakerSwitch("EnableShowFPS", &bOn) && bOn);
  }
  bool bVSync = false;
  if (ReadMakerSwitch("EnableVSync", &bVSync)) m_bVSync = bVSync;
  if (m_bWallpaperMode && commandLine.find("/a") != std::string::npos) {
    m_bAutorun = m_bAutorunChanged = true;
    WriteAutorun();
    m_bAutorun = m_bAutorunChanged = false;
  }

  char path[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, path, 259)) {
    DWORD dwHandle = 0;
    const DWORD dwSize = GetFileVersionInfoSizeA(path, &dwHandle);
    if (dwSize) {
      std::vector<char> info(dwSize + 1, 0);
      VS_FIXEDFILEINFO* pFixed = nullptr;
      UINT nLength = 0;
      if (GetFileVersionInfoA(path, 0, dwSize, info.data()) &&
          VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&pFixed), &nLength) && pFixed &&
          nLength >= sizeof(VS_FIXEDFILEINFO)) {
        m_strVersion = FormatString("%u.%u", HIWORD(pFixed->dwFileVersionMS), LOWORD(pFixed->dwFileVersionMS));
      }
    }
  }
}

CScreensaverApp::~CScreensaverApp() {
  m_Font.text.Clear();
  m_Font.Release();
}

bool CScreensaverApp::IsWallpaperCommandLine(const std::string& commandLine) {
  return commandLine.find("/w") != std::string::npos;
}

HRESULT CScreensaverApp::Create(HINSTANCE hInstance) {
  g_strCrashReportSender = m_strScreensaverName;
  g_pfnReportSentHook = StoreCrashReportDate;

  const std::string commandLine = GetCommandLineA();
  if (commandLine.find("/SHOWNORES") != std::string::npos) {
    CLanguages& languages = GetRendererLanguages();
    const std::string text = languages.TranslateText("Can't find the resource file! Please reinstall screensaver.");
    const std::string caption = languages.TranslateText("Error!");
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
    ExitProcess(0);
  }
  if (commandLine.find("/SHOWEXCEPTION") != std::string::npos) {
    // A crash filter relaunches without looking at the registry: one report a day is checked here.
    if (IsCrashReportSentToday()) ExitProcess(1);
    // The crashed renderer wrote its log where start-up below opens it, "LogsRootDir" included;
    // that log belongs to the report.
    const std::string logPath = LogFilePath();
    const std::string dumpPath = TempDirectory() + "minidump.dmp";
    ReadSettings();
    ShowCrashReportDialog({logPath, dumpPath}, g_strCrashReportSender);
  }

  // Through XWayland the wallpaper would be an ordinary window over the desktop, not behind it.
  if (m_bWallpaperMode && platform::WaylandWithoutLayerShell() && !platform::OnWayland()) {
    MessageBoxA(nullptr,
                "The animated wallpaper needs a Wayland compositor with the layer shell (KDE Plasma, sway, "
                "Hyprland); this session's compositor has none.",
                m_strWallpaperName.c_str(), MB_ICONERROR);
    return E_FAIL;
  }

  // A screensaver daemon, a session's end or kill asks with SIGTERM: the run ends as on a key.
  platform::CatchTermination();

  const char* mutexName = m_bWallpaperMode ? kWallpaperMutex : kScreensaverMutex;
  const char* quitEventName = m_bWallpaperMode ? kWallpaperQuitEvent : kScreensaverQuitEvent;
  if (!TakeInstanceLock(mutexName, quitEventName)) return E_FAIL;
  m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, quitEventName);
  if (m_bWallpaperMode) {
    m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, kWallpaperPauseEvent);
  } else if (HANDLE hPause = OpenEventA(EVENT_MODIFY_STATE, FALSE, kWallpaperPauseEvent)) {
    SetEvent(hPause);
    CloseHandle(hPause);
  }
  // The root background a killed or crashed wallpaper left covered goes back first (a running
  // one holds its file, so it keeps it).
  platform::RestoreLeftUserBackground();
  // Desktop settings an overlay wallpaper took and never gave back (it was killed or crashed)
  // go back first, unless a running wallpaper still holds them.
  if (HANDLE hRunning = m_bWallpaperMode ? nullptr : OpenMutexA(SYNCHRONIZE, FALSE, kWallpaperMutex))
    CloseHandle(hRunning);
  else
    DesktopWallpaper::RestoreLeftSettings();

  if (!m_bTestingMode) srand(static_cast<unsigned>(time(nullptr)));

  SYSTEMTIME now{};
  GetSystemTime(&now);
  const std::string& displayName = m_bWallpaperMode ? m_strWallpaperName : m_strScreensaverName;
  m_strTitle = FormatString("%s (c) %u Quillmere", displayName.c_str(), now.wYear);
  m_pszTitle = m_strTitle.c_str();

  if (ReadMakerValue("DisableLogging") != "1") OpenGlobalLogFile(LogFilePath().c_str());

  CLog::Print(GetMainLog(), "%s %s (%s %s)\n", displayName.c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
  CLog::Print(GetMainLog(), "Architecture: %s\n", kArchitecture);
  CLog::Print(GetMainLog(), "Build Hash: %s\n", GetBuildHash());
  // A desktop session that ends takes its X server along: the log says so, and no crash report
  // or relaunch follows.
  platform::SetDisplayLostHandler([](const char* display) {
    CLog::Print(GetMainLog(), "The connection to the display %s was lost (the X server went away); exiting.\n", display);
  });

  InstallCrashHandling();

  m_Tuning.LoadControlFile();

  std::string appPath;
  const std::string settingsKey = std::string(kMakerKey) + "\\" + m_strScreensaverName;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, settingsKey.c_str(), "AppPath", appPath, true))) appPath.clear();
  CLog::Print(GetMainLog(), "Installation directory: %s\n", appPath.c_str());

  m_Tuning.SetChangeHandler(this);
  ReadSettings();

  m_nCurMonitor = static_cast<DWORD>(m_Settings.Get("CurMonitor").GetInt());
  m_bEnableMultiMonitorMode = m_Settings.Get("EnableMultiMonitorMode").GetInt();
  m_bShowBlackScreens = m_Settings.Get("ShowBlackScreens").GetInt();
  if (m_Settings.HasValue("AntialisingLevel", NodeValue::TYPE_INT)) {
    m_nMultiSampleMode = 2;
    m_nMultiSampleLevel = m_Settings.Get("AntialisingLevel").GetInt();
  } else {
    if (m_Settings.Get("EnableAntialiasing").GetInt() != 0) m_nMultiSampleMode = 1;
    m_nMultiSampleLevel = m_Settings.Get("AntialiasingQualityLevel").GetInt();
  }

  m_nReloadMessage = RegisterWindowMessageA("QuillmereReloadRegInfoMessage");
  if (m_Settings.Get("DisableMonitorSleep").GetInt() != 0) m_bDisableMonitorSleep = TRUE;

  if (m_bWallpaperMode && IsStartedByExplorer()) {
    CLog::Print(GetMainLog(), "Autorun\n");
    SleepWithResolution(m_nTimerResolution, 5000);
  }

  const HRESULT hr = CD3DApplication::Create(hInstance);
  return FAILED(hr) ? hr : S_OK;
}

std::string CScreensaverApp::LogFilePath() {
  std::string root = ReadMakerValue("LogsRootDir");
  if (root.empty()) return SystemDirectory() + "\\" + m_strProductName + ".log";
  if (root.back() != '\\') root += '\\';
  return root + m_strProductName + ".log";
}

bool CScreensaverApp::TakeInstanceLock(const char* mutexName, const char* quitEventName) {
  m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;

  if (HANDLE hQuit = OpenEventA(EVENT_MODIFY_STATE, FALSE, quitEventName)) {
    SetEvent(hQuit);
    CloseHandle(hQuit);
  }
  // A wait that took the mutex owns it: let go before closing, so that the name is free.
  const DWORD dwWait = WaitForSingleObject(m_hInstanceMutex, 1000);
  if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) ReleaseMutex(m_hInstanceMutex);
  CloseHandle(m_hInstanceMutex);
  m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;

  CloseHandle(m_hInstanceMutex);
  m_hInstanceMutex = nullptr;
  TerminateOtherInstances();
  for (int attempt = 0; attempt < 10; ++attempt) {
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, mutexName);
    if (m_hInstanceMutex && GetLastError() != ERROR_ALREADY_EXISTS) return true;
    if (m_hInstanceMutex) CloseHandle(m_hInstanceMutex);
    m_hInstanceMutex = nullptr;
    SleepWithResolution(m_nTimerResolution, 500);
  }
  return false;
}

void CScreensaverApp::TerminateOtherInstances() {
  // Only renderers of this very program, of this user, of this mode and of this session (they
  // hold names where this one's mutex lives): a program of another name that merely ends in
  // " Screensaver.exe", the other mode's renderer and one of another login, display or runtime
  // folder keep running.
  const std::string ownName = OwnExecutableName();
  const uid_t ownUid = getuid();
  HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (hSnapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const DWORD ownPid = GetCurrentProcessId();
  for (BOOL ok = Process32First(hSnapshot, &entry); ok; ok = Process32Next(hSnapshot, &entry)) {
    if (entry.th32ProcessID == ownPid || !std::strstr(entry.szExeFile, " Screensaver.exe")) continue;
    // The handle first, the facts then: should the process end meanwhile and its number go to
    // another, the facts may be the newcomer's, but the kill reaches nobody.
    HANDLE hProcess = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (!hProcess) continue;
    ProcessFacts facts;
    if (ReadProcessFacts(entry.th32ProcessID, facts) && facts.exeName == ownName && facts.uid == ownUid &&
        IsWallpaperCommandLine(facts.commandLine) == m_bWallpaperMode &&
        platform::SharesNamedObjects(entry.th32ProcessID))
      TerminateProcess(hProcess, 9);
    CloseHandle(hProcess);
  }
  CloseHandle(hSnapshot);
}

bool CScreensaverApp::IsStartedByExplorer() {
  HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (hSnapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const DWORD ownPid = GetCurrentProcessId();
  bool bParentKnown = false, bExplorerSeen = false;
  DWORD parentPid = 0, explorerPid = 0;
  bool bResult = false;
  for (BOOL ok = Process32First(hSnapshot, &entry); ok; ok = Process32Next(hSnapshot, &entry)) {
    if (entry.th32ProcessID == ownPid) {
      if (bExplorerSeen) {
        bResult = explorerPid == entry.th32ParentProcessID;
        break;
      }
      parentPid = entry.th32ParentProcessID;
      bParentKnown = true;
    } else if (strcasecmp(entry.szExeFile, "explorer.exe") == 0) {
      if (bParentKnown) {
        bResult = entry.th32ProcessID == parentPid;
        break;
      }
      explorerPid = entry.th32ProcessID;
      bExplorerSeen = true;
    }
  }
  CloseHandle(hSnapshot);
  return bResult;
}

INT CScreensaverApp::Run() {
  const INT result = CD3DApplication::Run();
  GiveDesktopBack();
  if (m_bOpenSettingsOnExit && !platform::TerminationRequested()) OpenSettingsAfterLoop();
  return result;
}

void CScreensaverApp::GiveDesktopBack() {
  if (!m_bWallpaperMode || !m_bWallpaperTargetReady) return;
  WriteAutorun();
  Shell_NotifyIconA(NIM_DELETE, &m_trayIcon);
  if (m_pDesktopWallpaper && m_pDesktopWallpaper->m_bActive) {
    m_pDesktopWallpaper->RestoreDesktopSettings();
    if (m_pDesktopWallpaper->m_pOverlayRenderer) m_pDesktopWallpaper->m_pOverlayRenderer->ReleaseObjects();
  }
  BOOL bComposition = FALSE;
  if (SUCCEEDED(DwmIsCompositionEnabled(&bComposition)) && !bComposition) DwmEnableComposition(DWM_EC_ENABLECOMPOSITION);
}

std::string CScreensaverApp::SettingsProgramPath() {
  const std::string systemDir = SystemDirectory();
  char fileSystem[MAX_PATH] = {};
  bool bNtfs = false;
  if (GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH)) {
    for (char* p = fileSystem; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    bNtfs = std::strcmp(fileSystem, "NTFS") == 0;
  }
  if (bNtfs) {
    std::string underscored = m_strScreensaverName;
    for (char& c : underscored)
      if (c == ' ') c = '_';
    const std::string candidate = systemDir + "\\" + underscored + ".scr";
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return systemDir + "\\" + m_strScreensaverName + ".scr";
}

void CScreensaverApp::OpenSettingsAfterLoop() {
  const std::string path = SettingsProgramPath();
  CLog::Print(GetMainLog(), "Opening settings window: %s ... ", path.c_str());
  // The path has blanks: quoted, it stays one program name.
  std::string commandLine = "\"" + path + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    CLog::Print(GetMainLog(), "succeeded\n");
    WaitForSingleObject(info.hProcess, 60000);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  } else {
    CLog::Print(GetMainLog(), "failed (%u)\n", GetLastError());
    char windowsDir[MAX_PATH] = {};
    GetWindowsDirectoryA(windowsDir, MAX_PATH);
    const std::string page = std::string(windowsDir) + "\\" + m_strScreensaverName + ".html";
    ShellExecuteA(GetDesktopWindow(), "open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

void CScreensaverApp::RequestClose() {
  m_bDeviceObjectsReady = FALSE;
  if (m_hMainWnd) PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
}
