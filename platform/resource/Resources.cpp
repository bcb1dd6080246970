/*
 * Implements the Win32 resource calls over a table linked into the program. A search turns its
 * name and type into keys, scans the table and returns the address of the matching entry as the
 * HRSRC. LoadResource turns that into the address of the data, which LockResource passes on
 * unchanged, so nothing is copied and the caller has nothing to free. The enumerations collect
 * keys from the same table and sort them before calling back. Module handles play no part in the
 * lookup.
 */
#include "Platform/Resources.h"

#include "Platform/Errors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// The table written by fb_resources; weak, so a program without resources has an empty one.
namespace {
// Holds either a text or an id; a null text marks the key as an id.
struct TableKey {
  std::uint64_t id;  // numeric id, or 0 when text is set
  const char* text;  // name or type name
};
struct TableEntry {
  TableKey name;
  TableKey type;
  const BYTE* data;
  std::uint64_t size;
};
}  // namespace

extern "C" {
// Both symbols are weak: without a definition their addresses are null, so the table may be
// indexed only below Count().
extern const TableEntry fellbrook_resource_table[] __attribute__((weak));
extern const std::uint64_t fellbrook_resource_count __attribute__((weak));
}

namespace {

// Tests the address, not the value, because reading an undefined weak symbol would crash.
std::size_t Count() { return &fellbrook_resource_count ? fellbrook_resource_count : 0; }

// A name argument as a key: an id, "#123" as id 123, or a text.
TableKey KeyOf(LPCSTR p) {
  // Pointers whose value fits in 16 bits are ids and must not be read as strings, so this test
  // comes first.
  if (IS_INTRESOURCE(p)) return {reinterpret_cast<ULONG_PTR>(p), nullptr};
  if (p[0] == '#') {
    char* end = nullptr;
    unsigned long v = std::strtoul(p + 1, &end, 10);
    // The whole rest must be digits and fit in 16 bits: "#108" becomes id 108, while "#", "#12x"
    // and "#70000" stay texts.
    if (end != p + 1 && *end == '\0' && v <= 0xFFFF) return {v, nullptr};
  }
  return {0, p};
}

// A text never equals an id, so "108" does not find id 108; texts match in any case.
bool Same(const TableKey& a, const TableKey& b) {
  if (a.text || b.text) return a.text && b.text && strcasecmp(a.text, b.text) == 0;
  return a.id == b.id;
}

// Named keys first, sorted as upper-case text; then ids ascending.
bool Before(const TableKey& a, const TableKey& b) {
  if (a.text && b.text) return strcasecmp(a.text, b.text) < 0;
  if (a.text || b.text) return a.text != nullptr;
  return a.id < b.id;
}

// The reverse of KeyOf, for handing keys to callbacks. A text points into the table itself, so it
// stays valid after the callback returns.
LPSTR AsArgument(const TableKey& k) {
  return k.text ? const_cast<LPSTR>(k.text) : MAKEINTRESOURCEA(k.id);
}

}  // namespace

HRSRC FindResourceA(HMODULE, LPCSTR lpName, LPCSTR lpType) {
  // Without this check a null pointer would pass as id 0.
  if (!lpName || !lpType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const TableKey name = KeyOf(lpName), type = KeyOf(lpType);
  // Remembers whether the type occurred at all, which decides between the two error codes. If
  // entries repeat a name and type, the first one wins.
  bool typeSeen = false;
  for (std::size_t i = 0; i < Count(); ++i) {
    const TableEntry& e = fellbrook_resource_table[i];
    if (!Same(e.type, type)) continue;
    typeSeen = true;
    if (Same(e.name, name)) return reinterpret_cast<HRSRC>(const_cast<TableEntry*>(&e));
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// Takes type before name, the opposite of FindResourceA, hence the swap.
HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD) {
  return FindResourceA(hModule, lpName, lpType);
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  if (!hResInfo) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<BYTE*>(reinterpret_cast<const TableEntry*>(hResInfo)->data);
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  if (!hResInfo) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<const TableEntry*>(hResInfo)->size);
}

// The data stays readable; its whole pages leave the resident set, to be read from the program
// file again if touched: a scene's files need not stay resident once loaded.
BOOL FreeResource(HGLOBAL hResData) {
  for (std::size_t i = 0; i < Count(); ++i) {
    const TableEntry& e = fellbrook_resource_table[i];
    if (e.data != hResData) continue;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so pages shared with neighbouring data are left
    // alone. With 4096-byte pages, 12000 bytes at address 4100 give 8192 to 12288, a single page.
    const auto begin = (reinterpret_cast<std::uintptr_t>(e.data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(e.data) + e.size) / page * page;
    // Data that covers no whole page can give an end below begin, and the unsigned length would
    // wrap.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    break;
  }
  return FALSE;
}

namespace platform {
bool IsResourceData(const void* data, std::size_t size) {
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  for (std::size_t i = 0; i < Count(); ++i) {
    const TableEntry& e = fellbrook_resource_table[i];
    const auto begin = reinterpret_cast<std::uintptr_t>(e.data);
    // Compares by subtraction so that no sum can overflow. In an entry of 16 bytes, a range of 4
    // may start at offset 12 but not at 13.
    if (at >= begin && size <= e.size && at - begin <= e.size - size) return true;
  }
  return false;
}
}  // namespace platform

BOOL EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam) {
  std::vector<TableKey> types;
  for (std::size_t i = 0; i < Count(); ++i) {
    const TableKey& t = fellbrook_resource_table[i].type;
    // The table has one row per resource, so types repeat. Spellings that differ only in case
    // count as one, and the first is reported.
    if (std::none_of(types.begin(), types.end(), [&](const TableKey& k) { return Same(k, t); })) types.push_back(t);
  }
  if (types.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::stable_sort(types.begin(), types.end(), Before);
  for (const TableKey& t : types)
    if (!lpEnumFunc(hModule, AsArgument(t), lParam)) break;
  // Stopping early from the callback still counts as success.
  return TRUE;
}

BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam) {
  const TableKey type = KeyOf(lpType);
  std::vector<TableKey> names;
  for (std::size_t i = 0; i < Count(); ++i)
    if (Same(fellbrook_resource_table[i].type, type)) names.push_back(fellbrook_resource_table[i].name);
  // A type with no entries is reported as a missing type, and the callback is never called.
  if (names.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::stable_sort(names.begin(), names.end(), Before);
  for (const TableKey& n : names)
    if (!lpEnumFunc(hModule, lpType, AsArgument(n), lParam)) break;
  return TRUE;
}
