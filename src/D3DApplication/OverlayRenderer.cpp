/*
 * Converts 32-bit frames to packed 4:2:2 video words and shows them through a DirectDraw overlay.
 * InitDirectDraw has to succeed first: it makes the primary surface, and CreateOverlay then
 * settles the pixel format and fetches the back buffer. SetColorKey makes the overlay visible, and
 * PresentFrame packs into the back buffer row by row and flips. The stored key lets PresentFrame
 * show the overlay again after lost surfaces are restored. ReleaseObjects returns the object to
 * its state before set-up.
 */
#include "D3DApplication/OverlayRenderer.h"

#include "Graphics/Texels.h"
#include "Platform/Win32.h"
#include "Utils/Log.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr DWORD kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// The weights are fractions of 128 (r >> 2 stands for 32/128), each term rounded down. Black gives
// 16 and white 63 + 129 + 25 + 16 = 233, so the result fits a byte without clamping.
inline int Luma(int r, int g, int b) { return (r >> 2) + ((65 * g) >> 7) + ((13 * b) >> 7) + 16; }
// Both colour differences centre on 128 and stay within 18 to 239 for byte inputs. White gives 128
// + 111 - 37 - 73 = 129 here.
inline int BlueDifference(int r, int g, int b) { return 128 + ((56 * b) >> 7) - ((19 * r) >> 7) - ((37 * g) >> 7); }
inline int RedDifference(int r, int g, int b) { return 128 + ((56 * r) >> 7) - ((47 * g) >> 7) - ((9 * b) >> 7); }

// One 32-bit word of the four bytes at their places (the word's bytes in memory order).
template <int Y0, int U, int Y1, int V>
inline uint32_t Word(uint32_t y0, uint32_t u, uint32_t y1, uint32_t v) {
  // Each argument must be at most 255 or it would spill into its neighbour's byte. With y0 = 0x10,
  // u = 0x80, y1 = 0x20 and v = 0x80, the YUY2 places give 0x80208010 and the UYVY places
  // 0x20801080.
  return y0 << (8 * Y0) | u << (8 * U) | y1 << (8 * Y1) | v << (8 * V);
}

// Packs two pixels (8 bytes) into one 4-byte word per step. The byte places are template
// arguments, so the format is settled once per row and not per pixel.
template <int Y0, int U, int Y1, int V>
void Pack(const BYTE* pSource, BYTE* pDest, UINT nPairs, bool bShaderOutput) {
  // Pixels as 32-bit words: blue in the low byte, then green and red.
  const BYTE* s = pSource;
  BYTE* d = pDest;
  if (bShaderOutput) {
    for (UINT i = 0; i < nPairs; ++i, s += 8, d += 4) {
      uint32_t p0, p1;
      std::memcpy(&p0, s, 4);
      std::memcpy(&p1, s + 4, 4);
      // The channels already hold the video components here: red is each pixel's own luma, while
      // blue and green are averaged over the pair because it shares one U and one V.
      const uint32_t w = Word<Y0, U, Y1, V>((p0 >> 16) & 255, ((p0 & 255) + (p1 & 255)) / 2, (p1 >> 16) & 255,
                                            (((p0 >> 8) & 255) + ((p1 >> 8) & 255)) / 2);
      std::memcpy(d, &w, 4);
    }
    return;
  }
  for (UINT i = 0; i < nPairs; ++i, s += 8, d += 4) {
    const int b0 = s[0], g0 = s[1], r0 = s[2], b1 = s[4], g1 = s[5], r1 = s[6];
    // Luma is kept per pixel and chroma is averaged. A pure red pixel beside a black one gives Y0
    // = 79, Y1 = 16, U = (91 + 128) >> 1 = 109 and V = (239 + 128) >> 1 = 183.
    const uint32_t w = Word<Y0, U, Y1, V>(
        static_cast<uint32_t>(Luma(r0, g0, b0)) & 255,
        static_cast<uint32_t>((BlueDifference(r0, g0, b0) + BlueDifference(r1, g1, b1)) >> 1) & 255,
        static_cast<uint32_t>(Luma(r1, g1, b1)) & 255,
        static_cast<uint32_t>((RedDifference(r0, g0, b0) + RedDifference(r1, g1, b1)) >> 1) & 255);
    std::memcpy(d, &w, 4);
  }
}

}  // namespace

void OverlayRenderer::PackRow(const BYTE* pSource, BYTE* pDest, UINT nPairs, DWORD fourcc, bool bShaderOutput) {
  // Each format in its own byte order: YUY2 read as UYVY would swap luma and chroma.
  if (fourcc == kYuy2)
    Pack<0, 1, 2, 3>(pSource, pDest, nPairs, bShaderOutput);
  else
    Pack<1, 0, 3, 2>(pSource, pDest, nPairs, bShaderOutput);
}

HRESULT OverlayRenderer::InitDirectDraw(UINT nWidth, UINT nHeight) {
  CLogFile& log = GetMainLog();
  CLog::Print(log, "Initializing overlay desktop renderer.\n");
  m_nWidth = nWidth;
  m_nHeight = nHeight;
  // The flag stays false until the overlay exists too, so PresentFrame refuses to draw after a
  // partial set-up. Objects made before a failure remain in the members, where ReleaseObjects
  // finds them.
  m_bInitialized = false;

  HMODULE hDirectDraw = LoadLibraryA("DDRAW.DLL");
  if (!hDirectDraw) {
    CLog::Print(log, "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
    return E_FAIL;
  }
  auto pfnCreate = reinterpret_cast<LPDIRECTDRAWCREATEEX>(GetProcAddress(hDirectDraw, "DirectDrawCreateEx"));
  if (!pfnCreate) {
    CLog::Print(log, "Error failed to load function DirectDrawCreateEx from dll.\n");
    return E_FAIL;
  }
  HRESULT hr = pfnCreate(nullptr, reinterpret_cast<void**>(&m_pDirectDraw), IID_IDirectDraw7, nullptr);
  if (FAILED(hr)) {
    CLog::Print(log, "Error failed to creat IID_IDirectDraw7.\n");
    return hr;
  }
  // The normal level leaves the desktop and other programs in use of the screen; no exclusive mode
  // is taken.
  if (FAILED(hr = m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL))) {
    CLog::Print(log, "Error failed to set cooperative level to DDSCL_NORMAL.\n");
    return hr;
  }
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  if (FAILED(hr = m_pDirectDraw->CreateSurface(&desc, &m_pPrimary, nullptr))) {
    CLog::Print(log, "Failed to creat surface.\n");
    return hr;
  }
  DirectDrawPixelLayout layout{};
  if (FAILED(hr = ReadDirectDrawPixelLayout(m_pPrimary, layout))) {
    CLog::Print(log, "Failed to get pixel format from surface.\n");
    return hr;
  }
  CLog::Print(log, "Direct draw initialized correctly.\n");
  if (FAILED(hr = CreateOverlay())) return hr;
  CLog::Print(log, "Overlay initialized correctly.\n");
  m_bInitialized = true;
  return S_OK;
}

HRESULT OverlayRenderer::CreateOverlay() {
  CLogFile& log = GetMainLog();
  DDCAPS caps{};
  caps.dwSize = sizeof caps;
  HRESULT hr = m_pDirectDraw->GetCaps(&caps, nullptr);
  if (FAILED(hr)) {
    CLog::Print(log, "Failed to get overlay caps.\n");
    return hr;
  }
  // Stretching is required because the frame is shown over the whole primary surface, whatever its
  // size, and the destination key because it decides where the desktop lets the overlay show.
  const bool bOverlay = (caps.dwCaps & DDCAPS_OVERLAY) != 0, bStretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0,
             bDestKey = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;
  if (!bOverlay || !bStretch || !bDestKey) {
    CLog::Print(log, "Bad overlay caps.\n");
    CLog::Print(log, "Overlay.Enabled (%s).\n", bOverlay ? "true" : "false");
    CLog::Print(log, "Overlay.Stretch(%s).\n", bStretch ? "true" : "false");
    CLog::Print(log, "Overlay.DestCKey(%s).\n", bDestKey ? "true" : "false");
    return E_FAIL;
  }
  // UYVY is tried first and YUY2 when the driver refuses it. The accepted code is stored in
  // m_fourcc, which PackRow needs to match the surface's byte order.
  for (DWORD fourcc : {kUyvy, kYuy2}) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    // One back buffer besides the visible surface makes a chain of two: a frame is written to one
    // while the other is on screen.
    desc.dwBackBufferCount = 1;
    desc.dwWidth = m_nWidth;
    desc.dwHeight = m_nHeight;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = fourcc;
    hr = m_pDirectDraw->CreateSurface(&desc, &m_pOverlay, nullptr);
    if (FAILED(hr)) continue;
    DDBLTFX fill{};
    fill.dwSize = sizeof fill;
    fill.dwFillColor = 0;
    m_pOverlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill);
    if (hr == DD_OK) {
      m_fourcc = fourcc;
      DDSCAPS2 back{};
      back.dwCaps = DDSCAPS_BACKBUFFER;
      // Flip exchanges the memory behind the two surfaces, so this pointer goes on naming the back
      // buffer and is fetched just once.
      return m_pOverlay->GetAttachedSurface(&back, &m_pBackBuffer);
    }
  }
  CLog::Print(log, "Error while creating overlay no overlay formats support.\n");
  CLog::Print(log, "Failed to create overaly.\n");
  return E_FAIL;
}

HRESULT OverlayRenderer::SetColorKey(COLORREF key) {
  if (!m_pOverlay) return E_FAIL;
  RECT source{0, 0, static_cast<LONG>(m_nWidth), static_cast<LONG>(m_nHeight)};
  DDOVERLAYFX fx{};
  fx.dwSize = sizeof fx;
  // Equal low and high values make the key a single colour instead of a range.
  fx.dckDestColorkey.dwColorSpaceLowValue = key;
  fx.dckDestColorkey.dwColorSpaceHighValue = key;
  // The null rectangle stands for the whole primary surface, and the override flag takes the key
  // from fx instead of from the primary.
  const HRESULT hr = m_pOverlay->UpdateOverlay(&source, m_pPrimary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
  m_colorKey = key;
  return hr;
}

HRESULT OverlayRenderer::PresentFrame(const BYTE* pPixels, UINT nPitch) {
  if (!m_bInitialized) return E_FAIL;
  bool bRestored = false;
  for (IDirectDrawSurface7* pSurface : {m_pPrimary, m_pOverlay}) {
    // Surfaces are lost on events such as a display mode change. Restore brings back their memory
    // but not their contents, which the packing below rewrites.
    if (pSurface->IsLost() != DDERR_SURFACELOST) continue;
    if (FAILED(pSurface->Restore())) return E_FAIL;
    bRestored = true;
  }
  if (m_pBackBuffer->IsLost() == DDERR_SURFACELOST) {
    if (FAILED(m_pBackBuffer->Restore())) return E_FAIL;
    // A restored overlay is not on screen until UpdateOverlay runs again, so the stored key is
    // applied once more.
    SetColorKey(m_colorKey);
  } else if (bRestored) {
    SetColorKey(m_colorKey);
  }

  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  if (FAILED(m_pBackBuffer->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr)) || !desc.lpSurface) return E_FAIL;
  auto* pDest = static_cast<BYTE*>(desc.lpSurface);
  // Each source row starts at its own pitch: an odd width leaves its last pixel out instead of
  // carrying it into the next row.
  for (UINT y = 0; y < m_nHeight; ++y)
    PackRow(pPixels + static_cast<size_t>(y) * nPitch, pDest + static_cast<size_t>(y) * desc.lPitch, m_nWidth / 2,
            m_fourcc, m_bUseShaderOutput);
  // A locked surface can't be flipped, so the unlock has to come first.
  m_pBackBuffer->Unlock(nullptr);
  m_pOverlay->Flip(nullptr, DDFLIP_WAIT);
  return S_OK;
}

void OverlayRenderer::ReleaseObjects() {
  // The back buffer goes with its flip chain.
  if (m_pOverlay) m_pOverlay->Release();
  // The surfaces go before the DirectDraw object that made them; clearing the pointers afterwards
  // lets a second call do nothing.
  if (m_pPrimary) m_pPrimary->Release();
  if (m_pDirectDraw) m_pDirectDraw->Release();
  m_pOverlay = m_pBackBuffer = m_pPrimary = nullptr;
  m_pDirectDraw = nullptr;
  m_bInitialized = false;
}
