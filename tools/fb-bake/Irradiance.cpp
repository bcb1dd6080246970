#include "Irradiance.h"

#include <algorithm>
#include <cmath>

#include "common/Image.h"
#include "common/Look.h"
#include "common/SkyModel.h"

namespace fbbake {

using fbgen::Vec3;

namespace {
constexpr double kPi = 3.14159265358979323846;
// Angular softness of the shadow edges: wider than the disc, for long soft evening shadows.
constexpr double kPenumbra = 0.035;
constexpr double kShadowReach = 1600;
// The sky's visibility: horizon directions and how far out the hills that hide it are looked for.
constexpr int kSkyDirections = 24;
constexpr double kSkyReach = 1000;
}  // namespace

Irradiance::Irradiance(const fbgen::WorldData& world) : m_world(world) {
  const int n = world.samples;
  m_sky.assign(static_cast<size_t>(n) * n, {});
  // The sunlit ground's own light, which the bounce reflects: grass of the meadow's mean colour.
  const Vec3 grass = (fbgen::kMeadowLow + fbgen::kMeadowHigh) * 0.5;
  fbgen::ParallelRows(n, [&](int j) {
    for (int i = 0; i < n; ++i) {
      double x = world.origin + i * world.spacing, y = world.origin + j * world.spacing, h0 = world.HeightAt(x, y);
      double open = 0;
      Vec3 bent{0, 0, 0}, bounce{0, 0, 0};
      for (int d = 0; d < kSkyDirections; ++d) {
        double a = 2 * kPi * (d + 0.5) / kSkyDirections, dx = std::cos(a), dy = std::sin(a), sinMax = 0;
        double hitX = x, hitY = y;
        for (double r = world.spacing; r < kSkyReach; r *= 1.2) {
          double px = x + dx * r, py = y + dy * r;
          double dh = world.HeightAt(static_cast<float>(px), static_cast<float>(py)) - h0;
          double s = dh / std::sqrt(dh * dh + r * r);
          if (s > sinMax) sinMax = s, hitX = px, hitY = py;
        }
        // Cosine-weighted: the band under the horizon takes sin^2 of the sky an open plane sees.
        const double hidden = sinMax * sinMax;
        open += 1 - hidden;
        // The open part's mean direction, halfway between the horizon and the zenith.
        const double mid = 0.5 * (std::asin(sinMax) + kPi / 2);
        bent = bent + Vec3{dx * std::cos(mid), dy * std::cos(mid), std::sin(mid)} * (1 - hidden);
        if (hidden > 0) {
          // The slope that hides the sky reflects the sun it catches and the sky's fill.
          const Vec3 nh = Normal(hitX, hitY);
          const Vec3 e = fbgen::kSunColour * std::max(0.0, fbgen::Dot(nh, fbgen::kToSun)) + fbgen::kAmbient;
          bounce = bounce + fbgen::Mul(grass, e) * hidden;
        }
      }
      SkySample& sample = m_sky[static_cast<size_t>(j) * n + i];
      sample.open = static_cast<float>(open / kSkyDirections);
      const Vec3 b = fbgen::Normalize(bent);
      sample.bent[0] = static_cast<float>(b.x), sample.bent[1] = static_cast<float>(b.y), sample.bent[2] = static_cast<float>(b.z);
      bounce = bounce * (1.0 / kSkyDirections);
      sample.bounce[0] = static_cast<float>(bounce.x), sample.bounce[1] = static_cast<float>(bounce.y),
      sample.bounce[2] = static_cast<float>(bounce.z);
    }
  });
  // Casters go into every bin their shadow crosses, from the foot to where the top's shadow lands.
  double extent = (n - 1) * world.spacing;
  m_binsPerSide = static_cast<int>(std::ceil(extent / m_binSize));
  m_bins.assign(static_cast<size_t>(m_binsPerSide) * m_binsPerSide, {});
  Vec3 away = fbgen::Normalize({-fbgen::kToSun.x, -fbgen::kToSun.y, 0});
  double run = 1 / std::tan(std::asin(fbgen::kToSun.z));
  for (int k = 0; k < static_cast<int>(world.casters.size()); ++k) {
    const fbgen::Caster& c = world.casters[k];
    double len = (c.height + 60) * run, pad = c.radius + 8;
    for (double s = 0; s <= len; s += m_binSize * 0.5) {
      double cx = c.x + away.x * s, cy = c.y + away.y * s;
      for (double oy = -pad; oy <= pad + m_binSize; oy += m_binSize)
        for (double ox = -pad; ox <= pad + m_binSize; ox += m_binSize) {
          int bx = static_cast<int>(std::floor((cx + std::min(ox, pad) - world.origin) / m_binSize));
          int by = static_cast<int>(std::floor((cy + std::min(oy, pad) - world.origin) / m_binSize));
          if (bx < 0 || by < 0 || bx >= m_binsPerSide || by >= m_binsPerSide) continue;
          auto& bin = m_bins[static_cast<size_t>(by) * m_binsPerSide + bx];
          if (bin.empty() || bin.back() != k) bin.push_back(k);
        }
    }
  }
  for (auto& bin : m_bins) {
    std::sort(bin.begin(), bin.end());
    bin.erase(std::unique(bin.begin(), bin.end()), bin.end());
  }
}

const std::vector<int>& Irradiance::Bin(double x, double y) const {
  static const std::vector<int> none;
  int bx = static_cast<int>(std::floor((x - m_world.origin) / m_binSize));
  int by = static_cast<int>(std::floor((y - m_world.origin) / m_binSize));
  if (bx < 0 || by < 0 || bx >= m_binsPerSide || by >= m_binsPerSide) return none;
  return m_bins[static_cast<size_t>(by) * m_binsPerSide + bx];
}

Vec3 Irradiance::Normal(double x, double y) const {
  double e = m_world.spacing;
  auto h = [&](double px, double py) { return static_cast<double>(m_world.HeightAt(static_cast<float>(px), static_cast<float>(py))); };
  return fbgen::Normalize({h(x - e, y) - h(x + e, y), h(x, y - e) - h(x, y + e), 2 * e});
}

double Irradiance::CasterShadow(Vec3 p, int ownCaster) const {
  // Crowns are leafy and let dappled light through, so where several overlap their cover joins
  // like a union rather than multiplying down to black; low solid things (rocks, walls) do not.
  double crownGap = 1, solid = 1;
  for (int k : Bin(p.x, p.y)) {
    if (k == ownCaster) continue;
    const fbgen::Caster& c = m_world.casters[k];
    bool crown = c.height >= 2.4f * c.radius;
    // A crown's foliage starts a fifth of the way up; the bare trunk below casts next to nothing.
    double bottom = crown ? c.height * 0.2 : 0.0;
    double rz = std::max(1.0, (c.height - bottom) * 0.5);
    Vec3 d{(p.x - c.x) / c.radius, (p.y - c.y) / c.radius, (p.z - (c.z + bottom + rz)) / rz};
    Vec3 dir = fbgen::Normalize({fbgen::kToSun.x / c.radius, fbgen::kToSun.y / c.radius, fbgen::kToSun.z / rz});
    double t = -fbgen::Dot(d, dir);
    if (t <= 0) continue;
    double miss = fbgen::Length(d + dir * t);
    double cover = 1 - fbgen::Smoothstep(0.55, 1.15, miss);
    if (crown)
      crownGap *= 1 - cover;
    else
      solid *= 1 - 0.95 * cover;
  }
  constexpr double kCrownDensity = 0.72;
  return std::max((1 - kCrownDensity * (1 - crownGap)) * solid, 0.04);
}

double Irradiance::SunVisibility(Vec3 p, int ownCaster) const {
  double vis = 1;
  for (double r = 2; r < kShadowReach; r += 2 + r * 0.04) {
    Vec3 q = p + fbgen::kToSun * r;
    double ground = m_world.HeightAt(static_cast<float>(q.x), static_cast<float>(q.y));
    vis = std::min(vis, (q.z - ground) / (r * kPenumbra));
    if (vis <= 0) return 0;
  }
  return fbgen::Smoothstep(0.0, 1.0, vis) * CasterShadow(p, ownCaster);
}

double Irradiance::SkyVisibility(double x, double y, int ownCaster) const {
  const int n = m_world.samples;
  double fx = std::clamp((x - m_world.origin) / m_world.spacing, 0.0, n - 1.001);
  double fy = std::clamp((y - m_world.origin) / m_world.spacing, 0.0, n - 1.001);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  double tx = fx - ix, ty = fy - iy;
  auto s = [&](int i, int j) { return static_cast<double>(m_sky[static_cast<size_t>(j) * n + i].open); };
  double sky = fbgen::Mix(fbgen::Mix(s(ix, iy), s(ix + 1, iy), tx), fbgen::Mix(s(ix, iy + 1), s(ix + 1, iy + 1), tx), ty);
  // Contact darkening round the feet of trees, rocks and houses; the nearest foot decides, so
  // clusters do not multiply into black.
  double contact = 1;
  for (int k : Bin(x, y)) {
    if (k == ownCaster) continue;
    const fbgen::Caster& c = m_world.casters[k];
    double r = std::hypot(x - c.x, y - c.y) / (c.radius * 1.6);
    contact = std::min(contact, 1 - 0.35 * (1 - fbgen::Smoothstep(0.3, 1.0, r)));
  }
  // A foot on a bank already loses sky to the slope; darkening it again in full would leave a pit.
  return std::max(0.3, sky * fbgen::Mix(1.0, contact, sky));
}

Irradiance::SkySample Irradiance::SkyAt(double x, double y) const {
  const int n = m_world.samples;
  double fx = std::clamp((x - m_world.origin) / m_world.spacing, 0.0, n - 1.001);
  double fy = std::clamp((y - m_world.origin) / m_world.spacing, 0.0, n - 1.001);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  double tx = fx - ix, ty = fy - iy;
  SkySample out;
  auto blend = [&](auto field) {
    auto v = [&](int i, int j) { return static_cast<double>(field(m_sky[static_cast<size_t>(j) * n + i])); };
    return static_cast<float>(fbgen::Mix(fbgen::Mix(v(ix, iy), v(ix + 1, iy), tx), fbgen::Mix(v(ix, iy + 1), v(ix + 1, iy + 1), tx), ty));
  };
  out.open = blend([](const SkySample& s) { return s.open; });
  for (int c = 0; c < 3; ++c) {
    out.bent[c] = blend([c](const SkySample& s) { return s.bent[c]; });
    out.bounce[c] = blend([c](const SkySample& s) { return s.bounce[c]; });
  }
  return out;
}

Vec3 Irradiance::At(Vec3 p, Vec3 n, int ownCaster) const {
  double ndl = fbgen::Dot(n, fbgen::kToSun);
  double sun = ndl > 0 ? ndl * SunVisibility(p + n * 0.5, ownCaster) : 0;
  double sky = SkyVisibility(p.x, p.y, ownCaster) * (0.75 + 0.25 * n.z);
  // The fill comes from the part of the sky left open, around the bent normal turned by the
  // surface's own: warmer where it opens toward the sun.
  const SkySample s = SkyAt(p.x, p.y);
  const Vec3 bent = fbgen::Normalize(Vec3{s.bent[0], s.bent[1], s.bent[2]} + n - Vec3{0, 0, 1});
  const Vec3 fill = fbgen::SkyFill(bent.z > 0.05 ? bent : n);
  return fill * sky + Bounce(p, n) + fbgen::kSunColour * sun;
}

Vec3 Irradiance::Bounce(Vec3 p, Vec3 n) const {
  // The sunlit slopes that hide the sky, and the open ground below a tilted face.
  const SkySample s = SkyAt(p.x, p.y);
  const Vec3 grass = (fbgen::kMeadowLow + fbgen::kMeadowHigh) * 0.5;
  const Vec3 below = fbgen::Mul(grass, fbgen::kSunColour * fbgen::kToSun.z + fbgen::kAmbient) * ((1 - n.z) * 0.5);
  return Vec3{s.bounce[0], s.bounce[1], s.bounce[2]} + below;
}

Vec3 Irradiance::FarHillsAt(Vec3 p, Vec3 n) const {
  auto ground = [&](Vec3 q) { return static_cast<double>(m_world.GroundAt(q.x, q.y)); };
  double sun = 0, ndl = fbgen::Dot(n, fbgen::kToSun);
  if (ndl > 0) {
    double vis = 1;
    for (double r = 8; r < 6000 && vis > 0; r += 8 + r * 0.04) {
      const Vec3 q = p + fbgen::kToSun * r;
      vis = std::min(vis, (q.z - ground(q)) / (r * kPenumbra));
    }
    sun = ndl * fbgen::Smoothstep(0.0, 1.0, vis);
  }
  double open = 0;
  for (int d = 0; d < 8; ++d) {
    const double a = 2 * kPi * (d + 0.5) / 8, dx = std::cos(a), dy = std::sin(a);
    double sinMax = 0;
    for (double r = 30; r < 2000; r *= 1.25) {
      const double dh = ground({p.x + dx * r, p.y + dy * r, 0}) - p.z;
      sinMax = std::max(sinMax, dh / std::sqrt(dh * dh + r * r));
    }
    open += 1 - sinMax;
  }
  return fbgen::kAmbient * (open / 8 * (0.75 + 0.25 * n.z)) + fbgen::kSunColour * sun;
}

double Irradiance::TunnelLight(double x, double y, double h) const {
  double light = 1;
  for (const fbgen::TunnelMouth& t : m_world.tunnels) {
    double behind = (x - t.x) * t.inX + (y - t.y) * t.inY;
    double across = std::fabs((x - t.x) * t.inY - (y - t.y) * t.inX);
    // Only ground under the lining's crown: the hillside over the tunnel keeps its light.
    if (behind < -2 || across > t.radius + 4 || h > t.z + 5 + t.radius + 2) continue;
    light *= 1 - 0.92 * fbgen::Smoothstep(-2, 4, behind) * fbgen::Smoothstep(t.radius + 4, t.radius, across);
  }
  return light;
}

Vec3 Irradiance::Ground(double x, double y, double waterLevel) const {
  double h = m_world.HeightAt(static_cast<float>(x), static_cast<float>(y));
  if (h < waterLevel) return At({x, y, waterLevel}, {0, 0, 1});
  return At({x, y, h}, Normal(x, y)) * TunnelLight(x, y, h);
}

}  // namespace fbbake
