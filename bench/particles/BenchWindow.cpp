// The bench's window and device, apart from the engine's headers (X11's names clash with them).

#include "BenchDevice.h"

// A 1280 x 720 windowed device with depth on a mapped window of the default display; null
// without a display or a device.
IDirect3DDevice9* CreateBenchDevice(IDirect3D9* d3d) {
  Display* display = bench::OpenDisplay();
  if (!display) return nullptr;
  const Window window = bench::MapWindow(display, 1280, 720);
  return bench::CreateWindowedDevice(d3d, window, 1280, 720, true, D3DPRESENT_INTERVAL_IMMEDIATE);
}
