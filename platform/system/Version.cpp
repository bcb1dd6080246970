/*
 * Answers the version-information calls from the version resource of the running program; a path
 * to another file is treated as having none. A caller asks for the size, has the block copied into
 * its own buffer, then queries that buffer. VerQueryValueA returns a pointer into the buffer it
 * was given, so the buffer must outlive the result. The root query "\" is the one it answers.
 */
#include "Platform/Version.h"

#include <strings.h>

#include <cstring>

#include "Platform/Errors.h"
#include "Platform/Modules.h"
#include "Platform/Resources.h"

namespace {

// The running program's version block when file names the program; null otherwise.
const BYTE* OwnVersionBlock(LPCSTR file, DWORD* pdwSize) {
  char own[MAX_PATH] = {};
  // The match ignores letter case, as Windows paths do, but needs the full path that
  // GetModuleFileNameA gives.
  if (!file || !GetModuleFileNameA(nullptr, own, MAX_PATH) || strcasecmp(file, own) != 0) return nullptr;
  HRSRC hInfo = FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_VERSION);
  if (!hInfo) return nullptr;
  HGLOBAL hData = LoadResource(nullptr, hInfo);
  *pdwSize = SizeofResource(nullptr, hInfo);
  return hData ? static_cast<const BYTE*>(LockResource(hData)) : nullptr;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  DWORD dwSize = 0;
  if (!OwnVersionBlock(lptstrFilename, &dwSize) || dwSize == 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  return dwSize;
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  DWORD dwSize = 0;
  const BYTE* pBlock = OwnVersionBlock(lptstrFilename, &dwSize);
  if (!pBlock || !lpData) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  // A short buffer receives the first dwLen bytes and the call still succeeds; in a longer one the
  // tail stays untouched.
  std::memcpy(lpData, pBlock, dwLen < dwSize ? dwLen : dwSize);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (!pBlock || !lpSubBlock || std::strcmp(lpSubBlock, "\\") != 0 || !lplpBuffer) return FALSE;
  // VS_VERSIONINFO: wLength, wValueLength, wType, the UTF-16 key "VS_VERSION_INFO" with its
  // zero, padding to 32 bits, then the fixed part.
  const BYTE* p = static_cast<const BYTE*>(pBlock);
  WORD wLength = 0, wValueLength = 0;
  std::memcpy(&wLength, p, 2);
  std::memcpy(&wValueLength, p + 2, 2);
  static const char kKey[] = "VS_VERSION_INFO";
  const size_t nKeyBytes = sizeof kKey * 2;
  for (size_t i = 0; i < sizeof kKey; ++i)
    if (p[6 + 2 * i] != static_cast<BYTE>(kKey[i]) || p[7 + 2 * i] != 0) return FALSE;
  // Three header words take 6 bytes and the 16 key characters 32; 38 rounds up to 40.
  const size_t nOffset = (6 + nKeyBytes + 3) & ~size_t(3);
  // With a fixed part of 52 bytes, wLength must be at least 40 + 52 = 92.
  if (wValueLength < sizeof(VS_FIXEDFILEINFO) || nOffset + wValueLength > wLength) return FALSE;
  DWORD dwSignature = 0;
  std::memcpy(&dwSignature, p + nOffset, 4);
  if (dwSignature != VS_FFI_SIGNATURE) return FALSE;
  *lplpBuffer = const_cast<BYTE*>(p + nOffset);
  if (puLen) *puLen = wValueLength;
  return TRUE;
}
