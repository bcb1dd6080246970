#pragma once
// The user's language, location and formats, from the POSIX locale of the environment: the
// interface language from LC_ALL, LC_MESSAGES or LANG, the formats and the location from LC_ALL,
// LC_TIME or LANG ("de_DE.UTF-8": German, Germany). Language ids carry the default sublanguage
// of their language; languages and countries outside the layer's tables have none.

#include "Platform/Types.h"

using LANGID = WORD;
using LCID = DWORD;
using LCTYPE = DWORD;
using GEOID = LONG;
using GEOTYPE = DWORD;
using GEOCLASS = DWORD;

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_CUSTOM_UI_DEFAULT 0x1400

#define LOCALE_ITIME 0x00000023
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_IGEOID 0x0000005B
#define LOCALE_RETURN_NUMBER 0x20000000
#define LOCALE_NOUSEROVERRIDE 0x80000000u

#define GEOCLASS_NATION 16
#define GEO_ISO2 4
#define GEOID_NOT_AVAILABLE (-1)

// The interface language: LOCALE_CUSTOM_UI_DEFAULT for a language outside the table, English
// (United States) for the "C" locale.
LANGID GetUserDefaultUILanguage();
// The nation of the user's location; GEOID_NOT_AVAILABLE when the locale names no known country.
GEOID GetUserGeoID(GEOCLASS GeoClass);
// Writes a nation's two-letter ISO code for GEO_ISO2; the count written with the zero, or needed
// when cchData is 0. ERROR_INVALID_PARAMETER for an unknown nation, ERROR_INVALID_FLAGS for
// another type.
int GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID LangId);
// Writes one locale field: LOCALE_ITIME ("1" for a 24-hour clock, "0" for 12 hours),
// LOCALE_IGEOID, LOCALE_SISO639LANGNAME (of the language in Locale; the user's for the default
// locales). With LOCALE_RETURN_NUMBER a number field is written as a DWORD (cchData at least 4).
// The count written with the zero, or needed when cchData is 0; 0 with ERROR_INSUFFICIENT_BUFFER,
// ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS or ERROR_NOT_FOUND (no location) otherwise.
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
// Formats a date (null: today, local time) by a picture of d, dd, ddd, dddd, M, MM, MMM, MMMM,
// y, yy, yyyy and 'quoted text' (null: the locale's short date); names are English. The count
// written with the zero, or needed when cchDate is 0.
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr, int cchDate);
