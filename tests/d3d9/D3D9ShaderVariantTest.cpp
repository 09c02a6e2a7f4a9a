// The index parts of the Direct3D 9 3D and model shader choice, from the cached lights, lighting and
// fog and the front end's shadow maps. Expected values are worked out here by hand: the combination
// numbers count the non-increasing digit sequences before a sequence in lexicographic order, e.g.
// (3, 1, 0) of three light types is 11 (ten sequences start with 0-2 or are (3, 0, 0)), (2, 1, 0) of
// three classes is 5, and (3, 1, 0, 0, 0, 0) of six types is 29 (28 sequences of digits up to 2, then
// (3, 0, 0, 0, 0, 0)).

#include <gtest/gtest.h>

#include "D3D9TestSupport.h"
#include "QnGraphicsShadowMap.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"

using namespace frontendtest;

namespace {

class ShaderVariantD3D9 : public FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFailure()) return;
    ASSERT_NE(GraphicsSystem.ShadersAvailable, 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(0), 0);
    for (int slot = 0; slot < 6; ++slot) Graphics_D3D9_StateCache_SetLightEnable(slot, 0);
  }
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
    const GRAPHICS_D3D9_SHADERVARIANT &v = GraphicsD3D9ShaderVariant;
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

}  // namespace
