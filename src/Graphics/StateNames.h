#pragma once
// The Direct3D 9 states and values that effect definitions may name: each name is its
// enumerator without the prefix, in upper case. Every function takes a text and an expected
// text (empty on entry) and returns the 32-bit value; on failure it appends what it expected
// (for a name table, all its names in ascending byte order joined by ", ") and returns 0.
// Tables are built on first use and only read afterwards.

#include <cstdint>
#include <map>
#include <string>

#include "Platform/D3D9.h"

using NameTable = std::map<std::string, DWORD>;

// Looks the text, upper-cased a to z and otherwise as written, up in the table.
DWORD FindInNameTable(const NameTable& table, const std::string& text, std::string& expected);

DWORD FindTextureStageState(const std::string& text, std::string& expected);
DWORD FindSamplerState(const std::string& text, std::string& expected);
DWORD FindRenderState(const std::string& text, std::string& expected);
DWORD FindTransform(const std::string& text, std::string& expected);

// The value of a literal for a state the matching Find returned: a name of the state's value
// table, a "%i" number (hexadecimal with 0x, octal with a leading 0, kept modulo 2^32), a
// float's bit pattern, TRUE/FALSE in any case, or for TEXCOORDINDEX a number or a name.
DWORD ParseTextureStageValue(D3DTEXTURESTAGESTATETYPE state, const std::string& text, std::string& expected);
DWORD ParseSamplerValue(D3DSAMPLERSTATETYPE state, const std::string& text, std::string& expected);
DWORD ParseRenderStateValue(D3DRENDERSTATETYPE state, const std::string& text, std::string& expected);
