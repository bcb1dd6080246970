// Effect values dumped by type, techniques chosen by validation and by name, condition checks,
// the material dump, the material set and live reload of definitions whose files changed.

#include "../graphics/EffectTesting.h"
#include "Extras/EffectDebugging.h"
#include "Graphics/EffectFileReader.h"
#include "Graphics/EffectManager.h"
#include "Graphics/Material.h"
#include "Storage/DiskStorage.h"
#include "Storage/MetaStorage.h"
#include "TestRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Parses the text straight into a new effect, with no storage or manager involved. The reader's
// result is not looked at here, so a test learns of a bad definition from the technique count or
// names it checks next.
std::unique_ptr<Effect> Load(const std::string& text) {
  auto effect = std::make_unique<Effect>();
  EffectFileReader reader;
  reader.Read(text.data(), text.size(), *effect);
  return effect;
}

// One technique with a single pass whose one state is ZWriteEnable. The validation callback below
// accepts or refuses a set-up by that state, so zwrite decides whether the technique can be
// chosen.
std::string Technique2(const char* name, const char* zwrite) {
  return std::string("<Technique><Name>") + name + "</Name><Pass><RenderState State=\"ZWriteEnable\" Value=\"" + zwrite +
         "\"/></Pass></Technique>";
}

struct EffectDebugging : EffectDeviceFixture {};

TEST_F(EffectDebugging, ValuesPrintByTheirType) {
  EffectVariable v("Var", "Owner");
  // The first Logged() throws away what was logged before, so the second returns the text of this
  // one print and can be compared whole.
  auto printed = [&] {
    Logged();
    v.PrintValue();
    return Logged();
  };
  EXPECT_EQ(printed(), "TVUndefined:?;");
  // The setter also changes the variable's type: the same object printed as undefined a moment ago
  // and now prints as a DWORD.
  v.SetInteger(-3);
  EXPECT_EQ(printed(), "TVDWORD:-3");
  EffectVariable vector("V", "O");
  vector.SetVector(D3DXVECTOR4(1, 2.5f, -3, 0));
  Logged();
  vector.PrintValue();
  EXPECT_EQ(Logged(), "TVVector:(1.000000, 2.500000, -3.000000, 0.000000)");
  EffectVariable matrix("M", "O");
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  matrix.SetMatrix(identity);
  Logged();
  matrix.PrintValue();
  EXPECT_EQ(Logged(),
            "TVMatrix:(1.000000, 0.000000, 0.000000, 0.000000\n"
            "          0.000000, 1.000000, 0.000000, 0.000000\n"
            "          0.000000, 0.000000, 1.000000, 0.000000\n"
            "          0.000000, 0.000000, 0.000000, 1.000000)");
  EffectVariable texture("T", "O");
  // A null texture still gives the variable the texture type. The dump has to print a placeholder
  // for it instead of asking the texture about itself.
  texture.SetTexture(nullptr);
  Logged();
  texture.PrintValue();
  EXPECT_EQ(Logged(), "TVTexture:(-----)");

  EffectVariable array("Bones", "Skin");
  // The array's capacity. Ten matrices are offered against eight, so the setter logs both numbers
  // with the owner and variable names, then keeps the first eight and sets the count to 8.
  array.m_nMaxArrayCount = 8;
  const D3DXMATRIX bones[10] = {identity, identity, identity, identity, identity,
                                identity, identity, identity, identity, identity};
  Logged();
  array.SetMatrixArray(bones, 10);
  EXPECT_EQ(Logged(), "Error: constant float4x4 matrix array too big (10 > 8) [Skin: Bones]\n");
  EXPECT_EQ(array.m_nMatrixCount, 8u);
  // A shorter array lowers the count again, so the dump below shows element 0 alone and none of
  // the seven matrices set before it.
  array.SetMatrixArray(bones, 1);
  Logged();
  array.PrintValue();
  EXPECT_EQ(Logged(),
            "TVMatrixArray[0]:(1.000000, 0.000000, 0.000000, 0.000000\n"
            "                  0.000000, 1.000000, 0.000000, 0.000000\n"
            "                  0.000000, 0.000000, 1.000000, 0.000000\n"
            "                  0.000000, 0.000000, 0.000000, 1.000000)");
  EffectVariable vectors("Lights", "O");
  vectors.m_nMaxArrayCount = 4;
  // Two vectors against a capacity of four: the dump stops at the count, not the capacity. Entries
  // follow one another with no line break, which is why the expected text joins them directly.
  const D3DXVECTOR4 values[2] = {{1, 0, 0, 0}, {0, 0, 0, 2}};
  vectors.SetFloat4Array(values, 2);
  Logged();
  vectors.PrintValue();
  EXPECT_EQ(Logged(), "TVVectorArray[0]:(1.000000, 0.000000, 0.000000, 0.000000)"
                      "TVVectorArray[1]:(0.000000, 0.000000, 0.000000, 2.000000)");
  // Written by hand because none of the setters above yields this type. It sends PrintValue() to
  // its error branch, whose message names a source position instead of a value.
  v.m_nType = 9;
  EXPECT_EQ(printed(), "Error in include/Engine/Effect, line 86\n");

  v.SetOwnerName("Other");
  EXPECT_EQ(v.m_effectName, "Other");
  EXPECT_EQ(v.GetName(), "Var");

  Technique t;
  // The technique is brand new and has no variables, so GetVariable() has to create the entry it
  // is asked for. The pointer is used at once without a check.
  t.GetVariable("Count").m_pVariable->SetInteger(5);
  Logged();
  t.DumpVariables();
  EXPECT_EQ(Logged(), "Variables========================= \n>>> Count >>>TVDWORD:5\n================================== \n");
}

// Matching compares the whole set of map names with the whole set of conditions: order does not
// matter, but a missing map, an extra map or a different letter case makes it fail.
TEST_F(EffectDebugging, ConditionsMatchAsSetsOfNames) {
  Effect e;
  e.AddCondition("Diffuse", "");
  e.AddCondition("Bump", "");
  struct Case {
    std::vector<std::string> maps;
    bool match;
  } cases[] = {{{"Bump", "Diffuse"}, true},  {{"Diffuse", "Bump"}, true}, {{"Diffuse"}, false},
               {{"Diffuse", "Bump", "Light"}, false}, {{"diffuse", "Bump"}, false}, {{}, false}};
  for (const Case& c : cases) EXPECT_EQ(e.ConditionMatches(c.maps), c.match) << ::testing::PrintToString(c.maps);
  Effect none;
  // An effect without conditions matches a material without maps, since both sets are empty.
  EXPECT_TRUE(none.ConditionMatches({}));
  // The list starts with an entry to show that GetConditionNames() appends, in the order the
  // conditions were added, and does not clear what the caller already has.
  std::vector<std::string> names{"kept"};
  e.GetConditionNames(names);
  EXPECT_THAT(names, ::testing::ElementsAre("kept", "Diffuse", "Bump"));
}

TEST_F(EffectDebugging, TheFirstTechniqueThatValidatesInsideItsOwnSaveLevel) {
  // This device refuses a set-up that writes no depth.
  device->validation = [](IDirect3DDevice9* inner) {
    DWORD z = 0;
    inner->GetRenderState(D3DRS_ZWRITEENABLE, &z);
    // The answer depends on the state the device holds when it is asked, so a technique's pass
    // must have been applied before validation for the right one to be refused.
    return z ? D3D_OK : D3DERR_CONFLICTINGRENDERSTATE;
  };
  // Depth writes start enabled. A callback that reads TRUE therefore shows that its own pass has
  // not been applied yet, and for the second technique also that the first one's FALSE was taken
  // back.
  sm->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  auto effect = Load("<Effect><Name>Pick</Name>" + Technique2("NoDepth", "FALSE") + Technique2("Depth", "TRUE") +
                     "</Effect>");
  ASSERT_EQ(effect->GetTechniqueCount(), 2u);
  // Each technique's change callback runs inside the pass's save level, before the pass.
  struct Call {
    std::string technique;
    std::uint32_t level;
    DWORD zwrite;
    // Lets the two vectors of calls be compared as a whole further down, so the order and number
    // of calls are checked along with their contents.
    bool operator==(const Call&) const = default;
  };
  // The callbacks capture this vector by reference and append to it, so it has to be in scope
  // whenever FindValidTechnique() runs on this effect.
  std::vector<Call> calls;
  for (std::uint32_t i = 0; i < 2; ++i)
    effect->GetTechnique(i).SetChangeCallback([&](Technique& t) {
      DWORD z = 0;
      device->GetRenderState(D3DRS_ZWRITEENABLE, &z);
      // Recorded at the moment of the call, because the save level and the state are both put back
      // before FindValidTechnique() returns.
      calls.push_back({t.GetName(), sm->GetSaveLevel(), z});
    });
  Logged();
  EXPECT_EQ(effect->FindValidTechnique().GetName(), "Depth");
  // NoDepth is tried first: its callback sees level 1 and TRUE, its pass writes FALSE, validation
  // refuses and the level is undone. Depth then starts from the same level 1 and TRUE, and is
  // accepted.
  EXPECT_TRUE((calls == std::vector<Call>{{"NoDepth", 1, TRUE}, {"Depth", 1, TRUE}}));
  EXPECT_EQ(sm->GetSaveLevel(), 0u);
  DWORD z = 0;
  device->GetRenderState(D3DRS_ZWRITEENABLE, &z);
  EXPECT_EQ(z, DWORD(TRUE));  // the refused pass's state was given back

  auto refused = Load("<Effect><Name>Never</Name>" + Technique2("A", "FALSE") + "</Effect>");
  // When nothing validates the function still returns a reference, to a technique without passes.
  // A caller that loops over the passes then draws nothing and needs no null check.
  Technique& empty = refused->FindValidTechnique();
  EXPECT_EQ(Logged(), "Error: Can't find valid technique in effect Never\n");
  EXPECT_EQ(empty.GetPassCount(), 0u);
  // A different effect gives the same address, so the fallback technique is shared between effects
  // and not a member of one. The effect is a temporary that lives to the end of the statement, and
  // just the address is used.
  EXPECT_EQ(&Load("<Effect><Name>Also</Name>" + Technique2("B", "FALSE") + "</Effect>")->FindValidTechnique(), &empty);

  // The refusing callback is still installed, but a technique without passes gives it nothing to
  // refuse, so it counts as valid.
  auto passless = Load("<Effect><Name>Free</Name><Technique><Name>Empty</Name></Technique></Effect>");
  EXPECT_EQ(passless->FindValidTechnique().GetName(), "Empty");
}

TEST_F(EffectDebugging, AtShaderModelTwoTheModelThreeTechniqueIsPassedOver) {
  // The model has to be set while no device is open. It goes back to 3 right after opening, so
  // devices opened later are not affected, while the one just opened must still behave as model 2
  // for the result below.
  CloseDevice();
  platform::SetD3D9ShaderModel(2);
  OpenDevice();
  platform::SetD3D9ShaderModel(3);
  auto effect = Load("<Effect><Name>Look</Name>" + ShaderTechnique("SM3", "vs_3_0", "ps_3_0") +
                     ShaderTechnique("SM2", "vs_2_0", "ps_2_0") + "</Effect>");
  // SM3 stands first in the definition, so order alone would pick it. SM2 can win just because the
  // device turns the first one down.
  EXPECT_EQ(effect->FindValidTechnique().GetName(), "SM2");
}

TEST_F(EffectDebugging, MaterialsDumpTheirMapsAndSwitchTechniquesByName) {
  Material material;
  material.m_name = "Rock";
  // Set in the order light, diffuse, bump, while the dump lists bump first: the printed order does
  // not follow the order of the calls.
  for (auto slot : {MaterialEffect::kLight, MaterialEffect::kDiffuse, MaterialEffect::kBump})
    material.m_effect.SetPresent(slot, true);
  Logged();
  material.DumpToLog();
  EXPECT_EQ(Logged(), "Material: Rock\nMaps: Bump, Diffuse, Light\n");

  EXPECT_FALSE(material.m_effect.SelectTechniqueByName("Depth"));  // no effect yet
  auto effect = Load("<Effect><Name>Two</Name>" + Technique2("First", "TRUE") + Technique2("Second", "FALSE") +
                     "</Effect>");
  // The material holds an effect of its own, filled by copying. No catalogue lookup runs here, so
  // the found flag is set by hand before a technique is chosen.
  material.m_effect.m_effect.CopyFrom(*effect);
  material.m_effect.m_bEffectFound = true;
  material.m_effect.ChooseTechnique();
  ASSERT_NE(material.m_effect.m_pTechnique, nullptr);
  EXPECT_EQ(material.m_effect.m_pTechnique->GetName(), "First");
  EXPECT_FALSE(material.m_effect.SelectTechniqueByName("First"));  // chosen already
  // True means that the technique changed. False covers the other three cases in this test: no
  // effect yet, the name already chosen, and a name the effect does not have.
  EXPECT_TRUE(material.m_effect.SelectTechniqueByName("Second"));
  EXPECT_EQ(material.m_effect.m_pTechnique->GetName(), "Second");
  // The pass count is kept beside the technique pointer and has to be renewed with it on a switch.
  EXPECT_EQ(material.m_effect.m_nPassCount, 1);
  EXPECT_FALSE(material.m_effect.SelectTechniqueByName("Third"));
  // A failed switch leaves the earlier choice in place instead of clearing it.
  EXPECT_EQ(material.m_effect.m_pTechnique->GetName(), "Second");
  EXPECT_EQ(sm->GetSaveLevel(), 0u);
}

// Counts the notifications and remembers the last effect's name, so a test can tell one
// notification from several and see which effect it was for.
struct Observer : EffectUpdateObserver {
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override {
    ++told;
    // The effect arrives as a weak pointer, so it is locked for as long as its name is read. An
    // expired one is still counted but leaves lastName alone.
    if (auto e = effect.lock()) lastName = e->GetName();
  }
  int told = 0;
  std::string lastName;
};

void WriteEffect(const std::filesystem::path& file, const std::string& name, const std::string& condition) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // anyone reads it or changes its time. The condition goes in as raw markup, which is why callers
  // pass a whole Texture element.
  std::ofstream(file) << "<Effect><Name>" << name << "</Name><Condition>" << condition
                      << "</Condition><Technique><Name>T</Name><Pass/></Technique></Effect>";
}

TEST_F(EffectDebugging, ChangedFilesAreReadAgainAndTheirObserversToldOnce) {
  const auto dir = fbtest::FreshDir("effect-reload");
  WriteEffect(dir / "A.XML", "Alpha", "<Texture>Diffuse</Texture>");
  WriteEffect(dir / "B.XML", "Beta", "<Texture>Diffuse</Texture>");
  WriteEffect(dir / "C.XML", "Set.Alpha", "<Texture>Diffuse</Texture>");
  Storage::CDiskStorage disk;
  disk.SetPath(dir.string() + "/");
  EffectManager manager(&disk);
  Observer observer;
  manager.AddObserver(&observer);
  Effect* before = manager.FindEffect("Alpha");
  ASSERT_NE(before, nullptr);

  Logged();
  // Nothing has changed since the files were read, so this must neither log nor notify.
  manager.UpdateChangedEffectFiles();
  EXPECT_EQ(observer.told, 0);
  EXPECT_EQ(Logged(), "");

  // The same text, a newer time: read again all the same.
  const auto later = std::filesystem::last_write_time(dir / "A.XML") + std::chrono::seconds(10);
  // Moved well ahead because a file rewritten straight after its creation could carry the same
  // time stamp and look unchanged.
  std::filesystem::last_write_time(dir / "A.XML", later);
  manager.UpdateChangedEffectFiles();
  EXPECT_EQ(observer.told, 1);
  EXPECT_EQ(observer.lastName, "Alpha");
  EXPECT_EQ(Logged(), "Update effect file: Alpha\n");
  // The new time was remembered by the reload, so asking again without another change stays quiet.
  manager.UpdateChangedEffectFiles();
  EXPECT_EQ(observer.told, 1);
  // The manager was given a plain pointer, and the observer, declared after the manager, is
  // destroyed first. Taking it out avoids leaving a dangling pointer behind.
  manager.RemoveObserver(&observer);

  // The material set's prefix is tried first; a second set name is reported and still taken.
  EXPECT_EQ(manager.FindSuitableEffect({"Diffuse"}, "Alpha")->GetName(), "Alpha");
  manager.SetMaterialSetName("Set");
  EXPECT_EQ(Logged(), "");
  // With the set name "Set" the lookup asks for Set.Alpha and finds it. There is no Set.Beta, so
  // the next line falls back to plain Beta.
  EXPECT_EQ(manager.FindSuitableEffect({"Diffuse"}, "Alpha")->GetName(), "Set.Alpha");
  EXPECT_EQ(manager.FindSuitableEffect({"Diffuse"}, "Beta")->GetName(), "Beta");
  manager.SetMaterialSetName("None");
  EXPECT_EQ(Logged(),
            "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't be "
            "changed.\n");
  // The name None did replace Set despite the message: None.Alpha does not exist, so the plain
  // effect comes back.
  EXPECT_EQ(manager.FindSuitableEffect({"Diffuse"}, "Alpha")->GetName(), "Alpha");
}

// Materials keep plain pointers to catalogue effects (the ambient one): a reload must leave them
// pointing at a live effect, which then holds the new definition.
TEST_F(EffectDebugging, AReloadedEffectStaysWhereItsHoldersPointAndHoldsTheNewText) {
  const auto dir = fbtest::FreshDir("effect-reload-in-place");
  WriteEffect(dir / "A.XML", "Alpha", "<Texture>Diffuse</Texture>");
  Storage::CDiskStorage disk;
  disk.SetPath(dir.string() + "/");
  EffectManager manager(&disk);
  Effect* held = manager.FindSuitableEffect({"Diffuse"}, "Alpha");
  ASSERT_NE(held, nullptr);

  std::ofstream(dir / "A.XML") << "<Effect><Name>Alpha</Name><Condition><Texture>Diffuse</Texture></Condition>"
                                  "<Technique><Name>First</Name><Pass/></Technique>"
                                  "<Technique><Name>Second</Name><Pass/></Technique></Effect>";
  // The rewrite may fall within the time resolution of the first write, so the time is pushed
  // forward to make the change visible.
  std::filesystem::last_write_time(dir / "A.XML",
                                   std::filesystem::last_write_time(dir / "A.XML") + std::chrono::seconds(10));
  manager.UpdateChangedEffectFiles();
  // Fatal on purpose: if the reload had put the effect elsewhere, held could dangle and the lines
  // below would read through it.
  ASSERT_EQ(manager.FindEffect("Alpha"), held);
  ASSERT_EQ(held->GetTechniqueCount(), 2u);
  EXPECT_EQ(held->GetTechnique(1).GetName(), "Second");
  EXPECT_EQ(held->GetFileName(), "A.XML");
}

// Adds to the file's own time and not to the clock, so repeated calls keep moving it forward. The
// file must exist, as last_write_time() throws otherwise.
void Touch(const std::filesystem::path& file) {
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(10));
}

// Through the main storage's kind of storage: the file watched is the one the catalogue reads,
// not a same-named file behind it.
TEST_F(EffectDebugging, AStorageOfStoragesWatchesTheFileItOpens) {
  const auto dir = fbtest::FreshDir("effect-reload-members");
  WriteEffect(dir / "A.XML", "Alpha", "<Texture>Diffuse</Texture>");
  WriteEffect(dir / "B.XML", "Beta", "<Texture>Diffuse</Texture>");
  MemoryStorage resources;
  resources.Add("A.XML", "<Effect><Name>Alpha</Name><Condition><Texture>Diffuse</Texture></Condition>"
                         "<Technique><Name>Built</Name><Pass/></Technique></Effect>");
  Storage::CDiskStorage disk;
  disk.SetPath(dir.string() + "/");
  Storage::CMetaStorage storage;
  // The order of adding is the order of searching: A.XML is answered by the memory storage, and
  // B.XML, which it lacks, by the disk.
  storage.AddStorage(&resources, false);
  storage.AddStorage(&disk, false);
  EffectManager manager(&storage);
  Observer observer;
  manager.AddObserver(&observer);
  ASSERT_NE(manager.FindEffect("Alpha"), nullptr);
  Effect* beta = manager.FindEffect("Beta");
  ASSERT_NE(beta, nullptr);

  Logged();
  // This copy of A.XML is hidden behind the one in memory, so its new time must not cause a
  // reload, and the technique stays Built.
  Touch(dir / "A.XML");
  manager.UpdateChangedEffectFiles();
  EXPECT_EQ(observer.told, 0);
  EXPECT_EQ(Logged(), "");
  EXPECT_EQ(manager.FindEffect("Alpha")->GetTechnique(0).GetName(), "Built");

  std::ofstream(dir / "B.XML") << "<Effect><Name>Beta</Name><Condition><Texture>Diffuse</Texture></Condition>"
                                  "<Technique><Name>Edited</Name><Pass/></Technique></Effect>";
  Touch(dir / "B.XML");
  manager.UpdateChangedEffectFiles();
  EXPECT_EQ(observer.told, 1);
  EXPECT_EQ(observer.lastName, "Beta");
  EXPECT_EQ(Logged(), "Update effect file: Beta\n");
  ASSERT_EQ(manager.FindEffect("Beta"), beta);
  EXPECT_EQ(beta->GetTechnique(0).GetName(), "Edited");
  manager.RemoveObserver(&observer);
}

// A file away for a moment (an editor writing a new copy) is no change: the definition stays.
TEST_F(EffectDebugging, AFileThatCannotBeQueriedKeepsItsDefinition) {
  const auto dir = fbtest::FreshDir("effect-reload-away");
  WriteEffect(dir / "A.XML", "Alpha", "<Texture>Diffuse</Texture>");
  Storage::CDiskStorage disk;
  disk.SetPath(dir.string() + "/");
  EffectManager manager(&disk);
  Observer observer;
  manager.AddObserver(&observer);
  Effect* alpha = manager.FindEffect("Alpha");
  ASSERT_NE(alpha, nullptr);

  // The update now finds no file where the definition came from. It has to keep the effect at its
  // address with its technique, and tell nobody.
  std::filesystem::rename(dir / "A.XML", dir / "A.XML.new");
  manager.UpdateChangedEffectFiles();
  EXPECT_EQ(observer.told, 0);
  EXPECT_EQ(manager.FindEffect("Alpha"), alpha);
  EXPECT_EQ(alpha->GetTechniqueCount(), 1u);

  std::filesystem::rename(dir / "A.XML.new", dir / "A.XML");
  // Renaming keeps the file's old modification time, so without this the returned file would look
  // unchanged and no reload would follow.
  Touch(dir / "A.XML");
  manager.UpdateChangedEffectFiles();
  EXPECT_EQ(observer.told, 1);
  manager.RemoveObserver(&observer);
}

TEST_F(EffectDebugging, MetaEffectsExpandOnceWithFixedValues) {
  // A null effect is accepted and ignored, and so, just below, is one that has no script text to
  // expand.
  MakeMetaEffectWithoutStaticVariables(nullptr, nullptr);
  auto plain = Load("<Effect><Name>Plain</Name>" + Technique2("T", "TRUE") + "</Effect>");
  MakeMetaEffectWithoutStaticVariables(plain.get(), nullptr);
  EXPECT_EQ(plain->GetTechniqueCount(), 1u);

  const std::string text =
      "<Effect><Name>Meta</Name><lua>print(\"<Technique><Name>\", Variable.Mode, \"</Name><Pass/></Technique>\")"
      "</lua></Effect>";
  Effect meta;
  ASSERT_TRUE(meta.LoadMetaText(text.data(), text.size()));
  CLuaContext& lua = GetEffectManager(Storage::GetMainStorage())->GetLuaContext();
  // The script needs a Lua context before it can be expanded, so this comes ahead of the expansion
  // call.
  meta.GetMetaText().SetContext(&lua);  // as the catalogue gives its effects
  const int32_t mode = 7;
  // The table holds the address of mode, not its value, so mode must live until the expansion has
  // run. The script prints it as the technique's name, giving "7".
  const MetaVariables values{{"Mode", &mode}};
  Logged();
  MakeMetaEffectWithoutStaticVariables(&meta, &values);
  EXPECT_EQ(Logged(), "");
  ASSERT_EQ(meta.GetTechniqueCount(), 1u);
  EXPECT_EQ(meta.GetTechnique(0).GetName(), "7");

  // A fresh effect with the same script but no values: the script reads Mode, nothing supplies it,
  // and the access is reported in the log.
  Effect unknown;
  ASSERT_TRUE(unknown.LoadMetaText(text.data(), text.size()));
  unknown.GetMetaText().SetContext(&lua);
  MakeMetaEffectWithoutStaticVariables(&unknown, nullptr);
  EXPECT_THAT(Logged(), ::testing::HasSubstr("Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n"));
}

}  // namespace
