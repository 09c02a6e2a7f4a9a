// The flip module's calls that need no window, over the software screens and the recording back end:
// the draw-screen lock (a software lock is a view of the screen image, and a second one is given as
// the first; on hardware every lock is the back end's to give or refuse), the rectangle checks, and
// a clear of the draw target that the back end fails, and the mask's after hook left pending, which
// the flip, the clear and a draw-area change run over the draw area.

#include <vector>

#include <gtest/gtest.h>

#include "QnGraphicsFlip.h"
#include "QnMask.h"
#include "QnMemImg.h"
#include "RecordingBackEnd.h"

namespace {

using GraphicsFlipTest = GraphicsTest;

int Count(const char *name) {
  int count = 0;
  for (const RECORDED_CALL &call : Recorder.Calls) count += call.Name == name ? 1 : 0;
  return count;
}

TEST_F(GraphicsFlipTest, SoftwareLocksAreViewsOfTheScreenImage) {
  StartUp(false);
  const MEMIMG &screen = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
  ASSERT_TRUE(MemImg_IsValid(&screen));
  const int bytes = screen.Body->PixelFormat->bytesPerPixel;
  const RECT_I32 first = {3, 2, 10, 6};
  BASEIMAGE a{}, b{};
  ASSERT_EQ(0, Graphics_Screen_LockDrawScreen(&first, &a, -1, -1, -1, 0, 0));
  EXPECT_EQ(screen.Image + 2 * screen.Body->Pitch + 3 * bytes, a.pixels);
  EXPECT_EQ(screen.Body->Pitch, a.pitch);
  EXPECT_EQ(7, a.width);
  EXPECT_EQ(4, a.height);
  EXPECT_EQ(0, a.mipCount);
  EXPECT_EQ(screen.Body->PixelFormat->bitDepth, a.format.bitDepth);
  EXPECT_EQ(1, g_GraphicsSystem.ScreenLocked);
  // A second lock while the first is held is a second view.
  const RECT_I32 second = {0, 0, 1, 1};
  ASSERT_EQ(0, Graphics_Screen_LockDrawScreen(&second, &b, -1, -1, -1, 0, 0));
  EXPECT_EQ(static_cast<void *>(screen.Image), b.pixels);
  EXPECT_EQ(screen.Image + 2 * screen.Body->Pitch + 3 * bytes, a.pixels) << "the first view is left as it was";
  EXPECT_EQ(0, Graphics_Screen_UnlockDrawScreen());
  EXPECT_EQ(0, g_GraphicsSystem.ScreenLocked);
  // Rectangles outside the screen or empty are refused and lock nothing.
  const int w = g_GraphicsSystem.DrawSettings.TargetWidth, h = g_GraphicsSystem.DrawSettings.TargetHeight;
  const RECT_I32 refused[] = {{5, 0, 5, 1}, {0, 3, 1, 3}, {-1, 0, 1, 1}, {0, 0, w + 1, 1}, {0, 0, 1, h + 1}};
  for (const RECT_I32 &r : refused) {
    EXPECT_EQ(-1, Graphics_Screen_LockDrawScreen(&r, &b, -1, -1, -1, 0, 0)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(0, g_GraphicsSystem.ScreenLocked);
  }
  const RECT_I32 corner = {w - 1, h - 1, w, h};
  EXPECT_EQ(0, Graphics_Screen_LockDrawScreen(&corner, &b, -1, -1, -1, 0, 0));
  EXPECT_EQ(0, Graphics_Screen_UnlockDrawScreen());
}

TEST_F(GraphicsFlipTest, HardwareLocksAndClearsAreTheBackEndsToRefuse) {
  StartUp(true);
  const RECT_I32 area = {0, 0, 16, 8};
  BASEIMAGE image{};
  ASSERT_EQ(0, Graphics_Screen_LockDrawScreen(&area, &image, -1, -1, -1, 0, 0));
  // The second lock is asked of the back end, which knows whether it can give one.
  EXPECT_EQ(0, Graphics_Screen_LockDrawScreen(&area, &image, -1, -1, -1, 0, 0));
  EXPECT_EQ(2, Count("LockDrawScreen"));
  Recorder.Results["LockDrawScreen"] = -1;
  EXPECT_EQ(-1, Graphics_Screen_LockDrawScreen(&area, &image, -1, -1, -1, 0, 0));
  EXPECT_EQ(1, g_GraphicsSystem.ScreenLocked) << "a refused lock leaves the held one";
  EXPECT_EQ(0, Graphics_Screen_UnlockDrawScreen());
  EXPECT_EQ(1, Count("UnlockDrawScreen"));
  EXPECT_EQ(0, Graphics_Screen_UnlockDrawScreen());
  EXPECT_EQ(1, Count("UnlockDrawScreen")) << "nothing held, nothing to unlock";
  // A clear the back end fails is reported, not taken as done.
  EXPECT_EQ(0, ClearCurrentDrawScreen(nullptr));
  Recorder.Results["ClearDrawScreen"] = -1;
  EXPECT_EQ(-1, ClearCurrentDrawScreen(nullptr));
}

TEST_F(GraphicsFlipTest, APendingMaskAfterHookRunsAtTheFlipTheClearAndTheDrawAreaChange) {
  StartUp(true);
  ASSERT_EQ(0, CreateMaskScreen());
  ASSERT_EQ(1, MaskScreen_IsInUse());
  ASSERT_EQ(0, SetDrawClipRect(10, 20, 300, 200));
  const struct {
    const char *what;
    int (*run)();
  } cases[] = {{"flip", [] { return FlipScreen(); }},
               {"clear", [] { return ClearCurrentDrawScreen(nullptr); }},
               {"draw area", [] { return SetDrawClipRect(10, 20, 300, 200); }}};
  for (const auto &c : cases) {
    Recorder.Calls.clear();
    g_MaskScreen.DrawAfterPending = 1;
    EXPECT_EQ(0, c.run()) << c.what;
    EXPECT_EQ(0, g_MaskScreen.DrawAfterPending) << c.what;
    const RECORDED_CALL *after = Recorder_Last("Mask_DrawAfter");
    ASSERT_NE(nullptr, after) << c.what;
    EXPECT_EQ(1, Count("Mask_DrawAfter")) << c.what;
    // Before the flip's present and before the clear.
    for (const char *later : {"ScreenFlip", "ClearDrawScreen"}) {
      for (size_t i = 0; i < Recorder.Calls.size() && Recorder.Calls[i].Name != "Mask_DrawAfter"; ++i) {
        EXPECT_NE(later, Recorder.Calls[i].Name) << c.what;
      }
    }
  }
  // Nothing pending, or the mask not in use: no after hook, and the pending flag is dropped.
  Recorder.Calls.clear();
  EXPECT_EQ(0, FlipScreen());
  EXPECT_EQ(0, Count("Mask_DrawAfter"));
  ASSERT_EQ(0, SetUseMaskScreenFlag(0));
  Recorder.Calls.clear();
  g_MaskScreen.DrawAfterPending = 1;
  EXPECT_EQ(0, ClearCurrentDrawScreen(nullptr));
  EXPECT_EQ(0, Count("Mask_DrawAfter"));
  EXPECT_EQ(0, g_MaskScreen.DrawAfterPending);
}

}  // namespace
