// The game's view of the library: it reaches start-up, the window, asynchronous loading and input
// only through Quenra.h. A declaration that drifted from its definition fails to link; each call
// here gives the answer the library documents while no window exists (before start-up or after
// shut-down).

#include <gtest/gtest.h>

#include "Quenra.h"

namespace {

TEST(GameInterface, DeclarationsReachTheLibraryWhileNoWindowExists) {
  ASSERT_EQ(nullptr, GetMainWindowHwnd()) << "run outside the live-window cases";
  EXPECT_EQ(nullptr, GetOutputWindowHwnd());
  EXPECT_EQ(0, GetWindowToolbarHeight());
  EXPECT_EQ(0, GetASyncLoadJobCount());  // no loader runs
  int x = -1, y = -1;
  EXPECT_EQ(0, GetMainWindowPos(&x, &y));
  EXPECT_EQ(0, x);
  EXPECT_EQ(0, y);

  // Settings made without a window are kept and read back.
  EXPECT_EQ(0, ChangeWindowMode(1));
  EXPECT_EQ(1, IsWindowedMode());
  const int background = GetRunInBackground();
  for (int flag : {1, 0, 7}) {
    EXPECT_EQ(0, SetRunInBackground(flag));
    EXPECT_EQ(flag, GetRunInBackground()) << flag;  // stored as given
  }
  SetRunInBackground(background);

  double savedX = 0.0, savedY = 0.0;
  ASSERT_EQ(0, GetWindowScaleFactor(&savedX, &savedY));
  struct Case {
    double x, y, wantX, wantY;
  };
  // y of 0 or less takes x; a factor of 0 or less becomes 1.
  const Case cases[] = {{2.0, 0.0, 2.0, 2.0}, {1.5, 3.0, 1.5, 3.0}, {-1.0, -1.0, 1.0, 1.0}, {0.5, -2.0, 0.5, 0.5}};
  for (const Case &c : cases) {
    EXPECT_EQ(0, SetWindowScaleFactor(c.x, c.y));
    double gotX = 0.0, gotY = 0.0;
    EXPECT_EQ(0, GetWindowScaleFactor(&gotX, &gotY));
    EXPECT_EQ(c.wantX, gotX) << c.x << " " << c.y;
    EXPECT_EQ(c.wantY, gotY) << c.x << " " << c.y;
  }
  SetWindowScaleFactor(savedX, savedY);
}

}  // namespace
