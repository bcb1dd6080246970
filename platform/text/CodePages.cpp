/*
 * Converts text between Windows code pages and wide characters, always by way of UTF-32 code
 * points. Decode and Encode do the work: UTF-8 is handled here by hand, and other code pages go
 * through iconv converters that each thread opens once and keeps. MultiByteToWideChar and
 * WideCharToMultiByte resolve the code page, check arguments and flags, convert the whole input
 * into a temporary string, and only then measure or copy it. The ANSI code page is one atomic
 * value shared by the process, and Effective swaps it in for the CP_ACP placeholders.
 */
#include "Platform/CodePages.h"

#include "Codec.h"
#include "Platform/Errors.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace platform::text {

namespace {

// Holds a real code page, never CP_ACP or CP_THREAD_ACP: SetAnsiCodePage refuses both, so
// Effective needs only one step to resolve them.
std::atomic<UINT> g_ansiCodePage{1252};

// glibc's name for a Windows code page, empty when it has none.
std::string IconvName(UINT cp) {
  switch (cp) {
    case 437: case 850: case 852: case 866: case 874: case 932: case 936: case 949: case 950:
    case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257: case 1258:
      return "CP" + std::to_string(cp);
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28605: return "ISO-8859-15";
    default:
      // The last digits give the part number: 28592 - 28590 = 2, so 28592 becomes ISO-8859-2.
      // 28605 lies outside this range and has its own case above.
      if (cp >= 28591 && cp <= 28599) return "ISO-8859-" + std::to_string(cp - 28590);
      return {};
  }
}

// Converters of this thread, by code page and direction (true: to code points).
class Converters {
 public:
  // Runs when the thread ends. Get stores a converter only after iconv_open succeeded, so every
  // entry here can be closed.
  ~Converters() {
    for (auto& [key, cd] : m_open) iconv_close(cd);
  }
  // A converter reset to its initial state, or (iconv_t)-1 when glibc cannot convert.
  iconv_t Get(UINT cp, bool decode) {
    auto key = std::make_pair(cp, decode);
    auto it = m_open.find(key);
    if (it == m_open.end()) {
      std::string name = IconvName(cp);
      // iconv_open takes the target encoding first, then the source, which is why the two
      // directions swap their arguments.
      iconv_t cd = name.empty() ? reinterpret_cast<iconv_t>(-1)
                                : decode ? iconv_open("WCHAR_T", name.c_str()) : iconv_open(name.c_str(), "WCHAR_T");
      // A failure is not stored, so a later call for the same code page tries to open it again.
      if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
      it = m_open.emplace(key, cd).first;
    }
    // A call with null buffers returns the converter to its initial state. It is needed because an
    // earlier Decode or Encode may have returned halfway through its input.
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
  }

 private:
  std::map<std::pair<UINT, bool>, iconv_t> m_open;
};

// An iconv descriptor carries conversion state and must not be used by two threads at once, so
// each thread has its own set and no lock is needed.
thread_local Converters t_converters;

// Length of the valid UTF-8 sequence at in[i] and its code point; 0 when it is not valid.
std::size_t Utf8At(std::string_view in, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(in[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t n;
  char32_t min;
  // The lead byte gives the length n and the top bits of the code point; min is the smallest code
  // point that needs n bytes, used below to refuse overlong forms. A continuation byte in lead
  // position matches no pattern and gives 0.
  if ((b & 0xE0) == 0xC0) n = 2, cp = b & 0x1F, min = 0x80;
  else if ((b & 0xF0) == 0xE0) n = 3, cp = b & 0x0F, min = 0x800;
  else if ((b & 0xF8) == 0xF0) n = 4, cp = b & 0x07, min = 0x10000;
  else return 0;
  // A sequence cut off by the end of the input is invalid, and this check keeps the loop below
  // inside the view.
  if (i + n > in.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(in[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // C0 AF yields 0x2F, below min 0x80, and is refused as overlong; ED A0 80 yields 0xD800, a
  // surrogate. By now cp has been written, so callers must look at the returned length first.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Expects a code point that Encode has already checked: no surrogates and nothing above 0x10FFFF.
// The lead byte takes the top bits and each following byte six more, so U+20AC becomes E2 82 AC.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

UINT Effective(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_THREAD_ACP ? g_ansiCodePage.load() : codePage;
}

bool Available(UINT codePage) {
  // UTF-8 needs no converter. For other pages the probe opens the decoding converter, which stays
  // cached for a following Decode on this thread.
  return codePage == CP_UTF8 || t_converters.Get(codePage, true) != reinterpret_cast<iconv_t>(-1);
}

// Appends as it goes, so after a false return out may already hold the text ahead of the bad
// sequence.
bool Decode(UINT codePage, std::string_view bytes, Invalid invalid, std::u32string& out) {
  if (codePage == CP_UTF8) {
    for (std::size_t i = 0; i < bytes.size();) {
      char32_t cp;
      std::size_t n = Utf8At(bytes, i, cp);
      if (n == 0) {
        if (invalid == Invalid::Fail) return false;
        // Escaped bytes land above the last Unicode code point, 0x10FFFF, so they cannot be
        // mistaken for decoded characters: byte 0x80 becomes 0x110080.
        cp = invalid == Invalid::Escape ? kEscapeBase + static_cast<unsigned char>(bytes[i]) : kReplacement;
        // Only one byte is skipped, and decoding resumes at the next. The surrogate form ED A0 80
        // therefore gives three replacements, not one.
        n = 1;
      }
      out += cp;
      i += n;
    }
    return true;
  }
  iconv_t cd = t_converters.Get(codePage, true);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  wchar_t chunk[256];
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(chunk);
    std::size_t outLeft = sizeof chunk;
    std::size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Saved at once, because appending to out below may allocate and change errno.
    const int err = errno;
    // The chunk is emptied before the error is looked at, so the text ahead of a bad byte comes
    // before its replacement. E2BIG only means the chunk was full, and the loop goes on with the
    // remaining input.
    for (wchar_t* w = chunk; w < reinterpret_cast<wchar_t*>(outPtr); ++w) out += static_cast<char32_t>(*w);
    if (r == static_cast<std::size_t>(-1) && err != E2BIG) {
      // EILSEQ or an incomplete sequence at the end: one byte is given up.
      if (invalid == Invalid::Fail) return false;
      out += kReplacement;
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

bool Encode(UINT codePage, std::u32string_view text, Invalid invalid, char defaultChar, bool* usedDefault,
            std::string& out) {
  if (codePage == CP_UTF8) {
    for (char32_t cp : text) {
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        if (invalid == Invalid::Fail) return false;
        cp = kReplacement;
      }
      AppendUtf8(cp, out);
    }
    return true;
  }
  iconv_t cd = t_converters.Get(codePage, false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // iconv wants a mutable pointer to WCHAR_T input, so the text is copied. wchar_t has 32 bits
  // with glibc, so each code point fills exactly one element.
  std::wstring wide(text.begin(), text.end());
  char* in = reinterpret_cast<char*>(wide.data());
  std::size_t inLeft = wide.size() * sizeof(wchar_t);
  char chunk[512];
  for (bool flushed = false; !flushed;) {
    char* outPtr = chunk;
    std::size_t outLeft = sizeof chunk;
    // Once the input is used up, a null input flushes what a stateful code page still holds.
    flushed = inLeft == 0;
    std::size_t r = flushed ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                            : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const int err = errno;
    out.append(chunk, outPtr);
    if (r != static_cast<std::size_t>(-1)) continue;
    if (err == E2BIG) {
      // The chunk was too small. If this was the flush, it has to run again with an empty chunk
      // before the loop may end.
      flushed = false;
    } else {
      // A failing flush has no input character left to replace, so it fails under either policy.
      if (flushed || invalid == Invalid::Fail) return false;
      // The default character goes out as a raw byte, and one whole wide character of input is
      // dropped. With 1252, "aЖb" gives "a", stops at Ж, adds "?" and resumes at "b".
      out += defaultChar;
      if (usedDefault) *usedDefault = true;
      in += sizeof(wchar_t);
      inLeft -= sizeof(wchar_t);
    }
  }
  return true;
}

}  // namespace platform::text

using platform::text::Invalid;

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  // Resolved once, so a SetAnsiCodePage on another thread cannot change the code page in the
  // middle of this call.
  const UINT cp = platform::text::Effective(CodePage);
  // Checking the code page here means that a failing Decode below can only stand for a bad
  // sequence, which is the error reported for it.
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr) || !platform::text::Available(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // MB_PRECOMPOSED is accepted for code pages other than UTF-8 but has no effect on the
  // conversion.
  const DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
  if (dwFlags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // A length of -1 counts the terminating zero, so it is converted and included in the result; an
  // explicit length adds none.
  const std::size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  std::u32string text;
  if (!platform::text::Decode(cp, {lpMultiByteStr, length},
                              (dwFlags & MB_ERR_INVALID_CHARS) ? Invalid::Fail : Invalid::Replace, text)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // The input is fully decoded even when only the size is asked for, so bad input is reported by
  // the measuring call too. A buffer that is too small is left untouched.
  if (cchWideChar == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<std::size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (std::size_t i = 0; i < text.size(); ++i) lpWideCharStr[i] = static_cast<wchar_t>(text[i]);
  return static_cast<int>(text.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  const UINT cp = platform::text::Effective(CodePage);
  // UTF-8 can encode every valid character, so asking for a default character, or whether one was
  // used, is an invalid parameter there.
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) || !platform::text::Available(cp) ||
      (cp == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD allowed = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  if (dwFlags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const std::size_t length = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
  std::u32string text(lpWideCharStr, lpWideCharStr + length);
  std::string bytes;
  bool usedDefault = false;
  // WC_ERR_INVALID_CHARS passed the flag check only for UTF-8, so other code pages always convert
  // with Replace.
  if (!platform::text::Encode(cp, text, (dwFlags & WC_ERR_INVALID_CHARS) ? Invalid::Fail : Invalid::Replace,
                              lpDefaultChar ? *lpDefaultChar : '?', &usedDefault, bytes)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Written before the size checks, so the caller also learns it from a measuring call or one
  // whose buffer is too small.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  if (cbMultiByte == 0) return static_cast<int>(bytes.size());
  if (bytes.size() > static_cast<std::size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

UINT GetACP() { return platform::text::Effective(CP_ACP); }

// The placeholders are refused although Effective could resolve them. SetAnsiCodePage relies on
// this, since storing CP_ACP would make it stand for itself.
BOOL IsValidCodePage(UINT CodePage) {
  return CodePage != CP_ACP && CodePage != CP_THREAD_ACP && platform::text::Available(CodePage);
}

namespace platform {

bool SetAnsiCodePage(UINT codePage) {
  if (!IsValidCodePage(codePage)) return false;
  text::g_ansiCodePage = codePage;
  return true;
}

std::string AnsiToUtf8(std::string_view textIn) {
  std::u32string points;
  text::Decode(GetACP(), textIn, text::Invalid::Replace, points);
  std::string out;
  text::Encode(CP_UTF8, points, text::Invalid::Replace, '?', nullptr, out);
  return out;
}

std::string Utf8ToAnsi(std::string_view textIn) {
  std::u32string points;
  text::Decode(CP_UTF8, textIn, text::Invalid::Replace, points);
  std::string out;
  text::Encode(GetACP(), points, text::Invalid::Replace, '?', nullptr, out);
  return out;
}

}  // namespace platform
