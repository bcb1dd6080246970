#pragma once
// Numbers in text read with a point whatever the process locale: the dialog toolkit sets the
// locale from the environment, and a German, French or Russian one reads "0.5" as 0.

namespace platform {

// strtod in the "C" locale: leading blanks, sign, point, exponent, hexadecimal, inf and nan;
// *end (when given) points past the number, at text when there is none.
double ReadDouble(const char* text, char** end = nullptr);
// As ReadDouble for a float, rounded once as strtof rounds.
float ReadFloat(const char* text, char** end = nullptr);

}  // namespace platform
