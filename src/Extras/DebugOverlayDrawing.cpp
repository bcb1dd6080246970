// The debug overlay's drawing pass and its shapes, graphs, texts and messages.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "D3DApplication/StateManager.h"
#include "Graphics/DebugInfo.h"

namespace {

// Each step is tied to the loop count of its shape: 40 * 0.15707964 is one full turn. Changing a
// step or a count alone leaves a gap or an overlap.
constexpr float kCircleStep = 0.15707964f;    // 2 pi / 40
constexpr float kConeStep = 0.31415927f;      // 2 pi / 20
constexpr float kCylinderStep = 0.07853982f;  // 2 pi / 80

D3DXVECTOR3 Normalised(const D3DXVECTOR3& v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

// Two unit axes spanning the plane perpendicular to n. The first leans on the xz or xy plane as
// the drawing always did, chosen by |n.z| so that neither choice can vanish for a unit n.
void PlaneAxes(const D3DXVECTOR3& n, D3DXVECTOR3* u, D3DXVECTOR3* v) {
  *u = Normalised(std::fabs(n.z) > 0.9f ? D3DXVECTOR3(-n.z, 0, n.x) : D3DXVECTOR3(n.y, -n.x, 0));
  // For n = (0, 0, 1) the first axis is (-1, 0, 0) and this product gives (0, -1, 0).
  D3DXVECTOR3 w;
  D3DXVec3Cross(&w, &n, u);
  *v = Normalised(w);
}

// Output beyond kMaxFormatted characters is cut off, since the size passed to vsnprintf counts the
// terminating zero. The caller owns args and must end it.
std::string Formatted(const char* format, va_list args) {
  char buffer[CDebugInfo::kMaxFormatted + 2];
  std::vsnprintf(buffer, CDebugInfo::kMaxFormatted + 1, format, args);
  return buffer;
}

}  // namespace

// States for the opaque lines: the vertex colour alone, with no texture, lighting, fog or
// blending. It uses the device member, so Render fetches that first.
void CDebugInfo::SetupRenderStates() {
  CStateManager* c = stateManager;
  device->SetPixelShader(nullptr);
  c->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  c->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  c->SetRenderState(D3DRS_FOGENABLE, FALSE);
  c->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  c->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  c->SetRenderState(D3DRS_LIGHTING, FALSE);
  c->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  c->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  c->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  c->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  c->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTexture(0, nullptr);
}

// Draws what was queued since the last ClearFrame: opaque lines first, then blended triangles,
// then texts. It empties none of the line or triangle queues, so without a ClearFrame between
// frames the old shapes are drawn again. The states set through the cache lie between PushStates
// and PopStates.
void CDebugInfo::Render() {
  CStateManager* c = stateManager;
  // The cache's device now: a held one may be gone with its device.
  device = c->GetDevice();
  if (!device) return;
  c->PushStates();
  SetupRenderStates();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The shapes compute their points in world coordinates, so the world transform has to be the
  // identity.
  c->SetTransform(D3DTS_WORLD, identity);
  c->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  lines.Draw();
  screenLines.Draw();

  // Triangles differ from lines in two ways: the vertex alpha now blends them, and culling is off,
  // so their winding does not matter.
  device->SetPixelShader(nullptr);
  c->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  c->SetRenderState(D3DRS_FOGENABLE, FALSE);
  c->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  c->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  c->SetRenderState(D3DRS_LIGHTING, FALSE);
  c->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  c->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  c->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  c->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  c->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  c->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  c->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  c->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  triangles.Draw();

  // This must run before the panel is drawn, because each message printed moves console.currentY
  // and may raise console.widest, which give the panel its size.
  DrawTimedMessages();
  DrawTexts3D();
  // An opaque black panel under the column's white lines: a rectangle without a texture would
  // take the stage's no-texture white and hide them.
  if (console.currentY != console.y)
    Font::DrawRect(console.x - 5, console.y - 5, console.x + console.widest + 5, console.currentY + 3, 0, 0, 0, 1);
  font.text.Flush();
  c->PopStates();
}

// Timed messages and graph histories are kept, because they live across frames. Setting currentY
// back to the top is what tells Render that the column is empty and needs no panel.
void CDebugInfo::ClearFrame() {
  lines.Clear();
  screenLines.Clear();
  triangles.Clear();
  font.text.Clear();
  texts3D.clear();
  logLines.clear();
  console.currentY = console.y;
}

// Takes screen pixels. Each end gets its own vertex and one index, so every two indices make a
// separate segment.
void CDebugInfo::AddScreenLine(const D3DXVECTOR2& from, const D3DXVECTOR2& to, const D3DXCOLOR& colour) {
  const D3DCOLOR c = ColourToARGB(colour.r, colour.g, colour.b, colour.a);
  screenLines.AddIndex(screenLines.AddVertex({from.x, from.y, 0, 1, c}));
  screenLines.AddIndex(screenLines.AddVertex({to.x, to.y, 0, 1, c}));
}

// Only stores the text. It is projected during Render, with the view and projection set at that
// time.
void CDebugInfo::AddText3D(const D3DXVECTOR3& position, const std::string& text, const D3DXCOLOR& colour,
                           float scale) {
  texts3D.push_back({position, text, colour, scale});
}

// A new name starts an empty history. The newest value is at the back, and DrawGraph counts from
// there.
void CDebugInfo::AddGraphValue(const std::string& name, float value) { graphs[name].push_back(value); }

// Queues a label, one vertical line per value and a frame, so it must be called before Render.
// Bars run leftwards from the newest: with x = 10 and width = 102 there is room for 100, from 110
// down to 11. An unknown name gets an empty history and just the label and frame.
void CDebugInfo::DrawGraph(int32_t x, int32_t y, int32_t width, int32_t height, const std::string& name, float scale,
                           const D3DXCOLOR& barColour, const D3DXCOLOR& frameColour) {
  PrintText(static_cast<uint32_t>(x + 1), static_cast<uint32_t>(y + 1), name, barColour, false);
  // The middle of the inner height: y = 20 and height = 102 give 71. Screen y grows downwards, so
  // a value of 2 at scale 10 reaches up to 51 and a negative one hangs below. Bars are not clipped
  // to the frame.
  const float baseline = static_cast<float>((height - 2) / 2 + y + 1);
  const std::vector<float>& history = graphs[name];
  // Without the test a width below 2 would turn into a huge unsigned count.
  const size_t bars = std::min<size_t>(width > 2 ? static_cast<size_t>(width - 2) : 0, history.size());
  for (size_t k = 0; k < bars; ++k) {
    const float barX = static_cast<float>(x + width - 2) - static_cast<float>(k);
    const float value = history[history.size() - 1 - k];
    AddScreenLine({barX, baseline}, {barX, baseline - scale * value}, barColour);
  }
  const float l = static_cast<float>(x), t = static_cast<float>(y), r = static_cast<float>(x + width),
              b = static_cast<float>(y + height);
  AddScreenLine({l, t}, {r, t}, frameColour);
  AddScreenLine({l, t}, {l, b}, frameColour);
  AddScreenLine({r, t}, {r, b}, frameColour);
  AddScreenLine({l, b}, {r, b}, frameColour);
}

void CDebugInfo::AddLogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logLines.push_back(Formatted(format, args));
  va_end(args);
}

// The seconds are counted down by DrawTimedMessages, so time passes for a message only in frames
// that are rendered.
void CDebugInfo::AddTimedMessage(float seconds, const char* format, ...) {
  va_list args;
  va_start(args, format);
  timedMessages.push_back({seconds, Formatted(format, args)});
  va_end(args);
}

// Lines stack downwards: starting at 10 with a line height of 15, they land at 10, 25 and 40. The
// widest line so far is remembered for Render's panel.
void CDebugInfo::PrintLine(const std::string& text) {
  PrintText(static_cast<uint32_t>(console.x), static_cast<uint32_t>(console.currentY), text, D3DXCOLOR(1, 1, 1, 1),
            false);
  console.currentY += console.lineHeight;
  console.widest = std::max(console.widest, MeasureText(text));
}

// Run it once per frame, since each call takes the frame time off every message. The time is taken
// before printing, so a message of 0.01 seconds in a frame of 0.016 is erased without being shown.
void CDebugInfo::DrawTimedMessages() {
  const auto frameTime = static_cast<float>(timer.GetFrameTime());
  for (auto it = timedMessages.begin(); it != timedMessages.end();) {
    it->remaining -= frameTime;
    if (it->remaining > 0) {
      PrintLine(it->text);
      ++it;
    } else {
      // erase returns the next element, so the iterator must not be advanced here as well.
      it = timedMessages.erase(it);
    }
  }
}

void CDebugInfo::DrawTexts3D() {
  text3D.Clear();
  device = stateManager->GetDevice();
  if (!device) return;
  D3DVIEWPORT9 viewport{};
  device->GetViewport(&viewport);
  // Row vectors are multiplied from the left, so the view comes before the projection.
  const D3DXMATRIX viewProjection = *stateManager->GetTransform(D3DTS_VIEW) *
                                    *stateManager->GetTransform(D3DTS_PROJECTION);
  for (const Text3D& t : texts3D) {
    D3DXVECTOR4 p;
    D3DXVec3Transform(&p, &t.position, &viewProjection);
    // Direct3D clip space has z = 0 at the near plane, so points on or before it are skipped. With
    // a perspective projection this also keeps w positive for the divisions below.
    if (p.z <= 0) continue;
    // Maps -1..1 to pixels, rounded down to whole ones: 0.5 on a viewport 800 wide gives 600. The
    // y formula is flipped because screen y grows downwards: 0.5 on a height of 600 gives 150.
    const float x = std::floor((p.x / p.w + 1) * 0.5f * static_cast<float>(viewport.Width));
    const float y = std::floor((0.5f - p.y / p.w * 0.5f) * static_cast<float>(viewport.Height));
    // Lines of a 3-D text are spaced as the console's.
    const float lineHeight = static_cast<float>(console.lineHeight);
    size_t start = 0;
    for (int k = 0;; ++k) {
      // On the last line end is npos, and substr cuts the oversized length to what is left of the
      // text.
      const size_t end = t.text.find('\n', start);
      text3D.AddText(t.text.substr(start, end - start), D3DXVECTOR2(x, y + static_cast<float>(k) * lineHeight),
                     t.colour, t.scale);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  text3D.Flush();
}

// Sizes are full extents, hence the halves. Corners 0 to 3 go round the +z face and 4 to 7 round
// the -z face in the same order, as AddBoxFromCorners expects.
void CDebugInfo::AddBox(const D3DXVECTOR3& centre, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR& colour) {
  const D3DXVECTOR3 h(sizeX / 2, sizeY / 2, sizeZ / 2);
  const D3DXVECTOR3 corners[8] = {
      centre + D3DXVECTOR3(-h.x, -h.y, h.z),  centre + D3DXVECTOR3(-h.x, h.y, h.z),
      centre + D3DXVECTOR3(h.x, h.y, h.z),    centre + D3DXVECTOR3(h.x, -h.y, h.z),
      centre + D3DXVECTOR3(-h.x, -h.y, -h.z), centre + D3DXVECTOR3(-h.x, h.y, -h.z),
      centre + D3DXVECTOR3(h.x, h.y, -h.z),   centre + D3DXVECTOR3(h.x, -h.y, -h.z)};
  AddBoxFromCorners(corners, colour);
}

void CDebugInfo::AddBoxFromCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR& colour) {
  // Four edges of the first face, four of the second, then four joining each corner i + 4 to
  // corner i. Corners in another order would give crossed lines.
  static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                        {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
  for (const auto& e : kEdges) AddLine(corners[e[0]], corners[e[1]], colour);
}

void CDebugInfo::AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& rotation,
                                const D3DXCOLOR& colour) {
  const D3DXVECTOR3 h = size / 2;
  const D3DXVECTOR3 local[8] = {{-h.x, -h.y, h.z},  {-h.x, h.y, h.z},  {h.x, h.y, h.z},  {h.x, -h.y, h.z},
                                {-h.x, -h.y, -h.z}, {-h.x, h.y, -h.z}, {h.x, h.y, -h.z}, {h.x, -h.y, -h.z}};
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) {
    // TransformNormal ignores the matrix's translation, so the box turns about its own middle and
    // only centre places it. A scale in the matrix would still change its size.
    D3DXVec3TransformNormal(&corners[i], &local[i], &rotation);
    corners[i] += centre;
  }
  AddBoxFromCorners(corners, colour);
}

// Lies in the xy plane at centre.z. Counts below 1 draw nothing, which also avoids dividing by
// zero.
void CDebugInfo::AddGrid(const D3DXVECTOR3& centre, float width, float height, int32_t cellsX, int32_t cellsY,
                         const D3DXCOLOR& colour) {
  if (cellsX < 1 || cellsY < 1) return;
  const float left = centre.x - width / 2, bottom = centre.y - height / 2;
  // n cells need n + 1 lines, hence the <=. A width of 10 in 4 cells round x = 0 gives -5, -2.5,
  // 0, 2.5 and 5.
  for (int32_t i = 0; i <= cellsX; ++i) {
    const float x = left + static_cast<float>(i) * width / static_cast<float>(cellsX);
    AddLine({x, bottom, centre.z}, {x, centre.y + height / 2, centre.z}, colour);
  }
  for (int32_t j = 0; j <= cellsY; ++j) {
    const float y = bottom + static_cast<float>(j) * height / static_cast<float>(cellsY);
    AddLine({left, y, centre.z}, {centre.x + width / 2, y, centre.z}, colour);
  }
}

// Draws 40 chords, starting at centre + radius * u. The normal should have unit length, since
// PlaneAxes compares its z with 0.9 to pick an axis.
void CDebugInfo::AddCircle(const D3DXVECTOR3& centre, float radius, const D3DXVECTOR3& normal,
                           const D3DXCOLOR& colour) {
  D3DXVECTOR3 u, v;
  PlaneAxes(normal, &u, &v);
  auto rim = [&](float a) { return centre + radius * (u * std::cos(a) + v * std::sin(a)); };
  float a = 0;
  for (int i = 0; i < 40; ++i, a += kCircleStep) AddLine(rim(a), rim(a + kCircleStep), colour);
}

// Three circles at right angles, 120 lines in all, stand for the sphere.
void CDebugInfo::AddWireSphere(const D3DXVECTOR3& centre, float radius, const D3DXCOLOR& colour) {
  AddCircle(centre, radius, {1, 0, 0}, colour);
  AddCircle(centre, radius, {0, 1, 0}, colour);
  AddCircle(centre, radius, {0, 0, 1}, colour);
}

// The square in the middle has sides of length size, but the tips lie 1.5 halves away: size 2
// gives a square of side 2 and a total height of 3.
void CDebugInfo::AddOctahedron(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& colour) {
  const float h = size / 2;
  const D3DXVECTOR3 square[4] = {{centre.x - h, centre.y - h, centre.z},
                                 {centre.x + h, centre.y - h, centre.z},
                                 {centre.x + h, centre.y + h, centre.z},
                                 {centre.x - h, centre.y + h, centre.z}};
  for (int i = 0; i < 4; ++i) AddLine(square[i], square[(i + 1) % 4], colour);
  const D3DXVECTOR3 top(centre.x, centre.y, centre.z + 1.5f * h), bottom(centre.x, centre.y, centre.z - 1.5f * h);
  for (const D3DXVECTOR3& corner : square) {
    AddLine(corner, top, colour);
    AddLine(corner, bottom, colour);
  }
}

// start is the centre of the base and the tip lies at direction * length from it, so a direction
// that is not of unit length changes the height. The base stays round regardless, as both its axes
// are normalised.
void CDebugInfo::AddCone(const D3DXVECTOR3& start, const D3DXVECTOR3& direction, float length, float radius,
                         const D3DXCOLOR& colour) {
  const D3DXVECTOR3& d = direction;
  const D3DXVECTOR3 tip = start + d * length;
  // The first axis leans on the xz plane; straight up or down it has none there and takes x.
  const D3DXVECTOR3 w1 = d.x * d.x + d.z * d.z > 1e-12f ? Normalised({-d.z, 0, d.x}) : D3DXVECTOR3(1, 0, 0);
  D3DXVECTOR3 w2;
  D3DXVec3Cross(&w2, &d, &w1);
  w2 = Normalised(w2);
  D3DXVECTOR3 previous;
  // The first pass only sets previous and draws its line to the tip. The pass at i = 20 comes back
  // to the first angle and closes the rim with the twentieth chord.
  for (int i = 0; i <= 20; ++i) {
    const float a = static_cast<float>(i) * kConeStep;
    const D3DXVECTOR3 r = start + radius * (w1 * std::cos(a) + w2 * std::sin(a));
    if (i >= 1) AddLine(previous, r, colour);
    AddLine(tip, r, colour);
    previous = r;
  }
}

// The axis should have unit length, both for PlaneAxes and because axis * length is the height.
// startAngle, in radians, turns the point where the 80 segments begin.
void CDebugInfo::AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& axis, float length, float radius,
                             float startAngle, bool topSpokes, bool baseSpokes, const D3DXCOLOR& colour) {
  D3DXVECTOR3 u, v;
  PlaneAxes(axis, &u, &v);
  const D3DXVECTOR3 up = axis * length;
  auto rim = [&](float a) { return base + radius * (u * std::cos(a) + v * std::sin(a)); };
  float a = startAngle;
  for (int i = 0; i < 80; ++i, a += kCylinderStep) {
    // The top rim is the base rim shifted by up, so the side lines run parallel to the axis.
    const D3DXVECTOR3 b0 = rim(a), b1 = rim(a + kCylinderStep), t0 = b0 + up, t1 = b1 + up;
    AddLine(b0, b1, colour);
    if (baseSpokes) AddLine(base, b0, colour);
    AddLine(t0, t1, colour);
    if (topSpokes) AddLine(base, t0, colour);
    AddLine(b0, t0, colour);
  }
}
