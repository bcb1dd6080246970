// The panel's lines and cursor over the tuning tree.

#include "Utils/Tuning/TuningControl.h"

namespace {

// The root's own path is empty, so its children go by their bare names; below that "A" and "b"
// give "A.b".
std::string ChildPath(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

}  // namespace

// Also drops the filter's marks on this branch and every branch below it. IsOpen counts those
// marks, so a close that left them would have no effect.
void TuningControl::CBranch::SetOpen(bool open) {
  m_open = open;
  ClearOpenedByFilter();
}

bool TuningControl::CBranch::IsOpen() const { return m_open || IsOpenedByFilter(); }

bool TuningControl::CBranch::IsOpenedByFilter() const {
  if (m_openedByFilter) return true;
  for (const auto& [name, pBranch] : m_branches)
    if (pBranch->IsOpenedByFilter()) return true;
  return false;
}

// A hidden branch counts as 0 lines with everything under it, a closed one as 1. GetLine,
// GetLineOfPath and Draw number lines by the same walk, branches before leaves, so a change of
// order here must be made in all of them.
int TuningControl::CBranch::GetLineCount() const {
  if (!IsVisible()) return 0;
  if (!IsOpen()) return 1;
  int count = 1;
  for (const auto& [name, pBranch] : m_branches) count += pBranch->GetLineCount();
  for (const auto& [name, pLeaf] : m_leaves) count += pLeaf->GetLineCount();
  return count;
}

// The index is relative to this branch. With child branches of 1 and 3 lines, index 3 skips the
// first child and becomes index 1 of the second.
TuningControl::CLineInfo TuningControl::CBranch::GetLine(int index, const std::string& path) {
  if (index == 0) return {this, -1, path};
  int first = 1;
  for (auto& [name, pBranch] : m_branches) {
    int count = pBranch->GetLineCount();
    if (index < first + count) return pBranch->GetLine(index - first, ChildPath(path, name));
    first += count;
  }
  for (auto& [name, pLeaf] : m_leaves) {
    int count = pLeaf->GetLineCount();
    if (index < first + count) return pLeaf->GetLine(index - first, ChildPath(path, name));
    first += count;
  }
  return {nullptr, 0, std::string()};
}

void TuningControl::CBranch::OpenPath(std::span<const std::string> names) {
  CBranch* pBranch = this;
  for (const std::string& name : names) {
    pBranch = pBranch->FindBranch(name);
    if (!pBranch) return;
    pBranch->SetOpen(true);
  }
}

// INT_MIN stands for a hidden node or a missing branch on the way; it stays far below zero as
// callers add lines to it, and MoveCursor clamps it to the root.
int TuningControl::CBranch::GetLineOfPath(std::span<const std::string> parts, int element) const {
  if (parts.empty()) return 0;
  int lines = 0;
  for (const auto& [name, pBranch] : m_branches) {
    if (name == parts[0])
      return pBranch->IsVisible() ? 1 + lines + pBranch->GetLineOfPath(parts.subspan(1), element) : INT_MIN;
    lines += pBranch->GetLineCount();
  }
  if (parts.size() > 1) return INT_MIN;
  for (const auto& [name, pLeaf] : m_leaves) {
    if (name == parts[0]) {
      if (!pLeaf->IsVisible()) return INT_MIN;
      // An array's header is at lines + 1 and is element -1, so element 0 falls on lines + 2.
      return pLeaf->GetInfo().m_isArray ? lines + 2 + element : lines + 1;
    }
    lines += pLeaf->GetLineCount();
  }
  return 0;
}

void TuningControl::CBranch::ClearActive() {
  m_active = false;
  for (auto& [name, pBranch] : m_branches) pBranch->ClearActive();
  for (auto& [name, pLeaf] : m_leaves) pLeaf->SetActive(false);
}

int TuningControl::CLeaf::GetLineCount() const {
  if (!IsVisible()) return 0;
  return m_info.m_isArray && IsOpen() ? 1 + static_cast<int>(m_values.size()) : 1;
}

TuningControl::CLineInfo TuningControl::CLeaf::GetLine(int index, const std::string& path) {
  return {this, m_info.m_isArray ? index - 1 : 0, path};
}

// A delta of 0 finds the node again after the tree has changed. The old highlight is cleared
// first, because the same line may now belong to another node.
void TuningControl::MoveCursor(int delta) {
  m_root.ClearActive();
  m_currentLine += delta;
  int lineCount = m_root.GetLineCount();
  if (m_currentLine >= lineCount - 1) m_currentLine = lineCount - 1;
  if (m_currentLine < 1) m_currentLine = 0;
  CLineInfo line = m_root.GetLine(m_currentLine, std::string());
  m_pCurrentNode = line.m_pNode;
  m_currentElement = line.m_element;
  m_currentPath = line.m_path;
  m_pCurrentNode->SetActive(true);
  if (m_pCurrentNode->GetType() == 1) static_cast<CLeaf*>(m_pCurrentNode)->SetSelectedElement(m_currentElement);
}

void TuningControl::SelectPath(const std::vector<std::string>& parts, int element) {
  if (!parts.empty()) {
    std::span<const std::string> names(parts);
    // GetLineOfPath doesn't check that branches are open, so the parents are opened first.
    m_root.OpenPath(names.first(names.size() - 1));
    m_currentLine = m_root.GetLineOfPath(names, element);
  }
  MoveCursor(0);
}
