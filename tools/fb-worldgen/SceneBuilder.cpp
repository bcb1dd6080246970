/*
 * Builds a scene in memory and writes it out as one serialised message. Geometry is collected in a
 * MeshBuilder, which settles the winding of its triangles from the vertex normals, and FillMesh
 * packs the result into raw bytes inside a scene object. Objects, cameras and lights pass their
 * name through Claim before anything is added, and their poses are row-vector matrices made by the
 * free functions here. An object has to exist before AddMesh can fill it, and Write comes last
 * because it saves whatever the scene holds at that moment.
 */
#include "SceneBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "common/Look.h"
#include "common/TextureCatalog.h"

namespace fbworld {

std::vector<std::string> SceneBuilder::s_names;

uint16_t MeshBuilder::Add(const Vertex& v) {
  // The highest index handed out is 65534, so the narrowing to 16 bits below never wraps.
  if (m_vertices.size() >= 65535) throw std::runtime_error("mesh over 65535 vertices");
  m_vertices.push_back(v);
  return static_cast<uint16_t>(m_vertices.size() - 1);
}

// The normals must be set before this call, as they decide the visible side. With corners (0,0,0),
// (1,0,0), (0,1,0) and normals +Z the cross product is +Z, so b and c are swapped. A zero dot
// product keeps the given order.
void MeshBuilder::Tri(uint16_t a, uint16_t b, uint16_t c) {
  const Vertex &A = m_vertices[a], &B = m_vertices[b], &C = m_vertices[c];
  Vec3 face = fbgen::Cross(B.p - A.p, C.p - A.p);
  // Visible triangles run clockwise from the front: their cross product points away.
  if (fbgen::Dot(face, A.n + B.n + C.n) > 0) std::swap(b, c);
  m_indices.insert(m_indices.end(), {a, b, c});
}

// The corners must go round the outline, since the split runs along the diagonal a-c; each half is
// wound on its own.
void MeshBuilder::Quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  Tri(a, b, c);
  Tri(a, c, d);
}

void MeshBuilder::Append(const MeshBuilder& other) {
  // Taken before the insert, because it is the offset that moves the other mesh's indices onto its
  // copied vertices. Triangles keep the winding they already have.
  uint16_t base = static_cast<uint16_t>(m_vertices.size());
  if (m_vertices.size() + other.m_vertices.size() > 65535) throw std::runtime_error("mesh over 65535 vertices");
  m_vertices.insert(m_vertices.end(), other.m_vertices.begin(), other.m_vertices.end());
  for (uint16_t i : other.m_indices) m_indices.push_back(static_cast<uint16_t>(base + i));
}

Matrix Translation(Vec3 t) {
  Matrix m;
  m.m[12] = t.x;
  m.m[13] = t.y;
  m.m[14] = t.z;
  return m;
}

Matrix FromRows(Vec3 r0, Vec3 r1, Vec3 r2, Vec3 pos) {
  Matrix m;
  Vec3 rows[4] = {r0, r1, r2, pos};
  for (int r = 0; r < 4; ++r) {
    m.m[r * 4 + 0] = rows[r].x;
    m.m[r * 4 + 1] = rows[r].y;
    m.m[r * 4 + 2] = rows[r].z;
    m.m[r * 4 + 3] = r == 3 ? 1 : 0;
  }
  return m;
}

// Each row is where a local axis ends up: axis 2 at 90 degrees sends x to (0,1,0) and y to
// (-1,0,0). Any axis other than 0 or 1 turns about z.
Matrix RotationAxis(int axis, double angle, Vec3 t) {
  double c = std::cos(angle), s = std::sin(angle);
  Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  if (axis == 0) {
    y = {0, c, s};
    z = {0, -s, c};
  } else if (axis == 1) {
    x = {c, 0, -s};
    z = {s, 0, c};
  } else {
    x = {c, s, 0};
    y = {-s, c, 0};
  }
  return FromRows(x, y, z, t);
}

// Looking along +Y gives right +X, up +Z and a third row of -Y. The target must not lie straight
// above or below pos, where the cross product with +Z vanishes and leaves no right vector.
Matrix LookAt(Vec3 pos, Vec3 target) {
  Vec3 forward = fbgen::Normalize(target - pos);
  Vec3 right = fbgen::Normalize(fbgen::Cross(forward, {0, 0, 1}));
  Vec3 up = fbgen::Cross(right, forward);
  return FromRows(right, up, -forward, pos);
}

void SetMatrix(ScenePack::Matrix* out, const Matrix& m) {
  // The values are a repeated field, so without clearing a second call would append 16 more
  // instead of replacing them.
  out->clear_values();
  for (double v : m.m) out->add_values(static_cast<float>(v));
}

void FillMesh(ScenePack::Mesh* out, const std::string& material, const MeshBuilder& mesh) {
  out->set_materialname(material);
  out->set_vertexformat(0x212);
  out->set_numvertices(static_cast<int>(mesh.VertexCount()));
  std::string bytes;
  bytes.reserve(mesh.VertexCount() * 40);
  for (const Vertex& v : mesh.Vertices()) {
    // Ten floats make the 40 bytes of a vertex; their order and the format code set above have to
    // change together.
    float f[10] = {static_cast<float>(v.p.x), static_cast<float>(v.p.y), static_cast<float>(v.p.z),
                   static_cast<float>(v.n.x), static_cast<float>(v.n.y), static_cast<float>(v.n.z),
                   static_cast<float>(v.u0),  static_cast<float>(v.v0),  static_cast<float>(v.u1),
                   static_cast<float>(v.v1)};
    bytes.append(reinterpret_cast<const char*>(f), sizeof f);
  }
  out->set_vertices(bytes);
  out->set_numindices(static_cast<int>(mesh.Indices().size()));
  out->set_indices(std::string(reinterpret_cast<const char*>(mesh.Indices().data()), mesh.Indices().size() * 2));
}

namespace {

void SetColour(ScenePack::Color* c, double r, double g, double b, double a = 1) {
  c->set_r(static_cast<float>(r));
  c->set_g(static_cast<float>(g));
  c->set_b(static_cast<float>(b));
  c->set_a(static_cast<float>(a));
}

}  // namespace

// The list is shared by all builders, so a name used in one scene is refused in the next. Material
// names do not pass through here.
void SceneBuilder::Claim(const std::string& name) {
  for (char ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') throw std::runtime_error("bad name " + name);
  if (std::find(s_names.begin(), s_names.end(), name) != s_names.end()) throw std::runtime_error("duplicate " + name);
  s_names.push_back(name);
}

void SceneBuilder::AddMaterial(const MaterialSpec& material) {
  ScenePack::Material* m = m_scene.add_material();
  m->set_name(material.name);
  SetColour(m->mutable_diffuse(), material.diffuse.x, material.diffuse.y, material.diffuse.z);
  // Ambient follows diffuse, scaled per channel by the ratio of the two ambient constants and then
  // by fill: diffuse 0.5, ratio 1.2 and fill 1.5 give 0.9.
  const Vec3 ambient = fbgen::Mul(material.diffuse, {fbgen::kAmbient.x / fbgen::kShippedAmbient.x,
                                              fbgen::kAmbient.y / fbgen::kShippedAmbient.y,
                                              fbgen::kAmbient.z / fbgen::kShippedAmbient.z}) *
                       material.fill;
  SetColour(m->mutable_ambient(), ambient.x, ambient.y, ambient.z);
  SetColour(m->mutable_specular(), 0, 0, 0);
  SetColour(m->mutable_emissive(), 0, 0, 0);
  m->set_power(0);
  m->set_twosided(material.twoSided);
  m->set_alpharef(material.alphaRef);
  for (const MapSpec& map : material.maps) {
    const fbgen::TextureInfo* info = fbgen::FindTexture(map.texture);
    if (!info) throw std::runtime_error("unknown texture " + map.texture);
    ScenePack::TextureMap* t = m->add_texturemap();
    t->set_typename_(map.type);
    t->set_addressmodes(map.clamp ? 40 : 0);
    t->set_texcoordchannel(map.channel);
    t->set_width(info->size);
    t->set_height(info->size);
    t->add_texture(map.texture);
  }
  if (!material.metadata.empty()) m->set_metadata(material.metadata);
}

// The returned object stays owned by the scene. Its single key at time 0 is a fixed pose, which
// SetKeys can later replace.
ScenePack::GeomObject* SceneBuilder::AddObject(const std::string& name, const Matrix& local, const std::string& parent) {
  Claim(name);
  ScenePack::GeomObject* g = m_scene.add_geomobject();
  ScenePack::ObjectProperties* o = g->mutable_object();
  o->set_name(name);
  if (!parent.empty()) o->set_parentname(parent);
  o->set_animtimestart(0);
  o->set_animtimeend(0);
  ScenePack::MatrixFrame* f = o->add_matrixframe();
  f->set_time(0);
  SetMatrix(f->mutable_matrix(), local);
  return g;
}

ScenePack::GeomObject* SceneBuilder::AddDummy(const std::string& name, Vec3 pos, const std::string& parent) {
  return AddObject(name, Translation(pos), parent);
}

void SceneBuilder::AddMesh(ScenePack::GeomObject* object, const std::string& material, const MeshBuilder& mesh) {
  // Returning before a frame is made leaves an object without triangles as a plain dummy. Later
  // calls add to frame 0, so one object can carry several materials.
  if (mesh.Empty()) return;
  ScenePack::MeshFrame* frame = object->meshframe_size() ? object->mutable_meshframe(0) : object->add_meshframe();
  frame->set_time(0);
  FillMesh(frame->add_mesh(), material, mesh);
}

// Needs at least one key. Five keys at 250 ms fall at 0 to 1000, and the end time is 1000, not
// 1250.
void SceneBuilder::SetKeys(ScenePack::ObjectProperties* object, const std::vector<Matrix>& keys, int stepMs) {
  object->clear_matrixframe();
  for (size_t i = 0; i < keys.size(); ++i) {
    ScenePack::MatrixFrame* f = object->add_matrixframe();
    f->set_time(static_cast<int>(i) * stepMs);
    SetMatrix(f->mutable_matrix(), keys[i]);
  }
  object->set_animtimestart(0);
  object->set_animtimeend(static_cast<int>(keys.size() - 1) * stepMs);
}

void SceneBuilder::AddCamera(const std::string& name, const std::vector<Matrix>& keys, int stepMs, double fov) {
  Claim(name);
  ScenePack::Camera* c = m_scene.add_camera();
  c->mutable_object()->set_name(name);
  SetKeys(c->mutable_object(), keys, stepMs);
  const double zn = 5, zf = 12000, aspect = 16.0 / 9.0;
  // The field of view is the full vertical angle in radians: 90 degrees gives ys 1 and xs 0.5625.
  // Depth maps 5 to 0 and 12000 to 1 after the divide by w, which m[11] fills with the view depth;
  // m[15] must be cleared because a Matrix starts as identity.
  double ys = 1 / std::tan(fov / 2), xs = ys / aspect;
  Matrix p;
  p.m[0] = xs;
  p.m[5] = ys;
  p.m[10] = zf / (zf - zn);
  p.m[11] = 1;
  p.m[14] = -zn * zf / (zf - zn);
  p.m[15] = 0;
  SetMatrix(c->mutable_projectionmatrix(), p);
}

void SceneBuilder::AddSunLight(const std::string& name, Vec3 pos, Vec3 toSun, Vec3 colour) {
  Claim(name);
  ScenePack::Light* l = m_scene.add_light();
  ScenePack::ObjectProperties* o = l->mutable_object();
  o->set_name(name);
  o->set_animtimestart(0);
  o->set_animtimeend(0);
  ScenePack::MatrixFrame* f = o->add_matrixframe();
  f->set_time(0);
  // Rows as for a camera looking along the light: the third row points back toward the sun.
  Matrix m = LookAt(pos, pos - toSun);
  SetMatrix(f->mutable_matrix(), m);
  l->set_type(ScenePack::Light::DIRECTIONAL);
  SetColour(l->mutable_diffuse(), colour.x, colour.y, colour.z);
  SetColour(l->mutable_specular(), colour.x, colour.y, colour.z);
  SetColour(l->mutable_ambient(), 0, 0, 0);
}

void SceneBuilder::Write(const std::string& path) const {
  // Serialising to memory first means a failure there leaves an existing file untouched. A file
  // that did not open also fails the check after the write.
  std::string bytes;
  if (!m_scene.SerializeToString(&bytes)) throw std::runtime_error("cannot serialise " + path);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace fbworld
