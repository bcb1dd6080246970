/*
 * Holds a block of bytes behind ID3DXBuffer: MakeBuffer copies data into a new object,
 * D3DXCreateBuffer asks it for a zeroed one, and whoever receives the buffer owns its first
 * reference.
 */
#include "Platform/D3DX9Shader.h"
#include "ShaderText.h"

#include <cstring>
#include <vector>

namespace platform {
namespace {

class Buffer final : public ID3DXBuffer {
 public:
  explicit Buffer(DWORD size) : m_bytes(size) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    static const IID unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    if (!out) return E_POINTER;
    *out = std::memcmp(&iid, &unknown, sizeof iid) == 0 ? this : nullptr;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count starts at 1, so a single Release with no AddRef before it frees the object and its
    // bytes.
    ULONG r = --m_refs;
    if (!r) delete this;
    return r;
  }
  LPVOID GetBufferPointer() override { return m_bytes.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(m_bytes.size()); }

 private:
  // Private, so that a Buffer can live only on the heap and ends through Release.
  ~Buffer() = default;
  std::vector<std::uint8_t> m_bytes;
  ULONG m_refs = 1;
};

}  // namespace

ID3DXBuffer* MakeBuffer(const void* data, size_t size) {
  auto* b = new Buffer(static_cast<DWORD>(size));
  if (size && data) std::memcpy(b->GetBufferPointer(), data, size);  // no data: zero-filled
  return b;
}

}  // namespace platform

HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = platform::MakeBuffer(nullptr, size);
  return D3D_OK;
}
