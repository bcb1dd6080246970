/*
 * Finds the renderer program, starts it and waits for it to end. RunRenderer takes the first
 * existing absolute path from a list of likely folders, works out the working directory and
 * creates the process. Requests to terminate are caught from the start: they stop the launch if
 * they come early and are passed to the renderer while it runs. When the program is missing or
 * cannot be started, a translated message box is shown instead.
 */
#include "Launcher.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "FrontendLanguages.h"
#include "ProductNames.h"
#include "Platform/Files.h"
#include "Platform/Errors.h"
#include "Platform/MessageBox.h"
#include "Platform/Modules.h"
#include "Platform/Process.h"
#include "Platform/Registry.h"
#include "Platform/ShellFolders.h"
#include "Platform/Synchronization.h"
#include "Platform/Termination.h"
#include "Utils/Helpers.h"

namespace {

// The empty path is ruled out first, so FindProductFile's "nothing found" result counts as
// missing.
bool Exists(const std::string& path) { return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A drive-rooted or network path: anything else would be looked up from the current folder.
bool IsAbsolute(const std::string& path) {
  // Either slash is accepted: "C:\x" and "\\server\x" pass, while "C:x" and "\x" do not, as both
  // depend on the current drive or folder.
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && separator(path[2]);
}

std::string RegistryText(const char* key, const char* name, bool b64BitView) {
  std::string text;
  ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, text, b64BitView);
  return text;
}

std::string ModuleFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return DirectoryOfPath(path);
}

}  // namespace

// Keeps the closing backslash, so "C:\a\b.exe" gives "C:\a\" and a file name can be appended
// directly. Without a backslash the result is empty.
std::string DirectoryOfPath(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The order is the priority: the running program's own folder, the registry's install folders,
// then the product folder under Program Files. An empty result means none of them holds the file.
std::string FindProductFile(const std::string& name) {
  std::vector<std::string> candidates{ModuleFolder() + name};
  for (const std::string& folder : {RegistryText(kSettingsKey, "AppPath", true),
                                    RegistryText(kUninstallKey, "InstallLocation", false),
                                    RegistryText(kUninstallKeyWithWallpaper, "InstallLocation", false)})
    if (!folder.empty()) candidates.push_back(folder + "\\" + name);
  char programFiles[MAX_PATH] = {};
  if (SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE))
    candidates.push_back(std::string(programFiles) + "\\" + kProductDisplayName + "\\" + name);
  // If the module's folder could not be read, its candidate is a bare file name, which the
  // absolute path test rejects.
  for (const std::string& candidate : candidates)
    if (IsAbsolute(candidate) && Exists(candidate)) return candidate;
  return {};
}

// Prefers the registered install folder exactly as it is written there, without an added
// backslash. The comparison is literal, so a difference in letter case or a doubled backslash
// leads to the file's own directory instead.
std::string RendererWorkingDirectory(const std::string& path) {
  const std::string name = path.substr(DirectoryOfPath(path).size());
  for (const std::string& folder :
       {RegistryText(kSettingsKey, "AppPath", true), RegistryText(kUninstallKey, "InstallLocation", true)})
    if (!folder.empty() && path == folder + "\\" + name) return folder;
  return DirectoryOfPath(path);
}

void RunRenderer() {
  // A screensaver daemon ends its program with SIGTERM: the renderer it waits for ends with it.
  platform::CatchTermination();
  CLanguages& languages = GetFrontendLanguages();
  const std::string path = FindProductFile(kRendererFileName);
  if (!Exists(path)) {
    // Nothing runs for a request to end to reach: it ends this program, box or not.
    platform::EndOnTermination();
    MessageBoxA(nullptr, languages.TranslateText("Can't find the main file! Please reinstall screensaver.").c_str(),
                languages.TranslateText("Error!").c_str(), MB_ICONERROR);
    return;
  }
  const std::string workingDirectory = RendererWorkingDirectory(path);
  // The quotes keep a path with blanks together as one program name.
  std::string commandLine = "\"" + path + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A request that came during the search ends the launch here, before there is a process to pass
  // it to.
  if (platform::TerminationRequested()) return;
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, workingDirectory.c_str(),
                      &startup, &process)) {
    // Read at once, since later calls may overwrite the error code.
    const DWORD dwError = GetLastError();
    platform::EndOnTermination();
    const std::string format =
        languages.TranslateText("Can't start the screensaver! Error code: %u. Please try to restart your computer.");
    char text[1024];
    std::snprintf(text, sizeof text, format.c_str(), static_cast<unsigned>(dwError));
    MessageBoxA(nullptr, text, languages.TranslateText("Error!").c_str(), MB_ICONERROR);
    return;
  }
  // From here until the wait ends, a termination request goes to the renderer, whose end then also
  // ends the wait.
  platform::PassTerminationTo(process.hProcess);
  WaitForSingleObject(process.hProcess, INFINITE);
  // The handle is withdrawn before it is closed, so a late request cannot use a closed handle.
  platform::PassTerminationTo(nullptr);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}
