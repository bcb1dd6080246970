/*
 * Draws foliage that sways in waves whose strength follows a noise-driven gust. LeavesSystem takes
 * an object out of the scene and wraps it in a Leaves that then owns it; SetFog picks the vertex
 * programs by fog mode, and GetProgram makes them on first use. Leaves::Render either feeds the
 * wave values to the material's effect, or fills a block of shader registers and draws the meshes
 * with a program, falling back to their own materials without one. The view and projection must be
 * in the state cache, and leaves read the system's fog and programs while drawing.
 */
#include "Leaves.h"

#include <cmath>
#include <cstring>

#include "D3DApplication/StateManager.h"
#include "Graphics/Material.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/NoiseMotion.h"
#include "Scene/Scene.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// The same index picks the name suffix and the program slot, so its order must match the suffix
// list. A mode other than the two exponential ones, D3DFOG_NONE included, takes the linear entry.
int FogIndex(D3DFOGMODE mode) { return mode == D3DFOG_EXP ? 0 : mode == D3DFOG_EXP2 ? 1 : 2; }

const char* FogSuffix(D3DFOGMODE mode) {
  static const char* const suffixes[] = {"FogExp.vsh", "FogExp2.vsh", "FogLinear.vsh"};
  return suffixes[FogIndex(mode)];
}

D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

void PutMatrix(std::array<D3DXVECTOR4, kLeavesRegisterCount>& c, int first, const D3DXMATRIX& m) {
  // Direct3D multiplies row vectors, so after the transpose a register holds one column of m, and
  // its dot product with the position gives one coordinate. Four registers from first are written.
  const D3DXMATRIX t = Transposed(m);
  for (int r = 0; r < 4; ++r) c[first + r] = D3DXVECTOR4(t.m[r][0], t.m[r][1], t.m[r][2], t.m[r][3]);
}

void Release(LeavesProgram& program) {
  if (program.m_pShader) program.m_pShader->Release();
  if (program.m_pDeclaration) program.m_pDeclaration->Release();
  program = LeavesProgram{};
}

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, sizeof d);
  return d;
}

// The colour texture of the material: its diffuse-alpha map's, else its diffuse map's.
IDirect3DBaseTexture9* ColourTexture(Material* pMaterial) {
  if (!pMaterial) return nullptr;
  Map& diffuseAlpha = pMaterial->m_effect.m_diffuseAlphaMap;
  if (!diffuseAlpha.frames.empty()) return diffuseAlpha.GetTexture();
  Map& diffuse = pMaterial->m_effect.m_diffuseMap;
  return diffuse.frames.empty() ? nullptr : diffuse.GetTexture();
}

}  // namespace

std::string LeavesProgramName(D3DFOGMODE mode, bool bLit) {
  return std::string("Leaves") + (bLit ? "" : "NoLighting") + FogSuffix(mode);
}

std::string LeavesShadowProgramName(D3DFOGMODE mode) { return std::string("LeavesProjShadows") + FogSuffix(mode); }

D3DXVECTOR3 LeavesDisplacement(const D3DXVECTOR4 distortion[3], const D3DXVECTOR4& waveDirX,
                               const D3DXVECTOR4& waveDirY, const D3DXVECTOR4& waveSpeed, float waveFrequency,
                               float x, float y, float v, float t, D3DXVECTOR4* pSines) {
  const float px = x * waveFrequency, py = y * waveFrequency;
  float w[4];
  for (int i = 0; i < 4; ++i) {
    const float a = (&waveDirX.x)[i] * px + (&waveDirY.x)[i] * py + t * (&waveSpeed.x)[i];
    // The phase a counts whole waves; taking off its floor leaves the part in [0, 1), for negative
    // phases too: -0.25 gives 0.75. The shift then centres the angle near zero, where a short
    // power series holds best.
    const float f = (a - std::floor(a)) * kLeavesRangeFactor - 0.5f;
    const float angle = f * 2 * kPi, a2 = angle * angle;
    float power = angle * a2, sum = angle;
    for (float k : kLeavesSineSeries) {
      sum += power * k;
      power *= a2;
    }
    w[i] = sum;
  }
  const D3DXVECTOR4 sines(w[0], w[1], w[2], w[3]);
  if (pSines) *pSines = sines;
  // The sway falls off with v: full at 0, a quarter at 0.5, none at 1.
  const float fall = (1 - v) * (1 - v);
  return D3DXVECTOR3(D3DXVec4Dot(&sines, &distortion[0]), D3DXVec4Dot(&sines, &distortion[1]),
                     D3DXVec4Dot(&sines, &distortion[2])) *
         fall;
}

namespace {

// The two programs' own failure texts.
struct LeavesShaderMessages {
  const char* noFile;
  const char* noShader;
};

bool CreateLeavesProgram(IDirect3DDevice9* pDevice, const std::string& name, const LeavesShaderMessages& messages,
                         LeavesProgram& program) {
  // Marked before the first way out, so that a failed attempt counts too and GetProgram does not
  // repeat it. A device without vertex shader 1.1 ends the attempt with no log line.
  program.m_bTried = true;
  D3DCAPS9 caps{};
  if (!pDevice || FAILED(pDevice->GetDeviceCaps(&caps)) || caps.VertexShaderVersion < D3DVS_VERSION(1, 1)) return false;
  Storage::CMainStorage& storage = Storage::GetMainStorage();
  Storage::IStorageFile* pFile = storage.Open(name);
  if (!pFile) {
    CLog::Print(GetMainLog(), "%s", messages.noFile);
    return false;
  }
  std::string text(pFile->GetSize(), '\0');
  pFile->Read(text.data(), static_cast<uint32_t>(text.size()));
  storage.Close(pFile);

  ID3DXBuffer* pCode = nullptr;
  ID3DXBuffer* pErrors = nullptr;
  const HRESULT hr = D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &pCode, &pErrors);
  if (FAILED(hr)) {
    std::string message = pErrors ? std::string(static_cast<const char*>(pErrors->GetBufferPointer()), pErrors->GetBufferSize()) : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\0')) message.pop_back();
    CLog::Print(GetMainLog(), "Error while initializing leafs. Failed to assemble shader from file '%s': %s.\n", name.c_str(),
                message.c_str());
    if (pErrors) pErrors->Release();
    if (pCode) pCode->Release();
    return false;
  }
  if (pErrors) pErrors->Release();
  // The offsets describe a 40-byte vertex: position, normal and two pairs of texture coordinates.
  // Meshes drawn with the program must be laid out this way.
  static const D3DVERTEXELEMENT9 layout[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
      {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
      D3DDECL_END()};
  const bool ok = SUCCEEDED(pDevice->CreateVertexDeclaration(layout, &program.m_pDeclaration)) &&
                  SUCCEEDED(pDevice->CreateVertexShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &program.m_pShader));
  pCode->Release();
  if (!ok) {
    CLog::Print(GetMainLog(), "%s", messages.noShader);
    // Frees a declaration that was made before the shader failed. It also resets the whole record,
    // so the tried mark has to be set once more.
    Release(program);
    program.m_bTried = true;
    return false;
  }
  return true;
}

}  // namespace

bool CreateLeavesShader(IDirect3DDevice9* pDevice, const std::string& name, LeavesProgram& program) {
  return CreateLeavesProgram(pDevice, name,
                             {"Error while initializing leafs. No file with shader.\n",
                              "Error while initializing leafs. Failed to create vertex shader.\n"},
                             program);
}

bool CreateLeavesProjShadowsShader(IDirect3DDevice9* pDevice, const std::string& name, LeavesProgram& program) {
  return CreateLeavesProgram(pDevice, name,
                             {"Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n",
                              "Error while initializing leafs. Failed to create vertex shader with projection shadows.\n"},
                             program);
}

// --- leaves ---

Leaves::Leaves(LeavesSystem* pSystem, Scene* pScene, GeomObject* pObject)
    : m_pSystem(pSystem), m_pScene(pScene), m_pObject(pObject) {
  m_nSortKey = 200000;
  // The largest float puts leaves whose distance has not been worked out yet last in an ascending
  // sort.
  m_fSortKey = 3.402823466e+38f;
  D3DXMatrixIdentity(&m_shadowProjection);
}

Leaves::~Leaves() {
  if (m_bOwnsObject) delete m_pObject;
}

void Leaves::UpdateSortKey() {
  const Camera* pEye = m_pScene ? m_pScene->m_pCurrentCamera : nullptr;
  if (!pEye || !m_pObject) return;
  const D3DXVECTOR3 d = *pEye->GetPosition() - *m_pObject->GetPosition();
  // Negated, so that the ascending order of CompareLeavesByDistance runs from far to near, as
  // blending needs: distances 30 and 10 give -30 and -10. Keys must be refreshed before a sort;
  // without a camera the old key stays.
  m_fSortKey = -std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

bool CompareLeavesByDistance(const Leaves* a, const Leaves* b) { return a->m_fSortKey < b->m_fSortKey; }

float Leaves::GustFactor(double t) const {
  // The product is formed in double, so a long-running clock loses less precision. Below, noise of
  // 0 gives m_minScale and 1 gives m_maxScale: with 0.5 and 1.5, noise of 0.25 gives 0.75.
  const float s = static_cast<float>(t * static_cast<double>(m_windChangeFrequency));
  return PerlinNoise(s, s, s) * (m_maxScale - m_minScale) + m_minScale;
}

// Fills c without touching the device; Render decides which registers to upload. Registers that
// get no value for this draw stay zero from the fill.
void Leaves::FillConstants(float t, float gust, bool bShadows, std::array<D3DXVECTOR4, kLeavesRegisterCount>& c) const {
  c.fill(D3DXVECTOR4(0, 0, 0, 0));
  CStateManager* pCache = CStateManager::Instance();
  const D3DXMATRIX& view = *pCache->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX& projection = *pCache->GetTransform(D3DTS_PROJECTION);
  const D3DXMATRIX worldView = m_pObject->m_world * view;
  const LeavesFogSettings& fog = m_pSystem->m_fog;
  c[kLeavesConstants] = D3DXVECTOR4(0.0f, 0.5f, 1.0f, 2.0f);
  c[kLeavesTime] = D3DXVECTOR4(t, 0, 0, 0);
  PutMatrix(c, kLeavesWorldViewProjection, worldView * projection);
  c[kLeavesSine] = D3DXVECTOR4(kLeavesSineSeries[0], kLeavesSineSeries[1], kLeavesSineSeries[2], kLeavesSineSeries[3]);
  c[kLeavesRangeFix] = D3DXVECTOR4(kLeavesRangeFactor, 0, 0, 0);
  for (int i = 0; i < 3; ++i) c[kLeavesDistortion + i] = m_distortion[i] * gust;
  c[kLeavesWaveDirection] = m_waveDirection[0];
  c[kLeavesWaveDirection + 1] = m_waveDirection[1];
  c[kLeavesWaveSpeed] = m_waveSpeed;
  c[kLeavesAngles] = D3DXVECTOR4(4.0f, kPi / 2, kPi, 2 * kPi);
  if (bShadows || m_bLighting) {
    c[kLeavesLighting] = m_lightingWaveScale;
    c[kLeavesLighting + 1] = m_lightingScaleBias;
  }
  // The shader gets the reciprocal of this range: fog from 50 to 250 gives 1 / 200 = 0.005.
  const float range = fog.m_linearEnd - fog.m_linearStart;
  c[kLeavesFog] = D3DXVECTOR4(fog.m_linearStart, fog.m_linearEnd, 1 / range, fog.m_density);
  PutMatrix(c, kLeavesWorldView, worldView);
  c[kLeavesFrequency] = D3DXVECTOR4(m_waveFrequency, 0.01f, 0.001f, 0.0001f);
  // This register has two uses: with shadows it starts a matrix of four registers, otherwise it
  // holds the ambient value alone. The block must have room for the matrix.
  if (bShadows) PutMatrix(c, kLeavesAmbient, m_shadowProjection);
  else c[kLeavesAmbient] = m_ambient;
}

// Render must have filled m_gusted first. The effect gets the wave directions already multiplied
// by the frequency, which the program route passes in a register of its own.
void Leaves::SetEffectVariables() {
  const D3DXVECTOR4 values[6] = {m_gusted[0], m_gusted[1], m_gusted[2], m_waveDirection[0] * m_waveFrequency,
                                 m_waveDirection[1] * m_waveFrequency, m_waveSpeed};
  static const char* const names[6] = {"waveDistortx", "waveDistorty", "waveDistortz", "waveDirx", "waveDiry", "waveSpeed"};
  for (const auto& pMesh : m_pObject->m_meshes) {
    Material* pMaterial = pMesh->m_pMaterial;
    if (!pMaterial) continue;
    if (pMaterial->m_bDirty) pMaterial->Prepare();
    Technique* pTechnique = pMaterial->m_effect.m_pTechnique;
    // The first name decides for the six: a technique that does not declare it is left alone, and
    // its mesh still draws.
    if (!pMaterial->m_effect.m_bReady || !pTechnique || !pTechnique->GetDeclaredVariables().count(names[0])) continue;
    for (int i = 0; i < 6; ++i) pTechnique->SetVector(names[i], values[i]);
  }
}

void Leaves::Render() {
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  if (!m_pObject || !m_pObject->IsInFrustum(pDevice) || !m_bEnabled) return;
  // A show request waits until the object is enabled and in the frustum; it is then spent, and
  // m_bVisible keeps the leaves showing.
  if (m_bShowRequest) {
    m_bVisible = true;
    m_bShowRequest = false;
  }
  if (!m_bVisible) return;

  const double t = m_clock.GetTime();
  const float gust = GustFactor(t);
  for (int i = 0; i < 3; ++i) m_gusted[i] = m_distortion[i] * gust;

  const std::uint32_t count = static_cast<std::uint32_t>(m_pObject->m_meshes.size());
  if (m_bUseEffect) {
    SetEffectVariables();
    for (std::uint32_t i = 0; i < count; ++i) m_pObject->RenderMesh(pDevice, i);
    return;
  }
  const bool bShadows = m_bProjectedShadows && m_pShadowProgram && m_pShadowProgram->m_pShader;
  // Shadows need both the switch and a made shader; otherwise the plain program serves. Without
  // that too, pProgram is null and the meshes draw through their own materials.
  const LeavesProgram* pProgram = bShadows ? m_pShadowProgram : m_pProgram && m_pProgram->m_pShader ? m_pProgram : nullptr;
  CStateManager* pCache = CStateManager::Instance();
  // A material brought up to date applies its passes once: done before the program is set.
  for (const auto& pMesh : m_pObject->m_meshes)
    if (pMesh->m_pMaterial && pMesh->m_pMaterial->m_bDirty) pMesh->m_pMaterial->Prepare();
  pCache->PushStates();
  if (pProgram) {
    std::array<D3DXVECTOR4, kLeavesRegisterCount> c;
    FillConstants(static_cast<float>(t), gust, bShadows, c);
    if (bShadows) {
      pDevice->SetVertexShaderConstantF(0, &c[0].x, kLeavesRegisterCount);
    } else {
      // Without shadows the upload goes in parts, and the lighting registers are sent just for lit
      // leaves. The last part runs from kLeavesFog through kLeavesAmbient inclusive, hence the +
      // 1.
      pDevice->SetVertexShaderConstantF(0, &c[0].x, kLeavesLighting);
      if (m_bLighting) pDevice->SetVertexShaderConstantF(kLeavesLighting, &c[kLeavesLighting].x, 2);
      pDevice->SetVertexShaderConstantF(kLeavesFog, &c[kLeavesFog].x, kLeavesAmbient + 1 - kLeavesFog);
    }
  }
  for (DWORD stage = 0; stage < 8; ++stage) pCache->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pProgram) RenderMeshWithProgram(i, *pProgram);
    else m_pObject->RenderMesh(pDevice, i);
  }
  pCache->PopStates();
}

// The program replaces the vertex stage alone. With no pixel shader, stage 0 multiplies the
// texture by the vertex colour, or passes the colour when there is no texture, and stage 1 ends
// the chain. Alpha test and blending must already have been turned on by Render.
void Leaves::RenderMeshWithProgram(std::uint32_t i, const LeavesProgram& program) {
  CStateManager* pCache = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  Mesh& mesh = *m_pObject->m_meshes[i];
  Material* pMaterial = mesh.m_pMaterial;
  IDirect3DBaseTexture9* pTexture = ColourTexture(pMaterial);
  pCache->PushStates();
  pDevice->SetTexture(0, pTexture);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, pTexture ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, pTexture ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  pCache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pCache->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  pCache->SetRenderState(D3DRS_ALPHAREF, pMaterial ? static_cast<DWORD>(pMaterial->m_nAlphaRef) : 0);
  if (pMaterial && pMaterial->m_bTwoSided) pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  pDevice->SetVertexDeclaration(program.m_pDeclaration);
  pDevice->SetVertexShader(program.m_pShader);
  pDevice->SetPixelShader(nullptr);
  // The mesh then neither sets its vertex format nor applies its material: the program draws it.
  mesh.m_bFixedFunctionFormat = false;
  mesh.m_bUseMaterial = false;
  m_pObject->RenderMesh(pDevice, i);
  // Both flags go back on so that the mesh can draw by its own material again, for instance after
  // SetUseEffect. The shader and texture were set on the device itself, not through the cache, so
  // they are cleared by hand.
  mesh.m_bFixedFunctionFormat = true;
  mesh.m_bUseMaterial = true;
  pDevice->SetVertexShader(nullptr);
  pDevice->SetTexture(0, nullptr);
  pCache->PopStates();
}

// --- system ---

LeavesSystem::~LeavesSystem() {
  for (Leaves* pLeaves : m_leaves) delete pLeaves;
  for (LeavesProgram& program : m_programs) Release(program);
  for (LeavesProgram& program : m_shadowPrograms) Release(program);
}

Leaves* LeavesSystem::AddLeaves(const std::string& name) {
  GeomObject* pObject = m_pScene ? m_pScene->FindGeomObject(name) : nullptr;
  if (!pObject) {
    CLog::Print(GetMainLog(), "Error while adding leaves. No object with name \"%s\"\n", name.c_str());
    return nullptr;
  }
  if (pObject->m_meshes.empty()) {
    CLog::Print(GetMainLog(), "Error while initializing leaves. Leaves object contain 0 meshes. \n");
    CLog::Print(GetMainLog(), "Error while adding leaves. Failed to init leaves based on object \"%s\"\n", name.c_str());
    return nullptr;
  }
  auto* pLeaves = new Leaves(this, m_pScene, pObject);
  pLeaves->m_bEnabled = true;
  pLeaves->m_bVisible = true;
  // The object leaves the scene before the leaves take ownership; otherwise it would have two
  // owners.
  m_pScene->RemoveObject(pObject);
  pLeaves->m_bOwnsObject = true;
  pLeaves->m_bLighting = m_bLighting;
  pLeaves->m_bUseEffect = m_bUseEffect;
  pLeaves->m_bShowRequest = true;
  // The system keeps ownership of the leaves it returns. No program is picked here: SetFog does
  // that for leaves already in the list.
  m_leaves.push_back(pLeaves);
  return pLeaves;
}

// The pointer leads into the system's own arrays, so it must not outlive the system. Null means
// the program could not be made, and Render then falls back.
const LeavesProgram* LeavesSystem::GetProgram(D3DFOGMODE mode, bool bLit, bool bShadows) {
  LeavesProgram& program = bShadows ? m_shadowPrograms[FogIndex(mode)] : m_programs[FogIndex(mode)];
  IDirect3DDevice9* pDevice = CStateManager::Instance()->GetDevice();
  // Tried once: a program that cannot be made would otherwise log its line every frame, without end.
  if (!program.m_bTried) {
    if (bShadows)
      CreateLeavesProjShadowsShader(pDevice, LeavesShadowProgramName(mode), program);
    else
      CreateLeavesShader(pDevice, LeavesProgramName(mode, bLit), program);
  }
  return program.m_pShader ? &program : nullptr;
}

// FillConstants reads the copy in m_fog at draw time. The loop sets what depends on the route:
// effect leaves get fog overrides on their object, the others get programs for the mode.
void LeavesSystem::SetFog(const LeavesFogSettings& fog) {
  m_fog = fog;
  for (Leaves* pLeaves : m_leaves) {
    if (pLeaves->m_bUseEffect) {
      GeomObject& tree = *pLeaves->m_pObject;
      tree.m_bFogEnableSet = true;
      tree.m_bFogEnable = fog.m_mode != D3DFOG_NONE;
      tree.m_bFogColor = true;
      tree.m_dwFogColor = fog.m_color;
      tree.m_bFogDensity = true;
      tree.m_dwFogDensity = FloatBits(fog.m_density);
    } else {
      pLeaves->m_pProgram = GetProgram(fog.m_mode, pLeaves->m_bLighting, false);
      pLeaves->m_pShadowProgram = GetProgram(fog.m_mode, pLeaves->m_bLighting, true);
    }
  }
}

// Leaves added later take the flag too. Existing ones get the fog overrides or programs of their
// new route from the next SetFog call.
void LeavesSystem::SetUseEffect(bool bOn) {
  m_bUseEffect = bOn;
  for (Leaves* pLeaves : m_leaves) pLeaves->m_bUseEffect = bOn;
}
