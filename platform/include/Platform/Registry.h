#pragma once
// The registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, each a SQLite database under
// $QUILLMERE_ROOT/registry/. Key and value names ignore case and keep it; data is stored
// byte for byte as given (a REG_SZ written without its terminating zero reads back without
// it). Every write is one transaction, so programs writing at once never lose a value.
// Results are Win32 error codes. There is one registry view: KEY_WOW64_* are accepted and
// change nothing. Access masks are recorded nowhere and not enforced.
//
// $QUILLMERE_REGISTRY_READONLY (test switch) names hives, "HKLM" and/or "HKCU" separated by
// commas, that refuse writes as they do for a user without the rights: setting or deleting a
// value or key, creating a key and opening one for write access (KEY_SET_VALUE and the like)
// give ERROR_ACCESS_DENIED; reading works. Read at every call.
//
// Each value of HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run is mirrored
// to a desktop entry in $XDG_CONFIG_HOME/autostart/ (written whole through a rename, named from
// the value name with other bytes than [A-Za-z0-9.-] escaped, marked as the layer's): its Exec
// starts what CreateProcessA would start for the value's text (the program as its Linux path,
// the arguments quoted by the Desktop Entry rules, behind env QUILLMERE_ROOT=... when the root is
// not the default). An empty or deleted value, or one whose program does not exist (logged),
// removes the entry; entries without the layer's mark are never touched.

#include "Platform/Types.h"

#include <filesystem>

// Predefined root keys (documented values, sign-extended as on 64-bit builds).
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001)))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002)))))

// Access rights.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_WOW64_RES 0x0300u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Key creation.
#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

// Change notification filters.
#define REG_NOTIFY_CHANGE_NAME 0x1u
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x2u
#define REG_NOTIFY_CHANGE_LAST_SET 0x4u
#define REG_NOTIFY_CHANGE_SECURITY 0x8u
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000u

using REGSAM = DWORD;
using LSTATUS = LONG;

// Opens hKey\lpSubKey, creating every missing level. *lpdwDisposition (when given) tells
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. An empty lpSubKey gives a new handle to hKey.
// A subkey path may not start with a backslash or hold empty levels (ERROR_BAD_PATHNAME).
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
// Opens an existing hKey\lpSubKey; ERROR_FILE_NOT_FOUND (and *phkResult null) when it is missing.
// A null or empty lpSubKey on a root key gives back that root key itself.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Closes a key handle, signalling the change watches set through it; root keys close as a no-op.
LSTATUS RegCloseKey(HKEY hKey);
// Stores cbData bytes of lpData as the value lpValueName (null or empty: the key's default
// value) with type dwType, replacing an older value of that name and keeping its place.
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// Reads a value: type into *lpType, bytes into lpData, their count into *lpcbData. A null lpData
// asks only for the size; a buffer too small gives ERROR_MORE_DATA with the size needed.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
// Names the dwIndex-th subkey (subkeys in case-blind name order) into lpName of cchName chars;
// ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA when the name and its zero do not fit.
LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
// As RegEnumKeyA; *lpcchName goes in as the buffer size and comes out as the name's length.
// The class and the last write time are given too when asked for.
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPSTR lpClass, LPDWORD lpcchClass, LPFILETIME lpftLastWriteTime);
// The dwIndex-th value (values in the order first written; stable while the key is unchanged):
// name as in RegEnumKeyExA, type and data as in RegQueryValueExA.
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Counts and longest lengths (in chars without the zero, data in bytes) of the key's subkeys and
// values, its class and last write time; every out pointer may be null.
LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         LPFILETIME lpftLastWriteTime);
// Removes a value; ERROR_FILE_NOT_FOUND when there is none of that name.
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Removes hKey\lpSubKey with its values (an empty lpSubKey: hKey itself). A key that still has
// subkeys is refused with ERROR_ACCESS_DENIED; handles open on a removed key get ERROR_KEY_DELETED.
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Makes everything written so far to the key's hive durable on disk.
LSTATUS RegFlushKey(HKEY hKey);
// Watches hKey (and its subkeys when bWatchSubtree) for one change of the kinds in
// dwNotifyFilter made by any process: REG_NOTIFY_CHANGE_LAST_SET (a value set or deleted),
// REG_NOTIFY_CHANGE_NAME (a subkey added or removed). Asynchronous: hEvent is set once, at the
// first such change, when the key is removed or when hKey is closed; call again for the next.
// Otherwise the call returns only after such a change.
LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous);

namespace platform {

// The database file of a root key's hive (HKEY_LOCAL_MACHINE: registry/HKLM.db, HKEY_CURRENT_USER:
// registry/HKCU.db under QuillmereRoot()); empty for any other handle.
std::filesystem::path RegistryHivePath(HKEY root);

}  // namespace platform
