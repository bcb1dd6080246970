// Per-draw cost of materials on the recording back end: 60 materials over the shipped effects
// (the map sets of the landscape's looks, the sun as the one scene light), 3,000
// Material::BeginRender passes a frame, each with its own world matrix; beside it the same passes
// through Pass::Apply of the materials' techniques with the variables already set. Prints both
// per-draw times, "ratio X" last.

#include "D3DApplication/StateManager.h"
#include "Graphics/EffectManager.h"
#include "Graphics/Material.h"
#include "Platform/D3D9Testing.h"
#include "Scene/Light.h"
#include "Storage/MetaStorage.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// kDraws is 50 times kMaterials, so each material is drawn equally often: 50 times a frame.
constexpr int kMaterials = 60, kDraws = 3000, kFrames = 30;

using Slot = MaterialEffect::Slot;

// The slots that get a texture; an empty list makes a material with no maps at all.
struct Look {
  std::vector<Slot> slots;
};

// The landscape's map sets that the default pattern reaches.
const Look kLooks[] = {
    {{MaterialEffect::kDiffuse}},
    {{MaterialEffect::kDiffuse, MaterialEffect::kBump}},
    {{MaterialEffect::kDiffuse, MaterialEffect::kLight}},
    {{MaterialEffect::kDiffuse, MaterialEffect::kAlpha}},
    {{MaterialEffect::kDiffuse, MaterialEffect::kBump, MaterialEffect::kLight}},
    {{}},
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  IDirect3D9* d3d = platform::Direct3DCreate9Recording();
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 1280;
  pp.BackBufferHeight = 720;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(1), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                               &device))) {
    std::fprintf(stderr, "no recording device\n");
    return 1;
  }
  CStateManager* sm = CStateManager::Instance();
  sm->Initialise(device);

  // The sun, as the scene applies it.
  Light sun("Sun");
  sun.m_light.Type = D3DLIGHT_DIRECTIONAL;
  sun.m_light.Diffuse = sun.m_light.Specular = {1.45f, 1.22f, 0.92f, 1};
  sun.m_light.Direction = {-0.4f, 0.3f, -0.8f};
  sun.m_nDeviceIndex = 0;
  SceneLights lights;
  // The set holds the address of a local, so sun must outlive each use of lights.
  lights.m_applied = {&sun};
  // Slot 0 matches the sun's m_nDeviceIndex; the slot, the enabled count and the applied set all
  // have to describe the same single light.
  sm->m_lights[0].m_dwEnabled = 1;
  sm->m_lights[0].m_light = sun.m_light;
  sm->m_nEnabledLights = 1;
  sm->m_pAppliedLightSet = &lights;

  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  std::vector<std::unique_ptr<Material>> materials;
  for (int i = 0; i < kMaterials; ++i) {
    auto m = std::make_unique<Material>();
    m->m_name = "Material" + std::to_string(i);
    // The six looks repeat over the 60 materials, ten of each: materials 0, 6, 12 and so on have
    // only a diffuse map.
    for (Slot slot : kLooks[i % std::size(kLooks)].slots) {
      m->m_effect.GetMap(slot).AddTexture(texture);
      m->m_effect.SetPresent(slot, true);
    }
    // Prepare comes after the slots are filled and marked present, and m_bReady then tells whether
    // an effect was found.
    m->Prepare();
    if (!m->m_effect.m_bReady) {
      std::fprintf(stderr, "%s found no effect\n", m->m_name.c_str());
      return 1;
    }
    materials.push_back(std::move(m));
  }
  std::vector<D3DXMATRIX> worlds(kDraws);
  // Integer division lays the draws out in 50 rows of 60, so no two share a matrix: draw 125 lands
  // at (5, 2, 0).
  for (int i = 0; i < kDraws; ++i) D3DXMatrixTranslation(&worlds[i], float(i % 60), float(i / 60), 0);

  auto materialFrame = [&] {
    for (int i = 0; i < kDraws; ++i) {
      // Neighbouring draws never share a material, nor a look: draw 59 takes material 59 and draw
      // 60 starts again at material 0.
      Material& m = *materials[i % kMaterials];
      *sm->GetTransform(D3DTS_WORLD) = worlds[i];
      m.m_effect.UpdatePassCount();
      m.BeginRender(device, 0);
    }
  };
  // The same matrices and material order as materialFrame, so the two differ only in the calls per
  // draw. It sets no effect variables itself and therefore has to run after materialFrame.
  auto passFrame = [&] {
    for (int i = 0; i < kDraws; ++i) {
      Material& m = *materials[i % kMaterials];
      *sm->GetTransform(D3DTS_WORLD) = worlds[i];
      m.m_effect.m_pTechnique->GetPass(0).Apply();
    }
  };
  // Untimed rounds keep first-use costs out of the totals.
  for (int warm = 0; warm < 3; ++warm) {
    materialFrame();
    passFrame();
  }
  double material = 0, pass = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    auto start = std::chrono::steady_clock::now();
    materialFrame();
    material += Seconds(start);
    // Clearing falls between the two timed spans, so its cost counts for neither, and the record
    // doesn't grow from frame to frame.
    platform::ClearRecordedCalls(device);
    start = std::chrono::steady_clock::now();
    passFrame();
    pass += Seconds(start);
    platform::ClearRecordedCalls(device);
  }
  // 90,000 draws for each total; 0.18 s, for example, prints as 2.000 us a draw.
  const double draws = double(kDraws) * kFrames;
  std::printf("Material::BeginRender: %.3f us a draw\n", material / draws * 1e6);
  std::printf("Pass::Apply with preset variables: %.3f us a draw\n", pass / draws * 1e6);
  std::printf("ratio %.2f\n", material / pass);

  // The state manager's pointer leads to a local of main, so it is reset while lights still
  // exists.
  sm->m_pAppliedLightSet = nullptr;
  // Materials hold technique pointers, so they go before the effect manager; the device and d3d
  // are released last.
  materials.clear();
  ReleaseEffectManager();
  texture->Release();
  device->Release();
  d3d->Release();
  return 0;
}
