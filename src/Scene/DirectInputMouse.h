#pragma once
// The process's DirectInput mouse: the system mouse in relative mode and the movement it has
// reported so far. The free-flying camera reads it; the shell acquires it once the device exists.

#include "Platform/DInput.h"

struct DirectInputMouse {
  IDirectInputDevice8A* m_pDevice = nullptr;  // null when DirectInput is unavailable
  LONG m_totals[4] = {};                      // x, y, wheel; the fourth stays 0

  // Adds the movement since the last read to the totals and returns them; a failed read (not
  // acquired, no device) leaves them as they were.
  const LONG* Poll();
};

// The mouse record, made on first use with its data format set; "Failed to create DirectInput8"
// is logged once when DirectInput cannot be made.
DirectInputMouse& GetDirectInputMouse();
