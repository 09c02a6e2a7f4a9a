// Rotated blit and four-corner blit: every loop against the reference (the head's formulas and the box
// visited at SrcU + row x RowStepU + column x StepUX), the exact mappings at 0 and a quarter turn, the
// mirror path through the four-corner blit, and the four-corner blit's rejection box.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "QnMemImg.h"
#include "SoftRefDraw.h"
#include "SoftTestUtil.h"

using namespace soft;

namespace {

class MemImgDrawRotated : public ::testing::Test {
 protected:
  void SetUp() override {
    static Tables tables;
    MemImg_SetBlendGraphParam(0, 0);
  }
};

// A source whose pixel (x, y) holds 0x10000 + y << 8 | x, drawn over a marked destination.
struct Marked {
  Image src, dst;
  Marked(int sw, int sh, int dw, int dh) {
    MemImg_Initialize(src.get(), sw, sh, -1, 0, 1, 0, 0, 0, nullptr);
    MemImg_Initialize(dst.get(), dw, dh, -1, 0, 1, 0, 0, 0, nullptr);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) Put(src.get(), x, y, 0x10000u | uint32_t(y) << 8 | uint32_t(x));
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) Put(dst.get(), x, y, 0xEEEEEEEE);
    SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, dw, dh});
  }
  // Source (x, y) drawn at destination (dx, dy), or (-1, -1).
  std::pair<int, int> At(int dx, int dy) {
    const uint32_t v = Get(dst.get(), dx, dy);
    if (v == 0xEEEEEEEE) return {-1, -1};
    return {int(v & 0xFF), int((v >> 8) & 0xFF)};
  }
};

TEST_F(MemImgDrawRotated, AngleZeroMapsPixelForPixel) {
  for (int w : {4, 5}) {
    Marked m(w, 3, 200, 8);
    MemImg_DrawRotated(m.dst.get(), m.src.get(), 100, 4, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
    // Destination (100 + i, 4 + j) takes source ((w >> 1) + i, 1 + j).
    for (int x = 90; x < 110; ++x) {
      const bool drawn = x >= 100 - (w >> 1) && x < 100 - (w >> 1) + w;
      const auto at = m.At(x, 4);
      const std::pair<int, int> expect =
          drawn ? std::pair<int, int>((w >> 1) + x - 100, 1) : std::pair<int, int>(-1, -1);
      EXPECT_EQ(expect, at) << w << " " << x;
    }
  }
}

TEST_F(MemImgDrawRotated, ScaleTwoCoversTwoByTwoBlocks) {
  Marked m(4, 4, 32, 32);
  MemImg_DrawRotated(m.dst.get(), m.src.get(), 16, 16, 0.0f, 2.0f, 2.0f, 0, 0, 0, nullptr);
  // The 8 x 8 image centred on (16, 16) covers 12 .. 19 both ways.
  for (int y = 10; y < 22; ++y)
    for (int x = 10; x < 22; ++x) {
      const bool inside = x >= 12 && x < 20 && y >= 12 && y < 20;
      const std::pair<int, int> expect =
          inside ? std::pair<int, int>((x - 12) / 2, (y - 12) / 2) : std::pair<int, int>(-1, -1);
      EXPECT_EQ(expect, m.At(x, y)) << x << "," << y;
    }
}

TEST_F(MemImgDrawRotated, QuarterTurnIsClockwise) {
  Marked m(4, 4, 16, 16);
  MemImg_DrawRotated(m.dst.get(), m.src.get(), 8, 8, float(std::numbers::pi / 2), 1.0f, 1.0f, 0, 0, 0, nullptr);
  // One pixel right on the screen is one source row up; one row down is one source column right:
  // the source's top edge lands on the right.
  int drawn = 0, rightmost = -1;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const auto at = m.At(x, y);
      if (at.first < 0) continue;
      ++drawn;
      rightmost = x > rightmost ? x : rightmost;
      const auto right = m.At(x + 1, y), below = m.At(x, y + 1);
      if (right.first >= 0) {
        EXPECT_EQ((std::pair<int, int>{at.first, at.second - 1}), right);
      }
      if (below.first >= 0) {
        EXPECT_EQ((std::pair<int, int>{at.first + 1, at.second}), below);
      }
    }
  EXPECT_EQ(16, drawn);
  for (int y = 0; y < 16; ++y) {
    if (m.At(rightmost, y).first >= 0) {
      EXPECT_EQ(0, m.At(rightmost, y).second);  // source row 0 on the right
    }
  }
}

void CheckRotated(int ct, Kind kind, int mode, bool graph, bool tinted, int trans, Rng &r) {
  const int sw = r.Range(1, 10), sh = r.Range(1, 10);
  Scene sc(ct, kind, sw, sh, 28, 24, graph, r);
  static constexpr float kAngles[] = {0.0f, 0.5235988f, 0.7853982f, 1.5707964f, -2.0f, 3.1415927f};
  const float angle = r.Percent(50) ? r.Pick(kAngles) : float(r.Range(-3141, 3141)) / 1000.0f;
  static constexpr float kScales[] = {1.0f, 2.0f, 0.5f, 1.5f, 0.75f};
  const float sx = r.Pick(kScales), sy = r.Percent(70) ? sx : r.Pick(kScales);
  const int cx = r.Range(-4, 32), cy = r.Range(-4, 28);
  const RECT_I32 area{r.Range(-2, 6), r.Range(-2, 6), r.Range(10, 30), r.Range(10, 26)};
  SetState(mode, RandomParam(r), RandomBright(r, tinted), area);
  MemImg_DrawRotated(sc.dst.get(), sc.src.get(), cx, cy, angle, sx, sy, trans, 0, 0, sc.Graph());
  ref::DrawRotated(sc.expect.get(), sc.src.get(), cx, cy, angle, sx, sy, trans, sc.Graph());
  ASSERT_TRUE(SamePixels(sc.dst.get(), sc.expect.get()))
      << "colour type " << ct << " kind " << kind << " mode " << mode << " param " << g_MemImgRenderState.BlendParam
      << " graph " << graph << " tinted " << tinted << " trans " << trans << " angle " << angle << " scale " << sx
      << "," << sy << " centre " << cx << "," << cy << " source " << sw << "x" << sh;
}

TEST_F(MemImgDrawRotated, EveryLoopMatchesTheReference) {
  Rng r(301);
  ForEachCombo({PAL, DIRECT, ALPHA}, 1, 6, [&](int ct, Kind kind, int mode, bool b, bool t, int trans) {
    CheckRotated(ct, kind, mode, b, t, trans, r);
  });
}

// Mirrored draws are the four-corner blit of the corners in mirrored order.
TEST_F(MemImgDrawRotated, MirrorsGoThroughTheFourCornerBlit) {
  Rng r(302);
  for (int flags = 1; flags <= 3; ++flags) {
    Image src, dst, expect;
    MemImg_Initialize(src.get(), 6, 4, -1, 0, 1, 0, 0, 0, nullptr);
    FillSource(src.get(), r);
    MemImg_Initialize(dst.get(), 24, 24, -1, 0, 1, 0, 0, 0, nullptr);
    FillRandom(dst.get(), r);
    Clone(expect, dst.get());
    SetState(1, 128, 0xFFFFFF, RECT_I32{0, 0, 24, 24});
    const bool mx = (flags & 1) != 0, my = (flags & 2) != 0;
    MemImg_DrawRotated(dst.get(), src.get(), 12, 12, 0.0f, 2.0f, 2.0f, 0, mx, my, nullptr);
    // At angle 0 and scale 2 the corners are exact: the source spans 6..18 by 8..16.
    const int L = 6, R = 18, T = 8, B = 16;
    const int tl[2] = {mx ? R : L, my ? B : T}, tr[2] = {mx ? L : R, my ? B : T};
    const int bl[2] = {mx ? R : L, my ? T : B}, br[2] = {mx ? L : R, my ? T : B};
    const int32_t w = 6, h = 4;
    const MEMIMG_TRIANGLE_VERTEX v1[3] = {{tl[0], tl[1], 0, 0}, {tr[0], tr[1], w, 0}, {bl[0], bl[1], 0, h}};
    const MEMIMG_TRIANGLE_VERTEX v2[3] = {{tr[0], tr[1], w, 0}, {bl[0], bl[1], 0, h}, {br[0], br[1], w, h}};
    ref::DrawTriangle(expect.get(), src.get(), v1, 0, nullptr, 0);
    ref::DrawTriangle(expect.get(), src.get(), v2, 0, nullptr, 0);
    EXPECT_TRUE(SamePixels(dst.get(), expect.get())) << "mirror flags " << flags;
  }
}

TEST_F(MemImgDrawRotated, FourCornerRejectionBox) {
  Rng r(303);
  Image src, dst;
  MemImg_Initialize(src.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  FillSource(src.get(), r);
  MemImg_Initialize(dst.get(), 40, 20, -1, 0, 1, 0, 0, 0, nullptr);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) Put(dst.get(), x, y, 0);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 20, 20});
  // Smallest x at draw-area right + 1: nothing; at right - 1: handed to the rasteriser (which draws
  // nothing visible there, the area ending at column 19, but the box test passes).
  const int32_t outside[8] = {21, 2, 25, 2, 21, 6, 25, 6};
  MemImg_DrawQuad(dst.get(), src.get(), outside, 0, nullptr);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(0u, Get(dst.get(), x, y));
  const int32_t edge[8] = {19, 2, 23, 2, 19, 6, 23, 6};
  MemImg_DrawQuad(dst.get(), src.get(), edge, 0, nullptr);
  EXPECT_NE(0u, Get(dst.get(), 19, 3));
  EXPECT_EQ(0u, Get(dst.get(), 20, 3));
}

TEST_F(MemImgDrawRotated, FourCornerAtOwnSizeShowsTheSource) {
  Rng r(304);
  Image src, dst, mirrored;
  MemImg_Initialize(src.get(), 5, 3, -1, 0, 1, 0, 0, 0, nullptr);
  FillSource(src.get(), r);
  MemImg_Initialize(dst.get(), 8, 8, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(mirrored.get(), 8, 8, -1, 0, 1, 0, 0, 0, nullptr);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 8, 8});
  const int32_t corners[8] = {0, 0, 5, 0, 0, 3, 5, 3};
  const int32_t flipped[8] = {5, 0, 0, 0, 5, 3, 0, 3};
  MemImg_DrawQuad(dst.get(), src.get(), corners, 0, nullptr);
  MemImg_DrawQuad(mirrored.get(), src.get(), flipped, 0, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(Get(src.get(), x, y), Get(dst.get(), x, y)) << x << "," << y;
      // Mirrored: destination column x shows the texel at u = 5 - x (column 0 reaches u = 5 and is empty).
      if (x > 0) {
        EXPECT_EQ(Get(src.get(), 5 - x, y), Get(mirrored.get(), x, y)) << x << "," << y;
      }
    }
}

TEST_F(MemImgDrawRotated, RefusedCallsDrawNothing) {
  Rng r(305);
  Image src, dst, pal, big;
  MemImg_Initialize(src.get(), 4, 4, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(dst.get(), 16, 16, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Initialize(pal.get(), 16, 16, -1, 0, 1, 1, 0, 0, nullptr);
  MemImg_Initialize(big.get(), 8192, 1, -1, 0, 1, 0, 0, 0, nullptr);
  FillSource(src.get(), r);
  FillRandom(dst.get(), r);
  FillRandom(pal.get(), r);
  const std::vector<uint8_t> before = Bytes(dst.get()), palBefore = Bytes(pal.get());
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 16, 16});
  MemImg_DrawRotated(dst.get(), src.get(), 8, 8, 0.3f, 0.0f, 1.0f, 0, 0, 0, nullptr);
  MemImg_DrawRotated(dst.get(), src.get(), 8, 8, NAN, 1.0f, 1.0f, 0, 0, 0, nullptr);
  MemImg_DrawRotated(dst.get(), src.get(), 8, 8, 0.3f, INFINITY, 1.0f, 0, 0, 0, nullptr);
  MemImg_DrawRotated(dst.get(), src.get(), 8, 8, 0.3f, 1e-30f, 1.0f, 0, 0, 0, nullptr);
  MemImg_DrawRotated(dst.get(), big.get(), 8, 8, 0.3f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  MemImg_DrawRotated(pal.get(), src.get(), 8, 8, 0.3f, 1.0f, 1.0f, 0, 1, 0, nullptr);
  SetState(7, 0, 0xFFFFFF, RECT_I32{0, 0, 16, 16});
  MemImg_DrawRotated(dst.get(), src.get(), 8, 8, 0.3f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  EXPECT_EQ(before, Bytes(dst.get()));
  EXPECT_EQ(palBefore, Bytes(pal.get()));
}

// The row tables hold every row of a source below 8192 rows, not only the first 4096: at angle 0 a
// destination row far below the centre takes its source row past 4096.
TEST_F(MemImgDrawRotated, RowsPast4096AreRead) {
  Image src, dst;
  const int w = 4, h = 5000;
  ASSERT_EQ(0, MemImg_Initialize(src.get(), w, h, -1, 0, 1, 0, 0, 0, nullptr));
  MemImg_Initialize(dst.get(), 16, 16, -1, 0, 1, 0, 0, 0, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Put(src.get(), x, y, uint32_t(y) << 8 | uint32_t(x));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) Put(dst.get(), x, y, 0xEEEEEEEE);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 16, 16});
  // Destination (8 + i, -2092 + j) takes source (2 + i, 2500 + j): row 0 shows source row 4592.
  MemImg_DrawRotated(dst.get(), src.get(), 8, -2092, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool inside = x >= 6 && x < 10;
      const uint32_t expect = inside ? uint32_t(4592 + y) << 8 | uint32_t(x - 6) : 0xEEEEEEEE;
      ASSERT_EQ(expect, Get(dst.get(), x, y)) << x << "," << y;
    }
}

// The 32-bit cases worked by hand: a one-pixel source drawn at angle 0 onto a one-pixel destination,
// untinted, without a blend graph. Bytes are listed from byte 0 (channel 0) to byte 3.
TEST_F(MemImgDrawRotated, OnePixelCasesWorkedByHand) {
  enum Source { ALPHA_SOURCE, PALETTE_SOURCE, DIRECT_SOURCE };
  struct Case {
    const char *what;
    Source source;
    int mode, param, trans;
    uint32_t pixel;  // the source pixel, or a palette entry (drawn through index 7)
    uint32_t key;    // the source's transparent colour
    uint32_t before, after;
  };
  const Case cases[] = {
      {"mode 0, a = 255 over channels 0", ALPHA_SOURCE, 0, 255, 0, 0xFFFFFFFFu, 0x12345678u, 0x7F000000u, 0x7FFEFEFEu},
      {"mode 0, a = 255, transparent flag: stored whole", ALPHA_SOURCE, 0, 255, 1, 0xFFFFFFFFu, 0x12345678u, 0x7F000000u,
       0xFFFFFFFFu},
      {"mode 0, a = 0, transparent flag: skipped", ALPHA_SOURCE, 0, 255, 1, 0x00FFFFFFu, 0x12345678u, 0x7F112233u,
       0x7F112233u},
      {"mode 4, a = 0", ALPHA_SOURCE, 4, 255, 0, 0x00804020u, 0x12345678u, 0x7F112233u, 0x7F000000u},
      {"mode 4, a = 0, transparent flag", ALPHA_SOURCE, 4, 255, 1, 0x00804020u, 0x12345678u, 0x7F112233u, 0x7F000000u},
      {"mode 10, a = 0", ALPHA_SOURCE, 10, 255, 0, 0x00804020u, 0x12345678u, 0x7F112233u, 0x7F112233u},
      {"mode 11, a = 0", ALPHA_SOURCE, 11, 255, 0, 0x00804020u, 0x12345678u, 0x7F112233u, 0x7F112233u},
      // Amounts 0 through the packed subtraction: 86, 52, 18, 255 become 86, 53, 19, 0.
      {"palette, mode 3, P 0", PALETTE_SOURCE, 3, 0, 0, 0xFF808080u, 300, 0xFF123456u, 0x00133556u},
      {"direct colour, mode 3, P 0", DIRECT_SOURCE, 3, 0, 0, 0xFF808080u, 0x12345678u, 0xFF123456u, 0xFF123456u},
      {"palette, mode 0: the entry's byte 3 too", PALETTE_SOURCE, 0, 255, 0, 0xAB102030u, 300, 0x00000000u, 0xAB102030u},
      {"direct colour, transparent flag, key in bytes 0-2 only", DIRECT_SOURCE, 0, 255, 1, 0xFF123456u, 0x00123456u,
       0x00000000u, 0xFF123456u},
  };
  for (const Case &c : cases) {
    Image src, dst;
    ASSERT_EQ(0, MemImg_Initialize(src.get(), 1, 1, -1, c.key, MEMIMG_COLORTYPE_X8R8G8B8, c.source == PALETTE_SOURCE,
                                   c.source == ALPHA_SOURCE, 0, nullptr));
    if (c.source == PALETTE_SOURCE) {
      static_cast<uint32_t *>(src->Body->Palette)[7] = c.pixel;
      Put(src.get(), 0, 0, 7);
    } else {
      Put(src.get(), 0, 0, c.pixel);
    }
    ASSERT_EQ(0, MemImg_Initialize(dst.get(), 1, 1, -1, 0, MEMIMG_COLORTYPE_X8R8G8B8, 0, 0, 0, nullptr));
    Put(dst.get(), 0, 0, c.before);
    SetState(c.mode, c.param, 0xFFFFFF, RECT_I32{0, 0, 1, 1});
    MemImg_DrawRotated(dst.get(), src.get(), 0, 0, 0.0f, 1.0f, 1.0f, c.trans, 0, 0, nullptr);
    EXPECT_EQ(c.after, Get(dst.get(), 0, 0)) << c.what << std::hex << ": got 0x" << Get(dst.get(), 0, 0);
  }
}

}  // namespace
