// A billboard faces the camera: seen by an orthographic camera straight
// above the ground (one world unit a pixel), a Graph of four coloured quarters lies upright on the
// screen, centred on the projected position, as wide as its world size. References are computed here.

#include <gtest/gtest.h>

#include <cmath>

#include "FrontEndTest.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"

using namespace frontendtest;

namespace {

class Billboard : public SharedFrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFailure()) return;
    ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
    LookDown();
  }
};

// The quarters of the picture: top left red, top right green, bottom left blue, bottom right white.
uint32_t Quarter(int x, int y) {
  static const uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  return colours[(y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0)];
}

TEST_F(Billboard, FacesTheCameraUprightAndTurns) {
  const int graph = MakeGraph(16, 16, Quarter, false);
  ASSERT_GE(graph, 0);
  struct Case {
    VEC3F position;
    float size;
  };
  // Anywhere on the ground and at any size: centred on the point, upright, as wide as its size.
  const Case cases[] = {{VEC3F{30, 0, 20}, 40}, {VEC3F{-70, 0, -30}, 64}, {VEC3F{0, 0, 0}, 24}};
  for (const Case &c : cases) {
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, DrawGraphBillboard(c.position, 0.5f, 0.5f, c.size, 0.0f, graph, 0, 0, 0));
    const std::vector<Rgba> screen = Screen();
    const int cx = kScreenWidth / 2 + int(c.position.x), cy = kScreenHeight / 2 - int(c.position.z);
    const int half = int(c.size) / 2, inner = half - 4;
    for (int q = 0; q < 4; ++q) {
      const int x0 = cx + ((q & 1) ? 2 : -half + 2), y0 = cy + ((q & 2) ? 2 : -half + 2);
      const Rgba want = Unpack(Quarter((q & 1) ? 15 : 0, (q & 2) ? 15 : 0));
      EXPECT_EQ(0, Mismatches(screen, x0, y0, inner, inner, [&](int, int) { return want; }, 2, "quarter", false)) << q;
    }
    // Nothing beyond the square.
    const Rgba black = {0, 0, 0, 255};
    EXPECT_EQ(0, Mismatches(screen, cx + half + 2, cy - half, 10, 2 * half, [&](int, int) { return black; }, 0, "right", false));
    EXPECT_EQ(0, Mismatches(screen, cx - half, cy + half + 2, 2 * half, 10, [&](int, int) { return black; }, 0, "below", false));
    EXPECT_EQ(0, Mismatches(screen, cx - half - 12, cy - half, 10, 2 * half, [&](int, int) { return black; }, 0, "left", false));
    EXPECT_EQ(0, Mismatches(screen, cx - half, cy - half - 12, 2 * half, 10, [&](int, int) { return black; }, 0, "above", false));
  }
}

}  // namespace
