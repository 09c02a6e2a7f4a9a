// Scaled blit: every loop (palette and direct segments, 16- and 32-bit, all modes, blend graph, tint,
// source alpha, transparent flag, mirrored and clipped rectangles) against the reference's closed-form
// column and row maps, plus the column maps and hand-over cases given with the blit.

#include <gtest/gtest.h>

#include "QnMemImg.h"
#include "SoftRefDraw.h"
#include "SoftTestUtil.h"

using namespace soft;

namespace {

class MemImgDrawScaled : public ::testing::Test {
 protected:
  void SetUp() override {
    static Tables tables;
    MemImg_SetBlendGraphParam(0, 0);
  }
};

// Source columns that destination pixels 0 .. n - 1 take: a source whose pixel i holds i, drawn into
// one row.
std::vector<int> ColumnMap(int srcW, int left, int right, int areaRight) {
  Image src, dst;
  MemImg_Initialize(src.get(), srcW, 1, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(dst.get(), 64, 1, -1, 0, 1, 0, 0, 0, nullptr);
  for (int i = 0; i < srcW; ++i) Put(src.get(), i, 0, uint32_t(i));
  for (int i = 0; i < 64; ++i) Put(dst.get(), i, 0, 0xEEEEEEEE);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, areaRight, 1});
  const RECT_I32 rect{left, 0, right, 1};
  MemImg_DrawScaled(dst.get(), src.get(), &rect, 0, nullptr);
  std::vector<int> out;
  for (int i = 0; i < 64; ++i) out.push_back(Get(dst.get(), i, 0) == 0xEEEEEEEE ? -1 : int(Get(dst.get(), i, 0)));
  while (!out.empty() && out.back() == -1) out.pop_back();
  return out;
}

TEST_F(MemImgDrawScaled, ColumnMaps) {
  EXPECT_EQ((std::vector<int>{0, 0, 1}), ColumnMap(2, 0, 3, 64));
  EXPECT_EQ((std::vector<int>{0, 1}), ColumnMap(3, 0, 2, 64));
  EXPECT_EQ((std::vector<int>{0, 2, 5, 7}), ColumnMap(10, 0, 4, 64));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 1, 2, 2, 2, 3, 3}), ColumnMap(4, 0, 10, 64));
  // Mirrored: run lengths stay in destination order.
  EXPECT_EQ((std::vector<int>{1, 1, 0, 0}), ColumnMap(2, 4, 0, 64));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 1}), ColumnMap(2, 0, 5, 64));
  EXPECT_EQ((std::vector<int>{1, 1, 1, 0, 0}), ColumnMap(2, 5, 0, 64));
  // Mirrored at the source's own size goes through the scaled path.
  EXPECT_EQ((std::vector<int>{2, 1, 0}), ColumnMap(3, 3, 0, 64));
}

TEST_F(MemImgDrawScaled, ClippingKeepsTheUnclippedMap) {
  const std::vector<int> whole = ColumnMap(7, 0, 30, 64);
  Image src, dst;
  MemImg_Initialize(src.get(), 7, 1, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(dst.get(), 64, 1, -1, 0, 1, 0, 0, 0, nullptr);
  for (int i = 0; i < 7; ++i) Put(src.get(), i, 0, uint32_t(i));
  SetState(0, 0, 0xFFFFFF, RECT_I32{11, 0, 64, 1});
  const RECT_I32 rect{0, 0, 30, 1};
  MemImg_DrawScaled(dst.get(), src.get(), &rect, 0, nullptr);
  for (int i = 11; i < 30; ++i) EXPECT_EQ(uint32_t(whole[size_t(i)]), Get(dst.get(), i, 0)) << i;
}

TEST_F(MemImgDrawScaled, RowsCarryTheRowAccumulator) {
  Image src, dst;
  MemImg_Initialize(src.get(), 1, 3, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(dst.get(), 1, 7, -1, 0, 1, 0, 0, 0, nullptr);
  for (int i = 0; i < 3; ++i) Put(src.get(), 0, i, uint32_t(i));
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 1, 7});
  const RECT_I32 rect{0, 0, 1, 7};
  MemImg_DrawScaled(dst.get(), src.get(), &rect, 0, nullptr);
  const uint32_t expect[7] = {0, 0, 0, 1, 1, 2, 2};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(expect[i], Get(dst.get(), 0, i)) << i;
  // Height 2 mirrored into rows 0..3: source rows 1, 1, 0, 0.
  Image src2;
  MemImg_Initialize(src2.get(), 1, 2, -1, 0, 1, 0, 0, 0, nullptr);
  Put(src2.get(), 0, 0, 10);
  Put(src2.get(), 0, 1, 11);
  const RECT_I32 mirrored{0, 4, 1, 0};
  MemImg_DrawScaled(dst.get(), src2.get(), &mirrored, 0, nullptr);
  EXPECT_EQ(11u, Get(dst.get(), 0, 0));
  EXPECT_EQ(11u, Get(dst.get(), 0, 1));
  EXPECT_EQ(10u, Get(dst.get(), 0, 2));
  EXPECT_EQ(10u, Get(dst.get(), 0, 3));
}

// The draw of the source's own size is the plain blit's, including its blend-mode-0 exception.
TEST_F(MemImgDrawScaled, OwnSizeIsHandedToThePlainBlit) {
  Image src, dst;
  MemImg_Initialize(src.get(), 2, 2, -1, 0, 1, 0, 1, 0, nullptr);
  MemImg_Initialize(dst.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  for (int i = 0; i < 4; ++i) Put(src.get(), i % 2, i / 2, 0x80FFFFFF);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) Put(dst.get(), x, y, 0);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 4, 4});
  const RECT_I32 rect{1, 1, 3, 3};
  MemImg_DrawScaled(dst.get(), src.get(), &rect, 0, nullptr);
  EXPECT_EQ(0x80FFFFFFu, Get(dst.get(), 1, 1));  // stored whole by the plain blit
  const RECT_I32 stretched{0, 0, 4, 4};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) Put(dst.get(), x, y, 0);
  MemImg_DrawScaled(dst.get(), src.get(), &stretched, 0, nullptr);
  EXPECT_EQ(0x007F7F7Fu, Get(dst.get(), 0, 0));  // the alpha rule in the scaled loops
}

void CheckScaled(int ct, Kind kind, int mode, bool graph, bool tinted, int trans, Rng &r) {
  const int sw = r.Range(1, 9), sh = r.Range(1, 7);
  Scene sc(ct, kind, sw, sh, 24, 20, graph, r);
  RECT_I32 rect{r.Range(-8, 28), r.Range(-8, 24), r.Range(-8, 28), r.Range(-8, 24)};
  if (r.Percent(10)) rect.right = rect.left + (r.Percent(50) ? sw : -sw);
  const RECT_I32 area{r.Range(-2, 6), r.Range(-2, 6), r.Range(10, 26), r.Range(10, 22)};
  SetState(mode, RandomParam(r), RandomBright(r, tinted), area);
  MemImg_DrawScaled(sc.dst.get(), sc.src.get(), &rect, trans, sc.Graph());
  ref::DrawScaled(sc.expect.get(), sc.src.get(), rect, trans, sc.Graph());
  ASSERT_TRUE(SamePixels(sc.dst.get(), sc.expect.get()))
      << "colour type " << ct << " kind " << kind << " mode " << mode << " param " << g_MemImgRenderState.BlendParam
      << " graph " << graph << " tinted " << tinted << " trans " << trans << " rect " << rect.left << "," << rect.top
      << "," << rect.right << "," << rect.bottom << " source " << sw << "x" << sh;
}

TEST_F(MemImgDrawScaled, EveryLoopMatchesTheReference) {
  Rng r(201);
  ForEachCombo({PAL, DIRECT, ALPHA}, 1, 8, [&](int ct, Kind kind, int mode, bool b, bool t, int trans) {
    CheckScaled(ct, kind, mode, b, t, trans, r);
  });
}

// Mode 4 with the flag set skips alpha 0 in the scaled blit, where the plain blit blacks it out.
TEST_F(MemImgDrawScaled, AlphaZeroIsSkippedInEveryMode) {
  for (int ct = 0; ct <= 1; ++ct) {
    Image src, dst;
    MemImg_Initialize(src.get(), 1, 1, -1, 0, ct, 0, 1, 0, nullptr);
    MemImg_Initialize(dst.get(), 3, 1, -1, 0, ct, 0, 0, 0, nullptr);
    Put(src.get(), 0, 0, ct == 1 ? 0x00FFFFFF : 0xFFFF);
    for (int i = 0; i < 3; ++i) Put(dst.get(), i, 0, ct == 1 ? 0x11223344 : 0x1234);
    SetState(4, 0, 0xFFFFFF, RECT_I32{0, 0, 3, 1});
    const RECT_I32 rect{0, 0, 3, 1};
    MemImg_DrawScaled(dst.get(), src.get(), &rect, 1, nullptr);
    EXPECT_EQ(ct == 1 ? 0x11223344u : 0x1234u, Get(dst.get(), 1, 0));
    MemImg_DrawScaled(dst.get(), src.get(), &rect, 0, nullptr);
    EXPECT_EQ(ct == 1 ? 0x11000000u : 0u, Get(dst.get(), 1, 0));
  }
}

// Rectangles far beyond the 16.16 limits are drawn with wide accumulators, inside the source.
TEST_F(MemImgDrawScaled, HugeRectanglesStayInsideTheSource) {
  Rng r(5);
  Image src, dst, expect;
  MemImg_Initialize(src.get(), 3, 2, -1, 0, 1, 0, 0, 0, nullptr);
  FillSource(src.get(), r);
  MemImg_Initialize(dst.get(), 16, 16, -1, 0, 1, 0, 0, 0, nullptr);
  FillRandom(dst.get(), r);
  Clone(expect, dst.get());
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 16, 16});
  const RECT_I32 rect{-2000000000, -70000, 2000000000, 100000};
  MemImg_DrawScaled(dst.get(), src.get(), &rect, 0, nullptr);
  ref::DrawScaled(expect.get(), src.get(), rect, 0, nullptr);
  EXPECT_TRUE(SamePixels(dst.get(), expect.get()));
}

TEST_F(MemImgDrawScaled, EmptyAndMismatchedDrawNothing) {
  Rng r(6);
  Image src, src16, dst;
  MemImg_Initialize(src.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(src16.get(), 4, 4, -1, 0, 0, 0, 0, 0, nullptr);
  MemImg_Initialize(dst.get(), 8, 8, -1, 0, 1, 0, 0, 0, nullptr);
  FillRandom(src.get(), r);
  FillRandom(src16.get(), r);
  FillRandom(dst.get(), r);
  const std::vector<uint8_t> before = Bytes(dst.get());
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 8, 8});
  const RECT_I32 zero{3, 0, 3, 8}, outside{9, 0, 20, 8}, stretch{0, 0, 8, 8};
  MemImg_DrawScaled(dst.get(), src.get(), &zero, 0, nullptr);
  MemImg_DrawScaled(dst.get(), src.get(), &outside, 0, nullptr);
  MemImg_DrawScaled(dst.get(), src16.get(), &stretch, 0, nullptr);  // a 16-bit source on a 32-bit image
  EXPECT_EQ(before, Bytes(dst.get()));
  // Destinations of one byte (palette) or three bytes (16-bit with alpha) a pixel are not drawn into.
  struct Refused {
    int colorType, palette, alpha;
    MEMIMG *source;
  } refused[] = {{1, 1, 0, src.get()}, {1, 0, 1, src.get()}, {0, 1, 0, src16.get()}, {0, 0, 1, src16.get()}};
  for (const Refused &c : refused) {
    Image other;
    MemImg_Initialize(other.get(), 8, 8, -1, 0, c.colorType, c.palette, c.alpha, 0, nullptr);
    FillRandom(other.get(), r);
    const std::vector<uint8_t> otherBefore = Bytes(other.get());
    MemImg_DrawScaled(other.get(), c.source, &stretch, 0, nullptr);
    EXPECT_EQ(otherBefore, Bytes(other.get())) << c.colorType << c.palette << c.alpha;
  }
  // A zero-sized source is not divided by.
  Image empty;
  MemImg_Initialize(empty.get(), 0, 3, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_DrawScaled(dst.get(), empty.get(), &stretch, 0, nullptr);
  EXPECT_EQ(before, Bytes(dst.get()));
}

}  // namespace
