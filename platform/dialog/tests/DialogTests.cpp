// Dialogs under Xvfb: the fixture templates' controls at their rectangles, the user's actions
// through the test interface and through XTest, the keys, the modal rules, translation and code
// pages.

#include <gtest/gtest.h>

#include "Platform/CodePages.h"
#include "Platform/CommonControls.h"
#include "Platform/DialogTemplate.h"
#include "Platform/DialogTesting.h"
#include "Platform/Dialogs.h"
#include "Platform/Resources.h"
#include "Platform/Threads.h"
#include "Platform/Timers.h"
#include "Platform/Window.h"
#include "Platform/WindowClass.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "Settings/Languages.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkkeysyms.h>
#include <pango/pangocairo.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace {

namespace pt = platform::testing;

// Runs fixture dialog templates modally, mostly on threads of their own, and compares what the
// dialog procedure received with what is shown. ModalRun records the dialog's messages under a
// lock; a test acts through the test interface or real X input, waits for the expected event and
// then asserts. Posted markers tell when the dialog has caught up, so that the absence of a
// notification can be checked too. A dialog has to be ended before its run is joined, or the join
// would block.
constexpr int kCheck = 1001, kCombo = 1002, kSlider = 1003, kGamma = 1004, kList = 1005, kApply = 1006,
              kDisabled = 1007;

// For WM_COMMAND, id and code are the two halves of wParam. For WM_HSCROLL, id is the slider's,
// code the kind of scroll and state the position. The other messages leave these at 0, except the
// WM_NULL marker with -1.
struct Event {
  UINT msg;
  int id, code;
  LPARAM lParam;
  LRESULT state;  // the control's state when the dialog heard of it
};

// One modal run of a fixture template, on a thread of its own (Start) or the caller's (Execute).
class ModalRun {
 public:
  explicit ModalRun(int templateId) : m_template(templateId) {}
  ~ModalRun() {
    // A std::thread destroyed while joinable terminates the program, so a test that leaves early
    // still joins here; the dialog must have been ended for this to return.
    if (m_thread.joinable()) m_thread.join();
  }

  // The three hooks run on the dialog's thread without a lock, so they have to be set before Start
  // or Execute.
  std::function<HWND()> makeOwner;                             // on the run's thread, before the run
  std::function<void(HWND)> onInit;                            // in WM_INITDIALOG
  std::function<bool(HWND, UINT, WPARAM, LPARAM)> onMessage;  // true: handled

  void Start() {
    m_thread = std::thread([this] { Execute(); });
  }
  void Execute() {
    m_threadId = GetCurrentThreadId();
    HWND owner = makeOwner ? makeOwner() : m_owner;
    // The run passes itself as the init parameter, which is how the static Proc finds its object.
    // The call returns only after the dialog has ended.
    m_result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(m_template), owner, Proc, reinterpret_cast<LPARAM>(this));
    // Added after the dialog call is back, so a test can tell from the order of events that
    // WM_DESTROY came before the result.
    Record({WM_NULL, -1, -1, 0, 0});  // returned
    MSG msg;
    // Takes a WM_QUIT that is still in the thread's queue after the run; without one m_quit stays
    // -1.
    if (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) m_quit = static_cast<int>(msg.wParam);
    m_done = true;
  }
  // After the join the result is final. A run made with Execute has no thread to join and gives
  // its result at once.
  INT_PTR Finish() {
    if (m_thread.joinable()) m_thread.join();
    return m_result;
  }
  // The dialog once shown and its run is waiting for messages (the show has set the focus).
  HWND Dialog() {
    EXPECT_TRUE(fbtest::WaitUntil([&] { return m_hwnd.load() && pt::ShownVisible(m_hwnd); }));
    // The exchange lets just the first call settle, so Item can go through Dialog each time at
    // little cost.
    if (!m_shown.exchange(true)) Settle();
    return m_hwnd;
  }
  HWND Item(int id) { return GetDlgItem(Dialog(), id); }
  std::vector<Event> Events() {
    // Callers get a copy, so the lock is held only while copying and the dialog's thread can go on
    // recording.
    std::lock_guard g(m_lock);
    return m_events;
  }
  std::vector<Event> Notifications() {
    std::vector<Event> out;
    for (const Event& e : Events())
      if (e.msg == WM_COMMAND || e.msg == WM_HSCROLL) out.push_back(e);
    return out;
  }
  // Waits until the dialog has handled everything posted to it so far.
  void Settle() {
    // Each call has its own mark: the first posts 1 and waits until m_settled reaches 1. Posted
    // messages are handled in order, so whatever was posted before the mark has been handled by
    // then.
    const int mark = ++m_marks;
    PostMessageA(m_hwnd, WM_APP + 100, static_cast<WPARAM>(mark), 0);
    EXPECT_TRUE(fbtest::WaitUntil([&] { return m_settled >= mark; }));
  }
  // The predicate gets a fresh copy at each poll. Once Dialog has returned, the list holds at
  // least the WM_INITDIALOG event, so predicates may then call back() on it.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& ready) {
    return fbtest::WaitUntil([&] { return ready(Events()); });
  }
  void SetOwner(HWND owner) { m_owner = owner; }

  std::atomic<bool> m_done{false};
  std::atomic<int> m_quit{-1};
  // Not atomic: it is written before the dialog exists, and a test may read it once Dialog() has
  // seen m_hwnd.
  DWORD m_threadId = 0;

 private:
  void Record(const Event& e) {
    std::lock_guard g(m_lock);
    m_events.push_back(e);
  }
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    auto* self = reinterpret_cast<ModalRun*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    // Messages that come before WM_INITDIALOG find no object stored yet and go to the default
    // processing.
    if (!self) return FALSE;
    if (msg == WM_INITDIALOG) {
      // Published before onInit runs; the test still waits for the dialog to be shown, which is
      // why Dialog checks both.
      self->m_hwnd = hwnd;
      if (self->onInit) self->onInit(hwnd);
      self->Record({msg, 0, 0, lParam, 0});
      // TRUE lets the dialog set the focus to its first tab stop itself.
      return TRUE;
    }
    // Taken before onMessage and not recorded, so settling leaves no trace in the events a test
    // counts.
    if (msg == WM_APP + 100) {
      self->m_settled = static_cast<int>(wParam);
      return TRUE;
    }
    if (self->onMessage && self->onMessage(hwnd, msg, wParam, lParam)) return TRUE;
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    HWND from = reinterpret_cast<HWND>(lParam);
    switch (msg) {
      case WM_COMMAND: {
        LRESULT state = 0;
        // Asking the control from inside its own notification shows whether the change was made
        // before the dialog was told. Commands without a control have a null handle and keep state
        // 0.
        if (from && id == kCheck) state = SendMessageA(from, BM_GETCHECK, 0, 0);
        if (from && id == kCombo) state = SendMessageA(from, CB_GETCURSEL, 0, 0);
        self->Record({msg, id, code, lParam, state});
        // Recorded first and ended second, so the closing command is part of the events too.
        if ((id == IDOK || id == IDCANCEL) && code == BN_CLICKED) EndDialog(hwnd, id);
        return TRUE;
      }
      case WM_HSCROLL:
        // The halves mean something else than in WM_COMMAND: the low word is the kind of scroll
        // and the high word the position. A drag to 40 gives code TB_THUMBTRACK and state 40; the
        // id has to come from the handle.
        self->Record({msg, GetDlgCtrlID(from), LOWORD(wParam), lParam, HIWORD(wParam)});
        return TRUE;
      case WM_CLOSE:
      case WM_DESTROY:
        self->Record({msg, 0, 0, 0, 0});
        // FALSE leaves the message to the default processing, which answers WM_CLOSE by cancelling
        // the dialog.
        return FALSE;
    }
    return FALSE;
  }

  int m_template;
  HWND m_owner = nullptr;
  std::thread m_thread;
  std::atomic<HWND> m_hwnd{nullptr};
  std::atomic<INT_PTR> m_result{0};
  std::atomic<int> m_marks{0}, m_settled{0};
  std::atomic<bool> m_shown{false};
  std::mutex m_lock;
  std::vector<Event> m_events;
};

// Parses the same resource the dialog is run from, so the expected rectangles, classes and
// captions come from the template and are not repeated in the tests.
platform::DialogTemplate TemplateOf(int id) {
  HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_DIALOG);
  const auto* text = static_cast<const char*>(LockResource(LoadResource(nullptr, res)));
  platform::DialogTemplate t;
  std::string error;
  EXPECT_TRUE(platform::ReadDialogTemplate(std::string_view(text, SizeofResource(nullptr, res)), &t, &error)) << error;
  return t;
}

// The base units of a font as measured here, independently of the layer.
POINT Measure(const std::string& font) {
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* ctx = pango_font_map_create_context(map);
  // At 96 dots per inch a 12 point font is 16 pixels high, the scale the expected pixel rectangles
  // are based on.
  pango_cairo_context_set_resolution(ctx, 96);
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* fd = pango_font_description_from_string(font.c_str());
  pango_layout_set_font_description(layout, fd);
  pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  pango_font_description_free(fd);
  g_object_unref(layout);
  g_object_unref(ctx);
  g_object_unref(map);
  // The text has 52 letters, so this is the average width w / 52 rounded to the nearest pixel. For
  // w = 338 it gives 338 / 26 = 13, then (13 + 1) / 2 = 7, where the exact average is 6.5.
  return {(w / 26 + 1) / 2, h};
}

// One pixel of tolerance on each edge leaves room for rounding in the conversion from dialog
// units.
void ExpectNear(const RECT& got, const RECT& want, const char* what) {
  EXPECT_NEAR(got.left, want.left, 1) << what;
  EXPECT_NEAR(got.top, want.top, 1) << what;
  EXPECT_NEAR(got.right, want.right, 1) << what;
  EXPECT_NEAR(got.bottom, want.bottom, 1) << what;
}

TEST(DialogLayout, ControlsLieAtTheirTemplateRectanglesInTheMeasuredBaseUnits) {
  // Kept across both passes, because the larger font of template 101 must give larger units than
  // that of template 100.
  POINT units[2];
  for (int k = 0; k < 2; ++k) {
    const int id = 100 + k;
    const platform::DialogTemplate t = TemplateOf(id);
    ModalRun run(id);
    run.Start();
    HWND d = run.Dialog();
    const std::string font = pt::DialogFont(d);
    EXPECT_NE(font.find(k ? "DejaVu Sans 12" : " 8"), std::string::npos) << font;
    const POINT u = units[k] = Measure(font);
    auto px = [&](int x, int y, int cx, int cy) {
      // Horizontal units are quarters and vertical units eighths of the base units. The far edge
      // is scaled as a whole, not the width: with u.x = 7, x = 5 and cx = 6 the edges are 35 / 4 =
      // 8 and 77 / 4 = 19, a width of 11, where scaling cx alone would give 10.
      return RECT{x * u.x / 4, y * u.y / 8, (x + cx) * u.x / 4, (y + cy) * u.y / 8};
    };
    const RECT client = pt::ShownRect(d);
    // Moved to the origin, since only the size follows from the template; the place on the screen
    // does not.
    ExpectNear({0, 0, client.right - client.left, client.bottom - client.top}, px(0, 0, t.cx, t.cy), "client");
    RECT window;
    GetWindowRect(d, &window);
    EXPECT_EQ(window.left, client.left);
    EXPECT_EQ(window.top, client.top);

    HWND child = GetWindow(d, GW_CHILD);
    for (const platform::ControlTemplate& c : t.controls) {
      SCOPED_TRACE(c.caption + " " + std::to_string(c.id));
      // Stops before a null child is used when there are fewer children than template controls;
      // the check after the loop catches surplus ones.
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(GetDlgCtrlID(child), c.id);  // children in template order
      char cls[64];
      GetClassNameA(child, cls, sizeof cls);
      EXPECT_EQ(cls, c.className);
      RECT shown = pt::ShownRect(child);
      // Shown rectangles are in screen coordinates and template ones relative to the client area,
      // so the client's corner is subtracted.
      RECT rel{shown.left - client.left, shown.top - client.top, shown.right - client.left, shown.bottom - client.top};
      RECT want = px(c.x, c.y, c.cx, c.cy);
      if (c.className == "ComboBox") {  // the template's height is the opened list's
        EXPECT_LT(rel.bottom - rel.top, want.bottom - want.top);
        // The shown height replaces the wanted one, so the comparison below still checks the place
        // and width of the closed box.
        want.bottom = want.top + (rel.bottom - rel.top);
      }
      ExpectNear(rel, want, "shown");
      RECT layer;
      GetWindowRect(child, &layer);
      ExpectNear(layer, shown, "window rectangle");
      if (!c.caption.empty() && c.className != "ComboBox") {
        EXPECT_TRUE(pt::TextFits(child));
      }
      child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr);
    EXPECT_TRUE(pt::SaveDialogPicture(d, (fbtest::TestRoot() / ("controls" + std::to_string(id) + ".png")).string()));
    pt::PressKey(d, GDK_KEY_Escape);
    EXPECT_EQ(run.Finish(), IDCANCEL);
  }
  EXPECT_GT(units[1].x, units[0].x);
  EXPECT_GT(units[1].y, units[0].y);
}

// Brings the controls to the state the tests count on: box checked, second of three list entries
// chosen, slider at 30 of 0 to 100, first of three rows selected. It settles at the end, so a
// notification posted by any of these sets would be recorded when the caller looks.
void FillControls(ModalRun& run) {
  HWND d = run.Dialog();
  SendDlgItemMessageA(d, kCheck, BM_SETCHECK, BST_CHECKED, 0);
  for (const char* item : {"800 x 600", "1024 x 768", "1280 x 1024"}) SendDlgItemMessageA(d, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  // Index 2 exists only after the three strings have been added.
  SendDlgItemMessageA(d, kCombo, CB_SETITEMDATA, 2, 1280);
  SendDlgItemMessageA(d, kCombo, CB_SETCURSEL, 1, 0);
  SendDlgItemMessageA(d, kSlider, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
  SendDlgItemMessageA(d, kSlider, TBM_SETPOS, TRUE, 30);
  LVCOLUMNA col{LVCF_WIDTH | LVCF_TEXT, LVCFMT_LEFT, 200, const_cast<char*>("FileName"), 0, 0, 0, 0};
  SendDlgItemMessageA(d, kList, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
  int n = 0;
  for (const char* item : {"a.mp3", "b.ogg", "c.wav"}) {
    LVITEMA it{LVIF_TEXT, n++, 0, 0, 0, const_cast<char*>(item), 0, 0, 0, 0};
    SendDlgItemMessageA(d, kList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
  }
  LVITEMA sel{};
  // stateMask names the bits to change and state gives their values; the item is taken from the
  // message's wParam, row 0.
  sel.stateMask = sel.state = LVIS_SELECTED;
  SendDlgItemMessageA(d, kList, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&sel));
  run.Settle();
}

TEST(DialogControls, SetsNotifyNothingAndTheUsersActionsNotifyAfterTheChange) {
  ModalRun run(100);
  run.Start();
  HWND d = run.Dialog();
  FillControls(run);
  // FillControls has settled, so an empty list means that nothing was sent, not that it is still
  // on its way.
  EXPECT_TRUE(run.Notifications().empty());
  EXPECT_TRUE(pt::ShownChecked(run.Item(kCheck)));
  EXPECT_EQ(pt::ShownItems(run.Item(kCombo)), (std::vector<std::string>{"800 x 600", "1024 x 768", "1280 x 1024"}));
  EXPECT_EQ(pt::ShownText(run.Item(kCombo)), "1024 x 768");
  EXPECT_EQ(pt::ShownPosition(run.Item(kSlider)), 30);
  EXPECT_EQ(pt::ShownSelection(run.Item(kList)), (std::vector<int>{0}));

  // A check box toggles first; the dialog then reads the new state.
  EXPECT_TRUE(pt::Click(run.Item(kCheck)));
  ASSERT_TRUE(run.WaitFor([](auto& e) { return !e.empty() && e.back().msg == WM_COMMAND; }));
  auto n = run.Notifications();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].id, kCheck);
  EXPECT_EQ(n[0].code, BN_CLICKED);
  EXPECT_EQ(n[0].lParam, reinterpret_cast<LPARAM>(run.Item(kCheck)));
  EXPECT_EQ(n[0].state, BST_UNCHECKED);

  // A list choice: the selection change, then the accepted choice.
  EXPECT_TRUE(pt::Choose(run.Item(kCombo), 2));
  // Waiting for the later of the two notifications guarantees that both are in the list.
  ASSERT_TRUE(run.WaitFor([](auto& e) { return e.size() >= 2 && e.back().code == CBN_SELENDOK; }));
  n = run.Notifications();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ((std::vector<int>{n[1].code, n[2].code}), (std::vector<int>{CBN_SELCHANGE, CBN_SELENDOK}));
  // The new index can already be read at CBN_SELCHANGE, not only at the accepted choice.
  EXPECT_EQ(n[1].state, 2);
  EXPECT_EQ(SendDlgItemMessageA(d, kCombo, CB_GETITEMDATA, 2, 0), 1280);
  char text[32] = {};
  // The result is the length without the terminator: "1280 x 1024" has 11 characters.
  EXPECT_EQ(SendDlgItemMessageA(d, kCombo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 11);
  EXPECT_STREQ(text, "1280 x 1024");
  // Three entries have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(SendDlgItemMessageA(d, kCombo, CB_GETITEMDATA, 3, 0), CB_ERR);

  // A drag: one WM_HSCROLL per change, each with the position it moved to.
  for (int pos : {40, 50, 60}) EXPECT_TRUE(pt::Slide(run.Item(kSlider), pos, true));
  ASSERT_TRUE(run.WaitFor([](auto& e) { return e.back().msg == WM_HSCROLL && e.back().state == 60; }));
  EXPECT_EQ(SendDlgItemMessageA(d, kSlider, TBM_GETPOS, 0, 0), 60);
  n = run.Notifications();
  ASSERT_EQ(n.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(n[3 + i].msg, WM_HSCROLL);
    EXPECT_EQ(n[3 + i].code, TB_THUMBTRACK);
    EXPECT_EQ(n[3 + i].lParam, reinterpret_cast<LPARAM>(run.Item(kSlider)));
    EXPECT_EQ(n[3 + i].state, 40 + 10 * i);
  }

  // Out of range: nothing chosen.
  EXPECT_EQ(SendDlgItemMessageA(d, kCombo, CB_SETCURSEL, 7, 0), CB_ERR);
  // The failed set does not keep the former choice, index 2, but clears it.
  EXPECT_EQ(SendDlgItemMessageA(d, kCombo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(pt::ShownSelection(run.Item(kCombo)), (std::vector<int>{-1}));
  EXPECT_EQ(SendDlgItemMessageA(d, kSlider, TBM_GETRANGEMAX, 0, 0), 100);

  // The report list: counts, states, deletion, widths.
  HWND list = run.Item(kList);
  EXPECT_TRUE(pt::SelectRows(list, {1, 2}));
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 3);
  // The two rows replace the earlier selection of row 0, so the count is 2 and not 3.
  EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMSTATE, 0, LVIS_SELECTED), 0);
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED), LVIS_SELECTED);
  LVITEMA item{};
  char buffer[64];
  item.mask = LVIF_STATE | LVIF_TEXT;
  item.iItem = 2;
  // Asks for all state bits, so the answer is tested with a mask and not for equality.
  item.stateMask = 0xFFFF;
  item.pszText = buffer;
  item.cchTextMax = sizeof buffer;
  EXPECT_TRUE(SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_TRUE(item.state & LVIS_SELECTED);
  EXPECT_STREQ(buffer, "c.wav");
  EXPECT_TRUE(SendMessageA(list, LVM_DELETEITEM, 1, 0));
  // After the deletion two rows are left, 0 and 1, so index 5 is refused.
  EXPECT_FALSE(SendMessageA(list, LVM_DELETEITEM, 5, 0));
  EXPECT_EQ(pt::ShownItems(list), (std::vector<std::string>{"a.mp3", "c.wav"}));
  EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), 200);
  const LRESULT shortWidth = SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>("FileName"));
  const std::string wide = "FileName" + std::string(98, ' ');
  const LRESULT longWidth = SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  EXPECT_GT(shortWidth, 20);
  // The trailing blanks have to count in the width, with more than one pixel each on average.
  EXPECT_GT(longWidth, shortWidth + 98);
  // Without settling, a late notification could slip past the count below: one click, two list
  // messages and three scrolls make 6.
  run.Settle();
  EXPECT_EQ(run.Notifications().size(), 6u);  // none of the list's changes notified

  EXPECT_TRUE(pt::Click(run.Item(IDOK)));
  EXPECT_EQ(run.Finish(), IDOK);
}

// X input as a user's: the pointer and keys through XTest on the dialog's own window.
class XUser {
 public:
  // A connection of its own, so the input reaches the dialog through the X server as a user's
  // would.
  XUser() : m_dpy(XOpenDisplay(nullptr)) {}
  ~XUser() { XCloseDisplay(m_dpy); }
  void Focus(HWND dialog) {
    const ::Window w = pt::DialogXWindow(dialog);
    // Asks again until the server reports this window as focused. A failed ASSERT returns from
    // this method only, so it has to be void and its caller runs on.
    ASSERT_TRUE(fbtest::WaitUntil([&] {
      XSetInputFocus(m_dpy, w, RevertToParent, CurrentTime);
      XSync(m_dpy, False);
      ::Window focus;
      int revert;
      XGetInputFocus(m_dpy, &focus, &revert);
      return focus == w;
    }));
  }
  // The window that has the input focus now.
  ::Window FocusWindow() {
    ::Window focus = 0;
    int revert;
    XGetInputFocus(m_dpy, &focus, &revert);
    return focus;
  }
  void MoveTo(int x, int y) {
    const POINT o = platform::XScreenOrigin();
    // The layer's screen coordinates are moved by the screen origin to get those of the X root
    // window; -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(m_dpy, -1, x + o.x, y + o.y, 0);
    // XSync waits until the server has processed the request, so it does not linger in the
    // client's buffer while the test already waits for its effect.
    XSync(m_dpy, False);
  }
  void Button(bool down) {
    XTestFakeButtonEvent(m_dpy, 1, down, 0);
    XSync(m_dpy, False);
  }
  void ClickAt(int x, int y) {
    MoveTo(x, y);
    Button(true);
    Button(false);
  }
  void Key(KeySym key, bool shift = false) {
    const KeyCode shiftCode = XKeysymToKeycode(m_dpy, XK_Shift_L);
    // Shift goes down before the key and comes up after it, so the whole keystroke is shifted.
    if (shift) XTestFakeKeyEvent(m_dpy, shiftCode, True, 0);
    XTestFakeKeyEvent(m_dpy, XKeysymToKeycode(m_dpy, key), True, 0);
    XTestFakeKeyEvent(m_dpy, XKeysymToKeycode(m_dpy, key), False, 0);
    if (shift) XTestFakeKeyEvent(m_dpy, shiftCode, False, 0);
    XSync(m_dpy, False);
  }
  Display* m_dpy;
};

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

TEST(DialogControls, XTestInputNotifiesAsTheTestInterfaceDoes) {
  ModalRun run(100);
  run.Start();
  HWND d = run.Dialog();
  FillControls(run);
  XUser user;
  user.Focus(d);

  const POINT box = Centre(pt::ShownRect(run.Item(kCheck)));
  user.ClickAt(box.x, box.y);
  ASSERT_TRUE(run.WaitFor([](auto& e) { return e.back().msg == WM_COMMAND && e.back().id == kCheck; }));
  EXPECT_EQ(run.Notifications().back().state, BST_UNCHECKED);
  EXPECT_FALSE(pt::ShownChecked(run.Item(kCheck)));

  // The focus is on the box: Tab to the list, then Down picks the next item.
  user.Key(XK_Tab);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return pt::ShownFocused(run.Item(kCombo)); }));
  user.Key(XK_Down);
  // FillControls chose index 1, so one Down leads to index 2 and is reported with the same two
  // messages as a choice from the list.
  ASSERT_TRUE(run.WaitFor([](auto& e) { return e.back().code == CBN_SELENDOK; }));
  auto n = run.Notifications();
  ASSERT_GE(n.size(), 3u);
  EXPECT_EQ(n[n.size() - 2].code, CBN_SELCHANGE);
  EXPECT_EQ(n[n.size() - 2].state, 2);

  // Dragging the thumb from its place (30 of 0..100) to the right.
  const RECT track = pt::ShownRect(run.Item(kSlider));
  // Finds the thumb's centre, leaving 5 pixels out at each end. With a track 210 pixels wide this
  // is left + 5 + 200 * 30 / 100 = left + 65; multiplying first keeps the integer division from
  // losing the fraction.
  const int from = track.left + 5 + (track.right - track.left - 10) * 30 / 100;
  const int y = (track.top + track.bottom) / 2;
  auto scrolls = [&] {
    size_t n = 0;
    for (const Event& ev : run.Events()) n += ev.msg == WM_HSCROLL && ev.code == TB_THUMBTRACK;
    return n;
  };
  user.MoveTo(from, y);
  user.Button(true);
  for (int step = 1; step <= 4; ++step) {  // each move changes the position: one message each
    // Counted before the move, or a quick answer would already be included and the wait would
    // fail. Waiting after each step also keeps the moves from merging into one message.
    const size_t before = scrolls();
    user.MoveTo(from + step * 10, y);
    EXPECT_TRUE(fbtest::WaitUntil([&] { return scrolls() > before; })) << step;
  }
  user.Button(false);
  EXPECT_GE(scrolls(), 4u);
  int last = -1;
  for (const Event& ev : run.Notifications())
    if (ev.msg == WM_HSCROLL) {
      // Strictly greater: a drag to the right may not report a position twice. Starting at -1 lets
      // position 0 pass as the first.
      EXPECT_GT(ev.state, last);
      last = static_cast<int>(ev.state);
    }
  EXPECT_EQ(SendDlgItemMessageA(d, kSlider, TBM_GETPOS, 0, 0), last);

  user.Key(XK_Escape);
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

TEST(DialogKeys, TabWalksTheEnabledTabStopsEnterEscAndCloseEnd) {
  {
    ModalRun run(100);
    run.Start();
    HWND d = run.Dialog();
    EXPECT_TRUE(pt::ShownFocused(run.Item(kCheck)));  // WM_INITDIALOG said TRUE
    // Each key, then the focus it moves to, within a deadline (the run goes on to its end).
    auto press = [&](unsigned key, bool shift, int focused) {
      EXPECT_TRUE(pt::PressKey(d, key, shift));
      EXPECT_TRUE(fbtest::WaitUntil([&] { return pt::ShownFocused(run.Item(focused)); })) << focused;
    };
    // The walk starts at kCheck and returns there after seven tabs, which shows that it wraps
    // around.
    const int order[] = {kCombo, kSlider, kList, kApply, IDOK, IDCANCEL, kCheck};  // kDisabled is skipped
    for (int id : order) press(GDK_KEY_Tab, false, id);
    press(GDK_KEY_ISO_Left_Tab, true, IDCANCEL);
    // Space clicks the focused control; Enter a focused push button.
    press(GDK_KEY_Tab, false, kCheck);
    pt::PressKey(d, GDK_KEY_space);
    ASSERT_TRUE(run.WaitFor([](auto& e) { return e.back().id == kCheck; }));
    EXPECT_EQ(run.Notifications().back().state, BST_CHECKED);
    for (int id : {IDCANCEL, IDOK, kApply}) press(GDK_KEY_ISO_Left_Tab, true, id);
    pt::PressKey(d, GDK_KEY_Return);
    ASSERT_TRUE(run.WaitFor([](auto& e) { return e.back().id == kApply; }));
    // Enter went to the focused kApply and not to the default button, which would have ended the
    // run.
    EXPECT_FALSE(run.m_done);
    // Elsewhere Enter is the default button's.
    press(GDK_KEY_ISO_Left_Tab, true, kList);
    pt::PressKey(d, GDK_KEY_Return);
    EXPECT_EQ(run.Finish(), IDOK);
  }
  {
    ModalRun run(100);
    run.Start();
    pt::PressKey(run.Dialog(), GDK_KEY_Escape);
    EXPECT_EQ(run.Finish(), IDCANCEL);
  }
  {
    ModalRun run(100);
    run.Start();
    pt::PressClose(run.Dialog());
    EXPECT_EQ(run.Finish(), IDCANCEL);  // the default processing of WM_CLOSE
    // Looks for the message itself, since IDCANCEL alone could also have come from Escape or the
    // button.
    bool closed = false;
    for (const Event& e : run.Events()) closed = closed || e.msg == WM_CLOSE;
    EXPECT_TRUE(closed);
  }
  {
    ModalRun run(100);
    run.Start();
    // The show gives the dialog's window the input focus: keys sent right after it reach it.
    HWND d = run.Dialog();
    XUser user;
    // The focus is only read here, not set by XUser::Focus, because that would hide a dialog that
    // did not take it.
    EXPECT_EQ(user.FocusWindow(), pt::DialogXWindow(d));
    user.Key(XK_Tab);
    ASSERT_TRUE(fbtest::WaitUntil([&] { return pt::ShownFocused(run.Item(kCombo)); }));
    user.Key(XK_Tab, true);
    ASSERT_TRUE(fbtest::WaitUntil([&] { return pt::ShownFocused(run.Item(kCheck)); }));
    user.Key(XK_Return);
    EXPECT_EQ(run.Finish(), IDOK);
  }
}

// Counted on the dialog's thread and read on the test's, hence atomic.
std::atomic<int> g_ticks{0};
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; }

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_APP + 1) return 42;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeOwner() {
  // A static initializer runs once, even with several threads, so the class is registered a single
  // time however many owners are made.
  static ATOM atom = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "FellbrookDialogOwner";
    return RegisterClassA(&wc);
  }();
  (void)atom;
  return CreateWindowExA(0, "FellbrookDialogOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                         nullptr, nullptr, nullptr, nullptr);
}

TEST(DialogModality, TheRunKeepsTheThreadServedAndItsOwnerDisabled) {
  ModalRun run(100);
  std::atomic<HWND> owner{nullptr}, focusAtInit{nullptr}, active{nullptr}, nestedActive{nullptr};
  // Both start opposite to the expected value, so a hook that never ran fails its check.
  std::atomic<BOOL> outerEnabledInNested{TRUE}, ownerEnabledAtDestroy{FALSE};
  std::atomic<INT_PTR> nestedResult{0};
  std::atomic<HWND> nested{nullptr};
  run.makeOwner = [&] {
    owner = MakeOwner();
    // A timer without a window belongs to the thread that sets it. It is set on the run's thread,
    // so its ticks arrive only while the modal run dispatches that thread's messages.
    SetTimer(nullptr, 0, 5, Tick);
    return owner.load();
  };
  run.onMessage = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) {
    // Only looks and does not return true, so Proc still records WM_DESTROY.
    if (msg == WM_DESTROY) ownerEnabledAtDestroy = IsWindowEnabled(owner);
    if (msg == WM_APP + 2) {
      // Focus and active window are asked for on the dialog's own thread, because these calls
      // answer for the calling thread. active is stored last, as the test waits for it.
      focusAtInit = GetFocus();
      active = GetActiveWindow();
      return true;
    }
    if (msg == WM_APP + 3) {  // a second run inside this one
      // Executed inside the outer dialog's handler, which does not return until the inner dialog
      // has ended; the hooks may therefore refer to locals here.
      ModalRun inner(101);
      // Posted, not run at once, so the check happens when the inner dialog's run is handling
      // messages.
      inner.onInit = [&](HWND h) { PostMessageA(h, WM_APP + 5, 0, 0); };
      inner.onMessage = [&](HWND h, UINT m, WPARAM, LPARAM) {
        if (m != WM_APP + 5) return false;
        nestedActive = GetActiveWindow();
        outerEnabledInNested = IsWindowEnabled(hwnd);
        // Stored after the other two values, because the test waits for nested before it reads
        // them.
        nested = h;
        return true;
      };
      inner.SetOwner(hwnd);
      inner.Execute();
      nestedResult = inner.Finish();
      return true;
    }
    return false;
  };
  run.Start();
  HWND d = run.Dialog();
  EXPECT_FALSE(GetWindowLongPtrA(d, GWL_STYLE) & WS_CHILD);
  EXPECT_TRUE(IsWindowVisible(d));  // shown though the template has no WS_VISIBLE
  EXPECT_FALSE(IsWindowEnabled(owner));
  EXPECT_EQ(GetParent(d), owner.load());
  PostMessageA(d, WM_APP + 2, 0, 0);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return active.load() != nullptr; }));
  EXPECT_EQ(active.load(), d);
  EXPECT_EQ(focusAtInit.load(), run.Item(kCheck));
  // Timers, sent and posted messages of the thread are still served.
  const int ticks = g_ticks;
  EXPECT_TRUE(fbtest::WaitUntil([&] { return g_ticks > ticks + 2; }));
  // Sent from the test's thread, so the call returns only when the owner's thread answers; being
  // disabled does not keep the owner from handling messages.
  EXPECT_EQ(SendMessageA(owner, WM_APP + 1, 0, 0), 42);
  // Runs nest; the inner dialog is the active window and its owner is disabled meanwhile.
  PostMessageA(d, WM_APP + 3, 0, 0);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return nested.load() && pt::ShownVisible(nested); }));
  EXPECT_EQ(nestedActive.load(), nested.load());
  EXPECT_FALSE(outerEnabledInNested);
  pt::PressKey(nested, GDK_KEY_Escape);
  ASSERT_TRUE(fbtest::WaitUntil([&] { return nestedResult.load() == IDCANCEL; }));
  EXPECT_FALSE(pt::ShownVisible(nested));
  EndDialog(d, 77);  // from another thread too
  EXPECT_EQ(run.Finish(), 77);
  // The result came after WM_DESTROY; the owner was enabled again by then.
  auto events = run.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].msg, static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(events.back().msg, static_cast<UINT>(WM_NULL));
  EXPECT_TRUE(ownerEnabledAtDestroy);
  EXPECT_FALSE(IsWindow(d));
}

TEST(DialogModality, QuitEndsTheRunAndIsPostedAgain) {
  ModalRun run(100);
  run.Start();
  // Waits until the run is going, so that the thread id is known and the quit reaches the dialog's
  // own message loop.
  run.Dialog();
  PostThreadMessageA(run.m_threadId, WM_QUIT, 7, 0);
  run.Finish();
  EXPECT_EQ(run.m_quit, 7);
}

TEST(DialogModality, TwoThreadsRunTheirOwnDialogsAtOnce) {
  ModalRun first(100), second(101);
  first.Start();
  second.Start();
  HWND a = first.Dialog(), b = second.Dialog();
  EXPECT_NE(a, b);
  // The dialog started last is ended first, and the other has to stay shown and usable.
  pt::Click(GetDlgItem(b, IDCANCEL));
  EXPECT_EQ(second.Finish(), IDCANCEL);
  EXPECT_TRUE(pt::ShownVisible(a));
  pt::Click(GetDlgItem(a, IDOK));
  EXPECT_EQ(first.Finish(), IDOK);
}

TEST(DialogModality, AForeignOwnersDialogStandsAboveIt) {
  Display* dpy = XOpenDisplay(nullptr);
  ::Window foreign = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(dpy, foreign);
  XSync(dpy, False);
  ModalRun run(100);
  // The X window id is passed in place of a window handle; the test then expects it back as the
  // dialog's transient-for hint.
  run.SetOwner(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(foreign)));
  run.Start();
  HWND d = run.Dialog();
  ::Window transient = 0;
  EXPECT_TRUE(XGetTransientForHint(dpy, pt::DialogXWindow(d), &transient));
  EXPECT_EQ(transient, foreign);
  pt::PressKey(d, GDK_KEY_Escape);
  EXPECT_EQ(run.Finish(), IDCANCEL);
  // Destroyed only after the run has finished, so the owner outlives its dialog.
  XDestroyWindow(dpy, foreign);
  XCloseDisplay(dpy);
}

TEST(DialogTexts, TranslateWindowReachesEveryControlAndCodePageTextShowsAsUtf8) {
  CLanguages languages((fbtest::TestRoot() / "none.xml").string(), 111);
  ASSERT_TRUE(languages.SetLanguage("de"));
  ASSERT_TRUE(languages.SetTextBlock("Screensaver Settings Dialog"));
  ModalRun run(100);
  // Translated during WM_INITDIALOG, so the texts are in place before the dialog is shown.
  run.onInit = [&](HWND d) { languages.TranslateWindow(d); };
  run.Start();
  HWND d = run.Dialog();
  int translated = 0;
  for (HWND child = GetWindow(d, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char kept[256];
    GetWindowTextA(child, kept, sizeof kept);
    if (!*kept || GetDlgCtrlID(child) == kCombo) continue;
    // GetWindowTextA gives the bytes as they were set, while the shown text is UTF-8, so the bytes
    // are converted before comparing.
    EXPECT_EQ(pt::ShownText(child), AnsiToUtf8(std::string(kept)));
    // The comparison adds 0 or 1; controls that read "Apply" or "Disabled" are left out of the
    // count.
    translated += std::string(kept) != "Apply" && std::string(kept) != "Disabled";
  }
  std::string sounds;
  ASSERT_TRUE(languages.Translate("Enable sounds", sounds));
  EXPECT_NE(sounds, "Enable sounds");
  EXPECT_EQ(pt::ShownText(run.Item(kCheck)), AnsiToUtf8(sounds));
  EXPECT_GE(translated, 3);

  // Code-page bytes show as their characters; UTF-8 stays as it is; both come back as given.
  ASSERT_TRUE(platform::SetAnsiCodePage(1251));
  // Not valid UTF-8, since the lead byte CF would need a continuation byte after it and F0 is
  // none; the text has to be read through the code page.
  const char cp1251[] = "\xCF\xF0\xE8\xE2\xE5\xF2";
  SetWindowTextA(d, cp1251);
  EXPECT_EQ(pt::ShownText(d), "Привет");
  char back[64];
  GetWindowTextA(d, back, sizeof back);
  EXPECT_STREQ(back, cp1251);
  SetDlgItemTextA(d, kGamma, "Гамма");
  EXPECT_EQ(pt::ShownText(run.Item(kGamma)), "Гамма");
  GetDlgItemTextA(d, kGamma, back, sizeof back);
  EXPECT_STREQ(back, "Гамма");
  // Code page 1251 is not left set for whatever runs after this test.
  platform::SetAnsiCodePage(1252);
  pt::PressKey(d, GDK_KEY_Escape);
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

TEST(DialogTexts, DisabledAndHiddenControlsShowSo) {
  ModalRun run(100);
  run.Start();
  HWND d = run.Dialog();
  EXPECT_FALSE(pt::ShownEnabled(run.Item(kDisabled)));
  EXPECT_FALSE(IsWindowEnabled(run.Item(kDisabled)));
  EnableWindow(run.Item(kDisabled), TRUE);
  // Checked without settling: the change has to be visible as soon as the call returns.
  EXPECT_TRUE(pt::ShownEnabled(run.Item(kDisabled)));
  ShowWindow(run.Item(kApply), SW_HIDE);
  EXPECT_FALSE(pt::ShownVisible(run.Item(kApply)));
  // There is no control 9999, and the click has to report that it did nothing.
  EXPECT_FALSE(pt::Click(GetDlgItem(d, 9999)));
  pt::PressKey(d, GDK_KEY_Escape);
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

}  // namespace
