#pragma once
// A random, smooth flight through a vertical cylinder (z-up): a cubic Hermite spline through
// generated knots that starts on the rim, wanders inside a height band around box obstacles and
// ends with the first knot outside. Sampled by arc length at constant speed; the transform
// points an object along the flight and banks it into turns. Random choices use rand().

#include "Platform/D3DX9Math.h"

#include <cstdint>
#include <vector>

class FlightPath {
 public:
  // An obstacle: points strictly inside on all three axes are blocked.
  struct CBox {
    D3DXVECTOR3 m_min;
    D3DXVECTOR3 m_max;
  };

  // Builds after this many fresh starts give up: the path is kept as it stands and finished.
  static constexpr int kMaxRestarts = 64;

  // An empty, unfinished path; the owner sets centre, radius, height range and obstacles.
  FlightPath(float speed, float tangentLength, float stepLength);

  // Generates the knots from a rim point until one leaves the cylinder. A build that cannot
  // leave it stops after kMaxRestarts fresh starts with one log line and a finished path.
  void Build();
  // Position and unit direction at time (seconds); builds first when there are no knots. With
  // bMarkFinished a time past the last knot finishes the path. Never NaN.
  void Sample(float time, D3DXVECTOR3* pPosition, D3DXVECTOR3* pDirection, bool bMarkFinished);
  // The banked transform at time (marking the path finished past its end): X to the side, Y
  // along the flight, Z up, then the position. One process-wide matrix, valid until the next call.
  const D3DXMATRIX& GetMatrix(float time);
  // A point just inside the rim at a random angle and height in the band.
  D3DXVECTOR3 PickRimPoint();
  // Appends one knot after a random turn, up to 10 attempts; false when every attempt left the
  // band or touched an obstacle.
  bool AddNextPoint();

  // Arc length of the whole path (0 before it is built).
  float GetLength() const { return m_distances.empty() ? 0.0f : m_distances.back(); }
  bool IsFinished() const { return m_bFinished; }

  std::vector<D3DXVECTOR3> m_knots;
  std::vector<D3DXVECTOR3> m_tangents;  // one per knot, each m_tangentLength long
  std::vector<float> m_distances;       // arc length from the first knot; the first is 0
  D3DXVECTOR3 m_centre{0, 0, 0};        // centre of the cylinder's base line and of the band
  float m_radius = 0;
  float m_heightRange = 0;  // full height of the band around the centre's z
  std::vector<CBox> m_obstacles;
  float m_speed;  // distance per second
  float m_tangentLength;
  float m_stepLength;  // distance from one knot to the next
  float m_bank = 0;    // radians, last bank angle
  bool m_bFinished = false;
  // The segment last sampled: its start and end time and its index (-1: none).
  float m_cachedStart = 0, m_cachedEnd = 0;
  std::int32_t m_cachedIndex = -1;

 private:
  // Clears the lists and puts the first knot on the rim, tangent pointing inwards.
  void Restart();
  // Position on the path at arc time t, with the segment it lies in.
  D3DXVECTOR3 PositionAt(float time, bool bMarkFinished, std::size_t* pSegment);
};
