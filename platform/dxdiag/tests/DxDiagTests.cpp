// The diagnostics provider's tree of display devices on a fake machine, its errors, and the
// automation strings and values it hands out.

#include <gtest/gtest.h>

#include "FakeHardware.h"
#include "Platform/DxDiag.h"
#include "Platform/Errors.h"

#include <cstdlib>
#include <string>

using namespace fbtest;

namespace {

class DxDiag : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { unsetenv("DISPLAY"); }  // no GL renderer: the cards decide
  // Runs after a failed ASSERT as well, so the next test does not start on this one's fake
  // machine.
  void TearDown() override { RealHardware(); }
};

// Uses EXPECT because ASSERT cannot return from a non-void function; on failure the result may be
// null. The caller owns the returned reference.
IDxDiagProvider* Provider() {
  IDxDiagProvider* provider = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                             reinterpret_cast<void**>(&provider)),
            S_OK);
  return provider;
}

std::wstring Text(IDxDiagContainer* container, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  if (FAILED(container->GetProp(name, &value)) || value.vt != VT_BSTR) return L"<none>";
  std::wstring text(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return text;
}

TEST_F(DxDiag, DisplayDevicesCarryTheirIdAndMemory) {
  // One card drives two monitors. The provider lists one device per monitor, and both report the
  // card's memory: 536870912 bytes is 512 MB.
  FakeHardware("two_cards",
               {{"sys/class/drm/card0/device/mem_info_vram_total", "536870912\n"},
                {"sys/class/drm/card0-HDMI-A-1/status", "connected\n"}},
               "monitor HDMI-1 0 0 1920 1080 60 primary\nmonitor DP-1 1920 0 1280 1024 60\n");
  IDxDiagProvider* provider = Provider();
  ASSERT_NE(provider, nullptr);
  IDxDiagContainer* root = nullptr;
  EXPECT_EQ(provider->GetRootContainer(&root), CO_E_NOTINITIALIZED);
  // The size is right and only the version is wrong, so the version check alone must refuse this.
  DXDIAG_INIT_PARAMS params{sizeof params, 110, FALSE, nullptr};
  EXPECT_EQ(provider->Initialize(&params), E_INVALIDARG);
  params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
  ASSERT_EQ(provider->Initialize(&params), S_OK);
  ASSERT_EQ(provider->GetRootContainer(&root), S_OK);

  IDxDiagContainer* devices = nullptr;
  ASSERT_EQ(root->GetChildContainer(L"DxDiag_DisplayDevices", &devices), S_OK);
  // A non-null dummy, to show that a failed lookup nulls the out pointer.
  IDxDiagContainer* none = reinterpret_cast<IDxDiagContainer*>(1);
  EXPECT_EQ(root->GetChildContainer(L"DxDiag_SoundDevices", &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);

  DWORD count = 0;
  ASSERT_EQ(devices->GetNumberOfChildContainers(&count), S_OK);
  ASSERT_EQ(count, 2u);
  wchar_t name[8];
  // With two children the valid indices are 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(devices->EnumChildContainerNames(2, name, 8), E_INVALIDARG);
  const std::wstring expected[][2] = {{L"X11\\OUTPUT\\HDMI-1", L"512 MB"}, {L"X11\\OUTPUT\\DP-1", L"512 MB"}};
  for (DWORD i = 0; i < count; ++i) {
    ASSERT_EQ(devices->EnumChildContainerNames(i, name, 8), S_OK);
    // Child names are the decimal indices, so the enumerated name can be passed straight to
    // GetChildContainer.
    EXPECT_EQ(std::wstring(name), std::to_wstring(i));
    IDxDiagContainer* device = nullptr;
    ASSERT_EQ(devices->GetChildContainer(name, &device), S_OK);
    EXPECT_EQ(Text(device, L"szKeyDeviceID"), expected[i][0]);
    EXPECT_EQ(Text(device, L"szDisplayMemoryEnglish"), expected[i][1]);
    EXPECT_EQ(Text(device, L"szNoSuchThing"), L"<none>");
    DWORD props = 0;
    EXPECT_EQ(device->GetNumberOfProps(&props), S_OK);
    EXPECT_EQ(props, 2u);
    // The first property name, szKeyDeviceID, needs 14 characters with its terminator, so 4 are
    // too few.
    wchar_t small[4];
    EXPECT_EQ(device->EnumPropNames(0, small, 4), DXDIAG_E_INSUFFICIENT_BUFFER);
    // Zero means this was the last reference: the property calls above kept none of their own.
    EXPECT_EQ(device->Release(), 0u);
  }
  // The device containers shared nodes with this one but held no reference to the container
  // itself, so its count also reaches zero.
  EXPECT_EQ(devices->Release(), 0u);
  EXPECT_EQ(root->Release(), 0u);
  EXPECT_EQ(provider->Release(), 0u);
}

TEST_F(DxDiag, UnknownMemoryReadsAsNotAvailable) {
  // No card files, but one monitor: a device is still listed, with a memory size of zero that the
  // provider turns into "n/a".
  FakeHardware("no_cards", {}, "monitor HDMI-1 0 0 1920 1080 60 primary\n");
  IDxDiagProvider* provider = Provider();
  // The third field is TRUE here and FALSE in the test above; the provider checks only the size
  // and the version.
  DXDIAG_INIT_PARAMS params{sizeof params, DXDIAG_DX9_SDK_VERSION, TRUE, nullptr};
  ASSERT_EQ(provider->Initialize(&params), S_OK);
  IDxDiagContainer *root = nullptr, *devices = nullptr, *device = nullptr;
  ASSERT_EQ(provider->GetRootContainer(&root), S_OK);
  ASSERT_EQ(root->GetChildContainer(L"DxDiag_DisplayDevices", &devices), S_OK);
  ASSERT_EQ(devices->GetChildContainer(L"0", &device), S_OK);
  EXPECT_EQ(Text(device, L"szDisplayMemoryEnglish"), L"n/a");
  device->Release();
  devices->Release();
  root->Release();
  provider->Release();
}

TEST(Automation, CountedStringsAndValues) {
  BSTR text = SysAllocString(L"szKeyDeviceID");
  ASSERT_NE(text, nullptr);
  // The length leaves out the terminator.
  EXPECT_EQ(SysStringLen(text), 13u);
  EXPECT_EQ(std::wstring(text), L"szKeyDeviceID");
  SysFreeString(text);
  // Null is accepted throughout: it allocates nothing, has length 0 and can be freed.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(value.vt, VT_EMPTY);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(L"");
  EXPECT_EQ(SysStringLen(value.bstrVal), 0u);
  // Clearing frees the string and also resets the type, so the variant no longer refers to freed
  // memory.
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace
