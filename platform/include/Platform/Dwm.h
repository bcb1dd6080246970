#pragma once
// Desktop composition. Composition counts as on while no other program's desktop-type window
// (a desktop icon program covering the root) is mapped: the wallpaper then lives in desktop-type
// windows of its own, kept lowest. Whenever the answer changes, WM_DWMCOMPOSITIONCHANGED is
// posted to this process's top-level and desktop windows (the layer looks four times a second
// once the answer was first asked for).
//
// Test override: $QUILLMERE_COMPOSITION "on" or "off" forces the answer.

#include "Platform/Errors.h"
#include "Platform/Types.h"

#define DWM_EC_DISABLECOMPOSITION 0u
#define DWM_EC_ENABLECOMPOSITION 1u

// Whether composition is on; E_INVALIDARG for a null out.
HRESULT DwmIsCompositionEnabled(BOOL* enabled);
// Accepted and ignored: whether composition is on is the desktop's matter, not a program's.
HRESULT DwmEnableComposition(UINT action);
