#pragma once
// What the scene being loaded lends its texture maps; graphics knows no scenes, the scene
// fills it.

#include "Platform/D3D9.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

class SceneTextureCache {
 public:
  // Textures by key and map type, one reference each, held by the scene.
  using Textures = std::map<std::pair<std::string, std::int32_t>, IDirect3DBaseTexture9*>;

  // The device the maps' textures are made on.
  virtual IDirect3DDevice9* GetTextureDevice() = 0;
  // The textures made so far, shared so that one several maps name is made once.
  virtual Textures& GetTextureCache() = 0;

 protected:
  ~SceneTextureCache() = default;
};
