/*
 * Answers Win32-style locale questions from the POSIX environment: interface language, nation,
 * clock style and formatted dates. LocaleName and Split extract language and territory, which
 * fixed tables map to numeric ids, while clock and date formats come from the C library's locale
 * data. Text results leave through Deliver and numeric ones through DeliverNumber, which share one
 * size-query convention. GetLocaleInfoA, GetGeoInfoA and GetDateFormatA report failure by
 * returning 0 with the last error set.
 */
#include "Platform/Locale.h"

#include "Platform/Errors.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Language {
  const char* iso;
  WORD primary;  // the platform's primary language id
};
// Searched from code to id and from id to code, first match winning, so both columns must stay
// free of duplicates.
const Language kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08},
    {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E}, {"it", 0x10},
    {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
    {"ru", 0x19}, {"sk", 0x1B}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"uk", 0x22}, {"be", 0x23},
    {"kk", 0x3F},
};

struct Nation {
  const char* iso;
  GEOID id;  // the platform's geographical location id
};
// UserNation reads this from code to id and GetGeoInfoA from id to code, so an id handed out by
// the one is always known to the other.
const Nation kNations[] = {
    {"AU", 12}, {"AT", 14}, {"BE", 21}, {"BY", 29}, {"BR", 32}, {"CA", 39}, {"CN", 45}, {"DK", 61},
    {"CZ", 75}, {"FI", 77}, {"FR", 84}, {"DE", 94}, {"IN", 113}, {"IT", 118}, {"JP", 122}, {"KZ", 137},
    {"NL", 176}, {"NO", 177}, {"PL", 191}, {"RU", 203}, {"ES", 217}, {"SE", 221}, {"CH", 223}, {"UA", 241},
    {"GB", 242}, {"US", 244},
};

// Placed above the ten bits of the primary language: German becomes (1 << 10) | 0x07 = 0x0407.
constexpr WORD kSublangDefault = 1;

// The locale name the environment gives a category: LC_ALL, then the category, then LANG.
std::string LocaleName(const char* category) {
  // A variable that is set but empty is passed over like an unset one.
  for (const char* name : {"LC_ALL", category, "LANG"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return "C";
}

// "ll_CC.codeset@modifier" as its language and territory (empty for "C" and "POSIX").
void Split(const std::string& name, std::string& language, std::string& territory) {
  language.clear();
  territory.clear();
  if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return;
  // For "de_DE.UTF-8@euro" end is 5, base is "de_DE" and cut is 2, giving "de" and "DE". Without
  // '.' or '@' end is npos and the whole name is kept; without '_' the territory stays empty.
  const std::size_t end = name.find_first_of(".@");
  const std::string base = name.substr(0, end);
  const std::size_t cut = base.find('_');
  language = base.substr(0, cut);
  if (cut != std::string::npos) territory = base.substr(cut + 1);
}

// Takes "no" as another spelling of the "nb" entry. The comparison is exact, so a three-letter
// code finds nothing and gives nullptr.
const Language* LanguageByIso(std::string_view iso) {
  for (const Language& l : kLanguages)
    if (iso == l.iso || (iso == "no" && std::strcmp(l.iso, "nb") == 0)) return &l;
  return nullptr;
}

const Language* LanguageById(WORD primary) {
  for (const Language& l : kLanguages)
    if (l.primary == primary) return &l;
  return nullptr;
}

// A locale without a territory, such as "C" or a plain "de", matches no entry and ends as
// GEOID_NOT_AVAILABLE.
GEOID UserNation() {
  std::string language, territory;
  Split(LocaleName("LC_TIME"), language, territory);
  for (const Nation& n : kNations)
    if (territory == n.iso) return n.id;
  return GEOID_NOT_AVAILABLE;
}

// The time format of the user's locale uses a 24-hour clock.
bool TwentyFourHours() {
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) return true;  // the "C" locale's "%H:%M:%S"
  // Copied into a string before freelocale, because the returned text belongs to the locale
  // object.
  const std::string format = nl_langinfo_l(T_FMT, loc);
  freelocale(loc);
  return format.find("%I") == std::string::npos && format.find("%l") == std::string::npos &&
         format.find("%r") == std::string::npos;
}

// Copies text as a platform locale call does: the count with the zero, the count needed for
// size 0, 0 with ERROR_INSUFFICIENT_BUFFER when it does not fit.
int Deliver(const std::string& text, LPSTR out, int size) {
  // "DE" needs 3: size 0 returns 3 without touching out, size 2 fails, and size 3 copies both
  // letters and the zero.
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (!out || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return needed;
}

int DeliverNumber(DWORD value, LPSTR out, int size) {
  // The size counts chars, so a DWORD takes four. Its bytes are copied raw, without a terminating
  // zero, and memcpy allows a buffer that is not aligned for a DWORD.
  constexpr int kChars = sizeof(DWORD);
  if (size == 0) return kChars;
  if (!out || size < kChars) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, &value, sizeof value);
  return kChars;
}

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March", "April", "May", "June",
                               "July", "August", "September", "October", "November", "December"};

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int year, int month) {
  static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, as it indexes the table; GetDateFormatA checks that before calling.
  return month == 2 && IsLeap(year) ? 29 : kDaysIn[month - 1];
}

// Sunday 0 to Saturday 6, for the proleptic Gregorian calendar.
int DayOfWeek(int y, int m, int d) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count towards the year before, which puts the leap day at the end of the
  // counted year. For 29 February 2024, y becomes 2023 and the sum is 2023 + 505 - 20 + 5 + 3 + 29
  // = 2545, which leaves 4 modulo 7: Thursday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

// The locale's short-date format as a picture.
std::string ShortDatePicture() {
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  const std::string format = loc ? nl_langinfo_l(D_FMT, loc) : "%m/%d/%y";
  if (loc) freelocale(loc);
  std::string picture;
  // Turns strftime conversions into picture letters, so "%d.%m.%Y" becomes "dd.MM.yyyy". A '%' at
  // the very end is copied as it stands, and a conversion without a case below adds nothing.
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      picture += format[i] == '\'' ? std::string("''") : std::string(1, format[i]);
      continue;
    }
    switch (format[++i]) {
      case 'd': picture += "dd"; break;
      case 'e': picture += "d"; break;
      case 'm': picture += "MM"; break;
      case 'y': picture += "yy"; break;
      case 'Y': picture += "yyyy"; break;
      case 'b': picture += "MMM"; break;
      case 'B': picture += "MMMM"; break;
      default: break;
    }
  }
  return picture;
}

std::string Digits(unsigned value, bool two) {
  // Room for the ten digits of the largest 32-bit value and the zero.
  char text[16];
  std::snprintf(text, sizeof text, two ? "%02u" : "%u", value);
  return text;
}

// Reads the picture in runs of one repeated letter, whose length picks the form: for Tuesday 5
// March 2024, "d" gives 5, "dd" 05, "ddd" Tue and "dddd" Tuesday. The date must be valid
// beforehand, since its month indexes the tables whatever the picture holds.
std::string FormatDate(const SYSTEMTIME& date, const std::string& picture) {
  std::string out;
  for (std::size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    // Letters inside quotes are copied and not expanded: 'o''clock' gives o'clock. Without a
    // closing quote, the rest of the picture is literal.
    if (c == '\'') {
      // Quoted text; '' inside stands for one quote.
      for (++i; i < picture.size(); ++i) {
        if (picture[i] != '\'') {
          out += picture[i];
        } else if (i + 1 < picture.size() && picture[i + 1] == '\'') {
          out += '\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      continue;
    }
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    const char* day = kDays[DayOfWeek(date.wYear, date.wMonth, date.wDay)];
    const char* month = kMonths[date.wMonth - 1];
    if (c == 'd') {
      out += run >= 4 ? std::string(day) : run == 3 ? std::string(day, 3) : Digits(date.wDay, run == 2);
    } else if (c == 'M') {
      out += run >= 4 ? std::string(month) : run == 3 ? std::string(month, 3) : Digits(date.wMonth, run == 2);
    } else if (c == 'y') {
      // For 2005, "y" gives 5, "yy" gives 05, and three or more give the full year without
      // padding.
      out += run >= 3 ? Digits(date.wYear, false) : Digits(date.wYear % 100u, run == 2);
    } else {
      out.append(run, c);
    }
    i += run;
  }
  return out;
}

}  // namespace

LANGID GetUserDefaultUILanguage() {
  std::string language, territory;
  Split(LocaleName("LC_MESSAGES"), language, territory);
  // A "C" or "POSIX" environment names no language and is answered as English, 0x0409.
  if (language.empty()) return static_cast<LANGID>((kSublangDefault << 10) | 0x09);
  const Language* l = LanguageByIso(language);
  // A language missing from the table gives LOCALE_CUSTOM_UI_DEFAULT. GetLocaleInfoA accepts that
  // value and reads the same LC_MESSAGES name, so a caller can still get the language's code.
  return l ? static_cast<LANGID>((kSublangDefault << 10) | l->primary) : LOCALE_CUSTOM_UI_DEFAULT;
}

GEOID GetUserGeoID(GEOCLASS GeoClass) {
  return GeoClass == GEOCLASS_NATION ? UserNation() : GEOID_NOT_AVAILABLE;
}

int GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID) {
  if (GeoType != GEO_ISO2) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  for (const Nation& n : kNations)
    if (n.id == Location) return Deliver(n.iso, lpGeoData, cchData);
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  if (cchData < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool number = LCType & LOCALE_RETURN_NUMBER;
  // Both modifier flags are stripped so that the bare type is compared. LOCALE_NOUSEROVERRIDE is
  // accepted but changes nothing.
  switch (LCType & ~(LOCALE_RETURN_NUMBER | LOCALE_NOUSEROVERRIDE)) {
    case LOCALE_ITIME: {
      const bool full = TwentyFourHours();
      return number ? DeliverNumber(full ? 1 : 0, lpLCData, cchData) : Deliver(full ? "1" : "0", lpLCData, cchData);
    }
    case LOCALE_IGEOID: {
      const GEOID id = UserNation();
      if (id == GEOID_NOT_AVAILABLE) {
        SetLastError(ERROR_NOT_FOUND);
        return 0;
      }
      return number ? DeliverNumber(static_cast<DWORD>(id), lpLCData, cchData)
                    : Deliver(std::to_string(id), lpLCData, cchData);
    }
    case LOCALE_SISO639LANGNAME: {
      // A language name has no numeric form; the break leads to ERROR_INVALID_FLAGS after the
      // switch.
      if (number) break;
      std::string language, territory;
      if (Locale == 0 || Locale == LOCALE_USER_DEFAULT || Locale == LOCALE_SYSTEM_DEFAULT ||
          Locale == LOCALE_CUSTOM_UI_DEFAULT) {
        Split(LocaleName(Locale == LOCALE_CUSTOM_UI_DEFAULT ? "LC_MESSAGES" : "LC_TIME"), language, territory);
        return Deliver(language.empty() ? "en" : language, lpLCData, cchData);
      }
      // Any other locale id is reduced to its primary language: 0x0407 & 0x3FF is 0x07, which
      // gives "de".
      if (const Language* l = LanguageById(Locale & 0x3FF)) return Deliver(l->iso, lpLCData, cchData);
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    default: break;
  }
  SetLastError(ERROR_INVALID_FLAGS);
  return 0;
}

// The locale id and flags are unnamed and have no effect: day and month names come from the
// English tables, and without lpFormat the picture comes from the environment's locale.
int GetDateFormatA(LCID, DWORD, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr, int cchDate) {
  if (cchDate < 0 || (cchDate > 0 && !lpDateStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME date{};
  if (lpDate) {
    date = *lpDate;
    // The month is tested before DaysIn uses it as an index, and the short-circuit keeps that
    // order. 30 February is refused here, as is any year before 1601.
    if (date.wMonth < 1 || date.wMonth > 12 || date.wDay < 1 || date.wDay > DaysIn(date.wYear, date.wMonth) ||
        date.wYear < 1601) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else {
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0. wDayOfWeek can stay unset because FormatDate
    // works out the weekday itself.
    date.wYear = static_cast<WORD>(local.tm_year + 1900);
    date.wMonth = static_cast<WORD>(local.tm_mon + 1);
    date.wDay = static_cast<WORD>(local.tm_mday);
  }
  return Deliver(FormatDate(date, lpFormat ? lpFormat : ShortDatePicture()), lpDateStr, cchDate);
}
