#pragma once
// Building ScenePack scenes: meshes in the 40-byte position/normal/two-UV layout wound as the
// renderer culls (clockwise seen from the visible side), objects, dummies, materials, cameras.

#include <cstdint>
#include <string>
#include <vector>

#include "Scene/Scene.pb.h"
#include "common/Vec.h"

namespace fbworld {

using fbgen::Vec3;

struct Vertex {
  Vec3 p, n;
  double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
};

// A triangle mesh under construction, at most 65535 vertices.
class MeshBuilder {
public:
  // Appends a vertex and returns its index.
  uint16_t Add(const Vertex& v);
  // Appends a triangle, ordering it so that it faces the side its vertex normals point to.
  void Tri(uint16_t a, uint16_t b, uint16_t c);
  // Two triangles a-b-c, a-c-d facing their normals.
  void Quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  // Appends another mesh's geometry.
  void Append(const MeshBuilder& other);
  size_t VertexCount() const { return m_vertices.size(); }
  bool Empty() const { return m_indices.empty(); }
  const std::vector<Vertex>& Vertices() const { return m_vertices; }
  std::vector<Vertex>& Vertices() { return m_vertices; }
  const std::vector<uint16_t>& Indices() const { return m_indices; }

private:
  std::vector<Vertex> m_vertices;
  std::vector<uint16_t> m_indices;
};

// Row-vector 4x4 matrix, rows x axis, y axis, z axis, translation.
struct Matrix {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
Matrix Translation(Vec3 t);
// Rows right, up, back and position, as cameras and lights carry them.
Matrix FromRows(Vec3 r0, Vec3 r1, Vec3 r2, Vec3 pos);
// Rotation by angle about the local axis (0 x, 1 y, 2 z), right-handed, then translation t.
Matrix RotationAxis(int axis, double angle, Vec3 t = {});
// The camera pose at pos looking toward target with +Z up.
Matrix LookAt(Vec3 pos, Vec3 target);

struct MapSpec {
  std::string type;     // "Diffuse", "Bump", ...
  std::string texture;  // resource name with extension
  int channel = 0;
  bool clamp = false;
};

struct MaterialSpec {
  std::string name;
  std::vector<MapSpec> maps;
  Vec3 diffuse{1, 1, 1};
  bool twoSided = false;
  int alphaRef = 0;
  std::string metadata;
  // An unbaked object's ambient against the open ground's sky fill: above 1 for the light the
  // sunlit ground throws back onto it.
  double fill = 1;
};

// Scene under construction; names are kept unique across every scene made by one builder run.
class SceneBuilder {
public:
  // Adds a material (texture sizes from the catalogue).
  void AddMaterial(const MaterialSpec& material);
  // A geometry object with one frame at 0; meshes are added with AddMesh.
  ScenePack::GeomObject* AddObject(const std::string& name, const Matrix& local, const std::string& parent = "");
  // A mesh-less geometry object at pos: a dummy.
  ScenePack::GeomObject* AddDummy(const std::string& name, Vec3 pos, const std::string& parent = "");
  // Adds mesh (split into 65535-vertex parts) with material to the object's first frame.
  void AddMesh(ScenePack::GeomObject* object, const std::string& material, const MeshBuilder& mesh);
  // Key frames every stepMs from 0; animTimeEnd is the last key.
  void SetKeys(ScenePack::ObjectProperties* object, const std::vector<Matrix>& keys, int stepMs);
  // A camera with key frames every stepMs and a left-handed perspective projection.
  void AddCamera(const std::string& name, const std::vector<Matrix>& keys, int stepMs, double fov);
  // The directional sun light.
  void AddSunLight(const std::string& name, Vec3 pos, Vec3 toSun, Vec3 colour);
  ScenePack::Scene& Scene() { return m_scene; }
  // Serialises the scene to path.
  void Write(const std::string& path) const;

private:
  void Claim(const std::string& name);
  ScenePack::Scene m_scene;
  static std::vector<std::string> s_names;
};

// Copies a matrix into a ScenePack matrix.
void SetMatrix(ScenePack::Matrix* out, const Matrix& m);
// Packs a mesh into a ScenePack mesh (FVF 0x212).
void FillMesh(ScenePack::Mesh* out, const std::string& material, const MeshBuilder& mesh);

}  // namespace fbworld
