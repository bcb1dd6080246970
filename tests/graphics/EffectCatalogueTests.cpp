// The catalogue over fixture headers of the shipped definitions, its lookups, its reads, its
// observers, and where the product's manager takes definitions from.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "EffectTesting.h"
#include "Graphics/EffectManager.h"
#include "ShippedEffects.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// A header as the shipped files write it; meta ones carry a block after it.
std::string Fixture(const ShippedEffect& row) {
  std::string conditions;
  for (const auto& m : row.maps) conditions += "<Texture>" + m + "</Texture>";
  std::string text = std::string("<?xml version=\"1.0\"?>\n<Effect xmlns:xsi=\"x\">\n  <Name>") + row.name +
                     "</Name>\n  <Condition>" + conditions + "</Condition>\n";
  // The two branches differ in when a technique exists: a plain row carries one in its XML, while
  // a meta row only has a script that would print one, so a meta effect has no techniques until it
  // is expanded.
  if (row.meta)
    text += "  <lua>print(\"<Technique><Name>\", Variable.Mode, \"</Name><Pass/></Technique>\")</lua>\n";
  else
    text += "  <Technique><Name>Plain</Name><Pass/></Technique>\n";
  return text + "</Effect>\n";
}

// Each test gets its own storage holding one header per shipped row, and a manager over it. Tests
// compare the manager's results with kShippedEffects, so the table serves as both input and
// expected output.
struct Catalogue : EffectDeviceFixture {
  void SetUp() override {
    EffectDeviceFixture::SetUp();
    for (const ShippedEffect& row : kShippedEffects) storage.Add(row.file, Fixture(row));
    // The catalogue is expected to have exactly as many entries as the table, so this extra file
    // must not become one.
    storage.Add("NOTES.TXT", "not a definition");
    manager = std::make_unique<EffectManager>(&storage);
  }
  // Turns a null result into "(none)", so hits and misses can stand in the same table of strings.
  std::string Found(std::vector<std::string> maps, const std::string& pattern) {
    Effect* e = manager->FindSuitableEffect(maps, pattern);
    return e ? e->GetName() : "(none)";
  }

  // Declared before the manager, which is given its address: members are destroyed in reverse
  // order, so the storage outlives the manager.
  MemoryStorage storage;
  std::unique_ptr<EffectManager> manager;
};

TEST_F(Catalogue, HoldsEveryHeaderInStorageOrder) {
  const auto& catalogue = manager->GetCatalogue();
  ASSERT_EQ(catalogue.size(), kShippedEffects.size());
  for (size_t i = 0; i < kShippedEffects.size(); ++i) {
    EXPECT_EQ(catalogue[i]->GetFileName(), kShippedEffects[i].file);
    EXPECT_EQ(catalogue[i]->GetEffectName(), kShippedEffects[i].name);
    EXPECT_EQ(catalogue[i]->GetConditionMaps(), kShippedEffects[i].maps) << kShippedEffects[i].file;
    // Listing the catalogue takes only the name and condition from each file; the definition
    // itself stays unread until a lookup returns it.
    EXPECT_FALSE(catalogue[i]->IsLoaded());
  }
  EXPECT_EQ(storage.OpenFiles(), static_cast<int>(kShippedEffects.size()));  // held for the full read
}

TEST_F(Catalogue, PatternsAndMapSets) {
  struct Case {
    std::vector<std::string> maps;
    const char* pattern;
    const char* found;
  };
  // The map set must be equal in any order, not merely contained: Bump and Environment find
  // nothing under "Basic.*", though BasicDiffuseEnvironmentBump has both. The pattern must cover
  // the whole name, so "Basic" misses BasicDiffuse, and case counts for maps and names alike.
  const Case cases[] = {
      {{"Diffuse", "Alpha"}, "Basic.*", "BasicDiffuseAlpha"},
      {{"Alpha", "Diffuse"}, "Basic.*", "BasicDiffuseAlpha"},
      {{"Bump", "Environment"}, "Basic.*", "(none)"},
      {{"Bump", "Environment"}, ".*", "EnvironmentBump"},
      {{"Diffuse"}, "Basic.*", "BasicDiffuse"},
      {{"Diffuse"}, "Diffuse2\\.0", "Diffuse2.0"},
      {{"Diffuse"}, "SmokeParticle", "SmokeParticle"},
      {{"Bump", "Environment", "Diffuse"}, "Basic.*", "BasicDiffuseEnvironmentBump"},
      {{"Diffuse", "Light"}, "MatDiffMix.*", "MatDiffMix_DiffuseLight"},
      {{}, "Basic.*", "BasicEmpty"},
      {{}, "Water.*", "WaterfallDepth"},
      {{"Depth"}, "Water.*", "WaterDepth"},
      {{"depth"}, "Water.*", "(none)"},
      {{"Diffuse"}, "Basic", "(none)"},
      {{"Diffuse"}, "basic.*", "(none)"},
      {{"Diffuse", "Bump", "Environment", "EnvironmentAlpha", "Specular", "Light"}, "Metal2\\.0", "Metal2.0"},
      {{"Diffuse"}, "Leaves.*", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Found(c.maps, c.pattern), c.found) << c.pattern;
  // Takes what the lookups above logged, so that the next check sees only the message for the bad
  // pattern.
  Logged();
  // The group is never closed, so this is no valid regular expression; the lookup reports it in
  // the log and finds nothing instead of throwing.
  EXPECT_EQ(Found({"Diffuse"}, "Basic(.*"), "(none)");
  EXPECT_THAT(Logged(), HasSubstr("Error: invalid effect name pattern \"Basic(.*\": "));
}

TEST_F(Catalogue, FindsByExactNameAndReadsEachDefinitionOnce) {
  Effect* smoke = manager->FindEffect("SmokeParticle");
  ASSERT_NE(smoke, nullptr);
  EXPECT_EQ(manager->FindEffect("smokeparticle"), nullptr);
  // The same pointer comes back from a repeated lookup and from a pattern search, so callers share
  // one effect per definition.
  EXPECT_EQ(manager->FindEffect("SmokeParticle"), smoke);
  EXPECT_EQ(manager->FindSuitableEffect({"Diffuse"}, "Smoke.*"), smoke);
  // One open covers both header and definition: the full read goes on with the file the catalogue
  // kept open.
  EXPECT_EQ(storage.opens["SMOKEPARTICLES.XML"], 1);
  EXPECT_EQ(smoke->GetFileName(), "SMOKEPARTICLES.XML");
  ASSERT_EQ(smoke->GetTechniqueCount(), 1u);
  EXPECT_EQ(smoke->GetTechnique(0).GetEffectName(), "SmokeParticle");
  EXPECT_FALSE(smoke->IsMeta());
  // The full read closes its file, so one fewer is open than after listing.
  EXPECT_EQ(storage.OpenFiles(), static_cast<int>(kShippedEffects.size()) - 1);

  // A meta effect comes back with its name and condition only.
  Effect* mix = manager->FindSuitableEffect({"Diffuse", "Light"}, "MatDiffMix.*");
  ASSERT_NE(mix, nullptr);
  EXPECT_TRUE(mix->IsMeta());
  EXPECT_FALSE(mix->IsBuilt());
  EXPECT_EQ(mix->GetTechniqueCount(), 0u);
  EXPECT_EQ(mix->GetName(), "MatDiffMix_DiffuseLight");
  EXPECT_EQ(mix->GetConditions().size(), 2u);
  EXPECT_EQ(mix->GetMetaText().GetContext(), &manager->GetLuaContext());
  EXPECT_EQ(manager->FindEffect("Nothing of that name"), nullptr);
  // Covers the meta definition and the failed lookups too: none of them may open a file a second
  // time.
  for (const auto& [name, count] : storage.opens) EXPECT_EQ(count, 1) << name;
}

TEST_F(Catalogue, HeadersThatAreBrokenOrShort) {
  MemoryStorage odd;
  odd.Add("A_NONAME.XML", "<Effect><Condition><Texture>Diffuse</Texture></Condition></Effect>");
  odd.Add("B_NOCONDITION.XML", "<Effect><Name>NoCondition</Name></Effect>");
  // The bare "<" inside the script is not valid XML, so parsing stops there, after the name and
  // condition have been taken. The empty Texture element still counts as a map with an empty name.
  odd.Add("C_BROKEN.XML", "<Effect><Name>Broken</Name><Condition><Texture>Diffuse</Texture><Texture/></Condition>"
                          "<lua> if a < b then print('x') end </lua></Effect>");
  odd.Add("D_EMPTY.XML", "");
  EffectManager m(&odd);
  const auto& c = m.GetCatalogue();
  // Even the empty file keeps its entry.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0]->GetEffectName(), "");
  EXPECT_EQ(c[1]->GetConditionMaps().size(), 0u);
  EXPECT_EQ(c[2]->GetEffectName(), "Broken");  // parsed before the error in the block
  EXPECT_THAT(c[2]->GetConditionMaps(), ElementsAre("Diffuse", ""));
  EXPECT_EQ(c[3]->GetEffectName(), "");
  // A definition without a condition has an empty map set, so it answers a search for no maps.
  EXPECT_EQ(m.FindSuitableEffect({}, ".*"), m.FindEffect("NoCondition"));
  EXPECT_EQ(m.FindSuitableEffect({"Diffuse"}, "Basic.*"), nullptr);  // the unnamed one
}

// Constructing one is enough to register it with the current manager, and destroying it takes it
// off again.
struct Observer : EffectUpdateObserver {
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override { ++told; }
  int told = 0;
};

TEST(EffectObservers, RegisterOnceAndOutliveTheManager) {
  // Drops a manager left by an earlier test, so the observer list starts empty.
  ReleaseEffectManager();
  EffectManager* first = GetEffectManager(Storage::GetMainStorage());
  {
    Observer a;
    auto b = std::make_unique<Observer>();
    // Already registered by its construction, b now stands in the list twice and is told twice per
    // notification.
    first->AddObserver(b.get());
    EXPECT_THAT(first->GetObservers(), ElementsAre(&a, b.get(), b.get()));
    first->NotifyObservers({});
    EXPECT_EQ(a.told, 1);
    EXPECT_EQ(b->told, 2);
    // Destruction must remove both of its entries, or the list would keep a dangling pointer.
    b.reset();
    EXPECT_THAT(first->GetObservers(), ElementsAre(&a));
    auto late = std::make_unique<Observer>();
    // From here on the pointer first is dangling. Both late and a are still alive and unregister
    // after this release.
    ReleaseEffectManager();  // the shell's clean-up
    late.reset();            // finds no manager: a new, empty one takes the removal
  }
  EffectManager* second = GetEffectManager(Storage::GetMainStorage());
  EXPECT_TRUE(second->GetObservers().empty());
}

TEST(ProductManager, TakesDefinitionsAndLibrariesFromTheProgramsResourcesOnly) {
  const char* source = std::getenv("FELLBROOK_SOURCE_DIR");
  // Building a std::string from a null pointer is undefined, so the test stops here when the
  // variable is unset.
  ASSERT_NE(source, nullptr);
  Storage::CDiskStorage disk;
  disk.SetPath(std::string(source) + "/tests/graphics/fixtures/effects/disk/");
  Storage::CMainStorage& main = Storage::GetMainStorage();
  main.AddStorage(&disk, true);
  // Proves that the main storage does see the disk definition; otherwise its absence from the
  // catalogue below would show nothing.
  ASSERT_TRUE(main.List("DISKEFFECT\\.XML", nullptr));
  // Forces a new manager, created while the disk storage is attached.
  ReleaseEffectManager();
  EffectManager* manager = GetEffectManager(main);
  std::vector<std::string> names;
  for (const auto& entry : manager->GetCatalogue()) names.push_back(entry->GetEffectName());
  EXPECT_THAT(names, ElementsAre("FromResources"));
  EXPECT_EQ(manager->FindEffect("FromDisk"), nullptr);

  // Expansion works on a copy, which leaves the catalogue's shared effect as it was read.
  Effect copy;
  copy.CopyFrom(*manager->FindEffect("FromResources"));
  std::map<std::string, int32_t> values;
  manager->ExpandMetaEffect(copy, values);
  EXPECT_EQ(copy.GetMetaText().GetExpandedText(),
            "<Effect>\n  <Name>FromResources</Name>\n  <Condition><Texture>Diffuse</Texture></Condition>\n"
            "  resource none\n</Effect>\n");
  // The main storage was given the address of a local, so it must be detached before the test
  // returns.
  main.RemoveStorage(&disk);
  ReleaseEffectManager();
}

}  // namespace
