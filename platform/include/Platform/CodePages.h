#pragma once
// Code pages: conversion between 8-bit texts and wide texts, and the ANSI code page.
//
// Wide text is wchar_t, which is 32 bits on Linux: "wide" here means UTF-32, one wchar_t per
// code point, where the platform has UTF-16. Counts of wide characters are counts of wchar_t.
// The 8-bit code pages go through glibc's iconv; UTF-8 is decoded and encoded by the layer.

#include "Platform/Types.h"

#include <string>
#include <string_view>

#define CP_ACP 0
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

// Converts cbMultiByte bytes (-1: up to and including the terminating zero) of code page
// CodePage to wide text. With cchWideChar 0 returns the count needed; otherwise returns the count
// written, or 0 with ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER (unknown code page, empty
// input), ERROR_INVALID_FLAGS, or ERROR_NO_UNICODE_TRANSLATION (invalid input with
// MB_ERR_INVALID_CHARS; without it an invalid sequence becomes U+FFFD).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// Converts cchWideChar wide characters (-1: up to and including the terminating zero) to code page
// CodePage, counting and failing as MultiByteToWideChar. A character the code page lacks becomes
// lpDefaultChar's first byte ('?' without one) and sets *lpUsedDefaultChar; there is no best-fit
// mapping. For CP_UTF8 both default arguments must be null.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
// Returns the ANSI code page: the selected language's, 1252 before any selection.
UINT GetACP();
// True when conversions to and from CodePage are available.
BOOL IsValidCodePage(UINT CodePage);

namespace platform {

// Makes codePage the ANSI code page of the process (CP_ACP, GetACP and the ...A window and dialog
// texts); false, and nothing changed, for a code page that cannot be converted.
bool SetAnsiCodePage(UINT codePage);

// Text in the ANSI code page as UTF-8 (for X11 and GTK); invalid bytes become U+FFFD.
std::string AnsiToUtf8(std::string_view text);
// UTF-8 text in the ANSI code page; characters the code page lacks become '?'.
std::string Utf8ToAnsi(std::string_view text);

}  // namespace platform
