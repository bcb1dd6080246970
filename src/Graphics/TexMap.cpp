/*
 * Fills material texture maps from scene records and answers, for the current time, which texture,
 * coordinate source and texture transform a map has. LoadFromScene takes each frame from the
 * scene's cache or makes it through the kind's LoadTexture, and LoadCombined adds the colour of a
 * second map to it. Update then derives the transform from one clock while GetFrameIndex derives
 * the frame from another, so neither depends on how often it is called. An environment map
 * overrides these answers once it holds a cube, which it shares with other scenes through a
 * process-wide table.
 */
#include "Graphics/TexMap.h"

#include "Graphics/CurrentView.h"
#include "Graphics/SceneTextureCache.h"
#include "Graphics/Texels.h"
#include "Platform/CRT.h"
#include "Scene/Scene.pb.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"

#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_map>

namespace {

// Not owned: a registered modifier has to stay alive until another one or null replaces it.
Map::CTextureSizeModifier* g_pSizeModifier = nullptr;

struct Fnv1a {
  size_t operator()(std::string_view s) const {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
  }
};

std::unordered_map<std::string, IDirect3DCubeTexture9*, Fnv1a>& EnvironmentCubes() {
  // The table is reached through a pointer that is never deleted, so no cube is released during
  // static destruction, when the device may already be gone.
  static auto* pCubes = new std::unordered_map<std::string, IDirect3DCubeTexture9*, Fnv1a>;  // never emptied
  return *pCubes;
}

// Top mip levels a requested width drops from the record's: floor(log2(record / requested)),
// 0 when nothing was requested or more than the record holds.
std::int32_t SkipFor(UINT recordWidth, UINT width) {
  // A record width of 1024 with 256 requested gives ratio 4, bit width 3 and skip 2; with 300
  // requested the division gives 3 and skip 1, so the kept level is never smaller than requested.
  UINT ratio = width ? recordWidth / width : 0;
  return ratio ? static_cast<std::int32_t>(std::bit_width(ratio)) - 1 : 0;
}

UINT LevelCount(IDirect3DBaseTexture9* pTexture) { return pTexture->GetLevelCount(); }

D3DSURFACE_DESC TopLevel(IDirect3DBaseTexture9* pTexture) {
  D3DSURFACE_DESC d{};
  // Other texture types keep the zeroed description, so CombineColour logs a cube's size as (0,
  // 0).
  if (pTexture->GetType() == D3DRTYPE_TEXTURE) static_cast<IDirect3DTexture9*>(pTexture)->GetLevelDesc(0, &d);
  return d;
}

}  // namespace

Map::CTextureSizeModifier* Map::GetTextureSizeModifier() { return g_pSizeModifier; }
void Map::SetTextureSizeModifier(CTextureSizeModifier* pModifier) { g_pSizeModifier = pModifier; }

Map::Map() : frameClock(GetGlobalTimer()), transformClock(GetGlobalTimer()) {
  // Only indices 4 to 9 are drawn; the others stay 0 from the member initializer. Every map built
  // this way advances the rand() sequence by six calls.
  for (int i = 4; i < 10; ++i) auxParameters.values[i] = static_cast<float>(rand()) * 1000.f / 32767.f;
  D3DXMatrixIdentity(&transform);
}

Map::~Map() = default;

void Map::Update() {
  if (frames.empty() || !transformAnimated) return;
  float t = static_cast<float>(transformClock.GetTime());
  // Angle and scroll come from the absolute clock time rather than from increments, so skipped
  // updates cause no drift.
  float angle = t * animation.rotationSpeed;
  D3DXVECTOR3 translation(t * animation.scrollU, t * animation.scrollV, 0);
  D3DXVECTOR3 scaling(animation.scaleU, animation.scaleV, 0);
  D3DXVECTOR3 centre(animation.centreU, animation.centreV, 0);
  // A quaternion about the z axis holds half the rotation angle, hence the division by 2.
  D3DXQUATERNION rotation(0, 0, std::sin(angle / 2), std::cos(angle / 2));
  // Scaling is applied first and about the origin, since no scaling centre is passed; then come
  // the rotation about the centre and last the scroll.
  D3DXMatrixTransformation(&transform, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
  // Two-component coordinates take their translation from the third row.
  transform._31 = transform._41;
  transform._32 = transform._42;
  changed = true;
}

std::int32_t Map::GetFrameIndex() {
  // A fixed frame is returned without a check against the frame count; GetTexture does that check.
  if (fixedFrame >= 0) return fixedFrame;
  if (frameRate <= 0 || frames.empty()) return 0;
  double t = frameClock.GetTime();
  double frame = std::floor(frameRate * t + frameOffset);
  if (!(frame >= 0)) return 0;  // a clock set before 0 (or a NaN) shows the first frame
  // At 10 frames per second, 0.75 s and 3 frames, floor(7.5) is 7 and the index is 1. The wrap is
  // done in double, before the cast, so a long running time can't overflow the 32-bit index.
  return static_cast<std::int32_t>(std::fmod(frame, static_cast<double>(frames.size())));
}

void Map::SetFrameRate(float fps) {
  frameClock.SetTime(0);
  frameOffset = 0;
  frameRate = fps;
}

// A positive value delays the animation: with 2 the clock starts at -2 and the first frame stays
// until it reaches 0. SetFrameRate resets this clock, so it has to be called before this method,
// not after.
void Map::SetFrameClock(float seconds) { frameClock.SetTime(-seconds); }

void Map::SetTransformAnimation(const TextureAnimation& a, float startTime) {
  transformClock.SetTime(startTime);
  transformAnimated = true;
  animation = a;
  D3DXMatrixIdentity(&transform);
  changed = true;
}

TextureAnimation Map::GetTransformAnimation() const { return animation; }

void Map::SetAuxParameters(const MapAuxParameters& p) {
  auxParameters = p;
  auxParametersSet = true;
}

void Map::AddTexture(IDirect3DBaseTexture9* pTexture) {
  frames.push_back(pTexture);
  changed = true;
}

DWORD Map::GetTexCoordIndex() const { return texCoordIndex; }

DWORD Map::GetTransformFlags() const { return frames.empty() || !transformAnimated ? DWORD{0} : DWORD{D3DTTFF_COUNT2}; }

IDirect3DBaseTexture9* Map::GetTexture() {
  std::int32_t i = GetFrameIndex();
  // The range check covers both an empty map, whose index is 0, and a fixed frame past the end.
  return i < 0 || static_cast<size_t>(i) >= frames.size() ? nullptr : frames[static_cast<size_t>(i)];
}

void Map::LoadFromScene(const ScenePack::TextureMap& record, const TextureImageTable& images,
                        SceneTextureCache* pScene, const std::string& keyPrefix) {
  changed = true;
  name = record.texture_size() ? keyPrefix + record.texture(0) : "Unloaded";
  const std::int32_t type = GetType();
  mapFlags = static_cast<std::uint16_t>(record.addressmodes());
  // Two bits hold 0 to 3 and the Direct3D modes start at 1. A word of 0x24 gives U = 1 + 1 = 2
  // (mirror) and V = 2 + 1 = 3 (clamp).
  addressU = ((mapFlags >> 2) & 3) + 1;
  addressV = ((mapFlags >> 4) & 3) + 1;
  texCoordIndex = static_cast<std::uint16_t>(record.texcoordchannel());
  const UINT frameCount = static_cast<UINT>(record.texture_size());
  SceneTextureCache::Textures& textures = pScene->GetTextureCache();
  for (UINT i = 0; i < frameCount; ++i) {
    const std::string& textureName = record.texture(static_cast<int>(i));
    const std::string key = keyPrefix + textureName;
    UINT width = static_cast<UINT>(record.width()), height = static_cast<UINT>(record.height());
    if (g_pSizeModifier) g_pSizeModifier->ModifySize(textureName, width, height);
    // Only the first name of an environment map's record may bring a cube; for later frames self
    // is null.
    auto* self = i == 0 && type == 4 ? dynamic_cast<EnvironmentMap*>(this) : nullptr;
    // A whole-cube file already made under this name (by another scene) is not made again: the
    // sky's cube would otherwise be decoded, filtered and held twice.
    if (self && IsWholeCubeFile(textureName)) {
      if (IDirect3DCubeTexture9* pCube = FindEnvironmentCube(key)) {
        self->SetCubeTexture(pCube);
        self->cubeComplete = true;
        // False keeps LoadCombined from combining colour: this path adds no frame.
        freshlyLoaded = false;
        break;
      }
    }
    IDirect3DBaseTexture9* pFrame = nullptr;
    // The key holds the type because each kind converts an image in its own way. It does not hold
    // the size, so a later record gets the texture in the size first loaded.
    auto cached = textures.find({key, type});
    if (cached != textures.end()) {
      pFrame = cached->second;
      freshlyLoaded = false;
    } else {
      // The skip compares the record's width with the one the modifier left: 1024 reduced to 256
      // drops two levels.
      TextureLoadParams params{width, height, textureName, frameCount, i,
                               SkipFor(static_cast<UINT>(record.width()), width)};
      Storage::IStorageFile* pFile = nullptr;
      TextureData data{nullptr, 0};
      auto embedded = images.find(textureName);
      if (embedded != images.end() && embedded->second) {
        data = {embedded->second->data().data(), static_cast<UINT>(embedded->second->data().size())};
      } else if ((pFile = Storage::GetMainStorage().Open(textureName))) {
        data.size = pFile->GetSize();
        data.pData = pFile->GetData(data.size);
      }
      if (!data.pData) {
        CLog::Print(GetMainLog(), "FAILED to find and load texture: %s\n", textureName.c_str());
      } else if ((pFrame = LoadTexture(pScene->GetTextureDevice(), data, params))) {
        // Only successful loads are stored, so a failed name is tried again the next time a record
        // asks for it.
        textures[{key, type}] = pFrame;  // the creation's reference
      }
      freshlyLoaded = true;
      // The file is closed only after LoadTexture has worked on the bytes obtained from it.
      if (pFile) Storage::GetMainStorage().Close(pFile);
    }
    if (pFrame) frames.push_back(pFrame);
    if (self) {
      // The cube table is asked again once the frame has been handled; a cube found now ends the
      // loop, and the record's remaining names are not loaded.
      if (IDirect3DCubeTexture9* pCube = FindEnvironmentCube(key)) {
        self->SetCubeTexture(pCube);
        self->cubeComplete = true;
        break;
      }
    }
  }
}

void Map::LoadCombined(const ScenePack::TextureMap& record, const TextureImageTable& images,
                       SceneTextureCache* pScene, Map* pColourMap) {
  if (!pColourMap) {
    LoadFromScene(record, images, pScene, "");
    return;
  }
  // The colour map's name in the key keeps the combined texture apart from the plain one: "a.tga"
  // and "b.tga" give "a.tgab.tga". A cache hit therefore already has its colour.
  LoadFromScene(record, images, pScene, pColourMap->name);
  if (freshlyLoaded) CombineColour(pColourMap);
}

void Map::CombineColour(Map* pColourMap) {
  if (frames.size() != pColourMap->frames.size() || frames.empty()) return;
  for (size_t i = 0; i < frames.size(); ++i) {
    IDirect3DBaseTexture9* pThis = frames[i];
    IDirect3DBaseTexture9* pColour = pColourMap->frames[i];
    bool ok = pThis->GetType() == D3DRTYPE_TEXTURE && pColour->GetType() == D3DRTYPE_TEXTURE &&
              CopyTextureColour(static_cast<IDirect3DTexture9*>(pThis), static_cast<IDirect3DTexture9*>(pColour));
    if (ok) continue;
    CLog::Print(GetMainLog(), "Can't combine two textures: '%s' and '%s'. ", name.c_str(), pColourMap->name.c_str());
    // Differing level counts or sizes make the copy report failure even though the common part may
    // already have been written.
    if (LevelCount(pThis) != LevelCount(pColour))
      CLog::Print(GetMainLog(), "There are have different mipmap levels: %u and %u. ", LevelCount(pThis),
                  LevelCount(pColour));
    D3DSURFACE_DESC a = TopLevel(pThis), b = TopLevel(pColour);
    if (a.Width != b.Width || a.Height != b.Height)
      CLog::Print(GetMainLog(), "There are have different sizes: (%u, %u) and (%u, %u).", a.Width, a.Height, b.Width,
                  b.Height);
    CLog::Print(GetMainLog(), "\n");
  }
}

// The cube pointer starts as null here, so SetCubeTexture releases nothing and adds the copy's own
// reference.
EnvironmentMap::EnvironmentMap(const EnvironmentMap& other) : Map(other), cubeComplete(other.cubeComplete) {
  SetCubeTexture(other.cubeTexture);
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other) {
  Map::operator=(other);
  SetCubeTexture(other.cubeTexture);
  cubeComplete = other.cubeComplete;
  return *this;
}

EnvironmentMap::~EnvironmentMap() {
  if (cubeTexture) cubeTexture->Release();
}

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9* pCube) {
  if (pCube == cubeTexture) return;
  // Taking the new reference before dropping the old one means the map never holds a cube it has
  // no reference to.
  if (pCube) pCube->AddRef();
  if (cubeTexture) cubeTexture->Release();
  cubeTexture = pCube;
}

void EnvironmentMap::Update() {
  Map::Update();
  if (cubeTexture) {
    const D3DXMATRIX* pView = GetCurrentView().pView;
    // Without a camera the previous transform stays in place.
    if (!pView) return;
    // The cube's axes in camera space: y up becomes z up, and z mirrored.
    static const D3DXMATRIX toCube = [] {
      D3DXMATRIX rotation, scaling;
      // As row vectors, (0, 1, 0) turns into (0, 0, -1) and is then mirrored to (0, 0, 1), while
      // (0, 0, 1) ends as (0, 1, 0): together the two steps swap y and z.
      D3DXMatrixRotationX(&rotation, -1.5707964f);
      D3DXMatrixScaling(&scaling, 1, 1, -1);
      return rotation * scaling;
    }();
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, pView);
    // Reflection vectors are directions, so the camera's position must not shift them.
    inverse._41 = inverse._42 = inverse._43 = 0;
    transform = inverse * toCube;
  } else {
    // Maps a normal's x and y from -1..1 to 0..1 with v pointing down: (0, 0) gives the centre
    // (0.5, 0.5) and y = 1 gives v = 0. The offset sits in the fourth row because the generated
    // coordinate has three components.
    transform = D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
  }
  changed = true;
}

DWORD EnvironmentMap::GetTexCoordIndex() const {
  return cubeTexture ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTransformFlags() const { return cubeTexture ? DWORD{D3DTTFF_COUNT3} : DWORD{D3DTTFF_COUNT2}; }

IDirect3DBaseTexture9* EnvironmentMap::GetTexture() {
  if (cubeTexture) return cubeTexture;
  // Frame rate and fixed frame have no effect on an environment map.
  return frames.empty() ? nullptr : frames[0];
}

bool IsWholeCubeFile(const std::string& name) {
  // Only the last extension counts, and a name without a dot is compared whole.
  const size_t dot = name.rfind('.');
  return strcasecmp((dot == std::string::npos ? name : name.substr(dot + 1)).c_str(), "DDS") == 0;
}

IDirect3DCubeTexture9* FindEnvironmentCube(const std::string& name) {
  auto found = EnvironmentCubes().find(name);
  // The pointer comes without an added reference; a caller that keeps it must add one, as
  // SetCubeTexture does.
  return found == EnvironmentCubes().end() ? nullptr : found->second;
}

void StoreEnvironmentCube(const std::string& name, IDirect3DCubeTexture9* pCube) {
  // A new name gets a null slot first. Storing null leaves such a slot behind, which
  // FindEnvironmentCube reports just like an unknown name.
  IDirect3DCubeTexture9*& slot = EnvironmentCubes()[name];
  if (slot == pCube) return;
  if (pCube) pCube->AddRef();
  if (slot) slot->Release();
  slot = pCube;
}
