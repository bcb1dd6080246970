#pragma once
// Direct3D 9 basic records: vectors, matrices, colours, rectangles and the flexible vertex format
// codes, with their documented layouts and values.

#include "Platform/Types.h"

struct D3DVECTOR {
  float x, y, z;
};

struct D3DCOLORVALUE {
  float r, g, b, a;
};

struct D3DRECT {
  LONG x1, y1, x2, y2;
};

// Row-major: _41, _42, _43 hold the translation of a row-vector transform.
struct D3DMATRIX {
  union {
    struct {
      float _11, _12, _13, _14;
      float _21, _22, _23, _24;
      float _31, _32, _33, _34;
      float _41, _42, _43, _44;
    };
    float m[4][4];
  };
};

// 32-bit colour, A in the high byte, then R, G, B.
using D3DCOLOR = DWORD;

#define D3DCOLOR_ARGB(a, r, g, b)                                                    \
  (static_cast<D3DCOLOR>(((static_cast<DWORD>(a) & 0xFFu) << 24) |                  \
                         ((static_cast<DWORD>(r) & 0xFFu) << 16) |                   \
                         ((static_cast<DWORD>(g) & 0xFFu) << 8) | (static_cast<DWORD>(b) & 0xFFu)))
#define D3DCOLOR_RGBA(r, g, b, a) D3DCOLOR_ARGB(a, r, g, b)
#define D3DCOLOR_XRGB(r, g, b) D3DCOLOR_ARGB(0xFF, r, g, b)
// Channels in 0..1, each truncated after scaling by 255.
#define D3DCOLOR_COLORVALUE(r, g, b, a)                                                        \
  D3DCOLOR_RGBA(static_cast<DWORD>((r) * 255.f), static_cast<DWORD>((g) * 255.f),              \
                static_cast<DWORD>((b) * 255.f), static_cast<DWORD>((a) * 255.f))

// Flexible vertex format codes.
#define D3DFVF_RESERVED0 0x001
#define D3DFVF_POSITION_MASK 0x400E
#define D3DFVF_XYZ 0x002
#define D3DFVF_XYZRHW 0x004
#define D3DFVF_XYZB1 0x006
#define D3DFVF_XYZB2 0x008
#define D3DFVF_XYZB3 0x00A
#define D3DFVF_XYZB4 0x00C
#define D3DFVF_XYZB5 0x00E
#define D3DFVF_XYZW 0x4002
#define D3DFVF_NORMAL 0x010
#define D3DFVF_PSIZE 0x020
#define D3DFVF_DIFFUSE 0x040
#define D3DFVF_SPECULAR 0x080
#define D3DFVF_TEXCOUNT_MASK 0xF00
#define D3DFVF_TEXCOUNT_SHIFT 8
#define D3DFVF_TEX0 0x000
#define D3DFVF_TEX1 0x100
#define D3DFVF_TEX2 0x200
#define D3DFVF_TEX3 0x300
#define D3DFVF_TEX4 0x400
#define D3DFVF_TEX5 0x500
#define D3DFVF_TEX6 0x600
#define D3DFVF_TEX7 0x700
#define D3DFVF_TEX8 0x800
#define D3DFVF_LASTBETA_UBYTE4 0x1000
#define D3DFVF_LASTBETA_D3DCOLOR 0x8000
#define D3DFVF_RESERVED2 0x6000

// Per-set texture coordinate sizes: two bits per set from bit 16; 0 (the default) is two floats.
#define D3DFVF_TEXTUREFORMAT1 3
#define D3DFVF_TEXTUREFORMAT2 0
#define D3DFVF_TEXTUREFORMAT3 1
#define D3DFVF_TEXTUREFORMAT4 2
#define D3DFVF_TEXCOORDSIZE1(set) (static_cast<DWORD>(D3DFVF_TEXTUREFORMAT1) << ((set) * 2 + 16))
#define D3DFVF_TEXCOORDSIZE2(set) (static_cast<DWORD>(D3DFVF_TEXTUREFORMAT2))
#define D3DFVF_TEXCOORDSIZE3(set) (static_cast<DWORD>(D3DFVF_TEXTUREFORMAT3) << ((set) * 2 + 16))
#define D3DFVF_TEXCOORDSIZE4(set) (static_cast<DWORD>(D3DFVF_TEXTUREFORMAT4) << ((set) * 2 + 16))
