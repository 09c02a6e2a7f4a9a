// The Direct3D 9 state cache against the device calls that reach the driver: a value equal to the
// mirror sends nothing and leaves queued vertices queued; a changed one draws them first and then
// reaches the device as the value the device takes for it (a setter that binds without drawing does
// not draw); under the force flag every value is sent and nothing is drawn. Then the setters whose
// rules go beyond that: the highest enabled light, the light constants of slots 4 to 6 and of a spot
// light with equal cones, the fog register of a range (an empty one too), the viewport's compare, the
// all-sampler address, a refused filter mode, the render target's viewport, and the draw-screen
// clear's depth part, which waits for depth.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "D3D9CacheFixture.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnMemory.h"
#include "Quenra.h"

using namespace d3d9test;

namespace {

#define SC g_GraphicsD3D9StateCache

DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// A setter given one of two values, the render state it sends and what the device gets for each.
struct RENDER_SETTER {
  const char *what;
  std::function<int(int)> set;
  D3DRENDERSTATETYPE state;
  DWORD sent[2];
  bool drawsFirst;
};

TEST_F(D3D9Cache, ARedundantSetSendsNothingAndAChangeDrawsTheBatchFirst) {
  const RENDER_SETTER setters[] = {
      {"cull mode", [](int i) { return Graphics_D3D9_StateCache_SetCullMode(i ? 2 : 1); }, D3DRS_CULLMODE,
       {D3DCULL_CCW, D3DCULL_CW}, true},
      {"no culling", [](int i) { return Graphics_D3D9_StateCache_SetCullMode(i ? 0 : 1); }, D3DRS_CULLMODE,
       {D3DCULL_CCW, D3DCULL_NONE}, true},
      {"depth bias", [](int i) { return Graphics_D3D9_StateCache_SetDepthBias(i ? 0x12345u : 7u); }, D3DRS_DEPTHBIAS,
       {7, 0x12345}, true},
      {"fill mode", [](int i) { return Graphics_D3D9_StateCache_SetFillMode(i ? D3DFILL_SOLID : D3DFILL_WIREFRAME); },
       D3DRS_FILLMODE, {D3DFILL_WIREFRAME, D3DFILL_SOLID}, true},
      {"shade mode", [](int i) { return Graphics_D3D9_StateCache_SetShadeMode(i ? D3DSHADE_GOURAUD : D3DSHADE_FLAT); },
       D3DRS_SHADEMODE, {D3DSHADE_FLAT, D3DSHADE_GOURAUD}, true},
      {"specular", [](int i) { return Graphics_D3D9_StateCache_SetSpecularEnable(i); }, D3DRS_SPECULARENABLE,
       {FALSE, TRUE}, true},
      // Only exactly 1 turns the depth test on.
      {"depth test", [](int i) { return Graphics_D3D9_StateCache_SetZEnable(i ? 2 : 1); }, D3DRS_ZENABLE,
       {D3DZB_TRUE, D3DZB_FALSE}, true},
      {"depth function", [](int i) { return Graphics_D3D9_StateCache_SetZFunc(i ? D3DCMP_GREATER : D3DCMP_LESS); },
       D3DRS_ZFUNC, {D3DCMP_LESS, D3DCMP_GREATER}, true},
      {"depth write", [](int i) { return Graphics_D3D9_StateCache_SetZWriteEnable(i); }, D3DRS_ZWRITEENABLE,
       {FALSE, TRUE}, true},
      {"lighting", [](int i) { return Graphics_D3D9_StateCache_SetLighting(i); }, D3DRS_LIGHTING, {FALSE, TRUE}, false},
      {"diffuse source", [](int i) { return Graphics_D3D9_StateCache_SetDiffuseSource(i); },
       D3DRS_DIFFUSEMATERIALSOURCE, {D3DMCS_MATERIAL, D3DMCS_COLOR1}, true},
      {"specular source", [](int i) { return Graphics_D3D9_StateCache_SetSpecularSource(i); },
       D3DRS_SPECULARMATERIALSOURCE, {D3DMCS_MATERIAL, D3DMCS_COLOR2}, true},
      {"fog", [](int i) { return Graphics_D3D9_StateCache_SetFogEnable(i); }, D3DRS_FOGENABLE, {FALSE, TRUE}, true},
      {"fog mode", [](int i) { return Graphics_D3D9_StateCache_SetFogMode(i ? D3DFOG_EXP2 : D3DFOG_LINEAR); },
       D3DRS_FOGVERTEXMODE, {D3DFOG_LINEAR, D3DFOG_EXP2}, true},
      {"fog colour", [](int i) { return Graphics_D3D9_StateCache_SetFogColor(i ? 0x00A0B0C0u : 0x00102030u); },
       D3DRS_FOGCOLOR, {0x00102030u, 0x00A0B0C0u}, true},
      {"fog density", [](int i) { return Graphics_D3D9_StateCache_SetFogDensity(i ? 0.75f : 0.25f); }, D3DRS_FOGDENSITY,
       {Bits(0.25f), Bits(0.75f)}, true},
  };
  for (const RENDER_SETTER &s : setters) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(0, s.set(0));
    FlushPendingDraws();
    ClearCallLog();
    QueuePoint();
    EXPECT_EQ(0, s.set(0));
    EXPECT_TRUE(CallLog().empty()) << "the same value again reached the device";
    EXPECT_EQ(Queued(), 1) << "the same value again drew the batch";

    EXPECT_EQ(0, s.set(1));
    EXPECT_EQ(CountStateCalls(kSetRenderState, s.state), 1);
    EXPECT_EQ(LastRenderState(s.state), int64_t(s.sent[1]));
    const int draw = FirstCall(kDrawPrimitiveUP);
    if (s.drawsFirst) {
      ASSERT_GE(draw, 0) << "the queued point was not drawn";
      EXPECT_EQ(CallLog()[size_t(draw)].b, 1u);
      int state = -1;
      for (size_t i = 0; i < CallLog().size() && state < 0; ++i) {
        if (CallLog()[i].what == kSetRenderState && CallLog()[i].a == uint32_t(s.state)) state = int(i);
      }
      EXPECT_LT(draw, state) << "the point must be drawn with the old state";
      EXPECT_EQ(Queued(), 0);
    } else {
      EXPECT_EQ(draw, -1);
      EXPECT_EQ(Queued(), 1);
    }

    // Forced: the unchanged value is sent again, and what is queued stays queued.
    FlushPendingDraws();
    QueuePoint();
    ClearCallLog();
    SC.forceRefresh = 1;
    EXPECT_EQ(0, s.set(1));
    SC.forceRefresh = 0;
    EXPECT_EQ(CountStateCalls(kSetRenderState, s.state), 1);
    EXPECT_EQ(LastRenderState(s.state), int64_t(s.sent[1]));
    EXPECT_EQ(CountCalls(kDrawPrimitiveUP), 0);
    EXPECT_EQ(Queued(), 1);
    FlushPendingDraws();
  }
  EXPECT_EQ(SC.zEnable, 2) << "the depth test's mirror keeps the value given";
}

TEST_F(D3D9Cache, TheHighestEnabledLightFollowsEnablesAndDisables) {
  struct STEP {
    int slot, value, highest;
  } steps[] = {
      {0, 1, 0}, {2, 1, 2}, {5, 1, 5},
      // A value other than 1 does not raise the highest slot, and keeps its own slot when it is the highest.
      {9, 2, 5}, {5, 2, 5},
      {5, 0, 2}, {2, 0, 0}, {0, 0, 0},
      {3, 1, 3}, {3, 0, 0},
  };
  for (const STEP &step : steps) {
    SCOPED_TRACE("slot " + std::to_string(step.slot) + " value " + std::to_string(step.value));
    FlushPendingDraws();
    QueuePoint();
    ClearCallLog();
    EXPECT_EQ(0, Graphics_D3D9_StateCache_SetLightEnable(step.slot, step.value));
    EXPECT_EQ(SC.maxLightIndex, step.highest);
    // No compare: every call draws the batch and reaches the device.
    EXPECT_EQ(CountCalls(kDrawPrimitiveUP), 1);
    ASSERT_EQ(CountCalls(kLightEnable), 1);
    EXPECT_EQ(CallLog()[size_t(FirstCall(kLightEnable))].a, uint32_t(step.slot));
  }
  Graphics_D3D9_StateCache_SetLightEnable(9, 0);
}

// Constant writes are refused when their range leaves the type's registers (256 vertex floats, 224
// pixel floats, 16 of each int and bool type), and such a refusal changes no value kept.
TEST_F(D3D9Cache, ConstantWritesPastTheirTypesRegistersAreRefused) {
  GRAPHICS_D3D9_SHADERCONSTANT &record = g_GraphicsD3D9ShaderConst;
  std::vector<float> data(4 * 300, -3.0f);
  const struct {
    int type, first, count;
  } refused[] = {{SHADERCONST_VS_FLOAT, 256, 1}, {SHADERCONST_VS_FLOAT, 250, 7},  {SHADERCONST_PS_FLOAT, 224, 1},
                 {SHADERCONST_PS_FLOAT, 220, 5}, {SHADERCONST_PS_FLOAT, -1, 2},   {SHADERCONST_PS_FLOAT, 0, -1},
                 {SHADERCONST_PS_FLOAT, INT_MAX, 2}, {SHADERCONST_VS_INT, 16, 1}, {SHADERCONST_PS_INT, 10, 7},
                 {SHADERCONST_VS_BOOL, 15, 2},   {SHADERCONST_PS_BOOL, 16, 1},    {SHADERCONST_TYPES, 0, 1},
                 {-1, 0, 1}};
  const std::vector<uint8_t> before(reinterpret_cast<const uint8_t *>(&record),
                                    reinterpret_cast<const uint8_t *>(&record) + sizeof(record));
  for (const auto &r : refused) {
    EXPECT_EQ(-1, Graphics_D3D9_ShaderConstant_Write(&record, r.type, 0, r.first, data.data(), r.count, 1))
        << r.type << " " << r.first << " " << r.count;
  }
  EXPECT_EQ(0, std::memcmp(before.data(), &record, sizeof(record)));
  // The last register of each type is still written.
  EXPECT_EQ(0, Graphics_D3D9_ShaderConstant_Write(&record, SHADERCONST_PS_FLOAT, 0, 223, data.data(), 1, 1));
  EXPECT_EQ(0, Graphics_D3D9_ShaderConstant_Write(&record, SHADERCONST_PS_BOOL, 0, 15, data.data(), 1, 1));
}

// A filled circle whose row table cannot be had draws nothing and says so; with the table it draws.
TEST_F(D3D9Cache, AFilledCircleWithoutItsRowTableFails) {
  ASSERT_EQ(0, Graphics_D3D9_Circle_Draw(40, 40, 8, 0xFFFFFFFF, 1, 0, 0));  // the vertex buffer is had
  GRAPHICS_WORK_BUFFER &rows = g_GraphicsSystem.WorkBuffers[1];
  Memory_Free(rows.Data);
  rows.Data = nullptr;
  rows.Capacity = 0;
  Memory_FailAllocation(0);
  EXPECT_EQ(-1, Graphics_D3D9_Circle_Draw(40, 40, 8, 0xFFFFFFFF, 1, 0, 0));
  EXPECT_EQ(0, Memory_FailAllocation(-1)) << "the row table's block was the one refused";
  EXPECT_EQ(0, Graphics_D3D9_Circle_Draw(40, 40, 8, 0xFFFFFFFF, 1, 0, 0));
  EXPECT_GT(rows.Capacity, 0u);
}

TEST_F(D3D9Cache, LightSlotsReachTheirShaderRegistersOnly) {
  if (g_GraphicsSystem.ShadersAvailable == 0) GTEST_SKIP() << "no programmable shaders on this device";
  IDirect3DDevice9 *device = g_DirectX9API.Device;
  // Sentinels where a light of slot 4 or 6 must not write: the vertex block slot 4 would have, the
  // pixel products slot 4 would have, and the pixel block of slot 6.
  const float mark[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_FLOAT, 0, 42, mark, 1, 1);
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, 0, 21, mark, 1, 1);
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, 0, 74, mark, 1, 1);
  D3DLIGHT9 light = {};
  light.Type = D3DLIGHT_SPOT;
  light.Diffuse = D3DCOLORVALUE{0.25f, 0.5f, 0.75f, 1.0f};
  light.Direction = D3DVECTOR{0.0f, -1.0f, 0.0f};
  light.Range = 3.0f;
  light.Attenuation0 = 1.0f;
  light.Attenuation2 = 0.125f;
  // Equal cones: the reciprocal of their cosines' difference is the large constant.
  light.Theta = light.Phi = 0.5f;
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLight(4, &light));
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetLight(6, &light));
  float block[7][4], probe[4];
  ASSERT_EQ(D3D_OK, device->GetPixelShaderConstantF(32 + 7 * 4, &block[0][0], 7));
  EXPECT_EQ(block[2][0], 0.25f);
  EXPECT_EQ(block[2][2], 0.75f);
  EXPECT_EQ(block[5][0], 9.0f) << "range squared";
  EXPECT_EQ(block[6][0], 0.125f);
  EXPECT_FLOAT_EQ(block[6][1], std::cos(0.25f));
  EXPECT_EQ(block[6][2], 100000.0f);
  ASSERT_EQ(D3D_OK, device->GetVertexShaderConstantF(42, probe, 1));
  EXPECT_EQ(probe[0], -7.0f) << "slot 4 has no vertex registers";
  ASSERT_EQ(D3D_OK, device->GetPixelShaderConstantF(21, probe, 1));
  EXPECT_EQ(probe[0], -7.0f) << "slot 4 has no pixel products";
  ASSERT_EQ(D3D_OK, device->GetPixelShaderConstantF(74, probe, 1));
  EXPECT_EQ(probe[0], -7.0f) << "slot 6 reaches the device only";
  EXPECT_EQ(CountCalls(kSetLight), 2);
}

// The fog register of the shaders: end / (end - start), -1 / (end - start), density, e; a range of no
// width has no such quotients and writes zeros rather than infinities.
TEST_F(D3D9Cache, TheFogRegisterFollowsTheRangeAndStaysFiniteForAnEmptyOne) {
  if (g_GraphicsSystem.ShadersAvailable == 0) GTEST_SKIP() << "no programmable shaders on this device";
  const float density = SC.fogDensity, start = SC.fogStart, end = SC.fogEnd;
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetFogDensity(0.5f));
  struct CASE {
    float start, end, first, second;
  } cases[] = {{10.0f, 20.0f, 2.0f, -0.1f}, {0.0f, 4.0f, 1.0f, -0.25f}, {5.0f, 5.0f, 0.0f, 0.0f}};
  for (const CASE &c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " end " + std::to_string(c.end));
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetFogRange(c.start, c.end));
    float fog[4];
    ASSERT_EQ(D3D_OK, g_DirectX9API.Device->GetVertexShaderConstantF(10, fog, 1));
    EXPECT_FLOAT_EQ(fog[0], c.first);
    EXPECT_FLOAT_EQ(fog[1], c.second);
    EXPECT_EQ(fog[2], 0.5f);
    EXPECT_FLOAT_EQ(fog[3], 2.7182817f);
  }
  Graphics_D3D9_StateCache_SetFogRange(start, end);
  Graphics_D3D9_StateCache_SetFogDensity(density);
}

TEST_F(D3D9Cache, TheViewportComparesItsRectangleOnly) {
  D3DVIEWPORT9 v = SC.viewport;
  v.MinZ = 0.25f;
  v.MaxZ = 0.5f;
  EXPECT_EQ(0, Graphics_D3D9_StateCache_SetViewport(&v));
  EXPECT_EQ(CountCalls(kSetViewport), 0);
  EXPECT_EQ(0, Graphics_D3D9_StateCache_SetViewportRect(10, 20, 110, 70));
  ASSERT_EQ(CountCalls(kSetViewport), 1);
  const CALL &sent = CallLog()[size_t(FirstCall(kSetViewport))];
  EXPECT_EQ(sent.a, 10u);
  EXPECT_EQ(sent.b, 20u);
  EXPECT_EQ(sent.c, 100u);
  EXPECT_EQ(sent.d, 50u);
  EXPECT_EQ(SC.viewport.MinZ, 0.0f);
  EXPECT_EQ(SC.viewport.MaxZ, 1.0f);
}

TEST_F(D3D9Cache, AnAddressForAllSamplersIsSentToAllOrToNone) {
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetAddressU(D3DTADDRESS_CLAMP, -1));
  ClearCallLog();
  EXPECT_EQ(0, Graphics_D3D9_StateCache_SetAddressU(D3DTADDRESS_CLAMP, -1));
  EXPECT_TRUE(CallLog().empty());
  // One sampler differs: all sixteen are sent.
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetAddressU(D3DTADDRESS_WRAP, 3));
  ClearCallLog();
  EXPECT_EQ(0, Graphics_D3D9_StateCache_SetAddressU(D3DTADDRESS_CLAMP, -1));
  EXPECT_EQ(CountStateCalls(kSetSamplerState, D3DSAMP_ADDRESSU), 16);
  EXPECT_EQ(CountCalls(kSetSamplerState), 16);
  EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetAddressV(D3DTADDRESS_WRAP, 16));
}

TEST_F(D3D9Cache, FilterModesSendTheSamplersThatDifferAndRefuseOthers) {
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetFilterMode(0));
  ClearCallLog();
  EXPECT_EQ(0, Graphics_D3D9_StateCache_SetFilterMode(2));
  // Mag and mip become linear, min anisotropic, on every sampler.
  EXPECT_EQ(CountCalls(kSetSamplerState), 48);
  for (const CALL &c : CallLog()) {
    if (c.what != kSetSamplerState) continue;
    EXPECT_EQ(c.c, c.b == D3DSAMP_MINFILTER ? DWORD(D3DTEXF_ANISOTROPIC) : DWORD(D3DTEXF_LINEAR)) << c.a << " " << c.b;
  }
  ClearCallLog();
  EXPECT_EQ(0, Graphics_D3D9_StateCache_SetFilterMode(1));
  EXPECT_EQ(CountCalls(kSetSamplerState), 16) << "only the min filters differ from bilinear";
  ClearCallLog();
  QueuePoint();
  EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetFilterMode(3));
  EXPECT_EQ(CountCalls(kDrawPrimitiveUP), 1) << "the batch is drawn before the refusal";
  EXPECT_EQ(CountCalls(kSetSamplerState), 0);
  EXPECT_EQ(SC.filterMode, 1);
}

TEST_F(D3D9Cache, RenderTargetZeroBringsItsViewport) {
  IDirect3DSurface9 *target = nullptr;
  ASSERT_EQ(D3D_OK, g_DirectX9API.Device->CreateRenderTarget(48, 40, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                              &target, nullptr));
  IDirect3DSurface9 *before = SC.renderTargets[0];
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetRenderTarget(target, 0));
  EXPECT_EQ(CountCalls(kSetRenderTarget), 1);
  EXPECT_EQ(SC.viewport.Width, 48u);
  EXPECT_EQ(SC.viewport.Height, 40u);
  EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetRenderTarget(target, 8));
  ASSERT_EQ(0, Graphics_D3D9_StateCache_SetRenderTarget(before, 0));
  target->Release();
}

// A whole clear of the draw screen while depth is off leaves its depth part pending: a frame drawn
// without depth sends none, and the first draw with depth sends it first, so a solid behind where an
// earlier frame left a nearer one is drawn; so also when the draw target changed in between or a
// filter unbound the depth surface meanwhile.
TEST_F(D3D9Cache, TheDepthClearWaitsUntilDepthIsTurnedOn) {
  auto isDepthClear = [](const CALL &c) { return c.what == kClear && (c.a & D3DCLEAR_ZBUFFER) != 0; };
  auto depthClears = [&] { return int(std::count_if(CallLog().begin(), CallLog().end(), isDepthClear)); };
  auto sphere = [](float x, float height, uint32_t colour) {
    ASSERT_EQ(0, Draw3DSphere(VEC3F{x, height, 0}, 40, 12, colour, 0, 1));
  };
  const uint32_t red = MakeColorCode(255, 0, 0), green = MakeColorCode(0, 255, 0);
  const int drawable = CreateDrawableGraph(64, 64, 0);
  ASSERT_GE(drawable, 0);
  graphs.push_back(drawable);
  const int picture = MakeGraph(32, 32, [](int x, int y) { return 0xFF000000u | uint32_t(x * 8) << 8 | uint32_t(y * 8); });
  // With nothing in between, the calls after depth comes on are the clear and the draw alone.
  struct BETWEEN {
    const char *name;
    std::function<void()> run;
    bool callsChecked;
  } cases[] = {
      {"nothing", [] {}, true},
      {"a draw target Graph and back",
       [&] {
         ASSERT_EQ(0, SetDrawTargetGraph(drawable));
         ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
       },
       false},
      {"a filter", [&] { ASSERT_EQ(0, FilterGraph(picture, FILTER_KIND_GAUSS, 16, 300)); }, false},
  };
  LookDown();
  ASSERT_EQ(0, SetLightingEnable(0));
  ASSERT_EQ(0, SetDepthWrite3D(1));
  for (const BETWEEN &c : cases) {
    SCOPED_TRACE(c.name);
    // The nearer solid leaves its depth at the centre; then a frame drawn with depth off.
    ASSERT_EQ(0, SetDepthTest3D(1));
    sphere(0, 300, red);
    ASSERT_EQ(0, SetDepthTest3D(0));
    sphere(200, 0, red);
    FlushPendingDraws();
    ClearCallLog();
    Clear(0, 0, 0, 255);
    sphere(200, 0, red);
    Clear(0, 0, 0, 255);
    FlushPendingDraws();
    EXPECT_EQ(depthClears(), 0) << "no draw saw the depth";
    EXPECT_GE(CountCalls(kClear), 2);
    c.run();
    // A change of draw target sets the camera again.
    LookDown();
    // The farther solid at the centre is drawn when depth comes on.
    ClearCallLog();
    ASSERT_EQ(0, SetDepthTest3D(1));
    sphere(0, 0, green);
    const std::vector<Rgba> screen = Screen();
    const Rgba centre = screen[size_t(kScreenHeight / 2) * kScreenWidth + kScreenWidth / 2];
    EXPECT_LT(centre.r, 16) << Describe(centre);
    EXPECT_GT(centre.g, 200) << Describe(centre) << ": the farther solid was hidden by an old depth";
    if (c.callsChecked) {
      EXPECT_EQ(depthClears(), 1);
      const auto clear = std::find_if(CallLog().begin(), CallLog().end(), isDepthClear);
      const int clearAt = clear == CallLog().end() ? -1 : int(clear - CallLog().begin());
      EXPECT_GE(clearAt, 0);
      EXPECT_LT(clearAt, FirstCall(kDrawIndexedPrimitiveUP)) << "the depth is cleared before the draw that tests it";
    }
  }
  SetDepthTest3D(0);
  SetDepthWrite3D(0);
  SetLightingEnable(1);
}

}  // namespace
