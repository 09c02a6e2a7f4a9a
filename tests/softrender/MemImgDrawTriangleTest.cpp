// Textured triangles: the row spans of the set-up and walk (the worked examples), the kernels' own
// numbers per blend mode and variant, and every kernel variant against the reference, whose kernels are
// written from the per-mode triangle definitions.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "QnMemImg.h"
#include "SoftRefDraw.h"
#include "SoftTestUtil.h"

using namespace soft;

namespace {

// Fixture for the triangle tests. The draw calls read their blend mode, parameter, brightness and
// draw area from one global render state that outlives a test, so each test or helper calls
// SetState before it draws.
class MemImgDrawTriangle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Being a function-local static, the tables object is built by the first test that runs and
    // then shared by the later ones until the program ends.
    static Tables tables;
    // Runs again before each test, because Kernel() writes straight into the blend graph table of
    // the shared render state.
    MemImg_SetBlendGraphParam(0, 0);
  }
};

// Row -> (first, last) of the pixels a solid triangle covers in a 32 x 32 image.
std::map<int, std::pair<int, int>> Spans(const MEMIMG_TRIANGLE_VERTEX (&v)[3]) {
  Image dst;
  MemImg_Initialize(dst.get(), 32, 32, -1, 0, 1, 0, 0, 0, nullptr);
  // Spans tells drawn pixels from undrawn ones by "not zero", so the whole image has to be zero
  // before the draw.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) Put(dst.get(), x, y, 0);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 32, 32});
  // A null source selects the solid colour, here 1. Mode 0 with white brightness stores it
  // unchanged, so a covered pixel reads 1 even if it were written twice.
  MemImg_DrawTexturedTriangle(dst.get(), nullptr, v, 0, nullptr, 1);
  std::map<int, std::pair<int, int>> rows;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // A row without any drawn pixel gets no map entry, so comparing two maps also compares which
      // rows were touched.
      if (Get(dst.get(), x, y) == 0) continue;
      auto it = rows.find(y);
      // Columns are visited in rising order: the first hit sets both ends and each later hit moves
      // the last one. A hole inside a row would not show in the result, only its outer ends do.
      if (it == rows.end())
        rows[y] = {x, x};
      else
        it->second.second = x;
    }
  return rows;
}

using Rows = std::map<int, std::pair<int, int>>;

// Pins the coverage rule: a row's right end is included, while the row of the bottom corner is not
// drawn.
TEST_F(MemImgDrawTriangle, WorkedExampleSpans) {
  // The slanted edge runs from (4, 0) to (0, 4), so row y ends at column 4 - y: row 1 ends at 3
  // and row 3 at 1. Row 4, where the bottom corner lies, is absent.
  const MEMIMG_TRIANGLE_VERTEX corner[3] = {{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}};
  EXPECT_EQ((Rows{{0, {0, 4}}, {1, {0, 3}}, {2, {0, 2}}, {3, {0, 1}}}), Spans(corner));
  // The long edge on the left: the right edge's lower segment starts one unit right of the middle.
  const MEMIMG_TRIANGLE_VERTEX general[3] = {{0, 0, 0, 0}, {10, 4, 0, 0}, {11, 8, 0, 0}};
  // The left ends follow the long edge, 11 columns over 8 rows or 1.375 a row, rounded to the
  // nearest column: row 2 is at 2.75 and starts at 3, row 3 is at 4.125 and starts at 4, row 4 is
  // at 5.5 and starts at 6. The upper right edge moves 2.5 a row, so row 1 ends at 3 and row 3 at
  // 8.
  EXPECT_EQ(
      (Rows{
          {0, {0, 0}}, {1, {1, 3}}, {2, {3, 5}}, {3, {4, 8}}, {4, {6, 10}}, {5, {7, 10}}, {6, {8, 10}}, {7, {10, 11}}}),
      Spans(general));
}

TEST_F(MemImgDrawTriangle, CornerOrderDoesNotChangeTheCoverage) {
  const MEMIMG_TRIANGLE_VERTEX v[3] = {{3, 2, 0, 0}, {20, 9, 0, 0}, {7, 25, 0, 0}};
  const Rows first = Spans(v);
  int order[3] = {0, 1, 2};
  // The order array starts ascending, so next_permutation steps through all six corner orders
  // before it returns false; the do-while form also covers the starting order.
  do {
    const MEMIMG_TRIANGLE_VERTEX p[3] = {v[order[0]], v[order[1]], v[order[2]]};
    EXPECT_EQ(first, Spans(p));
  } while (std::next_permutation(order, order + 3));
  // Two corners share the top row 3, so ordering the corners by y alone leaves a tie. Swapping the
  // tied corners must not change which edge is taken as left and which as right.
  const MEMIMG_TRIANGLE_VERTEX flatA[3] = {{2, 3, 0, 0}, {14, 3, 0, 0}, {8, 20, 0, 0}};
  const MEMIMG_TRIANGLE_VERTEX flatB[3] = {{14, 3, 0, 0}, {2, 3, 0, 0}, {8, 20, 0, 0}};
  EXPECT_EQ(Spans(flatA), Spans(flatB));
}

// Spans include their right end, so a triangle without area could still leave one pixel in each
// row. These cases require none at all: three corners in one row, three on the line x = y, and
// three in one point.
TEST_F(MemImgDrawTriangle, DegenerateTrianglesDrawNothing) {
  const MEMIMG_TRIANGLE_VERTEX row[3] = {{1, 5, 0, 0}, {9, 5, 0, 0}, {20, 5, 0, 0}};
  const MEMIMG_TRIANGLE_VERTEX line[3] = {{1, 1, 0, 0}, {5, 5, 0, 0}, {9, 9, 0, 0}};
  const MEMIMG_TRIANGLE_VERTEX point[3] = {{4, 4, 0, 0}, {4, 4, 0, 0}, {4, 4, 0, 0}};
  EXPECT_TRUE(Spans(row).empty());
  EXPECT_TRUE(Spans(line).empty());
  EXPECT_TRUE(Spans(point).empty());
}

// A top corner at y = -3 starts on row -2 and keeps its height, so the bottom corner's row is drawn.
TEST_F(MemImgDrawTriangle, NegativeTopKeepsTheHeight) {
  // The corners are 6 rows apart, so starting at row -2 gives rows -2 to 3, and the draw area cuts
  // that to 0 to 3. Starting at -3 with the same height would end at row 2.
  const MEMIMG_TRIANGLE_VERTEX v[3] = {{0, -3, 0, 0}, {6, 3, 0, 0}, {0, 3, 0, 0}};
  const Rows rows = Spans(v);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(0, rows.begin()->first);
  EXPECT_EQ(3, rows.rbegin()->first);
}

// Untextured corners may carry any u and v; huge corners are refused rather than wrapped.
TEST_F(MemImgDrawTriangle, UntexturedIgnoresUVAndFarCornersAreRefused) {
  const MEMIMG_TRIANGLE_VERTEX zero[3] = {{1, 1, 0, 0}, {20, 4, 0, 0}, {6, 18, 0, 0}};
  // The positions equal those of the first triangle and only u and v differ, reaching the ends of
  // the 32-bit range. Equal spans show that without a source these values neither reject the
  // triangle nor move its edges.
  const MEMIMG_TRIANGLE_VERTEX junk[3] = {{1, 1, 77777, -5}, {20, 4, INT32_MIN, 3}, {6, 18, 9, INT32_MAX}};
  EXPECT_EQ(Spans(zero), Spans(junk));
  // One corner at x = 20000 rejects the whole triangle. Clipping it instead would leave pixels,
  // since its rows cross the 32 columns of the image.
  const MEMIMG_TRIANGLE_VERTEX far[3] = {{1, 1, 0, 0}, {20000, 4, 0, 0}, {6, 18, 0, 0}};
  EXPECT_TRUE(Spans(far).empty());
}

// A quad as two triangles: the shared diagonal is blended twice.
TEST_F(MemImgDrawTriangle, QuadDiagonalIsDrawnTwice) {
  Image src, dst;
  MemImg_Initialize(src.get(), 8, 8, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(dst.get(), 16, 16, -1, 0, 1, 0, 0, 0, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) Put(src.get(), x, y, 0x010101);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) Put(dst.get(), x, y, 0);
  // Mode 2 at parameter 255 adds the source to the destination. With a source of 1 over a black
  // image, the blue byte counts how often a pixel was drawn.
  SetState(2, 255, 0xFFFFFF, RECT_I32{0, 0, 16, 16});
  // Four x, y pairs in the order top left, top right, bottom left, bottom right; the last two are
  // not in the order of a walk around the outline.
  const int32_t corners[8] = {2, 2, 10, 2, 2, 10, 10, 10};
  MemImg_DrawQuad(dst.get(), src.get(), corners, 0, nullptr);
  int once = 0, twice = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Only blue is a true count. As the kernel case "32 ones" shows, 1 + 1 gives 0x010102, so
      // red and green still read 1 after two draws.
      const uint32_t v = Get(dst.get(), x, y) & 0xFF;
      if (v == 1) ++once;
      if (v == 2) ++twice;
      // The quad is 8 x 8 with an open right and bottom side. Spans include their right end, but
      // column 10 maps to u = 8, which is already outside the 8-texel source, so it stays black.
      const bool inside = x >= 2 && x < 10 && y >= 2 && y < 10;
      EXPECT_EQ(inside, v >= 1u) << x << "," << y;
    }
  // All 64 pixels were drawn once or twice; a pixel drawn a third time would count in neither
  // total and make the sum too small.
  EXPECT_EQ(64, once + twice);
  // The diagonal of an 8 x 8 square passes 8 pixels; the test accepts one fewer or one more, so it
  // does not fix how the shared edge is rounded.
  EXPECT_GE(twice, 7);
  EXPECT_LE(twice, 9);
}

// ---- Kernel numbers -------------------------------------------------------------------------------

struct KernelCase {
  // Shown when a case fails. In these names P, D and A stand for palette, direct and alpha
  // sources, 32 and 16 for the pixel size, -T for a tint, -K for the transparent flag, -B for a
  // blend image, and F for its factor.
  const char *what;
  // 1 selects 32-bit pixels and 0 selects 16-bit ones, for the source and the destination alike.
  int colorType;
  Kind kind;
  int mode, param;
  uint32_t bright;
  bool k;
  int f;           // blend-image factor, -1 without a blend image
  uint32_t texel;  // pixel, palette entry (index 7), or solid colour
  uint32_t dest;
  // Compared bit for bit, including byte 3 and what spills between channels. Adding blue 128 to
  // blue 128 gives 0x1FF: blue saturates at 0xFF and its carry appears as 1 in green.
  uint32_t expect;
};

// Draws the one texel into pixel (0, 0) with a triangle that covers only that pixel inside the area.
uint32_t Kernel(const KernelCase &c) {
  Image src, dst, bg;
  if (c.kind != SOLID) {
    // 0x12345 is the colour key. The case "K key compares byte 3" has the texel 0x01012345, which
    // equals the key in its low three bytes but not in byte 3, and is therefore still drawn with
    // the flag set.
    MemImg_Initialize(src.get(), 1, 1, -1, 0x12345, c.colorType, c.kind == PAL, c.kind == ALPHA, 0, nullptr);
    if (c.kind == PAL) {
      // Palette entries are as wide as the colour type's pixels. A 32-bit write at index 7 of a
      // 16-bit palette would land on entries 14 and 15 instead.
      if (c.colorType == 1)
        static_cast<uint32_t *>(src->Body->Palette)[7] = c.texel;
      else
        static_cast<uint16_t *>(src->Body->Palette)[7] = uint16_t(c.texel);
      Put(src.get(), 0, 0, 7);
    } else {
      Put(src.get(), 0, 0, c.texel);
    }
  }
  MemImg_Initialize(dst.get(), 2, 2, -1, 0, c.colorType, 0, 0, 0, nullptr);
  Put(dst.get(), 0, 0, c.dest);
  if (c.f >= 0) {
    // Colour type 2 gives the blend image one byte a pixel. Its pixel holds 9 and table entry 9 is
    // set to the factor, so the kernel works with exactly the value the case names.
    MemImg_Initialize(bg.get(), 1, 1, -1, 0, 2, 0, 0, 0, nullptr);
    At(bg.get(), 0, 0)[0] = 9;
    g_MemImgRenderState.BlendGraphTable[9] = uint8_t(c.f);
  }
  // The draw area is one pixel although the image is 2 x 2: row 0 of this triangle covers columns
  // 0 and 1, and the area cuts off the second.
  SetState(c.mode, c.param, c.bright, RECT_I32{0, 0, 1, 1});
  const MEMIMG_TRIANGLE_VERTEX v[3] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
  MemImg_DrawTexturedTriangle(dst.get(), c.kind == SOLID ? nullptr : src.get(), v, c.k ? 1 : 0,
                              c.f >= 0 ? bg.get() : nullptr, c.texel);
  return Get(dst.get(), 0, 0);
}

// White brightness means no tint, and it is not the same as a nearly white one: D32 under this
// value copies byte 3 of the texel, while 0xFFFFFE keeps byte 3 of the destination.
constexpr uint32_t U = 0xFFFFFF;
// Alpha goes in the top byte: A32(128, 0xFF) is 0x800000FF. The colour must fit in 24 bits, or it
// would mix with the alpha.
constexpr uint32_t A32(uint32_t a, uint32_t rgb) { return a << 24 | rgb; }
// A 16-bit pixel with alpha takes four bytes: the colour word in the low half and alpha in bits 16
// to 23, so A16(255, 0xFFFF) is 0x00FFFFFF.
constexpr uint32_t A16(uint32_t a, uint32_t word) { return a << 16 | word; }
// Red and blue must lie in 0 to 31 and green in 0 to 63, as nothing masks them. C565(30, 62, 30)
// is 0xF000 + 0x07C0 + 0x1E = 0xF7DE.
constexpr uint32_t C565(int r, int g, int b) { return uint32_t(r) << 11 | uint32_t(g) << 5 | uint32_t(b); }
// Byte 3 stays 0, so an expected Grey value also states that the destination's fourth byte is
// clear.
constexpr uint32_t Grey(uint32_t v) { return v | v << 8 | v << 16; }

// The results depend on rounding. 32-bit mixing rounds down: 199 over 200 at parameter 1 is 200 +
// (-1 x 1 >> 8) = 199, and 201 over 200 at 254 is 200 + (254 >> 8) = 200. Factors multiply first:
// alpha 255 with blend factor 255 gives 255 x 255 >> 8 = 254, then white over black gives 255 x
// 254 >> 8 = 253. With the flag set and no blend image, alpha 255 copies the texel whole.
const KernelCase kKernelCases[] = {
    // Blend mode 0.
    {"P32 copies the entry", 1, PAL, 0, 0, U, false, -1, 0x00123456, 0xFF000000, 0x00123456},
    {"D32 copies byte 3", 1, DIRECT, 0, 0, U, false, -1, 0xAB123456, 0, 0xAB123456},
    {"D32-T keeps byte 3", 1, DIRECT, 0, 0, 0xFFFFFE, false, -1, 0xAB1234FF, 0xCD000000, 0xCD1234FE},
    {"A32 a128 up", 1, ALPHA, 0, 0, U, false, -1, A32(128, 0xFF), 0, 127},
    {"A32 a128 down", 1, ALPHA, 0, 0, U, false, -1, A32(128, 0), 0xFF, 127},
    {"A32 a255 without K", 1, ALPHA, 0, 0, U, false, -1, A32(255, 0xFF), 0, 254},
    {"A32-K a255 copies", 1, ALPHA, 0, 0, U, true, -1, A32(255, 0xFF), 0, 0xFF0000FF},
    {"A32-B both 255 up", 1, ALPHA, 0, 0, U, false, 255, A32(255, 0xFF), 0, 253},
    {"A32-B both 255 down", 1, ALPHA, 0, 0, U, false, 255, A32(255, 0), 0xFF, 1},
    {"A32-BK a255", 1, ALPHA, 0, 0, U, true, 255, A32(255, 0xFF), 0, 254},
    {"A16-B both 255", 0, ALPHA, 0, 0, U, false, 255, A16(255, C565(31, 63, 0)), C565(0, 0, 31), C565(30, 62, 0)},
    {"F0 keeps", 1, DIRECT, 0, 0, U, false, 0, 0xFFFFFF, 0x123456, 0x123456},
    {"F255 16", 0, DIRECT, 0, 0, U, false, 255, 0xFFFF, 0, C565(30, 62, 30)},
    {"K key compares byte 3", 1, DIRECT, 0, 0, U, true, -1, 0x01012345, 0, 0x01012345},
    // Blend mode 1.
    {"32 p128 black over 255", 1, DIRECT, 1, 128, U, false, -1, 0, 0xFF, 127},
    {"32 p128 white over 0", 1, DIRECT, 1, 128, U, false, -1, 0xFF, 0, 127},
    {"32 p1 199 over 200", 1, DIRECT, 1, 1, U, false, -1, 199, 200, 199},
    {"32 p254 201 over 200", 1, DIRECT, 1, 254, U, false, -1, 201, 200, 200},
    {"32 p254 white over black", 1, DIRECT, 1, 254, U, false, -1, 0xFF, 0, 253},
    {"16 p128 black over red 31", 0, DIRECT, 1, 128, U, false, -1, 0, C565(31, 0, 0), C565(16, 0, 0)},
    {"16 p254 green 11 over 10", 0, DIRECT, 1, 254, U, false, -1, C565(0, 11, 0), C565(0, 10, 0), C565(0, 10, 0)},
    {"16 p254 green 9 over 10", 0, DIRECT, 1, 254, U, false, -1, C565(0, 9, 0), C565(0, 10, 0), C565(0, 10, 0)},
    {"16 p254 white over black", 0, DIRECT, 1, 254, U, false, -1, 0xFFFF, 0, 0xF7DE},
    {"16 F255 p254 white", 0, DIRECT, 1, 254, U, false, 255, 0xFFFF, 0, C565(30, 62, 30)},
    {"16 F255 p254 black", 0, DIRECT, 1, 254, U, false, 255, 0, C565(31, 0, 0), 0},
    {"A32-K a255 p254", 1, ALPHA, 1, 254, U, true, -1, A32(255, 0), 0xFF, 1},
    {"A32 a255 p254", 1, ALPHA, 1, 254, U, false, -1, A32(255, 0), 0xFF, 2},
    {"A16-K a255 p128", 0, ALPHA, 1, 128, U, true, -1, A16(255, 0), 0xFFFF, 0x8410},
    {"A16 a255 p128", 0, ALPHA, 1, 128, U, false, -1, A16(255, 0), 0xFFFF, 0x7BEF},
    {"A32-B largest sum", 1, ALPHA, 1, 254, U, false, 255, A32(255, 0), 0xFF, 3},
    {"p255 is mode 0", 1, DIRECT, 1, 255, U, false, -1, 0xAB123456, 0, 0xAB123456},
    {"p0 draws nothing", 1, DIRECT, 1, 0, U, false, -1, 0xAB123456, 0x77, 0x77},
    // Blend mode 2.
    {"P32 add saturates with carry", 1, PAL, 2, 255, U, false, -1, 0xFFFFFF, Grey(128), 0x01FFFFFF},
    {"32 blue carry", 1, DIRECT, 2, 255, U, false, -1, 128, 128, 0x1FF},
    {"32 ones", 1, DIRECT, 2, 255, U, false, -1, Grey(1), Grey(1), 0x010102},
    {"32 black clears byte 3", 1, DIRECT, 2, 255, U, false, -1, 0, 0xAB123456, 0x00123456},
    {"16 black unchanged", 0, DIRECT, 2, 255, U, false, -1, 0, 0x1234, 0x1234},
    {"16 green 62 + 62", 0, DIRECT, 2, 255, U, false, -1, C565(0, 62, 0), 0x07C0, 0x0FC0},
    {"16 green 62 + 63", 0, DIRECT, 2, 255, U, false, -1, C565(0, 63, 0), 0x07C0, 0x0FE0},
    {"16 white addend", 0, DIRECT, 2, 255, U, false, -1, 0xFFFF, 0x1234, 0xFFFF},
    {"A32-K a255 adds 255", 1, ALPHA, 2, 255, U, true, -1, A32(255, 0xFF), 0, 0xFF},
    {"A32 a255 adds 253", 1, ALPHA, 2, 255, U, false, -1, A32(255, 0xFF), 0, 253},
    {"A32-B adds 252", 1, ALPHA, 2, 255, U, false, 255, A32(255, 0xFF), 0, 252},
    {"A16 a255 adds 30", 0, ALPHA, 2, 255, U, false, -1, A16(255, 0xFFFF), 0, C565(30, 62, 30)},
    {"A16-T alpha before tint", 0, ALPHA, 2, 255, 0x80FFFF, false, -1, A16(34, C565(31, 0, 0)), 0, C565(2, 0, 0)},
    {"A32 a0 clears byte 3", 1, ALPHA, 2, 255, U, false, -1, A32(0, 0xFFFFFF), 0xAB123456, 0x00123456},
    {"A32-K a0 untouched", 1, ALPHA, 2, 255, U, true, -1, A32(0, 0xFFFFFF), 0xAB123456, 0xAB123456},
    {"solid add p0", 1, SOLID, 2, 0, U, false, -1, 0xFFFFFF, 0xAB123456, 0xAB123456},
    // Blend mode 3.
    {"P32 p0 lowest bits", 1, PAL, 3, 0, U, false, -1, 0xFFFFFF, 0xFF123456, 0x00133556},
    {"P16 p0", 0, PAL, 3, 0, U, false, -1, 0xFFFF, C565(2, 17, 20), C565(3, 16, 20)},
    {"P16 p0 white", 0, PAL, 3, 0, U, false, -1, 0xFFFF, 0xFFFF, C565(31, 62, 31)},
    {"D32 p0 nothing", 1, DIRECT, 3, 0, U, false, -1, 0xFFFFFF, 0xFF123456, 0xFF123456},
    {"white from white", 1, PAL, 3, 255, U, false, -1, 0xFFFFFF, 0xFFFFFFFF, 0x00010100},
    {"16 white from white", 0, DIRECT, 3, 255, U, false, -1, 0xFFFF, 0xFFFF, 0x0800},
    {"white from grey 128", 1, DIRECT, 3, 255, U, false, -1, 0xFFFFFF, Grey(128), 0},
    {"Q50 from 100", 1, DIRECT, 3, 255, U, false, -1, Grey(50), Grey(100), 0x333332},
    {"Q50 from 101", 1, DIRECT, 3, 255, U, false, -1, Grey(50), Grey(101), Grey(51)},
    {"Q51 from 100", 1, DIRECT, 3, 255, U, false, -1, Grey(51), Grey(100), 0x333331},
    {"borrow 1", 1, DIRECT, 3, 255, U, false, -1, 0x323206, 0x646405, 0x333200},
    {"borrow 2", 1, DIRECT, 3, 255, U, false, -1, 0x323206, 0x646407, 0x333301},
    {"borrow 3", 1, DIRECT, 3, 255, U, false, -1, 0x323306, 0x643207, 0x330101},
    {"borrow 4", 1, DIRECT, 3, 255, U, false, -1, 0x323306, 0x643107, 0x320001},
    {"16 borrow", 0, DIRECT, 3, 255, U, false, -1, C565(2, 4, 6), C565(10, 20, 5), C565(9, 16, 0)},
    {"16 borrow B7", 0, DIRECT, 3, 255, U, false, -1, C565(2, 4, 6), C565(10, 20, 7), C565(9, 16, 1)},
    {"16 green 1 under 0", 0, PAL, 3, 0, U, false, -1, 0, C565(0, 1, 0), C565(1, 0, 0)},
    {"p128 white from white", 1, DIRECT, 3, 128, U, false, -1, 0xFFFFFF, 0xFFFFFF, Grey(127)},
    {"p128 white from 200", 1, DIRECT, 3, 128, U, false, -1, 0xFFFFFF, Grey(200), 0x494948},
    {"16 p128 white from white", 0, DIRECT, 3, 128, U, false, -1, 0xFFFF, 0xFFFF, C565(17, 32, 16)},
    {"A32 a255 over white", 1, ALPHA, 3, 255, U, false, -1, A32(255, 0xFFFFFF), 0xFFFFFF, 0x030302},
    {"A32-K a255 over white", 1, ALPHA, 3, 255, U, true, -1, A32(255, 0xFFFFFF), 0xFFFFFF, 0x010100},
    {"A16 a255 over white", 0, ALPHA, 3, 255, U, false, -1, A16(255, 0xFFFF), 0xFFFF, C565(1, 0, 1)},
    {"A16-K a255 over white", 0, ALPHA, 3, 255, U, true, -1, A16(255, 0xFFFF), 0xFFFF, C565(1, 0, 0)},
    {"P32-B Q253", 1, PAL, 3, 255, U, false, 255, 0xFFFFFF, 0xFFFFFF, 0x030302},
    {"A32-B Q252", 1, ALPHA, 3, 255, U, false, 255, A32(255, 0xFFFFFF), 0xFFFFFF, 0x030303},
    {"A16-T s3 a128 bC200", 0, ALPHA, 3, 255, 0xC8C8C8, false, -1, A16(128, C565(3, 0, 3)), C565(5, 0, 5),
     C565(5, 0, 5)},
    // Blend mode 4.
    {"white on white", 1, DIRECT, 4, 0, U, false, -1, 0xFFFFFF, 0xFFFFFF, Grey(254)},
    {"16 white on white", 0, DIRECT, 4, 0, U, false, -1, 0xFFFF, 0xFFFF, C565(30, 62, 30)},
    {"A32 a255", 1, ALPHA, 4, 0, U, false, -1, A32(255, 0xFFFFFF), 0xFFFFFF, Grey(253)},
    {"A32-K a255", 1, ALPHA, 4, 0, U, true, -1, A32(255, 0xFFFFFF), 0xFFFFFF, Grey(254)},
    {"A16 a255", 0, ALPHA, 4, 0, U, false, -1, A16(255, 0xFFFF), 0xFFFF, C565(29, 61, 29)},
    {"A16-K a255", 0, ALPHA, 4, 0, U, true, -1, A16(255, 0xFFFF), 0xFFFF, C565(30, 62, 30)},
    {"A32-B four factors", 1, ALPHA, 4, 0, U, false, 255, A32(255, 0xFFFFFF), 0xFFFFFF, Grey(252)},
    {"A16-B", 0, ALPHA, 4, 0, U, false, 255, A16(255, 0xFFFF), 0xFFFF, C565(29, 61, 29)},
    {"A32-K a0 blacks out", 1, ALPHA, 4, 0, U, true, -1, A32(0, 0xFFFFFF), 0xAB123456, 0xAB000000},
    {"F0 blacks out", 1, DIRECT, 4, 0, U, false, 0, 0xFFFFFF, 0xAB123456, 0xAB000000},
    {"bright 0", 1, DIRECT, 4, 0, 0, false, -1, 0xFFFFFF, 0x123456, 0},
    {"p ignored", 1, DIRECT, 4, 77, U, false, -1, 0xFFFFFF, 0xFFFFFF, Grey(254)},
    // Blend mode 10.
    {"black over black", 1, DIRECT, 10, 255, U, false, -1, 0, 0, Grey(254)},
    {"white over white", 1, DIRECT, 10, 255, U, false, -1, 0xFFFFFF, 0xFFFFFF, 0},
    {"N100 over 200", 1, DIRECT, 10, 255, U, false, -1, Grey(155), Grey(200), Grey(100)},
    {"N200 over 100", 1, DIRECT, 10, 255, U, false, -1, Grey(55), Grey(100), Grey(199)},
    {"16 black over 0", 0, DIRECT, 10, 255, U, false, -1, 0, 0, 0xFFFF},
    {"16 grey over 0", 0, DIRECT, 10, 255, U, false, -1, 0x8410, 0, 0x7BEF},
    {"p128 black over 0", 1, DIRECT, 10, 128, U, false, -1, 0, 0, Grey(127)},
    {"16 p128 black over 0", 0, DIRECT, 10, 128, U, false, -1, 0, 0, 0x7BEF},
    {"16 p128 white over white", 0, DIRECT, 10, 128, U, false, -1, 0xFFFF, 0xFFFF, 0x8410},
    {"16 p5 black over 0", 0, DIRECT, 10, 5, U, false, -1, 0, 0, 0x0020},
    {"F255 black over 0", 1, DIRECT, 10, 255, U, false, 255, 0, 0, Grey(253)},
    {"16 F255 black over 0", 0, DIRECT, 10, 255, U, false, 255, 0, 0, 0xF7DE},
    {"A32-B white over 255", 1, ALPHA, 10, 255, U, false, 255, A32(255, 0xFFFFFF), 0xFFFFFF, Grey(2)},
    {"A32-B black over 0", 1, ALPHA, 10, 255, U, false, 255, A32(255, 0), 0, Grey(252)},
    {"A32-K a255", 1, ALPHA, 10, 255, U, true, -1, A32(255, 0), 0, Grey(254)},
    {"A32 a255", 1, ALPHA, 10, 255, U, false, -1, A32(255, 0), 0, Grey(253)},
    {"A16-K a255", 0, ALPHA, 10, 255, U, true, -1, A16(255, 0), 0, 0xFFFF},
    {"A16 a255", 0, ALPHA, 10, 255, U, false, -1, A16(255, 0), 0, 0xF7DE},
    {"textured bright 0 fades to black", 1, DIRECT, 10, 255, 0, false, -1, 0, Grey(100), 0},
    {"solid bright 0 fades to white", 1, SOLID, 10, 255, 0, false, -1, 0, 0, Grey(254)},
    {"textured bR128 red 0", 1, DIRECT, 10, 255, 0x80FFFF, false, -1, 0, 0, 0x7FFEFE},
    {"solid bR128 red 0", 1, SOLID, 10, 255, 0x80FFFF, false, -1, 0, 0, 0xFEFEFE},
    // Blend mode 11.
    {"white D200", 1, DIRECT, 11, 255, U, false, -1, 0xFFFFFF, Grey(200), Grey(199)},
    {"16 white DG10", 0, DIRECT, 11, 255, U, false, -1, 0xFFFF, C565(0, 10, 0), C565(0, 9, 0)},
    {"black", 1, DIRECT, 11, 255, U, false, -1, 0, Grey(200), 0},
    {"black p128", 1, DIRECT, 11, 128, U, false, -1, 0, Grey(255), Grey(127)},
    {"16 black p128", 0, DIRECT, 11, 128, U, false, -1, 0, C565(31, 0, 31), C565(16, 0, 16)},
    {"A32-K a255", 1, ALPHA, 11, 255, U, true, -1, A32(255, 0), Grey(255), 0},
    {"A32 a255", 1, ALPHA, 11, 255, U, false, -1, A32(255, 0), Grey(255), Grey(1)},
    {"A16-K a255 p128", 0, ALPHA, 11, 128, U, true, -1, A16(255, 0), C565(31, 0, 0), C565(16, 0, 0)},
    {"A16 a255 p128", 0, ALPHA, 11, 128, U, false, -1, A16(255, 0), C565(31, 0, 0), C565(15, 0, 0)},
    {"A16 green fraction", 0, ALPHA, 11, 255, U, false, -1, A16(255, C565(0, 1, 0)), C565(0, 44, 0), C565(0, 1, 0)},
    {"A16-T green six bits", 0, ALPHA, 11, 255, 0xFFFFFE, false, -1, A16(255, C565(0, 1, 0)), C565(0, 44, 0),
     C565(0, 0, 0)},
    {"A32-B largest", 1, ALPHA, 11, 255, U, false, 255, A32(255, 0), Grey(255), Grey(2)},
    {"p0 unchanged", 1, DIRECT, 11, 0, U, false, -1, 0, Grey(200), Grey(200)},
    // Solid colours: the tint once, at each channel's own width.
    {"16 solid red bR128", 0, SOLID, 0, 0, 0x800000, false, -1, 0xF800, 0x1234, 0x7800},
    {"16 solid white", 0, SOLID, 0, 0, U, false, -1, 0xFFFF, 0x1234, 0xFFFF},
    {"32 solid keeps byte 3", 1, SOLID, 0, 0, U, false, -1, 0xFF102030, 0, 0xFF102030},
    {"32 solid 808080", 1, SOLID, 0, 0, 0x808080, false, -1, 0x00FFFFFF, 0xFF000000, 0x00808080},
    {"solid sub p0", 1, SOLID, 3, 0, U, false, -1, 0xFFFFFF, 0x123456, 0x123456},
    {"16 solid colour high bits masked", 0, SOLID, 0, 0, 0x808080, false, -1, 0xFFFFF800, 0, 0x7800},
};

TEST_F(MemImgDrawTriangle, KernelEdgeCases) {
  // EXPECT lets the remaining cases run after a mismatch. The second Kernel call is evaluated only
  // on failure, to print the result in hex; it sets up its images and state afresh, so it repeats
  // the first result.
  for (const KernelCase &c : kKernelCases) EXPECT_EQ(c.expect, Kernel(c)) << c.what << std::hex << " got " << Kernel(c);
}

// ---- Every variant against the reference ----------------------------------------------------------

void CheckTriangle(int ct, Kind kind, int mode, bool graph, bool tinted, bool k, Rng &r) {
  const int sw = r.Range(1, 12), sh = r.Range(1, 12);
  Scene sc(ct, kind, sw, sh, 26, 22, graph, r);
  MEMIMG_TRIANGLE_VERTEX v[3];
  // Corners may lie outside the 26 x 22 image on every side, and u and v up to 3 texels outside
  // the source, so both the clipping and the texel bounds are exercised. The braces fix the order
  // of the random draws: x, y, u, v.
  for (auto &p : v) p = {r.Range(-6, 30), r.Range(-6, 26), r.Range(-3, sw + 3), r.Range(-3, sh + 3)};
  // Random corners seldom share a row, so a fifth of the triangles are given a level edge. It is
  // the top or the bottom one, depending on where the third corner lies.
  if (r.Percent(20)) v[1].y = v[0].y;  // flat edges
  // The area can start at negative coordinates and end beyond column 26 or row 22, so drawing has
  // to be limited by the image as well as by the area.
  const RECT_I32 area{r.Range(-2, 6), r.Range(-2, 6), r.Range(12, 28), r.Range(12, 24)};
  SetState(mode, RandomParam(r), RandomBright(r, tinted), area);
  const uint32_t colour = r.Next();
  // Both calls get the same source, corners, flag, blend image and colour, and run under the state
  // set above. Changing an argument here means changing it in the reference call too.
  MemImg_DrawTexturedTriangle(sc.dst.get(), sc.Source(kind), v, k ? 1 : 0, sc.Graph(), colour);
  ref::DrawTriangle(sc.expect.get(), sc.Source(kind), v, k ? 1 : 0, sc.Graph(), colour);
  // ASSERT returns only from this helper, so the combinations after a failing one are still
  // checked.
  ASSERT_TRUE(SamePixels(sc.dst.get(), sc.expect.get()))
      << "colour type " << ct << " kind " << kind << " mode " << mode << " param " << g_MemImgRenderState.BlendParam
      << " bright " << std::hex << g_MemImgRenderState.DrawBright << std::dec << " graph " << graph << " K " << k
      << " corners " << v[0].x << "," << v[0].y << " " << v[1].x << "," << v[1].y << " " << v[2].x << "," << v[2].y;
}

TEST_F(MemImgDrawTriangle, EveryKernelMatchesTheReference) {
  // One generator with a fixed seed feeds all combinations in turn. A failing case therefore
  // depends on the draws before it, and adding or removing a random draw changes every later case.
  Rng r(401);
  ForEachCombo({PAL, DIRECT, ALPHA, SOLID}, 1, 6, [&](int ct, Kind kind, int mode, bool b, bool t, int trans) {
    CheckTriangle(ct, kind, mode, b, t, trans != 0, r);
  });
}

TEST_F(MemImgDrawTriangle, TexelBoundsAndRefusals) {
  Rng r(402);
  Image src, dst, pal;
  MemImg_Initialize(src.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  FillSource(src.get(), r);
  MemImg_Initialize(dst.get(), 8, 8, -1, 0, 1, 0, 0, 0, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) Put(dst.get(), x, y, 0xEEEEEEEE);
  // Mode 0 with white brightness stores the texel as it is, so the diagonal that both triangles
  // draw does not disturb the exact comparison below.
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 8, 8});
  // Column 4 of a quad mapped to u = 0 .. 4 reaches u = Wt and is not drawn.
  const int32_t corners[8] = {0, 0, 4, 0, 0, 4, 4, 4};
  // The quad is as large as the source, so pixel (x, y) shows texel (x, y) and the drawn part can
  // be compared with the source directly.
  MemImg_DrawQuad(dst.get(), src.get(), corners, 0, nullptr);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Get(src.get(), x, y), Get(dst.get(), x, y));
    EXPECT_EQ(0xEEEEEEEEu, Get(dst.get(), 4, y));
  }
  // A palette or alpha destination, or another colour type, is never drawn into.
  MemImg_Initialize(pal.get(), 8, 8, -1, 0, 1, 1, 0, 0, nullptr);
  FillRandom(pal.get(), r);
  const std::vector<uint8_t> before = Bytes(pal.get());
  const MEMIMG_TRIANGLE_VERTEX v[3] = {{0, 0, 0, 0}, {7, 0, 4, 0}, {0, 7, 0, 4}};
  // The same triangle is tried with a source and as a solid colour, since the refusal must not
  // depend on a texture being there. The bytes are compared after both calls.
  MemImg_DrawTexturedTriangle(pal.get(), src.get(), v, 0, nullptr, 0);
  MemImg_DrawTexturedTriangle(pal.get(), nullptr, v, 0, nullptr, 0x1234);
  EXPECT_EQ(before, Bytes(pal.get()));
}

// A source of 8192 texels in width or height keeps its texel bounds at 2^31, where every negative
// coordinate still fails: it is drawn like any other, also as a quad whose far corners carry 8192.
// One texel more is refused.
TEST_F(MemImgDrawTriangle, SourcesUpTo8192TexelsAreDrawn) {
  Rng r(403);
  // The texels next to the far edge: u (or v) runs from 8183 to 8191 across the triangle.
  const MEMIMG_TRIANGLE_VERTEX wideCorners[3] = {{0, 0, 8183, 0}, {8, 0, 8191, 0}, {0, 2, 8183, 2}};
  // The wide triangle with x and y, and also u and v, exchanged, so the height limit is tested by
  // the same numbers as the width limit.
  const MEMIMG_TRIANGLE_VERTEX highCorners[3] = {{0, 0, 0, 8183}, {0, 8, 0, 8191}, {2, 0, 2, 8183}};
  for (const bool wide : {true, false}) {
    Image src, over, dst, expect;
    // With 18 fraction bits, 8192 texels are 2^13 x 2^18 = 2^31. Read as unsigned, a negative
    // 32-bit coordinate is at least 2^31, so one comparison against this bound rejects both sides;
    // a larger bound would let some negative values through.
    const int sw = wide ? 8192 : 4, sh = wide ? 4 : 8192;
    ASSERT_EQ(0, MemImg_Initialize(src.get(), sw, sh, -1, 0, 1, 0, 0, 0, nullptr));
    // One texel longer on the long side only, 8193, so nothing but the size limit separates this
    // source from the accepted one.
    ASSERT_EQ(0, MemImg_Initialize(over.get(), wide ? sw + 1 : sw, wide ? sh : sh + 1, -1, 0, 1, 0, 0, 0, nullptr));
    FillRandom(src.get(), r);
    FillRandom(over.get(), r);
    MemImg_Initialize(dst.get(), 12, 12, -1, 0, 1, 0, 0, 0, nullptr);
    FillRandom(dst.get(), r);
    Clone(expect, dst.get());
    const std::vector<uint8_t> before = Bytes(dst.get());
    SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 12, 12});
    const MEMIMG_TRIANGLE_VERTEX *v = wide ? wideCorners : highCorners;
    // The refused draw comes first, on the same destination. It must leave the bytes as they were,
    // or the clone taken earlier would no longer be a fair starting point for the accepted draw.
    MemImg_DrawTexturedTriangle(dst.get(), over.get(), v, 0, nullptr, 0);
    EXPECT_EQ(before, Bytes(dst.get())) << wide;
    MemImg_DrawTexturedTriangle(dst.get(), src.get(), v, 0, nullptr, 0);
    ref::DrawTriangle(expect.get(), src.get(), v, 0, nullptr, 0);
    EXPECT_TRUE(SamePixels(dst.get(), expect.get())) << wide;
    // The corner pixel shows the texel at (8183, 0) or (0, 8183).
    EXPECT_EQ(wide ? Get(src.get(), 8183, 0) : Get(src.get(), 0, 8183), Get(dst.get(), 0, 0)) << wide;
  }
  // A quad over the whole source, as its callers give it, has u = W (or v = H) at its far corners.
  // Squeezed 512 : 1 along the long side, pixel (x, y) of the 16 x 2 quad shows texel (512 x, y)
  // (gradients 2^27 and 2^18 exactly); column 16 maps to u = 8192, outside the source.
  for (const bool wide : {true, false}) {
    Image src, dst;
    const int sw = wide ? 8192 : 2, sh = wide ? 2 : 8192, qw = wide ? 16 : 2, qh = wide ? 2 : 16;
    ASSERT_EQ(0, MemImg_Initialize(src.get(), sw, sh, -1, 0, 1, 0, 0, 0, nullptr));
    // Random texels make a neighbouring column or row almost certain to differ, so a coordinate
    // that is off by one texel shows up.
    FillRandom(src.get(), r);
    ASSERT_EQ(0, MemImg_Initialize(dst.get(), 20, 20, -1, 0, 1, 0, 0, 0, nullptr));
    constexpr uint32_t kUntouched = 0x5A5A5A5Au;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) Put(dst.get(), x, y, kUntouched);
    SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 20, 20});
    const int32_t corners[8] = {0, 0, qw, 0, 0, qh, qw, qh};
    MemImg_DrawQuad(dst.get(), src.get(), corners, 0, nullptr);
    int drawn = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool inside = x < qw && y < qh;
        // In the wide case pixel 3 takes texel column 1536 and the last pixel, 15, takes 7680. The
        // short side is not scaled, so its coordinate is used as it is.
        const uint32_t want = !inside ? kUntouched : wide ? Get(src.get(), 512 * x, y) : Get(src.get(), x, 512 * y);
        drawn += inside;
        ASSERT_EQ(want, Get(dst.get(), x, y)) << (wide ? "wide" : "high") << " quad at " << x << "," << y;
      }
    // Both orientations have 16 x 2 = 32 positions inside the quad.
    EXPECT_EQ(32, drawn);
  }
}

}  // namespace
