// The effect catalogue of the program's resources on the GL device: the catalogue built, every
// plain definition loaded, every meta effect expanded and built for each value set its materials
// can publish (each texture-coordinate index 0 or 1; with the colour mix, each of the five modes
// with each index). Then the same copies again as later materials make them: plain effects
// copied, meta effects expanded and taken from the expanded-effect cache, the only cache there
// is. Prints counts and each stage's time; last the second round over the first.

#include "BenchDevice.h"
#include "D3DApplication/StateManager.h"
#include "Graphics/EffectManager.h"
#include "Storage/ResourceStorage.h"
#include "Utils/Log.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Values = std::map<std::string, int32_t>;

// Every combination of the values a material may publish for the names the effect reads.
std::vector<Values> ValueSets(const Values& read) {
  std::vector<Values> sets = {{}};
  for (const auto& [name, ignored] : read) {
    const std::vector<int32_t> choices =
        name == "MatDiffMixType" ? std::vector<int32_t>{1, 2, 3, 4, 5} : std::vector<int32_t>{0, 1};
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

struct Round {
  double seconds = 0;
  int effects = 0, techniques = 0;
};

// Copies every plain effect and expands a copy of every meta effect for each of its value sets,
// as materials do.
Round MakeCopies(EffectManager& manager, const std::vector<Effect*>& plain,
                 const std::vector<std::pair<Effect*, std::vector<Values>>>& meta) {
  Round r;
  const auto start = std::chrono::steady_clock::now();
  for (Effect* source : plain) {
    Effect copy;
    copy.CopyFrom(*source);
    ++r.effects;
    r.techniques += static_cast<int>(copy.GetTechniqueCount());
  }
  for (const auto& [source, sets] : meta)
    for (const Values& values : sets) {
      Effect copy;
      copy.CopyFrom(*source);
      Values published = values;
      manager.ExpandMetaEffect(copy, published);
      ++r.effects;
      r.techniques += static_cast<int>(copy.GetTechniqueCount());
    }
  r.seconds = bench::Seconds(start);
  return r;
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
    Storage::CResourceStorage resources;
    auto manager = std::make_unique<EffectManager>(&resources);
    const size_t logStart = GetMainLog().GetText().size();

    auto start = std::chrono::steady_clock::now();
    const auto& catalogue = manager->GetCatalogue();
    const double catalogueSeconds = bench::Seconds(start);
    std::printf("catalogue: %zu definitions, %.1f ms\n", catalogue.size(), catalogueSeconds * 1e3);

    start = std::chrono::steady_clock::now();
    std::vector<Effect*> plain;
    std::vector<Effect*> metaSources;
    int plainTechniques = 0;
    for (const auto& entry : catalogue) {
      Effect* effect = entry->GetEffect();
      if (effect->IsMeta()) {
        metaSources.push_back(effect);
      } else {
        plain.push_back(effect);
        plainTechniques += static_cast<int>(effect->GetTechniqueCount());
      }
    }
    const double loadSeconds = bench::Seconds(start);
    std::printf("plain definitions loaded: %zu, %d techniques, %.1f ms\n", plain.size(), plainTechniques,
                loadSeconds * 1e3);

    // The names each meta effect reads, from one expansion without values (not timed).
    std::vector<std::pair<Effect*, std::vector<Values>>> meta;
    size_t valueSets = 0;
    for (Effect* source : metaSources) {
      CLuaMetaText probe = source->GetMetaText();
      probe.Parse();
      SetMetaFileName(source->GetFileName());
      Values read;
      MetaVariables none;
      for (std::set<std::string> missing = probe.Update(none); !missing.empty(); missing = probe.Update(none))
        for (const std::string& name : missing) {
          read[name] = 0;
          none[name] = nullptr;
        }
      meta.emplace_back(source, ValueSets(read));
      valueSets += meta.back().second.size();
    }

    const Round first = MakeCopies(*manager, plain, meta);
    std::printf("first round: %zu meta effects in %zu value sets expanded and built, %d effects with %d techniques, "
                "%.1f ms\n",
                meta.size(), valueSets, first.effects, first.techniques, first.seconds * 1e3);
    const Round second = MakeCopies(*manager, plain, meta);
    std::printf("second round through the expanded-effect cache: %d effects with %d techniques, %.1f ms\n",
                second.effects, second.techniques, second.seconds * 1e3);
    const std::string log = GetMainLog().GetText().substr(logStart);
    if (!log.empty()) std::printf("log:\n%s", log.c_str());
    if (second.techniques != first.techniques) std::printf("the rounds made different techniques\n");
    std::printf("ratio %.4f\n", second.seconds / (loadSeconds + first.seconds));
  }
  device->Release();
  d3d->Release();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}
