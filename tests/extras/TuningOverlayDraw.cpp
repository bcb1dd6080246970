/*
 * Draws the texture overlay once, from a temporary tuning tree filled with the caller's lines.
 */
#include "Extras/TuningOverlays.h"
#include "Utils/Tuning/TuningControl.h"

#include <string>
#include <vector>

void DrawOverlayWithKeys(IDirect3DTexture9* texture, const std::vector<std::string>& lines) {
  TuningControl tuning;
  tuning.LoadLines(lines, 2);
  DrawTextureOverlay(texture, tuning, "Debug.Overlay");
}
