/*
 * Implements the Direct3D 9 device as a layer of checks and recorded state over a Backend. Set
 * calls validate their arguments, store the value in m_state or a binding and mark in m_dirty what
 * the next draw must send; draw calls check streams and indices, pack a DrawCall and hand it on.
 * Bindings go through Bind, which pins objects separately from the program's references. Init must
 * succeed before use, since the chains, default targets and depth surface come from it, and Reset
 * repeats that work after releasing the old ones. A lost device has to be polled with
 * TestCooperativeLevel before Reset accepts it.
 */
#include "Device.h"

#include "Adapter.h"
#include "Shaders.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::d3d9 {
namespace {

// One past the highest render state m_state stores; setting and getting both refuse from here on.
DWORD RenderStateLimit() { return D3D9State::kRenderStates; }

// What a change of each render state reaches. States the GL state alone takes are listed; any
// other may reach the generated programs and their registers.
std::uint32_t RenderStateReach(DWORD state) {
  using D = DirtyStates;
  // Built on the first call and kept. The lookup has no range check, so the caller must have
  // compared state with RenderStateLimit first.
  static const auto table = [] {
    std::array<std::uint32_t, D3D9State::kRenderStates> t;
    // The default is broad on purpose: a state missing from the lists below costs some needless
    // resending, whereas too narrow an entry would let a draw use stale values.
    t.fill(D::kProgram | D::kTransforms | D::kPixelTail | D::kLighting | D::kStages | D::kClipPlanes | D::kAlphaTest);
    for (DWORD s : {D3DRS_ZENABLE, D3DRS_ZFUNC, D3DRS_ZWRITEENABLE}) t[s] = D::kDepth;
    for (DWORD s : {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_BLENDOP, D3DRS_BLENDFACTOR,
                    D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA})
      t[s] = D::kBlend;
    t[D3DRS_CULLMODE] = t[D3DRS_FILLMODE] = D::kRaster;
    t[D3DRS_COLORWRITEENABLE] = D::kColorMask;
    t[D3DRS_SCISSORTESTENABLE] = D::kScissor;
    for (DWORD s : {D3DRS_STENCILENABLE, D3DRS_STENCILFUNC, D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILFAIL,
                    D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, D3DRS_STENCILWRITEMASK})
      t[s] = D::kStencil;
    t[D3DRS_DEPTHBIAS] = t[D3DRS_SLOPESCALEDEPTHBIAS] = D::kDepthBias;
    // Switching the test or its function can change the generated program as well as the alpha
    // test state; the reference value below is a register, so it leaves the program alone.
    t[D3DRS_ALPHATESTENABLE] = t[D3DRS_ALPHAFUNC] = D::kProgram | D::kAlphaTest;
    t[D3DRS_ALPHAREF] = D::kPixelTail | D::kAlphaTest;
    for (DWORD s : {D3DRS_TEXTUREFACTOR, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_FOGCOLOR})
      t[s] = D::kPixelTail;
    t[D3DRS_AMBIENT] = D::kLighting;
    t[D3DRS_CLIPPLANEENABLE] = D::kProgram | D::kClipPlanes;
    return t;
  }();
  return table[state];
}

// Entry (i, j) is row i of a times column j of b, added up in r, which therefore has to start at
// zero. With Direct3D's row vectors a is applied before b.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// The counted object behind a binding; every bound object is one of this layer's.
Counted* CountedOf(Counted* object) { return object; }
// Textures are bound by interface while the count lives in the object that owns the TextureData,
// so the owner is looked up here. Null gives null, which Bind takes as nothing to pin.
Counted* CountedOf(IDirect3DBaseTexture9* texture) {
  TextureData* t = TextureOf(texture);
  return t ? &t->Owner() : nullptr;
}
Counted* CountedOf(IDirect3DVertexShader9* shader) { return static_cast<VertexShader*>(shader); }
Counted* CountedOf(IDirect3DPixelShader9* shader) { return static_cast<PixelShader*>(shader); }

// The cast is unchecked, so a surface passed to the device must be one of this layer's.
Surface* SurfaceOf(IDirect3DSurface9* s) { return s ? static_cast<Surface*>(s) : nullptr; }

RECT Whole(const Surface& s) { return {0, 0, static_cast<LONG>(s.desc.Width), static_cast<LONG>(s.desc.Height)}; }

// True for a non-empty rectangle wholly on the surface. Right and bottom are exclusive, so {0, 0,
// 64, 64} fits a 64 x 64 surface and {0, 0, 0, 64} is refused as empty.
bool Inside(const RECT& r, const Surface& s) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= static_cast<LONG>(s.desc.Width) &&
         r.bottom <= static_cast<LONG>(s.desc.Height);
}

}  // namespace

// Vertices, or indices for an indexed draw, that count primitives take: 4 triangles need 12 as a
// list and 6 as a strip or fan.
UINT VerticesOf(D3DPRIMITIVETYPE type, UINT count) {
  switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return count * 2;
    case D3DPT_LINESTRIP: return count + 1;
    case D3DPT_TRIANGLELIST: return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return count + 2;
  }
  // An unknown type gives 0, and so does a list of no primitives; the draw calls look at the type
  // to tell the two apart.
  return 0;
}

// Replaces a binding and moves the pin with it. The new object is pinned before the old one is let
// go, in case the old one keeps the new one alive, and the slot is updated before Unpin, which may
// free the old object, so no slot points at a freed one. Binding the same object again changes no
// count.
template <class T>
void Device::Bind(T*& slot, T* value) {
  if (slot == value) return;
  if (Counted* c = CountedOf(value)) c->Pin();
  T* old = slot;
  slot = value;
  if (Counted* c = CountedOf(old)) c->Unpin();
}

Device::Device(Adapter* adapter, UINT ordinal, HWND focus, DWORD behavior,
               std::unique_ptr<Backend> (*makeBackend)(Device&))
    : m_adapter(adapter), m_ordinal(ordinal), m_focus(focus), m_behavior(behavior) {
  // Held until the end of the destructor, since the chains and display queries go through the
  // adapter.
  m_adapter->AddRef();
  // The maker gets a device that has no chains or defaults yet. It may return null, which Init
  // reports as not available.
  m_backend = makeBackend(*this);
  // Debug events carry no device, so they go to the one made last.
  g_pEventDevice = this;
}

// Null when no device takes events; the D3DPERF functions then answer -1.
Device* Device::g_pEventDevice = nullptr;

// A name opens a group and null closes the innermost one. The first begin returns 1 and its
// matching end returns 1 as well, because one counts up before and the other down after. An end
// with nothing open returns -1 and never reaches the back end.
int Device::DebugEvent(const std::string* name) {
  if (!name && m_nOpenEvents == 0) return -1;
  if (m_backend) m_backend->DebugGroup(name);
  return name ? ++m_nOpenEvents : m_nOpenEvents--;
}

// Kept apart from the constructor because it can fail. The defaults need the chains, so they are
// applied only after those exist.
HRESULT Device::Init(const D3DPRESENT_PARAMETERS* params, UINT count) {
  if (!m_backend) return D3DERR_NOTAVAILABLE;
  HRESULT hr = MakeChains(params, count);
  if (SUCCEEDED(hr)) ApplyDefaults();
  return hr;
}

// The order matters: bindings are dropped first, then the chains they may point into, and only
// then the back end, which freeing those objects may still need. The adapter goes last, since this
// may be its final reference.
Device::~Device() {
  // Events stop rather than move to an older device, and a newer device that has taken over keeps
  // receiving them.
  if (g_pEventDevice == this) g_pEventDevice = nullptr;
  for (auto& t : m_textures) Bind(t, static_cast<IDirect3DBaseTexture9*>(nullptr));
  for (auto& s : m_streams) Bind(s.buffer, static_cast<VertexBuffer*>(nullptr));
  Bind(m_indices, static_cast<IndexBuffer*>(nullptr));
  Bind(m_decl, static_cast<VertexDeclaration*>(nullptr));
  Bind(m_vertexShader, static_cast<IDirect3DVertexShader9*>(nullptr));
  Bind(m_pixelShader, static_cast<IDirect3DPixelShader9*>(nullptr));
  DropChains();
  if (m_backend) m_backend->Shutdown();
  m_backend.reset();
  m_adapter->Release();
}

// Makes one chain per entry of params, filling in zero sizes and unknown formats, and then the
// automatic depth surface. On failure the chains already made stay in m_chains; Reset and the
// destructor clear them with DropChains.
HRESULT Device::MakeChains(const D3DPRESENT_PARAMETERS* params, UINT count) {
  for (UINT i = 0; i < count; ++i) {
    // Work is done on a copy, so the caller's parameters stay untouched if a later step fails.
    D3DPRESENT_PARAMETERS p = params[i];
    HWND window = p.hDeviceWindow ? p.hDeviceWindow : m_focus;
    // A count of 0 means one back buffer; more than three are refused.
    p.BackBufferCount = std::max(1u, p.BackBufferCount);
    if (p.BackBufferCount > 3 || p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY)
      return D3DERR_INVALIDCALL;
    if (!p.Windowed || !p.BackBufferWidth || !p.BackBufferHeight) {
      // Full screen covers the monitor; a windowed chain of size 0 takes the window's size.
      SIZE size = m_backend->ClientSize(window);
      // Chain i covers monitor m_ordinal + i. A monitor spanning 1920 to 3840 gives a width of
      // 1920, whatever its position.
      const RECT& m = m_adapter->MonitorOf(m_ordinal + i).rect;
      if (!p.BackBufferWidth) p.BackBufferWidth = p.Windowed ? size.cx : m.right - m.left;
      if (!p.BackBufferHeight) p.BackBufferHeight = p.Windowed ? size.cy : m.bottom - m.top;
      // Still 0 when the window's size is unknown or it has no client area.
      if (!p.BackBufferWidth || !p.BackBufferHeight) return D3DERR_INVALIDCALL;
    }
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
    const FormatInfo* info = FindFormat(p.BackBufferFormat);
    if (!info || !info->renderable || p.MultiSampleType > Adapter::kMaxSamples) return D3DERR_INVALIDCALL;
    auto* chain = new SwapChain(this, true, p, window);
    if (!m_backend->CreateSwapChain(*chain)) {
      // The chain is not in m_chains yet, so nothing else would free it.
      delete chain;
      return D3DERR_NOTAVAILABLE;
    }
    m_chains.push_back(chain);
  }
  // One depth surface serves the whole device and takes its size and sampling from chain 0, after
  // the zero sizes were filled in, so it fits that chain's back buffer.
  const D3DPRESENT_PARAMETERS& p = m_chains[0]->params;
  if (p.EnableAutoDepthStencil) {
    const FormatInfo* info = FindFormat(p.AutoDepthStencilFormat);
    if (!info || !info->depth) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC d{p.AutoDepthStencilFormat, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
                      p.MultiSampleType, p.MultiSampleQuality, p.BackBufferWidth, p.BackBufferHeight};
    m_autoDepth = new Surface(this, nullptr, true, d, false);
    m_backend->CreateSurface(*m_autoDepth);
  }
  return D3D_OK;
}

// Targets and depth are unbound first because they may be the very back buffers and depth surface
// deleted below; unpinning them afterwards would touch freed memory. Cleared members make a second
// call harmless.
void Device::DropChains() {
  for (auto*& t : m_targets) Bind(t, static_cast<Surface*>(nullptr));
  Bind(m_depth, static_cast<Surface*>(nullptr));
  for (SwapChain* c : m_chains) delete c;
  m_chains.clear();
  delete m_autoDepth;
  m_autoDepth = nullptr;
}

// m_textures, m_textureData and m_textureSlots describe the same slots and have to change
// together. Nothing is marked dirty here; ApplyDefaults replaces m_dirty as a whole.
void Device::UnbindTextures() {
  for (auto& t : m_textures) Bind(t, static_cast<IDirect3DBaseTexture9*>(nullptr));
  std::fill(std::begin(m_textureData), std::end(m_textureData), nullptr);
  m_textureSlots = 0;
}

// Puts the device in its initial state after creation or Reset. It needs chain 0, and m_autoDepth
// if one was asked for, to be in place already.
void Device::ApplyDefaults() {
  // Comes before the target is set, because SetRenderTarget writes viewport and scissor into the
  // same state.
  m_state.SetDefaults(m_autoDepth != nullptr);
  m_lights.clear();
  UnbindTextures();
  for (auto& s : m_streams) Bind(s.buffer, static_cast<VertexBuffer*>(nullptr)), s.offset = s.stride = 0;
  Bind(m_indices, static_cast<IndexBuffer*>(nullptr));
  Bind(m_decl, static_cast<VertexDeclaration*>(nullptr));
  Bind(m_vertexShader, static_cast<IDirect3DVertexShader9*>(nullptr));
  Bind(m_pixelShader, static_cast<IDirect3DPixelShader9*>(nullptr));
  // Target 0 is skipped since it may not be empty; the next line replaces it.
  for (int i = 1; i < 4; ++i) Bind(m_targets[i], static_cast<Surface*>(nullptr));
  SetRenderTarget(0, m_chains[0]->backBuffer);
  Bind(m_depth, m_autoDepth);
  m_cursorShown = false;
  // Forgetting the old layout forces TakeLayout to choose again from the default FVF.
  m_elements = nullptr;
  TakeLayout();
  // Last, so that it overrides the marks made above: everything counts as changed and the first
  // draw sends the full state.
  m_dirty = DirtyStates{};
}

HRESULT Device::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (!std::memcmp(&iid, &IID_IUnknown, sizeof iid) || !std::memcmp(&iid, &IID_IDirect3DDevice9, sizeof iid)) {
    *out = static_cast<IDirect3DDevice9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG Device::AddRef() { return ++m_refs; }

ULONG Device::Release() {
  ULONG left = --m_refs;
  if (left == 0) {
    // Destruction drops bindings, which may release children that hold no reference any more.
    m_refs = 1u << 30;
    // The large count above keeps a nested Release from reaching zero and deleting the device
    // twice.
    delete this;
  }
  // A local copy, as m_refs no longer exists once the device is deleted.
  return left;
}

// The first poll after a loss answers D3DERR_DEVICELOST and moves on to NotReset, so the second
// answers D3DERR_DEVICENOTRESET. Reset refuses the Lost state, which makes at least one poll
// necessary before it.
HRESULT Device::TestCooperativeLevel() {
  switch (m_lost) {
    case Lost::No: return D3D_OK;
    case Lost::Lost: m_lost = Lost::NotReset; return D3DERR_DEVICELOST;
    case Lost::NotReset: return D3DERR_DEVICENOTRESET;
  }
  return D3D_OK;
}

// A fixed 512 MB, 536870912 bytes, that does not shrink as resources are made.
UINT Device::GetAvailableTextureMem() { return 512u << 20; }

HRESULT Device::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = m_adapter;
  m_adapter->AddRef();
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) { return m_adapter->GetDeviceCaps(m_ordinal, D3DDEVTYPE_HAL, caps); }

// Chain numbers follow the adapters of the group: chain 1 of a device on adapter 0 asks adapter 1.
HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  if (swapChain >= m_chains.size()) return D3DERR_INVALIDCALL;
  return m_adapter->GetAdapterDisplayMode(m_ordinal + swapChain, mode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = {m_ordinal, D3DDEVTYPE_HAL, m_focus, m_behavior};
  return D3D_OK;
}

// Takes a square A8R8G8B8 bitmap of at most 32 pixels with the hot spot inside it. The pixels are
// copied, so the program may change or release the surface afterwards.
HRESULT Device::SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* bitmap) {
  Surface* s = SurfaceOf(bitmap);
  if (!s || s->desc.Format != D3DFMT_A8R8G8B8 || s->desc.Width != s->desc.Height || s->desc.Width > 32 ||
      hotX >= s->desc.Width || hotY >= s->desc.Height)
    return D3DERR_INVALIDCALL;
  if (!s->CpuOwned()) {
    // The CPU copy has to exist before the back end can read the surface back into it.
    s->CpuCopy();
    if (HRESULT hr = m_backend->ReadSurface(*s, *s); FAILED(hr)) return hr;
  } else if (s->bits.empty()) {
    m_backend->ReadLevel(*s);  // a managed texture's level that GL alone holds
  }
  m_cursorBits.assign(s->bits.begin(), s->bits.end());
  // One number is enough for a square, and a nonzero one also tells ShowCursor that there is a
  // bitmap.
  m_cursorSize = s->desc.Width;
  m_cursorHotX = hotX;
  m_cursorHotY = hotY;
  return D3D_OK;
}

// Just stores the position; the cursor is drawn by the back end when a chain is presented.
void Device::SetCursorPosition(int x, int y, DWORD) {
  m_cursorX = x;
  m_cursorY = y;
}

// Returns the previous visibility. Without a bitmap the cursor stays hidden, so showing it before
// SetCursorProperties has no effect and has to be repeated afterwards.
BOOL Device::ShowCursor(BOOL show) {
  BOOL was = m_cursorShown;
  m_cursorShown = show && m_cursorSize;
  return was;
}

// Makes a windowed chain that belongs to the caller. It is not added to m_chains, so Present on
// the device does not show it and no chain number leads to it. params and out are written on
// success alone.
HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** out) {
  if (!params || !out || !params->Windowed) return D3DERR_INVALIDCALL;
  D3DPRESENT_PARAMETERS p = *params;
  HWND window = p.hDeviceWindow ? p.hDeviceWindow : m_focus;
  SIZE size = m_backend->ClientSize(window);
  if (!p.BackBufferWidth) p.BackBufferWidth = size.cx;
  if (!p.BackBufferHeight) p.BackBufferHeight = size.cy;
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
  const FormatInfo* info = FindFormat(p.BackBufferFormat);
  if (!p.BackBufferWidth || !p.BackBufferHeight || !info || !info->renderable) return D3DERR_INVALIDCALL;
  p.BackBufferCount = std::max(1u, p.BackBufferCount);
  auto* chain = new SwapChain(this, false, p, window);
  if (!m_backend->CreateSwapChain(*chain)) {
    // This chain is counted for the caller, so it is released, not deleted like an implicit one.
    chain->Release();
    return D3DERR_NOTAVAILABLE;
  }
  *params = p;
  *out = chain;
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** out) {
  if (!out || index >= m_chains.size()) return D3DERR_INVALIDCALL;
  *out = m_chains[index];
  m_chains[index]->AddRef();
  return D3D_OK;
}

// Drops every binding and chain and builds them again from params. Referenced blocking objects are
// looked for before anything changes, so a refusal for that reason leaves the device as it was. In
// a group device params must hold one entry per chain.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params || m_lost == Lost::Lost) return D3DERR_DEVICELOST;
  // A binding alone does not stop a reset: m_refs counts the program's references and pins are
  // kept apart from it.
  for (Counted* c : m_children)
    if (c->BlocksReset() && c->m_refs) return D3DERR_INVALIDCALL;
  for (SwapChain* c : m_chains)
    if (c->m_refs || c->backBuffer->m_refs) return D3DERR_INVALIDCALL;
  if (m_autoDepth && m_autoDepth->m_refs) return D3DERR_INVALIDCALL;
  // The bindings go first so that pinned default-pool objects are freed with the old chains.
  UnbindTextures();
  for (auto& s : m_streams) Bind(s.buffer, static_cast<VertexBuffer*>(nullptr));
  Bind(m_indices, static_cast<IndexBuffer*>(nullptr));
  // Read before DropChains, which empties m_chains.
  UINT count = (m_behavior & D3DCREATE_ADAPTERGROUP_DEVICE) ? static_cast<UINT>(m_chains.size()) : 1;
  DropChains();
  HRESULT hr = MakeChains(params, count);
  if (FAILED(hr)) {
    // MakeChains may have finished some chains. The device then stays in NotReset, so
    // TestCooperativeLevel goes on asking for a reset.
    DropChains();
    m_lost = Lost::NotReset;
    return hr;
  }
  for (UINT i = 0; i < count; ++i) params[i] = m_chains[i]->params;
  // Managed resources survive a reset; the back end gets the lists so that it can restore them
  // from their CPU copies.
  std::vector<TextureData*> textures;
  std::vector<BufferData*> buffers;
  for (Counted* c : m_children) {
    if (auto* t = dynamic_cast<TextureData*>(c); t && t->pool == D3DPOOL_MANAGED) textures.push_back(t);
    if (auto* b = dynamic_cast<BufferData*>(c); b && b->pool == D3DPOOL_MANAGED) buffers.push_back(b);
  }
  m_backend->Restart(textures, buffers);
  // After the restart, since the defaults bind the new back buffer and depth surface and mark the
  // whole state for sending.
  ApplyDefaults();
  m_lost = Lost::No;
  return D3D_OK;
}

// Common to the device's Present and a chain's own. NotReset refuses as well as Lost, and so does
// an open scene, which has to be ended first.
HRESULT Device::PresentChain(SwapChain& chain, const RECT* source, const RECT* dest) {
  if (m_lost != Lost::No) return D3DERR_DEVICELOST;
  if (m_inScene) return D3DERR_INVALIDCALL;
  chain.presented = true;
  return m_backend->Present(chain, source, dest);
}

// Shows the implicit chains in order and stops at the first failure, by which time earlier ones
// may already be on screen. The window and dirty region arguments are ignored.
HRESULT Device::Present(const RECT* source, const RECT* dest, HWND, const void*) {
  for (SwapChain* c : m_chains)
    if (HRESULT hr = PresentChain(*c, source, dest); FAILED(hr)) return hr;
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  if (swapChain >= m_chains.size()) return D3DERR_INVALIDCALL;
  return m_chains[swapChain]->GetBackBuffer(index, type, surface);
}

// The call has no result, so a bad chain number or null ramp is silently passed over. The ramp is
// stored in the chain and applied when it is presented.
void Device::SetGammaRamp(UINT swapChain, DWORD, const D3DGAMMARAMP* ramp) {
  if (swapChain < m_chains.size() && ramp) m_chains[swapChain]->gamma = *ramp;
}

void Device::GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) {
  if (swapChain < m_chains.size() && ramp) *ramp = m_chains[swapChain]->gamma;
}

// Refuses combinations the layer cannot hold before making the texture; out is written on success
// alone.
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** out, HANDLE*) {
  const FormatInfo* info = FindFormat(format);
  if (!out || !width || !height || !info || width > 8192 || height > 8192) return D3DERR_INVALIDCALL;
  // Targets and depth textures live on the GPU, hence the default pool.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && !info->renderable) return D3DERR_NOTAVAILABLE;
  // Format and usage must agree both ways: a depth format needs depth usage, and a colour format
  // may not have it.
  if (info->depth != ((usage & D3DUSAGE_DEPTHSTENCIL) != 0)) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  *out = new Texture(this, width, height, levels, usage, format, pool);
  return D3D_OK;
}

// As for 2D textures, but depth formats are ruled out entirely, so depth usage needs no test of
// its own.
HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** out, HANDLE*) {
  const FormatInfo* info = FindFormat(format);
  if (!out || !edge || !info || info->depth || edge > 8192) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !info->renderable)) return D3DERR_INVALIDCALL;
  *out = new CubeTexture(this, edge, levels, usage, format, pool);
  return D3D_OK;
}

// The scratch pool is for memory the device cannot use, so buffers may not be in it.
HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                                   HANDLE*) {
  if (!out || !length || pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  *out = new VertexBuffer(this, length, usage, fvf, pool);
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** out, HANDLE*) {
  // Indices are 16 or 32 bits wide; DrawIndexedPrimitive relies on there being no third size.
  if (!out || !length || pool == D3DPOOL_SCRATCH || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  *out = new IndexBuffer(this, length, usage, format, pool);
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                   BOOL lockable, IDirect3DSurface9** out, HANDLE*) {
  const FormatInfo* info = FindFormat(format);
  if (!out || !width || !height || !info || !info->renderable || ms > Adapter::kMaxSamples) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, ms, quality, width, height};
  // A multisampled target has no single row of pixels to lock, so the lockable wish is dropped for
  // it.
  auto* s = new Surface(this, nullptr, false, d, lockable && ms == D3DMULTISAMPLE_NONE);
  // The GPU storage is a separate step after the object exists.
  m_backend->CreateSurface(*s);
  *out = s;
  return D3D_OK;
}

// The lockable argument is ignored and the surface is made as not lockable.
HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                          DWORD quality, BOOL, IDirect3DSurface9** out, HANDLE*) {
  const FormatInfo* info = FindFormat(format);
  if (!out || !width || !height || !info || !info->depth || ms > Adapter::kMaxSamples) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, ms, quality, width, height};
  auto* s = new Surface(this, nullptr, false, d, false);
  m_backend->CreateSurface(*s);
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** out, HANDLE*) {
  const FormatInfo* info = FindFormat(format);
  if (!out || !width || !height || !info || info->depth || pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width, height};
  auto* s = new Surface(this, nullptr, false, d, true);
  // Surfaces of the other pools allowed here live in CPU memory and need nothing from the back
  // end.
  if (pool == D3DPOOL_DEFAULT) m_backend->CreateSurface(*s);
  *out = s;
  return D3D_OK;
}

// Copies from system memory to the default pool without scaling or converting. The target
// rectangle takes the source's size at destPoint, and both must lie wholly on their surfaces.
HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const POINT* destPoint) {
  Surface *src = SurfaceOf(source), *dst = SurfaceOf(dest);
  if (!src || !dst || src->desc.Pool != D3DPOOL_SYSTEMMEM || dst->desc.Pool != D3DPOOL_DEFAULT ||
      src->desc.Format != dst->desc.Format)
    return D3DERR_INVALIDCALL;
  RECT r = sourceRect ? *sourceRect : Whole(*src);
  POINT at = destPoint ? *destPoint : POINT{0, 0};
  RECT to{at.x, at.y, at.x + (r.right - r.left), at.y + (r.bottom - r.top)};
  if (!Inside(r, *src) || !Inside(to, *dst)) return D3DERR_INVALIDCALL;
  const FormatInfo& f = *src->info;
  // Compressed formats are addressed in 4 x 4 blocks: with 8-byte blocks, left 8 and top 4 mean
  // row 1 and byte 16. Otherwise blockBytes is the size of a pixel, so left 8 at 4 bytes gives
  // byte 32.
  UINT row = f.compressed ? r.top / 4 : r.top, col = f.compressed ? (r.left / 4) * f.blockBytes : r.left * f.blockBytes;
  const std::uint8_t* bits = src->bits.data() + static_cast<size_t>(row) * src->pitch + col;
  if (dst->texture && dst->CpuOwned()) {
    // A default-pool texture level that is not a render target keeps its copy on the CPU.
    UINT rows = RowCount(f, to.bottom - to.top), bytes = RowPitch(f, to.right - to.left);
    UINT drow = f.compressed ? to.top / 4 : to.top, dcol = f.compressed ? (to.left / 4) * f.blockBytes : to.left * f.blockBytes;
    // Row by row, since the two surfaces may have different pitches. For compressed formats a row
    // is a line of blocks.
    for (UINT y = 0; y < rows; ++y)
      std::memcpy(dst->bits.data() + static_cast<size_t>(drow + y) * dst->pitch + dcol, bits + static_cast<size_t>(y) * src->pitch, bytes);
    // The copy reaches the GPU later; without both marks the new bytes would go unnoticed.
    dst->changed = dst->texture->dirty = true;
    return D3D_OK;
  }
  return m_backend->Write(*dst, to, bits, src->pitch);
}

// Copies each face and level with UpdateSurface. The source may have more levels than the target,
// never fewer, and a failure midway leaves the earlier levels updated.
HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  TextureData *src = TextureOf(source), *dst = TextureOf(dest);
  if (!src || !dst || src->pool != D3DPOOL_SYSTEMMEM || dst->pool != D3DPOOL_DEFAULT || src->format != dst->format ||
      src->faces != dst->faces || src->levels < dst->levels)
    return D3DERR_INVALIDCALL;
  for (UINT f = 0; f < dst->faces; ++f)
    for (UINT l = 0; l < dst->levels; ++l)
      if (HRESULT hr = UpdateSurface(src->Level(f, l), nullptr, dst->Level(f, l), nullptr); FAILED(hr)) return hr;
  return D3D_OK;
}

// A plain read-back: size and format must match exactly, and a multisampled target has to be
// resolved first, for instance with StretchRect.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
  Surface *src = SurfaceOf(renderTarget), *dst = SurfaceOf(dest);
  if (!src || !dst || !(src->desc.Usage & D3DUSAGE_RENDERTARGET) || dst->desc.Pool != D3DPOOL_SYSTEMMEM ||
      src->desc.Width != dst->desc.Width || src->desc.Height != dst->desc.Height ||
      src->desc.Format != dst->desc.Format || src->desc.MultiSampleType != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  return m_backend->ReadSurface(*src, *dst);
}

HRESULT Device::FrontBufferData(SwapChain& chain, IDirect3DSurface9* dest) {
  Surface* dst = SurfaceOf(dest);
  // A full-screen chain's front buffer is its head's screen; a windowed one's is the desktop.
  RECT screen = m_adapter->Screen();
  if (!chain.params.Windowed) {
    const auto implicit = std::find(m_chains.begin(), m_chains.end(), &chain);
    // The chain's place in m_chains is its head. A chain not found there is an additional one and
    // counts as head 0.
    const UINT head = implicit == m_chains.end() ? 0 : static_cast<UINT>(implicit - m_chains.begin());
    screen = m_adapter->MonitorOf(m_ordinal + head).rect;
  }
  // The surface must be exactly as large as the screen area. With two 1920 x 1080 monitors side by
  // side, a windowed chain needs 3840 x 1080 and a full-screen one 1920 x 1080.
  if (!dst || dst->desc.Format != D3DFMT_A8R8G8B8 || dst->desc.Pool != D3DPOOL_SYSTEMMEM ||
      dst->desc.Width != static_cast<UINT>(screen.right - screen.left) ||
      dst->desc.Height != static_cast<UINT>(screen.bottom - screen.top))
    return D3DERR_INVALIDCALL;
  return m_backend->ReadFrontBuffer(chain, *dst, screen);
}

HRESULT Device::GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) {
  if (swapChain >= m_chains.size()) return D3DERR_INVALIDCALL;
  return FrontBufferData(*m_chains[swapChain], dest);
}

// Both surfaces must be distinct and in the default pool. The target is a render target or a
// surface outside any texture, since a plain texture level cannot be drawn into.
HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                            const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  Surface *src = SurfaceOf(source), *dst = SurfaceOf(dest);
  if (!src || !dst || src == dst || src->desc.Pool != D3DPOOL_DEFAULT ||
      dst->desc.Pool != D3DPOOL_DEFAULT || !(dst->desc.Usage & D3DUSAGE_RENDERTARGET || !dst->texture))
    return D3DERR_INVALIDCALL;
  // Depth and colour cannot be converted into each other.
  if (src->info->depth != dst->info->depth) return D3DERR_INVALIDCALL;
  RECT s = sourceRect ? *sourceRect : Whole(*src), d = destRect ? *destRect : Whole(*dst);
  if (!Inside(s, *src) || !Inside(d, *dst)) return D3DERR_INVALIDCALL;
  // Every filter other than linear is treated as point sampling.
  return m_backend->Stretch(*src, s, *dst, d, filter == D3DTEXF_LINEAR);
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  Surface* s = SurfaceOf(surface);
  if (!s || s->desc.Pool != D3DPOOL_DEFAULT || s->info->depth || s->info->compressed) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : Whole(*s);
  if (!Inside(r, *s)) return D3DERR_INVALIDCALL;
  return m_backend->Fill(*s, r, color);
}

// Slot 0 always keeps a target; slots 1 to 3 can be emptied with null.
HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  Surface* s = SurfaceOf(surface);
  if (index >= 4 || (index == 0 && !s) || (s && !(s->desc.Usage & D3DUSAGE_RENDERTARGET))) return D3DERR_INVALIDCALL;
  Bind(m_targets[index], s);
  if (index == 0) {
    // A new target 0 resets viewport and scissor to its full size, so a program must set its own
    // after this call. This also keeps the viewport from reaching beyond a smaller target.
    m_state.viewport = {0, 0, s->desc.Width, s->desc.Height, 0.f, 1.f};
    m_state.scissor = Whole(*s);
    m_dirty.flags |= DirtyStates::kViewport | DirtyStates::kScissor;
  }
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (index >= 4 || !surface) return D3DERR_INVALIDCALL;
  *surface = m_targets[index];
  // An empty slot has its own error, and the caller's pointer is null by then.
  if (!*surface) return D3DERR_NOTFOUND;
  (*surface)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  Surface* s = SurfaceOf(surface);
  if (s && !(s->desc.Usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  Bind(m_depth, s);
  // Stencil is marked too, since the new surface may have stencil bits where the old one had none,
  // or the reverse.
  m_dirty.flags |= DirtyStates::kDepth | DirtyStates::kStencil;
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = m_depth;
  if (!m_depth) return D3DERR_NOTFOUND;
  m_depth->AddRef();
  return D3D_OK;
}

// Scenes do not nest. PresentChain refuses while one is open.
HRESULT Device::BeginScene() {
  if (m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = true;
  ++m_scenes;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!m_inScene) return D3DERR_INVALIDCALL;
  m_inScene = false;
  return D3D_OK;
}

// Reduces the request to non-empty rectangles inside the viewport, and the scissor if enabled, so
// the back end never has to clip.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_depth) return D3DERR_INVALIDCALL;
  // Reads m_depth, which the test above has shown to be there.
  if ((flags & D3DCLEAR_STENCIL) && !m_depth->info->stencil) return D3DERR_INVALIDCALL;
  if (count && !rects) return D3DERR_INVALIDCALL;
  const D3DVIEWPORT9& v = m_state.viewport;
  RECT view{static_cast<LONG>(v.X), static_cast<LONG>(v.Y), static_cast<LONG>(v.X + v.Width),
            static_cast<LONG>(v.Y + v.Height)};
  // The scissor rectangle limits a clear as it limits a draw.
  if (m_state.render[D3DRS_SCISSORTESTENABLE]) {
    const RECT& s = m_state.scissor;
    // The intersection may come out empty or inverted; the tests below then keep it from being
    // cleared.
    view = {std::max(view.left, s.left), std::max(view.top, s.top), std::min(view.right, s.right),
            std::min(view.bottom, s.bottom)};
  }
  std::vector<RECT> clipped;
  // No rectangles means the whole visible area.
  if (!count && view.left < view.right && view.top < view.bottom) clipped.push_back(view);
  for (DWORD i = 0; i < count; ++i) {
    // With a viewport from 0 to 640, a rectangle from 600 to 700 becomes 600 to 640, and one from
    // 700 to 800 becomes inverted and is dropped.
    RECT r{std::max(rects[i].x1, view.left), std::max(rects[i].y1, view.top), std::min(rects[i].x2, view.right),
           std::min(rects[i].y2, view.bottom)};
    if (r.left < r.right && r.top < r.bottom) clipped.push_back(r);
  }
  // Nothing left to clear is a success, not an error.
  if (!clipped.empty()) m_backend->Clear(clipped, flags, color, z, stencil);
  return D3D_OK;
}

// Finds the matrix the state names and what its change reaches. The world matrices are states 256
// to 511; those after the first are stored but mark nothing.
HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  D3DMATRIX* slot = nullptr;
  std::uint32_t reach = DirtyStates::kTransforms;  // the fixed-function stages read world 0 only
  if (state == D3DTS_VIEW) slot = &m_state.view, reach |= DirtyStates::kLighting;  // lights go to camera space
  else if (state == D3DTS_PROJECTION) slot = &m_state.projection;
  else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
    slot = &m_state.texture[state - D3DTS_TEXTURE0], reach = DirtyStates::kStages;
  else if (state >= 256 && state < 512) slot = &m_state.world[state - 256], reach = state == 256 ? reach : 0;
  if (!slot) return D3DERR_INVALIDCALL;
  *slot = *matrix;
  m_dirty.flags |= reach;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  if (state == D3DTS_VIEW) *matrix = m_state.view;
  else if (state == D3DTS_PROJECTION) *matrix = m_state.projection;
  else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) *matrix = m_state.texture[state - D3DTS_TEXTURE0];
  else if (state >= 256 && state < 512) *matrix = m_state.world[state - 256];
  else return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// The new matrix goes on the left and so acts on vertices first: scaling passed in over a stored
// translation scales, then moves. GetTransform rejects unknown states, and SetTransform does the
// marking.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  D3DMATRIX current;
  if (!matrix) return D3DERR_INVALIDCALL;
  if (HRESULT hr = GetTransform(state, &current); FAILED(hr)) return hr;
  D3DMATRIX product = Multiply(*matrix, current);
  return SetTransform(state, &product);
}

// The viewport must be non-empty and within target 0, so on a 640-wide target X 600 allows a width
// of at most 40.
HRESULT Device::SetViewport(const D3DVIEWPORT9* v) {
  if (!v || !m_targets[0]) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& d = m_targets[0]->desc;
  if (!v->Width || !v->Height || v->X + v->Width > d.Width || v->Y + v->Height > d.Height) return D3DERR_INVALIDCALL;
  m_state.viewport = *v;
  m_dirty.flags |= DirtyStates::kViewport;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* v) {
  if (!v) return D3DERR_INVALIDCALL;
  *v = m_state.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  m_state.material = *m;
  m_dirty.flags |= DirtyStates::kLighting;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = m_state.material;
  return D3D_OK;
}

// Indices need not be consecutive, as a slot is made on first use. An existing slot keeps its
// enabled flag when its light is replaced.
HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  m_lights[index].light = *light;
  m_dirty.flags |= DirtyStates::kProgram | DirtyStates::kLighting;  // the type is in the program
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  auto it = m_lights.find(index);
  if (!light || it == m_lights.end()) return D3DERR_INVALIDCALL;
  *light = it->second.light;
  return D3D_OK;
}

// Enabling or disabling a light that was never set creates it as a white directional one along
// positive z.
HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  auto it = m_lights.find(index);
  if (it == m_lights.end()) {
    LightSlot slot;
    slot.light.Type = D3DLIGHT_DIRECTIONAL;
    slot.light.Diffuse = {1.f, 1.f, 1.f, 0.f};
    slot.light.Direction = {0.f, 0.f, 1.f};
    it = m_lights.emplace(index, slot).first;
  }
  it->second.enabled = enable != FALSE;
  m_dirty.flags |= DirtyStates::kProgram | DirtyStates::kLighting;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  auto it = m_lights.find(index);
  if (!enable || it == m_lights.end()) return D3DERR_INVALIDCALL;
  *enable = it->second.enabled ? 128 : FALSE;  // the platform answers 128 for an enabled light
  return D3D_OK;
}

// The caller must supply four floats, the plane's coefficients.
HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  if (index >= 6 || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(m_state.clipPlanes[index], plane, 4 * sizeof(float));
  m_dirty.flags |= DirtyStates::kClipPlanes;
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  if (index >= 6 || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(plane, m_state.clipPlanes[index], 4 * sizeof(float));
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= RenderStateLimit()) return D3DERR_INVALIDCALL;
  // Programs often set the same value again; returning early keeps the draw from resending it.
  if (m_state.render[state] == value) return D3D_OK;
  m_state.render[state] = value;
  m_dirty.flags |= RenderStateReach(state);
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (state >= RenderStateLimit() || !value) return D3DERR_INVALIDCALL;
  *value = m_state.render[state];
  return D3D_OK;
}

// Stage numbers are mapped to slots, with a negative slot for an invalid stage. Null empties the
// slot.
HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  int slot = D3D9State::SamplerSlot(stage);
  if (slot < 0) return D3DERR_INVALIDCALL;
  if (m_textures[slot] == texture) return D3D_OK;
  TextureData* t = TextureOf(texture);
  if (texture && !t) return D3DERR_INVALIDCALL;
  // In a fixed-function stage the kind of texture is part of the program, so a change of kind
  // needs another one. This must be compared before m_textureData is overwritten below.
  if (slot < D3D9State::kStages && KindOf(t) != KindOf(m_textureData[slot])) m_dirty.flags |= DirtyStates::kProgram;
  Bind(m_textures[slot], texture);
  m_textureData[slot] = t;
  // One bit per occupied slot among the first 16: binding slot 2 sets 4, and emptying it clears
  // that bit again.
  if (slot < 16) m_textureSlots = t ? m_textureSlots | 1u << slot : m_textureSlots & ~(1u << slot);
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  int slot = D3D9State::SamplerSlot(stage);
  if (slot < 0 || !texture) return D3DERR_INVALIDCALL;
  *texture = m_textures[slot];
  if (*texture) (*texture)->AddRef();
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (stage >= D3D9State::kStages || type >= D3D9State::kStageStates || !value) return D3DERR_INVALIDCALL;
  *value = m_state.stage[stage][type];
  return D3D_OK;
}

// Stage states shape the generated program and its registers, so both are marked.
HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= D3D9State::kStages || type >= D3D9State::kStageStates) return D3DERR_INVALIDCALL;
  if (m_state.stage[stage][type] == value) return D3D_OK;
  m_state.stage[stage][type] = value;
  m_dirty.flags |= DirtyStates::kProgram | DirtyStates::kStages;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  int slot = D3D9State::SamplerSlot(sampler);
  if (slot < 0 || type >= D3D9State::kSamplerStates || !value) return D3DERR_INVALIDCALL;
  *value = m_state.sampler[slot][type];
  return D3D_OK;
}

// Each slot has its own bit, so a change on one sampler does not resend the others.
HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  int slot = D3D9State::SamplerSlot(sampler);
  if (slot < 0 || type >= D3D9State::kSamplerStates) return D3DERR_INVALIDCALL;
  if (m_state.sampler[slot][type] == value) return D3D_OK;
  m_state.sampler[slot][type] = value;
  m_dirty.samplers |= 1u << slot;
  if (type == D3DSAMP_SRGBTEXTURE) m_dirty.flags |= DirtyStates::kProgram;  // the fixed stages decode in the program
  return D3D_OK;
}

// Answers one pass unless an active stage uses an operation beyond D3DTOP_LERP. The stages end at
// the first one whose colour operation is disabled, and what is set after it is not looked at.
HRESULT Device::ValidateDevice(DWORD* passes) {
  if (!passes) return D3DERR_INVALIDCALL;
  *passes = 1;
  for (int s = 0; s < D3D9State::kStages; ++s) {
    DWORD op = m_state.stage[s][D3DTSS_COLOROP];
    if (op == D3DTOP_DISABLE) break;
    if (op > D3DTOP_LERP) return D3DERR_UNSUPPORTEDCOLOROPERATION;
    DWORD aop = m_state.stage[s][D3DTSS_ALPHAOP];
    if (aop < D3DTOP_DISABLE || aop > D3DTOP_LERP) return D3DERR_UNSUPPORTEDALPHAOPERATION;
  }
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  m_state.scissor = *rect;
  m_dirty.flags |= DirtyStates::kScissor;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = m_state.scissor;
  return D3D_OK;
}

// Copies the elements up to the end marker, stream 0xFF, which is not stored. The length limit
// stops the walk when the marker does not come in time. Two elements with the same usage and index
// are refused, since a shader input could not choose between them.
HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out) {
  if (!elements || !out) return D3DERR_INVALIDCALL;
  std::vector<D3DVERTEXELEMENT9> list;
  for (const D3DVERTEXELEMENT9* e = elements; e->Stream != 0xFF; ++e) {
    if (e->Stream >= 16 || !DeclTypeSize(e->Type) || e->Usage > D3DDECLUSAGE_SAMPLE || list.size() >= MAXD3DDECLLENGTH)
      return D3DERR_INVALIDCALL;
    for (const auto& p : list)
      if (p.Usage == e->Usage && p.UsageIndex == e->UsageIndex) return D3DERR_INVALIDCALL;
    list.push_back(*e);
  }
  *out = new VertexDeclaration(this, std::move(list));
  return D3D_OK;
}

// A declaration and an FVF exclude each other, so setting one clears the other. A null declaration
// leaves the FVF as it is.
HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
  Bind(m_decl, static_cast<VertexDeclaration*>(decl));
  if (decl) m_state.fvf = 0;
  TakeLayout();
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
  if (!decl) return D3DERR_INVALIDCALL;
  *decl = m_decl;
  if (m_decl) m_decl->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  m_state.fvf = fvf;
  Bind(m_decl, static_cast<VertexDeclaration*>(nullptr));
  TakeLayout();
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = m_state.fvf;
  return D3D_OK;
}

// Points m_elements at the layout in force: the bound declaration, else the expansion of the FVF,
// which is made once per FVF and kept. Addresses are compared to spot a change, so m_fvfElements
// must not move its values as it grows.
void Device::TakeLayout() {
  const std::vector<D3DVERTEXELEMENT9>* e = nullptr;
  if (m_decl) {
    e = &m_decl->elements;
  } else {
    auto it = m_fvfElements.find(m_state.fvf);
    if (it == m_fvfElements.end()) it = m_fvfElements.emplace(m_state.fvf, ElementsOfFVF(m_state.fvf)).first;
    e = &it->second;
  }
  // A bound declaration is pinned, so the same address is the same layout.
  if (e != m_elements) m_dirty.flags |= DirtyStates::kLayout | DirtyStates::kProgram;
  m_elements = e;
}

// The vertex shader version in the caps is the highest one accepted, so the adapter's shader model
// decides here too. On failure out is left unwritten.
HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  D3DCAPS9 caps;
  GetDeviceCaps(&caps);
  std::vector<DWORD> tokens;
  ShaderCode code;
  if (HRESULT hr = ReadShaderFunction(function, false, caps.VertexShaderVersion, tokens, code); FAILED(hr)) return hr;
  *out = new VertexShader(this, std::move(tokens), std::move(code));
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  D3DCAPS9 caps;
  GetDeviceCaps(&caps);
  std::vector<DWORD> tokens;
  ShaderCode code;
  if (HRESULT hr = ReadShaderFunction(function, true, caps.PixelShaderVersion, tokens, code); FAILED(hr)) return hr;
  *out = new PixelShader(this, std::move(tokens), std::move(code));
  return D3D_OK;
}

// Compared before Bind replaces the old shader. Null is allowed and takes the shader away.
HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  if (shader != m_vertexShader) m_dirty.flags |= DirtyStates::kProgram;
  Bind(m_vertexShader, shader);
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = m_vertexShader;
  if (m_vertexShader) m_vertexShader->AddRef();
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  if (shader != m_pixelShader) m_dirty.flags |= DirtyStates::kProgram;
  Bind(m_pixelShader, shader);
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = m_pixelShader;
  if (m_pixelShader) m_pixelShader->AddRef();
  return D3D_OK;
}

namespace {

// Writes count registers of W values each, or none if the range does not fit. Testing start first
// keeps N - start from wrapping, and subtracting avoids an overflow of start + count: with 256
// registers, 6 from 250 fit and 7 do not.
template <class T, size_t N, size_t W>
HRESULT SetBank(T (&bank)[N][W], UINT start, const T* data, UINT count) {
  if (!data || start > N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(bank[start], data, sizeof(T) * W * count);
  return D3D_OK;
}
// The reverse copy, under the same range rule.
template <class T, size_t N, size_t W>
HRESULT GetBank(T (&bank)[N][W], UINT start, T* data, UINT count) {
  if (!data || start > N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, bank[start], sizeof(T) * W * count);
  return D3D_OK;
}
// Boolean registers hold one value each, so there is no width to multiply by.
template <size_t N>
HRESULT SetBools(BOOL (&bank)[N], UINT start, const BOOL* data, UINT count) {
  if (!data || start > N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(bank + start, data, sizeof(BOOL) * count);
  return D3D_OK;
}
template <size_t N>
HRESULT GetBools(BOOL (&bank)[N], UINT start, BOOL* data, UINT count) {
  if (!data || start > N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, bank + start, sizeof(BOOL) * count);
  return D3D_OK;
}

}  // namespace

// Only a successful, non-empty write is recorded, because an empty one would still stretch the
// range. Four registers at 10 and then two at 20 leave [10, 22) to send.
HRESULT Device::SetVertexShaderConstantF(UINT s, const float* d, UINT n) {
  HRESULT hr = SetBank(m_state.vsConstF, s, d, n);
  if (hr == D3D_OK && n) m_dirty.Constants(false, s, n);
  return hr;
}
HRESULT Device::GetVertexShaderConstantF(UINT s, float* d, UINT n) { return GetBank(m_state.vsConstF, s, d, n); }
// Integer constants of both stages share one flag. It is set before the range check, so a refused
// call costs no more than a resend.
HRESULT Device::SetVertexShaderConstantI(UINT s, const int* d, UINT n) {
  m_dirty.flags |= DirtyStates::kIntConstants;
  return SetBank(m_state.vsConstI, s, d, n);
}
HRESULT Device::GetVertexShaderConstantI(UINT s, int* d, UINT n) { return GetBank(m_state.vsConstI, s, d, n); }
HRESULT Device::SetVertexShaderConstantB(UINT s, const BOOL* d, UINT n) {
  m_dirty.flags |= DirtyStates::kBoolConstants;
  return SetBools(m_state.vsConstB, s, d, n);
}
HRESULT Device::GetVertexShaderConstantB(UINT s, BOOL* d, UINT n) { return GetBools(m_state.vsConstB, s, d, n); }
// Recorded like the vertex constants, in the pixel stage's own range.
HRESULT Device::SetPixelShaderConstantF(UINT s, const float* d, UINT n) {
  HRESULT hr = SetBank(m_state.psConstF, s, d, n);
  if (hr == D3D_OK && n) m_dirty.Constants(true, s, n);
  return hr;
}
HRESULT Device::GetPixelShaderConstantF(UINT s, float* d, UINT n) { return GetBank(m_state.psConstF, s, d, n); }
HRESULT Device::SetPixelShaderConstantI(UINT s, const int* d, UINT n) {
  m_dirty.flags |= DirtyStates::kIntConstants;
  return SetBank(m_state.psConstI, s, d, n);
}
HRESULT Device::GetPixelShaderConstantI(UINT s, int* d, UINT n) { return GetBank(m_state.psConstI, s, d, n); }
HRESULT Device::SetPixelShaderConstantB(UINT s, const BOOL* d, UINT n) {
  m_dirty.flags |= DirtyStates::kBoolConstants;
  return SetBools(m_state.psConstB, s, d, n);
}
HRESULT Device::GetPixelShaderConstantB(UINT s, BOOL* d, UINT n) { return GetBools(m_state.psConstB, s, d, n); }

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  // A stride of 0 is accepted with an offset of 0 only.
  if (stream >= 16 || (buffer && stride == 0 && offset != 0)) return D3DERR_INVALIDCALL;
  StreamBinding& s = m_streams[stream];
  if (s.buffer == buffer && s.offset == offset && s.stride == stride) return D3D_OK;
  Bind(s.buffer, static_cast<VertexBuffer*>(buffer));
  s.offset = offset;
  s.stride = stride;
  // One bit per stream; an identical binding has already returned above without marking anything.
  m_dirty.streams |= 1u << stream;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (stream >= 16 || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  *buffer = m_streams[stream].buffer;
  if (*buffer) (*buffer)->AddRef();
  *offset = m_streams[stream].offset;
  *stride = m_streams[stream].stride;
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting) {
  if (stream >= 16) return D3DERR_INVALIDCALL;
  m_state.streamFreq[stream] = setting;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT* setting) {
  if (stream >= 16 || !setting) return D3DERR_INVALIDCALL;
  *setting = m_state.streamFreq[stream];
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
  // The comparison has to come before Bind, which overwrites m_indices.
  if (buffer != m_indices) m_dirty.flags |= DirtyStates::kIndices;
  Bind(m_indices, static_cast<IndexBuffer*>(buffer));
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = m_indices;
  if (m_indices) m_indices->AddRef();
  return D3D_OK;
}

// Checks that each element of the layout has a bound, unlocked buffer that reaches to the last
// vertex. vertexCount must be at least 1, which the callers see to.
HRESULT Device::CheckStreams(UINT firstVertex, UINT vertexCount) {
  const auto& elements = Elements();
  if (elements.empty()) return D3DERR_INVALIDCALL;
  for (const auto& e : elements) {
    const StreamBinding& s = m_streams[e.Stream];
    if (!s.buffer) return D3DERR_INVALIDCALL;
    // The end of the element in the last vertex: 3 vertices of stride 32 with an 8-byte element at
    // offset 24 need 2 * 32 + 24 + 8 = 96 bytes. Trailing bytes of the last vertex that no element
    // reads need not exist.
    size_t end = s.offset + static_cast<size_t>(firstVertex + vertexCount - 1) * s.stride + e.Offset + DeclTypeSize(e.Type);
    if (end > s.buffer->length || s.buffer->locked) return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  UINT vertices = VerticesOf(type, count);
  // No vertices with a known type is an empty draw and succeeds; an unknown type is an error.
  if (!vertices) return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN ? D3D_OK : D3DERR_INVALIDCALL;
  if (HRESULT hr = CheckStreams(start, vertices); FAILED(hr)) return hr;
  DrawCall call{DrawCall::Arrays, type, count, vertices, start, 0, 0, 0, &Elements(), nullptr, 0, nullptr,
                D3DFMT_UNKNOWN};
  m_backend->Draw(call);
  return D3D_OK;
}

// Checks the index range, then the vertex range the caller states, and passes the draw on. Indices
// are relative to baseVertex, which may be negative.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT count) {
  UINT indices = VerticesOf(type, count);
  if (!indices) return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN ? D3D_OK : D3DERR_INVALIDCALL;
  if (!m_indices || m_indices->locked || !numVertices) return D3DERR_INVALIDCALL;
  UINT indexSize = m_indices->format == D3DFMT_INDEX32 ? 4 : 2;
  // Six 16-bit indices from index 6 need (6 + 6) * 2 = 24 bytes.
  if (static_cast<size_t>(startIndex + indices) * indexSize > m_indices->length) return D3DERR_INVALIDCALL;
  // The first vertex must not lie before the buffer: base -10 with minimum index 4 is refused. The
  // conversion to unsigned below depends on this.
  if (baseVertex + static_cast<INT>(minIndex) < 0) return D3DERR_INVALIDCALL;
  if (HRESULT hr = CheckStreams(static_cast<UINT>(baseVertex + static_cast<INT>(minIndex)), numVertices); FAILED(hr))
    return hr;
  DrawCall call{DrawCall::Indexed, type, count, indices, startIndex, baseVertex, minIndex, numVertices,
                &Elements(), nullptr, 0, nullptr, m_indices->format};
  m_backend->Draw(call);
  return D3D_OK;
}

// Draws from the program's own memory, which the back end gets by pointer in the DrawCall, so
// CheckStreams is not needed.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) {
  UINT n = VerticesOf(type, count);
  if (!vertices || !stride || Elements().empty()) return D3DERR_INVALIDCALL;
  if (n) {
    DrawCall call{DrawCall::ArraysUP, type, count, n, 0, 0, 0, n, &Elements(), vertices, stride, nullptr,
                  D3DFMT_UNKNOWN};
    m_backend->Draw(call);
  }
  // Direct3D leaves stream 0 empty after such a draw, and this happens even when there was nothing
  // to draw. Programs must bind it again before an ordinary draw.
  Bind(m_streams[0].buffer, static_cast<VertexBuffer*>(nullptr));
  m_streams[0].offset = m_streams[0].stride = 0;
  m_dirty.streams |= 1;
  return D3D_OK;
}

// Like DrawPrimitiveUP with indices from memory too, so the index buffer is unbound along with
// stream 0.
HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                       const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride) {
  UINT n = VerticesOf(type, count);
  if (!vertices || !indices || !stride || !numVertices || Elements().empty() ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  if (n) {
    DrawCall call{DrawCall::IndexedUP, type, count, n, 0, 0, minIndex, numVertices, &Elements(), vertices, stride,
                  indices, indexFormat};
    m_backend->Draw(call);
  }
  Bind(m_streams[0].buffer, static_cast<VertexBuffer*>(nullptr));
  m_streams[0].offset = m_streams[0].stride = 0;
  Bind(m_indices, static_cast<IndexBuffer*>(nullptr));
  m_dirty.streams |= 1;
  // Both bindings changed without going through their Set calls, so the marks are made by hand.
  m_dirty.flags |= DirtyStates::kIndices;
  return D3D_OK;
}

// A null query pointer just asks whether the type is supported.
HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
  if (type != D3DQUERYTYPE_OCCLUSION && type != D3DQUERYTYPE_EVENT) return D3DERR_NOTAVAILABLE;
  if (query) *query = new Query(this, type);
  return D3D_OK;
}

}  // namespace platform::d3d9

int D3DPERF_BeginEvent(D3DCOLOR, LPCWSTR wszName) {
  platform::d3d9::Device* device = platform::d3d9::Device::g_pEventDevice;
  if (!device) return -1;
  std::string name;
  // Names are narrowed to ASCII with a question mark for anything else. A null name gives an empty
  // string.
  for (const wchar_t* c = wszName; c && *c; ++c) name += *c < 0x80 ? static_cast<char>(*c) : '?';
  // The address is never null, so DebugEvent takes this as a begin even for an empty name.
  return device->DebugEvent(&name);
}

// Null is what tells DebugEvent to close a group.
int D3DPERF_EndEvent() {
  platform::d3d9::Device* device = platform::d3d9::Device::g_pEventDevice;
  return device ? device->DebugEvent(nullptr) : -1;
}
