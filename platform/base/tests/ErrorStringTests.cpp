/*
 * Checks the names given to error codes, the lifetime of the text made for unknown ones, and the
 * conversion of Win32 codes to HRESULTs.
 */
#include "Platform/ErrorString.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ErrorString, NamesKnownAndUnknownCodes) {
  struct Case {
    HRESULT code;
    const char* name;
  };
  // A Win32 error must give the same name bare (2) or wrapped as an HRESULT (0x80070002). A code
  // without a name comes back as eight hex digits.
  const Case cases[] = {
      {S_OK, "S_OK"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {FB_HR(0x88760868), "D3DERR_DEVICELOST"},
      {FB_HR(0x88760869), "D3DERR_DEVICENOTRESET"},
      {FB_HR(0x8876086C), "D3DERR_INVALIDCALL"},
      {FB_HR(0x8876017C), "D3DERR_OUTOFVIDEOMEMORY"},
      {FB_HR(0x88760B59), "D3DXERR_INVALIDDATA"},
      {FB_HR(0x88780096), "DSERR_BUFFERLOST"},
      {FB_HR(0x80070002), "ERROR_FILE_NOT_FOUND"},
      {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
      {HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), "ERROR_RESOURCE_NAME_NOT_FOUND"},
      {FB_HR(0x8BADF00D), "0x8BADF00D"},
  };
  for (const Case& c : cases) EXPECT_STREQ(DXGetErrorStringA(c.code), c.name) << std::hex << c.code;
}

TEST(ErrorString, UnknownTextStaysValid) {
  const char* first = DXGetErrorStringA(FB_HR(0x80001234));
  DXGetErrorStringA(FB_HR(0x80005678));
  EXPECT_STREQ(first, "0x80001234");
  // Compares addresses, not text: asking again for a code must return the same string, even after
  // another unknown code was formatted in between.
  EXPECT_EQ(first, DXGetErrorStringA(FB_HR(0x80001234)));
}

TEST(ErrorString, HresultFromWin32) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(E_FAIL), E_FAIL);  // already an HRESULT: unchanged
  EXPECT_TRUE(FAILED(HRESULT_FROM_WIN32(ERROR_MORE_DATA)));
}
