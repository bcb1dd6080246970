#pragma once
// A blur of a texture on the GPU with the fixed-function stages: each iteration adds up weighted
// copies of its source displaced by normally distributed offsets (as many per draw as the device
// has stages), into a render target cleared once; further iterations blur the previous result,
// alternating between two targets. Main thread only.

#include <vector>

#include "Graphics/ManagedTexture.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Utils/RefCounter.h"

class CRandomBlur {
public:
  static constexpr int kOffsets = 10000;
  static constexpr int kThresholdLevel = 5;
  static constexpr int kThresholdIterations = 5;
  static constexpr int kThresholdSteps = 4;
  static constexpr float kDisplacementPerLevel = 0.0001f;  // above the threshold
  static constexpr float kBaseDisplacement = 0.000001f;

  // Over pSource (not owned) at height x width (0 x 0: the source's size; negative sizes count
  // by their magnitude); with bUseModulateFactor every sample is weighted by m_fModulateFactor
  // too. Refills the process-wide offset table from rand(). A null device or source, or a failing
  // device call, leaves the blur unusable.
  CRandomBlur(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int nHeight, int nWidth, bool bUseModulateFactor);
  ~CRandomBlur();
  CRandomBlur(const CRandomBlur&) = delete;
  CRandomBlur& operator=(const CRandomBlur&) = delete;

  // Iterations and steps (negative ones as 0) and the offsets' scale; marks the result stale
  // when any differs from the stored value.
  void SetParams(int nIterations, int nSteps, float fDisplacement);
  // All three from one level: 0 or less off, 1 to 4 light, 5 and more five iterations of four
  // steps with the displacement growing by 0.0001 a level. A new level marks the result stale.
  void SetLevel(int nLevel);
  // Renders and returns the blurred texture, putting back the render target, depth surface and
  // viewport; the source while the blur is off; null once a device call has failed (for good).
  IDirect3DTexture9* Blur();

  // D3DFVF_XYZRHW with 1 to 8 coordinate sets; any other count logs and gives D3DFVF_XYZRHW.
  static DWORD GetTextureFVF(int nTextures);
  // The offset table: kOffsets pairs of independent standard normal numbers.
  static const std::vector<D3DXVECTOR2>& Offsets();

  RECT m_destination{0, 0, 0, 0};  // the quad in pixels; right and bottom are the target's size
  bool m_bUsable = true;
  int m_nIterations = 1;
  int m_nSteps = 1;  // samples per iteration
  float m_fDisplacement = 0.0f;
  IDirect3DDevice9* m_pDevice;     // not owned
  IDirect3DTexture9* m_pSource;    // the owner may replace it between calls
  std::vector<CRef<CManagedTexture>> m_targets;  // the two ping-pong targets
  IDirect3DSurface9* m_pSavedDepth = nullptr;     // bound before a blur (no reference)
  IDirect3DSurface9* m_pSavedTarget = nullptr;
  D3DVIEWPORT9 m_savedViewport{};
  D3DVIEWPORT9 m_viewport{0, 0, 0, 0, 0.0f, 1.0f};
  bool m_bCache = false;       // nothing sets it: every call renders
  bool m_bResultValid = false;  // a complete blur since the last parameter change
  int m_nLevel = 0;
  bool m_bUseModulateFactor;
  float m_fModulateFactor = 1.0f;  // written by the owner
  int m_nStages = 0;               // the device's MaxSimultaneousTextures
  std::vector<float> m_vertices;   // 6 vertices of m_nFloatsPerVertex floats
  UINT m_nStride = 0;
  int m_nFloatsPerVertex = 0;
  bool m_bReRender = false;  // the owner asks for a fresh render before a call

private:
  void SaveTargets();
  bool RestoreTargets();
  HRESULT Iterate(IDirect3DTexture9* pFrom, IDirect3DTexture9* pTo, int nSeed);
  void DrawSingle(IDirect3DTexture9* pFrom, float du, float dv, float weight);
  HRESULT DrawMulti(IDirect3DTexture9* pFrom, const std::vector<D3DXVECTOR2>& offsets, int nFirst, int nCount,
                    float weight);
};
