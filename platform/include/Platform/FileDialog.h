#pragma once
// The open-file dialog as a GTK file chooser on the layer's GTK thread; the caller waits,
// handling messages sent to its windows. Paths come back as the layer's Windows paths (Paths.h).
// QUILLMERE_FILEDIALOG naming a file answers without showing anything: its lines are the paths
// the user picks (Linux or Windows paths; an empty file is Cancel), checked and packed as the
// chooser's answer is.

#include "Platform/Types.h"

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u
#define OFN_NODEREFERENCELINKS 0x00100000u

#define CDERR_INITIALIZATION 0x0002u
#define CDERR_STRUCTSIZE 0x0001u
#define FNERR_BUFFERTOOSMALL 0x3003u

using LPOFNHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;  // pairs of display text and ';'-separated patterns, each ending in a zero; then a zero
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based; the chosen filter comes back
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

// Lets the user pick existing files (patterns match without regard to case). One file: its full
// path in lpstrFile, nFileOffset at its name. Several (OFN_ALLOWMULTISELECT): the folder, a zero,
// each name and a zero, then a zero; names of files in several folders are relative to their
// deepest common folder. lpstrFileTitle gets the (first) name. TRUE when picked; FALSE for
// Cancel (CommDlgExtendedError 0), for a buffer too small (FNERR_BUFFERTOOSMALL, the size needed
// in its first two bytes when it has them; nothing is written past nMaxFile) or without a display
// (CDERR_INITIALIZATION).
BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
// The calling thread's error of its last open-file dialog, 0 after success or Cancel.
DWORD CommDlgExtendedError();
