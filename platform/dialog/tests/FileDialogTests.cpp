// The open-file dialog: answers from QUILLMERE_FILEDIALOG packed as the platform packs them, and
// the real chooser once, typed into through XTest.

#include <gtest/gtest.h>

#include "Platform/DialogTesting.h"
#include "Platform/FileDialog.h"
#include "Platform/GtkThread.h"
#include "Platform/Paths.h"
#include "TestRoot.h"
#include "Waiting.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// Drives GetOpenFileNameA from a fixture that prepares a music folder, a request structure and a
// buffer filled with '#'. Most tests write an answer file with Answer(), make the call and then
// inspect the bytes and offsets it left. The last test unsets the variable so that a real chooser
// opens: one thread blocks in the call while the test thread types keys and watches the chooser's
// entry. The filter below holds pairs of label and patterns, each string closed by a zero, and the
// literal's own final zero ends the list. nFilterIndex counts the pairs from 1, so 3 selects MP3.
const char kFilter[] =
    "All supported files (*.m3u,*.mp3;*.ogg;*.wav)\0*.m3u;*.mp3;*.ogg;*.wav\0Playlist Files (*.m3u)\0*.m3u\0"
    "MP3 (*.mp3)\0*.mp3\0";

class FileDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    m_music = fbtest::FreshDir("music");
    std::filesystem::create_directories(m_music / "sub");
    for (const char* name : {"a.mp3", "b.ogg", "sub/c.wav", "SONG.MP3", "notes.txt"}) std::ofstream(m_music / name) << "x";
    m_answer = fbtest::TestRoot() / "answer.txt";
    setenv("QUILLMERE_FILEDIALOG", m_answer.c_str(), 1);
    // Bytes the dialog does not write keep their '#', which lets the tests see exactly where its
    // output stops. The zero put in the first byte means that no file name is proposed.
    std::memset(m_buffer, '#', sizeof m_buffer);
    m_buffer[0] = 0;
    m_ofn = OPENFILENAMEA{};
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.lpstrFilter = kFilter;
    m_ofn.nFilterIndex = 1;
    m_ofn.lpstrFile = m_buffer;
    m_ofn.nMaxFile = 4096;
    m_ofn.lpstrFileTitle = m_title;
    m_ofn.nMaxFileTitle = sizeof m_title;
    m_ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT;
  }
  // The environment belongs to the whole process, so a value left behind would reach later tests.
  void TearDown() override { unsetenv("QUILLMERE_FILEDIALOG"); }
  // Opening the stream truncates the file, so each call replaces the earlier answer, and the
  // stream's destructor flushes it before the dialog is asked. An empty list leaves an empty file,
  // which counts as Cancel.
  void Answer(std::initializer_list<std::string> lines) {
    std::ofstream out(m_answer);
    for (const std::string& l : lines) out << l << "\n";
  }
  std::string Win(const char* name) { return platform::WindowsPath(m_music / name); }

  std::filesystem::path m_music, m_answer;
  char m_buffer[8192];
  char m_title[261];
  OPENFILENAMEA m_ofn;
};

TEST_F(FileDialog, OneFileIsItsFullPathWithItsNameAndExtensionMarked) {
  Answer({(m_music / "a.mp3").string()});
  ASSERT_TRUE(GetOpenFileNameA(&m_ofn));
  EXPECT_EQ(std::string(m_buffer), Win("a.mp3"));
  EXPECT_EQ(m_buffer[std::strlen(m_buffer) + 1], '#');  // a single zero ends it
  // Both offsets count from the start of the buffer: for a path ending in \a.mp3 the extension
  // lies two characters after the name.
  EXPECT_STREQ(m_buffer + m_ofn.nFileOffset, "a.mp3");
  EXPECT_EQ(m_buffer[m_ofn.nFileOffset - 1], '\\');
  EXPECT_STREQ(m_buffer + m_ofn.nFileExtension, "mp3");
  EXPECT_STREQ(m_title, "a.mp3");
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialog, SeveralFilesAreTheFolderThenTheNamesFromTheirDeepestCommonFolder) {
  Answer({(m_music / "a.mp3").string(), Win("b.ogg"), (m_music / "sub/c.wav").string()});
  ASSERT_TRUE(GetOpenFileNameA(&m_ofn));
  const std::string folder = platform::WindowsPath(m_music);
  // The zeros are added as characters because a "\0" literal would append nothing. The first of
  // the last two closes the final name, the second closes the list.
  const std::string want = folder + '\0' + "a.mp3" + '\0' + "b.ogg" + '\0' + "sub\\c.wav" + '\0' + '\0';
  EXPECT_EQ(std::string(m_buffer, want.size()), want);
  EXPECT_EQ(m_buffer[want.size()], '#');
  EXPECT_EQ(m_ofn.nFileOffset, folder.size() + 1);
  EXPECT_EQ(m_buffer[m_ofn.nFileOffset - 1], '\0');  // the caller's test for several files
}

TEST_F(FileDialog, CancelAndAShortBuffer) {
  Answer({});
  EXPECT_FALSE(GetOpenFileNameA(&m_ofn));
  // Zero here tells a cancelled dialog from one that failed.
  EXPECT_EQ(CommDlgExtendedError(), 0u);

  Answer({(m_music / "a.mp3").string(), (m_music / "b.ogg").string()});
  m_ofn.nMaxFile = 10;
  EXPECT_FALSE(GetOpenFileNameA(&m_ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  // When the buffer is too small, its first two bytes carry the size needed instead of text.
  WORD need = 0;
  std::memcpy(&need, m_buffer, 2);
  const std::string folder = platform::WindowsPath(m_music);
  // The folder and its zero, two names of five characters with a zero each, and the zero that ends
  // the list: 14 bytes more than the folder's length.
  EXPECT_EQ(need, folder.size() + 1 + 6 + 6 + 1);
  for (size_t i = 10; i < 64; ++i) EXPECT_EQ(m_buffer[i], '#') << i;  // nothing past nMaxFile
}

TEST_F(FileDialog, PatternsMatchWithoutRegardToCaseAndOnlyExistingFilesCount) {
  m_ofn.nFilterIndex = 3;  // MP3
  Answer({(m_music / "SONG.MP3").string()});
  ASSERT_TRUE(GetOpenFileNameA(&m_ofn));
  EXPECT_EQ(std::string(m_buffer), Win("SONG.MP3"));
  EXPECT_EQ(m_ofn.nFilterIndex, 3u);
  // This file exists but fits no MP3 pattern, while the next one fits the pattern but does not
  // exist, so each refusal has a single cause.
  Answer({(m_music / "notes.txt").string()});
  EXPECT_FALSE(GetOpenFileNameA(&m_ofn));
  Answer({(m_music / "missing.mp3").string()});
  EXPECT_FALSE(GetOpenFileNameA(&m_ofn));
  // Without OFN_ALLOWMULTISELECT only the first counts.
  m_ofn.Flags &= ~OFN_ALLOWMULTISELECT;
  // This filter admits b.ogg too, so only the cleared flag can explain its absence from the
  // result.
  m_ofn.nFilterIndex = 1;
  Answer({(m_music / "a.mp3").string(), (m_music / "b.ogg").string()});
  ASSERT_TRUE(GetOpenFileNameA(&m_ofn));
  EXPECT_EQ(std::string(m_buffer), Win("a.mp3"));
}

// Answers every file chooser still shown with Cancel, so a failed test never leaves its caller
// waiting.
void CancelChoosers() {
  platform::gtk::Run([] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
    g_list_free(windows);
  });
}

// The text of the entry that has the focus in the file chooser shown, empty when none has.
std::string ChooserEntryText() {
  std::string text;
  // The lambda fills a local by reference, so this relies on Run returning only after the lambda
  // has finished.
  platform::gtk::Run([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data)) continue;
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w->data));
      if (focus && GTK_IS_ENTRY(focus)) text = gtk_entry_get_text(GTK_ENTRY(focus));
    }
    // The list itself is the caller's to free; the windows in it are not.
    g_list_free(windows);
  });
  return text;
}

TEST_F(FileDialog, TheRealChooserOpensTheFileTypedIntoIt) {
  unsetenv("QUILLMERE_FILEDIALOG");
  // lpstrInitialDir points into this string, so it has to outlive the call on the other thread.
  const std::string folder = platform::WindowsPath(m_music);
  m_ofn.lpstrInitialDir = folder.c_str();
  m_ofn.nFilterIndex = 3;  // MP3
  // Neither TRUE nor FALSE, so -1 means that the call has not returned yet.
  std::atomic<int> answer{-1};
  std::thread caller([&] { answer = GetOpenFileNameA(&m_ofn); });
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  ::Window chooser = 0;
  const bool shown = fbtest::WaitUntil([&] { return (chooser = platform::testing::FileChooserXWindow()) != 0; });
  bool focused = shown && fbtest::WaitUntil([&] {
    XSetInputFocus(dpy, chooser, RevertToParent, CurrentTime);
    XSync(dpy, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == chooser;
  });
  // XTest takes key codes, not symbols. Shift is not pressed, so only characters that need no
  // modifier can be typed this way.
  auto key = [&](KeySym sym, bool control = false) {
    const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L), code = XKeysymToKeycode(dpy, sym);
    if (control) XTestFakeKeyEvent(dpy, ctrl, True, 0);
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    if (control) XTestFakeKeyEvent(dpy, ctrl, False, 0);
    XSync(dpy, False);
  };
  // Keys reach a chooser only while its window has the input focus (no window manager gives it).
  bool typed = false;
  if (focused) {
    key(XK_l, true);  // the location entry
    // Latin-1 key symbols equal their character codes, so the cast is enough: '3' is 0x33, and so
    // is XK_3.
    for (const char c : std::string("a.mp3")) key(static_cast<KeySym>(c));
    typed = fbtest::WaitUntil([&] { return ChooserEntryText() == "a.mp3"; });
  }
  // Enter opens the file; while the entry's completion list is up, the first Enter only closes it.
  const bool answered = typed && fbtest::WaitUntil([&] {
    key(XK_Return);
    return fbtest::WaitUntil([&] { return answer != -1; }, std::chrono::seconds(2));
  });
  // Without this the join below would wait on a chooser that nobody answers.
  if (!answered) CancelChoosers();
  caller.join();
  XCloseDisplay(dpy);
  // These checks follow the join because a failing ASSERT leaves the function at once, and
  // destroying a thread that is still joinable terminates the process.
  ASSERT_TRUE(shown);
  ASSERT_TRUE(focused);
  ASSERT_TRUE(typed) << ChooserEntryText();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer, TRUE);
  EXPECT_EQ(std::string(m_buffer), Win("a.mp3"));
  EXPECT_EQ(m_ofn.nFilterIndex, 3u);
}

}  // namespace
