// The index parts of the Direct3D 9 3D and model shader choice, from the cached lights, lighting and
// fog and the front end's shadow maps. Expected values are worked out here by hand: the combination
// numbers count the non-increasing digit sequences before a sequence in lexicographic order, e.g.
// (3, 1, 0) of three light types is 11 (ten sequences start with 0-2 or are (3, 0, 0)), (2, 1, 0) of
// three classes is 5, and (3, 1, 0, 0, 0, 0) of six types is 29 (28 sequences of digits up to 2, then
// (3, 0, 0, 0, 0, 0)).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "D3D9Intercept.h"
#include "D3D9TestSupport.h"
#include "LogFile.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsShadowMap.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"
#include "Sm3CodeUse.h"

using namespace frontendtest;

namespace {

class ShaderVariantD3D9 : public d3d9test::ShaderFrontEnd {
 protected:
  static void SetLight(int slot, D3DLIGHTTYPE type) {
    D3DLIGHT9 light = {};
    light.Type = type;
    light.Direction = {0, -1, 0};
    light.Range = 100;
    light.Attenuation0 = 1;
    Graphics_D3D9_StateCache_SetLight(slot, &light);
    Graphics_D3D9_StateCache_SetLightEnable(slot, 1);
  }
  struct Want {
    int vsBase, psBase, vs3Base, ps3Base, extraLights;
  };
  static void Expect(const Want &w, const char *what) {
    ASSERT_EQ(Graphics_D3D9_Shader_RefreshVariantIndex(), 0);
    const GRAPHICS_D3D9_SHADERVARIANT &v = g_GraphicsD3D9ShaderVariant;
    EXPECT_EQ(v.vsBase, w.vsBase) << what;
    EXPECT_EQ(v.psBase, w.psBase) << what;
    EXPECT_EQ(v.vs3Base, w.vs3Base) << what;
    EXPECT_EQ(v.ps3Base, w.ps3Base) << what;
    EXPECT_EQ(v.extraLights, w.extraLights) << what;
  }
};

TEST_F(ShaderVariantD3D9, LightsFogAndShadowMapsGiveTheIndexParts) {
  // Lighting off: only fog (linear, mode 3) and shadow count; the lights set below stay out.
  Graphics_D3D9_StateCache_SetLighting(0);
  SetLight(0, D3DLIGHT_DIRECTIONAL);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetFogMode(D3DFOG_LINEAR), 0);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(1), 0);
  Expect({2 * 20 * 3, 0, 3, 0, 0}, "lighting off, linear fog");
  ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(0), 0);

  // Directional in slot 0, point in slot 1.
  Graphics_D3D9_StateCache_SetLighting(1);
  SetLight(1, D3DLIGHT_POINT);
  Expect({2 * 11, 2 * 5, 0, 2 * 29, 0}, "directional then point");
  // The reversed order is not a numbered sequence: entry 0.
  SetLight(0, D3DLIGHT_POINT);
  SetLight(1, D3DLIGHT_DIRECTIONAL);
  Expect({0, 0, 0, 0, 0}, "point then directional");
  // A fourth light makes the extra-light flag; six directional lights are the last sequence, 83.
  for (int slot = 0; slot < 6; ++slot) SetLight(slot, D3DLIGHT_DIRECTIONAL);
  // (3, 3, 3) of three types is 19, (2, 2, 2) of classes 9.
  Expect({2 * 19, 2 * 9, 0, 2 * 83, 1}, "six directional lights");
  Graphics_D3D9_StateCache_SetLightEnable(3, 0);
  Graphics_D3D9_StateCache_SetLightEnable(4, 0);
  Graphics_D3D9_StateCache_SetLightEnable(5, 0);
  Graphics_D3D9_StateCache_SetLighting(0);

  // A shadow map in a slot, then drawing into it (group 4 + shadow). The slot change hands the front
  // end's lights to the device, so lighting is turned off again before each reading.
  // The map drawn into leaves the slots, so another map is drawn.
  const int map = CreateShadowMap(32, 32), drawn = CreateShadowMap(32, 32);
  ASSERT_GE(map, 0);
  ASSERT_GE(drawn, 0);
  ASSERT_EQ(SelectShadowMapSlot(2, map), 0);
  Graphics_D3D9_StateCache_SetLighting(0);
  Expect({2 * 20 * 24, 2 * 9600, 24, 2 * 40320, 0}, "shadow map in use");
  ASSERT_EQ(BeginShadowMapDraw(drawn), 0);
  Graphics_D3D9_StateCache_SetLighting(0);
  Expect({2 * 20 * 24 * 5, 2 * 9600 * 5, 24, 2 * 40320, 0}, "drawing into a shadow map");
  ASSERT_EQ(EndShadowMapDraw(), 0);
  ASSERT_EQ(SelectShadowMapSlot(2, -1), 0);
  Graphics_D3D9_StateCache_SetLighting(0);
  Expect({0, 0, 0, 0, 0}, "no shadow map");
  EXPECT_EQ(DeleteAnyHandle(map), 0);
  EXPECT_EQ(DeleteAnyHandle(drawn), 0);
}

// The standard 3D table's groups as the device sees them: the slot counts and shader models of the
// shadow-map, unlit, lit and shader-model-3 groups of the pack's layout, read from each code's
// version token (0xFFFE vertex, 0xFFFF pixel; then the major and minor model), the slot after them
// empty, then the untextured shader-model-3 pixel shaders (fog on or off by two specular digits by 84
// six-light numbers) up to the table's end. Each code keeps to the registers the device takes (a shader over them is accepted on
// creation and fails when the device first draws with it).
TEST_F(ShaderVariantD3D9, StandardPackHoldsEachGroupInItsShaderModel) {
  ASSERT_EQ(Graphics_D3D9_ShaderPack_LoadNormal3D(), 1);
  ASSERT_EQ(Graphics_D3D9_ShaderPack_LoadNormal3D(), 1);
  struct Group {
    int first, count;
    uint32_t version;
  };
  const Group groups[] = {
      {0, 1, 0xFFFE0200},      {1, 4, 0xFFFE0200},     {5, 320, 0xFFFE0200},  {325, 320, 0xFFFE0300},
      {645, 1, 0xFFFF0200},    {646, 7, 0xFFFF0200},   {653, 280, 0xFFFF0200}, {933, 280, 0xFFFF0300},
      {1213, 8, 0xFFFE0300},   {1221, 2352, 0xFFFF0300}, {3574, 336, 0xFFFF0300},
  };
  int next = 0;
  for (const Group &g : groups) {
    if (next == 3573) {
      EXPECT_EQ(g_GraphicsD3D9.Normal3DCode[3573], nullptr);
      next = 3574;
    }
    EXPECT_EQ(g.first, next);
    next = g.first + g.count;
    int maxTemp = -1, maxConst = -1;
    for (int slot = g.first; slot < next; ++slot) {
      const uint8_t *code = g_GraphicsD3D9.Normal3DCode[slot];
      ASSERT_NE(code, nullptr) << "slot " << slot;
      uint32_t token;
      std::memcpy(&token, code, 4);
      ASSERT_EQ(token, g.version) << "slot " << slot;
      const sm3code::CodeUse use = sm3code::Walk(code);
      ASSERT_TRUE(use.ended) << "slot " << slot;
      maxTemp = std::max(maxTemp, use.maxTemp);
      maxConst = std::max({maxConst, use.maxConst, use.maxRelative});  // a relative read names its base
    }
    // Temporaries past r31 are refused by the device here on every model; constants past the
    // model's count (32 on pixel model 2, 224 on pixel model 3, 256 on vertex shaders) as well.
    const bool model3 = (g.version & 0xFF00) == 0x0300, pixel = (g.version >> 16) == 0xFFFF;
    EXPECT_LT(maxTemp, 32) << "group at " << g.first;
    EXPECT_LT(maxConst, pixel ? (model3 ? 224 : 32) : 256) << "group at " << g.first;
  }
  EXPECT_EQ(next, D3D9_NORMAL3D_SLOTS);
}

// The shaders bound for a lit 3D draw: slots worked out by hand from the state (light types 1 point,
// 2 spot, 3 directional; the device has shader model 3, so the lit groups' model digit is 2).
TEST_F(ShaderVariantD3D9, Normal3DSetupBindsTheSlotOfTheState) {
  GRAPHICS_D3D9_STATECACHE &c = g_GraphicsD3D9StateCache;
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  ASSERT_TRUE(s.VS30 && s.PS30);
  const int savedMode = c.blendMode;
  auto setSpecular = [](float red) {
    D3DMATERIAL9 m = {};
    m.Diffuse = {1, 1, 1, 1};
    m.Specular = {red, 0, 0, 0};
    m.Power = 8;
    const uint32_t extra[4] = {};
    Graphics_D3D9_StateCache_SetMaterial(&m, extra);
  };
  auto expectBound = [&](int vs, int ps, const char *what, int vertexSpecular = 0, const uint32_t *oneColour = nullptr) {
    ASSERT_EQ(Graphics_D3D9_Shader_Normal3DDraw_Setup(vertexSpecular, oneColour), 1) << what;
    ASSERT_NE(s.Normal3DShaders[vs], nullptr) << what;
    ASSERT_NE(s.Normal3DShaders[ps], nullptr) << what;
    EXPECT_EQ(static_cast<IUnknown *>(c.vertexShader), s.Normal3DShaders[vs]) << what;
    EXPECT_EQ(static_cast<IUnknown *>(c.pixelShader), s.Normal3DShaders[ps]) << what;
  };
  const int savedSource = c.specularFromVertex;
  c.blendMode = 0;
  setSpecular(0);
  Graphics_D3D9_StateCache_SetSpecularSource(0);
  Graphics_D3D9_StateCache_SetLighting(0);
  expectBound(1, 646, "lighting off, no fog, plain kind");
  // Linear fog is fog digit 3; blend mode 10 is the inverting kind 2.
  ASSERT_EQ(Graphics_D3D9_StateCache_SetFogMode(D3DFOG_LINEAR), 0);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(1), 0);
  c.blendMode = 10;
  expectBound(4, 648, "lighting off, linear fog, inverting kind");
  ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(0), 0);
  c.blendMode = 0;

  // Directional then point: three-light number 11, classes (2, 1, 0) number 5, six-light number 29.
  Graphics_D3D9_StateCache_SetLighting(1);
  SetLight(0, D3DLIGHT_DIRECTIONAL);
  SetLight(1, D3DLIGHT_POINT);
  // vertex 5 + 2 (11 + 20 (0 + 4 x 2)) = 347; pixel 653 + (2 (5 + 10 x 2)) 7 = 1003.
  expectBound(347, 1003, "two lights, no specular");
  // A specular of 0.00002 is the specular digit: 348 and 653 + 51 x 7 = 1010.
  setSpecular(0.00002f);
  expectBound(348, 1010, "two lights, specular");
  // Per pixel: the shader-model-3 pair, vertex 1213 + 0, pixel 1221 + (1 + 2 x 29) 7 = 1634.
  s.PerPixelLighting = 1;
  expectBound(1213, 1634, "two lights per pixel");
  // With the specular colour taken from the vertices the material's no longer counts: the vertices'
  // decides, 1634 with one and 1221 + (2 x 29) 7 = 1627 without.
  Graphics_D3D9_StateCache_SetSpecularSource(1);
  expectBound(1213, 1634, "two lights per pixel, vertex specular", 1);
  expectBound(1213, 1627, "two lights per pixel, no vertex specular", 0);
  // The per-pixel form of digit 0 leaves the highlights out, and the shaders then take the specular
  // colour from the vertices: a material without one must not cost a draw its vertices' highlights.
  setSpecular(0);
  expectBound(1213, 1634, "two lights per pixel, vertex specular, material without", 1);
  // Without a Graph and with one colour, the untextured forms of the plain stage kind: 3574 + 2 (1 +
  // 2 x 29) = 3692 and 3574 + 2 (2 x 29) = 3690; with linear fog the vertex shader 1213 + 3 and the
  // pixel shader 3691. The colour is folded into pixel registers 74-80 as the vertex shader would
  // read it: no scene ambient, emissive (0.125, 0, 0) plus the sun's ambient product (0.5 x 0.5,
  // 0.25 x 0.5, 0) with the colour's alpha, then the sun's diffuse times the colour; the point
  // light's diffuse is black and its ambient product stays per pixel.
  const int savedDiffuseSource = c.diffuseFromVertex;
  Graphics_D3D9_StateCache_SetDiffuseSource(1);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetAmbient(0), 0);
  D3DLIGHT9 sun = {};
  sun.Type = D3DLIGHT_DIRECTIONAL;
  sun.Direction = {0, -1, 0};
  sun.Diffuse = {0.5f, 0.25f, 1, 1};
  sun.Ambient = {0.5f, 0.5f, 0.5f, 1};
  Graphics_D3D9_StateCache_SetLight(0, &sun);
  D3DMATERIAL9 lit = {};
  lit.Diffuse = {1, 1, 1, 1};
  lit.Ambient = {0.5f, 0.25f, 0, 1};
  lit.Emissive = {0.125f, 0, 0, 0};
  const uint32_t noExtra[4] = {};
  Graphics_D3D9_StateCache_SetMaterial(&lit, noExtra);
  const uint32_t colour = 0x80FF4020u;
  expectBound(1213, 3692, "two lights per pixel, vertex specular, untextured", 1, &colour);
  float folded[4 * 7] = {};
  ASSERT_EQ(g_DirectX9API.Device->GetPixelShaderConstantF(74, folded, 7), D3D_OK);
  const float want[4 * 7] = {0.375f, 0.125f, 0, 128 / 255.0f, 0.5f, 0.25f * 64 / 255.0f, 32 / 255.0f, 0};
  for (int i = 0; i < 4 * 7; ++i) EXPECT_NEAR(folded[i], want[i], 1e-6f) << "register " << 74 + i / 4 << " component " << i % 4;
  expectBound(1213, 3690, "two lights per pixel, no vertex specular, untextured", 0, &colour);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(1), 0);
  expectBound(1216, 3691, "two lights per pixel, linear fog, untextured", 0, &colour);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(0), 0);
  // The untextured forms add no colour: with one set the general form 1627 adds it, and without
  // it again the untextured form comes back.
  ASSERT_EQ(SetAddedDrawColor(0, 64, 0), 0);
  expectBound(1213, 1627, "two lights per pixel, added colour, untextured", 0, &colour);
  ASSERT_EQ(SetAddedDrawColor(0, 0, 0), 0);
  expectBound(1213, 3690, "two lights per pixel, added colour taken off, untextured", 0, &colour);
  // Another stage kind has no untextured form: blend mode 10 (kind 2) keeps 1221 + (2 x 29) 7 + 2.
  c.blendMode = 10;
  expectBound(1213, 1629, "two lights per pixel, inverting kind, untextured", 0, &colour);
  c.blendMode = 0;
  Graphics_D3D9_StateCache_SetDiffuseSource(savedDiffuseSource);
  s.PerPixelLighting = 0;
  // Lit per vertex there is no untextured form: the textured pair samples the white texture.
  expectBound(348, 1010, "two lights, vertex specular, untextured", 1, &colour);
  expectBound(348, 1010, "two lights, vertex specular", 1);
  expectBound(347, 1003, "two lights, no vertex specular", 0);
  Graphics_D3D9_StateCache_SetSpecularSource(savedSource);
  // Drawing into a shadow map takes its own pair whatever the lights and blend.
  g_GraphicsSystem.DrawSettings.DrawingShadowMap = 1;
  c.blendMode = 10;
  expectBound(0, 645, "drawing into a shadow map");
  g_GraphicsSystem.DrawSettings.DrawingShadowMap = 0;
  c.blendMode = savedMode;
  Graphics_D3D9_StateCache_SetLighting(0);
}

// The model table's slots of the four model indices, worked out by hand from the index digits
// (x / n % m): the vertex families and the simple form, the shader-model-3 digit replaced on a
// vertex shader 3.0 device, the pixel special, plain, general and alternative forms, the families,
// and both shader-model-3 pixel families; the table's groups start at 0, 12, 3852, 3855, 3867 (vertex)
// and 3915, 3924, 3929, 5529, 5533, 13213, 13225, 13226, 13227, 19947 (pixel), 52203 in all.
TEST(ModelSlotsD3D9, IndicesGiveTheTableSlots) {
  struct Case {
    const char *what;
    int a, b, c, d, vs30, ps30;
    D3D9_MODEL_SLOT_CHOICE want;
  };
  const Case cases[] = {
      {"all zero", 0, 0, 0, 0, 0, 0, {0, 3867, 3924, 13227, 0}},
      // a = 760: a/2%20 = 0, a/320%3 = 2, a/40%4 = 3 -> simple 2 x 4 + 3.
      {"simple vertex", 760, -1, -1, -1, 0, 0, {11, -1, -1, -1, 0}},
      // a = 11: a%2 = 1, a/2%20 = 5 -> 12 + 1 + 2 x 5; on vertex 3.0 the digit X = 1 adds 1920.
      {"general vertex", 11, -1, -1, -1, 0, 0, {23, -1, -1, -1, 0}},
      {"general vertex, model 3", 11, -1, -1, -1, 1, 0, {1943, -1, -1, -1, 0}},
      {"general vertex, X digit", 11 + 1920, -1, -1, -1, 0, 0, {1943, -1, -1, -1, 0}},
      {"vertex family 1", 3840 + 320, -1, -1, -1, 0, 0, {3853, -1, -1, -1, 0}},
      // a = 8360: family 2, a/320%3 = 2, a/40%4 = 1.
      {"vertex family 2", 8360, -1, -1, -1, 0, 0, {3864, -1, -1, -1, 0}},
      {"last model-3 vertex", -1, 47, -1, -1, 0, 0, {-1, 3914, -1, -1, 0}},
      {"past the model-3 vertices", -1, 48, -1, -1, 0, 0, {-1, -1, -1, -1, 0}},
      {"pixel special 5", -1, -1, 230400 * 5, -1, 0, 0, {-1, -1, 3920, -1, 0}},
      {"pixel plain 3", -1, -1, 3840 * 3, -1, 0, 0, {-1, -1, 3927, -1, 0}},
      // c = 7709: c%2 = 1, q = 4, c/20%2 = 1, c/40%2 = 0, c/3840%5 = 2, h = s = 0 -> 3929 + 1 + 2 x 94;
      // on pixel 3.0 s = 1 adds 2 x 10 x 2 x 2 x 5 x 2 = 800.
      {"pixel general", -1, -1, 7709, -1, 0, 0, {-1, -1, 4118, -1, 0}},
      {"pixel general, model 3", -1, -1, 7709, -1, 0, 1, {-1, -1, 4918, -1, 0}},
      {"pixel alternative plain", -1, -1, 1920 + 960 + 160, -1, 0, 0, {-1, -1, 5532, -1, 0}},
      // c = 79520: family 1, c/1920 odd, c/160%2 = 1, c/320%3 = 2, c/960%2 = 0.
      {"pixel family 1 alternative", -1, -1, 79520, -1, 0, 0, {-1, -1, 13218, -1, 0}},
      {"pixel family 1", -1, -1, 76800, -1, 0, 0, {-1, -1, 13225, -1, 0}},
      {"pixel family 2", -1, -1, 153600, -1, 0, 0, {-1, -1, 13226, -1, 0}},
      // d = 129251: d%2 = 1, k = 29, d/168%2 = 1, d/336%2 = 0, d/16128%5 = 3, u = 1.
      {"model-3 pixel family 0", -1, -1, -1, 129251, 0, 0, {-1, -1, -1, 18830, 0}},
      // d = 166657: family 1, d%2 = 1, k = 0, d/2688%3 = 2, the other digits 0.
      {"model-3 pixel family 1", -1, -1, -1, 166657, 0, 0, {-1, -1, -1, 25324, 0}},
      // The pair stands in only for a general family-0 vertex and pixel index on a model-3 device.
      {"pair eligible", 11, 5, 7709, 0, 1, 1, {1943, 3872, 4918, 13227, 1}},
      {"pair not for a plain pixel", 11, 5, 3840 * 3, 0, 1, 1, {1943, 3872, 3927, 13227, 0}},
      {"pair not without vertex 3.0", 11, 5, 7709, 0, 0, 1, {23, 3872, 4918, 13227, 0}},
  };
  for (const Case &c : cases) {
    D3D9_MODEL_SLOT_CHOICE got;
    Graphics_D3D9_Shader_ModelSlots(c.a, c.b, c.c, c.d, c.vs30, c.ps30, &got);
    EXPECT_EQ(got.vs, c.want.vs) << c.what;
    EXPECT_EQ(got.vs3, c.want.vs3) << c.what;
    EXPECT_EQ(got.ps, c.want.ps) << c.what;
    EXPECT_EQ(got.ps3, c.want.ps3) << c.what;
    EXPECT_EQ(got.eligible3, c.want.eligible3) << c.what;
  }
}

// Each base or mask pixel shader the device refuses logs its group's line: the 14 untextured and 224
// blend shaders one line each, the mask shader and its four channel shaders with their reversed forms
// likewise; shaders are then not used.
TEST_F(ShaderVariantD3D9, EachRefusedBaseShaderLogsItsLine) {
  auto count = [](const std::string &log, const std::string &line) {
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
    return n;
  };
  const std::string base = testlog::Utf8(u"基本シェーダーオブジェクトの作成に失敗しました");
  const std::string mask = testlog::Utf8(u"マスク処理用シェーダーオブジェクトの作成に失敗しました");
  const std::string before = testlog::ReadLog();
  d3d9test::RefusePixelShaders(g_DirectX9API.Device, Wrap_IDirect3D9_IsEx() != 0);
  Graphics_D3D9_Shader_Setup();
  const int refused = d3d9test::RefusedPixelShaders();
  d3d9test::AllowPixelShaders(g_DirectX9API.Device);
  const int available = g_GraphicsSystem.ShadersAvailable;
  Graphics_D3D9_Shader_Setup();
  const std::string log = testlog::ReadLog();
  EXPECT_EQ(refused, 14 + 224 + 9);
  EXPECT_EQ(count(log, base) - count(before, base), 14 + 224);
  EXPECT_EQ(count(log, mask) - count(before, mask), 9);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(g_GraphicsSystem.ShadersAvailable, 1) << "made again once the device allows them";
}

// A lit draw without a Graph lit per pixel draws with the white Graph: the same shaders and the same
// picture as the draw given that Graph, with and without fog and a specular highlight, compared pixel
// for pixel.
TEST_F(ShaderVariantD3D9, ALitDrawWithoutAGraphDrawsTheWhiteGraphsPicture) {
  if (!g_GraphicsD3D9.VS30 || !g_GraphicsD3D9.PS30) GTEST_SKIP() << "no shader model 3";
  LookDown(500);
  ASSERT_EQ(0, SetDepthTest3D(0));
  ASSERT_EQ(0, SetDefaultLightEnable(0));
  const int lights[2] = {CreateDirectionalLight(VEC3F{0.3f, -1, 0.4f}), CreateDirectionalLight(VEC3F{-0.6f, -0.8f, 0.2f})};
  ASSERT_GE(lights[0], 0);
  ASSERT_GE(lights[1], 0);
  ASSERT_EQ(0, SetLightHandleDiffuseColor(lights[1], COLOR_RGBAF{0.3f, 0.5f, 0.2f, 0}));
  ASSERT_EQ(0, SetDrawMaterialParam(MATERIAL_PARAM{{1, 1, 1, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 0}, 12}));
  ASSERT_TRUE(SetPerPixelLighting(true));
  ASSERT_EQ(0, SetDrawFogColor(40, 60, 200));
  ASSERT_EQ(0, SetDrawFogRange(480, 620));
  // An 8 x 8 grid of quads on the ground, bulging up towards the camera above, so that the light varies
  // over it.
  constexpr int kGrid = 8;
  std::vector<VERTEX3D> v;
  std::vector<uint16_t> index;
  for (int j = 0; j <= kGrid; ++j) {
    for (int i = 0; i <= kGrid; ++i) {
      const float x = -120.0f + 240.0f * float(i) / kGrid, z = -90.0f + 180.0f * float(j) / kGrid;
      VERTEX3D p = {};
      p.Position = VEC3F{x, -(x * x + z * z) / 200.0f, z};
      const float n[3] = {x / 100.0f, 1.0f, z / 100.0f}, l = std::sqrt(n[0] * n[0] + 1.0f + n[2] * n[2]);
      p.Normal = VEC3F{n[0] / l, n[1] / l, n[2] / l};
      v.push_back(p);
    }
  }
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      const uint16_t a = uint16_t(j * (kGrid + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + kGrid + 1), d = uint16_t(c + 1);
      for (uint16_t k : {a, b, c, c, b, d}) index.push_back(k);
    }
  }
  const int white = Graphics_Graph_GetWhiteTexture();
  ASSERT_GT(white, 0);
  for (int fog : {0, 1}) {
    for (uint32_t specular : {0u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << "fog " << fog << ", specular " << std::hex << specular);
      for (VERTEX3D &p : v) p.Diffuse = 0xFFC08040u, p.Specular = specular;
      ASSERT_EQ(0, SetDrawFogEnable(fog));
      std::vector<Rgba> pictures[2];
      const void *shaders[2][2] = {};
      for (int textured = 0; textured < 2; ++textured) {
        Clear(0, 0, 0, 255);
        ASSERT_EQ(0, DrawIndexedVertices3D(v.data(), int(v.size()), index.data(), int(index.size()), PRIMITIVE_TRIANGLELIST,
                                           textured ? white : DRAW_VERTICES_NO_GRAPH, 0));
        ASSERT_EQ(0, FlushPendingDraws());
        shaders[textured][0] = g_GraphicsD3D9StateCache.vertexShader;
        shaders[textured][1] = g_GraphicsD3D9StateCache.pixelShader;
        pictures[textured] = Screen();
      }
      EXPECT_EQ(shaders[0][0], shaders[1][0]) << "the vertex shader";
      EXPECT_EQ(shaders[0][1], shaders[1][1]) << "the pixel shader";
      EXPECT_NE(shaders[0][1], nullptr);
      ASSERT_EQ(pictures[0].size(), pictures[1].size());
      int lit = 0, bad = 0;
      for (size_t i = 0; i < pictures[0].size(); ++i) {
        const Rgba &a = pictures[0][i], &b = pictures[1][i];
        lit += a.r > 0 || a.g > 0;
        if (!Near(a, b, 1) && ++bad <= 4) {
          ADD_FAILURE() << "pixel " << i % kScreenWidth << "," << i / kScreenWidth << ": without a Graph " << Describe(a)
                        << ", with the white Graph " << Describe(b);
        }
      }
      EXPECT_EQ(bad, 0);
      EXPECT_GT(lit, 20000) << "the mesh covers most of the screen";
    }
  }
  SetDrawFogEnable(0);
  SetPerPixelLighting(false);
  for (int light : lights) DestroyLight(light);
  SetDefaultLightEnable(1);
}

}  // namespace
