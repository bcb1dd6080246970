/*
 * Checks how modules are found by name, loaded, asked for functions and released, and how the
 * program's own path is reported. A small probe module is registered during static initialization,
 * so it is known before any test runs. Loads are counted for the whole process, so the test that
 * loads the probe also releases it as often. Looked-up functions pass through As, which gives them
 * back their real type before they are called.
 */
#include "Platform/Errors.h"
#include "Platform/Modules.h"
#include "Platform/Paths.h"
#include "Platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

int Answer(int x) { return x * 2; }

// A looked-up function as its own type.
template <class Function>
Function As(FARPROC proc) {
  // The step through void (*)() keeps compilers from warning about a cast between unlike function
  // types. Function must be the looked-up function's true signature, since a call through another
  // type is undefined.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// The result is kept for a test to assert, because no test is running yet at this point.
const bool registered = platform::RegisterModule("FbProbe", {{"Answer", &Answer}});

std::string ProgramPath() {
  char path[MAX_PATH];
  EXPECT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
  return path;
}

}  // namespace

TEST(Modules, UnknownModulesFailAsMissingLibraries) {
  // The Parts' fallbacks: the audio library, a debug-help library beside the program, any name.
  const std::string program = ProgramPath();
  // Adding 1 keeps the last backslash: "C:\dir\program" gives "C:\dir\DBGHELP.DLL".
  const std::string beside = program.substr(0, program.find_last_of('\\') + 1) + "DBGHELP.DLL";
  for (const std::string& name : {std::string("bass.dll"), beside, std::string("C:\\Windows\\System32\\ExecDLL.dll"),
                                  std::string("no such module")}) {
    // Cleared on each round, so the code checked below cannot be left over from the previous name.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
  }
  EXPECT_EQ(GetModuleHandleA("bass.dll"), nullptr);
}

TEST(Modules, RegisteredModuleGivesItsFunctions) {
  ASSERT_TRUE(registered);
  EXPECT_EQ(GetModuleHandleA("fbprobe.dll"), nullptr);  // not loaded yet
  HMODULE byName = LoadLibraryA("FBPROBE.DLL");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(LoadLibraryA("fbprobe"), byName);  // ".dll" assumed
  EXPECT_EQ(LoadLibraryA("C:\\WINDOWS\\system32\\FbProbe.dll"), byName);
  EXPECT_EQ(GetModuleHandleA("FbProbe.dll"), byName);
  auto answer = As<int (*)(int)>(GetProcAddress(byName, "Answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(21), 42);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(byName, "answer"), nullptr);  // export names are exact
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // By Windows convention such a small pointer value is an ordinal, not the address of a name. The
  // probe registers its function by name only.
  EXPECT_EQ(GetProcAddress(byName, reinterpret_cast<LPCSTR>(1)), nullptr);
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(byName, path, MAX_PATH), 0u);
  // The name is spelt as it was registered, not as any of the loads above spelt it.
  EXPECT_STREQ(path, "C:\\Windows\\System32\\FbProbe.dll");
  // One release for each of the three loads above. GetModuleHandleA adds no reference, so the
  // third release makes the module unfindable again.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(byName));
  EXPECT_EQ(GetModuleHandleA("FbProbe.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&path)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Modules, KernelEntriesTheSystemLooksUp) {
  // The WOW64 test of the engine's helpers: GetNativeSystemInfo, then IsWow64Process.
  HMODULE kernel = GetModuleHandleA("kernel32");
  ASSERT_NE(kernel, nullptr);
  ASSERT_NE(GetProcAddress(kernel, "GetNativeSystemInfo"), nullptr);
  auto isWow64 = As<BOOL (*)(HANDLE, PBOOL)>(GetProcAddress(kernel, "IsWow64Process"));
  ASSERT_NE(isWow64, nullptr);
  // Starts as TRUE, so the FALSE expected below must come from the call.
  BOOL wow64 = TRUE;
  EXPECT_TRUE(isWow64(nullptr, &wow64));
  EXPECT_FALSE(wow64);
  auto productInfo = As<BOOL (*)(DWORD, DWORD, DWORD, DWORD, PDWORD)>(GetProcAddress(kernel, "GetProductInfo"));
  ASSERT_NE(productInfo, nullptr);
  DWORD product = 0;
  EXPECT_TRUE(productInfo(10, 0, 0, 0, &product));
  EXPECT_EQ(product, static_cast<DWORD>(PRODUCT_PROFESSIONAL));

  // The analytics' os_version: RtlGetVersion from ntdll, the library freed afterwards.
  HMODULE ntdll = LoadLibraryA("ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  auto rtlGetVersion = As<NTSTATUS (*)(PRTL_OSVERSIONINFOW)>(GetProcAddress(ntdll, "RtlGetVersion"));
  ASSERT_NE(rtlGetVersion, nullptr);
  RTL_OSVERSIONINFOW version{};
  // The size has to be set before the call; it is how Windows version structures tell the callee
  // which layout they have.
  version.dwOSVersionInfoSize = sizeof version;
  EXPECT_EQ(rtlGetVersion(&version), STATUS_SUCCESS);
  EXPECT_EQ(version.dwMajorVersion, 10u);
  EXPECT_EQ(version.dwBuildNumber, 19045u);
  // The release succeeds, yet unlike the probe this module can still be found afterwards.
  EXPECT_TRUE(FreeLibrary(ntdll));
  EXPECT_NE(GetModuleHandleA("NTDLL.DLL"), nullptr);  // always loaded
}

TEST(Modules, ProgramFileNameIsAWindowsPathThatMapsBack) {
  const std::string program = ProgramPath();
  // The kernel's own link to the running executable gives the expected path independently of the
  // calls under test.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(program, platform::WindowsPath(exe));
  EXPECT_EQ(program.find('/'), std::string::npos);
  EXPECT_EQ(program.substr(1, 2), ":\\");
  EXPECT_EQ(fs::path(platform::HostPath(program)), exe);
  // The crash capture's cut: the folder up to the last "\" holds the program.
  const std::string folder = program.substr(0, program.find_last_of('\\'));
  EXPECT_EQ(fs::path(platform::HostPath(folder)), exe.parent_path());
  EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA(exe.filename().c_str()));

  // A short buffer: cut, zero-terminated, the size returned with ERROR_INSUFFICIENT_BUFFER.
  char small[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Seven characters, because the eighth byte of the buffer holds the zero.
  EXPECT_EQ(std::string(small), program.substr(0, 7));
}
