#pragma once
// Directory searches by the path rules of Paths.h.

#include "Platform/Types.h"

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;  // the last status change: Linux keeps no creation time
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];  // always empty: there are no short names
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// Starts a search for lpFileName: a folder, then a name in which '*' and '?' are wildcards
// ("*.*" is every name), matched without regard to case. The folder's entries, "." and ".."
// included, come in the order of their upper-cased names; a name without wildcards finds the
// one entry of that name in its spelling on disk. INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND
// when nothing matches, ERROR_PATH_NOT_FOUND when the folder is missing.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
// The next entry of the search; FALSE with ERROR_NO_MORE_FILES after the last.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
// Ends a search.
BOOL FindClose(HANDLE hFindFile);
