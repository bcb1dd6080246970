#pragma once
// Events, mutexes, waits and critical sections. A named event or mutex is shared by every
// process of the session (the same $XDG_RUNTIME_DIR) and exists only while some live process
// holds a handle to it, so a crashed holder leaves no stale name behind. Names are
// case-sensitive, at most MAX_PATH characters; events and mutexes share one namespace.

#include "Platform/KernelObject.h"
#include "Platform/Types.h"

#include <atomic>
#include <cstdint>

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u

// Creates an event (unnamed when name is null or empty), or opens the existing one of that
// name: then ERROR_ALREADY_EXISTS is the last error and manualReset and initialState are
// ignored. Null on failure (ERROR_INVALID_HANDLE when the name belongs to a mutex).
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
// Opens the existing named event; null with ERROR_FILE_NOT_FOUND when no live process holds
// it. Access rights are accepted and not enforced.
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Signals the event: an auto-reset event then releases exactly one waiter, a manual-reset
// one every waiter until it is reset.
BOOL SetEvent(HANDLE event);
// Puts the event into the non-signalled state.
BOOL ResetEvent(HANDLE event);

// Creates a mutex, owned by the calling thread when initialOwner, or opens the existing one of
// that name: then ERROR_ALREADY_EXISTS is the last error and initialOwner is ignored.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
// Opens the existing named mutex; null with ERROR_FILE_NOT_FOUND when no live process holds it.
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Releases one level of the calling thread's ownership; FALSE with ERROR_NOT_OWNER when the
// thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Waits until the object is signalled (WAIT_OBJECT_0), the thread that owned the mutex ended
// without releasing it (WAIT_ABANDONED; the caller owns it now), or ms milliseconds passed
// (WAIT_TIMEOUT; INFINITE never). WAIT_FAILED with the last error for a handle that cannot be
// waited on.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
// Waits for any of count handles (1..MAXIMUM_WAIT_OBJECTS): WAIT_OBJECT_0 + the lowest index
// taken, or WAIT_ABANDONED_0 + index; or for all of them, taken together only when all can be
// (then WAIT_OBJECT_0, or WAIT_ABANDONED_0 + the index of an abandoned mutex).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);

namespace platform {

// The hook behind MsgWaitForMultipleObjects: a condition any thread may raise (a message was
// posted, the display connection has input) that ends a WaitWithWake.
class WakeSignal {
 public:
  // Raises the signal and wakes the threads waiting with it; it stays raised until Consume.
  void Raise();
  // Lowers the signal; returns whether it was raised.
  bool Consume();
  bool Raised() const { return m_word.load(std::memory_order_acquire) & 1u; }
  // Bit 0: raised; the rest counts raises. The waits sleep on it.
  std::atomic<std::uint32_t>& Word() { return m_word; }

 private:
  std::atomic<std::uint32_t> m_word{0};
};

// Waits as WaitForMultipleObjects, and also ends with WAIT_OBJECT_0 + count as soon as wake is
// raised (it stays raised; the caller consumes it). count may be 0.
DWORD WaitWithWake(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, WakeSignal& wake);

// Whether the process holds a named event or mutex of the calling process's session open, so
// that the two share their names; false when it holds none, has ended or cannot be looked into.
bool SharesNamedObjects(DWORD processId);

}  // namespace platform

// A re-entrant lock within one process.
struct CRITICAL_SECTION {
  void* impl;  // made by InitializeCriticalSection, freed by DeleteCriticalSection
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

// Prepares cs for use.
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
// Takes cs, waiting while another thread holds it; the holder may enter again.
void EnterCriticalSection(LPCRITICAL_SECTION cs);
// Takes cs when that is possible at once and returns TRUE; FALSE otherwise.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
// Leaves one level of the calling thread's hold on cs.
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
// Frees what cs holds; a thread still waiting in EnterCriticalSection keeps its memory alive.
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
