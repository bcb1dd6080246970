#pragma once
// A textured sprite added onto the frame by its alpha: a quad of pre-transformed vertices
// centred on a pixel and turned about its centre, or a quad in the world facing the camera.

#include <cstdint>
#include <string>

#include "Platform/D3D9.h"
#include "Platform/D3DX9.h"

class BillBoard {
public:
  // The sprite's vertex: position in pixels, rhw, two colours and one coordinate pair (0x1C4).
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
  };
  static constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

  // A sprite of the texture asset (loaded as A8R8G8B8; a missing one is logged and draws
  // nothing), size pixels wide, centred at the transform's fourth row; with bAlphaFromLuminance
  // a JPG or BMP texture takes its alpha from its brightness.
  BillBoard(IDirect3DDevice9* pDevice, const std::string& textureName, int size, const D3DXMATRIX& transform,
            bool bAlphaFromLuminance);
  // Releases the texture.
  virtual ~BillBoard();
  BillBoard(const BillBoard&) = delete;
  BillBoard& operator=(const BillBoard&) = delete;

  // The world quad's vertex: position, normal and one coordinate pair.
  struct WorldVertex {
    D3DXVECTOR3 position, normal;
    float u, v;
  };
  static constexpr DWORD kWorldFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

  // Draws the sprite once, additively, unless it is hidden or has no texture.
  void DrawFlare();
  // Draws the sprite once as the world quad centre +- right +- up (half its extents along the
  // camera's right and up axes, so that it faces the camera), additively, with the depth test
  // of m_dwDepthTest and no depth writes, unlit and unfogged; nothing when it is hidden or has
  // no texture.
  void DrawWorldQuad(const D3DXVECTOR3& centre, const D3DXVECTOR3& right, const D3DXVECTOR3& up);

  IDirect3DTexture9* m_pTexture = nullptr;  // owned
  bool m_bVisible = true;
  int m_size;  // pixels
  D3DXMATRIX m_transform;  // the fourth row's x, y: the centre in pixels
  std::uint8_t m_alpha = 255;
  DWORD m_dwDepthTest = 0;  // D3DRS_ZENABLE while drawing
  float m_rotation = 0;     // radians about the centre
  Vertex m_vertices[4]{};
  std::uint16_t m_indices[6] = {0, 1, 2, 3, 2, 1};
  IDirect3DDevice9* m_pDevice;

private:
  // The additive states around one draw of the quad's four vertices of the format given.
  void Draw(DWORD fvf, const void* pVertices, UINT stride);
};
