// Meta effects: splitting, expanding with the material's integers, libraries through require,
// the cache of expansions, and the Lua sandbox blocks run in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EffectTesting.h"
#include "Graphics/EffectManager.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Runs effect texts with embedded Lua blocks through expansion and checks the resulting text, the
// variables found missing and the log. The fixture puts small Lua libraries into an in-memory
// storage, builds an effect manager over it and empties the log. Expand then parses a text and
// updates it in the manager's Lua context. Later tests feed texts straight into an Effect, or let
// the manager expand copies of a stored definition and reuse cached results. The log checks depend
// on call order, because Logged() hands over what came in since its previous call.
struct MetaText : EffectDeviceFixture {
  void SetUp() override {
    EffectDeviceFixture::SetUp();
    // Loads goes up by one whenever this file runs in a Lua state, so printing it tells a skipped
    // require from a repeated one.
    storage.Add("BUMPPS.LUA", "Loads = (Loads or 0) + 1\nfunction BumpCode() return 'bump' end\n");
    storage.Add("PHOTOSHOPMATHFP.LUA", "MixNames = {'Normal', 'Multiply', 'Screen', 'Overlay', 'Add'}\n");
    storage.Add("BROKEN.LUA", "this is not lua");
    // Bait for pattern matching: a require that read 'Bump.*' as a pattern would pick up this file
    // and set Wrong.
    storage.Add("BUMPXPS.LUA", "Wrong = true\n");
    manager = std::make_unique<EffectManager>(&storage);
    // Drops what building the manager logged, so that exact comparisons in a test see just that
    // test's messages.
    Logged();
  }
  // Expands text in the manager's context with the published variables.
  std::string Expand(const std::string& text, const MetaVariables& variables = {},
                     std::set<std::string>* pMissing = nullptr) {
    // The meta text is new for this call, but the context belongs to the manager and outlives it.
    // Globals that are gone in the next call were therefore dropped by the expansion, not by a
    // change of context.
    CLuaMetaText meta;
    meta.SetContext(&manager->GetLuaContext());
    meta.SetSource(text);
    meta.Parse();
    // Has to come before Update: the name ends up in the messages of failing blocks and in
    // PrintToLog lines.
    SetMetaFileName("TEST.XML");
    std::set<std::string> missing = meta.Update(variables);
    // Holds for a text without blocks and for one whose block failed; an error in a block does not
    // leave the text unexpanded.
    EXPECT_TRUE(meta.IsExpanded());
    if (pMissing) *pMissing = missing;
    return meta.GetExpandedText();
  }

  // Declared before the manager, which was given its address, so it is destroyed after the
  // manager.
  MemoryStorage storage;
  std::unique_ptr<EffectManager> manager;
};

TEST_F(MetaText, BlocksAreReplacedByWhatTheyPrint) {
  struct Case {
    const char* what;
    std::string text, expanded;
  };
  // The order matters in one place: the case that looks for Shared must follow the one that sets
  // it to 4.
  const Case cases[] = {
      {"no block", "<Effect/>", "<Effect/>"},
      {"capital marker is text", "a<LUA>print('x')</LUA>b", "a<LUA>print('x')</LUA>b"},
      {"nothing printed joins the text", "a<lua>local x = 1</lua>b", "ab"},
      {"arguments run together", "<lua>print('n', 1, 2.5)</lua>", "n12.5"},
      {"lone line feed gets a carriage return", "<lua>print('a\\nb\\r\\nc')</lua>", "a\r\nb\r\nc"},
      {"spans lines, first close ends", "x<lua>\nprint('1')\n</lua>y<lua>print('2')</lua></lua>z", "x1y2</lua>z"},
      {"an open marker without close is text", "a<lua>print('x')", "a<lua>print('x')"},
      {"globals live through one expansion", "<lua>Shared = 4</lua>-<lua>print(Shared)</lua>", "-4"},
      {"and not into the next", "<lua>print(Shared or 'gone')</lua>", "gone"},
      {"printed before failing stays", "<lua>print('kept') error('boom')</lua>.", "kept."},
      {"print takes strings and numbers only", "<lua>print('a', {})</lua>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expanded) << c.what;
  const std::string log = Logged();
  // The number in brackets is the block's index from zero, the one after it the Lua line within
  // the block.
  EXPECT_THAT(log, HasSubstr("Error CLuaMetaText::Update in block:\nprint('kept') error('boom')\n"
                             "Error message: TEST.XML(0):1: boom\n"));
  // From print('a', {}): the table makes the whole call fail, so not even 'a' reaches the text,
  // while output of earlier calls stays.
  EXPECT_THAT(log, HasSubstr("Error message: incorrect argument\n"));
}

TEST_F(MetaText, VariablesAreReadFromThePublishedIntegers) {
  const int32_t five = 5;
  std::set<std::string> missing;
  const std::string text = "<lua>print(Variable.MatDiffMixType, ' ', Variable.Null, ' ', Variable.Five, ' ', "
                           "Variable[3])</lua>";
  // A name that was not published and one published with a null pointer both read as 0, so neither
  // stops the block.
  EXPECT_EQ(Expand(text, {{"Null", nullptr}, {"Five", &five}}, &missing), "0 0 5 0");
  // Null is not listed, since it was published, if without a value. The numeric index 3 is
  // reported as the name "3", which sorts before the letters.
  EXPECT_THAT(missing, ElementsAre("3", "MatDiffMixType"));
  // The same set is passed again with two names still in it; that it ends up empty shows the
  // result is replaced, not added to.
  EXPECT_EQ(Expand("<lua>print(Variable.Five)</lua>", {{"Five", &five}}, &missing), "5");
  EXPECT_THAT(missing, IsEmpty());
}

TEST_F(MetaText, RequireLoadsLibrariesOncePerExpansionByLiteralName) {
  // Three requires over two blocks of one expansion run the file once, so Loads prints 1, followed
  // by the 'bump' that BumpCode returns.
  EXPECT_EQ(Expand("<lua>require('BumpPS') require('BumpPS')</lua><lua>require('BumpPS') print(Loads, BumpCode())"
                   "</lua>"),
            "1bump");
  // The loaded set holds the names as written: another spelling is another candidate.
  EXPECT_EQ(Expand("<lua>require('BumpPS', 'bumpps') print(Loads)</lua>"), "2");
  EXPECT_EQ(Expand("<lua>require('BumpPS') print(Loads)</lua>"), "1");  // a new state loads it again
  // A name that already ends in .lua is found as well; 5 is the number of entries in MixNames.
  EXPECT_EQ(Expand("<lua>require('PhotoshopMathFP.lua') print(#MixNames)</lua>"), "5");
  // Names are never patterns: nothing loads, nothing throws.
  EXPECT_EQ(Expand("<lua>require('Bump.*', 'Bump(', '[') print(Loads or 'none', Wrong or 'no')</lua>"), "noneno");
  // A library that cannot be found is no error: the block runs on and, as the next check shows,
  // nothing is logged.
  EXPECT_EQ(Expand("<lua>require('Missing') print('on')</lua>"), "on");
  EXPECT_EQ(Logged(), "");
  // A library that does not compile is logged under its stored name, yet the requiring block still
  // goes on to print.
  EXPECT_EQ(Expand("<lua>require('Broken') print('after')</lua>"), "after");
  EXPECT_EQ(Logged(), "Error LoadLuaLibraries in file 'BROKEN.LUA' = 1 \n");
  EXPECT_EQ(Expand("<lua>require({})</lua>"), "");
  EXPECT_THAT(Logged(), HasSubstr("Error message: incorrect argument\n"));
  EXPECT_EQ(GetRequireSearchPatterns().size() % 2, 0u);
  EXPECT_EQ(ExpandRequirePattern("?.lua", "BumpPS"), "BumpPS.lua");
}

TEST_F(MetaText, BlocksCannotReachFilesProcessesOrTheEnvironment) {
  // Types are compared instead of values, because times and dates differ from run to run.
  EXPECT_EQ(Expand("<lua>print(type(os.time()), type(os.clock()), type(os.date('%Y')), "
                   "type(os.difftime(2, 1)))</lua>"),
            "numbernumberstringnumber");
  EXPECT_EQ(Expand("<lua>print(type(os.execute), type(os.getenv), type(os.remove), type(os.exit), "
                   "type(io), type(package), type(debug), type(jit), type(ffi), type(dofile), type(loadfile))</lua>"),
            "nilnilnilnilnilnilnilnilnilnilnil");
  EXPECT_EQ(Expand("<lua>require('ffi') print(type(ffi))</lua>"), "nil");
  // The text printed before the call stays, and the message shows that os exists but has no
  // execute field. For dofile below, the global itself is absent.
  EXPECT_EQ(Expand("<lua>print('before') os.execute('touch /tmp/x')</lua>"), "before");
  EXPECT_THAT(Logged(), HasSubstr("attempt to call field 'execute'"));
  EXPECT_EQ(Expand("<lua>dofile('/etc/passwd')</lua>"), "");
  EXPECT_THAT(Logged(), HasSubstr("attempt to call global 'dofile'"));
  // Blocks are text: a compiled chunk is refused.
  EXPECT_EQ(Expand(std::string("<lua>\x1bLJ\x02") + "</lua>"), "");
  EXPECT_THAT(Logged(), HasSubstr("Error message: "));
  // Nor can a block compile one itself: load and loadstring take text only.
  EXPECT_EQ(Expand("<lua>local f, e = loadstring(string.dump(function() end)) print(type(f), type(e))"
                   " print(loadstring('return 7')(), load('return 8')())</lua>"),
            "nilstring78");
}

TEST_F(MetaText, PrintToLogNamesFileAndBlock) {
  // The empty first block still counts, so the second is number 1. One call writes a log line for
  // each argument.
  Expand("<lua></lua><lua>PrintToLog('one', 2)</lua>");
  EXPECT_EQ(Logged(), "TEST.XML(1) - one \nTEST.XML(1) - 2 \n");
}

TEST_F(MetaText, MetaEffectsTakeNameAndConditionFromOneLineBlocks) {
  const std::string text =
      "<Effect>\n<Name>Mixed</Name>\n<Condition><Texture>Diffuse</Texture><Texture Type=\"x\">Light</Texture>"
      "</Condition>\n<lua>print(1)</lua>\n</Effect>";
  Effect e;
  // Gives the effect a technique beforehand, so the count of 0 further down shows that loading a
  // meta text discards existing ones.
  e.AddTechnique(Technique());
  EXPECT_TRUE(e.LoadMetaText(text.data(), text.size()));
  EXPECT_TRUE(e.IsMeta());
  EXPECT_EQ(e.GetName(), "Mixed");
  EXPECT_EQ(e.GetTechniqueCount(), 0u);
  using C = std::pair<std::string, std::string>;
  // The pairs hold the texture name and its Type attribute, which is empty where the element has
  // none.
  EXPECT_THAT(e.GetConditions(), ElementsAre(C{"Diffuse", ""}, C{"Light", "x"}));

  // The Condition block is spread over several lines and so yields no conditions, while the
  // one-line Name beside it is still read.
  const std::string spread = "<Name>Spread</Name><Condition>\n<Texture>Diffuse</Texture>\n</Condition><lua></lua>";
  Effect s;
  EXPECT_TRUE(s.LoadMetaText(spread.data(), spread.size()));
  EXPECT_EQ(s.GetName(), "Spread");
  EXPECT_THAT(s.GetConditions(), IsEmpty());

  // With repeated blocks the first one counts. A second Condition is reported in the log, a second
  // Name is passed over silently.
  const std::string twice = "<Condition><Texture>A</Texture></Condition><Condition><Texture>B</Texture></Condition>"
                            "<Name>N</Name><lua></lua><Name>M</Name>";
  Effect t;
  EXPECT_TRUE(t.LoadMetaText(twice.data(), twice.size()));
  EXPECT_THAT(t.GetConditions(), ElementsAre(C{"A", ""}));
  EXPECT_EQ(t.GetName(), "N");
  EXPECT_EQ(Logged(), "Error: second Condition block in meta effect \n");
  t.ParseMetaBlock("Technique");
  EXPECT_EQ(Logged(), "");  // no such block: nothing to say
  // Works on the text kept from loading, and again takes the first of the two names.
  t.ParseMetaBlock("Name");
  EXPECT_EQ(t.GetName(), "N");

  Effect plain;
  plain.SetName("Kept");
  // Without a Lua block the text is refused and the effect keeps its name, so a caller can go on
  // to treat it as an ordinary effect.
  EXPECT_FALSE(plain.LoadMetaText("<Effect/>", 9));
  EXPECT_FALSE(plain.IsMeta());
  EXPECT_EQ(plain.GetName(), "Kept");
  EXPECT_FALSE(plain.LoadMetaText(nullptr, 0));
}

TEST_F(MetaText, ExpansionsAreBuiltOncePerDefinitionAndValues) {
  storage.Add("MIX.XML", R"(<Effect>
<Name>Mix</Name>
<Condition><Texture>Diffuse</Texture></Condition>
<lua>require("BumpPS")</lua>
<Technique><Name><lua>print("Mode", Variable.Mode, "Set", Variable.DiffuseTexCoordIndex)</lua></Name>
<Pass><RenderState State="ZWriteEnable" Value="<lua>print(Variable.Mode > 0 and 'TRUE' or 'FALSE')</lua>"/>
<RenderState State="FogColor" Value="Variable:FogColour"/></Pass></Technique>
<lua>if Variable.Mode == 3 then print('<Technique><Name>Bad</Name><Pass><RenderState State="Nope" Value="1"/></Pass></Technique>') end</lua>
</Effect>)");
  // The manager from SetUp was built before MIX.XML was stored, so a new one is made with the file
  // in place.
  manager = std::make_unique<EffectManager>(&storage);
  Effect* source = manager->FindEffect("Mix");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetTechniqueCount(), 0u);
  const int readsAfterLoad = storage.opens["MIX.XML"];

  // Publishes Mode alone. The first run finds DiffuseTexCoordIndex missing, it is added to the
  // values as 0, and a second run uses the completed set.
  auto material = [&](int mode) {
    auto copy = std::make_unique<Effect>();
    copy->CopyFrom(*source);
    std::map<std::string, int32_t> values = {{"Mode", mode}};
    manager->ExpandMetaEffect(*copy, values);
    EXPECT_THAT(values, ElementsAre(std::pair<const std::string, int32_t>{"DiffuseTexCoordIndex", 0},
                                    std::pair<const std::string, int32_t>{"Mode", mode}));
    return copy;
  };
  auto first = material(1);
  EXPECT_TRUE(first->IsBuilt());
  ASSERT_EQ(first->GetTechniqueCount(), 1u);
  // From print("Mode", 1, "Set", 0), whose arguments run together without separators.
  EXPECT_EQ(first->GetTechnique(0).GetName(), "Mode1Set0");
  EXPECT_EQ(first->GetName(), "Mix");
  EXPECT_EQ(first->GetConditions().size(), 1u);
  EXPECT_EQ(first->GetTechnique(0).GetPass(0).GetRenderStates()[0].m_pVariable->m_nValue, 1);
  // The key holds the completed values, including the zero that the material did not publish
  // itself.
  const ExpandedEffectKey key = MakeExpandedEffectKey("MIX.XML", {{"DiffuseTexCoordIndex", 0}, {"Mode", 1}});
  const Effect* cached = manager->FindExpandedEffect(key);
  ASSERT_NE(cached, nullptr);

  auto second = material(1);
  ASSERT_EQ(second->GetTechniqueCount(), 1u);
  EXPECT_EQ(second->GetTechnique(0).GetName(), "Mode1Set0");
  // The same address as before: the second material copied the cached effect instead of replacing
  // it. A caller may hold such a pointer across further expansions of the same key.
  EXPECT_EQ(manager->FindExpandedEffect(key), cached);
  // Each material has variables of its own.
  EXPECT_NE(second->GetTechnique(0).FindVariable("FogColour")->m_pVariable,
            first->GetTechnique(0).FindVariable("FogColour")->m_pVariable);
  EXPECT_NE(second->GetTechnique(0).FindVariable("FogColour")->m_pVariable,
            cached->GetTechnique(0).FindVariable("FogColour")->m_pVariable);

  auto other = material(0);
  EXPECT_EQ(other->GetTechnique(0).GetName(), "Mode0Set0");
  EXPECT_EQ(other->GetTechnique(0).GetPass(0).GetRenderStates()[0].m_pVariable->m_nValue, 0);
  EXPECT_EQ(storage.opens["MIX.XML"], readsAfterLoad);  // no definition text read again
  // Three materials so far, with modes 1, 1 and 0, at two runs each. The second ran the text too,
  // although its result was cached, because Mode alone is not the full key.
  EXPECT_EQ(storage.opens["BUMPPS.LUA"], 6);             // once per run: two runs per material
  // A material that publishes the whole key at once gets its copy without an expansion.
  Effect full;
  full.CopyFrom(*source);
  std::map<std::string, int32_t> values = {{"DiffuseTexCoordIndex", 0}, {"Mode", 1}};
  manager->ExpandMetaEffect(full, values);
  EXPECT_EQ(storage.opens["BUMPPS.LUA"], 6);
  ASSERT_EQ(full.GetTechniqueCount(), 1u);
  EXPECT_EQ(full.GetTechnique(0).GetName(), "Mode1Set0");
  EXPECT_TRUE(full.IsBuilt());

  Logged();
  // Mode 3 makes the last block print a second technique with an unknown render state. Both
  // techniques are kept, and the parser's complaint is logged under the effect's name.
  auto bad = material(3);
  EXPECT_EQ(bad->GetTechniqueCount(), 2u);
  EXPECT_THAT(Logged(), HasSubstr("Messages on load meta effect Mix:\nError: Find: Nope; expected: "));
}

}  // namespace
