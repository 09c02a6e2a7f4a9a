// The render-state cache: a state reaches the device only when it changes (counted on the device
// context itself), state objects are shared through caches indexed by description, the blend
// presets build (row 31 included), and the cache's bookkeeping edge cases.

#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "D3D11TestSupport.h"

using namespace d3d11test;

namespace {

class D3D11StateCache : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartBackEnd());
    Graphics_D3D11_StateCache_Setup();
    InstallCallCounter(g_DirectXAPI.Context);
    ResetCallCounts();
  }
  void TearDown() override {
    RemoveCallCounter(g_DirectXAPI.Context);
    Graphics_D3D11_StateCache_Setup();
  }
};

TEST_F(D3D11StateCache, AStateReachesTheDeviceOnlyWhenItChanges) {
  struct Step {
    const char *what;
    void (*change)();
    ContextCall call;
  } steps[] = {
      {"blend mode", [] { Graphics_D3D11_StateCache_SetBlendDesc(1, nullptr, 0); }, kOMSetBlendState},
      {"depth test", [] { Graphics_D3D11_StateCache_SetDepthEnable(1); }, kOMSetDepthStencilState},
      {"cull mode", [] { Graphics_D3D11_StateCache_SetCullMode(1); }, kRSSetState},
      {"draw mode", [] { Graphics_D3D11_StateCache_SetDrawMode(1); }, kPSSetSamplers},
      {"address mode", [] { Graphics_D3D11_StateCache_SetSamplerAddress(D3D11_TEXTURE_ADDRESS_WRAP, 2); }, kPSSetSamplers},
  };
  for (const Step &step : steps) {
    ResetCallCounts();
    step.change();
    Graphics_D3D11_StateCache_ApplyDirty();
    EXPECT_EQ(CallCount(step.call), 1) << step.what << ": first change";
    // The same value again, any number of times: nothing reaches the device.
    ResetCallCounts();
    for (int i = 0; i < 3; ++i) {
      step.change();
      Graphics_D3D11_StateCache_ApplyDirty();
    }
    EXPECT_EQ(TotalCallCount(), 0) << step.what << ": unchanged value";
  }
  // Pipeline objects: the same shader, layout or topology twice costs one call.
  ResetCallCounts();
  for (int i = 0; i < 2; ++i) {
    Graphics_D3D11_StateCache_SetPixelShader(g_GraphicsD3D11.UntexturedPS[3], 1);
    Graphics_D3D11_StateCache_SetVertexShader(g_GraphicsD3D11.BaseVS[0], 1);
    Graphics_D3D11_StateCache_SetInputLayout(g_GraphicsD3D11.BaseInputLayout[0]);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
  }
  EXPECT_EQ(CallCount(kPSSetShader), 1);
  EXPECT_EQ(CallCount(kVSSetShader), 1);
  EXPECT_EQ(CallCount(kIASetInputLayout), 1);
  EXPECT_EQ(CallCount(kIASetPrimitiveTopology), 1);
}

TEST_F(D3D11StateCache, SetUpGivesUnsetAddressModesClamp) {
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  settings.TexAddressU[2] = 0;
  settings.TexAddressV[2] = D3D11_TEXTURE_ADDRESS_WRAP;
  Graphics_D3D11_StateCache_Setup();
  EXPECT_EQ(settings.TexAddressU[2], D3D11_TEXTURE_ADDRESS_CLAMP);
  EXPECT_EQ(settings.TexAddressV[2], D3D11_TEXTURE_ADDRESS_WRAP);
  for (const D3D11_SAMPLER_DESC &d : g_GraphicsD3D11StateCache.SamplerDesc) EXPECT_EQ(d.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
  settings.TexAddressV[2] = 0;
}

TEST_F(D3D11StateCache, ForcedPassesResendEverything) {
  Graphics_D3D11_StateCache_RefreshAll();
  EXPECT_GE(CallCount(kOMSetBlendState), 1);
  EXPECT_GE(CallCount(kOMSetDepthStencilState), 1);
  EXPECT_GE(CallCount(kRSSetState), 1);
  EXPECT_GE(CallCount(kPSSetSamplers), 1);
  EXPECT_GE(CallCount(kOMSetRenderTargets), 1);
}

TEST_F(D3D11StateCache, ChangedSamplersAreSentAsOneRun) {
  for (int slot = 3; slot <= 6; ++slot) Graphics_D3D11_StateCache_SetSamplerFilter(0x15, slot);
  Graphics_D3D11_StateCache_SetSamplerFilter(0x15, 9);
  Graphics_D3D11_StateCache_ApplyDirty();
  // Slots 3-6 in one call, slot 9 in another.
  EXPECT_EQ(CallCount(kPSSetSamplers), 2);
}

TEST_F(D3D11StateCache, ShaderResourcesAreResentAsOneSpan) {
  ID3D11ShaderResourceView *views[4] = {};
  Graphics_D3D11_StateCache_SetPSResources(0, 4, views);
  ResetCallCounts();
  EXPECT_EQ(Graphics_D3D11_StateCache_SetPSResources(0, 4, views), 0);
  EXPECT_EQ(CallCount(kPSSetShaderResources), 0);
  // Slots 1 and 3 change: one call covering 1 to 3.
  ID3D11ShaderResourceView *view = g_GraphicsD3D11.OutputWindows[0].BackBufferSRV;
  ID3D11ShaderResourceView *changed[4] = {nullptr, view, nullptr, view};
  EXPECT_EQ(Graphics_D3D11_StateCache_SetPSResources(0, 4, changed), 0);
  EXPECT_EQ(CallCount(kPSSetShaderResources), 1);
  ID3D11ShaderResourceView *none[4] = {};
  Graphics_D3D11_StateCache_SetPSResources(0, 4, none);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetPSResources(126, 4, none), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetPSResources(-1, 2, none), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetPSResources(2, -1, none), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetPSResources(INT_MAX, 2, none), -1);
}

TEST_F(D3D11StateCache, StateObjectsAreSharedByDescription) {
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  // Linear filter, clamp on all three, anisotropy 16: 3 * (3 + 6 * (3 + 6 * (3 + 6 * 7))) + 2.
  Graphics_D3D11_StateCache_SetSamplerFilter(0x15, 0);
  Graphics_D3D11_StateCache_ApplyDirty();
  EXPECT_NE(c.SamplerStateCache[4925], nullptr);
  EXPECT_EQ(c.SamplerState[0], c.SamplerStateCache[4925]);
  EXPECT_EQ(c.SamplerStateOwned[0], 0);
  // Anisotropy 4 is not cacheable: a private object.
  Graphics_D3D11_StateCache_SetMaxAnisotropy(4, 1);
  Graphics_D3D11_StateCache_ApplyDirty();
  EXPECT_EQ(c.SamplerStateOwned[1], 1);
  // Solid, cull back, depth clip, multisample: 3 * 4 + 3 * 16 + 2 + 1.
  Graphics_D3D11_StateCache_SetCullMode(1);
  Graphics_D3D11_StateCache_ApplyDirty();
  EXPECT_EQ(c.RasterizerState, c.RasterizerStateCache[63]);
  // Depth on, write on, less-equal: 4 + 18 + 9.
  Graphics_D3D11_StateCache_SetDepthEnable(1);
  Graphics_D3D11_StateCache_SetDepthWrite(1);
  Graphics_D3D11_StateCache_ApplyDirty();
  EXPECT_EQ(c.DepthStencilState, c.DepthStencilStateCache[31]);
  // Modes 2 and 5 have equal rows but their own entries (the device may hand both the same object).
  Graphics_D3D11_StateCache_SetBlendDesc(2, nullptr, 0);
  Graphics_D3D11_StateCache_ApplyDirty();
  Graphics_D3D11_StateCache_SetBlendDesc(5, nullptr, 0);
  Graphics_D3D11_StateCache_ApplyDirty();
  EXPECT_NE(c.BlendStateCache[4], nullptr);
  EXPECT_NE(c.BlendStateCache[10], nullptr);
  // Keeping the destination alpha: preset 1 at index 3 with alpha factors zero, one, add.
  Graphics_D3D11_StateCache_SetBlendDesc(1, nullptr, 1);
  Graphics_D3D11_StateCache_ApplyDirty();
  ASSERT_NE(c.BlendStateCache[3], nullptr);
  D3D11_BLEND_DESC desc;
  c.BlendStateCache[3]->GetDesc(&desc);
  for (const D3D11_RENDER_TARGET_BLEND_DESC &t : desc.RenderTarget) {
    EXPECT_EQ(t.SrcBlend, D3D11_BLEND_SRC_ALPHA);
    EXPECT_EQ(t.SrcBlendAlpha, D3D11_BLEND_ZERO);
    EXPECT_EQ(t.DestBlendAlpha, D3D11_BLEND_ONE);
    EXPECT_EQ(t.BlendOpAlpha, D3D11_BLEND_OP_ADD);
  }
}

TEST_F(D3D11StateCache, EveryBlendPresetBuilds) {
  for (int mode = 0; mode < D3D11_BLEND_MODE_CUSTOM; ++mode) {
    ASSERT_EQ(Graphics_D3D11_StateCache_SetBlendDesc(mode, nullptr, 0), 0);
    EXPECT_EQ(Graphics_D3D11_StateCache_ApplyBlendState(), 0) << "mode " << mode;
    EXPECT_EQ(g_GraphicsD3D11StateCache.BlendState, g_GraphicsD3D11StateCache.BlendStateCache[mode * 2]) << mode;
  }
  // Row 31 blends its alpha with inverse source alpha, which the device accepts.
  D3D11_BLEND_DESC desc;
  g_GraphicsD3D11StateCache.BlendStateCache[62]->GetDesc(&desc);
  EXPECT_EQ(desc.RenderTarget[0].SrcBlendAlpha, D3D11_BLEND_INV_SRC_ALPHA);
  EXPECT_EQ(desc.RenderTarget[0].DestBlendAlpha, D3D11_BLEND_INV_SRC_ALPHA);
  EXPECT_EQ(desc.RenderTarget[0].DestBlend, D3D11_BLEND_INV_SRC_COLOR);
  // Custom factors build a private object; out-of-range modes and codes are refused.
  const int32_t custom[7] = {1, 4, 5, 0, 1, 0, 0};
  ASSERT_EQ(Graphics_D3D11_StateCache_SetBlendDesc(D3D11_BLEND_MODE_CUSTOM, custom, 0), 0);
  EXPECT_EQ(Graphics_D3D11_StateCache_ApplyBlendState(), 0);
  EXPECT_EQ(g_GraphicsD3D11StateCache.BlendStateOwned, 1);
  const int32_t bad[7] = {1, 11, 0, 0, 0, 0, 0};
  EXPECT_EQ(Graphics_D3D11_StateCache_SetBlendDesc(D3D11_BLEND_MODE_CUSTOM, bad, 0), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetBlendDesc(33, nullptr, 0), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetBlendDesc(-2, nullptr, 0), -1);
}

// Each preset's object carries its row on all eight targets (the rows typed here as the presets define
// them, row 31 with the alpha factors the device takes); keeping the destination alpha replaces only the alpha
// columns. Mode 32 with every custom code 0 is a private object with blending off (the device may hand
// out one object for equal descriptions, so only the owned flag tells it from a cache entry).
TEST_F(D3D11StateCache, BlendPresetsCarryTheirRowOnEveryTarget) {
  // Enable, source, destination, operation, source alpha, destination alpha, alpha operation.
  static const int kStateCacheRows[32][7] = {
      {0, 2, 1, 1, 2, 1, 1},  {1, 5, 6, 1, 5, 6, 1}, {1, 5, 2, 1, 5, 2, 1}, {1, 10, 1, 1, 8, 1, 1},
      {1, 1, 3, 1, 1, 5, 1},  {1, 5, 2, 1, 5, 2, 1}, {0, 2, 1, 1, 2, 1, 1}, {0, 2, 1, 1, 2, 1, 1},
      {1, 1, 2, 1, 1, 2, 1},  {1, 10, 1, 1, 8, 1, 1}, {1, 5, 6, 1, 5, 6, 1}, {1, 1, 3, 1, 1, 5, 1},
      {1, 5, 6, 1, 5, 6, 1},  {1, 5, 2, 1, 5, 2, 1}, {1, 2, 1, 1, 2, 1, 1}, {1, 2, 6, 1, 2, 6, 1},
      {1, 5, 2, 3, 5, 2, 3},  {1, 2, 6, 1, 2, 6, 1}, {1, 2, 2, 1, 2, 2, 1}, {1, 2, 2, 3, 2, 2, 3},
      {1, 2, 6, 1, 2, 6, 1},  {1, 2, 6, 1, 2, 6, 1}, {1, 2, 2, 1, 2, 2, 1}, {1, 1, 1, 1, 1, 1, 1},
      {1, 2, 6, 1, 2, 6, 1},  {1, 2, 2, 1, 1, 2, 1}, {1, 9, 6, 1, 1, 2, 1}, {1, 1, 4, 1, 1, 6, 1},
      {1, 5, 6, 1, 2, 6, 1},  {1, 5, 2, 1, 2, 2, 1}, {1, 9, 6, 1, 6, 6, 1}, {1, 2, 4, 1, 6, 6, 1},
  };
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  for (int keep = 0; keep <= 1; ++keep) {
    for (int mode = 0; mode < 32; ++mode) {
      ASSERT_EQ(Graphics_D3D11_StateCache_SetBlendDesc(mode, nullptr, keep), 0);
      ASSERT_EQ(Graphics_D3D11_StateCache_ApplyBlendState(), 0) << mode << " " << keep;
      ASSERT_EQ(c.BlendState, c.BlendStateCache[mode * 2 + keep]) << mode << " " << keep;
      EXPECT_EQ(c.BlendStateOwned, 0);
      D3D11_BLEND_DESC desc;
      c.BlendState->GetDesc(&desc);
      EXPECT_FALSE(desc.AlphaToCoverageEnable);
      EXPECT_FALSE(desc.IndependentBlendEnable);
      const int *r = kStateCacheRows[mode];
      const int alpha[3] = {keep ? 1 : r[4], keep ? 2 : r[5], keep ? 1 : r[6]};
      for (const D3D11_RENDER_TARGET_BLEND_DESC &t : desc.RenderTarget) {
        const int got[8] = {t.BlendEnable ? 1 : 0,        int(t.SrcBlend),       int(t.DestBlend),
                            int(t.BlendOp),              int(t.SrcBlendAlpha),  int(t.DestBlendAlpha),
                            int(t.BlendOpAlpha),         int(t.RenderTargetWriteMask)};
        // The device reports a target that does not blend with one, zero, add whatever it was given.
        const int want[8] = {r[0],     r[0] ? r[1] : 2,     r[0] ? r[2] : 1,     r[0] ? r[3] : 1,
                             r[0] ? alpha[0] : 2, r[0] ? alpha[1] : 1, r[0] ? alpha[2] : 1, 15};
        EXPECT_EQ(std::vector<int>(got, got + 8), std::vector<int>(want, want + 8))
            << "mode " << mode << " keep " << keep;
      }
    }
  }
  const int32_t off[7] = {};
  ASSERT_EQ(Graphics_D3D11_StateCache_SetBlendDesc(D3D11_BLEND_MODE_CUSTOM, off, 0), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_ApplyBlendState(), 0);
  EXPECT_EQ(c.BlendStateOwned, 1);
  D3D11_BLEND_DESC desc;
  c.BlendState->GetDesc(&desc);
  for (const D3D11_RENDER_TARGET_BLEND_DESC &t : desc.RenderTarget) {
    EXPECT_FALSE(t.BlendEnable);
    EXPECT_EQ(t.RenderTargetWriteMask, 0xF);
  }
}

// After one sampler's anisotropy changed the cache holds -1 for all of them; a restore re-applies the
// value it holds through the setter, which clamps -1 to 1.
TEST_F(D3D11StateCache, RestoreReappliesTheAnisotropyItHolds) {
  struct Case {
    int all, oneSlot, expected;
  } cases[] = {{8, 0, 8}, {16, 4, 1}, {2, 16, 1}};
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  for (const Case &k : cases) {
    Graphics_D3D11_StateCache_SetMaxAnisotropy(k.all, -1);
    if (k.oneSlot != 0) Graphics_D3D11_StateCache_SetMaxAnisotropy(k.oneSlot, 3);
    Graphics_D3D11_StateCache_Restore();
    EXPECT_EQ(c.MaxAnisotropy, k.expected) << k.all << " " << k.oneSlot;
    for (const D3D11_SAMPLER_DESC &d : c.SamplerDesc) EXPECT_EQ(int(d.MaxAnisotropy), k.expected) << k.all << " " << k.oneSlot;
  }
}

TEST_F(D3D11StateCache, LightSlotsTrackTheHighestEnabled) {
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  Graphics_D3D11_StateCache_SetLightEnable(0, 1);
  Graphics_D3D11_StateCache_SetLightEnable(2, 1);
  Graphics_D3D11_StateCache_SetLightEnable(4, 1);
  EXPECT_EQ(c.LightMaxIndex, 4);
  Graphics_D3D11_StateCache_SetLightEnable(4, 0);
  EXPECT_EQ(c.LightMaxIndex, 2);
  Graphics_D3D11_StateCache_SetLightEnable(2, 0);
  Graphics_D3D11_StateCache_SetLightEnable(0, 0);
  EXPECT_EQ(c.LightMaxIndex, 0);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetLightEnable(6, 1), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_SetLightEnable(-1, 1), -1);
  D3D11_LIGHT_PARAM any = {};
  for (int slot : {-1, 6, INT_MIN}) EXPECT_EQ(Graphics_D3D11_StateCache_SetLight(slot, &any), -1) << slot;
  // A spot light with theta = phi: the cone factor is the large constant, not a division by zero.
  D3D11_LIGHT_PARAM spot = {};
  spot.Type = 2;
  spot.Theta = spot.Phi = 0.5f;
  spot.Range = 3.0f;
  ASSERT_EQ(Graphics_D3D11_StateCache_SetLight(1, &spot), 0);
  const uint8_t *base = g_GraphicsD3D11.EngineBuffers[D3D11_CB_BASE]->Data + D3D11_CB_BASE_LIGHT_STRIDE;
  float factor, rangeSquared;
  std::memcpy(&factor, base + 76, 4);
  std::memcpy(&rangeSquared, base + 28, 4);
  EXPECT_EQ(factor, 100000.0f);
  EXPECT_EQ(rangeSquared, 9.0f);
}

TEST_F(D3D11StateCache, ViewportChangesIgnoreTheDepthRange) {
  D3D11_VIEWPORT v = g_GraphicsD3D11StateCache.Viewport;
  v.MinDepth = 0.25f;
  Graphics_D3D11_StateCache_SetViewport(&v);
  EXPECT_EQ(CallCount(kRSSetViewports), 0);
  v.Width = 100.0f;
  Graphics_D3D11_StateCache_SetViewport(&v);
  EXPECT_EQ(CallCount(kRSSetViewports), 1);
}

// The engine's constant buffers go to the device once per draw when their bytes changed, through
// discarding maps (Wine's UpdateSubresource waits for the device when draws still read the buffer);
// writing the bytes a buffer holds already leaves it clean.
TEST_F(D3D11StateCache, ConstantBuffersUploadOncePerDrawWhenDirty) {
  Graphics_D3D11_StateCache_SetAlphaTestRef(10);
  Graphics_D3D11_StateCache_SetAlphaTestCompare(7);
  Graphics_D3D11_StateCache_SetFogColor(0x102030);
  Graphics_D3D11_StateCache_ApplyDirty();
  EXPECT_EQ(CallCount(kMapDiscard), 2);  // pixel and base buffers, once each
  EXPECT_EQ(CallCount(kUpdateSubresource), 0);
  ResetCallCounts();
  Graphics_D3D11_StateCache_ApplyDirty();
  EXPECT_EQ(CallCount(kMapDiscard), 0);
  const uint8_t *base = g_GraphicsD3D11.EngineBuffers[D3D11_CB_BASE]->Data;
  float fogColour[4];
  std::memcpy(fogColour, base + D3D11_CB_BASE_FOG_COLOR, sizeof(fogColour));
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_BASE, D3D11_CB_BASE_FOG_COLOR, fogColour, int(sizeof(fogColour)));
  EXPECT_EQ(g_GraphicsD3D11.EngineBuffers[D3D11_CB_BASE]->Dirty, 0);
  fogColour[0] += 0.5f;
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_BASE, D3D11_CB_BASE_FOG_COLOR, fogColour, int(sizeof(fogColour)));
  EXPECT_EQ(g_GraphicsD3D11.EngineBuffers[D3D11_CB_BASE]->Dirty, 1);
  Graphics_D3D11_StateCache_ApplyDirty();
  EXPECT_EQ(CallCount(kMapDiscard), 1);
  const uint8_t *pixel = g_GraphicsD3D11.EngineBuffers[D3D11_CB_PIXEL]->Data;
  float ref;
  int32_t compare;
  std::memcpy(&ref, pixel + D3D11_CB_PIXEL_ALPHA_REF, 4);
  std::memcpy(&compare, pixel + D3D11_CB_PIXEL_ALPHA_COMPARE, 4);
  EXPECT_FLOAT_EQ(ref, 10.0f / 255.0f);
  EXPECT_EQ(compare, 7);
}

// An upload the device refuses (here a buffer that takes no mapping stands in for the record's own)
// says so and leaves the record dirty: the next draw sends the bytes again, and then the device holds
// the CPU copy.
TEST_F(D3D11StateCache, AFailedConstantUploadIsSentAgainAtTheNextOne) {
  GRAPHICS_D3D11_CONSTBUFFER *record = Graphics_D3D11_ConstBuffer_Create(32, 0);
  ASSERT_NE(record, nullptr);
  ID3D11Buffer *own = record->Buffer;
  const D3D11_BUFFER_DESC fixed = {32, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ID3D11Buffer *unmappable = nullptr;
  ASSERT_EQ(g_DirectXAPI.Device->CreateBuffer(&fixed, nullptr, &unmappable), S_OK);
  float values[8];
  for (int i = 0; i < 8; ++i) values[i] = 1.5f * float(i) - 2.0f;
  std::memcpy(record->Data, values, sizeof(values));
  record->Dirty = 1;
  record->Buffer = unmappable;
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Upload(record), -1);
  EXPECT_EQ(record->Dirty, 1);
  record->Buffer = own;
  unmappable->Release();
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Upload(record), 0);
  EXPECT_EQ(record->Dirty, 0);
  // The device's bytes, through a staging copy.
  const D3D11_BUFFER_DESC stagingDesc = {32, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  ID3D11Buffer *staging = nullptr;
  ASSERT_EQ(g_DirectXAPI.Device->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
  g_DirectXAPI.Context->CopyResource(staging, own);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  ASSERT_EQ(g_DirectXAPI.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  float held[8];
  std::memcpy(held, mapped.pData, sizeof(held));
  g_DirectXAPI.Context->Unmap(staging, 0);
  staging->Release();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(held[i], 1.5f * float(i) - 2.0f) << "float " << i;
  Graphics_D3D11_ConstBuffer_Delete(record);
}

}  // namespace
