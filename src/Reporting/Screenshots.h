#pragma once
// Screenshots: the front buffer of a monitor's head saved as JPEG.

#include <string>

#include "Platform/D3D9.h"

// Saves the front buffer of the head (the adapter's swap chain when bMultiMonitor, else swap
// chain 0) at the adapter's display-mode size to path, or to NextScreenshotPath(prefix) when
// path is null. 0; failures throw std::invalid_argument (no device) or std::runtime_error.
int SaveScreenshot(UINT nMonitor, bool bMultiMonitor, IDirect3DDevice9* pDevice, const char* prefix,
                   const char* path);

// The first free "<pictures>\<prefix> Screenshot NN.jpg" (01 to 999; 999 once all are taken).
std::string NextScreenshotPath(const char* prefix);
