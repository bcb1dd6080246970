#pragma once
// Mesh helpers of the Direct3D 9 extension library.

#include "Platform/D3D9Types.h"

// Returns the bytes of one vertex of the flexible vertex format fvf: position, blend weights,
// normal, point size, colours and each texture-coordinate set at its D3DFVF_TEXCOORDSIZEn size.
// A set count above 8 counts as 8, the most the size bits can describe.
UINT D3DXGetFVFVertexSize(DWORD fvf);

// Orders the triangles for the vertex cache: faceRemap[i] is the old triangle that becomes
// triangle i, every triangle exactly once, repeated triangles in their old order. The same
// indices always give the same order. D3DERR_INVALIDCALL for null pointers or an index not
// below vertexCount.
HRESULT D3DXOptimizeFaces(LPCVOID indices, UINT faceCount, UINT vertexCount, BOOL indices32, DWORD* faceRemap);
// Orders the vertices by first use: vertexRemap[v] is the new place of old vertex v, a
// permutation of 0..vertexCount-1 with unused vertices after the used ones. Errors as
// D3DXOptimizeFaces.
HRESULT D3DXOptimizeVertices(LPCVOID indices, UINT faceCount, UINT vertexCount, BOOL indices32, DWORD* vertexRemap);
