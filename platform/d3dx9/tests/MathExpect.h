/*
 * Gives the math tests one overloaded comparison for matrices, vectors, quaternions and planes,
 * plus a helper that moves a point through a matrix. Components are checked one by one without
 * stopping at the first mismatch, so a failure shows every wrong element.
 */
#pragma once
// Comparisons with a float tolerance for the math tests.

#include "Platform/D3DX9Math.h"

#include <gtest/gtest.h>

#include <initializer_list>

// An absolute tolerance, so tests with large values may need to pass a wider one.
constexpr float kTol = 1e-5f;

// Values are listed row by row: index 6 is element (1, 2). A list shorter than 16 leaves the
// remaining elements unchecked.
inline void ExpectNear(const D3DXMATRIX& actual, std::initializer_list<float> rows, float tol = kTol) {
  int i = 0;
  for (float e : rows) {
    EXPECT_NEAR(actual.m[i / 4][i % 4], e, tol) << "element (" << i / 4 << ", " << i % 4 << ")";
    ++i;
  }
}

inline void ExpectNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tol = kTol) {
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(actual.m[i / 4][i % 4], expected.m[i / 4][i % 4], tol) << "element (" << i / 4 << ", " << i % 4 << ")";
}

inline void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tol = kTol) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

inline void ExpectNear(const D3DXVECTOR4& actual, const D3DXVECTOR4& expected, float tol = kTol) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
  EXPECT_NEAR(actual.w, expected.w, tol);
}

// Signs matter: q and -q describe the same rotation but do not match here.
inline void ExpectNear(const D3DXQUATERNION& actual, const D3DXQUATERNION& expected, float tol = kTol) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
  EXPECT_NEAR(actual.w, expected.w, tol);
}

inline void ExpectNear(const D3DXPLANE& actual, const D3DXPLANE& expected, float tol = kTol) {
  EXPECT_NEAR(actual.a, expected.a, tol);
  EXPECT_NEAR(actual.b, expected.b, tol);
  EXPECT_NEAR(actual.c, expected.c, tol);
  EXPECT_NEAR(actual.d, expected.d, tol);
}

// p transformed as a point by m, with the w divide.
inline D3DXVECTOR3 Apply(const D3DXMATRIX& m, const D3DXVECTOR3& p) {
  D3DXVECTOR3 r;
  return *D3DXVec3TransformCoord(&r, &p, &m);
}
