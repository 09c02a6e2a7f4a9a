// Shadow maps on the device: a box above a plane casts its shadow map's shadow; looking straight
// down, each plane pixel is shadowed exactly when the test's own ray from that point towards the
// light meets the box, and is lit otherwise (pixels where a neighbour's answer differs are left
// out), lit per vertex and per pixel; out of the slot the map casts nothing. A map with a blur
// parameter comes out of its drawing as the test's own separable Gaussian of the same map drawn sharp
// (the box's silhouette, a step in the sharp map, becomes a ramp); a blur that fails is logged, and
// the drawing ends all the same with the draw state put back.

#include "ShadowScene.h"

#include "QnGraphFilter.h"
#include "QnGraphics.h"
#include "LogFile.h"

#include <cstdio>
#include <string>

using namespace frontendtest;

namespace {

// The separable Gaussian over 8 pixels by its definition: weights exp(-l^2 / (2 s)) for l = 0..3 with
// s = strength / 100, normalised so the centre and both sides sum to 1; the weight of l >= 1 covers
// the pixel pair 2l - 1 and 2l on each side (half to each), and pixels beyond an edge repeat it.
inline std::vector<float> ReferenceBlur(const std::vector<float> &in, int w, int h, int strength) {
  const double s = strength / 100.0;
  double weight[4], sum = 0;
  for (int l = 0; l < 4; ++l) {
    weight[l] = std::exp(-double(l * l) / (2 * s));
    sum += l == 0 ? weight[l] : 2 * weight[l];
  }
  auto pass = [&](const std::vector<float> &src, bool horizontal) {
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        auto at = [&](int d) {
          const int xx = horizontal ? std::clamp(x + d, 0, w - 1) : x, yy = horizontal ? y : std::clamp(y + d, 0, h - 1);
          return double(src[size_t(yy) * w + xx]);
        };
        double v = weight[0] / sum * at(0);
        for (int l = 1; l < 4; ++l) v += weight[l] / sum * 0.5 * (at(-2 * l + 1) + at(-2 * l) + at(2 * l - 1) + at(2 * l));
        out[size_t(y) * w + x] = float(v);
      }
    }
    return out;
  };
  return pass(pass(in, true), false);
}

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

TEST_F(ShadowScene, BlurredMapIsTheGaussianOfTheSharpOne) {
  int w = 0, h = 0;
  const int sharpMap = MakeMap();
  ASSERT_GE(sharpMap, 0);
  const std::vector<float> sharp = ReadShadowMapDepth(sharpMap, &w, &h);
  ASSERT_EQ(sharp.size(), size_t(512 * 512)) << "the map's texture is a float format of its own size";
  DeleteAnyHandle(sharpMap);
  // The box's silhouette is a step in the sharp map: neighbours far apart in depth.
  int steps = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x + 1 < w; ++x) steps += std::fabs(sharp[size_t(y) * w + x + 1] - sharp[size_t(y) * w + x]) > 0.2f;
  }
  ASSERT_GT(steps, 40) << "the box must show in the map";

  for (int strength : {100, 400}) {
    SCOPED_TRACE(strength);
    const std::vector<float> want = ReferenceBlur(sharp, w, h, strength);
    const int map = MakeMap(strength);
    ASSERT_GE(map, 0);
    int bw = 0, bh = 0;
    const std::vector<float> got = ReadShadowMapDepth(map, &bw, &bh);
    DeleteAnyHandle(map);
    ASSERT_EQ(got.size(), want.size());
    int bad = 0, ramp = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      // The work image between the passes may be 16-bit float: a few steps of its precision.
      if (!(std::fabs(got[i] - want[i]) <= 0.004f) && ++bad <= 4) {
        ADD_FAILURE() << "texel " << i % w << "," << i / w << ": got " << got[i] << " want " << want[i] << " (sharp "
                      << sharp[i] << ")";
      }
      ramp += std::fabs(want[i] - sharp[i]) > 0.05f;
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(ramp, 2 * steps) << "the blur must widen the silhouette's edge into a ramp";
  }
}

TEST_F(ShadowScene, AFailedBlurIsLoggedAndTheDrawingEndsAllTheSame) {
  const int map = CreateShadowMap(64, 64);
  ASSERT_GE(map, 0);
  ASSERT_EQ(0, SetShadowMapBlurParam(map, 200));
  ASSERT_EQ(0, BeginShadowMapDraw(map));
  DrawBox(kBoxLow, kBoxHigh, MakeColorCode(255, 255, 255));
  // The filters cannot reach the map: the failure is logged, and the end answers 0, since the draw
  // state is put back whatever the blur does (-1 would say it was left as it was).
  Filter_SetShadowMapQuery([](int, FILTER_SHADOWMAP_INFO *) { return -1; });
  const size_t logMark = testlog::ReadLog().size();
  EXPECT_EQ(0, EndShadowMapDraw());
  const std::string logged = testlog::ReadLog();
  char line[96];
  std::snprintf(line, sizeof(line), "EndShadowMapDraw: シャドウマップ %x のぼかしに失敗しました", unsigned(map));
  EXPECT_NE(logged.find(line, logMark), std::string::npos) << "the failed blur is logged";
  // The drawing has ended all the same: the screen is the target again.
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.DrawingShadowMap, 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.DrawTargets[0], GRAPHICS_SCREEN_BACK);
  EXPECT_EQ(-1, EndShadowMapDraw());
  DeleteAnyHandle(map);
  // A new map puts its back end's query back.
  const int blurred = MakeMap(100);
  EXPECT_GE(blurred, 0);
  DeleteAnyHandle(blurred);
}

}  // namespace
