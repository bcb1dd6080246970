// Translating a dialog's window texts: the window itself and its direct children.

#include "Settings/Languages.h"

#include "Platform/Messages.h"
#include "Platform/Window.h"
#include "Platform/WindowClass.h"
#include "TestRoot.h"
#include "Utils/Log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a small window tree, has CLanguages translate it into German and compares the window
// texts. Texts without a translation stay as they are and show in the main log, which keeps
// growing, so the test counts the matching lines before and after the call and expects exactly one
// more.
size_t LogCount(const std::string& text) {
  std::string log = GetMainLog().GetText();
  size_t count = 0;
  // The search goes on behind the match it found, so one line is not counted twice.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

std::string TextOf(HWND window) {
  char text[1024];
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

TEST(TranslateWindow, TranslatesTheWindowAndItsChildrenButNotGrandchildren) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "FellbrookTranslateTest";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND dialog = CreateWindowExA(0, wc.lpszClassName, "Playlist", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(dialog, nullptr);
  auto child = [&](HWND parent, const char* text) {
    return CreateWindowExA(0, wc.lpszClassName, text, WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  };
  HWND add = child(dialog, "Add...");
  HWND remove = child(dialog, "Remove");
  HWND unknown = child(dialog, "Shuffle");
  HWND empty = child(dialog, "");
  // Its parent is the Remove window, not the dialog, so its text must stay English.
  HWND grandchild = child(remove, "Cancel");
  ASSERT_TRUE(add && remove && unknown && empty && grandchild);

  CLanguages languages((fbtest::TestRoot() / "none.xml").string(), 111);
  ASSERT_TRUE(languages.SetLanguage("de"));
  ASSERT_TRUE(languages.SetTextBlock("Screensaver Settings Dialog"));
  size_t shuffle = LogCount("Can't translate string \"Shuffle\"\n");
  size_t blank = LogCount("Can't translate string \"\"\n");
  languages.TranslateWindow(dialog);

  EXPECT_EQ(TextOf(dialog), "Wiedergabeliste");
  // The u umlaut is the single byte FC in Windows-1252. The escape ends before the "g", which is
  // no hex digit.
  EXPECT_EQ(TextOf(add), "Hinzuf\xFCgen...") << "in the language's code page";
  EXPECT_EQ(TextOf(remove), "Entfernen");
  EXPECT_EQ(TextOf(unknown), "Shuffle");
  EXPECT_EQ(TextOf(grandchild), "Cancel");
  EXPECT_EQ(LogCount("Can't translate string \"Shuffle\"\n"), shuffle + 1);
  EXPECT_EQ(LogCount("Can't translate string \"\"\n"), blank + 1) << "an empty text is a miss too";

  languages.SetLanguage("en");
  // Destroying the dialog takes its children along. The class can be unregistered only once no
  // window of it is left.
  DestroyWindow(dialog);
  UnregisterClassA(wc.lpszClassName, nullptr);
}

}  // namespace
