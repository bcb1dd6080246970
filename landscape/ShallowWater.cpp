// The water surface: its targets, the reflection and refraction passes, the surface mesh and
// the shading effect with its tuning, and the depth texture of the under-water objects.

#include "ShallowWater.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "D3DApplication/StateManager.h"
#include "Graphics/BlurRender.h"
#include "Graphics/ManagedTexture.h"
#include "Graphics/Material.h"
#include "Graphics/TextureMixer.h"
#include "Platform/ErrorString.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Light.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

// Margin of the crop on every side, as a fraction of the viewport.
constexpr float kCropMargin = 0.04f;

// A debug marker around one pass of the water.
class DebugEvent {
public:
  // The marker opens here and closes in the destructor, so a scope left early still keeps begin
  // and end paired. Copying is deleted because a copy would end the same marker twice.
  explicit DebugEvent(const wchar_t* name) { D3DPERF_BeginEvent(0xFFFFFFFF, name); }
  ~DebugEvent() { D3DPERF_EndEvent(); }
  DebugEvent(const DebugEvent&) = delete;
  DebugEvent& operator=(const DebugEvent&) = delete;
};

D3DXPLANE PlaneFrom(const D3DXVECTOR3& point, const D3DXVECTOR3& normal) {
  D3DXPLANE plane;
  D3DXPlaneFromPointNormal(&plane, &point, &normal);
  return plane;
}

// Puts the plane into the cache's clip-plane state (held in world space) and on the device.
void SetClipPlane0(CStateManager* pCache, IDirect3DDevice9* pDevice, const D3DXPLANE& plane) {
  // The state is a bit mask with one bit for each user clip plane, so 1 enables plane 0 alone.
  pCache->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  // Direct3D 9 reads clip planes in world space for fixed-function drawing but in clip space under
  // a vertex shader. The cache therefore keeps the world plane, and the flags record that the
  // world form is what the device now holds.
  pCache->m_worldPlane = plane;
  pCache->m_bPlaneStale = 1;
  pCache->m_bWorldPlaneOnDevice = 1;
  pDevice->SetClipPlane(0, plane);
}

// A mask of 0 switches off all user clip planes, in the cache and on the device directly. The
// plane's values stay in the cache; only their use ends.
void ClipPlanesOff(CStateManager* pCache, IDirect3DDevice9* pDevice) {
  pCache->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  pDevice->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

// The map's first texture as a 2-D texture, or null.
IDirect3DTexture9* FirstTexture(Map& map) {
  return map.frames.empty() ? nullptr : static_cast<IDirect3DTexture9*>(map.frames[0]);
}

// Null for a null object, an object without meshes, or a first mesh without a material, so callers
// need just one check.
Material* FirstMaterial(GeomObject* pObject) {
  return pObject && !pObject->m_meshes.empty() ? pObject->m_meshes[0]->m_pMaterial : nullptr;
}

// Puts the material into the mesh and takes its alpha flag from it.
void PutMaterial(Mesh& mesh, Material* pMaterial) { mesh.SetMaterial(pMaterial); }

}  // namespace

// ---- Surface mesh ----

void WaterSurfaceMesh::Build(GeomObject* pWaterObject) {
  // Copies the first mesh of the water object into buffers of its own, with positions moved to
  // world space. Further meshes are ignored. With no object or no mesh nothing is built and the
  // buffers stay as they were, which Draw tolerates when they are null. The copy is taken once:
  // moving the water object later does not move this surface until Build runs again.
  if (!pWaterObject || pWaterObject->m_meshes.empty()) return;
  const Mesh& mesh = *pWaterObject->m_meshes[0];
  m_pDevice = CStateManager::Instance()->GetDevice();
  m_nVertices = mesh.m_nVertexCount;
  m_nStride = mesh.m_nVertexSize;
  m_nTriangles = mesh.m_nTriangleCount;
  m_dwFVF = mesh.m_dwFVF;
  m_position = *pWaterObject->GetPosition();
  m_pVertices = CVertexBufferManager::Instance()->CreateBuffer(m_nVertices * m_nStride, m_dwFVF, D3DUSAGE_WRITEONLY,
                                                                D3DPOOL_MANAGED, false, "WaterSurfaceObject_Vertices");
  // Each triangle needs three 16-bit indices, hence 6 bytes: 200 triangles take 1200 bytes.
  m_pIndices = CIndexBufferManager::Instance()->CreateBuffer(m_nTriangles * 6, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                              D3DPOOL_MANAGED, false, "WaterSurfaceObject_Indices");
  auto* pVertices = static_cast<std::uint8_t*>(m_pVertices->Lock(true));
  if (mesh.m_pVertexData) {
    // The copy stops at the shorter of the mesh's data and the new buffer, so counts that disagree
    // with the stored data cannot run past either end.
    const size_t n = std::min<size_t>(mesh.m_pVertexData->size(), m_pVertices->GetSize());
    std::memcpy(pVertices, mesh.m_pVertexData->data(), n);
    // The position is taken to be the first three floats of each vertex. A stride below 12 cannot
    // hold it, and a stride of 0 would never advance the loop. The test on at + 12 leaves a
    // cut-off last vertex untransformed.
    for (size_t at = 0; m_nStride >= 12 && at + 12 <= n; at += m_nStride) {
      D3DXVECTOR3 p;
      std::memcpy(&p, pVertices + at, sizeof p);
      // The world matrix is baked into the positions, so the pond draws with a view-projection
      // matrix that has no world part. The rest of the vertex, such as a normal, stays as the mesh
      // had it.
      D3DXVec3TransformCoord(&p, &p, &pWaterObject->m_world);
      std::memcpy(pVertices + at, &p, sizeof p);
    }
  }
  auto* pIndices = static_cast<std::uint8_t*>(m_pIndices->Lock(true));
  if (mesh.m_pIndexData) {
    // The index data is counted in 16-bit elements, hence the doubling to bytes. Clearing the
    // lowest bit keeps the copy to whole indices: 601 bytes become 600.
    const size_t n = std::min<size_t>(mesh.m_pIndexData->size() * 2, m_pIndices->GetSize()) & ~size_t(1);
    std::memcpy(pIndices, mesh.m_pIndexData->data(), n);
  }
}

// Draws nothing until Build has succeeded. The caller sets the vertex format and shaders, since
// only the stream, the indices and the draw call are issued here.
void WaterSurfaceMesh::Draw() {
  if (!m_pDevice || !m_pVertices || !m_pIndices) return;
  m_pVertices->Update();
  m_pIndices->Update();
  m_pDevice->SetStreamSource(0, m_pVertices->GetDeviceBuffer(), m_pVertices->GetOffset(), m_nStride);
  m_pDevice->SetIndices(m_pIndices->GetDeviceBuffer());
  // The index buffer's byte offset becomes a start index by halving, as each index is 2 bytes:
  // offset 96 starts at index 48. The vertex offset has already gone into SetStreamSource, so the
  // base vertex is 0.
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertices, m_pIndices->GetOffset() / 2, m_nTriangles);
}

// ---- Shading effect ----

const char* const CWaterfallPond::kSemantics[kParameters] = {
    "TextureDiffuse", "TextureBump", "TextureBump1", "TextureBump2", "TextureEnvironment", "TextureReflection",
    "TextureRefraction", "TextureDepth", "MatrixWorld", "MatrixWorldView", "MatrixWorldViewProjection",
    "BumpTexCoordDispl1", "BumpTexCoordDispl2", "BumpTexCoordDispl3", "BumpTexCoordTile", "BumpCorrection",
    "RefractExpansionVertex", "RefractDisplVertex", "RefractIntensityPixel", "RefractDepth", "RefractFogColor",
    "RefractShadeColor", "RefractAttenuation", "ReflectIntensityVertex", "ReflectIntensityPixel", "ReflectShadeColor",
    "ProjectionScale", "ProjectionShift", "FresnelPow", "BumpAttenuationMin", "BumpAttenuationMax", "EyePosition",
    "FogDensity", "FogDensity2", "FogColor", "LightPosition", "LightColor", "SpecularPower", "SpecularLevel",
    "SpecularIntensityPixel", "ReflectionContrast", "ReflectionBrightness", "PlanarVsCubemapFactor"};

// Identity matrices keep the first frame defined even when no camera has been set. An identity
// world also fits the surface mesh, whose vertices are already in world space.
CWaterfallPond::CWaterfallPond() {
  D3DXMatrixIdentity(&m_world);
  D3DXMatrixIdentity(&m_worldView);
  D3DXMatrixIdentity(&m_viewProjection);
}

// Drops the effect and everything that hangs on it. The handles belong to the released effect and
// would dangle, so they are cleared with it. The setup flag makes the next Render rebuild the
// depth pass, the tuning bindings and the effect, and the depth texture counts as not cleared
// because its contents are gone.
void CWaterfallPond::OnDeviceLost() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  std::fill(std::begin(m_handles), std::end(m_handles), nullptr);
  m_bSetupNeeded = true;
  m_bDepthCleared = false;
}

// The pond works on copies of the WaterDepth effect and its technique, so a reloaded definition
// reaches it only by copying again. Other effects are ignored, and so is one that has expired by
// the time of the call.
void CWaterfallPond::OnEffectsUpdated(std::weak_ptr<Effect> effect) {
  const std::shared_ptr<Effect> pEffect = effect.lock();
  if (pEffect && pEffect->GetName() == "WaterDepth") SetupDepthEffect();
}

void CWaterfallPond::CompileEffect() {
  // Compiled again without the specular pass, the effect before goes.
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  std::fill(std::begin(m_handles), std::end(m_handles), nullptr);
  // The defines choose which parts of the effect are compiled, so a change to either flag takes
  // hold only at the next compile. D3DX finds the end of the list by the null pair, which must
  // come last.
  std::vector<D3DXMACRO> macros;
  if (m_bLightSpecular) macros.push_back({"USE_SPECULAR_LIGHTSOURCE", ""});
  if (m_bUseRefraction) macros.push_back({"USE_REFRACTION_TEXTURE", ""});
  macros.push_back({nullptr, nullptr});

  Storage::CMainStorage& storage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = storage.Open(m_effectFileName);
  std::string text;
  if (pFile) {
    text.resize(pFile->GetSize());
    pFile->Read(text.data(), static_cast<uint32_t>(text.size()));
    storage.Close(pFile);
  }
  ID3DXBuffer* pErrors = nullptr;
  // A file that cannot be opened is given D3DERR_NOTFOUND, so it shares the failure path of a
  // compile error, only without an error text.
  const HRESULT hr = pFile ? D3DXCreateEffect(m_pStateManager->GetDevice(), text.data(), static_cast<UINT>(text.size()),
                                              macros.data(), nullptr, 0, nullptr, &m_pEffect, &pErrors)
                           : D3DERR_NOTFOUND;
  // A failed compile leaves m_pEffect null. Render then still draws the depth texture but no
  // surface, and it does not compile again until m_bSetupNeeded is set once more.
  if (FAILED(hr)) {
    m_pEffect = nullptr;
    m_compileErrors = pErrors ? static_cast<const char*>(pErrors->GetBufferPointer()) : "";
    if (pErrors) pErrors->Release();
    CLog::Print(GetMainLog(), "FAILED to compile effect %s (%s): %s\n", m_effectFileName.c_str(), DXGetErrorStringA(hr),
                m_compileErrors.c_str());
    return;
  }
  // An error buffer can also come back from a successful compile, carrying warnings, so it is
  // released here too.
  if (pErrors) pErrors->Release();
  m_compileErrors.clear();
  BindEffectParameters();
}

// Brings a freshly compiled effect up to the pond's state. A new effect knows none of the earlier
// values, so the handles are looked up first and then every kept texture and number is sent again.
// A value that lives only in the effect, with no field here, would be lost at each compile.
void CWaterfallPond::BindEffectParameters() {
  // The parameter constants double as indices into kSemantics, so the table and the constants must
  // keep the same order. A semantic that the effect lacks gives a null handle, and writes to it
  // are skipped.
  for (int i = 0; i < kParameters; ++i) m_handles[i] = m_pEffect->GetParameterBySemantic(nullptr, kSemantics[i]);
  SetTextureParameter(kTextureDiffuse, m_pDiffuseTexture);
  // The three bump textures rely on consecutive parameter numbers: kTextureBump + 2 is the third
  // layer.
  for (int i = 0; i < 3; ++i) SetTextureParameter(kTextureBump + i, m_pBumpTextures[i]);
  SetTextureParameter(kTextureEnvironment, m_pEnvironmentTexture);
  SetTextureParameter(kTextureReflection, m_pReflectionTexture);
  SetTextureParameter(kTextureRefraction, m_pRefractionTexture);
  // The handle is tested first because GetDepthTexture does more than read: it may create the
  // texture and clear it.
  if (m_handles[kTextureDepth]) SetTextureParameter(kTextureDepth, GetDepthTexture());
  SetBumpTile(m_bumpTile);
  SetBumpCorrection(m_bumpCorrection.x, m_bumpCorrection.y);
  auto setFloat = [this](int p, float v) {
    if (m_handles[p]) m_pEffect->SetFloat(m_handles[p], v);
  };
  setFloat(kRefractExpansionVertex, m_refractExpansion);
  setFloat(kRefractDisplVertex, m_refractDisplacement);
  setFloat(kRefractDepth, m_refractDepth);
  setFloat(kReflectIntensityVertex, m_reflectIntensityVertex);
  setFloat(kBumpAttenuationMin, m_bumpAttenuationMin);
  setFloat(kBumpAttenuationMax, m_bumpAttenuationMax);
  // Setters are called with their own fields from here on: each stores the value it already had
  // and writes it through the new handle.
  SetRefractIntensity(m_refractIntensity);
  SetRefractFogColor(m_refractFogColor.x, m_refractFogColor.y, m_refractFogColor.z);
  SetRefractShadeColor(m_refractShadeColor.x, m_refractShadeColor.y, m_refractShadeColor.z);
  SetRefractAttenuation(m_refractAttenuation);
  SetReflectIntensity(m_reflectIntensity);
  SetReflectShadeColor(m_reflectShadeColor.x, m_reflectShadeColor.y, m_reflectShadeColor.z);
  WriteProjection();
  SetFresnelPow(m_fresnelPow);
  SetFogDensity(m_fogDensity);
  SetFogColor(m_fogColor.x, m_fogColor.y, m_fogColor.z);
  SetSpecularPower(m_specularPower);
  SetSpecularLevel(m_specularLevel);
  SetSpecularIntensity(m_specularIntensity);
  SetReflectionContrast(m_reflectionContrast);
  SetReflectionBrightness(m_reflectionBrightness);
  SetPlanarVsCubemapFactor(m_planarVsCubemap);
}

// Does nothing before the effect exists or when it has no such parameter. The texture is not
// remembered here, so a caller must also store it in the matching field, or the next compile will
// bind the old one.
void CWaterfallPond::SetTextureParameter(int parameter, IDirect3DBaseTexture9* pTexture) {
  if (m_pEffect && m_handles[parameter]) m_pEffect->SetTexture(m_handles[parameter], pTexture);
}

// Draws one frame of the water: setup if it is due, then the depth texture, then the effect's
// parameters, then the surface itself. ShallowWater::RenderTargets must have run earlier in the
// frame, as it supplies the camera and the crop used here.
void CWaterfallPond::Render() {
  if (!m_pStateManager) m_pStateManager = CStateManager::Instance();
  IDirect3DDevice9* pDevice = m_pStateManager->GetDevice();
  if (m_bSetupNeeded) {
    // The steps build on each other. The depth target comes first because a failure there turns
    // the depth pass off. The effect comes last so that binding its parameters picks up the depth
    // texture and the values set through tuning.
    if (!m_depthTarget.created) CreateDepthTarget();
    if (m_depthTarget.created) SetupDepthEffect();
    if (m_pTuning) SetupTuning(m_tuningPrefix, m_pTuning, m_bFogKeys);
    m_bSetupNeeded = false;
    CompileEffect();
  }
  m_pStateManager->SetTransform(D3DTS_WORLD, m_world);
  D3DXMATRIX scale, shift;
  D3DXMatrixScaling(&scale, m_projectionScale.x, m_projectionScale.y, m_projectionScale.z);
  D3DXMatrixTranslation(&shift, m_projectionShift.x, -m_projectionShift.y, m_projectionShift.z);
  if (m_pCamera) {
    // Without a camera the matrices of the last frame stay in use.
    m_worldView = m_world * m_pCamera->m_view;
    m_viewProjection = m_pCamera->m_view * m_pCamera->m_projection;
    m_pCamera->Apply(pDevice);
  }
  const D3DXMATRIX viewProjection = m_viewProjection;
  // The depth texture covers just the cropped part of the screen, so the crop is appended behind
  // the projection. There the translation is multiplied by w and becomes a plain offset after the
  // perspective divide, and the scaling then widens the shifted area to the full target. Shift
  // must precede scale, since the shift is given in unscaled units.
  m_viewProjection = viewProjection * shift * scale;
  RenderDepthTexture();
  // The surface is drawn over the whole screen, so the uncropped matrix has to be back before
  // UpdateEffectParameters sends it.
  m_viewProjection = viewProjection;

  UpdateEffectParameters();
  if (!m_pEffect) return;
  if (m_pStateManager->GetRenderState(D3DRS_STENCILENABLE)) {
    // Direct3D compares the reference with the stored value, so GREATER with reference 1 passes
    // where 1 > stencil, that is only where the stencil is 0. KEEP leaves the value, so drawing
    // the water does not change the mask.
    m_pStateManager->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_GREATER);
    m_pStateManager->SetRenderState(D3DRS_STENCILREF, 1);
    m_pStateManager->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    m_pStateManager->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  }
  UINT passes = 0;
  if (FAILED(m_pEffect->Begin(&passes, 0))) return;
  for (UINT pass = 0; pass < passes; ++pass) {
    pDevice->SetFVF(m_mesh.m_dwFVF);
    pDevice->SetVertexShader(nullptr);
    // EndPass may only follow a BeginPass that succeeded, so a failed pass is skipped whole and
    // the loop goes on with the next.
    if (FAILED(m_pEffect->BeginPass(pass))) continue;
    m_mesh.Draw();
    m_pEffect->EndPass();
  }
  m_pEffect->End();
}

// Sends the values that change from frame to frame; those that change through tuning are written
// by their setters. It runs after the depth pass, so the effect gets that pass's finished texture
// and the restored view-projection matrix.
void CWaterfallPond::UpdateEffectParameters() {
  if (!m_pEffect) {
    GetDepthTexture();  // the target still gets its clear while the pass does not run
    return;
  }
  auto setMatrix = [this](int p, const D3DXMATRIX& m) {
    if (m_handles[p]) m_pEffect->SetMatrix(m_handles[p], &m);
  };
  setMatrix(kMatrixWorld, m_world);
  setMatrix(kMatrixWorldView, m_worldView);
  // No world matrix is multiplied in, because WaterSurfaceMesh::Build has already moved the
  // vertices to world space.
  setMatrix(kMatrixWorldViewProjection, m_viewProjection);
  if (m_handles[kTextureDepth]) SetTextureParameter(kTextureDepth, GetDepthTexture());

  const float dt = static_cast<float>(m_clock.GetFrameTime());
  for (int i = 0; i < 3; ++i) {
    // A layer the effect does not use keeps its offset, so it does not scroll unseen.
    if (!m_handles[kBumpTexCoordDispl1 + i]) continue;
    D3DXVECTOR2& offset = m_bumpOffsets[i];
    // The speed is in texture units per unit of clock time. An offset of 0.98 with speed 0.1 and a
    // step of 0.5 reaches 1.03, which is wrapped to 0.03.
    offset += dt * m_bumpSpeeds[i];
    // The layers read the offset times 2, 4 and 8 under wrap addressing, so whole units change
    // nothing in the picture; unwrapped they lose precision over days of running.
    offset.x -= std::floor(offset.x);
    // Subtracting the floor also handles negative speeds: -0.02 has the floor -1 and becomes 0.98,
    // so the offset stays within 0 to 1.
    offset.y -= std::floor(offset.y);
    const D3DXVECTOR4 displ(offset.x, offset.y, 0, 0);
    m_pEffect->SetVector(m_handles[kBumpTexCoordDispl1 + i], &displ);
  }
  if (m_handles[kEyePosition] && m_pCamera) {
    const D3DXVECTOR3& eye = *m_pCamera->GetPosition();
    const D3DXVECTOR4 position(eye.x, eye.y, eye.z, 0);
    m_pEffect->SetVector(m_handles[kEyePosition], &position);
  }
  if (!m_bLightSpecular) return;
  // Only the first light of the list is used. Specular lighting needs at least one handle, a light
  // system and a light in it; if any of them is lacking, control runs on to the switch-off below.
  const bool bHandles = m_handles[kLightPosition] || m_handles[kLightColor];
  if (bHandles && m_pLights && !m_pLights->m_lights.empty()) {
    const D3DLIGHT9& light = m_pLights->m_lights[0]->m_light;
    const D3DXVECTOR4 position(light.Position.x, light.Position.y, light.Position.z, light.Direction.x);
    const D3DXVECTOR4 colour(light.Specular.r, light.Specular.g, light.Specular.b, light.Specular.a);
    if (m_handles[kLightPosition]) m_pEffect->SetVector(m_handles[kLightPosition], &position);
    if (m_handles[kLightColor]) m_pEffect->SetVector(m_handles[kLightColor], &colour);
    return;
  }
  if (bHandles && m_pLights)
    CLog::Print(GetMainLog(),
                "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) hasn't light sources.\n");
  else if (bHandles)
    CLog::Print(GetMainLog(), "Error: WaterfallPond need to set light system.\n");
  // Compiled again without the specular pass on the next frame.
  m_bLightSpecular = false;
  // With the flag now false this branch is not entered again, so the message is printed once and
  // not in each frame. SetLightSystem turns specular back on.
  m_bSetupNeeded = true;
}

// Gives the tuning keys their defaults and ties each one to a setter. The key set depends on
// m_bLowQuality, m_bSimpleDiffuse, m_bUseRefraction and m_bLightSpecular, so these must hold their
// final values before the call. The arguments are kept even when the control is null, because
// Render calls this again with them whenever setup is due.
void CWaterfallPond::SetupTuning(const std::string& prefix, TuningControl* pTuning, bool bFogKeys) {
  m_tuningPrefix = prefix;
  m_pTuning = pTuning;
  if (!pTuning) return;
  TuningControl& t = *pTuning;
  // Bindings made from here on are registered under this object. The previous owner is put back on
  // the last line, so any new exit between the two must restore it as well.
  const void* previousOwner = t.SetBindingOwner(this);
  const std::string& P = prefix;
  // The returned pointer is dropped: the call is made only so that the key has a value.
  auto def = [&t](const std::string& key, float value) { t.GetValuePtrWithDefault(key, value); };
  auto bind1 = [&](const std::string& key, float d, void (CWaterfallPond::*set)(float)) {
    def(key, d);
    t.Bind(key, [this, set](float v) { (this->*set)(v); });
  };
  // A colour is three separate keys with one binding, so the setter receives all three channels
  // together.
  auto bindColour = [&](const std::string& key, float r, float g, float b,
                        void (CWaterfallPond::*set)(float, float, float)) {
    def(key + ".R", r);
    def(key + ".G", g);
    def(key + ".B", b);
    t.Bind3(key + ".R", key + ".G", key + ".B", [this, set](float x, float y, float z) { (this->*set)(x, y, z); });
  };

  const char* const speeds[3][2] = {{".Displ_X", ".Displ_Y"}, {".Displ_2X", ".Displ_2Y"}, {".Displ_3X", ".Displ_3Y"}};
  for (int i = 0; i < 3; ++i) {
    // The layer number is part of the key: with the prefix "Water", layer 1 reads
    // Water.Bump.TexCoord.Displ_2X and Water.Bump.TexCoord.Displ_2Y, while layer 0 has no digit.
    const std::string x = P + ".Bump.TexCoord" + speeds[i][0], y = P + ".Bump.TexCoord" + speeds[i][1];
    def(x, 0.1f);
    def(y, 0.1f);
    t.Bind2(x, y, [this, i](float sx, float sy) { SetBumpScrollSpeed(i, sx, sy); });
  }
  bind1(P + ".Bump.TexCoord.Tile", 5, &CWaterfallPond::SetBumpTile);
  def(P + ".Bump.TexCoord.Correction_X", 0.5f);
  def(P + ".Bump.TexCoord.Correction_Y", 0.5f);
  t.Bind2(P + ".Bump.TexCoord.Correction_X", P + ".Bump.TexCoord.Correction_Y",
          [this](float x, float y) { SetBumpCorrection(x, y); });
  // The two quality levels have separate keys, and just one pair is bound. Changing m_bLowQuality
  // later has no effect on the binding until this method runs again.
  const std::string attenuation = P + (m_bLowQuality ? ".Bump.Attenuation_LowQuality" : ".Bump.Attenuation_HiQuality");
  def(attenuation + ".Min", 0);
  def(attenuation + ".Max", 100000);
  t.Bind(attenuation + ".Min", [this](float v) { SetBumpAttenuationMin(v); });
  t.Bind(attenuation + ".Max", [this](float v) { SetBumpAttenuationMax(v); });

  m_bFogKeys = bFogKeys;
  // These keys carry no prefix, so ponds with different prefixes on the same control share their
  // fog values.
  if (bFogKeys) {
    bind1("Fog.WaterDensity", 0.00001f, &CWaterfallPond::SetFogDensity);
    bindColour("Fog.Color", 1, 0, 0, &CWaterfallPond::SetFogColor);
  }
  // The froth keys exist only when both its texture and its material are set, so those must be
  // assigned before this call.
  if (m_pFrothTexture && m_pFrothMaterial) {
    const std::string c = P + ".Froth.Camera.";
    def(c + "Width", 512);
    def(c + "Height", 512);
    def(c + "ShiftX", 0);
    def(c + "ShiftY", 0);
    t.Bind4(c + "Width", c + "Height", c + "ShiftX", c + "ShiftY", [this](float w, float h, float x, float y) {
      m_frothCamera.m_bOrthographic = true;
      m_frothCamera.m_orthoWidth = w;
      m_frothCamera.m_orthoHeight = h;
      // The projection is rebuilt after all three camera fields are set; the shift is kept apart
      // from it in m_frothCameraShift.
      m_frothCamera.UpdateProjection();
      m_frothCameraShift = D3DXVECTOR2(x, y);
    });
  }
  t.Bind(P + ".WireframeMode", [](float) {});

  if (!m_bSimpleDiffuse) {
    // Refraction keys are added only for a pond that refracts, the same flag that selects
    // USE_REFRACTION_TEXTURE in CompileEffect.
    if (m_bUseRefraction) {
      bind1(P + ".Refraction.Intensity", 0.2f, &CWaterfallPond::SetRefractIntensity);
      bindColour(P + ".Refraction.FogColor", 0, 1, 0, &CWaterfallPond::SetRefractFogColor);
      def(P + ".Refraction.FogColor.A", 1);
      bind1(P + ".Refraction.DepthFactor", 0.0002f, &CWaterfallPond::SetDepthFactor);
      t.Bind(P + ".Refraction.Attenuation", [this](float v) { SetRefractAttenuation(v); });
    }
    bindColour(P + ".Refraction.ShadeColor", 0, 1, 0, &CWaterfallPond::SetRefractShadeColor);
    bind1(P + ".Reflection.Intensity", 0.1f, &CWaterfallPond::SetReflectIntensity);
    bind1(P + ".Reflection.FresnelPow", 3, &CWaterfallPond::SetFresnelPow);
    bindColour(P + ".Reflection.Color", 1, 0, 0, &CWaterfallPond::SetReflectShadeColor);
    def(P + ".Reflection.Color.A", 1);
    bind1(P + ".Reflection.Contrast", 1, &CWaterfallPond::SetReflectionContrast);
    bind1(P + ".Reflection.Brightness", 1, &CWaterfallPond::SetReflectionBrightness);
    bind1(P + ".Reflection.PlanarVsCubemapFactor", 2, &CWaterfallPond::SetPlanarVsCubemapFactor);
    const std::string s = P + ".ProjectionScale.";
    for (const char* c : {"X", "Y", "Z", "W"}) def(s + c, 1);
    t.Bind4(s + "X", s + "Y", s + "Z", s + "W", [this](float x, float y, float z, float w) { SetProjectionScale(x, y, z, w); });
  } else {
    const std::string d = P + ".Diffuse.";
    for (auto [key, value] : {std::pair{"Texture.Tiling_X", 1.f}, {"Texture.Tiling_Y", 1.f}, {"Texture.Speed_X", 0.f},
                              {"Texture.Speed_Y", 0.f}, {"Alpha", 0.7f}}) {
      def(d + key, value);
      t.Bind(d + key, [](float) {});
    }
  }
  if (m_bLightSpecular) {
    bind1(P + ".Specular.Power", 40, &CWaterfallPond::SetSpecularPower);
    bind1(P + ".Specular.Level", 2, &CWaterfallPond::SetSpecularLevel);
    bind1(P + ".Specular.Intensity", 1, &CWaterfallPond::SetSpecularIntensity);
  }
  // No default is put in for this key here. ShallowWater::Init binds the same key under its own
  // owner for the reflection and refraction planes, while this binding serves the plane of the
  // depth pass.
  t.Bind(P + ".ClipPlaneShift", [this](float v) { SetClipShift(v); });
  t.SetBindingOwner(previousOwner);
}

// The speed goes to no effect parameter: UpdateEffectParameters turns it into an offset each
// frame. The layer must be 0, 1 or 2, as it is not checked.
void CWaterfallPond::SetBumpScrollSpeed(int layer, float x, float y) { m_bumpSpeeds[layer] = D3DXVECTOR2(x, y); }

void CWaterfallPond::SetBumpTile(float tile) {
  m_bumpTile = tile;
  if (m_pEffect && m_handles[kBumpTexCoordTile]) m_pEffect->SetFloat(m_handles[kBumpTexCoordTile], tile);
}

void CWaterfallPond::SetBumpCorrection(float x, float y) {
  m_bumpCorrection = D3DXVECTOR2(x, y);
  // The effect takes a four-part vector; only the first two parts can be tuned, the third is fixed
  // at 0.5.
  const D3DXVECTOR4 v(x, y, 0.5f, 0);
  if (m_pEffect && m_handles[kBumpCorrection]) m_pEffect->SetVector(m_handles[kBumpCorrection], &v);
}

void CWaterfallPond::SetFogDensity(float density) {
  m_fogDensity = density;
  if (!m_pEffect) return;
  if (m_handles[kFogDensity]) m_pEffect->SetFloat(m_handles[kFogDensity], density);
  // The effect can take the density already squared: 0.01 is sent as 0.0001. Both parameters are
  // written together so that they cannot drift apart.
  if (m_handles[kFogDensity2]) m_pEffect->SetFloat(m_handles[kFogDensity2], density * density);
}

namespace {

// The field is written even without an effect, which makes setters usable before the first
// compile; BindEffectParameters sends the value later. The fourth component is fixed at 1.
void StoreColour(D3DXVECTOR4& field, float r, float g, float b, ID3DXEffect* pEffect, D3DXHANDLE handle) {
  field = D3DXVECTOR4(r, g, b, 1);
  if (pEffect && handle) pEffect->SetVector(handle, &field);
}

// The scalar twin of StoreColour: keep the value first, then send it if there is an effect that
// has the parameter.
void StoreFloat(float& field, float v, ID3DXEffect* pEffect, D3DXHANDLE handle) {
  field = v;
  if (pEffect && handle) pEffect->SetFloat(handle, v);
}

}  // namespace

void CWaterfallPond::SetBumpAttenuationMin(float value) {
  StoreFloat(m_bumpAttenuationMin, value, m_pEffect, m_handles[kBumpAttenuationMin]);
}

void CWaterfallPond::SetBumpAttenuationMax(float value) {
  StoreFloat(m_bumpAttenuationMax, value, m_pEffect, m_handles[kBumpAttenuationMax]);
}

void CWaterfallPond::SetFogColor(float r, float g, float b) { StoreColour(m_fogColor, r, g, b, m_pEffect, m_handles[kFogColor]); }
void CWaterfallPond::SetRefractIntensity(float v) { StoreFloat(m_refractIntensity, v, m_pEffect, m_handles[kRefractIntensityPixel]); }
void CWaterfallPond::SetRefractFogColor(float r, float g, float b) {
  StoreColour(m_refractFogColor, r, g, b, m_pEffect, m_handles[kRefractFogColor]);
}
// This one has no effect parameter to write. The DepthFactor feeder reads the field each time the
// depth texture is drawn, so a new value shows on the next frame.
void CWaterfallPond::SetDepthFactor(float factor) { m_depthFactor = factor; }
void CWaterfallPond::SetRefractAttenuation(float v) {
  StoreFloat(m_refractAttenuation, v, m_pEffect, m_handles[kRefractAttenuation]);
}
void CWaterfallPond::SetRefractShadeColor(float r, float g, float b) {
  StoreColour(m_refractShadeColor, r, g, b, m_pEffect, m_handles[kRefractShadeColor]);
}
void CWaterfallPond::SetReflectIntensity(float v) { StoreFloat(m_reflectIntensity, v, m_pEffect, m_handles[kReflectIntensityPixel]); }
void CWaterfallPond::SetFresnelPow(float v) { StoreFloat(m_fresnelPow, v, m_pEffect, m_handles[kFresnelPow]); }
void CWaterfallPond::SetReflectShadeColor(float r, float g, float b) {
  StoreColour(m_reflectShadeColor, r, g, b, m_pEffect, m_handles[kReflectShadeColor]);
}
void CWaterfallPond::SetReflectionContrast(float v) {
  StoreFloat(m_reflectionContrast, v, m_pEffect, m_handles[kReflectionContrast]);
}
void CWaterfallPond::SetReflectionBrightness(float v) {
  StoreFloat(m_reflectionBrightness, v, m_pEffect, m_handles[kReflectionBrightness]);
}
void CWaterfallPond::SetPlanarVsCubemapFactor(float v) {
  StoreFloat(m_planarVsCubemap, v, m_pEffect, m_handles[kPlanarVsCubemapFactor]);
}
void CWaterfallPond::SetSpecularPower(float v) { StoreFloat(m_specularPower, v, m_pEffect, m_handles[kSpecularPower]); }
void CWaterfallPond::SetSpecularLevel(float v) { StoreFloat(m_specularLevel, v, m_pEffect, m_handles[kSpecularLevel]); }
void CWaterfallPond::SetSpecularIntensity(float v) {
  StoreFloat(m_specularIntensity, v, m_pEffect, m_handles[kSpecularIntensityPixel]);
}

// While the texture-space optimization is on, RenderTargets overwrites this scale with the frame's
// crop.
void CWaterfallPond::SetProjectionScale(float x, float y, float z, float w) {
  m_projectionScale = D3DXVECTOR4(x, y, z, w);
  WriteProjection();
}

// Sends the current crop to the effect, which needs it to find a screen point in the cropped
// textures. Anyone who changes m_projectionScale or m_projectionShift directly must call this
// afterwards, or the surface samples with the old crop.
void CWaterfallPond::WriteProjection() {
  if (!m_pEffect) return;
  const D3DXVECTOR4 scale(0.5f * m_projectionScale.x, 0.5f * m_projectionScale.y, 1, 1);
  // The shift is stored with y pointing down the screen while clip space has y up, so y changes
  // sign here just as in Render and RenderRefraction.
  const D3DXVECTOR4 shift(m_projectionShift.x, -m_projectionShift.y, 0, 0);
  if (m_handles[kProjectionScale]) m_pEffect->SetVector(m_handles[kProjectionScale], &scale);
  if (m_handles[kProjectionShift]) m_pEffect->SetVector(m_handles[kProjectionShift], &shift);
}

// The plane is rebuilt at once, although RenderDepthTexture also rebuilds it before each use.
void CWaterfallPond::SetClipShift(float shift) {
  m_clipShift = shift;
  UpdateClipPlane();
}

// ---- Depth texture ----

HRESULT CWaterfallPond::CreateDepthTarget() {
  // A pond without the depth texture reports failure, which CreateRenderTargets would take as a
  // missing target; that is why it sets the flag before calling.
  if (!m_bUseDepthTexture) return E_FAIL;
  if (!m_pStateManager) m_pStateManager = CStateManager::Instance();
  // The size is read from the target itself, where ShallowWater::CreateRenderTargets has put it.
  // R16F holds one half-precision number per texel.
  const HRESULT hr = m_depthTarget.Create(m_pStateManager->GetDevice(), true, m_depthTarget.width, m_depthTarget.height,
                                          D3DFMT_R16F, nullptr);
  // Clearing the flag keeps later frames from trying the pass.
  if (FAILED(hr)) m_bUseDepthTexture = false;
  return hr;
}

// Returns the depth texture, creating it when it is absent; null when the target was never
// created. Callers may ask each frame, since the creation and the clear both happen only when
// needed.
IDirect3DTexture9* CWaterfallPond::GetDepthTexture() {
  if (!m_depthTarget.created) return nullptr;
  if (!m_depthTarget.texture) {
    m_depthTarget.CreateTexture();
    // A new texture has undefined contents, so an earlier clear no longer counts.
    m_bDepthCleared = false;
  }
  // While the pass does not run the effect still samples the texture: it reads "nothing under
  // water", the pass's own clear value.
  if (!m_bUseDepthTexture && !m_bDepthCleared && m_depthTarget.texture && SUCCEEDED(m_depthTarget.Begin(false))) {
    m_pStateManager->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    m_depthTarget.End();
    // One clear is enough while the pass is off, because nothing else draws into the target.
    m_bDepthCleared = true;
  }
  return m_depthTarget.texture;
}

// Takes the pond's own copies of the effect and its first technique, then looks up the variables
// in them. If the definition is missing, the depth pass is switched off, and the surface reads the
// cleared texture from GetDepthTexture instead.
void CWaterfallPond::SetupDepthEffect() {
  Effect* pEffect = GetEffectManager(Storage::GetMainStorage())->FindEffect("WaterDepth");
  // A definition without a technique has none to copy: treated as missing.
  if (!pEffect || pEffect->GetTechniqueCount() == 0) {
    CLog::Print(GetMainLog(), "ERROR: Can't find WaterDepth effect\n");
    m_bUseDepthTexture = false;
    return;
  }
  m_depthEffect.CopyFrom(*pEffect);
  m_depthTechnique.CopyFrom(pEffect->GetTechnique(0));
  RegisterDepthVariables();
}

// Sorts the variables by how often they change. Values that change per frame become feeders, small
// functions that ApplyDepthVariables runs; the world matrix and diffuse texture change per mesh,
// so pointers to them are kept; the water position is written once, here.
void CWaterfallPond::RegisterDepthVariables() {
  if (!m_bUseDepthTexture) return;
  // The feeder reads the field when it runs, not when it is registered. Render has the cropped
  // matrix in m_viewProjection at that moment, so the depth pass gets the crop.
  m_feeders.push_back({"ViewProjectionMatrix", [this](EffectVariable& v) {
                         D3DXMATRIX t;
                         D3DXMatrixTranspose(&t, &m_viewProjection);
                         v.SetMatrix(t);
                       }, nullptr, false});
  m_feeders.push_back({"EyePosition", [](EffectVariable& v) {
                         // The eye comes from the global current camera and not from m_pCamera,
                         // and falls back to the origin when there is none.
                         const D3DXVECTOR3 eye = CurrentCamera ? *CurrentCamera->GetPosition() : D3DXVECTOR3(0, 0, 0);
                         v.SetVector(D3DXVECTOR4(eye.x, eye.y, eye.z, 0));
                       }, nullptr, false});
  m_feeders.push_back({"DepthFactor", [this](EffectVariable& v) { v.SetVector(D3DXVECTOR4(m_depthFactor, 0, 0, 0)); }, nullptr, false});
  m_feeders.push_back({"ClipPlane", [this](EffectVariable& v) {
                         v.SetVector(D3DXVECTOR4(m_clipPlane.a, m_clipPlane.b, m_clipPlane.c, m_clipPlane.d));
                       }, nullptr, false});
  const VariableSlot* pWorld = m_depthTechnique.FindVariable("WorldMatrix");
  m_pWorldMatrixVariable = pWorld ? pWorld->m_pVariable : nullptr;
  const VariableSlot* pDiffuse = m_depthTechnique.FindVariable("Diffuse");
  m_pDiffuseVariable = pDiffuse ? pDiffuse->m_pVariable : nullptr;
  // Written only at this point, so m_waterPosition must be known before the depth effect is set
  // up. ShallowWater::Init fills it ahead of the first Render.
  if (const VariableSlot* pPosition = m_depthTechnique.FindVariable("WaterPosition"))
    pPosition->m_pVariable->SetVector(D3DXVECTOR4(m_waterPosition.x, m_waterPosition.y, m_waterPosition.z, 0));
  else
    CLog::Print(GetMainLog(), "Error: Can't find variable \"%s\" in effect \"%s\"\n", "WaterPosition",
                m_depthEffect.GetName().c_str());
}

void CWaterfallPond::ApplyDepthVariables() {
  if (!m_bUseDepthTexture) return;
  for (DepthVariableFeeder& feeder : m_feeders) {
    // The lookup by name is done once. A name the technique lacks is marked as resolved too, with
    // a null variable, so it is neither searched for again nor fed.
    if (!feeder.m_bResolved) {
      if (const VariableSlot* pSlot = m_depthTechnique.FindVariable(feeder.m_name)) feeder.m_pVariable = pSlot->m_pVariable;
      feeder.m_bResolved = true;
    }
    if (feeder.m_pVariable) feeder.m_feed(*feeder.m_pVariable);
  }
}

// Keeps what lies below the water, plus a strip as high as the shift. With the water at z = 10 and
// a shift of 2 the plane is (0, 0, -1, 12), which is positive for z below 12.
void CWaterfallPond::UpdateClipPlane() {
  m_clipPlane = PlaneFrom(D3DXVECTOR3(m_waterPosition.x, m_waterPosition.y, m_waterPosition.z + m_clipShift),
                          D3DXVECTOR3(0, 0, -1));
  D3DXPlaneNormalize(&m_clipPlane, &m_clipPlane);
}

// Draws all under-water objects with the depth technique into the depth target. It runs in each
// Render, after the crop is in m_viewProjection. The early exits lie before PushStates, so pushes
// and pops stay balanced.
void CWaterfallPond::RenderDepthTexture() {
  if (!m_bUseDepthTexture || !m_depthTarget.created) return;
  if (!m_depthTarget.texture) m_depthTarget.CreateTexture();
  if (FAILED(m_depthTarget.Begin(false))) return;
  IDirect3DDevice9* pDevice = m_pStateManager->GetDevice();
  m_pStateManager->PushStates();
  {
    DebugEvent event(L"Render_water_depth_texture");
    // The white clear marks texels where no object lies under the water.
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    // The plane and the feeders come before the meshes, as the ClipPlane feeder reads the plane
    // just built.
    UpdateClipPlane();
    ApplyDepthVariables();
    for (GeomObject* pObject : m_depthObjects)
      for (std::uint32_t i = 0; i < pObject->m_meshes.size(); ++i) {
        Mesh& mesh = *pObject->m_meshes[i];
        // The world matrix is set inside the mesh loop, before any pass is applied, since Apply
        // has to find the values of the mesh about to be drawn.
        if (m_pWorldMatrixVariable) {
          D3DXMATRIX t;
          D3DXMatrixTranspose(&t, &pObject->m_world);
          m_pWorldMatrixVariable->SetMatrix(t);
        }
        if (m_pDiffuseVariable) {
          IDirect3DBaseTexture9* pTexture = nullptr;
          if (Material* pMaterial = mesh.m_pMaterial) {
            MaterialEffect& e = pMaterial->m_effect;
            // Maps that carry alpha are preferred, and the plain diffuse map is the last choice.
            // With none of them the variable is set to null, so that a mesh does not inherit the
            // texture of the one before it.
            pTexture = FirstTexture(e.m_diffuseAlphaMap);
            if (!pTexture) pTexture = FirstTexture(e.m_alphaMap);
            if (!pTexture) pTexture = FirstTexture(e.m_diffuseMap);
          }
          m_pDiffuseVariable->SetTexture(pTexture);
        }
        // The two flags are off just for these draws. Afterwards both are set to true rather than
        // to a saved value, so a mesh listed here always leaves the pass with both on.
        mesh.m_bFixedFunctionFormat = false;
        mesh.m_bUseMaterial = false;
        for (std::uint32_t p = 0; p < m_depthTechnique.GetPassCount(); ++p) {
          // The change callback runs ahead of each pass, so whatever it alters is included when
          // Apply runs.
          if (const Technique::ChangeCallback& callback = m_depthTechnique.GetChangeCallback()) callback(m_depthTechnique);
          m_depthTechnique.GetPass(p).Apply();
          pObject->RenderMesh(pDevice, i);
        }
        mesh.m_bFixedFunctionFormat = true;
        mesh.m_bUseMaterial = true;
      }
  }
  m_pStateManager->PopStates();
  m_depthTarget.End();
}

// ---- Water surface ----

ShallowWater::ShallowWater() = default;

// Builds everything the chosen mode needs. Mode 0 only mixes the water object's own texture; mode
// 1 uses the "Low" sizes and any other mode the "Hi" ones. The water object must be set before the
// call, because its mesh, position and diffuse texture are read here. The result is 0 in all
// cases: a failure shows only in m_mode, which drops to 0.
int ShallowWater::Init(TuningControl& tuning, const std::string& prefix) {
  m_pDevice = CStateManager::Instance()->GetDevice();
  m_pTuning = &tuning;
  if (m_mode == 0) {
    SetupDiffuseMixer(tuning, prefix);
    return 0;
  }
  // The mesh and the water position are taken first, since UpdateClipPlane works from the
  // position.
  m_pond.m_mesh.Build(m_pWaterObject);
  if (m_pWaterObject) m_pond.m_waterPosition = *m_pWaterObject->GetPosition();
  m_pond.UpdateClipPlane();

  const std::string Q = m_mode == 1 ? "Low" : "Hi";
  auto readSize = [&](const char* texture, int* out) {
    // With the prefix "Water" and mode 1 the reflection's width comes from
    // Water.ReflectionTexture.Low.Width, or 512 if the key is absent.
    out[0] = static_cast<int>(*tuning.GetValuePtrWithDefault(prefix + "." + texture + "." + Q + ".Width", 512));
    out[1] = static_cast<int>(*tuning.GetValuePtrWithDefault(prefix + "." + texture + "." + Q + ".Height", 512));
  };
  if (m_pond.m_bUseRefraction) readSize("RefractionTexture", m_refractionSize);
  readSize("ReflectionTexture", m_reflectionSize);
  if (m_pond.m_bUseRefraction) readSize("DepthTexture", m_depthSize);
  readSize("SpecularTexture", m_specularSize);

  m_pond.m_pBumpTextures[0] = m_pBumpTexture;
  m_pond.SetTextureParameter(CWaterfallPond::kTextureBump, m_pBumpTexture);

  HRESULT hr = CreateRenderTargets();
  if (FAILED(hr) && m_mode == 2) hr = CreateRenderTargets();
  if (FAILED(hr)) {
    // Without its targets the surface falls back to mode 0. RenderTargets then no longer hides the
    // water object, so the scene goes on drawing it, with the mixed texture if that could be set
    // up.
    m_mode = 0;
    if (m_reflectionTarget.created) SetupReflectionBlur(tuning, prefix);
    SetupDiffuseMixer(tuning, prefix);
    return 0;
  }
  if (m_reflectionTarget.created) SetupReflectionBlur(tuning, prefix);
  if (m_pSpecularTarget && m_pSpecularTarget->created) {
    SetupBlur(tuning, prefix + ".SpecularTexture.", *m_pSpecularTarget, m_pSpecularBlur);
    m_pSpecularMaterial = std::make_unique<Material>();
    m_pSpecularMaterial->m_name = "WaterSpecularBlack";
    // All colours are black with alpha 1, so a reflected object drawn with this material adds no
    // light of its own and only covers what lies behind it.
    D3DMATERIAL9& black = m_pSpecularMaterial->m_d3dMaterial;
    black.Diffuse = black.Ambient = black.Specular = black.Emissive = D3DCOLORVALUE{0, 0, 0, 1};
  }

  // Direct3D 9 accepts draws only between BeginScene and EndScene, and Blur draws, so Init opens a
  // scene of its own. Init must therefore not be called while another scene is open.
  m_pDevice->BeginScene();
  if (m_pReflectionBlur) {
    if (!m_reflectionTarget.texture) m_reflectionTarget.CreateTexture();
    m_pReflectionBlur->m_pSource = m_reflectionTarget.texture;
    m_pReflectionTexture = m_pReflectionBlur->Blur();
  } else {
    if (!m_reflectionTarget.texture) m_reflectionTarget.CreateTexture();
    m_pReflectionTexture = m_reflectionTarget.texture;
  }
  m_pDevice->EndScene();

  if (Material* pMaterial = FirstMaterial(m_pWaterObject)) {
    // The plain diffuse map comes first, then the one with alpha. An object without a material
    // leaves the pond's texture as it was, without a message.
    IDirect3DTexture9* pDiffuse = FirstTexture(pMaterial->m_effect.m_diffuseMap);
    if (!pDiffuse) pDiffuse = FirstTexture(pMaterial->m_effect.m_diffuseAlphaMap);
    m_pond.m_pDiffuseTexture = pDiffuse;
  } else if (!m_pWaterObject) {
    CLog::Print(GetMainLog(), "Failed to setup diffuse texture to water: Can't find water object!\n");
  }
  // The textures are stored in the pond's fields and also sent as parameters. Before the first
  // compile the sending does nothing and the fields count; with a live effect the parameters take
  // hold at once.
  m_pond.SetTextureParameter(CWaterfallPond::kTextureDiffuse, m_pond.m_pDiffuseTexture);
  if (!m_refractionTarget.texture && m_refractionTarget.created) m_refractionTarget.CreateTexture();
  m_pond.m_pRefractionTexture = m_refractionTarget.texture;
  m_pond.m_pEnvironmentTexture = m_pEnvironmentTexture;
  m_pond.m_pReflectionTexture = m_pReflectionTexture;
  m_pond.SetTextureParameter(CWaterfallPond::kTextureRefraction, m_pond.m_pRefractionTexture);
  m_pond.SetTextureParameter(CWaterfallPond::kTextureEnvironment, m_pEnvironmentTexture);
  m_pond.SetTextureParameter(CWaterfallPond::kTextureReflection, m_pReflectionTexture);

  const void* previousOwner = tuning.SetBindingOwner(this);
  tuning.Bind(prefix + ".ClipPlaneShift", [this](float v) { SetClipPlaneShift(v); });
  tuning.GetValuePtrWithDefault(prefix + ".UseTextureSpaceOptimization", 0);
  // Tuning values are floats, so a switch is read as on above 0.5.
  tuning.Bind(prefix + ".UseTextureSpaceOptimization", [this](float v) { SetUseTextureSpaceOptimization(v > 0.5f); });
  tuning.SetBindingOwner(previousOwner);
  m_pond.m_bSimpleDiffuse = *tuning.GetValuePtrWithDefault(prefix + ".UseSimpleDiffuseWater", 0) > 0.5f;

  m_pond.m_bUseRefraction = true;
  m_pond.m_bUseDepthTexture = true;
  // These flags have to be set before SetupTuning, which chooses its keys by them.
  m_pond.m_bLowQuality = m_mode == 1;
  m_pond.SetupTuning(prefix, &tuning, true);
  return 0;
}

// Creates all the targets or none: each step runs only if the one before succeeded, and any
// failure releases all of them. The caller can therefore treat the result as one answer.
HRESULT ShallowWater::CreateRenderTargets() {
  // The depth target's size is written into the target first, because CreateDepthTarget reads it
  // from there, both now and when it is called from Render.
  m_pond.m_depthTarget.width = static_cast<UINT>(m_depthSize[0]);
  m_pond.m_depthTarget.height = static_cast<UINT>(m_depthSize[1]);
  HRESULT hr = m_refractionTarget.Create(m_pDevice, true, static_cast<UINT>(m_refractionSize[0]),
                                         static_cast<UINT>(m_refractionSize[1]), D3DFMT_UNKNOWN, nullptr);
  if (SUCCEEDED(hr))
    hr = m_reflectionTarget.Create(m_pDevice, true, static_cast<UINT>(m_reflectionSize[0]),
                                   static_cast<UINT>(m_reflectionSize[1]), D3DFMT_UNKNOWN, nullptr);
  if (SUCCEEDED(hr) && m_bUseSpecularTexture) {
    if (!m_pSpecularTarget) m_pSpecularTarget = std::make_unique<CRenderToTexture>();
    // The specular target borrows the reflection's depth surface, so the reflection must be
    // created first. Direct3D 9 also wants a depth surface at least as large as the colour target,
    // which ties the two configured sizes together.
    hr = m_pSpecularTarget->Create(m_pDevice, true, static_cast<UINT>(m_specularSize[0]),
                                   static_cast<UINT>(m_specularSize[1]), D3DFMT_UNKNOWN, m_reflectionTarget.depthSurface);
  }
  if (SUCCEEDED(hr)) {
    m_pond.m_bUseDepthTexture = true;
    hr = m_pond.CreateDepthTarget();
  }
  if (FAILED(hr)) {
    m_refractionTarget.ReleaseTextures();
    m_reflectionTarget.ReleaseTextures();
    if (m_pSpecularTarget) m_pSpecularTarget->ReleaseTextures();
    m_pond.m_depthTarget.ReleaseTextures();
  }
  return hr;
}

// Creates a blur for one target and binds its strength. A strength of 0 or less means no blur at
// all: pBlur stays as it is, and Render then uses the target's texture directly.
void ShallowWater::SetupBlur(TuningControl& tuning, const std::string& B, CRenderToTexture& target,
                             std::unique_ptr<CRandomBlur>& pBlur) {
  // Low quality has its own keys: for mode 1 the strength is read from B + "Smooth.Low.TotalBlur",
  // otherwise from B + "Smooth.TotalBlur".
  const std::string S = m_mode == 1 ? ".Low." : ".";
  const bool bAdvanced = *tuning.GetValuePtr(B + "Smooth.UseAdvancedSettings") > 0.5f;
  // Advanced settings count iterations, the simple ones give a single overall level. Whichever is
  // in use also decides if there is a blur.
  const std::string level = B + "Smooth" + S + (bAdvanced ? "IterNum" : "TotalBlur");
  if (!(*tuning.GetValuePtr(level) > 0)) return;
  const void* previousOwner = tuning.SetBindingOwner(this);
  const int size = static_cast<int>(*tuning.GetValuePtrWithDefault(B + "Smooth" + S + "Size", 512));
  if (!target.texture) target.CreateTexture();
  pBlur = std::make_unique<CRandomBlur>(m_pDevice, target.texture, size, size, true);
  // The blur lives in a member of this surface, so the bindings may hold on to it.
  std::unique_ptr<CRandomBlur>* ppBlur = &pBlur;
  tuning.GetValuePtrWithDefault(B + "Smooth.ModulateFactor", 1);
  tuning.Bind(B + "Smooth.ModulateFactor", [ppBlur](float v) {
    if (*ppBlur) (*ppBlur)->m_fModulateFactor = v;
  });
  if (bAdvanced)
    tuning.Bind3(B + "Smooth" + S + "IterNum", B + "Smooth" + S + "StepNum", B + "Smooth" + S + "Disp",
                 [ppBlur](float n, float steps, float d) {
                   // The two counts arrive as floats and are cut to whole numbers: 3.9 iterations
                   // become 3.
                   if (*ppBlur) (*ppBlur)->SetParams(static_cast<int>(n), static_cast<int>(steps), d);
                 });
  else
    tuning.Bind(level, [ppBlur](float v) {
      if (*ppBlur) (*ppBlur)->SetLevel(static_cast<int>(v));
    });
  tuning.SetBindingOwner(previousOwner);
}

// Adds the background colour to the blur set up for the reflection. The colour is bound even when
// SetupBlur creates no blur, because it belongs to the target.
void ShallowWater::SetupReflectionBlur(TuningControl& tuning, const std::string& prefix) {
  const std::string B = prefix + ".ReflectionTexture.";
  SetupBlur(tuning, B, m_reflectionTarget, m_pReflectionBlur);
  const void* previousOwner = tuning.SetBindingOwner(this);
  tuning.Bind3(B + "BackgroundColor.r", B + "BackgroundColor.g", B + "BackgroundColor.b", [this](float r, float g, float b) {
    // The alpha is fixed at 1; just the three colour channels are tunable.
    const float colour[4] = {r, g, b, 1};
    std::copy(colour, colour + 4, m_reflectionTarget.clearColour);
  });
  tuning.SetBindingOwner(previousOwner);
}

// Replaces the water object's diffuse texture with a target into which two moving copies of that
// texture are mixed. Each early return leaves the material untouched, so the water keeps its still
// texture.
void ShallowWater::SetupDiffuseMixer(TuningControl& tuning, const std::string& prefix) {
  const std::string M = prefix + ".TextureMixer.";
  Material* pMaterial = FirstMaterial(m_pWaterObject);
  if (!m_pWaterObject) CLog::Print(GetMainLog(), "Failed to setup diffuse texture to water: Can't find water object!\n");
  if (!pMaterial) return;
  DiffuseMap* pMap = &pMaterial->m_effect.m_diffuseMap;
  // The map that really holds a texture is the one to be replaced, and its address is kept for
  // RenderTargets and the alpha binding.
  if (!FirstTexture(*pMap)) pMap = &pMaterial->m_effect.m_diffuseAlphaMap;
  IDirect3DTexture9* pSource = FirstTexture(*pMap);
  if (!pSource) return;
  D3DSURFACE_DESC desc{};
  pSource->GetLevelDesc(0, &desc);
  // The target has the size of the source's top level, so the mix keeps its resolution.
  m_pMixerTarget = new CManagedTexture(desc.Width, desc.Height, D3DFMT_X8R8G8B8);
  IDirect3DTexture9* pTarget = m_pMixerTarget->GetTexture();
  if (!pTarget) {
    m_pMixerTarget = nullptr;
    return;
  }
  m_pDiffuseMap = pMap;
  // Both inputs are the same texture. The movement comes from their different speeds: by default
  // 0.003, -0.04 for one and -0.02, -0.03 for the other.
  m_pMixer = std::make_unique<TextureMixer>(pSource, pSource, pTarget);
  const void* previousOwner = tuning.SetBindingOwner(this);
  tuning.GetValuePtrWithDefault(M + "MixMode", 0);
  tuning.Bind(M + "MixMode", [this](float v) { m_pMixer->SetMixMode(static_cast<unsigned>(v)); });
  tuning.GetValuePtrWithDefault(M + "MoveSpeed1.X", 0.003f);
  tuning.GetValuePtrWithDefault(M + "MoveSpeed1.Y", -0.04f);
  tuning.Bind2(M + "MoveSpeed1.X", M + "MoveSpeed1.Y", [this](float x, float y) { m_pMixer->SetMoveSpeed1({x, y}); });
  tuning.GetValuePtrWithDefault(M + "MoveSpeed2.X", -0.02f);
  tuning.GetValuePtrWithDefault(M + "MoveSpeed2.Y", -0.03f);
  tuning.Bind2(M + "MoveSpeed2.X", M + "MoveSpeed2.Y", [this](float x, float y) { m_pMixer->SetMoveSpeed2({x, y}); });
  // The source must be read out before this point, since the map's frames are emptied and the
  // target becomes its only one.
  pMap->frames.clear();
  pMap->changed = true;
  pMap->AddTexture(pTarget);
  // Alpha is scaled to a byte and cut: 1 gives 255, and 0.5 gives 127.5, stored as 127.
  tuning.GetValuePtrWithDefault(M + "Alpha", 1);
  tuning.Bind(M + "Alpha", [this](float v) {
    // Held to the byte's range: a value outside it has no defined conversion.
    if (m_pDiffuseMap) m_pDiffuseMap->SetTag(static_cast<std::uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f)));
  });
  tuning.SetBindingOwner(previousOwner);
}

// Only stores the object. The mesh copy is made in Init, and the planes follow when UpdatePlanes
// next runs.
void ShallowWater::SetWaterObject(GeomObject* pObject) { m_pWaterObject = pObject; }

// Derives the three planes from the water's height. With the water at z = 10 and a shift of 2, the
// mirror lies at 10, the reflection keeps z above 8 and the refraction keeps z below 12, so the
// two images overlap around the surface. The planes are not refreshed per frame: after the water
// moves, this must be called again.
void ShallowWater::UpdatePlanes() {
  if (!m_pWaterObject) return;
  const D3DXVECTOR3 p = *m_pWaterObject->GetPosition();
  const float s = m_clipPlaneShift;
  m_reflectionPlane = PlaneFrom(p, D3DXVECTOR3(0, 0, 1));
  m_reflectionClipPlane = PlaneFrom(D3DXVECTOR3(p.x, p.y, p.z - s), D3DXVECTOR3(0, 0, 1));
  m_refractionClipPlane = PlaneFrom(D3DXVECTOR3(p.x, p.y, p.z + s), D3DXVECTOR3(0, 0, -1));
}

void ShallowWater::SetClipPlaneShift(float shift) {
  m_clipPlaneShift = shift;
  UpdatePlanes();
}

// Switching on takes effect when RenderTargets computes the next crop. Switching off must reset
// the crop here, as nothing else would replace the last one and the targets would go on showing
// part of the screen.
void ShallowWater::SetUseTextureSpaceOptimization(bool bOn) {
  m_bTextureSpaceOptimization = bOn;
  if (bOn) return;
  m_pond.m_projectionScale = D3DXVECTOR4(1, 1, 1, 1);
  m_pond.m_projectionShift = D3DXVECTOR4(0, 0, 0, 0);
  m_pond.WriteProjection();
}

// Keeps the texture in three places: this object's field for Init, the pond's field for a later
// compile, and the parameter for an effect that is already running.
void ShallowWater::SetEnvironmentTexture(IDirect3DBaseTexture9* pTexture) {
  m_pEnvironmentTexture = pTexture;
  m_pond.m_pEnvironmentTexture = pTexture;
  m_pond.SetTextureParameter(CWaterfallPond::kTextureEnvironment, pTexture);
}

// The texture goes to the first of the three bump layers; the other two are left alone.
void ShallowWater::SetBumpTexture(IDirect3DBaseTexture9* pTexture) {
  m_pBumpTexture = pTexture;
  m_pond.m_pBumpTextures[0] = pTexture;
  m_pond.SetTextureParameter(CWaterfallPond::kTextureBump, pTexture);
}

// The specular part is chosen at compile time, so the effect has to be built again; the flag
// leaves that to the next Render.
void ShallowWater::SetLightSystem(SceneLights* pLights) {
  m_pond.m_pLights = pLights;
  m_pond.m_bLightSpecular = true;
  m_pond.m_bSetupNeeded = true;
}

void ShallowWater::SetEffectFileName(const std::string& name) { m_pond.m_effectFileName = name; }

MaterialSwapEntry ShallowWater::MakeSwapEntry(GeomObject* pObject) {
  MaterialSwapEntry entry;
  entry.m_pObject = pObject;
  static const MaterialEffect::Slot kExpensive[] = {MaterialEffect::kBump, MaterialEffect::kEnvironment,
                                                    MaterialEffect::kEnvironmentAlpha, MaterialEffect::kProjection,
                                                    MaterialEffect::kSpecular};
  for (size_t i = 0; i < pObject->m_meshes.size(); ++i) {
    Material* pMaterial = pObject->m_meshes[i]->m_pMaterial;
    if (!pMaterial) continue;
    if (std::none_of(std::begin(kExpensive), std::end(kExpensive),
                     [pMaterial](MaterialEffect::Slot s) { return pMaterial->m_effect.IsPresent(s); }))
      continue;
    auto pClone = std::make_unique<Material>(*pMaterial, pMaterial->m_name + "_clone");
    for (MaterialEffect::Slot s : kExpensive) pClone->m_effect.SetPresent(s, false);
    pClone->m_effect.m_effectPattern = "Basic.*";
    pClone->m_bDirty = true;
    // The two lists are filled only at the first clone. They are then as long as the mesh list,
    // with null for meshes that keep their material; for an object that needs no clone both stay
    // empty.
    if (entry.m_replacements.empty()) {
      entry.m_replacements.assign(pObject->m_meshes.size(), nullptr);
      entry.m_own.assign(pObject->m_meshes.size(), nullptr);
    }
    entry.m_replacements[i] = pClone.get();
    entry.m_own[i] = pMaterial;
    // The entry holds bare pointers and m_clones owns the clones. Growth of m_clones moves the
    // owning pointers but not the materials, so the entry stays valid.
    m_clones.push_back(std::move(pClone));
  }
  return entry;
}

// Registers an object for the reflection and, through the same render list, for the specular pass.
// An entry without replacements is dropped here because the list already does the drawing and
// entries serve only to swap materials.
void ShallowWater::AddAboveWaterObject(GeomObject* pObject) {
  if (!pObject) return;
  m_reflectedObjects.insert(pObject);
  AddRenderQueueParts(m_reflectionRenderList, *pObject);
  MaterialSwapEntry entry = MakeSwapEntry(pObject);
  if (!entry.m_replacements.empty()) m_reflectionSwaps.push_back(std::move(entry));
}

void ShallowWater::AddUnderWaterObject(GeomObject* pObject) {
  if (!pObject) return;
  // The entry is kept even without replacements, unlike in AddAboveWaterObject, because
  // RenderRefraction finds its objects through these entries.
  m_refractionEntries.push_back(MakeSwapEntry(pObject));
  // The same object also goes into the pond's depth pass.
  m_pond.m_depthObjects.push_back(pObject);
}

// Fills the textures that Render will use, so it must run before Render in each frame. The crop
// comes first, since all the passes share it. The mixer runs in any mode in which it was set up;
// the other passes need a camera and a mode other than 0.
int ShallowWater::RenderTargets(Camera* pCamera) {
  CStateManager* pCache = CStateManager::Instance();
  if (m_mode != 0 && pCamera) {
    m_pond.m_pCamera = pCamera;
    // The 1 by 1 start value keeps the divisions below defined if the viewport cannot be read.
    D3DVIEWPORT9 viewport{0, 0, 1, 1, 0, 1};
    m_pDevice->GetViewport(&viewport);
    if (m_bTextureSpaceOptimization && m_pWaterObject) {
      float minX, minY, maxX, maxY;
      m_pWaterObject->GetScreenRect(pCamera, minX, minY, maxX, maxY);
      const float W = static_cast<float>(viewport.Width), H = static_cast<float>(viewport.Height);
      // Turns the water's pixel rectangle into fractions of the viewport and widens it by 0.04 on
      // each side. In a viewport 1280 wide, water from 128 to 640 gives left 0.1 - 0.04 = 0.06 and
      // right 0.5 + 0.04 = 0.54.
      const float left = minX / W - kCropMargin, right = maxX / W + kCropMargin;
      const float top = minY / H - kCropMargin, bottom = maxY / H + kCropMargin;
      // The water wholly off screen leaves an empty rectangle, whose crop would be mirrored and
      // unbounded: the last frame's crop stays.
      if (right > left && bottom > top) {
        // Left 0.06 and right 0.54 give the scale 1 / 0.48, about 2.08, and the shift 1 - 0.6 =
        // 0.4. The left edge lies at -0.88 in clip units; shifted to -0.48 and scaled it lands on
        // -1, and the right edge lands on 1 in the same way.
        m_pond.m_projectionScale = D3DXVECTOR4(1 / (right - left), 1 / (bottom - top), 1, 1);
        m_pond.m_projectionShift = D3DXVECTOR4(1 - (left + right), 1 - (top + bottom), 0, 0);
        // The effect must sample with the same crop that the passes below draw with.
        m_pond.WriteProjection();
      }
    }
    pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    if (m_reflectionTarget.created) {
      DebugEvent event(L"Render_water_reflection_texture");
      RenderReflection(pCamera);
    }
    if (m_pSpecularTarget && m_pSpecularTarget->created) {
      DebugEvent event(L"Render_water_specular_texture");
      RenderSpecular(pCamera);
    }
    if (m_refractionTarget.created) {
      DebugEvent event(L"Render_water_refraction_texture");
      RenderRefraction(pCamera);
    }
  }
  if (m_pMixerTarget.get() && m_pMixer) {
    m_pMixer->Mix(m_pDevice);
    IDirect3DTexture9* pTarget = m_pMixerTarget->GetTexture();
    // The managed texture can return a different texture than before. The mixer and the material's
    // map must then both be given the new one, or they would go on using the old.
    if (pTarget && m_pMixer->m_pTarget != pTarget) {
      m_pMixer->SetTarget(pTarget);
      m_pDiffuseMap->frames.clear();
      m_pDiffuseMap->changed = true;
      m_pDiffuseMap->AddTexture(pTarget);
    }
  }
  // The pond draws its own copy of the surface, so the water object is hidden from the scene's
  // normal drawing. Mode 0 leaves it visible, as it is the water there.
  if (m_mode != 0 && m_pWaterObject) m_pWaterObject->SetVisible(false, true);
  return 0;
}

// Turns the camera into its mirror image at the water plane, clips away what lies below the water,
// and applies the crop to the projection. Returns the camera's own projection, which must be
// handed to EndMirroredView; the two calls also pair PushStates with PopStates.
D3DXMATRIX ShallowWater::BeginMirroredView(Camera* pCamera) {
  CStateManager* pCache = CStateManager::Instance();
  pCache->PushStates();
  // The mirror uses the plane at the true water height, while the clip plane lies lower by the
  // shift.
  D3DXMatrixReflect(&pCamera->m_reflection, &m_reflectionPlane);
  pCamera->m_bReflection = true;
  SetClipPlane0(pCache, m_pDevice, m_reflectionClipPlane);
  const D3DXMATRIX projection = pCamera->m_projection;
  D3DXMATRIX shift, scale;
  const D3DXVECTOR4& s = m_pond.m_projectionShift;
  const D3DXVECTOR4& k = m_pond.m_projectionScale;
  D3DXMatrixTranslation(&shift, s.x, s.y, 0);
  D3DXMatrixScaling(&scale, k.x, k.y, k.z);
  pCamera->m_projection = projection * shift * scale;
  pCamera->Apply(m_pDevice);
  return projection;
}

// Undoes BeginMirroredView. The camera's fields are restored before Apply, so that the normal view
// reaches the device again.
void ShallowWater::EndMirroredView(Camera* pCamera, const D3DXMATRIX& projection) {
  CStateManager* pCache = CStateManager::Instance();
  ClipPlanesOff(pCache, m_pDevice);
  pCamera->m_projection = projection;
  pCamera->m_bReflection = false;
  pCamera->Apply(m_pDevice);
  pCache->PopStates();
}

// Draws the above-water objects as seen in the water. A failed Begin returns before the camera or
// any state is touched, which leaves the previous image in the target.
void ShallowWater::RenderReflection(Camera* pCamera) {
  if (!m_reflectionTarget.texture) m_reflectionTarget.CreateTexture();
  if (FAILED(m_reflectionTarget.Begin(true))) return;
  const D3DXMATRIX projection = BeginMirroredView(pCamera);

  // Works in both directions over the same entries, so each material that was replaced is put
  // back. Null slots mark meshes that were never swapped.
  auto swap = [](std::vector<MaterialSwapEntry>& entries, bool bReplace) {
    for (MaterialSwapEntry& e : entries)
      for (size_t i = 0; i < e.m_replacements.size(); ++i)
        if (e.m_replacements[i]) PutMaterial(*e.m_pObject->m_meshes[i], bReplace ? e.m_replacements[i] : e.m_own[i]);
  };
  swap(m_reflectionSwaps, true);
  // The sort keys are refreshed after the swap, while the replacement materials are in place, and
  // again in each pass because the specular pass changes the materials too.
  for (RenderQueueObjectPart* pPart : m_reflectionRenderList) pPart->UpdateSortKey();
  // The list is sorted in place; a stable sort keeps parts with equal keys in their former order,
  // so they do not change places from frame to frame.
  std::stable_sort(m_reflectionRenderList.begin(), m_reflectionRenderList.end(), CompareRenderQueueParts);
  for (RenderQueueObjectPart* pPart : m_reflectionRenderList) pPart->Render();
  swap(m_reflectionSwaps, false);
  // The callbacks draw with the mirrored camera still active and the target still bound, but see
  // the objects with their own materials again.
  for (const auto& callback : m_reflectionCallbacks) callback();

  m_reflectionTarget.End();
  EndMirroredView(pCamera, projection);
}

// Draws the same render list as the reflection, with all objects in the black material. It uses
// the same mirrored view, so its picture lines up with the reflection.
void ShallowWater::RenderSpecular(Camera* pCamera) {
  if (!m_pSpecularTarget->texture) m_pSpecularTarget->CreateTexture();
  if (FAILED(m_pSpecularTarget->Begin(true))) return;
  const D3DXMATRIX projection = BeginMirroredView(pCamera);

  // The materials are noted anew in each frame, directly before they are replaced, because here
  // every mesh is swapped and not only those with a recorded entry.
  std::vector<std::pair<Mesh*, Material*>> own;
  for (GeomObject* pObject : m_reflectedObjects)
    for (const auto& pMesh : pObject->m_meshes) {
      own.emplace_back(pMesh.get(), pMesh->m_pMaterial);
      PutMaterial(*pMesh, m_pSpecularMaterial.get());
    }
  for (RenderQueueObjectPart* pPart : m_reflectionRenderList) pPart->UpdateSortKey();
  std::stable_sort(m_reflectionRenderList.begin(), m_reflectionRenderList.end(), CompareRenderQueueParts);
  for (RenderQueueObjectPart* pPart : m_reflectionRenderList) pPart->Render();
  // Restoring comes after all parts are drawn: the parts of different objects are mixed in the
  // sorted list, so no mesh can be restored earlier.
  for (auto& [pMesh, pMaterial] : own) PutMaterial(*pMesh, pMaterial);

  m_pSpecularTarget->End();
  EndMirroredView(pCamera, projection);
}

// Draws the under-water objects through the normal, unmirrored camera with the crop applied,
// keeping what lies below the refraction clip plane. The camera is changed for the pass and must
// get its own projection back before returning.
void ShallowWater::RenderRefraction(Camera* pCamera) {
  if (!m_refractionTarget.texture) m_refractionTarget.CreateTexture();
  if (FAILED(m_refractionTarget.Begin(true))) return;
  CStateManager* pCache = CStateManager::Instance();
  pCache->PushStates();
  const D3DXMATRIX projection = pCamera->m_projection;
  D3DXMATRIX shift, scale;
  const D3DXVECTOR4& s = m_pond.m_projectionShift;
  const D3DXVECTOR4& k = m_pond.m_projectionScale;
  D3DXMatrixTranslation(&shift, s.x, -s.y, s.z);
  D3DXMatrixScaling(&scale, k.x, k.y, k.z);
  // The crop is appended in the same order and with the same signs as in the pond's Render, so the
  // refraction and depth textures show the same part of the screen.
  pCamera->m_projection = projection * shift * scale;
  pCamera->Apply(m_pDevice);
  SetClipPlane0(pCache, m_pDevice, m_refractionClipPlane);

  for (MaterialSwapEntry& e : m_refractionEntries) {
    GeomObject* pObject = e.m_pObject;
    // The frustum test counts only if some mesh of the object asks for culling; an object without
    // such a mesh is drawn wherever it is, as long as it is visible.
    const bool bTested = std::any_of(pObject->m_meshes.begin(), pObject->m_meshes.end(),
                                     [](const auto& pMesh) { return pMesh->m_bCulling; });
    if ((bTested && !pObject->IsInFrustum(m_pDevice)) || !pObject->IsVisible()) continue;
    for (std::uint32_t i = 0; i < pObject->m_meshes.size(); ++i) {
      Mesh& mesh = *pObject->m_meshes[i];
      const DWORD cull = mesh.m_dwCullMode;
      // Both sides of each face are drawn in this pass. The mesh's own mode is saved and restored,
      // as the scene draws the same mesh later.
      mesh.m_dwCullMode = D3DCULL_NONE;
      // The list is empty for an object without clones, so the index is checked before the slot.
      const bool bReplace = i < e.m_replacements.size() && e.m_replacements[i];
      if (bReplace) PutMaterial(mesh, e.m_replacements[i]);
      pObject->RenderMesh(m_pDevice, i);
      if (bReplace) PutMaterial(mesh, e.m_own[i]);
      mesh.m_dwCullMode = cull;
    }
  }

  m_refractionTarget.End();
  ClipPlanesOff(pCache, m_pDevice);
  pCamera->m_projection = projection;
  pCamera->Apply(m_pDevice);
  pCache->PopStates();
}

// Hands this frame's textures to the pond and draws the surface. It has nothing to do in mode 0,
// where the water object itself is drawn with the scene.
int ShallowWater::Render() {
  if (m_mode == 0) return 0;
  if (m_pReflectionBlur) {
    if (!m_reflectionTarget.texture) m_reflectionTarget.CreateTexture();
    m_pReflectionBlur->m_pSource = m_reflectionTarget.texture;
    // The source has new contents in each frame although its pointer may be the same, so the blur
    // is told to run again.
    m_pReflectionBlur->m_bReRender = true;
    DebugEvent event(L"Blur_water_reflection");
    m_pReflectionTexture = m_pReflectionBlur->Blur();
  } else {
    if (!m_reflectionTarget.texture && m_reflectionTarget.created) m_reflectionTarget.CreateTexture();
    m_pReflectionTexture = m_reflectionTarget.texture;
  }
  // The blur or the target may return another texture than last frame, so the field and the
  // parameter are renewed each time.
  m_pond.m_pReflectionTexture = m_pReflectionTexture;
  m_pond.SetTextureParameter(CWaterfallPond::kTextureReflection, m_pReflectionTexture);
  if (!m_refractionTarget.texture && m_refractionTarget.created) m_refractionTarget.CreateTexture();
  m_pond.m_pRefractionTexture = m_refractionTarget.texture;
  m_pond.SetTextureParameter(CWaterfallPond::kTextureRefraction, m_refractionTarget.texture);
  if (m_pSpecularTarget && m_pSpecularTarget->created) {
    if (!m_pSpecularTarget->texture) m_pSpecularTarget->CreateTexture();
    if (m_pSpecularBlur) {
      m_pSpecularBlur->m_pSource = m_pSpecularTarget->texture;
      m_pSpecularBlur->m_bReRender = true;
      DebugEvent event(L"Blur_water_specular");
      m_pond.m_pSpecularPlanarTexture = m_pSpecularBlur->Blur();
    } else {
      m_pond.m_pSpecularPlanarTexture = m_pSpecularTarget->texture;
    }
  }
  DebugEvent event(L"Render_water");
  // Comes last, as the surface samples the textures prepared above.
  m_pond.Render();
  return 0;
}
