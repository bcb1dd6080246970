/*
 * Turns window messages into calls on C++ objects. Create and DoModal put the object in a creating
 * slot; the first message to reach the start procedure takes it out, ties it to the handle and
 * installs the regular procedure, which then looks the object up by handle. That procedure runs
 * the ProcessWindowMessage built by the map macros. On the thread side, CMessageLoop passes
 * messages through its filters before dispatch, and CAppModule records one loop per thread id
 * under a lock.
 */
#pragma once
// The window framework the front end's dialogs and windows derive from: ATL's CWindow,
// CWindowImpl and CDialogImpl with message maps, and WTL's CAppModule and CMessageLoop. A class
// object is tied to its window from the window's first message to WM_NCDESTROY, after which
// OnFinalMessage runs; a message its map leaves unhandled gets the default processing.

#include "Platform/Dialogs.h"
#include "Platform/Errors.h"
#include "Platform/Messages.h"
#include "Platform/Painting.h"
#include "Platform/Resources.h"
#include "Platform/Threads.h"
#include "Platform/Window.h"
#include "Platform/WindowClass.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace ATL {

namespace detail {
// The object whose window the calling thread is making (its first message ties them).
void SetCreating(void* object);
// Callers rely on this emptying the slot: Create takes an object still found there as proof that
// no first message arrived.
void* TakeCreating();
// Which object a window belongs to.
void Tie(HWND hwnd, void* object);
// The window and dialog procedures treat null as an untied window and leave the message to default
// processing.
void* ObjectOf(HWND hwnd);
void Untie(HWND hwnd);
// The instance dialogs come from (CAppModule::Init), null: the running program.
HINSTANCE ResourceInstance();
void SetResourceInstance(HINSTANCE instance);
}  // namespace detail

// A plain wrapper that does not own its window: there is no destructor, so copies may share a
// handle and going out of scope destroys nothing. The leading :: in the methods matters, since the
// member of the same name would otherwise hide the Win32 function.
class CWindow {
 public:
  HWND m_hWnd = nullptr;

  CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
  operator HWND() const { return m_hWnd; }
  void Attach(HWND hwnd) { m_hWnd = hwnd; }
  // Gives the handle to the caller without destroying the window.
  HWND Detach() {
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    return h;
  }
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  // The handle is cleared only on success, so after a failure the object still refers to its
  // window.
  BOOL DestroyWindow() {
    if (!::DestroyWindow(m_hWnd)) return FALSE;
    m_hWnd = nullptr;
    return TRUE;
  }
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageA(m_hWnd, msg, wParam, lParam);
  }
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageA(m_hWnd, msg, wParam, lParam);
  }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL SetWindowText(LPCSTR text) { return ::SetWindowTextA(m_hWnd, text); }
  // maxCount includes the terminating null, so a buffer sized from GetWindowTextLength needs one
  // character more.
  int GetWindowText(LPSTR text, int maxCount) const { return ::GetWindowTextA(m_hWnd, text, maxCount); }
  int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
  BOOL GetClientRect(LPRECT rect) const { return ::GetClientRect(m_hWnd, rect); }
  BOOL GetWindowRect(LPRECT rect) const { return ::GetWindowRect(m_hWnd, rect); }
  BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  BOOL SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, insertAfter, x, y, cx, cy, flags);
  }
  // Converts edges to a size: a rect of 10, 20, 110, 70 places the window at 10, 20 with a size of
  // 100 x 50.
  BOOL SetWindowPos(HWND insertAfter, LPCRECT rect, UINT flags) {
    return ::SetWindowPos(m_hWnd, insertAfter, rect->left, rect->top, rect->right - rect->left,
                          rect->bottom - rect->top, flags);
  }
  LONG_PTR GetWindowLongPtr(int index) const { return ::GetWindowLongPtrA(m_hWnd, index); }
  LONG_PTR SetWindowLongPtr(int index, LONG_PTR value) { return ::SetWindowLongPtrA(m_hWnd, index, value); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
  HWND GetParent() const { return ::GetParent(m_hWnd); }
  HWND SetFocus() { return ::SetFocus(m_hWnd); }
  BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
  // Returns the icon that was set before, if there was one; it is not destroyed here.
  HICON SetIcon(HICON icon, BOOL big = TRUE) {
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
  }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendDlgItemMessageA(m_hWnd, id, msg, wParam, lParam);
  }
  BOOL CheckDlgButton(int id, UINT check) { return ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  BOOL SetDlgItemText(int id, LPCSTR text) { return ::SetDlgItemTextA(m_hWnd, id, text); }
};

// What a window's class map is asked first with every message.
class CMessageMap {
 public:
  // Handles the message into lResult and returns TRUE, or returns FALSE for the default.
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID = 0) = 0;
};

template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
 public:
  // Zero means "not given". Any other value replaces the traits' style and is not merged with it:
  // passing WS_CHILD with CControlWinTraits loses WS_VISIBLE.
  static DWORD GetWndStyle(DWORD style) { return style == 0 ? t_dwStyle : style; }
  static DWORD GetWndExStyle(DWORD exStyle) { return exStyle == 0 ? t_dwExStyle : exStyle; }
};
using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits = CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW>;

// A rectangle given by reference or pointer (null: the default size).
struct _U_RECT {
  // Only the pointer is kept, so the rectangle must live until Create has copied it.
  _U_RECT(LPRECT rect) : m_lpRect(rect) {}
  _U_RECT(RECT& rect) : m_lpRect(&rect) {}
  LPRECT m_lpRect;
};
// A child's id or a menu handle.
struct _U_MENUorID {
  _U_MENUorID(HMENU menu) : m_hMenu(menu) {}
  // Window creation takes a child's id in the menu parameter, hence the cast. Default arguments
  // write 0U because a plain 0 would fit both constructors equally well.
  _U_MENUorID(UINT id) : m_hMenu(reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id))) {}
  HMENU m_hMenu;
};

// The virtual destructor lets a handler delete the object through a base pointer and still destroy
// the derived part.
template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CMessageMap {
 public:
  const MSG* m_pCurrentMsg = nullptr;  // the message being handled
  virtual ~CWindowImplRoot() = default;
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot<TBase> {
 public:
  // Takes the messages that the map declines; DefWindowProc calls through it, so replacing it
  // changes the default processing.
  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcA;

  // The window procedure the window gets after its first message.
  virtual WNDPROC GetWindowProc() { return WindowProc; }
  // Called after the window's last message (WM_NCDESTROY); the object may delete itself here.
  virtual void OnFinalMessage(HWND) {}

  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcA(m_pfnSuperWindowProc, this->m_hWnd, msg, wParam, lParam);
  }

  // This is the procedure the class is registered with. The object is tied and m_hWnd set before
  // the first message is passed on, so the map sees that message too and its handler can already
  // use the window. A window made without an object in the slot gets default processing.
  static LRESULT CALLBACK StartWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CWindowImplBaseT*>(detail::TakeCreating());
    if (!self) return ::DefWindowProcA(hwnd, msg, wParam, lParam);
    self->m_hWnd = hwnd;
    detail::Tie(hwnd, self);
    WNDPROC proc = self->GetWindowProc();
    ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    return proc(hwnd, msg, wParam, lParam);
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CWindowImplBaseT*>(detail::ObjectOf(hwnd));
    if (!self) return ::DefWindowProcA(hwnd, msg, wParam, lParam);
    MSG current{hwnd, msg, wParam, lParam, 0, {}};
    // Handlers can send messages to their own window, which enters this procedure again. Saving
    // the outer pointer makes m_pCurrentMsg right again once the inner message is done, and null
    // after the outermost one.
    const MSG* outer = self->m_pCurrentMsg;
    self->m_pCurrentMsg = &current;
    LRESULT result = 0;
    if (!self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0)) result = self->DefWindowProc(msg, wParam, lParam);
    self->m_pCurrentMsg = outer;
    // Cleanup waits until the map has seen WM_NCDESTROY. m_hWnd is already null when
    // OnFinalMessage runs, so the handle is passed as an argument. OnFinalMessage may delete the
    // object, so only the local result is used afterwards.
    if (msg == WM_NCDESTROY) {
      detail::Untie(hwnd);
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hwnd);
    }
    return result;
  }

  // Takes the styles as final; CWindowImpl::Create has filled in the traits' values by then.
  HWND Create(HWND parent, _U_RECT rect, LPCSTR name, DWORD style, DWORD exStyle, _U_MENUorID menuOrId, ATOM atom,
              LPVOID param) {
    // Without a rectangle, position and size are both left to the system. With one, edges 10, 10,
    // 210, 110 give a width of 200 and a height of 100.
    RECT r = rect.m_lpRect ? *rect.m_lpRect : RECT{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};
    const int width = rect.m_lpRect ? r.right - r.left : CW_USEDEFAULT;
    const int height = rect.m_lpRect ? r.bottom - r.top : CW_USEDEFAULT;
    // The slot must be filled before CreateWindowExA, because the first message arrives inside
    // that call.
    detail::SetCreating(this);
    HWND hwnd = ::CreateWindowExA(exStyle, MAKEINTATOM(atom), name, style, r.left, r.top, width, height, parent,
                                  menuOrId.m_hMenu, nullptr, param);
    // Taking the slot again also clears it after a failed creation, so the next window made on
    // this thread cannot be tied to this object. A window that was made but not tied would never
    // reach its handlers, so it is destroyed and null is returned.
    if (detail::TakeCreating() == this && hwnd) ::DestroyWindow(hwnd), hwnd = nullptr;  // never tied
    return hwnd;
  }
};

// T is what separates the window classes: each T gets its own Create and with it its own static
// atom.
template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
 public:
  // Makes the window, of a class registered once for T; style 0 takes the traits' style.
  HWND Create(HWND parent, _U_RECT rect = nullptr, LPCSTR name = nullptr, DWORD style = 0, DWORD exStyle = 0,
              _U_MENUorID menuOrId = 0U, LPVOID param = nullptr) {
    // Registration runs once, even with several threads calling. A failure is remembered as well:
    // the atom stays 0 and later calls for this T return null.
    static const ATOM atom = [] {
      static char className[64];
      // The buffer is a separate static for each T, so its address makes the class name unique
      // within the process.
      std::snprintf(className, sizeof className, "ATL:%p", static_cast<const void*>(&className));
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
      wc.lpfnWndProc = CWindowImplBaseT<TBase, TWinTraits>::StartWindowProc;
      wc.lpszClassName = className;
      return ::RegisterClassExA(&wc);
    }();
    if (!atom) return nullptr;
    return CWindowImplBaseT<TBase, TWinTraits>::Create(parent, rect, name, TWinTraits::GetWndStyle(style),
                                                       TWinTraits::GetWndExStyle(exStyle), menuOrId, atom, param);
  }
};

// The dialog counterpart of CWindowImplBaseT. A dialog procedure reports whether it handled a
// message and the dialog manager does the default processing, so no default procedure is called
// here.
template <class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot<TBase> {
 public:
  // The dialog procedure the dialog gets after its first message.
  virtual DLGPROC GetDialogProc() { return DialogProc; }
  // Called after the dialog's last message (WM_NCDESTROY).
  virtual void OnFinalMessage(HWND) {}
  // Ends the modal run with result.
  BOOL EndDialog(int result) { return ::EndDialog(this->m_hWnd, result); }

  // Works like StartWindowProc, but replaces the procedure in the dialog's own slot, DWLP_DLGPROC.
  // Returning FALSE without an object leaves the message to the dialog manager.
  static INT_PTR CALLBACK StartDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CDialogImplBaseT*>(detail::TakeCreating());
    if (!self) return FALSE;
    self->m_hWnd = hwnd;
    detail::Tie(hwnd, self);
    DLGPROC proc = self->GetDialogProc();
    ::SetWindowLongPtrA(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    return proc(hwnd, msg, wParam, lParam);
  }

  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = static_cast<CDialogImplBaseT*>(detail::ObjectOf(hwnd));
    if (!self) return FALSE;
    MSG current{hwnd, msg, wParam, lParam, 0, {}};
    const MSG* outer = self->m_pCurrentMsg;
    self->m_pCurrentMsg = &current;
    LRESULT result = 0;
    const BOOL handled = self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0);
    self->m_pCurrentMsg = outer;
    // From here on only locals and hwnd are used, since OnFinalMessage may delete the object.
    if (msg == WM_NCDESTROY) {
      detail::Untie(hwnd);
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hwnd);
    }
    if (!handled) return FALSE;
    // For WM_INITDIALOG the return value itself has a meaning: FALSE tells the dialog manager that
    // the handler has set the focus. Other handled messages return TRUE and leave their result in
    // DWLP_MSGRESULT.
    if (msg == WM_INITDIALOG) return result;
    ::SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
  }
};

template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<TBase> {
 public:
  // Runs the dialog template T::IDD modally; the result of EndDialog.
  INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM initParam = 0) {
    // The slot holds an untyped pointer that StartDialogProc casts back to this same base type.
    // Storing a T* instead could give a wrong address when T has several bases.
    detail::SetCreating(static_cast<CDialogImplBaseT<TBase>*>(this));
    const INT_PTR result = ::DialogBoxParamA(detail::ResourceInstance(), MAKEINTRESOURCEA(T::IDD), parent,
                                             CDialogImplBaseT<TBase>::StartDialogProc, initParam);
    detail::TakeCreating();  // a dialog that never started leaves nothing behind
    return result;
  }
};

struct _ATL_OBJMAP_ENTRY;

}  // namespace ATL

// Message maps: BEGIN_MSG_MAP, the handlers in order (the first that handles wins), END_MSG_MAP.
#define BEGIN_MSG_MAP(theClass)                                                                      \
 public:                                                                                             \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,    \
                            DWORD dwMsgMapID = 0) override {                                         \
    BOOL bHandled = TRUE;                                                                            \
    (void)hWnd;                                                                                      \
    (void)bHandled;                                                                                  \
    switch (dwMsgMapID) {                                                                            \
      case 0:
// A handler that sets bHandled to FALSE passes the message on: later entries are tried, and if
// none takes it the map returns FALSE and default processing follows. The flag is set to TRUE
// again before each handler, so one that ignores it counts as having handled the message.
#define MESSAGE_HANDLER(msg, func)                              \
  if (uMsg == (msg)) {                                          \
    bHandled = TRUE;                                            \
    lResult = func(uMsg, wParam, lParam, bHandled);             \
    if (bHandled) return TRUE;                                  \
  }
// Both ends belong to the range: WM_USER to WM_USER + 2 covers three messages.
#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)          \
  if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {                \
    bHandled = TRUE;                                            \
    lResult = func(uMsg, wParam, lParam, bHandled);             \
    if (bHandled) return TRUE;                                  \
  }
// WM_COMMAND carries the id in the low word of wParam and the code in the high word: 0x00010005 is
// id 5 with code 1. The function receives the code first and then the id, the reverse of the
// macro's order.
#define COMMAND_HANDLER(id, code, func)                                                                  \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam)) {                        \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
    if (bHandled) return TRUE;                                                                           \
  }
// Matches every notification code, so a COMMAND_HANDLER for the same id has to stand above it to
// be reached first.
#define COMMAND_ID_HANDLER(id, func)                                                                     \
  if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                                    \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
    if (bHandled) return TRUE;                                                                           \
  }
// Matches every control that sends this code; the function tells them apart by the id it is given.
#define COMMAND_CODE_HANDLER(code, func)                                                                 \
  if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                                  \
    bHandled = TRUE;                                                                                     \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
    if (bHandled) return TRUE;                                                                           \
  }
// The qualified name calls the base's map directly rather than the override, which would recurse.
// Its place in the map sets its priority: entries above it win over the base, and those below see
// only what the base declined.
#define CHAIN_MSG_MAP(theChainClass)                                                            \
  if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;
// An unknown map id and a message nobody took both end in FALSE.
#define END_MSG_MAP() \
  break;              \
  default: break;     \
  }                   \
  return FALSE;       \
  }

namespace WTL {

// Sees every message of a loop before it is dispatched; TRUE keeps it from dispatching.
class CMessageFilter {
 public:
  virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
};

// Called when a loop's queue runs empty.
class CIdleHandler {
 public:
  virtual BOOL OnIdle() = 0;
};

// A thread's message loop.
class CMessageLoop {
 public:
  virtual ~CMessageLoop() = default;
  // The loop keeps the bare pointer, so a filter must be removed before it is destroyed. One added
  // twice is asked twice.
  BOOL AddMessageFilter(CMessageFilter* filter) { return m_filters.push_back(filter), TRUE; }
  // Removes every copy of the pointer; FALSE means that it was not there.
  BOOL RemoveMessageFilter(CMessageFilter* filter) { return std::erase(m_filters, filter) ? TRUE : FALSE; }
  BOOL AddIdleHandler(CIdleHandler* handler) { return m_idle.push_back(handler), TRUE; }
  BOOL RemoveIdleHandler(CIdleHandler* handler) { return std::erase(m_idle, handler) ? TRUE : FALSE; }
  // Dispatches messages until WM_QUIT and returns its exit code.
  int Run() {
    for (;;) {
      // The peek leaves the message in the queue. With an empty queue the idle handlers run once,
      // and then GetMessageA blocks until something arrives.
      if (!::PeekMessageA(&m_msg, nullptr, 0, 0, PM_NOREMOVE)) OnIdle(0);
      const BOOL got = ::GetMessageA(&m_msg, nullptr, 0, 0);
      // -1 reports an error and not a message, so m_msg must not be dispatched.
      if (got == -1) continue;
      if (!got) break;
      if (!PreTranslateMessage(&m_msg)) {
        ::TranslateMessage(&m_msg);
        ::DispatchMessageA(&m_msg);
      }
    }
    // GetMessageA returned 0 for WM_QUIT, whose wParam holds the exit code.
    return static_cast<int>(m_msg.wParam);
  }
  // Asks the filters, last added first.
  virtual BOOL PreTranslateMessage(MSG* pMsg) {
    // A filter must not add or remove filters during this call, because changing the vector would
    // invalidate the iterator.
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it)
      if ((*it)->PreTranslateMessage(pMsg)) return TRUE;
    return FALSE;
  }
  // Calls every idle handler; FALSE: nothing more to do until the next message.
  virtual BOOL OnIdle(int) {
    // The handlers' return values are not used, so none can ask for another idle round.
    for (CIdleHandler* h : m_idle) h->OnIdle();
    return FALSE;
  }

  MSG m_msg{};

 private:
  std::vector<CMessageFilter*> m_filters;
  std::vector<CIdleHandler*> m_idle;
};

// The application module: its instance and the message loop of each thread.
class CAppModule {
 public:
  // The object map and the GUID are accepted but ignored. Dialogs load their templates from this
  // instance, so Init belongs before the first DoModal that needs it.
  HRESULT Init(ATL::_ATL_OBJMAP_ENTRY*, HINSTANCE instance, const GUID* = nullptr) {
    m_hInst = instance;
    ATL::detail::SetResourceInstance(instance);
    return S_OK;
  }
  // Forgets the registered loops without deleting them; they belong to whoever added them.
  void Term() {
    std::lock_guard g(m_lock);
    m_loops.clear();
  }
  HINSTANCE GetModuleInstance() const { return m_hInst; }
  HINSTANCE GetResourceInstance() const { return m_hInst; }
  // Registers the calling thread's loop; FALSE when the thread has one.
  BOOL AddMessageLoop(CMessageLoop* loop) {
    std::lock_guard g(m_lock);
    // emplace does not overwrite, so after FALSE the thread's first loop is still the registered
    // one.
    return m_loops.emplace(::GetCurrentThreadId(), loop).second ? TRUE : FALSE;
  }
  // Looks up the calling thread, so it has to run on the thread that added the loop.
  BOOL RemoveMessageLoop() {
    std::lock_guard g(m_lock);
    return m_loops.erase(::GetCurrentThreadId()) ? TRUE : FALSE;
  }
  // Can be asked about another thread; null means that none is registered for it.
  CMessageLoop* GetMessageLoop(DWORD threadId = ::GetCurrentThreadId()) const {
    std::lock_guard g(m_lock);
    auto it = m_loops.find(threadId);
    return it == m_loops.end() ? nullptr : it->second;
  }

 private:
  HINSTANCE m_hInst = nullptr;
  // Mutable so that the const GetMessageLoop can lock it.
  mutable std::mutex m_lock;
  std::map<DWORD, CMessageLoop*> m_loops;
};

}  // namespace WTL
