/*
 * Grows a chain of knots by random turns, keeps the arc length at each knot, and turns a time into
 * a place on the curve. Build backs out of dead ends by dropping knots or starting afresh; Sample
 * maps speed times time to a segment and takes the direction from a second point slightly ahead.
 * GetMatrix uses two samples, one for the heading and a later one for the bank. The three knot
 * lists must stay equally long.
 */
#include "Scene/FlightPath.h"

#include "Platform/CRT.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.1415927f;
constexpr double kRandMax = 32767.0;

// The unit vector along v, or fallback when v has no usable length.
D3DXVECTOR3 SafeNormalize(const D3DXVECTOR3& v, const D3DXVECTOR3& fallback) {
  const float length = D3DXVec3Length(&v);
  // Written as a negated comparison so that a NaN length also takes the fallback.
  if (!(length > 1e-12f) || !std::isfinite(length)) return fallback;
  return v / length;
}

D3DXVECTOR3 Hermite(const D3DXVECTOR3& p, const D3DXVECTOR3& tp, const D3DXVECTOR3& q, const D3DXVECTOR3& tq,
                    float f) {
  // The weights give p at f = 0 and q at f = 1; halfway it is 0.5p + 0.5q + 0.125tp - 0.125tq.
  const float f2 = f * f, f3 = f2 * f;
  return p * (2 * f3 - 3 * f2 + 1) + q * (3 * f2 - 2 * f3) + tp * (f3 - 2 * f2 + f) + tq * (f3 - f2);
}

float HorizontalDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A turn angle from products of uniform numbers (small turns common), signed by one more number.
float RandomTurn(float maximum, int factors) {
  // Three factors of 0.5 with a 90 degree maximum give 11.25 degrees.
  double product = 1;
  for (int i = 0; i < factors; ++i) product *= rand() / kRandMax;
  const float angle = static_cast<float>(maximum * product);
  return (rand() & 1) ? angle : -angle;
}

}  // namespace

FlightPath::FlightPath(float speed, float tangentLength, float stepLength)
    : m_speed(speed), m_tangentLength(tangentLength), m_stepLength(stepLength) {}

D3DXVECTOR3 FlightPath::PickRimPoint() {
  // The factor is two pi over 32767, so the largest random number closes the full circle.
  const float angle = rand() * 0.00019175345f;
  const float height = m_heightRange * rand() / 32767.0f - m_heightRange * 0.5f;
  // Just inside the rim, so that Build's loop condition holds for the first knot.
  const float r = m_radius - 0.01f;
  return m_centre + D3DXVECTOR3(std::cos(angle) * r, std::sin(angle) * r, height);
}

void FlightPath::Restart() {
  m_knots.clear();
  m_tangents.clear();
  m_distances.clear();
  const D3DXVECTOR3 p = PickRimPoint();
  // A start on the axis has no inward direction: world x stands in.
  const D3DXVECTOR3 inward = SafeNormalize(m_centre - p, D3DXVECTOR3(1, 0, 0));
  m_distances.push_back(0);
  m_knots.push_back(p);
  m_tangents.push_back(inward * m_tangentLength);
}

void FlightPath::Build() {
  m_bFinished = false;
  // A cached segment index refers to the old knots and must not survive a rebuild.
  m_cachedIndex = -1;
  Restart();
  int restarts = 0, failures = 0;
  auto startAgain = [&] {
    if (++restarts > kMaxRestarts) return false;
    Restart();
    failures = 0;
    return true;
  };
  while (HorizontalDistance(m_knots.back(), m_centre) <= m_radius) {
    bool bGoOn = true;
    if (m_knots.size() > 500) {
      bGoOn = startAgain();
    } else if (!AddNextPoint()) {
      // The count is reset only by a fresh start, so each dead end backs out further: one knot,
      // then two, then three.
      ++failures;
      const std::size_t removed = std::min<std::size_t>(failures, m_knots.size());
      m_knots.resize(m_knots.size() - removed);
      m_tangents.resize(m_knots.size());
      m_distances.resize(m_knots.size());
      if (m_knots.empty()) bGoOn = startAgain();
    }
    if (!bGoOn) {
      // Obstacles or the band close every way out: fly what there is and let the owner discard it.
      if (m_knots.empty()) Restart();
      CLog::Print(GetMainLog(), "FlightPath: no way out of the cylinder after %d fresh starts, path of %zu knots kept\n",
                  kMaxRestarts, m_knots.size());
      m_bFinished = true;
      return;
    }
  }
}

bool FlightPath::AddNextPoint() {
  const D3DXVECTOR3 P = m_knots.back(), T = m_tangents.back();
  for (int attempt = 0; attempt < 10; ++attempt) {
    const float yaw = RandomTurn(kPi / 2, 3);
    const float pitch = RandomTurn(kPi / 4, 4);
    // A vertical tangent has no horizontal axis of its own: world x stands in.
    const D3DXVECTOR3 axis = SafeNormalize(D3DXVECTOR3(T.y, -T.x, 0), D3DXVECTOR3(1, 0, 0));
    D3DXMATRIX pitchTurn, yawTurn;
    D3DXMatrixRotationAxis(&pitchTurn, &axis, pitch);
    D3DXMatrixRotationZ(&yawTurn, yaw);
    // Vectors are rows here, so the pitch is applied first and the yaw second.
    const D3DXMATRIX turn = pitchTurn * yawTurn;
    D3DXVECTOR3 turned;
    D3DXVec3TransformNormal(&turned, &T, &turn);
    const D3DXVECTOR3 d = SafeNormalize(turned, D3DXVECTOR3(1, 0, 0));
    const D3DXVECTOR3 Q = P + d * m_stepLength;

    // The tangent mirrored about the chord makes the segment symmetric.
    const D3DXVECTOR3 chord = SafeNormalize(Q - P, d);
    // With a chord along x, a tangent (a, b, 0) becomes (a, -b, 0).
    const D3DXVECTOR3 mirrored = chord * (2 * D3DXVec3Dot(&chord, &T)) - T;
    const D3DXVECTOR3 TQ = SafeNormalize(mirrored, d) * m_tangentLength;

    if (std::fabs(Q.z - m_centre.z) > m_heightRange * 0.5f) continue;
    bool bBlocked = false;
    if (!m_obstacles.empty()) {
      for (float u = 0; u <= 1.0f && !bBlocked; u += 0.1f) {
        const D3DXVECTOR3 x = Hermite(P, T, Q, TQ, u);
        for (const CBox& box : m_obstacles)
          if (x.x > box.m_min.x && x.x < box.m_max.x && x.y > box.m_min.y && x.y < box.m_max.y && x.z > box.m_min.z &&
              x.z < box.m_max.z) {
            bBlocked = true;
            break;
          }
      }
    }
    if (bBlocked) continue;

    // Sums about a hundred short chords as the arc length, which constant speed along the path
    // depends on.
    float length = 0;
    D3DXVECTOR3 previous = P;
    for (float u = 0; u < 1.0f; u += 0.01f) {
      const D3DXVECTOR3 x = Hermite(P, T, Q, TQ, u);
      const D3DXVECTOR3 step = x - previous;
      length += D3DXVec3Length(&step);
      previous = x;
    }
    m_knots.push_back(Q);
    m_tangents.push_back(TQ);
    m_distances.push_back(m_distances.back() + length);
    return true;
  }
  return false;
}

D3DXVECTOR3 FlightPath::PositionAt(float time, bool bMarkFinished, std::size_t* pSegment) {
  const std::size_t n = m_knots.size();
  const float s = m_speed * time;
  const float last = m_distances.back();
  if (bMarkFinished && (n < 2 || s > last)) m_bFinished = true;
  if (n < 2) {
    *pSegment = 0;
    return m_knots[0];
  }
  std::size_t index;
  // The cache stays valid while time lies inside the segment's own time span, which saves the scan
  // over all knots.
  if (m_cachedIndex >= 0 && time >= m_cachedStart && time <= m_cachedEnd) {
    index = static_cast<std::size_t>(m_cachedIndex);
  } else {
    std::size_t count = 0;
    // Finds the last segment starting at or before s. With distances 0, 10, 25 and s = 12 the
    // count is 2, so index is 1 and f below is 2 / 15.
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (m_distances[i] <= s) ++count;
    index = count > 0 ? count - 1 : 0;
    // Without speed the segment has no time span to cache, and the division would fail.
    if (m_speed > 0) {
      m_cachedStart = m_distances[index] / m_speed;
      m_cachedEnd = m_distances[index + 1] / m_speed;
      m_cachedIndex = static_cast<std::int32_t>(index);
    }
  }
  *pSegment = index;
  const float span = m_distances[index + 1] - m_distances[index];
  const float f = span > 0 ? std::clamp((std::min(s, last) - m_distances[index]) / span, 0.0f, 1.0f) : 0.0f;
  return Hermite(m_knots[index], m_tangents[index], m_knots[index + 1], m_tangents[index + 1], f);
}

void FlightPath::Sample(float time, D3DXVECTOR3* pPosition, D3DXVECTOR3* pDirection, bool bMarkFinished) {
  if (m_knots.empty()) Build();
  std::size_t segment, ahead;
  const D3DXVECTOR3 p = PositionAt(time, bMarkFinished, &segment);
  // The look-ahead passes false: only the asked time may finish the path.
  const D3DXVECTOR3 q = PositionAt(time + 0.1f, false, &ahead);
  // Standing still (past the end, a one-knot path, no speed) flies along the knot's tangent.
  const std::size_t knot = std::min(m_knots.size() > 1 ? segment + 1 : 0, m_knots.size() - 1);
  const D3DXVECTOR3 along = SafeNormalize(m_tangents[knot], D3DXVECTOR3(0, 1, 0));
  *pPosition = p;
  *pDirection = SafeNormalize(q - p, along);
}

const D3DXMATRIX& FlightPath::GetMatrix(float time) {
  static D3DXMATRIX s_matrix;
  D3DXVECTOR3 p, f;
  Sample(time, &p, &f, true);
  const float h = std::hypot(f.x, f.y);
  D3DXVECTOR3 side, up;
  if (h > 1e-6f) {
    // For a flight along y this gives side x and up z.
    side = D3DXVECTOR3(f.y / h, -f.x / h, 0);
    up = SafeNormalize(D3DXVECTOR3(-f.x * f.z, -f.y * f.z, f.x * f.x + f.y * f.y), D3DXVECTOR3(0, 0, 1));
  } else {
    // Straight up or down: world x is the side, and up completes the frame.
    side = D3DXVECTOR3(1, 0, 0);
    D3DXVec3Cross(&up, &side, &f);
  }

  D3DXVECTOR3 p2, g3;
  // The heading 0.3 seconds later tells how sharply the path turns; a vertical heading at either
  // time keeps the previous bank.
  Sample(time + 0.3f, &p2, &g3, false);
  const float g = std::hypot(g3.x, g3.y);
  if (g >= 1e-6f && h > 1e-6f) {
    const float cosine = (f.x * g3.x + f.y * g3.y) / (h * g);
    // Rounding can push the cosine slightly outside -1 to 1, where acos gives NaN.
    const float angle = cosine > 1.0f ? 0.0f : std::acos(std::max(cosine, -1.0f));
    // The bank is three times the turn, capped at 60 degrees: a turn of 10 degrees banks 30, one
    // of 20 or more banks 60.
    const float size = std::min(3 * angle, 1.0471976f);
    m_bank = (f.y * g3.x - f.x * g3.y) < 0 ? -size : size;
  }

  D3DXMATRIX bank, translation;
  D3DXMatrixRotationY(&bank, m_bank);
  const D3DXMATRIX orientation(side.x, side.y, side.z, 0, f.x, f.y, f.z, 0, up.x, up.y, up.z, 0, 0, 0, 0, 1);
  D3DXMatrixTranslation(&translation, p.x, p.y, p.z);
  // The bank must come first, while the flight direction is still the object's own y axis; the
  // move to the position comes last.
  s_matrix = bank * orientation * translation;
  return s_matrix;
}
