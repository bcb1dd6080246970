#pragma once
// Debug drawing of the static-object octree (Scene/OctreeManager.h): boxes as overlay lines.

#include "Platform/D3DX9Math.h"

// Queues the 12 edges of the axis-aligned box on the debug overlay in one colour: the four of
// the face z = max, the four of the face z = min, then the four vertical ones.
void DrawBox(D3DXCOLOR colour, const D3DXVECTOR3& min, const D3DXVECTOR3& max);
