#pragma once
// Small scene files for the landscape's set-up steps: materials of chosen maps over flat-colour
// images, written by the scene tool into a fresh folder at the front of the main storage, with
// the shipped effect catalogue of the test program's resources; and the landscape class on the
// test's device with such a scene as its main scene.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../scene/SceneFixture.h"
#include "Graphics/EffectManager.h"
#include "ImageFixtures.h"
#include "Scene/Scene.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "TestRoot.h"

class CFellbrook;
class GeomObject;
class ShallowWater;

namespace landtest {

// One texture-map record of a material.
inline void Map(ScenePack::Material* m, const std::string& type, const std::string& texture, int channel = 0) {
  auto* t = m->add_texturemap();
  t->set_typename_(type);
  t->set_texcoordchannel(channel);
  t->add_texture(texture);
}

// A quad of half-size h in the plane z = 0, whose vertices all carry the normal (nx, 0, nz).
inline std::vector<scenetest::PNVertex> TiltedQuad(float h, float nz) {
  const float nx = std::sqrt(std::max(0.f, 1 - nz * nz));
  return {{-h, -h, 0, nx, 0, nz, 0, 1}, {h, -h, 0, nx, 0, nz, 1, 1}, {-h, h, 0, nx, 0, nz, 0, 0}, {h, h, 0, nx, 0, nz, 1, 0}};
}

// The folder of a test's assets at the front of the main storage; the effect manager made
// again over it, so that it holds the program's shipped effects.
class AssetFolder {
 public:
  AssetFolder() : m_dir(fbtest::FreshDir("landscape")) {
    m_disk.SetPath(m_dir.string());
    Storage::GetMainStorage().AddStorage(&m_disk, true);
    ReleaseEffectManager();
  }
  ~AssetFolder() {
    ReleaseEffectManager();  // its shaders hold the device
    Storage::GetMainStorage().RemoveStorage(&m_disk);
  }
  AssetFolder(const AssetFolder&) = delete;
  AssetFolder& operator=(const AssetFolder&) = delete;

  const std::filesystem::path& Dir() const { return m_dir; }
  void Write(const std::string& name, const fixtures::Bytes& bytes) const {
    std::ofstream(m_dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // A 4 x 4 PNG of one colour.
  void Image(const std::string& name, D3DCOLOR colour) const { Write(name, fixtures::Png(4, 4, std::vector<D3DCOLOR>(16, colour))); }
  // A text asset with CR LF line ends, the last line without.
  void Text(const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
    std::ofstream(m_dir / name, std::ios::binary) << text;
  }
  void Scene(const ScenePack::Scene& s, const std::string& name) const { scenetest::WriteSceneFile(m_dir, s, name); }

 private:
  std::filesystem::path m_dir;
  Storage::CDiskStorage m_disk;
};

// The landscape class on the device with one scene file loaded as its main scene, as the loading
// sequence leaves it before its set-up steps. Defined apart, so that picture tests need not see
// the class (its shell names a Font, as Xlib does).
class Landscape {
 public:
  Landscape(IDirect3DDevice9* pDevice, const std::string& sceneFile, UINT width = 1024, UINT height = 768);
  // Releases the scene resources and deletes the main scene, then the class.
  ~Landscape();
  Landscape(const Landscape&) = delete;
  Landscape& operator=(const Landscape&) = delete;

  CFellbrook& App() { return *m_pApp; }
  ::Scene& MainScene();
  void InitComplexMaterials();
  void InitSun();
  void InitWater();
  // The application's tuning set: lines loaded; a key's value set; a key's value set and its
  // bindings run, as a panel edit does.
  bool LoadTuning(const std::vector<std::string>& lines);
  void SetKey(const std::string& key, float value);
  void Tune(const std::string& key, float value);
  ShallowWater& Water();
  // The sun object the sun's step found, or null.
  GeomObject* Sun();

 private:
  std::unique_ptr<CFellbrook> m_pApp;
};

}  // namespace landtest
