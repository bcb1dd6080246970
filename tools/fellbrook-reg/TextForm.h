#pragma once
// The text form of keys and values that fellbrook-reg exports and imports:
//
//   fellbrook-reg export 1
//
//   [HKEY_LOCAL_MACHINE\Software\Quillmere]
//   "ClientGuid"="0F1E2D3C-..."
//   @="the default value"
//   "ShowFPS"=dword:00000001
//   "Path"=expand:"%TEMP%\\logs"
//   "Blob"=hex:00,01,ff
//   "List"=hex(7):61,00,00,00
//
// Quoted texts hold the exact bytes: \\ \" \n \r \t \0 and \xHH escapes, every other byte as
// itself. "..." is a REG_SZ of exactly those bytes (no terminating zero is added), dword: a
// four-byte REG_DWORD, hex: REG_BINARY, hex(N): any type N. Lines starting with ';' are notes.

#include "Platform/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace fbreg {

struct Value {
  std::string name;  // empty for the default value
  DWORD type = 0;
  std::string data;
};

struct Section {
  std::string key;  // the full key path as written, root first
  std::vector<Value> values;
};

// The first line of every text.
extern const char kTextHeader[];

// The line of one value, without its line end.
std::string FormatValue(const Value& v);

// Reads a whole text; false with *error ("line 7: ...") at the first fault, *out then unusable.
bool ParseText(std::string_view text, std::vector<Section>* out, std::string* error);

}  // namespace fbreg
