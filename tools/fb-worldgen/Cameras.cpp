#include <cmath>
#include <stdexcept>

#include "Landscape.h"
#include "Terrain.h"
#include "common/Look.h"

namespace fbworld {

namespace {

constexpr double kClearance = 10;  // above ground and water, with margin over the 8 required
// A shot lasts its path length over its speed key, which ships at 3 units a second for every
// camera: 87 units is a 29 s run, in the middle of the 26..32 s window.
constexpr double kPathLength = 87;
constexpr int kKeys = 300;  // intervals of 100 ms: 0..30000 ms

struct Shot {
  int group, variant;
  Vec3 from, toward;      // the run starts at from and heads toward toward, kPathLength along its lifted path
  Vec3 lookFrom, lookTo;  // eased look-at target
  double fov = 0.85;
  double reach = 0;  // how far toward `toward` the run goes, set by Fitted()
};

double Ease(double t) { return t * t * (3 - 2 * t); }

Vec3 Lift(Vec3 p) {
  double ground = std::max(TerrainHeight(p.x, p.y), WaterLevel(p.x, p.y));
  // Look a little around too: the camera must not skim a bank it passes.
  for (double dx = -6; dx <= 6; dx += 6)
    for (double dy = -6; dy <= 6; dy += 6) ground = std::max(ground, TerrainHeight(p.x + dx, p.y + dy));
  if (p.z < ground + kClearance) p.z = ground + kClearance;
  return p;
}

// Horizontal unit vector of a heading in degrees counted counter-clockwise from east.
Vec3 Heading(double degrees) {
  double a = degrees * 3.14159265358979323846 / 180;
  return {std::cos(a), std::sin(a), 0};
}

std::vector<Shot> Shots() {
  const Vec3 falls{112, 452, 0}, lip{110, 455, 22};
  Vec3 toSun = fbgen::Normalize({fbgen::kToSun.x, fbgen::kToSun.y, 0});
  // Aerial drifts: sideways across the line of sight to the valley's middle, so the valley turns
  // slowly under the lens instead of rushing toward it.
  const Vec3 valley{100, 200, -20};
  auto across = [&](Vec3 from) {
    Vec3 d = fbgen::Normalize({valley.x - from.x, valley.y - from.y, 0});
    return from + Vec3{d.y, -d.x, 0} * 100;
  };
  const Vec3 high1{380, -700, 350}, high2{-220, 990, 220};
  return {
      // The overture rises out of the dale toward the falls, climbing as it comes on. Shots whose
      // heading the content decides look 60 to 100 degrees off the sun's (205), so the low
      // light rakes across the frame: these from the south-east, the falls north-north-west.
      {1, 1, {420, -540, 90}, {410, -480, 150}, falls + Vec3{0, 0, 10}, falls},
      {1, 2, {700, -420, 115}, {650, -370, 165}, falls + Vec3{0, 0, 10}, falls},
      {2, 1, {180, 180, -28}, {100, 60, -28}, {90, 20, -30}, {40, -20, -32}},
      // The glide stops short of the viaduct, whose piers would fill the frame's side at its foot.
      {2, 2, {-40, -5, -28}, {-160, -25, -28}, {-200, -40, -24}, {-320, -70, -20}},
      {3, 1, {460, 40, -18}, {430, 180, -18}, {340, 110, -16}, {330, 140, -16}},
      {3, 2, {196, 78, -28}, {185, 160, -27}, {340, 110, -14}, {330, 150, -14}},
      // Across the meadow's middle, where the butterflies fly, toward the hamlet's hill.
      {4, 1, {330, -190, -26}, {250, -170, -26}, {230, -60, -27}, {200, -40, -27}},
      {4, 2, {320, -80, -26}, {220, -70, -26}, {120, -160, -26}, {80, -170, -26}},
      // Up to the viaduct from the south-east, its arches against the light from the left; the
      // run ends some 90 short of the deck, which closer in would cut across the frame's top.
      {5, 1, {-215, -235, -30}, {-245, -170, -28}, {-285, -50, 4}, {-285, -60, 4}},
      {5, 2, {-150, -350, -10}, {-60, -330, -8}, {-300, -40, -2}, {-240, -80, -2}},
      // Through the firs to the lip: the run ends some 40 behind the lip, high enough that the
      // pond and the rapids show beyond the rim instead of the lip hiding everything below it.
      {6, 1, {84, 581, 62}, {98, 495, 57}, {110, 455, 20}, {115, 300, -25}},
      // Close behind the rim and looking out rather than down, so the plateau's grass ends at the
      // frame's foot and the valley fills the frame.
      {6, 2, {160, 495, 62}, {0, 495, 62}, {160, 200, -12}, {73, 200, -12}},
      // Into the sun: the run opens heading a little north of the sun (188 degrees), so the mill
      // at (255,205), 64 units to the south-west, stands at the frame's left edge rather than
      // filling its left half, and turns into the sun's heading (205) as the mill drops away.
      {7, 1, {300, 250, -25}, {250, 320, -22}, Vec3{300, 250, -25} + Heading(188) * 400 + Vec3{0, 0, 40},
       Vec3{250, 320, -22} + toSun * 400 + Vec3{0, 0, 40}},
      {7, 2, {330, -150, -24}, {330, -60, -24}, {30, -200, -10}, {30, -110, -10}},
      // Along the pond's south-east shore and over its spill, the sheet and its spray ahead on the
      // right; ends well short of the escarpment, which would wall off the lens.
      {8, 1, {236, 395, -24}, {160, 355, -24}, {112, 452, -5}, {112, 452, 0}},
      // Over the pond from its spill toward the west shore, the sheet at the frame's right and the
      // shore's trees in the raking light.
      {8, 2, {190, 330, -24}, {110, 340, -22}, {40, 450, -10}, {20, 430, -10}},
      {9, 1, {268, 353, -29}, {240, 270, -32}, {160, 380, -30}, {150, 360, -30}},
      // Down the south-west bank beside the rapids rather than over them, so their foam runs
      // along the frame instead of under the lens.
      {9, 2, {165, 380, -22}, {155, 302, -10}, {250, 270, -38}, {265, 245, -38}},
      // The hero crane rises from the pond's foot up the sheet to the lip.
      {10, 1, {120, 290, -22}, {120, 316, 60}, {112, 451, -26}, lip, 0.75},
      {10, 2, {76, 310, -20}, {180, 310, -20}, {100, 452, -5}, {124, 452, -5}, 0.75},
      {11, 1, {400, -268, 12}, {480, -264, 10}, {640, -260, 4}, {640, -260, 4}},
      // Up the cutting to the west portal, where the side valley lets the sun in from the left.
      // The portal's hill faces away from the sun, so the look ends right of the portal: the
      // sunlit flank north of the cutting fills the frame's right side.
      {11, 2, {-590, 135, 15}, {-675, 178, 12}, {-780, 262, 10}, {-770, 300, 12}},
      {12, 1, high1, across(high1), valley, valley},
      {12, 2, high2, across(high2), valley, valley},
  };
}

// Eye position at key i along the shot's eased, lifted run, `reach` of the way to its heading point.
Vec3 PathPoint(const Shot& shot, double reach, int i) {
  return Lift(shot.from + (shot.toward - shot.from) * (reach * Ease(static_cast<double>(i) / kKeys)));
}

double PathLength(const Shot& shot, double reach) {
  double length = 0;
  for (int i = 1; i <= kKeys; ++i) length += fbgen::Length(PathPoint(shot, reach, i) - PathPoint(shot, reach, i - 1));
  return length;
}

// How far along its heading the shot runs so that its lifted path is kPathLength long.
double Reach(const Shot& shot) {
  double reach = kPathLength / fbgen::Length(shot.toward - shot.from);
  for (int k = 0; k < 8; ++k) reach *= kPathLength / PathLength(shot, reach);
  double length = PathLength(shot, reach);
  if (std::fabs(length - kPathLength) > 3) {
    char message[96];
    std::snprintf(message, sizeof message, "camera %02d_%02d: path %.1f units long", shot.group, shot.variant, length);
    throw std::runtime_error(message);
  }
  return reach;
}

// The shots with their runs fitted, made once.
const std::vector<Shot>& Fitted() {
  static const std::vector<Shot> shots = [] {
    std::vector<Shot> all = Shots();
    for (Shot& shot : all) shot.reach = Reach(shot);
    return all;
  }();
  return shots;
}

}  // namespace

std::vector<Vec3> CameraPathPoints(int stride) {
  std::vector<Vec3> points;
  for (const Shot& shot : Fitted())
    for (int i = 0; i <= kKeys; i += stride) points.push_back(PathPoint(shot, shot.reach, std::min(i, kKeys)));
  return points;
}

std::vector<CameraKey> CameraKeys() {
  std::vector<CameraKey> keys;
  for (const Shot& shot : Fitted())
    for (int i = 0; i <= kKeys; ++i) {
      Vec3 p = PathPoint(shot, shot.reach, i);
      keys.push_back({p, fbgen::Normalize(fbgen::Lerp(shot.lookFrom, shot.lookTo, Ease(static_cast<double>(i) / kKeys)) - p)});
    }
  return keys;
}

void BuildCameras(SceneBuilder& scene) {
  for (const Shot& shot : Fitted()) {
    char name[32];
    std::snprintf(name, sizeof name, "Camera%02d_r_0_%02d", shot.group, shot.variant);
    std::vector<Matrix> keys;
    for (int i = 0; i <= kKeys; ++i)
      keys.push_back(LookAt(PathPoint(shot, shot.reach, i), fbgen::Lerp(shot.lookFrom, shot.lookTo, Ease(static_cast<double>(i) / kKeys))));
    scene.AddCamera(name, keys, 100, shot.fov);
  }
}

}  // namespace fbworld
