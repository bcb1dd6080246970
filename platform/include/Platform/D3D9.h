#pragma once
// Direct3D 9: the adapter object, the device and its resources. OpenGL 3.3 core through EGL on
// X11 draws; a recording back end (D3D9Testing.h) offers the same interfaces without GL.
//
// The platform's conventions hold: depth 0..1, pixel centres on integer coordinates,
// render targets and locked memory top-down, vertex colours B, G, R, A in memory, clockwise
// front faces, the documented default states. Every child object holds a reference to its
// device, so a device outlives the resources the system still holds. Reference counts of
// surfaces and swap chains that belong to the device (back buffers, the automatic depth
// buffer, texture levels) go to their container.

#include "Platform/D3D9Caps.h"
#include "Platform/D3D9Types.h"
#include "Platform/Errors.h"
#include "Platform/Unknown.h"

struct IDirect3DDevice9;
struct IDirect3DSurface9;

// Interface ids for QueryInterface and IDirect3DSurface9::GetContainer.
extern const IID IID_IUnknown;
extern const IID IID_IDirect3DDevice9;
extern const IID IID_IDirect3DSwapChain9;
extern const IID IID_IDirect3DTexture9;
extern const IID IID_IDirect3DCubeTexture9;
extern const IID IID_IDirect3DSurface9;
struct IDirect3DSwapChain9;

struct IDirect3DResource9 : IUnknown {
  // The device that made the resource (a reference is added).
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // Previous priority of a managed resource; the layer keeps the value only.
  virtual DWORD SetPriority(DWORD priority) = 0;
  // The value SetPriority last kept.
  virtual DWORD GetPriority() = 0;
  // Nothing to do: managed resources always live in GL.
  virtual void PreLoad() = 0;
  // D3DRTYPE_* of the resource.
  virtual D3DRESOURCETYPE GetType() = 0;

 protected:
  ~IDirect3DResource9() = default;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
  // Lowest level of detail used for a managed texture; returns the previous one.
  virtual DWORD SetLOD(DWORD lod) = 0;
  // The value SetLOD kept.
  virtual DWORD GetLOD() = 0;
  // Number of mip levels.
  virtual DWORD GetLevelCount() = 0;

 protected:
  ~IDirect3DBaseTexture9() = default;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
  // Description of a level; D3DERR_INVALIDCALL for a level past the last.
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  // The surface of a level (a reference is added to the texture).
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  // Maps a level's memory (whole or rect) in the format's layout; render targets of the default
  // pool cannot be locked.
  virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  // Ends a lock; the level is uploaded before its next use.
  virtual HRESULT UnlockRect(UINT level) = 0;

 protected:
  ~IDirect3DTexture9() = default;
};

struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9 {
  // Description of a level (all faces alike).
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
  // The surface of one face's level (a reference is added to the texture).
  virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
  // Maps one face's level as IDirect3DTexture9::LockRect does.
  virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                           DWORD flags) = 0;
  // Ends a lock of a face's level.
  virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;

 protected:
  ~IDirect3DCubeTexture9() = default;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
  // The texture or swap chain holding the surface, asked for by interface id; the device for
  // a stand-alone surface.
  virtual HRESULT GetContainer(REFIID iid, void** container) = 0;
  // Format, size, usage and pool.
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  // Maps the surface's memory; system-memory, scratch, managed and lockable surfaces only.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  // Ends a lock.
  virtual HRESULT UnlockRect() = 0;

 protected:
  ~IDirect3DSurface9() = default;
};

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
  // Maps bytes offset..offset+size (size 0: to the end). D3DLOCK_DISCARD of a dynamic buffer
  // gives fresh storage without waiting, all of it filled with a pattern, as a driver may hand
  // out any memory; D3DLOCK_NOOVERWRITE promises not to touch data in use.
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  // Ends a lock; the written range reaches GL.
  virtual HRESULT Unlock() = 0;
  // Size, usage, pool and FVF.
  virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

 protected:
  ~IDirect3DVertexBuffer9() = default;
};

struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
  // As IDirect3DVertexBuffer9::Lock.
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  // Ends a lock.
  virtual HRESULT Unlock() = 0;
  // Size, format (D3DFMT_INDEX16 or D3DFMT_INDEX32), usage and pool.
  virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

 protected:
  ~IDirect3DIndexBuffer9() = default;
};

struct IDirect3DVertexDeclaration9 : IUnknown {
  // The device (a reference is added).
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // Copies the elements with the end marker; *count gets their number (end marker included).
  virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) = 0;

 protected:
  ~IDirect3DVertexDeclaration9() = default;
};

struct IDirect3DVertexShader9 : IUnknown {
  // The device (a reference is added).
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // The shader's token stream; *size in bytes.
  virtual HRESULT GetFunction(void* data, UINT* size) = 0;

 protected:
  ~IDirect3DVertexShader9() = default;
};

struct IDirect3DPixelShader9 : IUnknown {
  // The device (a reference is added).
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // The shader's token stream; *size in bytes.
  virtual HRESULT GetFunction(void* data, UINT* size) = 0;

 protected:
  ~IDirect3DPixelShader9() = default;
};

struct IDirect3DQuery9 : IUnknown {
  // The device (a reference is added).
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // D3DQUERYTYPE_*.
  virtual D3DQUERYTYPE GetType() = 0;
  // Bytes GetData writes (4 for occlusion: the samples that passed).
  virtual DWORD GetDataSize() = 0;
  // D3DISSUE_BEGIN starts counting, D3DISSUE_END ends it (event queries: END only).
  virtual HRESULT Issue(DWORD flags) = 0;
  // S_OK with the result, S_FALSE while the GPU has not finished.
  virtual HRESULT GetData(void* data, DWORD size, DWORD flags) = 0;

 protected:
  ~IDirect3DQuery9() = default;
};

struct IDirect3DSwapChain9 : IUnknown {
  // Shows the back buffer in the chain's window; rects as IDirect3DDevice9::Present.
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND destWindow, const void* dirtyRegion,
                          DWORD flags) = 0;
  // The last presented picture into a system-memory A8R8G8B8 surface of the screen's size, the
  // window at its place on the screen.
  virtual HRESULT GetFrontBufferData(IDirect3DSurface9* dest) = 0;
  // The back buffer (a reference is added).
  virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
  // Not tracked: D3DERR_INVALIDCALL.
  virtual HRESULT GetRasterStatus(void* status) = 0;
  // The display mode of the chain's monitor.
  virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) = 0;
  // The device (a reference is added).
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
  // The parameters the chain was made with.
  virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) = 0;

 protected:
  ~IDirect3DSwapChain9() = default;
};

struct IDirect3DDevice9 : IUnknown {
  // D3D_OK, D3DERR_DEVICELOST while lost, D3DERR_DEVICENOTRESET when Reset can restore it.
  virtual HRESULT TestCooperativeLevel() = 0;
  // Texture memory the layer reports as free, in bytes (rounded to MB).
  virtual UINT GetAvailableTextureMem() = 0;
  // Nothing to evict: D3D_OK.
  virtual HRESULT EvictManagedResources() = 0;
  // The adapter object (a reference is added).
  virtual HRESULT GetDirect3D(struct IDirect3D9** d3d) = 0;
  // The caps of the device's adapter.
  virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
  // The display mode of swap chain's monitor.
  virtual HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) = 0;
  // Adapter, type, focus window and behaviour flags of CreateDevice.
  virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) = 0;
  // The device cursor's picture from an A8R8G8B8 surface of at most 32 x 32, hot spot x, y.
  virtual HRESULT SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* bitmap) = 0;
  // Moves the device cursor (screen coordinates); drawn at the next Present.
  virtual void SetCursorPosition(int x, int y, DWORD flags) = 0;
  // Shows or hides the device cursor; returns whether it was shown.
  virtual BOOL ShowCursor(BOOL show) = 0;
  // A swap chain for another window, sharing the device's resources.
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** chain) = 0;
  // Implicit swap chain i (one per adapter of the group) or an additional one after them.
  virtual HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** chain) = 0;
  // Number of implicit swap chains.
  virtual UINT GetNumberOfSwapChains() = 0;
  // Rebuilds the implicit swap chains from params and returns every state to its default;
  // D3DERR_INVALIDCALL while D3DPOOL_DEFAULT resources made by the system still exist.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
  // Presents every implicit swap chain; source and dest rectangles pick and place the picture.
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND destWindow, const void* dirtyRegion) = 0;
  // Back buffer of an implicit swap chain (a reference is added).
  virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
  // Not tracked: D3DERR_INVALIDCALL.
  virtual HRESULT GetRasterStatus(UINT swapChain, void* status) = 0;
  // Not offered: D3DERR_INVALIDCALL.
  virtual HRESULT SetDialogBoxMode(BOOL enable) = 0;
  // The ramp of the swap chain's final look-up pass (identity until set).
  virtual void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) = 0;
  // The ramp set last.
  virtual void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) = 0;
  // A 2-D texture; levels 0 gives the full chain. Render targets and depth formats need the
  // default pool.
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DTexture9** texture, HANDLE* shared) = 0;
  // Not offered: D3DERR_NOTAVAILABLE.
  virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, void** texture, HANDLE* shared) = 0;
  // A cube texture of six square faces.
  virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DCubeTexture9** texture, HANDLE* shared) = 0;
  // A vertex buffer of length bytes.
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* shared) = 0;
  // An index buffer of length bytes, format D3DFMT_INDEX16 or D3DFMT_INDEX32.
  virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DIndexBuffer9** buffer, HANDLE* shared) = 0;
  // A render-target surface (default pool); lockable ones can be locked.
  virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                     DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) = 0;
  // A depth-stencil surface (default pool).
  virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                            D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                            IDirect3DSurface9** surface, HANDLE* shared) = 0;
  // Copies rect of a system-memory surface to point of a default-pool surface of the same format.
  virtual HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                const POINT* destPoint) = 0;
  // Copies every level of a system-memory texture into a default-pool one.
  virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) = 0;
  // Reads a render target into a system-memory surface of the same size and format.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) = 0;
  // The swap chain's last presented frame (IDirect3DSwapChain9::GetFrontBufferData).
  virtual HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) = 0;
  // Copies and scales between default-pool surfaces (rects null: whole); filter POINT or LINEAR.
  virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const RECT* destRect, D3DTEXTUREFILTERTYPE filter) = 0;
  // Fills rect (null: all) of a default-pool surface with a colour.
  virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) = 0;
  // A surface in system memory or scratch (or default, not lockable by GL) for reading and writing.
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, HANDLE* shared) = 0;
  // Binds render target index (0..3; 0 may not be null) and sets the viewport to its size.
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
  // The bound render target (a reference is added); D3DERR_NOTFOUND when none.
  virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
  // Binds the depth-stencil surface (null: none).
  virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
  // The bound depth-stencil surface (a reference is added); D3DERR_NOTFOUND when none.
  virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;
  // Starts a scene; D3DERR_INVALIDCALL inside one.
  virtual HRESULT BeginScene() = 0;
  // Ends a scene; D3DERR_INVALIDCALL outside one.
  virtual HRESULT EndScene() = 0;
  // Clears the viewport (or the rects within it) of the target, depth and stencil.
  virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
  // Sets a transform (world matrices 0..255, view, projection, texture 0..7).
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  // The transform set last (identity by default).
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
  // Sets the transform to matrix * current.
  virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
  // Sets the viewport; D3DERR_INVALIDCALL when it leaves the render target.
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  // The viewport.
  virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
  // Sets the fixed-function material.
  virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
  // The material (all zero by default).
  virtual HRESULT GetMaterial(D3DMATERIAL9* material) = 0;
  // Sets light index (any index; a new one starts disabled).
  virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
  // Light index; D3DERR_INVALIDCALL for one never set.
  virtual HRESULT GetLight(DWORD index, D3DLIGHT9* light) = 0;
  // Enables light index (a light never set gets the default white directional light).
  virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
  // Whether light index is on; D3DERR_INVALIDCALL for one never set.
  virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
  // User clip plane index (0..5): world space without a vertex shader, clip space with one.
  virtual HRESULT SetClipPlane(DWORD index, const float* plane) = 0;
  // The plane set last (zero by default).
  virtual HRESULT GetClipPlane(DWORD index, float* plane) = 0;
  // Sets a render state; every value is kept as given.
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  // The value set last, or the documented default.
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
  // Not offered: D3DERR_INVALIDCALL (the render-state cache stands in for state blocks).
  virtual HRESULT CreateStateBlock(DWORD type, void** block) = 0;
  // Binds a texture to sampler stage 0..15, D3DDMAPSAMPLER or a vertex sampler (null: none).
  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  // The bound texture (a reference is added), null when none.
  virtual HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) = 0;
  // The value set last, or the documented default (stage 0..7).
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
  // Sets a texture stage state (stage 0..7).
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  // The value set last, or the documented default.
  virtual HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) = 0;
  // Sets a sampler state.
  virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
  // Whether the current states can be drawn in one pass: D3D_OK and *passes 1, or the reason.
  virtual HRESULT ValidateDevice(DWORD* passes) = 0;
  // Sets the scissor rectangle (used with D3DRS_SCISSORTESTENABLE).
  virtual HRESULT SetScissorRect(const RECT* rect) = 0;
  // The scissor rectangle (the render target's size after SetRenderTarget).
  virtual HRESULT GetScissorRect(RECT* rect) = 0;
  // Makes a vertex declaration; D3DERR_INVALIDCALL for elements out of order or of unknown type.
  virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) = 0;
  // Binds a declaration (replaces the FVF).
  virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) = 0;
  // The bound declaration (a reference is added), null when an FVF is bound.
  virtual HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) = 0;
  // Binds a flexible vertex format (replaces the declaration).
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  // The bound FVF, 0 when a declaration is bound.
  virtual HRESULT GetFVF(DWORD* fvf) = 0;
  // Makes a vertex shader from a function of the shader compilers; D3DERR_INVALIDCALL for
  // another stage's function or a model above the caps.
  virtual HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) = 0;
  // Binds a vertex shader (null: fixed function).
  virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
  // The bound vertex shader (a reference is added).
  virtual HRESULT GetVertexShader(IDirect3DVertexShader9** shader) = 0;
  // Sets count float4 registers from start (256 registers).
  virtual HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) = 0;
  // Reads float4 registers.
  virtual HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) = 0;
  // Sets count int4 registers from start (16 registers).
  virtual HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) = 0;
  // Reads int4 registers.
  virtual HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) = 0;
  // Sets count bool registers from start (16 registers).
  virtual HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
  // Reads bool registers.
  virtual HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) = 0;
  // Binds vertex buffer to stream 0..15 at offset bytes with stride bytes per vertex.
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
  // The stream's binding (a reference is added to the buffer).
  virtual HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) = 0;
  // Instancing divider; the layer keeps the value only (1 by default).
  virtual HRESULT SetStreamSourceFreq(UINT stream, UINT setting) = 0;
  // The value kept.
  virtual HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) = 0;
  // Binds the index buffer.
  virtual HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) = 0;
  // The bound index buffer (a reference is added).
  virtual HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) = 0;
  // Makes a pixel shader, as CreateVertexShader.
  virtual HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) = 0;
  // Binds a pixel shader (null: the texture stages).
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  // The bound pixel shader (a reference is added).
  virtual HRESULT GetPixelShader(IDirect3DPixelShader9** shader) = 0;
  // Sets count float4 registers from start (224 registers).
  virtual HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) = 0;
  // Reads float4 registers.
  virtual HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) = 0;
  // Sets count int4 registers from start (16 registers).
  virtual HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) = 0;
  // Reads int4 registers.
  virtual HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) = 0;
  // Sets count bool registers from start (16 registers).
  virtual HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) = 0;
  // Reads bool registers.
  virtual HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) = 0;
  // Draws count primitives from the streams, from vertex start; D3DERR_INVALIDCALL when the
  // vertices run past a bound buffer.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) = 0;
  // Draws count primitives from indices startIndex on, each index plus baseVertex; the indices
  // span minIndex..minIndex+numVertices-1. D3DERR_INVALIDCALL past either buffer's end.
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                       UINT startIndex, UINT count) = 0;
  // Draws from memory as stream 0 of stride bytes; afterwards stream 0 is unbound.
  virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) = 0;
  // Draws indexed from memory; afterwards stream 0 and the indices are unbound.
  virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                         const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                         UINT stride) = 0;
  // An occlusion or event query; null query only asks whether the type is offered.
  virtual HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;

 protected:
  ~IDirect3DDevice9() = default;
};

struct IDirect3D9 : IUnknown {
  // Number of adapters: one per monitor.
  virtual UINT GetAdapterCount() = 0;
  // Driver and description (the GL renderer), device name "\\.\DISPLAYn" of the monitor.
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
  // Number of modes in format (D3DFMT_X8R8G8B8 or D3DFMT_R5G6B5).
  virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
  // Mode index of format, smallest first.
  virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) = 0;
  // The monitor's current mode (D3DFMT_X8R8G8B8).
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  // Whether back-buffer format can be shown on a display of display format.
  virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                                  BOOL windowed) = 0;
  // Whether a resource of format, type and usage can be made; D3DERR_NOTAVAILABLE if not.
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resourceType, D3DFORMAT format) = 0;
  // Whether a multisample type is offered; *qualityLevels 1 for the types offered.
  virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                             D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) = 0;
  // Whether a depth format goes with a render-target format.
  virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                         D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) = 0;
  // Not offered: D3DERR_NOTAVAILABLE.
  virtual HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source, D3DFORMAT target) = 0;
  // What the layer does, as D3DCAPS9 (HAL only).
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  // The monitor of the adapter.
  virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
  // A device on focus window (or params->hDeviceWindow); with D3DCREATE_ADAPTERGROUP_DEVICE one
  // parameter set per adapter of the group.
  virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) = 0;

 protected:
  ~IDirect3D9() = default;
};

using LPDIRECT3D9 = IDirect3D9*;
using LPDIRECT3DDEVICE9 = IDirect3DDevice9*;
using LPDIRECT3DTEXTURE9 = IDirect3DTexture9*;
using LPDIRECT3DCUBETEXTURE9 = IDirect3DCubeTexture9*;
using LPDIRECT3DBASETEXTURE9 = IDirect3DBaseTexture9*;
using LPDIRECT3DSURFACE9 = IDirect3DSurface9*;
using LPDIRECT3DVERTEXBUFFER9 = IDirect3DVertexBuffer9*;
using LPDIRECT3DINDEXBUFFER9 = IDirect3DIndexBuffer9*;
using LPDIRECT3DSWAPCHAIN9 = IDirect3DSwapChain9*;
using LPDIRECT3DQUERY9 = IDirect3DQuery9*;
using LPDIRECT3DVERTEXDECLARATION9 = IDirect3DVertexDeclaration9*;
using LPDIRECT3DVERTEXSHADER9 = IDirect3DVertexShader9*;
using LPDIRECT3DPIXELSHADER9 = IDirect3DPixelShader9*;

// The adapter object on the OpenGL back end; null when sdkVersion is not D3D_SDK_VERSION.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);

namespace platform {
// The layer's own: the level of a managed texture holds exactly the bytes at bits (laid out as
// its lock gives them), which stay unchanged and readable for the life of the process. The layer
// then reads the level from there where it would otherwise keep a copy; a lock that may write
// forgets them. D3DERR_INVALIDCALL for a texture of another pool or a level it lacks.
HRESULT SetTextureLevelSource(IDirect3DBaseTexture9* texture, UINT face, UINT level, const void* bits);
}  // namespace platform

// Debug markers around a named piece of drawing, sent to the device created last: a GL debug
// group where its context offers KHR_debug, an entry of the recording back end's event log.
// BeginEvent returns the nesting depth after it, EndEvent the depth before it (-1 unbalanced).
int D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName);
int D3DPERF_EndEvent();
