#pragma once
// What shows the wallpaper's frames on the desktop when there is no composition: the overlay
// renderer, behind the desktop record of DesktopWallpaper.h.

#include "Platform/Win32.h"

class DesktopRenderer {
public:
  virtual ~DesktopRenderer() = default;
  // Shows one frame: width x height X8R8G8B8 pixels from pPixels, rows nPitch bytes apart.
  virtual HRESULT PresentFrame(const BYTE* pPixels, UINT nPitch) = 0;
  // Shows the frames wherever the desktop has colour key.
  virtual HRESULT SetColorKey(COLORREF key) = 0;
  // Whether set-up succeeded.
  virtual bool IsInitialized() = 0;
  // The frames come already converted to studio-range YCbCr (Y in red, Cr in green, Cb in blue).
  virtual void UseShaderOutput(bool bUse) = 0;
};
