#pragma once
// A command line as one text and as the argument vector the platform's C runtime makes of it.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line as the C runtime does: the program name ends at the first blank or tab
// outside double quotes, its quotes are dropped and backslashes kept; each later argument ends
// at a blank or tab outside quotes, where 2n backslashes before a quote give n backslashes and
// open or close quoting, 2n+1 give n backslashes and a literal quote, "" inside quotes is a
// literal quote, and other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view line);
// The argument as it must be written so that SplitCommandLine gives it back (not the program).
std::string QuoteArgument(std::string_view argument);
// The command line of an argument vector: the program name in double quotes, then each
// argument quoted as needed, separated by single blanks.
std::string JoinCommandLine(const std::vector<std::string>& argv);

}  // namespace platform
