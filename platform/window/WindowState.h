#pragma once
// The state behind windows and message queues, shared by the files of the window layer.
//
// Locking: one process-wide mutex (Lock) guards the class table, the window table and every
// window record's fields, and each queue has its own mutex for its lists. Neither is held while
// a window procedure runs or while an X round trip is made.

#include "Platform/Messages.h"
#include "Platform/Resources.h"
#include "Platform/Synchronization.h"
#include "Platform/Timers.h"
#include "Platform/WindowClass.h"

#include <X11/Xlib.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::win {

struct Class {
  std::string name;
  ATOM atom = 0;
  WNDCLASSEXA info{};  // lpszClassName points at name
  int windows = 0;     // live windows made from it
};

struct Wnd {
  HWND hwnd = nullptr;
  ::Window xid = 0;  // 0: a window without display
  std::shared_ptr<Class> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  HWND parent = nullptr;  // the parent of a WS_CHILD window (maybe another program's)
  HWND owner = nullptr;   // the owner of a top-level window
  DWORD thread = 0;
  RECT rect{};  // top-level: screen coordinates; child: the parent's client coordinates
  std::string text;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0, id = 0;
  std::vector<BYTE> extra;
  HICON bigIcon = nullptr, smallIcon = nullptr;
  bool destroying = false;  // its destruction has begun
  bool destroyed = false;   // removed from the table
  bool invalid = false, erase = false;
  RECT update{};           // bounding rectangle of the update region
  bool activateOnMap = false;
  bool messageOnly = false;  // made under HWND_MESSAGE: never enumerated
  bool shell = false;        // a desktop shell window (Progman, WorkerW): drawn by nobody, its
                             // children are desktop windows
  bool desktop = false;      // a child of a shell window: a desktop-type X window on the root
  bool hosted = false;       // a top-level window made inside the host window (XHostWindow)
};

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  std::atomic<bool> done{false};
  std::atomic<bool> abandoned{false};  // the sender stopped waiting
  struct Queue* sender = nullptr;      // kept alive through senderRef
  std::shared_ptr<struct Queue> senderRef;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  TIMERPROC proc;
  std::uint64_t due;  // GetTickCount64
};

struct Queue {
  DWORD thread = 0;
  std::mutex lock;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::deque<XEvent> events;  // X events for the thread's windows, not yet turned into messages
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool dead = false;   // the thread has ended
  DWORD newKinds = 0;  // QS_* kinds that arrived since the last look
  WakeSignal wake;

  // The owning thread's own state.
  BYTE keys[256] = {};     // as of the messages taken so far (GetKeyState)
  BYTE rawKeys[256] = {};  // as of the X events turned into messages so far
  HWND focus = nullptr;   // window with the keyboard focus
  HWND active = nullptr;  // active top-level window
  HWND pointer = nullptr; // window under the pointer
  HCURSOR cursor = nullptr;
};

// The mutex over classes and windows.
std::mutex& Lock();
// The live window record of this process, or null (including a destroyed one's).
std::shared_ptr<Wnd> Find(HWND hwnd);
// As Find for an X window id.
std::shared_ptr<Wnd> FindX(::Window xid);
// Every live window record of this process.
std::vector<std::shared_ptr<Wnd>> AllWindows();
// Adds and removes window records.
void AddWindow(const std::shared_ptr<Wnd>& w);
void RemoveWindow(HWND hwnd);

// The class registered under a name or atom, or null.
std::shared_ptr<Class> FindClass(LPCSTR name);

// The calling thread's queue, made on first use.
Queue& Current();
// The queue of a thread with one, or null.
std::shared_ptr<Queue> QueueOf(DWORD thread);
// Appends a posted message (time and position filled in) and wakes the thread.
void Post(Queue& q, const MSG& msg, DWORD kind = QS_POSTMESSAGE);
// Appends an X event for one of the thread's windows and wakes it.
void PostEvent(DWORD thread, const XEvent& ev);
// Calls the window procedure of a window of the calling thread.
LRESULT Call(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Handles every message sent to the calling thread from other threads.
void HandleSentMessages(Queue& q);
// Delivers the registered message `number` to a window of this process, from another process.
void DeliverRegistered(HWND hwnd, UINT number, WPARAM wParam, LPARAM lParam);

// Turns one X event of a window of the calling thread into messages.
void TranslateEvent(Queue& q, XEvent& ev);
// Routes an X event from the reader thread to the owner of its window.
void RouteEvent(XEvent& ev);

// The screen position of a window's client area's top-left corner.
POINT ClientOrigin(HWND hwnd);
// Whether w is a top-level window.
inline bool TopLevel(const Wnd& w) { return !(w.style & WS_CHILD); }
// Sends WM_ACTIVATEAPP / WM_NCACTIVATE / WM_ACTIVATE / WM_SETFOCUS for a focus change that the
// X server reported: the focus moved to top (a top-level window of this thread, or null).
void Activate(Queue& q, HWND top, bool appLosesFocus);
// ShowWindow on a window of this process.
BOOL Show(const std::shared_ptr<Wnd>& w, int cmd);
// Destroys a window of the calling thread with its children (destroyX: its X window too).
void Destroy(const std::shared_ptr<Wnd>& w, bool destroyX);
// Records the window last activated (GetForegroundWindow without a display).
void NoteForeground(HWND hwnd);
// Maps a registered window's X window with its current style (after the caller set WS_VISIBLE).
void MapX(Wnd& w);

// Wayland: shows a top-level or desktop window as a layer surface on the output holding most of
// screen (its rectangle in screen coordinates), waiting for the compositor's first configure.
void ShowOnLayer(const Wnd& w, const RECT& screen);
// Wayland: takes the layer surface of a window away (nothing when it has none).
void HideFromLayer(HWND hwnd);

// Makes this process's "Progman" window (titled "Program Manager") when it does not exist yet.
void EnsureDesktopShell();
// Whether hwnd is one of this process's desktop shell windows.
bool IsShellWindow(HWND hwnd);
// Gives a new desktop window its X window manager properties: desktop type, below, on every
// workspace, never focused, an empty input shape.
void PublishDesktopHints(Display* dpy, const Wnd& w);
// Gives an X window an empty input shape, so that clicks pass through it and its children to
// what lies below: a desktop window and the window manager's frame around it.
void PassInputThrough(::Window xid);
// The same for the frame a window manager put around a desktop window, kept so whenever the
// manager changes the frame's shape.
void PassInputThroughFrame(::Window frame);
// Takes a shape event of such a frame (true when it was one).
bool HandleFrameShape(const XEvent& ev);
// Keeps a desktop window lowest where no window manager does so.
void LowerDesktopWindow(Display* dpy, const Wnd& w);
// The host window took another size: the hosted windows that covered it (old) now cover it again.
void FollowHost(SIZE old, SIZE now);
// Starts the composition watch (once per process).
void WatchComposition();

// Sends the X requests made so far.
void Flush();
// Reads a text property of any X window (UTF-8 or Latin-1 as the property says), empty when absent.
std::string TextProperty(::Window xid, const char* atom);
// Reads CARDINAL / WINDOW / ATOM values of a property, empty when absent.
std::vector<unsigned long> LongProperty(::Window xid, const char* atom);
// The X children of a window, bottom of the stack first (empty when it does not exist), and its parent.
std::vector<::Window> XChildren(::Window xid, ::Window* parent = nullptr);
// Whether a window manager runs on the display.
bool WindowManagerRunning();
// Asks for the keyboard focus on a top-level X window (through the window manager when one runs).
void RequestFocus(::Window xid);
// The class name of any window (this process's or another's), empty when it has none.
std::string ClassNameOf(HWND hwnd);
// The title of any window in the ANSI code page, read without messages.
std::string TitleOf(HWND hwnd);
// The style of any window: a layer window's recorded style, else WS_VISIBLE when viewable.
bool StyleOf(HWND hwnd, DWORD* style, DWORD* exStyle);

// The X atom holding a window's class name, set on every window of the layer.
extern const char* const kClassAtom;
// The X atom holding a window's style and extended style (two CARDINALs).
extern const char* const kStyleAtom;
// The ClientMessage type that carries a registered message between processes.
extern const char* const kMessageAtom;
// Writes the style property of a window.
void PublishStyle(const Wnd& w);
// Sets the X title of a window (UTF-8).
void PublishTitle(const Wnd& w);
// Sets _NET_WM_ICON of a window from an icon.
void PublishIcon(::Window xid, HICON icon);
// Whether a registered message number exists, and its atom.
bool RegisteredAtom(UINT number, unsigned long* atom);
// The number of a registered message by its atom, 0 when the atom names none.
UINT RegisteredNumber(unsigned long atom);

// A key state after a key or button went down or up.
void SetKeyDown(BYTE* keys, int vk, bool down);
// Takes the lock keys' toggles (Caps Lock, Num Lock) from the server, for a new queue and
// whenever the thread is activated (the user may have changed them elsewhere).
void SyncLockKeys(Queue& q);
// Brings GetKeyState in line with a key or button message being taken from the queue.
void TakeKeyMessage(Queue& q, const MSG& msg);
// The virtual key of an X key event, 0 for none.
int VirtualKeyOf(XKeyEvent& ev);
// The virtual key of a keysym (X's and xkbcommon's are one set), 0 for none.
int VirtualKeyOfSym(unsigned long keysym);
// The key message lParam bits 16-24 (scan code and extended bit) for an X keycode.
LPARAM ScanBits(unsigned keycode);
// The character of a key message's scan bits in the thread's key state, 0 for none.
unsigned CharacterOf(Queue& q, LPARAM lParam);

// Puts the X cursor of the window under the pointer in line with the thread's SetCursor and the
// display count.
void RefreshCursor(Queue& q);

// The pointer position last seen (screen coordinates), and its update.
POINT LastPointer();
void SetLastPointer(POINT p);

// Screen coordinates of X root coordinates and back.
POINT ToScreen(int x, int y);
POINT ToRoot(int x, int y);

}  // namespace platform::win
