/*
 * Pins the memory layout of the D3DX vector, matrix, quaternion, plane and colour types at compile
 * time, then checks their constructors, conversions and operators at run time. The tests share no
 * state and can run in any order. Vector and matrix results are mostly compared exactly, because
 * their inputs are small whole numbers and halves that a float holds without error. Colour
 * fractions get a tolerant comparison instead.
 */
#include "MathExpect.h"
#include "Platform/D3DX9.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

// Scene files, vertex buffers and shader constants copy these records byte for byte.
static_assert(sizeof(D3DVECTOR) == 12 && sizeof(D3DXVECTOR3) == 12);
static_assert(sizeof(D3DXVECTOR2) == 8 && sizeof(D3DXVECTOR4) == 16);
static_assert(sizeof(D3DMATRIX) == 64 && sizeof(D3DXMATRIX) == 64);
static_assert(sizeof(D3DXQUATERNION) == 16 && sizeof(D3DXPLANE) == 16 && sizeof(D3DXCOLOR) == 16);
static_assert(sizeof(D3DCOLORVALUE) == 16 && sizeof(D3DRECT) == 16 && sizeof(D3DCOLOR) == 4);
// Fixes row-major order: _41 opens the fourth row, so it is float 12 at byte 48, and _23 is float
// 6 at byte 24.
static_assert(offsetof(D3DMATRIX, _41) == 48 && offsetof(D3DMATRIX, _23) == 24);
// Being trivially default constructible also means that a plain local D3DXMATRIX starts with
// indeterminate contents.
static_assert(std::is_trivially_copyable_v<D3DXMATRIX> && std::is_trivially_default_constructible_v<D3DXMATRIX>);
static_assert(std::is_trivially_copyable_v<D3DXVECTOR3> && std::is_standard_layout_v<D3DXVECTOR3>);
static_assert(std::is_trivially_copyable_v<D3DXCOLOR> && std::is_standard_layout_v<D3DXCOLOR>);

TEST(D3DColor, Macros) {
  struct Case {
    D3DCOLOR actual, expected;
  };
  const Case cases[] = {
      {D3DCOLOR_ARGB(0x12, 0x34, 0x56, 0x78), 0x12345678u},
      {D3DCOLOR_RGBA(0x34, 0x56, 0x78, 0x12), 0x12345678u},
      {D3DCOLOR_XRGB(1, 2, 3), 0xFF010203u},
      {D3DCOLOR_ARGB(0x1FF, 0x100, 0, 0x2AB), 0xFF0000ABu},  // each channel masked to its byte
      // Truncating: 0.5 * 255 = 127.5 gives 127, 0.25 * 255 = 63.75 gives 63.
      {D3DCOLOR_COLORVALUE(1.0f, 0.5f, 0.0f, 0.25f), 0x3FFF7F00u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << std::hex << c.expected;
}

TEST(D3DXColor, UnpacksAndPacksWords) {
  const D3DXCOLOR c(0x80FF4000u);
  EXPECT_FLOAT_EQ(c.a, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  EXPECT_FLOAT_EQ(c.g, 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(c.b, 0.0f);

  // Each byte becomes a fraction of 255 and must come back unchanged, so packing has to absorb the
  // float error of that division.
  for (DWORD word : {0x00000000u, 0xFFFFFFFFu, 0x80FF4001u, 0x12345678u, 0x7F8081FEu})
    EXPECT_EQ(static_cast<DWORD>(D3DXCOLOR(word)), word) << std::hex << word;

  // Out-of-range channels clamp; in-range ones round to nearest (0.25 * 255 = 63.75 gives 64).
  EXPECT_EQ(static_cast<DWORD>(D3DXCOLOR(1.5f, -0.2f, 0.25f, 1.0f)), 0xFFFF0040u);
}

TEST(D3DXColor, Arithmetic) {
  const D3DXCOLOR a(0.2f, 0.4f, 0.6f, 1.0f), b(0.4f, 0.0f, 0.2f, 0.0f);
  // Alpha is blended like the other channels: 1.0 * 0.75 + 0.0 * 0.25 = 0.75.
  const D3DXCOLOR mid = a * 0.75f + b * 0.25f;
  EXPECT_FLOAT_EQ(mid.r, 0.25f);
  EXPECT_FLOAT_EQ(mid.g, 0.3f);
  EXPECT_FLOAT_EQ(mid.b, 0.5f);
  EXPECT_FLOAT_EQ(mid.a, 0.75f);
  EXPECT_EQ(2.0f * a, a + a);
  EXPECT_EQ(a - a, D3DXCOLOR(0, 0, 0, 0));
  EXPECT_NE(a, b);
  // Equal addresses prove that the reference binds to the colour itself; a conversion by value
  // would bind it to a temporary.
  const D3DCOLORVALUE& v = a;
  EXPECT_EQ(&v.r, &a.r);
}

TEST(D3DXVector, Operators) {
  const float raw[] = {1.0f, 2.0f, 3.0f};
  const D3DXVECTOR3 a(raw), b(4.0f, -5.0f, 6.0f);
  EXPECT_EQ(a + b, D3DXVECTOR3(5, -3, 9));
  EXPECT_EQ(a - b, D3DXVECTOR3(-3, 7, -3));
  EXPECT_EQ(a * 2.0f, D3DXVECTOR3(2, 4, 6));
  EXPECT_EQ(2.0f * a, D3DXVECTOR3(2, 4, 6));
  EXPECT_EQ(a / 2.0f, D3DXVECTOR3(0.5f, 1, 1.5f));
  EXPECT_EQ(-a, D3DXVECTOR3(-1, -2, -3));
  EXPECT_NE(a, b);
  D3DXVECTOR3 c = a;
  c += b;
  c -= a;
  c *= 3.0f;
  c /= 6.0f;
  // Adding b and taking a away leaves b, and 3 / 6 halves it: (4, -5, 6) gives (2, -2.5, 3).
  EXPECT_EQ(c, D3DXVECTOR3(2, -2.5f, 3));
  EXPECT_EQ(static_cast<const float*>(a)[2], 3.0f);

  const D3DXVECTOR2 p(1, 2), q(3, 5);
  EXPECT_EQ(p + q * 2.0f - D3DXVECTOR2(7, 12), D3DXVECTOR2(0, 0));
  const D3DXVECTOR4 u(1, 2, 3, 4);
  EXPECT_EQ(0.5f * u + -u / 2.0f, D3DXVECTOR4(0, 0, 0, 0));
  EXPECT_EQ(D3DXVECTOR4(b, 1.0f), D3DXVECTOR4(4, -5, 6, 1));

  const D3DXPLANE pl(1, 2, 3, 4);
  EXPECT_EQ(-pl * 2.0f, D3DXPLANE(-2, -4, -6, -8));
  const D3DXQUATERNION qa(1, 2, 3, 4);
  EXPECT_EQ(qa + qa - qa / 2.0f, D3DXQUATERNION(1.5f, 3, 4.5f, 6));
}

TEST(D3DXMatrix, ElementAccessAndArithmetic) {
  const float rows[16] = {2, 1, 0, 1, 0, 3, 1, 0, 1, 0, 2, 0, 4, 1, 1, 3};
  const D3DXMATRIX a(rows);
  // The call operator counts rows and columns from zero, so (1, 2) is rows[6], while the named
  // members count from one: _32 is m[2][1].
  EXPECT_EQ(a(1, 2), 1.0f);
  EXPECT_EQ(a._32, a.m[2][1]);
  EXPECT_EQ(a._41, 4.0f);
  EXPECT_EQ(static_cast<const float*>(a)[12], 4.0f);

  // A * B worked out by hand.
  const D3DXMATRIX b(1, 2, 3, 4, 0, 1, 0, 2, 5, 0, 1, 0, 1, 1, 1, 1);
  // The first row is 2 * (1, 2, 3, 4) + (0, 1, 0, 2) + (1, 1, 1, 1) = (3, 6, 7, 11).
  const D3DXMATRIX ab(3, 6, 7, 11, 5, 3, 1, 6, 11, 2, 5, 4, 12, 12, 16, 21);
  EXPECT_EQ(a * b, ab);
  D3DXMATRIX c = a;
  c *= b;
  EXPECT_EQ(c, ab);
  EXPECT_NE(b * a, ab);

  // The key-frame blend: key0 * (1 - f) + key1 * f.
  D3DXMATRIX t0, t1;
  D3DXMatrixTranslation(&t0, 0, 0, 0);
  D3DXMatrixTranslation(&t1, 8, -4, 2);
  ExpectNear(t0 * 0.75f + t1 * 0.25f, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, -1, 0.5f, 1});
  EXPECT_EQ(-a + a, a - a);
  // Halving and doubling are exact in binary floating point at these sizes, so no tolerance is
  // needed.
  EXPECT_EQ(a / 2.0f * 2.0f, a);
  EXPECT_EQ(2.0f * a, a + a);
}
