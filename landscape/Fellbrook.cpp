// The landscape class itself: construction, the product's defaults, tuning reactions and the
// release of its device resources.

#include "Fellbrook.h"

#include "Graphics/Material.h"
#include "ProductVersion.h"
#include "Scene/ButterflyFlock.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Storage/Storage.h"

namespace {

constexpr DWORD kVendorNvidia = 0x10DE;
constexpr DWORD kVendorAti = 0x1002;
// "Debug.DrawLabels" shows each object's axes and its name; the other debug drawings stay as set.
constexpr std::uint32_t kLabelDebugBits = 0x01 | 0x08;

}  // namespace

CFellbrook::CFellbrook(std::string commandLine) : CScreensaverApp(std::move(commandLine)) {
  // The product name must be set first, since the next two names are built from it.
  m_strProductName = "Fellbrook";
  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_strWallpaperName = m_strProductName + " 3D Animated Wallpaper";
  m_strProductId = "fellbrook";
  m_strVersion = kProductVersion;
}

CFellbrook::~CFellbrook() {
  // m_Tuning belongs to the base class and outlives the leaves system, so the bindings made for
  // that system are dropped while it still exists.
  if (m_pLeavesSystem) m_Tuning.DropBindings(m_pLeavesSystem.get());
  if (m_pSmokeParticleTexture) m_pSmokeParticleTexture->Release();
  if (m_pWaterParticleTexture) m_pWaterParticleTexture->Release();
}

void CFellbrook::SetDefaultSettings() {
  // The shell's defaults come first so that the product's values below overwrite them.
  CScreensaverApp::SetDefaultSettings();
  const UINT megabytes = GetVideoMemorySize() / 1048576;
  const DWORD vendor = m_adapters[0].d3dAdapterIdentifier.VendorId;
  const DWORD psVersion = m_deviceCaps.PixelShaderVersion;
  // Major and minor become one number: version 3.0 gives 30 and 1.4 gives 14.
  const int pixelShader = static_cast<int>(D3DSHADER_VERSION_MAJOR(psVersion) * 10 + D3DSHADER_VERSION_MINOR(psVersion));
  // Version 3.0 is enough from any vendor, while the two named vendors qualify from 1.4.
  const bool bCapable = pixelShader >= 30 || ((vendor == kVendorNvidia || vendor == kVendorAti) && pixelShader >= 14);

  // The limit is strict: a capable card with exactly 256 MB gets quality 0, yet still passes the
  // 128 MB test for the desktop resolution.
  const int quality = bCapable && megabytes > 256 ? 4 : 0;
  m_Settings.Get("GraphicsQuality") = NodeValue(quality);
  m_Settings.Get("UseDesktopRes") = NodeValue(bCapable && megabytes > 128 ? 1 : 0);
  m_Settings.Get("ModeWidth") = NodeValue(bCapable ? 1024 : 800);
  m_Settings.Get("ModeHeight") = NodeValue(bCapable ? 768 : 600);
  m_Settings.Get("ModeFormat") = NodeValue(megabytes < 16 ? static_cast<int>(D3DFMT_R5G6B5) : static_cast<int>(D3DFMT_X8R8G8B8));
  m_Settings.Get("EnableAntialiasing") = NodeValue(bCapable && vendor == kVendorNvidia && quality == 4 ? 1 : 0);
  m_Settings.Get("MusicVolumePercentage") = NodeValue(80);
  m_Settings.Get("SoundsVolumePercentage") = NodeValue(70);
}

void CFellbrook::OnTuningChanged(const std::string& key, float& value) {
  if (key.starts_with("Debug")) {
    // Read by its own key, not from value, because any key starting with "Debug" arrives here.
    const bool bLabels = *m_Tuning.GetValuePtr("Debug.DrawLabels") > 0;
    // A key may change before the main scene exists; there are no objects to mark then.
    if (!m_pMainScene) return;
    for (const auto& [name, pObject] : m_pMainScene->m_objects) {
      if (pObject->GetType() != Object::TYPE_GEOM) continue;
      std::uint32_t& mask = static_cast<GeomObject*>(pObject)->m_debugMask;
      // Only the label bits change: a mask of 0x02 becomes 0x0B with labels on and returns to 0x02
      // with them off.
      mask = bLabels ? mask | kLabelDebugBits : mask & ~kLabelDebugBits;
    }
  } else if (key.starts_with("CameraSelector")) {
    ApplyCameraSettings();
  } else if (key.starts_with("Sounds")) {
    ApplySoundTuning();
  } else if (key.starts_with("Butterflies.")) {
    SetUpButterflies();
  }
}

HRESULT CFellbrook::ReleaseSceneResources() {
  if (m_pWaterEnvironmentCube) m_pWaterEnvironmentCube->Release();
  // Clearing each pointer after its release makes a repeated call harmless.
  m_pWaterEnvironmentCube = nullptr;
  if (m_pSpecularCube) m_pSpecularCube->Release();
  m_pSpecularCube = nullptr;
  return S_OK;
}
