#pragma once
// The settings tree: typed values addressed by "/"-separated paths, kept by both programs in one
// registry key (the contract between the front end and the renderer).

#include "Platform/Types.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <string>

class Node;

// One slot of the tree. A slot holding a subtree owns it.
class NodeValue {
 public:
  // Type codes; 1, 2 and 3 are also the digits of the registry value text.
  enum : unsigned { TYPE_NODE = 0, TYPE_FLOAT = 1, TYPE_INT = 2, TYPE_STRING = 3, TYPE_NONE = 4 };

  // A slot that nothing has assigned yet (type 4).
  NodeValue();
  NodeValue(int value);
  NodeValue(float value);
  NodeValue(const std::string& value);
  NodeValue(const char* value);
  // Takes ownership of the subtree.
  NodeValue(Node* child);
  NodeValue(NodeValue&& other) noexcept;
  NodeValue(const NodeValue&) = delete;
  NodeValue& operator=(const NodeValue&) = delete;
  ~NodeValue();

  // Takes the source's value, destroying this slot's old subtree. The source keeps its numbers
  // but loses its string and, when it held a subtree, becomes unassigned (type 4).
  NodeValue& operator=(NodeValue&& other) noexcept;

  // The type code.
  unsigned GetType() const { return m_type; }
  // The integer of a type-2 slot, else 0.
  int GetInt() const;
  // The integer of a type-2 slot read as unsigned, else 0.
  unsigned GetUInt() const;
  // True only for a type-2 slot holding a non-zero integer.
  bool GetBool() const;
  // The float of a type-1 slot, else 0.0.
  float GetFloat() const;
  // A copy of the string of a type-3 slot, else an empty string.
  std::string GetString() const;
  // The subtree of a type-0 slot, else null.
  Node* GetChild() const;

 private:
  std::unique_ptr<Node> m_pChild;
  float m_fValue = 0.0f;
  int m_nValue = 0;
  std::string m_strValue;  // text in the process's ANSI code page
  unsigned m_type = TYPE_NONE;
};

// One level of the settings tree; owns the subtrees of its slots.
class Node {
 public:
  // Thrown by Get when a path runs through a slot that is not a subtree.
  struct KeyNotFound {};

  // An empty tree.
  Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

  // The slot at path, created (with the subtrees leading to it) when missing. Throws KeyNotFound,
  // creating nothing, when the path runs through a slot that is not a subtree.
  NodeValue& Get(const std::string& path);
  // The slot at path unless it is still unassigned; then the slot at fallback. Both are created
  // when missing.
  NodeValue& GetOr(const std::string& path, const std::string& fallback);
  // True when path names an existing slot of the given type; creates nothing, never throws.
  bool HasValue(const std::string& path, unsigned type) const;
  // True when path names an existing subtree.
  bool HasBranch(const std::string& path) const { return HasValue(path, NodeValue::TYPE_NODE); }

  // Writes the tree below root\subkey as value texts and subkeys; deletes nothing. False when a
  // key cannot be created or a value cannot be written (what was written before stays).
  // With unchanged, a value whose text equals the one unchanged holds at the same path is not
  // written again (so a value another program wrote meanwhile stays).
  bool SaveToRegistry(HKEY root, const std::string& subkey, const Node* unchanged = nullptr) const;
  // Merges the value texts and subkeys below root\subkey into the tree; slots the key does not
  // mention keep their values, subkeys more than 32 levels below it are not read. False when the
  // key cannot be opened or queried.
  bool LoadFromRegistry(HKEY root, const std::string& subkey);
  // Writes every assigned slot as lines of path, type digit and value. False when the file
  // cannot be created.
  bool SaveToFile(const std::string& path) const;
  // Assigns the slots a SaveToFile file lists. False only when the file cannot be opened.
  bool LoadFromFile(const std::string& path);

 private:
  void SaveToStream(std::ostream& out, const std::string& prefix) const;
  // LoadFromRegistry for a key depth levels below the one first read.
  bool LoadFromRegistry(HKEY root, const std::string& subkey, int depth);

  std::map<std::string, NodeValue> m_values;  // keys compared byte by byte; saved in this order
  bool m_bUse64BitView;                        // adds KEY_WOW64_64KEY to every registry access
};
