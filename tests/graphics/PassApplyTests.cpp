// Passes applied as a material applies them: a copy of the technique, variables set by name,
// then Apply and a draw on the recording device, whose state and calls are compared.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "EffectTesting.h"
#include "Graphics/EffectFileReader.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Parses effect text into a new Effect. The reader's complaints reach the caller only when
// pMessages is given; callers that leave it out must check the technique count before asking for a
// technique.
std::unique_ptr<Effect> Read(const std::string& text, std::vector<std::string>* pMessages = nullptr) {
  auto effect = std::make_unique<Effect>();
  EffectFileReader reader;
  reader.Read(text.data(), text.size(), *effect);
  if (pMessages) *pMessages = reader.GetMessages();
  return effect;
}

// SetUp leaves a known vertex shader bound and only then starts recording with an empty call list,
// so the tests compare just what their own passes send.
struct PassApply : EffectDeviceFixture {
  void SetUp() override {
    EffectDeviceFixture::SetUp();
    // A vertex shader and declaration bound by "drawing code" before the pass, to see what the
    // pass leaves alone.
    auto before = Read(OnePass(std::string("<VertexShader>") + kPositionDeclaration + kVertexCode + "</VertexShader>"));
    ASSERT_EQ(before->GetTechniqueCount(), 1u);
    // The copy belongs to the fixture because the effect it came from is destroyed when SetUp
    // returns, while the tests go on comparing against its shader and applying its pass.
    previous = std::make_unique<Technique>(before->GetTechnique(0));
    previous->GetPass(0).Apply();
    previousShader = previous->GetPass(0).GetVertexShaders()[0].m_pShader;
    device->recordCalls = true;
    device->calls.clear();
  }

  // Must stay in place for the whole test: previousShader is a plain pointer taken from its first
  // pass, and the table test applies that pass again before every case.
  std::unique_ptr<Technique> previous;
  IDirect3DVertexShader9* previousShader = nullptr;
};

const std::string kVertexShader = std::string("<VertexShader>") + kPositionDeclaration + kVertexCode + "</VertexShader>";

// Runs a table of pass bodies through one sequence: leftover state, read, copy, Apply, compare
// calls, draw, check. The call lists are exact and ordered. Stage and sampler states do not appear
// in them even where a body sets some, so those are checked on the recorded draw.
TEST_F(PassApply, PassShapesGiveTheStateADrawSeesAndTheCallsMade) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> calls;
    // Receives the applied pass along with the draw, so a case can compare the bound shader with
    // the pass's own shader objects by pointer.
    std::function<void(const platform::RecordedCall&, const Pass&)> check;
  };
  const std::string ps = std::string("<PixelShader>") + kPixelCode + "</PixelShader>";
  std::string eightStages;
  for (int i = 0; i < 8; ++i)
    eightStages += "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/></Stage>";
  const Case cases[] = {
      {"empty pass", "",
       {"SetTexture(0,null)", "SetPixelShader(null)"},
       [&](const platform::RecordedCall& d, const Pass&) {
         EXPECT_EQ(d.state.stage[0][D3DTSS_COLOROP], D3DTOP_DISABLE);
         EXPECT_EQ(d.state.stage[0][D3DTSS_ALPHAOP], D3DTOP_DISABLE);
         EXPECT_EQ(d.textures[0], nullptr);
         EXPECT_EQ(d.pixelShader, nullptr);
         // With no vertex choice the earlier vertex shader stays bound, whereas a missing pixel
         // choice actively binds null. The two kinds of shader are not treated alike.
         EXPECT_EQ(d.vertexShader, previousShader);
       }},
      {"last stage 7 switches nothing off", eightStages,
       {"SetPixelShader(null)"},
       [](const platform::RecordedCall& d, const Pass&) {
         // Normally the stage after the last one used is disabled and its texture cleared. After
         // stage 7 there is no such stage, so all eight keep their operation and the call list has
         // no SetTexture.
         for (int s = 0; s < 8; ++s) EXPECT_EQ(d.state.stage[s][D3DTSS_COLOROP], D3DTOP_SELECTARG1) << s;
       }},
      {"a sampler counts toward the last stage",
       R"(<Stage/><Stage><SamplerState State="AddressU" Value="Clamp"/></Stage>)",
       {"SetTexture(2,null)", "SetPixelShader(null)"},
       [](const platform::RecordedCall& d, const Pass&) {
         // 3 is D3DTADDRESS_CLAMP, which the text names as Clamp.
         EXPECT_EQ(d.state.sampler[1][D3DSAMP_ADDRESSU], 3u);
         // Stage 1 holds nothing but a sampler state, yet it counts as used. The first stage
         // switched off is therefore 2, which is also the one whose texture is cleared.
         EXPECT_EQ(d.state.stage[2][D3DTSS_COLOROP], D3DTOP_DISABLE);
       }},
      {"two matching choices: the first", ps + ps,
       {"SetTexture(0,null)", "SetPixelShader(obj)"},
       [](const platform::RecordedCall& d, const Pass& p) {
         // Both choices have the same code but separate shader objects, so comparing pointers
         // tells which one was bound.
         EXPECT_EQ(d.pixelShader, p.GetPixelShaders()[0].m_pShader);
         EXPECT_NE(d.pixelShader, p.GetPixelShaders()[1].m_pShader);
       }},
      {"unset condition matches 0",
       R"(<PixelShader><Match Value="Variable:Unset" Equal="1"/>)" + std::string(kPixelCode) +
           R"(</PixelShader><PixelShader><Match Value="Variable:Unset" Equal="0"/>)" + kPixelCode + "</PixelShader>",
       {"SetTexture(0,null)", "SetPixelShader(obj)"},
       [](const platform::RecordedCall& d, const Pass& p) { EXPECT_EQ(d.pixelShader, p.GetPixelShaders()[1].m_pShader); }},
      {"no vertex choice leaves the vertex state and sends no vertex constant",
       R"~(<VertexShaderConstant Type="Float4" Value="(1,2,3,4)"/><VertexShader><Match Value="Variable:Mode"
         Equal="1"/>)~" + std::string(kPositionDeclaration) + kVertexCode + "</VertexShader>",
       {"SetTexture(0,null)", "SetPixelShader(null)"},
       [&](const platform::RecordedCall& d, const Pass&) {
         // Mode has no value and so compares as 0. Equal="1" fails, and the pass is left without a
         // vertex choice.
         EXPECT_EQ(d.vertexShader, previousShader);
         // The pass declares (1,2,3,4) for this register, so 0 shows that it was not sent. The
         // cases share one device, and the next one does write this register, so the order of
         // these two rows matters.
         EXPECT_EQ(d.state.vsConstF[0][0], 0.0f);
       }},
      {"a vertex choice resets texture coordinates and binds shader and declaration",
       R"~(<VertexShaderConstant Type="Float4" Value="(1,2,3,4)"/>)~" + kVertexShader,
       {"SetTexture(0,null)", "SetPixelShader(null)", "SetVertexShaderConstantF(0,1)", "SetVertexShader(obj)",
        "SetVertexDeclaration(obj)"},
       [&](const platform::RecordedCall& d, const Pass& p) {
         EXPECT_EQ(d.vertexShader, p.GetVertexShaders()[0].m_pShader);
         EXPECT_EQ(d.state.vsConstF[0][3], 4.0f);
         for (int s = 0; s < 8; ++s) {
           EXPECT_EQ(d.state.stage[s][D3DTSS_TEXCOORDINDEX], static_cast<DWORD>(s)) << s;
           EXPECT_EQ(d.state.stage[s][D3DTSS_TEXTURETRANSFORMFLAGS], 0u) << s;
         }
       }},
  };
  for (const Case& c : cases) {
    // Stage 3 reads texture set 1 and transforms, as fixed-function drawing may leave it.
    sm->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 1);
    sm->SetTextureStageState(3, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    for (int s = 0; s < 8; ++s) sm->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
    // Binds the fixture's vertex shader again, since a case with a vertex choice replaces it and
    // later cases may expect to find it.
    previous->GetPass(0).Apply();
    std::vector<std::string> messages;
    auto effect = Read(OnePass(c.body), &messages);
    // A body that was read with complaints would make the comparisons below misleading, so the
    // first message is shown here.
    EXPECT_TRUE(messages.empty()) << c.what << ": " << (messages.empty() ? "" : messages[0]);
    ASSERT_EQ(effect->GetTechniqueCount(), 1u) << c.what;
    Technique copy(effect->GetTechnique(0));
    // Drops the calls made while preparing the state. The pass applied above already set a null
    // pixel shader, yet the lists expect that call again, so it is not left out as a repeat.
    device->calls.clear();
    copy.GetPass(0).Apply();
    EXPECT_EQ(device->calls, c.calls) << c.what;
    c.check(Draw(), copy.GetPass(0));
  }
}

// Constants take registers in the order they are declared, by declared size: 1 + 4 + 2 * 4 + 1 * 3
// + 2 = 18 puts Guard at c18. Empty and EmptyBones are given no values, and no call is expected
// for them.
TEST_F(PassApply, ConstantsAreSentByTypeAndArraysNoFurtherThanDeclared) {
  auto effect = Read(OnePass(R"(
    <VertexShaderConstant Type="Float4" Value="Variable:Colour"/>
    <VertexShaderConstant Type="Matrix" Value="Variable:World"/>
    <VertexShaderConstant Type="MatrixArray" ArraySize="2" Value="Variable:Bones"/>
    <VertexShaderConstant Type="MatrixArray4x3" ArraySize="1" Value="Variable:Bones43"/>
    <VertexShaderConstant Type="Float4Array" ArraySize="2" Value="Variable:Rows"/>
    <VertexShaderConstant Type="Float4" Value="Variable:Guard"/>
    <VertexShaderConstant Type="Float4Array" ArraySize="4" Value="Variable:Empty"/>
    <VertexShaderConstant Type="MatrixArray" ArraySize="4" Value="Variable:EmptyBones"/>
    )" + kVertexShader));
  ASSERT_EQ(effect->GetTechniqueCount(), 1u);
  Technique copy(effect->GetTechnique(0));
  copy.SetVector("Colour", D3DXVECTOR4(1, 2, 3, 4));
  D3DXMATRIX world;
  // Element i holds 10 + i, counted row by row, so a value read back from a register tells which
  // row and column it came from.
  for (int i = 0; i < 16; ++i) world.m[i / 4][i % 4] = 10.0f + i;
  copy.SetMatrix("World", world);
  D3DXMATRIX bones[3];
  // The hundreds digit names the bone: 100 to 115, 200 to 215, 300 to 315.
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 16; ++i) bones[b].m[i / 4][i % 4] = 100.0f * (b + 1) + i;
  copy.GetVariable("Bones").m_pVariable->SetMatrixArray(bones, 3);  // one more than declared
  D3DXVECTOR4 rows43[3] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
  // ArraySize counts matrices here, not rows: one 4x3 matrix takes three vectors, which fill c13
  // to c15.
  copy.GetVariable("Bones43").m_pVariable->SetFloat4Array(rows43, 3);
  D3DXVECTOR4 rows[2] = {{7, 7, 7, 7}, {8, 8, 8, 8}};
  copy.GetVariable("Rows").m_pVariable->SetFloat4Array(rows, 2);
  copy.SetVector("Guard", D3DXVECTOR4(-1, -1, -1, -1));
  device->calls.clear();
  copy.GetPass(0).Apply();
  // Registers: Colour c0, World c1-c4, Bones c5-c12, Bones43 c13-c15, Rows c16-c17, Guard c18.
  EXPECT_THAT(device->calls,
              ElementsAre("SetTexture(0,null)", "SetPixelShader(null)", "SetVertexShaderConstantF(0,1)",
                          "SetVertexShaderConstantF(1,4)", "SetVertexShaderConstantF(5,8)",
                          "SetVertexShaderConstantF(13,3)", "SetVertexShaderConstantF(16,2)",
                          "SetVertexShaderConstantF(18,1)", "SetVertexShader(obj)", "SetVertexDeclaration(obj)"));
  const platform::RecordedCall d = Draw();
  EXPECT_EQ(d.state.vsConstF[0][2], 3.0f);
  EXPECT_EQ(d.state.vsConstF[2][1], 15.0f);  // World row 1, column 1
  // Bones start at c5, so the second bone covers c9 to c12. Its last element is 200 + 15 = 215.
  EXPECT_EQ(d.state.vsConstF[12][3], 215.0f);  // second bone, last row
  EXPECT_EQ(d.state.vsConstF[15][0], 3.0f);
  EXPECT_EQ(d.state.vsConstF[17][0], 8.0f);
  EXPECT_EQ(d.state.vsConstF[18][0], -1.0f);  // the third bone never reached it
}

// Follows ids and variable pointers through copying, assigning and clearing a technique, then
// copying a whole effect.
TEST_F(PassApply, CopiesHaveFreshNamedVariablesSharedLiteralsAndNewIds) {
  auto effect = Read(OnePass(R"(<RenderState State="ZWriteEnable" Value="FALSE"/>
    <RenderState State="TextureFactor" Value="Variable:TextureFactor"/>
    <Stage><Texture Value="Variable:DiffuseTexture"/></Stage>)"));
  Technique& source = effect->GetTechnique(0);
  // Collects the ids seen so far. Inserting a duplicate reports false in second, which is how the
  // checks below catch a reused id.
  std::set<int32_t> ids = {source.GetId()};
  Technique copy(source);
  Technique assigned;
  ids.insert(assigned.GetId());
  assigned.CopyFrom(copy);
  // Kept in a local because Clear gives the technique another id.
  const int32_t beforeClear = assigned.GetId();
  for (int32_t id : {copy.GetId(), beforeClear}) EXPECT_TRUE(ids.insert(id).second) << id;
  assigned.Clear();
  EXPECT_TRUE(ids.insert(assigned.GetId()).second);
  EXPECT_GT(assigned.GetId(), beforeClear);
  assigned.CopyFrom(assigned);  // itself: nothing, not even a new id
  // The set is sorted, so its last element is the highest id handed out so far. The technique
  // still having it shows that copying onto itself changed nothing.
  EXPECT_EQ(*ids.rbegin(), assigned.GetId());

  copy.GetVariable("TextureFactor").m_pVariable->SetInteger(0x80FFFFFF);
  EXPECT_EQ(source.FindVariable("TextureFactor")->m_pVariable->m_nValue, 0);
  const auto& sourceStates = source.GetPass(0).GetRenderStates();
  const auto& copyStates = copy.GetPass(0).GetRenderStates();
  EXPECT_EQ(copyStates[0].m_pVariable, sourceStates[0].m_pVariable);  // the literal
  EXPECT_NE(copyStates[1].m_pVariable, sourceStates[1].m_pVariable);
  // The copied pass must point at the copy's own variable. If it still pointed at the source's, a
  // value set by name on the copy would not reach the state that Apply sends.
  EXPECT_EQ(copyStates[1].m_pVariable, copy.GetVariable("TextureFactor").m_pVariable);
  EXPECT_EQ(copy.GetPass(0).GetTextures()[0].m_pVariable, copy.GetVariable("DiffuseTexture").m_pVariable);

  // A copy of the whole effect gives its techniques the same treatment.
  Effect second;
  second.CopyFrom(*effect);
  EXPECT_NE(second.GetTechnique(0).GetId(), source.GetId());
  EXPECT_NE(second.GetTechnique(0).FindVariable("TextureFactor")->m_pVariable,
            source.FindVariable("TextureFactor")->m_pVariable);
  // Applies the value set by name above, which proves the link from name to render state on the
  // device as well as by pointer.
  copy.GetPass(0).Apply();
  EXPECT_EQ(Draw().state.render[D3DRS_TEXTUREFACTOR], 0x80FFFFFFu);
}

TEST_F(PassApply, TypedWritesAndLookupsByName) {
  Technique t;
  t.SetEffectName("Rock");
  t.DeclareVariable("Tint", 0, "Tint.x", "", "", "");
  // A second declaration of the same name adds its index, 2, to the declared ones but leaves the
  // suffixes of the first untouched, so neither "Other" nor "y" is stored.
  t.DeclareVariable("Tint", 2, "Other", "y", "", "");
  EXPECT_EQ(t.FindVariable("Tint")->m_suffixes[0], "Tint.x");
  EXPECT_EQ(t.FindVariable("Tint")->m_suffixes[1], "");
  EXPECT_THAT(t.GetDeclaredVariables().at("Tint"), ElementsAre(0u, 2u));
  EXPECT_EQ(t.FindVariable("Tint")->m_pVariable->m_effectName, "Rock");

  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  m._41 = 5;
  // The first write settles the variable's type as a matrix, which is why the vector write below
  // is ignored.
  t.SetMatrix("Tint", m);
  // Reading the log also empties it, so this call discards earlier text and the next check sees
  // only what follows.
  Logged();
  t.SetVector("Tint", D3DXVECTOR4(1, 1, 1, 1));  // a Matrix variable: ignored, silently
  EXPECT_EQ(t.FindVariable("Tint")->m_pVariable->m_mValue._41, 5.0f);
  EXPECT_EQ(t.FindVariable("Tint")->m_pVariable->m_vValue, D3DXVECTOR4(0, 0, 0, 0));
  EXPECT_EQ(Logged(), "");
  t.SetMatrix("Missing", m);
  EXPECT_EQ(Logged(), "Error: Can't find variable \"Missing\" in effect \"Rock\"\n");
  // The failed SetMatrix did not create the variable. This lookup has to come before GetVariable,
  // which creates a missing name on demand.
  EXPECT_EQ(t.FindVariable("Missing"), nullptr);
  EXPECT_NE(t.GetVariable("Missing").m_pVariable, nullptr);
  // Renaming the effect also reaches variables that already exist, so later error messages carry
  // the new name.
  t.SetEffectName("Stone");
  EXPECT_EQ(t.FindVariable("Missing")->m_pVariable->m_effectName, "Stone");

  EffectVariable array("Rows", "Rock");
  array.m_nMaxArrayCount = 8;
  D3DXVECTOR4 values[10] = {};
  // Ten values against a limit of 8: the surplus is cut off, the return value is the count kept,
  // and the error names both numbers.
  EXPECT_EQ(array.SetFloat4Array(values, 10), 8u);
  EXPECT_EQ(array.m_nType, EffectVariable::kFloat4Array);
  EXPECT_EQ(Logged(), "Error: constant float4 vector array too big (10 > 8) [Rock: Rows]\n");
  EffectVariable fresh("X", "");
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // A new variable's matrix starts as the identity, not as zeros.
  EXPECT_EQ(std::memcmp(&fresh.m_mValue, &identity, sizeof identity), 0);

  Pass p;
  p.SetStreamNeeds({"Normal", "Binormal", "Colour"});
  EXPECT_TRUE(p.NeedsStream(kStreamNormal));
  EXPECT_TRUE(p.NeedsStream(kStreamBinormal));
  // Position is reported as needed although the list above does not name it.
  EXPECT_TRUE(p.NeedsStream(kStreamPosition));
  EXPECT_FALSE(p.NeedsStream(kStreamTangent));
  p.Clear();
  EXPECT_FALSE(p.NeedsStream(kStreamNormal));
}

}  // namespace
