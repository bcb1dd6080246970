/*
 * Implements the Reg* calls on top of Hive. Each call turns its HKEY into a hive and a row id
 * through Resolve, splits any subkey path with Levels, does the work in the hive and copies
 * results out with PutName, PutData and PutTime. One locked table holds the open handles and the
 * hives shared between them; the lock covers the table, not the hive operations that follow. Calls
 * that change something ask RefusesWrites first, and value changes under the user's Run key are
 * passed on to the autostart mirror once the hive has accepted them.
 */
#include "Platform/Registry.h"

#include "Platform/Autostart.h"
#include "Hive.h"
#include "KeyWatch.h"
#include "Platform/Errors.h"
#include "Platform/Locations.h"
#include "Platform/RegistryTesting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

// What a handle stands for. The shared pointer keeps the hive open for as long as a handle, or a
// call in progress, still uses it.
struct KeyRef {
  std::shared_ptr<Hive> hive;
  Hive::KeyId id = 0;
};

// Open key handles and the hives they use. Handle values count up and are never reused, so a
// stale handle is refused rather than reaching another key.
struct Table {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, KeyRef> open;
  ULONG_PTR next = 0x10000;
  std::map<std::filesystem::path, std::shared_ptr<Hive>> hives;  // by file, so a new root opens anew
};

// Allocated once and never destroyed, so registry calls made while the process is exiting still
// find a live table.
Table& Keys() {
  static auto* table = new Table;
  return *table;
}

// These two need no table entry and no closing. Another predefined root is looked up like an
// ordinary handle, is not found and gives ERROR_INVALID_HANDLE.
bool IsRoot(HKEY h) { return h == HKEY_LOCAL_MACHINE || h == HKEY_CURRENT_USER; }

ULONG_PTR Raw(HKEY h) { return reinterpret_cast<ULONG_PTR>(h); }

// Copies the reference out under the lock, so the caller can go on using the hive even if another
// thread closes the handle at that moment.
LONG Resolve(HKEY h, KeyRef* out) {
  Table& t = Keys();
  if (IsRoot(h)) {
    const std::filesystem::path path = RegistryHivePath(h);
    std::lock_guard guard(t.lock);
    std::shared_ptr<Hive>& hive = t.hives[path];
    if (!hive) {
      LONG error = ERROR_SUCCESS;
      // Opened with the table locked, so two threads cannot open the same file twice. A failure
      // leaves a null entry, and the next call tries again.
      hive = Hive::Open(path, &error);
      if (!hive) return error;
    }
    *out = {hive, Hive::kRoot};
    return ERROR_SUCCESS;
  }
  std::lock_guard guard(t.lock);
  auto it = t.open.find(Raw(h));
  if (it == t.open.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

// Each call hands out a new value, also for a key that is already open: the first is 0x10000, the
// next 0x10004. The handle must be given back through RegCloseKey.
HKEY Register(const KeyRef& ref) {
  Table& t = Keys();
  std::lock_guard guard(t.lock);
  const ULONG_PTR raw = t.next;
  t.next += 4;
  t.open.emplace(raw, ref);
  return reinterpret_cast<HKEY>(raw);
}

// Splits "A\B\C" into its levels. A leading backslash or an empty level inside is refused; one
// trailing backslash is allowed.
LONG Levels(LPCSTR path, std::vector<std::string>* out) {
  out->clear();
  // A null or empty path means the key itself and yields no levels, a case the callers test for.
  if (!path || !*path) return ERROR_SUCCESS;
  if (*path == '\\') return ERROR_BAD_PATHNAME;
  std::string_view rest(path);
  // Only one backslash is dropped: "A\B\" gives A and B, while "A\\" leaves an empty last level
  // and is refused below.
  if (rest.back() == '\\') rest.remove_suffix(1);
  while (true) {
    const std::size_t cut = rest.find('\\');
    const std::string_view level = rest.substr(0, cut);
    if (level.empty()) return ERROR_BAD_PATHNAME;
    out->emplace_back(level);
    // Must come before the step to the next level, because npos + 1 wraps to 0 and the last level
    // would be read again without end.
    if (cut == std::string_view::npos) return ERROR_SUCCESS;
    rest.remove_prefix(cut + 1);
  }
}

// A name and its zero into a buffer of *cch chars; *cch becomes the name's length.
LONG PutName(const std::string& name, LPSTR buffer, LPDWORD cch) {
  if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
  // The zero counts towards the room needed but not towards the length reported: "Run" needs a
  // buffer of 4 and reports 3. When the buffer is too small, *cch is left as it was.
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Type and data out, as RegQueryValueExA documents them.
LONG PutData(const Hive::Value& v, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  // Set before the size check, so the type is known even when the data does not fit. With a null
  // data pointer the call succeeds and reports just the size, which lets a caller ask first and
  // allocate afterwards.
  if (type) *type = v.type;
  if (data && !cbData) return ERROR_INVALID_PARAMETER;
  if (!cbData) return ERROR_SUCCESS;
  const DWORD size = static_cast<DWORD>(v.data.size());
  if (data && size > *cbData) {
    *cbData = size;
    return ERROR_MORE_DATA;
  }
  if (data) std::memcpy(data, v.data.data(), size);
  *cbData = size;
  return ERROR_SUCCESS;
}

void PutTime(std::int64_t ticks, LPFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  // Shifted as unsigned, so the high half is filled with zeros rather than copies of a sign bit.
  out->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
}

// Whether the key is HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, whose
// values the desktop's autostart entries mirror.
bool IsRunKey(const KeyRef& ref) {
  if (ref.hive->Path() != RegistryHivePath(HKEY_CURRENT_USER)) return false;  // never opens the user's hive
  KeyRef user;
  // Row ids mean something only within one hive, so the hives must match before the ids are
  // compared.
  if (Resolve(HKEY_CURRENT_USER, &user) != ERROR_SUCCESS || user.hive != ref.hive) return false;
  Hive::KeyId run = 0;
  // Looked up afresh on each call rather than remembered, so a Run key that was deleted or made
  // later is judged correctly. OpenKey creates nothing; without a Run key the answer is false.
  return ref.hive->OpenKey(user.id, {"Software", "Microsoft", "Windows", "CurrentVersion", "Run"}, &run) ==
             ERROR_SUCCESS &&
         run == ref.id;
}

// The rights that change a key: setting values, making subkeys and links, deleting, changing its
// security.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x000D0000u;

// Whether the hive refuses writes: $QUILLMERE_REGISTRY_READONLY names HKLM and/or HKCU,
// separated by commas, as a user without the rights to change them sees them.
bool RefusesWrites(const KeyRef& ref) {
  // Read on each call, so a change to the variable takes effect at once, also for handles already
  // open.
  const char* names = std::getenv("QUILLMERE_REGISTRY_READONLY");
  if (!names || !*names) return false;
  const std::string_view list(names);
  // For "HKLM,HKCU" the first comma is at 4 and the next name starts at 5; its end is then the
  // list's length, 9, and start becomes 10, which ends the loop. Names must match exactly: a space
  // after the comma makes the name unknown, and unknown names are skipped.
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view name = list.substr(start, comma - start);
    const HKEY root = name == "HKLM" ? HKEY_LOCAL_MACHINE : name == "HKCU" ? HKEY_CURRENT_USER : nullptr;
    if (root && ref.hive->Path() == RegistryHivePath(root)) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

// Worked out anew each time from the current root folder, so Resolve switches to other files when
// that folder changes. Keys other than the two roots give an empty path.
std::filesystem::path RegistryHivePath(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return QuillmereRoot() / "registry" / "HKLM.db";
  if (root == HKEY_CURRENT_USER) return QuillmereRoot() / "registry" / "HKCU.db";
  return {};
}

void testing::ForgetRegistryHives() {
  Table& t = Keys();
  std::lock_guard guard(t.lock);
  // A count of 1 means the table is the last owner, and 0 is an entry whose open failed. Hives
  // still held by a key handle or a watch stay, so those go on working.
  std::erase_if(t.hives, [](const auto& entry) { return entry.second.use_count() <= 1; });
}

}  // namespace platform

using platform::Hive;
using platform::KeyRef;

// Creates the missing levels of the path, or opens the key when all exist. An empty path gives a
// second handle to the same key, reported as opened; this holds for a root too, where
// RegOpenKeyExA returns the root itself.
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR lpClass, DWORD, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  std::vector<std::string> levels;
  if (LONG r = platform::Levels(lpSubKey, &levels); r != ERROR_SUCCESS) return r;
  Hive::KeyId id = ref.id;
  bool created = false;
  if (platform::RefusesWrites(ref)) {
    // Only an existing key opened for reading.
    if (samDesired & platform::kWriteRights) return ERROR_ACCESS_DENIED;
    // A missing key would have to be created, which a read-only hive refuses, so "not found" is
    // reported as denied access.
    if (LONG r = ref.hive->OpenKey(ref.id, levels, &id); r != ERROR_SUCCESS)
      return r == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : r;
  } else if (!levels.empty()) {
    if (LONG r = ref.hive->CreateKey(ref.id, levels, lpClass ? lpClass : "", &id, &created); r != ERROR_SUCCESS) return r;
  }
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = platform::Register({ref.hive, id});
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  // Checked before the path is looked at, so asking for write rights in a read-only hive is denied
  // whether or not the key exists.
  if ((samDesired & platform::kWriteRights) && platform::RefusesWrites(ref)) return ERROR_ACCESS_DENIED;
  std::vector<std::string> levels;
  if (LONG r = platform::Levels(lpSubKey, &levels); r != ERROR_SUCCESS) return r;
  // A root opened without a path is returned as it is: it takes no table entry, and RegCloseKey
  // accepts it without effect.
  if (levels.empty() && platform::IsRoot(hKey)) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  Hive::KeyId id = ref.id;
  if (LONG r = ref.hive->OpenKey(ref.id, levels, &id); r != ERROR_SUCCESS) return r;
  *phkResult = platform::Register({ref.hive, id});
  return ERROR_SUCCESS;
}

// The handle leaves the table first, so closing it twice gives ERROR_INVALID_HANDLE. Its watches
// are ended after the table lock is released, which wakes callers still blocked on them. Closing a
// root ends no watches.
LSTATUS RegCloseKey(HKEY hKey) {
  if (platform::IsRoot(hKey)) return ERROR_SUCCESS;
  platform::Table& t = platform::Keys();
  {
    std::lock_guard guard(t.lock);
    if (t.open.erase(platform::Raw(hKey)) == 0) return ERROR_INVALID_HANDLE;
  }
  platform::EndWatches(platform::Raw(hKey));
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  if (platform::RefusesWrites(ref)) return ERROR_ACCESS_DENIED;
  // The bytes are stored as given, with any closing zero that cbData counts. Null data with a zero
  // size is stored as an empty value.
  const std::string_view data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
  const LONG r = ref.hive->SetValue(ref.id, lpValueName ? lpValueName : "", dwType, data);
  if (r == ERROR_SUCCESS && platform::IsRunKey(ref)) {
    const bool text = dwType == REG_SZ || dwType == REG_EXPAND_SZ;
    // The mirror gets the text up to its first zero: "abc" written with cbData 4 arrives as 3
    // characters, and text without a zero arrives whole. A value of another type is passed as an
    // empty command, the same as a deleted value.
    platform::autostart::Mirror(lpValueName ? lpValueName : "", text ? data.substr(0, data.find('\0')) : "");
  }
  return r;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  Hive::Value v;
  if (LONG r = ref.hive->QueryValue(ref.id, lpValueName ? lpValueName : "", &v); r != ERROR_SUCCESS) return r;
  return platform::PutData(v, lpType, lpData, lpcbData);
}

LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  // The buffer size is this function's own copy, so the name's length does not reach the caller,
  // who has to rely on the closing zero.
  return RegEnumKeyExA(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                      LPDWORD lpcchClass, LPFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  Hive::SubKey sub;
  // The index counts the subkeys present now, so deleting one while counting upwards moves the
  // later ones down and skips one.
  if (LONG r = ref.hive->EnumKey(ref.id, dwIndex, &sub); r != ERROR_SUCCESS) return r;
  if (LONG r = platform::PutName(sub.name, lpName, lpcchName); r != ERROR_SUCCESS) return r;
  if (lpClass) {
    if (LONG r = platform::PutName(sub.klass, lpClass, lpcchClass); r != ERROR_SUCCESS) return r;
  }
  platform::PutTime(sub.written, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  Hive::Value v;
  if (LONG r = ref.hive->EnumValue(ref.id, dwIndex, &v); r != ERROR_SUCCESS) return r;
  // ERROR_MORE_DATA can come from the name or from the data. For the name, the sizes stay as
  // passed and no data is copied; for the data, the name is already written and *lpcbData holds
  // the size needed.
  if (LONG r = platform::PutName(v.name, lpValueName, lpcchValueName); r != ERROR_SUCCESS) return r;
  return platform::PutData(v, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         LPFILETIME lpftLastWriteTime) {
  if (lpClass && !lpcchClass) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  Hive::Info info;
  if (LONG r = ref.hive->QueryInfo(ref.id, &info); r != ERROR_SUCCESS) return r;
  // The counts are written before the class name, so they are valid even when the class buffer
  // turns out too small.
  if (lpcSubKeys) *lpcSubKeys = info.subKeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyLen;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = info.maxClassLen;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLen;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueLen;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  platform::PutTime(info.written, lpftLastWriteTime);
  if (lpClass) {
    // Unlike the enumeration calls, this reports the class length on failure as well. It leaves
    // out the zero: a class of 5 characters reports 5 and needs a buffer of 6.
    if (LONG r = platform::PutName(info.klass, lpClass, lpcchClass); r != ERROR_SUCCESS) {
      *lpcchClass = static_cast<DWORD>(info.klass.size());
      return r;
    }
  } else if (lpcchClass) {
    *lpcchClass = static_cast<DWORD>(info.klass.size());
  }
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  if (platform::RefusesWrites(ref)) return ERROR_ACCESS_DENIED;
  const LONG r = ref.hive->DeleteValue(ref.id, lpValueName ? lpValueName : "");
  // An empty command tells the mirror that the value no longer starts anything.
  if (r == ERROR_SUCCESS && platform::IsRunKey(ref)) platform::autostart::Mirror(lpValueName ? lpValueName : "", "");
  return r;
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  if (platform::RefusesWrites(ref)) return ERROR_ACCESS_DENIED;
  std::vector<std::string> levels;
  if (LONG r = platform::Levels(lpSubKey, &levels); r != ERROR_SUCCESS) return r;
  // An empty path deletes the key behind hKey itself. The handle stays in the table and must still
  // be closed.
  Hive::KeyId id = ref.id;
  if (LONG r = ref.hive->OpenKey(ref.id, levels, &id); r != ERROR_SUCCESS) return r;
  const LONG r = ref.hive->DeleteKey(id);
  // Removed by someone else between the lookup and the removal.
  return r == ERROR_KEY_DELETED && !levels.empty() ? ERROR_FILE_NOT_FOUND : r;
}

LSTATUS RegFlushKey(HKEY hKey) {
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  // Flushes the whole hive, not just this key.
  return ref.hive->Flush();
}

LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent, BOOL fAsynchronous) {
  if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  if (LONG r = platform::Resolve(hKey, &ref); r != ERROR_SUCCESS) return r;
  // A null event makes WatchKey block until the watch ends, so an event passed with a synchronous
  // call is not used. The raw handle is what lets RegCloseKey end the watch.
  return platform::WatchKey(ref.hive, ref.id, platform::Raw(hKey), bWatchSubtree != FALSE, dwNotifyFilter,
                            fAsynchronous ? hEvent : nullptr);
}
