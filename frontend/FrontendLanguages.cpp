#include "FrontendLanguages.h"

#include "ProductNames.h"
#include "Platform/Registry.h"
#include "Utils/Helpers.h"

std::string GetInstallerLanguage() {
  std::string value;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", value, true);
  for (const char* tag : {"de", "fr", "ru"})
    if (value == std::string("3: ") + tag) return tag;
  return "en";
}

CLanguages& GetFrontendLanguages() {
  // English until the settings dialog selects the installer's language: run mode's boxes stay English.
  static CLanguages& languages = [] () -> CLanguages& {
    static CLanguages table("", 11);
    table.SetTextBlock(kFrontendTextBlock);
    return table;
  }();
  return languages;
}
