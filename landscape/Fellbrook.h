#pragma once
// The landscape: the product's application class on top of the screensaver shell. It writes the
// product's defaults, loads the landscape's scenes and builds its special objects, sorts the
// scene cameras into the camera selector, places the sounds and starts the music, and runs the
// per-frame update and the fixed order in which the landscape is drawn. It owns every landscape
// object. Main thread only.
//
// Construction, defaults, tuning reactions and release live in Fellbrook.cpp; the loading
// sequence, the sky box step and the alpha-tested and underwater selections in
// FellbrookLoading.cpp; the frame in FellbrookFrame.cpp; cameras in FellbrookCameras.cpp;
// sounds and music in FellbrookSounds.cpp; complex materials in FellbrookMaterials.cpp; sun and
// window glass in FellbrookSun.cpp; leaves, waterfall, water, water particles, smoke, train and
// butterflies each in a file of that name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "D3DApplication/ObjectList.h"
#include "D3DApplication/ScreensaverApp.h"
#include "DynamicEnvironmentRenderer.h"
#include "FogController.h"
#include "Graphics/EffectManager.h"
#include "Graphics/RenderToTexture.h"
#include "Leaves.h"
#include "LensFlares.h"
#include "Scene/FellbrookCameraControl.h"
#include "Scene/RandomSelector.h"
#include "Scene/RenderQueue.h"
#include "ShallowWater.h"
#include "Utils/Timer.h"
#include "Utils/Tuning/TuningControl.h"

class ButterflyFlock;
class CParticleSystem;       // a smoke particle system
class CWaterParticleSystem;  // a water particle system
class GeomObject;
class Material;
class SoundObject;

// One train of the scene: the geometry objects that move together and their smoke.
struct TrainRecord {
  std::vector<GeomObject*> m_parts;                      // not owned
  std::vector<std::shared_ptr<CParticleSystem>> m_smoke;
};

class CFellbrook : public CScreensaverApp, public CDynamicEnvironmentRenderer, public EffectUpdateObserver {
public:
  // The shell with the command line, then the members; fills the product's names.
  explicit CFellbrook(std::string commandLine);
  // Frees what the class owns; the cubes went with ReleaseSceneResources.
  ~CFellbrook() override;
  CFellbrook(const CFellbrook&) = delete;
  CFellbrook& operator=(const CFellbrook&) = delete;

  // Shell hooks.
  // Frame step: fades sounds and music in over the first 3 s, then ties the sounds' volume to
  // the selector's cuts; starts the scene sounds; runs the music commands. S_OK.
  HRESULT Update() override;
  // Starts the river, waterfall, train and birds sounds, each only the first time.
  void StartSceneSounds() override;
  // The whole loading sequence, a log line before each step; never stops early. S_OK.
  HRESULT LoadScene() override;
  // The shell's sound set-up, then the four scene sounds placed and tuned, and the music tracks.
  void InitSounds() override;
  // The shell's defaults, then the product's from video memory, vendor and pixel-shader version.
  void SetDefaultSettings() override;
  // Releases the water environment cube and the specular cube (each when present). S_OK.
  HRESULT ReleaseSceneResources() override;
  // Advances the landscape and draws it in its fixed order; fog is off at the end. S_OK.
  HRESULT UpdateAndRenderScene() override;
  // Acts on the first matching prefix: "Debug" labels, "CameraSelector" camera settings,
  // "Sounds" sound tuning, "Butterflies." flocks; other keys are left to their bindings.
  void OnTuningChanged(const std::string& key, float& value) override;
  // Draws the sky, the main scene and the sorted leaves through the state cache's view and
  // projection, for an environment map.
  void RenderDynamicEnvironment() override;
  // A "Waterfall…" effect marks the waterfall bindings to fire next frame;
  // "BasicDiffuseBumpLightEnvironment2.0" fires every binding at once.
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;

  // Loading steps, in their order.
  // Gives every material with a second colour map a "MultiMaterial" effect and binds its colour
  // ramp to the own tuning set's "MultiMaterials.<material>.ColorRamp." keys.
  void InitComplexMaterials();
  // Fits every scene camera to the screen and files the ones whose names follow the camera name
  // rule as shots of the selector; binds the speed keys; holds the test shot; then
  // ApplyCameraSettings.
  void InitCameras();
  // The test switch QUILLMERE_SHOT=<camera name>,<seconds>, read once: the selector keeps that
  // camera's shot, held where a forward run is after that many seconds; logged, and a name that
  // is no shot or a malformed value logged as FAILED and left alone.
  void HoldTestShot();
  // Binds the near and far planes of every shot (once; later calls re-apply) and lets the
  // selector read its "CameraSelector." keys.
  void ApplyCameraSettings();
  // Loads "Skybox.sss" at full size with one mip level, and collects its "Skybox.*" parts
  // (no depth writes, clamped colour maps) into m_skyboxParts.
  void InitSkybox();
  // For every geometry object of the main scene: alpha blending forced on when value > 0.5,
  // forced off otherwise.
  void SetAlphaBlendOverride(float value);
  // The waterfall's targets, materials and object lists.
  void InitWaterfall();
  // The window glass on "Metal2.0" with the environment and specular cubes and the "Windows." keys.
  void InitEnvSpecObjects();
  // Creates the (possibly empty) leaves system and the leaves of "Leaves.txt"'s groups.
  void InitLeaves();
  // Binds the sway keys "Leaves.<group>." of one leaves object.
  void BindLeavesTuning(Leaves& leaves, const LeavesGroup& group);
  // Hands the water object, its textures and its object lists to the water surface.
  void InitWater();
  // Builds the water particle systems (only with the water particles switch on).
  void InitWaterParticles();
  // The sun billboard drawn additively after the sky, its "SunScale" binding, and the lens flares.
  void InitSun();
  // The butterfly flocks at the scene's butterfly dummies.
  void InitButterflies();
  // Applies the "Butterflies." keys to every flock again.
  void SetUpButterflies();
  // The scene's smoke emitters.
  void InitSmoke();
  // Collects the trains and binds their speeds.
  void InitTrain();
  // Sound distances, the birds' volume range and the listener's roll-off from "Sounds." keys.
  void ApplySoundTuning();
  // Takes the parts of every "(Grass.*)|(.*leaves.*)|(.*twig.*)" object of the main scene out of
  // its render queue into m_alphaTestedParts.
  void InitAlphaTestedObjects();

  // Frame steps.
  // The sky box parts at the far end of the depth range (_33 = 0, _43 = 0.99999899), unfogged.
  void RenderSkybox();
  // The waterfall's reflection and depth textures; a target not created costs nothing.
  void RenderWaterfallTargets();
  // The leaves, farthest first, alpha blended and alpha tested.
  void RenderSortedLeaves();
  // Departures of the trains and the train sound's distances.
  void UpdateTrain();
  // Every flock at the butterflies clock's time.
  void UpdateButterflies();
  // Every water particle system through the current camera, advanced when bUpdate.
  void UpdateAndRenderWaterParticles(bool bUpdate);
  // The scene's smoke while "Smoke.Enable" is above 0, then the current train's smoke.
  void UpdateAndRenderSmoke();

  // Members, in construction order.
  TuningControl m_ownTuning;                  // the colour ramps of "ColorRamp.txt"
  FellbrookCameraControl m_cameraControl;
  std::int32_t m_nLoggedShot = 0;             // the selector's shot count when its shot was last logged
  std::unique_ptr<Scene> m_pSkyboxScene;
  RenderQueue m_skyboxParts;                  // drawn by RenderSkybox only
  bool m_bLeaves = false;                     // GraphicsQuality 2 or more
  std::vector<LeavesGroup> m_leavesGroups;
  std::unique_ptr<LeavesSystem> m_pLeavesSystem;
  SoundObject* m_pRiverSound = nullptr;       // the four sounds are the sound system's
  SoundObject* m_pWaterfallSound = nullptr;
  SoundObject* m_pTrainSound = nullptr;
  SoundObject* m_pBirdsSound = nullptr;
  bool m_bSceneSoundsStarted[4] = {};        // river, waterfall, train, birds: each starts once
  RenderQueue m_waterfallRenderList;
  std::vector<GeomObject*> m_underwaterObjects;
  std::vector<Material*> m_waterfallMaterials;
  std::unique_ptr<Material> m_pWaterfallDepthMaterial;
  CRenderToTexture m_waterfallReflectionTarget;
  CRenderToTexture m_waterfallDepthTarget;
  bool m_bWaterfallEffectsChanged = false;    // the waterfall passes fire the bindings once
  IDirect3DCubeTexture9* m_pWaterEnvironmentCube = nullptr;  // owned reference; may stay null
  std::shared_ptr<CObjectList> m_pUnderwaterObjectList;      // the waterfall's
  float m_waterfallProjectionScale[3] = {0.0f, 0.0f, 0.0f};
  std::unique_ptr<Scene> m_pReflectionScene;  // stays empty: its file is not shipped
  bool m_bWater = true;
  ShallowWater m_water;
  std::vector<GeomObject*> m_waterObjects;
  std::shared_ptr<CObjectList> m_pWaterUnderwaterList;
  std::shared_ptr<CObjectList> m_pWaterAbovewaterList;
  bool m_bWaterParticles = true;              // GraphicsQuality 3 or more
  std::vector<std::shared_ptr<CWaterParticleSystem>> m_waterParticleSystems;
  int m_nWaterParticleSystems = 0;
  IDirect3DTexture9* m_pWaterParticleTexture = nullptr;  // owned reference; may stay null
  FogController m_fogController;
  GeomObject* m_pSunObject = nullptr;         // in the main scene; drawn by the frame itself
  D3DXMATRIX m_sunBaseTransform;              // the sun's local matrix as loaded
  std::unique_ptr<LensFlaresSystem> m_pLensFlares;
  TrainRecord* m_pCurrentTrain = nullptr;     // in m_trainSelector; stays after its run
  CRandomSelector<TrainRecord> m_trainSelector;
  CLocalTimer m_trainClock;                   // a departure is due above 0
  std::vector<GeomObject*> m_trainWheels;
  std::vector<std::shared_ptr<CParticleSystem>> m_smokeSystems;
  IDirect3DTexture9* m_pSmokeParticleTexture = nullptr;  // owned reference; may stay null
  CLocalTimer m_butterfliesClock;
  std::vector<GeomObject*> m_butterflyDummies;
  std::vector<std::unique_ptr<ButterflyFlock>> m_butterflyFlocks;
  IDirect3DCubeTexture9* m_pSpecularCube = nullptr;  // owned reference; may stay null
  bool m_bNvidia = false;                     // the adapter in use reports vendor 0x10DE
  RenderQueue m_alphaTestedParts;             // drawn after the main scene
};

// The train sound's share of its largest minimum distance with the train at distance d from
// the sound's object: a quarter sine from 1 there down to 0 at maxSceneDistance and beyond.
float TrainSoundFactor(float d, float maxSceneDistance);

// Sets the material's Float4 variable to (x, y, 1, 1) when, prepared, it is ready and its chosen
// technique declares it; otherwise nothing.
void SetMaterialVector(Material* pMaterial, const std::string& name, float x, float y);
