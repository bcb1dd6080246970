#pragma once
// Processes. A program is named the platform's way ("C:\..." lies in $QUILLMERE_ROOT/drive_c)
// or by its Linux path; it receives the command line as the argument vector the C runtime's
// rules make of it (its argv[0] is the program name as written there) and the environment of
// its parent, never through a shell. Exit codes are those of Linux, 0 to 255.

#include "Platform/KernelObject.h"
#include "Platform/Threads.h"
#include "Platform/Types.h"

#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu

#define STARTF_USESHOWWINDOW 0x00000001u

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;  // a wait takes it once the process has ended
  HANDLE hThread;   // the main thread: taken by a wait when the process has ended
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts applicationName (used as given: no search, no extension added) or, when it is null,
// the program named first in commandLine (".exe" added to a bare name without extension,
// which is looked for in the current folder, then in PATH), in currentDirectory when given.
// commandLine null means the program name alone. The start-up information is accepted; the
// show state is not used, handles are never inherited. Fills *info and returns TRUE; FALSE
// with ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT,
// ERROR_DIRECTORY (no such folder), or ERROR_NOT_SUPPORTED for CREATE_SUSPENDED or an
// environment block of its own.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION info);
// A handle to a running process (access rights accepted, not enforced); null with
// ERROR_INVALID_PARAMETER when there is no such process.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// The exit code, or STILL_ACTIVE while the process runs. A process killed by a signal reports
// the code TerminateProcess gave it here, else 128 + the signal number. For a process not
// started here whose end was not caused here, FALSE with ERROR_NOT_SUPPORTED once it ended.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Kills the process at once (SIGKILL); its exit code as seen here becomes exitCode. FALSE with
// ERROR_ACCESS_DENIED when it has ended already or may not be signalled.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// The calling process's id.
DWORD GetCurrentProcessId();
// The pseudo handle (-1) that stands for the calling process; only MiniDumpWriteDump takes it.
HANDLE GetCurrentProcess();

namespace platform {
// Makes a process start ready ahead of a crash: the command line is resolved now as
// CreateProcessA resolves it (no application name, no folder), so that StartPreparedProcess
// needs only async-signal-safe calls. Not for a signal handler; false (nothing prepared) when
// the program cannot be found.
bool PrepareProcessStart(const char* commandLine);
// Starts the prepared command line with _Fork and execve: the inherited environment, no
// descriptor but 0 to 2, no blocked signal, default signal actions; nobody reaps the child
// here. True when the child was made (a failing exec ends it with 127). Async-signal-safe.
bool StartPreparedProcess();
// notice runs first in ExitProcess, with the exit code it may change; null for none.
void SetExitProcessNotice(void (*notice)(UINT& exitCode));
}  // namespace platform
// Ends the process at once with exitCode, after flushing the C streams; other threads stop
// where they are and no static destructors run.
[[noreturn]] void ExitProcess(UINT exitCode);
// The program's own command line as one text: its argument vector joined by the inverse of
// the C runtime's rules, the program name first in double quotes. Lives as long as the process.
LPSTR GetCommandLineA();
