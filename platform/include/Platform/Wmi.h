#pragma once
// The hardware facts the system reads from WMI (the classes Win32_VideoController and
// WmiMonitorID) and from DirectDraw's video-memory query, answered from /sys, /proc/meminfo, the
// GL renderer and the monitor layer. There is one video controller per display device
// \\.\DISPLAYn (DisplayDevices.h) and one monitor id per monitor, in monitor order.
//
// Video memory of a display device: a software GL renderer (llvmpipe, softpipe) draws in system
// memory and gets half of MemTotal. Otherwise it is the DRM card with a connector named as the
// monitor's output (else the first card that tells a size): its device/mem_info_vram_total, else
// its largest PCI memory region (device/resource). 0 when none of these is known. 4 GB and more
// read as 0xFFF00000.
//
// Test root: when $QUILLMERE_HARDWARE_ROOT names a directory, its sys/ and proc/ are read in
// place of /sys and /proc.

#include "Platform/Types.h"

#include <string>
#include <vector>

#define DDSCAPS_VIDEOMEMORY 0x00004000u

namespace platform {

struct VideoController {
  std::string PNPDeviceID;  // the display device's DeviceID
  DWORD AdapterRAM = 0;     // bytes, 0: unknown
};

struct MonitorID {
  std::string InstanceName;      // "DISPLAY\<pnp id>\<n>_0", n the monitor's number from 0
  std::string UserFriendlyName;  // the monitor layer's name: the EDID's, else the output's
};

// The instances of Win32_VideoController.
std::vector<VideoController> VideoControllers();
// The instances of WmiMonitorID.
std::vector<MonitorID> MonitorIDs();
// DirectDraw's total video memory of the primary display device for DDSCAPS_VIDEOMEMORY: S_OK
// with the size, E_FAIL with 0 when it is unknown, E_INVALIDARG for other caps or a null total.
HRESULT GetAvailableVidMem(DWORD caps, DWORD* total);

}  // namespace platform
