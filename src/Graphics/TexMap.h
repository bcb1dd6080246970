#pragma once
// Texture maps: one texture slot of a material. A map holds one or more frames (an animated
// texture steps through them at its frame rate), the texture-coordinate index and address modes
// its scene record gives, and a texture transform. Maps load their frames from scene records,
// from the scene file's embedded images or else from the main storage, and share every texture
// through the scene's cache by (name, map type); environment maps share their cubes through a
// process-wide cache by map name. Main thread only.
//
// A map does not own its frames (the scene's texture cache or a render target does) and must
// not outlive the scene that loaded them; an environment map owns one reference to its cube.

#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Utils/Timer.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ScenePack {
class TextureMap;
class TextureImage;
}  // namespace ScenePack
class SceneTextureCache;

// A scene file's embedded images by name; the records live in the parsed file.
using TextureImageTable = std::map<std::string, const ScenePack::TextureImage*>;

// A texture-transform animation.
struct TextureAnimation {
  float rotationSpeed = 0;         // radians per second
  float centreU = 0, centreV = 0;  // rotation centre
  float scrollU = 0, scrollV = 0;  // texture units per second
  float scaleU = 1, scaleV = 1;
};

// Eleven free parameters of a map that no operation reads.
struct MapAuxParameters {
  float values[11];
};

// The image bytes of one frame.
struct TextureData {
  const void* pData;
  UINT size;
};

// What one frame's load is asked for.
struct TextureLoadParams {
  UINT width = 0, height = 0;  // requested size; 0: the image's own
  std::string name;            // texture name, without the key prefix
  UINT frameCount = 0;         // texture names of the record
  UINT frameIndex = 0;         // this frame's place among them
  std::int32_t skip = 0;       // top mip levels a block-compressed image drops
};

class Map {
public:
  // The process-wide hook that may shrink requested texture sizes.
  class CTextureSizeModifier {
  public:
    // May change the requested size of the named texture (name without key prefix) in place.
    virtual void ModifySize(const std::string& name, UINT& width, UINT& height) = 0;

  protected:
    ~CTextureSizeModifier() = default;
  };
  // The registered modifier; null (the default) leaves sizes as the records ask.
  static CTextureSizeModifier* GetTextureSizeModifier();
  static void SetTextureSizeModifier(CTextureSizeModifier* pModifier);

  // Empty map: no frames, wrap addressing, identity transform, both clocks at 0 over the global
  // clock, aux parameters 5 to 10 drawn from rand().
  Map();

  // Per-frame update of an animated texture transform; sets changed when it runs.
  virtual void Update();
  // One frame's device texture from image bytes, or null (the kind's own rule; see
  // MapTextureLoading.h).
  virtual IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                             const TextureLoadParams& params) = 0;
  // The map kind; equals the material's map id of the kind.
  virtual std::int32_t GetType() const = 0;
  // fixedFrame when set; else 0 without frame rate or frames; else the frame the frame clock has
  // reached, wrapped over the frames (0 while the clock is before 0).
  virtual std::int32_t GetFrameIndex();
  // Restarts the frame clock and offset at 0 with fps frames per second (0: no animation).
  virtual void SetFrameRate(float fps);
  // Sets the frame clock to -seconds.
  virtual void SetFrameClock(float seconds);
  // Starts the transform animation at startTime on the transform clock; transform back to
  // identity; sets changed.
  virtual void SetTransformAnimation(const TextureAnimation& a, float startTime);
  virtual TextureAnimation GetTransformAnimation() const;
  virtual void SetAuxParameters(const MapAuxParameters& p);
  // Appends a frame (no reference taken); sets changed.
  virtual void AddTexture(IDirect3DBaseTexture9* pTexture);
  // The D3DTSS_TEXCOORDINDEX value for the map.
  virtual DWORD GetTexCoordIndex() const;
  virtual ~Map();
  // D3DTTFF_COUNT2 for an animated transform of a map with frames, else 0.
  virtual DWORD GetTransformFlags() const;
  // The current frame's texture; null when the frame index is outside the frames.
  virtual IDirect3DBaseTexture9* GetTexture();

  // Sets changed and loads every frame of the record, each under keyPrefix + texture name;
  // a missing or failing image leaves no frame and is logged.
  void LoadFromScene(const ScenePack::TextureMap& record, const TextureImageTable& images,
                     SceneTextureCache* pScene, const std::string& keyPrefix);
  // LoadFromScene without a colour map; with one, under the colour map's name as key prefix,
  // then CombineColour with it when the textures were loaded now (not taken from the cache).
  void LoadCombined(const ScenePack::TextureMap& record, const TextureImageTable& images,
                    SceneTextureCache* pScene, Map* pColourMap);
  // Copies the colour of the colour map's frames into this map's frames of equal index, keeping
  // this map's alpha; nothing unless both have the same, non-zero frame count. Failures logged.
  void CombineColour(Map* pColourMap);

  Map(const Map&) = default;
  // Copies every field, frame pointers included (no references taken).
  Map& operator=(const Map&) = default;

  std::string name = "Unloaded";  // key prefix + first texture name of the record
  std::uint16_t texCoordIndex = 0;
  std::vector<IDirect3DBaseTexture9*> frames;  // not owned
  CLocalTimer frameClock;
  float frameRate = 0;       // frames per second; 0: no frame animation
  std::uint16_t mapFlags = 0;  // the record's address-mode word: bit 0 two-level alpha, bit 1
                               // combine with the colour map, bits 2-3 and 4-5 address U and V - 1
  DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
  CLocalTimer transformClock;
  bool transformAnimated = false;
  bool auxParametersSet = false;
  MapAuxParameters auxParameters{};
  TextureAnimation animation;
  D3DXMATRIX transform;
  bool freshlyLoaded = false;  // the last name LoadFromScene processed was not taken from the cache
  bool changed = false;        // what the map hands to a material changed; the material clears it
  float frameOffset = 0;
  std::int32_t fixedFrame = -1;  // -1: none
};

class DiffuseMap : public Map {
public:
  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                     const TextureLoadParams& params) override;
  std::int32_t GetType() const override { return 0; }
  virtual void SetTag(std::uint8_t value) { tag = value; }
  virtual std::uint8_t GetTag() const { return tag; }

  std::uint8_t tag = 0;  // set to 255 by the material; nothing else reads it
};

class DiffuseAlphaMap : public DiffuseMap {
public:
  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                     const TextureLoadParams& params) override;
  std::int32_t GetType() const override { return 7; }
};

class ProjectionMap : public DiffuseMap {
public:
  std::int32_t GetType() const override { return 9; }
};

class AlphaMap : public Map {
public:
  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                     const TextureLoadParams& params) override;
  std::int32_t GetType() const override { return typeId; }

  std::int32_t typeId = 5;  // the material gives both of its alpha maps 5
};

class LightMap : public Map {
public:
  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                     const TextureLoadParams& params) override;
  std::int32_t GetType() const override { return 6; }
};

class EnvironmentMap : public Map {
public:
  EnvironmentMap() = default;
  // Copies take their own reference to the cube.
  EnvironmentMap(const EnvironmentMap& other);
  EnvironmentMap& operator=(const EnvironmentMap& other);
  // Releases the cube.
  ~EnvironmentMap() override;

  // With a cube: the camera's inverse view (translation dropped) turned into the cube's frame,
  // while the scene has a current camera; without: the sphere-map transform.
  void Update() override;
  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* pDevice, const TextureData& data,
                                     const TextureLoadParams& params) override;
  std::int32_t GetType() const override { return 4; }
  // Camera-space reflection vector with a cube, camera-space normal without.
  DWORD GetTexCoordIndex() const override;
  // D3DTTFF_COUNT3 with a cube, D3DTTFF_COUNT2 without.
  DWORD GetTransformFlags() const override;
  // The cube when there is one, else the first frame, else null.
  IDirect3DBaseTexture9* GetTexture() override;

  // Takes cube (one reference added) in place of the one held; the same cube changes nothing.
  void SetCubeTexture(IDirect3DCubeTexture9* pCube);

  IDirect3DCubeTexture9* cubeTexture = nullptr;  // one reference
  bool cubeComplete = false;                      // all six faces given, or the cube could not be made
};

// Whether an environment map's image of that name holds all six faces (a DDS file).
bool IsWholeCubeFile(const std::string& name);
// Environment cubes by map name, for the life of the process (one reference each).
IDirect3DCubeTexture9* FindEnvironmentCube(const std::string& name);
// Stores the cube under name (a reference added), releasing a different cube stored there.
void StoreEnvironmentCube(const std::string& name, IDirect3DCubeTexture9* pCube);
