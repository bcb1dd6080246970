/*
 * Draws the light halos of one frame. Render needs the view and projection set in the state cache;
 * for an enabled halo it works out the size, projects and tests the point, advances the fade, then
 * draws a screen sprite or a world quad. UpdateFlicker supplies random offsets from one generator
 * shared by the set, so the halos' order affects the values they get.
 */
#include "HaloSet.h"

#include <cmath>

#include "D3DApplication/StateManager.h"
#include "ScreenPoint.h"
#include "Scene/Object.h"

namespace {

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

}  // namespace

Halo::Halo(IDirect3DDevice9* pDevice, const std::string& textureName, float size)
    : m_sprite(pDevice, textureName, static_cast<int>(size), Identity(), true), m_size(size) {}

D3DXVECTOR3 Halo::GetPosition() const { return m_pObject ? *m_pObject->GetPosition() : m_position; }

HaloSet::HaloSet(IDirect3DDevice9* pDevice, bool bOcclusionMode) : m_pDevice(pDevice), m_bOcclusionMode(bOcclusionMode) {}

Halo::Flicker HaloSet::UpdateFlicker(Halo& halo, double time) {
  // A clock that went back also starts a new step. The old target is copied before it is
  // overwritten, which keeps the motion continuous, and the step counts from the current frame.
  if (halo.m_flickerStart < 0 || time < halo.m_flickerStart || time - halo.m_flickerStart >= kFlickerStep) {
    // The next targets start from where the last ones were reached (from rest the first time).
    halo.m_flickerFrom = halo.m_flickerStart < 0 ? Halo::Flicker{} : halo.m_flickerTo;
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    halo.m_flickerTo.size = unit(m_random) * halo.m_flickerSize;
    halo.m_flickerTo.x = unit(m_random) * halo.m_flickerOffset;
    halo.m_flickerTo.y = unit(m_random) * halo.m_flickerOffset;
    halo.m_flickerStart = time;
  }
  const float t = static_cast<float>((time - halo.m_flickerStart) / kFlickerStep);
  const Halo::Flicker& a = halo.m_flickerFrom;
  const Halo::Flicker& b = halo.m_flickerTo;
  return {a.size + (b.size - a.size) * t, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

void HaloSet::Render() {
  CStateManager* pCache = CStateManager::Instance();
  D3DVIEWPORT9 viewport{};
  m_pDevice->GetViewport(&viewport);
  const D3DXMATRIX& view = *pCache->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX& projection = *pCache->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX world;
  // The inverse view's last row is the eye; the view's first two columns are the camera's right
  // and up axes in the world.
  D3DXMatrixInverse(&world, nullptr, &view);
  const D3DXVECTOR3 eye(world._41, world._42, world._43);
  D3DXVECTOR3 right(view._11, view._21, view._31), up(view._12, view._22, view._32);
  D3DXVec3Normalize(&right, &right);
  D3DXVec3Normalize(&up, &up);
  const double now = m_clock.GetTime();
  const float left = static_cast<float>(viewport.X), top = static_cast<float>(viewport.Y);
  const float width = static_cast<float>(viewport.Width), height = static_cast<float>(viewport.Height);

  for (const std::unique_ptr<Halo>& pHalo : m_halos) {
    Halo& halo = *pHalo;
    if (!halo.m_bEnabled) continue;
    const D3DXVECTOR3 position = halo.GetPosition();
    const Halo::Flicker flicker = halo.m_bFlicker ? UpdateFlicker(halo, now) : Halo::Flicker{};
    float size = halo.m_size + flicker.size;
    const D3DXVECTOR3 delta = position - eye;
    const float distance = D3DXVec3Length(&delta);
    const float half = halo.m_maxDistance / 2;
    // With a maximum of 100, a halo at 75 keeps 2 - 75 / 50 = 0.5 of its size and one at 100 has
    // none; farther out the size is negative and fails the pixel test below.
    if (halo.m_bDistanceLimited && distance > half) size *= 2 - distance / half;

    D3DXVECTOR4 point;
    const bool projected = ProjectPoint(m_pDevice, position, point);
    float pixels = 0;  // the size on the screen
    bool visible = false;
    if (projected) {
      point.x = std::floor(point.x + 0.5f);
      point.y = std::floor(point.y + 0.5f);
      // A world size of 2 with _11 = 1, a viewport 800 wide and point.w = 0.1 gives 2 * 1 * 400 *
      // 0.1 = 80 pixels.
      pixels = m_bOcclusionMode ? size : size * projection._11 * static_cast<float>(viewport.Width / 2) * point.w;
      const bool onViewport = point.x >= left && point.x < left + width && point.y >= top &&
                              point.y < top + height && point.z >= viewport.MinZ && point.z <= viewport.MaxZ;
      const bool near = !halo.m_bDistanceLimited || distance <= halo.m_maxDistance;
      visible = pixels > 1 && onViewport && near && (!m_bOcclusionMode || IsPointVisible(m_pDevice, point));
    }
    const float full = halo.m_maxAlpha / 255.0f;
    // The rates are for 255 steps of alpha: 250 ms with a maximum of 51 takes 0.25 * 0.2 = 0.05 s.
    // The fade advances for hidden points too.
    halo.m_fade.m_showTime = halo.m_fadeInMs / 1000 * full;
    halo.m_fade.m_hideTime = halo.m_fadeOutMs / 1000 * full;
    halo.m_alpha = halo.m_fade.Update(visible) * halo.m_maxAlpha;
    // A hidden halo goes on being drawn while it fades out; below 1 the cast to a byte would give
    // 0.
    if (!projected || !(pixels > 1) || !(halo.m_alpha >= 1)) continue;

    BillBoard& sprite = halo.m_sprite;
    sprite.m_alpha = static_cast<std::uint8_t>(halo.m_alpha);
    if (m_bOcclusionMode) {
      sprite.m_size = static_cast<int>(std::lround(size));
      sprite.m_transform._41 = point.x + flicker.x;
      sprite.m_transform._42 = point.y + flicker.y;
      sprite.m_rotation = halo.m_rotationSpeed * point.x * kRotationPerPixel + halo.m_rotationOffset;
      // The query has already decided whether the point shows, so the scene's depth must not cut
      // the sprite.
      sprite.m_dwDepthTest = D3DZB_FALSE;
      sprite.DrawFlare();
    } else {
      // The screen's y runs down, the camera's up axis up.
      const D3DXVECTOR3 centre = position + right * flicker.x - up * flicker.y;
      sprite.m_dwDepthTest = D3DZB_TRUE;
      sprite.DrawWorldQuad(centre, right * (size / 2), up * (size / 2));
    }
  }
}
