// CPU colour filters on the software path: every kind and its premultiplied twin over seeded pictures
// with random alpha, compared with the reference model; and the hand-derived values of the kinds'
// definitions.

#include "GraphFilterTestSupport.h"

#include <functional>

using namespace filterref;

namespace {

// One library call paired with the model's answer for it. The call works on Graph handles and the
// reference on pictures, so the same case can be run against fresh random input by the loop at the
// end of the test.
struct COLOR_CASE {
  const char *What;
  std::function<int(int source, int dest)> Call;
  // The destination's content before the call is passed too, because the bright clip reference
  // needs it; the other references here ignore it.
  std::function<Picture(const Picture &source, const Picture &destBefore)> Reference;
  // Largest accepted difference in levels: 1 for the level kind, whose table comes from a power
  // function, and 0 for the other kinds.
  int Tolerance;
};

constexpr int W = 37, H = 23;

}  // namespace

// Builds the whole case list first and runs it afterwards: 4 mono cases, 35 for each value of pma
// and 2 alpha cases, 76 in total. A case's position decides its seeds, so inserting one in the
// middle gives the cases after it different pictures.
TEST_F(GraphFilterTest, ColorKindsMatchTheReference) {
  const Picture gradient = [] {
    Picture p(97, 3);
    // The three rows are alike, since no channel depends on y. Along x the alpha falls from 255 to
    // 159, red climbs to 192 and green drops to 63, while blue wraps: x = 37 gives 259, stored as
    // 3.
    for (int x = 0; x < p.w; ++x)
      for (int y = 0; y < p.h; ++y) p.at(x, y) = Argb(255 - x, x * 2, 255 - x * 2, (x * 7) & 0xFF);
    return p;
  }();
  // One gradient Graph serves the gradient map cases, which hold its handle by value, so it has to
  // stay alive until the run loop has finished.
  const int gradientGraph = MakeGraph(gradient);
  // The references are given these colours as plain red, green, blue hex: 200, 30, 10 is 0xC81E0A
  // and 10, 180, 170 is 0x0AB4AA. The two notations must be changed together.
  const uint32_t red = MakeColorCode(200, 30, 10), teal = MakeColorCode(10, 180, 170);
  const std::vector<COLOR_CASE> cases = {
      {"mono 0 0", [](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_MONO, 0, 0); },
       [](const Picture &s, const Picture &) { return Mono(s, 0, 0); }, 0},
      {"mono 255 0", [](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_MONO, 255, 0); },
       [](const Picture &s, const Picture &) { return Mono(s, 255, 0); }, 0},
      {"mono -255 100", [](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_MONO, -255, 100); },
       [](const Picture &s, const Picture &) { return Mono(s, -255, 100); }, 0},
      {"mono 40 -300", [](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_MONO, 40, -300); },
       [](const Picture &s, const Picture &) { return Mono(s, 40, -300); }, 0}};
  std::vector<COLOR_CASE> all = cases;
  for (int pma = 0; pma < 2; ++pma) {
    const bool p = pma != 0;
    const int clip = p ? FILTER_KIND_BRIGHT_CLIP_PMA : FILTER_KIND_BRIGHT_CLIP;
    for (int comparison : {2, 5}) {
      for (int threshold : {0, 90, 255}) {
        for (int fill : {0, 1}) {
          // The lambdas run long after these loops have ended, so they capture by value; a
          // reference to comparison, threshold or fill would dangle by then.
          all.push_back({p ? "bright clip pma" : "bright clip",
                         [=](int s, int d) { return FilterGraphToGraph(s, d, clip, comparison, threshold, fill, red, 170); },
                         [=](const Picture &s, const Picture &d) {
                           return BrightClip(s, d, comparison, threshold, fill, 0xC81E0A, 170, p);
                         },
                         0});
        }
      }
    }
    const int scale = p ? FILTER_KIND_BRIGHTNESS_SCALE_PMA : FILTER_KIND_BRIGHTNESS_SCALE;
    // Besides ordinary bounds the list has an equal pair, a reversed pair and one outside 0 to
    // 255. Only the first entry names std::pair; the others are braced lists converted to that
    // type. Capturing the bindings lo and hi in the lambdas needs C++20.
    for (auto [lo, hi] : {std::pair{0, 255}, {100, 100}, {30, 200}, {200, 30}, {-5, 300}, {0, 252}}) {
      all.push_back({"brightness scale", [=](int s, int d) { return FilterGraphToGraph(s, d, scale, lo, hi); },
                     [=](const Picture &s, const Picture &) { return BrightnessScale(s, lo, hi, p); }, 0});
    }
    const int hsb = p ? FILTER_KIND_HSB_PMA : FILTER_KIND_HSB;
    // The hue limit depends on the type: for type 0 a shift of 400 degrees is held to half a turn,
    // while 200 degrees with type 1 lies past half a turn but within the whole turn allowed there.
    for (auto [type, hue, sat, bright] :
         {std::tuple{0, 90, 0, 0}, {0, 400, 0, 0}, {1, 200, 100, -50}, {0, -60, -200, 120}, {1, 30, 255, 255},
          {0, 179, 60, -255}}) {
      all.push_back({"hsb", [=](int s, int d) { return FilterGraphToGraph(s, d, hsb, type, hue, sat, bright); },
                     [=](const Picture &s, const Picture &) { return Hsb(s, type, hue, sat, bright, p); }, 0});
    }
    const int invert = p ? FILTER_KIND_INVERT_PMA : FILTER_KIND_INVERT;
    all.push_back({"invert", [=](int s, int d) { return FilterGraphToGraph(s, d, invert); },
                   [=](const Picture &s, const Picture &) { return Invert(s, p); }, 0});
    const int level = p ? FILTER_KIND_LEVEL_PMA : FILTER_KIND_LEVEL;
    // Gamma is given in hundredths, so 150 means 1.5. The third entry reverses both ranges and the
    // fourth has an input range of no width, which a plain division by the range could not handle.
    for (auto [i0, i1, gamma, o0, o1] : {std::tuple{0, 255, 100, 0, 255}, {20, 230, 150, 10, 240},
                                         {200, 50, 80, 255, 0}, {100, 100, 100, 0, 255}, {0, 255, 40, 30, 220}}) {
      // The gamma table comes from a power function; one level either way is the library's.
      all.push_back({"level", [=](int s, int d) { return FilterGraphToGraph(s, d, level, i0, i1, gamma, o0, o1); },
                     [=](const Picture &s, const Picture &) { return Level(s, i0, i1, gamma, o0, o1, p); }, 1});
    }
    const int two = p ? FILTER_KIND_TWO_COLOR_PMA : FILTER_KIND_TWO_COLOR;
    // 0 and 255 are the ends of the brightness range, where an off-by-one in the comparison would
    // show.
    for (int threshold : {0, 128, 255}) {
      all.push_back({"two colour", [=](int s, int d) { return FilterGraphToGraph(s, d, two, threshold, red, 90, teal, 255); },
                     [=](const Picture &s, const Picture &) {
                       return TwoColor(s, threshold, 0xC81E0A, 90, 0x0AB4AA, 255, p);
                     },
                     0});
    }
    const int map = p ? FILTER_KIND_GRADIENT_MAP_PMA : FILTER_KIND_GRADIENT_MAP;
    for (int reverse : {0, 1}) {
      all.push_back({"gradient map", [=](int s, int d) { return FilterGraphToGraph(s, d, map, gradientGraph, reverse); },
                     [=](const Picture &s, const Picture &) { return GradientMap(s, gradient, reverse, p); }, 0});
    }
  }
  // This kind and the next have no premultiplied twin in the list, so they are added once, outside
  // the pma loop.
  all.push_back({"premultiplied alpha", [](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_PREMULTIPLIED_ALPHA); },
                 [](const Picture &s, const Picture &) { return PremultipliedAlpha(s); }, 0});
  all.push_back({"interpolated alpha", [](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_INTERPOLATED_ALPHA); },
                 [](const Picture &s, const Picture &) { return InterpolatedAlpha(s); }, 0});

  unsigned seed = 1;
  for (const COLOR_CASE &c : all) {
    // Apart from bright clip, a kind and its premultiplied twin share a name, and the index tells
    // them apart: 4 to 38 are straight, 39 to 73 premultiplied.
    SCOPED_TRACE(std::string(c.What) + " case " + std::to_string(&c - all.data()));
    // Case n takes seeds 2n + 1 and 2n + 2, so a failing case gets the same pictures on each run
    // as long as its index stays the same.
    const Picture source = Random(W, H, seed++), before = Random(W, H, seed++);
    const int s = MakeGraph(source), d = MakeGraph(before);
    // Counted after both Graphs exist and before Read, so a difference after the call can only
    // come from memory the filter kept or released.
    const int live = Memory_GetAllocCount();
    ASSERT_EQ(0, c.Call(s, d));
    EXPECT_EQ(live, Memory_GetAllocCount());
    EXPECT_EQ(0, Compare(Read(d), c.Reference(source, before), c.Tolerance, c.What));
    EXPECT_EQ(0, Compare(Read(s), source, 0, "source untouched"));
    DeleteAnyHandle(s);
    DeleteAnyHandle(d);
  }
  DeleteAnyHandle(gradientGraph);
}

// Random pixels would hardly ever hit one exact colour, so matches and near misses are planted
// before the library and the reference are compared.
TEST_F(GraphFilterTest, ReplacementMatchesExactBytes) {
  for (int pma = 0; pma < 2; ++pma) {
    Picture source = Random(W, H, 77 + pma);
    // Plant the colour to find, and pixels that differ from it in one byte.
    const uint32_t find = Argb(200, 10, 20, 30);
    // Indices 0, 5, 10 and so on match. The near misses below start at 2 and 3 and step by 15, so
    // they never land on a multiple of 5 and overwrite a match.
    for (int i = 0; i < W * H; i += 5) source.px[size_t(i)] = find;
    // Flipping the lowest alpha bit turns 200 into 201; the next loop does the same to green, 20
    // into 21.
    for (int i = 2; i < W * H; i += 15) source.px[size_t(i)] = find ^ 0x01000000u;
    for (int i = 3; i < W * H; i += 15) source.px[size_t(i)] = find ^ 0x00000100u;
    // These are planted last and replace some earlier pixels, index 15 for example. Both encodings
    // remain in the picture: the raw bytes 10, 20, 30 at alpha 200, and the same colour multiplied
    // by its alpha.
    if (pma) {
      // Premultiplied pixels whose straight colour is (10, 20, 30) at alpha 200.
      for (int i = 1; i < W * H; i += 7) source.px[size_t(i)] = Argb(200, Mul(10, 200), Mul(20, 200), Mul(30, 200));
    }
    const int s = MakeGraph(source), d = MakeGraph(Picture(W, H, 0));
    const int kind = pma ? FILTER_KIND_REPLACEMENT_PMA : FILTER_KIND_REPLACEMENT;
    // The new alpha 0x1FF is above a byte; the reference is given 0xFF, so only the low 8 bits may
    // count.
    ASSERT_EQ(0, FilterGraphToGraph(s, d, kind, 10, 20, 30, 200, 250, 5, 9, 0x1FF));
    EXPECT_EQ(0, Compare(Read(d), Replacement(source, 10, 20, 30, 200, 250, 5, 9, 0xFF, pma != 0), 0, "replacement"));
    DeleteAnyHandle(s);
    DeleteAnyHandle(d);
  }
}

// Values worked out by hand from the kinds' definitions.
TEST_F(GraphFilterTest, ColorKindsGiveTheirDefinedValues) {
  // A single input colour, an in-place call and the one colour expected from it.
  struct HAND_CASE {
    const char *What;
    uint32_t In;
    std::function<int(int)> Call;
    uint32_t Want;
  };
  // Two results are easy to misread: in the full Cb case blue would reach 124 + 226 = 350 and is
  // clamped to 255, and premultiplying white gives 255 x 255 >> 8 = 254, not 255.
  const std::vector<HAND_CASE> cases = {
      // Y4096 = 2404 x 100 + 1224 x 200 + 466 x 50 = 508500; >> 12 = 124.
      {"mono without tint is grey", Argb(255, 200, 100, 50), [](int g) { return FilterGraph(g, FILTER_KIND_MONO, 0, 0); },
       Argb(255, 124, 124, 124)},
      // Blue rises by 0.886 x 255 (226) and green falls by 0.172 x 255 (43) from the grey 124.
      {"mono with full Cb", Argb(255, 200, 100, 50), [](int g) { return FilterGraph(g, FILTER_KIND_MONO, 255, 0); },
       Argb(255, 124, 80, 255)},
      {"premultiplied alpha shifts", Argb(255, 255, 255, 255),
       [](int g) { return FilterGraph(g, FILTER_KIND_PREMULTIPLIED_ALPHA); }, Argb(255, 254, 254, 254)},
      {"interpolated alpha of a clear pixel", Argb(0, 90, 80, 70),
       [](int g) { return FilterGraph(g, FILTER_KIND_INTERPOLATED_ALPHA); }, 0},
      {"level maps 255 to 254", Argb(255, 255, 0, 255),
       [](int g) { return FilterGraph(g, FILTER_KIND_LEVEL, 0, 255, 100, 0, 255); }, Argb(255, 254, 0, 254)},
      {"brightness scale keeps grey up to 128", Argb(255, 100, 100, 100),
       [](int g) { return FilterGraph(g, FILTER_KIND_BRIGHTNESS_SCALE, 0, 255); }, Argb(255, 100, 100, 100)},
      {"brightness scale turns white into 254", Argb(255, 255, 255, 255),
       [](int g) { return FilterGraph(g, FILTER_KIND_BRIGHTNESS_SCALE, 0, 255); }, Argb(255, 254, 254, 254)},
      // Yellow at lightness 128 after the scale: the green hue channel is 256, which stays 255.
      {"yellow stays yellow at lightness 128", Argb(255, 255, 255, 0),
       [](int g) { return FilterGraph(g, FILTER_KIND_BRIGHTNESS_SCALE, 0, 252); }, Argb(255, 255, 255, 0)},
      {"bright clip threshold 0 keeps all", Argb(77, 3, 2, 1),
       [](int g) { return FilterGraph(g, FILTER_KIND_BRIGHT_CLIP, 2, 0, 1, 0xFFFFFF, 255); }, Argb(77, 3, 2, 1)},
      // Hue +400 degrees is clamped to half a turn: pure red becomes cyan, at lightness 127
      // (2 x 127 x 255 >> 8 = 253).
      {"hsb shift clamps to half a turn", Argb(255, 255, 0, 0),
       [](int g) { return FilterGraph(g, FILTER_KIND_HSB, 0, 400, 0, 0); }, Argb(255, 0, 253, 253)},
  };
  for (const HAND_CASE &c : cases) {
    SCOPED_TRACE(c.What);
    // The picture is one flat colour, so each of its six pixels has to give the same wanted value.
    const int g = MakeGraph(Picture(3, 2, c.In));
    ASSERT_EQ(0, c.Call(g));
    EXPECT_EQ(0, Compare(Read(g), Picture(3, 2, c.Want), 0, c.What));
    DeleteAnyHandle(g);
  }
  // Invert twice restores straight pixels; brightness scale 100..100 is 100..101.
  const Picture source = Random(W, H, 5);
  const int g = MakeGraph(source);
  // Each pass maps a channel v to 255 - v, so the second undoes the first without rounding,
  // provided alpha is left alone.
  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_INVERT));
  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_INVERT));
  EXPECT_EQ(0, Compare(Read(g), source, 0, "invert twice"));
  const int a = MakeGraph(source), b = MakeGraph(source);
  ASSERT_EQ(0, FilterGraph(a, FILTER_KIND_BRIGHTNESS_SCALE, 100, 100));
  ASSERT_EQ(0, FilterGraph(b, FILTER_KIND_BRIGHTNESS_SCALE, 100, 101));
  EXPECT_EQ(0, Compare(Read(a), Read(b), 0, "equal bounds"));
  for (int h : {g, a, b}) DeleteAnyHandle(h);
}
