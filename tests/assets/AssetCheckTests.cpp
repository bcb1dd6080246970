// Reads the generated landscape back and checks what the renderer's loaders rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "Scene/Scene.pb.h"
#include "TestRoot.h"
#include "common/Clearance.h"
#include "common/FarHills.h"
#include "common/GroundBudget.h"
#include "common/Look.h"
#include "common/TextureCatalog.h"
#include "common/WorldData.h"

namespace {

// Path of a generated asset in the build tree. The scenes, lists and world data that the tests
// check come from there, while the shipped tuning text and manifest come from the source tree
// through SourcePath.
std::filesystem::path Asset(const std::string& name) { return fbtest::BuildPath("generated/assets/" + name); }

// Binary mode keeps every byte as it is on disk: the scenes are binary, and the colour ramp test
// looks for "\r\n" itself. A file that cannot be opened gives an empty string, so the failure
// shows up in the caller's checks.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each scene is parsed once and kept for the whole run. A std::map does not move its entries when
// others are added, so the references given out here, and the pointers AllGeometry takes from
// them, outlive later loads. A scene that fails to parse is reported once and cached as it is.
const ScenePack::Scene& Load(const std::string& name) {
  static std::map<std::string, ScenePack::Scene> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    ScenePack::Scene scene;
    EXPECT_TRUE(scene.ParseFromString(ReadAll(Asset(name)))) << name;
    it = cache.emplace(name, std::move(scene)).first;
  }
  return it->second;
}

// Drops the "\r" of Windows line ends first and then empty lines, so a line holding only "\r" goes
// too and callers may read the first character without a check.
std::vector<std::string> Lines(const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(Asset(name)));
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) lines.push_back(l);
  }
  return lines;
}

// The skybox is left out, so tests that cover it as well name all four files themselves.
const char* const kSceneFiles[] = {"Fellbrook.SSS", "Train_01.SSS", "Butterflies.SSS"};

// Keyed by name alone across the three files: of two objects with one name the later would hide
// the earlier, which is why the name test asks for unique names. The pointers lead into Load's
// cache.
std::map<std::string, const ScenePack::GeomObject*> AllGeometry() {
  std::map<std::string, const ScenePack::GeomObject*> all;
  for (const char* f : kSceneFiles)
    for (const auto& g : Load(f).geomobject()) all[g.object().name()] = &g;
  return all;
}

bool HasMesh(const ScenePack::GeomObject& g) { return g.meshframe_size() > 0 && g.meshframe(0).mesh_size() > 0; }

struct V3 {
  double x, y, z;
};
// A vertex takes 40 bytes: the position at 0, the normal at 12 and the texture coordinates from
// 24. Vertex 2 with an offset of 12 is read from byte 92. The bytes are copied because a string
// need not be aligned for floats. The index is not checked here, so callers must keep it below the
// vertex count.
V3 Pos(const std::string& vertices, int i, int off = 0) {
  float f[3];
  std::memcpy(f, vertices.data() + i * 40 + off, 12);
  return {f[0], f[1], f[2]};
}

TEST(SceneFiles, ParseWholeWithoutEnvironmentOrEmbeddedImages) {
  for (const char* f : {"Fellbrook.SSS", "Train_01.SSS", "Butterflies.SSS", "Skybox.sss"}) {
    const ScenePack::Scene& s = Load(f);
    // True only when every required field of the message, at any depth, is set.
    EXPECT_TRUE(s.IsInitialized()) << f;
    EXPECT_FALSE(s.has_environment()) << f;
    EXPECT_EQ(s.textureimage_size(), 0) << f;
    EXPECT_GT(s.geomobject_size(), 0) << f;
  }
  // 24 << 20 is 25,165,824 bytes, or 24 MiB.
  EXPECT_LE(std::filesystem::file_size(Asset("Fellbrook.SSS")), 24u << 20);
}

TEST(SceneFiles, NamesArePlainAndUniqueAcrossTheMainScene) {
  std::set<std::string> seen;
  std::regex plain("[A-Za-z0-9_]+");
  // Geometry, cameras and lights of all three files go through one set, so a light may not repeat
  // the name of a mesh even in another file. Materials are checked for plain names only and may
  // recur between files.
  auto check = [&](const std::string& name) {
    EXPECT_TRUE(std::regex_match(name, plain)) << name;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    EXPECT_EQ(name.find("Occluder"), std::string::npos) << name;
  };
  for (const char* f : kSceneFiles) {
    const ScenePack::Scene& s = Load(f);
    for (const auto& g : s.geomobject()) check(g.object().name());
    for (const auto& c : s.camera()) check(c.object().name());
    for (const auto& l : s.light()) check(l.object().name());
    for (const auto& m : s.material()) {
      EXPECT_TRUE(std::regex_match(m.name(), plain)) << m.name();
      // rfind with position 0 can match only at the start, so this asks whether the name begins
      // with "Bump_". One such material is allowed.
      if (m.name().rfind("Bump_", 0) == 0) {
        EXPECT_EQ(m.name(), "Bump_window_01");
      }
    }
  }
}

TEST(SceneFiles, MeshesUseTheFortyByteLayoutWithinLimitsAndFaceTheirNormals) {
  for (const char* f : {"Fellbrook.SSS", "Train_01.SSS", "Butterflies.SSS", "Skybox.sss"}) {
    const ScenePack::Scene& s = Load(f);
    // Materials are looked up within the mesh's own file, so a mesh cannot lean on a material that
    // another scene defines.
    std::map<std::string, bool> twoSided;
    for (const auto& m : s.material()) twoSided[m.name()] = m.twosided();
    for (const auto& g : s.geomobject())
      for (const auto& frame : g.meshframe())
        for (const auto& mesh : frame.mesh()) {
          const std::string& name = g.object().name();
          ASSERT_TRUE(twoSided.count(mesh.materialname())) << name << " uses unknown " << mesh.materialname();
          EXPECT_EQ(mesh.vertexformat(), 0x212) << name;
          // The indices have 16 bits. With at most 65535 vertices the highest index is 65534, and
          // 65535 is left unused.
          EXPECT_LE(mesh.numvertices(), 65535) << name;
          // These size checks must end the test on failure: the copy below and each Pos call read
          // as many bytes as the counts promise.
          ASSERT_EQ(mesh.vertices().size(), static_cast<size_t>(mesh.numvertices()) * 40) << name;
          ASSERT_EQ(mesh.indices().size(), static_cast<size_t>(mesh.numindices()) * 2) << name;
          ASSERT_EQ(mesh.numindices() % 3, 0) << name;
          std::vector<uint16_t> idx(mesh.numindices());
          std::memcpy(idx.data(), mesh.indices().data(), mesh.indices().size());
          int wrong = 0;
          for (size_t t = 0; t < idx.size(); t += 3) {
            // Checked before the corners are read, as Pos would run past the end of the vertex
            // data.
            ASSERT_LT(std::max({idx[t], idx[t + 1], idx[t + 2]}), mesh.numvertices()) << name;
            // A two-sided triangle is drawn from either side, so its winding does not matter.
            if (twoSided[mesh.materialname()]) continue;
            V3 a = Pos(mesh.vertices(), idx[t]), b = Pos(mesh.vertices(), idx[t + 1]), c = Pos(mesh.vertices(), idx[t + 2]);
            V3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
            // The cross product of two edges, whose direction follows the winding. For (0,0,0),
            // (1,0,0), (0,1,0) it is (0,0,1). With normals along +z the sum n is (0,0,3), the dot
            // product is 3 and the triangle counts as wrong; with the last two corners swapped it
            // is -3 and passes.
            V3 cr{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            // The sum of the three vertex normals stands for the face's front. Only the sign of
            // the dot product is used, so it is not scaled to length 1. Triangles without area
            // give about 0 and pass.
            V3 n{0, 0, 0};
            for (int k = 0; k < 3; ++k) {
              V3 nk = Pos(mesh.vertices(), idx[t + k], 12);
              n = {n.x + nk.x, n.y + nk.y, n.z + nk.z};
            }
            // Counter-clockwise from the front would be culled: the face must point against n.
            if (cr.x * n.x + cr.y * n.y + cr.z * n.z > 1e-9) ++wrong;
          }
          EXPECT_EQ(wrong, 0) << name << " has triangles wound toward their normals";
        }
  }
}

// Ground textures tile every 96 units: mapped from above alone, a wall of a cutting or the
// escarpment would draw one texel out over its whole height.
TEST(SceneFiles, GroundTexturesKeepTheirScaleOnSteepGround) {
  // Counts steep edges so that the test cannot pass on flat ground alone.
  int steep = 0;
  for (const auto& g : Load("Fellbrook.SSS").geomobject()) {
    const std::string& name = g.object().name();
    if (name.rfind("Terrain_", 0) != 0 && name.rfind("Underwater_low_riverbed_", 0) != 0) continue;
    for (const auto& mesh : g.meshframe(0).mesh()) {
      std::vector<uint16_t> idx(mesh.numindices());
      std::memcpy(idx.data(), mesh.indices().data(), mesh.indices().size());
      // Starts far above any real ratio, so the first edge replaces it. The smallest ratio of the
      // mesh is what the check looks at.
      double worst = 1e9;
      for (size_t t = 0; t < idx.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
          int a = idx[t + k], b = idx[t + (k + 1) % 3];
          V3 pa = Pos(mesh.vertices(), a), pb = Pos(mesh.vertices(), b);
          V3 ta = Pos(mesh.vertices(), a, 24), tb = Pos(mesh.vertices(), b, 24);  // u0, v0 (and u1)
          double length = std::sqrt((pb.x - pa.x) * (pb.x - pa.x) + (pb.y - pa.y) * (pb.y - pa.y) + (pb.z - pa.z) * (pb.z - pa.z));
          // The distance in texture space times 96 is the length of ground the texture would cover
          // unstretched. An edge 30 units long across 0.25 of the texture maps to 24, a ratio of
          // 0.8. A vertical edge mapped from above would have a ratio of 0.
          double mapped = std::hypot(tb.x - ta.x, tb.y - ta.y) * 96;
          // An edge is steep when its rise is over 0.8 of its length, a slope of more than about
          // 53 degrees.
          if (std::fabs(pb.z - pa.z) > length * 0.8) ++steep;
          worst = std::min(worst, mapped / length);
        }
      EXPECT_GT(worst, 0.4) << name << ": a ground edge takes too little of its texture";
    }
  }
  EXPECT_GT(steep, 0) << "no steep ground edges to check";
}

double Dist(V3 a, V3 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

// One camera key in world space: where the eye is, which way it looks, and the camera and time
// that failure messages name.
struct Key {
  V3 eye, forward;
  std::string camera;
  int time;
};
std::vector<Key> AllCameraKeys() {
  std::vector<Key> keys;
  for (const auto& c : Load("Fellbrook.SSS").camera())
    for (const auto& f : c.object().matrixframe()) {
      // The 16 values hold the matrix row by row, so each row starts at a multiple of 4. The third
      // row points backwards, so forward is that row negated.
      const auto& v = f.matrix().values();
      // Rows: right, up, back, position.
      keys.push_back({{v[12], v[13], v[14]}, {-v[8], -v[9], -v[10]}, c.object().name(), f.time()});
    }
  return keys;
}

// The ground is drawn coarser where it is flat and where no camera comes near: it must still meet
// the terrain's height at every sample of its grid, within tools/common/GroundBudget.h's pixel
// seen from the nearest camera key's eye, and leave no crack (an edge that only one triangle
// uses, inside a piece, is a hole or a vertex lying on a neighbour's edge).
TEST(SceneFiles, GroundPiecesAreWatertightAndKeepToTheTerrain) {
  const fbgen::WorldData world = fbgen::LoadWorldData(Asset("world.bin").string());
  const std::vector<Key> keys = AllCameraKeys();
  ASSERT_FALSE(keys.empty());
  // Goes through every key, which is slow, so the sample loop asks only for points that stray
  // further than the flat bound.
  auto nearestEye = [&](V3 p) {
    double best = 1e18;
    for (const Key& k : keys) best = std::min(best, Dist(p, k.eye));
    return best;
  };
  int budgeted = 0;  // samples allowed to stray further than the flat blocks' bound
  struct Kind {
    const char* prefix;
    double step;    // of the full grid
    double within;  // how far the drawn ground may stray from the terrain
  } kinds[] = {{"Terrain_inner_", 4, 0.2}, {"Terrain_outer_", 16, 0.01}};
  int pieces = 0, coarser = 0;
  for (const auto& g : Load("Fellbrook.SSS").geomobject()) {
    const std::string& name = g.object().name();
    // Stays null for geometry that is no ground piece, which is then skipped. The prefix also
    // gives the grid step and the bound for the flat parts.
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
      if (name.rfind(k.prefix, 0) == 0) kind = &k;
    if (!kind) continue;
    ++pieces;
    const auto& mesh = g.meshframe(0).mesh(0);
    std::vector<uint16_t> idx(mesh.numindices());
    std::memcpy(idx.data(), mesh.indices().data(), mesh.indices().size());
    // The piece's outline seen from above, taken from its own vertices. Heights are left at 0
    // because only x and y are used.
    V3 lo{1e9, 1e9, 0}, hi{-1e9, -1e9, 0};
    for (int v = 0; v < mesh.numvertices(); ++v) {
      V3 p = Pos(mesh.vertices(), v);
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), 0};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), 0};
    }
    // A full grid has two triangles to a cell. A piece 256 units square with a step of 4 would
    // have 64 x 64 cells and 8192 triangles, and with fewer than that it counts as coarser.
    const long cells = std::lround((hi.x - lo.x) / kind->step) * std::lround((hi.y - lo.y) / kind->step);
    if (static_cast<long>(idx.size() / 3) < 2 * cells) ++coarser;

    // Edges by their end positions: vertices of different texture projections share positions.
    auto key = [](V3 p) { return std::make_pair(std::lround(p.x * 16), std::lround(p.y * 16)); };
    std::map<std::pair<std::pair<long, long>, std::pair<long, long>>, int> edges;
    for (size_t t = 0; t < idx.size(); t += 3)
      for (int k = 0; k < 3; ++k) {
        auto a = key(Pos(mesh.vertices(), idx[t + k])), b = key(Pos(mesh.vertices(), idx[t + (k + 1) % 3]));
        // minmax puts the two ends in order, so the neighbours' opposite directions along one edge
        // land in the same entry.
        ++edges[std::minmax(a, b)];
      }
    int open = 0;
    for (const auto& [edge, uses] : edges) {
      auto border = [&](std::pair<long, long> p) {
        return p.first == std::lround(lo.x * 16) || p.first == std::lround(hi.x * 16) || p.second == std::lround(lo.y * 16) ||
               p.second == std::lround(hi.y * 16);
      };
      // An edge on the outline may have a single user, because its neighbour belongs to another
      // piece. Both ends must lie on the outline and share an x or a y: an edge cut across a
      // corner has both ends there too, yet must still have two users.
      const bool alongBorder = border(edge.first) && border(edge.second) &&
                               (edge.first.first == edge.second.first || edge.first.second == edge.second.second);
      if (uses != 2 && !alongBorder) ++open;
    }
    EXPECT_EQ(open, 0) << name << " has edges used by other than two triangles";

    // Every grid sample under the piece, away from the inner square's rim (where the valley ground
    // bends to meet the ring's coarser grid), lies on a triangle at the terrain's height.
    int missed = 0, strayed = 0;
    // The small excess lets the last row in when rounding puts y a hair past the edge.
    // Neighbouring pieces thus both check their common border.
    for (double y = lo.y; y <= hi.y + 1e-3; y += kind->step)
      for (double x = lo.x; x <= hi.x + 1e-3; x += kind->step) {
        // The inner pieces use step 4, and only they skip the lines at 640 units from the centre.
        if (kind->step == 4 && (std::fabs(std::fabs(x) - 640) < 1e-3 || std::fabs(std::fabs(y) - 640) < 1e-3)) continue;
        bool found = false;
        for (size_t t = 0; t < idx.size() && !found; t += 3) {
          V3 a = Pos(mesh.vertices(), idx[t]), b = Pos(mesh.vertices(), idx[t + 1]), c = Pos(mesh.vertices(), idx[t + 2]);
          const double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
          // d is twice the triangle's area seen from above. Near 0 the triangle stands upright or
          // has no area, so it gives no single height at a point and the division would break
          // down.
          if (std::fabs(d) < 1e-9) continue;
          // Weights of the three corners at the sample, adding up to 1. For corners (0,0), (4,0),
          // (0,4) and the sample (1,1), d is 16 and the weights are 0.5, 0.25 and 0.25. A negative
          // weight means the sample lies outside. The slack of 1e-6 keeps samples on a shared edge
          // from falling between both triangles.
          const double wa = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
          const double wb = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
          const double wc = 1 - wa - wb;
          if (wa < -1e-6 || wb < -1e-6 || wc < -1e-6) continue;
          found = true;
          const double z = wa * a.z + wb * b.z + wc * c.z, h = world.HeightAt(static_cast<float>(x), static_cast<float>(y));
          const double off = std::fabs(z - h);
          // Close enough whatever the distance, so the search for this sample ends here. A larger
          // gap is measured against what the nearest camera key allows.
          if (off <= kind->within) break;
          const double budget = fbgen::GroundTolerance(nearestEye({x, y, h}));
          if (off > budget) ++strayed;
          ++budgeted;
        }
        if (!found) ++missed;
      }
    EXPECT_EQ(missed, 0) << name << ": grid samples with no ground over them";
    EXPECT_EQ(strayed, 0) << name << ": grid samples where the drawn ground leaves the terrain";
  }
  // The loop passes over names it does not know, so without this count a renamed or missing piece
  // would go unchecked.
  EXPECT_EQ(pieces, 25 + 40);
  EXPECT_GT(coarser, 12) << "the flat valley ground should take fewer triangles than its grid";
  EXPECT_GT(budgeted, 1000) << "the ground far from the cameras should be drawn coarser than the terrain's grid";
}

TEST(SceneFiles, MaterialsCarryTheirMapSetsAndCatalogueSizes) {
  std::map<std::string, std::vector<std::string>> exact = {
      {"Bump_window_01", {"Diffuse T_window.dds", "Bump N_window.dds", "EnvAlpha A_window.dds", "Light LM_window.dds"}},
      {"Water_pond", {"Alpha A_pond_edge.dds", "Bump T_pond_normal.dds"}},
      {"Foam_high", {"Diffuse T_foam.dds", "Alpha A_foam_high.dds", "Light LM_pond.dds"}},
      {"Foam_low", {"Diffuse T_foam.dds", "Alpha A_foam_low.dds", "Light LM_rapids.dds"}},
      {"Water_rapids",
       {"Diffuse T_water_diffuse.dds", "Bump T_water_normal.dds", "Environment EnvironmentWater.dds", "Light LM_rapids.dds"}},
      {"Terrain_valley",
       {"Diffuse T_rock_cliff.dds", "Diffuse2 T_grass_meadow.dds", "Diffuse3 T_earth_pebbles.dds", "Alpha LM_terrain_inner.dds",
        "Light LM_terrain_inner.dds"}},
      {"Train_loco_01", {"Diffuse T_train_loco_01.dds"}},
      {"Train_coach_01", {"Diffuse T_train_coach_01.dds"}},
      {"Train_loco_02", {"Diffuse T_train_loco_02.dds"}},
      {"Train_wagon_02", {"Diffuse T_train_wagon_02.dds"}},
      {"Sky_cube", {"Environment Sky_cube.dds"}},
  };
  // Any other kind of map fails, also on materials that the table above does not list.
  std::set<std::string> known = {"Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha", "Light", "DiffuseAlpha", "EnvAlpha"};
  int matched = 0;
  for (const char* f : {"Fellbrook.SSS", "Train_01.SSS", "Butterflies.SSS", "Skybox.sss"})
    for (const auto& m : Load(f).material()) {
      std::vector<std::string> maps;
      for (const auto& t : m.texturemap()) {
        EXPECT_TRUE(known.count(t.typename_())) << m.name() << " " << t.typename_();
        ASSERT_EQ(t.texture_size(), 1) << m.name();
        // The lookup must succeed before the size is read, so a texture outside the catalogue ends
        // the test.
        const fbgen::TextureInfo* info = fbgen::FindTexture(t.texture(0));
        ASSERT_NE(info, nullptr) << t.texture(0);
        EXPECT_EQ(t.width(), info->size) << t.texture(0);
        EXPECT_EQ(t.height(), info->size) << t.texture(0);
        EXPECT_TRUE(t.addressmodes() == 0 || t.addressmodes() == 40) << m.name();
        // Kind and file name in one string, in file order. The comparison with the table is
        // therefore strict about order as well as content.
        maps.push_back(t.typename_() + " " + t.texture(0));
      }
      auto it = exact.find(m.name());
      if (it != exact.end()) {
        EXPECT_EQ(maps, it->second) << m.name();
        ++matched;
      }
      // Finds a map whose kind starts with "DiffuseAlpha". "EnvAlpha" and plain "Alpha" do not
      // match, so those materials may be one-sided.
      bool cutout = std::find_if(maps.begin(), maps.end(), [](const std::string& s) { return s.rfind("DiffuseAlpha", 0) == 0; }) != maps.end();
      if (cutout) {
        EXPECT_TRUE(m.twosided()) << m.name();
      }
    }
  EXPECT_EQ(matched, static_cast<int>(exact.size()) + 1);  // Sky_cube is in two files
}

TEST(SceneFiles, DummiesHaveNoMeshesAndEmitterCurvesAreComplete) {
  auto all = AllGeometry();
  for (const auto& [name, g] : all)
    if (name.rfind("Dummy_", 0) == 0 || name.rfind("Emitter", 0) == 0 || name.rfind("Butterflyarea_", 0) == 0) {
      EXPECT_FALSE(HasMesh(*g)) << name;
    }
  // The number of curve points expected for emitters 1 to 8, read as points[e - 1].
  const int points[8] = {4, 3, 3, 3, 3, 3, 3, 2};
  for (int e = 1; e <= 9; ++e) {
    char main01[32];
    std::snprintf(main01, sizeof main01, "Emitter%02d_main01", e);
    // The loop runs one past the last emitter to make sure that no ninth one exists, and leaves
    // before it could read points[8].
    if (e == 9) {
      EXPECT_EQ(all.count(main01), 0u);
      break;
    }
    int n = 0;
    // A point counts only when all three of its objects exist: for emitter 1, point 2, these are
    // Emitter01_main02, Emitter01_vector01_02 and Emitter01_vector02_02. The first gap ends the
    // count, so a point missing in the middle also drops those after it.
    for (int i = 1;; ++i) {
      char a[32], b[32], c[32];
      std::snprintf(a, sizeof a, "Emitter%02d_main%02d", e, i);
      std::snprintf(b, sizeof b, "Emitter%02d_vector01_%02d", e, i);
      std::snprintf(c, sizeof c, "Emitter%02d_vector02_%02d", e, i);
      if (!all.count(a) || !all.count(b) || !all.count(c)) break;
      ++n;
    }
    EXPECT_EQ(n, points[e - 1]) << "emitter " << e;
    EXPECT_GE(n, 2);
  }
  for (const char* name : {"Sun_billboard_01", "Dummy_sun01", "Dummy_sound_river01", "Dummy_sound_waterfall01",
                           "Dummy_sound_train01", "Dummy_smoke01", "Dummy_smoke02", "Butterflyarea_center01",
                           "Butterflyarea_radius01", "Butterflyarea_height01", "Water_low_01", "Water_high_01",
                           "Water_high_foam_01", "Water_low_foam_01", "Water_rapids_01", "Abovewater_all_Skybox_01", "Train_01_01", "Train_02_01",
                           "Dummy_train_smoke_01_01", "Dummy_train_smoke_02_02"})
    EXPECT_EQ(all.count(name), 1u) << name;
  EXPECT_EQ(Load("Fellbrook.SSS").light_size(), 1);
  EXPECT_EQ(Load("Fellbrook.SSS").light(0).object().name(), "Sun_light01");
}

// The largest angle, in degrees, by which one of the three axis rows differs between two matrices.
// Lengths are divided out, so scale does not matter. A quarter turn about z moves the x and y rows
// by 90 and the z row by 0, which gives 90. About a slanting axis the result is smaller than the
// turn itself: 120 degrees about the diagonal swaps the axes and also gives 90.
double Turn(const ScenePack::Matrix& a, const ScenePack::Matrix& b) {
  double worst = 0;
  for (int r = 0; r < 3; ++r) {
    double d = 0, la = 0, lb = 0;
    for (int c = 0; c < 3; ++c) {
      d += a.values(r * 4 + c) * b.values(r * 4 + c);
      la += a.values(r * 4 + c) * a.values(r * 4 + c);
      lb += b.values(r * 4 + c) * b.values(r * 4 + c);
    }
    // Rounding can push the cosine of two equal rows just past 1, where acos would return NaN, so
    // it is clamped first.
    worst = std::max(worst, std::acos(std::clamp(d / std::sqrt(la * lb), -1.0, 1.0)));
  }
  return worst * 180 / 3.14159265358979;
}

// Checks the keys of one object. A failed ASSERT leaves only this helper, and the calling test
// goes on with the next object.
void CheckKeys(const ScenePack::ObjectProperties& o) {
  ASSERT_GE(o.matrixframe_size(), 1) << o.name();
  for (const auto& f : o.matrixframe()) ASSERT_EQ(f.matrix().values_size(), 16) << o.name();
  // One key means that the object does not move, so there is no grid to check.
  if (o.matrixframe_size() == 1) return;
  // The first two keys set the step that all the others must keep.
  int step = o.matrixframe(1).time() - o.matrixframe(0).time();
  EXPECT_EQ(o.matrixframe(0).time(), 0) << o.name();
  for (int i = 1; i < o.matrixframe_size(); ++i) {
    EXPECT_EQ(o.matrixframe(i).time() - o.matrixframe(i - 1).time(), step) << o.name();
    // The limit is 10 degrees from key to key, with a little room for rounding.
    EXPECT_LE(Turn(o.matrixframe(i - 1).matrix(), o.matrixframe(i).matrix()), 10.001) << o.name() << " key " << i;
  }
  EXPECT_EQ(o.animtimeend(), o.matrixframe(o.matrixframe_size() - 1).time()) << o.name();
}

TEST(SceneFiles, AnimatedObjectsUseOneGridAndTurnLittlePerKey) {
  for (const char* f : kSceneFiles) {
    for (const auto& g : Load(f).geomobject()) CheckKeys(g.object());
    for (const auto& c : Load(f).camera()) CheckKeys(c.object());
  }
  std::regex wheel("(UniqueID_85|Wheel).*");
  int wheels = 0;
  for (const auto& [name, g] : AllGeometry())
    if (std::regex_match(name, wheel)) {
      // CheckKeys accepts an object with a single key, so it cannot tell that a wheel stands
      // still. An end time other than 0 is asked for here.
      EXPECT_NE(g->object().animtimeend(), 0) << name;
      ++wheels;
    }
  EXPECT_GT(wheels, 20);
}

TEST(Cameras, FollowTheNameRuleInTwelveGroupsAndStayClear) {
  const ScenePack::Scene& s = Load("Fellbrook.SSS");
  ASSERT_EQ(s.camera_size(), 24);
  fbgen::WorldData world = fbgen::LoadWorldData(Asset("world.bin").string());
  // For "Camera10_r_0" group 1 is "10", group 2 "_r" and group 3 "0". A "c" with digits may
  // follow, and then any text. The checks below narrow this to "_r" and 0.
  std::regex rule(R"(Camera(\d+)(_[sr])?_(\d+)(c(\d+))?.*)");
  std::map<int, int> groups;
  for (const auto& c : s.camera()) {
    std::smatch m;
    const std::string& name = c.object().name();
    ASSERT_TRUE(std::regex_match(name, m, rule)) << name;
    EXPECT_EQ(m[2].str(), "_r") << name;
    EXPECT_EQ(std::stoi(m[3].str()), 0) << name;
    // Counts the cameras for each number, so 24 cameras must make 12 numbers with two cameras
    // each.
    ++groups[std::stoi(m[1].str())];
    EXPECT_EQ(c.object().animtimeend(), 30000) << name;
    EXPECT_EQ(c.object().matrixframe(1).time(), 100) << name;
    const auto& p = c.projectionmatrix();
    ASSERT_EQ(p.values_size(), 16);
    // Element 5 of a perspective matrix is 1 / tan(fov / 2) for the vertical angle, so this turns
    // it back into radians: about 2.21 gives 0.85. Element 0 is the same divided by the aspect
    // ratio, hence 16:9 from their quotient.
    double fov = 2 * std::atan(1 / p.values(5));
    EXPECT_NEAR(fov, std::stoi(m[1].str()) == 10 ? 0.75 : 0.85, 1e-4) << name;
    EXPECT_NEAR(p.values(5) / p.values(0), 16.0 / 9.0, 1e-4) << name;
    for (const auto& f : c.object().matrixframe()) {
      float x = f.matrix().values(12), y = f.matrix().values(13), z = f.matrix().values(14);
      // The terrain is asked for its height only inside this square. Further out the camera just
      // has to stay above -32, the limit that the next check sets everywhere.
      if (std::fabs(x) < 2040 && std::fabs(y) < 2040) {
        EXPECT_GE(z - world.HeightAt(x, y), 8.0f) << name << " at " << f.time();
      }
      EXPECT_GE(z, -40 + 8.0f) << name;
      // Up is +Z side: the camera never rolls.
      EXPECT_NEAR(f.matrix().values(2), 0.0f, 1e-4) << name;
    }
  }
  EXPECT_EQ(groups.size(), 12u);
  for (auto [g, n] : groups) EXPECT_EQ(n, 2) << "group " << g;
}

// A key of the shipped tuning text.
double ShippedKey(const std::string& key) {
  std::istringstream tuning(ReadAll(fbtest::SourcePath("resources/CONTROLFILE.txt")));
  for (std::string line; std::getline(tuning, line);) {
    // Splits the line at spaces into a name and a number. A "#" stays part of the name it is
    // written against, so a commented key is not found. The first line that matches wins, and text
    // after the number is ignored.
    std::istringstream in(line);
    std::string k;
    double v;
    if (in >> k >> v && k == key) return v;
  }
  // Fails the test but lets it run on with 0, so callers that divide by the value should check it
  // first.
  ADD_FAILURE() << key << " is not in the tuning text";
  return 0;
}

// Wheels turn at "Train.WheelAnimSpeed" x "Train.AnimSpeed" times their keys' rate, the train
// parts at "Train.AnimSpeed": at the shipped keys every wheel's rim keeps within 20 % of its
// part's cruising speed.
TEST(Trains, WheelRimsRunWithTheTrainAtTheShippedKeys) {
  const double anim = ShippedKey("Train.AnimSpeed"), wheel = ShippedKey("Train.WheelAnimSpeed");
  ASSERT_GT(anim, 0);
  const ScenePack::Scene& s = Load("Train_01.SSS");
  std::map<std::string, double> partSpeeds;  // world units per second while cruising
  std::regex part("Train_\\d+_\\d+");
  for (const auto& g : s.geomobject()) {
    const auto& o = g.object();
    if (!std::regex_match(o.name(), part)) continue;
    std::vector<double> speeds;
    for (int i = 1; i < o.matrixframe_size(); ++i) {
      const auto& a = o.matrixframe(i - 1).matrix();
      const auto& b = o.matrixframe(i).matrix();
      const double d = std::hypot(b.values(12) - a.values(12), b.values(13) - a.values(13), b.values(14) - a.values(14));
      // Key times are in milliseconds, and the animation speed scales the rate. Two units between
      // keys 100 ms apart at a speed of 0.5 give 2 / 0.1 x 0.5 = 10 units a second.
      speeds.push_back(d / ((o.matrixframe(i).time() - o.matrixframe(i - 1).time()) * 0.001) * anim);
    }
    ASSERT_FALSE(speeds.empty()) << o.name();
    std::sort(speeds.begin(), speeds.end());
    // The median of the sorted speeds stands for cruising, so a few keys where the train is slow
    // or at rest do not pull it down as they would a mean.
    partSpeeds[o.name()] = speeds[speeds.size() / 2];
  }
  ASSERT_GE(partSpeeds.size(), 2u);
  int wheels = 0;
  for (const auto& g : s.geomobject()) {
    const auto& o = g.object();
    if (o.name().rfind("Wheel", 0) != 0) continue;
    // The rim is compared with the part the wheel hangs under, so that part must have been
    // measured. Checking first also keeps the lookup below from adding a speed of 0.
    ASSERT_TRUE(partSpeeds.count(o.parentname())) << o.name() << " hangs under " << o.parentname();
    ASSERT_TRUE(HasMesh(g)) << o.name();
    const auto& mesh = g.meshframe(0).mesh(0);
    double radius = 0;  // the axle runs along local y
    for (int i = 0; i < mesh.numvertices(); ++i) {
      const V3 p = Pos(mesh.vertices(), i);
      // The vertex farthest from the local y axis gives the radius, whatever the wheel's width.
      radius = std::max(radius, std::hypot(p.x, p.z));
    }
    // One whole turn over the keys.
    const double turn = o.animtimeend() * 0.001 / (wheel * anim);
    // The length of the rim over the seconds for one turn: a radius of 1.5 turning once in 2
    // seconds runs at about 4.71 units a second.
    const double rim = 2 * 3.14159265358979 * radius / turn;
    EXPECT_NEAR(rim / partSpeeds[o.parentname()], 1.0, 0.2) << o.name() << ": rim " << rim << ", train "
                                                             << partSpeeds[o.parentname()];
    ++wheels;
  }
  EXPECT_GT(wheels, 8);
}

// The mill wheel matches the wheel pattern, so it turns with the train keys too: one turn
// of its keys at the shipped wheel and train speeds.
TEST(Trains, TheMillWheelTurnsOnceIn40SecondsAtTheShippedKeys) {
  const auto all = AllGeometry();
  ASSERT_TRUE(all.count("Wheel_mill_01"));
  const auto& o = all.at("Wheel_mill_01")->object();
  EXPECT_TRUE(std::regex_match(o.name(), std::regex("(UniqueID_85|Wheel).*")));
  // Seconds on screen for the wheel's full range of keys. With speeds of 5 and 0.5 the keys run
  // 2.5 times as fast, so 100 seconds of them take 40.
  const double turn = o.animtimeend() * 0.001 / (ShippedKey("Train.WheelAnimSpeed") * ShippedKey("Train.AnimSpeed"));
  EXPECT_NEAR(turn, 40.0, 0.01);
}

// A camera's shot lasts its path length over its "CameraSelector.Speeds.<name>" key: the shipped
// key is 3 for every camera, and every run must last 26..32 s at it.
TEST(Cameras, ShippedSpeedKeysTimeEveryRunBetween26And32Seconds) {
  const ScenePack::Scene& s = Load("Fellbrook.SSS");
  std::map<std::string, double> shipped;
  std::istringstream tuning(ReadAll(fbtest::SourcePath("resources/CONTROLFILE.txt")));
  for (std::string line; std::getline(tuning, line);) {
    std::istringstream in(line);
    std::string key;
    double v;
    // The prefix is tested on the raw line, so a commented key does not count. Lines without a
    // number after the name are passed over.
    if (line.rfind("CameraSelector.Speeds.", 0) == 0 && in >> key >> v) shipped[key] = v;
  }
  EXPECT_EQ(shipped.size(), 24u);
  for (const auto& c : s.camera()) {
    // Key positions in order; cameras have no parent, so their keys are world positions.
    EXPECT_FALSE(c.object().has_parentname() && !c.object().parentname().empty()) << c.object().name();
    // The path is the sum of the straight pieces between neighbouring keys.
    double len = 0;
    for (int i = 1; i < c.object().matrixframe_size(); ++i) {
      const auto& a = c.object().matrixframe(i - 1).matrix();
      const auto& b = c.object().matrixframe(i).matrix();
      len += std::sqrt(std::pow(a.values(12) - b.values(12), 2) + std::pow(a.values(13) - b.values(13), 2) +
                       std::pow(a.values(14) - b.values(14), 2));
    }
    std::string key = "CameraSelector.Speeds." + c.object().name();
    // Must come before the lookups with [], which would add a missing key with the value 0.
    ASSERT_TRUE(shipped.count(key)) << key;
    EXPECT_EQ(shipped[key], 3) << key;
    // With a key of 3, the two limits allow paths from 78 to 96 units.
    EXPECT_GE(len / shipped[key], 26.0) << key << ": path " << len;
    EXPECT_LE(len / shipped[key], 32.0) << key << ": path " << len;
  }
}

// World positions of an object's first mesh frame (local matrix applied, row vectors), and its
// triangle indices across all meshes.
struct WorldMesh {
  std::vector<V3> points;
  std::vector<uint32_t> indices;
};
// Applies the object's own first key and not the matrix of a parent, so the points are world
// positions only for objects that have none.
WorldMesh ToWorld(const ScenePack::GeomObject& g) {
  WorldMesh out;
  const auto& m = g.object().matrixframe(0).matrix();
  for (const auto& mesh : g.meshframe(0).mesh()) {
    // Indices count from 0 in every mesh, so they are moved past the points already stored: after
    // a mesh of 4 vertices, index 2 of the next becomes 6. They are widened to 32 bits because the
    // total may pass 65535.
    uint32_t base = static_cast<uint32_t>(out.points.size());
    for (int i = 0; i < mesh.numvertices(); ++i) {
      V3 p = Pos(mesh.vertices(), i);
      out.points.push_back({p.x * m.values(0) + p.y * m.values(4) + p.z * m.values(8) + m.values(12),
                            p.x * m.values(1) + p.y * m.values(5) + p.z * m.values(9) + m.values(13),
                            p.x * m.values(2) + p.y * m.values(6) + p.z * m.values(10) + m.values(14)});
    }
    std::vector<uint16_t> idx(mesh.numindices());
    std::memcpy(idx.data(), mesh.indices().data(), mesh.indices().size());
    for (uint16_t i : idx) out.indices.push_back(base + i);
  }
  return out;
}


// The rapids run wet from the pond to the river: wherever the ground lies below their running
// level, some water surface (the rapids', the pond's or the river's) lies over it, so no patch of
// the bed reads as dry sand between them.
TEST(SceneFiles, TheRapidsBedIsUnderWaterFromThePondToTheRiver) {
  const fbgen::WorldData world = fbgen::LoadWorldData(Asset("world.bin").string());
  const auto all = AllGeometry();
  std::vector<WorldMesh> waters;
  for (const char* name : {"Water_rapids_01", "Water_high_01", "Water_low_01"}) {
    auto it = all.find(name);
    ASSERT_NE(it, all.end()) << name;
    waters.push_back(ToWorld(*it->second));
  }
  // The highest water surface over x, y, or -1e9 where there is none.
  auto surface = [&](double x, double y) {
    double top = -1e9;
    for (const WorldMesh& w : waters)
      for (size_t t = 0; t < w.indices.size(); t += 3) {
        const V3 &a = w.points[w.indices[t]], &b = w.points[w.indices[t + 1]], &c = w.points[w.indices[t + 2]];
        // Skips triangles whose bounding box misses the point, which is much cheaper than the
        // weights and drops nearly all of them.
        if (std::max({a.x, b.x, c.x}) < x || std::min({a.x, b.x, c.x}) > x || std::max({a.y, b.y, c.y}) < y ||
            std::min({a.y, b.y, c.y}) > y)
          continue;
        const double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        if (std::fabs(d) < 1e-9) continue;
        const double wa = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
        const double wb = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
        const double wc = 1 - wa - wb;
        // Water surfaces may overlap, so the highest one counts. The weights are found in the same
        // way as in the ground test above.
        if (wa >= -1e-6 && wb >= -1e-6 && wc >= -1e-6) top = std::max(top, wa * a.z + wb * b.z + wc * c.z);
      }
    return top;
  };
  // Both ends are put at height 0, so the length and the direction are horizontal.
  const V3 top{world.rapidsTop[0], world.rapidsTop[1], 0}, foot{world.rapidsFoot[0], world.rapidsFoot[1], 0};
  const double len = Dist(top, foot);
  ASSERT_GT(len, 10);
  // Unit vectors from the top to the foot of the rapids, and that direction turned by 90 degrees:
  // (1, 0) gives (0, 1).
  const V3 along{(foot.x - top.x) / len, (foot.y - top.y) / len, 0}, across{-along.y, along.x, 0};
  int wet = 0, dry = 0;
  for (double s = 0; s <= len; s += 1)
    for (double w = -48; w <= 48; w += 1.5) {
      const double x = top.x + along.x * s + across.x * w, y = top.y + along.y * s + across.y * w;
      const double level = fbgen::RapidsLevel(s / len);
      const double ground = world.HeightAt(static_cast<float>(x), static_cast<float>(y));
      // Ground that is above the water level, or less than 0.3 below it, counts as bank, so the
      // thin edge of the water is not tested.
      if (ground > level - 0.3) continue;  // the banks
      ++wet;
      if (surface(x, y) <= ground) {
        ++dry;
        ADD_FAILURE_AT(__FILE__, __LINE__) << "dry bed at (" << x << ", " << y << "), ground " << ground << ", level " << level;
        // Ends the test at the sixth dry sample, since one hole would otherwise report hundreds.
        if (dry > 5) return;
      }
    }
  EXPECT_GT(wet, 200) << "the rapids' bed should lie below their level along their length";
}

// tools/common/Clearance.h: tree-line cards stay kTreeLineClearance from every camera key's eye,
// vertex by vertex.
TEST(Cameras, TreeLineCardsKeepTheirDistanceFromEveryCameraKey) {
  const std::vector<Key> keys = AllCameraKeys();
  // Each of the 24 cameras has 301 keys, from 0 to 30000 ms in steps of 100, which makes 7224.
  ASSERT_EQ(keys.size(), 24u * 301u);
  std::regex card("bb_treeline_leaves_[0-9]+");
  int cards = 0;
  for (const auto& [name, g] : AllGeometry()) {
    if (!std::regex_match(name, card)) continue;
    ASSERT_TRUE(HasMesh(*g)) << name;
    ++cards;
    WorldMesh w = ToWorld(*g);
    double nearest = 1e30;
    const Key* at = nullptr;
    // Compares every key with every vertex and keeps the closest pair. The key is remembered only
    // for the failure message.
    for (const Key& k : keys)
      for (const V3& p : w.points)
        if (Dist(p, k.eye) < nearest) {
          nearest = Dist(p, k.eye);
          at = &k;
        }
    // The 0.01 makes room for rounding to float in the stored vertices and matrices.
    EXPECT_GE(nearest, fbgen::kTreeLineClearance - 0.01) << name << " comes within " << nearest << " of " << at->camera << " at "
                                                          << at->time << " ms";
  }
  EXPECT_EQ(cards, 40);
}

// tools/common/Clearance.h: far grass cards stay kFarGrassClearance from every camera key's eye.
TEST(Cameras, FarGrassKeepsItsDistanceFromEveryCameraKey) {
  const std::vector<Key> keys = AllCameraKeys();
  std::regex patch("Grass_patch_far_[0-9]+");
  int patches = 0;
  for (const auto& [name, g] : AllGeometry()) {
    if (!std::regex_match(name, patch)) continue;
    ASSERT_TRUE(HasMesh(*g)) << name;
    ++patches;
    WorldMesh w = ToWorld(*g);
    // The same search as for the tree-line cards: the far grass is measured at its vertices only,
    // against the eye and not the line of sight.
    double nearest = 1e30;
    const Key* at = nullptr;
    for (const Key& k : keys)
      for (const V3& p : w.points)
        if (Dist(p, k.eye) < nearest) nearest = Dist(p, k.eye), at = &k;
    EXPECT_GE(nearest, fbgen::kFarGrassClearance - 0.01) << name << " comes within " << nearest << " of " << at->camera << " at "
                                                          << at->time << " ms";
  }
  EXPECT_EQ(patches, 20);
}

// tools/common/Clearance.h: every tree's and bush's vertices and points every 3 units or less
// along its triangles' edges stay kTreeEyeClearance from every camera key's eye and kSightRadius
// from the first kSightLength units of its line of sight.
TEST(Cameras, TreesKeepClearOfEveryCameraKeyAndItsLineOfSight) {
  const std::vector<Key> keys = AllCameraKeys();
  std::regex tree("(Fir|Birch|Oak)_cluster_[0-9]+_(trunks|needles|leaves)|Bush_twig_[0-9]+");
  int trees = 0;
  for (const auto& [name, g] : AllGeometry()) {
    if (!std::regex_match(name, tree)) continue;
    ASSERT_TRUE(HasMesh(*g)) << name;
    ++trees;
    WorldMesh w = ToWorld(*g);
    // Starts with all the vertices. The points added below lie strictly between them, so a long
    // branch cannot pass a camera unseen between two distant corners.
    std::vector<V3> points = w.points;
    for (size_t t = 0; t + 2 < w.indices.size(); t += 3)
      for (int e = 0; e < 3; ++e) {
        V3 a = w.points[w.indices[t + e]], b = w.points[w.indices[t + (e + 1) % 3]];
        // An edge of 10 units gives 4 steps and so points at 2.5, 5 and 7.5. At 3 units or less no
        // point is added. An edge shared by two triangles is sampled twice, which costs time but
        // does not change the result.
        int steps = static_cast<int>(std::ceil(Dist(a, b) / 3.0));
        for (int k = 1; k < steps; ++k) {
          double f = static_cast<double>(k) / steps;
          points.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f});
        }
      }
    // Keys farther from the tree's bounding sphere than either rule reaches cannot break them.
    V3 lo = points[0], hi = points[0];
    for (const V3& p : points) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const V3 centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    // Half the diagonal of the box bounds how far a point lies from the centre. The longer rule is
    // added: a point too close to the line of sight is within kSightLength + kSightRadius of the
    // eye. The last 1 is a margin.
    const double reach = Dist(lo, hi) / 2 + std::max(fbgen::kTreeEyeClearance, fbgen::kSightLength + fbgen::kSightRadius) + 1;
    double nearEye = 1e30, nearSight = 1e30;
    const Key *eyeAt = nullptr, *sightAt = nullptr;
    for (const Key& k : keys) {
      if (Dist(k.eye, centre) > reach) continue;
      for (const V3& p : points) {
        V3 d{p.x - k.eye.x, p.y - k.eye.y, p.z - k.eye.z};
        double eye = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // How far along the view direction the point lies, held between the eye and the end of the
        // checked stretch. Points behind the camera are thus measured to the eye itself. The
        // projection is a distance only because forward has length 1.
        double along = std::clamp(d.x * k.forward.x + d.y * k.forward.y + d.z * k.forward.z, 0.0, fbgen::kSightLength);
        double sight = Dist(p, {k.eye.x + k.forward.x * along, k.eye.y + k.forward.y * along, k.eye.z + k.forward.z * along});
        if (eye < nearEye) nearEye = eye, eyeAt = &k;
        if (sight < nearSight) nearSight = sight, sightAt = &k;
      }
    }
    // If no key is within reach, the distance stays at 1e30 and passes, and the pointers stay
    // null, hence the tests for null in the messages.
    EXPECT_GE(nearEye, fbgen::kTreeEyeClearance - 0.01) << name << " comes within " << nearEye << " of "
                                                         << (eyeAt ? eyeAt->camera : "") << "'s eye at " << (eyeAt ? eyeAt->time : 0) << " ms";
    EXPECT_GE(nearSight, fbgen::kSightRadius - 0.01) << name << " comes within " << nearSight << " of "
                                                      << (sightAt ? sightAt->camera : "") << "'s line of sight at " << (sightAt ? sightAt->time : 0) << " ms";
  }
  // Each of the 23 clusters has two meshes, the trunks and the needles or leaves, which makes 46;
  // with the 30 bushes that is 76.
  EXPECT_EQ(trees, 2 * (15 + 5 + 3) + 30);
}

TEST(Lists, EveryPatternFindsObjectsAndLeavesGroupsHaveMeshes) {
  auto all = AllGeometry();
  // A pattern must match the whole name, not a part of it. The names come back sorted, as the map
  // holds them.
  auto matches = [&](const std::string& pattern) {
    std::regex re(pattern);
    std::vector<std::string> found;
    for (const auto& [name, g] : all)
      if (std::regex_match(name, re)) found.push_back(name);
    return found;
  };
  std::vector<std::string> sections;
  for (const std::string& line : Lines("Leaves.txt")) {
    // A line such as "[Tree]" opens a section: its brackets are cut off and the name is kept for
    // the check of the order below. The other lines are patterns.
    if (line[0] == '[') {
      sections.push_back(line.substr(1, line.size() - 2));
      continue;
    }
    auto found = matches(line);
    EXPECT_FALSE(found.empty()) << line;
    // A leaves pattern must not catch a dummy, so everything it finds needs a mesh.
    for (const auto& n : found) EXPECT_TRUE(HasMesh(*all[n])) << n;
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"Tree", "Fir", "Grass"}));
  for (const char* list : {"UnderwaterObjects_high.txt", "UnderwaterObjects_low.txt", "AbovewaterObjects_low.txt"})
    for (const std::string& line : Lines(list)) EXPECT_FALSE(matches(line).empty()) << list << ": " << line;
  // The loading sequence takes these out of the main pass by name: each must exist.
  EXPECT_FALSE(matches(".*underwater.*").empty());
  EXPECT_FALSE(matches("Underwater_(all|low)_.*").empty());
  EXPECT_FALSE(matches("Underwater_high.*").empty());
  // Only the first part of each of the two trains may match. "Dummy_train_smoke_01_01" does not,
  // because the match starts at the beginning of the name.
  EXPECT_EQ(matches("(Train_(\\d+))+_01").size(), 2u);
  EXPECT_EQ(matches("Dummy_smoke.*").size(), 2u);
  // Camera-facing prefixes only on the tree-line cards.
  for (const auto& n : matches("bb_.*|bb2_.*|bb3.*")) EXPECT_EQ(n.rfind("bb_treeline_leaves_", 0), 0u) << n;
}

TEST(Lists, ColorRampHoldsTuningLinesForTheRampMaterials) {
  std::string text = ReadAll(Asset("ColorRamp.txt"));
  // The lines must be parted by "\r\n", while the last one ends without a newline.
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  std::set<std::string> materials;
  for (const auto& m : Load("Fellbrook.SSS").material()) materials.insert(m.name());
  // Takes a whole line such as "MultiMaterials.Terrain_valley.ColorRamp.Min 0.2". Group 1 is the
  // material, which must exist in the main scene.
  std::regex line(R"(MultiMaterials\.(\w+)\.ColorRamp\.(Min|Max) ([0-9.]+))");
  auto lines = Lines("ColorRamp.txt");
  EXPECT_EQ(lines.size(), 8u);
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    EXPECT_TRUE(materials.count(m[1].str())) << l;
  }
}

// What the shipped tuning text gives the flocks: the model matrix's scale, the flutter's largest
// noise amplitude (Strength.z) and the wing animation speeds.
constexpr double kButterflyScale = 0.0025, kButterflyNoise = 4, kWingSpeedFrom = 5, kWingSpeedTo = 10;

TEST(Butterflies, TemplatesCarryOneFlappingModelOfTheWorldSizeAtTheShippedScale) {
  const ScenePack::Scene& s = Load("Butterflies.SSS");
  // Groups the objects by their parent's name. Those without a parent gather under the empty name,
  // which no lookup below uses.
  std::map<std::string, std::vector<const ScenePack::GeomObject*>> children;
  for (const auto& g : s.geomobject()) children[g.object().parentname()].push_back(&g);
  for (int k = 1; k <= 5; ++k) {
    std::string dummy = "Dummy_butterfly0" + std::to_string(k);
    // A dummy that is missing or childless gets an empty list from [], and the check then ends the
    // test before the first child is read.
    ASSERT_EQ(children[dummy].size(), 1u) << dummy;
    const ScenePack::GeomObject& model = *children[dummy][0];
    ASSERT_EQ(model.meshframe_size(), 11);
    EXPECT_EQ(model.meshframe(0).time(), 0);
    // One beat a second at speed 1: 5 to 10 beats a second at the shipped speeds.
    const double beat = (model.meshframe(10).time() - model.meshframe(0).time()) * 0.001;
    EXPECT_EQ(model.meshframe(10).time(), 1000);
    EXPECT_GE(kWingSpeedFrom / beat, 4.0);
    EXPECT_LE(kWingSpeedTo / beat, 12.0);
    // The last frame repeats the first byte for byte, so the beat closes without a jump when it
    // starts over.
    EXPECT_EQ(model.meshframe(0).mesh(0).vertices(), model.meshframe(10).mesh(0).vertices());
    double span = 0;
    for (const auto& frame : model.meshframe()) {
      const auto& mesh = frame.mesh(0);
      double lo = 1e30, hi = -1e30;
      for (int i = 0; i < mesh.numvertices(); ++i) {
        lo = std::min(lo, Pos(mesh.vertices(), i).x);
        hi = std::max(hi, Pos(mesh.vertices(), i).x);
      }
      // The wings fold during the beat, so the span is the widest extent in x over all frames. At
      // the scale of 0.0025, the limits of 0.5 and 0.7 stand for 200 to 280 units in the model.
      span = std::max(span, hi - lo);
    }
    EXPECT_GE(span * kButterflyScale, 0.5) << model.object().name();
    EXPECT_LE(span * kButterflyScale, 0.7) << model.object().name();
  }
}

// The flight band is twice the centre-to-height-marker distance about the centre's z; its foot,
// less the flutter's largest noise and half a wingspan, stays above the ground under the whole
// flight cylinder.
TEST(Butterflies, FlightBandStaysAboveTheMeadowUnderTheLargestNoise) {
  std::map<std::string, V3> at;
  for (const auto& g : Load("Fellbrook.SSS").geomobject()) {
    const auto& m = g.object().matrixframe(0).matrix();
    at[g.object().name()] = {m.values(12), m.values(13), m.values(14)};
  }
  ASSERT_TRUE(at.count("Butterflyarea_center01") && at.count("Butterflyarea_radius01") && at.count("Butterflyarea_height01"));
  const V3 c = at["Butterflyarea_center01"];
  // The distances from the centre to its two markers give the radius of the flight cylinder and
  // half the height of its band.
  const double radius = Dist(c, at["Butterflyarea_radius01"]), half = Dist(c, at["Butterflyarea_height01"]);
  EXPECT_GT(radius, 60);
  // Together these two lines fix the centre at -25 and half the band at 4.
  EXPECT_NEAR(c.z - half, -29, 0.01);
  EXPECT_NEAR(c.z + half, -21, 0.01);
  fbgen::WorldData world = fbgen::LoadWorldData(Asset("world.bin").string());
  double ground = -1e30;
  // Samples the disc on a grid of 2 units and keeps its highest ground.
  for (double y = -radius; y <= radius; y += 2)
    for (double x = -radius; x <= radius; x += 2)
      if (x * x + y * y <= radius * radius) ground = std::max(ground, static_cast<double>(world.HeightAt(c.x + x, c.y + y)));
  // With the foot at -29, the noise of 4 and 0.3 for half a wingspan, the ground must stay below
  // -33.3.
  EXPECT_GT(c.z - half - kButterflyNoise - 0.3, ground);
}

TEST(Wheels, TheMillWheelShowsFortySecondsATurn) {
  // Wheels run at "Train.WheelAnimSpeed" x "Train.AnimSpeed" times their keys' rate.
  constexpr double kShownRate = 5 * 0.5;
  for (const auto& [name, g] : AllGeometry()) {
    if (name != "Wheel_mill_01") continue;
    const auto& frames = g->object().matrixframe();
    // At no more than 10 degrees from key to key, a full turn takes at least 37 keys.
    ASSERT_GT(frames.size(), 36);
    const auto& first = frames[0].matrix();
    const auto& last = frames[frames.size() - 1].matrix();
    // Equal first and last directions alone would also fit a wheel that stands still or turns
    // several times. The sum of the small turns below, which must come to 360, rules out both.
    EXPECT_LT(Turn(first, last), 0.01) << "one whole turn over the range";
    double turned = 0;
    for (int i = 1; i < frames.size(); ++i) turned += Turn(frames[i - 1].matrix(), frames[i].matrix());
    EXPECT_NEAR(turned, 360, 1) << "one turn, not several";
    EXPECT_NEAR(g->object().animtimeend() * 0.001 / kShownRate, 40, 0.01);
    // Leaves at the one object looked for, so the failure below is reached only when no wheel has
    // that name.
    return;
  }
  FAIL() << "no Wheel_mill_01";
}

// Meshes whose material has a bump map are split for tangents when they load; under 50000
// vertices before the split they stay within 16-bit indices after it.
TEST(SceneFiles, BumpMappedMeshesLeaveRoomForTheTangentSplit) {
  int bumped = 0;
  for (const char* f : {"Fellbrook.SSS", "Train_01.SSS", "Butterflies.SSS", "Skybox.sss"}) {
    const ScenePack::Scene& s = Load(f);
    // Collected for each file separately, because the same material name may have a bump map in
    // one scene and none in another.
    std::set<std::string> bump;
    for (const auto& m : s.material())
      for (const auto& t : m.texturemap())
        if (t.typename_() == "Bump") bump.insert(m.name());
    for (const auto& g : s.geomobject())
      for (const auto& frame : g.meshframe())
        for (const auto& mesh : frame.mesh())
          if (bump.count(mesh.materialname())) {
            ++bumped;
            EXPECT_LT(mesh.numvertices(), 50000) << g.object().name() << " (" << mesh.materialname() << ")";
          }
  }
  // Makes sure that the search by material found meshes at all.
  EXPECT_GT(bumped, 100);
}

// The renderer ships no leaves list: with one, the listed foliage would be re-pointed to effects
// that no definition matches and vanish. The generator still writes it for the leaves tests.
TEST(Lists, TheRendererShipsNoLeavesList) {
  std::istringstream manifest(ReadAll(fbtest::SourcePath("resources/Renderer.manifest")));
  int entries = 0;
  for (std::string line; std::getline(manifest, line);) {
    // Empty lines and lines that start with "#" hold no entry.
    if (line.empty() || line[0] == '#') continue;
    ++entries;
    std::istringstream in(line);
    std::string name;
    in >> name;
    EXPECT_NE(name, "Leaves.txt");
  }
  // A manifest that could not be read would give no lines and pass the loop, so a fair number of
  // entries is asked for.
  EXPECT_GT(entries, 60);
  EXPECT_TRUE(std::filesystem::exists(Asset("Leaves.txt")));
}

}  // namespace

namespace {

// The far hills' skyline seen from eye: the highest elevation (radians) the Far_hills meshes
// reach at each of n headings, each triangle cut exactly by the vertical plane of the heading.
std::vector<double> FarSkyline(V3 eye, int n) {
  // -1 marks a heading that no triangle has reached, and the caller checks that none is left.
  std::vector<double> sky(n, -1);
  const double step = 2 * M_PI / n;
  for (const auto& g : Load("Fellbrook.SSS").geomobject()) {
    if (g.object().name().rfind("Far_hills_", 0) != 0) continue;
    for (const auto& mesh : g.meshframe(0).mesh()) {
      std::vector<uint16_t> idx(mesh.numindices());
      std::memcpy(idx.data(), mesh.indices().data(), mesh.indices().size());
      for (size_t t = 0; t < idx.size(); t += 3) {
        V3 p[3];
        double az[3];
        for (int k = 0; k < 3; ++k) {
          V3 v = Pos(mesh.vertices(), idx[t + k]);
          p[k] = {v.x - eye.x, v.y - eye.y, v.z - eye.z};
          az[k] = std::atan2(p[k].y, p[k].x);
        }
        // atan2 jumps from pi to -pi behind the eye. The other two corners are brought within half
        // a turn of the first, or a small triangle there would seem to span the whole circle. With
        // 3.1 and -3.1 the second becomes about 3.18.
        for (int k = 1; k < 3; ++k)
          if (az[k] - az[0] > M_PI) az[k] -= 2 * M_PI;
          else if (az[0] - az[k] > M_PI) az[k] += 2 * M_PI;
        const double lo = std::min({az[0], az[1], az[2]}), hi = std::max({az[0], az[1], az[2]});
        // Visits just the headings between the triangle's lowest and highest angle. The number may
        // be negative or reach n or more after the step above.
        for (int s = static_cast<int>(std::ceil(lo / step)); s * step <= hi; ++s) {
          const double a = s * step, c = std::cos(a), sn = std::sin(a);
          // Signed distance from the upright plane through the eye along the heading. The sign
          // tells the side, so an edge crosses the plane where its two ends differ in sign.
          auto side = [&](V3 q) { return -q.x * sn + q.y * c; };
          for (int k = 0; k < 3; ++k) {
            const V3 &u = p[k], &w = p[(k + 1) % 3];
            const double su = side(u), sw = side(w);
            // Edges with both ends on one side do not cross the plane. For those left the two
            // values differ, so the division below has no zero under it.
            if ((su > 0) == (sw > 0) || su == sw) continue;
            // How far along the edge the crossing lies: 2 at one end and -6 at the other give
            // 0.25.
            const double f = su / (su - sw);
            const V3 x{u.x + (w.x - u.x) * f, u.y + (w.y - u.y) * f, u.z + (w.z - u.z) * f};
            // The plane also runs on behind the eye, and crossings there belong to the opposite
            // heading.
            if (x.x * c + x.y * sn <= 0) continue;
            // Wraps the number into 0 to n - 1. The n is added because % keeps the sign in C++:
            // with 4096 headings, -3 becomes 4093.
            double& e = sky[((s % n) + n) % n];
            e = std::max(e, std::atan2(x.z, std::hypot(x.x, x.y)));
          }
        }
      }
    }
  }
  return sky;
}

}  // namespace

// The far hills' skyline is smooth: the full ridged noise sampled on a coarse ring aliased into
// a saw-tooth of teeth a few pixels high. What a one-degree running mean leaves of it must stay
// under half a pixel of the narrowest lens (0.00109 rad) from the valley and from above it.
TEST(FarHills, TheSkylineHasNoSawTooth) {
  constexpr int kHeadings = 4096, kWindow = 12;  // 12 headings a side: about a degree
  constexpr double kPixel = 0.00109;
  for (V3 eye : {V3{0, 0, -20}, V3{150, -900, 140}, V3{-300, 200, 400}}) {
    const std::vector<double> sky = FarSkyline(eye, kHeadings);
    // Has to hold before the means are taken, as a single -1 would pull down the mean of every
    // heading near it.
    ASSERT_EQ(std::count(sky.begin(), sky.end(), -1.0), 0) << "headings the far hills leave open";
    double sum = 0, worst = 0;
    int worstAt = 0;
    for (int k = 0; k < kHeadings; ++k) {
      double mean = 0;
      // Takes 25 headings, the middle one and 12 to each side, and wraps around the circle. The
      // kHeadings added keeps the index from going negative when k + m is below 0.
      for (int m = -kWindow; m <= kWindow; ++m) mean += sky[(k + m + kHeadings) % kHeadings];
      const double rest = sky[k] - mean / (2 * kWindow + 1);
      sum += rest * rest;
      if (std::fabs(rest) > worst) worst = std::fabs(rest), worstAt = k;
    }
    // The root of the mean square, turned from radians into pixels. This figure alone is limited;
    // the worst heading is only printed.
    const double rms = std::sqrt(sum / kHeadings) / kPixel;
    std::printf("eye (%g, %g, %g): skyline roughness %.3f px rms, worst %.2f px at heading %.1f\n", eye.x, eye.y, eye.z, rms,
                worst / kPixel, worstAt * 360.0 / kHeadings);
    EXPECT_LT(rms, 0.5) << "from (" << eye.x << ", " << eye.y << ", " << eye.z << ")";
  }
}

// Seen from the valley, the far hills rise in ridgelines, each further one showing over the one
// before it: along most headings at least two crests stand above all the ground nearer the eye.
TEST(FarHills, RiseInRidgelinesEachShowingOverTheNearerOnes) {
  const fbgen::WorldData world = fbgen::LoadWorldData(Asset("world.bin").string());
  // One more ring than kFarHillsRings, because both the inner and the outer edge have samples.
  ASSERT_EQ(world.farHills.size(), static_cast<size_t>(fbgen::kFarHillsAround) * (fbgen::kFarHillsRings + 1));
  const V3 eye{0, 0, -20};
  std::vector<int> crests;
  // Every fourth column is enough for the statistics below.
  for (int i = 0; i < fbgen::kFarHillsAround; i += 4) {
    double shown = -1e9, before = -1e9, previous = -1e9;  // the highest crest so far; the last two samples
    int count = 0;
    // Walks outward along one heading in 2001 samples and looks for peaks in the elevation seen by
    // the eye, not in the height itself: a far hill can be higher and still appear lower.
    for (int s = 0; s <= 2000; ++s) {
      const double t = s / 2000.0;
      const fbgen::Vec3 p = fbgen::FarHillsPoint(i, t);
      const double e = (world.FarHillsHeightAt(i, t) - eye.z) / std::hypot(p.x - eye.x, p.y - eye.y);  // tan of the elevation
      // The rim is the first skyline, so a crest must also rise above it to count.
      if (s == 0) shown = e;  // the rim
      // The previous sample is a crest; it shows when it stands about two pixels over every
      // crest nearer the eye.
      if (previous > before && previous > e) {
        if (previous > shown + 0.002) ++count;
        // A crest that rises too little to count still lifts the skyline. From 0.050, a crest at
        // 0.051 is not counted, but the next must pass 0.053.
        shown = std::max(shown, previous);
      }
      // The order matters: the older sample has to be taken over before the newer one is
      // overwritten.
      before = previous;
      previous = e;
    }
    crests.push_back(count);
  }
  // Sorted, the middle entry is the median and the one at a quarter the lower quartile. About half
  // the headings must show two crests and about three quarters at least one, so a few flat gaps
  // are allowed.
  std::sort(crests.begin(), crests.end());
  EXPECT_GE(crests[crests.size() / 2], 2) << "median crests showing along a heading";
  EXPECT_GE(crests[crests.size() / 4], 1);
}
