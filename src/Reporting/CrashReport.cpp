/*
 * Captures a crash as a minidump and lets the user mail it. The work is split by when it can run:
 * PrepareMiniDump loads the dump function and readies the file at start-up, and WriteMiniDump
 * later relies on that stored state inside the fault. The dialog half asks the user, composes the
 * mail and ends the process. Callers plug into both halves through the global hooks, which are
 * tested for null before use.
 */
#include "Reporting/CrashReport.h"

#include "Platform/DbgHelp.h"
#include "Platform/Win32.h"
#include "Reporting/ReportMail.h"

#include <string>

std::string g_strCrashReportSender;
ReportSentHook g_pfnReportSentHook = nullptr;
FatalErrorHook g_pfnFatalErrorHook = nullptr;

namespace {

// The button ids double as the dialog's results, so they must differ from 0 and -1, which
// DialogBoxParamA returns on failure.
constexpr int kDialogId = 199;
constexpr int kSendButton = 202;
constexpr int kDontSendButton = 200;

MINIDUMPWRITEDUMP g_pfnMiniDumpWriteDump = nullptr;

}  // namespace

// The backslash is kept: "C:\Saver\app.exe" has its last one at index 8, so nine characters stay
// and the result is "C:\Saver\DBGHELP.DLL".
std::string DebugHelpBesideProgram(const std::string& programPath) {
  const size_t slash = programPath.rfind('\\');
  return slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1) + "DBGHELP.DLL";
}

// GetTempPathA returns 0 on failure and the size it needs when the buffer is too short; both cases
// fall back to the current folder.
std::string MiniDumpPath(const char* tempPath, DWORD nLength) {
  return std::string(nLength && nLength < MAX_PATH ? tempPath : ".\\") + "minidump.dmp";
}

void PrepareMiniDump() {
  // The library beside the program first, then by name.
  HMODULE hLibrary = nullptr;
  char path[260] = {};
  if (GetModuleFileNameA(nullptr, path, sizeof path)) {
    const std::string beside = DebugHelpBesideProgram(path);
    if (!beside.empty()) hLibrary = LoadLibraryA(beside.c_str());
  }
  if (!hLibrary) hLibrary = LoadLibraryA("DBGHELP.DLL");
  g_pfnMiniDumpWriteDump =
      hLibrary ? reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(hLibrary, "MiniDumpWriteDump")) : nullptr;

  char temp[MAX_PATH] = {};
  const DWORD nLength = GetTempPathA(MAX_PATH, temp);
  platform::PrepareCrashFile(MiniDumpPath(temp, nLength).c_str());
}

LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pExceptionInfo) {
  BOOL bWritten = FALSE;
  if (g_pfnMiniDumpWriteDump) {
    const HANDLE hFile = platform::CreateCrashFile();
    if (hFile != INVALID_HANDLE_VALUE) {
      // FALSE because the exception pointers are addresses in this very process.
      MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pExceptionInfo, FALSE};
      bWritten = g_pfnMiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), hFile, MiniDumpNormal, &info,
                                        nullptr, nullptr);
      platform::CloseCrashFile(hFile);
    }
  }
  // The report must not carry an earlier crash's dump, nor a part of this one's.
  if (!bWritten) platform::DeleteCrashFile();
  // Comes last because the hook does not return: the file must already be closed or deleted.
  if (g_pfnFatalErrorHook) g_pfnFatalErrorHook();
  return bWritten ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

INT_PTR CALLBACK CrashReportDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      RECT rect{};
      GetWindowRect(hDlg, &rect);
      const int nWidth = rect.right - rect.left, nHeight = rect.bottom - rect.top;
      // On a 1920 by 1080 screen a 400 by 300 dialog goes to x = 960 - 200 = 760 and y = 540 - 150
      // = 390.
      const int x = static_cast<int>(GetSystemMetrics(SM_CXSCREEN) * 0.5 - nWidth / 2);
      const int y = static_cast<int>(GetSystemMetrics(SM_CYSCREEN) * 0.5 - nHeight / 2);
      SetWindowPos(hDlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kSendButton: EndDialog(hDlg, kSendButton); return TRUE;
        case kDontSendButton:
        case IDCANCEL: EndDialog(hDlg, kDontSendButton); return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE: EndDialog(hDlg, kDontSendButton); return TRUE;
    default: return FALSE;
  }
}

void ShowCrashReportDialog(const std::vector<std::string>& files, const std::string& sender) {
  const INT_PTR nResult = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kDialogId), nullptr,
                                          CrashReportDialogProc, 0);
  if (nResult == kSendButton) {
    // Before the mail: a report that fails to go still counts for today.
    if (g_pfnReportSentHook) g_pfnReportSentHook();
    MailMessage mail;
    ComposeCrashReportMail(mail, files, sender);
    mail.Send();
  }
  ExitProcess(1);
}
