#pragma once
// The product's application until the landscape scene class replaces it: the product's names
// and version, its default settings, the sky box and the main scene loaded by the scene loader
// and drawn from the main scene's first camera along its path, faded in over 3 s.

#include "D3DApplication/ScreensaverApp.h"
#include "Utils/Timer.h"

class CPlaceholderLandscape : public CScreensaverApp {
public:
  explicit CPlaceholderLandscape(std::string commandLine);

  // Starts the camera's path once, positions the sky box at the eye and fades the scene in.
  HRESULT Update() override;
  // The sky box, then the main scene, into m_pMainScene; their records counted as loading steps.
  HRESULT LoadScene() override;
  // The shell's defaults, then the desktop resolution and the product's volumes.
  void SetDefaultSettings() override;
  // The scene's device resources go with the scene itself.
  HRESULT ReleaseSceneResources() override { return S_OK; }
  HRESULT UpdateAndRenderScene() override;

private:
  CLocalTimer m_sceneClock;         // the fade-in's clock
  bool m_bFadeDone = false;
  bool m_bCameraStarted = false;
};
