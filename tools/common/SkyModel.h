#pragma once
// The golden-hour sky from an analytic daylight model (Preetham, Shirley and Smits 1999: the
// Perez distribution of luminance and chromaticity with its coefficients as functions of the
// turbidity, and their zenith formulas) at the sun of Look.h, white-balanced, exposed and mapped
// to the display by a filmic curve; cumulus marched through a slab above the valley, lit from
// the sun. The sky box, the water's cube, the light maps' sky term and the haze all come from it,
// so ground, water and air agree with the sky behind them.

#include "common/Vec.h"

namespace fbgen {

// Linear light of the clear sky seen in world direction dir (unit), exposed so that the display
// curve takes 1 to about 0.8; below the horizon the horizon's.
Vec3 SkyRadiance(Vec3 dir);
// Linear light to display values 0..1: the filmic curve, then the sRGB encoding.
Vec3 ToDisplay(Vec3 linear);
// Display values 0..1 to linear light (the sRGB decoding; the filmic curve is not undone).
Vec3 FromDisplay(Vec3 display);
// Display colour seen in world direction dir (unit): the clear sky with the cumulus in front;
// withClouds off gives the clear sky only. Below the horizon, the hazed hills.
Vec3 SkyColour(Vec3 dir, bool withClouds = true);
// Display colour of the air's in-scatter at the horizon toward heading (radians counter-clockwise
// from +x, east): the clear sky just above the horizon, gold toward the sun, grey away.
// Far land fades toward it.
Vec3 HorizonInScatter(double heading);
// Display colour of the far hills' band seen at heading and elevation (radians) under their
// skyline: their lit or shaded slopes hazed toward HorizonInScatter.
Vec3 HazedHills(double heading, double elevation);
// Elevation (radians) of the far hills' skyline seen from the valley toward heading.
double HillSkyline(double heading);
// Display multiplier of the light the clear sky gives a surface with normal n, all of the
// sky open (cosine-weighted over the visible hemisphere), at the fill level of Look.h.
Vec3 SkyFill(Vec3 n);

}  // namespace fbgen
