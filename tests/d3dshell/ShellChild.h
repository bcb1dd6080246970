#pragma once
// Shell scenarios run in child processes, as the real renderer is one run per process: the
// checks a child collects, its exit code and the monitors it sees.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Utils/Log.h"

namespace shelltest {

// The exit code of a child whose checks all held; the shell ends the process with 0 on its own
// fatal start-up paths, so 0 would prove nothing.
constexpr int kPassed = 42;

// Failures collected in a child process; the child's exit code and standard error carry them,
// followed by the shell's log.
class Failures {
public:
  template <class T>
  Failures& Check(bool bOk, const T& what) {
    if (!bOk) m_text << what << "\n";
    return *this;
  }
  [[noreturn]] void Finish() {
    const std::string text = m_text.str();
    std::fputs(text.c_str(), stderr);
    if (!text.empty()) std::fputs(GetMainLog().GetText().c_str(), stderr);
    std::_Exit(text.empty() ? kPassed : 1);
  }

private:
  std::ostringstream m_text;
};

// Makes the monitor layer read its monitors from text (override lines) written to file.
inline void WriteMonitors(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file) << text;
  setenv("QUILLMERE_MONITORS", file.c_str(), 1);
}

// Whether the log holds text.
inline bool Logged(const std::string& text) { return GetMainLog().GetText().find(text) != std::string::npos; }

}  // namespace shelltest
