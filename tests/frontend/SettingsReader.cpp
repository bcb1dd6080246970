// The settings as the renderer reads them at start (CScreensaverApp::ReadSettings: its defaults,
// then the settings key), written with Node::SaveToFile to the file named by the argument.

#include "D3DApplication/ScreensaverApp.h"

namespace {

class CReader : public CScreensaverApp {
 public:
  CReader() : CScreensaverApp("") { m_strScreensaverName = "Fellbrook 3D Screensaver"; }
  HRESULT Update() override { return S_OK; }
  HRESULT LoadScene() override { return S_OK; }
  HRESULT ReleaseSceneResources() override { return S_OK; }
  HRESULT UpdateAndRenderScene() override { return S_OK; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CReader reader;
  reader.ReadSettings();
  return reader.m_Settings.SaveToFile(argv[1]) ? 0 : 1;
}
