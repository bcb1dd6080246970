#pragma once
// Run-time loading from the layer's own table of modules. A module is a name ("ddraw.dll";
// ".dll" is assumed without an extension, case is ignored) with the functions a layer offers
// under it; the modules live in the system directory. A name the table lacks fails as a missing
// library fails, so the caller's fallback runs. Layers add their modules with RegisterModule.
// Built in: "kernel32.dll" (GetNativeSystemInfo, IsWow64Process, GetProductInfo) and
// "ntdll.dll" (RtlGetVersion), always loaded. One optional library may be a native one:
// "bass.dll" loads libbass.so from the program's own folder, by full path, when it is there
// (never from the search path or the current directory); its functions are its exports.

#include "Platform/Types.h"

#include <initializer_list>
#include <string_view>

namespace platform {

// One function a module offers to GetProcAddress, of any function type.
struct ModuleExport {
  template <class Function>
  ModuleExport(const char* exportName, Function* function)
      : name(exportName), proc(reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function))) {}
  const char* name;
  FARPROC proc;
};

// Adds exports to the module named name, made on first use; a name registered again replaces
// the earlier function. Returns true, so a layer may register from a static initializer
// (`static const bool registered = platform::RegisterModule(...)`) in a source file the program
// links for another reason: a static library's otherwise unused objects are left out.
bool RegisterModule(std::string_view name, std::initializer_list<ModuleExport> exports);

}  // namespace platform

// Loads a module of the table by name, or by a path into the system directory, or the native
// library a bare name stands for, counting loads; null with ERROR_MOD_NOT_FOUND for any other
// name or path.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// The handle of a loaded module, or of the program itself for null or the program's file name;
// null with ERROR_MOD_NOT_FOUND otherwise.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
// The module's function of that name; null with ERROR_PROC_NOT_FOUND (also for an ordinal), or
// ERROR_INVALID_HANDLE for a handle that is no module.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Ends one load; the module stays in the table (a native library is closed after its last
// load). FALSE with ERROR_INVALID_HANDLE for no module.
BOOL FreeLibrary(HMODULE hLibModule);
// Writes the module's path as a Windows path (Paths.h): the program's file for null, the system
// directory and the name for a table module. Returns the length; when the buffer is too small,
// writes nSize - 1 bytes and a zero, returns nSize and sets ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
