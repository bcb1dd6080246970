#pragma once
// The main log read on from a mark, as the graphics fixtures look at what a step logged.

#include <algorithm>
#include <regex>
#include <string>

#include "Utils/Log.h"

// What the main log gained since mark, without the time stamps; moves mark to the log's end.
inline std::string TakeLogSince(size_t& mark) {
  std::string all = GetMainLog().GetText();
  std::string part = all.substr(std::min(mark, all.size()));
  mark = all.size();
  static const std::regex stamp("(^|\n)\\d\\d:\\d\\d:\\d\\d:\\d{4} - ");
  return std::regex_replace(part, stamp, "$1");
}
