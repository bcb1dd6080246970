#pragma once
// The river's water surface. Every frame it renders the scene mirrored in the water plane
// (reflection) and what lies below it (refraction) into targets of its own, and the pond draws
// the surface from them with the shading effect "JapaneseWater.fx", reading a one-channel
// depth texture of the under-water objects (drawn with "WaterDepth") to fade the refraction.
// Without its targets (mode 0) the surface draws nothing and feeds a texture mixer instead.
// The world has z up: the water is the horizontal plane at the water object's height.
// Main thread only.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/DeviceObject.h"
#include "Graphics/Effect.h"
#include "Graphics/EffectManager.h"
#include "Graphics/RenderToTexture.h"
#include "Scene/Camera.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Effect.h"
#include "Platform/D3DX9Math.h"
#include "Scene/RenderQueue.h"
#include "Utils/RefCounter.h"
#include "Utils/Timer.h"

class CManagedTexture;
class CRandomBlur;
class CStateManager;
class DiffuseMap;
class GeomObject;
class Material;
class SceneLights;
class TextureMixer;
class TuningControl;

// The water object's first mesh copied into pooled buffers, positions in world space.
class WaterSurfaceMesh {
public:
  // Copies the object's first mesh (vertices, 16-bit indices) and moves every position by the
  // object's world matrix; nothing without a mesh.
  void Build(GeomObject* pWaterObject);
  // One indexed triangle-list draw with the current device state, when the buffers exist.
  void Draw();

  IDirect3DDevice9* m_pDevice = nullptr;
  std::shared_ptr<CManagedVertexBuffer> m_pVertices;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  UINT m_nStride = 0, m_nVertices = 0, m_nTriangles = 0;
  DWORD m_dwFVF = 0;
  D3DXVECTOR3 m_position{0, 0, 0};
};

// The water's shading effect: compiled with its feature macros, its parameters kept in fields
// that the tuning keys write (into the compiled effect at once when it exists), three scrolling
// bump layers, and the depth texture of the under-water objects with its pass.
class CWaterfallPond : public CDeviceObject, public EffectUpdateObserver {
public:
  // Registers with the effect manager's observers and the device-object list.
  CWaterfallPond();
  // Drops its tuning bindings, releases the compiled effect; the bases unregister.
  ~CWaterfallPond() override;

  // Releases the compiled effect; the next Render sets up and compiles again.
  void OnDeviceLost() override;
  // A reloaded "WaterDepth" is copied in again.
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;

  // Binds the water's keys under the prefix to the setters (each runs at once); the fog keys
  // only with bFogKeys. Earlier bindings of the pond are dropped first.
  void SetupTuning(const std::string& prefix, TuningControl* pTuning, bool bFogKeys);
  // The frame's set-up when needed, the depth pass, then every pass of the effect over the
  // surface mesh; nothing while the effect is absent.
  void Render();
  // Compiles the effect file with the feature macros; logged on failure (no effect then).
  void CompileEffect();
  // Finds the parameters by semantic and sets the stored values and textures.
  void BindEffectParameters();
  // The per-draw parameters: matrices, depth texture, bump scroll, eye and light.
  void UpdateEffectParameters();

  // Depth texture.
  // Creates the depth target (D3DFMT_R16F with a depth buffer); a failure switches it off.
  HRESULT CreateDepthTarget();
  // Copies "WaterDepth" and its first technique and registers the feeders; switched off when
  // the effect is missing.
  void SetupDepthEffect();
  // Replaces the feeders by the four of the pass and resolves the technique's own variables.
  void RegisterDepthVariables();
  // Writes every feeder's variable.
  void ApplyDepthVariables();
  // The under-water objects' depth below the water into the depth target.
  void RenderDepthTexture();
  // The plane through the water position raised by the clip shift, normal down.
  void UpdateClipPlane();
  // The target's texture, created when missing; cleared to 1 once while the pass does not run.
  IDirect3DTexture9* GetDepthTexture();

  // Setters of the tuning keys: each stores and writes its parameter when the effect has it.
  void SetBumpScrollSpeed(int layer, float x, float y);
  void SetBumpTile(float tile);
  void SetBumpCorrection(float x, float y);
  void SetBumpAttenuationMin(float value);
  void SetBumpAttenuationMax(float value);
  void SetFogDensity(float density);
  void SetFogColor(float r, float g, float b);
  void SetRefractIntensity(float value);
  void SetRefractFogColor(float r, float g, float b);
  void SetDepthFactor(float factor);
  void SetRefractAttenuation(float value);
  void SetRefractShadeColor(float r, float g, float b);
  void SetReflectIntensity(float value);
  void SetFresnelPow(float value);
  void SetReflectShadeColor(float r, float g, float b);
  void SetReflectionContrast(float value);
  void SetReflectionBrightness(float value);
  void SetPlanarVsCubemapFactor(float value);
  void SetProjectionScale(float x, float y, float z, float w);
  void SetSpecularPower(float value);
  void SetSpecularLevel(float value);
  void SetSpecularIntensity(float value);
  void SetClipShift(float shift);
  // Writes the crop's ProjectionScale (0.5 x scale) and ProjectionShift (y negated).
  void WriteProjection();
  // Sets a texture parameter by its handle when both exist.
  void SetTextureParameter(int parameter, IDirect3DBaseTexture9* pTexture);

  // The parameters found by semantic, in this order.
  enum Parameter {
    kTextureDiffuse, kTextureBump, kTextureBump1, kTextureBump2, kTextureEnvironment, kTextureReflection,
    kTextureRefraction, kTextureDepth, kMatrixWorld, kMatrixWorldView, kMatrixWorldViewProjection,
    kBumpTexCoordDispl1, kBumpTexCoordDispl2, kBumpTexCoordDispl3, kBumpTexCoordTile, kBumpCorrection,
    kRefractExpansionVertex, kRefractDisplVertex, kRefractIntensityPixel, kRefractDepth, kRefractFogColor,
    kRefractShadeColor, kRefractAttenuation, kReflectIntensityVertex, kReflectIntensityPixel, kReflectShadeColor,
    kProjectionScale, kProjectionShift, kFresnelPow, kBumpAttenuationMin, kBumpAttenuationMax, kEyePosition,
    kFogDensity, kFogDensity2, kFogColor, kLightPosition, kLightColor, kSpecularPower, kSpecularLevel,
    kSpecularIntensityPixel, kReflectionContrast, kReflectionBrightness, kPlanarVsCubemapFactor, kParameters
  };
  static const char* const kSemantics[kParameters];

  // A variable of the depth technique and what the pass writes into it.
  struct DepthVariableFeeder {
    std::string m_name;
    std::function<void(EffectVariable&)> m_feed;
    EffectVariablePtr m_pVariable;  // empty until resolved, and when the technique lacks it
    bool m_bResolved = false;
  };

  CLocalTimer m_clock;
  CStateManager* m_pStateManager = nullptr;
  WaterSurfaceMesh m_mesh;
  Camera* m_pCamera = nullptr;  // set every frame by the surface
  std::string m_effectFileName = "water.fx";
  ID3DXEffect* m_pEffect = nullptr;
  std::string m_compileErrors;
  D3DXHANDLE m_handles[kParameters] = {};

  // Textures (not owned).
  IDirect3DTexture9* m_pRefractionTexture = nullptr;
  IDirect3DTexture9* m_pDiffuseTexture = nullptr;
  IDirect3DBaseTexture9* m_pBumpTextures[3] = {};
  IDirect3DBaseTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DTexture9* m_pReflectionTexture = nullptr;
  // The surface's specular image; the shipped effect declares no parameter that reads it.
  IDirect3DTexture9* m_pSpecularPlanarTexture = nullptr;

  float m_bumpTile = 0;
  D3DXVECTOR2 m_bumpCorrection{0.5f, 0.5f};
  float m_refractExpansion = 0, m_refractDisplacement = 0, m_refractIntensity = 0, m_refractAttenuation = 0;
  float m_reflectIntensityVertex = 0, m_reflectIntensity = 0, m_refractDepth = 0;
  float m_bumpAttenuationMin = 0, m_bumpAttenuationMax = 1000000;
  float m_fresnelPow = 0, m_fogDensity = 0;
  float m_specularPower = 0, m_specularLevel = 0, m_specularIntensity = 0;
  float m_reflectionContrast = 0, m_reflectionBrightness = 0, m_planarVsCubemap = 0;
  D3DXVECTOR4 m_refractFogColor{0, 0, 0, 1}, m_refractShadeColor{0, 0, 0, 1};
  D3DXVECTOR4 m_reflectShadeColor{0, 0, 0, 1}, m_fogColor{0, 0, 0, 1};
  D3DXVECTOR4 m_projectionScale{1, 1, 1, 1}, m_projectionShift{0, 0, 0, 0};  // the crop
  D3DXVECTOR2 m_bumpOffsets[3] = {}, m_bumpSpeeds[3] = {};
  D3DXMATRIX m_world, m_worldView, m_viewProjection;

  bool m_bSetupNeeded = true;
  bool m_bUseRefraction = true;
  bool m_bUseDepthTexture = true;
  bool m_bSimpleDiffuse = false;
  bool m_bLowQuality = false;
  bool m_bFogKeys = true;
  bool m_bLightSpecular = false;
  SceneLights* m_pLights = nullptr;  // the scene's
  // Froth projected onto the water: its keys are bound only while both are set, which nothing in
  // this system does.
  IDirect3DBaseTexture9* m_pFrothTexture = nullptr;  // not owned
  Material* m_pFrothMaterial = nullptr;              // "FrothProjectionMaterial", not owned
  Camera m_frothCamera{"FrothProjectionCamera"};     // orthographic, looking down on the froth
  D3DXVECTOR2 m_frothCameraShift{0, 0};
  D3DXVECTOR3 m_waterPosition{0, 0, 0};
  std::string m_tuningPrefix;
  TuningControl* m_pTuning = nullptr;

  // Depth pass.
  CRenderToTexture m_depthTarget;
  bool m_bDepthCleared = false;  // the target texture got its one clear while the pass is off
  Effect m_depthEffect;
  Technique m_depthTechnique;
  std::vector<DepthVariableFeeder> m_feeders;
  EffectVariablePtr m_pWorldMatrixVariable, m_pDiffuseVariable;
  std::vector<GeomObject*> m_depthObjects;  // not owned
  float m_depthFactor = 0.01f;
  D3DXPLANE m_clipPlane{0, 0, 0, 0};
  float m_clipShift = 0;
};

// The materials an object draws with in the water's passes: for each mesh whose material uses
// a bump, environment, environment-alpha, projection or specular map, a "Basic.*" clone
// without them (both vectors empty while no mesh needs one).
struct MaterialSwapEntry {
  GeomObject* m_pObject = nullptr;
  std::vector<Material*> m_own;          // by mesh index; null where no replacement is made
  std::vector<Material*> m_replacements;  // owned by the surface
};

class ShallowWater {
public:
  ShallowWater();
  // Drops its tuning bindings; the targets, blurs, clones and the pond go with it.
  ~ShallowWater();
  ShallowWater(const ShallowWater&) = delete;
  ShallowWater& operator=(const ShallowWater&) = delete;

  // The surface draws the object (already taken out of the scene) and places its planes by it.
  void SetWaterObject(GeomObject* pObject);
  // The three planes of the water, from the water object's position and the clip shift.
  void UpdatePlanes();
  // Stored (not add-referenced) and passed on to the pond and its effect.
  void SetEnvironmentTexture(IDirect3DBaseTexture9* pTexture);
  void SetBumpTexture(IDirect3DBaseTexture9* pTexture);
  // The water effect lights its specular pass with the first of these lights; the effect is
  // compiled again.
  void SetLightSystem(SceneLights* pLights);
  // The water effect's file name (a resource of the main storage).
  void SetEffectFileName(const std::string& name);
  // One-time set-up for the mode: mesh, targets (mode 0 when they fail), blur, textures and
  // every key under the prefix; 0.
  int Init(TuningControl& tuning, const std::string& prefix);
  // The object appears in the refraction and the depth texture; once, however often it comes.
  void AddUnderWaterObject(GeomObject* pObject);
  // The object's parts appear in the reflection; once, however often it comes.
  void AddAboveWaterObject(GeomObject* pObject);
  // The frame's reflection and refraction textures from the camera; 0.
  int RenderTargets(Camera* pCamera);
  // Draws the surface; 0.
  int Render();
  // Stores the shift and places the planes again.
  void SetClipPlaneShift(float shift);
  // Crops the passes to the water's screen rectangle when on; off puts the identity back.
  void SetUseTextureSpaceOptimization(bool bOn);

  // The refraction, reflection and depth targets; a failure releases what this made.
  HRESULT CreateRenderTargets();
  // The reflection blur (when its level is above 0) and the reflection clear colour.
  void SetupReflectionBlur(TuningControl& tuning, const std::string& prefix);
  // The blur of a target under the keys B ("<prefix>.ReflectionTexture." or
  // "<prefix>.SpecularTexture."), made into pBlur when its level is above 0, and its bindings.
  void SetupBlur(TuningControl& tuning, const std::string& B, CRenderToTexture& target,
                 std::unique_ptr<CRandomBlur>& pBlur);
  // Mode 0: the water's diffuse texture mixed into a target of its own.
  void SetupDiffuseMixer(TuningControl& tuning, const std::string& prefix);
  MaterialSwapEntry MakeSwapEntry(GeomObject* pObject);
  // Saves the states, mirrors the camera in the pond's plane with its clip plane and the target's
  // projection shift; returns the projection that EndMirroredView puts back.
  D3DXMATRIX BeginMirroredView(Camera* pCamera);
  void EndMirroredView(Camera* pCamera, const D3DXMATRIX& projection);
  void RenderReflection(Camera* pCamera);
  void RenderRefraction(Camera* pCamera);
  // The mirrored view of the reflected objects, every mesh in the black material, into the
  // specular target.
  void RenderSpecular(Camera* pCamera);

  int m_mode = 2;  // 0: no water, 1: low quality, 2: high quality
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DBaseTexture9* m_pEnvironmentTexture = nullptr;  // not owned
  IDirect3DBaseTexture9* m_pBumpTexture = nullptr;         // not owned
  GeomObject* m_pWaterObject = nullptr;                    // not owned
  CRenderToTexture m_reflectionTarget;
  CRenderToTexture m_refractionTarget;
  int m_reflectionSize[2] = {512, 512}, m_refractionSize[2] = {512, 512}, m_depthSize[2] = {512, 512};
  int m_specularSize[2] = {512, 512};
  std::unique_ptr<CRandomBlur> m_pReflectionBlur;
  // The specular target, made by Init only while this is set, which nothing in this system does:
  // it shares the reflection target's depth surface, its pass draws the mirrored scene in black
  // and its (blurred) image goes to the pond.
  bool m_bUseSpecularTexture = false;
  std::unique_ptr<CRenderToTexture> m_pSpecularTarget;
  std::unique_ptr<CRandomBlur> m_pSpecularBlur;
  std::unique_ptr<Material> m_pSpecularMaterial;  // black, the pass's override
  IDirect3DTexture9* m_pReflectionTexture = nullptr;  // the blur's result or the target's texture
  RenderQueue m_reflectionRenderList;                 // the above-water objects' parts
  std::set<GeomObject*> m_reflectedObjects;           // whose parts are in it
  std::vector<MaterialSwapEntry> m_reflectionSwaps;
  std::vector<MaterialSwapEntry> m_refractionEntries;
  std::vector<std::unique_ptr<Material>> m_clones;
  std::vector<std::function<void()>> m_reflectionCallbacks;  // run after the reflected objects
  std::vector<std::unique_ptr<RenderQueueObject>> m_ownedParts;  // far objects in the reflection
  D3DXPLANE m_reflectionPlane{0, 0, 1, 0}, m_reflectionClipPlane{0, 0, 1, 0}, m_refractionClipPlane{0, 0, -1, 0};
  float m_clipPlaneShift = 0;
  bool m_bTextureSpaceOptimization = true;
  bool m_bUseDepthTexture = true;        // switched off by the landscape; refraction switches the pond's on
  bool m_bCopyAboveWaterToDepth = true;  // switched off by the landscape; nothing else reads it
  DiffuseMap* m_pDiffuseMap = nullptr;   // mode 0: the water material's map the mixer feeds
  CRef<CManagedTexture> m_pMixerTarget;  // mode 0
  std::unique_ptr<TextureMixer> m_pMixer;
  TuningControl* m_pTuning = nullptr;
  CWaterfallPond m_pond;
};
