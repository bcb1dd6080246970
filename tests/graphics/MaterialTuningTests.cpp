// Tunable components of effect variables bound to tuning keys: through a material's chosen
// technique and through a technique of its own.

#include "MaterialTesting.h"

#include "Utils/Tuning/TuningControl.h"

namespace {

struct TuningFixture : MaterialFixture {
  void AddDefinitions() override {
    storage.Add("A_GLASS.XML",
                Definition("Metal2.0", {},
                           R"(<Pass><VertexShaderConstant Type="Float4" Value="Variable:FresnelParams"
                                 ParamX="FresnelPow" ParamY="MinReflect" ParamZ="ReflectFactor"/>
                               <VertexShaderConstant Type="Float4" Value="Variable:Plain"/>
                               <VertexShader>)" +
                               std::string(kPositionDeclaration) + kVertexCode + "</VertexShader></Pass>"));
    storage.Add("B_EMPTY.XML", Definition("BasicEmpty", {}, "<Pass/>"));
  }
  std::unique_ptr<Material> Glass() {
    auto m = std::make_unique<Material>();
    m->m_effect.m_effectPattern = "Metal2\\.0";
    m->Prepare();
    EXPECT_TRUE(m->m_effect.m_bReady);
    return m;
  }
  static D3DXVECTOR4 Fresnel(Material& m) { return Variable(m, "FresnelParams")->m_vValue; }
};

TEST_F(TuningFixture, SuffixedComponentsFollowTheirKeys) {
  TuningControl tuning;
  tuning.LoadLines({"Windows.FresnelPow 4", "Windows.ReflectFactor 0.75", "Windows.Unrelated 9"}, 2);
  auto glass = Glass();
  Variable(*glass, "FresnelParams")->SetVector({1, 2, 3, 4});
  BindMaterialVariablesToTuning(*glass->m_effect.m_pTechnique, *glass, tuning, "Windows.");
  // A key the text lacks is made with 0; w has no suffix and keeps its value.
  EXPECT_TRUE(tuning.Exists("Windows.MinReflect"));
  D3DXVECTOR4 v = Fresnel(*glass);
  EXPECT_EQ(v, D3DXVECTOR4(4, 0, 0.75f, 4));
  EXPECT_EQ(tuning.CountBindings("Windows.FresnelPow"), 1u);
  EXPECT_FALSE(tuning.Exists("Windows.Plain"));

  tuning.SetValue("Windows.ReflectFactor", 0.5f);
  EXPECT_EQ(Fresnel(*glass), D3DXVECTOR4(4, 0, 0.5f, 4));

  // A technique from another effect lacks the name: the value is ignored.
  glass->m_effect.m_effectPattern = "BasicEmpty";
  glass->m_bDirty = true;
  tuning.SetValue("Windows.FresnelPow", 8);
  EXPECT_EQ(glass->m_effect.m_effect.GetName(), "BasicEmpty");
  EXPECT_EQ(Variable(*glass, "FresnelParams"), nullptr);
}

TEST_F(TuningFixture, BindingsOfAGoneMaterialOrTechniqueStaySilent) {
  TuningControl tuning;  // outlives the materials, as the application's set outlives the scene
  auto glass = Glass();
  BindMaterialVariablesToTuning(*glass->m_effect.m_pTechnique, *glass, tuning, "W.");
  glass.reset();
  tuning.SetValue("W.FresnelPow", 2);  // no material: nothing happens

  // A material whose effect choice never found a technique.
  auto lost = Glass();
  Technique* pTechnique = lost->m_effect.m_pTechnique;
  Technique copy(*pTechnique);
  BindMaterialVariablesToTuning(copy, *lost, tuning, "L.");
  lost->m_effect.m_pTechnique = nullptr;
  lost->m_effect.m_bReady = false;
  tuning.SetValue("L.MinReflect", 2);
  EXPECT_EQ(pTechnique->FindVariable("FresnelParams")->m_pVariable->m_vValue.y, 0.0f);
  EXPECT_EQ(copy.FindVariable("FresnelParams")->m_pVariable->m_vValue.y, 0.0f);
}

TEST_F(TuningFixture, TechniqueBindingsWriteIntoTheTechniqueItself) {
  TuningControl tuning;
  tuning.LoadLines({"WaterParticles.01.Effect.MinReflect 5"}, 2);
  auto glass = Glass();
  Technique own(*glass->m_effect.m_pTechnique);
  BindTechniqueVariablesToTuning(own, tuning, "WaterParticles.01.Effect.");
  EXPECT_EQ(own.FindVariable("FresnelParams")->m_pVariable->m_vValue.y, 5.0f);
  tuning.SetValue("WaterParticles.01.Effect.FresnelPow", 3);
  const D3DXVECTOR4 v = own.FindVariable("FresnelParams")->m_pVariable->m_vValue;
  EXPECT_EQ(v, D3DXVECTOR4(3, 5, 0, 0));
  // The material's own technique is a separate copy.
  EXPECT_EQ(Fresnel(*glass).x, 0.0f);
}

}  // namespace
