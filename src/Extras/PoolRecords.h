#pragma once
// What the vertex pool knows of a managed buffer beyond its own handle: the pool buffer (record)
// that holds it and that record's vertex format.

#include "D3DApplication/BufferManager.h"

#include <cstdint>

// The record's place in the pool's creation order (its id, stable: records are never removed)
// and its vertex format; false, outputs untouched, when no record lists the buffer.
bool FindVertexPoolRecord(const CManagedVertexBuffer& buffer, std::uint32_t* pId, DWORD* pFvf);
