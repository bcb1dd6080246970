// Buffers the particle renderers draw from: one quad (two triangles) a particle.
#pragma once

#include <cstdint>
#include <memory>

#include "D3DApplication/BufferManager.h"
#include "Platform/D3D9.h"

// Makes whichever of the two buffers is missing: the index buffer holding `capacity` quads, and the dynamic
// vertex buffer of `vertexBytes` in `fvf`. Returns false, with an error naming `what` in the main log and the
// vertex buffer left null, when the vertex buffer could not be made.
bool PrepareParticleBuffers(uint32_t capacity, uint32_t vertexBytes, DWORD fvf, const char* what,
                            std::shared_ptr<CManagedIndexBuffer>& pIndexBuffer, IDirect3DVertexBuffer9*& pVertexBuffer);
