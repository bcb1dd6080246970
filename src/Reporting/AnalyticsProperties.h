#pragma once
// Facts of the machine that both programs' analytics sessions send as user properties.

#include <string>

// "major.minor.build" of the system; false when it cannot be asked.
bool OsVersionText(std::string& text);
// The two-letter code of the user's country; false when unknown.
bool CountryText(std::string& text);
// The ISO 639 name of the user's interface language; false when unknown.
bool OsLanguageText(std::string& text);
