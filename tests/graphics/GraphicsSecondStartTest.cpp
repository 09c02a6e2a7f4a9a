// A second start-up of the graphics module in software drawing: the draw-settings reset puts the
// software renderer's blend mode back to none as well, so the first draw after it is not blended
// with what the previous session left.

#include <gtest/gtest.h>

#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnMemImg.h"
#include "RecordingBackEnd.h"

namespace {

using GraphicsSecondStartTest = GraphicsTest;

uint32_t SecondStartPixel(int x, int y) {
  const MEMIMG &screen = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
  return reinterpret_cast<const uint32_t *>(screen.Image + int64_t(y) * screen.Body->Pitch)[x] & 0xFFFFFF;
}

TEST_F(GraphicsSecondStartTest, TheSoftwareRendererDrawsUnblendedAfterARestart) {
  StartUp(false);
  ASSERT_EQ(0, SetCurrentBlendMode(1, 128));
  ASSERT_EQ(1, g_MemImgRenderState.BlendMode);
  ASSERT_EQ(0, Graphics_ShutDown());
  StartUp(false);
  EXPECT_EQ(0, g_GraphicsSystem.DrawSettings.BlendMode);
  EXPECT_EQ(0, g_MemImgRenderState.BlendMode);
  EXPECT_EQ(0, g_MemImgRenderState.BlendParam);
  ASSERT_EQ(0, ClearCurrentDrawScreen(nullptr));
  ASSERT_EQ(0, Draw2DRectFilled(10, 10, 20, 20, MakeColorCode(255, 255, 255)));
  EXPECT_EQ(0xFFFFFFu, SecondStartPixel(15, 15)) << "a white box drawn unblended on black";
}

}  // namespace
