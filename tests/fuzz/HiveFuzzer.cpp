// A damaged hive: the input as the database file of HKEY_LOCAL_MACHINE, opened as a program
// starting would open it, read whole, its settings read into the settings tree and written to.

#include "FuzzInput.h"
#include "RegistryReading.h"

#include "Platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Root();
  fuzz::ResetRegistry();
  const std::filesystem::path hive = platform::RegistryHivePath(HKEY_LOCAL_MACHINE);
  std::filesystem::create_directories(hive.parent_path());
  fuzz::WriteFile(hive, fuzz::AsText(data, size));
  fuzz::WalkKeys(HKEY_LOCAL_MACHINE);
  fuzz::ReadSettings();
  return 0;
}
