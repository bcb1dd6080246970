// Tangent frames of meshes: computed by the kit on first need, or read from the tangent cache
// when the switch is on and both files are sound.

#include "Graphics/Material.h"
#include "Scene/Scene.h"
#include "SceneFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace scenetest;

namespace {

// The cache folder is relative to the directory of the process's first read.
const bool g_inFreshDirectory = [] {
  // This runs during static initialisation, before a test can read the cache; a failed chdir is
  // reported by the assertion in SetUp.
  static const auto dir = fbtest::FreshDir("cwd");
  return chdir(dir.c_str()) == 0;
}();

// Three columns of two vertices with u running 0, 1, 0: the middle column splits.
ScenePack::Mesh* AddStrip(ScenePack::MeshFrame* frame, const std::string& material, int fvf, float z = 0,
                          float normalZ = 1) {
  struct V {
    float x, y, z, nx, ny, nz;
    D3DCOLOR c;
    float u, v;
  };
  std::vector<V> vs;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) vs.push_back({float(c), float(r), z, 0, 0, normalZ, 0xFF00FF00, c == 1 ? 1.0f : 0.0f, 1.0f - r});
  std::string bytes;
  for (const V& v : vs) {
    // Position and normal take 24 bytes, the optional colour 4 and the texture coordinates 8, so a
    // vertex is 32 bytes, or 36 with colour. The order is the one Direct3D sets for these format
    // flags.
    bytes += Bytes(&v, 24);
    if (fvf & D3DFVF_DIFFUSE) bytes += Bytes(&v.c, 4);
    bytes += Bytes(&v.u, 8);
  }
  // Vertex 2c + r stands in column c and row r. Vertices 2 and 3 belong to both quads; u rises
  // with x in the first and falls in the second, so their tangents point opposite ways and cannot
  // be shared.
  const std::vector<uint16_t> indices{0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5};
  auto* m = frame->add_mesh();
  m->set_materialname(material);
  m->set_vertexformat(fvf);
  m->set_numvertices(6);
  m->set_vertices(bytes);
  m->set_numindices(12);
  m->set_indices(Bytes(indices.data(), 24));
  return m;
}

// SetUp writes a scene with a slab and four strips that differ in one property each, and removes
// the slab's cache files so that a test starts without them. A test then loads the scene, takes a
// mesh and calls PrepareTangentSpace, after which the mesh's buffers can be inspected.
struct TangentSpace : SceneFixture {
  void SetUp() override {
    ASSERT_TRUE(g_inFreshDirectory);
    SceneFixture::SetUp();
    std::filesystem::create_directories("Tangents");
    std::filesystem::remove("Tangents/Slab0.mend");
    std::filesystem::remove("Tangents/Slab0.tbn");
    ScenePack::Scene s;
    AddGeom(s, "Slab", "", Translation(0, 0, 0), "Bumpy");
    const int fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
    for (const char* name : {"Strip", "Coloured", "Flat", "Moving"}) {
      auto* g = s.add_geomobject();
      g->mutable_object()->set_name(name);
      auto* frame = g->add_meshframe();
      frame->set_time(0);
      const bool coloured = name == std::string("Coloured");
      AddStrip(frame, "Bumpy", coloured ? fvf | D3DFVF_DIFFUSE : fvf, 0, name == std::string("Flat") ? 0.0f : 1.0f);
      if (name == std::string("Moving")) {
        // The second frame lies at z = 1 and time 1000, against z = 0 at time 0, so the blend
        // between them can be read from z.
        auto* second = g->add_meshframe();
        second->set_time(1000);
        AddStrip(second, "Bumpy", fvf, 1);
      }
    }
    Write(s, "tangents.sss");
  }
  void TearDown() override {
    // The switch is global; it is put back here so that a test that turned it on does not change
    // the next one.
    g_bUseTangentCache = false;
    SceneFixture::TearDown();
  }
  std::unique_ptr<Scene> Load() {
    auto scene = std::make_unique<Scene>(device);
    // The material is added before the file is loaded and carries the name the file's meshes refer
    // to. Its effect pattern equals the name of the folder that holds the cache files.
    auto* bumpy = new Material;
    bumpy->m_name = "Bumpy";
    bumpy->m_effect.m_effectPattern = "Tangents";
    scene->AddMaterial(bumpy);
    scene->LoadSceneFile("tangents.sss", nullptr);
    return scene;
  }
  static void WriteWords(const char* path, const std::vector<std::uint32_t>& words) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), words.size() * 4);
  }
  // One record is eight floats, 32 bytes, the same size a vertex takes in the tangent buffer.
  static void WriteFrames(const char* path, size_t n, float value) {
    const std::vector<float> frames(n * 8, value);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(frames.data()), frames.size() * 4);
  }
  static const float* Frames(const Mesh& mesh) { return static_cast<const float*>(mesh.m_pTangentBuffer->Lock(false)); }
};

}  // namespace

TEST_F(TangentSpace, TheKitSplitsTheMirrorLineAndKeepsTheMeshWhole) {
  auto scene = Load();
  Mesh& strip = *scene->FindGeomObject("Strip")->m_meshes[0];
  const std::vector<std::uint8_t> before = *strip.m_pVertexData;
  strip.PrepareTangentSpace();
  ASSERT_EQ(strip.m_nVertexCount, 8u);  // the two middle vertices split
  EXPECT_EQ(strip.m_nTriangleCount, 4u);
  ASSERT_EQ(strip.m_remap.size(), 8u);
  // m_remap[v] is the original vertex that new vertex v was copied from, so the 32 bytes of both
  // must agree.
  for (std::uint32_t v = 0; v < 8; ++v)
    EXPECT_EQ(std::memcmp(strip.m_pVertexData->data() + v * 32, before.data() + strip.m_remap[v] * 32, 32), 0) << v;
  EXPECT_EQ(strip.m_pIndexBuffer->GetSize(), 24u);
  const auto* indices = static_cast<const std::uint16_t*>(strip.m_pIndexBuffer->Lock(false));
  // Following a new index through the remap has to lead back to the original index; that shows the
  // triangles kept their corners and their order.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(strip.m_remap[indices[i]], (*strip.m_pIndexData)[i]) << i;
  const float* frames = Frames(strip);
  for (std::uint32_t v = 0; v < 8; ++v) {
    const float* t = frames + 8 * v;
    EXPECT_NEAR(std::fabs(t[0]), 1, 1e-5f) << v;  // along +u, which is +x or -x
    EXPECT_EQ(t[3], 1.0f);
  }

  // Colours in the vertices change nothing of the frames.
  Mesh& coloured = *scene->FindGeomObject("Coloured")->m_meshes[0];
  coloured.PrepareTangentSpace();
  ASSERT_EQ(coloured.m_nVertexCount, strip.m_nVertexCount);
  EXPECT_EQ(std::memcmp(Frames(coloured), frames, 8 * 32), 0);

  // A zero normal enters the kit as +z.
  Mesh& flat = *scene->FindGeomObject("Flat")->m_meshes[0];
  flat.PrepareTangentSpace();
  // With the normal along z both vectors of the frame lie in the xy plane, so their z components,
  // floats 2 and 6, are zero.
  EXPECT_NEAR(Frames(flat)[2], 0, 1e-6f);
  EXPECT_NEAR(Frames(flat)[6], 0, 1e-6f);
}

TEST_F(TangentSpace, VertexAnimationWritesSplitVerticesFromTheirSource) {
  auto scene = Load();
  GeomObject& moving = *scene->FindGeomObject("Moving");
  Mesh& mesh = *moving.m_meshes[0];
  // The split comes before the animation, which then has to fill eight vertices from frames that
  // store six.
  mesh.PrepareTangentSpace();
  ASSERT_EQ(mesh.m_nVertexCount, 8u);
  moving.StartMeshAnimation(0, 1000, 500, 0.0f, -1, false);
  moving.PreUpdate();
  const auto* data = static_cast<const std::uint8_t*>(mesh.m_pVertexBuffer->Lock(false));
  for (std::uint32_t v = 0; v < 8; ++v) {
    float p[3];
    std::memcpy(p, data + v * 32, 12);
    EXPECT_NEAR(p[2], 0.5f, 1e-6f) << v;
    // Integer division turns a source vertex into its column: sources 2 and 3 both give column 1.
    EXPECT_EQ(p[0], float(mesh.m_remap[v] / 2)) << v;  // the source's column
  }
}

TEST_F(TangentSpace, SoundCacheFilesAreUsedAndNoKitRuns) {
  // The words are the vertex count, the source of each vertex, the index count and the indices.
  // Here five vertices come from four, the fifth being a copy of vertex 3, and the last of the six
  // indices points to that copy.
  WriteWords("Tangents/Slab0.mend", {5, 0, 1, 2, 3, 3, 6, 0, 1, 2, 2, 1, 4});
  WriteFrames("Tangents/Slab0.tbn", 5, 7.0f);
  auto off = Load();
  Mesh& ignored = *off->FindGeomObject("Slab")->m_meshes[0];
  ignored.PrepareTangentSpace();  // the switch is off
  EXPECT_EQ(ignored.m_nVertexCount, 4u);
  // 7 marks values that came from the file, since no component of a computed unit vector exceeds
  // 1.
  EXPECT_NE(Frames(ignored)[0], 7.0f);

  g_bUseTangentCache = true;
  auto on = Load();
  Mesh& slab = *on->FindGeomObject("Slab")->m_meshes[0];
  const std::vector<std::uint8_t> before = *slab.m_pVertexData;
  slab.PrepareTangentSpace();
  ASSERT_EQ(slab.m_nVertexCount, 5u);
  EXPECT_EQ(slab.m_nTriangleCount, 2u);
  // Five records of eight floats make the 40 values.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Frames(slab)[i], 7.0f);
  EXPECT_EQ(std::memcmp(slab.m_pVertexData->data() + 4 * 32, before.data() + 3 * 32, 32), 0);
  const auto* indices = static_cast<const std::uint16_t*>(slab.m_pIndexBuffer->Lock(false));
  EXPECT_EQ(indices[5], 4u);
  EXPECT_EQ(Log().find("Tangent cache"), std::string::npos);
}

TEST_F(TangentSpace, MissingOrDamagedCacheFilesComputeAsWithoutThem) {
  g_bUseTangentCache = true;
  struct Case {
    const char* what;
    // The rows start from the sound file of the test above and break one thing: source 9 where the
    // mesh has four vertices, index 5 where the file has five, or nine indices announced with six
    // present.
    std::vector<std::uint32_t> mend;
    size_t frames;  // records in the .tbn; 99 writes none
    // A missing file is an ordinary state and leaves no log line; a damaged one is named in the
    // log.
    bool logged;
  } cases[] = {
      {"no .tbn", {5, 0, 1, 2, 3, 3, 6, 0, 1, 2, 2, 1, 4}, 99, false},
      {"source vertex out of range", {5, 0, 1, 2, 3, 9, 6, 0, 1, 2, 2, 1, 4}, 5, true},
      {"index out of range", {5, 0, 1, 2, 3, 3, 6, 0, 1, 2, 2, 1, 5}, 5, true},
      {"index count past the end", {5, 0, 1, 2, 3, 3, 9, 0, 1, 2, 2, 1, 4}, 5, true},
      {"too many vertices", {70000}, 5, true},
      {"frames of another count", {5, 0, 1, 2, 3, 3, 6, 0, 1, 2, 2, 1, 4}, 4, true},
      {"empty", {}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWords("Tangents/Slab0.mend", c.mend);
    // The file of the previous row is removed first, so the row that writes none really finds
    // none.
    std::filesystem::remove("Tangents/Slab0.tbn");
    if (c.frames != 99) WriteFrames("Tangents/Slab0.tbn", c.frames, 7.0f);
    auto scene = Load();
    Mesh& slab = *scene->FindGeomObject("Slab")->m_meshes[0];
    slab.PrepareTangentSpace();
    // Computed frames do not split the slab, so four vertices here mean that the five of the file
    // were not taken over, not even in part.
    EXPECT_EQ(slab.m_nVertexCount, 4u);
    EXPECT_EQ(slab.m_nTriangleCount, 2u);
    EXPECT_NEAR(Frames(slab)[0], 1.0f, 1e-5f);
    EXPECT_EQ(Log(true).find("Tangent cache Slab0: ") != std::string::npos, c.logged);
  }
}

// The mesh has 2 * 32767 = 65534 vertices, which 16-bit indices still reach. Splitting the 32765
// inner columns would add 65530 more, so the mesh must keep its vertices and indices, still
// receive one frame per vertex, and log why.
TEST_F(TangentSpace, ASplitPast16BitIndicesKeepsTheVerticesWhole) {
  // Two rows of columns whose u alternates 0, 1, 0, ...: every inner column splits.
  const int columns = 32767;
  struct V {
    float x, y, z, nx, ny, nz, u, v;
  };
  std::vector<V> vs;
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < 2; ++r) vs.push_back({float(c), float(r), 0, 0, 0, 1, float(c % 2), float(1 - r)});
  std::vector<uint16_t> indices;
  for (int c = 0; c + 1 < columns; ++c) {
    // The casts lose nothing: the last quad starts at 2 * 32765 = 65530 and its highest index is
    // 65533.
    const auto a = uint16_t(2 * c), b = uint16_t(a + 1), d = uint16_t(a + 2), e = uint16_t(a + 3);
    indices.insert(indices.end(), {a, b, d, d, b, e});
  }
  ScenePack::Mesh record;
  record.set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  record.set_numvertices(int(vs.size()));
  record.set_vertices(Bytes(vs.data(), vs.size() * sizeof(V)));
  record.set_numindices(int(indices.size()));
  record.set_indices(Bytes(indices.data(), indices.size() * 2));
  Mesh mesh;
  ASSERT_TRUE(mesh.ConstructFromScene(record, nullptr, nullptr, 0, false));
  mesh.PrepareTangentSpace();
  EXPECT_EQ(mesh.m_nVertexCount, vs.size());
  EXPECT_EQ(mesh.m_nTriangleCount, indices.size() / 3);
  EXPECT_EQ(mesh.m_pTangentBuffer->GetSize(), vs.size() * 32);
  const auto* written = static_cast<const uint16_t*>(mesh.m_pIndexBuffer->Lock(false));
  for (size_t i = 0; i < indices.size(); ++i) ASSERT_EQ(written[i], indices[i]) << i;
  EXPECT_NE(Log().find("more than 16-bit indices reach; frames not split"), std::string::npos);
}
