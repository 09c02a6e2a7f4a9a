// The Direct3D 9 vertex batch and draw preparation against the device calls that reach the driver:
// each buffer is drawn when the next vertices would reach its capacity (the vertex counts that fit
// its bytes), as one call with the primitive count of its primitive type; another primitive or the
// other dimension draws what is queued first; an empty flush draws nothing and opens no scene; a
// skipped batch opens the scene and draws nothing. Draw preparation: a repeated draw costs no device
// call, the transparency decision, colour and alpha modulation, the bit that keeps the blend
// description, the addressing corrections and the stage count of the user-shader textures. A lit
// draw without a Graph goes to the device at once as one indexed draw on the white texture.

#include <cstring>
#include <string>
#include <vector>

#include "D3D9CacheFixture.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShader.h"

using namespace d3d9test;

namespace {

#define SC g_GraphicsD3D9StateCache

// Queues n vertices in the batch of that dimension and kind.
void Queue(int is3D, int kind, D3DPRIMITIVETYPE primitive, int n) {
  if (SC.batch.kind != kind) {
    Graphics_D3D9_FlushVertexBatch(0);
    SC.batch.kind = kind;
  }
  ASSERT_NE(Graphics_D3D9_Batch_Reserve(is3D, primitive, n), nullptr);
}

TEST_F(D3D9Cache, EachBufferIsDrawnWhenTheNextVerticesWouldReachItsCapacity) {
  // The buffers' bytes and vertex sizes; a buffer holds the whole vertices that fit.
  struct SLOT {
    int is3D, kind, bytes, stride;
  } slots[] = {{0, 0, 64512, 20}, {0, 1, 65536, 28}, {0, 2, 65536, 40}, {1, 0, 65536, 16}, {1, 1, 65536, 24}};
  const int kind = SC.batch.kind;
  for (const SLOT &slot : slots) {
    SCOPED_TRACE("is3D " + std::to_string(slot.is3D) + " kind " + std::to_string(slot.kind));
    const int capacity = slot.bytes / slot.stride;
    FlushPendingDraws();
    ClearCallLog();
    // Triangles of three vertices: the one that would bring the count to the capacity draws first.
    const int fitting = (capacity - 1) / 3;
    for (int i = 0; i < fitting; ++i) Queue(slot.is3D, slot.kind, D3DPT_TRIANGLELIST, 3);
    EXPECT_EQ(CountCalls(kDrawPrimitiveUP), 0);
    EXPECT_EQ(Queued(), 3 * fitting);
    Queue(slot.is3D, slot.kind, D3DPT_TRIANGLELIST, 3);
    ASSERT_EQ(CountCalls(kDrawPrimitiveUP), 1);
    const CALL &draw = CallLog()[size_t(FirstCall(kDrawPrimitiveUP))];
    EXPECT_EQ(draw.a, uint32_t(D3DPT_TRIANGLELIST));
    EXPECT_EQ(draw.b, uint32_t(fitting));
    EXPECT_EQ(draw.c, uint32_t(slot.stride));
    EXPECT_EQ(Queued(), 3);
  }
  FlushPendingDraws();
  // There is no 3D buffer for blend-textured vertices.
  SC.batch.kind = 2;
  EXPECT_EQ(Graphics_D3D9_Batch_Reserve(1, D3DPT_TRIANGLELIST, 3), nullptr);
  SC.batch.kind = kind;
}

TEST_F(D3D9Cache, APrimitiveTypeDrawsItsOwnPrimitiveCount) {
  struct COUNT {
    D3DPRIMITIVETYPE primitive;
    int primitives;  // of 7 vertices
  } counts[] = {{D3DPT_POINTLIST, 7},     {D3DPT_LINELIST, 3},      {D3DPT_LINESTRIP, 6},
                {D3DPT_TRIANGLELIST, 2},  {D3DPT_TRIANGLESTRIP, 5}, {D3DPT_TRIANGLEFAN, 5}};
  for (const COUNT &c : counts) {
    SCOPED_TRACE(int(c.primitive));
    FlushPendingDraws();
    ClearCallLog();
    Queue(0, 1, c.primitive, 7);
    EXPECT_EQ(CountCalls(kDrawPrimitiveUP), 0);
    FlushPendingDraws();
    ASSERT_EQ(CountCalls(kDrawPrimitiveUP), 1);
    const CALL &draw = CallLog()[size_t(FirstCall(kDrawPrimitiveUP))];
    EXPECT_EQ(draw.a, uint32_t(c.primitive));
    EXPECT_EQ(draw.b, uint32_t(c.primitives));
  }
}

TEST_F(D3D9Cache, AnotherPrimitiveOrDimensionDrawsWhatIsQueuedFirst) {
  Queue(0, 1, D3DPT_TRIANGLELIST, 6);
  ClearCallLog();
  Queue(0, 1, D3DPT_TRIANGLELIST, 3);
  EXPECT_EQ(CountCalls(kDrawPrimitiveUP), 0) << "the same primitive joins the batch";
  Queue(0, 1, D3DPT_LINELIST, 2);
  ASSERT_EQ(CountCalls(kDrawPrimitiveUP), 1);
  EXPECT_EQ(CallLog()[size_t(FirstCall(kDrawPrimitiveUP))].b, 3u);
  EXPECT_EQ(Queued(), 2);
  ClearCallLog();
  Queue(1, 1, D3DPT_LINELIST, 2);
  ASSERT_EQ(CountCalls(kDrawPrimitiveUP), 1) << "3D vertices after 2D ones";
  EXPECT_EQ(CallLog()[size_t(FirstCall(kDrawPrimitiveUP))].c, 28u);
  FlushPendingDraws();
}

TEST_F(D3D9Cache, AnEmptyFlushDrawsNothingAndASkippedBatchOpensTheSceneOnly) {
  Graphics_D3D9_FlushAndCloseScene();
  ASSERT_EQ(SC.batch.inScene, 0);
  SC.batch.is3D = 0;
  SC.batch.kind = 1;
  uint8_t *start = Graphics_D3D9_Batch_Buffer(0, 1);
  SC.batch.writePos = start + 56;
  ClearCallLog();
  EXPECT_EQ(0, Graphics_D3D9_FlushVertexBatch(0));
  EXPECT_TRUE(CallLog().empty());
  EXPECT_EQ(SC.batch.writePos, start);
  EXPECT_EQ(SC.batch.inScene, 0);

  Queue(0, 1, D3DPT_TRIANGLELIST, 6);
  SC.batch.skipDraw = 1;
  const int submissions = g_GraphicsSystem.DrawSubmissions;
  EXPECT_EQ(0, Graphics_D3D9_FlushVertexBatch(0));
  SC.batch.skipDraw = 0;
  EXPECT_EQ(CountCalls(kBeginScene), 1);
  EXPECT_EQ(CountCalls(kDrawPrimitiveUP), 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, submissions);
  EXPECT_EQ(Queued(), 0);
}

TEST_F(D3D9Cache, ARepeatedDrawCostsNoDeviceCall) {
  const uint32_t white = MakeColorCode(255, 255, 255);
  ASSERT_EQ(0, Draw2DRectFilled(10, 10, 20, 20, white));
  FlushPendingDraws();
  ASSERT_EQ(CountCalls(kDrawPrimitiveUP), 1);
  const uint32_t one = CallLog()[size_t(FirstCall(kDrawPrimitiveUP))].b;
  ASSERT_EQ(0, Draw2DRectFilled(10, 10, 20, 20, white));
  ClearCallLog();
  ASSERT_EQ(0, Draw2DRectFilled(30, 10, 40, 20, white));
  EXPECT_TRUE(CallLog().empty()) << "the second draw prepared again";
  FlushPendingDraws();
  ASSERT_EQ(CountCalls(kDrawPrimitiveUP), 1);
  EXPECT_EQ(CallLog()[size_t(FirstCall(kDrawPrimitiveUP))].b, 2 * one) << "both rectangles in one call";
}

// A lit draw without a Graph is one indexed draw of its own, sent at once and counted once, with the
// primitive count of its type for 6 indices (2 triangles, 5 lines of a strip, 3 of a list, 6 points,
// 4 triangles of a strip), on the shared white texture, and with the specular term on whether or not
// a vertex has a specular colour.
TEST_F(D3D9Cache, EachLitDrawWithoutAGraphIsOneDrawOnTheWhiteTexture) {
  const GRAPH_HANDLE_DATA *white = Graphics_Graph_GetData(Graphics_Graph_GetWhiteTexture(), 0);
  ASSERT_NE(white, nullptr);
  ASSERT_NE(white->Orig, nullptr);
  IDirect3DTexture9 *whiteTexture = Graphics_D3D9_TileTexture(white->DrawTiles[0].Tile);
  ASSERT_NE(whiteTexture, nullptr);
  VERTEX3D v[4] = {};
  for (int i = 0; i < 4; ++i) {
    v[i].Position = VEC3F{float(300 + 20 * (i & 1)), float(220 + 20 * (i >> 1)), 0};
    v[i].Normal = VEC3F{0, 0, -1};
    v[i].Diffuse = 0xFFFFFFFFu;
  }
  const uint16_t index[6] = {0, 1, 2, 2, 1, 3};
  auto boundTexture = [] {
    IDirect3DBaseTexture9 *bound = nullptr;
    if (g_DirectX9API.Device->GetTexture(0, &bound) != D3D_OK) return static_cast<void *>(nullptr);
    if (bound != nullptr) bound->Release();
    return static_cast<void *>(bound);
  };
  struct CASE {
    int type;
    D3DPRIMITIVETYPE device;
    uint32_t primitives, specular;
  } cases[] = {{PRIMITIVE_TRIANGLELIST, D3DPT_TRIANGLELIST, 2, 0},  {PRIMITIVE_LINESTRIP, D3DPT_LINESTRIP, 5, 0},
               {PRIMITIVE_LINELIST, D3DPT_LINELIST, 3, 0xFF406080u}, {PRIMITIVE_POINTLIST, D3DPT_POINTLIST, 6, 0},
               {PRIMITIVE_TRIANGLESTRIP, D3DPT_TRIANGLESTRIP, 4, 0}};
  for (const CASE &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", specular " + std::to_string(c.specular));
    for (VERTEX3D &p : v) p.Specular = c.specular;
    // An untextured draw first: the white texture is then bound by the lit draw itself.
    ASSERT_EQ(0, Draw2DRectFilled(0, 0, 4, 4, MakeColorCode(255, 0, 0)));
    FlushPendingDraws();
    ASSERT_NE(boundTexture(), static_cast<void *>(whiteTexture));
    ClearCallLog();
    const int submissions = g_GraphicsSystem.DrawSubmissions;
    ASSERT_EQ(0, DrawIndexedVertices3D(v, 4, index, 6, c.type, DRAW_VERTICES_NO_GRAPH, 0));
    ASSERT_EQ(CountCalls(kDrawIndexedPrimitiveUP), 1) << "sent before anything else is drawn";
    const CALL &draw = CallLog()[size_t(FirstCall(kDrawIndexedPrimitiveUP))];
    EXPECT_EQ(draw.a, uint32_t(c.device));
    EXPECT_EQ(draw.b, c.primitives);
    EXPECT_EQ(draw.c, 4u);
    EXPECT_EQ(draw.d, uint32_t(sizeof(VERTEX3D)));
    EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, submissions + 1);
    EXPECT_EQ(boundTexture(), static_cast<void *>(whiteTexture));
    DWORD specular = FALSE;
    ASSERT_EQ(g_DirectX9API.Device->GetRenderState(D3DRS_SPECULARENABLE, &specular), D3D_OK);
    EXPECT_EQ(specular, DWORD(TRUE));
  }

  // Draws in a row under one state stay draws of their own: N draws, N calls, the count N higher.
  constexpr int kDraws = 7;
  FlushPendingDraws();
  ClearCallLog();
  const int submissions = g_GraphicsSystem.DrawSubmissions;
  for (int i = 0; i < kDraws; ++i) ASSERT_EQ(0, DrawIndexedVertices3D(v, 4, index, 6, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 0));
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, submissions + kDraws);
  FlushPendingDraws();
  ASSERT_EQ(CountCalls(kDrawIndexedPrimitiveUP), kDraws);
  for (const CALL &c : CallLog()) {
    if (c.what == kDrawIndexedPrimitiveUP) {
      EXPECT_EQ(c.b, 2u);
    }
  }
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, submissions + kDraws);
}

TEST_F(D3D9Cache, TheTransparencyDecisionFollowsModeFilterAndPicture) {
  const uint32_t T = D3D9_PREP_TEXTURED, TR = D3D9_PREP_TRANSPARENT, A = D3D9_PREP_ALPHA_CHANNEL,
                 C = D3D9_PREP_TRANS_COLOR, I = D3D9_PREP_INTEGER;
  struct ROW {
    int blendMode, drawMode;
    uint32_t flags;
    int textureHasAlpha, transparentColor;
  } rows[] = {
      {0, GRAPHICS_DRAWMODE_BILINEAR, T | TR | A, 1, 0},
      {0, GRAPHICS_DRAWMODE_BILINEAR, T | TR | A | I, 1, 0},
      {0, GRAPHICS_DRAWMODE_BILINEAR, T | TR | C, 1, 0},
      {0, GRAPHICS_DRAWMODE_BILINEAR, T | TR | C | I, 0, 1},
      {0, 0, T | TR | C, 0, 1},
      {0, 0, T | TR | A | C, 1, 1},
      {8, 0, T | TR | A, 1, 0},
      {8, 0, T | TR | C, 0, 1},
      {1, 0, T | TR | C, 1, 0},
      {2, 0, T | TR | C | I, 1, 0},
      {0, GRAPHICS_DRAWMODE_BILINEAR, T | A, 0, 0},
      {1, 0, TR | A, 0, 0},
  };
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const int mode = s.BlendMode, drawMode = s.DrawMode;
  for (const ROW &row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.blendMode) + " filter " + std::to_string(row.drawMode) + " flags " +
                 std::to_string(row.flags));
    s.BlendMode = row.blendMode;
    s.DrawMode = row.drawMode;
    Graphics_D3D9_PrepareDraw(row.flags);
    EXPECT_EQ(SC.textureHasAlpha, row.textureHasAlpha);
    EXPECT_EQ(SC.transparentColor, row.transparentColor);
    EXPECT_EQ(SC.blendMode, row.blendMode);
  }
  s.BlendMode = mode;
  s.DrawMode = drawMode;
}

TEST_F(D3D9Cache, ModulationFollowsBrightnessTextAndBlendParameter) {
  struct ROW {
    COLOR_RGBA8 bright;
    int text, blendMode, forceParameter;
    uint32_t flags;
    int modulateColor, modulateAlpha;
  } rows[] = {
      {{255, 255, 255, 0}, 0, 0, 0, 0, 0, 0},
      {{254, 255, 255, 0}, 0, 0, 0, 0, 1, 0},
      {{255, 255, 255, 0}, 1, 0, 0, 0, 1, 0},
      {{255, 255, 255, 0}, 0, 0, 0, D3D9_PREP_MODULATE_COLOR, 1, 0},
      {{255, 255, 255, 0}, 0, 0, 0, D3D9_PREP_MODULATE_ALPHA, 0, 1},
      {{255, 255, 255, 0}, 0, 1, 0, 0, 0, 1},
      {{255, 255, 255, 0}, 0, 0, 1, 0, 0, 1},
  };
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const GRAPHICS_DRAW_SETTINGS saved = s;
  int index = 0;
  for (const ROW &row : rows) {
    SCOPED_TRACE(index++);
    s.DrawBright = row.bright;
    s.TextDrawing = row.text;
    s.BlendMode = row.blendMode;
    s.AlphaChannelBlend = row.forceParameter;
    Graphics_D3D9_PrepareDraw(row.flags);
    EXPECT_EQ(SC.modulateColor, row.modulateColor);
    EXPECT_EQ(SC.modulateAlpha, row.modulateAlpha);
  }
  s.DrawBright = saved.DrawBright;
  s.TextDrawing = saved.TextDrawing;
  s.BlendMode = saved.BlendMode;
  s.AlphaChannelBlend = saved.AlphaChannelBlend;
}

TEST_F(D3D9Cache, KeepingTheBlendDescriptionLeavesItAsItWas) {
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const GRAPHICS_DRAW_SETTINGS saved = s;
  Graphics_D3D9_PrepareDraw(0);
  const int mode = SC.blendMode, func = SC.alphaTestFunc, ref = SC.alphaTestRef, modAlpha = SC.modulateAlpha;
  s.BlendMode = mode == 2 ? 5 : 2;
  s.AlphaTestMode = D3DCMP_LESS;
  s.AlphaTestRef = 99;
  s.BackEndDrawFlags[0] = 1;
  Graphics_D3D9_PrepareDraw(D3D9_PREP_KEEP_BLEND | D3D9_PREP_MODULATE_ALPHA);
  EXPECT_EQ(SC.blendMode, mode);
  EXPECT_EQ(SC.alphaTestFunc, func);
  EXPECT_EQ(SC.alphaTestRef, ref);
  EXPECT_EQ(SC.modulateAlpha, modAlpha);
  EXPECT_EQ(SC.keepDestAlpha, 0);
  Graphics_D3D9_PrepareDraw(0);
  EXPECT_EQ(SC.blendMode, s.BlendMode);
  EXPECT_EQ(SC.alphaTestFunc, D3DCMP_LESS);
  EXPECT_EQ(SC.keepDestAlpha, 1);
  s.BlendMode = saved.BlendMode;
  s.AlphaTestMode = saved.AlphaTestMode;
  s.AlphaTestRef = saved.AlphaTestRef;
  s.BackEndDrawFlags[0] = saved.BackEndDrawFlags[0];
}

TEST_F(D3D9Cache, AddressingFollowsTheFrontEndOrClampsTheFirstFourSamplers) {
  Graphics_D3D9_PrepareDraw(0);
  // Without the addressing bit: a sampler among 0-3 whose U or V is not clamp is clamped in all three;
  // a W alone, and samplers from 4 on, are left.
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetAddressU(D3DTADDRESS_WRAP, 2));
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetAddressW(D3DTADDRESS_MIRROR, 1));
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetAddressV(D3DTADDRESS_WRAP, 5));
  ClearCallLog();
  Graphics_D3D9_PrepareDraw(D3D9_PREP_GOURAUD);
  EXPECT_EQ(CountCalls(kSetSamplerState), 3);
  for (const CALL &c : CallLog()) {
    if (c.what != kSetSamplerState) continue;
    EXPECT_EQ(c.a, 2u);
    EXPECT_EQ(c.c, DWORD(D3DTADDRESS_CLAMP));
  }
  EXPECT_EQ(SC.addressW[1], D3DTADDRESS_MIRROR);
  EXPECT_EQ(SC.addressV[5], D3DTADDRESS_WRAP);

  // With it: samplers 0-7 take the front end's U and V where they differ.
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const GRAPHICS_DRAW_SETTINGS saved = s;
  for (int i = 0; i < 16; ++i) s.TexAddressU[i] = s.TexAddressV[i] = D3DTADDRESS_CLAMP;
  s.TexAddressU[7] = D3DTADDRESS_MIRROR;
  s.TexAddressU[9] = D3DTADDRESS_MIRROR;
  ClearCallLog();
  Graphics_D3D9_PrepareDraw(D3D9_PREP_ADDRESS);
  EXPECT_EQ(CountCalls(kSetSamplerState), 2) << "sampler 7's U and sampler 5's V";
  EXPECT_EQ(SC.addressU[7], D3DTADDRESS_MIRROR);
  EXPECT_EQ(SC.addressV[5], D3DTADDRESS_CLAMP);
  EXPECT_NE(SC.addressU[9], D3DTADDRESS_MIRROR);
  std::memcpy(s.TexAddressU, saved.TexAddressU, sizeof(s.TexAddressU));
  std::memcpy(s.TexAddressV, saved.TexAddressV, sizeof(s.TexAddressV));
}

TEST_F(D3D9Cache, UserShaderTexturesCountUpToTheLastBoundSlot) {
  const int first = MakeGraph(4, 4, [](int, int) { return 0xFF102030u; });
  const int second = MakeGraph(4, 4, [](int, int) { return 0xFF405060u; });
  ASSERT_EQ(0, BindShaderTexture(1, first));
  ASSERT_EQ(0, BindShaderTexture(3, second));
  Graphics_D3D9_PrepareDrawForUserShader(0, -1, 1, 1);
  IDirect3DBaseTexture9 *bound[5] = {};
  for (int stage = 0; stage < 5; ++stage) ASSERT_EQ(D3D_OK, g_DirectX9API.Device->GetTexture(DWORD(stage), &bound[stage]));
  auto texture = [](int graph) -> IDirect3DBaseTexture9 * {
    return Graphics_D3D9_TileTexture(Graphics_Graph_GetData(graph, 0)->DrawTiles[0].Tile);
  };
  EXPECT_EQ(bound[0], nullptr);
  EXPECT_EQ(bound[1], texture(first));
  EXPECT_EQ(bound[2], nullptr);
  EXPECT_EQ(bound[3], texture(second));
  EXPECT_EQ(bound[4], nullptr);
  for (IDirect3DBaseTexture9 *t : bound) {
    if (t != nullptr) t->Release();
  }
  BindShaderTexture(1, -1);
  BindShaderTexture(3, -1);
}

// A Graph wholly outside the draw area is set up as any draw is before nothing of it is added: its
// texture becomes the batch's, which sends what another Graph queued first.
TEST_F(D3D9Cache, AGraphWhollyOutsideTheDrawAreaIsSetUpAsAnyDraw) {
  const int queued = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; }, false);
  const int outside = MakeGraph(8, 8, [](int, int) { return 0xFF2040C0u; }, false);
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(outside, 0);
  ASSERT_NE(record, nullptr);
  IDirect3DTexture9 *texture = Graphics_D3D9_TileTexture(record->DrawTiles[0].Tile);
  ASSERT_NE(texture, nullptr);
  const struct {
    const char *what;
    int (*draw)(int graph);
  } draws[] = {
      {"at a point", [](int graph) { return DrawGraphAt(-100, -100, graph, 0); }},
      {"stretched", [](int graph) { return DrawGraphScaled(-100, -100, -60, -70, graph, 0); }},
      {"stretched mirrored", [](int graph) { return DrawGraphScaled(-60, 900, -100, 940, graph, 0); }},
  };
  for (const auto &d : draws) {
    SCOPED_TRACE(d.what);
    FlushPendingDraws();
    ASSERT_EQ(DrawGraphAt(10, 10, queued, 0), 0);
    ASSERT_EQ(Queued(), 6);
    ClearCallLog();
    EXPECT_EQ(d.draw(outside), 0);
    EXPECT_EQ(SC.texture, texture);
    EXPECT_EQ(Queued(), 0);
    EXPECT_EQ(CountCalls(kDrawPrimitiveUP), 1) << "the other Graph's quad sent";
  }
  DeleteAnyHandle(queued);
  DeleteAnyHandle(outside);
}

// An upright quadrangle of no width or no height is refused as the stretched draw refuses its
// rectangle; one with area is drawn through it.
TEST_F(D3D9Cache, AnUprightQuadWithoutAreaIsRefusedAsTheStretchedDrawRefusesIt) {
  const int graph = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; }, false);
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  ASSERT_NE(record, nullptr);
  const struct {
    const char *what;
    int corners[8];  // top-left, top-right, bottom-left, bottom-right
    int result, added;
  } cases[] = {
      {"no width", {10, 10, 10, 10, 10, 20, 10, 20}, -1, 0},
      {"no height", {10, 10, 20, 10, 10, 10, 20, 10}, -1, 0},
      {"a point", {0, 0, 0, 0, 0, 0, 0, 0}, -1, 0},
      {"a rectangle", {10, 10, 20, 10, 10, 20, 20, 20}, 0, 6},
      {"a mirrored rectangle", {20, 10, 10, 10, 20, 20, 10, 20}, 0, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FlushPendingDraws();
    const int *p = c.corners;
    EXPECT_EQ(Graphics_D3D9_PF_DrawGraphQuad(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], record, nullptr, 0, 0), c.result);
    EXPECT_EQ(Queued(), c.added);
  }
  DeleteAnyHandle(graph);
}

// A Graph's vertex list in quad mode: each six vertices take their texture coordinates from the
// Graph's first tile (left and top from its top-left corner, right and bottom from its bottom-right),
// exchanged by the two mirror flags, vertices 4 and 5 as 2 and 1; drawn at once as given. A ShadowMap
// handle that names none is refused.
TEST_F(D3D9Cache, AGraphVertexListInQuadModeTakesItsTileCoordinates) {
  const int graph = MakeGraph(4, 2, [](int x, int y) { return 0xFF000000u | uint32_t(x * 60) << 16 | uint32_t(y * 200); });
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  ASSERT_NE(record, nullptr);
  const GRAPH_TILE_CORNER *c = record->DrawTiles[0].Corners;
  const float L = c[0].u, T = c[0].v, R = c[3].u, B = c[3].v;
  struct Case {
    int reverseX, reverseY;
    float left, top, right, bottom;
  };
  const Case cases[] = {{0, 0, L, T, R, B}, {1, 0, R, T, L, B}, {0, 1, L, B, R, T}, {1, 1, R, B, L, T}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.reverseX * 2 + k.reverseY);
    SCREEN_VERTEX_2D v[6];
    const float x[6] = {10, 14, 10, 14, 10, 14}, y[6] = {20, 20, 22, 22, 22, 20};
    for (int i = 0; i < 6; ++i) v[i] = SCREEN_VERTEX_2D{x[i], y[i], 0.0f, 1.0f, 0xFFFFFFFFu, -7.0f, -7.0f};
    SnapshotDraws(true);
    ClearCallLog();
    ASSERT_EQ(Graphics_D3D9_DrawGraphVertices2D(v, 6, PRIMITIVE_TRIANGLELIST, graph, 0, 1, 0, k.reverseX, k.reverseY, 0, 0), 0);
    FlushPendingDraws();
    const std::vector<DRAW_SNAPSHOT> draws = DrawSnapshots();
    SnapshotDraws(false);
    ASSERT_EQ(draws.size(), 1u);
    const DRAW_SNAPSHOT &draw = draws[0];
    ASSERT_EQ(draw.vertices.size(), sizeof v);
    SCREEN_VERTEX_2D sent[6];
    std::memcpy(sent, draw.vertices.data(), sizeof sent);
    const float u[6] = {k.left, k.right, k.left, k.right, k.left, k.right};
    const float w[6] = {k.top, k.top, k.bottom, k.bottom, k.bottom, k.top};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(sent[i].x, x[i]) << i;
      EXPECT_EQ(sent[i].y, y[i]) << i;
      EXPECT_EQ(sent[i].u, u[i]) << i;
      EXPECT_EQ(sent[i].v, w[i]) << i;
    }
  }
  SCREEN_VERTEX_2D one[3] = {};
  EXPECT_EQ(Graphics_D3D9_DrawGraphVertices2D(one, 3, PRIMITIVE_TRIANGLELIST, graph, 0, 0, 0, 0, 0, 0, 1), -1);
}

// The 3D line's rectangle mode: the ends through the world-to-screen matrix (row vectors), each
// coordinate x / w clamped to +-100000000, so an end on the eye's plane (w = 0) lies at the limit on
// its side; the rectangle one pixel larger, truncated first. Nothing is drawn.
TEST_F(D3D9Cache, TheThreeDLinesRectangleReachesTheLimitForAnEndOnTheEyesPlane) {
  MAT4F &m = g_GraphicsSystem.DrawSettings.WorldToScreen.f;
  const MAT4F saved = m;
  m = MAT4F{};
  m.m[0][0] = m.m[1][1] = 1.0f;
  m.m[2][3] = 1.0f;  // w = z
  RECT_I32 rect = {};
  ClearCallLog();
  const int result = Graphics_D3D9_PF_Draw3DLine(VEC3F{5, -3, 0}, VEC3F{20.5f, 40.75f, 2}, 0xFFFFFFFFu, 0, &rect);
  m = saved;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rect.left, 10 - 1);          // 20.5 / 2
  EXPECT_EQ(rect.top, -100000000 - 1);   // -3 / 0
  EXPECT_EQ(rect.right, 100000000 + 1);  // 5 / 0
  EXPECT_EQ(rect.bottom, 20 + 1);        // 40.75 / 2
  EXPECT_EQ(CountCalls(kDrawPrimitiveUP), 0);
}

}  // namespace
