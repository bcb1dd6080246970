#pragma once
// Crash capture and the error report: the unhandled-exception filter and the dialog that lists
// the report's files under the sender's name. No dump is written and no report sent yet: the
// filter goes straight to the fatal-error hook, and the dialog lists the files and ends the
// process as both of its buttons do.

#include <string>
#include <vector>

#include "Platform/Exceptions.h"

// The name the report is sent under (the screensaver's display name); set at start-up.
extern std::string g_strCrashReportSender;
// Called after a report was sent; null until the application sets it.
using ReportSentHook = void (*)();
extern ReportSentHook g_pfnReportSentHook;

// Called after "Error in %s, line %u" and by the crash filter when set; it does not return.
using FatalErrorHook = void (*)();
extern FatalErrorHook g_pfnFatalErrorHook;

// The unhandled-exception filter: calls the fatal-error hook when one is set; otherwise the
// fault ends the process by its signal.
LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pExceptionInfo);
// Shows the files (log, then dump) under the sender's name and ends the process with 1.
[[noreturn]] void ShowCrashReportDialog(const std::vector<std::string>& files, const std::string& sender);
