// The Direct3D 9 blend-state builder, read back from the device: every row of the blend-mode table
// (written here again from its definition, with the factor map of the custom mode) reaches the
// device's blend states, a dash leaving the previous value; the mode changes by texture, target and
// blend-op support, a target with alpha reaching it through the refresh a target change dispatches;
// the alpha tests and their precedence; keeping the destination's alpha; the border blend's alpha
// test, factor and stage operations by range and parameter; the texture stages of the fixed-function
// path for every stage kind, modulation and alpha kind, with and without a texture; the samplers sent
// again when the stage count changes; the forced send of an unset factor; the texture-only rebuild;
// the texture factor after a draw through a base pixel shader; and the base pixel shader the
// programmable path binds.

#include <cstring>
#include <string>
#include <vector>

#include "D3D9CacheFixture.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsSetting.h"

using namespace d3d9test;

namespace {

#define SC g_GraphicsD3D9StateCache

constexpr int X = -1;  // not sent
enum : int { ZERO = 1, ONE, SRCCOLOR, INVSRCCOLOR, SRCALPHA, INVSRCALPHA, DESTALPHA, INVDESTALPHA, DESTCOLOR, INVDESTCOLOR,
             SRCALPHASAT };
enum : int { OP_ADD = 1, OP_SUBTRACT, OP_REVSUBTRACT, OP_MIN, OP_MAX };

struct MODE_ROW {
  int src, dest, op, srcAlpha, destAlpha, opAlpha, kind, blendOn, separate, alphaTestOnBlend;
};
// The blend modes 0-31 (32 takes the custom factors).
const MODE_ROW kModes[32] = {
    {X, X, OP_ADD, X, X, OP_ADD, 0, 0, 0, 1},
    {SRCALPHA, INVSRCALPHA, OP_ADD, SRCALPHA, INVSRCALPHA, OP_ADD, 0, 1, 0, 1},
    {SRCALPHA, ONE, OP_ADD, SRCALPHA, ONE, OP_ADD, 0, 1, 0, 1},
    {INVDESTCOLOR, ZERO, OP_ADD, INVDESTALPHA, ZERO, OP_ADD, 0, 1, 0, 1},
    {ZERO, SRCCOLOR, OP_ADD, ZERO, SRCALPHA, OP_ADD, 0, 1, 0, 0},
    {SRCALPHA, ONE, OP_ADD, SRCALPHA, ONE, OP_ADD, 0, 1, 0, 1},
    {X, X, OP_ADD, X, X, OP_ADD, 0, 0, 0, 1},
    {X, X, OP_ADD, X, X, OP_ADD, 0, 0, 0, 1},
    {ZERO, ONE, OP_ADD, ZERO, ONE, OP_ADD, 0, 1, 0, 0},
    {INVDESTCOLOR, ZERO, OP_ADD, INVDESTALPHA, ZERO, OP_ADD, 0, 1, 0, 0},
    {SRCALPHA, INVSRCALPHA, OP_ADD, SRCALPHA, INVSRCALPHA, OP_ADD, 2, 1, 0, 1},
    {ZERO, SRCCOLOR, OP_ADD, ZERO, SRCALPHA, OP_ADD, 1, 1, 0, 1},
    {SRCALPHA, INVSRCALPHA, OP_ADD, SRCALPHA, INVSRCALPHA, OP_ADD, 3, 1, 0, 1},
    {SRCALPHA, ONE, OP_ADD, SRCALPHA, ONE, OP_ADD, 3, 1, 0, 1},
    {ONE, ZERO, OP_ADD, ONE, ZERO, OP_ADD, 0, 1, 0, 0},
    {ONE, INVSRCALPHA, OP_ADD, ONE, INVSRCALPHA, OP_ADD, 0, 1, 0, 0},
    {SRCALPHA, ONE, OP_REVSUBTRACT, SRCALPHA, ONE, OP_REVSUBTRACT, 0, 1, 0, 1},
    {ONE, INVSRCALPHA, OP_ADD, ONE, INVSRCALPHA, OP_ADD, 4, 1, 0, 1},
    {ONE, ONE, OP_ADD, ONE, ONE, OP_ADD, 4, 1, 0, 1},
    {ONE, ONE, OP_REVSUBTRACT, ONE, ONE, OP_REVSUBTRACT, 4, 1, 0, 1},
    {ONE, INVSRCALPHA, OP_ADD, ONE, INVSRCALPHA, OP_ADD, 5, 1, 0, 1},
    {ONE, INVSRCALPHA, OP_ADD, ONE, INVSRCALPHA, OP_ADD, 6, 1, 0, 1},
    {ONE, ONE, OP_ADD, ONE, ONE, OP_ADD, 6, 1, 0, 1},
    {ZERO, ZERO, OP_ADD, ZERO, ZERO, OP_ADD, 0, 1, 0, 0},
    {ONE, INVSRCALPHA, OP_ADD, ONE, INVSRCALPHA, OP_ADD, 0, 1, 0, 0},
    {ONE, ONE, OP_ADD, ZERO, ONE, OP_ADD, 0, 1, 0, 0},
    {DESTCOLOR, INVSRCALPHA, OP_ADD, ZERO, ONE, OP_ADD, 0, 1, 1, 0},
    {ZERO, INVSRCCOLOR, OP_ADD, ZERO, INVSRCALPHA, OP_ADD, 0, 1, 1, 0},
    {SRCALPHA, INVSRCALPHA, OP_ADD, ONE, INVSRCALPHA, OP_ADD, 0, 1, 1, 0},
    {SRCALPHA, ONE, OP_ADD, ONE, ONE, OP_ADD, 0, 1, 1, 0},
    {DESTCOLOR, INVSRCALPHA, OP_ADD, INVSRCALPHA, INVSRCALPHA, OP_ADD, 0, 1, 1, 0},
    {ONE, INVSRCCOLOR, OP_ADD, INVSRCCOLOR, INVSRCCOLOR, OP_ADD, 0, 1, 1, 0},
};
// Library factor numbers 0-10 (the custom mode's); its operations 0-4 are ADD, SUBTRACT, REVSUBTRACT, MIN, MAX.
const int kFactorMap[11] = {ZERO, ONE, SRCCOLOR, INVSRCCOLOR, SRCALPHA, INVSRCALPHA, DESTCOLOR, INVDESTCOLOR, DESTALPHA,
                            INVDESTALPHA, SRCALPHASAT};
// A mode of each stage kind 0-6.
const int kModeOfKind[7] = {1, 11, 10, 12, 17, 20, 21};

DWORD Rs(D3DRENDERSTATETYPE state) {
  DWORD v = 0;
  EXPECT_EQ(D3D_OK, g_DirectX9API.Device->GetRenderState(state, &v));
  return v;
}

DWORD Tss(int stage, D3DTEXTURESTAGESTATETYPE state) {
  DWORD v = 0;
  EXPECT_EQ(D3D_OK, g_DirectX9API.Device->GetTextureStageState(DWORD(stage), state, &v));
  return v;
}

class D3D9Blend : public D3D9Cache {
 protected:
  // These read the device's own render states against the state cache's record as a start leaves both.
  bool SharesFrontEnd() const override { return false; }
  void SetUp() override {
    D3D9Cache::SetUp();
    if (HasFatalFailure()) return;
    noProgrammableShader = g_GraphicsD3D9.NoProgrammableShader;
    blendOpSupported = g_GraphicsD3D9.BlendOpSupported;
    g_GraphicsSystem.DrawSettings.TargetHasAlpha = 0;
    Graphics_D3D9_StateCache_SetFilterMode(1);
    Graphics_D3D9_StateCache_SetZEnable(0);
    // Two textures of Graphs, for the drawn picture and the blend picture.
    for (int i = 0; i < 3; ++i) {
      const int graph = MakeGraph(8, 8, [i](int x, int y) { return 0x80000000u | uint32_t(x * 20 + y + i * 60); });
      textures[i] = Graphics_D3D9_TileTexture(Graphics_Graph_GetData(graph, 0)->DrawTiles[0].Tile);
    }
  }
  void TearDown() override {
    g_GraphicsD3D9.NoProgrammableShader = noProgrammableShader;
    g_GraphicsD3D9.BlendOpSupported = blendOpSupported;
    SC.texture = SC.blendTexture = nullptr;
    SC.alphaTestFunc = -1;
    SC.keepDestAlpha = SC.ignoreTextureColor = 0;
    SC.blendTextureType = 0;
    SC.blendChanged = 1;
    D3D9Cache::TearDown();
  }

  // The builder from the draw settings, after the mode and pictures changed.
  static void Build(int mode, IDirect3DTexture9 *texture = nullptr, IDirect3DTexture9 *blend = nullptr) {
    FlushPendingDraws();
    SC.blendMode = mode;
    SC.texture = texture;
    SC.blendTexture = blend;
    SC.blendChanged = 1;
    EXPECT_EQ(0, Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1));
  }

  // The blend factors and operations on the device: the row's, or the earlier ones where it has a dash.
  static void ExpectFactors(const MODE_ROW &row, const DWORD before[6], const std::string &what) {
    const D3DRENDERSTATETYPE states[6] = {D3DRS_SRCBLEND,      D3DRS_DESTBLEND,      D3DRS_BLENDOP,
                                          D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA};
    const int want[6] = {row.src, row.dest, row.op, row.srcAlpha, row.destAlpha, row.opAlpha};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(Rs(states[i]), want[i] == X ? before[i] : DWORD(want[i])) << what << ", state " << states[i];
    }
    EXPECT_EQ(Rs(D3DRS_ALPHABLENDENABLE), DWORD(row.blendOn)) << what;
    EXPECT_EQ(Rs(D3DRS_SEPARATEALPHABLENDENABLE), DWORD(row.separate)) << what;
  }

  static void Factors(DWORD out[6]) {
    const D3DRENDERSTATETYPE states[6] = {D3DRS_SRCBLEND,      D3DRS_DESTBLEND,      D3DRS_BLENDOP,
                                          D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA};
    for (int i = 0; i < 6; ++i) out[i] = Rs(states[i]);
  }

  int noProgrammableShader = 0, blendOpSupported = 0;
  IDirect3DTexture9 *textures[3] = {};
};

TEST_F(D3D9Blend, EveryModeRowReachesTheDevice) {
  for (int mode = 0; mode < 32; ++mode) {
    // A known start: mode 23 sends every factor.
    Build(23);
    DWORD before[6];
    Factors(before);
    Build(mode);
    const int row = mode == 3 && g_GraphicsD3D9.BlendOpSupported ? 16 : mode;
    ExpectFactors(kModes[row], before, "mode " + std::to_string(mode));
  }
  // The custom mode maps its library numbers.
  const int32_t custom[7] = {1, 4, 5, 0, 2, 9, 1};
  std::memcpy(SC.customBlend, custom, sizeof(custom));
  Build(32);
  EXPECT_EQ(Rs(D3DRS_SRCBLEND), DWORD(kFactorMap[4]));
  EXPECT_EQ(Rs(D3DRS_DESTBLEND), DWORD(kFactorMap[5]));
  EXPECT_EQ(Rs(D3DRS_BLENDOP), DWORD(OP_ADD));
  EXPECT_EQ(Rs(D3DRS_SRCBLENDALPHA), DWORD(kFactorMap[2]));
  EXPECT_EQ(Rs(D3DRS_DESTBLENDALPHA), DWORD(kFactorMap[9]));
  EXPECT_EQ(Rs(D3DRS_BLENDOPALPHA), DWORD(OP_SUBTRACT));
  EXPECT_EQ(Rs(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
  for (int op = 0; op < 5; ++op) {
    SC.customBlend[3] = op;
    SC.customBlend[1] = 10 - op;
    Build(32);
    EXPECT_EQ(Rs(D3DRS_BLENDOP), DWORD(OP_ADD + op)) << op;
    EXPECT_EQ(Rs(D3DRS_SRCBLEND), DWORD(kFactorMap[10 - op])) << op;
  }
  std::memset(SC.customBlend, 0, sizeof(SC.customBlend));
}

TEST_F(D3D9Blend, TheModeFollowsTextureTargetAndBlendOpSupport) {
  DWORD before[6];
  Build(23);
  Factors(before);
  // Mode 0 draws a texture with an alpha channel by its alpha; without a texture it stays opaque.
  SC.textureHasAlpha = 1;
  Build(0, textures[0]);
  ExpectFactors(kModes[1], before, "alpha texture");
  EXPECT_EQ(Rs(D3DRS_ALPHATESTENABLE), DWORD(TRUE));
  EXPECT_EQ(Rs(D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATER));
  EXPECT_EQ(Rs(D3DRS_ALPHAREF), 0u);
  Build(0);
  EXPECT_EQ(Rs(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  EXPECT_EQ(Rs(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
  SC.textureHasAlpha = 0;
  // A target with an alpha channel takes the replacing mode.
  g_GraphicsSystem.DrawSettings.TargetHasAlpha = 1;
  Build(23);
  Factors(before);
  Build(0);
  ExpectFactors(kModes[14], before, "target with alpha");
  g_GraphicsSystem.DrawSettings.TargetHasAlpha = 0;
  // Subtraction: the reverse-subtract row where the device can, else the inverse-colour row.
  for (int support = 0; support < 2; ++support) {
    g_GraphicsD3D9.BlendOpSupported = support;
    Build(23);
    Factors(before);
    Build(3);
    ExpectFactors(kModes[support ? 16 : 3], before, support ? "subtract, blend op" : "subtract, emulated");
  }
}

// A Graph with alpha as the only draw target: the refresh that the target change dispatches raises
// the flag and has the blend built again, so a mode-0 draw reaches the device as the replacing row (the
// drawn alpha goes into the target); back on the screen mode 0 draws without blending, and a refresh
// that finds the flag as it is leaves the blend alone.
TEST_F(D3D9Blend, ATargetWithAlphaTakesTheReplacingRowThroughTheDispatchedRefresh) {
  const int graph = CreateDrawableGraph(32, 32, 1);
  ASSERT_GE(graph, 0);
  graphs.push_back(graph);
  ASSERT_EQ(0, SetCurrentBlendMode(0, 0));
  for (const int target : {graph, int(GRAPHICS_SCREEN_BACK)}) {
    const bool alpha = target == graph;
    SC.blendChanged = 0;
    ASSERT_EQ(0, SetDrawTargetGraph(target));
    EXPECT_EQ(g_GraphicsSystem.DrawSettings.TargetHasAlpha, alpha ? 1 : 0);
    EXPECT_EQ(SC.blendChanged, 1);
    ASSERT_EQ(0, Draw2DRectFilled(2, 2, 6, 6, MakeColorCode(10, 200, 30)));
    FlushPendingDraws();
    if (alpha) {
      DWORD unused[6];
      Factors(unused);
      ExpectFactors(kModes[14], unused, "target with alpha");
    } else {
      EXPECT_EQ(Rs(D3DRS_ALPHABLENDENABLE), DWORD(FALSE)) << "the back screen";
    }
  }
  SC.blendChanged = 0;
  EXPECT_EQ(0, Graphics_Hardware_RefreshTargetAlphaFlag());
  EXPECT_EQ(SC.blendChanged, 0);
}

TEST_F(D3D9Blend, AlphaTestsByPictureAndTheExplicitOneWins) {
  // A transparent colour cuts below 16.
  SC.transparentColor = 1;
  Build(1, textures[0]);
  EXPECT_EQ(Rs(D3DRS_ALPHATESTENABLE), DWORD(TRUE));
  EXPECT_EQ(Rs(D3DRS_ALPHAREF), 16u);
  EXPECT_EQ(Rs(D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATER));
  SC.transparentColor = 0;
  // A mode whose row tests no alpha when blending.
  Build(4, textures[0]);
  EXPECT_EQ(Rs(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
  // An explicit test overrides all of them, with or without a texture.
  SC.alphaTestFunc = D3DCMP_LESSEQUAL;
  SC.alphaTestRef = 77;
  for (IDirect3DTexture9 *texture : {textures[0], static_cast<IDirect3DTexture9 *>(nullptr)}) {
    SC.transparentColor = texture != nullptr;
    Build(1, texture);
    EXPECT_EQ(Rs(D3DRS_ALPHATESTENABLE), DWORD(TRUE));
    EXPECT_EQ(Rs(D3DRS_ALPHAFUNC), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(Rs(D3DRS_ALPHAREF), 77u);
  }
  SC.transparentColor = 0;
}

TEST_F(D3D9Blend, KeepingTheDestinationAlphaSeparatesTheAlphaFactors) {
  SC.keepDestAlpha = 1;
  Build(1, textures[0]);
  EXPECT_EQ(Rs(D3DRS_SEPARATEALPHABLENDENABLE), DWORD(TRUE));
  EXPECT_EQ(Rs(D3DRS_SRCBLENDALPHA), DWORD(ZERO));
  EXPECT_EQ(Rs(D3DRS_DESTBLENDALPHA), DWORD(ONE));
  EXPECT_EQ(Rs(D3DRS_BLENDOPALPHA), DWORD(OP_ADD));
  EXPECT_EQ(Rs(D3DRS_SRCBLEND), DWORD(SRCALPHA));
  EXPECT_EQ(Rs(D3DRS_DESTBLEND), DWORD(INVSRCALPHA));
}

TEST_F(D3D9Blend, TheBorderBlendCutsByRangeAndParameter) {
  g_GraphicsD3D9.NoProgrammableShader = 1;
  SC.modulateColor = 0;
  SC.modulateAlpha = 1;
  SC.transparentColor = 0;
  SC.blendTextureType = 1;
  struct CASE {
    int range, parameter, textureAlpha;
  } cases[] = {{1, 100, 0}, {1, 0, 0}, {1, 0, 1}, {1, 255, 0}, {64, 0, 0}, {64, 255, 0}, {64, 128, 0},
               {2, 254, 0}, {100, 30, 0}, {128, 200, 0}, {200, 200, 0}, {255, 1, 0}};
  for (const CASE &c : cases) {
    SCOPED_TRACE("range " + std::to_string(c.range) + " parameter " + std::to_string(c.parameter));
    SC.blendBorderRange = c.range;
    SC.blendBorderParam = c.parameter;
    SC.textureHasAlpha = c.textureAlpha;
    Build(1, textures[0], textures[1]);
    EXPECT_EQ(SC.batch.skipDraw, c.parameter == 255 ? 1 : 0);
    EXPECT_EQ(SC.batch.kind, 2);
    if (c.range <= 1) {
      EXPECT_EQ(Rs(D3DRS_ALPHATESTENABLE), DWORD(TRUE));
      EXPECT_EQ(Rs(D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATEREQUAL));
      EXPECT_EQ(Rs(D3DRS_ALPHAREF), DWORD(c.parameter == 0 && c.textureAlpha ? 1 : c.parameter));
      EXPECT_EQ(Rs(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
      EXPECT_EQ(Rs(D3DRS_TEXTUREFACTOR), 0x00FFFFFFu);
      continue;
    }
    const int n = c.range <= 64 ? 1280 : c.range <= 128 ? 768 : 512;
    const int t = c.range <= 64 ? 1024 : c.range <= 128 ? 512 : 256;
    const int m = c.range <= 64 ? 64 : c.range <= 128 ? 128 : 255;
    const int d = n - c.parameter * n / 255;
    const int alpha = d < t ? 255 - d * 255 / t : (d - t) * m / 256;
    EXPECT_EQ(Rs(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
    EXPECT_EQ(Rs(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
    EXPECT_EQ(Rs(D3DRS_TEXTUREFACTOR), DWORD(alpha) << 24 | 0xFFFFFFu);
    EXPECT_EQ(Tss(0, D3DTSS_ALPHAOP), DWORD(d < t ? D3DTOP_SUBTRACT : D3DTOP_ADD));
    EXPECT_EQ(Tss(1, D3DTSS_ALPHAOP),
              DWORD(c.range <= 64 ? D3DTOP_MODULATE4X : c.range <= 128 ? D3DTOP_MODULATE2X : D3DTOP_MODULATE));
  }
  // The two ends of the range-64 class, by the numbers of its definition.
  SC.blendBorderRange = 64;
  SC.blendBorderParam = 0;
  Build(1, textures[0], textures[1]);
  EXPECT_EQ(Rs(D3DRS_TEXTUREFACTOR) >> 24, 64u);
  SC.blendBorderParam = 255;
  Build(1, textures[0], textures[1]);
  EXPECT_EQ(Rs(D3DRS_TEXTUREFACTOR) >> 24, 255u);
  SC.batch.skipDraw = 0;
}

// A texture-stage operation: op(arg1, arg2); an argument of X is not looked at.
struct STAGE_OP {
  int op, arg1, arg2;
};
constexpr int TEX = D3DTA_TEXTURE, DIF = D3DTA_DIFFUSE, CUR = D3DTA_CURRENT, TF = D3DTA_TFACTOR, INV = D3DTA_COMPLEMENT,
              REP = D3DTA_ALPHAREPLICATE;
struct STAGE {
  int coordinates;
  STAGE_OP colour, alpha;
};

void ExpectStages(const std::vector<STAGE> &want, const std::string &what) {
  for (size_t i = 0; i <= want.size(); ++i) {
    const int s = int(i);
    if (i == want.size()) {
      EXPECT_EQ(Tss(s, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE)) << what << ": the stage after the set";
      EXPECT_EQ(Tss(s, D3DTSS_ALPHAOP), DWORD(D3DTOP_DISABLE)) << what << ": the stage after the set";
      break;
    }
    const STAGE &w = want[i];
    const std::string where = what + ", stage " + std::to_string(s);
    EXPECT_EQ(Tss(s, D3DTSS_TEXCOORDINDEX), DWORD(w.coordinates)) << where;
    EXPECT_EQ(Tss(s, D3DTSS_COLOROP), DWORD(w.colour.op)) << where;
    if (w.colour.arg1 != X) {
      EXPECT_EQ(Tss(s, D3DTSS_COLORARG1), DWORD(w.colour.arg1)) << where;
    }
    if (w.colour.arg2 != X) {
      EXPECT_EQ(Tss(s, D3DTSS_COLORARG2), DWORD(w.colour.arg2)) << where;
    }
    EXPECT_EQ(Tss(s, D3DTSS_ALPHAOP), DWORD(w.alpha.op)) << where;
    if (w.alpha.arg1 != X) {
      EXPECT_EQ(Tss(s, D3DTSS_ALPHAARG1), DWORD(w.alpha.arg1)) << where;
    }
    if (w.alpha.arg2 != X) {
      EXPECT_EQ(Tss(s, D3DTSS_ALPHAARG2), DWORD(w.alpha.arg2)) << where;
    }
  }
}

// The fixed-function stages of a textured draw without a blend texture, from their rules.
std::vector<STAGE> TexturedStages(int k, int mc, int ma, int ak, int ignoreColour) {
  const int tex = ignoreColour ? TF : TEX;
  STAGE_OP colour;
  switch (k) {
    case 0:
    case 1: colour = mc ? STAGE_OP{D3DTOP_MODULATE, tex, DIF} : STAGE_OP{D3DTOP_SELECTARG1, tex, X}; break;
    case 2: colour = mc ? STAGE_OP{D3DTOP_MODULATE, tex | INV, DIF} : STAGE_OP{D3DTOP_SELECTARG1, tex | INV, X}; break;
    case 3:
    case 6: colour = {D3DTOP_MODULATE4X, tex, DIF}; break;
    default: {
      const int t = k == 5 ? tex | INV : tex;
      colour = mc ? STAGE_OP{D3DTOP_MODULATE, t, DIF} : ma ? STAGE_OP{D3DTOP_MODULATE, t, DIF | REP} : STAGE_OP{D3DTOP_SELECTARG1, t, X};
    }
  }
  const STAGE_OP alpha = ak == 0 ? STAGE_OP{D3DTOP_SELECTARG2, X, DIF}
                                 : ma ? STAGE_OP{D3DTOP_MODULATE, TEX, DIF} : STAGE_OP{D3DTOP_SELECTARG1, TEX, X};
  std::vector<STAGE> stages = {{0, colour, alpha}};
  if (((k == 4 || k == 5) && mc && ma) || (k == 6 && ma)) {
    stages.push_back({0, {D3DTOP_MODULATE, CUR, DIF | REP}, {D3DTOP_SELECTARG1, CUR, X}});
  }
  if (k == 1) stages.push_back({1, {D3DTOP_BLENDCURRENTALPHA, CUR, TF}, {D3DTOP_SELECTARG1, CUR, X}});
  return stages;
}

TEST_F(D3D9Blend, TheFixedFunctionStagesOfATexturedDraw) {
  g_GraphicsD3D9.NoProgrammableShader = 1;
  for (int k = 0; k < 7; ++k) {
    for (int flags = 0; flags < 12; ++flags) {
      const int mc = flags & 1, ma = (flags >> 1) & 1, ak = flags >> 2;
      SC.modulateColor = mc;
      SC.modulateAlpha = ma;
      SC.textureHasAlpha = ak == 1;
      SC.transparentColor = ak == 2;
      Build(kModeOfKind[k], textures[flags % 2]);
      EXPECT_EQ(SC.batch.kind, 1);
      ExpectStages(TexturedStages(k, mc, ma, ak, 0),
                   "kind " + std::to_string(k) + " mc " + std::to_string(mc) + " ma " + std::to_string(ma) + " ak " +
                       std::to_string(ak));
    }
  }
  // Drawing by the texture's alpha only: the factor colour stands in for the texture's colour.
  SC.ignoreTextureColor = 1;
  for (int k : {0, 2}) {
    SC.modulateColor = 1;
    SC.modulateAlpha = 0;
    SC.textureHasAlpha = 1;
    SC.transparentColor = 0;
    Build(kModeOfKind[k], textures[0]);
    ExpectStages(TexturedStages(k, 1, 0, 1, 1), "ignoring the colour, kind " + std::to_string(k));
  }
  SC.ignoreTextureColor = 0;
  SC.textureHasAlpha = SC.transparentColor = 0;
}

TEST_F(D3D9Blend, TheFixedFunctionStagesOfAnUntexturedDraw) {
  g_GraphicsD3D9.NoProgrammableShader = 1;
  const STAGE_OP alpha = {D3DTOP_SELECTARG2, X, DIF};
  const STAGE_OP colours[7] = {{D3DTOP_SELECTARG2, X, DIF},           {D3DTOP_BLENDDIFFUSEALPHA, DIF, TF},
                               {D3DTOP_SELECTARG1, DIF | INV, X},     {D3DTOP_MODULATE4X, DIF, TEX},
                               {D3DTOP_MODULATE, DIF, DIF | REP},     {D3DTOP_MODULATE, DIF | INV, DIF | REP},
                               {D3DTOP_MODULATE4X, DIF, TEX}};
  for (int k = 0; k < 7; ++k) {
    Build(kModeOfKind[k]);
    EXPECT_EQ(SC.batch.kind, 0);
    std::vector<STAGE> want = {{0, colours[k], alpha}};
    if (k == 6) want.push_back({0, {D3DTOP_MODULATE, CUR, DIF | REP}, {D3DTOP_SELECTARG1, CUR, X}});
    ExpectStages(want, "untextured kind " + std::to_string(k));
    if (k == 3 || k == 6) {
      // The four-times kinds multiply by the white texture.
      IDirect3DBaseTexture9 *bound = nullptr;
      ASSERT_EQ(D3D_OK, g_DirectX9API.Device->GetTexture(0, &bound));
      EXPECT_NE(bound, nullptr);
      if (bound != nullptr) bound->Release();
    }
  }
  // Subtraction emulated without a texture: one stage of the vertex colour.
  g_GraphicsD3D9.BlendOpSupported = 0;
  Build(3);
  ExpectStages({{0, {D3DTOP_SELECTARG1, DIF, X}, {D3DTOP_SELECTARG2, X, DIF}}}, "emulated subtraction");
}

TEST_F(D3D9Blend, AChangedStageCountSendsTheSamplersAgain) {
  g_GraphicsD3D9.NoProgrammableShader = 1;
  SC.modulateColor = SC.modulateAlpha = 0;
  SC.textureHasAlpha = 1;
  Build(1, textures[0]);
  ASSERT_EQ(SC.blend.stageCount, 1);
  // The border blend of a picture with alpha takes three stages.
  SC.blendTextureType = 1;
  SC.blendBorderRange = 64;
  SC.blendBorderParam = 40;
  ClearCallLog();
  Build(1, textures[0], textures[1]);
  ASSERT_EQ(SC.blend.stageCount, 3);
  EXPECT_EQ(CountStateCalls(kSetSamplerState, D3DSAMP_MAGFILTER), 16);
  EXPECT_EQ(CountStateCalls(kSetSamplerState, D3DSAMP_MINFILTER), 16);
  EXPECT_EQ(CountStateCalls(kSetSamplerState, D3DSAMP_MAXANISOTROPY), 4);
  ClearCallLog();
  SC.blendBorderParam = 41;
  Build(1, textures[0], textures[1]);
  EXPECT_EQ(CountStateCalls(kSetSamplerState, D3DSAMP_MAGFILTER), 0) << "the same stage count";
  SC.textureHasAlpha = 0;
}

TEST_F(D3D9Blend, AForcedSendRepeatsAnUnsetFactorAboveZero) {
  Build(2);  // source alpha, one
  FlushPendingDraws();
  ClearCallLog();
  SC.forceRefresh = 1;
  Build(0);
  SC.forceRefresh = 0;
  EXPECT_EQ(LastRenderState(D3DRS_SRCBLEND), int64_t(SRCALPHA));
  EXPECT_EQ(LastRenderState(D3DRS_DESTBLEND), int64_t(ONE));
  Build(23);  // zero, zero
  ClearCallLog();
  SC.forceRefresh = 1;
  Build(0);
  SC.forceRefresh = 0;
  EXPECT_EQ(CountStateCalls(kSetRenderState, D3DRS_SRCBLEND), 0);
  EXPECT_EQ(CountStateCalls(kSetRenderState, D3DRS_DESTBLEND), 0);
  EXPECT_EQ(CountStateCalls(kSetRenderState, D3DRS_BLENDOP), 1) << "the row's own operation";
}

TEST_F(D3D9Blend, AChangedTextureAloneIsRebound) {
  Build(1, textures[0]);
  ClearCallLog();
  FlushPendingDraws();
  SC.texture = textures[1];
  SC.textureChanged = 1;
  EXPECT_EQ(0, Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1));
  EXPECT_EQ(SC.textureChanged, 0);
  EXPECT_EQ(CountCalls(kSetRenderState), 0);
  EXPECT_EQ(CountCalls(kSetTextureStageState), 0);
  ASSERT_EQ(CountCalls(kSetTexture), 2) << "stage 0 and its vertex sampler";
  for (const CALL &c : CallLog()) {
    if (c.what == kSetTexture) {
      EXPECT_EQ(c.p, static_cast<const void *>(textures[1]));
    }
  }
  // Nothing changed: nothing to do.
  EXPECT_EQ(-1, Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1));
  // With a mask picture the drawn texture sits on stage 0 and the mask on stage 1.
  g_GraphicsD3D9.NoProgrammableShader = 1;
  SC.blendTextureType = 2;
  Build(1, textures[0], textures[1]);
  ClearCallLog();
  SC.texture = textures[2];
  SC.textureChanged = 1;
  EXPECT_EQ(0, Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1));
  IDirect3DBaseTexture9 *bound[2] = {};
  for (int stage = 0; stage < 2; ++stage) ASSERT_EQ(D3D_OK, g_DirectX9API.Device->GetTexture(DWORD(stage), &bound[stage]));
  EXPECT_EQ(bound[0], textures[2]);
  EXPECT_EQ(bound[1], textures[1]);
  for (IDirect3DBaseTexture9 *t : bound) {
    if (t != nullptr) t->Release();
  }
}

// The base pixel shaders take the factor from a constant, so a draw through one leaves the device's
// texture factor as the last stage draw set it: the next stage draw must find it as it is on the device.
TEST_F(D3D9Blend, AFactorLeftOnTheDeviceByAStageDrawIsReplacedAfterAShaderDraw) {
  if (Graphics_D3D9_UseShader() == 0) GTEST_SKIP() << "no base pixel shaders on this device";
  SC.modulateColor = SC.modulateAlpha = 0;
  SC.textureHasAlpha = SC.transparentColor = 0;
  SC.blendTextureType = 0;
  // A cross-fade at half: the factor's alpha is the blend parameter.
  SC.blendTextureParam = 128;
  Build(1, textures[0], textures[1]);
  ASSERT_EQ(Rs(D3DRS_TEXTUREFACTOR), 0x80FFFFFFu);
  // A plain textured draw through a base pixel shader.
  Build(1, textures[0]);
  ASSERT_EQ(SC.pixelShaderOwned, 1);
  ASSERT_NE(SC.pixelShader, nullptr);
  // The cross-fade at full: the device's factor becomes opaque white.
  SC.blendTextureParam = 255;
  Build(1, textures[0], textures[1]);
  EXPECT_EQ(Rs(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
  SC.blendTextureParam = 0;
}

TEST_F(D3D9Blend, TheProgrammablePathBindsTheBasePixelShaderOfTheDraw) {
  if (Graphics_D3D9_UseShader() == 0) GTEST_SKIP() << "no base pixel shaders on this device";
  struct CASE {
    int kind, ignoreColour, textureAlpha;
    bool textured;
  } cases[] = {{0, 0, 0, true}, {0, 1, 1, true}, {4, 1, 1, true}, {6, 0, 0, true}, {2, 0, 0, false}, {5, 0, 0, false}};
  for (const CASE &c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.textured ? " textured" : " untextured"));
    SC.ignoreTextureColor = c.ignoreColour;
    SC.textureHasAlpha = c.textureAlpha;
    Build(kModeOfKind[c.kind], c.textured ? textures[0] : nullptr);
    // The textured family is indexed type x 8 + ignore-colour x 4 + texture-alpha-ignored x 2 (no blend
    // picture, no alpha-channel variant); the untextured one type x 2.
    IDirect3DPixelShader9 *want = c.textured
                                      ? g_GraphicsD3D9.BlendPS[c.kind * 8 + c.ignoreColour * 4 + (c.textureAlpha ? 0 : 1) * 2]
                                      : g_GraphicsD3D9.UntexturedPS[c.kind * 2];
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(SC.pixelShader, want);
    IDirect3DPixelShader9 *bound = nullptr;
    ASSERT_EQ(D3D_OK, g_DirectX9API.Device->GetPixelShader(&bound));
    EXPECT_EQ(bound, want);
    if (bound != nullptr) bound->Release();
  }
  SC.ignoreTextureColor = SC.textureHasAlpha = 0;
}

}  // namespace
