#include <cmath>

#include "Landscape.h"
#include "Shapes.h"
#include "Terrain.h"
#include "common/Pcg32.h"
#include "common/Seed.h"

namespace fbworld {

using fbgen::Cross;
using fbgen::Normalize;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string Num(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

struct Part {
  double length;
  double wheelRadius;
  int axles;
  const char* material;
  bool engine;
};

// Body of one part in local space: forward +X, up +Z, rails at z 0.
MeshBuilder PartBody(const Part& p) {
  MeshBuilder mb;
  double hl = p.length / 2 - 1;
  AddBox(mb, {0, 0, 4.5}, {hl, 4.2, 1.2}, 0, 8);  // frame
  if (p.engine) {
    AddTube(mb, {-hl * 0.2, 0, 10}, {hl, 0, 10}, 4.2, 12, false, 8);  // boiler
    AddBox(mb, {-hl * 0.6, 0, 11}, {hl * 0.4, 4.6, 5.5}, 0, 8);         // cab
    AddCylinder(mb, {hl * 0.75, 0, 13.5}, 1.4, 1.8, 5, 10, 4);           // chimney
  } else {
    AddBox(mb, {0, 0, 11}, {hl, 4.6, 5.5}, 0, 8);
  }
  // Atlas: stretch UV0 over the body so one texture paints the whole part.
  for (Vertex& v : mb.Vertices()) {
    v.u0 = 0.5 + v.p.x / (2 * hl + 2) * 0.98;
    v.v0 = 0.5 - (v.p.z - 8) / 20 + (v.p.y > 0 ? 0.0 : 0.0);
    v.u1 = v.u0;
    v.v1 = v.v0;
  }
  return mb;
}

// Frames every 100 ms along the rail: the part's centre at offset behind the head.
std::vector<Matrix> PartKeys(double startHead, double endHead, double offset, bool eastbound) {
  std::vector<Matrix> keys;
  for (int i = 0; i <= 300; ++i) {
    double t = i / 300.0;
    double e = t < 0.08 ? t * t / 0.16 : (t > 0.92 ? 1 - (1 - t) * (1 - t) / 0.16 - 0.08 : t - 0.04);
    e /= 0.92;
    double head = startHead + (endHead - startHead) * e;
    double s = eastbound ? head - offset : head + offset;
    Vec3 a = RailPoint(s - 3), b = RailPoint(s + 3);
    Vec3 fwd = Normalize(eastbound ? b - a : a - b);
    Vec3 right = Normalize(Cross({0, 0, 1}, fwd));
    // Local +X forward, +Y left, +Z up.
    keys.push_back(FromRows(fwd, right, {0, 0, 1}, RailPoint(s) + Vec3{0, 0, 0.4}));
  }
  return keys;
}

void BuildTrain(SceneBuilder& s, int number, const std::vector<Part>& parts, bool eastbound) {
  double total = RailLength(), trainLen = 0;
  for (const Part& p : parts) trainLen += p.length + 1;
  // Whole train inside a tunnel at both ends (portals at about 400 and total - 450).
  double startHead = eastbound ? 390 : total - 440, endHead = eastbound ? total - 60 : 60;
  std::string train = "Train_" + Num(number);
  double offset = 0;
  int wheel = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    const Part& p = parts[k];
    std::string name = train + "_" + Num(static_cast<int>(k + 1));
    ScenePack::GeomObject* o = s.AddObject(name, {});
    s.SetKeys(o->mutable_object(), PartKeys(startHead, endHead, offset + p.length / 2, eastbound), 100);
    s.AddMesh(o, p.material, PartBody(p));
    for (int a = 0; a < p.axles; ++a) {
      double x = (a + 0.5) / p.axles * (p.length - 6) - (p.length - 6) / 2;
      for (int side = -1; side <= 1; side += 2) {
        MeshBuilder w;
        AddTube(w, {0, -0.6, 0}, {0, 0.6, 0}, p.wheelRadius, 14, false, 4);
        AddBox(w, {0, 0, 0}, {p.wheelRadius * 0.8, 0.5, 0.3}, 0, 4);  // spoke bar shows the turn
        for (Vertex& v : w.Vertices()) {
          v.u0 = 0.5 + v.p.x / (2.2 * p.wheelRadius);
          v.v0 = 0.5 - v.p.z / (2.2 * p.wheelRadius);
        }
        std::string wn = "Wheel_t" + Num(number) + "_" + Num(++wheel);
        ScenePack::GeomObject* wo = s.AddObject(wn, {}, name);
        // 36 keys a turn; the period keeps the rim speed near the train's.
        int stepMs = p.wheelRadius > 4 ? 59 : 39;
        std::vector<Matrix> keys;
        Vec3 axle{x, side * 3.6, p.wheelRadius};
        for (int i = 0; i <= 36; ++i) keys.push_back(RotationAxis(1, 2 * kPi * i / 36, axle));
        s.SetKeys(wo->mutable_object(), keys, stepMs);
        s.AddMesh(wo, "Train_wheels", w);
      }
    }
    if (p.engine) {
      s.AddDummy("Dummy_train_smoke_" + Num(number) + "_01", {p.length / 2 - 4, 0, 19}, name);
      s.AddDummy("Dummy_train_smoke_" + Num(number) + "_02", {p.length / 2 - 6, 0, 3}, name);
    }
    offset += p.length + 1;
  }
  (void)trainLen;
}

}  // namespace

void BuildTrains(SceneBuilder& s) {
  auto diffuseOnly = [&](const std::string& name, const std::string& tex) {
    s.AddMaterial({name, {{"Diffuse", tex + ".dds", 0, false}}});
  };
  diffuseOnly("Train_loco_01", "T_train_loco_01");
  diffuseOnly("Train_coach_01", "T_train_coach_01");
  diffuseOnly("Train_loco_02", "T_train_loco_02");
  diffuseOnly("Train_wagon_02", "T_train_wagon_02");
  s.AddMaterial({"Train_wheels", {{"Diffuse", "T_train_wheel.dds", 0, false}, {"Bump", "N_flat.dds", 0, false}}});
  BuildTrain(s, 1,
             {{55, 4.5, 3, "Train_loco_01", true}, {28, 3, 2, "Train_loco_01", false}, {70, 3, 2, "Train_coach_01", false},
              {70, 3, 2, "Train_coach_01", false}, {70, 3, 2, "Train_coach_01", false}},
             true);
  BuildTrain(s, 2,
             {{50, 4.5, 3, "Train_loco_02", true}, {26, 3, 2, "Train_loco_02", false}, {34, 3, 2, "Train_wagon_02", false},
              {34, 3, 2, "Train_wagon_02", false}, {34, 3, 2, "Train_wagon_02", false}, {34, 3, 2, "Train_wagon_02", false},
              {34, 3, 2, "Train_wagon_02", false}},
             false);
}

void BuildButterflies(SceneBuilder& s) {
  for (int k = 1; k <= 5; ++k) {
    std::string mat = "Butterfly_wings_" + Num(k);
    s.AddMaterial({mat, {{"DiffuseAlpha", "T_butterflies.dds", 0, false}}, {1, 1, 1}, true, 40});
  }
  // Authored in model units that "Butterflies.Scale" (0.0025) brings to the world: a wingspan of
  // 240 shows as 0.6. One wing beat over the 11 frames' second, so the flock's wing speeds are
  // beats per second.
  for (int k = 1; k <= 5; ++k) {
    s.AddDummy("Dummy_butterfly" + Num(k), {260, -120, -300});
    ScenePack::GeomObject* model = s.AddObject("Butterfly_model_" + Num(k), {}, "Dummy_butterfly" + Num(k));
    // One atlas cell per butterfly; the fifth wears the first's colours.
    int cell = (k - 1) % 4;
    double cu = (cell / 2) * 0.5, cv = (cell % 2) * 0.5;
    for (int f = 0; f <= 10; ++f) {
      double flap = std::cos(2 * kPi * f / 10) * 1.0;  // last frame = first
      MeshBuilder mb;
      AddBox(mb, {0, 0, 0}, {8, 48, 8}, 0, 1);
      for (Vertex& v : mb.Vertices()) {
        v.u0 = cu + 0.25;
        v.v0 = cv + 0.25;
      }
      for (int side = -1; side <= 1; side += 2)
        for (int wing = 0; wing < 2; ++wing) {
          // Each wing a quad hinged at the body, raised by flap; hind wings a little shorter.
          double span = wing ? 96 : 120, y0 = wing ? -40 : 0, y1 = wing ? 0 : 48;
          Vec3 tip{side * span * std::cos(flap), 0, span * std::sin(flap)};
          Vec3 c = tip * 0.5 + Vec3{0, (y0 + y1) / 2, 0};
          double ua = cu + (side < 0 ? 0.0 : 0.25), ub = ua + 0.25;
          double va = cv + (wing ? 0.25 : 0.0), vb = va + 0.25;
          AddCard(mb, c, tip * 0.5, {0, (y1 - y0) / 2, 0}, ua, va, ub, vb, 0, 0);
        }
      ScenePack::MeshFrame* frame = model->add_meshframe();
      frame->set_time(f * 100);
      FillMesh(frame->add_mesh(), "Butterfly_wings_" + Num(k), mb);
    }
  }
}

}  // namespace fbworld
