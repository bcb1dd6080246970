/*
 * Exercises the registry calls on whatever the hives hold. One part enumerates a key tree
 * recursively; another takes the settings through a settings tree, a second key and a text file,
 * then sets a watch. Results are dropped, since the calls themselves are the test. The reset must
 * come before a harness puts its own hive file in place, because it deletes that file's folder.
 */
#include "RegistryReading.h"

#include "FuzzInput.h"

#include "Platform/Errors.h"
#include "Platform/Paths.h"
#include "Platform/Registry.h"
#include "Platform/RegistryTesting.h"
#include "Platform/Synchronization.h"
#include "Settings/Node.h"
#include "Utils/Helpers.h"

#include <string>
#include <vector>

namespace fuzz {

namespace {

// Deeper keys than the settings ever have; the walk's own recursion stays small.
constexpr int kMaxDepth = 64;

void Walk(HKEY key, int depth) {
  char klass[64];
  DWORD classLength = sizeof klass;
  DWORD subKeys = 0, maxSubKey = 0, maxClass = 0, values = 0, maxName = 0, maxData = 0;
  FILETIME written{};
  if (RegQueryInfoKeyA(key, klass, &classLength, nullptr, &subKeys, &maxSubKey, &maxClass, &values, &maxName,
                       &maxData, nullptr, &written) != ERROR_SUCCESS)
    return;
  // Buffers as the information sizes them; a damaged hive's answers are checked, not trusted.
  std::vector<char> name(std::min<DWORD>(maxName, 1 << 16) + 1);
  // A claimed size of 3 GB still allocates only 65537 bytes; an entry that does not fit fails to
  // enumerate and is skipped.
  std::vector<BYTE> data(std::min<DWORD>(maxData, 1 << 16) + 1);
  // Goes one index past the reported count: with 3 values, index 3 should answer
  // ERROR_NO_MORE_ITEMS.
  for (DWORD i = 0; i < values + 1; ++i) {
    // Both lengths are overwritten by the call, so they are set back to the full capacity each
    // round.
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LONG r = RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    DWORD size = 0;
    if (RegQueryValueExA(key, name.data(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      // The extra byte gives an empty value a real buffer too.
      std::vector<BYTE> again(size + 1);
      RegQueryValueExA(key, name.data(), nullptr, &type, again.data(), &size);
    }
  }
  // A key at depth 64 still has its values read; only its subkeys are left out.
  if (depth >= kMaxDepth) return;
  std::vector<char> subName(std::min<DWORD>(maxSubKey, 1 << 16) + 1);
  std::vector<char> subClass(std::min<DWORD>(maxClass, 1 << 16) + 1);
  for (DWORD i = 0; i < subKeys + 1; ++i) {
    DWORD nameLength = static_cast<DWORD>(subName.size());
    DWORD subClassLength = static_cast<DWORD>(subClass.size());
    const LONG r =
        RegEnumKeyExA(key, i, subName.data(), &nameLength, nullptr, subClass.data(), &subClassLength, &written);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, subName.data(), 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    Walk(sub, depth + 1);
    RegCloseKey(sub);
  }
}

}  // namespace

void WalkKeys(HKEY root) { Walk(root, 0); }

void ReadSettings() {
  Node tree;
  tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, kSettingsKey);
  tree.HasBranch("Music");
  tree.SaveToRegistry(HKEY_LOCAL_MACHINE, std::string(kSettingsKey) + " Saved", nullptr);
  Node saved;
  saved.LoadFromRegistry(HKEY_LOCAL_MACHINE, std::string(kSettingsKey) + " Saved");
  // Saves over the same key again, this time passing the tree just read back from it.
  tree.SaveToRegistry(HKEY_LOCAL_MACHINE, std::string(kSettingsKey) + " Saved", &saved);
  // The file form, as the settings are exported and imported.
  const std::string file = platform::WindowsPath(Root() / "settings.txt");
  tree.SaveToFile(file);
  Node fromFile;
  fromFile.LoadFromFile(file);
  std::string language;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", language, true);

  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_NOTIFY | KEY_READ, &key) != ERROR_SUCCESS) return;
  HANDLE changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Asynchronous, so the call returns at once instead of waiting for a change.
  RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, changed, TRUE);
  // The key closes while the watch is pending, so its event must still exist here.
  RegCloseKey(key);
  CloseHandle(changed);
}

void ResetRegistry() {
  platform::testing::ForgetRegistryHives();
  // With an error code, a folder that is missing or cannot be removed does not throw.
  std::error_code ec;
  std::filesystem::remove_all(platform::RegistryHivePath(HKEY_LOCAL_MACHINE).parent_path(), ec);
}

}  // namespace fuzz
