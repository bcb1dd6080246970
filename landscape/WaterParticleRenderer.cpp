// Water particle quads: the drawing keys, the buffers and the one indexed draw.

#include "WaterParticleRenderer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "D3DApplication/StateManager.h"
#include "Graphics/Material.h"
#include "ParticleBuffers.h"
#include "Scene/Camera.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"
#include "WaterParticleSystem.h"

namespace {

// Four vertices of 32 bytes for each of 30000 records: 3,840,000 bytes.
constexpr uint32_t kVertexBytes = CWaterParticleRenderer::kCapacity * 4 * sizeof(TWaterParticleVertex);

void CreateWhenAbsent(TuningControl& tuning, const std::string& key, float value) {
  if (!tuning.Exists(key)) tuning.FindOrCreateLeaf(key).SetData({}, {value});
}

// Truncates, so 2.9 gives 2; zero, negative values and NaN give 1. The grid counts serve as
// divisors and modulo operands, so they must not reach 0.
uint32_t AtLeastOne(float v) { return v >= 1 ? static_cast<uint32_t>(v) : 1u; }

}  // namespace

CWaterParticleRenderer::~CWaterParticleRenderer() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
}

void CWaterParticleRenderer::BindToTuning(const std::string& prefix, TuningControl& tuning) {
  // The collection must be wired before this call, because the address of its lock goes into every
  // callback made here.
  std::mutex* pLock = &m_pCollection->m_lock;
  // Builds one callback per field. It keeps the addresses of the lock and the field, so both must
  // outlive the binding.
  const auto grid = [this, pLock](uint32_t* field) {
    return [field, pLock](float v) {
      std::lock_guard<std::mutex> guard(*pLock);
      *field = AtLeastOne(v);
    };
  };
  tuning.Bind(prefix + ".Renderer.NumWidthParticles", grid(&m_gridColumns));
  tuning.Bind(prefix + ".Renderer.NumHeightParticles", grid(&m_gridRows));
  tuning.Bind(prefix + ".Renderer.NumParticlesOnTexture", grid(&m_subImagesUsed));

  const std::pair<const char*, float> colors[] = {
      {".Color1.r", 1},    {".Color1.g", 1},    {".Color1.b", 1},    {".Height1", 20000},
      {".Color2.r", 0.5f}, {".Color2.g", 0.5f}, {".Color2.b", 0.2f}, {".Height2", 12000}};
  for (const auto& [suffix, value] : colors) CreateWhenAbsent(tuning, prefix + suffix, value);
  const auto colorHeight = [pLock](D3DXVECTOR4* field) {
    return [field, pLock](float r, float g, float b, float h) {
      std::lock_guard<std::mutex> guard(*pLock);
      *field = D3DXVECTOR4(r, g, b, h);
    };
  };
  tuning.Bind4(prefix + ".Color1.r", prefix + ".Color1.g", prefix + ".Color1.b", prefix + ".Height1",
               colorHeight(&m_colorHeight1));
  tuning.Bind4(prefix + ".Color2.r", prefix + ".Color2.g", prefix + ".Color2.b", prefix + ".Height2",
               colorHeight(&m_colorHeight2));

  CreateWhenAbsent(tuning, prefix + ".Noise.Scale", 0.0004f);
  CreateWhenAbsent(tuning, prefix + ".Noise.Amplitude", 1000);
  tuning.Bind2(prefix + ".Noise.Scale", prefix + ".Noise.Amplitude", [this, pLock](float scale, float amplitude) {
    std::lock_guard<std::mutex> guard(*pLock);
    m_noiseParams = D3DXVECTOR4(scale, amplitude, 0, 0);
  });

  if (!m_bEffectReady) {
    // The effect is copied first, since the variables bound below are those of the copied
    // technique.
    InitEffect();
    CreateWhenAbsent(tuning, prefix + ".Effect.ParticleLengths.Top", 1);
    CreateWhenAbsent(tuning, prefix + ".Effect.ParticleLengths.Bottom", 1);
    BindTechniqueVariablesToTuning(m_technique, tuning, prefix + ".Effect.");
  }
}

void CWaterParticleRenderer::InitEffect() {
  Effect* pEffect = GetEffectManager(Storage::GetMainStorage())->FindEffect("WaterParticle");
  // Leaves m_bEffectReady as it was, so while it is still false the next draw looks the effect up
  // again.
  if (!pEffect) return;
  m_effect.CopyFrom(*pEffect);
  if (m_effect.GetTechniqueCount() > 0) m_technique.CopyFrom(m_effect.GetTechnique(0));
  m_bEffectReady = true;
}

void CWaterParticleRenderer::OnEffectsUpdated(std::weak_ptr<Effect> effect) {
  // An effect that has already gone away fails the lock and is ignored.
  if (auto p = effect.lock(); p && p->GetName() == "WaterParticle") InitEffect();
}

void CWaterParticleRenderer::OnDeviceLost() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  // Cleared so that the destructor cannot release the buffer a second time.
  m_pVertexBuffer = nullptr;
}

bool CWaterParticleRenderer::PrepareBuffers() {
  if (!PrepareParticleBuffers(kCapacity, kVertexBytes, kFVF, "water particles", m_pIndexBuffer, m_pVertexBuffer)) {
    // Render tests this flag before it gets here, so a failed creation is not tried again every
    // frame.
    m_bFailed = true;
    return false;
  }
  if (!m_bEffectReady) InitEffect();
  // Drawn without its effect the quads would take whatever shaders and states the frame left,
  // and every frame would log each variable as missing: the draw waits for the effect, said once.
  if (!m_bEffectReady) {
    if (!m_bMissingLogged) CLog::Print(GetMainLog(), "Error: effect \"WaterParticle\" not found; water particles are not drawn\n");
    m_bMissingLogged = true;
    return false;
  }
  return true;
}

void CWaterParticleRenderer::Render() {
  if (!m_pCollection || m_bFailed) return;
  if (!PrepareBuffers()) return;
  int count;
  {
    // One lock covers both the fill and the count, so no birth can come between them and make the
    // draw longer than the data. It is released before the device calls, which leaves the update
    // thread free to step during the draw.
    std::lock_guard<std::mutex> guard(m_pCollection->m_lock);
    m_pCollection->FillVertexBuffer(m_pVertexBuffer);  // a failed lock draws the previous contents
    count = m_pCollection->GetCount();
  }
  if (count < 1) return;

  CStateManager* pCache = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  // Paired with PopStates at the end; the early returns all come before this point.
  pCache->PushStates();
  D3DMATERIAL9 material{};
  material.Diffuse = {1, 1, 1, 1};
  material.Ambient = {1, 1, 1, 1};
  material.Power = 1;
  pDevice->SetMaterial(&material);

  D3DXMATRIX view, inverseView, projection;
  const D3DXMATRIX* pView = pCache->GetTransform(D3DTS_VIEW);
  // The view, its inverse and the projection are each handed over transposed. The inverse is taken
  // from the untransposed view and then transposed in place.
  D3DXMatrixTranspose(&view, pView);
  D3DXMatrixInverse(&inverseView, nullptr, pView);
  D3DXMatrixTranspose(&inverseView, &inverseView);
  D3DXMatrixTranspose(&projection, pCache->GetTransform(D3DTS_PROJECTION));
  const D3DXVECTOR3 eye = m_pCamera ? *m_pCamera->GetPosition() : D3DXVECTOR3(0, 0, 0);
  const D3DCOLOR fog = pCache->GetRenderState(D3DRS_FOGCOLOR);
  const DWORD densityBits = pCache->GetRenderState(D3DRS_FOGDENSITY);
  float density;
  // Direct3D keeps this float render state as its bit pattern in a DWORD. Copying the bits gives
  // the density back, while a numeric conversion would turn 0.5, stored as 0x3F000000, into
  // 1056964608.
  std::memcpy(&density, &densityBits, sizeof(density));
  m_technique.SetTexture("Diffuse", m_pTexture);
  m_technique.SetMatrix("ViewMatrix", view);
  m_technique.SetMatrix("InverseViewMatrix", inverseView);
  m_technique.SetMatrix("ProjectionMatrix", projection);
  m_technique.SetVector("ColorHeight1", m_colorHeight1);
  m_technique.SetVector("ColorHeight2", m_colorHeight2);
  m_technique.SetVector("NoiseParams", m_noiseParams);
  m_technique.SetVector("EyePosition", D3DXVECTOR4(eye.x, eye.y, eye.z, 0));
  // D3DCOLOR holds alpha in the top byte, then red, green and blue: 0xFF804020 becomes about
  // (0.50, 0.25, 0.13, 1).
  m_technique.SetVector("FogColor", D3DXVECTOR4(((fog >> 16) & 0xFF) / 255.0f, ((fog >> 8) & 0xFF) / 255.0f,
                                                (fog & 0xFF) / 255.0f, ((fog >> 24) & 0xFF) / 255.0f));
  m_technique.SetVector("FogDensity", D3DXVECTOR4(density, density, density, density));
  // The air's in-scatter follows the angle to the sun, the scene's first light.
  const D3DLIGHT9* pSun = pCache->FirstEnabledLight();
  // Stands in when no light is enabled: straight down. It is a named local because the reference
  // below may bind to it.
  const D3DVECTOR down{0, 0, -1};
  const D3DVECTOR& toGround = pSun ? pSun->Direction : down;
  m_technique.SetVector("LightDirection", D3DXVECTOR4(toGround.x, toGround.y, toGround.z, 0));
  // Applied only after all the variables above have this frame's values.
  if (m_technique.GetPassCount() > 0) m_technique.GetPass(0).Apply();

  // The same limit as in the fill, so the draw does not read past the vertices written.
  const uint32_t records = std::min<uint32_t>(static_cast<uint32_t>(count), kCapacity);
  pDevice->SetStreamSource(0, m_pVertexBuffer, 0, sizeof(TWaterParticleVertex));
  m_pIndexBuffer->Update();
  pDevice->SetIndices(m_pIndexBuffer->GetDeviceBuffer());
  // The offset is in bytes and an index takes 4: byte 4096 is index 1024. The indices must be 32
  // bits wide, since 30000 records have 120000 vertices, more than 16 bits can address.
  const UINT firstIndex = m_pIndexBuffer->GetOffset() / 4;
  if (pCache->UpdateClipPlane()) {
    // The clip plane follows the bound vertex shader only after a draw: one triangle first.
    pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, records * 4, firstIndex, 1);
    pCache->UpdateClipPlane();
  }
  // Each record is two triangles over its four vertices: 100 records draw 400 vertices and 200
  // triangles.
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, records * 4, firstIndex, records * 2);
  pCache->PopStates();
}
