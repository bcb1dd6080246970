/*
 * Turns fatal POSIX signals into Win32-style exception records and hands them to the filter set
 * through SetUnhandledExceptionFilter. The first call of that function installs the handlers, and
 * the calling thread gets an alternate signal stack; other threads can get one from
 * MakeThreadFaultStack. On a fault, OnFatalSignal claims the crash path, arms a deadline, has
 * DescribeFault fill the record and runs the filter. Unless the filter asks to continue, the
 * process dies by the original signal. The state shared with the handlers is atomic, since a
 * signal may arrive on any thread at any moment.
 */
#include "Platform/Exceptions.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Room for the dump writer's buffers and a filter that formats.
constexpr size_t kAltStackSize = 256 * 1024;
// A faulting address this close to the stack pointer is the stack running out.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;

// Only stored and handed back by the two error-mode calls; nothing in the crash path reads it.
std::atomic<UINT> g_errorMode{0};
// Null means no filter, which OnFatalSignal treats like one that returned
// EXCEPTION_CONTINUE_SEARCH.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// The thread running the crash path, 0 while none does.
std::atomic<pid_t> g_crashingThread{0};
// Kept for OnDeadline, whose own argument is SIGALRM and not the signal that started the crash.
std::atomic<int> g_crashSignal{0};
std::atomic<bool> g_bHandlersInstalled{false};

// Kernel thread ids are never 0, which lets g_crashingThread use 0 for "none".
pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Ends the process by sig with its default action; never returns.
[[noreturn]] void DieBy(int sig) {
  // The default action goes in first, or the signal would come back to OnFatalSignal. It must also
  // be unblocked, because it is blocked while its own handler runs. Sending it again makes the
  // exit status name the real cause.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  syscall(SYS_tgkill, getpid(), ThreadId(), sig);
  // Follows the shell convention for death by signal: SIGSEGV, number 11, gives 139.
  _exit(128 + sig);  // only when the signal could not end it
}

void OnDeadline(int) { DieBy(g_crashSignal.load()); }

// The watch that ends the process when the crash path does not: a process-wide alarm, taken
// by any thread that does not block it (the faulting one unblocks it).
void ArmDeadline() {
  struct sigaction action {};
  action.sa_handler = OnDeadline;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Started last, once the handler is in place; with SIGALRM's default action the process would
  // appear to have died of the alarm.
  alarm(platform::kCrashDeadlineSeconds);
}

// Expects record and context zeroed by the caller; whatever a branch does not set stays 0. Off
// x86-64 the context stays empty, so Rsp is 0, a SIGSEGV is never classed as a stack overflow, and
// every access counts as a read.
void DescribeFault(int sig, const siginfo_t* info, const ucontext_t* uc, EXCEPTION_RECORD& record, CONTEXT& context) {
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  context.EFlags = static_cast<DWORD>(r[REG_EFL]);
  context.Rax = r[REG_RAX], context.Rcx = r[REG_RCX], context.Rdx = r[REG_RDX], context.Rbx = r[REG_RBX];
  context.Rsp = r[REG_RSP], context.Rbp = r[REG_RBP], context.Rsi = r[REG_RSI], context.Rdi = r[REG_RDI];
  context.R8 = r[REG_R8], context.R9 = r[REG_R9], context.R10 = r[REG_R10], context.R11 = r[REG_R11];
  context.R12 = r[REG_R12], context.R13 = r[REG_R13], context.R14 = r[REG_R14], context.R15 = r[REG_R15];
  context.Rip = r[REG_RIP];
  record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
  // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
  const ULONG_PTR access = (r[REG_ERR] & 0x10) ? EXCEPTION_EXECUTE_FAULT
                           : (r[REG_ERR] & 0x2) ? EXCEPTION_WRITE_FAULT
                                                : EXCEPTION_READ_FAULT;
#else
  (void)uc;
  record.ExceptionAddress = info->si_addr;
  const ULONG_PTR access = EXCEPTION_READ_FAULT;
#endif
  const bool bFromKernel = info->si_code > 0;  // not sent by kill, raise or a queue
  const auto address = reinterpret_cast<ULONG_PTR>(info->si_addr);
  switch (sig) {
    case SIGSEGV: {
      const uintptr_t sp = context.Rsp;
      // Accepts addresses up to 64 KiB on either side of the stack pointer: for sp 0x70000000,
      // from 0x6FFF0000 to 0x70010000. The reach is added to the address instead of subtracted
      // from sp, so a small sp cannot wrap below zero.
      const bool bStack = bFromKernel && sp != 0 && address + kStackOverflowReach >= sp && address <= sp + kStackOverflowReach;
      record.ExceptionCode = bStack ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
      // si_addr is a fault address only when the kernel raised the signal; for a sent one there is
      // none to report, so the parameter count stays 0.
      if (bFromKernel) {
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = access;
        record.ExceptionInformation[1] = address;
      }
      break;
    }
    case SIGBUS:
      if (bFromKernel && info->si_code == BUS_ADRALN) {
        record.ExceptionCode = EXCEPTION_DATATYPE_MISALIGNMENT;
      } else {
        record.ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
        if (bFromKernel) {
          record.NumberParameters = 3;
          record.ExceptionInformation[0] = access;
          record.ExceptionInformation[1] = address;
          // BUS_ADRERR is what touching a file mapping beyond the end of its file gives.
          record.ExceptionInformation[2] = info->si_code == BUS_ADRERR ? STATUS_END_OF_FILE : STATUS_DEVICE_DATA_ERROR;
        }
      }
      break;
    case SIGILL:
      record.ExceptionCode = bFromKernel && (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG)
                                 ? EXCEPTION_PRIV_INSTRUCTION
                                 : EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
    case SIGFPE:
      // A sent signal is mapped to 0, which matches no case, so it shares the default with a real
      // integer division by zero.
      switch (bFromKernel ? info->si_code : 0) {
        case FPE_INTOVF: record.ExceptionCode = EXCEPTION_INT_OVERFLOW; break;
        case FPE_FLTDIV: record.ExceptionCode = EXCEPTION_FLT_DIVIDE_BY_ZERO; break;
        case FPE_FLTOVF: record.ExceptionCode = EXCEPTION_FLT_OVERFLOW; break;
        case FPE_FLTUND: record.ExceptionCode = EXCEPTION_FLT_UNDERFLOW; break;
        case FPE_FLTRES: record.ExceptionCode = EXCEPTION_FLT_INEXACT_RESULT; break;
        case FPE_FLTINV: record.ExceptionCode = EXCEPTION_FLT_INVALID_OPERATION; break;
        case FPE_FLTSUB: record.ExceptionCode = EXCEPTION_ARRAY_BOUNDS_EXCEEDED; break;
        default: record.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO; break;
      }
      break;
    default:  // SIGABRT
      record.ExceptionCode = STATUS_FATAL_APP_EXIT;
      record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
      break;
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void* uc) {
  const pid_t self = ThreadId();
  pid_t running = 0;
  // Only the thread that swaps 0 for its own id goes on. On failure the exchange writes the
  // current owner into running, which tells a repeated fault on this thread from one on another.
  if (!g_crashingThread.compare_exchange_strong(running, self)) {
    if (running == self) DieBy(sig);  // the filter itself faulted
    for (;;) pause();                 // the first fault's path ends the process
  }
  // Must precede ArmDeadline, because OnDeadline reads it.
  g_crashSignal = sig;
  ArmDeadline();

  EXCEPTION_RECORD record{};
  CONTEXT context{};
  DescribeFault(sig, info, static_cast<const ucontext_t*>(uc), record, context);
  EXCEPTION_POINTERS pointers{&record, &context};
  const LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  const LONG result = filter ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
  // Returning resumes the thread from the state the kernel saved, so after a hardware fault the
  // same instruction runs again. The alarm is cancelled and the claim given up first, so that a
  // later fault starts afresh.
  if (result == EXCEPTION_CONTINUE_EXECUTION) {
    alarm(0);
    g_crashingThread = 0;
    return;
  }
  DieBy(sig);
}

void InstallHandlers() {
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  // SA_ONSTACK moves the handler to the thread's alternate stack; on an exhausted normal stack it
  // could not run at all.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A fault of the filter itself then ends the process at once.
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
  g_bHandlersInstalled = true;
}

bool HasAltStack() {
  // Passing null as the new stack only queries. A stack that something else has registered for
  // this thread also counts and is left in place.
  stack_t current{};
  return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

// Registers the stack for the calling thread only, so it must run on the thread that is to use it.
// Null means nothing was registered, and a mapping the kernel refused has been released again.
void* MapAltStack() {
  void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) == 0) return memory;
  munmap(memory, kAltStackSize);
  return nullptr;
}

void EnsureAltStack() {
  thread_local bool tbDone = false;
  if (tbDone) return;
  // Set before the attempt, so a failed mapping is not retried on later calls from this thread.
  tbDone = true;
  // Never unmapped: the kernel may still be delivering on it while the thread ends.
  if (!HasAltStack()) MapAltStack();
}

}  // namespace

UINT SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }

// Gives a pointer only when this call created the stack. Null covers three cases: handlers not
// installed yet, a stack already present, or a failed mapping.
void* platform::MakeThreadFaultStack() { return g_bHandlersInstalled && !HasAltStack() ? MapAltStack() : nullptr; }

void platform::ReleaseThreadFaultStack(void* stack) {
  if (!stack) return;
  // Call this on the thread that made the stack, since the registration is per thread. It is
  // switched off before the unmapping, or a signal arriving in between would be delivered onto
  // memory that is gone.
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(stack, kAltStackSize);
}

// True only on the thread running the crash path; other threads get false even while a crash is
// being handled.
bool platform::InCrashHandler() { return g_crashingThread.load() == ThreadId(); }

UINT GetErrorMode() { return g_errorMode.load(); }

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  // Handlers belong to the process and are installed once; the alternate stack belongs to a
  // thread, so it is ensured on every call.
  static std::once_flag s_installed;
  std::call_once(s_installed, InstallHandlers);
  EnsureAltStack();
  return g_filter.exchange(lpTopLevelExceptionFilter);
}
