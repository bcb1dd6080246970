/*
 * Scans the line once from left to right: past the program name, to the first switch, then to the
 * first digit. For example, "saver.scr /p 1234" gives the preview with window 1234, and "saver.scr
 * /c" the settings with 0.
 */
#include "SaverCommandLine.h"

#include <cctype>
#include <cstdlib>

SaverCommand ParseSaverCommandLine(const char* text) {
  const char* p = text ? text : "";
  // A quoted name may contain spaces and dashes; without this branch a dash after a space in it
  // would count as the switch.
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ') ++p;
    if (*p) ++p;
  }
  while (*p && *p != '/' && *p != '-') ++p;
  if (!*p) return {SAVER_MODE_SETTINGS, 0};
  ++p;
  SaverMode mode;
  switch (*p) {
    case 'c':
    case 'C': mode = SAVER_MODE_SETTINGS; break;
    case 'p':
    case 'P': mode = SAVER_MODE_PREVIEW; break;
    case 'a':
    case 'A': mode = SAVER_MODE_PASSWORD; break;
    case 't':
    case 'T': return {SAVER_MODE_NONE, 0};
    default: return {SAVER_MODE_RUN, 0};
  }
  ++p;
  while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  // strtoul, not atoi: an overlong number must not be undefined behaviour.
  return {mode, *p ? static_cast<uint32_t>(std::strtoul(p, nullptr, 10)) : 0u};
}
