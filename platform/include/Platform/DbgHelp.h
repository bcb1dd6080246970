#pragma once
// The debug-help library's memory dump, as the module "dbghelp.dll" (Modules.h), and the dump
// file made ready for a crash handler. The dump is a minidump of this Linux x86-64 process:
// system information, the exception (in the Linux minidump convention readers such as lldb
// expect: the signal number as code, the fault address), the given thread with its registers
// and stack, the stack as memory, the modules mapped from files (with their GNU build ids) and
// the text of /proc/self/maps. Writing it makes only async-signal-safe calls: no allocation, no
// lock; memory reaches the file through write, so an unreadable address fails instead of
// faulting. One dump is written at a time (the fatal-signal path runs on one thread).

#include "Platform/Exceptions.h"

enum MINIDUMP_TYPE { MiniDumpNormal = 0x00000000 };

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;  // the kernel's id of the thread the pointers describe
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;  // must be FALSE: the pointers are this process's own
};
using PMINIDUMP_EXCEPTION_INFORMATION = MINIDUMP_EXCEPTION_INFORMATION*;
// Not supported: callers pass null.
struct MINIDUMP_USER_STREAM_INFORMATION;
using PMINIDUMP_USER_STREAM_INFORMATION = MINIDUMP_USER_STREAM_INFORMATION*;
struct MINIDUMP_CALLBACK_INFORMATION;
using PMINIDUMP_CALLBACK_INFORMATION = MINIDUMP_CALLBACK_INFORMATION*;

using MINIDUMPWRITEDUMP = BOOL(WINAPI*)(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                                        PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                        PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                        PMINIDUMP_CALLBACK_INFORMATION CallbackParam);

// Writes the dump of the current process (GetCurrentProcess(), GetCurrentProcessId()) into
// hFile, a handle of platform::CreateCrashFile. ExceptionParam is required (this layer dumps
// only a crashing thread); user streams and callbacks are refused. FALSE with
// ERROR_INVALID_PARAMETER for what it does not support, ERROR_INVALID_HANDLE for another file,
// ERROR_WRITE_FAULT when the file could not be written whole.
BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam);

namespace platform {

// Makes the file at path (a Windows or Linux path) the crash file: its folder is opened now, so
// that the calls below need only async-signal-safe ones. Not for a signal handler. False when
// the folder cannot be opened (an earlier crash file then stays).
bool PrepareCrashFile(const char* path);
// Makes the crash file anew, empty, for writing: whatever lay at its name (a symbolic link
// included) is removed first and never followed. INVALID_HANDLE_VALUE when there is no
// prepared file or it cannot be made.
HANDLE CreateCrashFile();
// Closes the handle of CreateCrashFile; FALSE for any other handle.
BOOL CloseCrashFile(HANDLE hFile);
// Removes whatever lies at the crash file's name (a symbolic link itself, not its target).
void DeleteCrashFile();

}  // namespace platform
