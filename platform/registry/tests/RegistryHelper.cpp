// The other process of the registry tests:
//   write ROOT KEY PREFIX COUNT  sets COUNT values PREFIX0.. to "data of PREFIXi", one write each
//   churn ROOT KEY COUNT         rewrites values v0..v(COUNT-1) round after round until killed;
//                                in round r value vi is 8192 + i copies of the letter 'a' + r % 26
//   set ROOT KEY NAME DATA       sets one REG_SZ value
// ROOT is HKLM or HKCU. Exit code 0 when every call succeeded.

#include "Platform/Registry.h"
#include "Platform/Errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

LONG Put(HKEY key, const std::string& name, const std::string& data) {
  return RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string op = argv[1];
  HKEY root = std::strcmp(argv[2], "HKLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  if (LONG r = RegCreateKeyExA(root, argv[3], 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr)) {
    std::fprintf(stderr, "create %s: %ld\n", argv[3], static_cast<long>(r));
    return 1;
  }
  if (op == "write" && argc == 6) {
    const int count = std::atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      const std::string name = argv[4] + std::to_string(i);
      if (LONG r = Put(key, name, "data of " + name)) {
        std::fprintf(stderr, "set %s: %ld\n", name.c_str(), static_cast<long>(r));
        return 1;
      }
    }
    return 0;
  }
  if (op == "churn" && argc == 5) {
    const int count = std::atoi(argv[4]);
    for (int round = 1;; ++round)
      for (int i = 0; i < count; ++i)
        if (Put(key, "v" + std::to_string(i), std::string(8192 + i, static_cast<char>('a' + round % 26)))) return 1;
  }
  if (op == "set" && argc == 6) return Put(key, argv[4], argv[5]) == ERROR_SUCCESS ? 0 : 1;
  return 2;
}
