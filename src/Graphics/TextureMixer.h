#pragma once
// A blend of two textures whose coordinates scroll at their own speeds, rendered once a frame
// into a render-target texture with the fixed-function stages. The stage set-up (technique) is
// the first of five that the device validates; technique 1, validated as a factor blend, draws
// the product first * second in one pass; 2 draws the factor blend second * a + first * (1 - a)
// (a = 128 / 255) in two, 3 blends by the first texture's alpha, 4 is drawn as 2 and 5 is the
// factor blend the other way round. Main thread only.

#include <cstdint>
#include <vector>

#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"
#include "Utils/Timer.h"

class TextureMixer : public CLocalTimer {
public:
  // The screen quad's vertex: pre-transformed, two colours, two coordinate sets.
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float tu1, tv1, tu2, tv2;
  };
  static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

  // The inputs and the target are the owner's (no reference taken); the second may be null.
  // Without a target there is no quad until SetTarget gives one.
  TextureMixer(IDirect3DTexture9* pFirst, IDirect3DTexture9* pSecond, IDirect3DTexture9* pTarget);

  // Stores the mode (1: technique 4, 2: technique 5, any other: 1, or 2 where 1 does not
  // validate); the next Mix validates again.
  void SetMixMode(unsigned mode);
  // Scroll speeds of the first and second texture, texture units per second.
  void SetMoveSpeed1(D3DXVECTOR2 speed);
  void SetMoveSpeed2(D3DXVECTOR2 speed);
  // Takes a new target (after a device reset); a target of the stored size keeps the scrolled
  // quad, another size restarts it. Returns the number of quad vertices.
  unsigned short SetTarget(IDirect3DTexture9* pTarget);
  // Chooses the technique where needed, scrolls by the clock's frame time and renders the blend
  // into the target, putting back the render target, depth surface, viewport and states.
  // S_OK, or E_FAIL (logged) with the target left as it was.
  HRESULT Mix(IDirect3DDevice9* pDevice);

  IDirect3DTexture9* m_pFirst;   // not owned
  IDirect3DTexture9* m_pSecond;  // not owned; may be null
  IDirect3DTexture9* m_pTarget;  // not owned
  D3DVIEWPORT9 m_viewport{0, 0, 0, 0, 0.0f, 1.0f};  // the target's level 0
  std::vector<Vertex> m_vertices;                   // the quad; empty without a target
  unsigned short m_nVertices = 0;
  std::vector<std::uint16_t> m_indices;
  std::uint32_t m_nIndices = 6;
  D3DXVECTOR2 m_speed1{0, 0}, m_speed2{0, 0};
  float m_fExtent1 = 1.0f, m_fExtent2 = 1.0f;  // coordinate span of the quad per texture
  std::uint8_t m_blendFactor = 128;            // the texture factor's alpha
  bool m_bFirstAlpha = false;                  // technique 3: blend by the first texture's alpha
  bool m_bRevalidate = true;
  int m_nTechnique = 0;  // 0 until one validates
  unsigned m_nMixMode = 0;

private:
  void BuildQuad();
  bool Validate(IDirect3DDevice9* pDevice, int technique);
  bool ValidateSetUp(IDirect3DDevice9* pDevice, int technique, int part);
  void Draw(IDirect3DDevice9* pDevice);
  void DrawQuad(IDirect3DDevice9* pDevice);
};
