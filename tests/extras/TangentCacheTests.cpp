// The tangent cache written from meshes that computed their tangent space, and read back by the
// mesh's own reader and by the remap reader.

#include "../graphics/LogSince.h"
#include "../scene/SceneFixture.h"
#include "Graphics/Material.h"
#include "Platform/MeshMender.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Storage/TangentCacheStorage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace scenetest;
namespace fs = std::filesystem;

namespace {

// A grid of columns x rows vertices whose u alternates 0, 1, 0, ... by column: every inner
// column is a mirror line the kit splits.
void AddGrid(ScenePack::MeshFrame* frame, const std::string& material, int columns, int rows) {
  // Vertices are stored column by column, so vertex (c, r) has the index c * rows + r. There must
  // be at least two rows, since v divides by rows - 1. With 9 columns and 4 rows this gives 36
  // vertices, with v at 0, 1/3, 2/3 and 1.
  std::vector<PNVertex> vs;
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r)
      vs.push_back({float(c), float(r), 0.1f * float(c * r), 0, 0, 1, float(c % 2), float(r) / float(rows - 1)});
  std::vector<uint16_t> indices;
  for (int c = 0; c + 1 < columns; ++c)
    for (int r = 0; r + 1 < rows; ++r) {
      // The corners of one cell: a, its neighbour b in the next row, and d and e in the next
      // column. With 4 rows the first cell is 0, 1, 4, 5 and gives the triangles 0 1 4 and 4 1 5.
      // Indices are 16-bit, so a grid must stay within 65536 vertices.
      const auto a = uint16_t(c * rows + r), b = uint16_t(a + 1), d = uint16_t(a + rows), e = uint16_t(d + 1);
      indices.insert(indices.end(), {a, b, d, d, b, e});
    }
  AddMesh(frame, material, vs, indices);
}

// Reads the raw bytes without skipping white space. A file that cannot be opened gives an empty
// vector, so callers compare the content or check the size.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before. It does not create folders, so the Tangents folder must
// exist first, made by a cache write or by the test.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Lays the words out in the machine's own byte order, the same way the tests copy file bytes back
// into words, so small cache files can be written out as lists of numbers.
std::vector<std::uint8_t> Words(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// What a mesh holds of its tangent space.
struct TangentSpaceCopy {
  std::uint32_t vertices = 0, triangles = 0;
  std::vector<std::uint32_t> remap, indexList;
  std::vector<std::uint8_t> frames, vertexData, indexBuffer;
  // Copies the contents and keeps no pointers, so the result can outlive the mesh and its scene.
  // That lets a computed tangent space be compared with one from a later load.
  explicit TangentSpaceCopy(Mesh& mesh)
      : vertices(mesh.m_nVertexCount), triangles(mesh.m_nTriangleCount), remap(mesh.m_remap),
        indexList(mesh.m_indexList), vertexData(*mesh.m_pVertexData) {
    // A mesh without a stream of its own leaves frames empty, so comparing it with a framed mesh
    // fails.
    if (const auto& pFrames = mesh.OwnTangentStream()) {
      const auto* p = static_cast<const std::uint8_t*>(pFrames->Lock(false));
      frames.assign(p, p + pFrames->GetSize());
    }
    const auto* i = static_cast<const std::uint8_t*>(mesh.m_pIndexBuffer->Lock(false));
    indexBuffer.assign(i, i + mesh.m_pIndexBuffer->GetSize());
  }
  // Compares every member, so two equal copies agree on counts, lists, frames, reordered vertices
  // and index buffer alike.
  bool operator==(const TangentSpaceCopy&) const = default;
};

// Gives each test an empty working directory and a scene file of known meshes. Tests load that
// file again whenever they need an untouched mesh, since making the tangent space changes
// vertices, indices and counts in place.
struct TangentCache : SceneFixture {
  void SetUp() override {
    SceneFixture::SetUp();
    // The cache lives under the working directory: a fresh one per test.
    ASSERT_EQ(chdir(fbtest::FreshDir("cwd").c_str()), 0);
    ScenePack::Scene s;
    // Both objects get the same grid and material; only the name pattern set in Load makes the
    // second one use the alternate set.
    for (const char* name : {"Boulder", "AltBoulder"}) {
      auto* g = s.add_geomobject();
      g->mutable_object()->set_name(name);
      auto* frame = g->add_meshframe();
      frame->set_time(0);
      AddGrid(frame, "Bumpy", 9, 4);
    }
    // Rock1's mesh 2 and Rock's mesh 12 share the file name Rock12.
    auto* rock1 = s.add_geomobject();
    rock1->mutable_object()->set_name("Rock1");
    auto* frame = rock1->add_meshframe();
    frame->set_time(0);
    for (int m = 0; m < 3; ++m) AddGrid(frame, "Bumpy", 5, 3);
    auto* rock = s.add_geomobject();
    rock->mutable_object()->set_name("Rock");
    frame = rock->add_meshframe();
    frame->set_time(0);
    // Thirteen meshes, so that index 12 exists. Each has 4 vertices against the 15 of Rock1's 5 by
    // 3 grids, which is how a file written by the other object can be told apart.
    for (int m = 0; m < 13; ++m) AddMesh(frame, "Bumpy", Quad(1), {0, 1, 2, 2, 1, 3});
    AddGeom(s, "Pebble", "", Translation(0, 0, 0), "Plain");
    Write(s, "cache.sss");
  }
  void TearDown() override {
    // The switch is global and would otherwise carry over into the tests that run afterwards.
    g_bUseTangentCache = false;
    SceneFixture::TearDown();
  }
  std::unique_ptr<Scene> Load(bool readCache = false) {
    // Every load sets the switch both ways, so a plain Load() also turns reading off again after
    // an earlier Load(true).
    g_bUseTangentCache = readCache;
    auto scene = std::make_unique<Scene>(device);
    // Matches AltBoulder but not Boulder. The pattern and the materials are in place before the
    // scene file is loaded.
    scene->m_namePatterns.push_back("Alt.*");
    auto* bumpy = new Material;
    bumpy->m_name = "Bumpy";
    // This pattern is what separates the two materials: meshes with it get tangent frames, while
    // Pebble, using the plain one, gets none.
    bumpy->m_effect.m_effectPattern = "Tangents";
    scene->AddMaterial(bumpy);
    auto* plain = new Material;
    plain->m_name = "Plain";
    scene->AddMaterial(plain);
    scene->LoadSceneFile("cache.sss", nullptr);
    return scene;
  }
  // What was logged since the last call, without the time stamps.
  std::string Logged() { return TakeLogSince(logStart); }
  // The object must exist in the scene, as the lookup's result is used unchecked; a bad index
  // throws. The reference is valid only as long as the scene is.
  static Mesh& MeshOf(Scene& scene, const char* object, size_t index = 0) {
    return *scene.FindGeomObject(object)->m_meshes.at(index);
  }
  // Computes the mesh's tangent space in a scene of its own, writes its cache and returns what
  // the computation gave.
  TangentSpaceCopy WriteComputed(const char* object, BYTE set = 0, size_t index = 0) {
    // Loaded with reading off, so the frames are computed even if cache files already exist, and
    // those files are then replaced.
    auto scene = Load();
    Mesh& mesh = MeshOf(*scene, object, index);
    mesh.EnsureTangentSpace();
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(mesh.OwnTangentStream());
    mesh.WriteTangentCache(set);
    return TangentSpaceCopy(mesh);
  }
};

}  // namespace

TEST_F(TangentCache, WrittenFilesReadBackAsTheComputedTangentSpace) {
  const TangentSpaceCopy computed = WriteComputed("Boulder");
  const std::uint32_t V = computed.vertices, T = computed.triangles;
  // The grid has 9 * 4 = 36 source vertices; a larger count shows that vertices on the mirror
  // lines were duplicated.
  ASSERT_GT(V, 36u) << "the mirror lines split";
  // 8 by 3 cells of two triangles each, 48 in all: splitting adds vertices, not triangles.
  EXPECT_EQ(T, 8u * 3 * 2);
  ASSERT_EQ(computed.remap.size(), V);

  // The layout: V, the remap, I = 3T, the indices; the frames as the stream holds them.
  const auto mend = ReadFile("Tangents/Boulder0.mend");
  // Two count words make the 8 bytes, then come 4 bytes per remap entry and 12 per triangle for
  // its three indices.
  ASSERT_EQ(mend.size(), 8 + 4 * V + 12 * T);
  std::vector<std::uint32_t> words(mend.size() / 4);
  std::memcpy(words.data(), mend.data(), mend.size());
  EXPECT_EQ(words[0], V);
  // Word 0 is V, words 1 to V are the remap, word V + 1 is the index count and the indices start
  // at word V + 2.
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + 1, words.begin() + 1 + V), computed.remap);
  EXPECT_EQ(words[1 + V], 3 * T);
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + 2 + V, words.end()), computed.indexList);
  EXPECT_EQ(ReadFile("Tangents/Boulder0.tbn"), computed.frames);
  // A frame is eight floats, two sets of four, so 32 bytes per vertex.
  EXPECT_EQ(computed.frames.size(), 32u * V);
  EXPECT_FALSE(fs::exists("Tangents/Boulder0.mends"));

  // Read with the switch on: the same mesh, byte for byte.
  auto scene = Load(true);
  Mesh& read = MeshOf(*scene, "Boulder");
  read.EnsureTangentSpace();
  EXPECT_TRUE(TangentSpaceCopy(read) == computed);
  EXPECT_EQ(Log().find("Tangent cache"), std::string::npos) << Log();

  // And it is the file that gave the frames.
  auto frames = ReadFile("Tangents/Boulder0.tbn");
  // The equality above would also hold if the mesh had quietly computed its frames again. Changing
  // the first float to 7 in the file and finding it in the stream proves where the frames came
  // from.
  const float marker = 7.0f;
  std::memcpy(frames.data(), &marker, 4);
  WriteFile("Tangents/Boulder0.tbn", frames);
  auto marked = Load(true);
  Mesh& again = MeshOf(*marked, "Boulder");
  again.EnsureTangentSpace();
  EXPECT_EQ(static_cast<const float*>(again.m_pTangentBuffer->Lock(false))[0], marker);
}

TEST_F(TangentCache, TheAlternateSetHasItsOwnFiles) {
  {
    // Only the alternate stream may be filled for a flagged mesh; the primary one stays null, so
    // writing set 0 is refused and creates no folder.
    auto scene = Load();
    Mesh& alt = MeshOf(*scene, "AltBoulder");
    EXPECT_TRUE(alt.m_bAlternateSet);
    EXPECT_FALSE(MeshOf(*scene, "Boulder").m_bAlternateSet);
    alt.EnsureTangentSpace();
    EXPECT_EQ(alt.TangentStream(true), alt.m_pAlternateTangentBuffer.get());
    EXPECT_NE(alt.TangentStream(true), nullptr);
    EXPECT_EQ(alt.TangentStream(false), nullptr);
    alt.WriteTangentCache(0);  // the primary set has no frames here
    EXPECT_NE(Logged().find("Tangent cache of AltBoulder_mesh00: the set has no tangent frames, not written\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists("Tangents"));
  }
  const TangentSpaceCopy computed = WriteComputed("AltBoulder", 1);
  // The layout and sizes are those of the primary files; the added "s" in the extension is what
  // keeps the two sets apart.
  EXPECT_EQ(fs::file_size("Tangents/AltBoulder0.mends"), 8 + 4 * computed.vertices + 12 * computed.triangles);
  EXPECT_EQ(fs::file_size("Tangents/AltBoulder0.tbns"), 32 * computed.vertices);
  EXPECT_FALSE(fs::exists("Tangents/AltBoulder0.mend"));
  EXPECT_FALSE(fs::exists("Tangents/AltBoulder0.tbn"));

  // Primary files beside them, whose frames are marked: never read for this mesh.
  fs::copy_file("Tangents/AltBoulder0.mends", "Tangents/AltBoulder0.mend");
  // The size is right for the vertex count and each float reads as about 3.0, so nothing but the
  // choice of set keeps these frames out of the mesh.
  WriteFile("Tangents/AltBoulder0.tbn", std::vector<std::uint8_t>(32 * computed.vertices, 0x40));
  {
    auto scene = Load(true);
    Mesh& alt = MeshOf(*scene, "AltBoulder");
    alt.EnsureTangentSpace();
    EXPECT_TRUE(TangentSpaceCopy(alt) == computed);
  }
  // Without its own frames it computes, the primary pair still there.
  fs::remove("Tangents/AltBoulder0.tbns");
  // A set is usable only as a pair: the .mends file is still there, but without its frames the
  // mesh computes. A missing file is an ordinary case and not logged as a refusal.
  auto scene = Load(true);
  Mesh& alt = MeshOf(*scene, "AltBoulder");
  alt.EnsureTangentSpace();
  EXPECT_TRUE(TangentSpaceCopy(alt) == computed);
  EXPECT_EQ(Log().find("Tangent cache"), std::string::npos) << Log();
}

// A flagged mesh frames its second vertex set into its second stream and draws with that one;
// the kit's input comes from the set asked for.
TEST_F(TangentCache, TheAlternateSetIsFramedFromItsOwnVertices) {
  auto scene = Load();
  Mesh& plain = MeshOf(*scene, "Boulder");
  Mesh& alt = MeshOf(*scene, "AltBoulder");
  EXPECT_FALSE(plain.m_pAlternateVertexData);
  ASSERT_TRUE(alt.m_pAlternateVertexData);
  EXPECT_NE(alt.m_pAlternateVertexData, alt.m_pVertexData);
  EXPECT_EQ(*alt.m_pAlternateVertexData, *alt.m_pVertexData) << "the build starts it as a copy";

  // In the second set u runs straight across the grid: no mirror line, nothing to split.
  const std::uint32_t stride = alt.m_nVertexSize;
  // The loop below casts raw bytes to PNVertex, which is valid only while the mesh's stride equals
  // that struct's size.
  ASSERT_EQ(stride, sizeof(PNVertex));
  ASSERT_EQ(alt.m_nVertexCount, 36u);
  for (std::uint32_t v = 0; v < 36; ++v) {
    auto* p = reinterpret_cast<PNVertex*>(alt.m_pAlternateVertexData->data() + v * stride);
    // x runs from 0 to 8, so u now rises evenly from 0 to 1. Column 3, for instance, has 0.375
    // where the first set has 1.
    p->u = p->x / 8;
  }
  std::vector<platform::MenderVertex> first, second;
  alt.FillTangentInput(false, first);
  alt.FillTangentInput(true, second);
  ASSERT_EQ(first.size(), 36u);
  ASSERT_EQ(second.size(), 36u);
  // Only column 0 has the same u in both sets. A count above zero shows that the two inputs really
  // come from different vertices.
  int differ = 0;
  for (std::size_t v = 0; v < 36; ++v) {
    EXPECT_EQ(second[v].pos, first[v].pos);
    EXPECT_EQ(second[v].s, first[v].pos.x / 8) << v;
    differ += second[v].s != first[v].s;
  }
  EXPECT_GT(differ, 0);
  // The vector still holds 36 records from the call above, so this also shows that the output is
  // emptied when there is no second set.
  plain.FillTangentInput(true, second);
  EXPECT_TRUE(second.empty()) << "an unflagged mesh holds no second set";

  // Copies taken before the tangent space is made, because that step reorders both vertex sets in
  // place and the old order is needed for comparison.
  const std::vector<std::uint8_t> drawnBefore = *alt.m_pVertexData, secondBefore = *alt.m_pAlternateVertexData;
  alt.EnsureTangentSpace();
  plain.EnsureTangentSpace();
  EXPECT_FALSE(alt.m_pTangentBuffer);
  ASSERT_TRUE(alt.m_pAlternateTangentBuffer);
  EXPECT_FALSE(plain.m_pAlternateTangentBuffer);
  EXPECT_GT(plain.m_remap.size(), 36u) << "the first set splits at its mirror lines";
  ASSERT_EQ(alt.m_remap.size(), 36u) << "framed from the second set";
  ASSERT_EQ(alt.m_pAlternateTangentBuffer->GetSize(), 36u * 32);
  // Eight floats per vertex, so index 8 * v is the x component of vertex v's tangent.
  const auto* frames = static_cast<const float*>(alt.m_pAlternateTangentBuffer->Lock(false));
  for (std::size_t v = 0; v < 36; ++v) {
    EXPECT_NEAR(frames[8 * v], 1, 1e-4f) << "tangent along +x, where u grows";
    // Both sets follow the remap.
    EXPECT_EQ(std::memcmp(alt.m_pVertexData->data() + v * stride, drawnBefore.data() + alt.m_remap[v] * stride, stride), 0);
    // New vertex v must equal the old vertex remap[v]. If just one set were reordered, the shared
    // index buffer would pick the wrong vertices from the other.
    EXPECT_EQ(std::memcmp(alt.m_pAlternateVertexData->data() + v * stride,
                          secondBefore.data() + alt.m_remap[v] * stride, stride),
              0);
  }

  // Drops what was recorded earlier, so the draws examined below belong to this Render alone.
  platform::ClearRecordedCalls(device);
  alt.Render(device);
  std::vector<platform::RecordedCall> draws;
  for (const auto& call : *platform::RecordedCalls(device))
    if (call.kind == platform::RecordedCall::DrawIndexed) draws.push_back(call);
  // Without at least one draw the loop after it would check nothing and pass.
  ASSERT_FALSE(draws.empty());
  // Stream 1 carries the tangent frames, and a flagged mesh has to bind its alternate buffer
  // there.
  for (const auto& draw : draws) EXPECT_EQ(draw.streams[1].buffer, alt.m_pAlternateTangentBuffer->GetDeviceBuffer());
}

TEST_F(TangentCache, TruncatedOrForeignFilesAreRefusedAndTangentsComputed) {
  const TangentSpaceCopy computed = WriteComputed("Boulder");
  const auto mend = ReadFile("Tangents/Boulder0.mend"), tbn = ReadFile("Tangents/Boulder0.tbn");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> mend, tbn;
    const char* why;
  };
  // Takes the bytes by value, so the original stays whole for the other cases; n must not exceed
  // their size.
  auto cut = [](std::vector<std::uint8_t> bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
  };
  // Addresses the file by word: word 1 is the first remap entry and word 2 + V the first index.
  auto patched = [&](size_t word, std::uint32_t value) {
    auto bytes = mend;
    std::memcpy(bytes.data() + 4 * word, &value, 4);
    return bytes;
  };
  const std::uint32_t V = computed.vertices;
  // Each row breaks one rule and names the reason expected in the log. The bad values sit right at
  // the limits: source vertex 36 where 35 is the last, and index V where V - 1 is the last.
  const Case cases[] = {
      {"index list cut short", cut(mend, 4), tbn, "index count does not match its size"},
      {"remap cut short", cut(mend, mend.size() - 8), tbn, "shorter than its vertex count"},
      {"frames cut short", mend, cut(tbn, 32), "frame file does not match the vertex count"},
      {"bytes past the end", [&] { auto b = mend; b.resize(b.size() + 4); return b; }(), tbn,
       "index count does not match its size"},
      {"a source vertex past the mesh's", patched(1, 36), tbn, "a source vertex out of range"},
      {"an index past V", patched(2 + V, V), tbn, "an index out of range"},
      {"a split triangle", [&] {
         // One index is dropped and the stored count lowered to 3T - 1 = 143, so count and size
         // agree; just the rule that indices come in threes is broken.
         auto b = cut(mend, 4);
         const std::uint32_t I = 3 * computed.triangles - 1;
         std::memcpy(b.data() + 4 * (1 + V), &I, 4);
         return b;
       }(), tbn, "index count does not match its size"},
      {"no vertices", Words({0, 0}), {}, "vertex count out of range"},
      {"not a cache file", std::vector<std::uint8_t>(4 * 13, 'x'), tbn, "vertex count out of range"},
  };
  // Discards what has been logged so far, so that the exact comparison in the loop sees a single
  // case's line.
  Logged();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are rewritten each time, because a case may have damaged either one and the next
    // case relies on the other being intact.
    WriteFile("Tangents/Boulder0.mend", c.mend);
    WriteFile("Tangents/Boulder0.tbn", c.tbn);
    auto scene = Load(true);
    Mesh& mesh = MeshOf(*scene, "Boulder");
    mesh.EnsureTangentSpace();
    // A refused file must leave no trace: the mesh has to end up exactly as if no cache had
    // existed.
    EXPECT_TRUE(TangentSpaceCopy(mesh) == computed);
    EXPECT_EQ(Logged(), std::string("Tangent cache Boulder0: ") + c.why + ", tangents computed\n");
  }

  // Rock1's mesh 2 writes Rock12, which Rock's mesh 12 (a quad of 4 vertices) cannot take.
  WriteComputed("Rock1", 0, 2);
  // The file name is the object's name followed directly by the mesh index, so "Rock1" with 2 and
  // "Rock" with 12 give the same name.
  ASSERT_TRUE(fs::exists("Tangents/Rock12.mend"));
  // The reference is computed with reading off, so the foreign file already on disk cannot
  // influence it.
  const TangentSpaceCopy quad = [&] {
    auto plain = Load();
    Mesh& m = MeshOf(*plain, "Rock", 12);
    m.EnsureTangentSpace();
    return TangentSpaceCopy(m);
  }();
  Logged();
  auto scene = Load(true);
  Mesh& rock = MeshOf(*scene, "Rock", 12);
  rock.EnsureTangentSpace();
  EXPECT_TRUE(TangentSpaceCopy(rock) == quad);
  EXPECT_EQ(rock.m_nVertexCount, 4u);
  // The file is consistent in itself, so sizes and counts pass. It is refused because its remap
  // names source vertices beyond the quad's last one, 3.
  EXPECT_EQ(Logged(), "Tangent cache Rock12: a source vertex out of range, tangents computed\n");
}

TEST_F(TangentCache, TheRemapReaderTakesOnlyFilesThatFitTheMesh) {
  // The reader is given a bare name such as Other7.mend although the file lies in the Tangents
  // folder, so the storage is added before it is called.
  Storage::AddTangentCacheStorage();
  const TangentSpaceCopy computed = WriteComputed("Boulder");
  const auto mend = ReadFile("Tangents/Boulder0.mend");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool read;
  };
  // The words are V, V source vertices, the index count and the indices. The smallest sound file
  // has V = 3, sources 0, 1 and 35, the last vertex of the grid, and one triangle 2 1 0.
  const Case cases[] = {
      {"as written", mend, true},
      {"cut short", std::vector<std::uint8_t>(mend.begin(), mend.end() - 4), false},
      {"a source vertex past the mesh's", Words({3, 0, 1, 36, 3, 0, 1, 2}), false},
      {"an index past V", Words({3, 0, 1, 2, 3, 0, 1, 3}), false},
      {"a split triangle", Words({3, 0, 1, 2, 2, 0, 1}), false},
      {"too many vertices", Words({65537}), false},
      {"smallest sound file", Words({3, 0, 1, 35, 3, 2, 1, 0}), true},
      {"as many vertices as 16-bit indices reach", [] {
         // The upper limit: 65536 zero remap entries fill words 1 to 65536, the index count is at
         // word 65537 and the last of three indices, at word 65540, is 65535, the highest 16-bit
         // value.
         std::vector<std::uint32_t> words(1 + 65536 + 1 + 3, 0);
         words[0] = 65536;
         words[65537] = 3;
         words[65540] = 65535;
         return Words(words);
       }(), true},
  };
  Logged();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The name belongs to no object in the scene: this reader takes the file it is told to, not
    // the one derived from the mesh.
    WriteFile("Tangents/Other7.mend", c.bytes);
    auto scene = Load();
    Mesh& mesh = MeshOf(*scene, "Boulder");
    const std::uint32_t before = mesh.m_nVertexCount;
    EXPECT_EQ(mesh.ReadTangentRemap("Other7.mend"), c.read);
    if (c.read) {
      // An accepted file is decoded again here by its layout, so the lists in the mesh are
      // compared with the bytes and not with another reader's result.
      std::vector<std::uint32_t> words(c.bytes.size() / 4);
      std::memcpy(words.data(), c.bytes.data(), c.bytes.size());
      EXPECT_EQ(mesh.m_nVertexCount, words[0]);
      EXPECT_EQ(mesh.m_remap, std::vector<std::uint32_t>(words.begin() + 1, words.begin() + 1 + words[0]));
      EXPECT_EQ(mesh.m_indexList.size(), words[1 + words[0]]);
      EXPECT_EQ(Logged(), "");
    } else {
      // A refusal must come before the mesh is changed: the count stays and both lists remain
      // empty.
      EXPECT_EQ(mesh.m_nVertexCount, before);
      EXPECT_TRUE(mesh.m_remap.empty());
      EXPECT_TRUE(mesh.m_indexList.empty());
      // Searching backwards from position 0 matches only at the start, so this tests the prefix
      // and leaves the reason open.
      EXPECT_EQ(Logged().rfind("Tangent remap Other7.mend: ", 0), 0u);
    }
  }
  auto scene = Load();
  // A missing file returns false like a refused one, but without a log line.
  EXPECT_FALSE(MeshOf(*scene, "Boulder").ReadTangentRemap("Missing0.mend"));
  EXPECT_EQ(Logged(), "");

  // The remap writer writes the lists as they are, wherever it is told.
  Mesh& mesh = MeshOf(*scene, "Boulder");
  // The lists are set by hand on a mesh without tangent frames, which shows that this writer
  // depends on the lists alone.
  mesh.m_remap = computed.remap;
  mesh.m_indexList = computed.indexList;
  // Backslashes in the path are taken as folder separators. The result must match, byte for byte,
  // the file the cache writer made from the same lists.
  mesh.WriteTangentRemap("Tangents\\Copy3.mend");
  EXPECT_EQ(ReadFile("Tangents/Copy3.mend"), mend);
  mesh.WriteTangentRemap("NoSuchFolder\\Copy3.mend");  // nothing, and no folder made
  EXPECT_FALSE(fs::exists("NoSuchFolder"));
}

TEST_F(TangentCache, SetsThatCannotBeReadBackAreNotWritten) {
  struct Case {
    const char* what;
    std::function<void(Mesh&)> change;
    const char* why;
  };
  // The inner lambda captures the name by value, since it is called long after the outer one has
  // returned.
  auto named = [](std::string name) { return [name](Mesh& m) { m.GetOwner()->m_name = name; }; };
  const char* const badName = "the object's name cannot be a cache file's";
  // Each change is applied to a mesh whose tangent space is complete, so the altered detail is the
  // reason for the refusal. The 1009 letters make 9 + 1009 + 6 = 1024 bytes of path, one past the
  // bound.
  const Case cases[] = {
      {"a separator in the name", named("Cliff/Top"), badName},
      {"a backslash in the name", named("..\\Effects\\A"), badName},
      {"a drive in the name", named("C:Top"), badName},
      {"a path past 1023 bytes", named(std::string(1009, 'a')), "the path is too long"},
      {"more vertices than 16-bit indices reach",
       [](Mesh& m) {
         // List and count are raised together, so they still agree with each other and the 16-bit
         // limit is what the mesh runs into.
         m.m_remap.resize(65537);
         m.m_nVertexCount = 65537;
       },
       "more vertices than 16-bit indices reach"},
      {"a vertex count the lists disagree with", [](Mesh& m) { m.m_nVertexCount -= 1; },
       "lists and frames do not match the vertex count"},
      {"frames short of the vertex count",
       [](Mesh& m) {
         // The replacement keeps the layout of two four-float sets but is too small for the more
         // than 36 vertices of the split grid.
         m.m_pTangentBuffer = CVertexBufferManager::Instance()->CreateBuffer(
             32, D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1), D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
             false, "short");
       },
       "lists and frames do not match the vertex count"},
  };
  Logged();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto scene = Load();
    Mesh& mesh = MeshOf(*scene, "Boulder");
    mesh.EnsureTangentSpace();
    // Comes after the tangent space is made and before the write; made earlier, the change could
    // be undone or alter the computation itself.
    c.change(mesh);
    mesh.WriteTangentCache(0);
    // The refusals have to happen before anything is created on disk.
    EXPECT_FALSE(fs::exists("Tangents")) << "not even the folder";
    EXPECT_NE(Logged().find(std::string(": ") + c.why + ", not written\n"), std::string::npos);
  }

  // The longest name the bound lets through is tried (the file system may still refuse it).
  {
    auto scene = Load();
    Mesh& mesh = MeshOf(*scene, "Boulder");
    mesh.EnsureTangentSpace();
    mesh.GetOwner()->m_name = std::string(1008, 'a');  // "Tangents\\" + 1008 + "0.mend" is 1023 bytes
    mesh.WriteTangentCache(0);
    EXPECT_EQ(Logged().find("not written"), std::string::npos);
    // This write may have created the folder, and the checks below expect none.
    fs::remove_all("Tangents");
  }

  // Meshes without tangent space leave nothing at all, not even a log line.
  auto scene = Load();
  Mesh& pebble = MeshOf(*scene, "Pebble");
  pebble.EnsureTangentSpace();  // its technique reads no tangent stream
  EXPECT_FALSE(pebble.m_pTangentBuffer);
  EXPECT_TRUE(pebble.m_remap.empty());
  pebble.WriteTangentCache(0);
  // Its material does use tangents, but EnsureTangentSpace was not called, so it has no more to
  // write than Pebble.
  Mesh& untouched = MeshOf(*scene, "Boulder");
  untouched.WriteTangentCache(0);
  EXPECT_FALSE(fs::exists("Tangents"));
  EXPECT_EQ(Logged(), "");
}

TEST_F(TangentCache, EnsureTangentSpaceMakesTheFramesOnce) {
  auto scene = Load();
  Mesh& mesh = MeshOf(*scene, "Boulder");
  Material* material = mesh.m_pMaterial;
  // Makes sure the later check means something: the material must still be unprepared before the
  // first call.
  ASSERT_TRUE(material->m_bDirty);
  mesh.EnsureTangentSpace();
  EXPECT_FALSE(material->m_bDirty);  // prepared first
  ASSERT_TRUE(mesh.m_pTangentBuffer);
  const CManagedVertexBuffer* first = mesh.m_pTangentBuffer.get();
  const std::uint32_t vertices = mesh.m_nVertexCount;
  // A second call must not split the already split vertices again; the same buffer and the same
  // vertex count show that it did nothing.
  mesh.EnsureTangentSpace();
  EXPECT_EQ(mesh.m_pTangentBuffer.get(), first);
  EXPECT_EQ(mesh.m_nVertexCount, vertices);
  EXPECT_EQ(mesh.GetOwner(), scene->FindGeomObject("Boulder"));
}

// The kit's input has one record per vertex of the tangent space: the remap's sources after a
// remap read by name, the split vertices once the tangent space is made.
TEST_F(TangentCache, TheTangentInputFollowsTheRemap) {
  auto same = [](const platform::MenderVertex& a, const platform::MenderVertex& b) {
    return a.pos == b.pos && a.normal == b.normal && a.s == b.s && a.t == b.t;
  };
  // No cache is written before this in the test, and WriteFile does not make the folder itself.
  fs::create_directories("Tangents");
  // V = 4 with sources 35, 0, 35 and 7, then 6 indices for the triangles 0 1 2 and 1 2 3. Source
  // 35 occurs twice, as a split vertex would.
  WriteFile("Tangents/Other7.mend", Words({4, 35, 0, 35, 7, 6, 0, 1, 2, 1, 2, 3}));
  Storage::AddTangentCacheStorage();
  auto scene = Load();
  Mesh& mesh = MeshOf(*scene, "Boulder");
  std::vector<platform::MenderVertex> sources, records;
  mesh.FillTangentInput(false, sources);
  ASSERT_EQ(sources.size(), 36u);
  // If these two vertices were alike, mixing up the first records would go unnoticed.
  ASSERT_FALSE(same(sources[0], sources[35]));

  ASSERT_TRUE(mesh.ReadTangentRemap("Other7.mend"));
  mesh.FillTangentInput(false, records);
  ASSERT_EQ(records.size(), 4u);
  // Record i must be the source vertex that remap entry i names, so the 36 records shrink to 4,
  // with the first and third equal.
  const std::uint32_t read[4] = {35, 0, 35, 7};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(same(records[i], sources[read[i]])) << i;

  // The tangent space starts again from the 36 source vertices and not from the 4 records of the
  // remap read by name, so the new remap is longer than 36.
  mesh.EnsureTangentSpace();
  ASSERT_GT(mesh.m_remap.size(), sources.size()) << "the mirror lines split vertices";
  mesh.FillTangentInput(false, records);
  ASSERT_EQ(records.size(), mesh.m_remap.size());
  // The entries still refer to the original source order, although the mesh's own vertices have
  // been reordered by now.
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_TRUE(same(records[i], sources[mesh.m_remap[i]])) << i;
}

// A remap read by name makes the vertex count V, the vertex data staying the source's: tangents
// made afterwards, computed or from a cache that points past that data, come from the data.
TEST_F(TangentCache, ARemapReadByNameLeavesTheVertexDataTheSource) {
  Storage::AddTangentCacheStorage();
  const TangentSpaceCopy computed = WriteComputed("Boulder");
  // The largest file the reader accepts: it raises the vertex count to 65536 while the vertex data
  // still holds 36 vertices.
  std::vector<std::uint32_t> words(1 + 65536 + 1 + 3, 0);
  words[0] = 65536;
  words[65537] = 3;
  words[65540] = 65535;
  WriteFile("Tangents/Other7.mend", Words(words));
  for (const bool readCache : {false, true}) {
    SCOPED_TRACE(readCache ? "cache pointing past the data" : "computed");
    // Source 40000 is below the raised count of 65536 but far past the 36 vertices held. Checked
    // against the count it would pass and read beyond the data, so it must be checked against the
    // data.
    WriteFile("Tangents/Boulder0.mend", Words({3, 0, 1, 40000, 3, 0, 1, 2}));
    // The size fits three vertices, so the frame file gives no reason of its own for a refusal.
    WriteFile("Tangents/Boulder0.tbn", std::vector<std::uint8_t>(3 * 32, 0));
    auto scene = Load();
    Mesh& mesh = MeshOf(*scene, "Boulder");
    ASSERT_TRUE(mesh.ReadTangentRemap("Other7.mend"));
    EXPECT_EQ(mesh.m_nVertexCount, 65536u);
    // Set directly and after the remap is read, since Load would both set the switch and build a
    // new mesh.
    g_bUseTangentCache = readCache;
    Logged();
    mesh.EnsureTangentSpace();
    EXPECT_TRUE(TangentSpaceCopy(mesh) == computed);
    // With reading off the bad cache is not looked at, so nothing is logged; with it on, exactly
    // one refusal is, and both ways end in the same tangent space.
    EXPECT_EQ(Logged(), readCache ? "Tangent cache Boulder0: a source vertex out of range, tangents computed\n" : "");
  }
}
