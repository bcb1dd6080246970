#pragma once
// The view the materials and environment maps draw for. Graphics knows no cameras: the scene
// library installs the reader of its current camera.

#include "Platform/D3DX9Math.h"

struct CurrentView {
  const D3DXVECTOR3* pEye = nullptr;  // world position of the eye
  const D3DXMATRIX* pView = nullptr;  // its view matrix
};

using CurrentViewReader = CurrentView (*)();

// Makes reader the source of GetCurrentView; null leaves none.
void SetCurrentViewReader(CurrentViewReader reader);
// The installed reader's view; both pointers null without a reader or a current camera.
CurrentView GetCurrentView();
