/*
 * Turns the screensaver's command line into one action and runs it. WinMain hands the text to
 * RunSaverCommand, which parses it and calls one entry of a table of function pointers, so the
 * dispatch does not depend on what the actions do. The settings and preview actions share a setup
 * and teardown of COM, the common controls and the module, and both need the setup before their
 * first window. The renderer and password actions run without it.
 */
#include "FrontendMain.h"

#include <ctime>

#include "Launcher.h"
#include "PreviewWnd.h"
#include "SettingsDlg.h"
#include "Platform/Com.h"
#include "Platform/CRT.h"
#include "Platform/CommonControls.h"
#include "Platform/Modules.h"
#include "Platform/Process.h"

WTL::CAppModule _Module;

namespace {

using PwdChangePasswordFn = DWORD (*)(LPCSTR, HWND, DWORD, LPVOID);

// COM for the multithreaded apartment with the process's security defaults, the window
// library's message handling, the trackbar classes and the module.
void StartWindowing(HINSTANCE instance) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
  DefWindowProcA(nullptr, WM_NULL, 0, 0);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  _Module.Init(nullptr, instance);
}

void EndWindowing() {
  // Undoes StartWindowing in reverse: the module ends while COM is still initialised.
  _Module.Term();
  CoUninitialize();
}

void RunSettings(HINSTANCE instance, HWND owner) {
  StartWindowing(instance);
  // Being static, the dialog object is built on the first call and outlives this function.
  static CSettingsDlg dialog;
  dialog.DoModal(owner, 0);
  EndWindowing();
}

void RunPreviewMode(HINSTANCE instance, HWND parent) {
  StartWindowing(instance);
  RunPreview(parent);
  EndWindowing();
}

void ChangePassword() {
  HMODULE hMpr = LoadLibraryA("MPR.DLL");
  if (!hMpr) return;
  auto pfn = reinterpret_cast<PwdChangePasswordFn>(reinterpret_cast<void (*)()>(GetProcAddress(hMpr, "PwdChangePasswordA")));
  // On a system without the library or this function, the request ends quietly with nothing done.
  if (pfn) pfn("SCRSAVE", nullptr, 0, nullptr);
  FreeLibrary(hMpr);
}

}  // namespace

const SaverModeActions& ProductSaverModeActions() {
  static const SaverModeActions actions{RunSettings, RunPreviewMode, RunRenderer, ChangePassword};
  return actions;
}

// An unrecognised mode does nothing, and the result is 0 whatever the action did. The window
// handle reaches only the settings and preview actions, as owner and parent.
int RunSaverCommand(HINSTANCE instance, const char* commandLine, const SaverModeActions& actions) {
  const SaverCommand command = ParseSaverCommandLine(commandLine);
  const HWND hWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(command.hWindow));
  switch (command.mode) {
    case SAVER_MODE_SETTINGS: actions.settings(instance, hWindow); break;
    case SAVER_MODE_PREVIEW: actions.preview(instance, hWindow); break;
    case SAVER_MODE_RUN: actions.run(); break;
    case SAVER_MODE_PASSWORD: actions.password(); break;
    case SAVER_MODE_NONE: break;
  }
  return 0;
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // The analytics session id is drawn from this sequence: each start gets its own.
  srand(static_cast<unsigned>(time(nullptr)));
  return RunSaverCommand(instance, GetCommandLineA(), ProductSaverModeActions());
}
