/*
 * Checks the splitting and quoting of command lines without starting a process: a table of lines
 * with their expected vectors, then a round trip from a vector to a line and back.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Args argv;
};

TEST(CommandLine, SplitsByTheRuntimeRules) {
  // In a\\\"b the three backslashes are 2*1+1, giving one backslash and a literal quote. In
  // a\\\\"b c" the four are 2*2, giving two backslashes and opening quotes, so the blank is kept.
  // In a"b"" c d the doubled quote is literal and quoting stays open to the end of the line.
  const SplitCase cases[] = {
      {R"("a b c" d e)", {"a b c", "d", "e"}},
      {R"(p "ab\"c" "\\" d)", {"p", "ab\"c", "\\", "d"}},
      {R"(p a\\\b d"e f"g h)", {"p", "a\\\\\\b", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", "a\\\"b", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", "a\\\\b c", "d", "e"}},
      {R"(p a"b"" c d)", {"p", "ab\" c d"}},
      {R"(p "" "" x)", {"p", "", "", "x"}},
      {"p \t a  \t b  ", {"p", "a", "b"}},
      {R"("C:\Program Files\x\prog.exe" /SHOWEXCEPTION)", {"C:\\Program Files\\x\\prog.exe", "/SHOWEXCEPTION"}},
      {R"(C:\dir\"quoted"part\x.exe arg)", {"C:\\dir\\quotedpart\\x.exe", "arg"}},  // no escapes in argv[0]
      {R"(p trailing\\)", {"p", "trailing\\\\"}},
      {R"(p "unclosed \" quote)", {"p", "unclosed \" quote"}},
      {"", {""}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.argv) << c.line;
}

TEST(CommandLine, QuotingGivesEveryArgumentBack) {
  const Args argv = {"C:\\Program Files\\prog.exe", "plain", "", "two words", "tab\there", "say \"hi\"",
                     "\\\\server\\share\\", "ends with \\", "\\\"", "\"\"", "a\\\\\"b"};
  const std::string line = platform::JoinCommandLine(argv);
  // rfind from position 0 matches only at the start, so this tests a prefix.
  EXPECT_EQ(line.rfind("\"C:\\Program Files\\prog.exe\" plain \"\" \"two words\"", 0), 0u) << line;
  EXPECT_EQ(platform::SplitCommandLine(line), argv) << line;
  EXPECT_EQ(platform::QuoteArgument("\\\\server\\share\\"), "\\\\server\\share\\");  // no quote: literal
  // The closing quote follows the backslash, which must therefore be doubled.
  EXPECT_EQ(platform::QuoteArgument("ends with \\"), "\"ends with \\\\\"");
}

}  // namespace
