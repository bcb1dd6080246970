// Effect definitions read on the recording device: what each element makes, what a faulty one
// costs and says, register packing, declarations, the generated HLSL and the shader-model fallback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "EffectTesting.h"
#include "Graphics/EffectFileReader.h"
#include "Platform/D3D9Testing.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// What one read leaves behind, held apart from the reader. Load() copies the messages and
// generated sources in and owns the effect here, so a test can look at all three after the reader
// has been destroyed.
struct Loaded {
  std::unique_ptr<Effect> effect;
  std::vector<std::string> messages;
  std::vector<std::string> sources;

  // Names in the order the effect holds them, so a single ElementsAre checks which techniques
  // survived and in what order they are tried.
  std::vector<std::string> TechniqueNames() const {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < effect->GetTechniqueCount(); ++i) names.push_back(effect->GetTechnique(i).GetName());
    return names;
  }
  // Needs at least one technique with at least one pass, and nothing here checks that. Tests that
  // can lose their technique first assert on the names or the count.
  const Pass& FirstPass() const { return effect->GetTechnique(0).GetPass(0); }
};

// Reads the text into a fresh effect with a reader that lives only for this call. Whatever a test
// finds in the effect afterwards must therefore be kept alive by the effect itself, which the link
// test relies on when it counts references.
Loaded Load(const std::string& text) {
  Loaded l{std::make_unique<Effect>(), {}, {}};
  EffectFileReader reader;
  reader.Read(text.data(), text.size(), *l.effect);
  l.messages = reader.GetMessages();
  l.sources = reader.GetShaderSources();
  return l;
}

// Fixture for the tests that create shaders on a device. The ShaderErrors test further down is a
// plain TEST, because FormatShaderErrors works on two strings alone.
struct EffectReader : EffectDeviceFixture {};

// The marker that reading went on. No faulty element in the tables below sets ZWriteEnable, so
// finding this state last in the pass shows that the element before it did not stop the pass.
const char* kGood = R"(<RenderState State="ZWriteEnable" Value="FALSE"/>)";

// A faulty element followed by a good one in the first technique, then a second technique.
std::string Around(const std::string& bad) {
  // The faulty text lands among the children of the first Pass, so it has to be well-formed XML.
  // Otherwise the case would test the parser's recovery instead of the reader's. The empty pass in
  // Second shows whether reading continues with the next technique.
  return std::string("<Effect><Name>Test</Name><Technique><Name>First</Name><Pass>") + bad + kGood +
         "</Pass></Technique><Technique><Name>Second</Name><Pass/></Technique></Effect>";
}

TEST_F(EffectReader, EachFaultyElementCostsItselfAndSaysWhy) {
  // The lists of accepted names are in alphabetical order and upper case, as the messages print
  // them. Messages are compared whole, so adding a name to the reader's tables means adding it
  // here at its sorted place.
  const std::string stageStates =
      "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, BUMPENVMAT01, "
      "BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, RESULTARG, TEXCOORDINDEX, "
      "TEXTURETRANSFORMFLAGS";
  const std::string types = "COLOR, FLOAT1, FLOAT2, FLOAT3, FLOAT4, SHORT2, SHORT4, UBYTE4";
  const std::string usages = "BINORMAL, BLENDINDICES, BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD";
  // One faulty fragment with the complete list of messages it must cause, in order. An empty list
  // claims that the fragment is passed over silently.
  struct Case {
    const char* what;
    std::string bad;
    std::vector<std::string> messages;
  };
  // Names match without regard to case but are not trimmed: " ColorOp" is unknown, and the two
  // spaces after "Find:" are the message's own and the value's. Stages count from 0, so the ninth
  // one is reported as Stage 8. A vector literal needs four numbers, which is why (1, 2, 3) is
  // refused. In the last case the Bogus value brings no message because it stands after Disabled,
  // and the rest of that stage is not read.
  const Case cases[] = {
      {"stage state name", R"(<Stage><TextureStageState State=" ColorOp" Value="Modulate"/></Stage>)",
       {"Error: Find:  ColorOp; expected: " + stageStates + "."}},
      {"render state value", R"(<RenderState State="AlphaBlendEnable" Value="1"/>)",
       {"Error: Find: 1; expected: TRUE or FALSE."}},
      {"sampler state name", R"(<Stage><SamplerState State="SRGBTexture" Value="TRUE"/></Stage>)",
       {"Error: Find: SRGBTexture; expected: ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, "
        "MAXMIPLEVEL, MINFILTER, MIPFILTER, MIPMAPLODBIAS."}},
      {"transform name", R"(<Transform State="World" Value="Variable:W"/>)",
       {"Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, "
        "TEXTURE6, TEXTURE7, VIEW\n"}},
      {"transform literal", R"(<Transform State="View" Value="Identity"/>)",
       {"Transformation value must be variable\n"}},
      {"texture literal", R"(<Stage><Texture Value="0"/></Stage>)",
       {"Warning: Texture value is not a variable(\"0\")."}},
      {"no State", R"(<RenderState Value="TRUE"/>)", {"Error: RenderState without State attribute; skipped."}},
      {"no Value", R"(<Stage><Texture/></Stage>)", {"Error: Texture without Value attribute; skipped."}},
      {"ninth stage", "<Stage/><Stage/><Stage/><Stage/><Stage/><Stage/><Stage/><Stage/>"
                      R"(<Stage><TextureStageState State="ColorOp" Value="Modulate"/></Stage>)",
       {"Error: Stage 8 ignored; a pass has stages 0 to 7."}},
      {"constant type", R"(<VertexShaderConstant Type="Vector" Value="Variable:V"/>)",
       {"Error in VertexShaderConstant->Type: Find Vector; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
        "\"MatrixArray4x3\" or \"Float4Array\"\n"}},
      {"constant register", R"(<PixelShaderConstant Type="Float4" Register="r5" Value="Variable:V"/>)",
       {"Error in PixelShaderConstant->Register: Find r5; Expected Integer\n"}},
      {"constant negative size", R"(<VertexShaderConstant Type="Float4Array" ArraySize="-2" Value="Variable:V"/>)",
       {"Error in VertexShaderConstant->ArraySize: Find -2; Expected a count of elements\n"}},
      {"constant value", R"~(<VertexShaderConstant Type="Float4" Value="(1, 2, 3)"/>)~",
       {"Error in VertexShaderConstant->Value: Find (1, 2, 3); Expected variable or vector\n"}},
      {"constant without Value", R"(<VertexShaderConstant Type="Float4"/>)",
       {"Error: VertexShaderConstant without Value attribute; skipped."}},
      {"match value", R"(<PixelShader><Match Value="3" Equal="1"/></PixelShader>)",
       {"Expected variable in 'Value' attribute\n"}},
      {"match equal", R"(<PixelShader><Match Value="Variable:M" Equal="one"/></PixelShader>)",
       {"Expected integer in 'Equal' attribute\n"}},
      {"declaration semantics", R"(<VertexShader><Declaration><Stream><Register Number="0" Type="FLOAT3"/></Stream>
       </Declaration></VertexShader>)",
       {"Error in Declaration->Stream->Register->Semantics: empty value\n"}},
      {"declaration number", R"(<VertexShader><Declaration><Stream><Register Type="FLOAT3" Semantics="Position"/>
       </Stream></Declaration></VertexShader>)",
       {"Error in Declaration->Stream->Register->Number: Find (null); Expected Integer\n"}},
      {"declaration type", R"(<VertexShader><Declaration><Stream><Register Number="0" Type="FLOAT5"
       Semantics="Position"/></Stream></Declaration></VertexShader>)",
       {"Error in Declaration->Stream->Register->Type: Find FLOAT5; Expected one of: " + types + "\n"}},
      {"declaration semantic", R"(<VertexShader><Declaration><Stream><Register Number="0" Type="FLOAT3"
       Semantics="Fog"/></Stream></Declaration></VertexShader>)",
       {"Error in Declaration->Stream->Register->Semantic: Find Fog; Expected one of: " + usages + "\n"}},
      {"link", R"(<VertexShader Link="Nope"/><PixelShader Link="Nope"/>)",
       {"Can't find link to vertex shader Nope\n", "Can't find link to pixel shader Nope\n"}},
      {"code without text", R"(<VertexShader><Code Type="hlsl"><!-- none --></Code></VertexShader>)", {}},
      {"disabled stage keeps what came before",
       R"(<Stage><TextureStageState State="ColorOp" Value="Modulate"/><Disabled/>
          <TextureStageState State="AlphaOp" Value="Bogus"/></Stage>)",
       {}},
  };
  for (const Case& c : cases) {
    Loaded l = Load(Around(c.bad));
    // Compares the whole list, so an extra message fails the case just as a missing or reworded
    // one does.
    EXPECT_EQ(l.messages, c.messages) << c.what;
    // An ASSERT, because the lines below index the first technique and its pass. Both names must
    // be there: a faulty element costs neither its technique nor the one after it.
    ASSERT_THAT(l.TechniqueNames(), ElementsAre("First", "Second")) << c.what;
    const auto& states = l.FirstPass().GetRenderStates();
    // back() on an empty vector is undefined, so the test has to stop here if even the good state
    // is gone.
    ASSERT_FALSE(states.empty()) << c.what;
    EXPECT_EQ(states.back().m_state, D3DRS_ZWRITEENABLE) << c.what;
  }
}

TEST_F(EffectReader, RefusedShaderObjectsDropTheirTechniqueAndTheNextIsRead) {
  // This body needs two device calls, one for the declaration and one for the shader, so the same
  // text serves the first two cases and the injected fault alone decides which of them fails.
  const std::string vs = std::string("<VertexShader>") + kPositionDeclaration + kVertexCode + "</VertexShader>";
  const std::string ps = std::string("<PixelShader>") + kPixelCode + "</PixelShader>";
  // The device call that is made to fail, the pass content that leads to it, and the one message
  // expected.
  struct Case {
    const char* what;
    FaultDevice::Call fault;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"declaration", FaultDevice::CreateVertexDeclarationCall, vs,
       "Effect Test: Failed to create vertex declaration: D3DERR_OUTOFVIDEOMEMORY\n"},
      {"vertex shader", FaultDevice::CreateVertexShaderCall, vs,
       "Effect Test: Failed to create vertex shader: D3DERR_OUTOFVIDEOMEMORY\n"},
      {"pixel shader", FaultDevice::CreatePixelShaderCall, ps,
       "Effect Test: Failed to create pixel shader: D3DERR_OUTOFVIDEOMEMORY\n"},
  };
  for (const Case& c : cases) {
    // Assigning replaces the whole list, so the fault of the previous case cannot leak into this
    // one. The result code given here must come back by name at the end of the message.
    device->faults = {{c.fault, D3DERR_OUTOFVIDEOMEMORY}};
    Loaded l = Load(Around(c.body));
    EXPECT_THAT(l.messages, ElementsAre(c.message)) << c.what;
    // Unlike a faulty element, a shader object the device refuses takes the whole technique with
    // it, even though the good render state follows in the same pass.
    EXPECT_THAT(l.TechniqueNames(), ElementsAre("Second")) << c.what;
  }
  // From here on no fault is injected. The INVALIDCALL results below come from the empty element
  // list and not from the fault table.
  device->faults.clear();

  // Before any Declaration the list is empty, and the device is never handed it.
  Loaded l = Load(Around(std::string("<VertexShader>") + kVertexCode + "</VertexShader>"));
  EXPECT_THAT(l.messages, ElementsAre("Effect Test: Failed to create vertex declaration: D3DERR_INVALIDCALL\n"));
  EXPECT_THAT(l.TechniqueNames(), ElementsAre("Second"));
  // A declaration whose every register was refused is as empty.
  l = Load(Around(R"(<VertexShader><Declaration><Stream><Register Number="0" Type="FLOAT9" Semantics="Position"/>
    </Stream></Declaration>)" + std::string(kVertexCode) + "</VertexShader>"));
  // The first message reports the unknown type FLOAT9, and the second the declaration that was
  // left without elements. The ASSERT guards the index into the second.
  ASSERT_EQ(l.messages.size(), 2u);
  EXPECT_EQ(l.messages[1], "Effect Test: Failed to create vertex declaration: D3DERR_INVALIDCALL\n");
  EXPECT_THAT(l.TechniqueNames(), ElementsAre("Second"));
}

TEST_F(EffectReader, SourcesThatDoNotBuildLeaveAnnotatedMessagesAndTheTechnique) {
  // HLSL: the message names line and column of the compiled text, generated lines included.
  Loaded l = Load(Around(R"(<VertexShaderConstant Type="Matrix" Value="Variable:M"/><VertexShader>)" +
                         std::string(kPositionDeclaration) + R"(<Code Type="hlsl"><![CDATA[float4 main(float3 p : POSITION) : POSITION
{
  return mul(float4(p, 1), M) + undefinedThing;
}]]></Code></VertexShader>)"));
  ASSERT_EQ(l.messages.size(), 1u);
  const std::string& m = l.messages[0];
  EXPECT_EQ(m.rfind("Error in vertex shader: memory(4,", 0), 0u) << m;
  // The offending source line is repeated below the message, with its indentation, so that the
  // caret beneath it can point at the column.
  EXPECT_THAT(m, HasSubstr("\n  return mul(float4(p, 1), M) + undefinedThing;\n"));
  EXPECT_THAT(m, HasSubstr("^\n"));
  // Source that fails to compile is milder than an object the device refuses: the technique stays
  // and its pass merely has no vertex shader.
  EXPECT_THAT(l.TechniqueNames(), ElementsAre("First", "Second"));
  EXPECT_TRUE(l.FirstPass().GetVertexShaders().empty());

  // Assembly reports lines only: its text comes as it is, never an empty report.
  l = Load(Around(R"(<PixelShader><Code><![CDATA[ps_2_0
mov oC0, r99x
]]></Code></PixelShader>)"));
  ASSERT_EQ(l.messages.size(), 1u);
  // The bad register is on the second line of the assembly text, hence memory(2). Such a position
  // has no column, so the formatter finds nothing to quote and must hand the text back unchanged.
  EXPECT_EQ(l.messages[0].rfind("Error in pixel shader: \nmemory(2): error", 0), 0u) << l.messages[0];
  EXPECT_THAT(l.TechniqueNames(), ElementsAre("First", "Second"));
}

TEST(ShaderErrors, FormattedWithTheirSourceLines) {
  // Mixes both kinds of line ending and leaves the last line without one. A quoted line must come
  // out without its carriage return, and the last line must still be found.
  const std::string source = "line one\nline two\r\nline three";
  struct Case {
    const char* what;
    std::string messages, expected;
  };
  // The caret is indented by the column number, so column 5 gives five spaces. Column 99 in the
  // eight characters of "line one" is cut to nine. Messages are split at carriage returns as well
  // as newlines. Pieces without a position are dropped only if some other piece has one; if none
  // has, the input is returned as it came. In "(1,2): see (3,1):" both pairs end in a colon, and
  // the later one picks line three.
  const Case cases[] = {
      {"line and column", "memory(2,5): error: x\n", "memory(2,5): error: x\nline two\n     ^\n"},
      {"pieces without a position are left out", "note\rmemory(1,1): e\r\nwarning only",
       "memory(1,1): e\nline one\n ^\n"},
      {"a line outside the text shows the message alone", "memory(9,2): error: far\n", "memory(9,2): error: far\n"},
      {"line 0 too", "memory(0,2): error: none\n", "memory(0,2): error: none\n"},
      {"no position at all: the text as it came", "memory(2): error: bad register\n",
       "memory(2): error: bad register\n"},
      {"a column past the line stops behind it", "memory(1,99): e\n", "memory(1,99): e\nline one\n         ^\n"},
      {"the last position of a piece counts", "memory(1,2): see (3,1): e\n",
       "memory(1,2): see (3,1): e\nline three\n ^\n"},
      {"a pair without its colon is no position", "memory(1,2) : e\n", "memory(1,2) : e\n"},
      // An #error of many words makes one long line; it must not exhaust the stack.
      {"a very long piece", std::string(100000, 'w') + " memory(2,1): e\n",
       std::string(100000, 'w') + " memory(2,1): e\nline two\n ^\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatShaderErrors(c.messages, source), c.expected) << c.what;
}

TEST_F(EffectReader, DisabledDropsItsTechniquePassOrTheRestOfItsStage) {
  // Disabled works in three ways. In a Technique or Pass it removes the whole element, even as the
  // last child after everything else has been read. In a Stage it only cuts off what follows, and
  // the stage still takes its number.
  Loaded l = Load(R"(<Effect><Name>E</Name>
    <Technique><Name>A</Name><Pass/><Pass/><Disabled/></Technique>
    <Technique><Name>B</Name>
      <Pass><RenderState State="FogEnable" Value="Variable:P0"/></Pass>
      <Pass><RenderState State="FogEnable" Value="Variable:Dropped"/><Disabled/></Pass>
      <Pass><RenderState State="FogEnable" Value="Variable:P1"/></Pass>
      <Pass/>
      <Pass><Stage><TextureStageState State="ColorOp" Value="Modulate"/><SamplerState State="AddressU"
        Value="Clamp"/><Disabled/><TextureStageState State="AlphaOp" Value="Modulate"/></Stage>
        <Stage><TextureStageState State="ColorOp" Value="Add"/></Stage></Pass>
    </Technique></Effect>)");
  EXPECT_TRUE(l.messages.empty());
  // Technique A had two passes before its Disabled, and neither they nor its name may remain.
  ASSERT_THAT(l.TechniqueNames(), ElementsAre("B"));
  const Technique& t = l.effect->GetTechnique(0);
  ASSERT_EQ(t.GetPassCount(), 4u);  // the disabled pass is gone, the empty one counts
  // Maps a variable's name to the indices of the passes that refer to it. The lookups use at(),
  // which throws for a missing name, so an undeclared variable fails the test instead of being
  // inserted.
  const auto& declared = t.GetDeclaredVariables();
  EXPECT_THAT(declared.at("P0"), ElementsAre(0u));
  EXPECT_THAT(declared.at("Dropped"), ElementsAre(1u));  // under the index the next pass takes
  EXPECT_THAT(declared.at("P1"), ElementsAre(1u));
  // Index 3, because the passes that remain are P0 at 0, P1 at 1, the empty one at 2 and this one.
  // The dropped pass has left no gap.
  const Pass& staged = t.GetPass(3);
  // ColorOp of the first stage and ColorOp of the second. AlphaOp stood after Disabled and is
  // missing.
  ASSERT_EQ(staged.GetTextureStageStates().size(), 2u);
  EXPECT_EQ(staged.GetTextureStageStates()[0].m_state, D3DTSS_COLOROP);
  // The stage cut short by Disabled still counts as stage 0, so the one after it is stage 1.
  EXPECT_EQ(staged.GetTextureStageStates()[1].m_nStage, 1u);
  // The sampler state came before Disabled in its stage and is therefore kept.
  EXPECT_EQ(staged.GetSamplerStates().size(), 1u);
}

TEST_F(EffectReader, NamesConditionsAndVariableReferences) {
  // Two root elements in one text, both read into the same effect. Element names and the variable
  // prefix are written in differing case on purpose. Early stands before any Name, and Late stands
  // before the second one.
  Loaded l = Load(R"(<?xml version="1.0"?>
    <effect xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
      <Technique><Name>Early</Name><Pass>
        <RenderState State="FogEnable" Value="variable:Diffuse"/>
        <RenderState State="FogColor" Value="Variable: Diffuse"/>
        <RenderState State="Ambient" Value="VARIABLE:"/>
      </Pass></Technique>
      <Name>First</Name>
      <Condition><Texture Type="2D">Diffuse</Texture><Texture/><Texture>Bump</Texture></Condition>
      <Unknown><Technique><Name>Hidden</Name></Technique></Unknown>
    </effect>
    <Effect><Condition><Texture>Light</Texture></Condition>
      <Technique><Name>Late</Name></Technique><NAME><!-- c -->Second</NAME></Effect>)");
  EXPECT_TRUE(l.messages.empty());
  EXPECT_EQ(l.effect->GetName(), "");  // the second Name's first child is a comment
  // Hidden is absent because the children of an unknown element are not searched for techniques.
  ASSERT_THAT(l.TechniqueNames(), ElementsAre("Early", "Late"));
  EXPECT_EQ(l.effect->GetTechnique(0).GetEffectName(), "");
  // A technique takes the effect name that holds when it is read. Early comes before the first
  // Name and gets an empty one. Late still gets First, since the second Name follows it, and that
  // later Name does not reach back to change it.
  EXPECT_EQ(l.effect->GetTechnique(1).GetEffectName(), "First");
  using C = std::pair<std::string, std::string>;
  // Conditions of both root elements gather in one list, in text order. The empty Texture adds
  // nothing, and a missing Type becomes an empty string.
  EXPECT_THAT(l.effect->GetConditions(), ElementsAre(C{"Diffuse", "2D"}, C{"Bump", ""}, C{"Light", ""}));
  const auto& states = l.effect->GetTechnique(0).GetPass(0).GetRenderStates();
  ASSERT_EQ(states.size(), 3u);
  // Everything after the colon is the name, taken as it stands. A leading space makes a different
  // variable, and nothing after the colon gives one with an empty name.
  EXPECT_EQ(states[0].m_pVariable->m_name, "Diffuse");
  EXPECT_EQ(states[1].m_pVariable->m_name, " Diffuse");
  EXPECT_EQ(states[2].m_pVariable->m_name, "");
  // The technique, too, must file the variable under the name with its space.
  EXPECT_NE(l.effect->GetTechnique(0).FindVariable(" Diffuse"), nullptr);
}

TEST_F(EffectReader, TextThatDoesNotParseIsReadAsFarAsItWasBuilt) {
  // The text breaks off inside the tag of the second technique's pass. All that was complete
  // before that point has to be usable.
  Loaded l = Load(R"(<Effect><Name>Cut</Name><Technique><Name>Kept</Name><Pass>
    <RenderState State="ZEnable" Value="UseW"/></Pass></Technique><Technique><Name>Broken</Name><Pass <<<)");
  EXPECT_EQ(l.effect->GetName(), "Cut");
  // Only a lower bound, since it is left open whether the broken technique is kept.
  ASSERT_GE(l.effect->GetTechniqueCount(), 1u);
  EXPECT_EQ(l.effect->GetTechnique(0).GetName(), "Kept");
  // A literal is held in a variable as well, here with the value of D3DZB_USEW, which is 2.
  EXPECT_EQ(l.FirstPass().GetRenderStates()[0].m_pVariable->m_nValue, 2);
  Loaded none = Load("<NotAnEffect/>");
  EXPECT_EQ(none.effect->GetTechniqueCount(), 0u);
}

TEST_F(EffectReader, ConstantsArePackedInRegistersAndDeclaredInTheGeneratedHlsl) {
  // Covers how the running register moves on. Without a Register the next free one is used, and a
  // given Register sets the counter anew for those after it. Numbers are read as in C, so 0x10 is
  // 16 and 010 is 8, and "12abc" counts as 12. A literal must begin with its parenthesis: a space
  // inside is accepted, one in front is not.
  Loaded l = Load(OnePass(R"~(
    <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjection"/>
    <VertexShaderConstant Type="float4" Value="Variable:Eye" Params="Eye" ParamW="Eye.w"/>
    <VertexShaderConstant Type="Matrix" Register="10" Value="Variable:View"/>
    <VertexShaderConstant Type="Float4" Value="Variable:AfterView"/>
    <VertexShaderConstant Type="Float4" Register="0x10" Value="(1,2,3,4)"/>
    <VertexShaderConstant Type="Float4" Register="010" Value="Variable:Octal"/>
    <VertexShaderConstant Type="Float4" Register="12abc" Value="Variable:Twelve"/>
    <VertexShaderConstant Type="Float4Array" Register="20" ArraySize="8" Value="Variable:Rows"/>
    <VertexShaderConstant Type="MatrixArray4x3" ArraySize="8" Value="Variable:Bones"/>
    <VertexShaderConstant Type="Float4" ArraySize="8" Value="Variable:Eight"/>
    <VertexShaderConstant Type="MatrixArray" ArraySize="abc" Value="Variable:Nothing"/>
    <VertexShaderConstant Type="Float4" Value="( 1, 2, 3, 4)"/>
    <VertexShaderConstant Type="Float4" Value=" (1, 2, 3, 4)"/>
    <VertexShaderConstant Type="Float4" Value="Variable:Last"/>
    <VertexShaderConstant Type="Float4" Register="r5" Value="Variable:BadRegister"/>
    <VertexShaderConstant Type="Float4" Value="Variable:AfterBadRegister"/>
    <VertexShaderConstant Type="Float4Array" ArraySize="-2" Value="Variable:NegativeSize"/>
    <VertexShaderConstant Type="Float4" Value="Variable:AfterNegativeSize"/>
    <VertexShader>)~" + std::string(kPositionDeclaration) + kVertexCode + R"(</VertexShader>
    <Stage><Texture Value="Variable:DiffuseTexture"/></Stage>
    <Stage/>
    <Stage><Texture Value="Variable:LightTexture"/></Stage>
    <PixelShaderConstant Type="Float4" Value="Variable:Tint"/>
    <PixelShaderConstant Type="MatrixArray4x3" ArraySize="1" Value="Variable:One4x3"/>
    <PixelShaderConstant Type="Float4Array" ArraySize="3" Value="Variable:Ramp"/>
    <PixelShader>)" + kPixelCode + "</PixelShader>"));
  // Messages come in text order. ArraySize="abc" brings none, because it reads as zero elements,
  // whereas a negative count is refused.
  EXPECT_THAT(l.messages,
              ElementsAre("Error in VertexShaderConstant->Value: Find  (1, 2, 3, 4); Expected variable or vector\n",
                          "Error in VertexShaderConstant->Register: Find r5; Expected Integer\n",
                          "Error in VertexShaderConstant->ArraySize: Find -2; Expected a count of elements\n"));
  const Pass& pass = l.FirstPass();
  // Expected register, type, array size and variable name of one constant, in text order.
  struct Row {
    uint32_t reg, type, size;
    const char* name;
  };
  // A matrix takes four registers, so Eye follows at 4, and View at 10 puts AfterView at 14. Rows
  // fills 20 to 27. Bones has 8 matrices of 3 registers, stored as size 24, so Eight starts at 28
  // + 24 = 52 and ends at 59. Nothing has no elements and takes no register, which is why the
  // literal after it is at 60 too. That literal has size 0 but still uses one register.
  const Row rows[] = {{0, kConstantMatrix, 1, "WorldViewProjection"},
                      {4, kConstantFloat4, 1, "Eye"},
                      {10, kConstantMatrix, 1, "View"},
                      {14, kConstantFloat4, 1, "AfterView"},
                      {16, kConstantFloat4, 0, "LocalVertexShaderConstant"},
                      {8, kConstantFloat4, 1, "Octal"},
                      {12, kConstantFloat4, 1, "Twelve"},
                      {20, kConstantFloat4Array, 8, "Rows"},
                      {28, kConstantMatrixArray4x3, 24, "Bones"},
                      {52, kConstantFloat4, 8, "Eight"},
                      {60, kConstantMatrixArray, 0, "Nothing"},
                      {60, kConstantFloat4, 0, "LocalVertexShaderConstant"},
                      {62, kConstantFloat4, 1, "Last"},  // the refused literal kept its register, 61
                      // Refused registers and sizes move no counter: nothing overlaps.
                      {63, kConstantFloat4, 1, "AfterBadRegister"},
                      {64, kConstantFloat4, 1, "AfterNegativeSize"}};
  const auto& constants = pass.GetVertexShaderConstants();
  // Has to hold before the loop, which indexes both lists by the same position.
  ASSERT_EQ(constants.size(), std::size(rows));
  for (size_t i = 0; i < constants.size(); ++i) {
    EXPECT_EQ(constants[i].m_nRegister, rows[i].reg) << rows[i].name;
    EXPECT_EQ(constants[i].m_nType, rows[i].type) << rows[i].name;
    EXPECT_EQ(constants[i].m_nArraySize, rows[i].size) << rows[i].name;
    EXPECT_EQ(constants[i].m_pVariable->m_name, rows[i].name);
  }
  // Positions 4 and 11 are the two accepted literals. They share one variable name, yet each keeps
  // a value of its own.
  EXPECT_EQ(constants[4].m_pVariable->m_vValue, D3DXVECTOR4(1, 2, 3, 4));
  EXPECT_EQ(constants[11].m_pVariable->m_vValue, D3DXVECTOR4(1, 2, 3, 4));
  const Technique& t = l.effect->GetTechnique(0);
  const VariableSlot* eye = t.FindVariable("Eye");
  ASSERT_NE(eye, nullptr);
  // Params fills the first suffix and ParamW the fourth.
  EXPECT_EQ(eye->m_suffixes[0], "Eye");
  EXPECT_EQ(eye->m_suffixes[3], "Eye.w");
  // A 4x3 matrix array is passed on as plain float4 rows, so its variable is a Float4Array with
  // room for 8 * 3 = 24 of them, not 8.
  EXPECT_EQ(t.FindVariable("Bones")->m_pVariable->m_nMaxArrayCount, 24u);
  EXPECT_EQ(t.FindVariable("Bones")->m_pVariable->m_nType, EffectVariable::kFloat4Array);
  EXPECT_EQ(t.FindVariable("Rows")->m_pVariable->m_nMaxArrayCount, 8u);
  EXPECT_EQ(t.FindVariable("Nothing")->m_pVariable->m_nType, EffectVariable::kMatrixArray);
  // ArraySize counts for a plain Float4 as well: it reserves eight registers and array room,
  // although the generated HLSL declares Eight without brackets.
  EXPECT_EQ(t.FindVariable("Eight")->m_pVariable->m_nMaxArrayCount, 8u);

  // One source for each shader, in text order: the vertex shader first, then the pixel shader.
  ASSERT_EQ(l.sources.size(), 2u);
  // The declarations follow the order of the constants, not of their registers. Literals get no
  // line, as shader code has no name for them, so c16 and the literal at c60 do not appear. Bones
  // is declared by its 8 matrices and not by its 24 registers, and Nothing, with no elements, has
  // no brackets.
  EXPECT_EQ(l.sources[0],
            "float4x4 WorldViewProjection : register(c0);\n"
            "float4 Eye : register(c4);\n"
            "float4x4 View : register(c10);\n"
            "float4 AfterView : register(c14);\n"
            "float4 Octal : register(c8);\n"
            "float4 Twelve : register(c12);\n"
            "float4 Rows[8] : register(c20);\n"
            "float4x3 Bones[8] : register(c28);\n"
            "float4 Eight : register(c52);\n"
            "float4x4 Nothing : register(c60);\n"
            "float4 Last : register(c62);\n"
            "float4 AfterBadRegister : register(c63);\n"
            "float4 AfterNegativeSize : register(c64);\n"
            "\nfloat4 main(float3 p : POSITION) : POSITION { return float4(p, 1); }\n");
  // Samplers carry the number of their stage, so the empty stage between the two textures leaves
  // s1 out. Pixel constants count from c0, apart from the vertex constants. One4x3 fills c1 to c3,
  // which puts Ramp at c4, and an array of one is declared without brackets.
  EXPECT_EQ(l.sources[1],
            "sampler DiffuseTexture : register(s0);\n"
            "sampler LightTexture : register(s2);\n"
            "\n"
            "float4 Tint : register(c0);\n"
            "float4x3 One4x3 : register(c1);\n"
            "float4 Ramp[3] : register(c4);\n"
            "\n"
            "\nfloat4 main() : COLOR { return float4(1, 0, 0, 1); }\n");
  EXPECT_EQ(pass.GetPixelShaderConstants()[2].m_nRegister, 4u);
  EXPECT_EQ(pass.GetVertexShaders().size(), 1u);
  EXPECT_EQ(pass.GetPixelShaders().size(), 1u);
}

TEST_F(EffectReader, DeclarationsGiveOffsetsUsageIndicesAndStreamNeeds) {
  // The Number values are 0, 1 and 7 in the first stream and 0 three times in the second. They
  // must be integers, but the layout follows the order of the elements alone.
  Loaded l = Load(OnePass(R"(<VertexShader><Declaration>
      <Stream><Register Number="0" Type="Float3" Semantics="Position"/>
              <Register Number="1" Type="FLOAT3" Semantics="Normal"/>
              <Register Number="7" Type="FLOAT2" Semantics="Texcoord"/></Stream>
      <Stream><Register Number="0" Type="FLOAT2" Semantics="TexCoord"/>
              <Register Number="0" Type="COLOR" Semantics="Color"/>
              <Register Number="0" Type="FLOAT4" Semantics="Tangent"/></Stream>
    </Declaration>)" + std::string(kVertexCode) + R"(</VertexShader>)"));
  EXPECT_TRUE(l.messages.empty());
  const Pass& pass = l.FirstPass();
  ASSERT_EQ(pass.GetVertexShaders().size(), 1u);
  D3DVERTEXELEMENT9 e[MAXD3DDECLLENGTH];
  UINT n = 0;
  ASSERT_EQ(pass.GetVertexShaders()[0].m_pDeclaration->GetDeclaration(e, &n), D3D_OK);
  // Six registers and the closing element, which GetDeclaration counts too.
  ASSERT_EQ(n, 7u);
  struct Row {
    WORD stream, offset;
    BYTE type, usage, index;
  };
  // Offsets add up the sizes within a stream and restart at 0 in the next: two FLOAT3 of 12 bytes
  // put the third element at 24, and in stream 1 FLOAT2 takes 8 and COLOR 4, giving 12. Usage
  // indices run on across streams, so the second texture coordinate has index 1.
  const Row rows[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                      {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                      {1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1},
                      {1, 8, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0},
                      {1, 12, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TANGENT, 0}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(e[i].Stream, rows[i].stream) << i;
    EXPECT_EQ(e[i].Offset, rows[i].offset) << i;
    EXPECT_EQ(e[i].Type, rows[i].type) << i;
    EXPECT_EQ(e[i].Method, 0) << i;
    EXPECT_EQ(e[i].Usage, rows[i].usage) << i;
    EXPECT_EQ(e[i].UsageIndex, rows[i].index) << i;
  }
  // The closing element of a declaration is marked by stream 0xFF.
  EXPECT_EQ(e[6].Stream, 0xFF);
  // "Texcoord" is not a stream name the pass knows: it counts as Position.
  EXPECT_TRUE(pass.NeedsStream(kStreamPosition));
  EXPECT_TRUE(pass.NeedsStream(kStreamNormal));
  // This need comes from the second stream, which writes "TexCoord". The usage lookup ignores
  // case, but the stream name does not.
  EXPECT_TRUE(pass.NeedsStream(kStreamTexCoord));
  EXPECT_TRUE(pass.NeedsStream(kStreamTangent));
  EXPECT_FALSE(pass.NeedsStream(kStreamBinormal));

  // A refused register still counts for its usage; an unknown semantics counts as POSITION.
  struct Case {
    const char* what;
    const char* refused;
  };
  const Case refused[] = {
      {"unknown semantics", R"(<Register Number="0" Type="FLOAT3" Semantics="Fog"/>)"},
      {"unknown type", R"(<Register Number="0" Type="FLOAT5" Semantics="Position"/>)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    l = Load(OnePass(std::string("<VertexShader><Declaration><Stream>") + c.refused +
                     R"(<Register Number="1" Type="FLOAT3" Semantics="Position"/></Stream></Declaration>)" +
                     kVertexCode + "</VertexShader>"));
    ASSERT_EQ(l.messages.size(), 1u);
    ASSERT_EQ(l.FirstPass().GetVertexShaders().size(), 1u);
    ASSERT_EQ(l.FirstPass().GetVertexShaders()[0].m_pDeclaration->GetDeclaration(e, &n), D3D_OK);
    // The accepted register and the closing element; the refused one is not in the declaration.
    ASSERT_EQ(n, 2u);
    // A refused register takes up no bytes, so the next one starts the stream.
    EXPECT_EQ(e[0].Offset, 0);
    EXPECT_EQ(e[0].Usage, D3DDECLUSAGE_POSITION);
    // Index 0 went to the refused register, which counted as a POSITION in both cases, so the
    // accepted one is the second of its usage.
    EXPECT_EQ(e[0].UsageIndex, 1);
  }
}

TEST_F(EffectReader, EightPixelShadersMatchedOnOneVariableWithADefault) {
  std::string body;
  // Builds one shader for each value from 3 to 10, each returning a different colour. Only the
  // first names a Default, which is enough for the variable they all share.
  for (int v = 3; v <= 10; ++v)
    body += "<PixelShader><Match Value=\"Variable:SpecularPow\" Equal=\"" + std::to_string(v) + "\"" +
            (v == 3 ? " Default=\"3\"" : "") + "/><Code Type=\"hlsl\">float4 main() : COLOR { return " +
            std::to_string(v) + ".0 / 16; }</Code></PixelShader>";
  Loaded l = Load(OnePass(body));
  EXPECT_TRUE(l.messages.empty());
  // The checks run on a copy, so they also show that a copied technique still selects its shaders
  // properly.
  Technique copy(l.effect->GetTechnique(0));
  const auto& choices = copy.GetPass(0).GetPixelShaders();
  ASSERT_EQ(choices.size(), 8u);
  EffectVariable& pow = *copy.GetVariable("SpecularPow").m_pVariable;
  EXPECT_EQ(pow.m_nType, EffectVariable::kInteger);
  // The starting value is the Default, before anything has set the variable.
  EXPECT_EQ(pow.m_nValue, 3);
  // First, middle and last value. The shaders are stored from 3 upwards, so value 7 is found at
  // index 4.
  for (int v : {3, 7, 10}) {
    pow.m_nValue = v;
    copy.GetPass(0).Apply();
    EXPECT_EQ(Draw().pixelShader, choices[v - 3].m_pShader) << v;
    EXPECT_EQ(choices[v - 3].m_nMatch, v);
    // The condition must be the very variable that the copy finds by name. If it pointed to
    // another one, setting the value above would not change the choice.
    EXPECT_EQ(choices[v - 3].m_pCondition, copy.GetVariable("SpecularPow").m_pVariable);
  }
  // One past the last value. With no match no pixel shader is set: the Default is only a starting
  // value, not a shader to fall back on.
  pow.m_nValue = 11;
  copy.GetPass(0).Apply();
  EXPECT_EQ(Draw().pixelShader, nullptr);
}

TEST_F(EffectReader, LinksReachShadersNamedEarlierInTheTextEvenOfADroppedTechnique) {
  // Under shader model 2 the first technique's ps_3_0 shader is refused after its vertex shader
  // was stored; the next technique links to that vertex shader.
  CloseDevice();
  // The shader model is taken over when the device opens, so it has to be set between closing and
  // opening. Putting it back to 3 straight afterwards leaves this device at 2 and keeps the
  // setting from reaching later tests.
  platform::SetD3D9ShaderModel(2);
  OpenDevice();
  platform::SetD3D9ShaderModel(3);
  // Four techniques: one dropped by its pixel shader, one linking to both of its shaders, one
  // linking to a name that only appears further on, and the one that defines that name.
  Loaded l = Load(std::string("<Effect><Name>L</Name><Technique><Name>SM3</Name><Pass><VertexShader Name=\"VS\">") +
                  kPositionDeclaration + kVertexCode +
                  R"(</VertexShader><PixelShader Name="PS"><Code Type="hlsl" Profile="ps_3_0">
      float4 main() : COLOR { return 1; }</Code></PixelShader></Pass></Technique>
    <Technique><Name>SM2</Name><Pass><VertexShader Link="VS"/><PixelShader Link="PS"/></Pass></Technique>
    <Technique><Name>Later</Name><Pass><VertexShader Link="Defined later"/></Pass></Technique>
    <Technique><Name>Twice</Name><Pass><VertexShader Name="Defined later">)" +
                  kPositionDeclaration + kVertexCode + "</VertexShader></Pass></Technique></Effect>");
  // VS was stored before the failure and can be linked, while PS was refused and so cannot be
  // found. Links look backwards only, which is why "Defined later" fails although the next
  // technique defines it. The first message is matched in part, leaving the result code open.
  EXPECT_THAT(l.messages, ElementsAre(HasSubstr("Effect L: Failed to create pixel shader: "),
                                      "Can't find link to pixel shader PS\n",
                                      "Can't find link to vertex shader Defined later\n"));
  // A link that finds nothing costs its technique nothing, so SM2 and Later stay.
  ASSERT_THAT(l.TechniqueNames(), ElementsAre("SM2", "Later", "Twice"));
  const Pass& pass = l.FirstPass();
  ASSERT_EQ(pass.GetVertexShaders().size(), 1u);
  // A plain pointer without a reference of its own, valid as long as the pass holds the shader.
  IDirect3DVertexShader9* shader = pass.GetVertexShaders()[0].m_pShader;
  // Alive, held by this pass alone now that the reader is gone.
  EXPECT_EQ(shader->AddRef(), 2u);
  shader->Release();
  // A link brings along the stream needs of the declaration it refers to, not just the shader.
  EXPECT_TRUE(pass.NeedsStream(kStreamPosition));
  pass.Apply();
  EXPECT_EQ(Draw().vertexShader, shader);
}

TEST_F(EffectReader, AtShaderModelTwoTheRefusedTechniqueGivesWayToTheNext) {
  CloseDevice();
  platform::SetD3D9ShaderModel(2);
  OpenDevice();
  platform::SetD3D9ShaderModel(3);
  // Both techniques have the same shape and differ in their profiles, so the device alone decides
  // which remain.
  Loaded l = Load("<Effect><Name>Look</Name>" + ShaderTechnique("SM3", "vs_3_0", "ps_3_0") +
                  ShaderTechnique("SM2", "vs_2_0", "ps_2_0") + "</Effect>");
  // A single message: the technique is given up at its vertex shader, and its ps_3_0 shader is not
  // reported as well.
  EXPECT_THAT(l.messages, ElementsAre("Effect Look: Failed to create vertex shader: D3DERR_INVALIDCALL\n"));
  EXPECT_THAT(l.TechniqueNames(), ElementsAre("SM2"));

  // The same text at shader model 3 keeps both, SM3 first.
  CloseDevice();
  // The setting is already back at 3, but it only takes effect on a newly opened device.
  OpenDevice();
  l = Load("<Effect><Name>Look</Name>" + ShaderTechnique("SM3", "vs_3_0", "ps_3_0") +
           ShaderTechnique("SM2", "vs_2_0", "ps_2_0") +
           "</Effect>");
  EXPECT_TRUE(l.messages.empty());
  // Both are kept in text order, so the author of an effect puts the most demanding technique
  // first.
  EXPECT_THAT(l.TechniqueNames(), ElementsAre("SM3", "SM2"));
}

}  // namespace
