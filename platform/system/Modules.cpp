#include "Platform/Modules.h"

#include "Platform/Errors.h"
#include "Platform/Paths.h"
#include "Platform/SystemInfo.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Module {
  std::string name;  // as registered, with its extension
  std::map<std::string, FARPROC> exports;  // export names are exact
  int loads = 0;
  bool resident = false;  // loaded from the start, as the platform's kernel32 and ntdll are
  std::string nativeFile;  // for a native library: its full path beside the program
  void* native = nullptr;  // its dlopen handle while loaded
};

// Optional libraries of the platform's kind that may lie, as native Linux libraries, in the
// program's own folder. They are opened by full path only: never from the search path or the
// current directory.
struct NativeName {
  const char* module;
  const char* file;
};
constexpr NativeName kNativeModules[] = {{"bass.dll", "libbass.so"}};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// A module name with the platform's default extension: ".dll" when it has none, none for a
// name that ends in a dot.
std::string WithExtension(std::string_view base) {
  if (!base.empty() && base.back() == '.') return std::string(base.substr(0, base.size() - 1));
  return base.find('.') == std::string_view::npos ? std::string(base) + ".dll" : std::string(base);
}

fs::path ProgramFile() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

class Table {
 public:
  Table() {
    Add("kernel32.dll", {{"GetNativeSystemInfo", &GetNativeSystemInfo},
                         {"IsWow64Process", &IsWow64Process},
                         {"GetProductInfo", &GetProductInfo}})
        ->resident = true;
    Add("ntdll.dll", {{"RtlGetVersion", &RtlGetVersion}})->resident = true;
    m_program.name = ProgramFile().filename().string();
    m_program.resident = true;
  }

  std::mutex lock;

  Module* Add(std::string_view name, std::initializer_list<platform::ModuleExport> exports) {
    const std::string full = WithExtension(name);
    Module* m = Find(full);
    if (!m) {
      m_modules.push_back(std::make_unique<Module>());
      m = m_modules.back().get();
      m->name = full;
    }
    for (const platform::ModuleExport& e : exports) m->exports[e.name] = e.proc;
    return m;
  }

  // The module a name or path stands for; null when the table has none.
  Module* Lookup(std::string_view nameOrPath) {
    const std::size_t cut = nameOrPath.find_last_of("\\/");
    if (cut != std::string_view::npos) {
      // A path names a table module only when it leads into the system directory.
      char system[MAX_PATH];
      GetSystemDirectoryA(system, MAX_PATH);
      const std::string folder = platform::HostPath(nameOrPath.substr(0, cut + 1));
      std::error_code ec;
      if (folder.empty() || !fs::equivalent(folder, platform::HostPath(system), ec)) return nullptr;
    }
    const std::string_view base = nameOrPath.substr(cut == std::string_view::npos ? 0 : cut + 1);
    const std::string full = Lower(WithExtension(base));
    // A Linux program's file name may have no extension at all.
    if (full == Lower(m_program.name) || Lower(std::string(base)) == Lower(m_program.name)) return &m_program;
    return Find(full);
  }

  // The module behind a handle, the program for null; null for a value that is no module.
  Module* FromHandle(HMODULE h) {
    if (!h) return &m_program;
    auto* candidate = reinterpret_cast<Module*>(h);
    if (candidate == &m_program) return candidate;
    for (const auto& m : m_modules)
      if (m.get() == candidate) return candidate;
    return nullptr;
  }

  bool IsProgram(const Module* m) const { return m == &m_program; }

  // The native library a bare module name stands for, opened from the program's folder;
  // null when the name is none of them or the file is not there or does not load.
  Module* LoadNative(std::string_view name) {
    if (name.find_first_of("\\/") != std::string_view::npos) return nullptr;
    const std::string full = Lower(WithExtension(name));
    for (const NativeName& n : kNativeModules) {
      if (full != n.module) continue;
      const fs::path file = ProgramFile().parent_path() / n.file;
      Module* m = Find(full);
      if (m && m->native) return m;
      std::error_code ec;
      if (!fs::is_regular_file(file, ec)) return nullptr;
      void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) return nullptr;
      if (!m) {
        m_modules.push_back(std::make_unique<Module>());
        m = m_modules.back().get();
        m->name = full;
      }
      m->nativeFile = file.string();
      m->native = handle;
      return m;
    }
    return nullptr;
  }

 private:
  Module* Find(const std::string& full) {
    for (const auto& m : m_modules)
      if (Lower(m->name) == Lower(full)) return m.get();
    return nullptr;
  }

  std::vector<std::unique_ptr<Module>> m_modules;
  Module m_program;
};

Table& TheTable() {
  static auto* table = new Table;
  return *table;
}

HMODULE HandleOf(Module* m) { return reinterpret_cast<HMODULE>(m); }

}  // namespace

namespace platform {

bool RegisterModule(std::string_view name, std::initializer_list<ModuleExport> exports) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  t.Add(name, exports);
  return true;
}

}  // namespace platform

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  Module* m = t.Lookup(lpLibFileName);
  if (!m || (!m->native && !m->nativeFile.empty())) m = t.LoadNative(lpLibFileName);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++m->loads;
  return HandleOf(m);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  Module* m = lpModuleName ? t.Lookup(lpModuleName) : t.FromHandle(nullptr);
  if (!m || (!m->resident && m->loads == 0)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return HandleOf(m);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  Module* m = t.FromHandle(hModule);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Exports are by name only: an ordinal finds nothing.
  if (!lpProcName || (reinterpret_cast<ULONG_PTR>(lpProcName) >> 16) == 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (m->native) {
    if (void* symbol = dlsym(m->native, lpProcName)) return reinterpret_cast<FARPROC>(symbol);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto it = m->exports.find(lpProcName);
  if (it == m->exports.end()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  Table& t = TheTable();
  std::lock_guard guard(t.lock);
  Module* m = hLibModule ? t.FromHandle(hLibModule) : nullptr;
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m->loads > 0) --m->loads;
  if (m->native && m->loads == 0) {
    dlclose(m->native);
    m->native = nullptr;
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    Module* m = t.FromHandle(hModule);
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    if (t.IsProgram(m)) {
      path = platform::WindowsPath(ProgramFile());
    } else if (!m->nativeFile.empty()) {
      path = platform::WindowsPath(m->nativeFile);
    } else {
      char system[MAX_PATH];
      GetSystemDirectoryA(system, MAX_PATH);
      path = std::string(system) + "\\" + m->name;
    }
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= nSize) {
    path.copy(lpFilename, nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  path.copy(lpFilename, path.size());
  lpFilename[path.size()] = '\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
