/*
 * Turns values of the tuning tree, found by dotted keys, into display settings. The panel style is
 * a snapshot, so a later change in the tree shows only in a newly made one, while the texture
 * overlay reads its keys again on each call. Pointers from the tree are dereferenced at once, so
 * the lookups must not return null.
 */
#include "Extras/TuningOverlays.h"

#include "D3DApplication/DXUtil.h"
#include "Utils/Tuning/TuningControl.h"

namespace {

// Alpha is fixed at 1; no key is read for it.
D3DXCOLOR ReadColour(TuningControl& tuning, const std::string& key) {
  const float b = *tuning.GetValuePtr(key + ".b");
  const float g = *tuning.GetValuePtr(key + ".g");
  const float r = *tuning.GetValuePtr(key + ".r");
  return D3DXCOLOR(r, g, b, 1.0f);
}

}  // namespace

TuningPanelStyle::TuningPanelStyle(TuningControl& tuning, const std::string& prefix) {
  const std::string colours = prefix + ".Colors.";
  m_activeAdd = ReadColour(tuning, colours + "ActiveAdd");
  m_branches = ReadColour(tuning, colours + "Branches");
  m_leaves = ReadColour(tuning, colours + "Leaves");
  m_values = ReadColour(tuning, colours + "Values");
  m_details = ReadColour(tuning, colours + "Details");
  m_background = ReadColour(tuning, colours + "BackgroundColor");
  m_path = ReadColour(tuning, colours + "Path");
  m_filter = ReadColour(tuning, colours + "Filter");
  m_bBackground = *tuning.GetValuePtr(prefix + ".EnableBackground") != 0.0f;
  m_backgroundMargin[1] = *tuning.GetValuePtr(prefix + ".BackgroundDispl.y");
  m_backgroundMargin[0] = *tuning.GetValuePtr(prefix + ".BackgroundDispl.x");
  m_fontScale = *tuning.GetValuePtrWithDefault(prefix + ".FontScale", 1.0f);
  m_tabShift = static_cast<int>(*tuning.GetValuePtr(prefix + ".TabShift"));
  m_position[1] = *tuning.GetValuePtr(prefix + ".Pos.y");
  m_position[0] = *tuning.GetValuePtr(prefix + ".Pos.x");
  m_linesShown = static_cast<int>(*tuning.GetValuePtr(prefix + ".ShowedParametersDispl"));
}

void DrawTextureOverlay(IDirect3DTexture9* pTexture, TuningControl& tuning, const std::string& prefix) {
  // "Map" and "Map." both lead to "Map.Enable"; an empty prefix leads to ".Enable".
  const std::string keys = !prefix.empty() && prefix.back() == '.' ? prefix : prefix + ".";
  // The key is looked up before the texture is tested, so that happens even for a null texture.
  if (*tuning.GetValuePtr(keys + "Enable") == 0.0f || !pTexture) return;
  IDirect3DDevice9* pDevice = nullptr;
  if (FAILED(pTexture->GetDevice(&pDevice)) || !pDevice) return;
  // The cast drops the fraction toward zero: 10.9 becomes 10.
  auto read = [&](const char* name, float fallback) {
    return static_cast<int>(*tuning.GetValuePtrWithDefault(keys + name, fallback));
  };
  const int x = read("X", 200), y = read("Y", 10), width = read("Width", 300), height = read("Height", 300);
  const int alpha = read("Alpha", 255);
  const RECT rect{x, y, x + width, y + height};
  // Only the low byte of alpha is used, so values outside 0 to 255 wrap: 256 gives 0 and 300 gives
  // 44.
  DXUtil::DrawTexturedRect(pDevice, rect, pTexture, static_cast<DWORD>(alpha) & 0xFF, D3DBLEND_SRCALPHA,
                           D3DBLEND_INVSRCALPHA, TRUE, 0xFFFFFFFF);
  pDevice->Release();  // the reference GetDevice took
}
