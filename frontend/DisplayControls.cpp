// The settings dialog's display controls: the monitor list with the blank-screen box, the
// video-mode list with "Use desktop settings", both kept per monitor, and the aspect-ratio list
// that decides whether "Widescreen emulation" can be switched.

#include <cstdio>

#include "FrontendLanguages.h"
#include "SettingsDlg.h"
#include "Utils/Helpers.h"

namespace {

// Item data from this value up marks a "Multi-monitor" entry and holds the base plus the table
// index, so 1002 means monitor 2 as master. Plain entries hold the bare index, which has to stay
// below 1000 for the two ranges to be told apart.
constexpr int kMultiMonitorItem = 1000;

// Returns the position the list gave the new text, which callers use to select it. A negative
// result means the text was not added, and then no item data is set.
int AddItem(HWND hCombo, const char* text, LRESULT data) {
  const int i = static_cast<int>(SendMessageA(hCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  if (i >= 0) SendMessageA(hCombo, CB_SETITEMDATA, static_cast<WPARAM>(i), data);
  return i;
}

}  // namespace

// Fails when nothing is selected and leaves *pData as it was, so callers must test the result
// before using the value.
bool CSettingsDlg::ChosenItemData(HWND hCombo, LRESULT* pData) {
  const LRESULT i = SendMessageA(hCombo, CB_GETCURSEL, 0, 0);
  if (i == CB_ERR) return false;
  *pData = SendMessageA(hCombo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0);
  return true;
}

// Each entry carries its table index as item data. Handlers read that data instead of the list
// position, because the two drift apart as soon as one monitor is skipped.
void CSettingsDlg::FillMonitorCombo() {
  SendMessageA(m_hMonitorCombo, CB_RESETCONTENT, 0, 0);
  SendMessageA(m_hBlackScreens, BM_SETCHECK, Setting("ShowBlackScreens") != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
  const bool bSeveral = m_dwNumMonitors > 1;
  ::EnableWindow(m_hMonitorCombo, bSeveral);
  ::EnableWindow(m_hBlackScreens, bSeveral);
  const int nCurMonitor = Setting("CurMonitor");
  for (DWORD m = 0; m < m_dwNumMonitors; ++m) {
    // A monitor without modes gets no entry. With three monitors and the middle one empty,
    // positions 0 and 1 stand for table indices 0 and 2.
    if (m_monitors[m].Modes.empty()) continue;
    const int i = AddItem(m_hMonitorCombo, m_monitors[m].szDisplayName, static_cast<LRESULT>(m));
    if (static_cast<int>(m) == nCurMonitor) SendMessageA(m_hMonitorCombo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
  }
  if (!bSeveral || m_d3dCaps.NumberOfAdaptersInGroup <= 1) return;
  const std::string format = GetFrontendLanguages().TranslateText("Multi-monitor: %s master");
  // The count is taken before the loop because the loop adds entries itself. Counting afresh on
  // each pass would also visit the new entries, whose data of 1000 and more is no table index.
  const int nSingles = static_cast<int>(SendMessageA(m_hMonitorCombo, CB_GETCOUNT, 0, 0));
  for (int item = 0; item < nSingles; ++item) {
    const int m = static_cast<int>(SendMessageA(m_hMonitorCombo, CB_GETITEMDATA, static_cast<WPARAM>(item), 0));
    char text[512];
    // The translated text serves as the format string, so each translation has to keep exactly one
    // %s for the monitor's name.
    std::snprintf(text, sizeof text, format.c_str(), m_monitors[m].szDisplayName);
    const int i = AddItem(m_hMonitorCombo, text, kMultiMonitorItem + m);
    // This replaces the selection the first loop made for the same monitor. The blank-screen box
    // is disabled here under the same rule OnMonitorChanged applies.
    if (Setting("EnableMultiMonitorMode") != 0 && nCurMonitor == m) {
      SendMessageA(m_hMonitorCombo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      ::EnableWindow(m_hBlackScreens, FALSE);
    }
  }
}

// Rebuilds the list for the monitor in "CurMonitor" and selects either the saved mode or the
// desktop's present one, depending on "UseDesktopRes". The list can only be used while that
// setting is 0.
void CSettingsDlg::FillVideoModeCombo() {
  SendMessageA(m_hVideoModeCombo, CB_RESETCONTENT, 0, 0);
  const int m = Setting("CurMonitor");
  const int use = MonitorSetting("UseDesktopRes", m);
  const bool bInTable = m >= 0 && static_cast<DWORD>(m) < m_dwNumMonitors;
  D3DDISPLAYMODE target{};
  if (use == 0) {
    target.Width = static_cast<UINT>(MonitorSetting("ModeWidth", m));
    target.Height = static_cast<UINT>(MonitorSetting("ModeHeight", m));
    target.Format = static_cast<D3DFORMAT>(MonitorSetting("ModeFormat", m));
  } else if (bInTable) {
    // The mode the monitor's adapter shows now; a table index is not an adapter ordinal once an
    // adapter without usable modes was left out.
    if (IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION)) {
      // A failed query goes back to zeros. No listed mode matches those, so FindModeIndex answers
      // 0 and the first, largest mode is selected.
      if (FAILED(pD3D->GetAdapterDisplayMode(static_cast<UINT>(m_monitors[m].nAdapterOrdinal), &target))) target = {};
      pD3D->Release();
    }
  }
  SendMessageA(m_hUseDesktop, BM_SETCHECK, use != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
  ::EnableWindow(m_hVideoModeCombo, use == 0);
  // With an index outside the table the list stays empty, but the check box and the enabled state
  // above already follow the setting.
  if (!bInTable) return;
  const DWORD sel = FindModeIndex(static_cast<DWORD>(m), target.Width, target.Height, target.Format);
  const std::vector<VideoModeEntry>& modes = m_monitors[m].Modes;
  for (size_t i = 0; i < modes.size(); ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld x %ld", static_cast<long>(modes[i].Width), static_cast<long>(modes[i].Height));
    const int item = AddItem(m_hVideoModeCombo, text, static_cast<LRESULT>(i));
    if (i == sel) SendMessageA(m_hVideoModeCombo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
  }
}

// The stored code is the item data, not the position: "21:9" has code 5 yet stands before
// "Autodetect" with code 4.
void CSettingsDlg::FillAspectRatioCombo(HWND hCombo) {
  static const struct {
    const char* text;
    int code;
  } items[] = {
      {"5:4 (most LCDs 17-19\")", 0},         {"4:3 (CRT, most LCDs 15, 20-21\")", 1},
      {"16:9 (widescreen LCDs)", 2},          {"16:10 (most widescreen LCDs)", 3},
      {"21:9 (ultra widescreen LCDs)", 5},    {"Autodetect", 4},
  };
  const CLanguages& languages = GetFrontendLanguages();
  const int stored = Setting("MonitorAspectRatio");
  int chosen = -1, first = -1;
  for (const auto& item : items) {
    const int i = AddItem(hCombo, languages.TranslateText(item.text).c_str(), item.code);
    if (first < 0) first = i;
    if (item.code == stored) chosen = i;
  }
  // A stored code that matches no entry selects the first one added. Only the selection changes;
  // the setting keeps its value.
  SendMessageA(hCombo, CB_SETCURSEL, static_cast<WPARAM>(chosen >= 0 ? chosen : first), 0);
}

// Enables the box for codes 0 and 1 (5:4 and 4:3). For code 4 the shape of the current monitor's
// desktop decides, and every other code disables it.
void CSettingsDlg::ApplyWidescreenRule(int a) {
  bool bEnabled = a == 0 || a == 1;
  if (a == 4) {
    const int m = Setting("CurMonitor");
    if (m >= 0 && static_cast<DWORD>(m) < m_dwNumMonitors) {
      const D3DDISPLAYMODE& desktop = m_monitors[m].DesktopMode;
      // The limit lies just under 16:10: 1280 x 1024 gives 1.25 and enables the box, 1680 x 1050
      // gives 1.6 and does not. A height of 0, left by a failed mode query, disables it without
      // dividing.
      bEnabled = desktop.Height != 0 &&
                 static_cast<float>(desktop.Width) / static_cast<float>(desktop.Height) < 1.59f;
    }
  }
  ::EnableWindow(m_hWidescreen, bEnabled);
}

LRESULT CSettingsDlg::OnMonitorChanged(WORD, WORD, HWND, BOOL&) {
  LRESULT d = 0;
  if (!ChosenItemData(m_hMonitorCombo, &d)) return 0;
  const bool bMulti = d >= kMultiMonitorItem;
  SetSetting("EnableMultiMonitorMode", bMulti ? 1 : 0);
  // "CurMonitor" has to be written before FillVideoModeCombo, which reads it to choose the
  // monitor. Data 1001 stores multi-monitor mode 1 and monitor 1; data 1 stores mode 0 and monitor
  // 1.
  SetSetting("CurMonitor", static_cast<int>(bMulti ? d - kMultiMonitorItem : d));
  FillVideoModeCombo();
  ::EnableWindow(m_hBlackScreens, !bMulti);
  return 0;
}

LRESULT CSettingsDlg::OnVideoModeChanged(WORD, WORD, HWND, BOOL&) {
  LRESULT i = 0;
  const int m = Setting("CurMonitor");
  if (!ChosenItemData(m_hVideoModeCombo, &i) || m < 0 || static_cast<DWORD>(m) >= m_dwNumMonitors) return 0;
  MonitorEntry& monitor = m_monitors[m];
  if (i < 0 || static_cast<size_t>(i) >= monitor.Modes.size()) return 0;
  // Kept besides the settings so that OnUseDesktopRes can return to this mode when its box is
  // cleared.
  monitor.dwCurrentMode = static_cast<DWORD>(i);
  const VideoModeEntry& mode = monitor.Modes[static_cast<size_t>(i)];
  SetMonitorSetting("ModeWidth", m, static_cast<int>(mode.Width));
  SetMonitorSetting("ModeHeight", m, static_cast<int>(mode.Height));
  SetMonitorSetting("ModeFormat", m, static_cast<int>(mode.Format));
  return 0;
}

LRESULT CSettingsDlg::OnUseDesktopRes(WORD, WORD, HWND, BOOL&) {
  const int state = SendMessageA(m_hUseDesktop, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
  const int m = Setting("CurMonitor");
  SetMonitorSetting("UseDesktopRes", m, state);
  ::EnableWindow(m_hVideoModeCombo, state == 0);
  if (m < 0 || static_cast<DWORD>(m) >= m_dwNumMonitors) return 0;
  const MonitorEntry& monitor = m_monitors[m];
  // Ticking the box shows the desktop mode recorded by InitDisplayModel, or entry 0 if it is not
  // in the table. Clearing it goes back to the mode last chosen or remembered for this monitor.
  const DWORD sel = state != 0 ? FindModeIndex(static_cast<DWORD>(m), monitor.DesktopMode.Width,
                                               monitor.DesktopMode.Height, monitor.DesktopMode.Format)
                               : monitor.dwCurrentMode;
  SendMessageA(m_hVideoModeCombo, CB_SETCURSEL, sel, 0);
  return 0;
}

LRESULT CSettingsDlg::OnAspectRatioChosen(WORD, WORD, HWND, BOOL&) {
  LRESULT a = 0;
  if (ChosenItemData(m_hAspectCombo, &a)) SetSetting("MonitorAspectRatio", static_cast<int>(a));
  return 0;
}

// Only adjusts the widescreen box to the highlighted entry. The setting itself is written by
// OnAspectRatioChosen.
LRESULT CSettingsDlg::OnAspectRatioSelChange(WORD, WORD, HWND, BOOL&) {
  LRESULT a = 0;
  if (ChosenItemData(m_hAspectCombo, &a)) ApplyWidescreenRule(static_cast<int>(a));
  return 0;
}
