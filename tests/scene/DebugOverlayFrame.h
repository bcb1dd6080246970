#pragma once
// The debug overlay's frame for tests that cannot include its header beside Xlib's (both name a
// Font).

// Empties the overlay's lines and texts of the last frame.
void ClearDebugOverlay();
// Draws what the overlay holds on the state cache's device.
void RenderDebugOverlay();
