// The depth-buffer Graph, one body for each hardware back end's suite: drawing into a Graph borrows
// the depth buffer of the front end's depth-buffer Graph of the target's size, and keeps its own
// when that Graph is smaller. A larger one lends its depth buffer on Direct3D 9; Direct3D 11 takes
// only a depth buffer of its target's size (the device refuses the pair and keeps what it had), so
// there the target keeps its own. On the screen a depth-buffer Graph of the screen's size lends its
// own, a smaller one leaves the main depth buffer. Deleting the Graph while it lends its depth
// buffer lets go of it: the target's own is bound again. The device is asked which depth buffer it
// holds, and drawing shows it: the depth a draw into the target writes is in the lender's depth buffer
// when it lends, and hides a farther draw into the lender afterwards.

#include <gtest/gtest.h>

#include "FrontEndTest.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsTarget.h"
#include "QnHandle.h"
#include "QnMath.h"
#include "Quenra.h"

using namespace frontendtest;

namespace {

// A start of its own for each case: the lent depth buffers are checked against a start's main one.
class DepthBufferGraph : public SharedFrontEnd {
 protected:
  void TearDown() override {
    g_GraphicsSystem.DrawSettings.DepthBufferGraph = 0;
    SetDepthTest3D(0);
    SetDepthWrite3D(0);
    SetLightingEnable(1);  // the switch outlives the library's shut-down
    FrontEnd::TearDown();
  }
  int MakeDrawable(int width, int height) {
    const int graph = CreateDrawableGraph(width, height, 0);
    EXPECT_GE(graph, 0);
    if (graph >= 0) graphs.push_back(graph);
    EXPECT_NE(GraphDepthBuffer(graph), nullptr) << "a drawable Graph has a depth buffer of its own";
    return graph;
  }
  // The Graph whose depth buffer drawing borrows, applied to the current target.
  static void Lend(int graph) {
    g_GraphicsSystem.DrawSettings.DepthBufferGraph = graph;
    ASSERT_EQ(Graphics_Screen_SetupDepthBuffer(), 0);
  }
  // Whether a draw into `target` while `depthGraph` lends writes its depth into `probe`'s depth buffer:
  // a near sphere drawn into the target (depth tested and written) and then, into the probe over a
  // blue clear with its own depth buffer, a far sphere that covers all of it. The probe's pixel at the
  // target's middle keeps its colour (blue, or the red near sphere when the probe is the target) where
  // the near sphere's depth is in its buffer. -1 when the pictures are not as either answer makes them.
  int DepthLandsIn(int target, int depthGraph, int probe) {
    g_GraphicsSystem.DrawSettings.DepthBufferGraph = 0;
    if (SetDrawTargetGraph(probe) != 0) return -1;
    Clear(0, 0, 255, 255);
    if (SetDrawTargetGraph(target) != 0) return -1;
    Clear(0, 0, 0, 255);
    Lend(depthGraph);
    LookDown();
    // Unlit: a sphere shows its diffuse colour.
    if (SetLightingEnable(0) != 0 || SetDepthTest3D(1) != 0 || SetDepthWrite3D(1) != 0) return -1;
    if (Draw3DSphere(VEC3F{0, 200, 0}, 40, 12, MakeColorCode(255, 0, 0), 0, 1) != 0) return -1;
    FlushPendingDraws();
    g_GraphicsSystem.DrawSettings.DepthBufferGraph = 0;
    if (SetDrawTargetGraph(probe) != 0) return -1;
    LookDown();
    if (Draw3DSphere(VEC3F{0, -300, 0}, 400, 16, MakeColorCode(0, 255, 0), 0, 1) != 0) return -1;
    FlushPendingDraws();
    int w = 0, h = 0, targetWidth = 0, targetHeight = 0;
    const std::vector<Rgba> pixels = ReadGraphTexture(probe, &w, &h);
    if (w < 8 || h < 8 || GetGraphDimensions(target, &targetWidth, &targetHeight) != 0) return -1;
    // The target's middle: a larger probe holds the target's depth in its own top-left part.
    const Rgba middle = pixels[size_t(targetHeight / 2) * size_t(w) + size_t(targetWidth / 2)];
    const Rgba corner = pixels[size_t(2) * size_t(w) + 2];
    EXPECT_TRUE(corner.b < 64 && corner.g > 64) << "the far sphere covers the corner: " << Describe(corner);
    const Rgba kept = probe == target ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
    if (Near(middle, kept, 2)) return 1;
    EXPECT_TRUE(middle.b < 64 && middle.g > 64) << "the middle: " << Describe(middle);
    return 0;
  }
};

TEST_F(DepthBufferGraph, OneOfTheTargetsSizeLendsItsDepthBufferASmallerOneDoesNot) {
  const int target = MakeDrawable(64, 32), larger = MakeDrawable(128, 64), smaller = MakeDrawable(32, 16);
  const int sameSize = MakeDrawable(64, 32), screenSized = MakeDrawable(kScreenWidth, kScreenHeight);
  ASSERT_EQ(SetDrawTargetGraph(target), 0);
  EXPECT_EQ(BoundDepthBuffer(), GraphDepthBuffer(target));
  Lend(sameSize);
  EXPECT_EQ(BoundDepthBuffer(), GraphDepthBuffer(sameSize)) << "one of the target's size";
  Lend(larger);
  const int largerLends = ThisBackEnd() == BACK_END_D3D9 ? larger : target;
  EXPECT_EQ(BoundDepthBuffer(), GraphDepthBuffer(largerLends)) << "a larger depth-buffer Graph";
  Lend(smaller);
  EXPECT_EQ(BoundDepthBuffer(), GraphDepthBuffer(target)) << "a smaller depth-buffer Graph";
  // The choice is made again when the target changes.
  g_GraphicsSystem.DrawSettings.DepthBufferGraph = sameSize;
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
  ASSERT_EQ(SetDrawTargetGraph(target), 0);
  EXPECT_EQ(BoundDepthBuffer(), GraphDepthBuffer(sameSize)) << "after the target changed";

  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
  Lend(screenSized);
  EXPECT_EQ(BoundDepthBuffer(), GraphDepthBuffer(screenSized)) << "the screen with one of its size";
  Lend(smaller);
  EXPECT_EQ(BoundDepthBuffer(), MainDepthBuffer()) << "the screen with a smaller one";

  // What a draw meets: the lender's depth buffer, or the target's own.
  EXPECT_EQ(DepthLandsIn(target, sameSize, sameSize), 1) << "one of the target's size lends";
  EXPECT_EQ(DepthLandsIn(target, smaller, smaller), 0) << "a smaller one does not";
  EXPECT_EQ(DepthLandsIn(target, larger, larger), ThisBackEnd() == BACK_END_D3D9 ? 1 : 0) << "a larger one";
  EXPECT_EQ(DepthLandsIn(target, sameSize, target), 0) << "the target's own stays untouched while another lends";
  EXPECT_EQ(DepthLandsIn(target, smaller, target), 1) << "the target's own takes the depth when none lends";
}

TEST_F(DepthBufferGraph, DeletingTheLenderBindsTheTargetsOwnAgain) {
  const int target = MakeDrawable(64, 32);
  const int lender = CreateDrawableGraph(64, 32, 0);
  ASSERT_GE(lender, 0);
  ASSERT_EQ(SetDrawTargetGraph(target), 0);
  Lend(lender);
  ASSERT_EQ(BoundDepthBuffer(), GraphDepthBuffer(lender));
  ASSERT_EQ(DeleteAnyHandle(lender), 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.DepthBufferGraph, GRAPHICS_SCREEN_BACK);
  EXPECT_EQ(BoundDepthBuffer(), GraphDepthBuffer(target));
  // Drawing goes on into the target.
  Clear(0, 0, 255, 255);
  ASSERT_EQ(Draw2DRectFilled(4, 4, 12, 12, MakeColorCode(255, 0, 0)), 0);
  FlushPendingDraws();
  int w = 0, h = 0;
  const std::vector<Rgba> pixels = ReadGraphTexture(target, &w, &h);
  ASSERT_GE(w, 64);
  ASSERT_GE(h, 32);
  EXPECT_TRUE(Near(pixels[size_t(5) * w + 5], Rgba{255, 0, 0, 255}, 1)) << Describe(pixels[size_t(5) * w + 5]);
  EXPECT_TRUE(Near(pixels[size_t(20) * w + 30], Rgba{0, 0, 255, 255}, 1)) << Describe(pixels[size_t(20) * w + 30]);
  // And the depth a draw writes is in the target's own depth buffer.
  EXPECT_EQ(DepthLandsIn(target, GRAPHICS_SCREEN_BACK, target), 1);
}

}  // namespace
