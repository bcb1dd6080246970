// Key look-ups, bindings and rewrite rules of the tuning tree.

#include "Utils/Tuning/TuningControl.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

#include "Utils/Tuning/TuningStructLoader.h"

// Resolves dotted keys to leaves of one tree and calls the callbacks registered under those keys.
// Splitting a key fills one shared list of names, which the tree walks to find or create the leaf.
// Bindings lie in five multimaps, one for each number of keys. Registering enters the record
// first, then touches the leaves and calls back with their values; later firings look records up
// by key. Rewrite rules move single-key records to new keys and comment the leaves left behind.
TuningControl::TuningControl() : m_pLoader(std::make_unique<CStructLoader>(m_root, 2)) {}

// Defined here because destroying the unique_ptr needs the complete CStructLoader, which the
// header only declares.
TuningControl::~TuningControl() = default;

// The result refers to m_keyParts, so the next call overwrites it. "A..B" gives "A" and "B", ".A"
// gives "" and "A", and an empty key gives one empty name, so the list is never empty, as
// CreateLeaf requires.
const std::vector<std::string>& TuningControl::SplitKey(const std::string& key) {
  m_keyParts.clear();
  std::string name;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] != '.') {
      name += key[i];
      continue;
    }
    m_keyParts.push_back(std::move(name));
    name.clear();
    while (i + 1 < key.size() && key[i + 1] == '.') ++i;
  }
  m_keyParts.push_back(std::move(name));
  return m_keyParts;
}

TuningControl::CLeaf& TuningControl::FindOrCreateLeaf(const std::string& key) {
  const std::vector<std::string>& parts = SplitKey(key);
  if (CLeaf* pLeaf = m_root.FindLeafByPath(parts)) return *pLeaf;
  return m_root.CreateLeaf(parts, CLeafInfo(), {0.0f});
}

bool TuningControl::Exists(const std::string& key) { return m_root.FindLeafByPath(SplitKey(key)) != nullptr; }

float* TuningControl::GetValuePtr(const std::string& key) {
  CLeaf& leaf = FindOrCreateLeaf(key);
  leaf.Uncomment();
  CValue& first = leaf.GetValues().front();
  first.m_used = true;
  return &first.m_value;
}

float* TuningControl::GetValuePtrWithDefault(const std::string& key, float d) {
  // Only m_value takes d, so m_stored keeps 0 and a nonzero d can count as a change. An existing
  // leaf, even a commented one, keeps its value and d is ignored.
  if (!Exists(key)) FindOrCreateLeaf(key).GetValues().front().m_value = d;
  return GetValuePtr(key);
}

float TuningControl::Touch(const std::string& key) { return *GetValuePtr(key); }

// --- bindings ---

template <size_t N> TuningControl::CTable<N>& TuningControl::Table() {
  // The tables differ in type, so the choice must be made at compile time; a plain if would not
  // compile.
  if constexpr (N == 2) return m_bindings2;
  else if constexpr (N == 3) return m_bindings3;
  else if constexpr (N == 4) return m_bindings4;
  else return m_bindings5;
}

template <size_t N> void TuningControl::Call(const CBinding<N>& binding) {
  std::array<float, N> values;
  // Touch also uncomments, so firing a record through one key brings back the commented leaves of
  // its other keys.
  for (size_t i = 0; i < N; ++i) values[i] = Touch(binding.m_keys[i]);
  std::apply(binding.m_callback, values);
}

template <size_t N>
void TuningControl::BindN(const std::array<std::string, N>& keys, const typename CCallbackOf<N>::Type& callback) {
  CBinding<N> binding{callback, keys, m_pBindingOwner};
  // Each key gets its own copy of the record; a key given twice gets two.
  for (const std::string& key : keys) Table<N>().emplace(key, binding);
  // Missing leaves are appended to their branches in this order, so running it forwards would
  // change the tree's order.
  for (size_t i = N; i-- > 0;) Touch(keys[i]);
  std::array<float, N> values;
  for (size_t i = 0; i < N; ++i) values[i] = FindOrCreateLeaf(keys[i]).GetValues().front().m_value;
  std::apply(callback, values);
}

void TuningControl::Bind(const std::string& key, const CCallback1& callback) {
  m_bindings1.emplace(key, CSingleBinding{callback, m_pBindingOwner});
  float value = Touch(key);
  callback(value);
}

void TuningControl::Bind2(const std::string& key1, const std::string& key2, const CCallback2& callback) {
  BindN<2>({key1, key2}, callback);
}

void TuningControl::Bind3(const std::string& key1, const std::string& key2, const std::string& key3,
                          const CCallback3& callback) {
  BindN<3>({key1, key2, key3}, callback);
}

void TuningControl::Bind4(const std::string& key1, const std::string& key2, const std::string& key3,
                          const std::string& key4, const CCallback4& callback) {
  BindN<4>({key1, key2, key3, key4}, callback);
}

void TuningControl::Bind5(const std::string& key1, const std::string& key2, const std::string& key3,
                          const std::string& key4, const std::string& key5, const CCallback5& callback) {
  BindN<5>({key1, key2, key3, key4, key5}, callback);
}

void TuningControl::FireMultiKey(const std::string& key) {
  // Callbacks run while the table is being walked. Adding a binding keeps multimap iterators
  // valid, but erasing the running record would break the loop.
  auto fire = [&](auto& table) {
    auto [begin, end] = table.equal_range(key);
    for (auto it = begin; it != end; ++it) Call(it->second);
  };
  fire(m_bindings2);
  fire(m_bindings3);
  fire(m_bindings4);
  fire(m_bindings5);
}

void TuningControl::SetValue(const std::string& key, float v) {
  // The handler takes v by reference, so it must run before the single-key callbacks for them to
  // get its result.
  if (m_pChangeHandler) m_pChangeHandler->OnTuningChanged(key, v);
  auto [begin, end] = m_bindings1.equal_range(key);
  for (auto it = begin; it != end; ++it) it->second.m_callback(v);
  FireMultiKey(key);
}

void TuningControl::FireBindings(const std::string& key) {
  auto [begin, end] = m_bindings1.equal_range(key);
  // The leaf is read again for each callback, so a value written by one reaches the next.
  for (auto it = begin; it != end; ++it) it->second.m_callback(FindOrCreateLeaf(key).GetValues().front().m_value);
  FireMultiKey(key);
}

void TuningControl::FireAllBindings() {
  for (auto& [key, binding] : m_bindings1) binding.m_callback(Touch(key));
  auto fire = [&](auto& table) {
    for (auto& [key, binding] : table) Call(binding);
  };
  fire(m_bindings2);
  fire(m_bindings3);
  fire(m_bindings4);
  fire(m_bindings5);
}

// --- rewrite rules ---

std::string TuningControl::MapKey(const std::string& key) const {
  // Rules are tried in the order they were added and the first match decides. With pattern
  // "Fog\.(.*)" and format "Mist.\1", "Fog.Start" becomes "Mist.Start".
  for (const CRewriteRule& rule : m_rewriteRules) {
    std::smatch match;
    if (!std::regex_match(key, match, rule.m_pattern)) continue;
    std::string result;
    const std::string& format = rule.m_format;
    for (size_t i = 0; i < format.size(); ++i) {
      char c = format[i];
      if (c == '&') {
        result += match.str(0);
      } else if (c != '\\') {
        // The increment in the next test steps past the backslash; a backslash ending the format
        // is dropped.
        result += c;
      } else if (++i == format.size()) {
        break;
      } else if (std::isdigit(static_cast<unsigned char>(format[i]))) {
        // One digit only: "\12" is group 1 followed by "2". A group the pattern lacks adds
        // nothing.
        size_t group = static_cast<size_t>(format[i] - '0');
        if (group < match.size()) result += match.str(group);
      } else {
        result += format[i];
      }
    }
    return result;
  }
  return std::string();
}

void TuningControl::RebindByPattern(const std::string& pattern, const std::string& format) {
  const bool known = std::any_of(m_rewriteRules.begin(), m_rewriteRules.end(), [&](const CRewriteRule& rule) {
    return rule.m_text == pattern && rule.m_format == format;
  });
  // Scenes add their rule at every effect reload; a copy would never win a MapKey, only grow the list.
  if (!known) m_rewriteRules.push_back({std::regex(pattern, std::regex::ECMAScript), pattern, format});

  // Moves are gathered first, since entries added during the walk could be visited and mapped
  // again.
  std::vector<std::pair<std::string, std::string>> moves;
  std::set<std::string> newKeys;
  for (const auto& [key, binding] : m_bindings1) {
    std::string newKey = MapKey(key);
    if (newKey.empty()) continue;
    // A key with two bindings is listed twice; the first pass moves both and the second finds
    // none.
    moves.emplace_back(key, newKey);
    newKeys.insert(newKey);
  }
  for (const auto& [oldKey, newKey] : moves) {
    auto [begin, end] = m_bindings1.equal_range(oldKey);
    // Copied out because a new key sorting just after the old one would land inside the range
    // being walked.
    std::vector<CSingleBinding> bindings;
    for (auto it = begin; it != end; ++it) bindings.push_back(it->second);
    for (const CSingleBinding& binding : bindings) m_bindings1.emplace(newKey, binding);
    m_bindings1.erase(oldKey);
    FindOrCreateLeaf(oldKey).Comment();
  }
  // The set fires each target once, however many keys were mapped to it.
  for (const std::string& key : newKeys) {
    Touch(key);
    FireBindings(key);
  }
}

// Returning the old tag lets a caller restore it afterwards, so owners can nest.
const void* TuningControl::SetBindingOwner(const void* owner) {
  const void* previous = m_pBindingOwner;
  m_pBindingOwner = owner;
  return previous;
}

void TuningControl::DropBindings(const void* owner) {
  auto drop = [owner](auto& table) {
    // erase returns the following iterator, which keeps the walk valid. A null owner removes the
    // untagged bindings.
    for (auto it = table.begin(); it != table.end();) it = it->second.m_owner == owner ? table.erase(it) : std::next(it);
  };
  drop(m_bindings1);
  drop(m_bindings2);
  drop(m_bindings3);
  drop(m_bindings4);
  drop(m_bindings5);
}

size_t TuningControl::CountBindings(const std::string& key) const {
  return m_bindings1.count(key) + m_bindings2.count(key) + m_bindings3.count(key) + m_bindings4.count(key) +
         m_bindings5.count(key);
}
