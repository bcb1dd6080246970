/*
 * Splits a command line into arguments by the Windows quoting rules and joins arguments into a
 * line quoted to suit them. The program name is handled apart in both directions: its quotes only
 * group, and its backslashes are plain characters.
 */
#include "CommandLine.h"

namespace platform {

namespace {
bool Blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> argv;
  size_t i = 0;
  std::string program;
  for (bool quoted = false; i < line.size() && (quoted || !Blank(line[i])); ++i) {
    if (line[i] == '"')
      quoted = !quoted;
    else
      program += line[i];
  }
  // Pushed even when empty, so argv[0] exists for an empty line too.
  argv.push_back(program);

  for (;;) {
    while (i < line.size() && Blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !Blank(line[i]))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Backslashes are special only before a quote: three and a quote give one backslash and a
        // literal quote, two and a quote give one backslash and toggle quoting.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || !Blank(line[i]))) arg += line[i++];
      }
    }
    argv.push_back(arg);
  }
  return argv;
}

std::string QuoteArgument(std::string_view argument) {
  // An empty argument needs its quotes, or it would vanish when split.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote gets one of its own.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Doubled so that the last one does not escape the closing quote.
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

std::string JoinCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      // Not passed through QuoteArgument, whose escapes the splitter would not undo here.
      line = "\"" + argv[0] + "\"";
    } else {
      line += ' ';
      line += QuoteArgument(argv[i]);
    }
  }
  return line;
}

}  // namespace platform
