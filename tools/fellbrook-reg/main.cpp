// fellbrook-reg: reads and changes the registry hives from the command line, in the manner of
// the platform's reg tool, so settings and maker-wide switches can be seen and set on Linux.

#include "TextForm.h"

#include "Platform/Autostart.h"
#include "Platform/ErrorString.h"
#include "Platform/Errors.h"
#include "Platform/Registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  fellbrook-reg query KEY [/v NAME | /ve] [/s]\n"
    "  fellbrook-reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  fellbrook-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  fellbrook-reg export KEY FILE [/y]\n"
    "  fellbrook-reg import FILE\n"
    "  fellbrook-reg execline COMMAND\n"
    "\n"
    "KEY is ROOT\\Sub\\Key with ROOT one of HKLM, HKCU, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER\n"
    "(quote it in the shell, for example 'HKLM\\Software\\Quillmere').\n"
    "TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY\n"
    "or REG_NONE. Texts are stored without a terminating zero, as the programs store theirs;\n"
    "REG_DWORD and REG_QWORD take decimal or 0x-prefixed numbers, REG_BINARY hexadecimal digits,\n"
    "REG_MULTI_SZ its texts separated by SEPARATOR (default \\0).\n"
    "/f and /y answer yes to every question. execline prints the Exec value of a desktop entry that\n"
    "starts COMMAND, a command line as the programs start them. The hives are kept in:\n";

constexpr char kNotFound[] = "ERROR: The system was unable to find the specified registry key or value.\n";

struct TypeName {
  const char* name;
  DWORD type;
};
// Read both ways: TypeText looks up a name by number, Add a number by name. REG_LINK and
// REG_DWORD_BIG_ENDIAN are here for showing only; Add refuses them.
constexpr TypeName kTypes[] = {
    {"REG_NONE", REG_NONE},         {"REG_SZ", REG_SZ},         {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY},     {"REG_DWORD", REG_DWORD},   {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN},
    {"REG_LINK", REG_LINK},         {"REG_MULTI_SZ", REG_MULTI_SZ}, {"REG_QWORD", REG_QWORD},
};

// Changes ASCII letters only, whatever the locale, and leaves other bytes alone. Commands,
// options, root names, types and value names are compared in this form, which makes those
// comparisons ignore case.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string TypeText(DWORD type) {
  for (const TypeName& t : kTypes)
    if (t.type == type) return t.name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", type);
  return text;
}

int Fail(const std::string& message) {
  std::fputs(("ERROR: " + message + "\n").c_str(), stderr);
  return 1;
}

int Fail(LONG code) {
  if (code == ERROR_FILE_NOT_FOUND) return std::fputs(kNotFound, stderr), 1;
  return Fail(std::string("The registry call failed with ") + DXGetErrorStringA(code) + ".");
}

// End of input counts as no, so a run with no input left does not overwrite or delete unless /f or
// /y was given. The flush is needed because the question ends without a line end.
bool Confirm(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

struct KeyPath {
  HKEY root = nullptr;
  std::string rootName;  // the long form, as output shows it
  std::string sub;

  std::string Full() const { return sub.empty() ? rootName : rootName + "\\" + sub; }
};

bool ParseKey(std::string_view text, KeyPath* out) {
  const std::size_t cut = text.find('\\');
  const std::string root = Upper(text.substr(0, cut));
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
    *out = {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", {}};
  } else if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
    *out = {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", {}};
  } else {
    return false;
  }
  if (cut != std::string_view::npos) out->sub = text.substr(cut + 1);
  while (!out->sub.empty() && out->sub.back() == '\\') out->sub.pop_back();
  return true;
}

// A key handle closed with its scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (m_key) RegCloseKey(m_key);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Use a Key for one open only: a second would overwrite the first handle without closing it.
  PHKEY Out() { return &m_key; }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

// Walks the values by index until the registry reports no more. Each takes two calls, one for
// name, type and size, one for the data. After an error *out holds the values read so far, so
// callers drop it.
LONG ReadValues(HKEY key, std::vector<fbreg::Value>* out) {
  out->clear();
  for (DWORD i = 0;; ++i) {
    std::vector<char> name(16384 + 1);
    // cch goes in as the buffer size and comes back as the name's length, so it has to be set anew
    // on every pass.
    DWORD cch = static_cast<DWORD>(name.size()), type = 0, size = 0;
    LONG r = RegEnumValueA(key, i, name.data(), &cch, nullptr, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    fbreg::Value v{std::string(name.data(), cch), type, std::string(size, '\0')};
    // The value may grow between the two calls; ask again with the size it has now.
    while ((r = RegQueryValueExA(key, name.data(), nullptr, &v.type, reinterpret_cast<LPBYTE>(v.data.data()), &size)) ==
           ERROR_MORE_DATA)
      v.data.resize(size);
    if (r != ERROR_SUCCESS) return r;
    v.data.resize(size);
    out->push_back(std::move(v));
  }
}

// Collects all names before returning, which lets DeleteTree remove keys afterwards without
// shifting the indexes of a running enumeration.
LONG ReadSubKeys(HKEY key, std::vector<std::string>* out) {
  out->clear();
  for (DWORD i = 0;; ++i) {
    std::vector<char> name(16384 + 1);
    DWORD cch = static_cast<DWORD>(name.size());
    const LONG r = RegEnumKeyExA(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    out->emplace_back(name.data(), cch);
  }
}

// Text for the screen, not for reading back: strings stop at the first zero byte, so values stored
// with and without a terminating zero look alike. Numbers whose size does not fit their type fall
// out of the switch to the plain hex dump.
std::string Shown(const fbreg::Value& v) {
  const std::string& d = v.data;
  char number[32];
  switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return d.substr(0, d.find('\0'));
    case REG_MULTI_SZ: {
      std::string out;
      std::size_t at = 0;
      // An empty text ends the list. For the bytes a, 0, b, 0, 0 this shows a\0b, with the zero
      // written as two characters. The min covers a last text without its zero; at then lands past
      // the end and stops the loop.
      while (at < d.size() && d[at] != '\0') {
        const std::size_t end = std::min(d.find('\0', at), d.size());
        if (!out.empty()) out += "\\0";
        out += d.substr(at, end - at);
        at = end + 1;
      }
      return out;
    }
    case REG_DWORD:
      if (d.size() == 4) {
        DWORD n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(d[i]);
        std::snprintf(number, sizeof number, "0x%x", n);
        return number;
      }
      break;
    case REG_QWORD:
      if (d.size() == 8) {
        unsigned long long n = 0;
        for (int i = 7; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(d[i]);
        std::snprintf(number, sizeof number, "0x%llx", n);
        return number;
      }
      break;
  }
  std::string hex;
  for (unsigned char c : d) {
    std::snprintf(number, sizeof number, "%02X", c);
    hex += number;
  }
  return hex;
}

void PrintValue(const fbreg::Value& v) {
  std::printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(), TypeText(v.type).c_str(), Shown(v).c_str());
}

// Options of one command: those that take an argument, and switches. Anything else is a
// positional argument (so a file named /tmp/x is not taken for an option).
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> switches;

  bool Has(const std::string& o) const { return values.count(o) || switches.count(o); }
};

// Starts at 2, after the program and the command. An unknown option ends up among the positional
// arguments, where the caller's count check can refuse it: query HKLM /x has two where one is
// allowed.
bool ParseArgs(int argc, char** argv, const std::set<std::string>& withValue, const std::set<std::string>& flags, Args* out) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // -v and /v both become /V. A lone / or - gives an empty o, which is in neither set.
    std::string o = a.size() > 1 && (a[0] == '/' || a[0] == '-') ? "/" + Upper(a.substr(1)) : "";
    if (withValue.count(o)) {
      if (i + 1 == argc || out->values.count(o)) return false;
      // The argument is taken as it stands, even if it looks like an option, so /d /f stores the
      // text /f.
      out->values[o] = argv[++i];
    } else if (flags.count(o)) {
      out->switches.insert(o);
    } else {
      out->positional.push_back(a);
    }
  }
  return true;
}

int Syntax(const char* command) {
  std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"fellbrook-reg %s /?\" for usage.\n", command);
  return 1;
}

// The value a command names: /v NAME, /ve (the default value) or nothing.
std::optional<std::string> ValueName(const Args& args) {
  // Three outcomes matter to callers: a name, an empty name for the default value, and nullopt for
  // no value named. /v with an empty argument means the default value as well.
  if (args.values.count("/V")) return args.values.at("/V");
  if (args.Has("/VE")) return std::string();
  return std::nullopt;
}

// Without /s it lists one key, or one value of it; with /s it walks the whole tree below. A named
// value is looked for among all values read, ignoring ASCII case.
int Query(int argc, char** argv) {
  Args args;
  KeyPath path;
  if (!ParseArgs(argc, argv, {"/V"}, {"/VE", "/S"}, &args) || args.positional.size() != 1 ||
      (args.Has("/V") && args.Has("/VE")))
    return Syntax("query");
  if (!ParseKey(args.positional[0], &path)) return Fail("Invalid key name.");
  const std::optional<std::string> only = ValueName(args);
  Key key;
  if (LONG r = RegOpenKeyExA(path.root, path.sub.c_str(), 0, KEY_READ, key.Out()); r != ERROR_SUCCESS) return Fail(r);

  if (!args.Has("/S")) {
    std::vector<fbreg::Value> values;
    if (LONG r = ReadValues(key.Get(), &values); r != ERROR_SUCCESS) return Fail(r);
    if (only) {
      const std::string wanted = Upper(*only);
      auto it = std::find_if(values.begin(), values.end(), [&](const fbreg::Value& v) { return Upper(v.name) == wanted; });
      if (it == values.end()) return Fail(ERROR_FILE_NOT_FOUND);
      std::printf("\n%s\n", path.Full().c_str());
      PrintValue(*it);
      std::printf("\n");
      return 0;
    }
    std::vector<std::string> subs;
    if (LONG r = ReadSubKeys(key.Get(), &subs); r != ERROR_SUCCESS) return Fail(r);
    std::printf("\n%s\n", path.Full().c_str());
    for (const fbreg::Value& v : values) PrintValue(v);
    std::printf("\n");
    for (const std::string& s : subs) std::printf("%s\\%s\n", path.Full().c_str(), s.c_str());
    return 0;
  }

  int matches = 0;
  const std::optional<std::string> wanted = only ? std::optional(Upper(*only)) : std::nullopt;
  // A std::function because the lambda has to call itself. It goes depth first, each key before
  // its subkeys, and the first error ends the whole walk with what was already printed left on the
  // screen.
  std::function<LONG(HKEY, const std::string&)> walk = [&](HKEY k, const std::string& full) -> LONG {
    std::vector<fbreg::Value> values;
    if (LONG r = ReadValues(k, &values); r != ERROR_SUCCESS) return r;
    std::vector<const fbreg::Value*> shown;
    for (const fbreg::Value& v : values)
      if (!wanted || Upper(v.name) == *wanted) shown.push_back(&v);
    // When a value name was given, keys without it are passed over silently; otherwise every key
    // gets its heading, even an empty one.
    if (!wanted || !shown.empty()) {
      std::printf("\n%s\n", full.c_str());
      for (const fbreg::Value* v : shown) PrintValue(*v);
    }
    matches += static_cast<int>(shown.size());
    std::vector<std::string> subs;
    if (LONG r = ReadSubKeys(k, &subs); r != ERROR_SUCCESS) return r;
    for (const std::string& s : subs) {
      Key child;
      if (LONG r = RegOpenKeyExA(k, s.c_str(), 0, KEY_READ, child.Out()); r != ERROR_SUCCESS) return r;
      if (LONG r = walk(child.Get(), full + "\\" + s); r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
  };
  if (LONG r = walk(key.Get(), path.Full()); r != ERROR_SUCCESS) return Fail(r);
  std::printf("\nEnd of search: %d match(es) found.\n", matches);
  return 0;
}

// The bytes that /d DATA stands for in the given type; false with *why for data that does not fit.
bool EncodeData(DWORD type, const std::string& text, const std::string& separator, std::string* out, std::string* why) {
  out->clear();
  // Shared by both number types: checks the text, converts it and appends the number's bytes,
  // lowest first. 0x10 gives 16 and, for a REG_DWORD, 10 00 00 00.
  auto number = [&](unsigned long long max, int bytes) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // The digits are checked first because strtoull itself would accept leading blanks and a sign,
    // and would turn -1 into the largest number. Base 10 is given outright, so 010 is ten and not
    // octal eight.
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
      return *why = "Invalid number for " + TypeText(type) + ": \"" + text + "\".", false;
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    const unsigned long long n = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || n > max) return *why = "The number \"" + text + "\" is too large for " + TypeText(type) + ".", false;
    for (int i = 0; i < bytes; ++i) *out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return true;
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: *out = text; return true;
    case REG_DWORD: return number(0xFFFFFFFFull, 4);
    case REG_QWORD: return number(~0ull, 8);
    case REG_MULTI_SZ: {
      // An empty separator would be found at once at every position, at would never advance and
      // the loop would not end.
      if (separator.empty()) return *why = "The separator may not be empty.", false;
      std::size_t at = 0;
      // text does not change here; the loop ends by the break once no separator is left. With the
      // default separator a\0b becomes a, 0, b, 0 and a closing 0, while an empty text gives the
      // closing 0 alone.
      while (!text.empty()) {
        const std::size_t end = text.find(separator, at);
        *out += text.substr(at, end - at);
        *out += '\0';
        if (end == std::string::npos) break;
        at = end + separator.size();
      }
      *out += '\0';
      return true;
    }
    case REG_BINARY:
    case REG_NONE:
      // Checked up front so that stoi below sees two valid digits each time: 0aff gives the bytes
      // 0A and FF. An empty text passes and gives an empty value.
      if (text.size() % 2 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return *why = "Binary data must be an even number of hexadecimal digits.", false;
      for (std::size_t i = 0; i < text.size(); i += 2) *out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
      return true;
  }
  return *why = "This type cannot be written.", false;
}

// Type and data are settled before the key is created, so a bad argument leaves the registry
// untouched. Without /v or /ve only the key is created; an existing key is simply opened.
int Add(int argc, char** argv) {
  Args args;
  KeyPath path;
  if (!ParseArgs(argc, argv, {"/V", "/T", "/S", "/D"}, {"/VE", "/F"}, &args) || args.positional.size() != 1 ||
      (args.Has("/V") && args.Has("/VE")))
    return Syntax("add");
  if (!ParseKey(args.positional[0], &path)) return Fail("Invalid key name.");
  const std::optional<std::string> name = ValueName(args);
  DWORD type = REG_SZ;
  if (args.values.count("/T")) {
    const std::string wanted = Upper(args.values.at("/T"));
    auto it = std::find_if(std::begin(kTypes), std::end(kTypes), [&](const TypeName& t) { return wanted == t.name; });
    if (it == std::end(kTypes) || it->type == REG_LINK || it->type == REG_DWORD_BIG_ENDIAN)
      return Fail("Invalid type \"" + args.values.at("/T") + "\".");
    type = it->type;
  }
  std::string data, why;
  // Two characters, a backslash and a zero digit, not a zero byte, which no command line argument
  // could carry.
  const std::string separator = args.values.count("/S") ? args.values.at("/S") : "\\0";
  if (!EncodeData(type, args.values.count("/D") ? args.values.at("/D") : "", separator, &data, &why)) return Fail(why);

  Key key;
  if (LONG r = RegCreateKeyExA(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_READ, nullptr,
                               key.Out(), nullptr);
      r != ERROR_SUCCESS)
    return Fail(r);
  if (name) {
    const bool exists = RegQueryValueExA(key.Get(), name->c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    if (exists && !args.Has("/F") && !Confirm("Value " + (name->empty() ? std::string("(Default)") : *name) + " exists, overwrite")) {
      std::printf("The operation was cancelled.\n");
      return 1;
    }
    if (LONG r = RegSetValueExA(key.Get(), name->c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size()));
        r != ERROR_SUCCESS)
      return Fail(r);
  }
  RegFlushKey(key.Get());
  std::printf("The operation completed successfully.\n");
  return 0;
}

// RegDeleteKeyA does not remove a key that still has subkeys, so the tree goes from the leaves up.
// An error on the way stops it, and subkeys deleted by then stay deleted.
LONG DeleteTree(HKEY parent, const std::string& name) {
  {
    // This block closes the key's own handle before the key is deleted.
    Key key;
    if (LONG r = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.Out()); r != ERROR_SUCCESS) return r;
    std::vector<std::string> subs;
    if (LONG r = ReadSubKeys(key.Get(), &subs); r != ERROR_SUCCESS) return r;
    for (const std::string& s : subs)
      if (LONG r = DeleteTree(key.Get(), s); r != ERROR_SUCCESS) return r;
  }
  return RegDeleteKeyA(parent, name.c_str());
}

// Deletes one value, all values, or the key with everything under it. The key is opened first in
// each case, so a missing one is reported before any question is asked.
int Delete(int argc, char** argv) {
  Args args;
  KeyPath path;
  if (!ParseArgs(argc, argv, {"/V"}, {"/VE", "/VA", "/F"}, &args) || args.positional.size() != 1 ||
      args.Has("/V") + args.Has("/VE") + args.Has("/VA") > 1)
    return Syntax("delete");
  if (!ParseKey(args.positional[0], &path)) return Fail("Invalid key name.");
  const bool force = args.Has("/F");
  Key key;
  if (LONG r = RegOpenKeyExA(path.root, path.sub.c_str(), 0, KEY_ALL_ACCESS, key.Out()); r != ERROR_SUCCESS) return Fail(r);

  if (const std::optional<std::string> name = ValueName(args)) {
    if (LONG r = RegQueryValueExA(key.Get(), name->c_str(), nullptr, nullptr, nullptr, nullptr); r != ERROR_SUCCESS) return Fail(r);
    if (!force && !Confirm("Delete the registry value " + (name->empty() ? std::string("(Default)") : *name))) return 1;
    if (LONG r = RegDeleteValueA(key.Get(), name->c_str()); r != ERROR_SUCCESS) return Fail(r);
  } else if (args.Has("/VA")) {
    if (!force && !Confirm("Delete all values under the registry key " + path.Full())) return 1;
    std::vector<fbreg::Value> values;
    if (LONG r = ReadValues(key.Get(), &values); r != ERROR_SUCCESS) return Fail(r);
    // Works from the finished list, since deleting during an enumeration would shift the indexes.
    // A value that has gone in the meantime is no error.
    for (const fbreg::Value& v : values)
      if (LONG r = RegDeleteValueA(key.Get(), v.name.c_str()); r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return Fail(r);
  } else {
    if (path.sub.empty()) return Fail("A root key cannot be deleted.");
    if (!force && !Confirm("Permanently delete the registry key " + path.Full())) return 1;
    if (LONG r = DeleteTree(path.root, path.sub); r != ERROR_SUCCESS) return Fail(r);
  }
  // Flushes through the root because the key itself may be gone by now.
  RegFlushKey(path.root);
  std::printf("The operation completed successfully.\n");
  return 0;
}

int Export(int argc, char** argv) {
  Args args;
  KeyPath path;
  if (!ParseArgs(argc, argv, {}, {"/Y"}, &args) || args.positional.size() != 2) return Syntax("export");
  if (!ParseKey(args.positional[0], &path)) return Fail("Invalid key name.");
  const std::filesystem::path file = args.positional[1];
  Key key;
  if (LONG r = RegOpenKeyExA(path.root, path.sub.c_str(), 0, KEY_READ, key.Out()); r != ERROR_SUCCESS) return Fail(r);

  std::string text = std::string(fbreg::kTextHeader) + "\n";
  // Set only for a key name that cannot be written, which tells that case from a failed registry
  // call after the walk.
  std::string bad;
  std::function<LONG(HKEY, const std::string&)> walk = [&](HKEY k, const std::string& full) -> LONG {
    // Key lines have no escapes, so a line feed in a name would split the line and ParseText could
    // not read it back. Value names need no such test, as Quote escapes them.
    for (unsigned char c : full)
      if (c < 0x20) return bad = full, ERROR_INVALID_NAME;
    std::vector<fbreg::Value> values;
    if (LONG r = ReadValues(k, &values); r != ERROR_SUCCESS) return r;
    text += "\n[" + full + "]\n";
    for (const fbreg::Value& v : values) text += fbreg::FormatValue(v) + "\n";
    std::vector<std::string> subs;
    if (LONG r = ReadSubKeys(k, &subs); r != ERROR_SUCCESS) return r;
    for (const std::string& s : subs) {
      Key child;
      if (LONG r = RegOpenKeyExA(k, s.c_str(), 0, KEY_READ, child.Out()); r != ERROR_SUCCESS) return r;
      if (LONG r = walk(child.Get(), full + "\\" + s); r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
  };
  if (LONG r = walk(key.Get(), path.Full()); r != ERROR_SUCCESS) {
    if (!bad.empty()) return Fail("The key name \"" + bad + "\" holds control characters and cannot be exported.");
    return Fail(r);
  }

  std::error_code ec;
  // Asked only after the whole text is in memory, so a failed registry read never gets this far.
  if (std::filesystem::exists(file, ec) && !args.Has("/Y") && !Confirm("File " + file.string() + " already exists. Overwrite")) return 1;
  // Written beside and renamed, so a failed write never leaves a half file in place of a good one.
  const std::filesystem::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed by hand before the test, because buffered bytes may fail to be written only now.
    out.close();
    if (!out) {
      std::filesystem::remove(partial, ec);
      return Fail("Cannot write " + file.string() + ".");
    }
  }
  std::filesystem::rename(partial, file, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return Fail("Cannot write " + file.string() + ".");
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

// Merges into the registry: values not named in the file stay as they are, those named are
// overwritten without a question. An empty file is refused by ParseText for its missing header.
int Import(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, {}, {}, &args) || args.positional.size() != 1) return Syntax("import");
  std::ifstream in(args.positional[0], std::ios::binary);
  if (!in) return Fail("Cannot read " + args.positional[0] + ".");
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::vector<fbreg::Section> sections;
  std::string why;
  if (!fbreg::ParseText(buffer.str(), &sections, &why)) return Fail(args.positional[0] + ", " + why + "; nothing was imported.");
  // Every key is checked before the first write, so a bad text changes nothing.
  std::vector<KeyPath> paths(sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (!ParseKey(sections[i].key, &paths[i])) return Fail("Invalid key name \"" + sections[i].key + "\"; nothing was imported.");
  // From here on writes happen in file order. A registry error stops the import but leaves earlier
  // writes in place, and where a value is listed twice the later one wins.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    Key key;
    if (LONG r = RegCreateKeyExA(paths[i].root, paths[i].sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                 key.Out(), nullptr);
        r != ERROR_SUCCESS)
      return Fail(r);
    for (const fbreg::Value& v : sections[i].values)
      if (LONG r = RegSetValueExA(key.Get(), v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                                  static_cast<DWORD>(v.data.size()));
          r != ERROR_SUCCESS)
        return Fail(r);
    RegFlushKey(key.Get());
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

int ExecLine(int argc, char** argv) {
  // COMMAND must arrive as a single argument, so a command line with spaces has to be quoted in
  // the shell.
  if (argc != 3) return Syntax("execline");
  const std::string value = platform::autostart::ExecValue(argv[2]);
  if (value.empty()) {
    std::fprintf(stderr, "ERROR: The program of \"%s\" does not exist.\n", argv[2]);
    return 1;
  }
  std::printf("%s\n", value.c_str());
  return 0;
}

// Help that was asked for goes to stdout and gives 0; the same text after a mistake goes to stderr
// and gives 1.
int Usage(FILE* to) {
  std::fputs(kUsage, to);
  std::fprintf(to, "  %s\n  %s\n", platform::RegistryHivePath(HKEY_LOCAL_MACHINE).c_str(),
               platform::RegistryHivePath(HKEY_CURRENT_USER).c_str());
  return to == stdout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  const std::string command = Upper(argv[1]);
  // Tested before the commands, which would take /? for a key or a command line.
  if (argc == 3 && (std::strcmp(argv[2], "/?") == 0 || std::strcmp(argv[2], "-?") == 0)) return Usage(stdout);
  if (command == "QUERY") return Query(argc, argv);
  if (command == "ADD") return Add(argc, argv);
  if (command == "DELETE") return Delete(argc, argv);
  if (command == "EXPORT") return Export(argc, argv);
  if (command == "IMPORT") return Import(argc, argv);
  if (command == "EXECLINE") return ExecLine(argc, argv);
  if (command == "/?" || command == "-?" || command == "/HELP" || command == "--HELP") return Usage(stdout);
  std::fprintf(stderr, "ERROR: Invalid syntax: unknown operation \"%s\".\n", argv[1]);
  return Usage(stderr);
}
