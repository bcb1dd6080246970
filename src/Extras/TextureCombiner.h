#pragma once
// Merges a colour image into a texture that holds the alpha, for maps that come as separate
// colour and alpha images.

#include "Platform/D3D9.h"

#include <string>

// Level by level, as far as both textures have levels: the target keeps its alpha bits and
// takes its colour from the source, converted when the layouts differ. A size mismatch or a
// layout outside the map code's table is logged and ends the merge; a level that does not
// lock is logged and skipped. The names only label the size report.
void CombineDiffuseAndAlpha(const std::string& diffuseName, const std::string& alphaName, IDirect3DTexture9* pTarget,
                            IDirect3DTexture9* pColourSource);
