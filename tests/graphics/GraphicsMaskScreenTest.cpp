// The mask screen in software drawing: drawing goes straight into the target and the after hook puts
// back the pixels the mask forbids; only the outermost pair of hooks acts; the mask only grows and
// keeps its bytes; the bytes outlive a device loss. Pixels are read from the main software screen and
// compared with what the mask allows, pixel by pixel.

#include <vector>

#include <gtest/gtest.h>

#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnMask.h"
#include "RecordingBackEnd.h"

namespace {

constexpr int kMaskScreenWidth = 640, kMaskScreenHeight = 480;
constexpr uint32_t kMaskScreenDrawn = 0xFFFFFF, kMaskScreenBackground = 0x000000;

class MaskScreenSoftware : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    StartUp(false);
    ASSERT_EQ(0, ClearCurrentDrawScreen(nullptr));
  }

  // The main software screen's pixel as 0xRRGGBB (32-bit screen).
  static uint32_t Pixel(int x, int y) {
    const MEMIMG &screen = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
    return reinterpret_cast<const uint32_t *>(screen.Image + int64_t(y) * screen.Body->Pitch)[x] & 0xFFFFFF;
  }

  // A mask over the whole screen that allows the columns left of allowedRight.
  static std::vector<uint8_t> LeftColumns(int allowedRight) {
    std::vector<uint8_t> bytes(size_t(kMaskScreenWidth) * kMaskScreenHeight, 0);
    for (int y = 0; y < kMaskScreenHeight; ++y)
      for (int x = 0; x < allowedRight; ++x) bytes[size_t(y) * kMaskScreenWidth + x] = 0xFF;
    return bytes;
  }

  static void UseMask(const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(0, CreateMaskScreen());
    ASSERT_EQ(0, WriteMaskScreenData(0, 0, kMaskScreenWidth, kMaskScreenHeight, bytes.data(), kMaskScreenWidth));
    ASSERT_EQ(0, SetUseMaskScreenFlag(1));
    ASSERT_EQ(1, MaskScreen_IsInUse());
  }
};

TEST_F(MaskScreenSoftware, DrawingChangesOnlyThePixelsTheMaskAllows) {
  ASSERT_NO_FATAL_FAILURE(UseMask(LeftColumns(320)));
  EXPECT_EQ(g_GraphicsSystem.SoftTarget, &g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN])
      << "software drawing goes to the target itself while the mask is in use";
  ASSERT_EQ(0, Draw2DRectFilled(100, 50, 500, 150, MakeColorCode(255, 255, 255)));
  for (int y : {49, 50, 149, 150})
    for (int x : {99, 100, 319, 320, 499, 500}) {
      const bool inside = x >= 100 && x < 500 && y >= 50 && y < 150;
      const uint32_t expected = inside && x < 320 ? kMaskScreenDrawn : kMaskScreenBackground;
      EXPECT_EQ(expected, Pixel(x, y)) << x << "," << y;
    }
  ASSERT_EQ(0, SetUseMaskScreenFlag(0));
  ASSERT_EQ(0, Draw2DRectFilled(400, 200, 410, 210, MakeColorCode(255, 255, 255)));
  EXPECT_EQ(kMaskScreenDrawn, Pixel(405, 205)) << "a mask out of use limits nothing";
}

TEST_F(MaskScreenSoftware, OnlyTheOutermostPairOfHooksSavesAndRestores) {
  ASSERT_NO_FATAL_FAILURE(UseMask(LeftColumns(0)));  // nothing allowed
  const RECT_I32 outer = {0, 0, 200, 200}, inner = {50, 50, 60, 60};
  ASSERT_EQ(0, Mask_DrawBegin(&outer));
  ASSERT_EQ(0, Mask_DrawBegin(&inner));
  // A drawing call inside the pair runs its own hooks one level deeper still.
  ASSERT_EQ(0, Draw2DRectFilled(10, 10, 100, 100, MakeColorCode(255, 255, 255)));
  ASSERT_EQ(0, Mask_DrawAfter(&inner));
  EXPECT_EQ(kMaskScreenDrawn, Pixel(20, 20)) << "the inner after hook restores nothing";
  ASSERT_EQ(0, Mask_DrawAfter(&outer));
  EXPECT_EQ(kMaskScreenBackground, Pixel(20, 20)) << "the outer after hook puts the saved pixels back";
  EXPECT_EQ(kMaskScreenBackground, Pixel(55, 55));
  EXPECT_EQ(0, g_MaskScreen.BeginNesting);
  EXPECT_EQ(0, Mask_DrawAfter(&outer)) << "an after hook without a begin does nothing";
  EXPECT_EQ(0, g_MaskScreen.BeginNesting);
}

TEST_F(MaskScreenSoftware, TheMaskGrowsKeepingItsBytesAndNeedsDataToBeUsed) {
  EXPECT_EQ(-1, Mask_SetUseFlag(1)) << "no mask data yet";
  EXPECT_EQ(1, Mask_GetUseFlag()) << "the refusal leaves the flag as the reset set it";
  ASSERT_EQ(0, Mask_CreateScreen(1, 320, 240));
  std::vector<uint8_t> pattern(size_t(320) * 240);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(1 + i % 251);
  ASSERT_EQ(0, WriteMaskScreenData(0, 0, 320, 240, pattern.data(), 320));
  ASSERT_EQ(0, Mask_CreateScreen(1, 640, 480));
  ASSERT_EQ(640, g_MaskScreen.Width);
  ASSERT_EQ(480, g_MaskScreen.Height);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint8_t expected = x < 320 && y < 240 ? pattern[size_t(y) * 320 + x] : 0;
      ASSERT_EQ(expected, g_MaskScreen.Data[size_t(y) * g_MaskScreen.Pitch + x]) << x << "," << y;
    }
  ASSERT_EQ(0, Mask_CreateScreen(1, 100, 100));
  EXPECT_EQ(640, g_MaskScreen.Width) << "the mask never shrinks";
}

// A device loss lets go of the back end's objects only: the mask the program wrote is still there
// when the device comes back.
TEST_F(MaskScreenSoftware, TheMaskBytesOutliveADeviceLoss) {
  ASSERT_NO_FATAL_FAILURE(UseMask(LeftColumns(320)));
  ASSERT_EQ(0, Mask_ReleaseSurface());
  ASSERT_EQ(0, Mask_RecreateSurface());
  ASSERT_NE(nullptr, g_MaskScreen.Data);
  EXPECT_EQ(0xFF, g_MaskScreen.Data[0]);
  EXPECT_EQ(0, g_MaskScreen.Data[320]);
  EXPECT_EQ(1, MaskScreen_IsInUse());
  ASSERT_EQ(0, Draw2DRectFilled(300, 0, 340, 10, MakeColorCode(255, 255, 255)));
  EXPECT_EQ(kMaskScreenDrawn, Pixel(310, 5));
  EXPECT_EQ(kMaskScreenBackground, Pixel(330, 5));
}

}  // namespace
