/*
 * Holds the diagnostic and live-reload members of the effect and material classes. The dumps write
 * to the main log piece by piece, and a technique dump hands each variable over to print its own
 * value. Technique choice tries passes on the device inside saved state, so a trial leaves the
 * cached states as they were. Reloading runs from the manager: it asks the catalogue entries
 * whether their files changed, empties its expansions, then has each changed entry reload and
 * passes the result to the observers.
 */
#include "Extras/EffectDebugging.h"

#include "D3DApplication/StateManager.h"
#include "Graphics/Effect.h"
#include "Graphics/EffectManager.h"
#include "Graphics/Material.h"
#include "Storage/Storage.h"
#include "Utils/Log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Prints one row per line and leaves out the newline after the last row, because the caller ends
// the entry; indent lines the later rows up under the head.
void PrintMatrix(const char* head, const char* indent, const D3DXMATRIX& m) {
  CLog::Print(GetMainLog(), "%s(%f, %f, %f, %f\n", head, m._11, m._12, m._13, m._14);
  CLog::Print(GetMainLog(), "%s%f, %f, %f, %f\n", indent, m._21, m._22, m._23, m._24);
  CLog::Print(GetMainLog(), "%s%f, %f, %f, %f\n", indent, m._31, m._32, m._33, m._34);
  CLog::Print(GetMainLog(), "%s%f, %f, %f, %f)", indent, m._41, m._42, m._43, m._44);
}

}  // namespace

void EffectVariable::PrintValue() const {
  switch (m_nType) {
    case kUnset:
      CLog::Print(GetMainLog(), "TVUndefined:?;");
      break;
    case kInteger:
      CLog::Print(GetMainLog(), "TVDWORD:%i", m_nValue);
      break;
    case kFloat4:
      CLog::Print(GetMainLog(), "TVVector:(%f, %f, %f, %f)", m_vValue.x, m_vValue.y, m_vValue.z, m_vValue.w);
      break;
    case kMatrix:
      PrintMatrix("TVMatrix:", "          ", m_mValue);
      break;
    case kTexture:
      CLog::Print(GetMainLog(), "TVTexture:(-----)");
      break;
    case kMatrixArray:
      // The pointer is tested with the count, so an array with a count but no data prints nothing
      // instead of being read through null.
      for (uint32_t i = 0; i < m_nMatrixCount && m_pMatrixArray; ++i) {
        char head[48];
        std::snprintf(head, sizeof head, "TVMatrixArray[%i]:", static_cast<int>(i));
        PrintMatrix(head, "                  ", m_pMatrixArray[i]);
      }
      break;
    case kFloat4Array:
      for (uint32_t i = 0; i < m_nFloat4Count && m_pFloat4Array; ++i) {
        const D3DXVECTOR4& v = m_pFloat4Array[i];
        CLog::Print(GetMainLog(), "TVVectorArray[%i]:(%f, %f, %f, %f)", static_cast<int>(i), v.x, v.y, v.z, v.w);
      }
      break;
    default:
      CLog::Print(GetMainLog(), "Error in %s, line %u\n", "include/Engine/Effect", 86u);
  }
}

void Technique::DumpVariables() const {
  CLog::Print(GetMainLog(), "Variables========================= \n");
  for (const auto& [name, slot] : m_variables) {
    CLog::Print(GetMainLog(), ">>> %s >>>", name.c_str());
    // A slot with no variable bound still shows its name, followed by an empty value.
    if (slot.m_pVariable) slot.m_pVariable->PrintValue();
    CLog::Print(GetMainLog(), "\n");
  }
  CLog::Print(GetMainLog(), "================================== \n");
}

// Equal sizes plus every condition found make this an exact match in any order: conditions Bump
// and Diffuse accept the maps Diffuse, Bump but refuse Diffuse alone or a list with a third map.
bool Effect::ConditionMatches(const std::vector<std::string>& maps) const {
  if (m_conditions.size() != maps.size()) return false;
  return std::all_of(m_conditions.begin(), m_conditions.end(), [&maps](const auto& condition) {
    return std::find(maps.begin(), maps.end(), condition.first) != maps.end();
  });
}

void Effect::GetConditionNames(std::vector<std::string>& names) const {
  // Appends to what the caller passes in, so names gathered from several effects can share one
  // list.
  for (const auto& condition : m_conditions) names.push_back(condition.first);
}

// Returns the first technique, in list order, whose passes all validate, so the order of
// m_techniques is the order of preference. A technique with no passes counts as valid; without a
// device, one that has passes does not.
Technique& Effect::FindValidTechnique() {
  // Callers get a reference in every case, so failure needs a real object to return. It is never
  // freed, and a change made to it through one effect is seen through the others.
  static Technique* s_pEmpty = new Technique;  // shared by every effect, for the process
  CStateManager* pCache = CStateManager::Instance();
  IDirect3DDevice9* pDevice = pCache->GetDevice();
  for (Technique& technique : m_techniques) {
    bool bValid = true;
    for (uint32_t pass = 0; pass < technique.GetPassCount() && bValid; ++pass) {
      // Each pass is tried between its own push and pop. The loop ends through bValid and not a
      // break, so the pop also runs after a failed validation and the state stack stays balanced.
      pCache->PushStates();
      if (const Technique::ChangeCallback& callback = technique.GetChangeCallback()) callback(technique);
      technique.GetPass(pass).Apply();
      DWORD passes = 0;
      bValid = pDevice && SUCCEEDED(pDevice->ValidateDevice(&passes));
      pCache->PopStates();
    }
    if (bValid) return technique;
  }
  CLog::Print(GetMainLog(), "Error: Can't find valid technique in effect %s\n", m_name.c_str());
  return *s_pEmpty;
}

void MakeMetaEffectWithoutStaticVariables(Effect* pEffect, const MetaVariables* pValues) {
  if (!pEffect || !pEffect->IsMeta()) return;
  CLuaMetaText& text = pEffect->GetMetaText();
  // Values matter only while the text is unexpanded: a later call with other values does not
  // expand again. Clearing the built flag here is what makes the last line rebuild from the new
  // text; an effect already expanded but not built is rebuilt too.
  if (!text.IsExpanded()) {
    pEffect->SetBuilt(false);
    const MetaVariables none;
    if (!text.Update(pValues ? *pValues : none).empty())
      CLog::Print(GetMainLog(), "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
  }
  if (!pEffect->IsBuilt()) pEffect->RebuildFromMetaText();
}

bool MaterialEffect::SelectTechniqueByName(const std::string& name) {
  // False means that nothing changed, which covers an effect that was not found, a technique that
  // is already in use and a name that no technique has. Callers cannot tell these apart from the
  // result.
  if (!m_bEffectFound || (m_pTechnique && m_pTechnique->GetName() == name)) return false;
  for (uint32_t i = 0; i < m_effect.GetTechniqueCount(); ++i)
    if (m_effect.GetTechnique(i).GetName() == name) {
      UseTechnique(m_effect.GetTechnique(i));
      return true;
    }
  return false;
}

void Material::DumpToLog() const {
  static const std::pair<const char*, MaterialEffect::Slot> kNames[] = {
      {"Alpha", MaterialEffect::kAlpha},          {"Bump", MaterialEffect::kBump},
      {"Diffuse", MaterialEffect::kDiffuse},      {"Diffuse2", MaterialEffect::kDiffuse2},
      {"Diffuse3", MaterialEffect::kDiffuse3},    {"DiffuseAlpha", MaterialEffect::kDiffuseAlpha},
      {"EnvAlpha", MaterialEffect::kEnvironmentAlpha}, {"Environment", MaterialEffect::kEnvironment},
      {"Light", MaterialEffect::kLight},          {"Projection", MaterialEffect::kProjection},
      {"Specular", MaterialEffect::kSpecular}};
  std::string maps;
  // The separator goes in front of each name but the first, so Bump and Diffuse give "Bump,
  // Diffuse" and a material without maps gives an empty string.
  for (const auto& [name, slot] : kNames)
    if (m_effect.IsPresent(slot)) maps += (maps.empty() ? "" : ", ") + std::string(name);
  CLog::Print(GetMainLog(), "Material: %s\n", m_name.c_str());
  CLog::Print(GetMainLog(), "Maps: ");
  CLog::Print(GetMainLog(), "%s", maps.c_str());
  CLog::Print(GetMainLog(), "\n");
}

void EffectManager::SetMaterialSetName(const std::string& name) {
  // Setting the name a second time only logs; the new name still replaces the old one.
  if (!m_materialSetName.empty())
    CLog::Print(GetMainLog(),
                "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't be "
                "changed.\n");
  m_materialSetName = name;
}

bool EffectCatalogEntry::CheckModificationTime() {
  if (!m_bOnDisk) return false;
  FileStatus now;
  // A file being replaced may be missing for a moment; the definition read before stays.
  if (!QueryFileStatus(m_diskPath, now)) return false;
  // Any difference counts, so a file replaced by an older copy is also a change. Storing the new
  // status makes each change report once: the next call compares with the time just read.
  const bool changed = now.modificationTime != m_status.modificationTime;
  m_status = now;
  return changed;
}

std::shared_ptr<Effect> EffectCatalogEntry::Reload() {
  // Materials keep plain pointers to catalogue effects (the ambient one), so the new definition
  // goes into the object they point at instead of freeing it under them.
  const std::shared_ptr<Effect> pPrevious = m_pEffect;
  // pPrevious holds a reference throughout, so the old object survives while m_pEffect is filled
  // again. The new content is then copied into it and the entry points back at it; with no earlier
  // effect the new object simply stays.
  ReadHeader();
  GetEffect();
  if (pPrevious) {
    pPrevious->CopyFrom(*m_pEffect);
    m_pEffect = pPrevious;
  }
  return m_pEffect;
}

// Checking and reloading are separate passes, so both expansion containers can be emptied once,
// before the first reload. No expansion stored earlier is then left when the observers are told of
// a new definition.
void EffectManager::UpdateChangedEffectFiles() {
  std::vector<EffectCatalogEntry*> changed;
  for (const auto& pEntry : GetCatalogue())
    if (pEntry->CheckModificationTime()) {
      changed.push_back(pEntry.get());
      CLog::Print(GetMainLog(), "Update effect file: %s\n", pEntry->GetEffectName().c_str());
    }
  if (!changed.empty()) {
    m_expandedEffects.clear();
    m_expansionReads.clear();
  }
  for (EffectCatalogEntry* pEntry : changed) NotifyObservers(pEntry->Reload());
}
