/*
 * Provides a test fixture with a recording device, a fresh folder mounted in the main storage and
 * a small set of effects, plus builders for scene records. A test fills a Scene with the Add
 * helpers and passes it to Write, which goes through a text file and the scene tool. The main
 * storage, buffer managers, effect manager and log belong to the whole process. SetUp therefore
 * notes where the log stands, and TearDown unmounts the folder and lets go of device resources
 * before the device itself goes.
 */
#pragma once
// A recording device with the buffer pools let go before it is released, and scene files
// written with the scene tool into a folder at the front of the main storage.

#include "../d3dapp/RecordingDevice.h"
#include "D3DApplication/BufferManager.h"
#include "Graphics/EffectManager.h"
#include "Scene/Scene.pb.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "TestRoot.h"
#include "Utils/Log.h"

#include <google/protobuf/text_format.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace scenetest {

inline std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

inline ScenePack::Color* Fill(ScenePack::Color* c, float r, float g, float b, float a = 1) {
  c->set_r(r), c->set_g(g), c->set_b(b), c->set_a(a);
  return c;
}

// Appends a frame at each call, so several calls with different times make an animated object.
inline void SetMatrix(ScenePack::ObjectProperties* o, const D3DXMATRIX& m, int time = 0) {
  auto* frame = o->add_matrixframe();
  frame->set_time(time);
  // Stored row by row, so values 12 to 14 are the translation in D3DX's row-vector layout.
  for (int i = 0; i < 16; ++i) frame->mutable_matrix()->add_values(m.m[i / 4][i % 4]);
}

inline D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

inline ScenePack::Material* AddMaterial(ScenePack::Scene& s, const std::string& name, float r = 1, float g = 1,
                                        float b = 1) {
  auto* m = s.add_material();
  m->set_name(name);
  Fill(m->mutable_diffuse(), r, g, b);
  Fill(m->mutable_ambient(), r, g, b);
  Fill(m->mutable_specular(), 0, 0, 0);
  Fill(m->mutable_emissive(), 0, 0, 0);
  // Power is a required field: a scene file without it fails to parse.
  m->set_power(1);
  m->set_twosided(false);
  return m;
}

// Eight floats, 32 bytes without padding, in the order that D3DFVF_XYZ, NORMAL and TEX1 prescribe.
// AddMesh copies these bytes raw, so a change of layout needs a matching vertex format.
struct PNVertex {
  float x, y, z, nx, ny, nz, u, v;
};

// A quad in the plane z = 0 of half-size h, facing +z, textured 0..1.
inline std::vector<PNVertex> Quad(float h) {
  // The order is bottom left, bottom right, top left, top right. Texture v runs downwards, so the
  // bottom corners have v = 1.
  return {{-h, -h, 0, 0, 0, 1, 0, 1}, {h, -h, 0, 0, 0, 1, 1, 1}, {-h, h, 0, 0, 0, 1, 0, 0}, {h, h, 0, 0, 0, 1, 1, 0}};
}

inline ScenePack::Mesh* AddMesh(ScenePack::MeshFrame* frame, const std::string& material,
                                const std::vector<PNVertex>& vertices, const std::vector<uint16_t>& indices,
                                int fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1) {
  auto* m = frame->add_mesh();
  m->set_materialname(material);
  m->set_vertexformat(fvf);
  m->set_numvertices(static_cast<int>(vertices.size()));
  // The counts are in elements while the data is in bytes: a quad gives 4 vertices in 128 bytes
  // and 6 indices in 12. Passing another fvf changes only the declared format, not the bytes
  // written.
  m->set_vertices(Bytes(vertices.data(), vertices.size() * sizeof(PNVertex)));
  m->set_numindices(static_cast<int>(indices.size()));
  m->set_indices(Bytes(indices.data(), indices.size() * 2));
  return m;
}

inline ScenePack::GeomObject* AddGeom(ScenePack::Scene& s, const std::string& name, const std::string& parent,
                                      const D3DXMATRIX& local, const std::string& material = "", float h = 1) {
  auto* g = s.add_geomobject();
  g->mutable_object()->set_name(name);
  g->mutable_object()->set_parentname(parent);
  SetMatrix(g->mutable_object(), local);
  // Without a material the object gets no mesh and is just a named transform, which can serve as a
  // parent for others.
  if (!material.empty()) {
    auto* frame = g->add_meshframe();
    frame->set_time(0);
    // Two triangles sharing the edge between corners 1 and 2, both wound the same way so that
    // culling treats them alike.
    AddMesh(frame, material, Quad(h), {0, 1, 2, 2, 1, 3});
  }
  return g;
}

inline ScenePack::Light* AddLight(ScenePack::Scene& s, const std::string& name, ScenePack::Light::Type type,
                                  const D3DXMATRIX& local, float range = 0) {
  auto* l = s.add_light();
  l->mutable_object()->set_name(name);
  SetMatrix(l->mutable_object(), local);
  l->set_type(type);
  Fill(l->mutable_diffuse(), 1, 1, 1);
  Fill(l->mutable_specular(), 1, 1, 1);
  Fill(l->mutable_ambient(), 0, 0, 0);
  // A directional light has no position, so distance means nothing to it. For the other types the
  // caller should pass a range, as the default is 0.
  if (type != ScenePack::Light::DIRECTIONAL) {
    l->set_range(range);
    l->set_attenconst(1);
  }
  return l;
}

inline ScenePack::Camera* AddCamera(ScenePack::Scene& s, const std::string& name, const D3DXMATRIX& world,
                                    float fov = 0.8f, float aspect = 2.0f) {
  auto* c = s.add_camera();
  c->mutable_object()->set_name(name);
  SetMatrix(c->mutable_object(), world);
  D3DXMATRIX p;
  // The field of view is vertical and in radians, and the aspect is width over height. The
  // defaults, 0.8 and 2, give a y scale of 1 / tan(0.4), about 2.365, and an x scale of half that,
  // about 1.183.
  D3DXMatrixPerspectiveFovLH(&p, fov, aspect, 1.0f, 1000.0f);
  for (int i = 0; i < 16; ++i) c->mutable_projectionmatrix()->add_values(p.m[i / 4][i % 4]);
  return c;
}

// Writes the records as text into dir, then the scene file through the tool.
inline void WriteSceneFile(const std::filesystem::path& dir, const ScenePack::Scene& s, const std::string& name) {
  std::string text;
  // ASSERT leaves only this function, so after a failure the calling test still runs on.
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(s, &text));
  const auto textPath = dir / (name + ".txt");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool reads it.
  std::ofstream(textPath) << text;
  const std::string cmd = "'" + fbtest::BuildPath("bin/fellbrook-scene").string() + "' write '" + textPath.string() +
                          "' '" + (dir / name).string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// The effects the scene tests draw with, fixed-function as a plain draw of the scene graph: lit
// material colours, the colour map modulated in; one that reads the Tangent stream, and a
// per-light one. Written into dir and installed as the process's effect manager.
class FixtureEffects {
 public:
  void Install(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string lit = R"(<RenderState State="Lighting" Value="TRUE"/>
<RenderState State="DiffuseMaterialSource" Value="Material"/>
<RenderState State="AmbientMaterialSource" Value="Material"/>)";
    const std::string diffuse = R"(<TextureStageState State="AlphaOp" Value="SelectArg1"/>
<TextureStageState State="AlphaArg1" Value="Diffuse"/>)";
    // Multiplying the tangent by zero keeps it as a shader input without moving the vertex. It
    // sits in the second stream, apart from the position.
    const std::string tangentShader = R"(<VertexShader><Declaration>
<Stream><Register Number="0" Type="FLOAT3" Semantics="Position"/></Stream>
<Stream><Register Number="0" Type="FLOAT4" Semantics="Tangent"/></Stream></Declaration>
<Code Type="hlsl"><![CDATA[
float4 main(float3 p : POSITION, float4 t : TANGENT) : POSITION { return float4(p, 1) + t * 0; }
]]></Code></VertexShader>)";
    const std::pair<const char*, std::string> files[] = {
        {"A_EMPTY.XML", Effect("BasicEmpty", "", "T", lit + "<Stage>" + R"(<TextureStageState State="ColorOp" Value="SelectArg1"/>
<TextureStageState State="ColorArg1" Value="Diffuse"/>)" + diffuse + "</Stage>")},
        {"B_DIFFUSE.XML", Effect("BasicDiffuse", "<Texture>Diffuse</Texture>", "T", lit + "<Stage>" + R"(<TextureStageState State="ColorOp" Value="Modulate"/>
<TextureStageState State="ColorArg1" Value="Texture"/><TextureStageState State="ColorArg2" Value="Diffuse"/>)" +
                                   diffuse + R"(<Texture Value="Variable:Diffuse"/></Stage>)")},
        {"C_TANGENTS.XML", Effect("Tangents", "", "T", tangentShader)},
        {"D_OMNI.XML", Effect("OmniLit", "", "OmniPass", lit)},
    };
    // Each file is closed at the end of its iteration, so all are complete before the manager is
    // created from the folder below.
    for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
    m_storage.SetPath(dir.string());
    ReleaseEffectManager();
    GetEffectManager(m_storage);
  }
  // Runs before m_storage is destroyed, so the manager never outlives the storage it was given.
  ~FixtureEffects() { ReleaseEffectManager(); }

 private:
  // Wraps one pass in one technique. Condition and pass are pasted in as raw XML, so callers must
  // supply well-formed fragments.
  static std::string Effect(const std::string& name, const std::string& condition, const std::string& technique,
                            const std::string& pass) {
    return "<Effect><Name>" + name + "</Name><Condition>" + condition + "</Condition><Technique><Name>" + technique +
           "</Name><Pass>" + pass + "</Pass></Technique></Effect>";
  }
  Storage::CDiskStorage m_storage;
};

struct SceneFixture : RecordingDevice {
  void SetUp() override {
    RecordingDevice::SetUp();
    dir = fbtest::FreshDir("scenes");
    disk.SetPath(dir.string());
    Storage::GetMainStorage().AddStorage(&disk, true);
    effects.Install(dir / "effects");
    // Taken last, so that messages from the set-up don't show up in Log().
    logStart = GetMainLog().GetText().size();
  }
  void TearDown() override {
    // The main storage was given a pointer to a member of this fixture, so it must be removed
    // before the fixture is destroyed.
    Storage::GetMainStorage().RemoveStorage(&disk);
    CVertexBufferManager::Instance()->OnDeviceLost();
    CIndexBufferManager::Instance()->OnDeviceLost();
    // The destructor of effects would come too late, since it runs after the device's TearDown.
    ReleaseEffectManager();  // its shaders hold the device
    RecordingDevice::TearDown();
  }
  void Write(const ScenePack::Scene& s, const std::string& name) { WriteSceneFile(dir, s, name); }
  // The log since the test began (or since the last call with reset).
  std::string Log(bool reset = false) {
    const std::string all = GetMainLog().GetText();
    // The clamp matters if the log has become shorter than the mark, because substr throws when it
    // starts past the end. With a mark of 500 and 200 characters left, the result is empty.
    std::string since = all.substr(std::min(logStart, all.size()));
    if (reset) logStart = all.size();
    return since;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character after a hit, so overlapping matches count: "aa" is found twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::filesystem::path dir;
  Storage::CDiskStorage disk;
  FixtureEffects effects;
  size_t logStart = 0;
};

}  // namespace scenetest
