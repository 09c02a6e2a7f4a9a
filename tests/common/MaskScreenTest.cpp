// The mask screen on a hardware back end (the same bodies run on Direct3D 11 and on Direct3D 9): with
// the mask in use, a box over the whole screen and a Graph change only the pixels whose mask byte
// allows drawing (any non-zero byte, or zero with the reverse flag), pixel for pixel, and the rest keep
// the colour they had; the mask keeps working after the device is made again. The screen is read once
// the mask is switched off, which puts the real target back as the render target.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FrontEndTest.h"
#include "QnColorCode.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsWin.h"
#include "QnMask.h"
#include "Quenra.h"

using namespace frontendtest;

namespace {

constexpr int kMaskW = kScreenWidth, kMaskH = kScreenHeight;
const Rgba kMaskOld = {0, 0, 255, 255};
const Rgba kMaskBox = {255, 0, 0, 255};
const Rgba kMaskGraphColour = {0, 255, 0, 255};

// Blocks of 7 x 5 pixels, so that a shift of one pixel or half a texel in either direction moves an
// edge; the allowed bytes run through every non-zero value, as 1 allows as fully as 255.
bool MaskAllowedAt(int x, int y) { return (x / 7 + y / 5) % 2 == 0; }
uint8_t MaskByteAt(int x, int y) { return MaskAllowedAt(x, y) ? uint8_t(1 + (x * 7 + y * 3) % 255) : uint8_t(0); }

// What a case draws with the mask in use, and where the drawing reaches without it.
struct MaskDrawCase {
  const char *name;
  bool reverse;
  bool graph;  // a Graph at (60, 20), else a box over the whole screen
};

const MaskDrawCase kMaskDrawCases[] = {
    {"box", false, false},
    {"box, reversed", true, false},
    {"Graph", false, true},
    {"Graph, reversed", true, true},
};

class MaskScreenDraw : public FrontEnd {
 protected:
  bool SharesFrontEnd() const override { return !CaseIsOneOf({"TheMaskStillLimitsDrawingAfterTheDeviceIsMadeAgain"}); }
  void TearDown() override {
    if (g_MaskScreen.Data != nullptr) DeleteMaskScreen();
    g_MaskScreen.Reverse = 0;
    FrontEnd::TearDown();
  }

  // The old colour everywhere, then the mask made over the screen and switched on.
  void StartMask(bool reverse) {
    Clear(kMaskOld.r, kMaskOld.g, kMaskOld.b, 255);
    ASSERT_EQ(0, CreateMaskScreen());
    std::vector<uint8_t> bytes(size_t(kMaskW) * kMaskH);
    for (int y = 0; y < kMaskH; ++y) {
      for (int x = 0; x < kMaskW; ++x) bytes[size_t(y) * kMaskW + x] = MaskByteAt(x, y);
    }
    ASSERT_EQ(0, WriteMaskScreenData(0, 0, kMaskW, kMaskH, bytes.data(), kMaskW));
    g_MaskScreen.Reverse = reverse ? 1 : 0;
    ASSERT_EQ(0, SetUseMaskScreenFlag(1));
    ASSERT_TRUE(MaskScreen_IsInUse());
  }

  void Draw(const MaskDrawCase &c) {
    if (c.graph) {
      const int graph = MakeGraph(200, 200, [](int, int) { return 0xFF00FF00u; }, false);
      ASSERT_EQ(0, DrawGraphAt(60, 20, graph, 0));
    } else {
      ASSERT_EQ(0, Draw2DRectFilled(0, 0, kMaskW, kMaskH, MakeColorCode(255, 0, 0)));
    }
  }

  // The real screen, read with the mask switched off: the case's colour where it drew and the mask
  // allows, else the old colour.
  void ExpectMasked(const MaskDrawCase &c, const char *when, Rgba old = kMaskOld) {
    ASSERT_EQ(0, SetUseMaskScreenFlag(0));
    const std::vector<Rgba> screen = Screen();
    ASSERT_EQ(screen.size(), size_t(kMaskW) * kMaskH);
    const auto expected = [&c, old](int x, int y) {
      const bool reached = !c.graph || (x >= 60 && x < 260 && y >= 20 && y < 220);
      const bool allowed = MaskAllowedAt(x, y) != c.reverse;
      if (!reached || !allowed) return old;
      return c.graph ? kMaskGraphColour : kMaskBox;
    };
    EXPECT_EQ(0, Mismatches(screen, 0, 0, kMaskW, kMaskH, expected, 0, std::string(c.name) + when, false));
  }
};

TEST_F(MaskScreenDraw, DrawingReachesOnlyThePixelsTheMaskAllows) {
  for (const MaskDrawCase &c : kMaskDrawCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartMask(c.reverse));
    ASSERT_NO_FATAL_FAILURE(Draw(c));
    ASSERT_NO_FATAL_FAILURE(ExpectMasked(c, ""));
    // Switched off, drawing reaches every pixel again.
    ASSERT_EQ(0, Draw2DRectFilled(0, 0, kMaskW, kMaskH, MakeColorCode(255, 255, 0)));
    EXPECT_EQ(0, Mismatches(Screen(), 0, 0, kMaskW, kMaskH, [](int, int) { return Rgba{255, 255, 0, 255}; }, 0,
                            std::string(c.name) + ", mask off", false));
    ASSERT_EQ(0, DeleteMaskScreen());
  }
}

// A clear is not limited by the mask: it reaches the real target's every pixel, and drawing after it
// still goes through the mask.
TEST_F(MaskScreenDraw, ClearingWithTheMaskInUseClearsTheWholeTarget) {
  const MaskDrawCase &c = kMaskDrawCases[0];
  ASSERT_NO_FATAL_FAILURE(StartMask(c.reverse));
  ASSERT_NO_FATAL_FAILURE(Draw(c));
  const Rgba cleared = {0, 128, 0, 255};
  Clear(cleared.r, cleared.g, cleared.b, 255);
  ASSERT_TRUE(MaskScreen_IsInUse());
  ASSERT_NO_FATAL_FAILURE(Draw(c));
  ASSERT_NO_FATAL_FAILURE(ExpectMasked(c, " after a clear", cleared));
}

// A Graph target larger than the screen grows the mask: the screen's bytes stay in its top-left part
// and the new part forbids drawing.
TEST_F(MaskScreenDraw, ALargerGraphTargetGrowsTheMaskKeepingItsBytes) {
  constexpr int kGrownW = 400, kGrownH = 300;
  ASSERT_NO_FATAL_FAILURE(StartMask(false));
  const int target = CreateDrawableGraph(kGrownW, kGrownH, 0);
  ASSERT_GE(target, 0);
  graphs.push_back(target);
  ASSERT_EQ(0, SetDrawTargetGraph(target));
  EXPECT_EQ(kGrownW, g_MaskScreen.Width);
  EXPECT_EQ(kGrownH, g_MaskScreen.Height);
  ASSERT_EQ(0, SetUseMaskScreenFlag(0));
  Clear(kMaskOld.r, kMaskOld.g, kMaskOld.b, 255);
  ASSERT_EQ(0, SetUseMaskScreenFlag(1));
  ASSERT_TRUE(MaskScreen_IsInUse());
  ASSERT_EQ(0, Draw2DRectFilled(0, 0, kGrownW, kGrownH, MakeColorCode(255, 0, 0)));
  ASSERT_EQ(0, SetUseMaskScreenFlag(0));
  FlushPendingDraws();
  int w = 0, h = 0;
  const std::vector<Rgba> pixels = ReadGraphTexture(target, &w, &h);
  ASSERT_GE(w, kGrownW);
  ASSERT_GE(h, kGrownH);
  int bad = 0;
  for (int y = 0; y < kGrownH; ++y) {
    for (int x = 0; x < kGrownW; ++x) {
      const bool allowed = x < kMaskW && y < kMaskH && MaskAllowedAt(x, y);
      const Rgba want = allowed ? kMaskBox : kMaskOld;
      const Rgba got = pixels[size_t(y) * size_t(w) + size_t(x)];
      if (got.r == want.r && got.g == want.g && got.b == want.b) continue;
      if (++bad <= 4) ADD_FAILURE() << "grown mask at " << x << "," << y << ": got " << Describe(got) << " want " << Describe(want);
    }
  }
  EXPECT_EQ(0, bad);
  ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
}

TEST_F(MaskScreenDraw, TheMaskStillLimitsDrawingAfterTheDeviceIsMadeAgain) {
  const MaskDrawCase &c = kMaskDrawCases[0];
  ASSERT_NO_FATAL_FAILURE(StartMask(c.reverse));
  ASSERT_EQ(0, FlipScreen());
  ASSERT_EQ(0, RebuildGraphicsDevice());
  ASSERT_TRUE(OnThisBackEnd());
  EXPECT_TRUE(MaskScreen_IsInUse());
  // The new device's screen starts from the old colour again; the mask goes back on for the draw.
  ASSERT_EQ(0, SetUseMaskScreenFlag(0));
  Clear(kMaskOld.r, kMaskOld.g, kMaskOld.b, 255);
  ASSERT_EQ(0, SetUseMaskScreenFlag(1));
  ASSERT_NO_FATAL_FAILURE(Draw(c));
  ASSERT_NO_FATAL_FAILURE(ExpectMasked(c, " after the device was made again"));
}

}  // namespace
