/*
 * Registers a small reference-counted class with the COM layer, creates it through
 * CoCreateInstance, then checks the refusals: unregistered class, unknown interface, aggregation
 * and null out pointer. The unregistered case has to come before RegisterComClass within the test.
 * A second test sets process security twice and expects the repeat to be turned away.
 */
#include "Platform/Com.h"

#include <gtest/gtest.h>

namespace {

constexpr CLSID kProbeClass = {0x1B2C3D4E, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kProbeIid = {0x1B2C3D4E, 0x0003, 0x0004, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Probe final : IUnknown {
  virtual ~Probe() = default;
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
};

HRESULT MakeProbe(REFIID iid, void** out) {
  if (!IsEqualGUID(iid, kProbeIid)) return E_NOINTERFACE;
  *out = static_cast<IUnknown*>(new Probe);
  return S_OK;
}

}  // namespace

TEST(Com, CreatesOnlyRegisteredClasses) {
  // A non-null start value shows that a failing call clears the out pointer rather than leaving it
  // as it was.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, kProbeIid, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);

  ASSERT_TRUE(platform::RegisterComClass(kProbeClass, &MakeProbe));
  ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, kProbeIid, &out), S_OK);
  ASSERT_NE(out, nullptr);
  // MakeProbe hands over the initial count of 1, so a single Release returns 0 and deletes the
  // object.
  EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);

  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, kProbeClass, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Lives on the stack, so its count must not reach zero: Release would delete it.
  Probe outer;
  EXPECT_EQ(CoCreateInstance(kProbeClass, &outer, CLSCTX_INPROC_SERVER, kProbeIid, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, kProbeIid, nullptr), E_POINTER);
}

TEST(Com, SecurityIsSetOncePerProcess) {
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                 nullptr, EOAC_NONE, nullptr),
            S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                 nullptr, EOAC_NONE, nullptr),
            RPC_E_TOO_LATE);
}
