// Filled boxes and lines: the solid-colour rules against their definitions (every mode, parameter and
// tint on both pixel sizes), the box normalisation and clipping, the line walk's pixels and its
// clipping, which never writes outside the draw area.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "QnMemImg.h"
#include "SoftRefDraw.h"
#include "SoftTestUtil.h"

using namespace soft;

namespace {

class MemImgDrawShape : public ::testing::Test {
 protected:
  void SetUp() override { static Tables tables; }
};

uint32_t Box1(int colorType, int mode, int param, uint32_t bright, uint32_t dest, uint32_t colour) {
  Image dst;
  MemImg_Initialize(dst.get(), 1, 1, -1, 0, colorType, 0, 0, 0, nullptr);
  Put(dst.get(), 0, 0, dest);
  SetState(mode, param, bright, RECT_I32{0, 0, 1, 1});
  MemImg_FillBox(dst.get(), nullptr, colour);
  return Get(dst.get(), 0, 0);
}

TEST_F(MemImgDrawShape, SolidRuleNumbers) {
  const uint32_t U = 0xFFFFFF;
  EXPECT_EQ(0x00FD0000u, Box1(1, 0, 0, 0xFEFFFF, 0, 0x00FF0000));  // tint by >> 8: 255 x 254 >> 8
  EXPECT_EQ(0x0000007Fu, Box1(1, 1, 128, U, 0, 0x000000FF));
  EXPECT_EQ(0x000000FFu, Box1(1, 1, 255, U, 0, 0x000000FF));
  EXPECT_EQ(0x01FF0000u, Box1(1, 2, 255, U, 0x00640000, 0x00C80000));
  EXPECT_EQ(0x00000000u, Box1(1, 3, 255, U, 0, 0x00102030));
  EXPECT_EQ(0x00010100u, Box1(1, 3, 255, U, 0x00FFFFFF, 0x00FFFFFF));
  EXPECT_EQ(uint32_t(15 << 11), Box1(0, 1, 128, U, 0, 0xF800));
  EXPECT_EQ(0xFFFFu, Box1(0, 2, 255, U, 0, 0xFFFF));
  EXPECT_EQ(0x0800u, Box1(0, 3, 255, U, 0xFFFF, 0xFFFF));
  EXPECT_EQ(0xF7DEu, Box1(0, 4, 0, U, 0xFFFF, 0xFFFF));
  EXPECT_EQ(0x12345678u, Box1(1, 7, 128, U, 0x12345678, 0xFFFFFF));
  EXPECT_EQ(0xFF000000u | 0x00FFFFFF, Box1(1, 0, 0, U, 0, 0xFFFFFFFF));  // the store writes the fourth byte
  EXPECT_EQ(0x12345678u, Box1(1, 1, 0, U, 0x12345678, 0xFFFFFF));
  EXPECT_EQ(0x12000000u, Box1(1, 4, 0, U, 0x12345678, 0));  // mode 4 multiplies at parameter 0
}

// Every rule on both pixel sizes against the definitions, over random colours and states.
TEST_F(MemImgDrawShape, BoxRulesMatchTheReference) {
  Rng r(501);
  for (int ct = 0; ct <= 1; ++ct)
    for (int mode : kModes)
      for (int i = 0; i < 200; ++i) {
        Image dst, expect;
        MemImg_Initialize(dst.get(), 6, 4, -1, 0, ct, 0, 0, 0, nullptr);
        FillRandom(dst.get(), r);
        Clone(expect, dst.get());
        SetState(mode, RandomParam(r), RandomBright(r, r.Percent(50)), RECT_I32{0, 0, 6, 4});
        const uint32_t colour = r.Next();
        MemImg_FillBox(dst.get(), nullptr, colour);
        const ref::State st = ref::Snapshot();
        const uint32_t c = ref::ShapeColor(st, ct, colour);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 6; ++x) Put(expect.get(), x, y, ref::ShapeRule(st, ct, Get(expect.get(), x, y), c));
        ASSERT_TRUE(SamePixels(dst.get(), expect.get())) << "type " << ct << " mode " << mode << " param " << st.p
                                                         << " bright " << std::hex << st.bright << " colour " << colour;
      }
}

std::set<std::pair<int, int>> Painted(const MEMIMG *m, uint32_t background) {
  std::set<std::pair<int, int>> s;
  for (int y = 0; y < m->Height; ++y)
    for (int x = 0; x < m->Width; ++x)
      if (Get(m, x, y) != background) s.insert({x, y});
  return s;
}

TEST_F(MemImgDrawShape, BoxCornersInAnyOrderAndClipping) {
  Image dst;
  MemImg_Initialize(dst.get(), 640, 480, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Clear(dst.get(), nullptr, 0);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 640, 480});
  const RECT_I32 r1{10, 20, 5, 8};
  MemImg_FillBox(dst.get(), &r1, 1);
  std::set<std::pair<int, int>> expect;
  for (int y = 8; y < 20; ++y)
    for (int x = 5; x < 10; ++x) expect.insert({x, y});
  EXPECT_EQ(expect, Painted(dst.get(), 0));
  MemImg_Clear(dst.get(), nullptr, 0);
  const RECT_I32 flat{4, 4, 4, 9};
  MemImg_FillBox(dst.get(), &flat, 1);
  EXPECT_TRUE(Painted(dst.get(), 0).empty());
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 100, 50});
  MemImg_FillBox(dst.get(), nullptr, 1);
  EXPECT_EQ(size_t(5000), Painted(dst.get(), 0).size());
  // Palette and alpha images are left alone; mode 1 at 0 draws nothing.
  Image pal, alpha;
  MemImg_Initialize(pal.get(), 4, 4, -1, 0, 1, 1, 0, 0, nullptr);
  MemImg_Initialize(alpha.get(), 4, 4, -1, 0, 1, 0, 1, 0, nullptr);
  MemImg_Clear(pal.get(), nullptr, 0);
  MemImg_Clear(alpha.get(), nullptr, 0);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 4, 4});
  MemImg_FillBox(pal.get(), nullptr, 1);
  MemImg_FillBox(alpha.get(), nullptr, 1);
  EXPECT_TRUE(Painted(pal.get(), 0).empty());
  EXPECT_TRUE(Painted(alpha.get(), 0).empty());
}

std::vector<std::pair<int, int>> LinePixels(int x1, int y1, int x2, int y2, RECT_I32 area = {0, 0, 32, 32}) {
  // Each pixel drawn adds 1 to blue, so the order can be read back from a second pass.
  Image dst;
  MemImg_Initialize(dst.get(), 32, 32, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Clear(dst.get(), nullptr, 0);
  SetState(0, 0, 0xFFFFFF, area);
  MemImg_DrawLine(dst.get(), x1, y1, x2, y2, 7);
  std::vector<std::pair<int, int>> out;
  for (auto p : Painted(dst.get(), 0)) out.push_back(p);
  return out;
}

TEST_F(MemImgDrawShape, LinePixelsExcludeTheEndPoint) {
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ((P{{2, 5}, {3, 5}, {4, 5}, {5, 5}}), LinePixels(2, 5, 6, 5));
  EXPECT_EQ((P{{3, 5}, {4, 5}, {5, 5}, {6, 5}}), LinePixels(6, 5, 2, 5));
  P diagonal{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 4}, {8, 4}, {9, 5}};
  std::sort(diagonal.begin(), diagonal.end());
  EXPECT_EQ(diagonal, LinePixels(0, 0, 10, 5));
  EXPECT_TRUE(LinePixels(3, 3, 3, 3).empty());
  EXPECT_TRUE(LinePixels(-10, 4, -2, 9).empty());
}

// Entering the draw area from the left, the start column is the area's left edge and its row comes
// from the slope, truncated toward zero.
TEST_F(MemImgDrawShape, LineEntersAtTheAreaEdge) {
  const auto pixels = LinePixels(-4, 0, 12, 8, RECT_I32{2, 0, 32, 32});
  ASSERT_FALSE(pixels.empty());
  // y at x = 2: trunc(2 x 0.5 + 2) = 3.
  EXPECT_EQ((std::pair<int, int>{2, 3}), pixels.front());
}

// The walk's last pixels can fall on the row just below the area; on an image whose draw area is the
// whole image they would be outside it, so they are not written.
TEST_F(MemImgDrawShape, LineNeverWritesOutsideTheDrawArea) {
  Rng r(502);
  Image outer, dst;
  MemImg_Initialize(outer.get(), 40, 40, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Clear(outer.get(), nullptr, 0);
  MemImg_CreateView(dst.get(), outer.get(), 10, 10, 10, 5);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 10, 5});
  MemImg_DrawLine(dst.get(), 0, 0, 10, 5, 1);
  for (const auto &p : Painted(outer.get(), 0)) {
    EXPECT_TRUE(p.first >= 10 && p.first < 20 && p.second >= 10 && p.second < 15) << p.first << "," << p.second;
  }
  EXPECT_EQ(9u, Painted(outer.get(), 0).size());  // (9, 5) is dropped
  for (int i = 0; i < 2000; ++i) {
    const RECT_I32 area{r.Range(0, 5), r.Range(0, 3), r.Range(5, 10), r.Range(3, 5)};
    SetState(r.Pick(kRuleModes), RandomParam(r), 0xFFFFFF, area);
    MemImg_DrawLine(dst.get(), r.Range(-30, 40), r.Range(-30, 40), r.Range(-30, 40), r.Range(-30, 40), r.Next());
    for (const auto &p : Painted(outer.get(), 0)) {
      ASSERT_TRUE(p.first >= 10 && p.first < 20 && p.second >= 10 && p.second < 15) << p.first << "," << p.second;
    }
  }
  // Far-away and huge coordinates are clipped without overflow, their slopes taken from the exact
  // differences. Corner to corner: slope 1 through the origin, clipped to (0, 0)-(5, 5), the end not
  // drawn. (INT32_MAX, 3) to (INT32_MIN, 4): the slope is -1 / (2^32 - 1), so y stays at
  // trunc(3.4999...) = 3 from column 9 to column 0.
  struct Far {
    int x1, y1, x2, y2;
    std::set<std::pair<int, int>> pixels;  // in the view
  };
  const Far far[] = {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
                     {INT32_MAX, 3, INT32_MIN, 4,
                      {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}}}};
  for (const Far &f : far) {
    MemImg_Clear(outer.get(), nullptr, 0);
    SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 10, 5});
    MemImg_DrawLine(dst.get(), f.x1, f.y1, f.x2, f.y2, 5);
    std::set<std::pair<int, int>> expect;
    for (const auto &p : f.pixels) expect.insert({p.first + 10, p.second + 10});
    EXPECT_EQ(expect, Painted(outer.get(), 0)) << f.x1 << "," << f.y1 << " -> " << f.x2 << "," << f.y2;
  }
}

// The pixels of a line as the clipping by the slopes and the error walk give them, with the pixels
// that the walk's last steps put just outside the draw area dropped.
std::set<std::pair<int, int>> ShapeTestReferenceLine(int x1, int y1, int x2, int y2, const RECT_I32 &a) {
  std::set<std::pair<int, int>> out;
  const int L = a.left, T = a.top, R = a.right, B = a.bottom;
  if (std::min(y1, y2) >= B || std::min(x1, x2) >= R || std::max(y1, y2) < T || std::max(x1, x2) < L) return out;
  const double sx = y1 == y2 ? 0.0 : double(x2 - x1) / double(y2 - y1);
  const double sy = x1 == x2 ? 0.0 : double(y2 - y1) / double(x2 - x1);
  const double by = y1 - x1 * sy, bx = x1 - y1 * sx;
  const auto trunc = [](double v) { return int(v); };
  // Each end against the columns, then against the rows, the other coordinate from the slope.
  if (x1 < L) {
    x1 = L;
    y1 = trunc(L * sy + by);
  } else if (x1 >= R) {
    x1 = R - 1;
    y1 = trunc((R - 1) * sy + by);
  }
  if (x2 < L) {
    x2 = L - 1;
    y2 = trunc((L - 1) * sy + by);
  } else if (x2 >= R) {
    x2 = R;
    y2 = trunc(R * sy + by);
  }
  if (y1 < T) {
    y1 = T;
    x1 = trunc(T * sx + bx);
  } else if (y1 >= B) {
    y1 = B - 1;
    x1 = trunc((B - 1) * sx + bx);
  }
  if (y2 < T) {
    y2 = T - 1;
    x2 = trunc((T - 1) * sx + bx);
  } else if (y2 >= B) {
    y2 = B;
    x2 = trunc(B * sx + bx);
  }
  x1 = x1 > R - 1 ? R - 1 : x1 < L ? L : x1;
  y1 = y1 > B - 1 ? B - 1 : y1 < T ? T : y1;
  x2 = x2 < L ? L - 1 : x2 >= R ? R : x2;
  y2 = y2 < T ? T - 1 : y2 >= B ? B : y2;
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  const int stepX = x2 < x1 ? -1 : 1, stepY = y2 < y1 ? -1 : 1;
  int x = x1, y = y1;
  if (dx >= dy) {
    for (int i = 0, e = dx / 2; i < dx; ++i) {
      if (x >= L && x < R && y >= T && y < B) out.insert({x, y});
      x += stepX;
      e += dy;
      if (e >= dx) {
        y += stepY;
        e -= dx;
      }
    }
  } else {
    for (int i = 0, e = dy / 2; i < dy; ++i) {
      if (x >= L && x < R && y >= T && y < B) out.insert({x, y});
      y += stepY;
      e += dx;
      if (e >= dy) {
        x += stepX;
        e -= dy;
      }
    }
  }
  return out;
}

TEST_F(MemImgDrawShape, ClippedLinesMatchTheReference) {
  Rng r(503);
  Image dst;
  MemImg_Initialize(dst.get(), 40, 40, -1, 0, 1, 0, 0, 0, nullptr);
  for (int i = 0; i < 3000; ++i) {
    const RECT_I32 area{r.Range(0, 15), r.Range(0, 15), r.Range(16, 40), r.Range(16, 40)};
    const int x1 = r.Range(-40, 80), y1 = r.Range(-40, 80), x2 = r.Range(-40, 80), y2 = r.Range(-40, 80);
    MemImg_Clear(dst.get(), nullptr, 0);
    SetState(0, 0, 0xFFFFFF, area);
    MemImg_DrawLine(dst.get(), x1, y1, x2, y2, 1);
    ASSERT_EQ(ShapeTestReferenceLine(x1, y1, x2, y2, area), Painted(dst.get(), 0))
        << x1 << "," << y1 << " -> " << x2 << "," << y2 << " in " << area.left << "," << area.top << ","
        << area.right << "," << area.bottom;
  }
}

TEST_F(MemImgDrawShape, LinesDrawEveryRecordInOrder) {
  Image dst;
  MemImg_Initialize(dst.get(), 8, 8, -1, 0, 1, 0, 0, 0, nullptr);
  MemImg_Clear(dst.get(), nullptr, 0);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 8, 8});
  const int32_t lines[24] = {0, 0, 5, 0, 1, 99, 2, 0, 2, 4, 2, 99, 0, 1, 4, 1, 3, 99, 0, 0, 0, 1, 4, 99};
  MemImg_DrawLines(dst.get(), lines, 4);
  EXPECT_EQ(4u, Get(dst.get(), 0, 0));
  EXPECT_EQ(2u, Get(dst.get(), 2, 0));
  EXPECT_EQ(3u, Get(dst.get(), 2, 1));
  EXPECT_EQ(1u, Get(dst.get(), 4, 0));
  // No records, or no list at all, draw nothing.
  const std::vector<uint8_t> before = Bytes(dst.get());
  MemImg_DrawLines(dst.get(), lines, 0);
  MemImg_DrawLines(dst.get(), nullptr, 3);
  EXPECT_EQ(before, Bytes(dst.get()));
}

// On an image with alpha the 16-bit rules change only the low half of each 4-byte pixel.
TEST_F(MemImgDrawShape, LineOnA16BitAlphaImage) {
  Image dst;
  MemImg_Initialize(dst.get(), 4, 1, -1, 0, 0, 0, 1, 0, nullptr);
  for (int i = 0; i < 4; ++i) Put(dst.get(), i, 0, 0xABCD0000u);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 4, 1});
  MemImg_DrawLine(dst.get(), 0, 0, 3, 0, 0x1234);
  EXPECT_EQ(0xABCD1234u, Get(dst.get(), 0, 0));
  EXPECT_EQ(0xABCD1234u, Get(dst.get(), 2, 0));
  EXPECT_EQ(0xABCD0000u, Get(dst.get(), 3, 0));
}

}  // namespace
