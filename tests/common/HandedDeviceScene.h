// What a caller who draws on the device the library hands out sees, on either hardware back end: the
// library's draws and clears made before the caller's own device call reach the device before it,
// whether the call goes through the handed-out object or, after FlushPendingDraws, past it; and lit
// solids drawn in a row with no caller call between them still go out joined. Each back end's suite
// gives the raw draw (a one-colour quad through its own interface, with its own shaders and buffers).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FrontEndTest.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"

namespace handedtest {

using namespace frontendtest;

// A quad over the pixels [x0, x1) x [y0, y1) in one colour, at depth z (0 near, 1 far), tested
// against the depth buffer (less) and written into it, or drawn over whatever is there.
struct RAW_QUAD {
  int x0, y0, x1, y1;
  float z;
  bool depthTest;
  Rgba colour;
};
// Draws the quad through the device object given (the handed-out one, or the real one behind it).
using RawDraw = std::function<void(void *device, const RAW_QUAD &quad)>;

constexpr Rgba kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 255};
// The caller's quad: the middle of the screen.
constexpr RAW_QUAD kMiddle = {kScreenWidth / 2 - 20, kScreenHeight / 2 - 20, kScreenWidth / 2 + 20, kScreenHeight / 2 + 20,
                              0.5f, false, kGreen};

class HandedScene : public FrontEnd {
 protected:
  // Looking down on the ground; unlit, so that a solid shows its diffuse colour.
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFailure()) return;
    LookDown(500);
    ASSERT_EQ(0, SetLightingEnable(0));
  }
  // The lighting switch outlives the library's shut-down: the cases after these find it on.
  void TearDown() override {
    SetLightingEnable(1);
    FrontEnd::TearDown();
  }

  // A sphere under the middle of the screen, its top 240 units from the camera (depth 0.24).
  static void Sphere(float x = 0, uint32_t colour = MakeColorCode(255, 0, 0)) {
    ASSERT_EQ(0, Draw3DSphere(VEC3F{x, 200, 0}, 40, 12, colour, 0, 1));
  }

  // Two red spheres and a blue one over them, drawn in a row (the library joins them) after the
  // device was handed out, then the caller's quad.
  void SpheresThenQuad(void *device, const RawDraw &raw, bool flushFirst) {
    ASSERT_EQ(0, SetDepthTest3D(0));
    Clear(0, 0, 0, 255);
    Sphere(-10);
    Sphere(0);
    Sphere(10, MakeColorCode(0, 0, 255));
    if (flushFirst) {
      ASSERT_EQ(0, FlushPendingDraws());
    }
    raw(device, kMiddle);
    // As a caller does after drawing on the device itself: the library's state is set again.
    ASSERT_EQ(0, Graphics_Hardware_RefreshDeviceState());
  }

  // The quad's colour in the middle; around it the blue sphere, and beyond the blue one the red ones
  // (pixels near a sphere's outline, which the tessellation moves, are left out).
  void ExpectQuadOverSpheres(const char *what) {
    const std::vector<Rgba> screen = Screen();
    ASSERT_EQ(screen.size(), size_t(kScreenWidth * kScreenHeight));
    const RAW_QUAD &q = kMiddle;
    auto inside = [](double x, double y, double centre, double radius) {
      return (x - centre) * (x - centre) + y * y < radius * radius;
    };
    int compared = 0, wrong = 0;
    for (int y = kScreenHeight / 2 - 30; y < kScreenHeight / 2 + 30; ++y) {
      for (int x = kScreenWidth / 2 - 60; x < kScreenWidth / 2 + 60; ++x) {
        const double wx = x + 0.5 - kScreenWidth / 2, wy = y + 0.5 - kScreenHeight / 2;
        Rgba want;
        if (x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1) {
          want = kGreen;
        } else if (inside(wx, wy, 10, 34)) {
          want = kBlue;
        } else if (!inside(wx, wy, 10, 46) && (inside(wx, wy, -10, 34) || inside(wx, wy, 0, 34))) {
          want = kRed;
        } else {
          continue;
        }
        ++compared;
        const Rgba got = screen[size_t(y) * kScreenWidth + x];
        if (!Near(got, want, 0) && ++wrong <= 4) {
          ADD_FAILURE() << what << " at " << x << "," << y << ": got " << Describe(got) << " want " << Describe(want);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << what << ": " << wrong << " of " << compared << " pixels";
    EXPECT_GT(compared, 3000);
  }

  // A frame with depth that leaves the sphere's depth in the buffer, then a clear with depth off (the
  // whole draw screen, colour and depth), then the caller's quad at depth 0.5 tested against depth:
  // the cleared buffer lets it through where the sphere was.
  void ClearThenDepthTestedQuad(void *device, const RawDraw &raw, bool flushFirst) {
    ASSERT_EQ(0, SetDepthTest3D(1));
    ASSERT_EQ(0, SetDepthWrite3D(1));
    Clear(0, 0, 0, 255);
    Sphere();
    ASSERT_EQ(0, FlushPendingDraws());
    ASSERT_EQ(0, SetDepthTest3D(0));
    ASSERT_EQ(0, SetDepthWrite3D(0));
    // A draw without depth turns the device's depth test off before the clear.
    ASSERT_EQ(0, Draw2DRectFilled(0, 0, 1, 1, MakeColorCode(0, 0, 0)));
    Clear(0, 0, 0, 255);
    if (flushFirst) {
      ASSERT_EQ(0, FlushPendingDraws());
    }
    RAW_QUAD quad = kMiddle;
    quad.depthTest = true;
    raw(device, quad);
    ASSERT_EQ(0, Graphics_Hardware_RefreshDeviceState());
    const std::vector<Rgba> screen = Screen();
    ASSERT_EQ(screen.size(), size_t(kScreenWidth * kScreenHeight));
    EXPECT_EQ(Mismatches(screen, quad.x0, quad.y0, quad.x1 - quad.x0, quad.y1 - quad.y0, [](int, int) { return kGreen; },
                         0, "the depth-tested quad after a clear"),
              0);
  }

  // Both ways a caller reaches the device: through the handed-out object, and past it (on the real
  // object) after FlushPendingDraws.
  void ExpectLitSolidsFirst(void *handed, void *real, const RawDraw &raw) {
    SpheresThenQuad(handed, raw, false);
    ExpectQuadOverSpheres("through the handed-out object");
    SpheresThenQuad(real, raw, true);
    ExpectQuadOverSpheres("past it after FlushPendingDraws");
  }
  void ExpectClearFirst(void *handed, void *real, const RawDraw &raw) {
    ClearThenDepthTestedQuad(handed, raw, false);
    ClearThenDepthTestedQuad(real, raw, true);
  }

  // Draw submissions of twenty spheres in a row and the flush after them.
  static int64_t SubmissionsOfTwentySpheres() {
    FlushPendingDraws();
    const int64_t start = g_GraphicsSystem.DrawSubmissions;
    for (int i = 0; i < 20; ++i) Sphere(float(i * 4 - 40));
    FlushPendingDraws();
    return g_GraphicsSystem.DrawSubmissions - start;
  }
};

}  // namespace handedtest
