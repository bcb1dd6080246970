#pragma once
// What the device asks of a back end: the GL one draws, the recording one keeps a log.

#include "Objects.h"

#include <algorithm>
#include <string>

namespace platform::d3d9 {

// What changed since the back end last drew, so that a draw sends only that: the device marks
// what its calls change, a back end keeping GL state marks what its own GL work disturbed and
// clears what a draw has sent.
struct DirtyStates {
  enum Flag : std::uint32_t {
    kProgram = 1u << 0,      // a state the choice of program reads
    kTransforms = 1u << 1,   // world, view, projection
    kViewport = 1u << 2,
    kPixelTail = 1u << 3,    // texture factor, alpha reference, fog parameters
    kLighting = 1u << 4,     // material, ambient, lights
    kStages = 1u << 5,       // texture stage states and texture transforms
    kDepth = 1u << 6,        // depth test, function and writes; the depth-stencil surface
    kBlend = 1u << 7,
    kRaster = 1u << 8,       // cull and fill modes
    kColorMask = 1u << 9,
    kScissor = 1u << 10,     // scissor test and rectangle
    kStencil = 1u << 11,
    kDepthBias = 1u << 12,
    kClipPlanes = 1u << 13,  // planes and D3DRS_CLIPPLANEENABLE
    kAlphaTest = 1u << 14,
    kIntConstants = 1u << 15,
    kBoolConstants = 1u << 16,
    kLayout = 1u << 17,      // vertex declaration or FVF
    kIndices = 1u << 18,
    kAll = (1u << 19) - 1,
  };
  std::uint32_t flags = kAll;
  std::uint32_t samplers = ~0u;  // sampler states, a bit per slot
  std::uint32_t streams = ~0u;   // stream bindings, a bit per stream
  // Float constants written since a draw last sent them: registers [first, end) of each stage.
  UINT vsFirst = 0, vsEnd = 256, psFirst = 0, psEnd = 224;

  // Registers [first, first + count) of the vertex or pixel stage were written.
  void Constants(bool pixel, UINT first, UINT count) {
    UINT& f = pixel ? psFirst : vsFirst;
    UINT& e = pixel ? psEnd : vsEnd;
    if (f >= e) f = first, e = first + count;
    else f = std::min(f, first), e = std::max(e, first + count);
  }
  // Every float constant has been sent.
  void ConstantsSent() { vsFirst = vsEnd = psFirst = psEnd = 0; }
};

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
  // Makes a buffer's dropped CPU copy again from the GPU's.
  virtual void ReadBuffer(BufferData& buffer) = 0;
  // GL's own bytes [offset, offset + size) of a static buffer, for a lock to read and write in
  // place; nullptr where the back end keeps no such storage (the lock then works on a copy).
  virtual void* MapBuffer(BufferData& buffer, UINT offset, UINT size, bool readOnly) = 0;
  // Ends what MapBuffer began; written bytes are the buffer's from here on.
  virtual void UnmapBuffer(BufferData& buffer) = 0;
  // Makes a texture level's dropped CPU copy again from the GPU's.
  virtual void ReadLevel(Surface& level) = 0;
  // A texture level's CPU copy was written (an unlock).
  virtual void LevelWritten(Surface& level) = 0;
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
  // Whether render targets and depth-stencil surfaces keep their pixels in their CPU copies (the
  // recording back end draws into them); else they get a copy only to be read back into.
  virtual bool TargetsOnCpu() const = 0;
  // Opens a named debug group (name) or closes the innermost one (null).
  virtual void DebugGroup(const std::string* name) = 0;
};

}  // namespace platform::d3d9
