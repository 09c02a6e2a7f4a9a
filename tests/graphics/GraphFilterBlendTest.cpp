// CPU graph blends on the software path: every blend kind and ratio against the reference model, the
// channel mix, and the hand-derived values of their definitions.

#include "GraphFilterTestSupport.h"

using namespace filterref;

TEST_F(GraphFilterTest, BlendKindsMatchTheReference) {
  unsigned seed = 900;
  for (int kind = 0; kind < 34; ++kind) {
    if (kind == BLEND_KIND_RGBA_MIX || kind == BLEND_KIND_RGBA_MIX_PMA) continue;
    for (int ratio : {0, 77, 255, 400}) {
      SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(ratio));
      const Picture source = Random(29, 19, seed++), blend = Random(40, 30, seed++), before = Random(29, 19, seed++);
      const int s = MakeGraph(source), b = MakeGraph(blend), d = MakeGraph(before);
      const int live = Memory_GetAllocCount();
      // The blend picture is read from (6, 9): the source rectangle's size there.
      ASSERT_EQ(0, BlendGraphRectToGraph(s, 0, 0, 29, 19, b, 6, 9, d, 0, 0, ratio, kind));
      EXPECT_EQ(live, Memory_GetAllocCount());
      // Soft light goes through a power function: a level either way is the library's.
      const int tolerance = kind == BLEND_KIND_SOFT_LIGHT || kind == BLEND_KIND_SOFT_LIGHT + 17 ? 1 : 0;
      EXPECT_EQ(0, Compare(Read(d), Blend(source, Crop(blend, 6, 9, 29, 19), kind, ratio), tolerance, "blend"));
      for (int h : {s, b, d}) DeleteAnyHandle(h);
    }
  }
}

TEST_F(GraphFilterTest, RGBAMixMatchesTheReference) {
  const int selectors[][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {7, 7, 7, 3}, {2, 1, 0, 7}, {4, 4, 4, 3}, {3, 3, 3, 7}, {9, 1, 15, 6}};
  unsigned seed = 1300;
  for (const auto &sel : selectors) {
    for (int kind : {BLEND_KIND_RGBA_MIX, BLEND_KIND_RGBA_MIX_PMA}) {
      const Picture source = Random(17, 13, seed++), blend = Random(17, 13, seed++);
      const int s = MakeGraph(source), b = MakeGraph(blend), d = MakeGraph(Random(17, 13, seed++));
      ASSERT_EQ(0, BlendGraphToGraph(s, b, d, 128, kind, sel[0], sel[1], sel[2], sel[3]));
      EXPECT_EQ(0, Compare(Read(d), RGBAMix(source, blend, sel[0], sel[1], sel[2], sel[3]), 0, "mix"));
      for (int h : {s, b, d}) DeleteAnyHandle(h);
    }
  }
}

TEST_F(GraphFilterTest, BlendKindsGiveTheirDefinedValues) {
  struct HAND_CASE {
    const char *What;
    int Kind, Ratio;
    uint32_t Source, Blend, Want;
  };
  const HAND_CASE cases[] = {
      // s + ((b - s) x 65280 >> 16): 255 over 0 gives 254.
      {"normal at full ratio", BLEND_KIND_NORMAL, 255, Argb(255, 0, 0, 0), Argb(255, 255, 255, 255), Argb(255, 254, 254, 254)},
      {"ratio 0 keeps the source", BLEND_KIND_SCREEN, 0, Argb(90, 10, 20, 30), Argb(255, 200, 100, 0), Argb(90, 10, 20, 30)},
      // Difference subtracts and clamps: 10 - 200 gives 0, not 190.
      {"difference clamps", BLEND_KIND_DIFFERENCE, 255, Argb(255, 10, 10, 10), Argb(255, 200, 200, 200), Argb(255, 0, 0, 0)},
      {"dodge with white", BLEND_KIND_DODGE, 255, Argb(255, 3, 3, 3), Argb(255, 255, 255, 255), Argb(255, 254, 254, 254)},
      {"burn with black", BLEND_KIND_BURN, 255, Argb(255, 254, 254, 254), Argb(255, 0, 0, 0), Argb(255, 0, 0, 0)},
      {"normal with alpha over clear", BLEND_KIND_NORMAL_ALPHA_CH, 255, Argb(0, 50, 50, 50), Argb(0, 90, 90, 90), 0},
  };
  for (const HAND_CASE &c : cases) {
    SCOPED_TRACE(c.What);
    const int s = MakeGraph(Picture(3, 3, c.Source)), b = MakeGraph(Picture(3, 3, c.Blend)), d = MakeGraph(Picture(3, 3, 0x55555555));
    ASSERT_EQ(0, BlendGraphToGraph(s, b, d, c.Ratio, c.Kind));
    EXPECT_EQ(0, Compare(Read(d), Picture(3, 3, c.Want), 0, c.What));
    for (int h : {s, b, d}) DeleteAnyHandle(h);
  }
  // Mix 7, 7, 7, 3: the blend alpha as grey, the source alpha.
  const int s = MakeGraph(Picture(2, 2, Argb(33, 1, 2, 3))), b = MakeGraph(Picture(2, 2, Argb(200, 4, 5, 6)));
  const int d = MakeGraph(Picture(2, 2, 0));
  ASSERT_EQ(0, BlendGraphToGraph(s, b, d, 255, BLEND_KIND_RGBA_MIX, 7, 7, 7, 3));
  EXPECT_EQ(0, Compare(Read(d), Picture(2, 2, Argb(33, 200, 200, 200)), 0, "mix 7 7 7 3"));
  for (int h : {s, b, d}) DeleteAnyHandle(h);
}
