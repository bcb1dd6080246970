// What a material writes for every draw: the semantic variables a technique declares, the light
// values in their single and array forms, the map variables of static and animated maps, and the
// normalization cube map's texels.

#include "MaterialTesting.h"

#include "Scene/Camera.h"
#include "Scene/Light.h"
#include "TextureFixture.h"

#include <cfloat>

namespace {

// A pass with a vertex shader whose constants name the variables (type, name, array size).
std::string ConstantPass(const std::vector<std::tuple<std::string, std::string, int>>& constants) {
  std::string pass = "<Pass>";
  for (const auto& [type, name, size] : constants) {
    pass += "<VertexShaderConstant Type=\"" + type + "\" Value=\"Variable:" + name + "\"";
    // A size of 0 stands for a single variable and leaves the attribute out; the entry for
    // LightPosition with 4 declares an array of at most four elements.
    if (size) pass += " ArraySize=\"" + std::to_string(size) + "\"";
    pass += "/>";
  }
  return pass + "<VertexShader>" + kPositionDeclaration + kVertexCode + "</VertexShader></Pass>";
}

// Replaces the base catalogue instead of extending it, so the maps a material has decide between
// three effects: no map, Diffuse or Environment.
struct DrawFixture : MaterialFixture {
  void AddDefinitions() override {
    // The first pass names its variables through shader constants, the second through render
    // states. The tests draw pass 0 alone and still read Ambient and TextureFactor, so a draw has
    // to fill the variables of the whole technique, not just those of the pass it begins.
    storage.Add("A_EMPTY.XML",
                Definition("BasicEmpty", {},
                           ConstantPass({{"Matrix", "WorldMatrix", 0},
                                         {"Matrix", "WorldViewProjectionMatrix", 0},
                                         {"Matrix", "InverseTransposeWorldMatrix", 0},
                                         {"Float4", "FogLinearParameters", 0},
                                         {"Float4", "FogParams", 0},
                                         {"Float4", "AmbientColor", 0},
                                         {"Float4", "EyePosition", 0},
                                         {"Float4", "MaterialDiffuse", 0},
                                         {"Float4", "LightRangeValues", 0},
                                         {"Float4", "LightDirection", 0},
                                         {"Float4", "ShaderLightParameters", 0},
                                         {"Float4Array", "LightPosition", 4},
                                         {"Float4Array", "LightRange", 3},
                                         {"Float4Array", "LightMaterialSpecular", 4}}) +
                               StatePass({{"Ambient", "Ambient"}, {"TextureFactor", "TextureFactor"}})));
    // The coordinate index is bound to BlendOp so that a test can read it back from the state
    // manager after a draw.
    storage.Add("B_DIFFUSE.XML", Definition("BasicDiffuse", {"Diffuse"},
                                            "<Pass><Stage><Texture Value=\"Variable:Diffuse\"/></Stage>"
                                            "<RenderState State=\"BlendOp\" Value=\"Variable:DiffuseTexCoordIndex\"/>"
                                            "</Pass>"));
    storage.Add("C_ENV.XML", Definition("BasicEnvironment", {"Environment"}, StatePass({{"BlendOp", "EnvironmentType"}})));
  }
  // Variable gives null for a name the technique lacks or before a technique is chosen, so call
  // this only after a draw and with a declared name. The result is a copy and does not follow
  // later draws.
  static D3DXVECTOR4 Vec(Material& m, const char* name) { return Variable(m, name)->m_vValue; }
  static void ExpectVec(const D3DXVECTOR4& v, float x, float y, float z, float w) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
    EXPECT_FLOAT_EQ(v.w, w);
  }
  // Direct3D 9 takes float render states as the bit pattern of the float in a DWORD; a numeric
  // cast would turn 0.5 into 0. The memcpy keeps the reinterpretation well defined.
  static DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  }
};

TEST_F(DrawFixture, SemanticVariablesTakeTheirValuesFromTheDrawState) {
  Material m;
  D3DXMATRIX world, view, projection;
  D3DXMatrixTranslation(&world, 1, 2, 3);
  D3DXMatrixScaling(&view, 2, 2, 2);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.5f, 1, 100);
  sm->SetTransform(D3DTS_WORLD, world);
  sm->SetTransform(D3DTS_VIEW, view);
  sm->SetTransform(D3DTS_PROJECTION, projection);
  sm->SetRenderState(D3DRS_FOGSTART, Bits(10));
  sm->SetRenderState(D3DRS_FOGEND, Bits(110));
  sm->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  sm->SetRenderState(D3DRS_FOGDENSITY, Bits(0.5f));
  sm->SetRenderState(D3DRS_AMBIENT, 0xFF808080);
  // With no current camera, EyePosition is expected to be zero. The pointer is global, so its old
  // value is kept and put back at the end for later tests.
  Camera* previous = CurrentCamera;
  CurrentCamera = nullptr;
  ASSERT_EQ(m.BeginRender(device, 0), S_OK);

  D3DXMATRIX wvp, t;
  // The comparisons below are bytewise, so the order of the products counts: (world * view) *
  // projection, then the transpose. Another grouping could round differently and fail.
  D3DXMatrixMultiply(&wvp, &world, &view);
  D3DXMatrixMultiply(&wvp, &wvp, &projection);
  D3DXMatrixTranspose(&t, &wvp);
  EXPECT_EQ(std::memcmp(&Variable(m, "WorldViewProjectionMatrix")->m_mValue, &t, sizeof t), 0);
  D3DXMatrixTranspose(&t, &world);
  EXPECT_EQ(std::memcmp(&Variable(m, "WorldMatrix")->m_mValue, &t, sizeof t), 0);
  // The inverse transpose, transposed once more like the matrices above, is the plain inverse.
  D3DXMatrixInverse(&t, nullptr, &world);  // sent as it is, not transposed
  EXPECT_EQ(std::memcmp(&Variable(m, "InverseTransposeWorldMatrix")->m_mValue, &t, sizeof t), 0);
  // Holds 1 / (end - start) and end: 1 / (110 - 10) = 0.01, then 110.
  ExpectVec(Vec(m, "FogLinearParameters"), 0.01f, 110, 0, 0);
  // The same fog in another layout: vertex mode (D3DFOG_LINEAR is 3), density, reciprocal of the
  // span, end.
  ExpectVec(Vec(m, "FogParams"), 3, 0.5f, 0.01f, 110);
  EXPECT_EQ(DWORD(Variable(m, "Ambient")->m_nValue), 0xFF808080u);
  // The same state as Ambient, unpacked into floats: each 0x80 byte becomes 128 / 255 and the
  // alpha byte 0xFF becomes 1.
  ExpectVec(Vec(m, "AmbientColor"), 128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1);
  EXPECT_EQ(DWORD(Variable(m, "TextureFactor")->m_nValue), 0xFF000000u);
  ExpectVec(Vec(m, "EyePosition"), 0, 0, 0, 0);
  ExpectVec(Vec(m, "MaterialDiffuse"), 1, 1, 1, 1);

  // Fog with start = end: the reciprocal is 0, never an infinity.
  sm->SetRenderState(D3DRS_FOGSTART, Bits(110));
  ASSERT_EQ(m.BeginRender(device, 0), S_OK);
  ExpectVec(Vec(m, "FogLinearParameters"), 0, 110, 0, 0);
  CurrentCamera = previous;
}

TEST_F(DrawFixture, LightValuesInSingleAndArrayForms) {
  Material m;
  // No scene light list and no enabled light: the array forms and the single forms that need a
  // light are left as they were.
  ASSERT_EQ(m.BeginRender(device, 0), S_OK);
  EXPECT_EQ(Variable(m, "LightRangeValues")->m_nType, EffectVariable::kUnset);
  EXPECT_EQ(Variable(m, "LightPosition")->m_nFloat4Count, 0u);

  Light sun("Sun"), lamp("Lamp");
  SceneLights set;
  sun.m_light.Direction = {0, 0, -1};
  sun.m_light.Specular = {1, 1, 1, 1};
  sun.m_fShaderRange = 0;  // a light without range or smoothing
  D3DXMatrixTranslation(&sun.m_world, 10, 20, 30);
  lamp.m_light.Attenuation1 = 0.5f;
  lamp.m_light.Specular = {1, 1, 1, 1};
  lamp.m_fShaderRange = 8;
  lamp.m_fShaderAttenuationSmooth = 2;
  D3DXMatrixTranslation(&lamp.m_world, -1, -2, -3);
  // The device index ties a scene light to its record in the state manager, so these numbers have
  // to agree with the loop below, which puts the sun in record 0 and the lamp in record 1.
  sun.m_nDeviceIndex = 0;
  lamp.m_nDeviceIndex = 1;
  set.m_applied = {&sun, &lamp};
  for (int k = 0; k < 2; ++k) {
    sm->m_lights[k].m_dwEnabled = 1;
    sm->m_lights[k].m_light = k ? lamp.m_light : sun.m_light;
  }
  sm->m_nEnabledLights = 2;
  sm->m_pAppliedLightSet = &set;
  // Light specular 1 times material specular 0.5 gives the 0.5 expected in LightMaterialSpecular
  // below.
  m.m_d3dMaterial.Specular = {0.5f, 0.5f, 0.5f, 1};
  ASSERT_EQ(m.BeginRender(device, 0), S_OK);

  // A reference, not a copy: the checks after the next draw read through it, which holds only
  // while the material keeps this technique.
  const EffectVariable& positions = *Variable(m, "LightPosition");
  ASSERT_EQ(positions.m_nFloat4Count, 4u);
  ExpectVec(positions.m_pFloat4Array[0], 10, 20, 30, 1);
  ExpectVec(positions.m_pFloat4Array[1], -1, -2, -3, 1);
  // Elements beyond the two applied lights are filled up to the declared size of 4, with a
  // position as far away as a float allows and w 0 instead of 1.
  ExpectVec(positions.m_pFloat4Array[2], FLT_MAX, FLT_MAX, FLT_MAX, 0);
  ExpectVec(positions.m_pFloat4Array[3], FLT_MAX, FLT_MAX, FLT_MAX, 0);
  const EffectVariable& ranges = *Variable(m, "LightRange");
  ASSERT_EQ(ranges.m_nFloat4Count, 3u);
  ExpectVec(ranges.m_pFloat4Array[1], 8, 8, 8, 0);
  // Unused ranges are filled with zeros, unlike unused positions.
  ExpectVec(ranges.m_pFloat4Array[2], 0, 0, 0, 0);
  const EffectVariable& specular = *Variable(m, "LightMaterialSpecular");
  ASSERT_EQ(specular.m_nFloat4Count, 2u);  // the smaller of maximum and light count
  ExpectVec(specular.m_pFloat4Array[1], 0.5f, 0.5f, 0.5f, 1);
  // Single forms: the first device light, or the pass's light (the sun for pass 0).
  ExpectVec(Vec(m, "LightRangeValues"), 0, 0, 0, 0);  // 0.04 / 0 gives 0
  ExpectVec(Vec(m, "LightDirection"), 0, 0, -1, 0);
  ExpectVec(Vec(m, "ShaderLightParameters"), 0, 0, 1, 1);  // r / s + 1 with s 0 is 1

  // The first enabled record is the lamp's: single forms follow it.
  sm->m_lights[0].m_dwEnabled = 0;
  sun.m_nDeviceIndex = -1;
  set.m_applied = {&lamp};
  ASSERT_EQ(m.BeginRender(device, 0), S_OK);
  // Attenuation1 is in y and 0.04 / Attenuation1 in w: 0.04 / 0.5 = 0.08.
  ExpectVec(Vec(m, "LightRangeValues"), 0, 0.5f, 0, 0.08f);
  // With range r = 8 and smoothing s = 2 the parts are -1 / r = -0.125, -1 / s = -0.5, r / s + 1 =
  // 5 and its reciprocal 0.2. The sun's zeros above gave 0 for both quotients.
  ExpectVec(Vec(m, "ShaderLightParameters"), -0.125f, -0.5f, 5, 0.2f);
  EXPECT_EQ(positions.m_nFloat4Count, 4u);
  // This element held the lamp after the previous draw and is now filler, although the lamp's
  // device index is still 1: the array follows the order of the applied lights, not the device
  // index.
  ExpectVec(positions.m_pFloat4Array[1], FLT_MAX, FLT_MAX, FLT_MAX, 0);

  // The light set and its lights are locals of this test, so the state manager must let go of them
  // before they are destroyed.
  sm->m_pAppliedLightSet = nullptr;
  sm->m_lights[1].m_dwEnabled = 0;
  sm->m_nEnabledLights = 0;
}

TEST_F(DrawFixture, StaticMapsAreWrittenOnChangeAnimatedOnesEveryPass) {
  auto m = FromRecord(Record("Wall", {{"Diffuse", "c.png", 0, 1}}));
  ASSERT_EQ(m->BeginRender(device, 0), S_OK);
  // Looked up after the first draw, because that draw prepares the material and chooses the
  // technique that owns the variable.
  EffectVariable& texture = *Variable(*m, "Diffuse");
  ASSERT_NE(texture.m_pTexture, nullptr);
  EXPECT_EQ(sm->GetRenderState(D3DRS_BLENDOP), 1u);  // the coordinate index

  IDirect3DBaseTexture9* const loaded = texture.m_pTexture;
  texture.m_pTexture = nullptr;  // as if something else had written the variable
  ASSERT_EQ(m->BeginRender(device, 0), S_OK);
  EXPECT_EQ(texture.m_pTexture, nullptr);  // static and unchanged: not written again
  // The flag is what makes a static map's texture be written again; the draw that writes it also
  // clears the flag.
  m->m_effect.m_diffuseMap.changed = true;
  ASSERT_EQ(m->BeginRender(device, 0), S_OK);
  EXPECT_EQ(texture.m_pTexture, loaded);
  EXPECT_FALSE(m->m_effect.m_diffuseMap.changed);

  m->m_effect.m_diffuseMap.SetFrameRate(10);  // animated: every pass
  // Two rounds, because a single rewrite could also come from a pending change flag. The second
  // shows that the texture is written again although the frame is the same.
  for (int i = 0; i < 2; ++i) {
    texture.m_pTexture = nullptr;
    ASSERT_EQ(m->BeginRender(device, 0), S_OK);
    EXPECT_EQ(texture.m_pTexture, loaded);
  }
}

TEST_F(DrawFixture, EnvironmentTypeTellsCubesFromFlatMaps) {
  // A flat environment frame put in by code; a record's images would make a cube at once.
  IDirect3DTexture9* flat = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &flat, nullptr), D3D_OK);
  auto m = std::make_unique<Material>();
  m->m_effect.m_environmentMap.AddTexture(flat);
  // The map was filled directly, so its slot is marked present by hand; the Environment condition
  // of the effect is matched against present slots.
  m->m_effect.SetPresent(MaterialEffect::kEnvironment, true);
  ASSERT_EQ(m->BeginRender(device, 0), S_OK);
  EXPECT_EQ(m->m_effect.m_effect.GetName(), "BasicEnvironment");
  // EnvironmentType arrives through BlendOp: 2 for a flat map, 3 once a cube texture is set below.
  EXPECT_EQ(sm->GetRenderState(D3DRS_BLENDOP), 2u);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  m->m_effect.m_environmentMap.SetCubeTexture(cube);
  cube->Release();
  ASSERT_EQ(m->BeginRender(device, 0), S_OK);
  EXPECT_EQ(sm->GetRenderState(D3DRS_BLENDOP), 3u);
  // The material goes first, so that its map is gone before the test gives up its reference to the
  // flat texture.
  m.reset();
  flat->Release();
}

TEST_F(DrawFixture, NormalizationCubeTexelsHoldTheirDirections) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  ASSERT_TRUE(FillNormalizationCubeMap(cube));
  struct Row {
    int face, x, y;
    DWORD texel;
  };
  // X, Y and Z are stored in red, green and blue, with -1 to 1 spread over 0 to 255 and the top
  // byte 0. At the centre of a face two components are about 0 and give 0x80. In the corner each
  // is 0.577, and 0.577 * 127.5 + 127.5 = 201, which is 0xC9.
  const Row rows[] = {
      {D3DCUBEMAP_FACE_POSITIVE_X, 128, 128, 0x00FF8080}, {D3DCUBEMAP_FACE_NEGATIVE_X, 128, 128, 0x00008080},
      {D3DCUBEMAP_FACE_POSITIVE_Y, 128, 128, 0x0080FF80}, {D3DCUBEMAP_FACE_NEGATIVE_Y, 128, 128, 0x00800080},
      {D3DCUBEMAP_FACE_POSITIVE_Z, 128, 128, 0x008080FF}, {D3DCUBEMAP_FACE_NEGATIVE_Z, 128, 128, 0x00808000},
      // The corner texel (s, t) = (-1, -1) of +X is the direction (1, 1, 1) / sqrt(3).
      {D3DCUBEMAP_FACE_POSITIVE_X, 0, 0, 0x00C9C9C9},
  };
  for (const Row& r : rows) EXPECT_EQ(Texel32(cube, 0, r.x, r.y, r.face), r.texel) << r.face << " " << r.x;
  // A null cube counts as success, so a true result alone does not prove that texels were written.
  EXPECT_TRUE(FillNormalizationCubeMap(nullptr));
  cube->Release();
}

}  // namespace
