// Shadow maps on the device: a box above a plane casts its shadow map's shadow; looking straight
// down, each plane pixel is shadowed exactly when the test's own ray from that point towards the
// light meets the box, and is lit otherwise (pixels where a neighbour's answer differs are left
// out), lit per vertex and per pixel; out of the slot the map casts nothing.

#include "ShadowScene.h"

using namespace frontendtest;

namespace {

TEST_F(ShadowScene, BoxShadowFallsWhereTheRayCastSays) {
  const int map = MakeMap();
  ASSERT_GE(map, 0);
  ASSERT_EQ(0, SelectShadowMapSlot(0, map));
  for (bool perPixel : {false, true}) {
    if (!SetPerPixelLighting(perPixel)) continue;
    Clear(0, 0, 0, 255);
    DrawPlane(MakeColorCode(200, 200, 200));
    CheckPlane(perPixel ? "per pixel" : "per vertex");
  }
  // Out of the slot: no shadow at all.
  ASSERT_EQ(0, SelectShadowMapSlot(0, -1));
  Clear(0, 0, 0, 255);
  DrawPlane(MakeColorCode(200, 200, 200));
  const std::vector<Rgba> screen = Screen();
  double x, z;
  int shadowPixel = -1;
  for (int i = 0; i < kScreenWidth * kScreenHeight && shadowPixel < 0; ++i) {
    PixelToGround(i % kScreenWidth, i / kScreenWidth, &x, &z);
    if (std::fabs(x) < 100 && std::fabs(z) < 100 && (std::fabs(x) > 40 || std::fabs(z) > 40) && InShadow(x, z)) {
      shadowPixel = i;
    }
  }
  ASSERT_GE(shadowPixel, 0);
  EXPECT_GT(screen[size_t(shadowPixel)].r, To8(0.3) + 20) << "no slot, no shadow";
  DeleteAnyHandle(map);
}

}  // namespace
