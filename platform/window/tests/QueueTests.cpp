// The message queue: quit, filters, timers, sending between threads, waiting.

#include "Platform/Errors.h"
#include "Platform/Messages.h"
#include "Platform/Synchronization.h"
#include "Platform/Threads.h"
#include "Platform/Time.h"
#include "Platform/Timers.h"
#include "Recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wintest;

namespace {

// Gives each test a hidden recording window and leaves the thread's queue empty behind it, since
// the tests share one thread and therefore one queue.
class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Instance().Clear();
    RegisterRecordingClass("QueueTest");
    m_hwnd = CreateWindowExA(0, "QueueTest", "queue", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_hwnd, nullptr);
    // Drops the messages of the creation, so that the tests see just what they cause themselves.
    Recorder::Instance().Clear();
  }
  void TearDown() override {
    // Some tests destroy the window themselves.
    if (IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND m_hwnd = nullptr;
};

// Global because a timer procedure is a plain function without a pointer to data of its own.
std::atomic<int> g_timerCalls{0};
void CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_timerCalls; }

}  // namespace

TEST_F(Queue, PostQuitMessageEndsTheLoopWithItsCodeAfterThePostedMessages) {
  PostMessageA(m_hwnd, WM_USER + 1, 11, 12);
  PostQuitMessage(42);
  PostMessageA(m_hwnd, WM_USER + 2, 0, 0);  // posted after the quit request, still handed out first
  MSG msg;
  std::vector<UINT> got;
  BOOL r;
  // GetMessageA gives 0 for WM_QUIT and -1 for an error. Both end the loop, which is why r is
  // checked afterwards.
  while ((r = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
    got.push_back(msg.message);
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(r, FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  ASSERT_EQ(Recorder::Instance().Of(WM_USER + 1).size(), 1u);
  EXPECT_EQ(Recorder::Instance().Of(WM_USER + 1)[0].wParam, 11u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // taken once
}

TEST_F(Queue, FiltersPickByWindowAndRangeAndNoRemoveLeavesTheMessage) {
  PostMessageA(m_hwnd, WM_USER + 5, 0, 0);
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 6, 0, 0);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 10, WM_USER + 20, PM_REMOVE));
  // The window value -1 asks for messages posted to the thread and not to a window, so the older
  // WM_USER + 5 is passed over.
  ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 6u);
  EXPECT_EQ(msg.hwnd, nullptr);
  ASSERT_TRUE(PeekMessageA(&msg, m_hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5u);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 6, WM_USER + 6, PM_REMOVE));  // still there
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0u, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  // A filter window that does not exist is an error, unlike a filter that simply matches nothing.
  EXPECT_FALSE(PeekMessageA(&msg, reinterpret_cast<HWND>(0x12345), 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Queue, MessagesForADestroyedWindowAreDropped) {
  PostMessageA(m_hwnd, WM_USER + 7, 0, 0);
  DestroyWindow(m_hwnd);
  MSG msg;
  // The message was posted while the window was alive, so it has to be taken out of the queue by
  // the destruction.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 7, WM_USER + 7, PM_REMOVE));
  EXPECT_FALSE(PostMessageA(m_hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Queue, TimersFireAtTheirIntervalsThroughPeekAndDispatch) {
  g_timerCalls = 0;
  const ULONGLONG start = GetTickCount64();  // before both timers start counting
  EXPECT_EQ(SetTimer(m_hwnd, 7, 50, nullptr), 7u);
  // Without a window the requested id is ignored and a new one is returned; KillTimer needs that
  // one.
  const UINT_PTR threadTimer = SetTimer(nullptr, 0, 100, CountTimer);
  EXPECT_NE(threadTimer, 0u);
  std::vector<ULONGLONG> times;
  Recorder::Instance().On(WM_TIMER, [&](HWND, WPARAM id, LPARAM) {
    if (id == 7) times.push_back(GetTickCount64() - start);
    return 0;
  });
  // Twenty periods of 50 ms and ten of 100 ms both take at least a second.
  ASSERT_TRUE(PumpUntil([&] { return times.size() >= 20 && g_timerCalls >= 10; }));
  const ULONGLONG elapsed = GetTickCount64() - start;
  // Never more than one a period, however late the looks came: the n-th no sooner than n periods.
  for (size_t i = 0; i < times.size(); ++i) EXPECT_GE(times[i], 50 * (i + 1)) << i;
  // With 1049 ms gone, at most 10 calls may have been made.
  EXPECT_LE(g_timerCalls.load(), static_cast<int>(elapsed / 100));

  // Killed, they stop; a late look gets one WM_TIMER, not the missed ones.
  EXPECT_TRUE(KillTimer(nullptr, threadTimer));
  EXPECT_FALSE(KillTimer(nullptr, threadTimer));
  const int calls = g_timerCalls;
  // Five periods of the 50 ms timer pass without a look at the queue.
  Sleep(260);
  times.clear();
  MSG msg;
  int timers = 0;
  const ULONGLONG looked = GetTickCount64();
  // The messages are taken out but not dispatched, so times stays empty for the check at the end.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_TIMER) ++timers;
  // One, and more only for periods the look itself took on a busy machine.
  EXPECT_GE(timers, 1);
  // A look that took no time allows (0 + 49) / 50 = 0 extra, so one message. A look of 60 ms
  // allows 109 / 50 = 2 extra, so three.
  EXPECT_LE(timers, 1 + static_cast<int>((GetTickCount64() - looked + 49) / 50));
  EXPECT_TRUE(KillTimer(m_hwnd, 7));
  // Three periods of the window timer, in which neither killed timer may fire.
  Pump(150);
  EXPECT_TRUE(times.empty());
  EXPECT_EQ(g_timerCalls.load(), calls);
}

TEST_F(Queue, ATimerNeedsAWindowOfTheCallingThread) {
  // The window exists but belongs to the test's main thread, so the error is about access; the
  // unknown handle further down gives a different one.
  std::thread([&] {
    EXPECT_EQ(SetTimer(m_hwnd, 1, 50, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }).join();
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x6FFFFFFF), 1, 50, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Queue, SendingToAnotherThreadRunsItThereAndReturnsTheResult) {
  Recorder::Instance().On(WM_USER + 20, [](HWND, WPARAM w, LPARAM) { return static_cast<LRESULT>(w * 2); });
  std::atomic<bool> done{false};
  LRESULT result = 0;
  // SendMessageA blocks its thread until the window's thread has handled the message, so the send
  // needs a thread of its own while this one pumps.
  std::thread sender([&] {
    result = SendMessageA(m_hwnd, WM_USER + 20, 21, 0);
    // Set after result is written; the join below makes the value visible to this thread.
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(result, 42);
  auto seen = Recorder::Instance().Of(WM_USER + 20);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, GetCurrentThreadId());  // handled by the window's own thread
}

TEST_F(Queue, ASendTimesOutWhenTheWindowsThreadDoesNotLook) {
  DWORD_PTR result = 99;
  // The test's thread sits in join and does not look at its queue, which is what lets the send run
  // into its 100 ms.
  std::thread([&] {
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(m_hwnd, WM_USER + 21, 0, 0, SMTO_NORMAL, 100, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_TRUE(SendNotifyMessageA(m_hwnd, WM_USER + 22, 5, 0));  // does not wait
  }).join();
  // The time-out has overwritten the 99 with 0.
  EXPECT_EQ(result, 0u);
  Pump(50);
  EXPECT_TRUE(Recorder::Instance().Of(WM_USER + 21).empty());  // abandoned, never delivered late
  ASSERT_EQ(Recorder::Instance().Of(WM_USER + 22).size(), 1u);
  EXPECT_EQ(Recorder::Instance().Of(WM_USER + 22)[0].wParam, 5u);
}

TEST_F(Queue, ASendToAThreadThatEndsComesBackWithZero) {
  HWND other = nullptr;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    other = CreateWindowExA(0, "QueueTest", "other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Signalled after other is set, so the test's thread may read the handle once its wait is
    // over.
    SetEvent(ready);
    WaitForSingleObject(finish, INFINITE);  // never looks at its queue, then ends
  });
  WaitForSingleObject(ready, INFINITE);
  std::thread ender([&] {
    // Gives the send below time to be waiting already when the owner ends; the send has to be
    // released, not refused.
    Sleep(100);
    SetEvent(finish);
  });
  EXPECT_EQ(SendMessageA(other, WM_USER + 23, 0, 0), 0);
  owner.join();
  ender.join();
  EXPECT_FALSE(IsWindow(other));  // its windows went with it
  CloseHandle(ready);
  CloseHandle(finish);
}

TEST_F(Queue, MsgWaitWakesForAPostedMessageAnEventOrTheTimeOut) {
  MSG msg;
  // Messages left from the creation would end the first wait early.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);
  const DWORD me = GetCurrentThreadId();
  std::thread poster([&] {
    Sleep(50);
    PostThreadMessageA(me, WM_USER + 30, 0, 0);
  });
  // One past the last handle means that a message has come: with one handle that is WAIT_OBJECT_0
  // + 1.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, fbtest::kPatienceMs, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  // The wait leaves the message in the queue; it is removed here so that the next wait can report
  // the event.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 30u);
  SetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, fbtest::kPatienceMs, QS_ALLINPUT), WAIT_OBJECT_0);
  CloseHandle(event);
}
