// The tuning tree's disk-file loader and its binding removal by pattern.

#include "Platform/Stdio.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningStructLoader.h"

#include <regex>

bool TuningControl::LoadDiskFile(const std::string& path, int mode) {
  bool bAllParsed = true;
  std::FILE* pFile = fopen(path.c_str(), "rb");
  if (!pFile) {
    CLog::Print(GetMainLog(), "ERROR: File '%s' not found\n", path.c_str());
    bAllParsed = false;
  } else {
    // A line past the buffer arrives in pieces, each counted and parsed as a line of its own.
    char buffer[1024];
    int lineNumber = 0;
    while (!std::feof(pFile)) {
      ++lineNumber;
      if (!std::fgets(buffer, sizeof buffer, pFile)) continue;
      const std::string line = buffer;  // with its line end
      if (!m_pLoader->ParseLine(line, mode)) {
        CLog::Print(GetMainLog(), "ошибка описания параметра в строке %i '%s'\n", lineNumber, line.c_str());
        bAllParsed = false;
      }
    }
    fclose(pFile);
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
