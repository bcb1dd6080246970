#include <cmath>

#include "Landscape.h"
#include "Terrain.h"
#include "common/Look.h"

namespace fbworld {

namespace {

constexpr double kClearance = 10;  // above ground and water, with margin over the 8 required

struct Shot {
  int group, variant;
  Vec3 from, to;          // eased straight run
  Vec3 lookFrom, lookTo;  // eased look-at target
  double fov = 0.85;
  double arcRadius = 0;   // group 12: arc about (100, 150) from angle from.x to to.x at height from.z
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
  const Vec3 falls{112, 452, 0};
  Vec3 toSun = fbgen::Normalize({fbgen::kToSun.x, fbgen::kToSun.y, 0});
  return {
      {1, 1, {150, -900, 140}, {140, -640, 112}, falls + Vec3{0, 0, 10}, falls},
      {1, 2, {-500, -800, 160}, {-330, -580, 125}, falls + Vec3{0, 0, 10}, falls},
      {2, 1, {180, 180, -28}, {100, 60, -28}, {90, 20, -30}, {40, -20, -32}},
      // The glide stops short of the viaduct, whose piers would fill the frame's side at its foot.
      {2, 2, {-40, -5, -28}, {-160, -25, -28}, {-200, -40, -24}, {-320, -70, -20}},
      {3, 1, {460, 40, -18}, {430, 180, -18}, {340, 110, -16}, {330, 140, -16}},
      {3, 2, {195, 100, -28}, {185, 160, -27}, {340, 110, -14}, {330, 150, -14}},
      {4, 1, {200, -200, -26}, {300, -150, -26}, {400, -100, -27}, {440, -60, -27}},
      {4, 2, {320, -80, -26}, {220, -70, -26}, {120, -160, -26}, {80, -170, -26}},
      {5, 1, {-300, -150, -30}, {-240, -125, -28}, {-280, -50, 4}, {-250, -60, 4}},
      {5, 2, {-150, -350, -10}, {-60, -330, -8}, {-300, -40, -2}, {-240, -80, -2}},
      // Through the firs to the lip: the run ends some 40 behind the lip, high enough that the
      // pond and the rapids show beyond the rim instead of the lip hiding everything below it.
      {6, 1, {60, 720, 70}, {98, 495, 57}, {110, 455, 20}, {115, 300, -25}},
      // Close behind the rim and looking out rather than down, so the plateau's grass ends at the
      // frame's foot and the valley fills the frame.
      {6, 2, {230, 495, 62}, {0, 495, 62}, {230, 200, -12}, {0, 200, -12}},
      // Into the sun: the run opens heading a little north of the sun (188 degrees), so the mill
      // at (255,205), 64 units to the south-west, stands at the frame's left edge rather than
      // filling its left half, and turns into the sun's heading (205) as the mill drops away.
      {7, 1, {300, 250, -25}, {250, 320, -22}, Vec3{300, 250, -25} + Heading(188) * 400 + Vec3{0, 0, 40},
       Vec3{250, 320, -22} + toSun * 400 + Vec3{0, 0, 40}},
      {7, 2, {330, -150, -24}, {330, -60, -24}, {30, -200, -10}, {30, -110, -10}},
      {8, 1, {210, 370, -26}, {190, 420, -24}, {112, 452, -5}, {112, 452, 0}},
      // Stops 65 short of the escarpment, so the cliff beside the sheet does not wall off the lens.
      {8, 2, {40, 350, -24}, {54, 382, -22}, {116, 448, -10}, {124, 446, -9}},
      {9, 1, {260, 330, -30}, {240, 270, -32}, {160, 380, -30}, {150, 360, -30}},
      // Down the south-west bank beside the rapids rather than over them, so their foam runs
      // along the frame instead of under the lens.
      {9, 2, {165, 380, -22}, {155, 302, -10}, {250, 270, -38}, {265, 245, -38}},
      {10, 1, {120, 300, -25}, {120, 320, 5}, {112, 452, -10}, {112, 452, 5}, 0.75},
      {10, 2, {60, 310, -20}, {180, 310, -20}, {100, 452, -5}, {124, 452, -5}, 0.75},
      {11, 1, {400, -268, 12}, {480, -264, 10}, {640, -260, 4}, {640, -260, 4}},
      // Up the cutting to the west portal, where the side valley lets the sun in from the left.
      // The portal's hill faces away from the sun, so the look ends right of the portal: the
      // sunlit flank north of the cutting fills the frame's right side.
      {11, 2, {-590, 135, 15}, {-675, 178, 12}, {-780, 262, 10}, {-770, 300, 12}},
      {12, 1, {-1.2, 0, 350}, {0.2, 0, 350}, {100, 200, -20}, {100, 200, -20}, 0.85, 900},
      {12, 2, {1.9, 0, 220}, {3.3, 0, 220}, {100, 200, -20}, {100, 200, -20}, 0.85, 900},
  };
}

// Eye position at key i of 300 along the shot's eased, lifted path.
Vec3 PathPoint(const Shot& shot, int i) {
  double t = Ease(i / 300.0);
  Vec3 p;
  if (shot.arcRadius > 0) {
    double a = fbgen::Mix(shot.from.x, shot.to.x, t);
    p = {100 + shot.arcRadius * std::cos(a), 150 + shot.arcRadius * std::sin(a), shot.from.z};
  } else {
    p = fbgen::Lerp(shot.from, shot.to, t);
  }
  return Lift(p);
}

}  // namespace

std::vector<Vec3> CameraPathPoints(int stride) {
  std::vector<Vec3> points;
  for (const Shot& shot : Shots())
    for (int i = 0; i <= 300; i += stride) points.push_back(PathPoint(shot, std::min(i, 300)));
  return points;
}

std::vector<CameraKey> CameraKeys() {
  std::vector<CameraKey> keys;
  for (const Shot& shot : Shots())
    for (int i = 0; i <= 300; ++i) {
      Vec3 p = PathPoint(shot, i);
      keys.push_back({p, fbgen::Normalize(fbgen::Lerp(shot.lookFrom, shot.lookTo, Ease(i / 300.0)) - p)});
    }
  return keys;
}

std::vector<CameraSpeed> BuildCameras(SceneBuilder& scene) {
  std::vector<CameraSpeed> speeds;
  for (const Shot& shot : Shots()) {
    char name[32];
    std::snprintf(name, sizeof name, "Camera%02d_r_0_%02d", shot.group, shot.variant);
    std::vector<Matrix> keys;
    double length = 0;
    Vec3 previous;
    for (int i = 0; i <= 300; ++i) {
      double t = Ease(i / 300.0);
      Vec3 p = PathPoint(shot, i);
      if (i > 0) length += fbgen::Length(p - previous);
      previous = p;
      keys.push_back(LookAt(p, fbgen::Lerp(shot.lookFrom, shot.lookTo, t)));
    }
    scene.AddCamera(name, keys, 100, shot.fov);
    // 29 s sits in the middle of the 26..32 s window.
    speeds.push_back({name, length, length / 29.0});
  }
  return speeds;
}

}  // namespace fbworld
