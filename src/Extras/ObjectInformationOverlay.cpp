// The object-information overlay: picking and selection in the default font object, the text
// about the selected object, and the matrix and object-tree dumps.

#include "Extras/ObjectInformationOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "Graphics/DebugInfo.h"
#include "Graphics/Font.h"
#include "Graphics/Material.h"
#include "Graphics/ObjectInformation.h"
#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Utils/Log.h"

namespace {

// Map letters by map type id (the material's slot order).
constexpr const char* kMapLetters[MaterialEffect::kSlots] = {"D", "D", "D", "B", "E", "A", "L", "Da", "Ea", "P", "S"};

std::string ColourText(const D3DCOLORVALUE& c) { return FormatColorText(c.r, c.g, c.b, c.a); }

}  // namespace

std::string DescribeVertexFormat(const Mesh& mesh) {
  const DWORD fvf = mesh.m_dwFVF;
  std::string text = "S: ";
  // The position kinds are values of one field, not separate flags: 0x6 contains the bits of 0x2
  // and 0x4, so the masked field is compared whole.
  switch (fvf & 0x400E) {
    case 0x2: text += "POSITION "; break;
    case 0x4: text += "POSITION_RHW "; break;
    case 0x6: text += "POSITION_B1 "; break;
    case 0x8: text += "POSITION_B2 "; break;
    case 0xA: text += "POSITION_B3 "; break;
    case 0xC: text += "POSITION_B4 "; break;
    case 0xE: text += "POSITION_B5 "; break;
    case 0x4002: text += "POSITION_W "; break;
    default: break;
  }
  if (fvf & 0x10) text += "NORMAL ";
  if (fvf & 0x40) text += "COLOR0 ";
  if (fvf & 0x80) text += "COLOR1 ";
  // The format has size bits for eight sets; a larger count is no valid format.
  const DWORD sets = std::min<DWORD>((fvf >> 8) & 15, 8);
  // Two bits for each set, from bit 16 up, give its size in an order of their own: 0 is two
  // floats, 1 three, 2 four and 3 one. A format of 0x10112 thus yields "S: POSITION NORMAL
  // TEXCOORD0(3) ".
  static constexpr int kSizes[4] = {2, 3, 4, 1};
  for (DWORD i = 0; i < sets; ++i) {
    char item[24];
    std::snprintf(item, sizeof item, "TEXCOORD%i(%d) ", static_cast<int>(i), kSizes[(fvf >> (16 + 2 * i)) & 3]);
    text += item;
  }
  if (mesh.m_pMaterial && mesh.m_pMaterial->NeedsTangents()) text += " S: TANGENT BINORMAL ";
  if (!mesh.m_bones.empty()) text += " S: TEXCOORD0(3) BLENDINDICES ";
  return text;
}

std::string FormatColorText(float r, float g, float b, float a) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f %.2f", r, g, b, a);
  return text;
}

void DumpMatrixToLog(CLog& log, const D3DXMATRIX& m) {
  for (int row = 0; row < 4; ++row) CLog::Print(log, "%f %f %f %f\n", m(row, 0), m(row, 1), m(row, 2), m(row, 3));
}

// Writes the object before its children, one tab deeper for each level. The recursion relies on a
// hierarchy without loops.
void Object::DumpObjectTree(const std::string& prefix) const {
  CLog::Print(GetMainLog(), "%s%s\n", prefix.c_str(), m_name.c_str());
  for (const Object* child : m_children) child->DumpObjectTree(prefix + "\t");
}

void CDefaultFont::ReloadDefaultFont() {
  font.LoadFromFile("NewFont.fnt");
  // The text holds a pointer to this object's own font member, so the link is good only while this
  // object stays where it is.
  font.text.font = &font;
}

void CDefaultFont::SetCamera(Camera* pCamera) {
  // Null keeps the previous camera. The matrices are taken at this moment, so a camera that moves
  // later has to be set again for them to follow.
  if (!pCamera) return;
  camera = pCamera;
  view = pCamera->m_view;
  projection = pCamera->m_projection;
}

// Null both when nothing is selected and when the selection is no geometry object.
GeomObject* CDefaultFont::GetSelectedObject() const { return dynamic_cast<GeomObject*>(selected); }

void CDefaultFont::SetSelectedObject(GeomObject* pObject) {
  // The old object's bits go first, so selecting the same object again leaves them set.
  if (GeomObject* old = GetSelectedObject()) old->m_debugMask &= ~kDebugBits;
  selected = pObject;
  if (pObject) pObject->m_debugMask |= kDebugBits;
}

// Repeated picks at one spot walk through the objects under the cursor from near to far. pickIndex
// remembers the last one, lastPickX and lastPickY the spot; a pick elsewhere starts again at the
// nearest. Picking the object already selected clears the selection, so with one object under the
// cursor each further pick turns it off or on.
void CDefaultFont::PickObject(const CObjectPickEvent& event) {
  if (event.kind == CObjectPickEvent::kToggleVisibility) {
    if (GeomObject* object = GetSelectedObject()) object->SetVisible(!object->m_bVisible, true);
    return;
  }
  if (event.kind != CObjectPickEvent::kPick) return;
  if (event.x != lastPickX || event.y != lastPickY) pickIndex = -1;

  std::vector<std::pair<float, int32_t>> hits;  // distance, position in objects
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]->m_bRegistered) continue;
    float distance = 0;
    if (objects[i]->Pick(event.x, event.y, &distance) && distance > 0)
      hits.emplace_back(distance, static_cast<int32_t>(i));
  }
  if (hits.empty()) return;
  // Stable, so objects at equal distance keep their order in the list and the walk does not depend
  // on the sort.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // The one behind the last pick, or the nearest again past the farthest.
  size_t choice = 0;
  // With sorted positions 7, 2, 5, a last pick of 2 leads to 5, and one of 5 or of -1 leads to 7.
  for (size_t k = 0; k < hits.size(); ++k) {
    if (hits[k].second != pickIndex) continue;
    if (k + 1 < hits.size()) choice = k + 1;
    break;
  }
  pickIndex = hits[choice].second;
  CObjectInformation* chosen = objects[static_cast<size_t>(pickIndex)];
  if (chosen == selected) {
    SetSelectedObject(nullptr);
    return;
  }
  SetSelectedObject(dynamic_cast<GeomObject*>(chosen));
  lastPickX = event.x;
  lastPickY = event.y;
}

void CDefaultFont::BuildObjectInformationText() {
  if (!selected) return;
  font.text.Clear();
  const std::string name = selected->GetName();
  GeomObject* object = GetSelectedObject();
  if (!object) return;

  CDebugInfo* info = CDebugInfo::GetInstance();
  info->AddLogLine("Object: %s", name.c_str());
  const D3DXVECTOR3 position = *selected->GetPosition();
  info->AddLogLine("Position: %f, %f, %f", position.x, position.y, position.z);
  double time = 0;
  if (object->m_bPlaying) {
    // A range of no length plays its start.
    const double clock = object->m_animationClock.GetTime();
    // A range starting at 2 with length 4 and a clock at 9 gives 1 within the range, shown as
    // 3000.
    const double within = object->m_rangeLength > 0 ? std::fmod(clock, double(object->m_rangeLength)) : 0;
    time = (within + object->m_rangeStart) * 1000;
  }
  info->AddLogLine("Animation time: %f", time);
  if (camera) {
    const D3DXVECTOR3 d = position - *camera->GetPosition();
    info->AddLogLine("Distance from camera: %f", D3DXVec3Length(&d));
  }
  if (object->m_pParent) info->AddLogLine("Parent: %s", object->m_pParent->m_name.c_str());
  info->AddLogLine("Visible: %s", object->IsVisible() ? "true" : "false");

  for (size_t i = 0; i < object->m_meshes.size(); ++i) {
    const Mesh& mesh = *object->m_meshes[i];
    const Material* material = mesh.m_pMaterial;
    char head[96];
    // The bracket opened here is closed by the mesh's last line, with or without metadata before
    // it.
    std::snprintf(head, sizeof head, "Mesh %u: [faces: %u   vertices: %u", static_cast<unsigned>(i),
                  mesh.m_nTriangleCount, static_cast<unsigned>(static_cast<uint16_t>(mesh.m_nVertexCount)));
    std::string line = head;
    if (material) {
      line += "   material: " + material->m_name + "   maps: ";
      // The letters of the present slots are joined without separators: slots 0 and 3 give "DB".
      for (int slot = 0; slot < MaterialEffect::kSlots; ++slot)
        if (material->m_effect.IsPresent(static_cast<MaterialEffect::Slot>(slot))) line += kMapLetters[slot];
    }
    // Passed as an argument, since a percent sign in a material name would otherwise be read as
    // part of a format.
    info->AddLogLine("%s", line.c_str());
    if (material) info->AddLogLine("   effect: %s", material->m_effect.m_effectPattern.c_str());
    info->AddLogLine("   format: %s\n", DescribeVertexFormat(mesh).c_str());
    if (material) {
      const D3DMATERIAL9& m = material->m_d3dMaterial;
      info->AddLogLine("   material props: (D %s, A %s, S %s)", ColourText(m.Diffuse).c_str(),
                       ColourText(m.Ambient).c_str(), ColourText(m.Specular).c_str());
    }
    if (material && !material->m_userProperties.is_null())
      info->AddLogLine("   metadata: %s]", material->m_userProperties.dump().c_str());
    else
      info->AddLogLine("]");
  }
}
