/*
 * Resolves "/"-separated paths through nested maps: a step splits off the head, looks it up in the
 * current node and descends into the subtree that slot owns. Get creates what is missing on its
 * way, HasValue only looks. The typed getters test the type code first, so a slot read as another
 * type gives zero, false, an empty string or null. Ownership runs downwards, so replacing a slot
 * also destroys the subtree under it.
 */
#include "Settings/Node.h"

#include "Utils/Helpers.h"

#include <utility>

namespace {

// Splits path at its first "/" into head and rest; without one the rest is empty.
void SplitPath(const std::string& path, std::string& head, std::string& rest) {
  std::string::size_type slash = path.find('/');
  if (slash == std::string::npos) {
    head = path;
    rest.clear();
  } else {
    head = path.substr(0, slash);
    // "a/b/c" gives "a" and "b/c"; "a/" leaves the rest empty, so the lookups treat it just like
    // "a".
    rest = path.substr(slash + 1);
  }
}

}  // namespace

NodeValue::NodeValue() = default;
NodeValue::NodeValue(int value) : m_nValue(value), m_type(TYPE_INT) {}
NodeValue::NodeValue(float value) : m_fValue(value), m_type(TYPE_FLOAT) {}
NodeValue::NodeValue(const std::string& value) : m_strValue(value), m_type(TYPE_STRING) {}
NodeValue::NodeValue(const char* value) : m_strValue(value), m_type(TYPE_STRING) {}
NodeValue::NodeValue(Node* child) : m_pChild(child), m_type(TYPE_NODE) {}
NodeValue::~NodeValue() = default;

NodeValue::NodeValue(NodeValue&& other) noexcept { *this = std::move(other); }

NodeValue& NodeValue::operator=(NodeValue&& other) noexcept {
  if (this == &other) return *this;
  // The source may live inside the subtree this slot drops, so everything is taken from it
  // before that subtree goes.
  std::unique_ptr<Node> old = std::move(m_pChild);
  m_pChild = std::move(other.m_pChild);
  m_fValue = other.m_fValue;
  m_nValue = other.m_nValue;
  m_strValue = std::move(other.m_strValue);
  other.m_strValue.clear();
  m_type = other.m_type;
  // The pointer has moved away, and a slot still typed as a subtree would hand out a null child to
  // code that follows it unchecked.
  if (m_type == TYPE_NODE) other.m_type = TYPE_NONE;
  return *this;
}

int NodeValue::GetInt() const { return m_type == TYPE_INT ? m_nValue : 0; }
unsigned NodeValue::GetUInt() const { return m_type == TYPE_INT ? static_cast<unsigned>(m_nValue) : 0u; }
bool NodeValue::GetBool() const { return m_type == TYPE_INT && m_nValue != 0; }
float NodeValue::GetFloat() const { return m_type == TYPE_FLOAT ? m_fValue : 0.0f; }
std::string NodeValue::GetString() const { return m_type == TYPE_STRING ? m_strValue : std::string(); }
Node* NodeValue::GetChild() const { return m_type == TYPE_NODE ? m_pChild.get() : nullptr; }

Node::Node() : m_bUse64BitView(IsWow64()) {}

// Slots destroy their subtrees with them, depth first.
Node::~Node() = default;

NodeValue& Node::Get(const std::string& path) {
  Node* node = this;
  std::string head, rest = path;
  for (;;) {
    SplitPath(std::string(rest), head, rest);
    auto it = node->m_values.find(head);
    if (it == node->m_values.end()) {
      if (rest.empty()) return node->m_values.emplace(head, NodeValue()).first->second;
      // From the first missing segment on, the nodes are new and empty, so the throw below can
      // only come before anything was created. On an empty tree "a/b" makes the subtree "a", then
      // the unassigned slot "b" in it.
      it = node->m_values.emplace(head, NodeValue(new Node)).first;
    } else if (rest.empty()) {
      return it->second;
    } else if (it->second.GetType() != NodeValue::TYPE_NODE) {
      throw KeyNotFound();
    }
    node = it->second.GetChild();
  }
}

NodeValue& Node::GetOr(const std::string& path, const std::string& fallback) {
  NodeValue& value = Get(path);
  // A subtree at path counts as assigned too and is returned.
  if (value.GetType() != NodeValue::TYPE_NONE) return value;
  return Get(fallback);
}

bool Node::HasValue(const std::string& path, unsigned type) const {
  const Node* node = this;
  std::string head, rest = path;
  for (;;) {
    SplitPath(std::string(rest), head, rest);
    auto it = node->m_values.find(head);
    if (it == node->m_values.end()) return false;
    // A slot that Get created but nobody assigned matches TYPE_NONE only.
    if (rest.empty()) return it->second.GetType() == type;
    if (it->second.GetType() != NodeValue::TYPE_NODE) return false;
    node = it->second.GetChild();
  }
}
