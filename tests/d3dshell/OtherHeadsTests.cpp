// The picture on the other heads under Xvfb: the main head's frame cropped to each head's aspect
// on a device for the whole group, and the windowed fallback with extra swap chains that the
// shell takes when the layer refuses a device for the group.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "D3DApplication/d3dapp.h"
#include "GLTestDevice.h"
#include "ShellChild.h"
#include "TestRoot.h"
#include "Utils/Log.h"

namespace {

using namespace shelltest;

// Each pixel tells where it is: red and green the low bytes of x and y, blue their high bits.
DWORD Where(UINT x, UINT y) { return (x & 255) << 16 | (y & 255) << 8 | (x >> 8) | (y >> 8) << 4; }
POINT WhereFrom(DWORD c) {
  return {static_cast<LONG>((c >> 16 & 255) | (c & 15) << 8), static_cast<LONG>((c >> 8 & 255) | (c >> 4 & 15) << 8)};
}

// A device for the group of two monitors of the override, each head full screen on a window
// over its monitor, held by an application object as device creation leaves it.
class GroupDevice {
public:
  GroupDevice(const std::string& monitors, DWORD nMainHead) : m_app("\"renderer\"") {
    WriteMonitors(fbtest::FreshDir("group") / "monitors.txt", monitors);
    m_app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_app.m_pD3D) return;
    D3DPRESENT_PARAMETERS params[2]{};
    for (UINT head = 0; head < 2; ++head) {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfoA(m_app.m_pD3D->GetAdapterMonitor(head), &info);
      const RECT& r = info.rcMonitor;
      m_windows.push_back(std::make_unique<TestWindow>(r.left, r.top, r.right - r.left, r.bottom - r.top));
      params[head].SwapEffect = D3DSWAPEFFECT_DISCARD;
      params[head].BackBufferFormat = D3DFMT_X8R8G8B8;
      params[head].hDeviceWindow = m_windows.back()->hwnd();
    }
    m_app.m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, params[0].hDeviceWindow,
                               D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, params,
                               &m_app.m_pd3dDevice);
    if (!m_app.m_pd3dDevice) return;
    m_app.m_pd3dDevice->GetDeviceCaps(&m_app.m_deviceCaps);
    m_app.m_nCurMonitor = nMainHead;
    m_app.m_bEnableMultiMonitorMode = TRUE;
  }
  ~GroupDevice() {
    m_app.ReleaseDevice();
    m_app.ReleaseD3D();
    unsetenv("QUILLMERE_MONITORS");
  }
  // Back buffer 0 of a head's swap chain (a reference).
  IDirect3DSurface9* BackBuffer(UINT head) {
    IDirect3DSurface9* pBack = nullptr;
    m_app.m_pd3dDevice->GetBackBuffer(head, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
    return pBack;
  }
  // Writes the main head's back buffer, a pixel at a time.
  template <class F>
  void PaintMainHead(F colourAt) {
    IDirect3DSurface9* pBack = BackBuffer(m_app.m_nCurMonitor);
    D3DSURFACE_DESC desc{};
    pBack->GetDesc(&desc);
    IDirect3DSurface9* pPicture = nullptr;
    m_app.m_pd3dDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &pPicture, nullptr);
    D3DLOCKED_RECT lr{};
    pPicture->LockRect(&lr, nullptr, 0);
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF000000u | colourAt(x, y);
    pPicture->UnlockRect();
    EXPECT_EQ(m_app.m_pd3dDevice->UpdateSurface(pPicture, nullptr, pBack, nullptr), D3D_OK);
    pPicture->Release();
    pBack->Release();
  }
  // The other head's back buffer after the copy, with its width.
  std::vector<DWORD> OtherHead(UINT* pWidth, UINT* pHeight) {
    IDirect3DSurface9* pBack = BackBuffer(1 - m_app.m_nCurMonitor);
    D3DSURFACE_DESC desc{};
    pBack->GetDesc(&desc);
    *pWidth = desc.Width;
    *pHeight = desc.Height;
    std::vector<DWORD> px = Read(m_app.m_pd3dDevice, pBack);
    pBack->Release();
    return px;
  }

  CD3DApplication m_app;

private:
  std::vector<std::unique_ptr<TestWindow>> m_windows;
};

const char* k1080Then1024 = "monitor A 0 0 1920 1080 60 primary\nmonitor B 1920 0 1280 1024 60\n";
const char* k1024Then1080 = "monitor A 0 0 1280 1024 60 primary\nmonitor B 1280 0 1920 1080 60\n";

// With point filtering the copy's corners are the crop's corner pixels: the rectangle of the
// main picture that fills the other head without bars.
TEST(OtherHeads, CopyTheCropOfTheHeadsAspect) {
  struct Row {
    const char* name;
    const char* monitors;
    DWORD nMainHead;
    RECT crop;
  } rows[] = {
      {"wide_to_square", k1080Then1024, 0, {285, 0, 1635, 1080}},
      {"square_to_wide", k1024Then1080, 0, {0, 152, 1280, 872}},
      {"second_head_main", k1080Then1024, 1, {0, 152, 1280, 872}},
      {"same_aspect", "monitor A 0 0 1280 1024 60 primary\nmonitor B 1280 0 1000 800 60\n", 0, {0, 0, 1280, 1024}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GroupDevice group(row.monitors, row.nMainHead);
    ASSERT_NE(group.m_app.m_pd3dDevice, nullptr);
    group.m_app.m_deviceCaps.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
    group.PaintMainHead(Where);
    EXPECT_EQ(group.m_app.CopyToOtherHeads(), D3D_OK);
    UINT w = 0, h = 0;
    const std::vector<DWORD> px = group.OtherHead(&w, &h);
    const POINT first = WhereFrom(px[0] & 0xFFFFFF), last = WhereFrom(px[(h - 1) * w + w - 1] & 0xFFFFFF);
    EXPECT_EQ(first.x, row.crop.left);
    EXPECT_EQ(first.y, row.crop.top);
    EXPECT_EQ(last.x, row.crop.right - 1);
    EXPECT_EQ(last.y, row.crop.bottom - 1);
  }
}

// Enlarged with filtering, the rows at the crop's edges show only the picture inside it: no seam
// of the rows cropped away.
TEST(OtherHeads, FilteredCopyToALargerHeadHasNoSeam) {
  GroupDevice group(k1024Then1080, 0);
  ASSERT_NE(group.m_app.m_pd3dDevice, nullptr);
  ASSERT_TRUE(group.m_app.m_deviceCaps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR);
  // White outside the crop (0, 152, 1280, 872), blue inside, green at its middle row.
  group.PaintMainHead([](UINT, UINT y) -> DWORD { return y < 152 || y >= 872 ? 0xFFFFFF : y == 512 ? 0x00FF00 : 0x0000FF; });
  EXPECT_EQ(group.m_app.CopyToOtherHeads(), D3D_OK);
  UINT w = 0, h = 0;
  const std::vector<DWORD> px = group.OtherHead(&w, &h);
  ASSERT_EQ(w, 1920u);
  ASSERT_EQ(h, 1080u);
  for (UINT y : {0u, 1079u})
    for (UINT x : {0u, 960u, 1919u})
      EXPECT_TRUE(Near(px[y * w + x], 0x0000FF, 0)) << x << "," << y << ": " << std::hex << px[y * w + x];
  // Filtering is on: the green row spreads into its neighbours.
  EXPECT_GT(px[(540 + 1) * w + 960] >> 8 & 255, 0u);
}

// A head without a swap chain is logged and skipped; the copy's result is that of the last copy
// made.
TEST(OtherHeads, AHeadWithoutASwapChainIsSkipped) {
  GroupDevice group(k1080Then1024, 0);
  ASSERT_NE(group.m_app.m_pd3dDevice, nullptr);
  group.m_app.m_deviceCaps.NumberOfAdaptersInGroup = 3;
  EXPECT_EQ(group.m_app.CopyToOtherHeads(), D3D_OK);
  EXPECT_TRUE(Logged("m_pd3dDevice->GetSwapChain FAILED: D3DERR_INVALIDCALL\n"));
}

// Multi-head with a windowed device, which the layer does not make for a group: one windowed
// device with a swap chain for the other head, described by the parameters it was made with,
// and the frame copied and shown on the other head.
class CMultiHeadApp : public CD3DApplication {
public:
  CMultiHeadApp() : CD3DApplication("\"renderer\"") { m_bEnableMultiMonitorMode = TRUE; }
};

void RunWindowedMultiHead() {
  WriteMonitors(fbtest::FreshDir("fallback") / "monitors.txt",
                "monitor A 0 0 640 480 50 primary\nmonitor B 640 0 640 512 60\n");
  CMultiHeadApp app;
  Failures f;
  if (FAILED(app.Create(nullptr))) f.Check(false, "Create failed").Finish();
  f.Check(Logged("ERROR: Failed to create multihead device D3DERR_INVALIDCALL\n"), "group device not refused");
  f.Check(!Logged("Trying to create device when multi head mode is disabled"), "extra swap chain not taken");
  f.Check(app.m_bEnableMultiMonitorMode && app.m_nAdditionalSwapChains == 1,
          "extra swap chains: " + std::to_string(app.m_nAdditionalSwapChains));
  f.Check(app.m_pPresentParams == &app.m_presentParams, "the parameters kept are not those of the device");
  IDirect3DSwapChain9* pChain = nullptr;
  D3DPRESENT_PARAMETERS held{};
  if (SUCCEEDED(app.m_pd3dDevice->GetSwapChain(0, &pChain))) {
    pChain->GetPresentParameters(&held);
    pChain->Release();
  }
  f.Check(held.BackBufferWidth == app.m_pPresentParams->BackBufferWidth &&
              held.BackBufferHeight == app.m_pPresentParams->BackBufferHeight &&
              held.Windowed == app.m_pPresentParams->Windowed &&
              held.EnableAutoDepthStencil == app.m_pPresentParams->EnableAutoDepthStencil,
          "kept parameters " + std::to_string(app.m_pPresentParams->BackBufferWidth) + "x" +
              std::to_string(app.m_pPresentParams->BackBufferHeight) + ", device " +
              std::to_string(held.BackBufferWidth) + "x" + std::to_string(held.BackBufferHeight));

  // The copy goes to the extra chain, which shows it at once on monitor B.
  app.m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  f.Check(app.CopyToOtherHeads() == D3D_OK, "copy failed");
  IDirect3DSurface9* pScreen = nullptr;
  app.m_pd3dDevice->CreateOffscreenPlainSurface(1280, 512, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &pScreen, nullptr);
  f.Check(app.m_pAdditionalSwapChains[0]->GetFrontBufferData(pScreen) == D3D_OK, "front buffer of monitor B");
  const std::vector<DWORD> px = CopyRows(pScreen, 1280, 512);
  pScreen->Release();
  f.Check(Near(px[10 * 1280 + 650], 0xFF0000, 0) && Near(px[500 * 1280 + 1270], 0xFF0000, 0),
          "monitor B does not show the frame");
  f.Finish();
}

TEST(OtherHeads, WindowedMultiHeadFallsBackToExtraSwapChains) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWindowedMultiHead(), ::testing::ExitedWithCode(kPassed), "");
}

}  // namespace
