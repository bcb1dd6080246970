#pragma once
// Draws a water particle system's records as turned, camera-facing quads from one dynamic vertex
// buffer with the effect "WaterParticle", which tints them and stretches them into streaks
// between two heights. Each quad shows one cell of a texture grid of configurable size. The
// system's collection fills the buffer under the system's lock; the renderer binds the drawing
// keys of its system's prefix. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "D3DApplication/BufferManager.h"
#include "D3DApplication/DeviceObject.h"
#include "Graphics/Effect.h"
#include "Graphics/EffectManager.h"
#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"

class Camera;
class CWaterParticleSimpleList;
class TuningControl;

// One particle's corner as the "WaterParticle" effect reads it (32 bytes).
struct TWaterParticleVertex {
  float x, y, z;      // the particle centre
  D3DCOLOR color;     // BGRA in memory: white with the particle's opacity
  float cornerAngle;  // particle angle + k × π/2
  float size;
  float u, v;
};
static_assert(sizeof(TWaterParticleVertex) == 32);

class CWaterParticleRenderer : public EffectUpdateObserver, public CDeviceObject {
public:
  static constexpr uint32_t kCapacity = 30000;  // records the buffers hold; emission stops there
  static constexpr DWORD kFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;

  CWaterParticleRenderer() = default;
  ~CWaterParticleRenderer() override;

  // Binds the grid (".Renderer.NumWidthParticles", ".NumHeightParticles",
  // ".NumParticlesOnTexture", each at least 1), the two colour-heights, the noise parameters and
  // the effect's tunable variables under prefix + ".Effect."; absent keys are created with their
  // defaults. The callbacks write under the collection's lock.
  void BindToTuning(const std::string& prefix, TuningControl& tuning);
  // Fills the buffer and draws every record (dead ones collapsed) with one indexed draw (two
  // when the clip plane must be specified again); nothing without records, after a failed
  // vertex-buffer creation, or while the effect is missing (logged once).
  void Render();
  // Copies the catalogue's "WaterParticle" and its first technique; nothing when it is missing.
  void InitEffect();
  // Copies the effect again when "WaterParticle" was updated.
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;
  // Releases the vertex buffer; the next draw creates it again.
  void OnDeviceLost() override;

  bool IsEffectReady() const { return m_bEffectReady; }
  Technique& GetTechnique() { return m_technique; }

  CWaterParticleSimpleList* m_pCollection = nullptr;  // the system's; not owned
  IDirect3DVertexBuffer9* m_pVertexBuffer = nullptr;  // owned
  std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
  Camera* m_pCamera = nullptr;  // the eye; set by the owner every frame
  bool m_bFailed = false;       // the vertex buffer could not be made: never draws again
  // The texture grid; read by births on the update thread, so written under the lock.
  uint32_t m_gridColumns = 1, m_gridRows = 1, m_subImagesUsed = 1;
  D3DXVECTOR4 m_colorHeight1{1, 1, 1, 20000};       // r, g, b, height where the tint starts
  D3DXVECTOR4 m_colorHeight2{0.5f, 0.5f, 0.2f, 12000};  // r, g, b, height where it ends
  D3DXVECTOR4 m_noiseParams{0.0004f, 1000, 0, 0};   // scale, amplitude, 0, 0
  IDirect3DTexture9* m_pTexture = nullptr;          // not owned

private:
  // Makes the index pattern and the vertex buffer when missing; false when nothing may be drawn.
  bool PrepareBuffers();

  bool m_bEffectReady = false;
  bool m_bMissingLogged = false;
  Effect m_effect;
  Technique m_technique;
};
