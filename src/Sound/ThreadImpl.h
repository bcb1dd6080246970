#pragma once
// The threads of the music back ends: each object owns one thread, made suspended with it and
// started by the object's first Wake. A thread with nothing to do dozes until the next Wake; a
// Wake that comes while it is busy is kept for its next doze, so no wake-up is lost whatever
// the order, and a doze may end without news (its caller looks at its state again).

#include "Platform/Synchronization.h"
#include "Platform/Threads.h"

#include <atomic>

template <int N>
class CThreadT;

template <>
class CThreadT<1> {
public:
  CThreadT() : m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  virtual ~CThreadT() {
    if (m_hThread) CloseHandle(m_hThread);
    if (m_hWake) CloseHandle(m_hWake);
  }
  CThreadT(const CThreadT&) = delete;
  CThreadT& operator=(const CThreadT&) = delete;

  // The thread's handle, null when it could not be made.
  virtual HANDLE GetThreadHandle() { return m_hThread; }
  // The thread's id (its kernel thread id).
  DWORD GetThreadId() const { return m_dwThreadId; }

  // Starts the thread the first time; later ends its current doze, or the next one.
  void Wake() {
    if (!m_hThread) return;
    if (!m_bStarted.exchange(true)) ResumeThread(m_hThread);
    else SetEvent(m_hWake);
  }

  // Asks the thread to return, wakes it and waits until it has (for threads that only ever
  // block in dozes and short sleeps).
  void Finish() {
    if (!m_hThread) return;
    m_bQuit = true;
    Wake();
    WaitForSingleObject(m_hThread, INFINITE);
  }

  // Ends the thread wherever it blocks in the layer's waits and returns once it has stopped
  // (for a thread that blocks in a call it cannot be woken from); it must hold no lock there.
  void Terminate() {
    if (!m_hThread) return;
    TerminateThread(m_hThread, 0);
  }

protected:
  // On the thread: waits for the next Wake (at once for one that came since the last doze).
  void Doze() { WaitForSingleObject(m_hWake, INFINITE); }
  // The same, for at most ms milliseconds.
  void DozeFor(DWORD ms) { WaitForSingleObject(m_hWake, ms); }
  // On the thread: whether Finish asked it to return.
  bool Quitting() const { return m_bQuit; }

  HANDLE m_hThread = nullptr;
  DWORD m_dwThreadId = 0;

private:
  HANDLE m_hWake;  // auto-reset: one kept wake-up at most
  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bQuit{false};
};

// Makes T's thread, suspended, at construction; the thread runs T::Run() and returns its value.
template <class T, class TBase>
class CThreadImpl : public TBase {
public:
  CThreadImpl() {
    this->m_hThread = CreateThread(nullptr, 0, &CThreadImpl::StartRoutine, this, CREATE_SUSPENDED, &this->m_dwThreadId);
  }

private:
  static DWORD WINAPI StartRoutine(LPVOID p) { return static_cast<T*>(static_cast<CThreadImpl*>(p))->Run(); }
};
