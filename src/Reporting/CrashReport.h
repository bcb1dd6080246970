#pragma once
// The error report after a crash: the dialog that lists the report's files under the sender's
// name. The report itself (the dialog's buttons, the mail) is not here yet: the dialog lists
// the files and ends the process as both of its buttons do.

#include <string>
#include <vector>

// The name the report is sent under (the screensaver's display name); set at start-up.
extern std::string g_strCrashReportSender;
// Called after a report was sent; null until the application sets it.
using ReportSentHook = void (*)();
extern ReportSentHook g_pfnReportSentHook;

// Shows the files (log, then dump) under the sender's name and ends the process with 1.
[[noreturn]] void ShowCrashReportDialog(const std::vector<std::string>& files, const std::string& sender);
