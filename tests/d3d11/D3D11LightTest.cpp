// Lights on the Direct3D 11 device: the first lit draw puts the enabled lights into the base constant
// buffer's light slots, directional first, as many as the device has slots; a light switched off or
// deleted moves the others down; the lighting switch reaches the cache; and after the device is made
// again the next lit draw brings every light back into the new buffers. The expected constants are
// derived from the lights' own parameters (with the identity view, positions and directions stay as
// given).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "D3D11FrontEnd.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsWin.h"

using namespace d3d11test;

namespace {

struct SLOT_CONSTANTS {
  int32_t Type;
  float Position[3], RangeSquared, Direction[3], Falloff, Diffuse[3], CosHalfPhi, Specular[3];
  float Attenuation[3];
};

SLOT_CONSTANTS Slot(int slot) {
  const uint8_t *base = g_GraphicsD3D11.EngineBuffers[D3D11_CB_BASE]->Data + slot * D3D11_CB_BASE_LIGHT_STRIDE;
  SLOT_CONSTANTS c;
  std::memcpy(&c.Type, base, 4);
  std::memcpy(c.Position, base + 16, 12);
  std::memcpy(&c.RangeSquared, base + 28, 4);
  std::memcpy(c.Direction, base + 32, 12);
  std::memcpy(&c.Falloff, base + 44, 4);
  std::memcpy(c.Diffuse, base + 48, 12);
  std::memcpy(&c.CosHalfPhi, base + 60, 4);
  std::memcpy(c.Specular, base + 64, 12);
  std::memcpy(c.Attenuation, base + 96, 12);
  return c;
}

std::vector<int> EnabledSlots() {
  const GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  return std::vector<int>(c.LightEnable, c.LightEnable + D3D11_LIGHT_SLOTS);
}

// The preparation of a lit 3D primitive (the standard 3D shaders that would draw it are not in the
// packs yet, so the draw itself stops after it).
void DrawLit() {
  ASSERT_EQ(Graphics_D3D11_Prepare3DPrimitive(D3D11_PREP_LIGHTING | D3D11_PREP_SPECULAR, nullptr, 0, 0), 0);
  FlushPendingDraws();
}

// A light of the given kind with a diffuse red that names it in the constants.
int MakeLight(int kind, float red) {
  const int light = kind == LIGHT_KIND_DIRECTIONAL ? CreateDirectionalLight(VEC3F{0, 0, 1}) : Graphics_Light_Create();
  EXPECT_GE(light, 0);
  Graphics_Light_GetData(light)->Param.Kind = kind;
  EXPECT_EQ(SetLightHandleDiffuseColor(light, COLOR_RGBAF{red, 0.5f, 0.25f, 1}), 0);
  return light;
}

// The slot types and the diffuse reds that name the lights in them.
void ExpectSlots(const std::vector<int> &types, const std::vector<float> &reds, int first = 0) {
  for (size_t i = 0; i < types.size(); ++i) {
    const int slot = first + int(i);
    SCOPED_TRACE(slot);
    const SLOT_CONSTANTS c = Slot(slot);
    EXPECT_EQ(c.Type, types[i]);
    EXPECT_EQ(c.Diffuse[0], reds[i]);
    EXPECT_EQ(c.Diffuse[1], 0.5f);
    EXPECT_EQ(c.Diffuse[2], 0.25f);
  }
}

class D3D11Light : public FrontEnd {
 protected:
  bool SharesFrontEnd() const override {
    return !CaseIsOneOf({"TheDefaultLightFillsSlotZeroAtTheFirstLitDraw", "LightsComeBackAfterTheDeviceIsMadeAgain"});
  }
  void SetUp() override {
    FrontEnd::SetUp();
    // Lights are kept in view space: with the identity view their constants are their own values.
    MAT4F identity;
    Mat4F_SetIdentity(&identity);
    ASSERT_EQ(SetViewTransform(&identity), 0);
  }
};

TEST_F(D3D11Light, TheDefaultLightFillsSlotZeroAtTheFirstLitDraw) {
  EXPECT_EQ(g_GraphicsSystem.LightsChanged, 1);
  DrawLit();
  EXPECT_EQ(g_GraphicsSystem.LightsChanged, 0);
  EXPECT_EQ(g_GraphicsD3D11StateCache.LightingEnable, 1);
  EXPECT_EQ(EnabledSlots(), (std::vector<int>{1, 0, 0, 0, 0, 0}));
  const SLOT_CONSTANTS c = Slot(0);
  const float third = float(1.0 / std::sqrt(3.0));
  EXPECT_EQ(c.Type, 3);
  EXPECT_FLOAT_EQ(c.Direction[0], third);
  EXPECT_FLOAT_EQ(c.Direction[1], -third);
  EXPECT_FLOAT_EQ(c.Direction[2], third);
  EXPECT_EQ(c.RangeSquared, 4000000.0f);
  EXPECT_EQ(c.Falloff, 1.0f);
  EXPECT_EQ((std::vector<float>(c.Diffuse, c.Diffuse + 3)), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ((std::vector<float>(c.Specular, c.Specular + 3)), (std::vector<float>{1, 1, 1}));
  EXPECT_FLOAT_EQ(c.CosHalfPhi, float(std::cos(1.0)));
  EXPECT_EQ((std::vector<float>(c.Attenuation, c.Attenuation + 3)), (std::vector<float>{0.1f, 0, 0}));

  // The lighting switch off keeps lit draws unlit; back on lights them again.
  ASSERT_EQ(SetLightingEnable(0), 0);
  DrawLit();
  EXPECT_EQ(g_GraphicsD3D11StateCache.LightingEnable, 0);
  ASSERT_EQ(SetLightingEnable(1), 0);
  DrawLit();
  EXPECT_EQ(g_GraphicsD3D11StateCache.LightingEnable, 1);
}

// Eight lights for six slots: the directional ones first in table order, then the spot light; the
// point lights find no slot until others go.
TEST_F(D3D11Light, LightsArePackedDirectionalFirstIntoTheSixSlots) {
  ASSERT_EQ(SetDefaultLightEnable(0), 0);
  const int a = MakeLight(LIGHT_KIND_DIRECTIONAL, 0.1f);
  const int point1 = MakeLight(LIGHT_KIND_POINT, 0.2f);
  Graphics_Light_GetData(point1)->Param.Position = VEC3F{1, 2, 3};
  const int b = MakeLight(LIGHT_KIND_DIRECTIONAL, 0.3f);
  const int spot = MakeLight(LIGHT_KIND_SPOT, 0.4f);
  const int c = MakeLight(LIGHT_KIND_DIRECTIONAL, 0.5f);
  const int d = MakeLight(LIGHT_KIND_DIRECTIONAL, 0.6f);
  const int point2 = MakeLight(LIGHT_KIND_POINT, 0.7f);
  const int e = MakeLight(LIGHT_KIND_DIRECTIONAL, 0.8f);
  DrawLit();
  EXPECT_EQ(EnabledSlots(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
  ExpectSlots({3, 3, 3, 3, 3, 2}, {0.1f, 0.3f, 0.5f, 0.6f, 0.8f, 0.4f});

  // One directional light off: the rest move down and the first point light gets the last slot.
  ASSERT_EQ(SetLightHandleEnable(b, 0), 0);
  DrawLit();
  EXPECT_EQ(EnabledSlots(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
  ExpectSlots({3, 3, 3, 3, 2, 1}, {0.1f, 0.5f, 0.6f, 0.8f, 0.4f, 0.2f});
  const SLOT_CONSTANTS last = Slot(5);
  EXPECT_EQ((std::vector<float>(last.Position, last.Position + 3)), (std::vector<float>{1, 2, 3}));

  // Down to two lights: the slots above them are switched off.
  for (int light : {b, spot, c, d, e}) ASSERT_EQ(DestroyLight(light), 0);
  DrawLit();
  EXPECT_EQ(EnabledSlots(), (std::vector<int>{1, 1, 1, 0, 0, 0}));
  ExpectSlots({3, 1, 1}, {0.1f, 0.2f, 0.7f});
  EXPECT_EQ(DestroyLight(a), 0);
  EXPECT_EQ(DestroyLight(point2), 0);
  DrawLit();
  EXPECT_EQ(EnabledSlots(), (std::vector<int>{1, 0, 0, 0, 0, 0}));
  ExpectSlots({1}, {0.2f});
}

// A lost device takes its light constants with it; the first lit draw on the new one sends every
// light again, although none of them changed.
TEST_F(D3D11Light, LightsComeBackAfterTheDeviceIsMadeAgain) {
  const int light = MakeLight(LIGHT_KIND_DIRECTIONAL, 0.75f);
  DrawLit();
  ExpectSlots({3}, {0.75f}, 1);
  ASSERT_EQ(FlipScreen(), 0);
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  ASSERT_EQ(FlipScreen(), 0);
  DrawLit();
  EXPECT_EQ(EnabledSlots(), (std::vector<int>{1, 1, 0, 0, 0, 0}));
  const SLOT_CONSTANTS first = Slot(0);
  EXPECT_EQ(first.Type, 3);
  EXPECT_EQ((std::vector<float>(first.Diffuse, first.Diffuse + 3)), (std::vector<float>{1, 1, 1}));
  ExpectSlots({3}, {0.75f}, 1);
  const SLOT_CONSTANTS second = Slot(1);
  EXPECT_EQ((std::vector<float>(second.Direction, second.Direction + 3)), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(DestroyLight(light), 0);
}

}  // namespace
