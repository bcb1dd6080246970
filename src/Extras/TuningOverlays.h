#pragma once
// Display settings of the tuning panel gathered from the tree, and a texture shown on screen
// where tuning values place it.

#include "Platform/D3D9.h"
#include "Platform/D3DX9Math.h"

#include <string>

class TuningControl;

// The panel's look under a prefix ("Tuning" for the built-in text), copied from the tree when
// made; missing leaves are created on the way (the font scale with 1).
struct TuningPanelStyle {
  TuningPanelStyle(TuningControl& tuning, const std::string& prefix);

  D3DXCOLOR m_activeAdd, m_branches, m_leaves, m_values, m_details, m_background, m_filter, m_path;  // alpha 1
  bool m_bBackground;           // ".EnableBackground" not 0
  float m_backgroundMargin[2];  // x, y
  int m_tabShift;               // truncated
  float m_fontScale;
  float m_position[2];          // x, y
  int m_linesShown;             // truncated
};

// Draws pTexture alpha-blended into (X, Y)-(X + Width, Y + Height) at Alpha when prefix +
// ".Enable" is not 0 (the "." only when prefix lacks it); the place and alpha keys are created
// with 200, 10, 300, 300 and 255 when missing.
void DrawTextureOverlay(IDirect3DTexture9* pTexture, TuningControl& tuning, const std::string& prefix);
