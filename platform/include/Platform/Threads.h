#pragma once
// Threads. Suspension and termination are cooperative: a thread stops only inside the layer,
// at its next wait (Sleep, WaitForSingleObject, WaitForMultipleObjects, WaitWithWake, an
// EnterCriticalSection that has to wait, or SuspendThread on itself). Code that blocks
// elsewhere (a condition variable of its own, a blocking read) is out of reach meanwhile, so
// the layers block through these waits.

#include "Platform/KernelObject.h"
#include "Platform/Types.h"

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID parameter);

// Starts start(parameter) on a new thread (stackSize 0: the default), held before its first
// instruction when flags has CREATE_SUSPENDED. Returns its handle, which a wait takes once the
// thread has ended; *threadId (when given) receives its id. Null on failure.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
// Adds one to the thread's suspend count and returns the previous count, or (DWORD)-1 on
// failure. Called on itself (GetCurrentThread()), the thread stops until the count is back at
// 0, unless a resume came first (see ResumeThread). Called on another thread, it returns once
// that thread has stopped at its next wait, so it runs none of its code until resumed.
DWORD SuspendThread(HANDLE thread);
// Takes one from the suspend count and returns the previous count; the thread runs on when
// the count reaches 0. A resume of a thread whose count is 0 is kept for its next
// SuspendThread on itself, which then returns at once, so a resume that overtakes the
// self-suspend is never lost; a wait that blocks in between drops it.
DWORD ResumeThread(HANDLE thread);
// Ends the thread with exitCode: it never runs its code again. Returns once it has stopped at
// its next wait (at once when it is suspended), so the caller may free what it used. What
// the thread held (a critical section, a mutex) stays held.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
// The exit code of the thread, or STILL_ACTIVE while it runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// The calling thread's id (its kernel thread id).
DWORD GetCurrentThreadId();
// A pseudo-handle that means the calling thread wherever a thread handle is taken; it needs
// no CloseHandle.
HANDLE GetCurrentThread();
// Accepted for a valid thread handle; the scheduling does not change.
BOOL SetThreadPriority(HANDLE thread, int priority);
// Sleeps ms milliseconds (0: gives up the rest of the time slice); a wait in the sense above.
void Sleep(DWORD ms);
