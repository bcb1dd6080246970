#include "Reporting/CrashReport.h"

#include "Platform/Win32.h"

std::string g_strCrashReportSender;
ReportSentHook g_pfnReportSentHook = nullptr;
FatalErrorHook g_pfnFatalErrorHook = nullptr;

LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS*) {
  if (g_pfnFatalErrorHook) g_pfnFatalErrorHook();
  return EXCEPTION_EXECUTE_HANDLER;
}

void ShowCrashReportDialog(const std::vector<std::string>& files, const std::string& sender) {
  std::string text;
  for (const std::string& file : files) text += file + "\n";
  MessageBoxA(nullptr, text.c_str(), sender.c_str(), MB_OK | MB_ICONERROR);
  ExitProcess(1);
}
