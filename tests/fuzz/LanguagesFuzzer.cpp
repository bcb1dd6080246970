// The language table as a user's Languages.xml beside the programs, with the installer's choice:
// the input's first line is the language tag chosen, the rest the table.

#include "FuzzInput.h"

#include "Platform/CodePages.h"
#include "Platform/Paths.h"
#include "Settings/Languages.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = fuzz::Root() / "Languages.xml";
  static const std::string path = platform::WindowsPath(file);
  const std::string_view input = fuzz::AsText(data, size);
  const std::size_t cut = std::min(input.find('\n'), input.size());
  const std::string tag(input.substr(0, cut));
  fuzz::WriteFile(file, input.substr(std::min(cut + 1, input.size())));

  // Each input starts from the code page before any table chose one.
  platform::SetAnsiCodePage(1252);
  CLanguages languages(path, 0);
  languages.SetLanguage(tag);
  languages.SetTextBlock(tag);
  languages.SetTextBlock("Screensaver Settings Dialog");
  languages.GetLanguageName();
  languages.GetCodePage();
  for (const std::string& text : {tag, std::string("OK"), std::string("Cancel"), std::string("Settings")}) {
    languages.TranslateText(text);
    languages.GetText(text);
    languages.GetWideText(text);
    AnsiToUtf8(text);
  }
  return 0;
}
