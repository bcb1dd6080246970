// Window classes and windows on the X server: creation, geometry, fields, texts, painting,
// destruction, and a child inside another program's window.

#include <gtest/gtest.h>

#include "Platform/Errors.h"
#include "Platform/Gdi.h"
#include "Platform/Messages.h"
#include "Platform/Painting.h"
#include "Platform/WindowSearch.h"
#include "Platform/X11Display.h"
#include "Recorder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <thread>

using namespace wintest;

namespace {

// A connection of the test's own, standing for another program.
struct OtherClient {
  // What is read over this connection has reached the X server, and is not just known to the
  // layer's own connection.
  Display* dpy = XOpenDisplay(nullptr);
  // Closing the connection also makes the server destroy the windows created through it.
  ~OtherClient() { XCloseDisplay(dpy); }
};

// Reads _NET_WM_NAME as raw bytes and accepts a value of whatever type. A window without the
// property gives an empty string, because the request then succeeds without data.
std::string Utf8Title(Display* dpy, ::Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string s;
  // The length is counted in units of four bytes, so 1024 reads up to 4096 bytes of title.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False, AnyPropertyType, &type,
                         &format, &n, &after, &data) == Success && data) {
    s.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return s;
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(platform::XDisplay(), nullptr) << "these tests need a display";
    Recorder::Instance().Clear();
    RegisterRecordingClass("WindowTest");
  }
  // The class and the title are fixed; a child needs WS_CHILD in style and its parent. param
  // reaches the window through its creation messages.
  HWND Make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr, LPVOID param = nullptr) {
    return CreateWindowExA(0, "WindowTest", "title", style, x, y, w, h, parent, nullptr, nullptr, param);
  }
};

}  // namespace

TEST(WindowClasses, RegisterOnceByNameWhateverTheCase) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Class Case";
  const ATOM atom = RegisterClassExA(&wc);
  // Atoms of registered names start at 0xC000, which keeps them apart from small integer values.
  EXPECT_GE(atom, 0xC000);
  wc.lpszClassName = "CLASS case";
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  WNDCLASSEXA info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetClassInfoExA(nullptr, MAKEINTATOM(atom), &info));
  EXPECT_STREQ(info.lpszClassName, "Class Case");
  // The atom stands in for the class name here.
  HWND w = CreateWindowExA(0, MAKEINTATOM(atom), "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // A class stays registered while a window uses it. Once that window is destroyed the same call
  // succeeds, and a second one finds no class.
  EXPECT_FALSE(UnregisterClassA("class case", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassA("class case", nullptr));
  EXPECT_FALSE(UnregisterClassA("class case", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
  // The name is free again by now, so this refusal can come from the missing procedure alone.
  wc.lpfnWndProc = nullptr;
  EXPECT_EQ(RegisterClassExA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Windows, CreationSendsItsMessagesInOrderAndShowsTheXWindow) {
  int param = 7;
  HWND w = Make(WS_POPUP | WS_VISIBLE, 30, 40, 200, 100, nullptr, &param);
  ASSERT_NE(w, nullptr);
  // Sequence drops other messages, so the order is checked without forbidding something in
  // between.
  EXPECT_EQ(Recorder::Instance().Sequence({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}, w),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
  const auto create = Recorder::Instance().Of(WM_CREATE, w);
  ASSERT_EQ(create.size(), 1u);
  // The width is in the low half and the height in the high half: 100 * 65536 + 200.
  EXPECT_EQ(Recorder::Instance().Of(WM_SIZE, w)[0].lParam, MAKELONG(200, 100));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE);

  // The HWND is the X window, made with the class as its X class.
  Display* dpy = platform::XDisplay();
  EXPECT_EQ(platform::XWindowOf(w), reinterpret_cast<ULONG_PTR>(w));
  ::Window root;
  int x, y;
  unsigned width, height, border, depth;
  ASSERT_TRUE(XGetGeometry(dpy, platform::XWindowOf(w), &root, &x, &y, &width, &height, &border, &depth));
  EXPECT_EQ(width, 200u);
  EXPECT_EQ(height, 100u);
  // WM_CLASS byte for byte: the program's file name, then the product's class, each ended by a
  // zero and nothing after them.
  char exe[4096];
  // readlink adds no terminating zero, so the path is built from the length it returns.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  const std::string path(exe, static_cast<std::size_t>(n));
  // The zeros are added as strings of one character, since a zero inside a literal would end it.
  const std::string expected = path.substr(path.rfind('/') + 1) + std::string(1, '\0') + "Fellbrook" + std::string(1, '\0');
  {
    OtherClient other;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(other.dpy, platform::XWindowOf(w), XA_WM_CLASS, 0, 4096, False, XA_STRING, &type,
                                 &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), expected);
    // No bytes are left unread, so the comparison above covered the whole property.
    EXPECT_EQ(after, 0u);
    XFree(data);
  }
  RECT r;
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.left, 30);
  // The bottom edge is the top plus the height: 40 + 100.
  EXPECT_EQ(r.bottom, 140);
  ASSERT_TRUE(GetClientRect(w, &r));
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  RECT frame{0, 0, 400, 300};
  EXPECT_TRUE(AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE));
  EXPECT_EQ(frame.right, 400);  // the window manager's frame lies outside
  DestroyWindow(w);
  OtherClient other;  // the X window went too
  // Xlib's default handler ends the program on an error, and asking for a window that is gone
  // causes one. This handler ignores it, so that XGetGeometry can return its failure.
  XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  EXPECT_FALSE(XGetGeometry(other.dpy, reinterpret_cast<ULONG_PTR>(w), &root, &x, &y, &width, &height, &border, &depth));
  XSetErrorHandler(old);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(Windows, CreationCanBeRefusedAndNeedsAClassAndAParentForAChild) {
  // A refusal at WM_NCCREATE gives no window at all, and the error tells that the program itself
  // said no.
  Recorder::Instance().On(WM_NCCREATE, [](HWND, WPARAM, LPARAM) { return FALSE; });
  EXPECT_EQ(Make(WS_POPUP, 0, 0, 10, 10), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  // Clear removes the refusing handler as well; otherwise the next creation would not get as far
  // as WM_CREATE.
  Recorder::Instance().Clear();
  Recorder::Instance().On(WM_CREATE, [](HWND, WPARAM, LPARAM) { return -1; });
  EXPECT_EQ(Make(WS_POPUP, 0, 0, 10, 10), nullptr);
  // Refused at WM_CREATE the window already exists, so it gets its two destruction messages.
  // Sequence is asked without a window because Make returned none.
  EXPECT_EQ(Recorder::Instance().Sequence({WM_DESTROY, WM_NCDESTROY}), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  Recorder::Instance().Clear();
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  EXPECT_EQ(Make(WS_CHILD, 0, 0, 10, 10), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
  // A parent that does not exist gives another error than no parent at all.
  EXPECT_EQ(Make(WS_CHILD, 0, 0, 10, 10, reinterpret_cast<HWND>(0x1FFFFFF0)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, SetWindowPosLetsTheWindowChangeTheRequestThenReportsTheChange) {
  HWND w = Make(WS_POPUP, 0, 0, 100, 100);
  // The counts of one below are for the SetWindowPos call, without the messages of the creation.
  Recorder::Instance().Clear();
  // The handler edits the request in place: lParam points to the WINDOWPOS that is applied after
  // it returns.
  Recorder::Instance().On(WM_WINDOWPOSCHANGING, [w](HWND h, WPARAM, LPARAM l) {
    auto* wp = reinterpret_cast<WINDOWPOS*>(l);
    // The reaction is registered for the message and not for a window, so the child made later
    // comes through here too and must keep its own position.
    if (h != w) return 0;
    wp->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
    wp->x = 10;  // moved elsewhere than asked
    return 0;
  });
  ASSERT_TRUE(SetWindowPos(w, HWND_TOP, 50, 60, 300, 200, 0));
  const auto changed = Recorder::Instance().Of(WM_WINDOWPOSCHANGED, w);
  ASSERT_EQ(changed.size(), 1u);
  ASSERT_EQ(Recorder::Instance().Of(WM_SIZE, w).size(), 1u);
  EXPECT_EQ(Recorder::Instance().Of(WM_SIZE, w)[0].lParam, MAKELONG(300, 200));
  ASSERT_EQ(Recorder::Instance().Of(WM_MOVE, w).size(), 1u);
  // The x comes from the handler and the y from the call, so (50, 60) became (10, 60).
  EXPECT_EQ(Recorder::Instance().Of(WM_MOVE, w)[0].lParam, MAKELONG(10, 60));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 60);
  // Left edge plus width: 10 + 300.
  EXPECT_EQ(r.right, 310);
  ::Window root;
  int x, y;
  unsigned width, height, border, depth;
  // The X window itself has to be where the layer says, with the handler's change included.
  XGetGeometry(platform::XDisplay(), platform::XWindowOf(w), &root, &x, &y, &width, &height, &border, &depth);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(width, 300u);
  // MoveWindow of a child: in its parent's client coordinates; GetWindowRect in screen ones.
  HWND child = Make(WS_CHILD | WS_VISIBLE, 5, 6, 20, 20, w);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(MoveWindow(child, 7, 8, 30, 30, TRUE));
  GetWindowRect(child, &r);
  // The parent's client area starts at (10, 60), and the child at (7, 8) inside it: 17 across and
  // 68 down on the screen.
  EXPECT_EQ(r.left, 17);
  EXPECT_EQ(r.top, 68);
  POINT p{0, 0};
  EXPECT_TRUE(ClientToScreen(child, &p));
  EXPECT_EQ(p.x, 17);
  // Back from the screen into the parent: 17 - 10 = 7, the value given to MoveWindow.
  EXPECT_TRUE(ScreenToClient(w, &p));
  EXPECT_EQ(p.x, 7);
  EXPECT_EQ(GetParent(child), w);
  EXPECT_EQ(GetParent(w), nullptr);
  EXPECT_TRUE(IsChild(w, child));
  DestroyWindow(w);
}

TEST_F(Windows, FieldsAndTextsKeepWhatIsSetAndTheTitleReachesTheServerAsUtf8) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Recorder::Proc;
  // Sixteen bytes of storage in each window. A LONG at offset 8 fits; offset 16 is the first past
  // the end and is refused below.
  wc.cbWndExtra = 16;
  wc.lpszClassName = "WindowExtra";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(WS_EX_TOOLWINDOW, "WindowExtra", "caf\xE9", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // The setters return the value before, which is 0 in a new window.
  EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 0x1234);
  EXPECT_EQ(SetWindowLongA(w, 8, 77), 0);
  EXPECT_EQ(GetWindowLongA(w, 8), 77);
  EXPECT_EQ(GetWindowLongA(w, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE), static_cast<LONG>(WS_EX_TOOLWINDOW));
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(w, GWLP_WNDPROC)), &Recorder::Proc);
  char text[32];
  EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 4);
  EXPECT_STREQ(text, "caf\xE9");
  // A buffer of three holds two characters and the zero, and the result counts the characters
  // copied.
  EXPECT_EQ(GetWindowTextA(w, text, 3), 2);
  EXPECT_STREQ(text, "ca");
  // The single byte E9 of the ANSI title becomes the two UTF-8 bytes C3 A9 on the server.
  EXPECT_EQ(Utf8Title(platform::XDisplay(), platform::XWindowOf(w)), "caf\xC3\xA9");
  EXPECT_TRUE(SetWindowTextA(w, "Fellbrook"));
  EXPECT_EQ(GetWindowTextLengthA(w), 9);
  EXPECT_EQ(Utf8Title(platform::XDisplay(), platform::XWindowOf(w)), "Fellbrook");
  // Another client reads what this one publishes.
  OtherClient other;
  EXPECT_EQ(Utf8Title(other.dpy, platform::XWindowOf(w)), "Fellbrook");
  EXPECT_FALSE(SetLayeredWindowAttributes(w, 0, 255, LWA_ALPHA));  // not WS_EX_LAYERED
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The extended style can be added after the creation, and the same kind of call is then
  // accepted.
  SetWindowLongA(w, GWL_EXSTYLE, WS_EX_LAYERED);
  EXPECT_TRUE(SetLayeredWindowAttributes(w, 0, 128, LWA_ALPHA));
  EXPECT_FALSE(SetLayeredWindowAttributes(w, RGB(16, 0, 16), 0, LWA_COLORKEY));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(other.dpy, platform::XWindowOf(w), XInternAtom(other.dpy, "_NET_WM_WINDOW_OPACITY", False), 0,
                       1, False, XA_CARDINAL, &type, &format, &n, &after, &data);
    ASSERT_NE(data, nullptr);
    // Xlib hands out 32-bit property items as unsigned long, which may be wider, so the value is
    // narrowed first. Alpha 128 is 0x80, repeated in all four bytes.
    EXPECT_EQ(static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data)), 0x80808080u);
    XFree(data);
  }
  DestroyWindow(w);
  // The old handle gives 0 and an error after the destruction, though 0x1234 had been stored.
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, DestructionGoesParentFirstThenChildrenFirst) {
  HWND parent = Make(WS_POPUP, 0, 0, 50, 50);
  HWND child = Make(WS_CHILD, 0, 0, 10, 10, parent);
  // Three levels are needed to tell the order by depth from a plain list of children.
  HWND grandchild = Make(WS_CHILD, 0, 0, 5, 5, child);
  ASSERT_NE(grandchild, nullptr);
  Recorder::Instance().Clear();
  // The refused attempt comes after Clear, so a destruction message it caused would show up in the
  // order below.
  std::thread([&] {
    EXPECT_FALSE(DestroyWindow(parent));  // only the owning thread may
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }).join();
  EXPECT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> order;
  for (const Seen& s : Recorder::Instance().All())
    if (s.msg == WM_DESTROY || s.msg == WM_NCDESTROY) order.emplace_back(s.hwnd, s.msg);
  // WM_DESTROY goes down from the parent and WM_NCDESTROY comes back up, so a parent outlasts its
  // children.
  const std::vector<std::pair<HWND, UINT>> expected{{parent, WM_DESTROY},      {child, WM_DESTROY},
                                                    {grandchild, WM_DESTROY},  {grandchild, WM_NCDESTROY},
                                                    {child, WM_NCDESTROY},     {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(grandchild));
}

TEST_F(Windows, PaintComesFromInvalidationAndExposureUntilValidated) {
  HWND w = Make(WS_POPUP, 0, 0, 60, 60);
  // Lets messages still waiting from the creation pass, so they do not count as paints below.
  Pump(50);
  Recorder::Instance().Clear();
  // Handled without validating: WM_PAINT keeps coming, and DefWindowProc validates.
  int paints = 0;
  Recorder::Instance().On(WM_PAINT, [&](HWND h, WPARAM, LPARAM) {
    // The first two paints leave the update region as it is, so the message is made again. The
    // third goes to the default procedure, which validates, and the count stops at 3.
    if (++paints < 3) return LRESULT{0};
    return DefWindowProcA(h, WM_PAINT, 0, 0);
  });
  RECT part{5, 5, 10, 10};
  EXPECT_TRUE(InvalidateRect(w, &part, FALSE));
  RECT update;
  EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(update.left, 5);
  Pump(100);
  EXPECT_EQ(paints, 3);
  // Without a rectangle the call just answers whether there is something to paint.
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  // A rectangle that does not cover the region leaves it; the whole client validates.
  InvalidateRect(w, nullptr, TRUE);
  // The whole client area is 60 by 60 and part covers a 5 by 5 piece of it, so an update region
  // remains.
  ValidateRect(w, &part);
  EXPECT_TRUE(GetUpdateRect(w, nullptr, FALSE));
  ValidateRect(w, nullptr);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  // UpdateWindow paints at once; BeginPaint asks for the background first.
  Recorder::Instance().Clear();
  // TRUE asks for the background to be erased. Clear has removed the counting handler, so the
  // default procedure does the painting.
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  // WM_ERASEBKGND comes second because it is sent from within the handling of WM_PAINT.
  EXPECT_EQ(Recorder::Instance().Sequence({WM_PAINT, WM_ERASEBKGND}, w), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  // Showing the window exposes it.
  Recorder::Instance().Clear();
  ShowWindow(w, SW_SHOWNA);
  // The exposure comes from the X server after a while, so it has to be pumped for.
  EXPECT_TRUE(PumpUntil([&] { return !Recorder::Instance().Of(WM_PAINT, w).empty(); }));
  DestroyWindow(w);
}

TEST_F(Windows, AChildInsideAnotherProgramsWindowLivesThereAndDiesWithIt) {
  OtherClient other;
  ::Window host = XCreateSimpleWindow(other.dpy, DefaultRootWindow(other.dpy), 100, 100, 152, 112, 0, 0, 0);
  XMapWindow(other.dpy, host);
  // XSync returns once the server has carried out the requests; the layer uses another connection
  // and could otherwise look for the host too early.
  XSync(other.dpy, False);
  const HWND hostHwnd = reinterpret_cast<HWND>(host);
  EXPECT_TRUE(IsWindow(hostHwnd));
  RECT client;
  ASSERT_TRUE(GetClientRect(hostHwnd, &client));
  EXPECT_EQ(client.right, 152);
  HWND preview = Make(WS_CHILD | WS_VISIBLE, 0, 0, client.right, client.bottom, hostHwnd);
  ASSERT_NE(preview, nullptr);
  ::Window root, parent, *kids = nullptr;
  unsigned n = 0;
  XQueryTree(other.dpy, platform::XWindowOf(preview), &root, &parent, &kids, &n);
  // XQueryTree allocates the list of children, which the caller frees even when it just wants the
  // parent.
  if (kids) XFree(kids);
  EXPECT_EQ(parent, host);
  EXPECT_EQ(GetParent(preview), hostHwnd);
  RECT r;
  GetWindowRect(preview, &r);
  // The host starts at 100 and the child at 0 inside it.
  EXPECT_EQ(r.left, 100);
  EXPECT_FALSE(SetWindowTextA(hostHwnd, "mine"));  // another program's window is read-only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DestroyWindow(hostHwnd));

  // Quitting with 0 on WM_DESTROY marks the wanted way out of the loop.
  Recorder::Instance().On(WM_DESTROY, [](HWND, WPARAM, LPARAM) {
    PostQuitMessage(0);
    return 0;
  });
  // Ended from the other connection, so the layer learns of it from the server and not from a call
  // of its own.
  XDestroyWindow(other.dpy, host);
  XSync(other.dpy, False);
  SetTimer(nullptr, 0, 5000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(1); });  // never hang
  MSG msg;
  const ULONGLONG start = GetTickCount64();
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  // Code 1 would mean that the timer ended the loop and the destruction went unnoticed.
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_LT(GetTickCount64() - start, 3000u);
  EXPECT_FALSE(IsWindow(preview));
  // The child gets its full farewell although its X window was already destroyed along with the
  // host.
  EXPECT_EQ(Recorder::Instance().Sequence({WM_DESTROY, WM_NCDESTROY}, preview),
            (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
}
