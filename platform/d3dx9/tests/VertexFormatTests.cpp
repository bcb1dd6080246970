#include "Platform/D3DX9Mesh.h"

#include <gtest/gtest.h>

TEST(D3DXGetFVFVertexSize, KnownFormats) {
  struct Case {
    DWORD fvf;
    UINT size;
  };
  const Case cases[] = {
      {0, 0},
      {D3DFVF_XYZ, 12},
      {D3DFVF_XYZRHW, 16},
      {D3DFVF_XYZW, 16},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE, 16},                       // 0x42, debug lines
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE, 20},                    // 0x44, screen lines
      {D3DFVF_XYZRHW | D3DFVF_TEX1, 24},                       // full-screen quad
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28},      // textured rectangle, text
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1, 32},  // 0x1C4, billboards
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, 40},  // 0x2C4
      {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2, 32},         // 0x242
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, 36},
      // Skinned mesh: three weights and packed indices (28), normal, one set.
      {D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, 48},
      {D3DFVF_XYZB1, 16},
      {D3DFVF_XYZB2, 20},
      {D3DFVF_XYZB3 | D3DFVF_LASTBETA_D3DCOLOR, 24},
      {D3DFVF_XYZB5, 32},
      // The tangent-frame buffer: two sets of four floats and no position (0xA0200).
      {D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1), 32},
      {D3DFVF_XYZ | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE1(0) | D3DFVF_TEXCOORDSIZE3(1) | D3DFVF_TEXCOORDSIZE2(2), 36},
      // Size bits of sets beyond the count are ignored.
      {D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(1), 20},
      {D3DFVF_TEX8 | D3DFVF_TEXCOORDSIZE1(7), 7 * 8 + 4},
  };
  for (const Case& c : cases) EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
}

TEST(D3DXGetFVFVertexSize, TextureCountBeyondEightCountsAsEight) {
  // A garbled scene record can carry any code; counts 9..15 must not read past the size bits.
  EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZ | D3DFVF_TEXCOUNT_MASK), 12u + 8 * 8);
  // Every bit: no valid position (0x400E), normal, point size, two colours, eight one-float sets.
  EXPECT_EQ(D3DXGetFVFVertexSize(0xFFFFFFFFu), 12u + 4 + 4 + 4 + 8 * 4);
}
