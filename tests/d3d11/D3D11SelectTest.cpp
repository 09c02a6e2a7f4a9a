// The shader selection of the standard drawing on the Direct3D 11 back end: blend rows of the modes,
// the alpha-test variant, the alpha test and pixel shader an untextured or textured draw ends up
// with, the cross-fade and border factors of blend Graphs, border blending drawn and compared with the
// rule its factor colour states (alpha times the saturated blend-blue ramp), and the standard 3D
// table's own forms compared picture for picture with the base pair they stand in for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "D3D11FrontEnd.h"
#include "QnColorCode.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsPrimitive3D.h"

using namespace d3d11test;

namespace {

using D3D11Select = SharedFrontEnd;

// The factor colour in the pixel constants.
void Factor(float out[4]) {
  std::memcpy(out, g_GraphicsD3D11.EngineBuffers[D3D11_CB_PIXEL]->Data + D3D11_CB_PIXEL_FACTOR, 4 * sizeof(float));
}

// The textured pixel shader of a group for the preset row's colour type and the three switches.
ID3D11PixelShader *Textured(int group, int row, int colourSwitch, int noTextureAlpha, int variant) {
  const int type = GraphicsD3D11BlendPresets[row].PixelShaderType;
  return g_GraphicsD3D11.TexturedPS[group * D3D11_BASE_TEXTURED_GROUP + ((type * 2 + colourSwitch) * 2 + noTextureAlpha) * 2 + variant];
}

TEST_F(D3D11Select, BlendRowsOfTheModes) {
  g_GraphicsSystem.DrawSettings.TargetHasAlpha = 0;
  EXPECT_EQ(Graphics_D3D11_BlendRowOf(3, 0, 0), 16);  // subtractive draws with the reverse-subtract row
  EXPECT_EQ(Graphics_D3D11_BlendRowOf(5, 1, 0), 5);
  EXPECT_EQ(Graphics_D3D11_BlendRowOf(32, 0, 0), 32);
  EXPECT_EQ(Graphics_D3D11_BlendRowOf(-3, 0, 0), 0);
  EXPECT_EQ(Graphics_D3D11_BlendRowOf(33, 0, 0), 0);
  g_GraphicsSystem.DrawSettings.TargetHasAlpha = 1;
  EXPECT_EQ(Graphics_D3D11_BlendRowOf(0, 0, 0), 14);
  g_GraphicsSystem.DrawSettings.TargetHasAlpha = 0;
  EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestVariant(0, 7), 0);
  EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestVariant(1, 5), 0);
  EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestVariant(1, 7), 1);
  EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestVariant(1, 2), 1);
}

// Mode 0 takes the alpha-blending row 1 only while a texture is set: a texture whose alpha blends,
// or with a blend texture as the blend-Graph type and alpha flags say. The 3D set-up, whose draws
// have no blend texture, leaves those cases out; its untextured draws keep row 0 (14 for a target
// with alpha) whatever the last texture's alpha flags were.
TEST_F(D3D11Select, ModeZeroBlendsByAlphaOnlyWithATexture) {
  GRAPHICS_D3D11_DRAWSTATE &ds = g_GraphicsD3D11DrawState;
  const GRAPHICS_D3D11_DRAWSTATE saved = ds;
  struct Case {
    int targetAlpha, textureAlphaBlend, textureAlphaTest, blendType, textured, blendTexture, row;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 0, 0, 0},  {1, 1, 0, 0, 0, 0, 14}, {0, 1, 0, 0, 1, 0, 1},  {1, 1, 0, 0, 1, 0, 1},
      {0, 0, 1, 0, 1, 0, 0},  {0, 0, 1, 0, 1, 1, 1},  {0, 0, 0, 1, 1, 1, 1},  {0, 0, 0, 1, 1, 0, 0},
      {1, 0, 0, 2, 1, 1, 14}, {0, 0, 0, 2, 0, 1, 0},
  };
  for (const Case &c : cases) {
    g_GraphicsSystem.DrawSettings.TargetHasAlpha = c.targetAlpha;
    ds.TextureAlphaBlend = c.textureAlphaBlend;
    ds.TextureAlphaTest = c.textureAlphaTest;
    ds.BlendGraphType = c.blendType;
    EXPECT_EQ(Graphics_D3D11_BlendRowOf(0, c.textured, c.blendTexture), c.row)
        << "target alpha " << c.targetAlpha << ", alpha blend " << c.textureAlphaBlend << ", alpha test "
        << c.textureAlphaTest << ", blend type " << c.blendType << ", textured " << c.textured << ", blend texture "
        << c.blendTexture;
  }
  g_GraphicsSystem.DrawSettings.TargetHasAlpha = 0;
  ds = saved;
}

// An untextured draw under an explicit alpha test: the test's compare and reference, the compare
// variant of the untextured shader; without one, no test and the plain variant.
TEST_F(D3D11Select, UntexturedDrawsTakeTheExplicitAlphaTest) {
  const GRAPHICS_D3D11_STATECACHE &sc = g_GraphicsD3D11StateCache;
  ASSERT_EQ(SetDrawAlphaTestMode(7, 100), 0);
  ASSERT_EQ(Draw2DRectFilled(10, 10, 20, 20, MakeColorCode(255, 0, 0)), 0);
  EXPECT_EQ(sc.AlphaTestEnable, 1);
  EXPECT_EQ(sc.AlphaTestCompare, 7);
  EXPECT_EQ(sc.AlphaTestRef, 100);
  EXPECT_EQ(sc.AlphaTestVariant, 1);
  EXPECT_EQ(sc.PixelShader, g_GraphicsD3D11.UntexturedPS[1]);
  EXPECT_EQ(g_GraphicsD3D11Batch.TextureKind, D3D11_TEXKIND_NONE);
  ASSERT_EQ(SetDrawAlphaTestMode(-1, 0), 0);
  ASSERT_EQ(SetCurrentBlendMode(11, 255), 0);  // multiplying: colour type 1
  ASSERT_EQ(Draw2DRectFilled(10, 10, 20, 20, MakeColorCode(255, 0, 0)), 0);
  EXPECT_EQ(sc.AlphaTestEnable, 0);
  EXPECT_EQ(sc.AlphaTestVariant, 0);
  EXPECT_EQ(sc.BlendMode, 11);
  EXPECT_EQ(sc.PixelShader, g_GraphicsD3D11.UntexturedPS[GraphicsD3D11BlendPresets[11].PixelShaderType * 2]);
}

// Textured draws: an alpha-channel Graph in the opaque mode blends by alpha (row 1); a texture alpha
// test compares greater than 16; blending modes keep their default test greater than 0.
TEST_F(D3D11Select, TexturedDrawsChooseRowTestAndShader) {
  const GRAPHICS_D3D11_STATECACHE &sc = g_GraphicsD3D11StateCache;
  GRAPHICS_D3D11_DRAWSTATE &ds = g_GraphicsD3D11DrawState;
  const int graph = MakeGraph(8, 8, [](int x, int) { return uint32_t(x * 32) << 24 | 0xFFFFFF; });
  ASSERT_EQ(DrawGraphAt(10, 10, graph, 1), 0);
  EXPECT_EQ(ds.TextureAlphaBlend, 1);
  EXPECT_EQ(sc.BlendMode, 1);
  EXPECT_EQ(g_GraphicsD3D11Batch.TextureKind, D3D11_TEXKIND_ONE);
  EXPECT_EQ(sc.PixelShader, Textured(0, 1, ds.PixelSwitchB != 0, 0, 0));
  EXPECT_EQ(sc.PSResources[0], ds.TextureView);

  // The texture alpha test of alpha-test Graphs, set as the preparation would.
  FlushPendingDraws();
  ds.TextureAlphaBlend = 0;
  ds.TextureAlphaTest = 1;
  ASSERT_EQ(Graphics_D3D11_StateCache_PrepareNormalDraw(), 0);
  EXPECT_EQ(sc.AlphaTestEnable, 1);
  EXPECT_EQ(sc.AlphaTestCompare, 5);
  EXPECT_EQ(sc.AlphaTestRef, 16);
  EXPECT_EQ(sc.BlendMode, 0);
  EXPECT_EQ(sc.PixelShader, Textured(0, 0, ds.PixelSwitchB != 0, 0, 0));
  ds.TextureAlphaTest = 0;
  ds.ShaderSetupNeeded = 1;

  ASSERT_EQ(SetCurrentBlendMode(2, 255), 0);  // additive: default test, greater than 0
  ASSERT_EQ(DrawGraphAt(30, 10, graph, 1), 0);
  EXPECT_EQ(sc.BlendMode, 2);
  EXPECT_EQ(sc.AlphaTestEnable, GraphicsD3D11BlendPresets[2].DefaultAlphaTest);
  EXPECT_EQ(sc.AlphaTestCompare, 5);
  EXPECT_EQ(sc.AlphaTestRef, 0);
}

// Cross-fade writes (1, 1, 1, parameter / 255); border blending a ramp by its range: three bands of
// scale 4, 2 and 1 (ranges up to 64, 128, 255) whose alpha offset follows the parameter; a range of
// one is a threshold test instead, and the parameter 255 hides everything.
TEST_F(D3D11Select, BlendGraphFactors) {
  const int graph = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; }, false);
  const int blend = MakeGraph(8, 8, [](int, int) { return 0xFF808080u; }, false);
  float f[4];
  struct Case {
    int type, param, range;
    float factor[4];
  };
  const Case cases[] = {
      {0, 64, 0, {1, 1, 1, 64 / 255.0f}},
      {1, 0, 10, {0, 0, 4, 64 / 255.0f}},       // n = 1280: (1280 - 1024) * 64 / 256 = 64
      {1, 128, 100, {0, 0, 2, -65 / 255.0f}},   // n = 768 - 385 = 383: 255 - 383 * 255 / 512 = 65
      {1, 100, 200, {0, 0, 1, 55 / 255.0f}},    // n = 512 - 200 = 312: (312 - 256) * 255 / 256 = 55
      {1, 100, 1, {0, 0, 1, 0}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(SetBlendGraphByType(blend, c.type, c.param, c.range), 0);
    ASSERT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
    Factor(f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f[i], c.factor[i], 1e-6) << c.type << " " << c.param << " " << c.range << " [" << i << "]";
    EXPECT_EQ(g_GraphicsD3D11Batch.TextureKind, D3D11_TEXKIND_BLEND);
    EXPECT_EQ(g_GraphicsD3D11Batch.DrawNothing, 0);
  }
  const GRAPHICS_D3D11_STATECACHE &sc = g_GraphicsD3D11StateCache;
  // The threshold: alpha at least the parameter, with the border shader's compare variant.
  EXPECT_EQ(sc.AlphaTestEnable, 1);
  EXPECT_EQ(sc.AlphaTestCompare, 7);
  EXPECT_EQ(sc.AlphaTestRef, 100);
  EXPECT_EQ(sc.AlphaTestVariant, 1);
  EXPECT_EQ(sc.BlendMode, 0);
  ASSERT_EQ(SetBlendGraphByType(blend, 1, 255, 40), 0);
  ASSERT_EQ(DrawGraphAt(40, 10, graph, 0), 0);
  EXPECT_EQ(g_GraphicsD3D11Batch.DrawNothing, 1);
  ASSERT_EQ(SetBlendGraphByType(-1, 0, 0, 0), 0);
  ASSERT_EQ(DrawGraphAt(60, 10, graph, 0), 0);
  EXPECT_EQ(g_GraphicsD3D11Batch.DrawNothing, 0);
  EXPECT_EQ(g_GraphicsD3D11Batch.TextureKind, D3D11_TEXKIND_ONE);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_TRUE(Near(screen[size_t(12 * kScreenWidth + 42)], Rgba{0, 0, 0, 255}, 0)) << "parameter 255 draws nothing";
  EXPECT_TRUE(Near(screen[size_t(12 * kScreenWidth + 62)], Rgba{255, 255, 255, 255}, 0));
}

// Border blending drawn: a threshold on the blend texture's blue (range 1) and a soft ramp (range 10)
// under alpha blending, compared with alpha x saturate(scale x blue + offset).
TEST_F(D3D11Select, BorderBlendingFollowsTheBlendBlue) {
  auto texel = [](int x, int y) -> uint32_t { return 0xC0000000u | uint32_t(40 + x * 8) << 16 | uint32_t(200 - y * 4) << 8 | 0x90; };
  auto blue = [](int x, int y) { return (x * 16 + y * 3) & 0xFF; };
  const int graph = MakeGraph(16, 16, texel);
  const int blend = MakeGraph(16, 16, [&](int x, int y) { return 0xFF000000u | uint32_t(y * 10) << 16 | uint32_t(blue(x, y)); }, false);
  ASSERT_EQ(SetBlendGraphByType(blend, 1, 130, 1), 0);
  ASSERT_EQ(DrawGraphAt(20, 20, graph, 1), 0);
  ASSERT_EQ(SetCurrentBlendMode(1, 255), 0);
  ASSERT_EQ(SetBlendGraphByType(blend, 1, 0, 10), 0);
  ASSERT_EQ(DrawGraphAt(60, 20, graph, 1), 0);
  ASSERT_EQ(SetBlendGraphByType(-1, 0, 0, 0), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  // Threshold: the texel's alpha times blue / 255, rounded to 8 bits as the compare modes do, at least
  // 130, written without blending.
  EXPECT_EQ(Mismatches(screen, 20, 20, 16, 16, [&](int x, int y) {
              const Rgba t = Unpack(texel(x - 20, y - 20));
              const double alpha = t.a / 255.0 * blue(x - 20, y - 20) / 255.0;
              return std::lround(alpha * 255.0) >= 130 ? t : Rgba{0, 0, 0, 255};
            }, 0, "threshold", false), 0);
  // Ramp: alpha x saturate(4 x blue + 64 / 255), then source-alpha blending over black.
  EXPECT_EQ(Mismatches(screen, 60, 20, 16, 16, [&](int x, int y) {
              const Rgba t = Unpack(texel(x - 60, y - 20));
              const double ramp = std::clamp(4.0 * blue(x - 60, y - 20) / 255.0 + 64 / 255.0, 0.0, 1.0);
              const double a = t.a / 255.0 * ramp;
              return Rgba{To8(t.r / 255.0 * a), To8(t.g / 255.0 * a), To8(t.b / 255.0 * a), 0};
            }, 1, "ramp", false), 0);
}

// The standard 3D table's own forms for draws without a Graph (no texture sampled), without specular
// (no specular term) and plain draws (the lit or vertex colour alone) draw the picture of the base
// groups' pair they stand in for. Each case is drawn through its forms, then again with the forms' code
// taken out of the table, which leaves the selection the base pair; the pictures are compared.
TEST_F(D3D11Select, TheStandard3DFormsDrawTheirBasePairsPicture) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  const uint32_t white = MakeColorCode(255, 255, 255), diffuse = MakeColorCode(200, 160, 90);
  struct Case {
    const char *name;
    int lighting, fog;
    uint32_t specular;
    ID3D11VertexShader *const *vs;  // the forms' vertex shaders, or null for the base group's
    int vsCount;
    ID3D11PixelShader *const *ps;
    int psCount;
  };
  const Case cases[] = {
      {"unlit, with specular", 0, 0, white, nullptr, 0, s.Normal3DPSUnlitUntextured, D3D11_N3D_PS_UNLIT_UNTEXTURED_COUNT},
      {"unlit, fogged", 0, 1, 0, s.Normal3DVSUnlitNoSpecular, D3D11_N3D_VS_UNLIT_NOSPECULAR_COUNT,
       s.Normal3DPSUnlitUntextured, D3D11_N3D_PS_UNLIT_UNTEXTURED_COUNT},
      {"unlit, plain", 0, 0, 0, s.Normal3DVSUnlitPlain, D3D11_N3D_VS_UNLIT_PLAIN_COUNT, s.Normal3DPSPlain,
       D3D11_N3D_PS_PLAIN_COUNT},
      {"lit per vertex, with specular", 1, 0, white, nullptr, 0, s.Normal3DPSPerVertexUntextured,
       D3D11_N3D_PS_PERVERTEX_UNTEXTURED_COUNT},
      {"lit per vertex, fogged", 1, 1, 0, s.Normal3DVSPerVertexNoSpecular, D3D11_N3D_VS_PERVERTEX_NOSPECULAR_COUNT,
       s.Normal3DPSPerVertexUntextured, D3D11_N3D_PS_PERVERTEX_UNTEXTURED_COUNT},
      {"lit per vertex, plain", 1, 0, 0, s.Normal3DVSPerVertexPlain, D3D11_N3D_VS_PERVERTEX_PLAIN_COUNT,
       s.Normal3DPSPlain, D3D11_N3D_PS_PLAIN_COUNT},
  };
  auto among = [](const auto *objects, int count, const void *object) {
    return object != nullptr && std::find(objects, objects + count, object) != objects + count;
  };
  SetPerPixelLighting(false);
  LookDown();
  for (const Case &c : cases) {
    ASSERT_EQ(0, SetLightingEnable(c.lighting)) << c.name;
    ASSERT_EQ(0, SetDrawFogEnable(c.fog)) << c.name;
    ASSERT_EQ(0, SetDrawFogColor(40, 80, 120)) << c.name;
    ASSERT_EQ(0, SetDrawFogRange(450, 560)) << c.name;
    auto draw = [&] {
      Clear(0, 0, 0, 255);
      EXPECT_EQ(0, Draw3DSphere(VEC3F{0, 0, 0}, 100, 24, diffuse, c.specular, 1)) << c.name;
      return Screen();
    };
    const std::vector<Rgba> withForms = draw();
    if (c.vs != nullptr) {
      EXPECT_TRUE(among(c.vs, c.vsCount, g_GraphicsD3D11StateCache.VertexShader)) << c.name << ": vertex shader";
    }
    EXPECT_TRUE(among(c.ps, c.psCount, g_GraphicsD3D11StateCache.PixelShader)) << c.name << ": pixel shader";
    SHADER_CODE_SLOT *const forms = s.Normal3DSlots + D3D11_N3D_PS_PERVERTEX_UNTEXTURED;
    const std::vector<SHADER_CODE_SLOT> kept(forms, s.Normal3DSlots + D3D11_NORMAL3D_SLOTS);
    for (SHADER_CODE_SLOT *slot = forms; slot != s.Normal3DSlots + D3D11_NORMAL3D_SLOTS; ++slot) slot->Code = nullptr;
    const std::vector<Rgba> base = draw();
    std::copy(kept.begin(), kept.end(), forms);
    EXPECT_FALSE(among(c.ps, c.psCount, g_GraphicsD3D11StateCache.PixelShader)) << c.name << ": base pixel shader";
    ASSERT_EQ(withForms.size(), base.size());
    ASSERT_EQ(base.size(), size_t(kScreenWidth * kScreenHeight));
    int drawn = 0, bad = 0;
    for (size_t i = 0; i < base.size(); ++i) {
      const Rgba a = withForms[i], b = base[i];
      drawn += b.r + b.g + b.b > 0;
      if (!Near(Rgba{a.r, a.g, a.b, 255}, Rgba{b.r, b.g, b.b, 255}, 1) && ++bad <= 4) {
        ADD_FAILURE() << c.name << " at " << i % kScreenWidth << "," << i / kScreenWidth << ": " << Describe(a)
                      << " through the forms, " << Describe(b) << " through the base pair";
      }
    }
    EXPECT_GT(drawn, 5000) << c.name;
    EXPECT_EQ(bad, 0) << c.name;
  }
  SetLightingEnable(1);
  SetDrawFogEnable(0);
}

// The standard 3D base pairs are found by the lights of device slots 0-5, the fog mode and the shadow
// slots: per vertex V160[(F + 4S) x 20 + J] with P280[((S x 10 + K) x 7 + T) x 2 + AV], per pixel
// V8[F + 4S] with P2352[((S x 84 + L) x 7 + T) x 2 + AV]. The numbers of the light combinations are
// worked out by hand from the tables' counting: (3, 3, 0) is J 16, K 7 (classes 2, 2, 0), L 49;
// (3, 3, 1) is J 17, K 8 (classes 2, 2, 1), L 50. The forms are taken out so that the base pairs draw.
TEST_F(D3D11Select, TheStandard3DBasePairsAreFoundByLightsFogAndShadow) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  // The pack is loaded first: a load at the first draw would fill the forms' code in again.
  ASSERT_EQ(Graphics_D3D11_ShaderPack_LoadNormal3D(), 1);
  SHADER_CODE_SLOT *const forms = s.Normal3DSlots + D3D11_N3D_PS_PERVERTEX_UNTEXTURED;
  const std::vector<SHADER_CODE_SLOT> kept(forms, s.Normal3DSlots + D3D11_NORMAL3D_SLOTS);
  for (SHADER_CODE_SLOT *slot = forms; slot != s.Normal3DSlots + D3D11_NORMAL3D_SLOTS; ++slot) slot->Code = nullptr;
  LookDown();
  ASSERT_EQ(0, SetLightingEnable(1));
  ASSERT_EQ(0, SetDefaultLightEnable(1));
  const int second = CreateDirectionalLight(VEC3F{0, -1, 1});
  const int third = CreateDirectionalLight(VEC3F{1, -1, 0});
  ASSERT_GE(second, 0);
  ASSERT_GE(third, 0);
  LIGHT_DATA *point = Graphics_Light_GetData(third);
  ASSERT_NE(point, nullptr);
  // A point light from the start: the kind is sent with its first enabling.
  ASSERT_EQ(0, SetLightHandleEnable(third, 0));
  point->Param.Kind = LIGHT_KIND_POINT;
  point->Param.Position = VEC3F{0, 200, 0};
  point->Param.Range = 2000.0f;
  point->Param.Attenuation0 = 1.0f;
  const int map = CreateShadowMap(16, 16);
  ASSERT_GE(map, 0);
  // Blend mode 0 on the back screen (no alpha) is row 0; no alpha test, so AV is 0.
  const int T = GraphicsD3D11BlendPresets[0].PixelShaderType;
  struct Case {
    const char *name;
    bool thirdOn, perPixel, fog, shadow;  // the third light, when on, a point light
    int vs, ps;  // indices in the group the pair comes from
  };
  const Case cases[] = {
      {"(3, 3, 1) per vertex", true, false, false, false, 17, (8 * 7 + T) * 2},
      {"(3, 3, 0) per vertex", false, false, false, false, 16, (7 * 7 + T) * 2},
      {"(3, 3, 1) per vertex, linear fog", true, false, true, false, 3 * 20 + 17, (8 * 7 + T) * 2},
      {"(3, 3, 1) per vertex, shadowed", true, false, false, true, 4 * 20 + 17, ((10 + 8) * 7 + T) * 2},
      {"(3, 3, 1) per pixel", true, true, false, false, 0, (50 * 7 + T) * 2},
      {"(3, 3, 0) per pixel, linear fog, shadowed", false, true, true, true, 3 + 4, ((84 + 49) * 7 + T) * 2},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(0, SetLightHandleEnable(third, c.thirdOn ? 1 : 0)) << c.name;
    ASSERT_TRUE(SetPerPixelLighting(c.perPixel)) << c.name;
    ASSERT_EQ(0, SetDrawFogEnable(c.fog ? 1 : 0)) << c.name;
    ASSERT_EQ(0, SelectShadowMapSlot(0, c.shadow ? map : -1)) << c.name;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, Draw3DSphere(VEC3F{0, 0, 0}, 60, 8, MakeColorCode(200, 200, 200), MakeColorCode(255, 255, 255), 1)) << c.name;
    FlushPendingDraws();
    if (c.thirdOn) {
      EXPECT_EQ(point->DeviceSlot, 2) << c.name << ": the third light's device slot";
    }
    EXPECT_EQ(g_GraphicsD3D11StateCache.AlphaTestVariant, 0) << c.name;
    ID3D11VertexShader *const vs = c.perPixel ? s.Normal3DVSPerPixel[c.vs] : s.Normal3DVSPerVertex[c.vs];
    ID3D11PixelShader *const ps = c.perPixel ? s.Normal3DPSPerPixel[c.ps] : s.Normal3DPSPerVertex[c.ps];
    EXPECT_NE(vs, nullptr) << c.name;
    EXPECT_NE(ps, nullptr) << c.name;
    EXPECT_EQ(g_GraphicsD3D11StateCache.VertexShader, vs) << c.name << ": vertex shader " << c.vs;
    EXPECT_EQ(g_GraphicsD3D11StateCache.PixelShader, ps) << c.name << ": pixel shader " << c.ps;
  }
  SelectShadowMapSlot(0, -1);
  DeleteAnyHandle(map);
  DestroyLight(third);
  DestroyLight(second);
  SetPerPixelLighting(false);
  SetDrawFogEnable(0);
  std::copy(kept.begin(), kept.end(), forms);
}

}  // namespace
