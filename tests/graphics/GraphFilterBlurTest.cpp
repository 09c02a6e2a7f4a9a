// CPU blur, down-scaling and YUV conversion on the software path, against the reference model, with
// the hand-derived values of their definitions.

#include "GraphFilterTestSupport.h"

using namespace filterref;

TEST_F(GraphFilterTest, GaussMatchesTheReference) {
  unsigned seed = 100;
  for (int width : {8, 9, 16, 32, 40}) {
    for (int strength : {0, 30, 100, 400, 5000}) {
      SCOPED_TRACE(std::to_string(width) + " " + std::to_string(strength));
      const Picture source = Random(53, 41, seed++);
      const int g = MakeGraph(source);
      const int live = Memory_GetAllocCount();
      ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_GAUSS, width, strength));
      EXPECT_EQ(live, Memory_GetAllocCount());
      // Weights come from an exponential; a level either way is the library's.
      EXPECT_EQ(0, Compare(Read(g), Gauss(source, width, strength), strength == 0 ? 0 : 1, "gauss"));
      DeleteAnyHandle(g);
    }
  }
}

TEST_F(GraphFilterTest, GaussOfARectangleRepeatsTheRectangleEdges) {
  const Picture source = Random(60, 50, 7), before = Random(40, 40, 8);
  const int s = MakeGraph(source), d = MakeGraph(before);
  ASSERT_EQ(0, FilterGraphRectToGraph(s, d, 10, 12, 40, 37, 5, 6, FILTER_KIND_GAUSS, 16, 250));
  Picture want = before;
  const Picture blurred = Gauss(Crop(source, 10, 12, 30, 25), 16, 250);
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 30; ++x) want.at(5 + x, 6 + y) = blurred.at(x, y);
  EXPECT_EQ(0, Compare(Read(d), want, 1, "gauss rectangle"));
  // Widths 9 and 16 are the same kernel.
  const int a = MakeGraph(source), b = MakeGraph(source);
  ASSERT_EQ(0, FilterGraph(a, FILTER_KIND_GAUSS, 9, 180));
  ASSERT_EQ(0, FilterGraph(b, FILTER_KIND_GAUSS, 16, 180));
  EXPECT_EQ(0, Compare(Read(a), Read(b), 0, "9 and 16"));
  for (int h : {s, d, a, b}) DeleteAnyHandle(h);
}

TEST_F(GraphFilterTest, DownScaleMatchesTheReference) {
  for (int factor : {2, 4, 8}) {
    SCOPED_TRACE(factor);
    const Picture source = Random(45, 37, 200 + factor), before = Random(30, 30, 300 + factor);
    const int s = MakeGraph(source), d = MakeGraph(before);
    ASSERT_EQ(0, FilterGraphRectToGraph(s, d, 3, 1, 45, 37, 2, 4, FILTER_KIND_DOWN_SCALE, factor));
    Picture want = before;
    const int w = 42 / factor, h = 36 / factor;
    const Picture small = DownScale(Crop(source, 3, 1, w * factor, h * factor), factor);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) want.at(2 + x, 4 + y) = small.at(x, y);
    EXPECT_EQ(0, Compare(Read(d), want, 0, "down-scale"));
    DeleteAnyHandle(s);
    DeleteAnyHandle(d);
  }
  // 5 x 5 by 2 gives 2 x 2: the last row and column are not used.
  const Picture source = Random(5, 5, 9), before = Random(5, 5, 10);
  const int s = MakeGraph(source), d = MakeGraph(before);
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_DOWN_SCALE, 2));
  Picture want = before;
  const Picture small = DownScale(Crop(source, 0, 0, 4, 4), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) want.at(x, y) = small.at(x, y);
  EXPECT_EQ(0, Compare(Read(d), want, 0, "5 x 5"));
  DeleteAnyHandle(s);
  DeleteAnyHandle(d);
}

namespace {

// A YUV source: Y in blue, the other bytes noise that the conversion must not read.
Picture YuvSource(int w, int h, unsigned seed) { return Random(w, h, seed, true); }

}  // namespace

TEST_F(GraphFilterTest, YuvLayoutsMatchTheReference) {
  const int W = 24, H = 16;
  struct LAYOUT {
    int uw, uh;
  };
  unsigned seed = 400;
  for (const LAYOUT &l : {LAYOUT{W, H}, LAYOUT{W / 2, H / 2}, LAYOUT{W / 2, H}, LAYOUT{W, H / 2}, LAYOUT{W / 4, H}}) {
    SCOPED_TRACE(std::to_string(l.uw) + "x" + std::to_string(l.uh));
    const Picture source = YuvSource(W, H, seed++), uv = Random(l.uw, l.uh, seed++, true);
    const int s = MakeGraph(source), u = MakeGraph(uv), d = MakeGraph(Picture(W, H, 0x12345678));
    ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_Y2UV1_TO_RGB, u));
    EXPECT_EQ(0, Compare(Read(d), YuvToRgb(source, uv, false), 0, "yuv"));
    // The alpha form: the source twice as wide, the alpha picture's red from its right half.
    const Picture wide = YuvSource(2 * W, H, seed++), wideUv = Random(l.uw * 2, l.uh, seed++, true);
    const int ws = MakeGraph(wide), wu = MakeGraph(wideUv), wd = MakeGraph(Picture(W + 3, H, 0x12345678));
    ASSERT_EQ(0, FilterGraphRectToGraph(ws, wd, 0, 0, W, H, 0, 0, FILTER_KIND_Y2UV1_TO_RGB_RRA, wu));
    Picture want(W + 3, H, 0x12345678);
    const Picture converted = YuvToRgb(wide, wideUv, true);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) want.at(x, y) = converted.at(x, y);
    EXPECT_EQ(0, Compare(Read(wd), want, 0, "yuv with alpha"));
    for (int h : {s, u, d, ws, wu, wd}) DeleteAnyHandle(h);
  }
}

TEST_F(GraphFilterTest, YuvEdgeCases) {
  // Y = 128, U = V = 128 is mid grey, opaque.
  const int s = MakeGraph(Picture(4, 4, Argb(0, 9, 9, 128))), u = MakeGraph(Picture(2, 2, Argb(0, 9, 128, 128)));
  const int d = MakeGraph(Picture(4, 4, 0));
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_Y2UV1_TO_RGB, u));
  EXPECT_EQ(0, Compare(Read(d), Picture(4, 4, Argb(255, 128, 128, 128)), 0, "grey"));
  // Without a UV Graph there is no CPU conversion; the alpha form wants exactly the left half.
  const Picture before = Read(d);
  EXPECT_EQ(-1, FilterGraphToGraph(s, d, FILTER_KIND_Y2UV2_TO_RGB));
  EXPECT_EQ(-1, FilterGraphToGraph(s, d, FILTER_KIND_Y2UV2_TO_RGB_RRA));
  EXPECT_EQ(-1, FilterGraphRectToGraph(s, d, 0, 0, 3, 4, 0, 0, FILTER_KIND_Y2UV1_TO_RGB_RRA, u));
  // A UV Graph a third of the source's width.
  const int third = MakeGraph(Picture(2, 4, 0));
  const int wide = MakeGraph(Picture(6, 4, 0));
  EXPECT_EQ(-1, FilterGraphToGraph(wide, d, FILTER_KIND_Y2UV1_TO_RGB, third));
  EXPECT_EQ(0, Compare(Read(d), before, 0, "refused calls change nothing"));
  for (int h : {s, u, d, third, wide}) DeleteAnyHandle(h);
}
