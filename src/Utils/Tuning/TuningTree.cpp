// Nodes and values of the tuning tree.

#include <algorithm>
#include <cmath>

#include "Utils/Helpers.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

// How far a value may lie from its stored one before HasChanges counts it. It is the gap between 1
// and the next float, so near 1 a single rounding step is no change, while from 2 upwards one step
// already is.
const float kChangeTolerance = 1.1920929e-7f;  // 2^-23
// Set and ToString share this limit, so a Bool is shown as "true" exactly where Set would make it
// 1.
const float kBoolTolerance = 1e-10f;

}  // namespace

// --- values ---

TuningControl::CValue::CValue(float v, const CLeafInfo* pInfo, bool labelMode)
    : m_stored(v), m_value(v), m_pInfo(pInfo), m_showLabel(false), m_labelMode(labelMode) {
  // Looked up in the body because FindLabel reads m_value and m_pInfo, which must be set first. A
  // value that starts off every label is shown as a number.
  m_showLabel = labelMode && FindLabel() >= 0;
}

// Bounds a new value and leaves m_stored alone, which is how HasChanges can tell the two apart.
// The maximum is applied last and wins if the bounds cross. Each bound is the first argument of
// its call, so a NaN comes out as the bound. A Bool is reduced to 1 or 0 after that: 0.3 becomes
// 1.
void TuningControl::CValue::Set(float x) {
  m_value = x;
  if (m_pInfo->m_hasMin) m_value = std::max(m_pInfo->m_min, m_value);
  if (m_pInfo->m_hasMax) m_value = std::min(m_pInfo->m_max, m_value);
  if (m_pInfo->m_type == Bool) m_value = std::fabs(m_value) > kBoolTolerance ? 1.0f : 0.0f;
}

// A label matches within half a unit of the last digit kept: a precision of -2 gives 0.005, so
// 1.004 matches a label at 1 and 1.006 does not. The first match in list order wins, and -1 means
// none.
int TuningControl::CValue::FindLabel() const {
  float tolerance = std::pow(10.0f, static_cast<float>(m_pInfo->m_precision)) * 0.5f;
  const std::vector<CLabel>& labels = m_pInfo->m_labels;
  for (size_t i = 0; i < labels.size(); ++i)
    if (std::fabs(labels[i].m_value - m_value) < tolerance) return static_cast<int>(i);
  return -1;
}

// Text being edited goes before the label, and the label before the number. "--Undefined--"
// appears when a value that is shown by label has moved away from all of them.
std::string TuningControl::CValue::ToString() const {
  if (!m_editText.empty()) return m_editText;
  if (m_showLabel) {
    int label = FindLabel();
    return label >= 0 ? m_pInfo->m_labels[label].m_name : "--Undefined--";
  }
  switch (m_pInfo->m_type) {
    case Int: return TruncatedInteger(m_value);
    case Bool: return std::fabs(m_value) > kBoolTolerance ? "true" : "false";
    default: return FixedDecimal(m_value, 10);
  }
}

// --- branches ---

bool TuningControl::CBranch::IsCommented() const {
  // The root is exempt, so a tree with every leaf commented still has a live root. Any other
  // branch without children counts as commented.
  if (m_isRoot) return false;
  for (const auto& [name, pBranch] : m_branches)
    if (!pBranch->IsCommented()) return false;
  for (const auto& [name, pLeaf] : m_leaves)
    if (!pLeaf->IsCommented()) return false;
  return true;
}

// A branch has no visibility of its own: one visible leaf at any depth shows all the branches
// above it, and a branch without leaves stays hidden.
bool TuningControl::CBranch::IsVisible() const {
  if (m_isRoot) return true;
  for (const auto& [name, pBranch] : m_branches)
    if (pBranch->IsVisible()) return true;
  for (const auto& [name, pLeaf] : m_leaves)
    if (pLeaf->IsVisible()) return true;
  return false;
}

// Only leaves carry the mark, so it is passed down to them, and IsCommented works it out again
// from there.
void TuningControl::CBranch::Comment() {
  for (auto& [name, pBranch] : m_branches) pBranch->Comment();
  for (auto& [name, pLeaf] : m_leaves) pLeaf->Comment();
}

void TuningControl::CBranch::SetFilterMatch(bool match) {
  for (auto& [name, pBranch] : m_branches) pBranch->SetFilterMatch(match);
  for (auto& [name, pLeaf] : m_leaves) pLeaf->SetFilterMatch(match);
}

TuningControl::CBranch* TuningControl::CBranch::FindBranch(const std::string& name) const {
  auto it = m_branchIndex.find(name);
  return it == m_branchIndex.end() ? nullptr : it->second;
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeaf(const std::string& name) const {
  auto it = m_leafIndex.find(name);
  return it == m_leafIndex.end() ? nullptr : it->second;
}

// An empty list of names gives this branch itself. The first name not found ends the walk with
// null.
TuningControl::CBranch* TuningControl::CBranch::FindBranchByPath(std::span<const std::string> names) {
  CBranch* pBranch = this;
  for (const std::string& name : names) {
    pBranch = pBranch->FindBranch(name);
    if (!pBranch) return nullptr;
  }
  return pBranch;
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeafByPath(std::span<const std::string> parts) {
  // Without this check the size less one would wrap around to a huge count.
  if (parts.empty()) return nullptr;
  CBranch* pBranch = FindBranchByPath(parts.first(parts.size() - 1));
  return pBranch ? pBranch->FindLeaf(parts.back()) : nullptr;
}

// Needs at least one part, the leaf's name. Missing branches are made on the way down, and a leaf
// that exists gets new data instead of a twin, so pointers to it stay good.
TuningControl::CLeaf& TuningControl::CBranch::CreateLeaf(std::span<const std::string> parts, const CLeafInfo& info,
                                                         const std::vector<float>& values) {
  CBranch* pBranch = this;
  for (const std::string& name : parts.first(parts.size() - 1)) {
    CBranch* pChild = pBranch->FindBranch(name);
    if (!pChild) {
      // The list owns the branch through a unique_ptr and the index holds a plain pointer to it.
      // The branch itself does not move when the list grows, but both must be changed together.
      pChild = pBranch->m_branches.emplace_back(name, std::make_unique<CBranch>()).second.get();
      pBranch->m_branchIndex.emplace(name, pChild);
    }
    pBranch = pChild;
  }
  CLeaf* pLeaf = pBranch->FindLeaf(parts.back());
  if (!pLeaf) {
    pLeaf = pBranch->m_leaves.emplace_back(parts.back(), std::make_unique<CLeaf>()).second.get();
    pBranch->m_leafIndex.emplace(parts.back(), pLeaf);
  }
  pLeaf->SetData(info, values);
  return *pLeaf;
}

bool TuningControl::CBranch::HasChanges() const {
  for (const auto& [name, pBranch] : m_branches)
    if (pBranch->HasChanges()) return true;
  for (const auto& [name, pLeaf] : m_leaves) {
    // Leaves that the filter hides do not count, even when their values differ.
    if (!pLeaf->GetFilterMatch()) continue;
    for (const CValue& value : pLeaf->GetValues())
      if (std::fabs(value.m_stored - value.m_value) > kChangeTolerance) return true;
  }
  return false;
}

// --- leaves ---

TuningControl::CLeaf::CLeaf() : m_values{CValue(0.0f, &m_info, true)} {}

void TuningControl::CLeaf::SetData(const CLeafInfo& info, const std::vector<float>& values) {
  // The info goes in and is corrected before any value is built, because each CValue points to
  // m_info and its constructor searches the labels with that precision.
  m_info = info;
  if (m_info.m_type == Int) {
    // Whole numbers cannot step or round below 1: a step exponent of -2 is raised to 0, a step of
    // 1.
    m_info.m_stepExponent = std::max(0, m_info.m_stepExponent);
    m_info.m_precision = std::max(0, m_info.m_precision);
  } else if (m_info.m_type == Bool) {
    m_info.m_stepExponent = 0;
    m_info.m_precision = 0;
  }
  // Rewritten in place: components hold pointers to the first value across reloads.
  while (m_values.size() > values.size()) m_values.pop_back();
  for (size_t i = 0; i < values.size(); ++i) {
    // A fresh CValue has equal stored and current values, so a reloaded leaf counts as unchanged.
    CValue value(values[i], &m_info, true);
    if (i < m_values.size())
      m_values[i] = value;
    else
      m_values.push_back(value);
  }
}
