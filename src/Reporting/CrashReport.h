#pragma once
// Crash capture and the error report: the unhandled-exception filter, which writes
// "minidump.dmp" into the temporary folder from the fault's signal handler and hands over to
// the fatal-error hook, and the error-report dialog (resource 199), which mails the log and the
// dump when the user chooses to send.

#include <string>
#include <vector>

#include "Platform/Dialogs.h"
#include "Platform/Exceptions.h"

// The name the report is sent under (the screensaver's display name); set at start-up.
extern std::string g_strCrashReportSender;
// Called after the user chose to send a report, before the mail goes; null until set.
using ReportSentHook = void (*)();
extern ReportSentHook g_pfnReportSentHook;

// Called after "Error in %s, line %u" and by the crash filter when set; it does not return.
using FatalErrorHook = void (*)();
extern FatalErrorHook g_pfnFatalErrorHook;

// The debug-help library beside the program of that path (its part after the last "\"
// replaced), or empty when the path has no "\".
std::string DebugHelpBesideProgram(const std::string& programPath);
// "minidump.dmp" in the temporary folder that GetTempPathA wrote (length as it returned), or in
// ".\" when that call failed.
std::string MiniDumpPath(const char* tempPath, DWORD nLength);
// Finds the dump entry of the debug-help library and opens the dump's folder now, since the
// filter runs in a signal handler where neither can be done. Call it before installing the
// filter; without it the filter writes no dump.
void PrepareMiniDump();
// The unhandled-exception filter: writes the dump (async-signal-safe; where none is written,
// an earlier crash's dump is removed), then calls the fatal-error hook when one is set.
// EXCEPTION_EXECUTE_HANDLER when the dump was written, else EXCEPTION_CONTINUE_SEARCH.
LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pExceptionInfo);

// Runs dialog 199; on "Send Error Report" calls the report-sent hook and mails the files (log,
// then dump) under the sender's name. Ends the process with exit code 1 on every path,
// including a dialog that cannot be shown (no display), which counts as "Don't send".
[[noreturn]] void ShowCrashReportDialog(const std::vector<std::string>& files, const std::string& sender);
// Dialog 199's procedure: centres it on the primary screen; 202 ends it with 202; 200, Esc and
// the close box end it with 200.
INT_PTR CALLBACK CrashReportDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
