#pragma once
// SystemParametersInfoA for the actions the system uses, with their Linux counterparts:
//   SPI_GETSCREENSAVEACTIVE / SPI_GETSCREENSAVETIMEOUT: the X screen saver's time-out (0: off);
//   SPI_GETSCREENSAVERRUNNING: a screen saver runs (the X screen saver is on, or a process of this
//     layer declared itself running with SPI_SETSCREENSAVERRUNNING; the declaration ends with
//     that process's display connection);
//   SPI_GETPOWEROFFACTIVE / SPI_GETPOWEROFFTIMEOUT: the DPMS off time-out (0 without DPMS);
//   SPI_GETDESKWALLPAPER / SPI_SETDESKWALLPAPER: "WallPaper" under HKEY_CURRENT_USER\Control
//     Panel\Desktop in the layer's registry; setting it with SPIF_SENDCHANGE sends
//     WM_SETTINGCHANGE (wParam SPI_SETDESKWALLPAPER) to this process's top-level and desktop windows.
// Any other action: FALSE with ERROR_INVALID_PARAMETER.

#include "Platform/Types.h"

#define SPI_GETSCREENSAVETIMEOUT 0x000Eu
#define SPI_GETSCREENSAVEACTIVE 0x0010u
#define SPI_SETDESKWALLPAPER 0x0014u
#define SPI_GETPOWEROFFTIMEOUT 0x0050u
#define SPI_GETPOWEROFFACTIVE 0x0054u
#define SPI_SETSCREENSAVERRUNNING 0x0061u
#define SPI_GETSCREENSAVERRUNNING 0x0072u
#define SPI_GETDESKWALLPAPER 0x0073u

#define SPIF_UPDATEINIFILE 0x0001u
#define SPIF_SENDCHANGE 0x0002u
#define SPIF_SENDWININICHANGE 0x0002u

// Reads or sets one system parameter (see above); TRUE on success.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);
