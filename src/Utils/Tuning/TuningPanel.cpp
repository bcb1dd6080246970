// The panel's keys, name filter and value editing.

#include <boost/spirit/include/classic_core.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "Platform/Keyboard.h"
#include "Utils/Tuning/TuningControl.h"
#include "Utils/Tuning/TuningStructLoader.h"

namespace sp = boost::spirit::classic;

namespace {

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Just the name is upper-cased here, so a part holding lower-case letters would match nothing.
bool Contains(const std::string& name, const std::string& part) { return UpperCase(name).find(part) != std::string::npos; }

// An empty path gives no names, which makes SelectPath keep the current line. Empty names between
// dots are kept: "A..b" gives "A", "" and "b".
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  size_t begin = 0;
  for (size_t dot; (dot = path.find('.', begin)) != std::string::npos; begin = dot + 1)
    names.push_back(path.substr(begin, dot - begin));
  names.push_back(path.substr(begin));
  return names;
}

// Any key code that is an ASCII letter or digit, so the lower-case letters' codes (the numeric
// keypad's and F1 to F11) type lower-case letters, which no upper-cased name holds.
bool IsLetterOrDigit(unsigned key) { return key < 0x80 && std::isalnum(static_cast<int>(key)); }

float Power10(int exponent) { return std::pow(10.0f, static_cast<float>(exponent)); }

}  // namespace

// --- values ---

bool TuningControl::CValue::ParseEditText() {
  // With nothing typed the value and its label display stay as they are.
  if (m_editText.empty()) return false;
  // One number as a tuning line holds it, blanks around it allowed; text after it is reported
  // as the line parser reports it, and the number still counts.
  const char* begin = m_editText.c_str();
  const char* end = begin + m_editText.size();
  const char* first = begin;
  while (first != end && std::isspace(static_cast<unsigned char>(*first))) ++first;
  double number = 0;
  const sp::parse_info<const char*> parsed = sp::parse(first, end, sp::real_p[sp::assign_a(number)]);
  bool bWhole = false;
  if (parsed.hit) {
    // A number at the front is enough: "1.5-2" sets 1.5, reports the rest and returns false.
    // Without a number the value stays, yet the typed text is cleared all the same.
    Set(static_cast<float>(number));
    bWhole = !ReportTrailingText("ValueCandidate", begin, parsed.stop, end);
  }
  m_editText.clear();
  m_showLabel = false;
  return bWhole;
}

void TuningControl::CLeaf::StepValue(int element, int direction) {
  CValue& value = m_values[element];
  const std::vector<CLabel>& labels = m_info.m_labels;
  if (value.m_showLabel && !labels.empty()) {
    const int n = static_cast<int>(labels.size());
    // The remainder of a negative number is negative in C++, hence the added n. With 3 labels,
    // stepping back from label 0 gives (-1 + 3) % 3 = 2, the last one.
    const int next = ((value.FindLabel() + direction) % n + n) % n;
    value.Set(labels[next].m_value);
  } else {
    // The step is a power of ten: exponent 2 moves the value by 100, exponent 0 by 1.
    value.Set(value.m_value + Power10(m_info.m_stepExponent) * static_cast<float>(direction));
  }
}

void TuningControl::CLeaf::ChangeStep(int delta) {
  m_info.m_stepExponent += delta;
  // An Int's exponent stops at 0, so its smallest step is 1. A Bool's is put back to 0 on each
  // change, and a Float's has no limit here.
  if (m_info.m_type == Int) {
    m_info.m_stepExponent = std::max(0, m_info.m_stepExponent);
    m_info.m_precision = std::max(0, m_info.m_precision);
  } else if (m_info.m_type == Bool) {
    m_info.m_stepExponent = 0;
    m_info.m_precision = 0;
  }
}

// Elements are moved by assignment, never by inserting in the middle: components hold a
// pointer to the first value, which must stay where it is.
void TuningControl::CLeaf::InsertElement(int element) {
  // The new element goes after the given one; element -1, the array's header, puts it at the
  // front.
  const size_t at = static_cast<size_t>(element + 1);
  m_values.push_back(CValue(0.0f, &m_info, true));
  // Runs from the back so that each value is copied before it is overwritten. Inserting after
  // element 0 of a, b, c gives a, b, b, c here, and the next line turns it into a, 0, b, c.
  for (size_t i = m_values.size() - 1; i > at; --i) m_values[i] = m_values[i - 1];
  m_values[at] = CValue(0.0f, &m_info, true);
}

void TuningControl::CLeaf::RemoveElement(int element) {
  // The last remaining element can't be removed, since callers read the front value afterwards.
  // The header's -1 is refused too.
  if (m_values.size() < 2 || element < 0 || static_cast<size_t>(element) >= m_values.size()) return;
  for (size_t i = static_cast<size_t>(element); i + 1 < m_values.size(); ++i) m_values[i] = m_values[i + 1];
  m_values.pop_back();
}

// --- filter ---

void TuningControl::CBranch::SetOpenRecursive(bool open) {
  // The root keeps its own state, so closing everything doesn't fold the whole list into one line.
  // The filter's marks aren't touched either, and branches they hold open stay open.
  if (!m_isRoot) m_open = open;
  for (auto& [name, pBranch] : m_branches) pBranch->SetOpenRecursive(open);
  for (auto& [name, pLeaf] : m_leaves) pLeaf->SetOpen(open);
}

void TuningControl::CBranch::ClearOpenedByFilter() {
  m_openedByFilter = false;
  for (auto& [name, pBranch] : m_branches) pBranch->ClearOpenedByFilter();
}

// Each name is used up by the first branch on the way down that contains it, and branches that
// don't match are passed through with all names left. With "GFX.FOG", FOG is looked for at any
// depth below a branch containing GFX. Once no names are left, the branch reached is the match.
void TuningControl::CBranch::MarkFilter(std::span<const std::string> names) {
  if (names.empty()) {
    SetFilterMatch(true);
    return;
  }
  for (auto& [name, pBranch] : m_branches) {
    if (Contains(name, names[0])) {
      pBranch->MarkFilter(names.subspan(1));
      // Marking the direct parent is enough, because IsOpenedByFilter searches downwards and so
      // opens the ancestors as well.
      if (names.size() == 1) m_openedByFilter = true;
    } else {
      pBranch->MarkFilter(names);
    }
  }
  for (auto& [name, pLeaf] : m_leaves) {
    // A leaf has nothing below it, so it can match just the last name. The result is set either
    // way, which removes a match left by an earlier filter.
    const bool match = names.size() == 1 && Contains(name, names[0]);
    pLeaf->SetFilterMatch(match);
    if (match) m_openedByFilter = true;
  }
}

void TuningControl::ApplyFilter() {
  // The text reads as {[name] "."}, a last name without its "." included; it stops at anything
  // else.
  std::vector<std::string>& parts = m_filter.m_parts;
  parts.clear();
  const std::string& text = m_filter.m_text;
  for (size_t i = 0; i < text.size();) {
    size_t end = i;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    // Empty names are dropped, so ".A" and "A" both give the one part "A".
    if (end > i) parts.push_back(text.substr(i, end - i));
    if (end == text.size() || text[end] != '.') break;
    i = end + 1;
  }
  // MarkFilter sets opening marks but doesn't remove them, so the old ones must go first.
  m_root.ClearOpenedByFilter();
  m_root.MarkFilter(parts);

  const bool endsWithDot = !text.empty() && text.back() == '.';
  std::string rebuilt;
  for (const std::string& part : parts) rebuilt += (rebuilt.empty() ? "" : ".") + part;
  // The final dot is put back because the parts don't hold it. Without it, typing "GFX", "." and
  // "F" would end as "GFXF" and not "GFX.F".
  if (endsWithDot) rebuilt += ".";
  m_filter.m_text = rebuilt;
}

// --- keys ---

void TuningControl::OnKeyDown(unsigned key) {
  float* pEnableDraw = GetValuePtr("Tuning.EnableDraw");
  // While drawing is off, every key but X is ignored.
  if (*pEnableDraw == 0.0f && key != 'X') return;

  CLeaf* pLeaf = m_pCurrentNode && m_pCurrentNode->GetType() == 1 ? static_cast<CLeaf*>(m_pCurrentNode) : nullptr;
  const bool isArray = pLeaf && pLeaf->GetInfo().m_isArray;
  const int element = m_currentElement;
  auto typeFilter = [&](char c) {
    m_filter.m_text += c;
    ApplyFilter();
    MoveCursor(0);
  };
  // Passes on the first value whichever element was edited. It uses pLeaf unchecked, so it may be
  // called just where the cursor is known to be on a leaf.
  auto notify = [&] {
    pLeaf->Uncomment();
    SetValue(m_currentPath, pLeaf->GetValues().front().m_value);
  };
  // A changed filter renumbers the lines, so the cursor is found again by path and element, not by
  // line number.
  auto reselect = [&] { SelectPath(SplitPath(m_currentPath), m_currentElement); };

  // The return below keeps letters typed with Control from also acting as commands such as W or S.
  if (GetKeyState(VK_CONTROL) < 0) {
    if (IsLetterOrDigit(key)) typeFilter(static_cast<char>(key));
    else if (key == VK_OEM_PERIOD) typeFilter('.');
    else if (key == VK_OEM_MINUS) typeFilter('_');
    return;
  }
  if (GetKeyState(VK_SHIFT) < 0) {
    if (key != VK_DELETE || !m_pCurrentNode) return;
    // On an array element Shift+Delete removes that element; on any other line it comments the
    // node out.
    if (isArray && element >= 0) {
      pLeaf->RemoveElement(element);
      notify();
    } else {
      m_pCurrentNode->Comment();
    }
    MoveCursor(0);
    return;
  }

  const bool onElement = pLeaf && element >= 0;
  switch (key) {
    case 'A': MoveCursor(1); break;
    case 'Q': MoveCursor(-1); break;
    case VK_TAB:
      // Branches and array headers fold; a single value or an array element has nothing to fold.
      if (m_pCurrentNode && (m_pCurrentNode->GetType() == 0 || (isArray && element == -1))) {
        m_pCurrentNode->SetOpen(!m_pCurrentNode->IsOpen());
        MoveCursor(0);
      }
      break;
    case VK_F5:
    case VK_F6:
      m_root.SetOpenRecursive(key == VK_F5);
      // Old line numbers mean nothing after such a change, so the cursor returns to the root.
      m_currentLine = 0;
      MoveCursor(0);
      break;
    case VK_RETURN:
      if (onElement) {
        pLeaf->Uncomment();
        pLeaf->GetValues()[element].ParseEditText();
        notify();
      }
      break;
    case 'W':
    case 'S':
      if (onElement) {
        pLeaf->StepValue(element, key == 'W' ? 1 : -1);
        notify();
      }
      break;
    case 'N':
      if (onElement) {
        CValue& value = pLeaf->GetValues()[element];
        // Labels can be switched on just for a leaf that has some, but can be switched off at any
        // time.
        value.m_showLabel = !value.m_showLabel && !pLeaf->GetInfo().m_labels.empty();
        notify();
      }
      break;
    case 'E':
    case 'D':
      if (pLeaf) pLeaf->ChangeStep(key == 'E' ? 1 : -1);
      break;
    case VK_ADD:
      if (isArray && pLeaf->IsOpen()) {
        pLeaf->InsertElement(element);
        notify();
        // The new element is one line below the cursor, whether that was on the header or on an
        // element.
        MoveCursor(1);
      }
      break;
    case 'I': m_showDetails = !m_showDetails; break;
    case 'X':
      *pEnableDraw = *pEnableDraw == 0.0f ? 1.0f : 0.0f;
      SetValue("Tuning.EnableDraw", *pEnableDraw);
      break;
    case 'Z': {
      float* pBackground = GetValuePtr("Tuning.EnableBackground");
      *pBackground = *pBackground == 0.0f ? 1.0f : 0.0f;
      break;
    }
    case VK_BACK:
      if (!m_filter.m_text.empty()) {
        m_filter.m_text.pop_back();
        ApplyFilter();
      }
      // Runs even when the filter was already empty, which reopens the branches above the cursor's
      // node.
      reselect();
      break;
    case VK_DELETE:
      m_filter.m_text.clear();
      ApplyFilter();
      reselect();
      break;
    default: {
      // Typed characters gather in the element's edit text and change its value when Return parses
      // them. A 0 means the key types nothing.
      char typed = key >= '0' && key <= '9' ? static_cast<char>(key)
                   : key == VK_OEM_MINUS || key == VK_SUBTRACT ? '-'
                   : key == VK_OEM_PERIOD ? '.'
                                          : 0;
      if (typed && onElement) {
        pLeaf->Uncomment();
        pLeaf->GetValues()[element].m_editText += typed;
      }
    }
  }
}
