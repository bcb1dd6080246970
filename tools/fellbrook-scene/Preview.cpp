/*
 * Renders one still picture of a scene file through Direct3D 9 on an X window and saves it as a
 * PNG. RenderPreview loads the scene and an optional sky, then derives the view and projection
 * from a named camera. Renderer.Collect flattens the object hierarchy into batches and must run
 * before DrawScene; the sky is drawn first so that the scene paints over it. Batches point into
 * the parsed scene and use textures owned by TextureFolder, so both must outlive the drawing. The
 * back buffer is copied to system memory and written out without being presented.
 */
#include "Preview.h"

#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Platform/D3DX9Tex.h"
#include "Scene/SceneFileParser.h"
#include "common/Look.h"

#include <google/protobuf/io/zero_copy_stream_impl.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool LoadScene(const std::string& path, ScenePack::Scene& scene) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "fellbrook-scene: cannot open %s\n", path.c_str());
    return false;
  }
  google::protobuf::io::FileInputStream input(fd);
  // Hands the descriptor to the stream, so it is closed on the parse failure path as well as on
  // success.
  input.SetCloseOnDelete(true);
  if (!ScenePack::ParseSceneFileStream(input, scene)) {
    std::fprintf(stderr, "fellbrook-scene: %s is not a complete scene file\n", path.c_str());
    return false;
  }
  return true;
}

// Copies sixteen values in file order into the row-major matrix, so the thirteenth to fifteenth
// land in _41 to _43, the translation. Any other count, including none, yields identity.
D3DXMATRIX ToMatrix(const ScenePack::Matrix& m) {
  D3DXMATRIX r;
  D3DXMatrixIdentity(&r);
  if (m.values_size() == 16) std::copy(m.values().begin(), m.values().end(), &r.m[0][0]);
  return r;
}

// Takes the first key whatever its time. An object without keys gets identity, which leaves its
// parent's transform unchanged when the two are multiplied.
D3DXMATRIX FirstKey(const ScenePack::ObjectProperties& o) {
  if (o.matrixframe_size() == 0) {
    D3DXMATRIX r;
    return *D3DXMatrixIdentity(&r);
  }
  return ToMatrix(o.matrixframe(0).matrix());
}

D3DCOLORVALUE ToColour(const ScenePack::Color& c) { return {c.r(), c.g(), c.b(), c.a()}; }

// Builds an ARGB colour from channels in 0 to 1, clamping first so that a bright value cannot
// spill into the neighbouring byte. Pack(0.16, 0.24, 0.20) gives 41, 61 and 51 with alpha 255,
// that is 0xFF293D33.
D3DCOLOR Pack(double r, double g, double b, double a = 1) {
  auto c = [](double v) { return static_cast<DWORD>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

// Render states take a DWORD, so a float setting must be passed as its bit pattern; a plain
// conversion would turn 0.5 into 0.
DWORD AsDword(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// A backward search from position 0 can match at index 0 alone, so the rest of the string is not
// scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, which bytes above 127 become where
  // char is signed, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Scene files name textures as the resources do, with or without the extension and in any case.
class TextureFolder {
 public:
  TextureFolder(IDirect3DDevice9* device, const fs::path& dir) : m_device(device) {
    std::error_code ec;
    // With the error code overload, a folder that cannot be opened yields an empty range instead
    // of an exception, and each later lookup then reports its texture as not found.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = Lower(e.path().filename().string());
      m_files[name] = e.path();
      // The full name is assigned but the bare stem is only emplaced, so a stem never displaces an
      // entry already there. With rock.dds and rock.png, both full names work and "rock" means
      // whichever was visited first.
      m_files.emplace(Lower(e.path().stem().string()), e.path());
    }
  }
  ~TextureFolder() {
    // Drops the one reference held per loaded texture. Failed lookups are stored as null and
    // skipped.
    for (auto& [name, t] : m_loaded)
      if (t) t->Release();
  }
  // Null when the texture is missing or unreadable (reported once).
  IDirect3DBaseTexture9* Get(const std::string& name) {
    // The cache is keyed by the name as spelled, while the file lookup is lower-cased, so two
    // spellings of one file load it twice. The folder keeps ownership of the returned pointer;
    // callers must not release it.
    auto it = m_loaded.find(name);
    if (it != m_loaded.end()) return it->second;
    // Creates the entry as null before loading. The early returns below leave it null, so the next
    // request for that name is answered from the cache without a second message. References into a
    // std::map stay valid when other entries are added.
    IDirect3DBaseTexture9*& slot = m_loaded[name];
    auto file = m_files.find(Lower(name));
    if (file == m_files.end()) {
      std::fprintf(stderr, "fellbrook-scene: texture %s not found\n", name.c_str());
      return nullptr;
    }
    std::ifstream in(file->second, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    D3DXIMAGE_INFO info{};
    // The header is read first because cube maps and flat textures need different creation calls;
    // both end up in the same slot through their common base type.
    if (D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), &info) != D3D_OK) {
      std::fprintf(stderr, "fellbrook-scene: texture %s cannot be read\n", name.c_str());
      return nullptr;
    }
    HRESULT hr;
    if (info.ResourceType == D3DRTYPE_CUBETEXTURE) {
      IDirect3DCubeTexture9* cube = nullptr;
      hr = D3DXCreateCubeTextureFromFileInMemory(m_device, bytes.data(), static_cast<UINT>(bytes.size()), &cube);
      slot = cube;
    } else {
      IDirect3DTexture9* tex = nullptr;
      hr = D3DXCreateTextureFromFileInMemoryEx(m_device, bytes.data(), static_cast<UINT>(bytes.size()),
                                               D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, D3DX_FROM_FILE, 0,
                                               D3DFMT_FROM_FILE, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               nullptr, nullptr, &tex);
      slot = tex;
    }
    if (hr != D3D_OK) std::fprintf(stderr, "fellbrook-scene: texture %s cannot be loaded\n", name.c_str());
    return slot;
  }

 private:
  IDirect3DDevice9* m_device;
  std::map<std::string, fs::path> m_files;
  std::map<std::string, IDirect3DBaseTexture9*> m_loaded;
};

// The member order must match kVertexFVF, since the device reads these bytes directly: position,
// normal, colour, then two texture coordinate pairs, 44 bytes in total.
struct Vertex {
  float x, y, z, nx, ny, nz;
  D3DCOLOR colour;  // alpha: weight of the second diffuse texture
  float u0, v0, u1, v1;
};
constexpr DWORD kVertexFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2;
// Layout of the vertices stored in scene files: ten floats, or 40 bytes, with no colour. The
// stride of 10 used when reading them depends on it, so meshes in another format are skipped.
constexpr DWORD kSceneFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

// Position plus a three-component texture coordinate, which is the direction used to look up the
// cube map.
struct SkyVertex {
  float x, y, z, dx, dy, dz;
};
constexpr DWORD kSkyFVF = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);

// One mesh ready to draw. The material pointer refers into the parsed scene, and the vertices stay
// in object space because the device applies the world matrix.
struct Batch {
  const ScenePack::Material* material = nullptr;
  D3DXMATRIX world;
  std::vector<Vertex> vertices;
  std::vector<WORD> indices;
  float distance = 0;  // from the camera, for back-to-front blending
};

enum class Pass { Opaque, CutOut, Blended };

// Returns the first map of this type that has a texture, so callers can use texture(0) without
// checking. Null means the material has no such map.
const ScenePack::TextureMap* FindMap(const ScenePack::Material& m, const char* type) {
  for (const auto& map : m.texturemap())
    if (map.typename_() == type && map.texture_size() > 0) return &map;
  return nullptr;
}

bool IsBlended(const ScenePack::Material& m) {
  return StartsWith(m.name(), "Water_") || StartsWith(m.name(), "Foam_") || m.name() == "Sun_disc";
}

// Blending is decided by name and takes precedence: a "Water_" material with a positive alpha
// reference is still blended, not cut out.
Pass PassOf(const ScenePack::Material& m) {
  if (IsBlended(m)) return Pass::Blended;
  return m.alpharef() > 0 ? Pass::CutOut : Pass::Opaque;
}

// Objects matched here are not drawn, but they remain in Collect's parent lookup and still pass
// their transform on to children.
bool LeftOut(const std::string& name) {
  return StartsWith(name, "Abovewater_") || StartsWith(name, "Underwater_") ||
         name.find("_underwater_") != std::string::npos;
}

// Steep ground shows the first (rock) texture, gentle ground the second.
float SecondWeight(float normalZ) {
  // Smoothstep over normal z from 0.72 to 0.88. At 0.76, t is 0.25 and the weight about 0.16; at
  // 0.80 it is 0.5; beyond either end it stays at 0 or 1.
  float t = std::clamp((normalZ - 0.72f) / 0.16f, 0.f, 1.f);
  return t * t * (3 - 2 * t);
}

class Renderer {
 public:
  Renderer(IDirect3DDevice9* device, TextureFolder& textures) : m_device(device), m_textures(textures) {}

  // Appends to the batches already held, so a second call on the same scene would draw it twice.
  // Where names repeat, the later material or object replaces the earlier one in the lookup maps.
  void Collect(const ScenePack::Scene& scene, const D3DXVECTOR3& eye) {
    std::map<std::string, const ScenePack::Material*> materials;
    for (const auto& m : scene.material()) materials[m.name()] = &m;
    std::map<std::string, const ScenePack::ObjectProperties*> objects;
    for (const auto& g : scene.geomobject()) objects[g.object().name()] = &g.object();
    for (const auto& g : scene.geomobject()) {
      if (g.meshframe_size() == 0 || LeftOut(g.object().name())) continue;
      D3DXMATRIX world = FirstKey(g.object());
      // Climbs the parent chain, multiplying the child on the left because D3DX transforms row
      // vectors. The climb ends at an object with no parent name or whose parent is not among the
      // geometry objects.
      for (auto* o = &g.object(); o->has_parentname() && objects.count(o->parentname());) {
        o = objects[o->parentname()];
        D3DXMATRIX parent = FirstKey(*o);
        D3DXMatrixMultiply(&world, &world, &parent);
      }
      // The first mesh frame stands for the object; later frames are not drawn.
      for (const auto& mesh : g.meshframe(0).mesh()) {
        auto mat = materials.find(mesh.materialname());
        if (mat == materials.end() || mesh.vertexformat() != static_cast<int>(kSceneFVF)) {
          std::fprintf(stderr, "fellbrook-scene: %s: a mesh without a known material or in another format\n",
                       g.object().name().c_str());
          continue;
        }
        AddMesh(mesh, *mat->second, world, eye);
      }
    }
  }

  void DrawSky(const ScenePack::Scene& sky, const D3DXVECTOR3& eye, float far) {
    for (const auto& g : sky.geomobject()) {
      if (g.meshframe_size() == 0) continue;
      D3DXMATRIX world = FirstKey(g.object());
      for (const auto& mesh : g.meshframe(0).mesh()) {
        const ScenePack::Material* material = nullptr;
        for (const auto& m : sky.material())
          if (m.name() == mesh.materialname()) material = &m;
        const ScenePack::TextureMap* env = material ? FindMap(*material, "Environment") : nullptr;
        if (!env || mesh.vertexformat() != static_cast<int>(kSceneFVF)) continue;
        // The box is far beyond the far plane: drawn shrunk round the eye, looked up by direction.
        const auto* src = reinterpret_cast<const float*>(mesh.vertices().data());
        float extent = 0;
        for (int i = 0; i < mesh.numvertices(); ++i)
          for (int k = 0; k < 3; ++k) extent = std::max(extent, std::fabs(src[i * 10 + k]));
        // Brings the largest coordinate to half the far distance. With an extent of 1000 and far
        // at 200 the scale is 0.1, so a corner at (1000, 1000, 1000) lies about 173 from the eye,
        // still inside the far plane if the world matrix only rotates.
        const float scale = extent > 0 ? far * 0.5f / extent : 1;
        std::vector<SkyVertex> v(mesh.numvertices());
        for (int i = 0; i < mesh.numvertices(); ++i) {
          D3DXVECTOR3 p(src[i * 10], src[i * 10 + 1], src[i * 10 + 2]), d;
          // Transforming as a normal drops the translation, which keeps the box centred on the eye
          // wherever the sky object was placed.
          D3DXVec3TransformNormal(&d, &p, &world);
          // The sky faces are laid out for the landscape shaders' lookup of a Z-up direction.
          v[i] = {eye.x + d.x * scale, eye.y + d.y * scale, eye.z + d.z * scale, -d.x, d.z, -d.y};
        }
        const auto* idx = reinterpret_cast<const WORD*>(mesh.indices().data());
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        // The vertices were already moved into world space around the eye, so the world matrix
        // must be identity here.
        m_device->SetTransform(D3DTS_WORLD, &identity);
        // Without depth testing or writing, the sky leaves the depth buffer as cleared, and scene
        // geometry drawn later covers it at any distance.
        m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
        m_device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
        m_device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_device->SetTexture(0, m_textures.Get(env->texture(0)));
        SetStage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0);
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m_device->SetFVF(kSkyFVF);
        m_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(v.size()),
                                         static_cast<UINT>(mesh.numindices() / 3), idx, D3DFMT_INDEX16, v.data(),
                                         sizeof(SkyVertex));
      }
    }
    // Draw sets its own lighting, fog, culling and depth write states but not the depth test, so
    // the test has to be switched back on here.
    m_device->SetRenderState(D3DRS_ZENABLE, TRUE);
    m_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  }

  void DrawScene() {
    for (Pass pass : {Pass::Opaque, Pass::CutOut, Pass::Blended}) {
      std::vector<const Batch*> order;
      for (const Batch& b : m_batches)
        if (PassOf(*b.material) == pass) order.push_back(&b);
      // Blended surfaces need what lies behind them drawn first, so they go farthest first. The
      // order is per batch, not per triangle, and batches at equal distance keep the order in
      // which they were collected.
      if (pass == Pass::Blended)
        std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->distance > b->distance; });
      for (const Batch* b : order) Draw(*b, pass);
    }
  }

 private:
  void AddMesh(const ScenePack::Mesh& mesh, const ScenePack::Material& material, const D3DXMATRIX& world,
               const D3DXVECTOR3& eye) {
    const int n = mesh.numvertices();
    // Drops a mesh whose buffers are shorter than its counts claim, since the loops below read by
    // count. Three vertices need 120 bytes, and three indices need 6.
    if (mesh.vertices().size() < static_cast<size_t>(n) * 40 ||
        mesh.indices().size() < static_cast<size_t>(mesh.numindices()) * 2)
      return;
    Batch b;
    b.material = &material;
    b.world = world;
    b.vertices.resize(n);
    const auto* src = reinterpret_cast<const float*>(mesh.vertices().data());
    D3DXVECTOR3 centre(0, 0, 0);
    for (int i = 0; i < n; ++i) {
      const float* s = src + i * 10;
      D3DXVECTOR3 wn, on(s[3], s[4], s[5]);
      // The world-space normal is used just for the slope weight. The vertex keeps its
      // object-space normal, because the device transforms it again when lighting.
      D3DXVec3TransformNormal(&wn, &on, &world);
      D3DXVec3Normalize(&wn, &wn);
      float weight = SecondWeight(wn.z);
      b.vertices[i] = {s[0], s[1], s[2], s[3], s[4], s[5], Pack(1, 1, 1, weight), s[6], s[7], s[8], s[9]};
      // Accumulates the mean position in object space. It is moved to world space once after the
      // loop, and its distance to the eye becomes the sorting key.
      centre += D3DXVECTOR3(s[0], s[1], s[2]) / static_cast<float>(n);
    }
    D3DXVECTOR3 wc;
    D3DXVec3TransformCoord(&wc, &centre, &world);
    const D3DXVECTOR3 offset = wc - eye;
    b.distance = D3DXVec3Length(&offset);
    const auto* idx = reinterpret_cast<const WORD*>(mesh.indices().data());
    b.indices.assign(idx, idx + mesh.numindices());
    m_batches.push_back(std::move(b));
  }

  // Sets the colour operation and passes alpha through unchanged: stage 0 takes it from the
  // diffuse input and later stages from the stage before.
  void SetStage(DWORD stage, DWORD op, DWORD arg1, DWORD arg2, DWORD channel) {
    m_device->SetTextureStageState(stage, D3DTSS_COLOROP, op);
    m_device->SetTextureStageState(stage, D3DTSS_COLORARG1, arg1);
    m_device->SetTextureStageState(stage, D3DTSS_COLORARG2, arg2);
    m_device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    m_device->SetTextureStageState(stage, D3DTSS_ALPHAARG2, stage == 0 ? D3DTA_DIFFUSE : D3DTA_CURRENT);
    m_device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, channel);
  }

  void Bind(DWORD stage, const ScenePack::TextureMap& map) {
    m_device->SetTexture(stage, m_textures.Get(map.texture(0)));
    const int modes = map.addressmodes();
    // Bits 2 and 3 hold the U mode and bits 4 and 5 the V mode, counted from 0 where Direct3D
    // counts from 1. A value of 40 gives 2 for both, plus one is 3, D3DTADDRESS_CLAMP.
    m_device->SetSamplerState(stage, D3DSAMP_ADDRESSU, ((modes >> 2) & 3) + 1);
    m_device->SetSamplerState(stage, D3DSAMP_ADDRESSV, ((modes >> 4) & 3) + 1);
    m_device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    m_device->SetSamplerState(stage, D3DSAMP_MAXANISOTROPY, 8);
    m_device->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    m_device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  }

  // Takes the stage's alpha from the texture, where cut-outs and blends keep their masks.
  void AlphaFromTexture(DWORD stage, DWORD op) {
    // Must be called after SetStage for the same stage, which would otherwise put the alpha
    // operation back to passing through.
    m_device->SetTextureStageState(stage, D3DTSS_ALPHAOP, op);
    m_device->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    m_device->SetTextureStageState(stage, D3DTSS_ALPHAARG2, stage == 0 ? D3DTA_DIFFUSE : D3DTA_CURRENT);
  }

  void Draw(const Batch& b, Pass pass) {
    const ScenePack::Material& m = *b.material;
    const ScenePack::TextureMap* diffuse = FindMap(m, "Diffuse");
    if (!diffuse) diffuse = FindMap(m, "DiffuseAlpha");
    const ScenePack::TextureMap* second = FindMap(m, "Diffuse2");
    const ScenePack::TextureMap* light = FindMap(m, "Light");
    const ScenePack::TextureMap* alpha = FindMap(m, "Alpha");
    const bool maskBlend = second == nullptr && alpha != nullptr;  // foam, pond edge, sun disc

    m_device->SetTransform(D3DTS_WORLD, &b.world);
    m_device->SetRenderState(D3DRS_CULLMODE, m.twosided() ? D3DCULL_NONE : D3DCULL_CCW);
    // A light map replaces device lighting. Lit batches take their diffuse input, alpha included,
    // from the material because vertex colours are disabled for lighting; unlit ones receive the
    // packed vertex colour and its slope weight.
    m_device->SetRenderState(D3DRS_LIGHTING, light == nullptr && m.name() != "Sun_disc");
    m_device->SetRenderState(D3DRS_FOGENABLE, m.name() != "Sun_disc");
    D3DMATERIAL9 mat{};
    mat.Diffuse = ToColour(m.diffuse());
    mat.Ambient = ToColour(m.ambient());
    mat.Emissive = ToColour(m.emissive());
    m_device->SetMaterial(&mat);
    const ScenePack::Color& tint = m.diffuse();
    m_device->SetRenderState(D3DRS_TEXTUREFACTOR, Pack(tint.r(), tint.g(), tint.b(), tint.a()));

    // Stages are filled without gaps, since the cascade ends at the first disabled one; each
    // optional map takes the next free number.
    DWORD stage = 0;
    if (diffuse) {
      Bind(stage, *diffuse);
      // With a light map the plain texture is passed on for the later stages to shade; otherwise
      // it is multiplied by the lit material colour.
      SetStage(stage, light ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
               diffuse->texcoordchannel());
      if (pass == Pass::CutOut) AlphaFromTexture(stage, D3DTOP_SELECTARG1);
      ++stage;
    } else {
      // Water without a colour map of its own (the pond): a deep green-brown stands in.
      m_device->SetTexture(stage, nullptr);
      m_device->SetRenderState(D3DRS_TEXTUREFACTOR, Pack(0.16, 0.24, 0.20));
      SetStage(stage, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0);
      ++stage;
    }
    if (second) {
      Bind(stage, *second);
      // Mixes by the diffuse alpha: at 1 the second texture replaces the first, at 0 the first
      // remains.
      SetStage(stage, D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, second->texcoordchannel());
      ++stage;
    }
    if (light) {
      Bind(stage, *light);
      // Doubling makes a light map value of one half neutral, leaving room for it to brighten as
      // well as darken.
      SetStage(stage, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT, light->texcoordchannel());
      ++stage;
      if (diffuse) {
        SetStage(stage, D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTA_CURRENT, 0);
        m_device->SetTexture(stage, nullptr);
        ++stage;
      }
    }
    if (maskBlend) {
      Bind(stage, *alpha);
      // Keeps the colour built so far and takes just the alpha from the mask.
      SetStage(stage, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT, alpha->texcoordchannel());
      AlphaFromTexture(stage, D3DTOP_SELECTARG1);
      ++stage;
    }
    // Ends the cascade here, so stages left configured by an earlier batch have no effect.
    m_device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    m_device->SetRenderState(D3DRS_ALPHATESTENABLE, pass == Pass::CutOut);
    m_device->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(m.alpharef()));
    m_device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, pass == Pass::Blended);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Blended surfaces are still tested against the depth buffer but do not write to it, so they
    // cannot hide one another.
    m_device->SetRenderState(D3DRS_ZWRITEENABLE, pass != Pass::Blended);

    m_device->SetFVF(kVertexFVF);
    m_device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(b.vertices.size()),
                                     static_cast<UINT>(b.indices.size() / 3), b.indices.data(), D3DFMT_INDEX16,
                                     b.vertices.data(), sizeof(Vertex));
    for (DWORD s = 0; s < stage; ++s) m_device->SetTexture(s, nullptr);
  }

  IDirect3DDevice9* m_device;
  TextureFolder& m_textures;
  std::vector<Batch> m_batches;
};

struct XWindow {
  Display* display = nullptr;
  ::Window id = 0;
  // The window has to go before the connection it was created on.
  ~XWindow() {
    if (id) XDestroyWindow(display, id);
    if (display) XCloseDisplay(display);
  }
};

template <typename T>
struct Released {
  // Lets unique_ptr hold a COM object: it gives up one reference instead of deleting the object.
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <typename T>
using Com = std::unique_ptr<T, Released<T>>;

}  // namespace

bool RenderPreview(const PreviewRequest& request) {
  ScenePack::Scene scene, sky;
  if (!LoadScene(request.scenePath, scene)) return false;
  const fs::path assets = request.assetsDir.empty() ? fs::path(request.scenePath).parent_path() : fs::path(request.assetsDir);
  // A missing sky is reported but not fatal; the background then keeps the clear colour.
  const bool haveSky = LoadScene((assets / "Skybox.sss").string(), sky);

  const ScenePack::Camera* camera = nullptr;
  // The search does not stop at a match, so the last camera with the requested name is used.
  for (const auto& c : scene.camera())
    if (c.object().name() == request.camera) camera = &c;
  if (!camera) {
    std::fprintf(stderr, "fellbrook-scene: no camera %s in %s\n", request.camera.c_str(), request.scenePath.c_str());
    return false;
  }
  // The camera looks along its local -z: flipping that row turns its world matrix into a
  // left-handed eye frame whose inverse is the view.
  D3DXMATRIX eyeFrame = FirstKey(camera->object()), view;
  // Picks the last listed key that is not later than the requested time, without interpolating;
  // this relies on keys in ascending order. With keys at 0, 500 and 1000, a time of 700 uses the
  // one at 500. Before the first key, the first one stays in place.
  for (const auto& f : camera->object().matrixframe())
    if (f.time() <= request.timeMs) eyeFrame = ToMatrix(f.matrix());
  eyeFrame._31 = -eyeFrame._31, eyeFrame._32 = -eyeFrame._32, eyeFrame._33 = -eyeFrame._33;
  D3DXMatrixInverse(&view, nullptr, &eyeFrame);
  const D3DXVECTOR3 eye(eyeFrame._41, eyeFrame._42, eyeFrame._43);
  const D3DXMATRIX p = ToMatrix(camera->projectionmatrix());
  // Recovers the parameters from a left-handed projection matrix. A _22 of 1 means a 90 degree
  // vertical field of view; _33 of 1.01 with _43 of -1.01 gives near 1 and far 101. The aspect
  // ratio is the camera's, so a request with other proportions stretches the picture.
  const float fov = 2 * std::atan(1 / p._22), aspect = p._22 / p._11;
  const float zn = -p._43 / p._33, zf = p._43 / (1 - p._33);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, fov, aspect, zn, zf);

  // Declared before the Direct3D objects so that it is destroyed after them, while the device may
  // still refer to the window.
  XWindow window;
  window.display = XOpenDisplay(nullptr);
  if (!window.display) {
    std::fprintf(stderr, "fellbrook-scene: no X display (run under scripts/with-xvfb.sh)\n");
    return false;
  }
  XSetWindowAttributes attributes{};
  // Keeps a window manager from resizing or decorating the window.
  attributes.override_redirect = True;
  window.id = XCreateWindow(window.display, DefaultRootWindow(window.display), 0, 0, request.width, request.height,
                            0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapWindow(window.display, window.id);
  // Waits until the server has processed the creation and mapping, because the device is about to
  // use the window.
  XSync(window.display, False);
  const HWND hwnd = reinterpret_cast<HWND>(window.id);

  Com<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION));
  if (!d3d) {
    std::fprintf(stderr, "fellbrook-scene: Direct3D is not available\n");
    return false;
  }
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = static_cast<UINT>(request.width);
  pp.BackBufferHeight = static_cast<UINT>(request.height);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = hwnd;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* rawDevice = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &rawDevice) != D3D_OK) {
    std::fprintf(stderr, "fellbrook-scene: cannot create the device\n");
    return false;
  }
  Com<IDirect3DDevice9> device(rawDevice);
  // The inner block ends before the device is released, so the surfaces and textures created from
  // it are given up first.
  bool ok = true;
  {
    TextureFolder textures(device.get(), assets);
    Renderer renderer(device.get(), textures);
    renderer.Collect(scene, eye);

    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    D3DLIGHT9 sun{};
    sun.Type = D3DLIGHT_DIRECTIONAL;
    sun.Diffuse = {static_cast<float>(fbgen::kSunColour.x), static_cast<float>(fbgen::kSunColour.y),
                   static_cast<float>(fbgen::kSunColour.z), 1};
    // Straight down, for scenes without a directional light; otherwise the first one found
    // replaces both colour and direction.
    sun.Direction = {0, 0, -1};
    for (const auto& l : scene.light())
      if (l.type() == ScenePack::Light::DIRECTIONAL) {
        // The light's third row points toward the light; its rays travel the other way.
        const D3DXMATRIX m = FirstKey(l.object());
        sun.Diffuse = ToColour(l.diffuse());
        sun.Direction = {-m._31, -m._32, -m._33};
        break;
      }
    device->SetLight(0, &sun);
    device->LightEnable(0, TRUE);
    device->SetRenderState(D3DRS_AMBIENT, Pack(fbgen::kAmbient.x, fbgen::kAmbient.y, fbgen::kAmbient.z));
    device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    // World matrices may scale, which would change the length of the transformed normals and with
    // it the brightness.
    device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, Pack(fbgen::kFogColour.x, fbgen::kFogColour.y, fbgen::kFogColour.z));
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP2);
    device->SetRenderState(D3DRS_FOGDENSITY, AsDword(static_cast<float>(fbgen::kFogDensity)));
    device->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);

    // Pixels that nothing covers stay magenta in the saved picture.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Pack(1, 0, 1), 1, 0);
    device->BeginScene();
    if (haveSky) renderer.DrawSky(sky, eye, zf);
    renderer.DrawScene();
    device->EndScene();

    IDirect3DSurface9* rawBack = nullptr;
    IDirect3DSurface9* rawCopy = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &rawBack);
    Com<IDirect3DSurface9> back(rawBack);
    // GetRenderTargetData needs a system memory surface of the same size and format as the back
    // buffer, so these values must follow the presentation parameters.
    device->CreateOffscreenPlainSurface(pp.BackBufferWidth, pp.BackBufferHeight, D3DFMT_X8R8G8B8,
                                        D3DPOOL_SYSTEMMEM, &rawCopy, nullptr);
    Com<IDirect3DSurface9> copy(rawCopy);
    // Both raw pointers start as null, so a failed call above is caught here along with a failed
    // copy or save.
    if (!back || !copy || device->GetRenderTargetData(back.get(), copy.get()) != D3D_OK ||
        D3DXSaveSurfaceToFileA(request.outPath.c_str(), D3DXIFF_PNG, copy.get(), nullptr, nullptr) != D3D_OK) {
      std::fprintf(stderr, "fellbrook-scene: cannot read back or write %s\n", request.outPath.c_str());
      ok = false;
    }
  }
  return ok;
}
