#pragma once
// Version resources: the RT_VERSION resource 1 of the running program, a VS_VERSIONINFO block
// as the platform documents it. Only the running program's own file has one.

#include "Platform/Types.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // VS_FFI_SIGNATURE
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;  // major in the high word, minor in the low word
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// The size of the file's version block; 0 with ERROR_RESOURCE_TYPE_NOT_FOUND when the file is
// not the running program or the program has no version resource. *lpdwHandle is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies up to dwLen bytes of the file's version block into lpData; FALSE as for the size.
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// The root block "\\": the VS_FIXEDFILEINFO inside pBlock and its size. Other sub-blocks and
// a block without a valid fixed part: FALSE.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
