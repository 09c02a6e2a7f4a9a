// A billboard faces the camera: seen by an orthographic camera straight
// above the ground (one world unit a pixel), a Graph of four coloured quarters lies upright on the
// screen, centred on the projected position, as wide as its world size, turned by its angle and
// mirrored by its flags. References are computed here.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

// A 32 x 16 Graph of four quarters, size 64 (two world units a texel): each texel corner (x, y) goes to
// (x - 16, 8 - y) x 2 along the camera's right and up, turned by the angle in the view plane
// (counter-clockwise on the screen for a positive angle); the turn flags mirror the texture left-right
// or top-bottom before the turn. The centre of each quarter is looked up where that rule puts it.
TEST_F(Billboard, TurnsAndMirrorsAsItsAngleAndFlagsSay) {
  auto quarter = [](int x, int y) { return Quarter(x >= 16 ? 15 : 0, y >= 8 ? 15 : 0); };
  const int graph = MakeGraph(32, 16, quarter, false);
  ASSERT_GE(graph, 0);
  const float halfTurn = 1.5707963267948966f;
  struct Case {
    const char *name;
    VEC3F position;
    float size, angle;
    int turnX, turnY;
  };
  const Case cases[] = {{"upright", VEC3F{30, 0, 20}, 64, 0, 0, 0},
                        {"a quarter turn", VEC3F{-40, 0, 0}, 64, halfTurn, 0, 0},
                        {"mirrored left-right", VEC3F{0, 0, -20}, 64, 0, 1, 0},
                        {"mirrored top-bottom", VEC3F{10, 0, 10}, 64, 0, 0, 1},
                        {"both mirrors, a quarter turn back", VEC3F{20, 0, -10}, 64, -halfTurn, 1, 1}};
  for (const Case &c : cases) {
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, DrawGraphBillboard(c.position, 0.5f, 0.5f, c.size, c.angle, graph, 0, c.turnX, c.turnY)) << c.name;
    const std::vector<Rgba> screen = Screen();
    const double k = c.size / 32.0, cosA = std::cos(double(c.angle)), sinA = std::sin(double(c.angle));
    const double cx = kScreenWidth / 2 + c.position.x, cy = kScreenHeight / 2 - c.position.z;
    for (int q = 0; q < 4; ++q) {
      const int gx = q & 1, gy = q >> 1;
      // The quarter's centre on the quad, and the texture quarter the flags put there.
      const double dx = ((gx + 0.5) * 16 - 16) * k, dy = (8 - (gy + 0.5) * 8) * k;
      const double sx = cx + dx * cosA - dy * sinA, sy = cy - (dx * sinA + dy * cosA);
      const Rgba want = Unpack(quarter((c.turnX ? 1 - gx : gx) * 16, (c.turnY ? 1 - gy : gy) * 8));
      EXPECT_EQ(0, Mismatches(screen, int(std::lround(sx)) - 3, int(std::lround(sy)) - 3, 7, 7, [&](int, int) { return want; },
                              2, std::string(c.name) + " quarter " + std::to_string(q), false));
    }
    // Nothing beyond the turned rectangle's bounds.
    const int halfX = int(std::lround(std::fabs(16 * k * cosA) + std::fabs(8 * k * sinA)));
    const int halfY = int(std::lround(std::fabs(16 * k * sinA) + std::fabs(8 * k * cosA)));
    const int x0 = int(std::lround(cx)), y0 = int(std::lround(cy));
    const Rgba black = {0, 0, 0, 255};
    auto none = [&](int x, int y, int w, int h, const char *side) {
      EXPECT_EQ(0, Mismatches(screen, x, y, w, h, [&](int, int) { return black; }, 0, std::string(c.name) + " " + side, false));
    };
    none(x0 + halfX + 2, y0 - halfY, 6, 2 * halfY, "right");
    none(x0 - halfX - 8, y0 - halfY, 6, 2 * halfY, "left");
    none(x0 - halfX, y0 + halfY + 2, 2 * halfX, 6, "below");
    none(x0 - halfX, y0 - halfY - 8, 2 * halfX, 6, "above");
  }
}

}  // namespace
