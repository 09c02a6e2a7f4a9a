// The front end's flip, clear and screen settings over the Direct3D 11 back end: a frame cleared to
// the background colour is what the flip presents, the flip-in-progress flag is down after every way
// out of the flip, and the settings refuse what the Part forbids.

#include <gtest/gtest.h>

#include "D3D11FrontEnd.h"
#include "QnGraphicsFlip.h"
#include "QnGraphics.h"
#include "QnSystemWin.h"

using namespace d3d11test;

namespace {

class GraphicsFlip : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartFrontEnd(), 0);
    ASSERT_EQ(GetActiveDirect3DVersion(), 3);
  }
  void TearDown() override { StopFrontEnd(); }
};

TEST_F(GraphicsFlip, TheClearedBackgroundIsWhatTheFlipPresents) {
  ASSERT_EQ(Graphics_SetBackgroundColor(250, 200, 10, 255), 0);
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(Graphics_GetBackgroundColor(&r, &g, &b), 0);
  EXPECT_EQ(r + g + b, 460);
  // The first flip also makes the sub back buffer (one copy into it); the next shows the frame's cost.
  ASSERT_EQ(FlipScreen(), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(FlipScreen(), 0);
  EXPECT_EQ(g_GraphicsSystem.FlipInProgress, 0);
  // The flip's copy into the window's back buffer is the frame's one draw submission.
  EXPECT_EQ(g_GraphicsSystem.LastFrameDrawSubmissions, 1);
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, 0);
  EXPECT_GE(g_GraphicsSystem.LastFlipTime, g_GraphicsSystem.PrevFlipTime);
  ASSERT_NE(g_GraphicsD3D11.SubBackBuffer, nullptr);
  EXPECT_TRUE(Near(ReadPixel(g_GraphicsD3D11.SubBackBuffer, 17, 200), Rgba{250, 200, 10, 255}, 0));
  // A rectangle with a negative corner clears the whole target.
  Graphics_SetBackgroundColor(0, 0, 0, 255);
  const RECT_I32 negative = {-1, 0, 10, 10};
  ASSERT_EQ(ClearCurrentDrawScreen(&negative), 0);
  const Rgba cleared = ReadPixel(g_GraphicsD3D11.SubBackBuffer, 300, 230);
  EXPECT_TRUE(Near(cleared, Rgba{0, 0, 0, 255}, 0)) << cleared.r << "," << cleared.g << "," << cleared.b << "," << cleared.a;
}

TEST_F(GraphicsFlip, TheInProgressFlagIsDownOnEveryWayOut) {
  // A flip inside a flip (the guard is up) does nothing and leaves the outer flag alone.
  g_GraphicsSystem.FlipInProgress = 0;
  g_GraphicsSystem.FlipGuard = 1;
  EXPECT_EQ(FlipScreen(), 0);
  EXPECT_EQ(g_GraphicsSystem.FlipInProgress, 0);
  g_GraphicsSystem.FlipGuard = 0;
  // An end request refuses the flip, and the flag is down again.
  g_SystemState.EndRequest = 1;
  EXPECT_EQ(FlipScreen(), -1);
  EXPECT_EQ(g_GraphicsSystem.FlipInProgress, 0);
  g_SystemState.EndRequest = 0;
  // A nested refusal keeps an outer flip's flag up.
  g_GraphicsSystem.FlipInProgress = 1;
  g_GraphicsSystem.FlipGuard = 1;
  EXPECT_EQ(FlipScreen(), 0);
  EXPECT_EQ(g_GraphicsSystem.FlipInProgress, 1);
  g_GraphicsSystem.FlipGuard = 0;
  g_GraphicsSystem.FlipInProgress = 0;
}

TEST_F(GraphicsFlip, SettingsAndLocksRefuseWhatTheyMust) {
  EXPECT_EQ(ReadScreenPixel(kScreenWidth, 0), -1);
  EXPECT_EQ(ReadScreenPixel(0, -1), -1);
  BASEIMAGE image;
  const RECT_I32 empty = {10, 10, 10, 20};
  EXPECT_EQ(Graphics_Screen_LockDrawScreen(&empty, &image, -1, -1, -1, 0, 0), -1);
  const RECT_I32 outside = {0, 0, kScreenWidth + 1, 10};
  EXPECT_EQ(Graphics_Screen_LockDrawScreen(&outside, &image, -1, -1, -1, 0, 0), -1);
  EXPECT_EQ(g_GraphicsSystem.ScreenLocked, 0);
  // A second lock before the unlock is refused and leaves the first one's picture where it was.
  const RECT_I32 area = {0, 0, 16, 8};
  ASSERT_EQ(Graphics_Screen_LockDrawScreen(&area, &image, -1, -1, -1, 0, 0), 0);
  const void *first = image.pixels;
  BASEIMAGE second{};
  EXPECT_EQ(Graphics_Screen_LockDrawScreen(&area, &second, -1, -1, -1, 0, 0), -1);
  EXPECT_EQ(second.pixels, nullptr);
  EXPECT_EQ(image.pixels, first);
  EXPECT_EQ(Graphics_Screen_UnlockDrawScreen(), 0);
  EXPECT_EQ(g_GraphicsSystem.ScreenLocked, 0);
  // The vertical-sync setting is fixed once the library runs.
  const int before = GetVSyncWaitEnabled();
  g_SystemState.Initialized = 1;
  EXPECT_EQ(SetVSyncWaitEnabled(before == 0), -1);
  g_SystemState.Initialized = 0;
  EXPECT_EQ(GetVSyncWaitEnabled(), before);
}

}  // namespace
