/*
 * Implements the Windows and C runtime calls on byte strings. The lstr and Char functions fold
 * case by the active ANSI code page, through byte tables built once per code page from Decode, a
 * Unicode case mapping and Encode. The _stricmp pair folds ASCII letters only, whatever the code
 * page. The formatting and copying functions wrap the standard ones and differ in what they return
 * and leave in the buffer when the text does not fit. FoldCase works on code points instead, so it
 * does not depend on the ANSI code page.
 */
#include "Platform/Strings.h"

#include "Codec.h"
#include "Platform/CodePages.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <map>
#include <mutex>

namespace {

// Unicode case mappings whatever the process's locale; null when glibc lacks C.UTF-8.
locale_t UnicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t Upper(char32_t c) {
  // The range check keeps the escaped bytes of FoldCase, which start at 0x110000, away from
  // towupper_l; they fall through and come back unchanged.
  if (locale_t loc = UnicodeLocale(); loc && c <= 0x10FFFF) return static_cast<char32_t>(towupper_l(c, loc));
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

char32_t Lower(char32_t c) {
  if (locale_t loc = UnicodeLocale(); loc && c <= 0x10FFFF) return static_cast<char32_t>(towlower_l(c, loc));
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

struct CaseTables {
  std::array<unsigned char, 256> upper;
  std::array<unsigned char, 256> lower;
};

// Byte-to-byte case tables of a code page: a byte changes only when it is one character whose
// other case is again one byte of the code page.
const CaseTables& TablesFor(UINT codePage) {
  static std::mutex lock;
  // References returned from here are used after the lock is released. That works because map
  // entries keep their address when others are added, an entry is not changed once filled, and the
  // map is never destroyed, even at exit.
  static auto* tables = new std::map<UINT, CaseTables>;
  std::lock_guard guard(lock);
  auto [it, fresh] = tables->try_emplace(codePage);
  if (fresh) {
    for (int b = 0; b < 256; ++b) {
      // Each byte starts out mapped to itself, so whatever the steps below cannot convert stays as
      // it is.
      it->second.upper[b] = it->second.lower[b] = static_cast<unsigned char>(b);
      const char byte = static_cast<char>(b);
      std::u32string one;
      // Leaves alone bytes that are no character by themselves, such as the lead byte of a
      // two-byte character.
      if (!platform::text::Decode(codePage, {&byte, 1}, platform::text::Invalid::Fail, one) || one.size() != 1) continue;
      for (auto [map, table] : {std::pair{&Upper, &it->second.upper}, std::pair{&Lower, &it->second.lower}}) {
        std::u32string other(1, map(one[0]));
        std::string encoded;
        // In 1252, ä (0xE4) becomes Ä (0xC4). The capital of µ is a Greek letter that 1252 lacks,
        // so Encode fails and 0xB5 keeps its value.
        if (platform::text::Encode(codePage, other, platform::text::Invalid::Fail, '?', nullptr, encoded) &&
            encoded.size() == 1)
          (*table)[b] = static_cast<unsigned char>(encoded[0]);
      }
    }
  }
  return it->second;
}

LPSTR ConvertCase(LPSTR text, bool upper) {
  const CaseTables& t = TablesFor(GetACP());
  const auto& table = upper ? t.upper : t.lower;
  // A value below 0x10000 is not an address but a single character, converted and returned the
  // same way: 0xE4 gives 0xC4 under 1252. Null also takes this path and comes back as null.
  if ((reinterpret_cast<ULONG_PTR>(text) >> 16) == 0) {
    const auto c = static_cast<unsigned char>(reinterpret_cast<ULONG_PTR>(text) & 0xFF);
    return reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(table[c]));
  }
  // One byte always replaces one byte, so the string keeps its length and can be changed in place.
  for (char* p = text; *p; ++p) *p = static_cast<char>(table[static_cast<unsigned char>(*p)]);
  return text;
}

int AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

int lstrlenA(LPCSTR lpString) { return lpString ? static_cast<int>(std::strlen(lpString)) : 0; }

LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  return std::strcpy(lpString1, lpString2);
}

int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
  return Sign(std::strcmp(lpString1 ? lpString1 : "", lpString2 ? lpString2 : ""));
}

// Compares the uppercase forms by byte value and treats null as an empty string.
int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  const auto& upper = TablesFor(GetACP()).upper;
  const auto* a = reinterpret_cast<const unsigned char*>(lpString1 ? lpString1 : "");
  const auto* b = reinterpret_cast<const unsigned char*>(lpString2 ? lpString2 : "");
  for (;; ++a, ++b) {
    const int d = upper[*a] - upper[*b];
    // A zero in a with no difference means b has ended too, so neither string is read past its
    // terminator.
    if (d != 0 || *a == 0) return Sign(d);
  }
}

LPSTR CharUpperA(LPSTR lpsz) { return ConvertCase(lpsz, true); }
LPSTR CharLowerA(LPSTR lpsz) { return ConvertCase(lpsz, false); }

int _stricmp(const char* string1, const char* string2) {
  // The largest possible count is never reached; the terminating zero ends the comparison first.
  return _strnicmp(string1, string2, static_cast<std::size_t>(-1));
}

int _strnicmp(const char* string1, const char* string2, std::size_t count) {
  const auto* a = reinterpret_cast<const unsigned char*>(string1);
  const auto* b = reinterpret_cast<const unsigned char*>(string2);
  for (std::size_t i = 0; i < count; ++i) {
    const int d = AsciiLower(a[i]) - AsciiLower(b[i]);
    // Returns the difference of the lowercased bytes, not just its sign: "abc" against "ABD" gives
    // 'c' - 'd' = -1.
    if (d != 0 || a[i] == 0) return d;
  }
  return 0;
}

int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args) {
  va_list again;
  // The first vsnprintf uses up args, and text that is too long has to be formatted a second time,
  // so a copy is taken beforehand.
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, count, format, args);
  if (length < 0 || static_cast<std::size_t>(length) < count) {
    va_end(again);
    return length;
  }
  // Too long for vsnprintf's zero: the platform keeps count bytes of text and no zero.
  std::string whole(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(whole.data(), whole.size(), format, again);
  va_end(again);
  std::memcpy(buffer, whole.data(), count);
  // With count 4, "abcd" fills the buffer and returns 4, while "abcdef" leaves "abcd" and returns
  // -1. Neither is terminated, so callers must not rely on a zero unless the result is below
  // count.
  return static_cast<std::size_t>(length) == count ? length : -1;
}

int _snprintf(char* buffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

int vsprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, va_list args) {
  if (!buffer || sizeOfBuffer == 0 || !format) {
    errno = EINVAL;
    return -1;
  }
  const int length = std::vsnprintf(buffer, sizeOfBuffer, format, args);
  // The size includes the terminating zero, so 8 bytes hold at most 7 characters. Longer text is
  // discarded entirely instead of being cut.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeOfBuffer) {
    buffer[0] = '\0';
    errno = ERANGE;
    return -1;
  }
  return length;
}

int sprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsprintf_s(buffer, sizeOfBuffer, format, args);
  va_end(args);
  return n;
}

// Reports failure through the return value alone and leaves errno untouched. Whenever dest is
// usable, a failure empties it so that no old text remains.
errno_t strcpy_s(char* dest, std::size_t destSize, const char* src) {
  if (!dest || destSize == 0) return EINVAL;
  if (!src) {
    dest[0] = '\0';
    return EINVAL;
  }
  const std::size_t length = std::strlen(src);
  if (length >= destSize) {
    dest[0] = '\0';
    return ERANGE;
  }
  std::memcpy(dest, src, length + 1);
  return 0;
}

char* _itoa(int value, char* buffer, int radix) {
  if (radix < 2 || radix > 36) {
    buffer[0] = '\0';
    return buffer;
  }
  const bool negative = radix == 10 && value < 0;
  // Other radices show the two's-complement pattern, as the runtime does.
  unsigned int v = negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  // Radix 2 needs the most digits, 32. They are produced from the lowest up and then copied in
  // reverse; the do loop runs once even for 0, giving "0". The caller's buffer must hold the
  // digits, a sign and the zero.
  char digits[33];
  int n = 0;
  do {
    const unsigned int d = v % static_cast<unsigned int>(radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= static_cast<unsigned int>(radix);
  } while (v);
  char* p = buffer;
  if (negative) *p++ = '-';
  while (n) *p++ = digits[--n];
  *p = '\0';
  return buffer;
}

namespace platform {

// The result is a key for comparing, not text to show. Invalid bytes stay distinct, so x\x80 and
// x\x81 do not match.
std::u32string FoldCase(std::string_view utf8) {
  std::u32string points;
  text::Decode(CP_UTF8, utf8, text::Invalid::Escape, points);
  for (char32_t& c : points) c = Upper(c);
  return points;
}

// Success returns the length without the zero, and failure the size needed with it. Given a
// buffer, a result below size therefore means the text was copied: "C:\\abc" with size 6 returns 7
// and writes nothing.
DWORD CopyText(std::string_view text, LPSTR buffer, DWORD size) {
  if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace platform
