#pragma once
// The shell's special folders, as Windows paths (Paths.h): the pictures folder is the XDG
// pictures folder, application data is $XDG_CONFIG_HOME, Program Files lies on drive C.

#include "Platform/Types.h"

#define CSIDL_APPDATA 0x001A
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0

// Writes the folder (at most MAX_PATH bytes with the zero) into pszPath; with fCreate a missing
// folder is made. FALSE for a folder that does not exist and is not to be made, an unknown csidl
// or a path too long.
BOOL SHGetSpecialFolderPathA(HWND hwndOwner, LPSTR pszPath, int csidl, BOOL fCreate);
// As SHGetSpecialFolderPathA, creating with CSIDL_FLAG_CREATE in csidl: S_OK; S_FALSE for a
// missing folder (the path is written all the same); E_INVALIDARG for an unknown csidl; E_FAIL
// for a folder in the home folder of a user who has none.
HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
