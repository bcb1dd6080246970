#pragma once
// Display devices and their modes. Every monitor (Monitors.h) is one adapter device
// "\\.\DISPLAYn" (n from 1, in monitor order) attached to the desktop, with one monitor device
// "\\.\DISPLAYn\Monitor0" below it; the monitor's name and plug-and-play id come from its EDID
// when the output has one. Modes are those of the monitor's output, each at 32 bits per pixel,
// sorted by width, height and refresh rate; a refresh rate the display does not know is 0.

#include "Platform/Types.h"

#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001u
#define DISPLAY_DEVICE_MULTI_DRIVER 0x00000002u
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004u
#define DISPLAY_DEVICE_MIRRORING_DRIVER 0x00000008u
#define DISPLAY_DEVICE_VGA_COMPATIBLE 0x00000010u
#define DISPLAY_DEVICE_ACTIVE 0x00000001u
#define DISPLAY_DEVICE_ATTACHED 0x00000002u

#define ENUM_CURRENT_SETTINGS (static_cast<DWORD>(-1))
#define ENUM_REGISTRY_SETTINGS (static_cast<DWORD>(-2))

#define DM_POSITION 0x00000020u
#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFLAGS 0x00200000u
#define DM_DISPLAYFREQUENCY 0x00400000u

struct POINTL {
  LONG x;
  LONG y;
};

struct DISPLAY_DEVICEA {
  DWORD cb;
  CHAR DeviceName[32];
  CHAR DeviceString[128];
  DWORD StateFlags;
  CHAR DeviceID[128];
  CHAR DeviceKey[128];
};
using PDISPLAY_DEVICEA = DISPLAY_DEVICEA*;

struct DEVMODEA {
  BYTE dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  union {
    struct {
      short dmOrientation;
      short dmPaperSize;
      short dmPaperLength;
      short dmPaperWidth;
      short dmScale;
      short dmCopies;
      short dmDefaultSource;
      short dmPrintQuality;
    };
    struct {
      POINTL dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  BYTE dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
using LPDEVMODEA = DEVMODEA*;

// With device null, the index-th adapter device; with an adapter's name, its index-th monitor
// (only index 0 exists). cb must be at least the record's size up to DeviceKey. FALSE past the
// last one or for an unknown name.
BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA info, DWORD flags);
// The mode modeNum of the adapter (null: the primary one), or its current mode with its
// position for ENUM_CURRENT_SETTINGS / ENUM_REGISTRY_SETTINGS. FALSE past the last mode or
// for an unknown name.
BOOL EnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNum, LPDEVMODEA mode);
