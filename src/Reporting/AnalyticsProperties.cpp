/*
 * Describes the user's system as short texts: Windows version, country and interface language.
 * Each function asks Windows directly, returns false when it gets no answer, and then leaves the
 * caller's string untouched.
 */
#include "Reporting/AnalyticsProperties.h"

#include <cstdio>

#include "Platform/Win32.h"

namespace {

using RtlGetVersionFn = NTSTATUS (*)(PRTL_OSVERSIONINFOW);

}  // namespace

// "major.minor.build" from ntdll's RtlGetVersion; false when the library or entry is missing.
bool OsVersionText(std::string& text) {
  HMODULE hNtdll = LoadLibraryA("ntdll.dll");
  if (!hNtdll) return false;
  auto pfn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(hNtdll, "RtlGetVersion")));
  if (pfn) {
    RTL_OSVERSIONINFOW info{};
    // The structure's size must be filled in before the call, which uses it to tell which form was
    // passed.
    info.dwOSVersionInfoSize = sizeof info;
    pfn(&info);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%i.%i.%i", static_cast<int>(info.dwMajorVersion),
                  static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber));
    text = buffer;
  }
  FreeLibrary(hNtdll);
  return pfn != nullptr;
}

// The two-letter code of the user's country.
bool CountryText(std::string& text) {
  const GEOID geo = GetUserGeoID(GEOCLASS_NATION);
  // The first call, without a buffer, returns the size needed, terminator included. For "US" that
  // is 3, and taking c_str() below drops the extra zero, so text has length 2.
  const int nSize = GetGeoInfoA(geo, GEO_ISO2, nullptr, 0, 0);
  if (nSize <= 0) return false;
  std::string buffer(static_cast<size_t>(nSize), '\0');
  if (GetGeoInfoA(geo, GEO_ISO2, buffer.data(), nSize, 0) <= 0) return false;
  text = buffer.c_str();
  return true;
}

// The ISO 639 name of the user's interface language.
bool OsLanguageText(std::string& text) {
  const LANGID lang = GetUserDefaultUILanguage();
  if (lang == LOCALE_CUSTOM_UI_DEFAULT) return false;
  // Asks for the size first, as CountryText does.
  const int nSize = GetLocaleInfoA(lang, LOCALE_SISO639LANGNAME, nullptr, 0);
  if (nSize <= 0) return false;
  std::string buffer(static_cast<size_t>(nSize), '\0');
  if (GetLocaleInfoA(lang, LOCALE_SISO639LANGNAME, buffer.data(), nSize) <= 0) return false;
  text = buffer.c_str();
  return true;
}

