#pragma once
// The device's child objects: buffers, surfaces, textures, swap chains, queries and vertex
// declarations. Each keeps a CPU copy of what the system wrote (render targets excepted on GL);
// the back end keeps its own objects in the gl* fields.

#include "Formats.h"
#include "PageStorage.h"
#include "Platform/D3D9.h"

#include <cstdint>
#include <vector>

namespace platform::d3d9 {

class Device;

// Reference counting of the device's children. A child made by the system holds a reference
// to its device and dies at count 0; an implicit one (back buffer, automatic depth buffer,
// implicit swap chain) lives as long as the device and holds the device while counted; a
// contained one (a texture's level) counts on its container.
class Counted {
 public:
  Counted(Device* device, Counted* container, bool implicit);
  virtual ~Counted();
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ULONG RefAdd();
  ULONG RefDrop();
  // A binding on the device keeps the object alive without counting for the system or
  // holding the device, so bindings never keep a released device alive.
  void Pin();
  void Unpin();
  // Whether the system made it in D3DPOOL_DEFAULT (Reset refuses while one lives).
  virtual bool BlocksReset() const { return false; }

  Device* m_device;
  Counted* m_container;
  bool m_implicit;
  ULONG m_refs;
  ULONG m_pins = 0;
};

// IUnknown and IDirect3DResource9 for a child of interface I.
template <class I>
class Child : public I, public Counted {
 public:
  using Counted::Counted;
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return RefAdd(); }
  ULONG Release() override { return RefDrop(); }
  HRESULT GetDevice(IDirect3DDevice9** device);
  DWORD SetPriority(DWORD p) { DWORD old = m_priority; m_priority = p; return old; }
  DWORD GetPriority() { return m_priority; }
  void PreLoad() {}
  DWORD m_priority = 0;
};

struct BufferData {
  // The bytes locks see and a loss restores from. A static buffer's are dropped once GL has
  // drawn from it (then empty); its later locks work in GL's storage, and a loss reads them back.
  ZeroedBytes bits;
  UINT length = 0;  // bytes
  DWORD usage = 0;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  bool locked = false;
  bool mapped = false;  // the lock works on GL's storage in place, not on bits
  UINT lockOffset = 0, lockSize = 0;
  bool discard = false;
  // Bytes [writtenBegin, writtenEnd) may differ from the discard pattern, all others hold it:
  // a discard refills only what was written since the last one.
  UINT writtenBegin = 0, writtenEnd = 0;
  unsigned gl = 0;
  // Bytes GL's storage holds: all of length, but a write-only dynamic buffer's only reach as far
  // as it has been written (most are made for far more than they ever draw).
  UINT glLength = 0;
};

class VertexBuffer final : public Child<IDirect3DVertexBuffer9>, public BufferData {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  ~VertexBuffer() override;
  HRESULT GetDevice(IDirect3DDevice9** d) override { return Child::GetDevice(d); }
  DWORD SetPriority(DWORD p) override { return Child::SetPriority(p); }
  DWORD GetPriority() override { return Child::GetPriority(); }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
  bool BlocksReset() const override { return pool == D3DPOOL_DEFAULT; }
  DWORD fvf;
};

class IndexBuffer final : public Child<IDirect3DIndexBuffer9>, public BufferData {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~IndexBuffer() override;
  HRESULT GetDevice(IDirect3DDevice9** d) override { return Child::GetDevice(d); }
  DWORD SetPriority(DWORD p) override { return Child::SetPriority(p); }
  DWORD GetPriority() override { return Child::GetPriority(); }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
  bool BlocksReset() const override { return pool == D3DPOOL_DEFAULT; }
  D3DFORMAT format;
};

class TextureData;
class SwapChain;

class Surface final : public Child<IDirect3DSurface9> {
 public:
  // container: the texture holding the level, or null; implicit: owned by the device.
  Surface(Device* device, Counted* container, bool implicit, const D3DSURFACE_DESC& desc, bool lockable);
  ~Surface() override;
  HRESULT GetDevice(IDirect3DDevice9** d) override { return Child::GetDevice(d); }
  DWORD SetPriority(DWORD p) override { return Child::SetPriority(p); }
  DWORD GetPriority() override { return Child::GetPriority(); }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetContainer(REFIID iid, void** out) override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  bool BlocksReset() const override { return !m_container && !m_implicit && desc.Pool == D3DPOOL_DEFAULT; }

  // Whether the CPU copy is what the surface holds (false for GL render targets).
  bool CpuOwned() const;
  // The CPU copy, made (zeroed) if the surface has none yet: a GL render target gets one only
  // to be read back into.
  ZeroedBytes& CpuCopy();

  D3DSURFACE_DESC desc;
  const FormatInfo* info;
  bool lockable;
  UINT pitch;
  // The CPU copy. A managed texture level that GL holds byte for byte drops it after its upload
  // (then empty) and reads it back from GL at its next lock or loss.
  ZeroedBytes bits;
  bool locked = false;
  bool changed = true;             // a texture level's CPU copy is newer than GL's
  TextureData* texture = nullptr;  // set for a texture's level
  SwapChain* chain = nullptr;      // set for a back buffer
  UINT level = 0, face = 0;
  // GL: a texture (own, or the container's) or a renderbuffer.
  unsigned glTexture = 0, glRenderbuffer = 0;
  // GL, a render target's life across frames. One cleared whole in each frame before it is read
  // holds nothing from the frame before, so a frame nobody sees need not draw into it; one read
  // before its clear carries its pixels over, and all its work is always done.
  std::uint64_t clearedFrame = 0;  // the frame of its last whole colour clear
  unsigned clearedFrames = 0;      // frames in which it was cleared whole
  bool carries = false;            // it was read in a frame before any clear
  bool stale = false;              // work into it was dropped since

};

// Levels and faces of a 2-D or cube texture.
class TextureData {
 public:
  virtual ~TextureData() = default;
  Surface* Level(UINT face, UINT level) { return surfaces[face * levels + level]; }
  bool IsCube() const { return faces == 6; }
  // The object counting the texture's references.
  virtual Counted& Owner() = 0;

  UINT levels = 1, faces = 1;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  DWORD usage = 0;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  DWORD lod = 0;
  std::vector<Surface*> surfaces;
  bool dirty = true;  // a level changed on the CPU since the last upload
  unsigned gl = 0;
  bool decoded = false;             // GL holds the compressed levels decoded, for good
  std::uint64_t countedScene = 0;   // the device's scene drawnPrimitives counts
  std::uint32_t drawnPrimitives = 0;  // drawn with the texture in that scene, while compressed in GL
};

class Texture final : public Child<IDirect3DTexture9>, public TextureData {
 public:
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~Texture() override;
  HRESULT GetDevice(IDirect3DDevice9** d) override { return Child::GetDevice(d); }
  DWORD SetPriority(DWORD p) override { return Child::SetPriority(p); }
  DWORD GetPriority() override { return Child::GetPriority(); }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  Counted& Owner() override { return *this; }
  DWORD SetLOD(DWORD l) override { DWORD o = lod; lod = l; return o; }
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return levels; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  bool BlocksReset() const override { return pool == D3DPOOL_DEFAULT; }
};

class CubeTexture final : public Child<IDirect3DCubeTexture9>, public TextureData {
 public:
  CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~CubeTexture() override;
  HRESULT GetDevice(IDirect3DDevice9** d) override { return Child::GetDevice(d); }
  DWORD SetPriority(DWORD p) override { return Child::SetPriority(p); }
  DWORD GetPriority() override { return Child::GetPriority(); }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  Counted& Owner() override { return *this; }
  DWORD SetLOD(DWORD l) override { DWORD o = lod; lod = l; return o; }
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return levels; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
  bool BlocksReset() const override { return pool == D3DPOOL_DEFAULT; }
};

// The texture behind a base-texture pointer of this layer.
TextureData* TextureOf(IDirect3DBaseTexture9* texture);
// 0 for no texture, 1 for a 2-D one, 2 for a cube: what the fixed-function key takes.
inline int KindOf(const TextureData* t) { return t ? (t->IsCube() ? 2 : 1) : 0; }

class SwapChain final : public IDirect3DSwapChain9, public Counted {
 public:
  SwapChain(Device* device, bool implicit, const D3DPRESENT_PARAMETERS& params, HWND window);
  ~SwapChain() override;
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return RefAdd(); }
  ULONG Release() override { return RefDrop(); }
  HRESULT Present(const RECT* source, const RECT* dest, HWND destWindow, const void* dirty, DWORD flags) override;
  HRESULT GetFrontBufferData(IDirect3DSurface9* dest) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetRasterStatus(void*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) override;

  D3DPRESENT_PARAMETERS params;
  HWND window;
  Surface* backBuffer = nullptr;
  D3DGAMMARAMP gamma;
  bool presented = false;
  // GL: the window's EGL surface, the copy of the last presented frame.
  void* eglSurface = nullptr;
  unsigned glFront = 0;
  // GL: nobody can see the window (fully obscured), so this frame's work into the back buffer and
  // its present are dropped; decided at each present for the next frame.
  bool hidden = false;
  bool readBack = false;  // this frame read GL results that the back buffer's work feeds

};

class Query final : public IDirect3DQuery9, public Counted {
 public:
  Query(Device* device, D3DQUERYTYPE type);
  ~Query() override;
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return RefAdd(); }
  ULONG Release() override { return RefDrop(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DQUERYTYPE GetType() override { return type; }
  DWORD GetDataSize() override { return type == D3DQUERYTYPE_OCCLUSION ? 4 : sizeof(BOOL); }
  HRESULT Issue(DWORD flags) override;
  HRESULT GetData(void* data, DWORD size, DWORD flags) override;

  D3DQUERYTYPE type;
  bool issued = false, begun = false;
  DWORD samples = 0;  // the last result
  unsigned gl = 0;
  void* fence = nullptr;  // GL sync of an event query
};

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public Counted {
 public:
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements);
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return RefAdd(); }
  ULONG Release() override { return RefDrop(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

  std::vector<D3DVERTEXELEMENT9> elements;  // without the end marker
};

// The elements an FVF code stands for, on stream 0.
std::vector<D3DVERTEXELEMENT9> ElementsOfFVF(DWORD fvf);
// Bytes of one element of a declaration type, 0 for an unknown type.
UINT DeclTypeSize(BYTE type);

}  // namespace platform::d3d9
