#pragma once
// A world point on the screen, for the sprites that stand for it: its projection through the
// state cache's view and projection onto the device's viewport, and the occlusion test of it.

#include "Platform/D3D9.h"
#include "Platform/D3DX9.h"

// The point on the viewport: x, y in pixels (the viewport's offsets added, its halves taken
// whole), z = clip z / w, w = 1 / clip w; false, and nothing written, when clip w <= 0 (the
// point lies behind the camera).
bool ProjectPoint(IDirect3DDevice9* pDevice, const D3DXVECTOR3& world, D3DXVECTOR4& point);

// Whether any sample of one point drawn at the screen point passes the depth test as the scene
// left it; nothing visible is written. False when no query can be made or its answer is an
// error (a lost device hides the point).
bool IsPointVisible(IDirect3DDevice9* pDevice, const D3DXVECTOR4& point);
