// The registry form of the settings tree: every slot a REG_SZ value "<type digit>: <value>",
// every subtree a subkey.

#include "Settings/Node.h"

#include "Platform/Errors.h"
#include "Platform/NumberText.h"
#include "Platform/Registry.h"
#include "Utils/Helpers.h"

#include <cstdlib>
#include <cstring>

namespace {

// Name and data buffers of the reader: longer names and value texts are skipped.
constexpr DWORD kBufferSize = 2048;

// Subkeys deeper than this below the key read are skipped: far deeper than the settings ever go,
// and shallow enough that a hive of any depth is read on a small stack.
constexpr int kMaxKeyDepth = 32;

// Closes the key on every return.
class CKeyCloser {
 public:
  explicit CKeyCloser(HKEY key) : m_hKey(key) {}
  CKeyCloser(const CKeyCloser&) = delete;
  CKeyCloser& operator=(const CKeyCloser&) = delete;
  ~CKeyCloser() { RegCloseKey(m_hKey); }

 private:
  HKEY m_hKey;
};

// The value text of a float, integer or string slot.
std::string FormatValueText(const NodeValue& value) {
  std::string text = std::to_string(value.GetType()) + ": ";
  switch (value.GetType()) {
    case NodeValue::TYPE_FLOAT:
      // "%f" of the widened float, free of the process locale (the dialog's toolkit sets it).
      text += FixedDecimal(value.GetFloat(), 6);
      break;
    case NodeValue::TYPE_INT:
      text += std::to_string(value.GetInt());
      break;
    default:
      text += value.GetString().c_str();
      break;
  }
  return text;
}

bool IsScanfSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The slot a value text stands for; false for data that is not a value text of ours (the
// installer's "AppPath", the crash reporter's date) and for numbers that do not parse, which
// then leave the slot's old value.
bool ParseValueText(const std::string& data, NodeValue& out) {
  if (data.size() < 3 || data[0] < '1' || data[0] > '3' || data[1] != ':' || data[2] != ' ') return false;
  // As "%u: %[^\t]": any whitespace after the colon is skipped; the text ends at a tab.
  std::string::size_type begin = 2;
  while (begin < data.size() && IsScanfSpace(data[begin])) ++begin;
  std::string text = data.substr(begin, data.find('\t', begin) - begin);
  switch (data[0]) {
    case '1': {
      char* end = nullptr;
      float f = platform::ReadFloat(text.c_str(), &end);
      if (end == text.c_str()) return false;
      out = NodeValue(f);
      return true;
    }
    case '2': {
      // "%i": a sign, then "0x" for hexadecimal or a leading "0" for octal; kept to 32 bits.
      char* end = nullptr;
      long long n = std::strtoll(text.c_str(), &end, 0);
      if (end == text.c_str()) return false;
      out = NodeValue(static_cast<int>(static_cast<unsigned long long>(n)));
      return true;
    }
    default:
      out = NodeValue(text);
      return true;
  }
}

}  // namespace

bool Node::SaveToRegistry(HKEY root, const std::string& subkey, const Node* unchanged) const {
  REGSAM access = KEY_SET_VALUE | (m_bUse64BitView ? KEY_WOW64_64KEY : 0);
  HKEY key = nullptr;
  char noClass[] = "";
  if (RegCreateKeyExA(root, subkey.c_str(), 0, noClass, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  CKeyCloser closer(key);
  for (const auto& [name, value] : m_values) {
    switch (value.GetType()) {
      case NodeValue::TYPE_NODE: {
        const Node* before = nullptr;
        if (unchanged) {
          auto it = unchanged->m_values.find(name);
          if (it != unchanged->m_values.end()) before = it->second.GetChild();
        }
        if (!value.GetChild()->SaveToRegistry(key, name, before)) return false;
        continue;
      }
      case NodeValue::TYPE_NONE:
        continue;
      case NodeValue::TYPE_STRING:
        if (value.GetString().empty()) continue;
        break;
    }
    std::string text = FormatValueText(value);
    if (unchanged) {
      auto it = unchanged->m_values.find(name);
      if (it != unchanged->m_values.end() && it->second.GetType() == value.GetType() &&
          FormatValueText(it->second) == text)
        continue;
    }
    if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<DWORD>(text.size())) != ERROR_SUCCESS)
      return false;
  }
  RegFlushKey(key);
  return true;
}

bool Node::LoadFromRegistry(HKEY root, const std::string& subkey) { return LoadFromRegistry(root, subkey, 0); }

bool Node::LoadFromRegistry(HKEY root, const std::string& subkey, int depth) {
  REGSAM access = KEY_READ | (m_bUse64BitView ? KEY_WOW64_64KEY : 0);
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, access, &key) != ERROR_SUCCESS) return false;
  CKeyCloser closer(key);

  char className[200];
  DWORD classLength = sizeof(className);
  DWORD valueCount = 0;
  if (RegQueryInfoKeyA(key, className, &classLength, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;

  char name[kBufferSize];
  // Subkeys first, so that a value and a subkey of one name end as the value.
  for (DWORD index = 0; depth < kMaxKeyDepth && RegEnumKeyA(key, index, name, kBufferSize) == ERROR_SUCCESS; ++index) {
    Node* child;
    try {
      if (!HasValue(name, NodeValue::TYPE_NODE)) Get(name) = NodeValue(new Node);
      child = Get(name).GetChild();
    } catch (const KeyNotFound&) {
      continue;  // the name runs through a leaf of the tree
    }
    if (!child->LoadFromRegistry(key, name, depth + 1)) return false;
  }

  BYTE data[kBufferSize];
  for (DWORD index = 0; index < valueCount; ++index) {
    DWORD nameLength = kBufferSize;
    DWORD dataLength = kBufferSize;
    if (RegEnumValueA(key, index, name, &nameLength, nullptr, nullptr, data, &dataLength) != ERROR_SUCCESS)
      continue;
    // Texts are stored without their terminating zero; the buffer must still have room for one.
    const char* text = reinterpret_cast<const char*>(data);
    std::string value(text, strnlen(text, dataLength));
    if (value.size() >= kBufferSize) continue;
    NodeValue slot;
    if (!ParseValueText(value, slot)) continue;
    try {
      Get(name) = std::move(slot);
    } catch (const KeyNotFound&) {
    }
  }
  return true;
}
