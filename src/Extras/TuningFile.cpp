// The tuning tree's disk-file loader and its binding removal by pattern.

#include "Platform/Paths.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningStructLoader.h"

#include <fstream>
#include <regex>

bool TuningControl::LoadDiskFile(const std::string& path, int mode) {
  bool bAllParsed = true;
  std::ifstream file(platform::HostPath(path), std::ios::binary);
  if (!file) {
    CLog::Print(GetMainLog(), "ERROR: File '%s' not found\n", path.c_str());
    bAllParsed = false;
  } else {
    // Whole lines, however long, so the numbers are the file's own.
    int lineNumber = 0;
    for (std::string line; std::getline(file, line);) {
      ++lineNumber;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!m_pLoader->ParseLine(line, mode)) {
        CLog::Print(GetMainLog(), "ошибка описания параметра в строке %i '%s'\n", lineNumber, line.c_str());
        bAllParsed = false;
      }
    }
  }
  FinishLoading();
  return bAllParsed;
}

void TuningControl::UnbindMatching(const std::string& pattern) {
  const std::regex expression(pattern, std::regex::ECMAScript);
  auto drop = [&expression](auto& table) {
    std::erase_if(table, [&expression](const auto& entry) { return std::regex_match(entry.first, expression); });
  };
  drop(m_bindings1);
  drop(m_bindings2);
  drop(m_bindings3);
  drop(m_bindings4);
  drop(m_bindings5);
}
