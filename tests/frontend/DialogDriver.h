#pragma once
// The front end's dialogs run in the test process on a thread of their own (each run gets a
// fresh message queue), driven through the dialog layer's test interface, and the settings key
// read back.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DialogTesting.h"
#include "Platform/Dialogs.h"
#include "Platform/Registry.h"
#include "Platform/Win32.h"
#include "Platform/WindowSearch.h"
#include "Utils/Helpers.h"
#include "Waiting.h"

namespace fbtest {

namespace pt = platform::testing;

inline constexpr char kSettingsKey[] = "Software\\Quillmere\\Fellbrook 3D Screensaver";

// Every value of a key as its stored bytes.
inline std::map<std::string, std::string> KeyValues(HKEY root, const char* subkey) {
  std::map<std::string, std::string> values;
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD nameLength = sizeof name;
    BYTE data[4096];
    DWORD dataLength = sizeof data;
    if (RegEnumValueA(key, i, name, &nameLength, nullptr, nullptr, data, &dataLength) != ERROR_SUCCESS) break;
    values[name] = std::string(reinterpret_cast<char*>(data), dataLength);
  }
  RegCloseKey(key);
  return values;
}
inline std::map<std::string, std::string> SettingsValues() { return KeyValues(HKEY_LOCAL_MACHINE, kSettingsKey); }

// The stored text of one settings value, "(none)" when there is none.
inline std::string Stored(const char* name) {
  const auto values = SettingsValues();
  const auto it = values.find(name);
  return it == values.end() ? "(none)" : it->second;
}
inline void Store(const char* name, const std::string& text) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, text, true), S_OK);
}
// Empties the settings key.
inline void ClearSettings() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  for (const auto& [name, data] : SettingsValues()) RegDeleteValueA(key, name.c_str());
  RegCloseKey(key);
}

// The top-level dialog window of this process other than `except`, once it is shown.
inline HWND FindShownDialog(HWND except = nullptr) {
  struct Search {
    HWND except, found;
  } search{except, nullptr};
  EnumWindows(
      [](HWND hWnd, LPARAM lParam) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lParam);
        char name[64] = {};
        GetClassNameA(hWnd, name, sizeof name);
        if (hWnd == s->except || std::string(name) != "#32770" || !pt::ShownVisible(hWnd)) return TRUE;
        s->found = hWnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Drives one modal run of a dialog from a thread of its own; the dialog runs on the test's main
// thread, as in the program (the layer's Direct3D works on one thread of a process).
class Driver {
 public:
  Driver() {
    static const ATOM atom = [] {
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = [](HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == WM_APP) ++*reinterpret_cast<std::atomic<int>*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
        return DefWindowProcA(hWnd, msg, wParam, lParam);
      };
      wc.lpszClassName = "FellbrookTestMarker";
      return RegisterClassExA(&wc);
    }();
    (void)atom;
    m_hMarker = CreateWindowExA(0, "FellbrookTestMarker", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrA(m_hMarker, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_nMarks));
  }
  ~Driver() { DestroyWindow(m_hMarker); }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Waits for the dialog to be shown and initialised.
  bool Start() {
    if (!WaitUntil([&] { return (m_hWnd = FindShownDialog(m_except)) != nullptr || m_bEnded; }) || !m_hWnd)
      return false;
    Settle();  // WM_INITDIALOG is handled before the run's first posted message
    return true;
  }
  HWND Window() const { return m_hWnd; }
  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  // Each action waits until the dialog has handled what it caused.
  void Click(int id) {
    pt::Click(Item(id));
    Settle();
  }
  void Choose(int id, int index) {
    pt::Choose(Item(id), index);
    Settle();
  }
  void Slide(int id, int position) {
    pt::Slide(Item(id), position, true);
    Settle();
  }
  // Waits until every message posted to the dialog's thread so far is handled: a mark posted
  // behind them to a window of that thread is counted when its turn comes.
  void Settle() {
    const int nWanted = ++m_nPosted;
    PostMessageA(m_hMarker, WM_APP, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return m_nMarks.load() >= nWanted || m_bEnded; })) << "the dialog hangs";
  }
  // Presses the button and waits for the end of the run.
  bool End(int id) {
    pt::Click(Item(id));
    return Wait();
  }
  bool Wait() {
    return WaitUntil([&] { return m_bEnded.load(); });
  }
  bool Ended() const { return m_bEnded; }

  std::atomic<bool> m_bEnded{false};
  HWND m_except = nullptr;  // a dialog already shown that is not the one driven

 private:
  HWND m_hMarker = nullptr;
  HWND m_hWnd = nullptr;
  std::atomic<int> m_nMarks{0};
  int m_nPosted = 0;
};

// Runs the dialog modally on this thread while act drives it; a dialog act leaves open is
// closed. The quit message the dialog may post is taken from the queue afterwards.
template <class Dialog>
void RunDialog(Dialog& dialog, const std::function<void(Driver&)>& act) {
  Driver driver;
  std::thread actor([&] {
    if (driver.Start())
      act(driver);
    else
      ADD_FAILURE() << "no dialog";
    if (!driver.Ended() && driver.Window()) {
      pt::PressClose(driver.Window());
      driver.Wait();
    }
  });
  dialog.DoModal(nullptr, 0);
  driver.m_bEnded = true;
  actor.join();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

}  // namespace fbtest
