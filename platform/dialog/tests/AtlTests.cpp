// The window framework: a dialog class with a message map over a fixture template, a window class
// with its own map and final-message hook, and the module's message loop.

#include <gtest/gtest.h>

#include "Platform/Atl.h"
#include "Platform/CommonControls.h"
#include "Platform/DialogTesting.h"
#include "Waiting.h"

#include <gdk/gdkkeysyms.h>

#include <atomic>
#include <thread>

namespace {

namespace pt = platform::testing;

// Exercises a window framework in two ways. A dialog class runs modally on a second thread while
// the test thread plays the user, and a window class is driven by a message loop on the test's own
// thread. The dialog's handlers publish what they saw through atomics, which the test polls before
// it asserts. The loop test stays on one thread, so plain fields do there, and the quit posted
// from WM_DESTROY ends its loop.
class CFixtureDlg : public ATL::CDialogImpl<CFixtureDlg> {
 public:
  enum { IDD = 100 };

  BEGIN_MSG_MAP(CFixtureDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_HSCROLL, OnScroll)
    COMMAND_HANDLER(1001, BN_CLICKED, OnBox)
    COMMAND_ID_HANDLER(IDOK, OnEnd)
    COMMAND_ID_HANDLER(IDCANCEL, OnEnd)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&) {
    m_init = lParam;
    SetWindowText("Framework");
    // Stored last: the test waits for m_ready, so m_init and the title are in place once it is
    // seen.
    m_ready = m_hWnd;
    return TRUE;
  }
  LRESULT OnScroll(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
    // lParam carries the sending control's handle; a scroll from any other control stays unhandled
    // and uncounted.
    handled = reinterpret_cast<HWND>(lParam) == GetDlgItem(1003);
    if (handled) ++m_scrolls;
    return 0;
  }
  LRESULT OnBox(WORD, WORD, HWND, BOOL&) {
    // Read before m_clicks rises, because the test waits on the counter and then looks at m_box.
    m_box = IsDlgButtonChecked(1001);
    ++m_clicks;
    return 0;
  }
  LRESULT OnEnd(WORD, WORD id, HWND, BOOL&) {
    EndDialog(id);
    return 0;
  }
  void OnFinalMessage(HWND) override { m_final = true; }

  std::atomic<HWND> m_ready{nullptr};
  std::atomic<LPARAM> m_init{0};
  std::atomic<int> m_clicks{0}, m_scrolls{0};
  // 99 is no button state, so a handler that never ran cannot pass the check for BST_CHECKED.
  std::atomic<UINT> m_box{99};
  std::atomic<bool> m_final{false};
};

TEST(WindowFramework, ADialogClassRunsItsTemplateThroughItsMessageMap) {
  CFixtureDlg dlg;
  std::atomic<INT_PTR> result{0};
  // DoModal returns only once the dialog has ended, hence the thread; 1234 arrives as the lParam
  // of WM_INITDIALOG.
  std::thread runner([&] { result = dlg.DoModal(nullptr, 1234); });
  ASSERT_TRUE(fbtest::WaitUntil([&] { return dlg.m_ready.load() && pt::ShownVisible(dlg.m_ready); }));
  HWND d = dlg.m_ready;
  EXPECT_EQ(dlg.m_hWnd, d);
  EXPECT_EQ(dlg.m_init, 1234);
  EXPECT_EQ(pt::ShownText(d), "Framework");
  pt::Click(GetDlgItem(d, 1001));
  ASSERT_TRUE(fbtest::WaitUntil([&] { return dlg.m_clicks == 1; }));
  EXPECT_EQ(dlg.m_box, static_cast<UINT>(BST_CHECKED));
  pt::Slide(GetDlgItem(d, 1003), 10, true);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return dlg.m_scrolls == 1; }));
  pt::PressKey(d, GDK_KEY_Return);  // the default button, IDOK
  runner.join();
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(dlg.m_final);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

class CPlainWnd : public ATL::CWindowImpl<CPlainWnd, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>> {
 public:
  BEGIN_MSG_MAP(CPlainWnd)
    MESSAGE_HANDLER(WM_APP, OnApp)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

  LRESULT OnApp(UINT, WPARAM wParam, LPARAM, BOOL&) { return static_cast<LRESULT>(wParam * 2); }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    ++m_destroyed;
    // The 3 travels as the exit code of WM_QUIT and becomes the result of loop.Run().
    PostQuitMessage(3);
    handled = FALSE;  // the default processing too
    return 0;
  }
  void OnFinalMessage(HWND hwnd) override { m_final = hwnd; }

  int m_destroyed = 0;
  HWND m_final = nullptr;
};

class CountingFilter : public WTL::CMessageFilter {
 public:
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_APP + 1) return ++m_seen, TRUE;  // kept from the window
    return FALSE;
  }
  int m_seen = 0;
};

TEST(WindowFramework, AWindowClassAndTheModulesMessageLoop) {
  WTL::CAppModule module;
  ASSERT_EQ(module.Init(nullptr, nullptr), S_OK);
  CPlainWnd wnd;
  RECT r{10, 10, 110, 60};
  HWND hwnd = wnd.Create(nullptr, r, "plain");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(wnd.m_hWnd, hwnd);
  EXPECT_EQ(wnd.GetStyle() & WS_POPUP, WS_POPUP);  // the traits' style
  EXPECT_EQ(wnd.SendMessage(WM_APP, 21), 42);
  wnd.SetWindowText("kept by the default processing");
  char text[64];
  wnd.GetWindowText(text, sizeof text);
  EXPECT_STREQ(text, "kept by the default processing");

  WTL::CMessageLoop loop;
  CountingFilter filter;
  loop.AddMessageFilter(&filter);
  EXPECT_TRUE(module.AddMessageLoop(&loop));
  // A second loop for the same thread is refused.
  EXPECT_FALSE(module.AddMessageLoop(&loop));
  EXPECT_EQ(module.GetMessageLoop(), &loop);
  // Both messages are queued before Run starts and are taken in order: the filter swallows the
  // first, then the close leads to the quit.
  wnd.PostMessage(WM_APP + 1);
  PostMessageA(hwnd, WM_CLOSE, 0, 0);  // the default processing destroys it; WM_DESTROY quits
  EXPECT_EQ(loop.Run(), 3);
  EXPECT_EQ(filter.m_seen, 1);
  EXPECT_EQ(wnd.m_destroyed, 1);
  EXPECT_EQ(wnd.m_final, hwnd);
  EXPECT_EQ(wnd.m_hWnd, nullptr);
  EXPECT_TRUE(module.RemoveMessageLoop());
  module.Term();
}

}  // namespace
