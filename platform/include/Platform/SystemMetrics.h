#pragma once
// GetSystemMetrics for the metrics the system reads.

#include "Platform/Types.h"

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_MOUSEPRESENT 19
#define SM_SWAPBUTTON 23
#define SM_CMOUSEBUTTONS 43
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
#define SM_SAMEDISPLAYFORMAT 81
#define SM_SERVERR2 89
#define SM_REMOTESESSION 0x1000

// SM_CXSCREEN / SM_CYSCREEN: the primary monitor's size; the virtual-screen metrics: the box
// around all monitors; SM_CMONITORS their count; icons 32 and small icons 16 pixels, cursors
// 32; a three-button mouse, not swapped; one display format; SM_SERVERR2 and
// SM_REMOTESESSION 0. Any other index gives 0.
int GetSystemMetrics(int index);
