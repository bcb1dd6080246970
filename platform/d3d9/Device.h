/*
 * Implements IDirect3DDevice9 as one reference counted object that keeps Direct3D 9 state in plain
 * fields and owns a Backend made with a reference to it. A device is built in two steps: the
 * constructor takes the adapter and window, then Init makes the implicit swap chains and sets the
 * defaults, and can fail. Set calls change states and bindings, draw calls work from what is bound
 * at that moment, and Present goes through a swap chain. Resources enter themselves in a set of
 * children, and a separate loss state tells whether the device can work or needs Reset.
 */
#pragma once
// The device: states, bindings and the checks of every call; the back end draws.

#include "Backend.h"
#include "Platform/D3D9Testing.h"

#include <map>
#include <memory>
#include <set>

namespace platform::d3d9 {

class Adapter;

// A null buffer means nothing is bound. Offset and stride count bytes, so vertex n starts at
// offset + n * stride: with offset 16 and stride 32, vertex 2 starts at byte 80.
struct StreamBinding {
  VertexBuffer* buffer = nullptr;
  UINT offset = 0, stride = 0;
};

struct LightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};

class Device final : public IDirect3DDevice9 {
 public:
  // The factory is a plain function pointer, so a lambda passed here must not capture. It is
  // handed the device before Init has run, so a back end's constructor must not count on swap
  // chains or defaults.
  Device(Adapter* adapter, UINT ordinal, HWND focus, DWORD behavior, std::unique_ptr<Backend> (*makeBackend)(Device&));
  // Makes the implicit swap chains and applies the defaults; an error when a window cannot
  // take a GL surface or the parameters are wrong.
  HRESULT Init(const D3DPRESENT_PARAMETERS* params, UINT count);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  // Succeeds without doing anything: eviction only frees video memory and managed resources come
  // back on next use, so a caller's results stay the same.
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override;
  HRESULT SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* bitmap) override;
  void SetCursorPosition(int x, int y, DWORD flags) override;
  BOOL ShowCursor(BOOL show) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** chain) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** chain) override;
  // Counts the implicit chains only, as Direct3D 9 does; chains from CreateAdditionalSwapChain are
  // not part of this number.
  UINT GetNumberOfSwapChains() override { return static_cast<UINT>(m_chains.size()); }
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND destWindow, const void* dirty) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetRasterStatus(UINT, void*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetDialogBoxMode(BOOL) override { return D3DERR_INVALIDCALL; }
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
  void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  // Volume textures are refused whatever the arguments. The out pointer is not written, so callers
  // have to look at the result and not at the pointer.
  HRESULT CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, void**, HANDLE*) override {
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            HANDLE* shared) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                             BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const POINT* destPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
  HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect,
                      D3DTEXTUREFILTERTYPE filter) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT GetClipPlane(DWORD index, float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  // There are no state blocks: a caller that wants to save and restore states has to use the Get
  // and Set calls. The out pointer stays as it was.
  HRESULT CreateStateBlock(DWORD, void**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(DWORD* passes) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                               UINT startIndex, UINT count) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                 const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                 UINT stride) override;
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

  // Children register so that Reset and the back end can find them.
  void Track(Counted* child) { m_children.insert(child); }
  // Has to run before the child's memory goes, because the set holds bare pointers without
  // references and would keep a dangling one. Removing an unknown child does nothing, just as
  // tracking one twice does.
  void Untrack(Counted* child) { m_children.erase(child); }
  // Only the flag changes here; resources, bindings and the back end are left alone.
  void SimulateLoss() { m_lost = Lost::Lost; }
  HRESULT PresentChain(SwapChain& chain, const RECT* source, const RECT* dest);
  HRESULT FrontBufferData(SwapChain& chain, IDirect3DSurface9* dest);

  // The fields from here to m_scenes are public, so code with a Device& can change them past the
  // checks of the Set calls. Whoever writes to them has to keep pointers, reference counts and
  // change marks in step.
  Adapter* m_adapter;
  UINT m_ordinal;
  HWND m_focus;
  DWORD m_behavior;
  // Members are destroyed in reverse order, so the instance fields declared below are already gone
  // when this pointer deletes its back end, unless ~Device resets it first. A back end whose
  // destructor reads states or bindings depends on that.
  std::unique_ptr<Backend> m_backend;
  // Opens a debug group named name, or closes the innermost one (null); the depth after an
  // opening, before a closing, -1 for a closing with none open.
  int DebugEvent(const std::string* name);
  static Device* g_pEventDevice;  // the device created last and still alive: the markers' target
  int m_nOpenEvents = 0;
  D3D9State m_state;
  // Bindings hold references.
  IDirect3DBaseTexture9* m_textures[D3D9State::kSamplers]{};
  // This pointer, m_textures and the bit in m_textureSlots describe the same binding, so they have
  // to change together.
  TextureData* m_textureData[D3D9State::kSamplers]{};  // the textures behind m_textures
  // Textures in slots 0 and 3 give 9. Slots from 16 up have no bit, so a zero mask does not prove
  // that no texture is bound.
  std::uint32_t m_textureSlots = 0;                    // a bit per slot below 16 holding a texture
  StreamBinding m_streams[16];
  IndexBuffer* m_indices = nullptr;
  VertexDeclaration* m_decl = nullptr;
  IDirect3DVertexShader9* m_vertexShader = nullptr;
  IDirect3DPixelShader9* m_pixelShader = nullptr;
  Surface* m_targets[4]{};
  Surface* m_depth = nullptr;
  // A map and not an array, because Direct3D 9 takes any DWORD as a light index: lights 0 and 5000
  // need just two entries.
  std::map<DWORD, LightSlot> m_lights;
  std::vector<SwapChain*> m_chains;  // implicit ones
  Surface* m_autoDepth = nullptr;
  // Device cursor.
  std::vector<std::uint8_t> m_cursorBits;  // A8R8G8B8, m_cursorSize square
  // The size is the edge length in pixels: an edge of 32 means 32 * 32 * 4 = 4096 bytes in
  // m_cursorBits.
  UINT m_cursorSize = 0, m_cursorHotX = 0, m_cursorHotY = 0;
  int m_cursorX = 0, m_cursorY = 0;
  bool m_cursorShown = false;
  DirtyStates m_dirty;
  std::uint64_t m_scenes = 0;  // begun so far
  // Elements of the bound FVF or declaration.
  const std::vector<D3DVERTEXELEMENT9>& Elements() const { return *m_elements; }

 private:
  ~Device();
  HRESULT MakeChains(const D3DPRESENT_PARAMETERS* params, UINT count);
  void DropChains();
  void ApplyDefaults();
  // Takes a range of vertices and not of primitives, so a draw counted in primitives has to be
  // converted first, as VerticesOf does: two triangles take 6 vertices as a list and 4 as a strip.
  HRESULT CheckStreams(UINT firstVertex, UINT vertexCount);
  // T is deduced from both arguments, so a bare nullptr does not compile as the value: write
  // Bind<Surface>(slot, nullptr) or pass a typed null. The slot comes by reference because its
  // pointer is replaced.
  template <class T>
  static void Bind(T*& slot, T* value);
  // Takes the layout of the bound declaration or FVF; marks it changed when it is another.
  void TakeLayout();
  // Drops every texture binding with its cached data.
  void UnbindTextures();

  // Starts at one for the creator's reference. ~Device is private, so the object cannot be ended
  // by a delete from outside.
  ULONG m_refs = 1;
  std::set<Counted*> m_children;
  // The order of a loss in Direct3D 9: working, lost, then ready for Reset. Only a successful
  // Reset leads back to working.
  enum class Lost { No, Lost, NotReset } m_lost = Lost::No;
  bool m_inScene = false;
  // Element lists by FVF code. Map entries do not move when others are added, so a pointer into a
  // list, such as m_elements may hold, stays good until that entry is erased or its list replaced.
  std::map<DWORD, std::vector<D3DVERTEXELEMENT9>> m_fvfElements;
  // Starts as null and Elements() dereferences it directly, so a layout has to be taken before
  // anything asks for the elements. The pointer does not own the list, which must outlive its use
  // here.
  const std::vector<D3DVERTEXELEMENT9>* m_elements = nullptr;
};

// Number of vertices (or indices) count primitives of a type take.
UINT VerticesOf(D3DPRIMITIVETYPE type, UINT count);

}  // namespace platform::d3d9
