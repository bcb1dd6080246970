/*
 * Parses numbers under a fixed "C" locale, created once on first use, so "1.5" reads alike
 * whatever locale the process has set.
 */
#include "Platform/NumberText.h"

#include <cstdlib>
#include <locale.h>

namespace platform {

namespace {

locale_t ClassicLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

double ReadDouble(const char* text, char** end) { return strtod_l(text, end, ClassicLocale()); }

float ReadFloat(const char* text, char** end) { return strtof_l(text, end, ClassicLocale()); }

}  // namespace platform
