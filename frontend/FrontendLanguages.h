#pragma once
// The front end's interface language: the installer's choice, and the language table of the
// screensaver file set to it.

#include <string>

#include "Settings/Languages.h"

// The tag of the installer's raw "Language" value: "de", "fr" or "ru" for exactly "3: de",
// "3: fr" or "3: ru", "en" for anything else or none. Reads the registry, not a settings tree.
std::string GetInstallerLanguage();

// The screensaver file's language table (resource 11), loaded on first use with English and the
// front end's text block current; the settings dialog selects the installer's language.
CLanguages& GetFrontendLanguages();
