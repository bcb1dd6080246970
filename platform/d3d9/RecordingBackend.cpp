// The recording back end: no GL; render targets live in their CPU copies, which clears,
// fills and copies write, and every clear, draw and present goes into a log.

#include "Adapter.h"
#include "Device.h"

#include <algorithm>
#include <cstring>

namespace platform::d3d9 {
namespace {

// Writes the colour pixel by pixel with right and bottom exclusive, so an empty or inverted
// rectangle writes nothing. Nothing is clipped here: the rectangle must already lie inside the
// surface. The block size picks the encoding: four bytes take the D3DCOLOR as it is, two bytes are
// packed, and other sizes repeat the colour's low byte.
void FillRect(Surface& s, const RECT& r, D3DCOLOR color) {
  int bpp = s.info->blockBytes;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) {
      std::uint8_t* p = s.bits.data() + static_cast<size_t>(y) * s.pitch + static_cast<size_t>(x) * bpp;
      if (bpp == 4) std::memcpy(p, &color, 4);
      else if (bpp == 2) {
        // Each channel keeps its top bits. 0xFFFF8040 becomes 0xFC08 in R5G6B5 (red 0xF800, green
        // 0x0400, blue 0x0008); any other two-byte format gets the 1-5-5-5 layout, here 0xFE08
        // with the alpha bit on top.
        WORD w = s.desc.Format == D3DFMT_R5G6B5
                     ? static_cast<WORD>(((color >> 8) & 0xF800) | ((color >> 5) & 0x07E0) | ((color >> 3) & 0x1F))
                     : static_cast<WORD>(((color >> 16) & 0x8000) | ((color >> 9) & 0x7C00) | ((color >> 6) & 0x03E0) |
                                         ((color >> 3) & 0x1F));
        std::memcpy(p, &w, 2);
      } else std::memset(p, static_cast<int>(color & 0xFF), bpp);
    }
}

class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(Device& device) : m_device(device) {}

  SIZE ClientSize(HWND) override { return {640, 480}; }
  bool CreateSwapChain(SwapChain&) override { return true; }
  void DestroySwapChain(SwapChain&) override {}
  // Keeps a copy of the whole back buffer, whatever the rectangles say, so that clears and fills
  // after the present do not show in ReadFrontBuffer.
  HRESULT Present(SwapChain& chain, const RECT*, const RECT*) override {
    Record(RecordedCall::Present);
    chain.glFront = 1;
    m_front.assign(chain.backBuffer->bits.begin(), chain.backBuffer->bits.end());
    return D3D_OK;
  }
  // The destination is zeroed first, so what the back buffer does not cover reads as zero, as does
  // everything before the first Present or with a back buffer that is not 32-bit RGB.
  HRESULT ReadFrontBuffer(SwapChain& chain, Surface& dest, const RECT&) override {
    std::fill(dest.bits.begin(), dest.bits.end(), 0);
    const Surface& b = *chain.backBuffer;
    if (b.desc.Format != D3DFMT_A8R8G8B8 && b.desc.Format != D3DFMT_X8R8G8B8) return D3D_OK;
    // The smaller height and the smaller pitch bound the copy: a tightly packed 640x480 frame
    // fills 480 rows of 2560 bytes at the top left of a larger surface.
    for (UINT y = 0; y < std::min(b.desc.Height, dest.desc.Height) && !m_front.empty(); ++y)
      std::memcpy(dest.bits.data() + y * dest.pitch, m_front.data() + y * b.pitch, std::min(b.pitch, dest.pitch));
    return D3D_OK;
  }
  void CreateSurface(Surface&) override {}
  void CreateTexture(TextureData&) override {}
  void Destroy(Surface&) override {}
  void Destroy(TextureData&) override {}
  void Destroy(BufferData&) override {}
  void Destroy(Query&) override {}
  void UpdateBuffer(BufferData&, UINT, UINT, bool) override {}
  // Depth and stencil values are neither logged nor applied; the log gets the flags and the
  // colour. Targets are filled only under D3DCLEAR_TARGET, and each rectangle must fit every bound
  // target, as FillRect does not clip.
  void Clear(const std::vector<RECT>& rects, DWORD flags, D3DCOLOR color, float, DWORD) override {
    RecordedCall& c = Record(RecordedCall::Clear);
    c.clearFlags = flags;
    c.clearColor = color;
    if (flags & D3DCLEAR_TARGET)
      for (Surface* t : m_device.m_targets)
        if (t)
          for (const RECT& r : rects) FillRect(*t, r, color);
  }
  // Rasterises nothing, so the targets keep their contents. Vertices and indices passed by pointer
  // are copied, because that memory belongs to the caller and may be reused after the call.
  void Draw(const DrawCall& call) override {
    // Indexed by call.kind, so the order here must follow DrawCall's kinds.
    static const RecordedCall::Kind kinds[] = {RecordedCall::Draw, RecordedCall::DrawIndexed, RecordedCall::DrawUP,
                                               RecordedCall::DrawIndexedUP};
    RecordedCall& c = Record(kinds[call.kind]);
    c.primitive = call.primitive;
    c.start = call.start;
    c.count = call.primitives;
    c.baseVertex = call.baseVertex;
    c.minIndex = call.minIndex;
    c.numVertices = call.numVertices;
    // One slot stays free for the end marker, so a declaration that is too long is cut and still
    // terminated.
    size_t n = std::min<size_t>(call.elements->size(), MAXD3DDECLLENGTH - 1);
    std::copy_n(call.elements->begin(), n, c.elements);
    c.elements[n] = D3DDECL_END();
    if (call.vertices) {
      // For an indexed draw vertexCount counts indices, so the vertex extent comes from the index
      // range. With minIndex 4, numVertices 10 and a stride of 20, 14 vertices or 280 bytes are
      // kept, from vertex 0 on, and the indices stay valid unchanged.
      UINT last = call.kind == DrawCall::IndexedUP ? call.minIndex + call.numVertices : call.vertexCount;
      auto* v = static_cast<const std::uint8_t*>(call.vertices);
      c.vertices.assign(v, v + static_cast<size_t>(last) * call.upStride);
    }
    if (call.indices) {
      auto* i = static_cast<const std::uint8_t*>(call.indices);
      c.indices.assign(i, i + static_cast<size_t>(call.vertexCount) * (call.indexFormat == D3DFMT_INDEX32 ? 4 : 2));
    }
  }
  // Replaces the destination's bytes together with their size, so both surfaces must share one
  // layout.
  HRESULT ReadSurface(Surface& source, Surface& dest) override {
    if (&source != &dest) dest.bits = source.bits;
    return D3D_OK;
  }
  // Samples the nearest source pixel and ignores the filter argument. Differing, compressed or
  // depth formats report success and leave the destination as it was.
  HRESULT Stretch(Surface& src, const RECT& s, Surface& dst, const RECT& d, bool) override {
    if (src.desc.Format != dst.desc.Format || src.info->compressed || src.info->depth) return D3D_OK;
    int bpp = src.info->blockBytes;
    LONG dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
    for (LONG y = 0; y < dh; ++y)
      for (LONG x = 0; x < dw; ++x) {
        // Truncating division keeps the source position inside the rectangle: stretching 2 pixels
        // to 4 reads 0, 0, 1, 1. An empty destination never gets here, so dw and dh are not zero.
        LONG sx = s.left + x * sw / dw, sy = s.top + y * sh / dh;
        std::memcpy(dst.bits.data() + static_cast<size_t>(d.top + y) * dst.pitch + static_cast<size_t>(d.left + x) * bpp,
                    src.bits.data() + static_cast<size_t>(sy) * src.pitch + static_cast<size_t>(sx) * bpp, bpp);
      }
    return D3D_OK;
  }
  HRESULT Fill(Surface& surface, const RECT& rect, D3DCOLOR color) override {
    FillRect(surface, rect, color);
    return D3D_OK;
  }
  HRESULT Write(Surface& dest, const RECT& rect, const std::uint8_t* bits, UINT pitch) override {
    const FormatInfo& f = *dest.info;
    UINT rows = RowCount(f, rect.bottom - rect.top), bytes = RowPitch(f, rect.right - rect.left);
    // Compressed data is addressed in 4x4 blocks: left 8, top 4 with 8-byte blocks starts at block
    // row 1, byte 16. A corner inside a block rounds down to that block.
    UINT row = f.compressed ? rect.top / 4 : rect.top, col = f.compressed ? (rect.left / 4) * f.blockBytes : rect.left * f.blockBytes;
    for (UINT y = 0; y < rows; ++y)
      std::memmove(dest.bits.data() + static_cast<size_t>(row + y) * dest.pitch + col, bits + static_cast<size_t>(y) * pitch, bytes);
    return D3D_OK;
  }
  void Issue(Query&, DWORD) override {}
  HRESULT Result(Query& query, DWORD* value, bool) override {
    *value = query.type == D3DQUERYTYPE_EVENT ? TRUE : query.samples;
    return S_OK;
  }
  void Restart(const std::vector<TextureData*>&, const std::vector<BufferData*>&) override {}
  void ReadBuffer(BufferData&) override {}  // its buffers and textures keep their copies
  void* MapBuffer(BufferData&, UINT, UINT, bool) override { return nullptr; }
  void UnmapBuffer(BufferData&) override {}
  void ReadLevel(Surface&) override {}
  // The texture is marked along with its level, so the level must belong to one.
  void LevelWritten(Surface& level) override { level.changed = level.texture->dirty = true; }
  void Shutdown() override {}
  bool TargetsOnCpu() const override { return true; }

  // A name opens a group and null closes the innermost one, which must exist. The closing event
  // takes its name from m_open before the pop. The log size places the event: 2 means after two
  // recorded calls and before the third.
  void DebugGroup(const std::string* name) override {
    m_events.push_back({name ? *name : m_open.back(), name != nullptr, m_log.size()});
    if (name) m_open.push_back(*name);
    else m_open.pop_back();
  }

  std::vector<RecordedCall> m_log;
  std::vector<RecordedEvent> m_events;
  std::vector<std::string> m_open;  // names of the groups open now, innermost last

 private:
  // Appends a call with the state and bindings of this moment. The reference it returns holds only
  // until the next append, which may move the log's entries.
  RecordedCall& Record(RecordedCall::Kind kind) {
    m_log.emplace_back();
    RecordedCall& c = m_log.back();
    c.kind = kind;
    c.state = m_device.m_state;
    for (int i = 0; i < 16; ++i) c.textures[i] = m_device.m_textures[i];
    for (int i = 0; i < 4; ++i) c.renderTargets[i] = m_device.m_targets[i];
    c.depthStencil = m_device.m_depth;
    c.vertexShader = m_device.m_vertexShader;
    c.pixelShader = m_device.m_pixelShader;
    for (int i = 0; i < 16; ++i) c.streams[i] = {m_device.m_streams[i].buffer, m_device.m_streams[i].offset, m_device.m_streams[i].stride};
    // Lights with an index of 8 or more are left out of the record.
    for (const auto& [index, slot] : m_device.m_lights)
      if (index < 8) c.lights[index] = {slot.enabled ? TRUE : FALSE, slot.light};
    c.elements[0] = D3DDECL_END();
    return c;
  }

  Device& m_device;
  // The back buffer's bytes at the last Present; empty until then.
  std::vector<std::uint8_t> m_front;
};

std::unique_ptr<Backend> MakeRecording(Device& device) { return std::make_unique<RecordingBackend>(device); }

// Null for a null device, and for one that is not this layer's or has another back end.
RecordingBackend* RecorderOf(IDirect3DDevice9* device) {
  auto* d = dynamic_cast<Device*>(device);
  return d ? dynamic_cast<RecordingBackend*>(d->m_backend.get()) : nullptr;
}

}  // namespace
}  // namespace platform::d3d9

namespace platform {

IDirect3D9* Direct3DCreate9Recording() {
  // A fixed monitor, so that what is recorded does not depend on the machine's display.
  const D3DDISPLAYMODE mode{1280, 1024, 60, D3DFMT_X8R8G8B8};
  d3d9::Monitor monitor{nullptr, "\\\\.\\DISPLAY1", {0, 0, 1280, 1024}, mode, {{640, 480, 60, D3DFMT_X8R8G8B8}, mode}};
  return new d3d9::Adapter({monitor}, "Recording device", {}, d3d9::MakeRecording);
}

// Points at the live log, so later calls show through it; it must not be used after the device is
// gone.
const std::vector<RecordedCall>* RecordedCalls(IDirect3DDevice9* device) {
  auto* r = d3d9::RecorderOf(device);
  return r ? &r->m_log : nullptr;
}

// Calls and events go together because events hold positions in the call log. Groups still open
// stay open, so their closing events keep their names.
void ClearRecordedCalls(IDirect3DDevice9* device) {
  if (auto* r = d3d9::RecorderOf(device)) {
    r->m_log.clear();
    r->m_events.clear();
  }
}

const std::vector<RecordedEvent>* RecordedEvents(IDirect3DDevice9* device) {
  auto* r = d3d9::RecorderOf(device);
  return r ? &r->m_events : nullptr;
}

}  // namespace platform
