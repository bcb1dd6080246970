#pragma once
// The time of the user's last input anywhere on the display: the X screen saver's idle time,
// else the last raw input event the layer saw.

#include "Platform/Types.h"

struct LASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;  // GetTickCount at the last input
};
using PLASTINPUTINFO = LASTINPUTINFO*;

// Fills dwTime; FALSE with ERROR_INVALID_PARAMETER when cbSize is not the record's size, with
// ERROR_NOT_SUPPORTED without a display.
BOOL GetLastInputInfo(PLASTINPUTINFO info);
