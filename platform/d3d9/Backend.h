#pragma once
// What the device asks of a back end: the GL one draws, the recording one keeps a log.

#include "Objects.h"

namespace platform::d3d9 {

// One draw, resolved by the device: layout, ranges and, for UP draws, the memory.
struct DrawCall {
  enum Kind { Arrays, Indexed, ArraysUP, IndexedUP } kind;
  D3DPRIMITIVETYPE primitive;
  UINT primitives;
  UINT vertexCount;  // vertices (Arrays) or indices (Indexed) the primitives take
  UINT start;        // start vertex or start index
  INT baseVertex;
  UINT minIndex, numVertices;
  const std::vector<D3DVERTEXELEMENT9>* elements;
  const void* vertices;  // UP draws
  UINT upStride;
  const void* indices;  // indexed UP draws
  D3DFORMAT indexFormat;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The client size of a window (0 x 0 when unknown).
  virtual SIZE ClientSize(HWND window) = 0;
  // Makes the chain's window surface and back buffer storage; false when the window cannot
  // take one.
  virtual bool CreateSwapChain(SwapChain& chain) = 0;
  // Frees what CreateSwapChain made.
  virtual void DestroySwapChain(SwapChain& chain) = 0;
  // Shows the chain's back buffer (with gamma and the device cursor).
  virtual HRESULT Present(SwapChain& chain, const RECT* source, const RECT* dest) = 0;
  // The last presented frame as the screen shows it within screen (screen coordinates) into an
  // A8R8G8B8 CPU surface of that size.
  virtual HRESULT ReadFrontBuffer(SwapChain& chain, Surface& dest, const RECT& screen) = 0;
  // Storage for a render target, depth-stencil or default-pool plain surface.
  virtual void CreateSurface(Surface& surface) = 0;
  // Storage for a texture's levels.
  virtual void CreateTexture(TextureData& texture) = 0;
  // Frees a surface's, texture's, buffer's or query's objects.
  virtual void Destroy(Surface& surface) = 0;
  virtual void Destroy(TextureData& texture) = 0;
  virtual void Destroy(BufferData& buffer) = 0;
  virtual void Destroy(Query& query) = 0;
  // Copies the buffer's locked range to the GPU (discard: fresh storage first).
  virtual void UpdateBuffer(BufferData& buffer, UINT offset, UINT size, bool discard) = 0;
  // Clears the device's targets within rects (already clipped to the viewport).
  virtual void Clear(const std::vector<RECT>& rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
  // Draws with the device's current state.
  virtual void Draw(const DrawCall& call) = 0;
  // Copies a render target into a CPU surface of the same size and format.
  virtual HRESULT ReadSurface(Surface& source, Surface& dest) = 0;
  // Copies and scales between GPU surfaces.
  virtual HRESULT Stretch(Surface& source, const RECT& sourceRect, Surface& dest, const RECT& destRect,
                          bool linear) = 0;
  // Fills a rect of a GPU surface.
  virtual HRESULT Fill(Surface& surface, const RECT& rect, D3DCOLOR color) = 0;
  // Writes CPU bytes (rows of the surface's format) to a rect of a GPU surface.
  virtual HRESULT Write(Surface& dest, const RECT& rect, const std::uint8_t* bits, UINT pitch) = 0;
  // Starts or ends a query.
  virtual void Issue(Query& query, DWORD flags) = 0;
  // S_OK with the result, S_FALSE while pending.
  virtual HRESULT Result(Query& query, DWORD* value, bool flush) = 0;
  // After Reset: makes the back end's own objects again and takes the managed resources back
  // from their CPU copies, as after a real loss.
  virtual void Restart(const std::vector<TextureData*>& textures, const std::vector<BufferData*>& buffers) = 0;
  // Called before the device is destroyed, with every child still alive.
  virtual void Shutdown() = 0;
};

}  // namespace platform::d3d9
