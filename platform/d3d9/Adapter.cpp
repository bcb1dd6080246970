/*
 * Answers a program's questions about the displays and what this Direct3D 9 layer can do on them,
 * and creates its devices. The monitor list is taken once and handed to the constructor, which
 * also fixes the PCI ids and shader model from overrides, environment and defaults, so overrides
 * must be set before the adapter is made. The checks validate the adapter index and then compare
 * formats through FindFormat. CreateDevice builds a Device that holds a reference to the adapter,
 * and GetDeviceCaps also tells that device which shader version it accepts.
 */
#include "Adapter.h"

#include "Device.h"
#include "Platform/DisplayDevices.h"
#include "Platform/Monitors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::d3d9 {
namespace {

// Negative means no override, so 0 stays free to ask for no shaders at all.
int g_shaderModel = -1;
// Kept apart from the ids so that an override of 0, 0 still counts as one.
bool g_bPciIdsSet = false;
PciIds g_pciIds;

// The override of SetD3D9PciIds, else of $FELLBROOK_D3D9_PCI_IDS, else the back end's ids.
PciIds ReportedPciIds(PciIds own) {
  // An explicit override wins over the environment, which is then not even read.
  if (g_bPciIdsSet) return g_pciIds;
  const char* env = std::getenv("FELLBROOK_D3D9_PCI_IDS");
  unsigned vendor = 0, device = 0;
  // Both numbers must parse. "10de:1c82" gives {0x10de, 0x1c82}, while "10de" alone converts one
  // field and falls through to the back end's ids.
  if (env && std::sscanf(env, "%x:%x", &vendor, &device) == 2) return {vendor, device};
  return own;
}

// The hex number a sysfs attribute file holds ("0x10de"); 0 when unreadable.
DWORD ReadHexAttribute(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  unsigned value = 0;
  // An empty or non-numeric file reads like a missing one, so callers have one failure value to
  // test.
  if (std::fscanf(f, "%x", &value) != 1) value = 0;
  std::fclose(f);
  return value;
}

// The override comes first, then the environment, then model 3. atoi turns text that is no number
// into 0, which GetDeviceCaps reports as no shader support.
int ShaderModel() {
  if (g_shaderModel >= 0) return g_shaderModel;
  const char* env = std::getenv("FELLBROOK_D3D9_SHADER_MODEL");
  return env ? std::atoi(env) : 3;
}

// The one 32-bit and one 16-bit format a display mode can have here. ModeOf yields just these two,
// so the mode lists and the format checks agree.
bool IsDisplayFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5; }

// Any depth other than 16 becomes X8R8G8B8, so a caller listing modes must first drop depths such
// as 8, which would otherwise pass for 32-bit ones.
D3DDISPLAYMODE ModeOf(const DEVMODEA& m) {
  return {m.dmPelsWidth, m.dmPelsHeight, m.dmDisplayFrequency, m.dmBitsPerPel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8};
}

// Enumeration callback; list carries the address of the vector to fill. It returns TRUE even when
// a query fails, because FALSE would end the enumeration and lose the monitors after this one. The
// failing monitor itself is left out.
BOOL CALLBACK AddMonitor(HMONITOR handle, HDC, LPRECT, LPARAM list) {
  MONITORINFOEXA info{};
  // The size tells GetMonitorInfoA that this is the extended structure, the one with szDevice; a
  // zero size makes the call fail.
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(handle, &info)) return TRUE;
  Monitor m{handle, info.szDevice, info.rcMonitor, {}, {}};
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  if (!EnumDisplaySettingsA(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) return TRUE;
  m.current = ModeOf(mode);
  // Mode indices run from 0 until the first one the display device does not have. The same
  // structure is reused, as current was already taken from it.
  for (DWORD i = 0; EnumDisplaySettingsA(info.szDevice, i, &mode); ++i)
    if (mode.dmBitsPerPel == 16 || mode.dmBitsPerPel == 32) m.modes.push_back(ModeOf(mode));
  reinterpret_cast<std::vector<Monitor>*>(list)->push_back(std::move(m));
  return TRUE;
}

}  // namespace

// EnumDisplayMonitors calls back before it returns, so passing the address of a local vector is
// enough.
std::vector<Monitor> DisplayMonitors() {
  std::vector<Monitor> monitors;
  EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

// The ids and the shader model are settled here, so a later change of an override reaches adapters
// made afterwards and leaves this one as it is.
Adapter::Adapter(std::vector<Monitor> monitors, std::string renderer, PciIds pciIds, BackendMaker maker)
    : m_monitors(std::move(monitors)), m_renderer(std::move(renderer)), m_pciIds(ReportedPciIds(pciIds)), m_maker(maker),
      m_shaderModel(ShaderModel()) {}

HRESULT Adapter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // memcmp is nonzero when the ids differ, so this line is the refusal; out is already null by
  // then.
  if (std::memcmp(&iid, &IID_IUnknown, sizeof iid)) return E_NOINTERFACE;
  *out = static_cast<IDirect3D9*>(this);
  AddRef();
  return S_OK;
}

// The count starts at 1 for the creator. Each Device adds one in its constructor and drops it last
// in its destructor, so the adapter outlives its devices.
ULONG Adapter::Release() {
  ULONG left = --m_refs;
  if (!left) delete this;
  return left;
}

// Needs at least one monitor, since the first seeds the result. The union is a bounding box: 1920
// x 1080 at (0, 0) with 1280 x 1024 at (-1280, 0) gives {-1280, 0, 1920, 1080}, including the
// strip below the smaller one that no monitor shows.
RECT Adapter::Screen() const {
  RECT r = m_monitors[0].rect;
  for (const Monitor& m : m_monitors) {
    r.left = std::min(r.left, m.rect.left);
    r.top = std::min(r.top, m.rect.top);
    r.right = std::max(r.right, m.rect.right);
    r.bottom = std::max(r.bottom, m.rect.bottom);
  }
  return r;
}

HRESULT Adapter::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) {
  if (adapter >= m_monitors.size() || !id) return D3DERR_INVALIDCALL;
  // Fields not set below, such as the driver version, read as 0.
  std::memset(id, 0, sizeof *id);
  std::snprintf(id->Driver, sizeof id->Driver, "%s", "OpenGL 3.3 core");
  // snprintf cuts a long name to the field and still ends it with a null.
  std::snprintf(id->Description, sizeof id->Description, "%s", m_renderer.c_str());
  std::snprintf(id->DeviceName, sizeof id->DeviceName, "%s", m_monitors[adapter].device.c_str());
  id->VendorId = m_pciIds.vendorId;
  id->DeviceId = m_pciIds.deviceId;
  // Differs per adapter, so programs that compare identifiers can tell the monitors apart: adapter
  // 0 gets 0x4642, adapter 1 gets 0x4643.
  id->DeviceIdentifier.Data1 = 0x4642 + adapter;
  id->WHQLLevel = 1;
  return D3D_OK;
}

// Shared by the mode count and the enumeration so that both see the same list. A bad adapter or a
// format no display mode has gives an empty list, hence a count of 0 and no valid index.
std::vector<D3DDISPLAYMODE> Adapter::Modes(UINT adapter, D3DFORMAT format) const {
  std::vector<D3DDISPLAYMODE> modes;
  if (adapter >= m_monitors.size() || !IsDisplayFormat(format)) return modes;
  // Only the formats the display really shows: a size offered in a format it has no mode of would
  // be listed twice in every mode list, once for a mode that does not exist.
  for (const D3DDISPLAYMODE& m : m_monitors[adapter].modes)
    if (m.Format == format) modes.push_back(m);
  return modes;
}

UINT Adapter::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  return static_cast<UINT>(Modes(adapter, format).size());
}

// The index counts modes of this format alone. With listed modes of 32, 16 and 32 bits, index 1 in
// X8R8G8B8 is the third listed mode.
HRESULT Adapter::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  auto modes = Modes(adapter, format);
  if (!out || mode >= modes.size()) return D3DERR_INVALIDCALL;
  *out = modes[mode];
  return D3D_OK;
}

HRESULT Adapter::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (adapter >= m_monitors.size() || !mode) return D3DERR_INVALIDCALL;
  // The mode now, which may have changed since this object was made.
  DEVMODEA now{};
  now.dmSize = sizeof now;
  *mode = EnumDisplaySettingsA(m_monitors[adapter].device.c_str(), ENUM_CURRENT_SETTINGS, &now)
              ? ModeOf(now)
              : m_monitors[adapter].current;
  return D3D_OK;
}

// Decides which back buffer goes with which display format. Full screen wants the same format, or
// A8R8G8B8 on an X8R8G8B8 display; a window may take any of the three listed formats, so A8R8G8B8
// on an R5G6B5 display passes windowed and fails full screen.
HRESULT Adapter::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back, BOOL windowed) {
  if (adapter >= m_monitors.size() || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  if (!IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
  // An unknown back buffer format is allowed in a window; MakeChains then chooses X8R8G8B8.
  if (back == D3DFMT_UNKNOWN && windowed) return D3D_OK;
  bool ok = back == display || (back == D3DFMT_A8R8G8B8 && display == D3DFMT_X8R8G8B8) ||
            (windowed && (back == D3DFMT_A8R8G8B8 || back == D3DFMT_X8R8G8B8 || back == D3DFMT_R5G6B5));
  return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Refuses step by step: bad arguments give D3DERR_INVALIDCALL, an unsupported combination
// D3DERR_NOTAVAILABLE. Whatever passes each test is supported.
HRESULT Adapter::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                   D3DRESOURCETYPE rtype, D3DFORMAT format) {
  if (adapter >= m_monitors.size() || type != D3DDEVTYPE_HAL || !IsDisplayFormat(adapterFormat))
    return D3DERR_INVALIDCALL;
  const FormatInfo* f = FindFormat(format);
  if (!f) return D3DERR_NOTAVAILABLE;
  // Depth formats work as surfaces and 2D textures but not as cube maps, which CreateCubeTexture
  // refuses too.
  if ((usage & D3DUSAGE_DEPTHSTENCIL) && (!f->depth || rtype == D3DRTYPE_CUBETEXTURE)) return D3DERR_NOTAVAILABLE;
  // A depth format asked for without depth usage is refused, matching the pairing CreateTexture
  // insists on.
  if (!(usage & D3DUSAGE_DEPTHSTENCIL) && f->depth) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_RENDERTARGET) && !f->renderable) return D3DERR_NOTAVAILABLE;
  if (usage & (D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_DMAP)) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_SRGBREAD) || (usage & D3DUSAGE_QUERY_SRGBWRITE)) return D3DERR_NOTAVAILABLE;
  // Generated mip levels need a format that can be rendered to, which block-compressed ones are
  // not.
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && (f->compressed || !f->renderable)) return D3DERR_NOTAVAILABLE;
  if (rtype == D3DRTYPE_VOLUMETEXTURE || rtype == D3DRTYPE_VOLUME) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Adapter::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                            D3DMULTISAMPLE_TYPE ms, DWORD* quality) {
  if (adapter >= m_monitors.size() || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  const FormatInfo* f = FindFormat(format);
  bool ok = f && (f->renderable || f->depth) &&
            (ms == D3DMULTISAMPLE_NONE || ms == D3DMULTISAMPLE_NONMASKABLE || ms == D3DMULTISAMPLE_2_SAMPLES ||
             ms == D3DMULTISAMPLE_4_SAMPLES || ms == D3DMULTISAMPLE_8_SAMPLES);
  // The level count is written on refusal too, as 0. A non-maskable type has 4 levels, so
  // qualities 0 to 3; the others have 1.
  if (quality) *quality = ok ? (ms == D3DMULTISAMPLE_NONMASKABLE ? 4 : 1) : 0;
  return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Any renderable format goes with any depth format; there is no rule about equal bit depths.
HRESULT Adapter::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT target,
                                        D3DFORMAT depth) {
  if (adapter >= m_monitors.size() || type != D3DDEVTYPE_HAL || !IsDisplayFormat(adapterFormat))
    return D3DERR_INVALIDCALL;
  const FormatInfo *t = FindFormat(target), *d = FindFormat(depth);
  return t && t->renderable && d && d->depth ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Adapter::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* c) {
  if (adapter >= m_monitors.size() || type != D3DDEVTYPE_HAL || !c) return D3DERR_INVALIDCALL;
  // Everything not assigned below stays 0, which a program reads as unsupported. A new feature
  // therefore has to be announced here as well as implemented.
  std::memset(c, 0, sizeof *c);
  c->DeviceType = D3DDEVTYPE_HAL;
  c->AdapterOrdinal = adapter;
  c->Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_DYNAMICTEXTURES;
  c->Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD;
  c->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  c->CursorCaps = D3DCURSORCAPS_COLOR;
  c->DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
               D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2EX |
               D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  c->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                         D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_SEPARATEALPHABLEND;
  c->RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_DEPTHBIAS |
                  D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_MIPMAPLODBIAS;
  c->ZCmpCaps = c->AlphaCmpCaps = D3DPCMPCAPS_ALL;
  c->SrcBlendCaps = c->DestBlendCaps = D3DPBLENDCAPS_ALL;
  c->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
  c->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_CUBEMAP |
                   D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_PROJECTED;
  c->TextureFilterCaps = c->CubeTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                                    D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                                                    D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  c->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                             D3DPTFILTERCAPS_MAGFLINEAR;
  c->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                          D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV |
                          D3DPTADDRESSCAPS_MIRRORONCE;
  c->LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP;
  c->MaxTextureWidth = c->MaxTextureHeight = 8192;
  c->MaxTextureRepeat = 8192;
  c->MaxTextureAspectRatio = 8192;
  c->MaxAnisotropy = 1;
  c->MaxVertexW = 1e10f;
  c->GuardBandLeft = c->GuardBandTop = -32768.f;
  c->GuardBandRight = c->GuardBandBottom = 32768.f;
  c->StencilCaps = D3DSTENCILCAPS_KEEP | D3DSTENCILCAPS_ZERO | D3DSTENCILCAPS_REPLACE | D3DSTENCILCAPS_INCRSAT |
                   D3DSTENCILCAPS_DECRSAT | D3DSTENCILCAPS_INVERT | D3DSTENCILCAPS_INCR | D3DSTENCILCAPS_DECR;
  // The low bits hold the number of texture coordinate sets, here 8; the flag is added above them.
  c->FVFCaps = 8 | D3DFVFCAPS_DONOTSTRIPELEMENTS;
  // The texture stages offered today; the rest of the fixed-function pipeline follows.
  c->TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 | D3DTEXOPCAPS_MODULATE;
  c->MaxTextureBlendStages = 8;
  c->MaxSimultaneousTextures = 8;
  c->MaxActiveLights = 8;
  c->MaxUserClipPlanes = 6;
  c->MaxPointSize = 256.f;
  c->MaxPrimitiveCount = 0xFFFFFF;
  c->MaxVertexIndex = 0xFFFFFF;
  c->MaxStreams = 16;
  c->MaxStreamStride = 2048;
  // Model 0 leaves the versions and constant counts at 0, so programs fall back to fixed function.
  // Model 3 gives 0xFFFE0300 for vertex and 0xFFFF0300 for pixel shaders, the limits Device passes
  // on when it reads a shader.
  int sm = m_shaderModel;
  c->VertexShaderVersion = sm > 0 ? D3DVS_VERSION(sm, 0) : 0;
  c->PixelShaderVersion = sm > 0 ? D3DPS_VERSION(sm, 0) : 0;
  c->MaxVertexShaderConst = sm > 0 ? 256 : 0;
  c->PixelShader1xMaxValue = sm > 0 ? 65504.f : 0.f;
  c->DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
                D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
  c->MasterAdapterOrdinal = 0;
  c->AdapterOrdinalInGroup = adapter;
  // Only the group's master gives the group's size: with three monitors the adapters answer 3, 0
  // and 0.
  c->NumberOfAdaptersInGroup = adapter == 0 ? static_cast<UINT>(m_monitors.size()) : 0;
  c->DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N | D3DDTCAPS_USHORT2N |
                 D3DDTCAPS_USHORT4N | D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
  c->NumSimultaneousRTs = 4;
  if (sm >= 2) {
    // In order: capability bits, dynamic flow control depth, temporary registers, static flow
    // control depth; the pixel set adds the instruction slots.
    c->VS20Caps = {1, 24, 32, 4};
    c->PS20Caps = {0x1F, 24, 32, 4, 512};
  }
  if (sm >= 3) {
    c->MaxVShaderInstructionsExecuted = c->MaxPShaderInstructionsExecuted = 65535;
    c->MaxVertexShader30InstructionSlots = c->MaxPixelShader30InstructionSlots = 32768;
  }
  return D3D_OK;
}

HMONITOR Adapter::GetAdapterMonitor(UINT adapter) {
  return adapter < m_monitors.size() ? m_monitors[adapter].handle : nullptr;
}

// Builds the device, initialises it and copies the completed parameters back. For an adapter group
// device params must point to one entry per monitor, in adapter order; otherwise one entry is
// read.
HRESULT Adapter::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior,
                              D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** out) {
  if (!out || !params) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (adapter >= m_monitors.size() || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  UINT count = 1;
  if (behavior & D3DCREATE_ADAPTERGROUP_DEVICE) {
    // A group device drives every head, so it starts from the master adapter and in full screen.
    if (adapter != 0 || params->Windowed) return D3DERR_INVALIDCALL;
    count = static_cast<UINT>(m_monitors.size());
  }
  // Without a focus window the device window has to be given, as MakeChains falls back from one to
  // the other.
  if (!focus && !params->hDeviceWindow) return D3DERR_INVALIDCALL;
  auto* device = new Device(this, adapter, focus, behavior, m_maker);
  HRESULT hr = device->Init(params, count);
  if (FAILED(hr)) {
    // A failed Init may leave some chains behind; releasing the device runs the destructor, which
    // drops them.
    device->Release();
    return hr;
  }
  // The caller sees the values really used, for example a width of 0 replaced by the monitor's
  // 1920.
  for (UINT i = 0; i < count; ++i) params[i] = device->m_chains[i]->params;
  *out = device;
  return D3D_OK;
}

}  // namespace platform::d3d9

namespace platform {

// A negative value returns the choice to the environment or the default.
void SetD3D9ShaderModel(int major) { d3d9::g_shaderModel = major; }

void SetD3D9PciIds(DWORD vendorId, DWORD deviceId) {
  d3d9::g_bPciIdsSet = true;
  d3d9::g_pciIds = {vendorId, deviceId};
}

// Clearing the flag is enough, because the stored ids are read only while it is set.
void ClearD3D9PciIds() { d3d9::g_bPciIdsSet = false; }

// Finds the ids through sysfs: "/dev/dri/renderD128" under "/sys/class/drm" reads
// /sys/class/drm/renderD128/device/vendor and its neighbour device. A node without a slash is
// taken whole, since npos + 1 is 0.
PciIds DrmDevicePciIds(const std::string& drmClassFolder, const std::string& deviceNode) {
  const std::string name = deviceNode.substr(deviceNode.find_last_of('/') + 1);
  // These names would point at the class folder or its parent instead of a device in it.
  if (name.empty() || name == "." || name == "..") return {};
  const std::string device = drmClassFolder + "/" + name + "/device/";
  const PciIds ids{d3d9::ReadHexAttribute(device + "vendor"), d3d9::ReadHexAttribute(device + "device")};
  // Without a vendor the device id means nothing, so the pair is returned whole or as 0, 0.
  return ids.vendorId ? ids : PciIds{};
}

// The cast yields null for a null pointer or another implementation's device, and the call then
// does nothing.
void SimulateDeviceLoss(IDirect3DDevice9* device) {
  if (auto* d = dynamic_cast<d3d9::Device*>(device)) d->SimulateLoss();
}

}  // namespace platform
