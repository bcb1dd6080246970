#pragma once
// Named resources embedded in the running program (see fb_resources in cmake/Fellbrook.cmake).

#include "Platform/Types.h"

// A numeric id in the place of a name: ids are below 0x10000 and travel as pointer values.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)

using ENUMRESTYPEPROCA = BOOL (*)(HMODULE hModule, LPSTR lpType, LONG_PTR lParam);
using ENUMRESNAMEPROCA = BOOL (*)(HMODULE hModule, LPCSTR lpType, LPSTR lpName, LONG_PTR lParam);

// Finds a resource by name and type (ids, "#123" texts or names, case ignored); null with
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND when there is none.
// hModule null means the running program.
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
// As FindResourceA; the language is ignored (every resource is language neutral).
HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
// Returns the handle of the resource's data, valid for the life of the process.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
// Returns the first byte of the resource's data; a zero byte follows its last byte.
LPVOID LockResource(HGLOBAL hResData);
// Returns the size of the resource's data in bytes, 0 for a null handle.
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Does nothing (resource data lives as long as the process) and returns FALSE.
BOOL FreeResource(HGLOBAL hResData);

namespace platform {
// Whether the size bytes at data lie within one resource's data: unchanged and readable for the
// life of the process.
bool IsResourceData(const void* data, std::size_t size);
}  // namespace platform
// Calls proc once per resource type: named types first (upper case, sorted), then ids ascending;
// stops when proc returns FALSE.
BOOL EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam);
// Calls proc once per resource of the type, in the same order as the types; FALSE with
// ERROR_RESOURCE_TYPE_NOT_FOUND when the type has no resources.
BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam);
