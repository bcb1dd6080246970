// The effect catalogue of the program's resources on the GL device, copied the way materials
// copy it: the catalogue built and every plain definition loaded; then one material for each
// definition and each value set its materials can publish (each texture-coordinate index of its
// maps 0 or 1; for the colour-mix effects each of the five modes with each index) chooses its
// effect, applies its colour mix and expands its meta effect, as Material::Prepare does before
// it chooses a technique: plain effects are copied, meta effects expanded through their Lua and
// built. Then as many new materials again, which find an expansion that read the values they
// publish and take its result from the expanded-effect cache. Prints counts, each stage's time
// and whether the second round made anything other than the first; last the second round over
// the first.

#include "BenchDevice.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/EffectManager.h"
#include "Graphics/LuaMetaText.h"
#include "Graphics/Material.h"
#include "Storage/MetaStorage.h"
#include "Utils/Log.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Values = std::map<std::string, int32_t>;

const char* const kMixModes[] = {"MULTIPLY", "OVERLAY", "ADD", "COLOR", "SCREEN"};

// What one material is made with: the definition, the slots of its condition maps, and the
// values it publishes.
struct Request {
  Effect* source = nullptr;
  std::vector<MaterialEffect::Slot> slots;
  Values values;
  bool mix = false;
};

// The name as a pattern that matches only itself.
std::string Literal(const std::string& name) {
  std::string pattern;
  for (char c : name) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The first slot of each condition map; false when a map has no slot a material could fill.
bool SlotsOf(const std::vector<std::string>& maps, std::vector<MaterialEffect::Slot>& slots) {
  const Material probe;
  for (const std::string& map : maps) {
    int found = -1;
    for (int k = 0; k < MaterialEffect::kSlots && found < 0; ++k)
      if (probe.m_effect.m_mapTable[k].m_name == map) found = k;
    if (found < 0) return false;
    slots.push_back(static_cast<MaterialEffect::Slot>(found));
  }
  return true;
}

// Every combination of the values a material with these slots publishes for the names read:
// the coordinate index of a map it has, and with the colour mix its mode and index. Other names
// read as 0 whatever the material.
std::vector<Values> ValueSets(const std::set<std::string>& read, const Material& shape, bool mix) {
  std::vector<Values> sets = {{}};
  for (const std::string& name : read) {
    std::vector<int32_t> choices;
    if (mix && name == "MatDiffMixType")
      choices = {1, 2, 3, 4, 5};
    else if (mix && name == "MatDiffMixIndex")
      choices = {0, 1};
    else
      for (const MapSlot& slot : shape.m_effect.m_mapTable)
        if (slot.m_bPresent && slot.m_name + "TexCoordIndex" == name && slot.m_pMap->GetTexCoordIndex() <= 1)
          choices = {0, 1};
    if (choices.empty()) continue;
    std::vector<Values> more;
    for (const Values& s : sets)
      for (int32_t v : choices) {
        Values t = s;
        t[name] = v;
        more.push_back(t);
      }
    sets = more;
  }
  return sets;
}

std::unique_ptr<Material> MakeMaterial(const Request& r) {
  auto m = std::make_unique<Material>();
  for (MaterialEffect::Slot slot : r.slots) {
    m->m_effect.SetPresent(slot, true);
    auto index = r.values.find(m->m_effect.m_mapTable[slot].m_name + "TexCoordIndex");
    if (index != r.values.end()) m->m_effect.GetMap(slot).texCoordIndex = static_cast<std::uint16_t>(index->second);
  }
  m->m_effect.m_effectPattern = Literal(r.source->GetName());
  if (r.mix) {
    auto type = r.values.find("MatDiffMixType"), index = r.values.find("MatDiffMixIndex");
    m->m_userProperties = {{"diffuseMixMode", kMixModes[type == r.values.end() ? 0 : type->second - 1]},
                           {"diffuseMixIndex", index == r.values.end() ? 0 : index->second}};
  }
  return m;
}

struct Round {
  double seconds = 0;
  int effects = 0, techniques = 0, strays = 0;
  std::vector<std::unique_ptr<Material>> materials;
};

// What a material took: its effect's expanded text and techniques, and the names its Lua read.
std::string Outcome(const Material& m) {
  const Effect& effect = m.m_effect.m_effect;
  std::string text = effect.GetMetaText().GetExpandedText();
  for (uint32_t i = 0; i < effect.GetTechniqueCount(); ++i) text += "|" + effect.GetTechnique(i).GetName();
  for (const auto& [name, pointer] : m.m_metaLookup) text += "|" + name + "=" + (pointer ? std::to_string(*pointer) : "");
  return text;
}

// New materials for the requests take their effects as Material::Prepare does up to the
// technique choice; the materials are made before the clock starts.
Round TakeEffects(const std::vector<Request>& requests) {
  Round round;
  std::vector<std::unique_ptr<Material>>& materials = round.materials;
  for (const Request& r : requests) materials.push_back(MakeMaterial(r));
  const auto start = std::chrono::steady_clock::now();
  for (const auto& m : materials) {
    m->m_effect.ChooseEffect();
    m->ApplyColourMix();
    m->ExpandMetaEffect();
  }
  round.seconds = bench::Seconds(start);
  for (std::size_t i = 0; i < materials.size(); ++i) {
    const Effect& copy = materials[i]->m_effect.m_effect;
    ++round.effects;
    round.techniques += static_cast<int>(copy.GetTechniqueCount());
    if (copy.GetName() != requests[i].source->GetName()) ++round.strays;
  }
  return round;
}

}  // namespace

int main() {
  Display* display = bench::OpenDisplay();
  if (!display) return 1;
  const Window window = bench::MapWindow(display, 256, 256);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = bench::CreateWindowedDevice(d3d, window, 256, 256, true, D3DPRESENT_INTERVAL_IMMEDIATE);
  if (!device) {
    std::fprintf(stderr, "no device\n");
    return 1;
  }
  CStateManager::Instance()->Initialise(device);
  {
    // The manager materials use, over the embedded resources.
    EffectManager* manager = GetEffectManager(Storage::GetMainStorage());
    const size_t logStart = GetMainLog().GetText().size();

    auto start = std::chrono::steady_clock::now();
    const auto& catalogue = manager->GetCatalogue();
    const double catalogueSeconds = bench::Seconds(start);
    std::printf("catalogue: %zu definitions, %.1f ms\n", catalogue.size(), catalogueSeconds * 1e3);

    start = std::chrono::steady_clock::now();
    std::vector<EffectCatalogEntry*> plain, meta;
    int plainTechniques = 0;
    for (const auto& entry : catalogue) {
      Effect* effect = entry->GetEffect();
      if (effect->IsMeta()) {
        meta.push_back(entry.get());
      } else {
        plain.push_back(entry.get());
        plainTechniques += static_cast<int>(effect->GetTechniqueCount());
      }
    }
    const double loadSeconds = bench::Seconds(start);
    std::printf("plain definitions loaded: %zu, %d techniques, %.1f ms\n", plain.size(), plainTechniques,
                loadSeconds * 1e3);

    std::vector<Request> requests;
    int unreachable = 0;
    for (EffectCatalogEntry* entry : plain) {
      Request r{entry->GetEffect(), {}, {}, false};
      if (SlotsOf(entry->GetConditionMaps(), r.slots))
        requests.push_back(r);
      else
        ++unreachable;
    }
    // The names each meta effect reads, from expansions without values (not timed).
    std::size_t metaRequests = 0;
    for (EffectCatalogEntry* entry : meta) {
      Effect* source = entry->GetEffect();
      Request shape{source, {}, {}, source->GetName().find("MatDiffMix") != std::string::npos};
      if (!SlotsOf(entry->GetConditionMaps(), shape.slots)) {
        ++unreachable;
        continue;
      }
      CLuaMetaText probe = source->GetMetaText();
      probe.Parse();
      SetMetaFileName(source->GetFileName());
      std::set<std::string> read;
      MetaVariables none;
      for (std::set<std::string> missing = probe.Update(none); !missing.empty(); missing = probe.Update(none))
        for (const std::string& name : missing) {
          read.insert(name);
          none[name] = nullptr;
        }
      for (const Values& values : ValueSets(read, *MakeMaterial(shape), shape.mix)) {
        Request r = shape;
        r.values = values;
        requests.push_back(r);
        ++metaRequests;
      }
    }
    std::printf("materials per round: %zu, %zu of them for %zu meta effects; %d definitions no map set reaches\n",
                requests.size(), metaRequests, meta.size(), unreachable);

    Round first = TakeEffects(requests);
    std::printf("first round: %d effects with %d techniques, meta effects expanded and built, %.1f ms\n",
                first.effects, first.techniques, first.seconds * 1e3);
    Round second = TakeEffects(requests);
    std::printf("second round, expansions from the expanded-effect cache: %d effects with %d techniques, %.1f ms\n",
                second.effects, second.techniques, second.seconds * 1e3);
    const std::string log = GetMainLog().GetText().substr(logStart);
    if (!log.empty()) std::printf("log:\n%s", log.c_str());
    if (first.strays || second.strays) std::printf("materials that chose another effect: %d, %d\n", first.strays, second.strays);
    int different = 0;
    for (std::size_t i = 0; i < requests.size(); ++i)
      if (Outcome(*first.materials[i]) != Outcome(*second.materials[i])) ++different;
    if (different) std::printf("materials whose second copy differs from the first: %d\n", different);
    std::printf("ratio %.4f\n", second.seconds / (loadSeconds + first.seconds));
    first.materials.clear();
    second.materials.clear();
    ReleaseEffectManager();
  }
  device->Release();
  d3d->Release();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
