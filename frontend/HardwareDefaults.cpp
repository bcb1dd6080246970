// The defaults of the settings the dialog edits, some of them following the graphics hardware.

#include "SettingsDlg.h"

// Overwrites every listed setting, whatever it held, so call it only where defaults are wanted.
// The shader version is major times 10 plus minor, and the memory is in MiB.
void ApplyHardwareDefaults(Node& settings, int nPixelShader, DWORD dwVendor, DWORD dwVideoMemoryMiB) {
  // Version 3.0 (30) is enough for any vendor. The two listed vendors qualify from 1.4 (14), so
  // 2.0 (20) counts for them but not for others.
  const bool bCapable = nPixelShader >= 30 || ((dwVendor == 0x10DE || dwVendor == 0x1002) && nPixelShader >= 14);
  // The limit is exclusive: exactly 256 MiB still gives quality 0.
  const int nQuality = bCapable && dwVideoMemoryMiB > 256 ? 4 : 0;
  const struct {
    const char* name;
    int value;
  } defaults[] = {
      {"EnableMultiMonitorMode", 1},
      {"ShowBlackScreens", 1},
      {"ShowFPS", 0},
      {"GammaControl", 50},
      {"DisableOnMouseActivate", 1},
      {"SoundsVolumePercentage", 70},
      {"MusicVolumePercentage", 80},
      {"DisableSound", 0},
      {"DisableMusic", 0},
      {"MonitorAspectRatio", 4},
      {"WidescreenMode", 0},
      {"GraphicsQuality", nQuality},
      {"UseDesktopRes", bCapable && dwVideoMemoryMiB > 128 ? 1 : 0},
      {"ModeWidth", bCapable ? 1024 : 800},
      {"ModeHeight", bCapable ? 768 : 600},
      {"ModeFormat", static_cast<int>(dwVideoMemoryMiB < 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8)},
      {"EnableAntialiasing", dwVendor == 0x10DE && nQuality == 4 ? 1 : 0},
  };
  for (const auto& d : defaults) settings.Get(d.name) = NodeValue(d.value);
}

// Needs InitDisplayModel first, which fills the capabilities and the first monitor's vendor id.
// The shift turns bytes into MiB: 536870912 becomes 512.
void CSettingsDlg::ApplyHardwareDefaults() {
  const DWORD dwVersion = m_d3dCaps.PixelShaderVersion;
  const int nPixelShader = static_cast<int>(D3DSHADER_VERSION_MAJOR(dwVersion) * 10 + D3DSHADER_VERSION_MINOR(dwVersion));
  ::ApplyHardwareDefaults(m_settings, nPixelShader, m_monitors[0].AdapterIdentifier.VendorId, GetVideoMemory() >> 20);
}
