// The crash relaunch, the report date and the data-file finder.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "D3DApplication/ScreensaverApp.h"
#include "Platform/DbgHelp.h"
#include "Platform/Process.h"
#include "Platform/Win32.h"
#include "Reporting/CrashReport.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

std::string SettingsKeyOfSender() { return "Software\\Quillmere\\" + g_strCrashReportSender; }

// Starts "<program>" followed by the switch; true when the process started.
bool StartSelfWith(const char* switchText) {
  char path[260] = {};
  if (!GetModuleFileNameA(nullptr, path, sizeof path)) return false;
  std::string commandLine = std::string("\"") + path + "\" " + switchText;
  // The new process attaches the complete log.
  GetMainLog().Close();
  STARTUPINFOA startup{};
  startup.cb = 68;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return true;
}

std::string TempFolder() {
  char buffer[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, buffer);
  return buffer;
}

// The faults of the crash test switch; each its own function, so a dump names it. The
// undefined-behaviour sanitizer would stop them before the processor faults, so it stays out.
// The pointer is volatile: a write through a known null one may be compiled away.
__attribute__((noinline, noclone, no_sanitize("undefined"))) void CrashTestNullWrite() {
  volatile int* volatile pTarget = nullptr;
  *pTarget = 1;
}

__attribute__((noinline, noclone)) int CrashTestRecurse(int nDepth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(nDepth);
  return nDepth < 0 ? 0 : CrashTestRecurse(nDepth + 1) + frame[0];
}

// Both operands volatile: a known numerator lets the division be folded away.
__attribute__((noinline, noclone, no_sanitize("undefined"))) int CrashTestDivide(int nDivisor) {
  volatile int nNumerator = 7, nValue = nDivisor;
  return nNumerator / nValue;
}

__attribute__((noinline, noclone)) void CrashTestAbort() { std::abort(); }

__attribute__((noinline, noclone)) void CrashTestThrow() { throw std::runtime_error("crash test"); }

// A bad text argument faults inside the log's formatting, under its lock.
__attribute__((noinline, noclone)) void CrashTestFaultInLog() {
  CLog::Print(GetMainLog(), "%s\n", reinterpret_cast<const char*>(16));
  asm volatile("" ::: "memory");  // not a tail call: the frame stays in the dump's stack
}

// Faults as the switch's text asks: "null", "stack", "divide", "abort", "throw" or "log".
void FaultForTests(const char* kind) {
  if (!kind) return;
  const std::string text = kind;
  if (text == "null") CrashTestNullWrite();
  if (text == "stack") CrashTestRecurse(0);
  if (text == "divide") CrashTestDivide(0);
  if (text == "abort") CrashTestAbort();
  if (text == "throw") CrashTestThrow();
  if (text == "log") CrashTestFaultInLog();
}

}  // namespace

std::string CrashReportDateText() {
  char buffer[256] = {};
  if (!GetDateFormatA(0, 0, nullptr, "ddMMyy", buffer, sizeof buffer)) return "";
  return buffer;
}

bool IsCrashReportSentToday() {
  std::string stored;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, SettingsKeyOfSender().c_str(), "LastErrorReportTime", stored,
                                true)))
    stored.clear();
  return stored == CrashReportDateText();
}

void RelaunchForCrashReport() {
  if (platform::InCrashHandler()) {
    // Only async-signal-safe calls here: the start was prepared with the filter, the log is
    // written through line by line, and the new instance checks today's report itself.
    platform::StartPreparedProcess();
    _exit(1);
  }
  // A fatal start-up error wrote no dump: the report must not carry an earlier crash's.
  platform::DeleteCrashFile();
  if (IsCrashReportSentToday()) ExitProcess(1);

  char path[260] = {};
  if (!GetModuleFileNameA(nullptr, path, sizeof path)) ExitProcess(1);
  if (StartSelfWith("/SHOWEXCEPTION")) ExitProcess(1);

  ShowCrashReportDialog({GetMainLog().GetFileName(), TempFolder() + "minidump.dmp"}, g_strCrashReportSender);
}

void StoreCrashReportDate() {
  const std::string today = CrashReportDateText();
  HKEY hKey = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, SettingsKeyOfSender().c_str(), 0, const_cast<LPSTR>(""),
                      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &hKey,
                      nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(hKey, "LastErrorReportTime", 0, REG_SZ, reinterpret_cast<const BYTE*>(today.c_str()),
                 static_cast<DWORD>(today.size() + 1));
  RegFlushKey(hKey);
  RegCloseKey(hKey);
}

void CScreensaverApp::InstallCrashHandling() {
  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  PrepareMiniDump();
  char path[260] = {};
  if (GetModuleFileNameA(nullptr, path, sizeof path))
    platform::PrepareProcessStart((std::string("\"") + path + "\" /SHOWEXCEPTION").c_str());
  SetUnhandledExceptionFilter(WriteMiniDump);
  g_pfnFatalErrorHook = RelaunchForCrashReport;
  FaultForTests(std::getenv("QUILLMERE_CRASH_TEST"));
}

std::string CScreensaverApp::FindDataFile(const std::string& name) {
  std::vector<std::string> candidates;

  // The program's folder joined with the name.
  char modulePath[261] = {};
  if (GetModuleFileNameA(nullptr, modulePath, sizeof modulePath)) {
    std::string folder = modulePath;
    const size_t slash = folder.find_last_of('\\');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    candidates.push_back(folder + "\\" + name);
  }

  std::string text;
  if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, ("Software\\Quillmere\\" + m_strScreensaverName).c_str(),
                                   "AppPath", text, true)) &&
      !text.empty())
    candidates.push_back(text + "\\" + name);
  for (const char* suffix : {"_is1", " and Animated Wallpaper_is1"}) {
    text.clear();
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + m_strScreensaverName + suffix;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "InstallLocation", text, false)) &&
        !text.empty())
      candidates.push_back(text + "\\" + name);
  }
  char programFiles[MAX_PATH] = {};
  if (SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE))
    candidates.push_back(std::string(programFiles) + "\\" + m_strProductId + "\\" + name);
  char current[2048] = {};
  if (GetCurrentDirectoryA(sizeof current, current)) candidates.push_back(std::string(current) + "\\" + name);

  for (const std::string& candidate : candidates)
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  return "";
}

std::string CScreensaverApp::FindExternalScene() {
  const std::string path = FindDataFile(m_strProductId + ".sss");
  if (!path.empty()) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }
  CLog::Print(GetMainLog(), "ERROR: Can't find external SSS file\n");
  if (StartSelfWith("/SHOWNORES")) ExitProcess(1);
  return "";
}
