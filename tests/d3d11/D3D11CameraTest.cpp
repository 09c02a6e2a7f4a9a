// The front end's camera on the Direct3D 11 device: with the default camera of the screen a 3D line
// on the plane z = 0 lands on the pixels its world coordinates name (y up in the world), and moving
// the projection centre or the world matrix moves it by exactly that much on the screen.

#include <gtest/gtest.h>

#include <vector>

#include "D3D11FrontEnd.h"
#include "QnColorCode.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"

using namespace d3d11test;

namespace {

using D3D11Camera = SharedFrontEnd;

// A horizontal line through the centres of screen row `row`, from column x0 to x1, drawn at z = 0.
void DrawRowLine(int row, int x0, int x1) {
  ASSERT_EQ(0, Graphics_State_Enter3DMode(0));
  const float worldY = float(kScreenHeight) - (float(row) + 0.5f);
  ASSERT_EQ(0, Graphics_Hardware_Draw3DLine(VEC3F{float(x0) + 0.5f, worldY, 0}, VEC3F{float(x1) + 0.5f, worldY, 0},
                                            MakeColorCode(255, 255, 255), 0));
}

// Columns of `row` that are lit.
std::vector<int> LitColumns(const std::vector<Rgba> &screen, int row) {
  std::vector<int> lit;
  for (int x = 0; x < kScreenWidth; ++x) {
    if (screen[size_t(row * kScreenWidth + x)].r > 128) lit.push_back(x);
  }
  return lit;
}

int LitRowCount(const std::vector<Rgba> &screen) {
  int rows = 0;
  for (int y = 0; y < kScreenHeight; ++y) rows += LitColumns(screen, y).empty() ? 0 : 1;
  return rows;
}

TEST_F(D3D11Camera, DefaultCameraMapsDepthZeroOntoPixels) {
  ASSERT_EQ(0, SetDrawTargetGraph(GetDrawTargetGraph()));
  Clear(0, 0, 0, 255);
  DrawRowLine(40, 20, 100);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const std::vector<int> lit = LitColumns(screen, 40);
  ASSERT_FALSE(lit.empty()) << "nothing drawn on row 40";
  EXPECT_NEAR(20, lit.front(), 1);
  EXPECT_NEAR(99, lit.back(), 1);
  EXPECT_EQ(1, LitRowCount(screen)) << "the line is spread over other rows";
}

TEST_F(D3D11Camera, ViewCentreAndWorldMatrixMoveTheImage) {
  ASSERT_EQ(0, SetDrawTargetGraph(GetDrawTargetGraph()));
  ASSERT_EQ(0, SetCameraViewCenterD(kScreenWidth / 2 + 30, kScreenHeight / 2 + 50));
  Clear(0, 0, 0, 255);
  DrawRowLine(40, 20, 100);
  std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  std::vector<int> lit = LitColumns(screen, 90);
  ASSERT_FALSE(lit.empty()) << "the centre moved by (30, 50): row 40 goes to 90";
  EXPECT_NEAR(50, lit.front(), 1);
  EXPECT_EQ(1, LitRowCount(screen));

  // World units are pixels at z = 0: a translation by (-30, 20) moves the line left and up.
  MAT4F world;
  Mat4F_SetTranslation(&world, -30, 20, 0);
  ASSERT_EQ(0, SetWorldTransform(&world));
  Clear(0, 0, 0, 255);
  DrawRowLine(40, 20, 100);
  screen = Screen();
  lit = LitColumns(screen, 70);
  ASSERT_FALSE(lit.empty()) << "row 90 moved up by 20";
  EXPECT_NEAR(20, lit.front(), 1);
  EXPECT_NEAR(99, lit.back(), 1);
  EXPECT_EQ(1, LitRowCount(screen));
}

}  // namespace
