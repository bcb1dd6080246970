#pragma once
// The render-state cache: the last value sent to the device of every render, texture-stage and
// sampler state, so that a set that changes nothing costs one comparison and sends nothing.
// Drawing steps open a save level (PushStates), change states freely and close it (PopStates),
// which puts back exactly the states they changed. Beside the cache: the transforms last set,
// the user clip plane, the fixed-function light slots, the device-memory counters, the
// device-object list and the device-reset procedure. Main thread only.

#include <cstdint>
#include <vector>

#include "D3DApplication/AppliedLights.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Platform/D3DX9Tex.h"

class CDeviceObject;

class CStateManager {
public:
  static constexpr uint32_t kStages = 8;
  static constexpr uint32_t kStageStateTypes = 33;
  static constexpr uint32_t kSamplers = 8;
  static constexpr uint32_t kSamplerStateTypes = 14;
  static constexpr uint32_t kRenderStates = 210;
  static constexpr uint32_t kTransformSlots = 15;
  static constexpr uint32_t kLightSlots = 8;
  static constexpr uint32_t kSaveFrames = 11;  // the base level and 10 that can be opened

  struct TLightSlot {
    DWORD m_dwEnabled;
    D3DLIGHT9 m_light;  // the light last set in the slot
  };

  // The process-wide instance; the first call makes it (never destroyed while the process runs).
  static CStateManager* Instance();

  // Takes the device and brings the cache in line with it: the listed states get their start
  // values, every other state is read from the device. Called once the device exists and after
  // every successful reset.
  void Initialise(IDirect3DDevice9* pDevice);

  // Cached sets: nothing is sent or recorded when the value is the cached one; otherwise the
  // old value is recorded once per save level, the device is told and the cache takes the value.
  // Stages and samplers 0 to 7.
  void SetRenderState(D3DRENDERSTATETYPE state, DWORD dwValue);
  void SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type, DWORD dwValue);
  void SetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue);

  // Opens a save level; past the 10th open level the push is refused with a log line, and so
  // is its matching pop.
  void PushStates();
  // Closes the innermost level, sending back the states it changed that still differ from their
  // values at its opening. At the base level the pop is refused with a log line.
  void PopStates();

  // The cached matrix of the type's slot (view, projection, world 0 to 3 and texture 0 to 7 have
  // their own; every other type shares one spare slot); the caller may read and write it.
  D3DXMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type);
  // Stores m in the type's slot and sends it; a view or projection change makes the clip-space
  // plane stale.
  void SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX& m);

  // Puts the user clip plane on the device in the space the next draw needs when clip plane 0 is
  // enabled: clip space with a vertex shader bound, world space without. True only when it has
  // just switched the device's plane from world to clip space.
  bool UpdateClipPlane();
  // Recomputes the clip-space plane from the world plane when stale; whether it did.
  bool ComputeClipSpacePlane();

  // A depth-stencil surface without multisampling, discarded at present; its size is counted as
  // a created texture.
  HRESULT CreateDepthStencilSurface(UINT nWidth, UINT nHeight, D3DFORMAT format, IDirect3DSurface9** ppSurface);

  // D3DXCreateTextureFromFileExA on the stored device; a texture made is counted as loaded.
  // D3DERR_INVALIDCALL before a device is stored.
  HRESULT CreateTextureFromFileEx(LPCSTR pSrcFile, UINT nWidth, UINT nHeight, UINT nMipLevels, DWORD dwUsage,
                                  D3DFORMAT format, D3DPOOL pool, DWORD dwFilter, DWORD dwMipFilter,
                                  D3DCOLOR colorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                  IDirect3DTexture9** ppTexture);
  // D3DXCreateTextureFromResourceExA from the program's own resources, otherwise as
  // CreateTextureFromFileEx.
  HRESULT CreateTextureFromResourceEx(LPCSTR pSrcResource, UINT nWidth, UINT nHeight, UINT nMipLevels,
                                      DWORD dwUsage, D3DFORMAT format, D3DPOOL pool, DWORD dwFilter,
                                      DWORD dwMipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* pSrcInfo,
                                      PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture);
  // Adds bytes to the total and loaded-textures counters.
  void CountLoadedTexture(uint32_t nBytes);

  // Estimated bytes of all levels; 0 for null or a texture without levels.
  static uint32_t GetTextureMemorySize(IDirect3DTexture9* pTexture);
  // Estimated bytes of all levels of all six faces.
  static uint32_t GetCubeTextureMemorySize(IDirect3DCubeTexture9* pTexture);
  // Bytes per pixel of the formats the system counts; 0 for any other.
  static uint32_t GetBytesPerPixel(D3DFORMAT format);
  // Estimated bytes of one level.
  static uint32_t GetLevelMemorySize(UINT nWidth, UINT nHeight, D3DFORMAT format);

  // Tells every device object to let go, in registration order, resets the device and loads the
  // cache again. A failure is logged, followed by a 500 ms pause; false then.
  bool ResetDevice(D3DPRESENT_PARAMETERS* pParams);

  // Appends an object to the device-object list.
  void RegisterDeviceObject(CDeviceObject* pObject);
  // Removes every entry of the object.
  void UnregisterDeviceObject(CDeviceObject* pObject);
  // The registered objects, in registration order.
  const std::vector<CDeviceObject*>& GetDeviceObjects() const { return m_deviceObjects; }

  // The device in use (not owned).
  IDirect3DDevice9* GetDevice() const { return m_pd3dDevice; }
  // The save levels open now, the base level not counted.
  uint32_t GetSaveLevel() const { return m_nFrame; }
  DWORD GetRenderState(D3DRENDERSTATETYPE state) const { return m_dwRenderStates[state]; }
  DWORD GetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type) const {
    return m_dwStageStates[dwStage * kStageStateTypes + type];
  }
  DWORD GetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type) const {
    return m_dwSamplerStates[dwSampler * kSamplerStateTypes + type];
  }

  // Device memory in use, in bytes; the pools, render targets, managed textures and texture
  // loaders add and subtract their own sizes, the overlays read them.
  uint32_t m_nMemoryTotal = 0;
  uint32_t m_nMemoryVertexBuffers = 0;
  uint32_t m_nMemoryIndexBuffers = 0;
  uint32_t m_nMemoryLoadedTextures = 0;   // read from files and resources
  uint32_t m_nMemoryCreatedTextures = 0;  // render targets and depth surfaces

  // Filled and read by the scene's lighting.
  TLightSlot m_lights[kLightSlots] = {};
  uint32_t m_nEnabledLights = 0;
  // The light of the first enabled slot, or null.
  const D3DLIGHT9* FirstEnabledLight() const {
    for (const TLightSlot& slot : m_lights)
      if (slot.m_dwEnabled) return &slot.m_light;
    return nullptr;
  }
  const AppliedLights* m_pAppliedLightSet = nullptr;  // the set last applied, not owned

  D3DXPLANE m_clipSpacePlane{0, 0, 0, 0};
  // Written by the passes that clip; they set m_bPlaneStale too.
  D3DXPLANE m_worldPlane{0, 0, 0, 0};
  uint8_t m_bPlaneStale = 1;          // view, projection or world plane changed since the last computation
  uint8_t m_bWorldPlaneOnDevice = 1;  // the device's clip plane 0 holds the world plane

  CStateManager(const CStateManager&) = delete;
  CStateManager& operator=(const CStateManager&) = delete;

private:
  CStateManager();

  // Old values one save level recorded, each state at most once, so the room never runs out.
  template <uint32_t N>
  struct TSaveFrame {
    uint8_t m_recorded[N];
    uint16_t m_index[N];  // the value's index in its table, in recording order
    DWORD m_old[N];
    uint32_t m_nRecords;
  };

  template <uint32_t N>
  void CachedSet(DWORD* pValues, TSaveFrame<N>* pFrames, uint32_t index, DWORD dwValue);
  template <uint32_t N, class TSend>
  void Restore(DWORD* pValues, TSaveFrame<N>& frame, TSend send);

  IDirect3DDevice9* m_pd3dDevice = nullptr;
  DWORD m_dwStageStates[kStages * kStageStateTypes] = {};
  TSaveFrame<kStages * kStageStateTypes> m_stageFrames[kSaveFrames];
  DWORD m_dwSamplerStates[kSamplers * kSamplerStateTypes] = {};
  TSaveFrame<kSamplers * kSamplerStateTypes> m_samplerFrames[kSaveFrames];
  DWORD m_dwRenderStates[kRenderStates] = {};
  TSaveFrame<kRenderStates> m_renderFrames[kSaveFrames];
  uint32_t m_nFrame = 0;           // the current save level of all three kinds
  uint32_t m_nRefusedPushes = 0;   // pushes past the last level, still waiting for their pops
  D3DXMATRIX m_transforms[kTransformSlots];
  std::vector<CDeviceObject*> m_deviceObjects;
};
