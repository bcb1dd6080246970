#pragma once
// Conversion between code pages and code points, shared by the text calls.

#include "Platform/Types.h"

#include <string>
#include <string_view>

namespace platform::text {

// What a conversion does with a byte or character it cannot convert.
enum class Invalid {
  Fail,     // the conversion fails
  Replace,  // U+FFFD when decoding, the default character when encoding
  Escape,   // decoding UTF-8 only: the byte b becomes kEscapeBase + b
};

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr char32_t kEscapeBase = 0x110000;

// The code page that CP_ACP and CP_THREAD_ACP stand for replaced; others unchanged.
UINT Effective(UINT codePage);
// True when Decode and Encode can work with codePage (already made effective).
bool Available(UINT codePage);
// Appends the code points of bytes in codePage to out; false for Invalid::Fail on a bad sequence.
bool Decode(UINT codePage, std::string_view bytes, Invalid invalid, std::u32string& out);
// Appends text in codePage to out; a character the code page lacks (or, in UTF-8, a surrogate
// or a value beyond U+10FFFF) fails or becomes defaultChar (U+FFFD in UTF-8), noted in *usedDefault.
bool Encode(UINT codePage, std::u32string_view text, Invalid invalid, char defaultChar, bool* usedDefault,
            std::string& out);

}  // namespace platform::text
