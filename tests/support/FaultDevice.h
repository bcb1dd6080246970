/*
 * Wraps another device so that a test sets public fields and the code under test meets the chosen
 * failure, limit or display through the ordinary interface. A call first consults the fields that
 * concern it and then goes to the inner device, so the objects handed out are the inner device's
 * own, except the adapter and the occlusion queries wrapped here. Lifetime runs on reference
 * counts: a wrapped query holds the device, the device holds its adapter, and the last Release
 * gives back the inner device.
 */
#pragma once
// A device that hands every call to a recording device but can claim power-of-two-only texture
// caps, give textures another size than asked for, refuse large textures, show a display of
// another format whose adapter refuses chosen texture formats, and fail chosen calls: the
// driver behaviours that the render targets, buffer pools, texture loaders and effects must
// survive and the recording back end never shows; it can also refuse chosen validations, report
// fewer texture stages, list the shader, texture and constant calls made and answer occlusion
// queries with chosen sample counts.

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/D3D9.h"

// Must be made with new, as the last Release deletes it and the destructor is private. The count
// is a plain number, so references must not be taken or dropped from several threads at once.
struct FaultDevice final : IDirect3DDevice9 {
  // The keys of faults. A new entry has an effect once the matching method asks Fault for it
  // before it forwards.
  enum Call {
    CreateTextureCall,
    CreateDepthCall,
    GetViewportCall,
    SetViewportCall,
    GetTargetCall,
    SetTargetCall,
    GetDepthCall,
    SetDepthCall,
    CreateVertexBufferCall,
    CreateIndexBufferCall,
    CreateCubeTextureCall,
    CreateVertexDeclarationCall,
    CreateVertexShaderCall,
    CreatePixelShaderCall,
    CreateQueryCall
  };

  // Takes over the caller's reference on device.
  explicit FaultDevice(IDirect3DDevice9* device) : inner(device) {}

  // One reference is held here until the last Release. Calls a test makes on it directly bypass
  // the faults, limits and call list.
  IDirect3DDevice9* inner;
  // Changes what the caps claim and nothing else: CreateTexture still accepts 100 x 60 unless
  // another field refuses or resizes it.
  bool pow2Only = false;
  // Turns the asked size into the size the texture gets.
  std::function<void(UINT& width, UINT& height)> textureSize;
  // Looked up at each call, so a test can add a fault, run one step and erase it again. A result
  // of D3D_OK counts as no fault; another success code is returned without running the call.
  std::map<Call, HRESULT> faults;           // calls that answer the result instead of running
  // Refuses single formats, so a caller that tries a list can succeed with a later one; a fault on
  // CreateDepthCall refuses them all.
  std::set<D3DFORMAT> failingDepthFormats;  // depth formats CreateDepthStencilSurface refuses
  // Looks at the states of the inner device and refuses a set-up with a failing answer.
  std::function<HRESULT(IDirect3DDevice9* inner)> validation;
  // Just the reported number: SetTexture still sends higher stages to the inner device.
  DWORD maxTextures = 0;  // the caps' MaxSimultaneousTextures (0: the recording device's)
  // Either side may break the limit: with 512, a 512 x 512 texture passes and a 513 x 1 one is
  // refused.
  UINT largestTexture = 0;  // CreateTexture refuses a wider or higher texture (0: any size)
  // Set either, and the device and its Direct3D object report the display format and refuse
  // textures of the unsupported formats (in CheckDeviceFormat and CreateTexture).
  D3DFORMAT displayFormat = D3DFMT_UNKNOWN;  // unknown: the recording device's
  // The check answers D3DERR_NOTAVAILABLE and the creation D3DERR_INVALIDCALL. Cube textures,
  // render targets and plain surfaces are not held to this set when created.
  std::set<D3DFORMAT> unsupportedFormats;
  // The caller gets D3D_OK, but GetRenderState goes on giving the value that the inner device had
  // before.
  std::set<D3DRENDERSTATETYPE> droppedRenderStates;  // accepted and never sent on
  // Runs before the state is sent on, so a callback that looks at the inner device sees the old
  // value. Dropped render states are told as well; sampler states are not.
  std::function<void()> onStateSet;                   // told of every render or stage state set
  // Answers GetData of every occlusion query made: the result and the samples counted (unset:
  // the recording device's answer, S_OK with no samples).
  std::function<HRESULT(DWORD& samples)> occlusionAnswer;

  // An occlusion query of the inner device whose data comes from occlusionAnswer.
  struct OcclusionQuery final : IDirect3DQuery9 {
    // Takes over the caller's reference on query and adds one on the device, so the device and its
    // occlusionAnswer last as long as the query.
    OcclusionQuery(FaultDevice* device, IDirect3DQuery9* query) : owner(device), inner(query) { owner->AddRef(); }
    FaultDevice* owner;
    IDirect3DQuery9* inner;
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID iid, void** object) override { return inner->QueryInterface(iid, object); }
    ULONG AddRef() override { return ++refs; }
    // The inner query goes before the owner, because the owner's Release may be its last and then
    // gives up the inner device too.
    ULONG Release() override {
      ULONG left = --refs;
      if (!left) {
        inner->Release();
        owner->Release();
        delete this;
      }
      return left;
    }
    // Gives the wrapping device rather than the inner one, so code that reaches the device through
    // a query still meets the faults. The caller owns the added reference.
    HRESULT GetDevice(IDirect3DDevice9** device) override {
      if (!device) return D3DERR_INVALIDCALL;
      owner->AddRef();
      *device = owner;
      return D3D_OK;
    }
    D3DQUERYTYPE GetType() override { return inner->GetType(); }
    DWORD GetDataSize() override { return inner->GetDataSize(); }
    HRESULT Issue(DWORD flags) override { return inner->Issue(flags); }
    // Asks the callback at every call and not the inner query, so a test can answer S_FALSE a few
    // times before the result is ready. The callback must stay set while wrapped queries are in
    // use.
    HRESULT GetData(void* data, DWORD size, DWORD) override {
      DWORD samples = 0;
      const HRESULT hr = owner->occlusionAnswer(samples);
      // Data is written for S_OK alone, so a pending or failed answer leaves the caller's buffer
      // as it was. At most the four bytes of the count are copied, fewer for a smaller buffer, and
      // size 0 just polls.
      if (hr == S_OK && data && size) std::memcpy(data, &samples, size < 4 ? size : 4);
      return hr;
    }
  };

  // The adapter behind a device with its own display: forwards to the recording one. It may
  // outlive the device (loaders keep the adapter), then it forwards everything.
  struct Adapter final : IDirect3D9 {
    // Takes over the caller's reference on d3d. The device is not counted here: it already holds
    // this adapter, and a reference each way would keep both alive for good.
    Adapter(FaultDevice* device, IDirect3D9* d3d) : owner(device), inner(d3d) {}
    FaultDevice* owner;  // null once the device is gone
    IDirect3D9* inner;
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID iid, void** object) override { return inner->QueryInterface(iid, object); }
    ULONG AddRef() override { return ++refs; }
    // Touches only the inner adapter: the owner may be gone by the time the last holder lets go.
    ULONG Release() override {
      ULONG left = --refs;
      if (!left) {
        inner->Release();
        delete this;
      }
      return left;
    }
    UINT GetAdapterCount() override { return inner->GetAdapterCount(); }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override {
      return inner->GetAdapterIdentifier(adapter, flags, identifier);
    }
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
      return inner->GetAdapterModeCount(adapter, format);
    }
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override {
      return inner->EnumAdapterModes(adapter, format, mode, out);
    }
    // Replaces the format alone; size and refresh rate stay those of the recording adapter. The
    // owner is read at each call, so a display format changed later shows through an adapter
    // handed out earlier.
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
      HRESULT hr = inner->GetAdapterDisplayMode(adapter, mode);
      if (SUCCEEDED(hr) && owner && owner->displayFormat != D3DFMT_UNKNOWN) mode->Format = owner->displayFormat;
      return hr;
    }
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                            BOOL windowed) override {
      return inner->CheckDeviceType(adapter, type, displayFormat, backBufferFormat, windowed);
    }
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override {
      // Refuses the format for each usage and resource type, before the inner adapter is asked.
      if (owner && owner->unsupportedFormats.count(format)) return D3DERR_NOTAVAILABLE;
      // The recording adapter knows only its own display formats.
      if (adapterFormat == D3DFMT_R5G6B5) adapterFormat = D3DFMT_X8R8G8B8;
      return inner->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, format);
    }
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) override {
      return inner->CheckDeviceMultiSampleType(adapter, type, format, windowed, multiSample, qualityLevels);
    }
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT target,
                                   D3DFORMAT depth) override {
      return inner->CheckDepthStencilMatch(adapter, type, adapterFormat, target, depth);
    }
    HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source, D3DFORMAT target) override {
      return inner->CheckDeviceFormatConversion(adapter, type, source, target);
    }
    // The limits pow2Only and maxTextures are not applied here; they show in the device's own
    // GetDeviceCaps.
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
      return inner->GetDeviceCaps(adapter, type, caps);
    }
    HMONITOR GetAdapterMonitor(UINT adapter) override { return inner->GetAdapterMonitor(adapter); }
    // The device made here comes from the inner adapter and is not wrapped, so none of the faults
    // apply to it.
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override {
      return inner->CreateDevice(adapter, type, focusWindow, behaviorFlags, params, device);
    }
  };
  // The device keeps one reference of its own, so repeated GetDirect3D calls hand out the same
  // object until the device goes.
  Adapter* adapter = nullptr;  // made on the first GetDirect3D with a display of its own

  // With recordCalls, the shader, texture and constant calls made, e.g. "SetTexture(1,tex)",
  // "SetVertexShaderConstantF(4,3)", "SetPixelShader(null)".
  bool recordCalls = false;
  // Grows in call order while recording is on; nothing here empties it, so a test clears it
  // between steps.
  std::vector<std::string> calls;
  // Callers record before they forward, so a call that the inner device then refuses is listed
  // too.
  void Record(const std::string& call) {
    if (recordCalls) calls.push_back(call);
  }
  // Reduces a pointer to set or unset, which keeps the list the same from run to run: a texture on
  // stage 1 is written as SetTexture(1,obj).
  static std::string Ptr(const void* p) { return p ? "obj" : "null"; }

  // D3D_OK is zero, so the callers' test of the result falls through when no fault is set. A fault
  // returns before the out parameters are touched.
  HRESULT Fault(Call c) const {
    auto f = faults.find(c);
    return f == faults.end() ? D3D_OK : f->second;
  }

  // Knows IUnknown alone and answers E_NOINTERFACE for other ids, with the out pointer cleared
  // first. It does not pass the request on, as that would hand out the inner device without its
  // faults.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Compares the ids byte by byte; a non-zero result means that they differ.
    if (std::memcmp(&iid, &IID_IUnknown, sizeof iid)) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // On the last reference the adapter is cut loose first, then the inner device is released, and
  // the object deletes itself last. The count is copied beforehand because the members are gone
  // after the delete.
  ULONG Release() override {
    ULONG left = --refs;
    if (!left) {
      if (adapter) {
        // A loader may still hold the adapter; with the owner cleared it forwards plainly instead
        // of reading a deleted device.
        adapter->owner = nullptr;
        adapter->Release();
      }
      // Kept in a static so that a test can read it after the device is gone: 0 means that no
      // reference to the inner device was left over.
      leftAtDestruction = inner->Release();
      delete this;
    }
    return left;
  }
  // The inner device's count after the last FaultDevice was destroyed.
  static inline ULONG leftAtDestruction = ~0u;

  // Changes the caller's copy after the inner device has filled it. The power-of-two bit is added
  // to the other texture caps, and a failed query is left alone.
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
    HRESULT hr = inner->GetDeviceCaps(caps);
    if (SUCCEEDED(hr) && pow2Only) caps->TextureCaps |= D3DPTEXTURECAPS_POW2;
    if (SUCCEEDED(hr) && maxTextures) caps->MaxSimultaneousTextures = maxTextures;
    return hr;
  }
  // The checks run in a fixed order: fault, size limit, format, then the resize. A fault therefore
  // hides the other refusals.
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override {
    if (HRESULT hr = Fault(CreateTextureCall)) return hr;
    // Compares the size asked for. The resize comes later, so textureSize may produce a texture
    // above the limit.
    if (largestTexture && (width > largestTexture || height > largestTexture)) return D3DERR_OUTOFVIDEOMEMORY;
    if (unsupportedFormats.count(format)) return D3DERR_INVALIDCALL;
    // Changes both numbers in place. The caller is not told, and learns the real size just by
    // asking the texture for its description.
    if (textureSize) textureSize(width, height);
    return inner->CreateTexture(width, height, levels, usage, format, pool, texture, shared);
  }
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared) override {
    if (HRESULT hr = Fault(CreateDepthCall)) return hr;
    // With D24S8 in the set, that format fails here while D16 goes on to the inner device.
    if (failingDepthFormats.count(format)) return D3DERR_NOTAVAILABLE;
    return inner->CreateDepthStencilSurface(width, height, format, multiSample, quality, discard, surface, shared);
  }
  // Fails as a whole or not at all; length and usage play no part in it. Index buffers have a
  // fault of their own, so a test can let the first succeed and the second fail.
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override {
    if (HRESULT hr = Fault(CreateVertexBufferCall)) return hr;
    return inner->CreateVertexBuffer(length, usage, fvf, pool, buffer, shared);
  }
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            HANDLE* shared) override {
    if (HRESULT hr = Fault(CreateIndexBufferCall)) return hr;
    return inner->CreateIndexBuffer(length, usage, format, pool, buffer, shared);
  }
  // Reading and setting the viewport fail separately, so a test can break the saving of the old
  // one or the change to the new one. Render targets and depth surfaces are split in the same way.
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override {
    if (HRESULT hr = Fault(GetViewportCall)) return hr;
    return inner->GetViewport(viewport);
  }
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override {
    if (HRESULT hr = Fault(SetViewportCall)) return hr;
    return inner->SetViewport(viewport);
  }
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override {
    if (HRESULT hr = Fault(GetTargetCall)) return hr;
    return inner->GetRenderTarget(index, surface);
  }
  // The fault covers every index, and the refused call leaves the inner device's target as it was.
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override {
    if (HRESULT hr = Fault(SetTargetCall)) return hr;
    return inner->SetRenderTarget(index, surface);
  }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override {
    if (HRESULT hr = Fault(GetDepthCall)) return hr;
    return inner->GetDepthStencilSurface(surface);
  }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override {
    if (HRESULT hr = Fault(SetDepthCall)) return hr;
    return inner->SetDepthStencilSurface(surface);
  }

  // Everything else as the recording device does it.
  HRESULT TestCooperativeLevel() override { return inner->TestCooperativeLevel(); }
  UINT GetAvailableTextureMem() override { return inner->GetAvailableTextureMem(); }
  HRESULT EvictManagedResources() override { return inner->EvictManagedResources(); }
  // Without a display of its own the device gives the recording adapter itself. Once a format is
  // set or refused, callers get the wrapper, whose answers then agree with GetDisplayMode and
  // CreateTexture.
  HRESULT GetDirect3D(struct IDirect3D9** d3d) override {
    if (displayFormat == D3DFMT_UNKNOWN && unsupportedFormats.empty()) return inner->GetDirect3D(d3d);
    if (!adapter) {
      IDirect3D9* own = nullptr;
      // The reference obtained here passes to the new adapter. On failure nothing is kept, so the
      // next call tries again.
      if (HRESULT hr = inner->GetDirect3D(&own); FAILED(hr)) return hr;
      adapter = new Adapter(this, own);
    }
    // One more reference for the caller; the first stays with the device.
    adapter->AddRef();
    *d3d = adapter;
    return D3D_OK;
  }
  // Gives the same format as the adapter's display mode, so both ways of asking agree.
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override {
    HRESULT hr = inner->GetDisplayMode(swapChain, mode);
    if (SUCCEEDED(hr) && displayFormat != D3DFMT_UNKNOWN) mode->Format = displayFormat;
    return hr;
  }
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* params) override {
    return inner->GetCreationParameters(params);
  }
  HRESULT SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9* bitmap) override {
    return inner->SetCursorProperties(hotX, hotY, bitmap);
  }
  void SetCursorPosition(int x, int y, DWORD flags) override { inner->SetCursorPosition(x, y, flags); }
  BOOL ShowCursor(BOOL show) override { return inner->ShowCursor(show); }
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** chain) override {
    return inner->CreateAdditionalSwapChain(params, chain);
  }
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** chain) override { return inner->GetSwapChain(index, chain); }
  UINT GetNumberOfSwapChains() override { return inner->GetNumberOfSwapChains(); }
  // The faults, limits and recorded calls here outlast a reset; just the inner device is reset.
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override { return inner->Reset(params); }
  HRESULT Present(const RECT* source, const RECT* dest, HWND destWindow, const void* dirtyRegion) override {
    return inner->Present(source, dest, destWindow, dirtyRegion);
  }
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override {
    return inner->GetBackBuffer(swapChain, index, type, surface);
  }
  HRESULT GetRasterStatus(UINT swapChain, void* status) override { return inner->GetRasterStatus(swapChain, status); }
  HRESULT SetDialogBoxMode(BOOL enable) override { return inner->SetDialogBoxMode(enable); }
  void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override {
    inner->SetGammaRamp(swapChain, flags, ramp);
  }
  void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override { inner->GetGammaRamp(swapChain, ramp); }
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, void** texture, HANDLE* shared) override {
    return inner->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, texture, shared);
  }
  // Has a fault of its own but ignores largestTexture, unsupportedFormats and textureSize, which
  // act on flat textures.
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, HANDLE* shared) override {
    if (HRESULT hr = Fault(CreateCubeTextureCall)) return hr;
    return inner->CreateCubeTexture(edge, levels, usage, format, pool, texture, shared);
  }
  // No fault exists for this call, so surfaces made this way succeed or fail as the recording
  // device decides.
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                             BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) override {
    return inner->CreateRenderTarget(width, height, format, multiSample, quality, lockable, surface, shared);
  }
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const POINT* destPoint) override {
    return inner->UpdateSurface(source, sourceRect, dest, destPoint);
  }
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override {
    return inner->UpdateTexture(source, dest);
  }
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override {
    return inner->GetRenderTargetData(renderTarget, dest);
  }
  HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) override {
    return inner->GetFrontBufferData(swapChain, dest);
  }
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect,
                      D3DTEXTUREFILTERTYPE filter) override {
    return inner->StretchRect(source, sourceRect, dest, destRect, filter);
  }
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override {
    return inner->ColorFill(surface, rect, color);
  }
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override {
    return inner->CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
  }
  HRESULT BeginScene() override { return inner->BeginScene(); }
  HRESULT EndScene() override { return inner->EndScene(); }
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override {
    return inner->Clear(count, rects, flags, color, z, stencil);
  }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
    return inner->SetTransform(state, matrix);
  }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override {
    return inner->GetTransform(state, matrix);
  }
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
    return inner->MultiplyTransform(state, matrix);
  }
  HRESULT SetMaterial(const D3DMATERIAL9* material) override { return inner->SetMaterial(material); }
  HRESULT GetMaterial(D3DMATERIAL9* material) override { return inner->GetMaterial(material); }
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override { return inner->SetLight(index, light); }
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override { return inner->GetLight(index, light); }
  HRESULT LightEnable(DWORD index, BOOL enable) override { return inner->LightEnable(index, enable); }
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override { return inner->GetLightEnable(index, enable); }
  HRESULT SetClipPlane(DWORD index, const float* plane) override { return inner->SetClipPlane(index, plane); }
  HRESULT GetClipPlane(DWORD index, float* plane) override { return inner->GetClipPlane(index, plane); }
  // The callback is told first, whether or not the state is then dropped.
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    if (onStateSet) onStateSet();
    return droppedRenderStates.count(state) ? D3D_OK : inner->SetRenderState(state, value);
  }
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
    return inner->GetRenderState(state, value);
  }
  HRESULT CreateStateBlock(DWORD type, void** block) override { return inner->CreateStateBlock(type, block); }
  // Clearing a stage is listed too, as SetTexture(0,null) for stage 0.
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
    Record("SetTexture(" + std::to_string(stage) + "," + Ptr(texture) + ")");
    return inner->SetTexture(stage, texture);
  }
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override {
    return inner->GetTexture(stage, texture);
  }
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {
    return inner->GetTextureStageState(stage, type, value);
  }
  // Shares the callback with render states, but no stage state can be dropped.
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    if (onStateSet) onStateSet();
    return inner->SetTextureStageState(stage, type, value);
  }
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override {
    return inner->GetSamplerState(sampler, type, value);
  }
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    return inner->SetSamplerState(sampler, type, value);
  }
  // A failing answer from the test is returned at once, with passes untouched. A success from it
  // does not decide the matter: the inner device is still asked.
  HRESULT ValidateDevice(DWORD* passes) override {
    if (validation) {
      // Gets the inner device, so it can read back the states actually sent on; a dropped render
      // state shows its old value there.
      HRESULT hr = validation(inner);
      if (FAILED(hr)) return hr;
    }
    return inner->ValidateDevice(passes);
  }
  HRESULT SetScissorRect(const RECT* rect) override { return inner->SetScissorRect(rect); }
  HRESULT GetScissorRect(RECT* rect) override { return inner->GetScissorRect(rect); }
  // A refusal here lets a test reach the caller's path for a missing declaration while shaders can
  // still be created.
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) override {
    if (HRESULT hr = Fault(CreateVertexDeclarationCall)) return hr;
    return inner->CreateVertexDeclaration(elements, decl);
  }
  // Listed together with the shader calls, so a test can check the order in which they are set.
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override {
    Record("SetVertexDeclaration(" + Ptr(decl) + ")");
    return inner->SetVertexDeclaration(decl);
  }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override {
    return inner->GetVertexDeclaration(decl);
  }
  HRESULT SetFVF(DWORD fvf) override { return inner->SetFVF(fvf); }
  HRESULT GetFVF(DWORD* fvf) override { return inner->GetFVF(fvf); }
  // Vertex and pixel shaders fail separately, so a test can leave a caller with one of the two.
  // The byte code is not looked at.
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override {
    if (HRESULT hr = Fault(CreateVertexShaderCall)) return hr;
    return inner->CreateVertexShader(function, shader);
  }
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override {
    Record("SetVertexShader(" + Ptr(shader) + ")");
    return inner->SetVertexShader(shader);
  }
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override { return inner->GetVertexShader(shader); }
  // Lists the first register and the number of registers, four floats each, but not the values:
  // three registers from 4 on become SetVertexShaderConstantF(4,3).
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
    Record("SetVertexShaderConstantF(" + std::to_string(start) + "," + std::to_string(count) + ")");
    return inner->SetVertexShaderConstantF(start, data, count);
  }
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override {
    return inner->GetVertexShaderConstantF(start, data, count);
  }
  // Integer and boolean constants are sent on without an entry in the list, for both shader kinds.
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override {
    return inner->SetVertexShaderConstantI(start, data, count);
  }
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override {
    return inner->GetVertexShaderConstantI(start, data, count);
  }
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override {
    return inner->SetVertexShaderConstantB(start, data, count);
  }
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override {
    return inner->GetVertexShaderConstantB(start, data, count);
  }
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
    return inner->SetStreamSource(stream, buffer, offset, stride);
  }
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override {
    return inner->GetStreamSource(stream, buffer, offset, stride);
  }
  HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override {
    return inner->SetStreamSourceFreq(stream, setting);
  }
  HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override {
    return inner->GetStreamSourceFreq(stream, setting);
  }
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override { return inner->SetIndices(buffer); }
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override { return inner->GetIndices(buffer); }
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override {
    if (HRESULT hr = Fault(CreatePixelShaderCall)) return hr;
    return inner->CreatePixelShader(function, shader);
  }
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override {
    Record("SetPixelShader(" + Ptr(shader) + ")");
    return inner->SetPixelShader(shader);
  }
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override { return inner->GetPixelShader(shader); }
  // Written like the vertex version but under its own name, so equal register ranges of the two
  // shader kinds stay apart in the list.
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
    Record("SetPixelShaderConstantF(" + std::to_string(start) + "," + std::to_string(count) + ")");
    return inner->SetPixelShaderConstantF(start, data, count);
  }
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override {
    return inner->GetPixelShaderConstantF(start, data, count);
  }
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override {
    return inner->SetPixelShaderConstantI(start, data, count);
  }
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override {
    return inner->GetPixelShaderConstantI(start, data, count);
  }
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override {
    return inner->SetPixelShaderConstantB(start, data, count);
  }
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override {
    return inner->GetPixelShaderConstantB(start, data, count);
  }
  // Draws are not listed, so the recorded calls alone do not show which settings belong to which
  // draw.
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
    return inner->DrawPrimitive(type, start, count);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices, UINT startIndex,
                               UINT count) override {
    return inner->DrawIndexedPrimitive(type, baseVertex, minIndex, numVertices, startIndex, count);
  }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride) override {
    return inner->DrawPrimitiveUP(type, count, vertices, stride);
  }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                 const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                 UINT stride) override {
    return inner->DrawIndexedPrimitiveUP(type, minIndex, numVertices, count, indices, indexFormat, vertices, stride);
  }
  // The fault refuses queries of every type, while occlusionAnswer concerns occlusion queries
  // alone.
  HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override {
    if (HRESULT hr = Fault(CreateQueryCall)) return hr;
    HRESULT hr = inner->CreateQuery(type, query);
    // A null query pointer merely asks whether the type is supported, so there is nothing to wrap.
    // The callback must be set before the query is made; queries made earlier stay the inner
    // device's own. The wrapper takes over the reference just returned.
    if (SUCCEEDED(hr) && query && *query && type == D3DQUERYTYPE_OCCLUSION && occlusionAnswer)
      *query = new OcclusionQuery(this, *query);
    return hr;
  }

private:
  // Private, so neither a local variable nor a delete from outside can bypass Release.
  ~FaultDevice() = default;
  // The first reference belongs to whoever made the device.
  ULONG refs = 1;
};
