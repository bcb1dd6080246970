#pragma once
// A least-used random chooser: every item is chosen once before any is chosen twice, the item
// chosen last never comes again while another is allowed, and ties break with rand().

#include "Platform/CRT.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

template <class T>
class CRandomSelector {
 public:
  // Appends an item with no uses; forgets the last choice.
  void Add(const T& item) {
    m_items.push_back(item);
    m_useCounts.push_back(0);
    m_current = -1;
  }

  // The least-used indices that are not excluded and not the last choice; the last choice
  // alone when nothing else is allowed. One buffer per item type, reused by the next call.
  const std::vector<std::int32_t>& GetCandidates() {
    static std::vector<std::int32_t> s_candidates;
    s_candidates.clear();
    m_excluded.push_back(m_current);
    std::int32_t lowest = INT_MAX;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(m_useCounts.size()); ++i) {
      if (std::find(m_excluded.begin(), m_excluded.end(), i) != m_excluded.end()) continue;
      if (m_useCounts[i] < lowest) {
        lowest = m_useCounts[i];
        s_candidates.clear();
        s_candidates.push_back(i);
      } else if (m_useCounts[i] == lowest) {
        s_candidates.push_back(i);
      }
    }
    if (s_candidates.empty() && m_current != -1) s_candidates.push_back(m_current);
    m_excluded.pop_back();
    return s_candidates;
  }

  // Chooses a candidate at random (any item when there is none) and counts its use; nothing
  // is chosen (current -1) when there are no items.
  void Pick() {
    const std::vector<std::int32_t>& candidates = GetCandidates();
    if (!candidates.empty())
      m_current = candidates[rand() % static_cast<int>(candidates.size())];
    else
      m_current = m_items.empty() ? -1 : rand() % static_cast<int>(m_items.size());
    if (m_current >= 0 && m_current < static_cast<std::int32_t>(m_useCounts.size())) ++m_useCounts[m_current];
  }

  // Whether index is on the excluded list.
  bool IsExcluded(std::int32_t index) const {
    return std::find(m_excluded.begin(), m_excluded.end(), index) != m_excluded.end();
  }

  std::vector<T> m_items;
  std::vector<std::int32_t> m_useCounts;  // one per item
  std::int32_t m_current = -1;            // the last choice, -1 for none
  std::vector<std::int32_t> m_excluded;   // indices not to choose
};
