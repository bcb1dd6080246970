/*
 * Turns registry values into lines of text and reads such text back into sections of values.
 * FormatValue picks the form by type and falls back to hex(N): for whatever has no form of its
 * own, so the type and bytes of a value survive the way out and back. ParseText goes line by line,
 * expects the header first, then lets each key line open a section that the following value lines
 * fill through Unquote and ParseData. The readers return false with a reason, to which ParseText
 * adds the line number.
 */
#include "TextForm.h"

#include "Platform/Registry.h"

#include <cstdio>

namespace fbreg {

const char kTextHeader[] = "fellbrook-reg export 1";

namespace {

// Bytes are taken as unsigned, so those from 0x80 up pass through as themselves; as negative chars
// they would fall under the c < 0x20 test. A control byte without a short form becomes \x and two
// digits, 0x1B giving \x1b.
std::string Quote(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The cast stops a byte such as 0xFF from being widened as a negative number, which would print as
// ffffffff and be cut to fit hex.
std::string HexList(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    if (i) out += ',';
    out += hex;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at the start of *rest, leaving *rest after the closing quote.
bool Unquote(std::string_view* rest, std::string* out, std::string* why) {
  // Work goes on in a copy, and *rest moves only on success.
  std::string_view s = *rest;
  if (s.empty() || s[0] != '"') return *why = "a quoted text was expected", false;
  out->clear();
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      *rest = s.substr(i + 1);
      return true;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i == s.size()) break;
    switch (s[i]) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case '0': *out += '\0'; break;
      case 'x': {
        // Digits past the end count as -1, so a text cut off after \x is refused without reading
        // beyond it. \x41 gives 4 * 16 + 1 = 65.
        const int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return *why = "\\x needs two hexadecimal digits", false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return *why = std::string("unknown escape \\") + s[i], false;
    }
  }
  return *why = "the quoted text has no closing quote", false;
}

// An empty list is valid and gives no bytes, which is how a value without data is written. Spaces
// around bytes and commas are skipped.
bool ParseHexList(std::string_view s, std::string* out, std::string* why) {
  out->clear();
  while (!s.empty()) {
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    if (s.size() < 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0) return *why = "bytes must be two hexadecimal digits each", false;
    *out += static_cast<char>(HexDigit(s[0]) * 16 + HexDigit(s[1]));
    s.remove_prefix(2);
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    if (s.empty()) break;
    if (s[0] != ',') return *why = "bytes must be separated by commas", false;
    s.remove_prefix(1);
    if (s.empty()) return *why = "a byte must follow the last comma", false;
  }
  return true;
}

bool ParseData(std::string_view s, Value* v, std::string* why) {
  std::string_view rest = s;
  if (s.starts_with("\"") || s.starts_with("expand:\"")) {
    v->type = s[0] == '"' ? REG_SZ : REG_EXPAND_SZ;
    if (v->type == REG_EXPAND_SZ) rest.remove_prefix(7);
    if (!Unquote(&rest, &v->data, why)) return false;
    if (!rest.empty()) return *why = "nothing may follow the closing quote", false;
    return true;
  }
  if (s.starts_with("dword:")) {
    rest.remove_prefix(6);
    // Eight digits fill the 32 bits of n exactly; a ninth would push the first one out.
    if (rest.empty() || rest.size() > 8) return *why = "dword: needs one to eight hexadecimal digits", false;
    DWORD n = 0;
    for (char c : rest) {
      if (HexDigit(c) < 0) return *why = "dword: needs one to eight hexadecimal digits", false;
      n = n * 16 + static_cast<DWORD>(HexDigit(c));
    }
    v->type = REG_DWORD;
    v->data.clear();
    for (int i = 0; i < 4; ++i) v->data += static_cast<char>((n >> (8 * i)) & 0xFF);  // stored little-endian
    return true;
  }
  if (s.starts_with("hex:")) {
    v->type = REG_BINARY;
    return ParseHexList(s.substr(4), &v->data, why);
  }
  if (s.starts_with("hex(")) {
    const std::size_t close = s.find("):");
    // Digits start at index 4, so a ")" at 4 means none and one past 12 means more than eight.
    // hex(7): has it at 5 and yields the single digit 7.
    if (close == std::string_view::npos || close == 4 || close > 12) return *why = "hex(N): needs a hexadecimal type number", false;
    DWORD type = 0;
    for (char c : s.substr(4, close - 4)) {
      if (HexDigit(c) < 0) return *why = "hex(N): needs a hexadecimal type number", false;
      type = type * 16 + static_cast<DWORD>(HexDigit(c));
    }
    v->type = type;
    return ParseHexList(s.substr(close + 2), &v->data, why);
  }
  return *why = "the data must be \"text\", expand:\"text\", dword:, hex: or hex(N):", false;
}

}  // namespace

std::string FormatValue(const Value& v) {
  std::string line = v.name.empty() ? "@" : Quote(v.name);
  line += '=';
  char number[32];
  switch (v.type) {
    case REG_SZ: return line + Quote(v.data);
    case REG_EXPAND_SZ: return line + "expand:" + Quote(v.data);
    case REG_BINARY: return line + "hex:" + HexList(v.data);
    case REG_DWORD:
      // A REG_DWORD of another size has no number to show; it leaves the switch and is written as
      // hex(4): with the bytes it has.
      if (v.data.size() == 4) {
        DWORD n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(v.data[i]);
        std::snprintf(number, sizeof number, "dword:%08x", n);
        return line + number;
      }
      break;
  }
  std::snprintf(number, sizeof number, "hex(%x):", v.type);
  return line + number + HexList(v.data);
}

bool ParseText(std::string_view text, std::vector<Section>* out, std::string* error) {
  out->clear();
  bool headerSeen = false;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    std::string why;
    if (!headerSeen) {
      headerSeen = line == kTextHeader;
      if (!headerSeen) why = std::string("the text must start with the line \"") + kTextHeader + "\"";
    } else if (line[0] == '[') {
      // Only the first and last characters are checked, so a key name may itself hold brackets; []
      // is refused as too short.
      if (line.size() < 3 || line.back() != ']') {
        why = "a key line must be [KEY]";
      } else {
        out->push_back({std::string(line.substr(1, line.size() - 2)), {}});
      }
    } else if (out->empty()) {
      why = "a value must follow a [KEY] line";
    } else {
      Value v;
      std::string_view rest = line;
      if (rest[0] == '@') {
        rest.remove_prefix(1);
      } else if (!Unquote(&rest, &v.name, &why)) {
        rest = {};
      }
      // Each step runs only while why is empty, so the first fault is the one reported.
      if (why.empty() && (rest.empty() || rest[0] != '=')) why = "the value name must be followed by =";
      if (why.empty() && ParseData(rest.substr(1), &v, &why)) out->back().values.push_back(std::move(v));
    }
    if (!why.empty()) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  // Reached by an empty text or one of blank lines and notes only, which the loop passes without a
  // fault.
  if (!headerSeen) {
    *error = std::string("the text must start with the line \"") + kTextHeader + "\"";
    return false;
  }
  return true;
}

}  // namespace fbreg
