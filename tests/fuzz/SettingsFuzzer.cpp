// Settings values as a user can set them with fellbrook-reg: the input as an import text, its
// keys and values written to a fresh registry, then read back as the programs read them.

#include "FuzzInput.h"
#include "RegistryReading.h"
#include "TextForm.h"

#include "Platform/Errors.h"
#include "Platform/Registry.h"

#include <string_view>

namespace {

// The root and subkey of an import text's key name, as fellbrook-reg reads them; false for
// another root.
bool SplitKey(std::string_view text, HKEY* root, std::string* sub) {
  const std::size_t cut = text.find('\\');
  std::string head(text.substr(0, cut));
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (head == "HKLM" || head == "HKEY_LOCAL_MACHINE")
    *root = HKEY_LOCAL_MACHINE;
  else if (head == "HKCU" || head == "HKEY_CURRENT_USER")
    *root = HKEY_CURRENT_USER;
  else
    return false;
  *sub = cut == std::string_view::npos ? std::string() : std::string(text.substr(cut + 1));
  while (!sub->empty() && sub->back() == '\\') sub->pop_back();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Root();
  std::vector<fbreg::Section> sections;
  std::string why;
  if (!fbreg::ParseText(fuzz::AsText(data, size), &sections, &why)) return 0;
  for (const fbreg::Section& section : sections)
    for (const fbreg::Value& value : section.values) fbreg::FormatValue(value);

  fuzz::ResetRegistry();
  for (const fbreg::Section& section : sections) {
    HKEY root = nullptr;
    std::string sub;
    if (!SplitKey(section.key, &root, &sub)) continue;
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      continue;
    for (const fbreg::Value& v : section.values)
      RegSetValueExA(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                     static_cast<DWORD>(v.data.size()));
    RegCloseKey(key);
  }
  fuzz::WalkKeys(HKEY_LOCAL_MACHINE);
  fuzz::WalkKeys(HKEY_CURRENT_USER);
  fuzz::ReadSettings();
  return 0;
}
