#pragma once
// Solid shapes the landscape is built from, appended to a mesh with outward normals. UV0 tiles
// at uvScale units per repeat; UV1 carries the sway weight (1 at the base, 0 at the top).

#include <cstdint>

#include "SceneBuilder.h"

namespace fbworld {

// One flat quad: corners a, b, c, d in order round it, (b - a) x (d - a) along its normal n; UV0
// (and UV1) tile at uvScale units from a.
void AddFace(MeshBuilder& mb, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n, double uvScale);
// Box centred at c with half sizes h, turned by yaw about +Z.
void AddBox(MeshBuilder& mb, Vec3 c, Vec3 h, double yaw, double uvScale);
// Gabled roof over a box footprint (half sizes hx, hy), eaves at z, ridge rise above them.
void AddGableRoof(MeshBuilder& mb, Vec3 c, double hx, double hy, double rise, double yaw, double uvScale);
// Upright cylinder (or cone when topRadius is 0) from base, open at both ends.
void AddCylinder(MeshBuilder& mb, Vec3 base, double radius, double topRadius, double height, int segments,
                 double uvScale);
// Tube along axis from a to b (wheels, axles, tunnel linings when inward).
void AddTube(MeshBuilder& mb, Vec3 a, Vec3 b, double radius, int segments, bool inward, double uvScale);
// Noise-displaced boulder of about radius r at c, sunk by a fifth of its height.
void AddRock(MeshBuilder& mb, Vec3 c, double r, double squash, uint64_t seed);
// A camera-independent card: centre c, half-extent vectors right and up, uv rectangle; UV1 u
// (the sun that reaches the card, for foliage) is 1.
void AddCard(MeshBuilder& mb, Vec3 c, Vec3 right, Vec3 up, double ua, double va, double ub, double vb,
             double swayBottom, double swayTop, Vec3 normalBend = {});

}  // namespace fbworld
