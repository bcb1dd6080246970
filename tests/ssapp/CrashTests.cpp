// The crash path in renderers of their own: every kind of fault leaves a dump that lldb opens at
// the faulting function and starts " /SHOWEXCEPTION" once (which ends at once after a report
// sent today); a symbolic link in the dump's place is not followed. The renderer made to fault
// shows the error-report dialog centred; Enter mails the log and the dump over STARTTLS after
// storing the date, Esc and the close box send nothing, a sink without STARTTLS gets nothing;
// every instance ends with 1. Without a display those tests fail with a message.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "LoopbackServers.h"
#include "MinidumpReader.h"
#include "Sandbox.h"
#include "TestRoot.h"
#include "Waiting.h"

namespace {

namespace fs = std::filesystem;
using fbtest::Probe;
using fbtest::ReadAll;
using fbtest::Renderer;
using fbtest::Sandbox;

std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, "%d%m%y", std::localtime(&now));
  return text;
}

const fs::path& RendererProgram() {
  static const fs::path path = fbtest::BuildPath("bin/Fellbrook 3D Screensaver.exe");
  return path;
}

std::string WindowsForm(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// The crashed renderer's relaunch is orphaned when the crashed one ends; this process adopts it,
// so its end is a definite event here. Waits for the end of a child other than the ones reaped
// by their owners; its exit code, -1 when none ended in time or it died of a signal.
int WaitForRelaunch() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int status = 0;
  const bool ended = fbtest::WaitUntil([&] { return waitpid(-1, &status, WNOHANG) > 0; });
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CrashTest : public testing::Test {
 protected:
  void SetUp() override { prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

// ---- the dialog of another process on the test's display --------------------------------

// Opened before the renderer starts and held through the test: a server without -noreset then
// has a client between the crashed renderer's end and its dialog's start, and does not reset.
// A null display is the test's to fail on.
struct Screen {
  Screen() : display(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display) XCloseDisplay(display);
  }
  // The shown top-level window titled "Error", 0 until there is one.
  Window ErrorDialog() const {
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      char* name = nullptr;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          XFetchName(display, children[i], &name) && name && std::strcmp(name, "Error") == 0)
        found = children[i];
      if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
  }
  Window WaitForErrorDialog() const {
    Window w = 0;
    fbtest::WaitUntil([&] { return (w = ErrorDialog()) != 0; });
    return w;
  }
  // The window's rectangle on the screen.
  XRectangle Place(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(display, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(a.width),
            static_cast<unsigned short>(a.height)};
  }
  void PressKey(Window w, KeySym key) const {
    XSetInputFocus(display, w, RevertToParent, CurrentTime);
    XSync(display, False);
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
  }
  // What a window manager sends for the frame's close box.
  void PressClose(Window w) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &e);
    XSync(display, False);
  }

  Display* display;
};

// ---- the mail -----------------------------------------------------------------------------

std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
    if (!at || !c) continue;
    value = (value << 6) | static_cast<unsigned>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// The decoded attachment of that file name in a multipart mail, "<none>" when it has none.
std::string Attachment(const std::string& mail, const std::string& name) {
  const size_t header = mail.find("filename=\"" + name + "\"\r\n\r\n");
  if (header == std::string::npos) return "<none>";
  const size_t start = mail.find("\r\n\r\n", header) + 4;
  const size_t end = mail.find("\r\n\r\n", start);
  return Base64Decode(mail.substr(start, end - start));
}

// ---- the kinds of fault -------------------------------------------------------------------

TEST_F(CrashTest, EveryKindOfFaultLeavesADumpOpenedAtItsFunctionAndRelaunchesOnce) {
  const struct Row {
    const char* name;
    std::string environment;
    int signal;
    const char* function;
  } rows[] = {
      {"write to null", "QUILLMERE_CRASH_TEST=null", SIGSEGV, "CrashTestNullWrite"},
      {"stack overflow", "QUILLMERE_CRASH_TEST=stack", SIGSEGV, "CrashTestRecurse"},
      {"integer division by zero", "QUILLMERE_CRASH_TEST=divide", SIGFPE, "CrashTestDivide"},
      {"abort", "QUILLMERE_CRASH_TEST=abort", SIGABRT, "CrashTestAbort"},
      {"uncaught exception", "QUILLMERE_CRASH_TEST=throw", SIGABRT, "CrashTestThrow"},
      {"fault under the log's lock", "QUILLMERE_CRASH_TEST=log", SIGSEGV, "CrashTestFaultInLog"},
      {"fault in the first frame", "PROBE_FAULT=first-frame", SIGSEGV, "UpdateAndRenderScene"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    box.Setting("LastErrorReportTime", Today());
    // A link planted where the dump goes: the dump replaces the link, the target stays.
    const fs::path temp = box.root / "drive_c" / "temp", target = box.dir / "precious.txt";
    fs::create_directories(temp);
    std::ofstream(target) << "keep";
    fs::create_symlink(target, temp / "minidump.dmp");
    const fs::path commandLines = box.dir / "command-lines";
    Renderer r(box, "probe", {}, {row.environment, "PROBE_COMMAND_LINES=" + commandLines.string()});
    ASSERT_TRUE(r.Wait());
    EXPECT_EQ(r.ExitCode(), 1) << r.status << r.Output();
    // The relaunch ends at once: a report was sent today.
    EXPECT_EQ(WaitForRelaunch(), 1);
    EXPECT_EQ(ReadAll(commandLines), "\"" + Probe().string() + "\"\n\"" + WindowsForm(Probe()) + "\" /SHOWEXCEPTION\n");
    EXPECT_EQ(box.MessageBoxes(), "");

    EXPECT_EQ(ReadAll(target), "keep");
    ASSERT_FALSE(fs::is_symlink(temp / "minidump.dmp"));
    const fbtest::Minidump dump = fbtest::ReadMinidump(temp / "minidump.dmp");
    ASSERT_EQ(dump.error, "");
    EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(row.signal));
    EXPECT_NE(dump.ModuleAt(dump.rip), nullptr);
    const std::string trace = fbtest::LldbBacktrace(temp / "minidump.dmp");
    EXPECT_NE(trace.find(row.function), std::string::npos) << trace;
  }
}

// ---- the dialog and its mail ----------------------------------------------------------------

// A sandbox with the mail exchanger routed to a sink of its own (offering STARTTLS when asked).
struct ReportBox {
  explicit ReportBox(bool bStartTls)
      : certs(box.dir / "certs"),
        ready(fbtest::MakeTestCertificates(certs)),
        sink("smtp_sink.py", box.dir / "sink",
             bStartTls ? std::vector<std::string>{"--cert", (certs / "server.pem").string(), "--key",
                                                  (certs / "server-key.pem").string()}
                       : std::vector<std::string>{}) {}
  // The renderer made to fault, with the route to the sink.
  std::unique_ptr<Renderer> Crash(std::vector<std::string> extra = {}) {
    extra.push_back("QUILLMERE_CRASH_TEST=null");
    extra.push_back("QUILLMERE_LOOPBACK_ROUTES=mail.quillmere.example:25=" + std::to_string(sink.Port()));
    extra.push_back("QUILLMERE_LOOPBACK_CA=" + (certs / "ca.pem").string());
    return std::make_unique<Renderer>(box, "renderer", std::vector<std::string>{}, extra, RendererProgram());
  }
  bool Mailed() const { return fs::exists(sink.Out() / "mail-1.eml"); }

  Sandbox box;
  fs::path certs;
  bool ready;
  fbtest::LoopbackServer sink;
};

TEST_F(CrashTest, TheDialogIsCentredAndEnterMailsTheLogWhereItWasWrittenAndTheDump) {
  Screen screen;
  ASSERT_NE(screen.display, nullptr) << "cannot open display " << XDisplayName(nullptr);
  ReportBox report(true);
  ASSERT_TRUE(report.ready);
  fs::create_directories(report.box.root / "drive_c" / "logs");
  report.box.MakerValue("LogsRootDir", "C:\\logs");
  auto crashed = report.Crash();
  ASSERT_TRUE(crashed->Wait());
  EXPECT_EQ(crashed->ExitCode(), 1) << crashed->Output();

  const Window dialog = screen.WaitForErrorDialog();
  ASSERT_NE(dialog, 0u);
  const XRectangle place = screen.Place(dialog);
  const int screenWidth = DisplayWidth(screen.display, 0), screenHeight = DisplayHeight(screen.display, 0);
  // Centred by its outer rectangle: the caption this server draws none of may shift it down.
  EXPECT_NEAR(place.x + place.width / 2, screenWidth / 2, 2);
  EXPECT_NEAR(place.y + place.height / 2, screenHeight / 2, 24);
  EXPECT_FALSE(report.Mailed()) << "nothing before the user's choice";

  screen.PressKey(dialog, XK_Return);
  EXPECT_EQ(WaitForRelaunch(), 1);
  ASSERT_TRUE(report.Mailed());
  EXPECT_FALSE(fs::exists(report.sink.Out() / "mail-2.eml")) << "one mail";
  EXPECT_EQ(ReadAll(report.sink.Out() / "mail-1.env"), "support@quillmere.example\nsupport@quillmere.example\n");
  const std::string mail = ReadAll(report.sink.Out() / "mail-1.eml");
  EXPECT_NE(mail.find("Subject: Crash report data\r\n"), std::string::npos) << mail.substr(0, 400);
  const std::string log = ReadAll(report.box.root / "drive_c" / "logs" / "Fellbrook.log");
  ASSERT_NE(log.find("Build Hash: "), std::string::npos) << "the crashed renderer's log";
  EXPECT_EQ(Attachment(mail, "Fellbrook.txt"), log);
  const std::string dump = ReadAll(report.box.root / "drive_c" / "temp" / "minidump.dmp");
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  EXPECT_EQ(Attachment(mail, "minidump.dmp"), dump);
  EXPECT_NE(report.box.QuerySetting("LastErrorReportTime").find(Today()), std::string::npos);
}

TEST_F(CrashTest, EscAndTheCloseBoxSendNothing) {
  Screen screen;
  ASSERT_NE(screen.display, nullptr) << "cannot open display " << XDisplayName(nullptr);
  for (bool bEsc : {true, false}) {
    SCOPED_TRACE(bEsc ? "Esc" : "close box");
    ReportBox report(true);
    ASSERT_TRUE(report.ready);
    // A report of another day does not stop the dialog.
    std::string otherDay = Today();
    otherDay[5] = otherDay[5] == '0' ? '1' : '0';
    report.box.Setting("LastErrorReportTime", otherDay);
    auto crashed = report.Crash();
    ASSERT_TRUE(crashed->Wait());
    EXPECT_EQ(crashed->ExitCode(), 1);
    const Window dialog = screen.WaitForErrorDialog();
    ASSERT_NE(dialog, 0u);
    if (bEsc) screen.PressKey(dialog, XK_Escape);
    else screen.PressClose(dialog);
    EXPECT_EQ(WaitForRelaunch(), 1);
    EXPECT_FALSE(report.Mailed());
    EXPECT_NE(report.box.QuerySetting("LastErrorReportTime").find(otherDay), std::string::npos) << "no date stored";
  }
}

TEST_F(CrashTest, ASinkWithoutStartTlsGetsNothingButTheDateIsStored) {
  Screen screen;
  ASSERT_NE(screen.display, nullptr) << "cannot open display " << XDisplayName(nullptr);
  ReportBox report(false);
  ASSERT_TRUE(report.ready);
  auto crashed = report.Crash();
  ASSERT_TRUE(crashed->Wait());
  const Window dialog = screen.WaitForErrorDialog();
  ASSERT_NE(dialog, 0u);
  const auto start = std::chrono::steady_clock::now();
  screen.PressKey(dialog, XK_Return);
  EXPECT_EQ(WaitForRelaunch(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(61)) << "within the mail's time-out";
  EXPECT_FALSE(report.Mailed());
  EXPECT_NE(report.box.QuerySetting("LastErrorReportTime").find(Today()), std::string::npos);
}

// ---- the test program without its display --------------------------------------------------

// Each dialog test that cannot open the display fails with that message; the program ends as a
// failed run, not by a signal.
TEST(CrashTestProgram, WithoutADisplayTheDialogTestsFailWithAMessage) {
  const fs::path output = fbtest::FreshDir("no-display") / "run.out";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const pid_t pid = fbtest::Spawn({self.string(), "--gtest_filter=CrashTest.TheDialog*:CrashTest.Esc*:CrashTest.ASink*"},
                                  fbtest::EnvironmentWith({}, {"-DISPLAY"}), {}, output);
  int status = 0;
  ASSERT_TRUE(fbtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  const std::string text = ReadAll(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << text;
  size_t messages = 0;
  for (size_t at = text.find("cannot open display"); at != std::string::npos; at = text.find("cannot open display", at + 1))
    ++messages;
  EXPECT_EQ(messages, 3u) << text;
}

}  // namespace
