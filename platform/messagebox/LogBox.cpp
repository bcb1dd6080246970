/*
 * Answers a box without showing it, recording it on standard error and as a block of lines in the
 * log file.
 */
#include "MessageBoxes.h"

#include "Platform/MessageBox.h"

#include <cstdio>
#include <fstream>
#include <mutex>

namespace platform::boxes {

namespace {

// Keeps a text on one line. Backslashes are doubled so a typed \n stays distinct from a line
// break, and \r is dropped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c != '\r') out += c;
  }
  return out;
}

}  // namespace

int Log(const Box& box) {
  const int result = box.buttons[static_cast<size_t>(box.defaultButton)];
  // Shared by all callers in the process, so entries from different threads do not mix.
  static std::mutex lock;
  std::lock_guard g(lock);
  std::fprintf(stderr, "Message box \"%s\": %s\n", box.caption.c_str(), Escaped(box.text).c_str());
  char style[16];
  std::snprintf(style, sizeof style, "0x%08X", box.type);
  std::ofstream(MessageBoxLogPath(), std::ios::app) << "caption: " << Escaped(box.caption) << "\ntext: "
                                                    << Escaped(box.text) << "\nstyle: " << style
                                                    << "\nresult: " << result << "\n\n";
  return result;
}

}  // namespace platform::boxes
