#pragma once
// The adapter object: one adapter per monitor of the monitor layer, in its order (the primary
// first), all in one group with adapter 0 as master, on the GL or recording back end.

#include "Backend.h"
#include "Platform/D3D9.h"
#include "Platform/D3D9Testing.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::d3d9 {

class Device;

struct Monitor {
  HMONITOR handle;     // null for a monitor the monitor layer does not know
  std::string device;  // its display device's name
  RECT rect;           // screen coordinates
  D3DDISPLAYMODE current;
  std::vector<D3DDISPLAYMODE> modes;  // in the display device's order
};

// The monitor layer's monitors with their display devices' current and listed modes; refresh
// rates as the display reports them, 0 when it has none.
std::vector<Monitor> DisplayMonitors();

class Adapter final : public IDirect3D9 {
 public:
  using BackendMaker = std::unique_ptr<Backend> (*)(Device&);
  // pciIds: those of the device behind the back end (0, 0 for none or a software renderer);
  // SetD3D9PciIds overrides them.
  Adapter(std::vector<Monitor> monitors, std::string renderer, PciIds pciIds, BackendMaker maker);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;
  UINT GetAdapterCount() override { return static_cast<UINT>(m_monitors.size()); }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
                                 D3DFORMAT depthFormat) override;
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return D3DERR_NOTAVAILABLE; }
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HMONITOR GetAdapterMonitor(UINT adapter) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

  const Monitor& MonitorOf(UINT adapter) const { return m_monitors[adapter < m_monitors.size() ? adapter : 0]; }
  // The screen's size: the union of the monitors.
  RECT Screen() const;
  static constexpr UINT kMaxSamples = 8;

 private:
  std::vector<D3DDISPLAYMODE> Modes(UINT adapter, D3DFORMAT format) const;
  ULONG m_refs = 1;
  std::vector<Monitor> m_monitors;
  std::string m_renderer;
  PciIds m_pciIds;
  BackendMaker m_maker;
  int m_shaderModel;
};

}  // namespace platform::d3d9
