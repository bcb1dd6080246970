#pragma once
// Structured exceptions as far as a crash handler sees them: the error mode and the process's
// unhandled-exception filter. The fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT of
// any thread reach the filter as an exception record with the faulting thread's registers. The
// filter runs inside the signal handler, on an alternate stack for the threads that installed
// it and those the layer starts (so a stack overflow reaches it too); it should keep to what is
// safe there. Whatever it does, the process ends within kCrashDeadlineSeconds of the fault: a filter
// that blocks (on a lock the faulting code held, say) is cut short and the process dies of the
// fault's signal. A second fault inside the filter ends the process at once; a fault of another
// thread meanwhile waits for the first one's end.

#include "Platform/Types.h"

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004
#define SEM_NOOPENFILEERRORBOX 0x8000

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

#define EXCEPTION_NONCONTINUABLE 0x1
#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
// abort(): the C runtime's fatal application exit.
#define STATUS_FATAL_APP_EXIT 0x40000015u
// The cause of an in-page error (third parameter): a read past the end of a mapped file, or a
// device error.
#define STATUS_END_OF_FILE 0xC0000011u
#define STATUS_DEVICE_DATA_ERROR 0xC000009Cu

// What the first parameter of an access violation or in-page error says of the access.
#define EXCEPTION_READ_FAULT 0
#define EXCEPTION_WRITE_FAULT 1
#define EXCEPTION_EXECUTE_FAULT 8

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;            // EXCEPTION_NONCONTINUABLE for abort()
  EXCEPTION_RECORD* ExceptionRecord;  // always null: no nested records
  PVOID ExceptionAddress;          // the faulting instruction
  DWORD NumberParameters;
  // Access violation and in-page error: access kind, address; in-page error: its cause too.
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

#define CONTEXT_AMD64 0x00100000L
#define CONTEXT_CONTROL (CONTEXT_AMD64 | 0x1L)
#define CONTEXT_INTEGER (CONTEXT_AMD64 | 0x2L)

// The faulting thread's integer and control registers (zero on other machines than x86-64).
// A copy: changing it changes nothing in the thread.
struct CONTEXT {
  DWORD ContextFlags;
  DWORD EFlags;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
};
using PCONTEXT = CONTEXT*;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;
using LPEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

// EXCEPTION_EXECUTE_HANDLER and EXCEPTION_CONTINUE_SEARCH end the process by the fault's
// signal; EXCEPTION_CONTINUE_EXECUTION returns to the faulting code (which retries it, except
// after abort()).
using PTOP_LEVEL_EXCEPTION_FILTER = LONG(WINAPI*)(EXCEPTION_POINTERS* ExceptionInfo);
using LPTOP_LEVEL_EXCEPTION_FILTER = PTOP_LEVEL_EXCEPTION_FILTER;

// Sets the process's error mode; the previous one. The mode is recorded only: no fault shows a
// box here in any mode.
UINT SetErrorMode(UINT uMode);
UINT GetErrorMode();

// Makes filter the process's unhandled-exception filter (null: the signals' default end);
// the previous filter. The first call takes over the fatal signals; every call gives the
// calling thread an alternate signal stack when it has none.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);

namespace platform {
// How long a fault's filter may run before the process is ended without it.
inline constexpr unsigned kCrashDeadlineSeconds = 5;
// An alternate signal stack for a thread the layer starts (CreateThread), made once the fatal
// signals are taken over, so a fault of that thread, its stack running out included, reaches
// the filter; null when none is needed or it cannot be made. The thread releases it as it ends.
void* MakeThreadFaultStack();
void ReleaseThreadFaultStack(void* stack);
// True on the thread whose fatal signal's handler is running the filter (or what it calls): only
// async-signal-safe calls are sound there. Itself async-signal-safe.
bool InCrashHandler();
}  // namespace platform
