#pragma once
// A small river for the water's tests: the water plane "Water_low_01" at z = 0 with a flat
// bump texture, a box above it and one below it, a flat shelf just under the water that the
// reflection lists and a flat ledge just over it that the refraction lists, all on unlit
// materials of one pure colour; a camera looking down at the river at a slant; and the tuning
// text that leaves the water's colour to the reflection and refraction alone (no fog, no
// specular highlight, no bump tilt, no crop) with targets of the back buffer's size.

#include <string>
#include <vector>

#include "LandscapeScene.h"

namespace watertest {

using namespace scenetest;

constexpr D3DCOLOR kUpper = 0xFFFF0000, kLower = 0xFF0000FF, kShelf = 0xFF00FF00, kLedge = 0xFF00FF00;
constexpr D3DCOLOR kFlatBump = 0xFF8080FF;  // (128, 128, 255): the normal (0, 0, 1) at a correction of 128 / 255
const D3DXVECTOR3 kEye(0, -22, 14), kLookAt(0, 3, 0);
// Where the objects stand: the boxes' centres, the shelf's and the ledge's.
const D3DXVECTOR3 kUpperBox(-5, 2, 3), kLowerBox(5, 2, -3), kShelfAt(0, 8, -0.5f), kLedgeAt(0, -3, 0.5f);
constexpr float kBoxHalf = 1.5f, kFlatHalf = 1.5f;

// An axis-aligned box of half-size h around c, every face drawn from both sides.
inline void AddBoxMesh(ScenePack::GeomObject* g, const std::string& material, float h) {
  std::vector<PNVertex> v;
  std::vector<uint16_t> idx;
  auto face = [&](D3DXVECTOR3 n, D3DXVECTOR3 a, D3DXVECTOR3 b) {  // centre n * h, spanned by a and b
    const D3DXVECTOR3 c = n * h;
    const auto base = static_cast<uint16_t>(v.size());
    const D3DXVECTOR3 corners[4] = {c - a * h - b * h, c + a * h - b * h, c + a * h + b * h, c - a * h + b * h};
    for (const D3DXVECTOR3& p : corners) v.push_back({p.x, p.y, p.z, n.x, n.y, n.z, 0.5f, 0.5f});
    for (int i : {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}) idx.push_back(static_cast<uint16_t>(base + i));
  };
  const D3DXVECTOR3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  face(X, Y, Z), face(-X, Y, Z), face(Y, X, Z), face(-Y, X, Z), face(Z, X, Y), face(-Z, X, Y);
  auto* frame = g->add_meshframe();
  frame->set_time(0);
  AddMesh(frame, material, v, idx);
}

// A horizontal square of half-size h, drawn from both sides.
inline void AddFlatMesh(ScenePack::GeomObject* g, const std::string& material, float h) {
  auto* frame = g->add_meshframe();
  frame->set_time(0);
  AddMesh(frame, material, Quad(h), {0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1});
}

inline void AddColourMaterial(ScenePack::Scene& s, const landtest::AssetFolder& assets, const std::string& name,
                              D3DCOLOR colour) {
  assets.Image("T_" + name + ".png", colour);
  auto* m = AddMaterial(s, name);
  landtest::Map(m, "Diffuse", "T_" + name + ".png");
  landtest::Map(m, "Light", "L_grey.png");
}

// The river's scene (and its images) with or without the water object and a light; extra
// objects may be added by the caller before it is written.
inline ScenePack::Scene RiverScene(const landtest::AssetFolder& assets, float aspect, bool water = true,
                                   bool light = true) {
  assets.Image("L_grey.png", 0xFF808080);  // times 2 in the effect: the colour map as it is
  assets.Image("T_water.png", 0xFF406080);
  assets.Image("N_flat.png", kFlatBump);
  ScenePack::Scene s;
  auto* w = AddMaterial(s, "River");
  landtest::Map(w, "Diffuse", "T_water.png");
  landtest::Map(w, "Bump", "N_flat.png");
  AddColourMaterial(s, assets, "Upper", kUpper);
  AddColourMaterial(s, assets, "Lower", kLower);
  AddColourMaterial(s, assets, "Shelf", kShelf);
  AddColourMaterial(s, assets, "Ledge", kLedge);
  if (water) AddGeom(s, "Water_low_01", "", Translation(0, 3, 0), "River", 8);
  AddBoxMesh(AddGeom(s, "Abovewater_all_Box_01", "", Translation(kUpperBox.x, kUpperBox.y, kUpperBox.z)), "Upper",
             kBoxHalf);
  AddBoxMesh(AddGeom(s, "Underwater_all_Box_01", "", Translation(kLowerBox.x, kLowerBox.y, kLowerBox.z)), "Lower",
             kBoxHalf);
  AddFlatMesh(AddGeom(s, "Abovewater_all_Shelf_01", "", Translation(kShelfAt.x, kShelfAt.y, kShelfAt.z)), "Shelf",
              kFlatHalf);
  AddFlatMesh(AddGeom(s, "Underwater_all_Ledge_01", "", Translation(kLedgeAt.x, kLedgeAt.y, kLedgeAt.z)), "Ledge",
              kFlatHalf);
  if (light) {
    D3DXMATRIX down;
    D3DXMatrixRotationX(&down, 0.5f);
    AddLight(s, "Sun", ScenePack::Light::DIRECTIONAL, down);
  }
  D3DXMATRIX view, world;
  const D3DXVECTOR3 up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &kEye, &kLookAt, &up);
  D3DXMatrixInverse(&world, nullptr, &view);
  world._31 = -world._31, world._32 = -world._32, world._33 = -world._33;  // the camera looks along -z
  AddCamera(s, "Cam", world, 0.8f, aspect);
  return s;
}

// The water's tuning text for a w x h back buffer, then the further lines.
inline std::vector<std::string> RiverTuning(int w, int h, const std::vector<std::string>& more = {}) {
  std::vector<std::string> lines;
  auto set = [&lines](const std::string& key, double value) { lines.push_back(key + " " + std::to_string(value) + " 0.01"); };
  const std::string P = "Water.Low.";
  for (const char* t : {"ReflectionTexture", "RefractionTexture", "DepthTexture"}) {
    set(P + t + ".Hi.Width", w);
    set(P + t + ".Hi.Height", h);
  }
  set(P + "ReflectionTexture.Smooth.TotalBlur", 0);
  for (const char* c : {"r", "g", "b"}) set(P + "ReflectionTexture.BackgroundColor." + c, 0);
  for (const char* k : {"Displ_X", "Displ_Y", "Displ_2X", "Displ_2Y", "Displ_3X", "Displ_3Y"})
    set(P + "Bump.TexCoord." + k, 0);
  set(P + "Bump.TexCoord.Tile", 1);
  set(P + "Bump.TexCoord.Correction_X", 128 / 255.0);
  set(P + "Bump.TexCoord.Correction_Y", 128 / 255.0);
  set(P + "Reflection.Intensity", 1);
  set(P + "Reflection.FresnelPow", 2);
  set(P + "Reflection.PlanarVsCubemapFactor", 0);
  for (const char* c : {"R", "G", "B"}) {
    set(P + "Reflection.Color." + c, 1);
    set(P + "Refraction.ShadeColor." + c, 1);
    set(P + "Refraction.FogColor." + c, 0);
    set(std::string("Fog.Color.") + c, 0);
  }
  set(P + "Refraction.Intensity", 0);
  set(P + "Refraction.Attenuation", 0);
  set(P + "Refraction.DepthFactor", 0.1);
  set(P + "Specular.Level", 0);
  set(P + "Specular.Power", 1);
  set(P + "Specular.Intensity", 1);
  set(P + "ClipPlaneShift", 1);
  set(P + "UseTextureSpaceOptimization", 0);
  set("Fog.WaterDensity", 0);
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

}  // namespace watertest
