// Dialog templates: the text reader, the build's check of every listed template, and a dialog
// asked for without a display.

#include <gtest/gtest.h>

#include "Platform/CommonControls.h"
#include "Platform/DialogTemplate.h"
#include "Platform/Dialogs.h"
#include "Platform/Errors.h"
#include "Platform/Resources.h"
#include "Platform/Window.h"
#include "TestRoot.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using platform::DialogTemplate;
using platform::ReadDialogTemplate;

// Checks dialog templates at three levels. ReadDialogTemplate is given text directly: one full
// template whose fields are compared, then a table of faulty ones whose messages must begin with
// the right line. Next the built checking tool runs through the shell on fixture files, and its
// exit status, stamp file and first error line are examined. Last, dialogs are requested with
// DISPLAY unset and must give -1, while windows of the control classes can still be created.
TEST(DialogTemplates, ReadTheHeaderAndEveryControlInOrder) {
  const char* text =
      "# a comment\n"
      "dialog 211 86\n"
      "style WS_POPUP|WS_CAPTION|WS_SYSMENU|DS_MODALFRAME|DS_CENTER|DS_SETFONT\n"
      "caption \"Error \\\"quoted\\\"\"\n"
      "font 8 \"MS Shell Dlg\"\n"
      "\n"
      "control 202 Button BS_DEFPUSHBUTTON|WS_TABSTOP 137 65 67 14 \"Send Error Report\"\n"
      "control -1 Static SS_LEFT 7 7 197 24 \"Line one\\nЛиния два\"\n"
      "control -1 Button BS_GROUPBOX|WS_EX_STATICEDGE 1 2 3 4\n"
      "control 1043 msctls_trackbar32 TBS_BOTH|TBS_NOTICKS|WS_TABSTOP 216 56 131 12\n";
  DialogTemplate t;
  std::string error;
  ASSERT_TRUE(ReadDialogTemplate(text, &t, &error)) << error;
  EXPECT_EQ(t.cx, 211);
  EXPECT_EQ(t.cy, 86);
  EXPECT_EQ(t.style, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT);
  EXPECT_EQ(t.caption, "Error \"quoted\"");
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.face, "MS Shell Dlg");
  ASSERT_EQ(t.controls.size(), 4u);
  EXPECT_EQ(t.controls[0].id, 202);
  EXPECT_EQ(t.controls[0].className, "Button");
  // The text names only the first two styles; the reader adds WS_CHILD and WS_VISIBLE to the
  // control itself.
  EXPECT_EQ(t.controls[0].style, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE);
  EXPECT_EQ((std::vector<int>{t.controls[0].x, t.controls[0].y, t.controls[0].cx, t.controls[0].cy}),
            (std::vector<int>{137, 65, 67, 14}));
  // Ids need not be unique: this control and the next both use -1.
  EXPECT_EQ(t.controls[1].id, -1);
  EXPECT_EQ(t.controls[1].caption, "Line one\nЛиния два");
  EXPECT_EQ(t.controls[2].id, -1);
  // WS_EX_ names stand in the same field of the text as the other styles, but the reader sorts
  // them into exStyle.
  EXPECT_EQ(t.controls[2].exStyle, WS_EX_STATICEDGE);
  EXPECT_EQ(t.controls[2].caption, "");
  EXPECT_EQ(t.controls[3].className, "msctls_trackbar32");
}

TEST(DialogTemplates, RefuseWhatTheyDoNotKnowWithTheLine) {
  const std::string head = "dialog 10 10\n";
  // Style names are checked against the control's class: SS_LEFT is fine for a Static but refused
  // for a Button. The id 70000 is beyond 65535, the largest 16-bit value.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"caption \"x\"\n", "line 1: the first line must be"},
      {head + "style WS_POPUP|DS_FANCY\n", "line 2: unknown style DS_FANCY"},
      {head + "control 1 Button BS_AUTOCHECKBOX|SS_LEFT 0 0 1 1\n", "line 2: unknown style SS_LEFT"},
      {head + "control 1 Edit 0 0 0 1 1\n", "line 2: unknown control class Edit"},
      {head + "control 1 Button 0 0 0 1\n", "line 2: control wants"},
      {head + "control 1 Button 0 0 0 -1 1\n", "line 2: bad control rectangle"},
      {head + "control 70000 Button 0 0 0 1 1\n", "line 2: bad control id"},
      {head + "caption \"open\n", "line 2: a text without its closing quote"},
      {head + "caption \"bad \\t\"\n", "line 2: unknown escape"},
      {head + "\nfont x \"Sans\"\n", "line 3: font wants"},
      {head + "menu 5\n", "line 2: unknown keyword menu"},
      {"", "line 1: no dialog line"},
  };
  for (const auto& c : cases) {
    DialogTemplate t;
    std::string error;
    EXPECT_FALSE(ReadDialogTemplate(c.text, &t, &error)) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the rest of the message is free.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
  }
}

TEST(DialogTemplates, TheBuildCheckFailsWithTheFileAndLine) {
  const std::string tool = fbtest::BuildPath("tools/fb_dialog_check").string();
  const std::string good = fbtest::SourcePath("platform/dialog/tests/fixtures/AllControls.dlg").string();
  const std::string bad = fbtest::SourcePath("platform/dialog/tests/fixtures/Broken.dlg").string();
  const std::string out = (fbtest::TestRoot() / "check.txt").string();
  const std::string stamp = (fbtest::TestRoot() / "stamp").string();
  EXPECT_EQ(std::system(("'" + tool + "' -o '" + stamp + "' '" + good + "' 2>'" + out + "'").c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(stamp));
  // The stamp of the successful run has to go, or the check below could not show that the failing
  // run wrote none.
  std::filesystem::remove(stamp);
  // One faulty file is enough to fail the whole run, even after a good one.
  const int status = std::system(("'" + tool + "' -o '" + stamp + "' '" + good + "' '" + bad + "' 2>'" + out + "'").c_str());
  // system() returns a wait status, not the exit code, and a tool killed by a signal must not pass
  // as a refusal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  EXPECT_FALSE(std::filesystem::exists(stamp));
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, bad + ":3: unknown style BS_SHINY");
}

INT_PTR CALLBACK NeverCalled(HWND, UINT, WPARAM, LPARAM) {
  ADD_FAILURE() << "a dialog procedure ran without a display";
  return FALSE;
}

TEST(DialogsWithoutADisplay, GiveMinusOneAtOnce) {
  // This must precede the calls, since Xlib reads DISPLAY when a display is opened.
  unsetenv("DISPLAY");
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, NeverCalled, 0), -1);
  // Both calls give -1, so only the last error tells a missing template from a missing display.
  // Clearing it first ensures that the code read below was not left by the earlier call.
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(555), nullptr, NeverCalled, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The control classes are there in every process.
  INITCOMMONCONTROLSEX init{sizeof init, ICC_BAR_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&init));
  for (const char* cls : {"Static", "Button", "ComboBox", "msctls_trackbar32", "SysListView32"}) {
    // WS_POPUP instead of WS_CHILD lets a control be created without a parent window.
    HWND w = CreateWindowExA(0, cls, "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(w, nullptr) << cls;
    DestroyWindow(w);
  }
}

}  // namespace
