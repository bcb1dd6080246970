// The error-report dialog in a forked child, driven as a user would: its texts word for word,
// centred, the send button focused; Enter and the send button store the date (before the mail),
// Esc, the close box and "Don't send" do not; every end, also without a display, exits with 1.

#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "ForkedChild.h"
#include "Platform/DialogTesting.h"
#include "Platform/SystemMetrics.h"
#include "Platform/WindowSearch.h"
#include "Platform/Win32.h"
#include "Reporting/CrashReport.h"
#include "Waiting.h"

namespace {

namespace pt = platform::testing;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (write(2, text.data(), text.size()) < 0) _exit(3);
}

// What the user sees, one line per item, then the action.
void LookThenAct(const std::function<void(HWND)>& act) {
  HWND dialog = nullptr;
  if (!fbtest::WaitUntil([&] { return (dialog = FindWindowA("#32770", "Error")) && pt::ShownVisible(dialog); })) {
    Say("no dialog");
    _exit(4);
  }
  Say("title: " + pt::ShownText(dialog));
  for (int id : {201, 203, 202, 200}) Say(std::to_string(id) + ": " + pt::ShownText(GetDlgItem(dialog, id)));
  Say(std::string("focus on send: ") + (pt::ShownFocused(GetDlgItem(dialog, 202)) ? "yes" : "no"));
  const RECT r = pt::ShownRect(dialog);
  const int dx = (r.left + r.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2;
  const int dy = (r.top + r.bottom) / 2 - GetSystemMetrics(SM_CYSCREEN) / 2;
  Say(std::string("centred: ") + (std::abs(dx) <= 2 && std::abs(dy) <= 24 ? "yes" : "no " + std::to_string(dx) + "," + std::to_string(dy)));
  act(dialog);
}

TEST(CrashReportDialog, ShowsItsTextsAndOnlySendSends) {
  const std::string texts =
      "title: Error\n"
      "201: This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the inconvenience.\n"
      "203: We have created an error report that you can send to us.\nWe will treat this report as confidencial and "
      "anonymous.\nPlease tell Quillmere about this problem.\n"
      "202: Send Error Report\n"
      "200: Don't send\n"
      "focus on send: yes\n"
      "centred: yes\n";
  const struct Row {
    const char* name;
    std::function<void(HWND)> act;
    bool bSends;
  } rows[] = {
      {"Enter", [](HWND d) { pt::PressKey(d, GDK_KEY_Return); }, true},
      {"send button", [](HWND d) { pt::Click(GetDlgItem(d, 202)); }, true},
      {"Esc", [](HWND d) { pt::PressKey(d, GDK_KEY_Escape); }, false},
      {"close box", [](HWND d) { pt::PressClose(d); }, false},
      {"don't send", [](HWND d) { pt::Click(GetDlgItem(d, 200)); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fbtest::ChildEnd end = fbtest::RunInChild([&] {
      g_pfnReportSentHook = [] { Say("date stored"); };
      std::thread(LookThenAct, row.act).detach();
      // The mail goes to the closed port every test process routes the exchanger to.
      ShowCrashReportDialog({"Z:\\nowhere\\Fellbrook.log", "Z:\\nowhere\\minidump.dmp"}, "Fellbrook 3D Screensaver");
    });
    ASSERT_TRUE(end.bEnded);
    EXPECT_EQ(end.nExitCode, 1) << end.stderrText;
    EXPECT_EQ(end.stderrText.substr(0, texts.size()), texts) << end.stderrText;
    EXPECT_EQ(end.stderrText.find("date stored") != std::string::npos, row.bSends) << end.stderrText;
  }
}

TEST(CrashReportDialog, WithoutADisplayCountsAsDontSend) {
  const fbtest::ChildEnd end = fbtest::RunInChild([] {
    unsetenv("DISPLAY");
    g_pfnReportSentHook = [] { Say("date stored"); };
    ShowCrashReportDialog({}, "Fellbrook 3D Screensaver");
  });
  ASSERT_TRUE(end.bEnded);
  EXPECT_EQ(end.nExitCode, 1);
  EXPECT_EQ(end.stderrText.find("date stored"), std::string::npos) << end.stderrText;
}

}  // namespace
