// CPU blur, down-scaling and YUV conversion on the software path, against the reference model, with
// the hand-derived values of their definitions; the blur also bit for bit against its first, one-lane
// form.

#include <algorithm>
#include <cstring>

#include "GraphFilterTestSupport.h"
#include "QnGraphFilter.h"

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

namespace {

// The blur as the library first wrote it, one channel byte at a time over work images of the library's
// byte order; kept here to hold the vector rows to the same bits. The weights are the library's own
// (the exponential is not what is compared).
Picture OneLaneGauss(const Picture &in, int pixelWidth, int strengthParam) {
  const float strength = float(strengthParam) / 100.0f;
  float weights[FILTER_GAUSS_WEIGHTS];
  const int taps = Filter_GaussKernel(pixelWidth, strength, weights) / 2;
  if (strength < 0.0000001f) return in;
  int32_t W[FILTER_GAUSS_WEIGHTS];
  for (int l = 0; l < taps; ++l) W[l] = int32_t(weights[l] * 65536.0f);
  const int w = in.w, h = in.h, bytes = 4 * w, reach = 2 * (taps - 1);
  std::vector<uint8_t> source(size_t(bytes) * h), middle(source.size()), out(source.size());
  std::memcpy(source.data(), in.px.data(), source.size());
  std::vector<int32_t> sum(static_cast<size_t>(bytes));
  std::vector<uint8_t> padded(4 * (size_t(w) + 2 * reach));
  auto accumulate = [&](const uint8_t *a, const uint8_t *b, const uint8_t *c, const uint8_t *d, int32_t weight) {
    for (int i = 0; i < bytes; ++i) sum[i] += weight * (int32_t(a[i]) + b[i] + c[i] + d[i]);
  };
  auto pass = [&](const std::vector<uint8_t> &from, std::vector<uint8_t> &to, bool horizontal) {
    auto row = [&](const std::vector<uint8_t> &image, int y) { return image.data() + size_t(y) * bytes; };
    for (int y = 0; y < h; ++y) {
      std::fill(sum.begin(), sum.end(), 0);
      const uint8_t *centre;
      if (horizontal) {
        uint8_t *mid = padded.data() + 4 * reach;
        std::memcpy(mid, row(from, y), size_t(bytes));
        for (int i = 1; i <= reach; ++i) {
          std::memcpy(mid - 4 * i, row(from, y), 4);
          std::memcpy(mid + bytes + 4 * (i - 1), row(from, y) + bytes - 4, 4);
        }
        for (int k = 1; k < taps; ++k) {
          const int near = 4 * (2 * k - 1), far = 8 * k;
          accumulate(mid - near, mid - far, mid + near, mid + far, W[k]);
        }
        centre = mid;
      } else {
        auto clamped = [&](int yy) { return row(from, yy < 0 ? 0 : yy >= h ? h - 1 : yy); };
        for (int k = 1; k < taps; ++k)
          accumulate(clamped(y - (2 * k - 1)), clamped(y - 2 * k), clamped(y + 2 * k - 1), clamped(y + 2 * k), W[k]);
        centre = row(from, y);
      }
      uint8_t *o = to.data() + size_t(y) * bytes;
      for (int i = 0; i < bytes; ++i) o[i] = uint8_t(((sum[i] >> 1) + W[0] * centre[i]) >> 16);
    }
  };
  pass(source, middle, true);
  pass(middle, out, false);
  Picture result(w, h);
  std::memcpy(result.px.data(), out.data(), out.size());
  return result;
}

// Pictures that reach every corner of the sums: noise, all channels full, and full against empty.
Picture BlurInput(int w, int h, int kind, unsigned seed) {
  if (kind == 0) return Random(w, h, seed);
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = kind == 1 || ((x / 3 + y) % 2 == 0) ? 0xFFFFFFFFu : 0u;
  return p;
}

}  // namespace

// The vector rows give the one-lane blur's bits exactly: sizes narrower and shorter than a kernel's
// reach, widths that leave lanes over after the vector steps, every kernel size, strengths from next
// to none (a centre weight of 65536) to flat, and pictures that fill the sums.
TEST_F(GraphFilterTest, GaussIsBitForBitTheOneLaneBlur) {
  unsigned seed = 500;
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {5, 31}, {31, 5}, {17, 13}, {61, 37}, {64, 9}, {100, 70}, {203, 3}};
  for (const auto &size : sizes) {
    for (int width : {8, 16, 32}) {
      for (int strength : {1, 30, 100, 400, 5000, 100000}) {
        const int kind = seed % 7 == 0 ? 1 : seed % 5 == 0 ? 2 : 0;
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " width " + std::to_string(width) +
                     " strength " + std::to_string(strength) + " picture " + std::to_string(kind));
        const Picture source = BlurInput(size[0], size[1], kind, seed++);
        const int g = MakeGraph(source);
        const int live = Memory_GetAllocCount();
        ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_GAUSS, width, strength));
        EXPECT_EQ(live, Memory_GetAllocCount());
        EXPECT_EQ(0, Compare(Read(g), OneLaneGauss(source, width, strength), 0, "gauss"));
        DeleteAnyHandle(g);
      }
    }
  }
}

// The same over a rectangle of a larger picture (its edges are the rectangle's), into another Graph
// and into the draw screen, which keeps no alpha.
TEST_F(GraphFilterTest, GaussOfRectanglesIsBitForBitTheOneLaneBlur) {
  const Picture source = Random(150, 90, 77), before = Random(120, 100, 78);
  for (int width : {8, 16, 32}) {
    SCOPED_TRACE(width);
    const int s = MakeGraph(source), d = MakeGraph(before);
    ASSERT_EQ(0, FilterGraphRectToGraph(s, d, 7, 3, 110, 84, 9, 11, FILTER_KIND_GAUSS, width, 640));
    Picture want = before;
    const Picture blurred = OneLaneGauss(Crop(source, 7, 3, 103, 81), width, 640);
    for (int y = 0; y < 81; ++y)
      for (int x = 0; x < 103; ++x) want.at(9 + x, 11 + y) = blurred.at(x, y);
    EXPECT_EQ(0, Compare(Read(d), want, 0, "into a Graph"));
    MEMIMG &screen = g_GraphicsSystem.SoftScreens[0];
    MemImg_Clear(&screen, nullptr, 0x00102030);
    ASSERT_EQ(0, FilterGraphRectToGraph(s, -2, 20, 10, 77, 60, 4, 2, FILTER_KIND_GAUSS, width, 250));
    const Picture onScreen = OneLaneGauss(Crop(source, 20, 10, 57, 50), width, 250);
    int bad = 0;
    for (int y = 0; y < 50; ++y) {
      const uint32_t *row = reinterpret_cast<const uint32_t *>(screen.Image + int64_t(2 + y) * screen.Body->Pitch);
      for (int x = 0; x < 57; ++x) bad += (onScreen.at(x, y) & 0xFFFFFF) != (row[4 + x] & 0xFFFFFF);
    }
    EXPECT_EQ(0, bad) << "pixels of the draw screen differ";
    DeleteAnyHandle(s);
    DeleteAnyHandle(d);
  }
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
