// Message boxes: logged and answered at once in the test setting or without a display, a real
// GTK dialog otherwise (answered here through XTest as the user would).

#include <gtest/gtest.h>

#include "Platform/Errors.h"
#include "Platform/MessageBox.h"

#include "Waiting.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

std::string ReadLog() {
  std::ifstream in(platform::MessageBoxLogPath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets an environment variable for one scope.
class Env {
 public:
  Env(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old, m_had = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~Env() {
    if (m_had) setenv(m_name, m_old.c_str(), 1);
    else unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::string m_old;
  bool m_had = false;
};

// The top-level window whose title is title (searched as a user's tool would), 0 when none.
::Window FindTitled(Display* dpy, ::Window at, const std::string& title) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, at, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 256, False, AnyPropertyType, &type,
                         &format, &n, &after, &data) == Success && data) {
    const bool match = std::string(reinterpret_cast<char*>(data), n) == title;
    XFree(data);
    if (match) return at;
  }
  ::Window root, parent, *kids = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(dpy, at, &root, &parent, &kids, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) found = FindTitled(dpy, kids[i], title);
    if (kids) XFree(kids);
  }
  return found;
}

// Whether the focus is on w or inside it.
bool HasFocus(Display* dpy, ::Window w) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  while (focus && focus != PointerRoot && focus != w) {
    ::Window root, parent, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, focus, &root, &parent, &kids, &count)) return false;
    if (kids) XFree(kids);
    focus = parent == root ? 0 : parent;
  }
  return focus == w;
}

// Waits for the dialog titled title to be shown and to have the focus, then presses key until
// the box has returned (answered): a press that GTK takes before it is ready is pressed again.
void Answer(const std::string& title, KeySym key, const std::atomic<bool>& answered) {
  Display* dpy = XOpenDisplay(nullptr);
  ::Window w = 0;
  const bool shown = fbtest::WaitUntil([&] {
    w = answered ? 0 : FindTitled(dpy, DefaultRootWindow(dpy), title);
    XWindowAttributes attr{};
    return answered || (w && XGetWindowAttributes(dpy, w, &attr) && attr.map_state == IsViewable);
  });
  if (!shown || answered) {
    ADD_FAILURE() << title << " not shown";
    XCloseDisplay(dpy);
    return;
  }
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XSync(dpy, False);
  EXPECT_TRUE(fbtest::WaitUntil([&] { return HasFocus(dpy, w); })) << title << " without the focus";
  // Only keys from here on: the dialog may be gone by the time a press arrives.
  const auto end = std::chrono::steady_clock::now() + fbtest::kPatience;
  while (!answered && std::chrono::steady_clock::now() < end) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, key), True, 0);
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, key), False, 0);
    XSync(dpy, False);
    fbtest::WaitUntil([&] { return answered.load(); }, std::chrono::milliseconds(1000));
  }
  XCloseDisplay(dpy);
}

}  // namespace

TEST(LoggedBoxes, AnswerAtOnceWithTheDefaultButtonAndAreWrittenDown) {
  struct Case {
    UINT type;
    int result;
  } cases[] = {
      {MB_OK | MB_ICONERROR, IDOK},           {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL}, {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, {MB_RETRYCANCEL, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE}, {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, IDTRYAGAIN},
      {MB_OK | MB_DEFBUTTON2, IDOK},  // no second button: the first
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.result) << c.type;
  std::filesystem::remove(platform::MessageBoxLogPath());
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "Can't find the resource file!\nPlease reinstall \\ screensaver.", "Error!",
                        MB_ICONERROR),
            IDOK);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error!"), std::string::npos);
  EXPECT_NE(err.find("Can't find the resource file!"), std::string::npos);
  EXPECT_EQ(ReadLog(),
            "caption: Error!\ntext: Can't find the resource file!\\nPlease reinstall \\\\ screensaver.\n"
            "style: 0x00000010\nresult: 1\n\n");
  EXPECT_EQ(MessageBoxA(nullptr, "caf\xE9", nullptr, MB_OK), IDOK);  // ANSI text, the default caption
  EXPECT_NE(ReadLog().find("caption: Error\ntext: caf\xC3\xA9\n"), std::string::npos);
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 7), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(LoggedBoxes, AreLoggedWithoutADisplayEvenWhenNotAskedTo) {
  Env mode("QUILLMERE_MESSAGEBOX", nullptr);
  Env display("DISPLAY", nullptr);
  std::filesystem::remove(platform::MessageBoxLogPath());
  EXPECT_EQ(MessageBoxA(nullptr, "no display", "headless", MB_YESNO), IDYES);
  EXPECT_NE(ReadLog().find("caption: headless\n"), std::string::npos);
}

TEST(DialogBoxes, AreRealModalDialogsThatTheUserAnswers) {
  Env mode("QUILLMERE_MESSAGEBOX", nullptr);
  std::filesystem::remove(platform::MessageBoxLogPath());
  {
    std::atomic<bool> answered{false};
    std::thread user(Answer, "Fellbrook question", XK_Return, std::cref(answered));
    EXPECT_EQ(MessageBoxA(nullptr, "Restart now?", "Fellbrook question", MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION),
              IDNO);  // Return takes the default button
    answered = true;
    user.join();
  }
  {
    std::atomic<bool> answered{false};
    std::thread user(Answer, "Fellbrook cancel", XK_Escape, std::cref(answered));
    EXPECT_EQ(MessageBoxA(nullptr, "Go on?", "Fellbrook cancel", MB_OKCANCEL), IDCANCEL);
    answered = true;
    user.join();
  }
  EXPECT_FALSE(std::filesystem::exists(platform::MessageBoxLogPath()));  // shown, not logged
}
