#pragma once
// Light arriving at the static scenery, from world.bin: the open sky's fill round a bent normal
// times the casters' occlusion, one bounce from the sunlit ground, plus the sun times N.L times
// a soft shadow from the terrain and the casters.

#include <vector>

#include "common/Vec.h"
#include "common/WorldData.h"

namespace fbbake {

class Irradiance {
public:
  // Precomputes the occlusion of the heightfield and bins the casters; world must outlive this.
  explicit Irradiance(const fbgen::WorldData& world);

  // Terrain normal at (x, y).
  fbgen::Vec3 Normal(double x, double y) const;
  // Sun visibility 0..1 at p: the heightfield marched toward the sun with a penumbra, times
  // the soft shadows of the casters other than ownCaster (an index into the world's casters).
  double SunVisibility(fbgen::Vec3 p, int ownCaster = -1) const;
  // Sky visibility 0..1 of the ground at (x, y), cosine-weighted: 24 horizon directions out to
  // 1000 units and the feet of the casters other than ownCaster.
  double SkyVisibility(double x, double y, int ownCaster = -1) const;
  // RGB irradiance at p with normal n (the open sky's fill x AO + the bounce + sun x N.L x
  // shadow), ownCaster left out.
  fbgen::Vec3 At(fbgen::Vec3 p, fbgen::Vec3 n, int ownCaster = -1) const;
  // The light one bounce brings to p with normal n: from the sunlit slopes that hide the sky
  // and from the open ground below a face that is tilted.
  fbgen::Vec3 Bounce(fbgen::Vec3 p, fbgen::Vec3 n) const;
  // The same on the terrain surface at (x, y), or at the water surface when that is higher.
  fbgen::Vec3 Ground(double x, double y, double waterLevel = -1e9) const;
  // RGB irradiance on the far hills at p with normal n, terms as At's: the sun over the ring's
  // ridges and the square's ground, the sky by the ring's own horizon (8 directions to 2000).
  fbgen::Vec3 FarHillsAt(fbgen::Vec3 p, fbgen::Vec3 n) const;
  // Share of the light that reaches ground of height h at (x, y): almost none inside a tunnel's
  // lining, where an open hillside would otherwise show lit through the portal.
  double TunnelLight(double x, double y, double h) const;

private:
  // Per height sample: the cosine-weighted open sky, the mean open direction, the bounced light.
  struct SkySample {
    float open = 1;
    float bent[3] = {0, 0, 1};
    float bounce[3] = {0, 0, 0};
  };
  SkySample SkyAt(double x, double y) const;
  double CasterShadow(fbgen::Vec3 p, int ownCaster) const;
  const std::vector<int>& Bin(double x, double y) const;

  const fbgen::WorldData& m_world;
  std::vector<SkySample> m_sky;  // per height sample
  int m_binsPerSide = 0;
  double m_binSize = 32;
  std::vector<std::vector<int>> m_bins;  // casters whose shadow may reach each cell
};

}  // namespace fbbake
