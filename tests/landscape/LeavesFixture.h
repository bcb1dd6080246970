#pragma once
// What the leaves tests share: a test tree (a vertical strip whose roots have v = 1 and whose
// top has v = 0, 40-byte vertices with two coordinate sets) and the tests' own leaves effects,
// which match "Leaves.*" and sway in their vertex shader as the leaves programs do.

#include <string>
#include <vector>

#include "../scene/SceneFixture.h"
#include "Graphics/EffectManager.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"

namespace leavestest {

struct TreeVertex {
  float x, y, z, nx, ny, nz, u, v, s, t;
};

// A strip in the plane y = 0 from z = 0 (v = 1) to z = height (v = 0), x from -halfWidth to
// halfWidth, in rows quads high.
inline ScenePack::GeomObject* AddTree(ScenePack::Scene& scene, const std::string& name, const std::string& material,
                                      const D3DXMATRIX& local, float halfWidth = 0.5f, float height = 10, int rows = 10) {
  std::vector<TreeVertex> vertices;
  std::vector<uint16_t> indices;
  for (int r = 0; r <= rows; ++r) {
    const float f = float(r) / rows;
    for (float x : {-halfWidth, halfWidth}) vertices.push_back({x, 0, f * height, 0, -1, 0, x > 0 ? 1.f : 0.f, 1 - f, 0.5f, 0.5f});
    if (r == 0) continue;
    const uint16_t a = uint16_t(2 * (r - 1)), b = uint16_t(a + 1), c = uint16_t(a + 2), d = uint16_t(a + 3);
    for (uint16_t i : {a, c, b, b, c, d}) indices.push_back(i);
  }
  auto* g = scene.add_geomobject();
  g->mutable_object()->set_name(name);
  scenetest::SetMatrix(g->mutable_object(), local);
  auto* frame = g->add_meshframe();
  frame->set_time(0);
  auto* m = frame->add_mesh();
  m->set_materialname(material);
  m->set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2);
  m->set_numvertices(static_cast<int>(vertices.size()));
  m->set_vertices(scenetest::Bytes(vertices.data(), vertices.size() * sizeof(TreeVertex)));
  m->set_numindices(static_cast<int>(indices.size()));
  m->set_indices(scenetest::Bytes(indices.data(), indices.size() * 2));
  return g;
}

// A leaves effect of the tests: named name, for materials of exactly the map given, its colour
// texture unlit and alpha tested. With bSway its vertex shader sways the vertices by the six
// leaves variables and the material's "Time" as the leaves programs do; without it the shader
// declares none of them.
inline std::string LeavesEffect(const std::string& name, const std::string& map, bool bSway) {
  const std::string sway = R"(
  float4 a = waveDirx * i.Position.x + waveDiry * i.Position.y + Time.x * waveSpeed;
  float4 angle = (frac(a) * 1.07 - 0.5) * 6.28318531;
  float4 a2 = angle * angle;
  float4 w = angle + angle * a2 * (-0.16161616 + a2 * (0.0083333 + a2 * (-0.00019841 + a2 * 0.0000027557)));
  float fall = (1 - i.TexCoord0.y) * (1 - i.TexCoord0.y);
  p += float3(dot(w, waveDistortx), dot(w, waveDistorty), dot(w, waveDistortz)) * fall;)";
  std::string constants = R"(<VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>)";
  if (bSway)
    for (const char* v : {"Time", "waveDistortx", "waveDistorty", "waveDistortz", "waveDirx", "waveDiry", "waveSpeed"})
      constants += std::string(R"(<VertexShaderConstant Type="Float4" Value="Variable:)") + v + R"("/>)";
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Effect><Name>)" + name + "</Name><Condition><Texture>" + map + R"(</Texture></Condition>
<Technique><Name>T</Name><Pass>
<RenderState State="AlphaTestEnable" Value="TRUE"/>
<RenderState State="AlphaFunc" Value="GreaterEqual"/>
<RenderState State="CullMode" Value="None"/>
)" + constants + R"(
<VertexShader><Declaration><Stream>
<Register Number="0" Type="FLOAT3" Semantics="Position"/>
<Register Number="1" Type="FLOAT3" Semantics="Normal"/>
<Register Number="2" Type="FLOAT2" Semantics="TexCoord"/>
<Register Number="3" Type="FLOAT2" Semantics="TexCoord"/>
</Stream></Declaration>
<Code Type="HLSL" Profile="vs_3_0" Entry="main"><![CDATA[
struct VS_INPUT { float3 Position : POSITION; float3 Normal : NORMAL; float2 TexCoord0 : TEXCOORD0; float2 TexCoord1 : TEXCOORD1; };
struct VS_OUTPUT { float4 Position : POSITION; float4 Diffuse : COLOR0; float2 TexCoord : TEXCOORD0; };
VS_OUTPUT main(VS_INPUT i)
{
  VS_OUTPUT o;
  float3 p = i.Position;)" + (bSway ? sway : std::string()) + R"(
  o.Position = mul(float4(p, 1), WorldViewProjectionMatrix);
  o.Diffuse = float4(1, 1, 1, 1);
  o.TexCoord = i.TexCoord0;
  return o;
}
]]></Code></VertexShader>
<Stage>
<TextureStageState State="ColorOp" Value="SelectArg1"/>
<TextureStageState State="ColorArg1" Value="Texture"/>
<TextureStageState State="AlphaOp" Value="SelectArg1"/>
<TextureStageState State="AlphaArg1" Value="Texture"/>
<Texture Value="Variable:)" + map + R"("/>
</Stage>
</Pass></Technique></Effect>
)";
}

// The effect manager over the program's shipped catalogue (its resources) and the definitions
// written into a folder: the tests' leaves effects beside the shipped ones.
class LeavesEffects {
 public:
  explicit LeavesEffects(const std::filesystem::path& dir) {
    m_disk.SetPath(dir.string());
    m_catalogue.AddStorage(&Storage::GetMainStorage().GetResourceStorage(), false);
    m_catalogue.AddStorage(&m_disk, true);
    ReleaseEffectManager();
    GetEffectManager(m_catalogue);
  }
  ~LeavesEffects() { ReleaseEffectManager(); }  // it reads through the storages below
  LeavesEffects(const LeavesEffects&) = delete;
  LeavesEffects& operator=(const LeavesEffects&) = delete;

 private:
  Storage::CDiskStorage m_disk;
  Storage::CMetaStorage m_catalogue;
};

}  // namespace leavestest
