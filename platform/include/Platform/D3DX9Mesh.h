#pragma once
// Mesh helpers of the Direct3D 9 extension library.

#include "Platform/D3D9Types.h"

// Returns the bytes of one vertex of the flexible vertex format fvf: position, blend weights,
// normal, point size, colours and each texture-coordinate set at its D3DFVF_TEXCOORDSIZEn size.
// A set count above 8 counts as 8, the most the size bits can describe.
UINT D3DXGetFVFVertexSize(DWORD fvf);
