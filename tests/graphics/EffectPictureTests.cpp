// The shipped effects drawn on the GL device under Xvfb, one case per look family and
// technique: six tiles of a small mesh, each with its own normal, under a known sun, fog and
// camera, with constant or 2x2 textures; every pixel is compared with what the looks' rules
// give: the sun and the light map, the normal map, each colour-mix mode, the slope and mask
// blends, the cube lookup per face, the Fresnel weight, the highlight, the screen lookup, the
// grade of shader model 3, the air and fog, and BasicDiffuse's fixed-function air and
// texture-factor fade.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "D3DApplication/StateManager.h"
#include "GLTestDevice.h"
#include "Graphics/Effect.h"
#include "Graphics/EffectManager.h"
#include "Platform/D3DX9.h"
#include "Storage/ResourceStorage.h"

namespace {

constexpr int W = 96, H = 64;  // three by two tiles of 32 x 32 pixels
// The view is three world units wide and two high, so one world unit covers 32 pixels in both
// directions (96 / 3 and 64 / 2) and every tile is one unit square.
constexpr float kHalfWidth = 1.5f;
// Height of the camera over the mesh plane at z = 0. At this distance the view rays are almost
// parallel, and the default fog density of 0.0005 gives an exponent of 0.5 squared, so about 78%
// of the surface stays visible.
constexpr float kEye = 1000.f;

struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The input must not be the zero vector, since its length is divided by without a check.
V3 Normalize(V3 a) { return a * (1.f / std::sqrt(Dot(a, a))); }
float Sat(float v) { return std::clamp(v, 0.f, 1.f); }
V3 Sat(V3 a) { return {Sat(a.x), Sat(a.y), Sat(a.z)}; }
V3 Lerp(V3 a, V3 b, float t) { return a + (b - a) * t; }
// Takes v pointing toward the surface and n of unit length. For example v = (0, 0, -1) on n = (0,
// 0, 1) gives (0, 0, 1).
V3 Reflect(V3 v, V3 n) { return v - n * (2 * Dot(v, n)); }

struct C4 {
  V3 rgb;
  float a = 1;
};
C4 Lerp(C4 a, C4 b, float t) { return {Lerp(a.rgb, b.rgb, t), a.a + (b.a - a.a) * t}; }

// A 2x2 texture (rows top-down), or one colour.
struct Texture2 {
  // Indexed as texel[row][column], so v picks the first index and u the second.
  C4 texel[2][2];
  static Texture2 Flat(C4 c) { return {{{c, c}, {c, c}}}; }
  // Bilinear with clamped coordinates, texel centres at 0.25 and 0.75.
  C4 Sample(float u, float v) const {
    // A coordinate of 0.25 gives weight 0, 0.5 gives 0.5 and 0.75 gives 1. Anything beyond the
    // outer texel centres stays on the outer texel, which is what the clamp address mode set on
    // the device does.
    float x = std::clamp(u * 2 - 0.5f, 0.f, 1.f), y = std::clamp(v * 2 - 0.5f, 0.f, 1.f);
    return Lerp(Lerp(texel[0][0], texel[0][1], x), Lerp(texel[1][0], texel[1][1], x), y);
  }
};

// A cube of one colour per face, in the order +X, -X, +Y, -Y, +Z, -Z; its faces are 16 texels
// wide, so that filtering across the edges leaves all but their rims one colour.
bool g_nearRim = false;  // a lookup since the flag was cleared fell on a face's rim
struct Cube {
  V3 face[6];
  V3 Sample(V3 d) const {
    // The caller gets only a colour back, so doubt about the lookup travels through this flag. The
    // test clears it before each pixel and drops the pixel if any cube lookup of that pixel raised
    // it.
    if (!Clear(d)) g_nearRim = true;
    float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    // The largest component picks the face. A tie goes to x, then to y, but a tied direction is
    // also flagged as near the rim, so the choice never decides a comparison.
    if (ax >= ay && ax >= az) return face[d.x > 0 ? 0 : 1];
    if (ay >= az) return face[d.y > 0 ? 2 : 3];
    return face[d.z > 0 ? 4 : 5];
  }
  // Whether the direction lies clear of a face's rim.
  static bool Clear(V3 d) {
    float a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    std::sort(a, a + 3);
    // The second component must stay below 1 / 1.12 = 0.893 of the largest. On a face 16 texels
    // wide that is at most 7.14 texels from its middle, while the outermost texel centre lies at
    // 7.5, so bilinear filtering there still reads this face alone.
    return a[2] > a[1] * 1.12f;
  }
};
// Turns a world direction, where z is up, into the cube's axes, where y is up: world (0, 0, 1)
// becomes (0, 1, 0) and looks up the +Y face, and world +X looks up the -X face.
V3 CubeDirection(V3 r) { return {-r.x, r.z, -r.y}; }

// The look of a definition, as its template states it.
struct Look {
  enum Albedo { kMaterial, kDiffuse, kMix, kMix2, kMulti2, kMulti3 } albedo = kDiffuse;
  bool slope = false;  // mask by the slope, else by Alpha.a (kMix2, kMulti2)
  bool maskInLight = false;  // kMulti3's mask is the light map's alpha, not Alpha.a
  bool lightmap = false, bump = false, alpha = false;
  float projectionOffset = -1;  // screen lookup displaced by the normal map that much; < 0: none
  enum Weight { kNoEnvironment, kConstant, kMask, kFresnel, kFresnelMask } env = kNoEnvironment;
  bool tint = false, fresnelVariable = false;
  enum Spec { kNoSpec, kSpecMap, kSpecMask, kSpecPlain } specular = kNoSpec;
  bool specFactor = false, sky = false;
  // Values other than kShaded make Shade return early, so the remaining flags, the normal map and
  // the grade of shader model 3 have no effect on such a look.
  enum Fixed { kShaded, kLit, kUnlit } fixed = kShaded;
};

// What a case draws with: the published integers, the variables and the device state.
struct Setting {
  std::array<V3, 6> normals = {V3{0, 0, 1},         Normalize({0.5f, 0, 1}),  Normalize({-0.6f, 0, 1}),
                               Normalize({0, 0.5f, 1}), Normalize({0, -0.7f, 1}), Normalize({0.4f, 0.4f, 1})};
  // The direction in which the light travels, from the sun to the ground. Shade negates it
  // wherever it needs the direction toward the sun.
  V3 lightDirection = Normalize({-0.3f, 0.2f, -0.9f});
  V3 lightDiffuse = {0.9f, 0.8f, 0.7f}, lightAmbient = {0.30f, 0.35f, 0.40f};
  C4 material = {{0.8f, 0.6f, 0.5f}, 1};
  V3 fogColor = {0.6f, 0.7f, 0.8f};
  float fogDensity = 0.0005f;
  V3 eye = {0, 0, kEye};
  std::map<std::string, Texture2> maps;
  std::map<std::string, Cube> cubes;
  // Only the first two numbers enter the expected colour: the normal's z at which the slope blend
  // starts and the z at which it is complete.
  std::array<float, 4> colorRamp = {0.5f, 0.9f, 1, 1};
  // Exponent, weight when seen head-on and overall scale, in that order. The fourth number goes to
  // the effect but does not enter the expected colour.
  std::array<float, 4> fresnel = {3, 0.2f, 0.9f, 0};
  float specularFactor = 1.5f;
  // Shade uses only the top byte, as the fade of the fixed-function look. 0xFF leaves the
  // texture's alpha as it is.
  DWORD textureFactor = 0xFF000000;
  // With 0 no pixel can fall below the reference, so nothing is cut out unless the case raises it.
  DWORD alphaRef = 0;
  bool blend = false;  // source alpha over the clear colour, as the frame draws butterflies and the sun
  V3 clear = {0.05f, 0.1f, 0.15f};
  // A slot without an entry reads the first set. A case that assigns this map replaces both
  // defaults, so it has to name each slot that should stay on the second set.
  std::map<std::string, int32_t> published = {{"LightTexCoordIndex", 1}, {"AlphaTexCoordIndex", 1}};
};

// The texture-coordinate sets of the pixel: the first, and the second (transposed) set.
struct Coords {
  float u0, v0, u1, v1;
};

// Only a published value of exactly 1 selects the second set; a missing entry or another number
// gives 0. The test passes the same result to the effect, so both sides agree on the set.
int SetOf(const Setting& s, const std::string& slot) {
  auto p = s.published.find(slot + "TexCoordIndex");
  return p != s.published.end() && p->second == 1 ? 1 : 0;
}

C4 Map(const Setting& s, const std::string& slot, const Coords& c, float scale = 1) {
  // at() throws when the slot is missing, so a case has to supply each map that its look reads.
  const Texture2& t = s.maps.at(slot);
  return SetOf(s, slot) ? t.Sample(c.u1 * scale, c.v1 * scale) : t.Sample(c.u0 * scale, c.v0 * scale);
}

// Mixes the colour map (base) with the material colour (blend). Types 2 to 5 are Overlay, Add,
// Color and Screen; type 1 and any other number multiply.
V3 Blend(int type, V3 base, V3 blend) {
  auto each = [&](auto f) { return V3{f(base.x, blend.x), f(base.y, blend.y), f(base.z, blend.z)}; };
  switch (type) {
    case 2:
      // The base decides the branch: with b = 0.7, a base of 0.3 gives 2 * 0.3 * 0.7 = 0.42, and a
      // base of 0.8 gives 1 - 2 * 0.2 * 0.3 = 0.88.
      return each([](float a, float b) { return a < 0.5f ? 2 * a * b : 1 - 2 * (1 - a) * (1 - b); });
    case 3:
      return each([](float a, float b) { return std::min(a + b, 1.f); });
    case 4: {
      auto lum = [](V3 c) { return Dot(c, {0.3f, 0.59f, 0.11f}); };
      // Keeps the tint of the material and the luminance of the map. Base (0.2, 0.6, 0.9) has
      // luminance 0.513 and blend (0.86, 0.70, 0.46) has 0.722, so each channel drops by 0.209 to
      // about (0.65, 0.49, 0.25).
      V3 c = blend + V3{1, 1, 1} * (lum(base) - lum(blend));
      float l = lum(c), lo = std::min({c.x, c.y, c.z}), hi = std::max({c.x, c.y, c.z});
      // The shift can push channels out of range. Pulling the colour toward its own grey l brings
      // the lowest channel to exactly 0, or in the next line the highest to 1, without changing
      // the luminance, which clamping each channel would do.
      if (lo < 0) c = V3{l, l, l} + (c - V3{l, l, l}) * (l / (l - lo));
      if (hi > 1) c = V3{l, l, l} + (c - V3{l, l, l}) * ((1 - l) / (hi - l));
      return c;
    }
    case 5:
      return each([](float a, float b) { return 1 - (1 - a) * (1 - b); });
    default:
      return base * blend;
  }
}

// What of a point's light crosses the air to the eye and what the air and the fog add: the
// aerial perspective of the looks (Rayleigh and a Henyey-Greenstein Mie lobe by the angle to the
// sun, extinction over a depth that thickens with distance) with Fog.Density's exp2 fog on top.
struct Air {
  V3 transmit, inScatter;
};
// Returns a factor and an addend, used as colour * transmit + inScatter, so the lit, textured and
// reflected parts of a surface all pass through the same air.
Air AirAt(const Setting& s, V3 world) {
  const V3 extinctionPerUnit{5.2e-5f, 6.0e-5f, 8.2e-5f}, rayleighColour{0.7944f, 0.7913f, 0.3775f},
      mieColour{3.4247f, 3.0669f, 2.1443f}, fillColour{0.4651f, 0.4574f, 0.4872f};
  const float g = 0.28f, pi = 3.14159265f;
  const V3 ray = world - s.eye;
  const float d = std::sqrt(Dot(ray, ray));
  // Reaches 1 when the eye looks straight at the sun and -1 when the sun is behind it. The lower
  // bound on the divisor covers a point that lies at the eye.
  const float cosSun = Dot(ray, s.lightDirection * -1) / std::max(d * std::sqrt(Dot(s.lightDirection, s.lightDirection)), 1e-4f);
  // At d = 1000 this gives 1000 * 1.5 = 1500. Red then keeps exp(-0.078) = 0.925 of its light and
  // blue exp(-0.123) = 0.884, so distance takes more from blue than from red.
  const float depth = d * (1 + d / 2000);
  const V3 extinction{std::exp(-extinctionPerUnit.x * depth), std::exp(-extinctionPerUnit.y * depth),
                      std::exp(-extinctionPerUnit.z * depth)};
  const float rayleigh = 3 / (16 * pi) * (1 + cosSun * cosSun);
  const float mie = 1 / (4 * pi) * (1 - g) * (1 - g) / std::pow(1 + g * g - 2 * g * cosSun, 1.5f);
  // The colour that air of unlimited depth would show. It is scaled by 1 - extinction below, so
  // what the air adds grows as what it lets through shrinks.
  const V3 far = rayleighColour * rayleigh + mieColour * mie + fillColour;
  const float fog = s.fogDensity * d, visible = std::exp(-fog * fog);
  // The fog lies over the air's own light as well, so both terms carry visible, and the fog colour
  // fills the hidden share. Straight down with the default density, red transmit is 0.925 * 0.779
  // = 0.72.
  return {extinction * visible, far * (V3{1, 1, 1} - extinction) * visible + s.fogColor * (1 - visible)};
}

// The colour and alpha the look gives at a pixel.
C4 Shade(const Look& k, const Setting& s, bool sm3, int mixType, int mixIndex, V3 world, V3 normal, V3 tangent,
         V3 binormal, const Coords& tc, float screenU, float screenV) {
  const Air air = AirAt(s, world);
  V3 toLight = Normalize(s.lightDirection * -1);
  V3 gn = Normalize(normal);
  // The ambient part depends on how far the normal points up: full at n.z = 1, 0.775 of it at 0
  // and 0.55 at -1. The direct part is cut off at zero for normals that face away from the sun.
  auto sun = [&](V3 n) {
    return s.lightAmbient * (0.55f + 0.45f * (n.z * 0.5f + 0.5f)) + s.lightDiffuse * Sat(Dot(n, toLight));
  };
  if (k.fixed == Look::kLit) {
    // Foliage: the sun wrapped round the crown and shining through leaves seen against it, its
    // share in UV1 u; the fill (with the ground's bounce) lost toward the root by UV1 v; half the
    // light in COLOR0, doubled by the stage, so it may reach twice the albedo.
    C4 t = Map(s, "Diffuse", tc);
    const V3 toEye = Normalize(s.eye - world);
    // Light reaches past the terminator: a dot product of 1 gives 1, 0 gives a third, and only at
    // -0.5 and below is it dark.
    const float wrap = Sat((Dot(gn, toLight) + 0.5f) / 1.5f);
    // Large only when the eye looks toward the sun through the leaf. With the light shining down
    // and the camera above, the dot product is negative and this term is 0.
    const float through = std::pow(Sat(Dot(toEye * -1, toLight)), 3.f);
    // The mesh swaps the texture coordinates in its second set, so u1 grows down the screen and v1
    // to the right. One picture therefore tests the sun share from 0 to 1 and, in the next line,
    // the fill falling to 55%.
    const V3 sunLit = s.lightDiffuse * (tc.u1 * wrap) + s.lightDiffuse * V3{0.55f, 0.62f, 0.22f} * (tc.u1 * through);
    const float sky = (0.55f + 0.45f * (gn.z * 0.5f + 0.5f)) * (1 - 0.45f * tc.v1);
    const V3 lit = (s.lightAmbient + s.lightDiffuse * 0.05f) * sky + sunLit;
    // The clamp has to come before the doubling. Light of 1.7 after the air is stored as 0.85 and
    // comes back as 1.7, while light of 3 is stored as 1 and comes back as 2.
    V3 c = Sat(t.rgb * Sat(lit * air.transmit * 0.5f) * 2);
    // The light added by the air is clamped on its own before the sum, as it is a separate colour
    // in the fixed-function path. A texture factor of 0x80000000 scales the alpha by 128 / 255, or
    // about 0.5.
    return {Sat(c + Sat(air.inScatter)), t.a * (s.textureFactor >> 24) / 255.f};
  }
  // No light, air or fog touches this look; its colour is the map as it is and its alpha comes
  // from the second map.
  if (k.fixed == Look::kUnlit) return {Map(s, "Diffuse", tc).rgb, Map(s, "Alpha", tc).a};
  V3 c;
  if (k.sky) {
    // The sky is looked up along the view ray itself, not a reflection, and skips the air and fog
    // that the other branch applies at its end. It still gets the grade of shader model 3.
    c = s.cubes.at("Environment").Sample(CubeDirection(Normalize(world - s.eye)));
  } else {
    V3 n = gn, tn{0, 0, 0};
    if (k.bump) {
      C4 b = Map(s, "Bump", tc);
      // Stretches 0..1 to -1..1. The result is not normalised here because the screen lookup uses
      // it raw; only the world normal built from it is.
      tn = b.rgb * 2 - V3{1, 1, 1};
      n = Normalize(Normalize(tangent) * tn.x + Normalize(binormal) * tn.y + gn * tn.z);
    }
    C4 albedo;
    // Under shader model 3 the multi-map grounds average each colour map at two scales, 1 and
    // 0.27; for the finer second map these are 3 and 0.81. The masks and the light map go through
    // Map directly and are read once.
    const bool tiled = sm3 && (k.albedo == Look::kMulti2 || k.albedo == Look::kMulti3);
    auto sample = [&](const std::string& slot, float scale = 1) {
      return tiled ? Lerp(Map(s, slot, tc, scale), Map(s, slot, tc, scale * 0.27f), 0.5f) : Map(s, slot, tc, scale);
    };
    // Uses the surface's own normal, not the one from the normal map. With a ramp of 0.82 to 0.95
    // a level tile gives 1, the tile tilted by (0.5, 0, 1) has z = 0.894 and gives 0.57, and the
    // one tilted by (0, -0.7, 1) gives 0. The lower bound on the divisor handles a ramp whose ends
    // coincide.
    float slope = Sat((gn.z - s.colorRamp[0]) / std::max(s.colorRamp[1] - s.colorRamp[0], 1e-4f));
    switch (k.albedo) {
      case Look::kMaterial:
        albedo = s.material;
        break;
      case Look::kDiffuse:
        albedo = Map(s, "Diffuse", tc);
        break;
      case Look::kMix:
        albedo = Map(s, "Diffuse", tc);
        // Only the colour is mixed; the alpha of the map stays, as it does for the two-map mix
        // below.
        albedo.rgb = Blend(mixType, albedo.rgb, s.material.rgb);
        break;
      case Look::kMix2:
      case Look::kMulti2:
      case Look::kMulti3: {
        // The three-map ground's grass (Diffuse2) tiles three times finer than its rock and earth.
        C4 first = sample("Diffuse"), second = sample("Diffuse2", k.albedo == Look::kMulti3 ? 3.f : 1.f);
        // mixIndex says which of the two maps takes the material colour: 1 the second, any other
        // number the first. This happens before the blend by slope or mask, so the other map shows
        // untinted.
        if (k.albedo == Look::kMix2) (mixIndex == 1 ? second : first).rgb =
            Blend(mixType, (mixIndex == 1 ? second : first).rgb, s.material.rgb);
        // The slope chooses between the first two maps, then the mask lays the third over the
        // result. Where the mask is 1 only the third map shows, whatever the slope.
        if (k.albedo == Look::kMulti3)
          albedo = Lerp(Lerp(first, second, slope), sample("Diffuse3"), Map(s, k.maskInLight ? "Light" : "Alpha", tc).a);
        else
          albedo = Lerp(first, second, k.slope ? slope : Map(s, "Alpha", tc).a);
        break;
      }
    }
    V3 lit = sun(n);
    if (k.lightmap) {
      // The light map replaces the sun and the ambient light instead of adding to them. Its values
      // are doubled, so a stored 0.5 means full light.
      lit = Map(s, "Light", tc).rgb * 2;
      // The normal map can only darken the light map. A normal that turns away from the sun by a
      // dot product of -0.3 leaves 0.7 of the light, while one turning toward it is capped at 1,
      // and an undisturbed normal changes nothing.
      if (k.bump) lit = lit * Sat(1 + Dot(n - gn, toLight));
    }
    c = albedo.rgb * lit;
    // An offset of 0 still samples the screen map, just without displacement; only a negative
    // offset turns the lookup off. The sample multiplies the lit colour before any reflection is
    // mixed in, so reflections are not darkened by it.
    if (k.projectionOffset >= 0) {
      float u = screenU, v = screenV;
      if (k.bump) u += tn.x * k.projectionOffset, v += tn.y * k.projectionOffset;
      c = c * s.maps.at("Projection").Sample(u, v).rgb;
    }
    if (k.env != Look::kNoEnvironment || k.specular != Look::kNoSpec) {
      // The view vector points from the eye to the surface, as Reflect expects, and n includes the
      // normal map, so bumps bend the reflection too.
      V3 view = Normalize(world - s.eye), r = Reflect(view, n);
      if (k.env != Look::kNoEnvironment) {
        V3 e = s.cubes.at("Environment").Sample(CubeDirection(r));
        if (k.tint) e = e * albedo.rgb;
        // The fixed weight of looks with neither a mask nor a Fresnel term.
        float w = 0.35f;
        if (k.env == Look::kMask) w = Map(s, "EnvironmentAlpha", tc).a;
        if (k.env == Look::kFresnel || k.env == Look::kFresnelMask) {
          // The weights of looks without the tunable variable: 0.1 * 0.8 = 0.08 head-on, rising to
          // 0.8 at grazing angles. The default tuned values give 0.18 to 0.9 in the same formula.
          std::array<float, 3> f = {4, 0.1f, 0.8f};
          if (k.fresnelVariable) f = {s.fresnel[0], s.fresnel[1], s.fresnel[2]};
          // The lower bound keeps the base of pow above zero when the surface faces the eye
          // exactly.
          float facing = std::max(1 - Sat(Dot(n, view * -1)), 1e-4f);
          w = (f[1] + (1 - f[1]) * std::pow(facing, f[0])) * f[2];
          if (k.env == Look::kFresnelMask) w *= Map(s, "EnvironmentAlpha", tc).a;
        }
        // The reflection takes the place of a share of the surface colour, while the highlight
        // below is added on top, so the highlight does not depend on the weight w.
        c = Lerp(c, e, w);
      }
      // A narrow lobe with a peak of 0.25. A dot product of 0.99 between the reflection and the
      // sun still gives about 0.2.
      float highlight = 0.25f * std::pow(Sat(Dot(r, toLight)), 24.f);
      if (k.specular == Look::kSpecMap)
        c = c + s.cubes.at("Specular").Sample(CubeDirection(r)) * (highlight * (k.specFactor ? s.specularFactor : 1));
      if (k.specular == Look::kSpecMask) c = c + s.lightDiffuse * (highlight * Map(s, "EnvironmentAlpha", tc).a);
      if (k.specular == Look::kSpecPlain) c = c + s.lightDiffuse * highlight;
    }
    // The air comes after every surface term, so reflections and highlights fade with distance as
    // well. Nothing is clamped before this point, which lets bright colours above 1 lose light to
    // the air first.
    c = c * air.transmit + air.inScatter;
  }
  // The clamp protects pow from negative input. The exponent lifts the middle tones a little: 0.5
  // becomes 0.518, while 0 and 1 stay.
  if (sm3) c = {std::pow(Sat(c.x), 0.95f), std::pow(Sat(c.y), 0.95f), std::pow(Sat(c.z), 0.95f)};
  return {Sat(c), k.alpha ? Map(s, "Alpha", tc).a : 1.f};
}

struct Case {
  const char* name;
  const char* effect;
  Look look;
  // May be null, in which case the defaults of Setting stand.
  std::function<void(Setting&)> setup;
  // A mixType of 0 means that the effect has no mix, and neither value is then published.
  int mixType = 0, mixIndex = 0;
};

// Colours as the textures hold them, in bytes.
float Q(float v) { return std::lround(Sat(v) * 255) / 255.f; }
// Rounds to the bytes the device texture will hold, so the expected picture starts from the same
// values. A stored 0.5 is really 128 / 255 = 0.502, so even the flat normal map leans by 0.004,
// and Shade accounts for that.
C4 Rgb(float r, float g, float b, float a = 1) { return {{Q(r), Q(g), Q(b)}, Q(a)}; }
// The order is top left, top right, bottom left, bottom right.
Texture2 Quad(C4 a, C4 b, C4 c, C4 d) { return {{{a, b}, {c, d}}}; }

// Colours on both sides of 0.5, for the modes that switch there.
const Texture2 kColour = Quad(Rgb(0.8f, 0.3f, 0.2f), Rgb(0.2f, 0.6f, 0.9f), Rgb(0.45f, 0.55f, 0.1f), Rgb(0.95f, 0.85f, 0.7f));
const Texture2 kColour2 = Quad(Rgb(0.3f, 0.5f, 0.15f), Rgb(0.6f, 0.4f, 0.3f), Rgb(0.1f, 0.2f, 0.6f), Rgb(0.7f, 0.7f, 0.2f));
const Texture2 kColour3 = Texture2::Flat(Rgb(0.5f, 0.35f, 0.25f));
// The stored values go up to about one half because the light map is doubled when it is applied.
const Texture2 kLight = Quad(Rgb(0.5f, 0.45f, 0.4f), Rgb(0.3f, 0.3f, 0.35f), Rgb(0.45f, 0.5f, 0.25f), Rgb(0.2f, 0.25f, 0.3f));
// The colour channels are all black, so an effect that took the mask from a colour channel instead
// of alpha would read 0 everywhere.
const Texture2 kMask = Quad(Rgb(0, 0, 0, 0.1f), Rgb(0, 0, 0, 0.9f), Rgb(0, 0, 0, 0.6f), Rgb(0, 0, 0, 0.3f));
// The light map with kMask's alpha, as the ground's light map carries its mask.
const Texture2 kLightAndMask = Quad(Rgb(0.5f, 0.45f, 0.4f, 0.1f), Rgb(0.3f, 0.3f, 0.35f, 0.9f),
                                    Rgb(0.45f, 0.5f, 0.25f, 0.6f), Rgb(0.2f, 0.25f, 0.3f, 0.3f));
// Tangent-space normals: tilted four ways.
const Texture2 kBumps = Quad(Rgb(0.75f, 0.5f, 0.93f), Rgb(0.5f, 0.25f, 0.93f), Rgb(0.3f, 0.6f, 0.9f), Rgb(0.5f, 0.5f, 1));
const Texture2 kFlatBump = Texture2::Flat(Rgb(0.5f, 0.5f, 1));
// Every face has its own colour, so a swapped or mirrored axis in the effect's lookup shows as a
// wrong tile colour.
const Cube kFaces = {{Rgb(0.9f, 0.2f, 0.1f).rgb, Rgb(0.1f, 0.8f, 0.2f).rgb, Rgb(0.2f, 0.3f, 0.9f).rgb,
                      Rgb(0.9f, 0.9f, 0.1f).rgb, Rgb(0.8f, 0.2f, 0.8f).rgb, Rgb(0.1f, 0.8f, 0.8f).rgb}};
const Cube kSpecularFaces = {{Rgb(0.2f, 0.1f, 0.1f).rgb, Rgb(0.1f, 0.2f, 0.1f).rgb, Rgb(1, 0.9f, 0.7f).rgb,
                              Rgb(0.1f, 0.1f, 0.2f).rgb, Rgb(0.5f, 0.5f, 0.5f).rgb, Rgb(0.3f, 0.3f, 0.3f).rgb}};

// Normals that reflect the view from above toward +Z, +X, -X, +Y, -Y and between +X and +Y.
void FacingFaces(Setting& s) {
  // The normal halfway between straight up and the target reflects the downward view into the
  // target. For (1, 0, 0) the normal is (1, 0, 1) / 1.414, and reflecting (0, 0, -1) on it gives
  // (1, 0, 0). The last target keeps its x three times its y and z, well clear of a rim.
  const V3 down{0, 0, -1};
  const V3 targets[6] = {{0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, Normalize({0.9f, 0.3f, 0.3f})};
  for (int i = 0; i < 6; ++i) s.normals[i] = Normalize(targets[i] - down);
}

Look L(Look::Albedo a) {
  Look k;
  k.albedo = a;
  return k;
}
template <typename F>
Look With(Look k, F f) {
  // Works on its own copy, so the Look passed in is not changed.
  f(k);
  return k;
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"SunLitMaterialColour", "BasicEmpty", L(Look::kMaterial), nullptr},
      {"FixedFunctionAirAndTextureFactorFade", "BasicDiffuse", With(Look{}, [](Look& k) { k.fixed = Look::kLit; }),
       [](Setting& s) {
         s.maps["Diffuse"] = Quad(Rgb(0.8f, 0.3f, 0.2f, 1), Rgb(0.2f, 0.6f, 0.9f, 0.8f), Rgb(0.5f, 0.5f, 0.1f, 0.6f),
                                  Rgb(0.9f, 0.8f, 0.7f, 1));
         // Fades the picture to about half. With blending on, the clear colour shows through, so
         // the alpha is tested along with the colour.
         s.textureFactor = 0x80000000;
         s.blend = true;
       }},
      {"FoliageLightAboveItsAlbedo", "BasicDiffuse", With(Look{}, [](Look& k) { k.fixed = Look::kLit; }),
       [](Setting& s) {
         s.maps["Diffuse"] = Quad(Rgb(0.3f, 0.4f, 0.1f, 1), Rgb(0.2f, 0.3f, 0.1f, 1), Rgb(0.35f, 0.45f, 0.15f, 1),
                                  Rgb(0.25f, 0.35f, 0.12f, 1));
         // Bright enough for the light to stay above 1 after the air in the lower part of the
         // picture, so the colour exceeds the albedo only if the stage really doubles.
         s.lightDiffuse = {2.4f, 2.0f, 1.6f};
       }},
      {"LeavesSeenAgainstTheSunGlow", "BasicDiffuse", With(Look{}, [](Look& k) { k.fixed = Look::kLit; }),
       [](Setting& s) {
         s.maps["Diffuse"] = Quad(Rgb(0.3f, 0.4f, 0.1f, 1), Rgb(0.2f, 0.3f, 0.1f, 1), Rgb(0.35f, 0.45f, 0.15f, 1),
                                  Rgb(0.25f, 0.35f, 0.12f, 1));
         // The light travels upward here, so the direction to the sun runs along the view. The
         // through term becomes about 0.973 cubed = 0.92, while the wrapped light on the level
         // tile is 0.
         s.lightDirection = Normalize({0.2f, 0.1f, 0.95f});
         s.lightDiffuse = {1.6f, 1.4f, 1.1f};
       }},
      {"UnlitColourWithTheAlphaMapsAlpha", "BasicDiffuseAlpha", With(Look{}, [](Look& k) { k.fixed = Look::kUnlit; }),
       [](Setting& s) {
         s.maps["Diffuse"] = kColour;
         s.maps["Alpha"] = kMask;
         s.blend = true;
         // Clears the defaults, which puts the alpha map on the first set together with the colour
         // map.
         s.published = {};
       }},
      {"LightMapOnTheSecondSet", "BasicDiffuseLight", With(L(Look::kDiffuse), [](Look& k) { k.lightmap = true; }),
       [](Setting& s) {
         s.maps["Diffuse"] = kColour;
         s.maps["Light"] = kLight;
       }},
      {"LightMapOnTheFirstSet", "BasicDiffuseLight", With(L(Look::kDiffuse), [](Look& k) { k.lightmap = true; }),
       [](Setting& s) {
         s.maps["Diffuse"] = kColour;
         s.maps["Light"] = kLight;
         s.published = {{"LightTexCoordIndex", 0}};
       }},
      {"MapsOnTheSetsTheMaterialPublishes", "BasicDiffuseBumpLightmapOmni",
       With(L(Look::kDiffuse), [](Look& k) { k.bump = k.lightmap = true; }),
       [](Setting& s) {
         s.maps["Diffuse"] = kColour;
         s.maps["Bump"] = kBumps;
         s.maps["Light"] = kLight;
         // The reverse of the usual assignment: colour and normals on the second set, light on the
         // first. An effect with fixed sets would draw the textures transposed.
         s.published = {{"DiffuseTexCoordIndex", 1}, {"BumpTexCoordIndex", 1}, {"LightTexCoordIndex", 0}};
       }},
      {"CutOutByTheAlphaMap", "BasicDiffuseAlphaLight",
       With(L(Look::kDiffuse), [](Look& k) { k.lightmap = k.alpha = true; }),
       [](Setting& s) {
         s.maps["Diffuse"] = kColour;
         s.maps["Light"] = kLight;
         // The alphas 0.1 and 0.9 lie far on either side of the reference 128, so only narrow
         // bands of the filtered texture pass near it.
         s.maps["Alpha"] = Quad(Rgb(0, 0, 0, 0.1f), Rgb(0, 0, 0, 0.9f), Rgb(0, 0, 0, 0.9f), Rgb(0, 0, 0, 0.1f));
         s.alphaRef = 128;
       }},
      {"NormalMapUnderTheSun", "BasicDiffuseBumpOmni", With(L(Look::kDiffuse), [](Look& k) { k.bump = true; }),
       [](Setting& s) {
         s.maps["Diffuse"] = kColour;
         s.maps["Bump"] = kBumps;
       }},
      {"NormalMapTiltsTheLightMap", "BasicDiffuseBumpLightmapOmni",
       With(L(Look::kDiffuse), [](Look& k) { k.bump = k.lightmap = true; }),
       [](Setting& s) {
         s.maps["Diffuse"] = kColour;
         s.maps["Bump"] = kBumps;
         s.maps["Light"] = kLight;
       }},
      {"CubeLookupPerFace", "BasicDiffuseEnvironment",
       With(L(Look::kDiffuse), [](Look& k) { k.env = Look::kConstant; }),
       [](Setting& s) {
         FacingFaces(s);
         s.maps["Diffuse"] = kColour;
         s.cubes["Environment"] = kFaces;
       }},
      {"ReflectionWhereTheEnvironmentAlphaSays", "BasicDiffuseLightEnvironmentAlpha",
       With(L(Look::kDiffuse), [](Look& k) { k.lightmap = true, k.env = Look::kMask; }),
       [](Setting& s) {
         FacingFaces(s);
         s.maps["Diffuse"] = kColour;
         s.maps["Light"] = kLight;
         s.maps["EnvironmentAlpha"] = kMask;
         s.cubes["Environment"] = kFaces;
       }},
      {"FresnelWeightOverTheNormalMap", "BasicDiffuseEnvironmentBumpFrensel",
       With(L(Look::kDiffuse), [](Look& k) { k.bump = true, k.env = Look::kFresnel; }),
       [](Setting& s) {
         FacingFaces(s);
         s.maps["Diffuse"] = kColour;
         s.maps["Bump"] = kBumps;
         s.cubes["Environment"] = kFaces;
       }},
      {"HighlightOfTheSpecularCube", "BasicDiffuseEnvironmentSpecular",
       With(L(Look::kDiffuse), [](Look& k) { k.env = Look::kConstant, k.specular = Look::kSpecMap; }),
       [](Setting& s) {
         FacingFaces(s);
         // With the sun almost overhead, the first tile, which reflects the view straight up, gets
         // a highlight of about 0.25 * 0.994^24 = 0.215.
         s.lightDirection = Normalize({-0.1f, -0.05f, -1});
         s.maps["Diffuse"] = kColour;
         s.cubes["Environment"] = kFaces;
         s.cubes["Specular"] = kSpecularFaces;
       }},
      {"HighlightMaskedByTheEnvironmentAlpha", "BasicDiffuseBumpSpecularOmni",
       With(L(Look::kDiffuse), [](Look& k) { k.bump = true, k.specular = Look::kSpecMask; }),
       [](Setting& s) {
         FacingFaces(s);
         s.lightDirection = Normalize({-0.1f, -0.05f, -1});
         s.maps["Diffuse"] = kColour;
         s.maps["Bump"] = kFlatBump;
         s.maps["EnvironmentAlpha"] = kMask;
       }},
      {"ReflectionTintedByTheColourMap", "BasicDiffuseEnvironmentSpecularBumpAlphaMod",
       With(L(Look::kDiffuse),
            [](Look& k) { k.bump = k.tint = true, k.env = Look::kMask, k.specular = Look::kSpecMap; }),
       [](Setting& s) {
         FacingFaces(s);
         s.lightDirection = Normalize({-0.1f, -0.05f, -1});
         s.maps["Diffuse"] = kColour;
         s.maps["Bump"] = kFlatBump;
         s.maps["EnvironmentAlpha"] = kMask;
         s.cubes["Environment"] = kFaces;
         s.cubes["Specular"] = kSpecularFaces;
       }},
      {"RefractedScreenLookup", "BasicDiffuseRefractionBump",
       With(L(Look::kDiffuse), [](Look& k) { k.bump = true, k.projectionOffset = 0.06f, k.env = Look::kFresnel; }),
       [](Setting& s) {
         FacingFaces(s);
         s.maps["Diffuse"] = kColour;
         s.maps["Bump"] = kBumps;
         s.maps["Projection"] = kLight;
         s.cubes["Environment"] = kFaces;
       }},
      {"ProjectedMaterialColourCutOut", "BasicAlphaProjection",
       With(L(Look::kMaterial), [](Look& k) { k.alpha = true, k.projectionOffset = 0; }),
       [](Setting& s) {
         s.maps["Alpha"] = Quad(Rgb(0, 0, 0, 0.9f), Rgb(0, 0, 0, 0.1f), Rgb(0, 0, 0, 0.1f), Rgb(0, 0, 0, 0.9f));
         s.maps["Projection"] = kColour;
         s.alphaRef = 128;
         s.published = {};
       }},
      {"ReflectingMaterialColour", "EnvironmentBump",
       With(L(Look::kMaterial), [](Look& k) { k.bump = true, k.env = Look::kConstant; }),
       [](Setting& s) {
         FacingFaces(s);
         s.maps["Bump"] = kFlatBump;
         s.cubes["Environment"] = kFaces;
       }},
      {"PaintHighlight", "Diffuse2.0", With(L(Look::kDiffuse), [](Look& k) { k.specular = Look::kSpecPlain; }),
       [](Setting& s) {
         s.lightDirection = Normalize({-0.2f, 0, -1});
         s.maps["Diffuse"] = kColour;
       }},
      {"WindowGlassWithTunedFresnelAndHighlight", "Metal2.0",
       With(L(Look::kDiffuse),
            [](Look& k) {
              k.lightmap = k.bump = k.fresnelVariable = k.specFactor = true;
              k.env = Look::kFresnelMask, k.specular = Look::kSpecMap;
            }),
       [](Setting& s) {
         FacingFaces(s);
         s.lightDirection = Normalize({-0.1f, -0.05f, -1});
         s.maps["Diffuse"] = kColour;
         s.maps["Bump"] = kFlatBump;
         s.maps["Light"] = kLight;
         s.maps["EnvironmentAlpha"] = kMask;
         s.cubes["Environment"] = kFaces;
         s.cubes["Specular"] = kSpecularFaces;
       }},
      {"ScreenLookupOfTheProjection", "BasicDiffuseBumpProjection",
       With(L(Look::kDiffuse), [](Look& k) { k.bump = true, k.projectionOffset = 0.03f; }),
       [](Setting& s) {
         s.maps["Diffuse"] = kColour;
         s.maps["Bump"] = kBumps;
         s.maps["Projection"] = kLight;
       }},
      {"SkyPerFace", "BasicEnvironment", With(Look{}, [](Look& k) { k.sky = true; }),
       [](Setting& s) {
         // Close over the mesh, the view rays spread widely: the middle of the picture sees the
         // cube's -Y face, which the FacingFaces targets do not reach, and the borders see the
         // four side faces.
         s.eye = {0, 0, 0.8f};
         s.cubes["Environment"] = kFaces;
       }},
      {"SlopeBlendThroughTheColourRamp", "MultiMaterialTwoDiffuseLightNormalZMask",
       With(L(Look::kMulti2), [](Look& k) { k.slope = k.lightmap = true; }),
       [](Setting& s) {
         // The normals of the six tiles have z values from about 0.82 to 1, so this narrow ramp
         // yields clearly different blends from tile to tile.
         s.colorRamp = {0.82f, 0.95f, 1, 1};
         s.maps["Diffuse"] = kColour;
         s.maps["Diffuse2"] = kColour2;
         s.maps["Light"] = kLight;
       }},
      {"MaskBlend", "MultiMaterialTwoDiffuseLightAlphaMask",
       With(L(Look::kMulti2), [](Look& k) { k.lightmap = true; }),
       [](Setting& s) {
         s.maps["Diffuse"] = kColour;
         s.maps["Diffuse2"] = kColour2;
         s.maps["Alpha"] = kMask;
         s.maps["Light"] = kLight;
       }},
      {"SlopeThenMaskOverThreeMaps", "MultiMaterialThreeDiffuseLightAlphaMaskNormalZMask",
       With(L(Look::kMulti3), [](Look& k) { k.lightmap = k.maskInLight = true; }),
       [](Setting& s) {
         s.colorRamp = {0.82f, 0.95f, 1, 1};
         s.maps["Diffuse"] = kColour;
         s.maps["Diffuse2"] = kColour2;
         s.maps["Diffuse3"] = kColour3;
         s.maps["Light"] = kLightAndMask;
       }},
      {"MixedSecondMapBySlope", "MatDiffMix_TwoDiffuseLightNormalZMask",
       With(L(Look::kMix2), [](Look& k) { k.slope = k.lightmap = true; }),
       [](Setting& s) {
         s.colorRamp = {0.82f, 0.95f, 1, 1};
         s.maps["Diffuse"] = kColour;
         s.maps["Diffuse2"] = kColour2;
         s.maps["Light"] = kLight;
       },
       1, 1},
  };
  static const char* const kModes[] = {"", "Multiply", "Overlay", "Add", "Color", "Screen"};
  // Case keeps only a pointer to its name, so the strings have to outlive this function. The check
  // below stops a second call from appending and moving them.
  static std::vector<std::string> names;
  if (names.empty())
    for (int m = 1; m <= 5; ++m) names.push_back(std::string("ColourMix") + kModes[m]);
  // A loop of its own, because the pointers may be taken only after the vector has stopped
  // growing.
  for (int m = 1; m <= 5; ++m)
    cases.push_back({names[m - 1].c_str(), "MatDiffMix_DiffuseLight",
                     With(L(Look::kMix), [](Look& k) { k.lightmap = true; }),
                     [](Setting& s) {
                       s.material = Rgb(0.86f, 0.70f, 0.46f);
                       s.maps["Diffuse"] = kColour;
                       s.maps["Light"] = kLight;
                     },
                     m, 0});
  return cases;
}

// Position, normal and both coordinate sets, 40 bytes in stream 0. The tangent frame travels in
// stream 1, so the layout and stride of each struct must match what the effects read.
struct Vertex0 {
  float position[3], normal[3], uv0[2], uv1[2];
};
struct Vertex1 {
  float tangent[4], binormal[4];
};

// The tile of a pixel (3 x 2, rows top-down), and whether the pixel sits clear of its edges.
int TileOf(int x, int y, bool* pInside) {
  // Leaves out two pixels along each tile edge, where neighbouring normals meet. That keeps 28 x
  // 28 pixels of each tile, 4704 in all.
  int tx = x / 32, ty = y / 32, ix = x % 32, iy = y % 32;
  *pInside = ix >= 2 && ix <= 29 && iy >= 2 && iy <= 29;
  // Numbers the tiles in the order in which MakeMesh builds them, so the result indexes
  // Setting::normals.
  return ty * 3 + tx;
}

// The parameter pairs a case with the index of a technique: 0 for shader model 3, 1 for shader
// model 2. Each instance opens its own device and creates its own textures and buffers.
struct EffectPictures : GLTestDevice, ::testing::WithParamInterface<std::tuple<Case, int>> {
  EffectPictures() : GLTestDevice({W, H}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    // The state manager is a singleton that outlasts a test, so it has to be pointed at the new
    // device each time.
    CStateManager::Instance()->Initialise(device);
    manager = std::make_unique<EffectManager>(&resources);
  }
  void TearDown() override {
    // The effects go first, then the textures and buffers, and the device last, so nothing is
    // released after its device is closed.
    manager.reset();
    for (IUnknown* p : made) p->Release();
    CloseDevice();
  }

  template <typename T>
  T* Keep(T* p) {
    // Takes over the reference from creation and releases it in TearDown. Callers get a borrowed
    // pointer and must not release it.
    made.push_back(p);
    return p;
  }
  static DWORD Byte(float v) { return static_cast<DWORD>(std::lround(Sat(v) * 255)); }
  // Packs alpha into the top byte, then red, green and blue, as A8R8G8B8 stores them in a DWORD.
  // The rounding is that of Q, so colours made with Rgb arrive unchanged.
  static DWORD Argb(const C4& c) { return Byte(c.a) << 24 | Byte(c.rgb.x) << 16 | Byte(c.rgb.y) << 8 | Byte(c.rgb.z); }

  IDirect3DTexture9* MakeTexture(const Texture2& t) {
    IDirect3DTexture9* tex = nullptr;
    EXPECT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    // Rows are stepped by the pitch in bytes, which may be larger than the 8 bytes of two texels.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = Argb(t.texel[y][x]);
    tex->UnlockRect(0);
    return Keep(tex);
  }
  IDirect3DCubeTexture9* MakeCube(const Cube& c) {
    IDirect3DCubeTexture9* tex = nullptr;
    // The width of 16 belongs with the margin in Cube::Clear: smaller faces would have wider rims
    // and need a larger margin.
    EXPECT_EQ(device->CreateCubeTexture(16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    for (int f = 0; f < 6; ++f) {
      D3DLOCKED_RECT lr;
      // The loop index serves as the D3D face number, whose order from +X to -Z is also that of
      // Cube::face.
      tex->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          reinterpret_cast<DWORD*>(static_cast<char*>(lr.pBits) + y * lr.Pitch)[x] = Argb({c.face[f], 1});
      tex->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
    }
    return Keep(tex);
  }

  // The six tiles: screen x runs along world -x (the view from above with +y up), u along
  // screen x and v down it; the second set is the first transposed.
  void MakeMesh(const Setting& s) {
    std::vector<Vertex0> v0;
    std::vector<Vertex1> v1;
    for (int t = 0; t < 6; ++t) {
      // In clip space a tile is 2/3 wide and 1 high. Tile 4, for example, starts at left = -1/3
      // and top = 0.
      float left = -1 + (t % 3) * (2.f / 3), top = 1 - (t / 3) * 1.f;
      // Two separate triangles per tile with no shared vertices, so each tile keeps one constant
      // normal.
      const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& c : corners) {
        float sx = left + c[0] * (2.f / 3), sy = top - c[1];
        // The coordinates run from 0 to 1 across the whole picture, not per tile, so each 2x2
        // texture is spread over all six tiles.
        float u = (sx + 1) / 2, v = (1 - sy) / 2;
        V3 n = s.normals[t];
        v0.push_back({{-sx * kHalfWidth, sy, 0}, {n.x, n.y, n.z}, {u, v}, {v, u}});
        // The tangent follows growing u, which is world -x, and the binormal follows growing v,
        // which is world -y. The test hands the same two vectors to Shade.
        v1.push_back({{-1, 0, 0, 1}, {0, -1, 0, 1}});
      }
    }
    ASSERT_EQ(device->CreateVertexBuffer(static_cast<UINT>(v0.size() * sizeof(Vertex0)), 0, 0, D3DPOOL_MANAGED, &stream0,
                                         nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(static_cast<UINT>(v1.size() * sizeof(Vertex1)), 0, 0, D3DPOOL_MANAGED, &stream1,
                                         nullptr),
              D3D_OK);
    Keep(stream0), Keep(stream1);
    void* p;
    // A size of 0 locks the whole buffer.
    stream0->Lock(0, 0, &p, 0);
    std::memcpy(p, v0.data(), v0.size() * sizeof(Vertex0));
    stream0->Unlock();
    stream1->Lock(0, 0, &p, 0);
    std::memcpy(p, v1.data(), v1.size() * sizeof(Vertex1));
    stream1->Unlock();
  }


  Storage::CResourceStorage resources;
  std::unique_ptr<EffectManager> manager;
  std::vector<IUnknown*> made;
  IDirect3DVertexBuffer9 *stream0 = nullptr, *stream1 = nullptr;
};

D3DXVECTOR4 V4(V3 v, float w) { return {v.x, v.y, v.z, w}; }

TEST_P(EffectPictures, PixelsFollowTheLookRules) {
  const auto& [c, technique] = GetParam();
  Setting s;
  if (c.setup) c.setup(s);
  // Has to happen before the expansion below, which receives the published integers.
  if (c.mixType) s.published["MatDiffMixType"] = c.mixType, s.published["MatDiffMixIndex"] = c.mixIndex;

  Effect* source = manager->FindEffect(c.effect);
  ASSERT_NE(source, nullptr) << c.effect;
  Effect effect;
  // The test sets textures and variables on its own copy, so the effect held by the manager stays
  // as it was loaded.
  effect.CopyFrom(*source);
  if (effect.IsMeta()) {
    // A separate copy, so that s.published still holds the case's own entries when SetOf reads it
    // later.
    std::map<std::string, int32_t> values = s.published;
    manager->ExpandMetaEffect(effect, values);
  }
  ASSERT_EQ(effect.GetTechniqueCount(), 2u);
  Technique& t = effect.GetTechnique(technique);
  ASSERT_EQ(t.GetName(), technique ? "SM2" : "SM3");
  const bool sm3 = technique == 0;

  // As a material would: the maps and their address modes, the semantic variables, the tuned ones.
  auto var = [&](const std::string& name) { return t.GetVariable(name).m_pVariable; };
  for (const auto& [slot, tex] : s.maps) {
    var(slot)->SetTexture(MakeTexture(tex));
    // The set comes from the same function the expected picture uses. The address modes are
    // clamped because Texture2::Sample clamps.
    var(slot + "TexCoordIndex")->SetInteger(SetOf(s, slot));
    var(slot + "AddressU")->SetInteger(D3DTADDRESS_CLAMP);
    var(slot + "AddressV")->SetInteger(D3DTADDRESS_CLAMP);
  }
  for (const auto& [slot, cube] : s.cubes) {
    var(slot)->SetTexture(MakeCube(cube));
    var(slot + "AddressU")->SetInteger(D3DTADDRESS_CLAMP);
    var(slot + "AddressV")->SetInteger(D3DTADDRESS_CLAMP);
  }
  D3DXMATRIX world, view, projection, wvp, transposed;
  // With an identity world matrix the vertex positions are the world positions, which is what the
  // pixel loop below relies on.
  D3DXMatrixIdentity(&world);
  D3DXVECTOR3 eye(0, 0, kEye), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  // Without perspective, screen and world coordinates are related linearly, and the mesh at
  // distance 1000 lies within the depth range of 1 to 2000.
  D3DXMatrixOrthoLH(&projection, 2 * kHalfWidth, 2, 1, 2 * kEye);
  wvp = world * view * projection;
  // D3DX matrices are built for row vectors, hence the order world, view, projection; the effect
  // receives the transpose.
  var("WorldViewProjectionMatrix")->SetMatrix(*D3DXMatrixTranspose(&transposed, &wvp));
  var("WorldMatrix")->SetMatrix(*D3DXMatrixTranspose(&transposed, &world));
  // The eye for shading may differ from the camera's. A case can move it, as the sky does, without
  // moving the mesh on the screen.
  var("EyePosition")->SetVector(V4(s.eye, 0));
  var("FogDensity")->SetVector({s.fogDensity, s.fogDensity, s.fogDensity, s.fogDensity});
  var("FogColor")->SetVector(V4(s.fogColor, 1));
  var("LightDirection")->SetVector(V4(s.lightDirection, 0));
  var("LightMaterialDiffuse")->SetVector(V4(s.lightDiffuse, 1));
  var("LightMaterialAmbient")->SetVector(V4(s.lightAmbient, 0));
  var("MaterialDiffuse")->SetVector(V4(s.material.rgb, s.material.a));
  var("ColorRamp")->SetVector({s.colorRamp[0], s.colorRamp[1], s.colorRamp[2], s.colorRamp[3]});
  var("FresnelParams")->SetVector({s.fresnel[0], s.fresnel[1], s.fresnel[2], s.fresnel[3]});
  var("SpecularFactor")->SetVector({s.specularFactor, 0, 0, 0});
  var("TextureFactor")->SetInteger(static_cast<int32_t>(s.textureFactor));

  ASSERT_NO_FATAL_FAILURE(MakeMesh(s));
  CStateManager* sm = CStateManager::Instance();
  sm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Depth is neither tested nor cleared; the tiles do not overlap.
  sm->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  sm->SetRenderState(D3DRS_LIGHTING, FALSE);
  sm->SetRenderState(D3DRS_ALPHAREF, s.alphaRef);
  sm->SetRenderState(D3DRS_ALPHABLENDENABLE, s.blend);
  sm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  sm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // The frame's fog is on: the effects must keep it off.
  sm->SetRenderState(D3DRS_FOGENABLE, TRUE);
  // A loud magenta, so any fixed-function fog that gets through stands out against the expected
  // colours.
  sm->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF00FF);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, Argb({s.clear, 1}), 1, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  for (uint32_t p = 0; p < t.GetPassCount(); ++p) {
    t.GetPass(p).Apply();
    device->SetStreamSource(0, stream0, 0, sizeof(Vertex0));
    device->SetStreamSource(1, stream1, 0, sizeof(Vertex1));
    // Six tiles of two triangles each.
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 12), D3D_OK);
  }
  // Leaves no tangent stream bound for whatever is drawn next.
  device->SetStreamSource(1, nullptr, 0, 0);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  std::vector<DWORD> pixels = Read(device, back);

  int compared = 0, wrong = 0;
  std::string first;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool inside;
      int tile = TileOf(x, y, &inside);
      if (!inside) continue;
      // The pixel's attributes at the D3D pixel centre, x / W and y / H across the viewport.
      const float su = static_cast<float>(x) / W, sv = static_cast<float>(y) / H;
      // Inverts the mapping of MakeMesh: pixel x = 48 gives su = 0.5 and world x = 0, and pixel x
      // = 0 gives world x = 1.5.
      const V3 w = {-(2 * su - 1) * kHalfWidth, 1 - 2 * sv, 0};
      const Coords tc = {su, sv, sv, su};
      g_nearRim = false;
      C4 out = Shade(c.look, s, sm3, c.mixType, c.mixIndex, w, s.normals[tile], {-1, 0, 0}, {0, -1, 0}, tc, su, sv);
      if (g_nearRim) continue;
      V3 expected = out.rgb;
      // Other looks return an alpha of 1, so the reference does not concern them.
      const bool cutOut = c.look.alpha || c.look.fixed != Look::kShaded;
      if (cutOut && out.a * 255 < s.alphaRef) {
        // When the alpha misses the reference by less than 3 steps of 255, rounding on the device
        // may decide either way, so such pixels are not compared.
        if (std::fabs(out.a * 255 - s.alphaRef) < 3) continue;
        expected = s.clear;
      } else if (s.blend) {
        // The same source-alpha blend that the render states above set up on the device.
        expected = Lerp(s.clear, out.rgb, out.a);
      }
      ++compared;
      DWORD want = Argb({expected, 1});
      if (!Near(pixels[y * W + x], want, 4)) {
        // Only the first difference is written out; the rest are just counted.
        if (!wrong++) {
          char text[160];
          std::snprintf(text, sizeof text, "first at (%d, %d) in tile %d: drawn %06X, expected %06X", x, y, tile,
                        static_cast<unsigned>(pixels[y * W + x] & 0xFFFFFF), static_cast<unsigned>(want & 0xFFFFFF));
          first = text;
        }
      }
    }
  // Skipped pixels could otherwise let a case pass without comparing anything. At least 2049 of
  // the 4704 inner pixels must count.
  EXPECT_GT(compared, W * H / 3);
  EXPECT_EQ(wrong, 0) << c.name << " " << t.GetName() << ": " << wrong << " of " << compared << " pixels differ, " << first;
}

INSTANTIATE_TEST_SUITE_P(Looks, EffectPictures, ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, int>>& i) {
                           // Names the instance after the case and its technique, which keeps the
                           // two runs of a case apart in the results.
                           return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "_SM2" : "_SM3");
                         });

}  // namespace
