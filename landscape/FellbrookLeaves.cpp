// Leaves: the objects "Leaves.txt" sorts into named groups become swaying leaves bound to their
// group's "Leaves.<group>." keys, their materials pointed at the leaves effects.

#include <regex>

#include "Fellbrook.h"
#include "Graphics/Material.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Utils/Helpers.h"
#include "Utils/Log.h"

namespace {

// Reads the group list, matches its regular expressions against the names in the main scene, and
// turns the matches into leaves of a new LeavesSystem. InitLeaves works in two passes: it first
// collects the groups into m_leavesGroups, then converts their objects and redirects their
// materials. BindLeavesTuning runs for each Leaves object made and ties its fields to the group's
// tuning keys. The system is the owner of those bindings, so the next InitLeaves can drop them
// together.
constexpr const char* kLeavesList = "Leaves.txt";
constexpr const char* kShadowsPattern = "ProjectionDepthShadows";

}  // namespace

void CFellbrook::InitLeaves() {
  // The handlers refer to the old system's leaves, so they must go before that system is replaced.
  if (m_pLeavesSystem) m_Tuning.DropBindings(m_pLeavesSystem.get());
  m_pLeavesSystem = std::make_unique<LeavesSystem>(m_pMainScene);
  m_pLeavesSystem->SetUseEffect(true);

  std::vector<std::string> lines;
  ReadStringsFile(kLeavesList, lines);
  LeavesGroup current;
  auto complete = [this, &current] {
    if (!current.m_objects.empty()) m_leavesGroups.push_back(current);
  };
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line[0] == '[') {
      // "[Oak]" has 5 characters, so substr(1, 3) below gives "Oak". "[]" is too short and is
      // skipped, which leaves the previous group open for the patterns that follow.
      if (line.size() < 3) continue;
      complete();
      current.m_name = line.substr(1, line.size() - 2);
      current.m_objects.clear();
      continue;
    }
    std::regex pattern;
    try {
      pattern = std::regex(line);
    } catch (const std::regex_error&) {
      CLog::Print(GetMainLog(), "Error: invalid pattern \"%s\" in %s skipped.\n", line.c_str(), kLeavesList);
      continue;
    }
    for (const auto& [name, pObject] : m_pMainScene->m_objects)
      if (pObject->GetType() == Object::TYPE_GEOM && std::regex_match(name, pattern))
        current.m_objects.push_back(static_cast<GeomObject*>(pObject));
  }
  // No header follows the last group, so it is completed here.
  complete();
  // The groups are filled even with leaves switched off; only the conversion is skipped.
  if (!m_bLeaves) return;

  for (const LeavesGroup& group : m_leavesGroups)
    for (GeomObject* pObject : group.m_objects) {
      // The object may be gone from the scene already (listed twice): its name is read first.
      const std::string name = pObject->m_name;
      std::vector<Material*> materials;
      for (const auto& pMesh : pObject->m_meshes) materials.push_back(pMesh->m_pMaterial);
      if (Leaves* pLeaves = m_pLeavesSystem->AddLeaves(name)) BindLeavesTuning(*pLeaves, group);
      for (Material* pMaterial : materials) {
        if (!pMaterial) continue;
        std::string& pattern = pMaterial->m_effect.m_effectPattern;
        // 22 is the length of kShadowsPattern. A material shared by several meshes comes through
        // here repeatedly without harm: the shadow result still contains the searched word, and
        // "Leaves.*" gives itself again.
        pattern = pattern.size() >= 22 && pattern.find(kShadowsPattern) != std::string::npos
                      ? "ProjectionDepthShadows_Leaves.*"
                      : "Leaves.*";
        pMaterial->m_bDirty = true;
      }
    }
}

void CFellbrook::BindLeavesTuning(Leaves& leaves, const LeavesGroup& group) {
  const std::string prefix = "Leaves." + group.m_name;
  const void* previous = m_Tuning.SetBindingOwner(m_pLeavesSystem.get());
  auto bindVector = [&](const char* suffix, D3DXVECTOR4& target) {
    const std::string key = prefix + suffix;
    // Group "Oak" and suffix ".WaveSpeed" give the keys "Leaves.Oak.WaveSpeed.X" to ".W". The
    // captured reference names a member of the Leaves object, so the handler may outlive this call
    // but not the leaves.
    m_Tuning.Bind4(key + ".X", key + ".Y", key + ".Z", key + ".W",
                   [&target](float x, float y, float z, float w) { target = D3DXVECTOR4(x, y, z, w); });
  };
  bindVector(".WaveDistortX", leaves.m_distortion[0]);
  bindVector(".WaveDistortY", leaves.m_distortion[1]);
  bindVector(".WaveDistortZ", leaves.m_distortion[2]);
  bindVector(".WaveDirX", leaves.m_waveDirection[0]);
  bindVector(".WaveDirY", leaves.m_waveDirection[1]);
  bindVector(".WaveSpeed", leaves.m_waveSpeed);
  bindVector(".LightingWaveScale", leaves.m_lightingWaveScale);
  bindVector(".LightingScaleBias", leaves.m_lightingScaleBias);
  Leaves* pLeaves = &leaves;
  m_Tuning.Bind(prefix + ".WaveFrequency", [pLeaves](float f) { pLeaves->m_waveFrequency = f; });
  m_Tuning.Bind3(prefix + ".Wind.ChangeFrequency", prefix + ".Wind.MaxScale", prefix + ".Wind.MinScale",
                 [pLeaves](float frequency, float maximum, float minimum) {
                   pLeaves->m_windChangeFrequency = frequency;
                   pLeaves->m_maxScale = maximum;
                   pLeaves->m_minScale = minimum;
                 });
  // Any value but 0 turns the lighting on; the show request is raised either way.
  m_Tuning.Bind(prefix + ".EnableLighting", [pLeaves](float on) {
    pLeaves->m_bLighting = on != 0.0f;
    pLeaves->m_bShowRequest = true;
  });
  m_Tuning.SetBindingOwner(previous);
}
