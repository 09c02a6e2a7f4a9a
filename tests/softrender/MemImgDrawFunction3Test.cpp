// Circles: outline points (repeated points blend more than once), disc spans (each row blended once),
// the adjust flags, clipping and the worked radii.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "LogFile.h"
#include "QnLog.h"
#include "QnMemImg.h"
#include "QnMemory.h"
#include "SoftTestUtil.h"

using namespace soft;

namespace {

class MemImgDrawCircle : public ::testing::Test {
 protected:
  void SetUp() override { static Tables tables; }
};

// Counts per pixel: the circle is drawn by adding 1 to blue (blend mode 2 at 255), so each pixel's
// blue is the number of times it was blended.
struct Counts {
  Image dst;
  explicit Counts(int w = 48, int h = 48, RECT_I32 area = {0, 0, 48, 48}) {
    MemImg_Initialize(dst.get(), w, h, -1, 0, 1, 0, 0, 0, nullptr);
    MemImg_Clear(dst.get(), nullptr, 0);
    SetState(2, 255, 0xFFFFFF, area);
  }
  std::map<std::pair<int, int>, int> Map() const {
    std::map<std::pair<int, int>, int> m;
    for (int y = 0; y < dst.m.Height; ++y)
      for (int x = 0; x < dst.m.Width; ++x)
        if (const int n = int(Get(&dst.m, x, y) & 0xFF)) m[{x, y}] = n;
    return m;
  }
};

using PixelMap = std::map<std::pair<int, int>, int>;

// Row -> (leftmost, rightmost) column of the pixels of a map.
std::map<int, std::pair<int, int>> RowExtents(const PixelMap &pixels) {
  std::map<int, std::pair<int, int>> extent;
  for (const auto &[p, n] : pixels) {
    auto it = extent.find(p.second);
    if (it == extent.end())
      extent[p.second] = {p.first, p.first};
    else
      it->second = {std::min(it->second.first, p.first), std::max(it->second.second, p.first)};
  }
  return extent;
}

TEST_F(MemImgDrawCircle, RadiusZeroAndOne) {
  Counts disc0, outline0, disc1, outline1;
  MemImg_DrawCircle(disc0.dst.get(), 10, 10, 0, 1, 1, 0, 0);
  MemImg_DrawCircle(outline0.dst.get(), 10, 10, 0, 1, 0, 0, 0);
  MemImg_DrawCircle(disc1.dst.get(), 10, 10, 1, 1, 1, 0, 0);
  MemImg_DrawCircle(outline1.dst.get(), 10, 10, 1, 1, 0, 0, 0);
  EXPECT_EQ((PixelMap{{{10, 10}, 1}}), disc0.Map());
  EXPECT_EQ((PixelMap{{{10, 10}, 4}}), outline0.Map());
  EXPECT_EQ((PixelMap{{{9, 10}, 1}, {{10, 10}, 1}, {{11, 10}, 1}, {{10, 9}, 1}, {{10, 11}, 1}}), disc1.Map());
  EXPECT_EQ((PixelMap{{{9, 10}, 1}, {{11, 10}, 1}, {{10, 9}, 1}, {{10, 11}, 1}}), outline1.Map());
}

// The worked radii: each row's half-width, from the top row down, as the midpoint walk gives it (worked
// by hand for radius 10: the walk's points (0, 10), (1, 10), (2, 10), (3, 10), (4, 9), (5, 9), (6, 8),
// (7, 7) and their mirrors). The outline reaches exactly as far on every row.
TEST_F(MemImgDrawCircle, WorkedRadii) {
  struct Worked {
    int radius;
    std::vector<int> half;
  };
  const Worked worked[] = {{3, {1, 2, 3, 3, 3, 2, 1}},
                           {10, {3, 5, 6, 7, 8, 9, 9, 10, 10, 10, 10, 10, 10, 10, 9, 9, 8, 7, 6, 5, 3}}};
  for (const Worked &w : worked) {
    Counts disc, outline;
    MemImg_DrawCircle(disc.dst.get(), 20, 20, w.radius, 1, 1, 0, 0);
    MemImg_DrawCircle(outline.dst.get(), 20, 20, w.radius, 1, 0, 0, 0);
    PixelMap expect;
    std::map<int, std::pair<int, int>> reach;
    for (int dy = -w.radius; dy <= w.radius; ++dy) {
      const int h = w.half[size_t(dy + w.radius)];
      for (int dx = -h; dx <= h; ++dx) expect[{20 + dx, 20 + dy}] = 1;
      reach[20 + dy] = {20 - h, 20 + h};
    }
    EXPECT_EQ(expect, disc.Map()) << "radius " << w.radius;
    EXPECT_EQ(reach, RowExtents(outline.Map())) << "radius " << w.radius;
  }
  Counts outline;
  MemImg_DrawCircle(outline.dst.get(), 20, 20, 3, 1, 0, 0, 0);
  const PixelMap o = outline.Map();
  for (int sx : {-2, 2})
    for (int sy : {-2, 2}) EXPECT_EQ(2, o.at({20 + sx, 20 + sy}));
  EXPECT_EQ(1, o.at({23, 20}));
  EXPECT_EQ(0u, o.count({20, 20}));
}

// Every disc row is one span, blended once, reaching exactly as far as the outline does on that row.
TEST_F(MemImgDrawCircle, DiscRowsMatchTheOutline) {
  for (int radius = 0; radius <= 21; ++radius)
    for (int f = 0; f <= 1; ++f)
      for (int g = 0; g <= 1; ++g) {
        if (radius == 0 && (f != 0 || g != 0)) continue;  // an adjusted radius 0 has only empty spans
        Counts disc, outline;
        MemImg_DrawCircle(disc.dst.get(), 24, 24, radius, 1, 1, f, g);
        MemImg_DrawCircle(outline.dst.get(), 24, 24, radius, 1, 0, f, g);
        const std::map<int, std::pair<int, int>> extent = RowExtents(outline.Map());
        PixelMap expect;
        for (const auto &[row, e] : extent)
          for (int x = e.first; x <= e.second; ++x) expect[{x, row}] = 1;
        ASSERT_EQ(expect, disc.Map()) << "radius " << radius << " f " << f << " g " << g;
        if (radius >= 2) {
          EXPECT_EQ(24 - radius, extent.begin()->first);
          EXPECT_EQ(24 + radius - g, extent.rbegin()->first);
          EXPECT_EQ(24 + radius - f, extent.at(24).second);
          EXPECT_EQ(24 - radius, extent.at(24).first);
        }
      }
}

TEST_F(MemImgDrawCircle, AdjustFlagsNarrowTheShape) {
  Counts y, x;
  MemImg_DrawCircle(y.dst.get(), 20, 20, 5, 1, 1, 0, 1);
  MemImg_DrawCircle(x.dst.get(), 20, 20, 5, 1, 1, 1, 0);
  int top = 99, bottom = -1, left = 99, right = -1;
  for (const auto &[p, n] : y.Map()) top = std::min(top, p.second), bottom = std::max(bottom, p.second);
  for (const auto &[p, n] : x.Map()) left = std::min(left, p.first), right = std::max(right, p.first);
  EXPECT_EQ(15, top);
  EXPECT_EQ(24, bottom);
  EXPECT_EQ(15, left);
  EXPECT_EQ(24, right);
}

TEST_F(MemImgDrawCircle, ClippedToTheDrawArea) {
  // The lowest row on the area's last row is drawn; a span starting on its last column draws one pixel.
  Counts c(48, 48, RECT_I32{0, 0, 21, 24});
  MemImg_DrawCircle(c.dst.get(), 20, 20, 3, 1, 1, 0, 0);
  const PixelMap m = c.Map();
  EXPECT_EQ(1, m.at({19, 23}));
  EXPECT_EQ(1, m.at({20, 23}));
  EXPECT_EQ(0u, m.count({21, 23}));
  EXPECT_EQ(1, m.at({20, 17}));
  // A disc centred far above the area draws only its rows inside it.
  Counts far(48, 48, RECT_I32{0, 10, 48, 48});
  MemImg_DrawCircle(far.dst.get(), 24, -1000, 1015, 1, 1, 0, 0);
  for (const auto &[p, n] : far.Map()) {
    EXPECT_GE(p.second, 10);
    EXPECT_LE(p.second, 15);
    EXPECT_EQ(1, n);
  }
  EXPECT_FALSE(far.Map().empty());
  // Outline points outside the area are skipped one by one.
  Counts outline(48, 48, RECT_I32{20, 0, 48, 48});
  MemImg_DrawCircle(outline.dst.get(), 20, 20, 6, 1, 0, 0, 0);
  for (const auto &[p, n] : outline.Map()) EXPECT_GE(p.first, 20);
}

TEST_F(MemImgDrawCircle, BlendModesAndRefusals) {
  Counts once;  // the disc's pixels, each counted once
  MemImg_DrawCircle(once.dst.get(), 20, 20, 6, 1, 1, 0, 0);
  Counts c;
  SetState(1, 0, 0xFFFFFF, RECT_I32{0, 0, 48, 48});
  MemImg_DrawCircle(c.dst.get(), 20, 20, 6, 0xFF, 1, 0, 0);
  EXPECT_TRUE(c.Map().empty());
  // Blend mode 2 at 128 adds floor(255 x 128 / 255) = 128 to every pixel of the disc, once.
  SetState(2, 128, 0xFFFFFF, RECT_I32{0, 0, 48, 48});
  MemImg_DrawCircle(c.dst.get(), 20, 20, 6, 0xFF, 1, 0, 0);
  const PixelMap drawn = c.Map();
  ASSERT_EQ(once.Map().size(), drawn.size());
  for (const auto &[p, n] : once.Map()) {
    EXPECT_EQ(128, drawn.count(p) != 0 ? drawn.at(p) : 0) << p.first << "," << p.second;
  }
  Image pal, gray;
  MemImg_Initialize(pal.get(), 8, 8, -1, 0, 1, 1, 0, 0, nullptr);
  MemImg_Initialize(gray.get(), 8, 8, -1, 0, 2, 0, 0, 0, nullptr);
  MemImg_Clear(pal.get(), nullptr, 0);
  MemImg_Clear(gray.get(), nullptr, 0);
  SetState(0, 0, 0xFFFFFF, RECT_I32{0, 0, 8, 8});
  MemImg_DrawCircle(pal.get(), 4, 4, 2, 7, 1, 0, 0);
  MemImg_DrawCircle(gray.get(), 4, 4, 2, 7, 0, 0, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(0u, Get(pal.get(), x, y));
      EXPECT_EQ(0u, Get(gray.get(), x, y));
    }
}

// A disc whose row table cannot be allocated draws nothing, has no error result and writes nothing
// to the log.
TEST_F(MemImgDrawCircle, DiscWithoutItsRowTableDrawsNothing) {
  struct CASE {
    int X, Y, Radius;
  };
  const CASE cases[] = {{20, 20, 6}, {0, 0, 1}, {24, 24, 40}, {-3, 10, 5}};
  Log_AddUtf16(u"-- discs without memory --\n");  // the log file exists from here on
  for (const CASE &c : cases) {
    Counts counts;
    const int live = Memory_GetAllocCount();
    const std::string added = testlog::Added([&] {
      Memory_FailAllocation(0);
      MemImg_DrawCircle(counts.dst.get(), c.X, c.Y, c.Radius, 0xFF, 1, 0, 0);
    });
    EXPECT_EQ(0, Memory_FailAllocation(-1)) << c.Radius << ": the row table's allocation failed";
    EXPECT_EQ("", added) << c.Radius;
    EXPECT_TRUE(counts.Map().empty()) << c.Radius;
    EXPECT_EQ(live, Memory_GetAllocCount()) << c.Radius;
  }
}

}  // namespace
