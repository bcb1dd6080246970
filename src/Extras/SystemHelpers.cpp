/*
 * Gathers independent helpers around the Windows API: starting programs, asking about the user's
 * locale and group, wrapping angles, formatting short-lived text, reading the video memory size
 * and making a blank material. Most system failures are turned into a plain fallback value, such
 * as false, rather than being logged. Only the text formatter keeps state between calls, a ring of
 * buffers with its position and a locale. The launcher tries its routes in turn and stops at the
 * first that reports success.
 */
#include "Extras/SystemHelpers.h"

#include "D3DApplication/d3dapp.h"
#include "Graphics/Material.h"
#include "Platform/DxDiag.h"
#include "Platform/Locale.h"
#include "Platform/Modules.h"
#include "Platform/Paths.h"
#include "Platform/Process.h"
#include "Platform/Registry.h"
#include "Platform/Security.h"
#include "Platform/Shell.h"
#include "Platform/Strings.h"
#include "Utils/Helpers.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <locale.h>
#include <string>
#include <vector>

namespace {

using SecureCreateProcess = BOOL (*)(const char* program, const char* arguments, BOOL bUseShell);

// The secure launch library's start, when the setting asks for it and the library is there.
bool LaunchThroughSecureLibrary(const char* program, const char* arguments, bool bUseShell) {
  std::string secure;
  // A value that cannot be read counts as switched off. A false from here, for whatever reason,
  // only sends LaunchProgram on to its other routes.
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure", secure, true)) ||
      secure != "1")
    return false;
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, MAX_PATH);
  // The full path keeps the loader from searching other folders for the library.
  const std::string path = std::string(folder) + "\\ExecDLL.dll";
  HMODULE hModule = LoadLibraryA(path.c_str());
  if (!hModule) return false;
  bool bStarted = false;
  if (auto start = reinterpret_cast<SecureCreateProcess>(GetProcAddress(hModule, "eCreateProcess")))
    bStarted = start(program, arguments, bUseShell) != 0;
  // The entry's address is invalid once the library is released, so the call has to be finished by
  // now.
  FreeLibrary(hModule);
  return bStarted;
}

}  // namespace

bool LaunchProgram(const char* program, const char* arguments, bool bUseShell) {
  const std::string path = program ? program : "";
  const std::string args = arguments ? arguments : "";
  if (LaunchThroughSecureLibrary(path.c_str(), args.c_str(), bUseShell)) return true;
  if (bUseShell) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, nullptr, path.c_str(), args.empty() ? nullptr : args.c_str(), nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success by a value above 32; smaller ones are error codes.
    return result > 32;
  }
  // The program opens the command line, so the child sees the arguments as its arguments.
  std::string line = path.empty() ? args : "\"" + path + "\"" + (args.empty() ? "" : " " + args);
  // CreateProcess takes a writable, terminated buffer, which the string's constant text is not.
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // Without this flag wShowWindow would be ignored.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(path.empty() ? nullptr : path.c_str(), line.empty() ? nullptr : commandLine.data(), nullptr,
                      nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  // Closing the handles does not end the child, which runs on without being waited for; keeping
  // them open would leak two handles per launch.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

bool IsUserTimeFormat24Hour() {
  // Room for one digit and its terminator; "1" stands for the 24-hour clock. A failed query gives
  // false.
  char value[2] = {};
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, value, 2) != 0 && value[0] == '1';
}

bool IsUserOutsideGeoIds24And244() {
  DWORD geoId = 0;
  // With LOCALE_RETURN_NUMBER the answer is written as a binary DWORD and not as text, hence the
  // cast and the size of four characters.
  if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_RETURN_NUMBER | LOCALE_IGEOID, reinterpret_cast<LPSTR>(&geoId),
                      sizeof geoId))
    return true;
  return geoId != 24 && geoId != 244;
}

bool IsUserAdministrator() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators))
    return false;
  BOOL bMember = FALSE;
  // The null token means the calling thread's own identity. A failed check counts as not being a
  // member, and the SID is freed either way.
  if (!CheckTokenMembership(nullptr, administrators, &bMember)) bMember = FALSE;
  FreeSid(administrators);
  return bMember != FALSE;
}

float WrapAngle(float angle) {
  // fmod keeps the sign of the angle, so negative results are lifted by one turn: -1 becomes about
  // 5.283, and 7 becomes about 0.717.
  const float wrapped = std::fmod(angle, 6.2831855f);
  return wrapped < 0 ? wrapped + 6.2831855f : wrapped;
}

const char* FormatTemp(const char* format, ...) {
  constexpr int kBuffers = 10, kBytes = 15000, kMaxCharacters = 14997;
  static char (*ring)[kBytes] = new char[kBuffers][kBytes];  // lives for the process
  static int next = 0;
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* buffer = ring[next];
  next = (next + 1) % kBuffers;
  // uselocale changes only the calling thread, and the previous locale is put back below, so the
  // decimal point is a dot here without disturbing other code.
  const locale_t previous = uselocale(c);
  va_list args;
  va_start(args, format);
  // The size includes the terminator, hence the one added to the limit; longer text is cut.
  std::vsnprintf(buffer, kMaxCharacters + 1, format, args);
  va_end(args);
  uselocale(previous);
  return buffer;
}

HRESULT GetVideoMemoryFromDxDiag(HMONITOR hMonitor, DWORD* pdwBytes) {
  *pdwBytes = 0;
  WCHAR wszDeviceId[512] = {};
  DirectDrawDeviceForMonitor(hMonitor, wszDeviceId);
  // Success, also when COM was already running on this thread, has to be balanced by
  // CoUninitialize. A failure must not be, since the thread may already use COM in another mode.
  const bool bComStarted = SUCCEEDED(CoInitialize(nullptr));
  bool bStored = false;
  IDxDiagProvider* pProvider = nullptr;
  IDxDiagContainer *pRoot = nullptr, *pDevices = nullptr;
  DXDIAG_INIT_PARAMS params{sizeof params, DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};
  if (SUCCEEDED(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                                 reinterpret_cast<void**>(&pProvider))) &&
      SUCCEEDED(pProvider->Initialize(&params)) && SUCCEEDED(pProvider->GetRootContainer(&pRoot)) &&
      SUCCEEDED(pRoot->GetChildContainer(L"DxDiag_DisplayDevices", &pDevices))) {
    DWORD count = 0;
    pDevices->GetNumberOfChildContainers(&count);
    for (DWORD i = 0; i < count; ++i) {
      WCHAR wszName[256];
      IDxDiagContainer* pDevice = nullptr;
      if (FAILED(pDevices->EnumChildContainerNames(i, wszName, 256)) ||
          FAILED(pDevices->GetChildContainer(wszName, &pDevice)))
        continue;
      VARIANT value;
      VariantInit(&value);
      if (SUCCEEDED(pDevice->GetProp(L"szKeyDeviceID", &value)) && value.vt == VT_BSTR &&
          std::wcsstr(value.bstrVal, wszDeviceId)) {
        // Frees the first string before the variant is used again for the memory size.
        VariantClear(&value);
        if (SUCCEEDED(pDevice->GetProp(L"szDisplayMemoryEnglish", &value)) && value.vt == VT_BSTR) {
          // One element more than is copied, and zeroed, so the text is terminated even when cut
          // at 256 characters.
          WCHAR wszMemory[257] = {};
          std::wcsncpy(wszMemory, value.bstrVal, 256);
          // Parsing stops at the first character that is no digit: "512.0 MB" gives 512, stored as
          // 536870912 bytes. The largest exact count is 4095 MB, which equals the saturated value
          // 0xFFF00000.
          const unsigned long megabytes = std::wcstoul(wszMemory, nullptr, 10);
          // A 32-bit byte count: 4 GB and more saturate as the WMI answer does.
          *pdwBytes = megabytes >= 4096 ? 0xFFF00000u : static_cast<DWORD>(megabytes * 1048576u);
          bStored = true;
        }
      }
      VariantClear(&value);
      pDevice->Release();
    }
  }
  // The interfaces have to be released before COM is shut down.
  if (pDevices) pDevices->Release();
  if (pRoot) pRoot->Release();
  if (pProvider) pProvider->Release();
  if (bComStarted) CoUninitialize();
  return bStored ? S_OK : E_FAIL;
}

Material* CreateBlankMaterial() {
  auto* pMaterial = new Material();
  pMaterial->m_d3dMaterial = D3DMATERIAL9{};
  return pMaterial;
}
