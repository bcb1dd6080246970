#pragma once
// The desktop renderer of overlay mode: each frame packed into a YCbCr 4:2:2 overlay (UYVY, else
// YUY2) of DirectDraw, shown wherever the desktop has the colour key, so the wallpaper lies
// behind the icons and under every window. Main thread only.

#include "D3DApplication/DesktopRenderer.h"
#include "Platform/DDraw.h"

class OverlayRenderer : public DesktopRenderer {
public:
  OverlayRenderer() = default;
  ~OverlayRenderer() override = default;

  // Packs one frame (width x height X8R8G8B8, rows nPitch bytes apart) into the overlay's back
  // buffer and flips; surfaces lost meanwhile are restored and shown again with the stored key.
  // E_FAIL, showing nothing, when a surface cannot be restored or locked.
  HRESULT PresentFrame(const BYTE* pPixels, UINT nPitch) override;
  // Shows the overlay over the whole primary surface where the desktop has key; the result of
  // UpdateOverlay.
  HRESULT SetColorKey(COLORREF key) override;
  bool IsInitialized() override { return m_bInitialized; }
  void UseShaderOutput(bool bUse) override { m_bUseShaderOutput = bUse; }

  // Loads DirectDraw, makes the primary surface and a width x height overlay flip chain; each
  // failure is logged and returned.
  HRESULT InitDirectDraw(UINT nWidth, UINT nHeight);
  // Releases the DirectDraw object and its surfaces (the overlay hides).
  void ReleaseObjects();

  // Packs one row of count pixel pairs of X8R8G8B8 into 4:2:2 words of fourcc's byte order
  // ("UYVY": U Y0 V Y1, "YUY2": Y0 U Y1 V); with bShaderOutput the pixels are YCbCr already
  // (Y in red, Cr in green, Cb in blue), else they are converted on the processor.
  static void PackRow(const BYTE* pSource, BYTE* pDest, UINT nPairs, DWORD fourcc, bool bShaderOutput);

private:
  HRESULT CreateOverlay();

  bool m_bInitialized = false;
  bool m_bUseShaderOutput = false;  // the frames come through the conversion shader
  UINT m_nWidth = 0, m_nHeight = 0;
  IDirectDraw7* m_pDirectDraw = nullptr;
  IDirectDrawSurface7* m_pPrimary = nullptr;
  IDirectDrawSurface7* m_pOverlay = nullptr;     // front of the flip chain
  IDirectDrawSurface7* m_pBackBuffer = nullptr;  // of the chain: not released on its own
  COLORREF m_colorKey = 0;
  DWORD m_fourcc = 0;  // of the overlay that was made
};
