// The text-file form of the settings tree: per slot its path, its type digit and its value, one
// line each.

#include "Settings/Node.h"

#include "Platform/Paths.h"

#include <fstream>
#include <limits>

namespace {

// Paths and strings longer than this end the reading.
constexpr std::streamsize kLineSize = 200;

void DropRestOfLine(std::istream& in) { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

}  // namespace

void Node::SaveToStream(std::ostream& out, const std::string& prefix) const {
  for (const auto& [name, value] : m_values) {
    if (value.GetType() == NodeValue::TYPE_NODE) {
      value.GetChild()->SaveToStream(out, prefix + name + "/");
      continue;
    }
    out << prefix << name << '\n' << value.GetType() << '\n';
    switch (value.GetType()) {
      case NodeValue::TYPE_FLOAT: out << value.GetFloat() << '\n'; break;
      case NodeValue::TYPE_INT: out << value.GetInt() << '\n'; break;
      case NodeValue::TYPE_STRING: out << value.GetString() << '\n'; break;
    }
  }
}

bool Node::SaveToFile(const std::string& path) const {
  std::ofstream out(platform::HostPath(path), std::ios::out | std::ios::trunc);
  if (!out) return false;
  out.imbue(std::locale::classic());
  SaveToStream(out, "");
  return true;
}

bool Node::LoadFromFile(const std::string& path) {
  std::ifstream in(platform::HostPath(path));
  if (!in) return false;
  in.imbue(std::locale::classic());
  char line[kLineSize];
  while (in.getline(line, kLineSize)) {
    std::string slotPath = line;
    int type = 0;
    if (!(in >> type)) break;
    DropRestOfLine(in);
    NodeValue value;
    if (type == int(NodeValue::TYPE_FLOAT)) {
      float f;
      if (!(in >> f)) break;
      DropRestOfLine(in);
      value = NodeValue(f);
    } else if (type == int(NodeValue::TYPE_INT)) {
      int n;
      if (!(in >> n)) break;
      DropRestOfLine(in);
      value = NodeValue(n);
    } else if (type == int(NodeValue::TYPE_STRING)) {
      if (!in.getline(line, kLineSize)) break;
      value = NodeValue(line);
    } else {
      continue;
    }
    try {
      Get(slotPath) = std::move(value);
    } catch (const KeyNotFound&) {
      // a path through a leaf of the tree: the slot cannot exist, the file goes on
    }
  }
  return true;
}
