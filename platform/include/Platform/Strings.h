#pragma once
// String calls of Win32 and of the platform's C runtime, with their documented results.
// The Win32 calls treat letters by the ANSI code page (CodePages.h); the C-runtime calls, as in
// the runtime's default "C" locale, know only the ASCII letters.

#include "Platform/Types.h"

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

using errno_t = int;

// Returns the length of lpString in bytes; 0 for null.
int lstrlenA(LPCSTR lpString);
// Copies lpString2 with its zero into lpString1 and returns lpString1; null when either is null.
LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
// Compares byte by byte: negative, 0 or positive (an ordinal order, not a linguistic one).
int lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
// As lstrcmpA after both texts are upper-cased as CharUpperA does.
int lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
// Upper-cases the text in place and returns it; a pointer whose high bits are zero carries one
// character in its low byte and the converted character is returned the same way.
LPSTR CharUpperA(LPSTR lpsz);
// As CharUpperA, to lower case.
LPSTR CharLowerA(LPSTR lpsz);

// Compares ignoring the case of ASCII letters: the difference of the first lower-cased bytes
// that differ, 0 when equal.
int _stricmp(const char* string1, const char* string2);
// As _stricmp for at most count bytes.
int _strnicmp(const char* string1, const char* string2, std::size_t count);
// Formats into buffer: the length when it is below count (zero-terminated); count when the text
// is exactly count bytes and -1 when it is longer, both times without a terminating zero.
int _snprintf(char* buffer, std::size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));
// As _snprintf with a va_list.
int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args);
// Formats into buffer and returns the length; when the text does not fit, buffer holds the empty
// text, errno is ERANGE and the result is -1 (the runtime's invalid-parameter path, which does
// not end the program here).
int vsprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, va_list args);
int sprintf_s(char* buffer, std::size_t sizeOfBuffer, const char* format, ...) __attribute__((format(printf, 3, 4)));
template <std::size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) __attribute__((format(printf, 2, 3)));
// Copies src with its zero into dest: 0; EINVAL for a null argument or size 0, ERANGE when src
// does not fit; on failure dest (when there is room) holds the empty text.
errno_t strcpy_s(char* dest, std::size_t destSize, const char* src);
template <std::size_t N>
errno_t strcpy_s(char (&dest)[N], const char* src) {
  return strcpy_s(dest, N, src);
}
// Writes value in radix 2 to 36 into buffer and returns buffer; a sign only in radix 10, other
// radices write the 32-bit pattern. The buffer needs 33 bytes.
char* _itoa(int value, char* buffer, int radix);

template <std::size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsprintf_s(buffer, N, format, args);
  va_end(args);
  return n;
}

namespace platform {

// The code points of UTF-8 text with case folded (upper case, by Unicode's simple mappings),
// for comparing names the platform compares without case; an invalid byte stands for itself
// as a value above the Unicode range, so such names still compare exactly.
std::u32string FoldCase(std::string_view utf8);

// Copies text and a terminating zero into buffer (size bytes) and returns text's length; when
// it does not fit, returns the size needed (length + 1) and leaves buffer alone. The platform's
// rule for the calls that hand out a path.
DWORD CopyText(std::string_view text, LPSTR buffer, DWORD size);

}  // namespace platform
