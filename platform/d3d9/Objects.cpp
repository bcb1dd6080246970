/*
 * Implements the objects a device hands out and the counting that decides how long they live.
 * Free-standing objects count their own references and hold the device, while texture levels and
 * back buffers pass theirs on to the texture or chain that contains them. Pixel and vertex data
 * goes through lock and unlock: a lock hands out the CPU copy, or for some buffers mapped GL
 * storage, and the unlock tells the backend what to take over. A copy that is absent is read back
 * from the backend when a lock needs it.
 */
#include "Device.h"

#include <algorithm>
#include <cstring>

// Ids of this layer's interfaces.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDirect3DDevice9 = {0xd0223b96, 0xbf7a, 0x43fd, {0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9, 0xeb}};
const IID IID_IDirect3DSwapChain9 = {0x794950f2, 0xadfc, 0x458a, {0x90, 0x5e, 0x10, 0xa1, 0x0b, 0x0b, 0x50, 0x3b}};
const IID IID_IDirect3DTexture9 = {0x85c31227, 0x3de5, 0x4f00, {0x9b, 0x3a, 0xf1, 0x1a, 0xc3, 0x8c, 0x18, 0xb5}};
const IID IID_IDirect3DCubeTexture9 = {0xfff32f81, 0xd953, 0x473a, {0x92, 0x23, 0x93, 0xd6, 0x52, 0xab, 0xa9, 0x3f}};
const IID IID_IDirect3DSurface9 = {0x0cfbaf3a, 0x9ff6, 0x429a, {0x99, 0xb3, 0xa2, 0x79, 0x6a, 0xf8, 0xb8, 0x9b}};

namespace platform::d3d9 {
namespace {

bool Same(REFIID a, REFIID b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

// Shared body of the QueryInterface methods: a match returns self with one more reference, which
// the caller must release; another id sets *out to null and takes no reference.
template <class I>
HRESULT Answer(I* self, REFIID iid, REFIID own, void** out) {
  if (!out) return E_POINTER;
  if (Same(iid, IID_IUnknown) || Same(iid, own)) {
    *out = self;
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Interfaces without a branch here fall back to IID_IUnknown and so answer to that id alone.
template <class I>
const IID& OwnId() {
  if constexpr (std::is_same_v<I, IDirect3DTexture9>) return IID_IDirect3DTexture9;
  else if constexpr (std::is_same_v<I, IDirect3DCubeTexture9>) return IID_IDirect3DCubeTexture9;
  else if constexpr (std::is_same_v<I, IDirect3DSurface9>) return IID_IDirect3DSurface9;
  else return IID_IUnknown;
}

constexpr std::uint8_t kDiscardedByte = 0xCD;

// Allows one lock at a time. A size of 0 means the rest of the buffer: with length 100 and offset
// 40 it locks 60 bytes. The pointer handed out leads either into mapped GL storage or into bits,
// and b.mapped records which, so that UnlockBuffer finishes the matching way.
HRESULT LockBuffer(Device* device, BufferData& b, UINT offset, UINT size, void** data, DWORD flags) {
  if (!data || b.locked || offset > b.length) return D3DERR_INVALIDCALL;
  if (size == 0) size = b.length - offset;
  if (offset + size > b.length) return D3DERR_INVALIDCALL;
  // Discard counts for dynamic buffers only; on a static one the flag is ignored and the old bytes
  // stay.
  b.discard = (flags & D3DLOCK_DISCARD) && (b.usage & D3DUSAGE_DYNAMIC);
  // A static buffer without a copy is locked in GL's storage: reading it back, then uploading
  // the range again, would move every byte three times more for the same result.
  if (b.bits.size() != b.length && !(b.usage & D3DUSAGE_DYNAMIC) && size > 0) {
    // A null result is no error: the lock goes on below through a CPU copy.
    if (void* p = device->m_backend->MapBuffer(b, offset, size, flags & D3DLOCK_READONLY)) {
      b.locked = b.mapped = true;
      b.lockOffset = offset;
      b.lockSize = size;
      *data = p;
      return D3D_OK;
    }
  }
  if (b.bits.size() != b.length) {
    // A discard of a dropped copy has nothing to read back: a copy up to the range's end, all
    // of it the pattern, serves the lock (shorter than the buffer, it counts as dropped still).
    if (b.discard) {
      // In a 256-byte buffer, a discard of 32 bytes at offset 64 makes a 96-byte copy. The written
      // range must be emptied with it: its old end could lie beyond the shorter copy, and the fill
      // below would run past the end of bits.
      b.bits.assign(offset + size, kDiscardedByte);
      b.writtenBegin = b.writtenEnd = 0;
    } else {
      // The pointer returned at the end leads into bits, so the copy has to be back before that.
      device->m_backend->ReadBuffer(b);
    }
  }
  b.locked = true;
  b.lockOffset = offset;
  b.lockSize = size;
  // Discarded storage holds whatever a driver hands out, never the old bytes: a client that
  // relies on them shows it at once.
  if (b.discard) {
    // Filling just the range written since the last discard keeps small repeated discards of a
    // large buffer cheap.
    std::fill(b.bits.begin() + b.writtenBegin, b.bits.begin() + b.writtenEnd, kDiscardedByte);
    b.writtenBegin = b.writtenEnd = 0;
  }
  if (!(flags & D3DLOCK_READONLY) && size > 0) {
    // The range is a single span, gaps included: 0 to 16 joined with 64 to 96 becomes 0 to 96. An
    // empty range is replaced instead of joined, since its begin of 0 would pull the new one down
    // to 0.
    bool none = b.writtenBegin == b.writtenEnd;
    b.writtenBegin = none ? offset : std::min(b.writtenBegin, offset);
    b.writtenEnd = none ? offset + size : std::max(b.writtenEnd, offset + size);
  }
  *data = b.bits.data() + offset;
  return D3D_OK;
}

// Ends the lock by the way it was made. Mapped storage was written directly and only needs
// unmapping; a CPU copy has its locked range uploaded, with the discard flag remembered from the
// lock.
HRESULT UnlockBuffer(Device* device, BufferData& b, bool readOnly) {
  if (!b.locked) return D3DERR_INVALIDCALL;
  b.locked = false;
  if (b.mapped) {
    b.mapped = false;
    device->m_backend->UnmapBuffer(b);
    return D3D_OK;
  }
  if (!readOnly) device->m_backend->UpdateBuffer(b, b.lockOffset, b.lockSize, b.discard);
  return D3D_OK;
}

// Halves round down and stop at 1: a size of 5 gives 5, 2, 1, 1 for levels 0 to 3.
UINT LevelSize(UINT size, UINT level) { return std::max(1u, size >> level); }

// Counts the levels down to 1x1, the first included: 8x2, 4x1, 2x1, 1x1 makes 4. The shorter side
// stays at 1 while the longer one goes on halving.
UINT FullChain(UINT w, UINT h) {
  UINT n = 1;
  while (w > 1 || h > 1) w = std::max(1u, w / 2), h = std::max(1u, h / 2), ++n;
  return n;
}

}  // namespace

// Three kinds of lifetime start here. A free-standing object begins with one reference, holds the
// device and is tracked by it. A contained one begins at zero and leaves counting to its
// container. An implicit one also begins at zero and holds the device only while a client holds
// it.
Counted::Counted(Device* device, Counted* container, bool implicit)
    : m_device(device), m_container(container), m_implicit(implicit), m_refs(container || implicit ? 0 : 1) {
  if (!container && !implicit) {
    device->AddRef();
    device->Track(this);
  }
}

Counted::~Counted() {
  // The condition must match the one around Track in the constructor, so that just the tracked
  // objects are taken off the device's list.
  if (!m_container && !m_implicit) m_device->Untrack(this);
}

ULONG Counted::RefAdd() {
  if (m_container) return m_container->RefAdd();
  // Going from zero to one takes the device reference that RefDrop gives back on the way to zero.
  // This happens for implicit objects, and for pinned ones that a client gets hold of again.
  if (m_refs++ == 0) m_device->AddRef();
  return m_refs;
}

ULONG Counted::RefDrop() {
  if (m_container) return m_container->RefDrop();
  // A surplus release is ignored, so the unsigned count cannot wrap around.
  if (m_refs == 0) return 0;
  ULONG left = --m_refs;
  if (left == 0) {
    // The device pointer is copied because the member is gone after delete this. Release comes
    // last, since the destructors still use the device and its backend, and this may be the last
    // reference keeping it alive.
    Device* device = m_device;
    if (!m_implicit && m_pins == 0) delete this;
    device->Release();
  }
  return left;
}

// A pin keeps an object in memory without being a client reference: it does not show in the counts
// returned and does not hold the device. Pins must therefore be gone before the device is, as the
// destructor still needs it.
void Counted::Pin() {
  if (m_container) return m_container->Pin();
  ++m_pins;
}

void Counted::Unpin() {
  if (m_container) return m_container->Unpin();
  // An object goes when both counts are zero, whichever of RefDrop and Unpin gets there last.
  // Implicit objects are never deleted by either.
  if (--m_pins == 0 && m_refs == 0 && !m_implicit) delete this;
}

template <class I>
HRESULT Child<I>::QueryInterface(REFIID iid, void** out) {
  return Answer(static_cast<I*>(this), iid, OwnId<I>(), out);
}

template <class I>
HRESULT Child<I>::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = m_device;
  m_device->AddRef();
  return D3D_OK;
}

// The members of Child are defined in this source file, so an interface it is used with needs its
// instantiation here, or other files fail to link.
template class Child<IDirect3DVertexBuffer9>;
template class Child<IDirect3DIndexBuffer9>;
template class Child<IDirect3DSurface9>;
template class Child<IDirect3DTexture9>;
template class Child<IDirect3DCubeTexture9>;

// ---- Buffers ----

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage_, DWORD fvf_, D3DPOOL pool_)
    : Child(device, nullptr, false), fvf(fvf_) {
  bits = ZeroedBytes(length);
  // The parameter hides the member, hence this->. The whole buffer starts out as written, so that
  // the first discard replaces the initial zeros too.
  this->length = writtenEnd = length;
  usage = usage_;
  pool = pool_;
}
VertexBuffer::~VertexBuffer() { m_device->m_backend->Destroy(static_cast<BufferData&>(*this)); }
HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  return LockBuffer(m_device, *this, offset, size, data, flags);
}
HRESULT VertexBuffer::Unlock() { return UnlockBuffer(m_device, *this, false); }
HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  *d = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
  return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage_, D3DFORMAT format_, D3DPOOL pool_)
    : Child(device, nullptr, false), format(format_) {
  bits = ZeroedBytes(length);
  this->length = writtenEnd = length;
  usage = usage_;
  pool = pool_;
}
IndexBuffer::~IndexBuffer() { m_device->m_backend->Destroy(static_cast<BufferData&>(*this)); }
HRESULT IndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  return LockBuffer(m_device, *this, offset, size, data, flags);
}
HRESULT IndexBuffer::Unlock() { return UnlockBuffer(m_device, *this, false); }
HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  *d = {format, D3DRTYPE_INDEXBUFFER, usage, pool, length};
  return D3D_OK;
}

// ---- Surfaces ----

Surface::Surface(Device* device, Counted* container, bool implicit, const D3DSURFACE_DESC& d, bool lockable_)
    : Child(device, container, implicit), desc(d), info(FindFormat(d.Format)), lockable(lockable_) {
  // The format must be one FindFormat knows, as info is dereferenced right here.
  pitch = RowPitch(*info, desc.Width);
  // A GL render target's pixels live in GL: its copy is made when it is first read back.
  if (CpuOwned() || device->m_backend->TargetsOnCpu()) CpuCopy();
}

// Allocates on first use and returns the same memory while bits is not empty. The size is
// multiplied as size_t, so a large surface does not overflow 32 bits.
ZeroedBytes& Surface::CpuCopy() {
  // Zeroed without being written: a level filled whole is touched only by what fills it.
  if (bits.empty()) ZeroedBytes(static_cast<size_t>(pitch) * RowCount(*info, desc.Height)).swap(bits);
  return bits;
}

Surface::~Surface() {
  // Levels of a texture are skipped: the texture's destructor has already given the whole texture
  // to the backend before it deletes them.
  if (!texture) m_device->m_backend->Destroy(*this);
}

// False just for render targets and depth-stencils in the default pool. Other default-pool
// surfaces, dynamic texture levels for instance, count as CPU-owned, and LockRect serves them
// without ReadSurface.
bool Surface::CpuOwned() const {
  return desc.Pool != D3DPOOL_DEFAULT || !(desc.Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
}

// The nearest owner answers: the texture of a level, the chain of a back buffer, otherwise the
// device. The reference in *out is the one its QueryInterface takes.
HRESULT Surface::GetContainer(REFIID iid, void** out) {
  if (!out) return D3DERR_INVALIDCALL;
  if (texture) return dynamic_cast<IUnknown*>(texture)->QueryInterface(iid, out);
  if (chain) return chain->QueryInterface(iid, out);
  return m_device->QueryInterface(iid, out);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  *d = desc;
  return D3D_OK;
}

// A rectangle must be non-empty and inside the surface, and in a compressed format its left and
// top must be multiples of 4, because a block cannot be addressed in part. pBits points at the
// rectangle's corner, while Pitch remains that of the full surface.
HRESULT Surface::LockRect(D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
  if (!out || locked) return D3DERR_INVALIDCALL;
  if (!CpuOwned() && !lockable) return D3DERR_INVALIDCALL;
  UINT x = 0, y = 0;
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(desc.Width) ||
        rect->bottom > static_cast<LONG>(desc.Height) || rect->left >= rect->right || rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    if (info->compressed && ((rect->left | rect->top) & 3)) return D3DERR_INVALIDCALL;
    x = static_cast<UINT>(rect->left);
    y = static_cast<UINT>(rect->top);
  }
  if (!CpuOwned()) {
    // A lockable render target: the CPU copy is read from the GPU first.
    CpuCopy();
    // Source and destination are the same surface, so the pixels land in its own copy. A failure
    // returns before locked is set, which leaves the surface free to be locked again.
    if (HRESULT hr = m_device->m_backend->ReadSurface(*this, *this); FAILED(hr)) return hr;
  } else if (bits.empty()) {
    m_device->m_backend->ReadLevel(*this);
  }
  // A writable lock lets go of the memory set by SetTextureLevelSource, since the level may now
  // come to differ from it.
  if (!(flags & D3DLOCK_READONLY)) source = nullptr;
  locked = true;
  // Compressed rows are rows of 4x4 blocks: with 16-byte blocks, a corner at (8, 4) is row 1, byte
  // 32. Uncompressed at 4 bytes a pixel, the same corner is row 4, byte 32.
  UINT row = info->compressed ? y / 4 : y;
  UINT col = info->compressed ? (x / 4) * info->blockBytes : x * info->blockBytes;
  out->Pitch = static_cast<INT>(pitch);
  out->pBits = bits.data() + static_cast<size_t>(row) * pitch + col;
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (!locked) return D3DERR_INVALIDCALL;
  locked = false;
  if (texture) m_device->m_backend->LevelWritten(*this);
  if (!CpuOwned()) {
    // The locked rectangle is not remembered, so the whole surface is written back. LockRect read
    // all of it first, which keeps the pixels outside the rectangle intact.
    RECT all{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    return m_device->m_backend->Write(*this, all, bits.data(), pitch);
  }
  return D3D_OK;
}

// ---- Textures ----

namespace {

// Creates the surfaces face by face, each with its levels from large to small: with 4 levels, face
// 2 level 1 is entry 9. The caller must have set levels, format, usage and pool. CreateTexture
// comes last, when every level is in place.
template <class T>
void MakeLevels(T* self, UINT width, UINT height, UINT faces) {
  self->faces = faces;
  for (UINT f = 0; f < faces; ++f)
    for (UINT l = 0; l < self->levels; ++l) {
      D3DSURFACE_DESC d{self->format, D3DRTYPE_SURFACE, self->usage, self->pool, D3DMULTISAMPLE_NONE, 0,
                        LevelSize(width, l), LevelSize(height, l)};
      // With the texture as container the surface has no count of its own: a client holding a
      // level holds the texture.
      auto* s = new Surface(self->m_device, self, false, d, false);
      s->texture = self;
      s->level = l;
      s->face = f;
      self->surfaces.push_back(s);
    }
  self->m_device->m_backend->CreateTexture(*self);
}

}  // namespace

Texture::Texture(Device* device, UINT width, UINT height, UINT levels_, DWORD usage_, D3DFORMAT format_,
                 D3DPOOL pool_)
    : Child(device, nullptr, false) {
  levels = levels_ ? levels_ : FullChain(width, height);
  // Generated mipmaps always get the full chain, whatever count was asked for: 256x64 gives 9
  // levels.
  if (usage_ & D3DUSAGE_AUTOGENMIPMAP) levels = FullChain(width, height);
  format = format_;
  usage = usage_;
  pool = pool_;
  MakeLevels(this, width, height, 1);
}

Texture::~Texture() {
  // The backend lets go of the texture while its levels still exist. They are then deleted by
  // hand, because their references are counted here and none of them would delete itself.
  m_device->m_backend->Destroy(static_cast<TextureData&>(*this));
  for (Surface* s : surfaces) delete s;
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* d) {
  if (level >= levels || !d) return D3DERR_INVALIDCALL;
  *d = surfaces[level]->desc;
  return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** s) {
  if (level >= levels || !s) return D3DERR_INVALIDCALL;
  *s = surfaces[level];
  // The reference goes to the texture, and releasing the surface drops it there again.
  AddRef();
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= levels) return D3DERR_INVALIDCALL;
  return surfaces[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels) return D3DERR_INVALIDCALL;
  return surfaces[level]->UnlockRect();
}

CubeTexture::CubeTexture(Device* device, UINT edge, UINT levels_, DWORD usage_, D3DFORMAT format_, D3DPOOL pool_)
    : Child(device, nullptr, false) {
  levels = levels_ ? levels_ : FullChain(edge, edge);
  format = format_;
  usage = usage_;
  pool = pool_;
  MakeLevels(this, edge, edge, 6);
}

CubeTexture::~CubeTexture() {
  m_device->m_backend->Destroy(static_cast<TextureData&>(*this));
  for (Surface* s : surfaces) delete s;
}

HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* d) {
  if (level >= levels || !d) return D3DERR_INVALIDCALL;
  *d = surfaces[level]->desc;
  return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** s) {
  if (face > 5 || level >= levels || !s) return D3DERR_INVALIDCALL;
  *s = Level(face, level);
  AddRef();
  return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                              DWORD flags) {
  if (face > 5 || level >= levels) return D3DERR_INVALIDCALL;
  return Level(face, level)->LockRect(locked, rect, flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  if (face > 5 || level >= levels) return D3DERR_INVALIDCALL;
  return Level(face, level)->UnlockRect();
}

TextureData* TextureOf(IDirect3DBaseTexture9* texture) {
  // Every texture is one of this layer's two kinds; the type tells which, without a cast's search.
  if (!texture) return nullptr;
  switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE: return static_cast<Texture*>(texture);
    case D3DRTYPE_CUBETEXTURE: return static_cast<CubeTexture*>(texture);
    default: return nullptr;
  }
}

}  // namespace platform::d3d9

namespace platform {

// Keeps the pointer and copies nothing, so the memory must stay valid for as long as it is the
// level's source. Only managed textures are accepted; a later writable LockRect of the level
// clears the source.
HRESULT SetTextureLevelSource(IDirect3DBaseTexture9* texture, UINT face, UINT level, const void* bits) {
  d3d9::TextureData* t = d3d9::TextureOf(texture);
  if (!t || !bits || t->pool != D3DPOOL_MANAGED || face >= t->faces || level >= t->levels) return D3DERR_INVALIDCALL;
  t->Level(face, level)->source = static_cast<const std::uint8_t*>(bits);
  return D3D_OK;
}

}  // namespace platform

namespace platform::d3d9 {

// ---- Swap chains ----

SwapChain::SwapChain(Device* device, bool implicit, const D3DPRESENT_PARAMETERS& p, HWND w)
    : Counted(device, nullptr, implicit), params(p), window(w) {
  // An identity ramp: 257 spreads 8 bits over the full 16, so 0 gives 0, 128 gives 32896 and 255
  // gives 65535.
  for (int i = 0; i < 256; ++i) gamma.red[i] = gamma.green[i] = gamma.blue[i] = static_cast<WORD>(i * 257);
  D3DSURFACE_DESC d{params.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                    params.MultiSampleType, params.MultiSampleQuality, params.BackBufferWidth,
                    params.BackBufferHeight};
  // One surface stands for all back buffers. The chain is its container, so a client holding the
  // surface keeps the chain alive.
  backBuffer = new Surface(device, this, false, d, (params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
  backBuffer->chain = this;
}

// The backend gives up the chain first; deleting the back buffer then calls the backend once more,
// for the surface itself.
SwapChain::~SwapChain() {
  m_device->m_backend->DestroySwapChain(*this);
  delete backBuffer;
}

HRESULT SwapChain::QueryInterface(REFIID iid, void** out) {
  return Answer(static_cast<IDirect3DSwapChain9*>(this), iid, IID_IDirect3DSwapChain9, out);
}

// The window override, the dirty region and the flags are ignored; the device presents to the
// chain's own window.
HRESULT SwapChain::Present(const RECT* source, const RECT* dest, HWND, const void*, DWORD) {
  return m_device->PresentChain(*this, source, dest);
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* dest) { return m_device->FrontBufferData(*this, dest); }

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  // A count of 0 is treated as 1. Each valid index returns the same surface.
  if (index >= std::max(1u, params.BackBufferCount) || !surface) return D3DERR_INVALIDCALL;
  *surface = backBuffer;
  AddRef();
  return D3D_OK;
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode) {
  // The device knows chains by their place in its list; one that is not in it reports the mode of
  // index 0.
  UINT index = 0;
  for (UINT i = 0; i < m_device->m_chains.size(); ++i)
    if (m_device->m_chains[i] == this) index = i;
  return m_device->GetDisplayMode(index, mode);
}

HRESULT SwapChain::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = m_device;
  m_device->AddRef();
  return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = params;
  return D3D_OK;
}

// ---- Queries ----

Query::Query(Device* device, D3DQUERYTYPE t) : Counted(device, nullptr, false), type(t) {}
Query::~Query() { m_device->m_backend->Destroy(*this); }

HRESULT Query::QueryInterface(REFIID iid, void** out) {
  return Answer(static_cast<IDirect3DQuery9*>(this), iid, IID_IUnknown, out);
}

HRESULT Query::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = m_device;
  m_device->AddRef();
  return D3D_OK;
}

// An event query takes no begin, and an occlusion query cannot end before it has begun. Because
// begun is set before that check, one call with both flags passes. A refused call changes no state
// and does not reach the backend.
HRESULT Query::Issue(DWORD flags) {
  if (type == D3DQUERYTYPE_EVENT && (flags & D3DISSUE_BEGIN)) return D3DERR_INVALIDCALL;
  if (flags & D3DISSUE_BEGIN) begun = true;
  if ((flags & D3DISSUE_END) && type == D3DQUERYTYPE_OCCLUSION && !begun) return D3DERR_INVALIDCALL;
  m_device->m_backend->Issue(*this, flags);
  if (flags & D3DISSUE_END) issued = true, begun = false;
  return D3D_OK;
}

HRESULT Query::GetData(void* data, DWORD size, DWORD flags) {
  if (!issued) return D3DERR_INVALIDCALL;
  DWORD value = 0;
  HRESULT hr = m_device->m_backend->Result(*this, &value, (flags & D3DGETDATA_FLUSH) != 0);
  // Compared with S_OK and not tested by FAILED, because S_FALSE, the answer while a result is
  // pending, is a success code. The client's memory is left untouched in that case.
  if (hr != S_OK) return hr;
  // Copies at most 4 bytes, fewer if the client's size is smaller; a null pointer or size 0 just
  // asks whether the result is ready.
  if (data && size) std::memcpy(data, &value, std::min<DWORD>(size, 4));
  return S_OK;
}

// ---- Vertex declarations ----

VertexDeclaration::VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> e)
    : Counted(device, nullptr, false), elements(std::move(e)) {}

HRESULT VertexDeclaration::QueryInterface(REFIID iid, void** out) {
  return Answer(static_cast<IDirect3DVertexDeclaration9*>(this), iid, IID_IUnknown, out);
}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = m_device;
  m_device->AddRef();
  return D3D_OK;
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  *count = static_cast<UINT>(elements.size() + 1);
  if (out) {
    std::copy(elements.begin(), elements.end(), out);
    out[elements.size()] = D3DDECL_END();
  }
  return D3D_OK;
}

// The table follows the order of D3DDECLTYPE; values past its end, D3DDECLTYPE_UNUSED among them,
// have size 0.
UINT DeclTypeSize(BYTE type) {
  static const UINT sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < 17 ? sizes[type] : 0;
}

// Each add places its element where the previous one ended, so the order of the calls is the
// memory layout and must stay that of the FVF standard. Position, normal and one default texture
// coordinate set land at offsets 0, 12 and 24.
std::vector<D3DVERTEXELEMENT9> ElementsOfFVF(DWORD fvf) {
  std::vector<D3DVERTEXELEMENT9> e;
  WORD offset = 0;
  auto add = [&](BYTE type, BYTE usage, BYTE index) {
    e.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = static_cast<WORD>(offset + DeclTypeSize(type));
  };
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  if (pos == D3DFVF_XYZRHW) add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
  else if (pos == D3DFVF_XYZW) add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
  else if (pos) {
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    // The blended position codes lie 2 apart, so D3DFVF_XYZB3 gives (10 - 6) / 2 + 1 = 3.
    int betas = pos == D3DFVF_XYZ ? 0 : static_cast<int>((pos - D3DFVF_XYZB1) / 2 + 1);
    bool lastIndices = fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR);
    // With a last-beta flag the final beta holds packed indices: D3DFVF_XYZB4 then becomes three
    // float weights followed by a 4-byte index element.
    int weights = lastIndices ? betas - 1 : betas;
    if (weights > 0) add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
    if (lastIndices)
      add(fvf & D3DFVF_LASTBETA_UBYTE4 ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0);
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  for (UINT i = 0; i < sets && i < 8; ++i) {
    // Each set has two bits from bit 16 on, set 1 in bits 18 and 19. The codes do not follow the
    // sizes: 0 means two floats, 1 three, 2 four and 3 one, so bits left at zero give ordinary 2-D
    // coordinates.
    DWORD size = (fvf >> (16 + 2 * i)) & 3;
    BYTE type = size == D3DFVF_TEXTUREFORMAT1   ? D3DDECLTYPE_FLOAT1
                : size == D3DFVF_TEXTUREFORMAT3 ? D3DDECLTYPE_FLOAT3
                : size == D3DFVF_TEXTUREFORMAT4 ? D3DDECLTYPE_FLOAT4
                                                : D3DDECLTYPE_FLOAT2;
    add(type, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i));
  }
  return e;
}

}  // namespace platform::d3d9
