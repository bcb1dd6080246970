#pragma once
// Helpers shared by the tuning tests: the saved text of a tree and its lines, walking leaves,
// and the main log's new messages.

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestRoot.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"

namespace tuningtest {

// Calls fn with the dotted path and the leaf of every leaf below branch, in writing order.
inline void ForEachLeaf(TuningControl::CBranch& branch, const std::string& path,
                        const std::function<void(const std::string&, TuningControl::CLeaf&)>& fn) {
  auto child = [&](const std::string& name) { return path.empty() ? name : path + "." + name; };
  for (auto& [name, pBranch] : branch.GetBranches()) ForEachLeaf(*pBranch, child(name), fn);
  for (auto& [name, pLeaf] : branch.GetLeaves()) fn(child(name), *pLeaf);
}

// Asks for every uncommented leaf, as components do at start-up.
inline void MarkUncommentedUsed(TuningControl& tuning) {
  std::vector<std::string> keys;
  ForEachLeaf(tuning.GetRoot(), "", [&](const std::string& key, TuningControl::CLeaf& leaf) {
    if (!leaf.IsCommented()) keys.push_back(key);
  });
  for (const std::string& key : keys) tuning.GetValuePtr(key);
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What SaveToFile writes for the tree.
inline std::string SavedText(TuningControl& tuning) {
  std::filesystem::path file = fbtest::FreshDir("saved") / "values.txt";
  if (!tuning.SaveToFile(file.string())) return "<save failed>";
  return ReadFile(file);
}

// The lines of text, each without its line end (a last line without one is left out).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
    lines.push_back(text.substr(begin, end - begin));
  return lines;
}

// The log text written after a mark taken with LogMark.
inline size_t LogMark() { return GetMainLog().GetText().size(); }
inline std::string LogSince(size_t mark) { return GetMainLog().GetText().substr(mark); }

inline int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The panel's style as the application fills it from the "Tuning." keys, with its text scale.
inline TuningControl::CDrawParams ReadDrawParams(TuningControl& tuning, float textScale = 1.0f) {
  auto value = [&](const std::string& key) { return *tuning.GetValuePtr(key); };
  auto colour = [&](const std::string& name) {
    const std::string key = "Tuning.Colors." + name;
    return D3DXCOLOR(value(key + ".r"), value(key + ".g"), value(key + ".b"), 1.0f);
  };
  TuningControl::CDrawParams params;
  params.m_activeColor = colour("ActiveAdd");
  params.m_branchColor = colour("Branches");
  params.m_leafColor = colour("Leaves");
  params.m_valueColor = colour("Values");
  params.m_detailColor = colour("Details");
  params.m_backgroundColor = colour("BackgroundColor");
  params.m_filterColor = colour("Filter");
  params.m_pathColor = colour("Path");
  params.m_backgroundOn = value("Tuning.EnableBackground") > 0.5f;
  params.m_backgroundOffsetX = value("Tuning.BackgroundDispl.x");
  params.m_backgroundOffsetY = value("Tuning.BackgroundDispl.y");
  params.m_tabShift = static_cast<int>(value("Tuning.TabShift"));
  params.m_fontScale = textScale * *tuning.GetValuePtrWithDefault("Tuning.FontScale", 1.0f);
  params.m_x = value("Tuning.Pos.x");
  params.m_y = value("Tuning.Pos.y");
  params.m_linesShown = static_cast<int>(value("Tuning.ShowedParametersDispl"));
  return params;
}

}  // namespace tuningtest
