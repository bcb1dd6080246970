#include "Terrain.h"

#include <algorithm>
#include <cmath>

#include "common/Look.h"
#include "common/Noise.h"
#include "common/Seed.h"

namespace fbworld {

using fbgen::Mix;
using fbgen::Smoothstep;

const std::vector<Point2> kRiverLine = {{230, 300}, {160, 160}, {80, 20},     {-100, -20},
                                        {-280, -50}, {-600, -250}, {-900, -420}, {-1700, -700},
                                        {-2600, -900}, {-4200, -1300}};
const Point2 kRapidsTop = {185, 350}, kRapidsFoot = {230, 300};
const double kLipZ = 22;
const std::vector<Vec3> kRailLine = {{-1180, 320, -30}, {-980, 290, -17}, {-780, 260, -4}, {-600, 160, -2},
                                     {-430, 40, 0},     {-270, -55, 0},   {-110, -150, 0}, {120, -260, -1},
                                     {400, -275, -3},   {640, -260, -4},  {860, -225, -17}, {1080, -190, -30}};

namespace {

const fbgen::Noise& N() {
  static const fbgen::Noise noise(fbgen::SeedFor("Terrain"));
  return noise;
}

double SegmentDistance(Point2 p, Point2 a, Point2 b, double* t) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double l2 = dx * dx + dy * dy;
  double u = fbgen::Clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0);
  *t = u;
  return std::hypot(p.x - (a.x + u * dx), p.y - (a.y + u * dy));
}

double Bump(double x, double y, double cx, double cy, double r) {
  double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
  return std::exp(-d2);
}

// The rail as a Catmull-Rom curve through its control points, sampled every unit of length.
struct RailCurve {
  std::vector<Vec3> points;
  std::vector<double> lengths;
  RailCurve() {
    const auto& c = kRailLine;
    for (size_t i = 0; i + 1 < c.size(); ++i) {
      Vec3 p0 = c[i == 0 ? 0 : i - 1], p1 = c[i], p2 = c[i + 1], p3 = c[std::min(i + 2, c.size() - 1)];
      for (int k = 0; k < 64; ++k) {
        double t = k / 64.0, t2 = t * t, t3 = t2 * t;
        points.push_back(0.5 * ((2 * p1) + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                                (3 * p1 - p0 - 3 * p2 + p3) * t3));
      }
    }
    points.push_back(c.back());
    lengths.push_back(0);
    for (size_t i = 1; i < points.size(); ++i) lengths.push_back(lengths.back() + fbgen::Length(points[i] - points[i - 1]));
  }
};

const RailCurve& Rail() {
  static const RailCurve curve;
  return curve;
}

// Distance to the rail outside the viaduct, and the rail's height there. The track follows the
// curve through the control points, which bows off their chords on the bends: near the rail the
// distance is taken to the curve's samples, so the cutting's floor lies under the track.
double RailCut(double x, double y, double* railZ) {
  double chord[11];
  double best = 1e9;
  for (size_t i = 2; i <= 8; ++i) {  // portal to portal
    chord[i] = 1e9;
    if (i == 4 || i == 5) continue;  // the viaduct spans (-430,40) .. (-110,-150)
    double t;
    chord[i] = SegmentDistance({x, y}, {kRailLine[i].x, kRailLine[i].y}, {kRailLine[i + 1].x, kRailLine[i + 1].y}, &t);
    if (chord[i] < best) {
      best = chord[i];
      *railZ = Mix(kRailLine[i].z, kRailLine[i + 1].z, t);
    }
  }
  if (best > 400) return best;
  const RailCurve& curve = Rail();
  double nearest = 1e9;
  for (size_t i = 2; i <= 8; ++i) {
    if (chord[i] > best + 60) continue;
    for (size_t k = i * 64; k < (i + 1) * 64; ++k) {
      const Vec3 &a = curve.points[k], &b = curve.points[k + 1];
      double t;
      double d = SegmentDistance({x, y}, {a.x, a.y}, {b.x, b.y}, &t);
      if (d < nearest) {
        nearest = d;
        *railZ = Mix(a.z, b.z, t);
      }
    }
  }
  return nearest;
}

}  // namespace

double EscarpmentLine(double x) {
  return 455 + 14 * N().Gradient(x / 140, 1.7) * Smoothstep(40, 160, std::fabs(x - 110));
}

RiverQuery QueryRiver(double x, double y) {
  RiverQuery q{1e9, 0, 40, {0, 0}};
  double run = 0;
  for (size_t i = 0; i + 1 < kRiverLine.size(); ++i) {
    Point2 a = kRiverLine[i], b = kRiverLine[i + 1];
    double t;
    double d = SegmentDistance({x, y}, a, b, &t);
    double len = std::hypot(b.x - a.x, b.y - a.y);
    if (d < q.distance) {
      q.distance = d;
      q.along = run + t * len;
      q.closest = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    }
    run += len;
  }
  q.halfWidth = 34 + 20 * Smoothstep(0, 900, q.along) + 6 * N().Gradient(q.along / 180, 3.5);
  return q;
}

bool InPond(double x, double y) {
  double dx = (x - 135) / 75, dy = (y - 400) / 55;
  return dx * dx + dy * dy < 1.0;
}

double TerrainHeight(double x, double y) {
  const fbgen::Noise& n = N();
  RiverQuery river = QueryRiver(x, y);
  double d = river.distance;
  // Domain-warped ridges give the hills their folds.
  double wx = n.Fbm(x / 900, y / 900, 3) * 300, wy = n.Fbm(x / 900 + 7.1, y / 900 - 3.3, 3) * 300;
  double ridges = n.Ridged((x + wx) / 700, (y + wy) / 700, 5);
  double detail = n.Fbm(x / 120, y / 120, 4) * 3.0;
  double rise = Smoothstep(120, 1000, d);
  double hills = rise * (150 + 120 * ridges) + 40 * Smoothstep(600, 2500, d) * ridges;
  double west = 200 * Smoothstep(-500, -900, x) * Smoothstep(-300, 100, y - 0.4 * (x + 700)) * Smoothstep(150, 500, d);
  double east = 190 * Bump(x, y, 1120, -200, 330);
  double z = -31 + n.Fbm(x / 400, y / 400, 3) * 4 + detail + hills * 0.85 + west + east;
  // A dale down the southern hills toward the valley, under the opening shot's eye (150,-900,140):
  // the ground falls away in front of the lens and the valley floor, hamlet and falls open up
  // beyond it, framed by the dale's flanks.
  {
    double t;
    double dd = SegmentDistance({x, y}, {165, -1150}, {135, -380}, &t);
    double dale = Mix(70, -12, t) + detail * 2 + 6 * n.Fbm(x / 150 + 3.1, y / 150, 3);
    z = Mix(z, std::min(z, dale + 0.0016 * dd * dd), Smoothstep(430, 300, dd));
  }

  // Plateau behind the escarpment, which bends with noise except at the falls.
  double lineY = EscarpmentLine(x);
  double plateau = 30 + 28 * Smoothstep(480, 950, y) + 6 * n.Fbm(x / 160, y / 160, 3) + ridges * 20 * Smoothstep(500, 1100, y);
  double inRange = Smoothstep(-420, -300, x) * Smoothstep(560, 430, x);
  // The ramp up to the plateau rises behind the rock face (the face stands about 2 in front of
  // the line, its undercut reaching some 9 behind), so from the valley the face is rock from the
  // foot to the rim; a talus of scree leans on the foot except under the falls.
  // Round the falls the undercut reaches further back, and so does the ramp's foot.
  const double falls = Smoothstep(40, 25, std::fabs(x - 110));
  double cliff = Smoothstep(lineY + 3 + 7.5 * falls, lineY + 11 + 1.5 * falls, y) * inRange;
  z = Mix(z, std::max(z, plateau), cliff);
  double talus = 7 * Smoothstep(lineY - 16, lineY - 1, y) * Smoothstep(lineY + 6, lineY + 1, y) * inRange *
                 Smoothstep(30, 55, std::fabs(x - 110)) * (0.7 + 0.3 * n.Fbm(x / 30, 2.3, 2));
  z = std::max(z, Mix(z, -31.0 + talus, Smoothstep(0.5, 2, talus)));
  // A notch at the lip where the stream leaves the plateau: its floor is the lip, level at +22
  // over the sheet's whole width (x 95..125), so the sheet's top rests on it.
  if (y > lineY - 2) z = Mix(z, std::min(z, kLipZ), Smoothstep(30, 16, std::fabs(x - 110)) * Smoothstep(700, 560, y) * inRange);

  // Meadow and house pads.
  z = Mix(z, -34 + detail * 0.3, Smoothstep(190, 120, std::hypot(x - 260, y + 120)));
  for (Point2 h : {Point2{335, 95}, Point2{395, 140}, Point2{300, 165}, Point2{255, 205}})
    z = Mix(z, -28, Smoothstep(34, 18, std::hypot(x - h.x, y - h.y)));

  // River channel with banks.
  double hw = river.halfWidth;
  double bed = -52 + 12 * std::pow(std::min(d / hw, 1.0), 2.0);
  double bank = Smoothstep(hw, hw + 28, d);
  z = std::min(z, Mix(bed, std::max(z, -38.5), bank));

  // The mill race: a bay from the river to the mill's west wall (the mill stands at (255,205)),
  // where the wheel (axle at x 239, radius 11, turning in y-z) dips into the water.
  {
    double t;
    double db = SegmentDistance({x, y}, {236, 205}, {190, 222}, &t);
    z = std::min(z, Mix(-46.0, z, Smoothstep(11, 17, db)));
  }

  // Pond and the rapids.
  double pdx = (x - 135) / 75, pdy = (y - 400) / 55;
  double pr = std::sqrt(pdx * pdx + pdy * pdy);
  double pondBed = -44 + 11.5 * pr * pr;
  // The pond's banks stop under the escarpment's overhang (the undercut reaches about 10 behind the
  // cliff line), so the lip behind the cliff's rim keeps its height.
  double bankOut = std::max(Smoothstep(1.0, 1.35, pr), Smoothstep(lineY + 4, lineY + 11, y) * inRange);
  z = std::min(z, Mix(pondBed, std::max(z, -31.5), bankOut));
  double t;
  double rd = SegmentDistance({x, y}, kRapidsTop, kRapidsFoot, &t);
  double rapidsLevel = fbgen::RapidsLevel(t);
  double rapidsBed = rapidsLevel - 3.5 + 2.0 * std::pow(std::min(rd / 26, 1.0), 2.0);
  z = std::min(z, Mix(rapidsBed, std::max(z, rapidsLevel + 1.5), Smoothstep(26, 44, rd)));

  // A side valley up the west hills toward the sun from the cutting below the west portal. The
  // hills stand west-south-west of the portal, straight between it and a sun 20 degrees high:
  // without a gap rising slower than the sun's rays the cutting lies in shadow all day. The gap
  // opens out as it climbs and keeps off the tunnel, whose roof stays under 20 or more of ground.
  {
    const Point2 head{-720, 215};
    const Point2 toSun = {-0.906, -0.423};
    double along = (x - head.x) * toSun.x + (y - head.y) * toSun.y;
    double across = (x - head.x) * toSun.y - (y - head.y) * toSun.x;  // > 0 on the portal's side
    if (along > -60 && along < 700) {
      double a = std::max(along, 0.0);
      double out = across > 0 ? std::max(0.0, across - 30 - 0.05 * a) * 1.6 : std::max(0.0, -across - 40 - 0.25 * a);
      double floor = -3 + 0.25 * a + 3 * n.Fbm(x / 90 + 5.3, y / 90, 3);
      double valley = floor + 0.9 * out + 0.002 * out * out;
      z = Mix(z, std::min(z, valley), Smoothstep(-60, 0, along) * Smoothstep(700, 480, along));
    }
  }

  // Railway cuttings and embankments up to the portals.
  // Deep cuttings get flatter sides, so the cutting reads as a cutting and not a slot, except
  // near the portals, where the hill must close over the tunnel mouth.
  double railZ = 0;
  double rc = RailCut(x, y, &railZ);
  double portal = std::min(std::hypot(x - kRailLine[2].x, y - kRailLine[2].y), std::hypot(x - kRailLine[9].x, y - kRailLine[9].y));
  // (capped: a summit near the line would otherwise be bitten into a bowl).
  double wall = 45 + std::min(45.0, 0.7 * std::max(0.0, z - railZ)) * Smoothstep(50, 180, portal);
  // West of x -640 the track runs over the outer ring, whose grid is 16: its cells reach 23
  // across a diagonal, so there the flat bed runs wider, or ground between bed and wall vertices
  // would rise through the track's edges. (The east portal stands on the ring's edge.) Past the
  // portal the bed narrows again, so the hill still closes over the tunnel's mouth.
  double behind = (x - kRailLine[2].x) * -0.946 + (y - kRailLine[2].y) * 0.324;
  double railBed = Mix(10.0, 30.0, Smoothstep(-600, -650, x) * Smoothstep(0, -15, behind));
  if (rc < wall + railBed + 5) z = Mix(railZ - 1.0, z, Smoothstep(railBed, wall + railBed - 10, rc));
  return z;
}

double WaterLevel(double x, double y) {
  if (InPond(x, y)) return fbgen::kPondLevel;
  double t;
  double rd = SegmentDistance({x, y}, kRapidsTop, kRapidsFoot, &t);
  if (rd < 30) return fbgen::RapidsLevel(t);
  RiverQuery q = QueryRiver(x, y);
  if (q.distance < q.halfWidth + 28) return fbgen::kRiverLevel;
  return -1e9;
}


double RailLength() { return Rail().lengths.back(); }

Vec3 RailPoint(double s) {
  const RailCurve& r = Rail();
  s = fbgen::Clamp(s, 0.0, r.lengths.back());
  size_t i = std::upper_bound(r.lengths.begin(), r.lengths.end(), s) - r.lengths.begin();
  i = std::min(std::max<size_t>(i, 1), r.lengths.size() - 1);
  double t = (s - r.lengths[i - 1]) / std::max(1e-9, r.lengths[i] - r.lengths[i - 1]);
  return fbgen::Lerp(r.points[i - 1], r.points[i], t);
}

Vec3 TerrainNormal(double x, double y, double step) {
  double dx = TerrainHeight(x + step, y) - TerrainHeight(x - step, y);
  double dy = TerrainHeight(x, y + step) - TerrainHeight(x, y - step);
  return fbgen::Normalize({-dx, -dy, 2 * step});
}

}  // namespace fbworld
