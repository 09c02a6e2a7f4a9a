// Graphs and 2D primitives drawn through the front end onto a hardware back end (the same bodies run
// on Direct3D 11 and on Direct3D 9), read back from the render target and compared with references
// computed here: the blend presets as the blend-mode definitions give them (source and destination
// factors and operations), exact pixel coverage for rectangles, lines, circles and rings by the
// library's rasterisation rules, and the texture upload's edge texels. A wrong factor, a half-pixel shift or a lost texel exceeds the tolerances.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "FrontEndTest.h"
#include "MidpointCircle.h"
#include "QnColorCode.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"

using namespace frontendtest;

namespace {

constexpr int kW = kScreenWidth, kH = kScreenHeight;

// The blend presets as the blend-mode definitions state them: enable, source, destination, operation,
// source alpha, destination alpha, alpha operation (Direct3D 11 numbering: 1 zero, 2 one, 3 source
// colour, 4 inverse source colour, 5 source alpha, 6 inverse source alpha, 8 inverse destination
// alpha, 9 destination colour, 10 inverse destination colour; 1 add, 3 reverse subtract), the
// pixel-shader colour type and the default alpha test. Row 31's alpha factors are inverse source
// alpha: the device refuses colour factors for alpha.
struct BlendRow {
  int enable, src, dst, op, srcA, dstA, opA, type, defaultTest;
};
const BlendRow kRows[33] = {
    {0, 2, 1, 1, 2, 1, 1, 0, 1},  {1, 5, 6, 1, 5, 6, 1, 0, 1},  {1, 5, 2, 1, 5, 2, 1, 0, 1},  {1, 10, 1, 1, 8, 1, 1, 0, 1},
    {1, 1, 3, 1, 1, 5, 1, 0, 0},  {1, 5, 2, 1, 5, 2, 1, 0, 1},  {0, 2, 1, 1, 2, 1, 1, 0, 1},  {0, 2, 1, 1, 2, 1, 1, 0, 1},
    {1, 1, 2, 1, 1, 2, 1, 0, 0},  {1, 10, 1, 1, 8, 1, 1, 0, 0}, {1, 5, 6, 1, 5, 6, 1, 2, 1},  {1, 1, 3, 1, 1, 5, 1, 1, 1},
    {1, 5, 6, 1, 5, 6, 1, 3, 1},  {1, 5, 2, 1, 5, 2, 1, 3, 1},  {1, 2, 1, 1, 2, 1, 1, 0, 0},  {1, 2, 6, 1, 2, 6, 1, 0, 0},
    {1, 5, 2, 3, 5, 2, 3, 0, 1},  {1, 2, 6, 1, 2, 6, 1, 4, 1},  {1, 2, 2, 1, 2, 2, 1, 4, 1},  {1, 2, 2, 3, 2, 2, 3, 4, 1},
    {1, 2, 6, 1, 2, 6, 1, 5, 1},  {1, 2, 6, 1, 2, 6, 1, 6, 1},  {1, 2, 2, 1, 2, 2, 1, 6, 1},  {1, 1, 1, 1, 1, 1, 1, 0, 0},
    {1, 2, 6, 1, 2, 6, 1, 0, 0},  {1, 2, 2, 1, 1, 2, 1, 0, 0},  {1, 9, 6, 1, 1, 2, 1, 0, 0},  {1, 1, 4, 1, 1, 6, 1, 0, 0},
    {1, 5, 6, 1, 2, 6, 1, 0, 0},  {1, 5, 2, 1, 2, 2, 1, 0, 0},  {1, 9, 6, 1, 6, 6, 1, 0, 0},  {1, 2, 4, 1, 6, 6, 1, 0, 0},
    {1, 5, 6, 1, 5, 6, 1, 0, 0},
};

struct Colour {
  double r, g, b, a;
};

double Factor(int code, const Colour &s, const Colour &d, int channel) {
  const double sc = channel == 0 ? s.r : channel == 1 ? s.g : channel == 2 ? s.b : s.a;
  const double dc = channel == 0 ? d.r : channel == 1 ? d.g : channel == 2 ? d.b : d.a;
  switch (code) {
    case 1: return 0.0;
    case 2: return 1.0;
    case 3: return sc;
    case 4: return 1.0 - sc;
    case 5: return s.a;
    case 6: return 1.0 - s.a;
    case 7: return d.a;
    case 8: return 1.0 - d.a;
    case 9: return dc;
    case 10: return 1.0 - dc;
    default: return -100.0;
  }
}

// One channel blended as the row says (operation 3: destination minus source).
double BlendChannel(const BlendRow &row, const Colour &s, const Colour &d, int channel) {
  const bool alpha = channel == 3;
  const double sc = channel == 0 ? s.r : channel == 1 ? s.g : channel == 2 ? s.b : s.a;
  const double dc = channel == 0 ? d.r : channel == 1 ? d.g : channel == 2 ? d.b : d.a;
  const double fs = Factor(alpha ? row.srcA : row.src, s, d, channel);
  const double fd = Factor(alpha ? row.dstA : row.dst, s, d, channel);
  const int op = alpha ? row.opA : row.op;
  const double v = op == 3 ? dc * fd - sc * fs : sc * fs + dc * fd;
  return std::clamp(v, 0.0, 1.0);
}


Colour FromRgba(const Rgba &c) { return Colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// The pixel shader's colour combination of a preset type, applied to the shaded colour s (texel
// times the draw colour); drawAlpha is the draw colour's alpha.
Colour ShadeByType(int type, Colour s, double drawAlpha) {
  switch (type) {
    case 1: s.r = 1 + (s.r - 1) * s.a, s.g = 1 + (s.g - 1) * s.a, s.b = 1 + (s.b - 1) * s.a; break;
    case 2: s.r = 1 - s.r, s.g = 1 - s.g, s.b = 1 - s.b; break;
    case 3: s.r *= 4, s.g *= 4, s.b *= 4; break;
    case 4: s.r *= drawAlpha, s.g *= drawAlpha, s.b *= drawAlpha; break;
    case 5: s.r = s.a - s.r * drawAlpha, s.g = s.a - s.g * drawAlpha, s.b = s.a - s.b * drawAlpha; break;
    case 6: s.r *= drawAlpha * 4, s.g *= drawAlpha * 4, s.b *= drawAlpha * 4; break;
    default: break;
  }
  return Colour{std::clamp(s.r, 0.0, 1.0), std::clamp(s.g, 0.0, 1.0), std::clamp(s.b, 0.0, 1.0), std::clamp(s.a, 0.0, 1.0)};
}

// The target after a shaded colour s met the destination d under a preset row.
Rgba BlendByRow(const BlendRow &row, const Colour &s, const Colour &d) {
  if (!row.enable) return Rgba{To8(s.r), To8(s.g), To8(s.b), To8(s.a)};
  return Rgba{To8(BlendChannel(row, s, d, 0)), To8(BlendChannel(row, s, d, 1)), To8(BlendChannel(row, s, d, 2)),
              To8(BlendChannel(row, s, d, 3))};
}

// The row a blend mode draws with: mode 3 subtracts with its own row, mode 0 with a transparent
// alpha Graph blends by alpha (an untextured draw keeps row 0), mode 32's custom factors are unset.
BlendRow RowOfMode(int mode, bool textured) {
  BlendRow row = kRows[mode == 3 ? 16 : (mode == 0 && textured ? 1 : mode)];
  if (mode == 32) row.enable = 0;
  return row;
}


// ---- Circle references ---------------------------------------------------------------------------

using uqtest::MidpointCircle;

bool RowExtent(const std::set<std::pair<int, int>> &points, int row, int *left, int *right) {
  bool any = false;
  for (const auto &p : points) {
    if (p.second != row) continue;
    if (!any || p.first < *left) *left = p.first;
    if (!any || p.first > *right) *right = p.first;
    any = true;
  }
  return any;
}

// A disc fills each row between its outline's outermost points.
bool DiscLit(const std::set<std::pair<int, int>> &outline, int dx, int dy) {
  int left = 0, right = 0;
  return RowExtent(outline, dy, &left, &right) && dx >= left && dx <= right;
}

// A ring of thickness t covers a row between its outer circle's (radius r + t/2) outermost points,
// except strictly between the inner circle's (r - t/2, + 1 when t is even) innermost points.
bool RingLit(int radius, int thickness, int dx, int dy) {
  const int half = thickness / 2, inner = radius - half + (thickness % 2 == 0 ? 1 : 0);
  int left = 0, right = 0;
  if (!RowExtent(MidpointCircle(radius + half), dy, &left, &right) || dx < left || dx > right) return false;
  bool haveLeft = false, haveRight = false;
  int holeLeft = 0, holeRight = 0;
  for (const auto &p : MidpointCircle(inner)) {
    if (p.second != dy) continue;
    if (p.first <= 0 && (!haveLeft || p.first > holeLeft)) holeLeft = p.first, haveLeft = true;
    if (p.first >= 0 && (!haveRight || p.first < holeRight)) holeRight = p.first, haveRight = true;
  }
  return !(haveLeft && haveRight && holeLeft < holeRight && dx > holeLeft && dx < holeRight);
}

using Draw2D = SharedFrontEnd;

// ---- Blend modes ---------------------------------------------------------------------------------

// Every blend mode over a background whose colour and alpha vary, in a cell of its own: the reference
// applies the preset's factors to the pixel shader's output (the Graph's texel times the draw colour,
// whose alpha is the blend parameter, then the preset's colour type) with the default alpha test.
TEST_F(Draw2D, EveryBlendModeMatchesItsPresetFactors) {
  auto background = [](int x, int y) -> uint32_t {
    return uint32_t(255 - 9 * x) << 24 | uint32_t(16 * x) << 16 | uint32_t(15 * y + 10) << 8 | uint32_t(200 - 5 * y);
  };
  auto foreground = [](int x, int y) -> uint32_t {
    const uint32_t alpha = (x + y) % 5 == 0 ? 0 : uint32_t((x * 29 + y * 13) % 256);
    return alpha << 24 | uint32_t(255 - 15 * x) << 16 | uint32_t(16 * y) << 8 | uint32_t((x * y * 7) % 256);
  };
  const int back = MakeGraph(16, 16, background), front = MakeGraph(16, 16, foreground);
  const int param = 200;
  auto cell = [](int mode, int *x, int *y) {
    *x = (mode % 11) * 24 + 8;
    *y = (mode / 11) * 24 + 8;
  };
  // Mode 14 with transparency writes the background's colour and alpha as they are.
  ASSERT_EQ(SetCurrentBlendMode(14, 255), 0);
  for (int mode = 0; mode < 33; ++mode) {
    int x, y;
    cell(mode, &x, &y);
    ASSERT_EQ(DrawGraphAt(x, y, back, 1), 0);
  }
  for (int mode = 0; mode < 33; ++mode) {
    int x, y;
    cell(mode, &x, &y);
    ASSERT_EQ(SetCurrentBlendMode(mode, param), 0);
    ASSERT_EQ(DrawGraphAt(x, y, front, 1), 0);
  }
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  for (int mode = 0; mode < 33; ++mode) {
    const BlendRow row = RowOfMode(mode, true);
    const double drawAlpha = (mode == 0 ? 255 : param) / 255.0;
    int x0, y0;
    cell(mode, &x0, &y0);
    const int bad = Mismatches(
        screen, x0, y0, 16, 16,
        [&](int x, int y) {
          const Colour d = FromRgba(Unpack(background(x - x0, y - y0)));
          const Colour t = FromRgba(Unpack(foreground(x - x0, y - y0)));
          const Colour s = {t.r, t.g, t.b, t.a * drawAlpha};
          if (row.enable && row.defaultTest && !(s.a > 0.0)) return Unpack(background(x - x0, y - y0));
          return BlendByRow(row, ShadeByType(row.type, s, drawAlpha), d);
        },
        3, "blend mode " + std::to_string(mode));
    EXPECT_EQ(bad, 0) << "blend mode " << mode;
  }
}

// ---- Graph placement -----------------------------------------------------------------------------

// A Graph at integer coordinates covers exactly its pixels, texel for texel; a float position keeps
// the same texels where it is whole; stretched by two each texel covers two by two pixels; mirrored,
// rotated by a right angle and drawn into a narrowed area it lands where the geometry says.
TEST_F(Draw2D, GraphsLandTexelForTexel) {
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 30 + 10) << 16 | uint32_t(y * 30 + 10) << 8 | 0x40; };
  const int graph = MakeGraph(7, 5, texel, false);
  ASSERT_EQ(DrawGraphAt(10, 20, graph, 0), 0);
  ASSERT_EQ(DrawGraphAtF(30.0f, 20.0f, graph, 0), 0);
  ASSERT_EQ(DrawGraphScaled(50, 20, 64, 30, graph, 0), 0);
  ASSERT_EQ(DrawGraphScaled(87, 20, 80, 25, graph, 0), 0);  // mirrored horizontally
  ASSERT_EQ(DrawGraphRotated(120, 40, 1.0, 3.14159265358979 / 2, graph, 0, 0, 0), 0);
  ASSERT_EQ(SetDrawClipRect(150, 22, 154, 24), 0);
  ASSERT_EQ(DrawGraphAt(148, 20, graph, 0), 0);
  ASSERT_EQ(SetDrawClipRect(0, 0, kW, kH), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const Rgba black = {0, 0, 0, 255};
  auto inGraph = [&](int x, int y, int left, int top, int w, int h, const std::function<Rgba(int, int)> &at) {
    return x >= left && x < left + w && y >= top && y < top + h ? at(x - left, y - top) : black;
  };
  auto plain = [&](int u, int v) { return Unpack(texel(u, v)); };
  EXPECT_EQ(Mismatches(screen, 8, 18, 11, 9, [&](int x, int y) { return inGraph(x, y, 10, 20, 7, 5, plain); }, 0, "at"), 0);
  EXPECT_EQ(Mismatches(screen, 28, 18, 11, 9, [&](int x, int y) { return inGraph(x, y, 30, 20, 7, 5, plain); }, 0, "at F"), 0);
  EXPECT_EQ(Mismatches(screen, 48, 18, 18, 14, [&](int x, int y) {
              return inGraph(x, y, 50, 20, 14, 10, [&](int u, int v) { return plain(u / 2, v / 2); });
            }, 0, "scaled"), 0);
  EXPECT_EQ(Mismatches(screen, 78, 18, 11, 9, [&](int x, int y) {
              return inGraph(x, y, 80, 20, 7, 5, [&](int u, int v) { return plain(6 - u, v); });
            }, 0, "mirrored"), 0);
  // A 7 x 5 Graph (both sides odd) turned by 90 degrees about (120, 40): 5 wide and 7 high, every
  // texel centre on a pixel centre; its centre texel on pixel (119, 39) on Direct3D 11 and on (120, 40)
  // on Direct3D 9, whose odd-sized Graphs are centred on the position's own pixel.
  const int d9 = ThisBackEnd() == BACK_END_D3D9 ? 1 : 0;
  EXPECT_EQ(Mismatches(screen, 110, 30, 20, 20, [&](int x, int y) {
              return inGraph(x, y, 117 + d9, 36 + d9, 5, 7, [&](int c, int r) { return plain(r, 4 - c); });
            }, 0, "rotated"), 0);
  EXPECT_EQ(Mismatches(screen, 146, 18, 12, 9, [&](int x, int y) {
              return x >= 150 && x < 154 && y >= 22 && y < 24 ? plain(x - 148, y - 20) : black;
            }, 0, "clipped"), 0);
}

// Mirrored draws and float parts land texel for texel: every flag pair of the mirrored draw, at an
// integer and at a whole float position, shows texel (u, v) at the mirror image of its place in the
// Graph's own rectangle; a float part stretched by two (and stretched mirrored) shows each source texel
// on two by two pixels; a float part turned by a right angle puts its texels where the turn of a Graph
// of the part's size puts them (an even-sized one, placed alike on both back ends).
TEST_F(Draw2D, MirroredGraphsAndFloatPartsLandTexelForTexel) {
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 30 + 10) << 16 | uint32_t(y * 40 + 10) << 8 | 0x50; };
  const int graph = MakeGraph(7, 5, texel, false);
  struct Flip {
    int turnX, turnY;
    bool whole;  // the float form
    int x, y;
  };
  const Flip flips[] = {{0, 0, false, 10, 10}, {1, 0, false, 30, 10}, {0, 1, false, 50, 10}, {1, 1, false, 70, 10},
                        {0, 0, true, 10, 30},  {1, 0, true, 30, 30},  {0, 1, true, 50, 30},  {1, 1, true, 70, 30}};
  for (const Flip &f : flips) {
    ASSERT_EQ(f.whole ? DrawGraphFlippedF(float(f.x), float(f.y), graph, 0, f.turnX, f.turnY)
                      : DrawGraphFlipped(f.x, f.y, graph, 0, f.turnX, f.turnY), 0);
  }
  // The source rectangle (2, 1, 4, 3) stretched to 8 x 6, then the same mirrored across.
  ASSERT_EQ(DrawGraphPartScaledF(20.0f, 60.0f, 28.0f, 66.0f, 2, 1, 4, 3, graph, 0), 0);
  ASSERT_EQ(DrawGraphPartScaledF(48.0f, 60.0f, 40.0f, 66.0f, 2, 1, 4, 3, graph, 0), 0);
  // The 6 x 4 part from (1, 0) turned by 90 degrees about (120, 40): texel (u, v) on (121 - v, 37 + u).
  ASSERT_EQ(DrawGraphPartRotatedF(120.0f, 40.0f, 1, 0, 6, 4, 1.0, 3.14159265358979 / 2, graph, 0, 0, 0), 0);
  EXPECT_EQ(DrawGraphPartScaledF(0, 0, 8, 8, 0, 0, 0, 3, graph, 0), -1) << "a part without width";
  EXPECT_EQ(DrawGraphPartRotatedF(0, 0, 0, 0, 4, -1, 1.0, 0.0, graph, 0, 0, 0), -1) << "a part without height";
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const Rgba black = {0, 0, 0, 255};
  auto plain = [&](int u, int v) { return Unpack(texel(u, v)); };
  for (const Flip &f : flips) {
    const std::string what = std::string(f.whole ? "float " : "") + "mirrored " + std::to_string(f.turnX) + std::to_string(f.turnY);
    EXPECT_EQ(Mismatches(screen, f.x - 2, f.y - 2, 11, 9, [&](int x, int y) {
                const int u = x - f.x, v = y - f.y;
                if (u < 0 || u >= 7 || v < 0 || v >= 5) return black;
                return plain(f.turnX ? 6 - u : u, f.turnY ? 4 - v : v);
              }, 0, what), 0);
  }
  EXPECT_EQ(Mismatches(screen, 18, 58, 12, 10, [&](int x, int y) {
              const int i = x - 20, j = y - 60;
              return i < 0 || i >= 8 || j < 0 || j >= 6 ? black : plain(2 + i / 2, 1 + j / 2);
            }, 0, "float part stretched"), 0);
  EXPECT_EQ(Mismatches(screen, 38, 58, 12, 10, [&](int x, int y) {
              const int i = x - 40, j = y - 60;
              return i < 0 || i >= 8 || j < 0 || j >= 6 ? black : plain(2 + (7 - i) / 2, 1 + j / 2);
            }, 0, "float part stretched mirrored"), 0);
  EXPECT_EQ(Mismatches(screen, 110, 30, 20, 20, [&](int x, int y) {
              const int v = 121 - x, u = y - 37;
              return u < 0 || u >= 6 || v < 0 || v >= 4 ? black : plain(1 + u, v);
            }, 0, "float part turned"), 0);
}

// Graphs turned by right angles at integer positions, scale 1: each texel on exactly one pixel, where
// the turn puts its centre (worked out by hand for each case: texel (u, v) on pixel (x0 + xu u + xv v,
// y0 + yu u + yv v)), and nothing drawn around them. Odd sizes are where edges may be moved by half a
// pixel: moved onto pixel centres, nearest sampling would double one texel and lose another.
TEST_F(Draw2D, RightAngleTurnsLandTexelForTexel) {
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 30 + 10) << 16 | uint32_t(y * 30 + 10) << 8 | 0x40; };
  const double pi = 3.14159265358979;
  struct Turn {
    int w, h;
    double angle;
    int turnX, turnY;
    int x0, xu, xv, y0, yu, yv;  // on Direct3D 11
    int shift9;                  // one pixel right and down on Direct3D 9
  };
  // Direct3D 9 centres an odd side on the position's pixel, and with one side odd it places the even
  // side's edges half its size less one half and one half past the position; Direct3D 11 centres both
  // odd sides on the pixel before, and with one side odd keeps the even side's edges at half its size
  // before and after the position.
  const Turn turns[] = {
      {7, 5, pi / 2, 0, 0, 121, 0, -1, 36, 1, 0, 1},
      {7, 5, pi, 0, 0, 122, -1, 0, 41, 0, -1, 1},
      {7, 5, pi * 1.5, 0, 0, 117, 0, 1, 42, -1, 0, 1},
      {7, 5, pi / 2, 1, 0, 121, 0, -1, 42, -1, 0, 1},  // mirrored, then turned
      {5, 3, -pi / 2, 0, 0, 118, 0, 1, 41, -1, 0, 1},  // turned back
      {6, 4, pi / 2, 0, 0, 121, 0, -1, 37, 1, 0, 0},   // both even
      {7, 4, pi / 2, 0, 0, 121, 0, -1, 37, 1, 0, 0},   // odd width
      {6, 5, pi / 2, 0, 0, 121, 0, -1, 37, 1, 0, 1},   // odd height
  };
  for (const Turn &t : turns) {
    Clear(0, 0, 0, 255);
    const int graph = MakeGraph(t.w, t.h, texel, false);
    ASSERT_EQ(DrawGraphRotated(120, 40, 1.0, t.angle, graph, 0, t.turnX, t.turnY), 0);
    const std::vector<Rgba> screen = Screen();
    ASSERT_FALSE(screen.empty());
    const int shift = ThisBackEnd() == BACK_END_D3D9 ? t.shift9 : 0;
    // The pixel of each texel, and which texel each pixel shows.
    std::vector<int> shown(size_t(kW) * kH, -1);
    for (int v = 0; v < t.h; ++v)
      for (int u = 0; u < t.w; ++u) {
        const int px = t.x0 + shift + t.xu * u + t.xv * v, py = t.y0 + shift + t.yu * u + t.yv * v;
        shown[size_t(py) * kW + px] = v * t.w + u;
      }
    const std::string what = std::to_string(t.w) + " x " + std::to_string(t.h) + " turned by " +
                             std::to_string(int(std::lround(t.angle * 180 / pi))) + (t.turnX ? " mirrored" : "");
    EXPECT_EQ(Mismatches(screen, 105, 25, 30, 30, [&](int x, int y) {
                const int n = shown[size_t(y) * kW + x];
                return n < 0 ? Rgba{0, 0, 0, 255} : Unpack(texel(n % t.w, n / t.w));
              }, 0, what), 0);
    DeleteAnyHandle(graph);
  }
}

// A Graph on four corners: a rectangle lands texel for texel, a sheared parallelogram keeps every
// texel on its sheared pixels (sheared down half a pixel a column, so no pixel centre falls on a texel
// edge or on the quad's edge), a trapezoid
// covers its inside; a quad list draws each quad's part of the texture where its corners say.
TEST_F(Draw2D, QuadsAndQuadLists) {
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 30 + 10) << 16 | uint32_t(y * 30 + 10) << 8 | 0x40; };
  const int graph = MakeGraph(8, 8, texel, false);
  const int flat = MakeGraph(8, 8, [](int, int) { return 0xFF30A0F0u; }, false);
  ASSERT_EQ(DrawGraphQuadF(10, 60, 18, 60, 18, 68, 10, 68, graph, 0), 0);
  ASSERT_EQ(DrawGraphQuadF(30, 60, 38, 64, 38, 72, 30, 68, graph, 0), 0);  // y grows with x
  ASSERT_EQ(DrawGraphQuadF(90, 60, 114, 60, 108, 84, 96, 84, flat, 0), 0);
  const QUAD_LIST_VERTEX quads[8] = {
      {60, 60, 0.0f, 0.0f}, {64, 60, 0.5f, 0.0f}, {60, 68, 0.0f, 1.0f}, {64, 68, 0.5f, 1.0f},  // left half
      {70, 60, 0.5f, 0.0f}, {74, 60, 1.0f, 0.0f}, {70, 68, 0.5f, 1.0f}, {74, 68, 1.0f, 1.0f},  // right half
  };
  const GRAPH_QUAD_LIST list = {2, quads, graph, 0};
  ASSERT_EQ(DrawGraphQuadList(&list), 0);
  // The same list lower down under bilinear sampling: every pixel centre falls on a texel centre, so
  // the texels show unmixed (half a pixel off, each pixel would mix two texels).
  QUAD_LIST_VERTEX lower[8];
  for (int i = 0; i < 8; ++i) lower[i] = QUAD_LIST_VERTEX{quads[i].x, quads[i].y + 30, quads[i].u, quads[i].v};
  const GRAPH_QUAD_LIST filtered = {2, lower, graph, 0};
  ASSERT_EQ(SetDrawSamplingMode(GRAPHICS_DRAWMODE_BILINEAR), 0);
  const int filteredResult = DrawGraphQuadList(&filtered);
  ASSERT_EQ(SetDrawSamplingMode(GRAPHICS_DRAWMODE_NEAREST), 0);
  ASSERT_EQ(filteredResult, 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const Rgba black = {0, 0, 0, 255};
  auto plain = [&](int u, int v) { return Unpack(texel(u, v)); };
  EXPECT_EQ(Mismatches(screen, 8, 58, 12, 12, [&](int x, int y) {
              return x >= 10 && x < 18 && y >= 60 && y < 68 ? plain(x - 10, y - 60) : black;
            }, 0, "rectangle"), 0);
  EXPECT_EQ(Mismatches(screen, 28, 58, 12, 16, [&](int x, int y) {
              const int u = x - 30, v = int(std::floor(y + 0.5 - 60 - 0.5 * (x - 30 + 0.5)));
              return v >= 0 && v < 8 && u >= 0 && u < 8 ? plain(u, v) : black;
            }, 0, "parallelogram"), 0);
  // The trapezoid's sides run from x = 90 to 96 and from 114 to 108 over 24 rows: a pixel a whole
  // pixel inside is drawn, one a whole pixel outside is not.
  int wrong = 0;
  for (int y = 58; y < 86; ++y) {
    const double c = y + 0.5 - 60, left = 90 + c / 4, right = 114 - c / 4;
    for (int x = 86; x < 118; ++x) {
      const double px = x + 0.5;
      const bool inside = c > 1 && c < 23 && px > left + 1 && px < right - 1;
      const bool outside = c < -1 || c > 25 || px < left - 1 || px > right + 1;
      if (!inside && !outside) continue;
      const Rgba want = inside ? Rgba{0x30, 0xA0, 0xF0, 255} : black;
      if (!Near(screen[size_t(y) * kW + x], want, 0) && ++wrong <= 4) {
        ADD_FAILURE() << "trapezoid at " << x << "," << y << ": got " << Describe(screen[size_t(y) * kW + x]);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Mismatches(screen, 58, 58, 18, 12, [&](int x, int y) {
              if (y < 60 || y >= 68) return black;
              if (x >= 60 && x < 64) return plain(x - 60, y - 60);
              if (x >= 70 && x < 74) return plain(x - 66, y - 60);
              return black;
            }, 0, "quad list"), 0);
  EXPECT_EQ(Mismatches(screen, 58, 88, 18, 12, [&](int x, int y) {
              if (y < 90 || y >= 98) return black;
              if (x >= 60 && x < 64) return plain(x - 60, y - 90);
              if (x >= 70 && x < 74) return plain(x - 66, y - 90);
              return black;
            }, 1, "quad list, bilinear"), 0);
}

// Draw bright tints the texels channel by channel; an explicit alpha test discards by its compare.
TEST_F(Draw2D, DrawBrightAndAlphaTest) {
  auto texel = [](int x, int y) -> uint32_t { return uint32_t(x * 32) << 24 | uint32_t(200) << 16 | uint32_t(100 + y * 10) << 8 | 50; };
  const int graph = MakeGraph(8, 8, texel);
  ASSERT_EQ(SetDrawBrightRGB(128, 255, 64), 0);
  ASSERT_EQ(SetCurrentBlendMode(14, 255), 0);
  ASSERT_EQ(DrawGraphAt(10, 10, graph, 1), 0);
  ASSERT_EQ(SetDrawBrightRGB(255, 255, 255), 0);
  ASSERT_EQ(SetDrawAlphaTestMode(7, 128), 0);  // greater or equal
  ASSERT_EQ(DrawGraphAt(30, 10, graph, 1), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(Mismatches(screen, 10, 10, 8, 8, [&](int x, int y) {
              const Rgba t = Unpack(texel(x - 10, y - 10));
              return Rgba{To8(t.r / 255.0 * 128 / 255.0), t.g, To8(t.b / 255.0 * 64 / 255.0), t.a};
            }, 1, "draw bright"), 0);
  EXPECT_EQ(Mismatches(screen, 30, 10, 8, 8, [&](int x, int y) {
              const Rgba t = Unpack(texel(x - 30, y - 10));
              return t.a >= 128 ? t : Rgba{0, 0, 0, 255};
            }, 0, "alpha test"), 0);
}

// A blend Graph cross-fades by its parameter (type 0) or multiplies alpha by its own (type 2).
TEST_F(Draw2D, BlendGraphsFadeAndMaskByTheBlendTexture) {
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | 0x80; };
  auto blendTexel = [](int x, int y) -> uint32_t { return uint32_t((x + y) * 8) << 24 | 0x20 << 16 | 0xE0 << 8 | uint32_t(y * 16); };
  const int graph = MakeGraph(16, 16, texel), blend = MakeGraph(16, 16, blendTexel);
  ASSERT_EQ(SetCurrentBlendMode(14, 255), 0);
  ASSERT_EQ(SetBlendGraphByType(blend, 0, 64, 0), 0);
  ASSERT_EQ(DrawGraphAt(20, 20, graph, 1), 0);
  ASSERT_EQ(SetBlendGraphByType(blend, 2, 0, 0), 0);
  ASSERT_EQ(DrawGraphAt(60, 20, graph, 1), 0);
  ASSERT_EQ(SetBlendGraphByType(-1, 0, 0, 0), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const double f = 64 / 255.0;
  EXPECT_EQ(Mismatches(screen, 20, 20, 16, 16, [&](int x, int y) {
              const Rgba t = Unpack(texel(x - 20, y - 20)), b = Unpack(blendTexel(x - 20, y - 20));
              auto mix = [&](int a, int c) { return To8((a + (c - a) * f) / 255.0); };
              return Rgba{mix(t.r, b.r), mix(t.g, b.g), mix(t.b, b.b), mix(t.a, b.a)};
            }, 2, "cross-fade"), 0);
  // The blending preset's default alpha test discards what the blend texture makes transparent.
  EXPECT_EQ(Mismatches(screen, 60, 20, 16, 16, [&](int x, int y) {
              Rgba t = Unpack(texel(x - 60, y - 20));
              t.a = To8(t.a / 255.0 * (Unpack(blendTexel(x - 60, y - 20)).a / 255.0));
              return t.a == 0 ? Rgba{0, 0, 0, 255} : t;
            }, 1, "alpha mask"), 0);
}

// ---- Primitives ----------------------------------------------------------------------------------

// Rectangles cover [left, right) x [top, bottom) whatever the corner order; an outline covers each
// border pixel once (so blending sees it once), and one of no width or no height covers none;
// one-pixel lines leave out their last pixel either way.
TEST_F(Draw2D, RectanglesAndLinesCoverExactlyTheirPixels) {
  const uint32_t red = MakeColorCode(255, 0, 0);
  ASSERT_EQ(Draw2DRect(10, 10, 5, 20, red, 1), 0);
  ASSERT_EQ(SetCurrentBlendMode(2, 128), 0);  // additive: a pixel drawn twice would come out brighter
  ASSERT_EQ(Draw2DRect(30, 10, 34, 13, MakeColorCode(0, 255, 0), 0), 0);
  ASSERT_EQ(Draw2DRect(40, 10, 41, 14, MakeColorCode(0, 255, 0), 0), 0);
  ASSERT_EQ(Draw2DRect(50, 10, 50, 20, MakeColorCode(0, 255, 0), 0), 0);
  ASSERT_EQ(Draw2DRect(58, 25, 50, 25, MakeColorCode(0, 255, 0), 0), 0);
  ASSERT_EQ(SetCurrentBlendMode(0, 0), 0);
  ASSERT_EQ(Draw2DLine(60, 5, 70, 5, red, 1), 0);
  ASSERT_EQ(Draw2DLine(70, 8, 60, 8, red, 1), 0);
  ASSERT_EQ(Draw2DLine(80, 10, 80, 20, red, 1), 0);
  ASSERT_EQ(Draw2DLine(85, 20, 85, 10, red, 1), 0);
  ASSERT_EQ(Draw2DLine(90, 10, 90, 10, red, 1), 0);
  // Thick lines: odd and axis-parallel as rectangles, even as a quadrangle around the line.
  ASSERT_EQ(Draw2DLine(100, 10, 100, 30, red, 3), 0);
  ASSERT_EQ(Draw2DLine(110, 10, 110, 30, red, 4), 0);
  ASSERT_EQ(Draw2DLine(120, 10, 120, 10, red, 4), 0);
  // Called directly: thickness 1 is the one-pixel line; odd and across as a rectangle around the row.
  ASSERT_EQ(Draw2DThickLine(60, 12, 70, 12, red, 1), 0);
  ASSERT_EQ(Draw2DThickLine(60, 30, 75, 30, red, 3), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  std::set<std::pair<int, int>> expected;
  auto box = [&](int l, int t, int r, int b) {
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) expected.insert({x, y});
  };
  box(5, 10, 10, 20);
  for (int x = 60; x < 70; ++x) expected.insert({x, 5});
  for (int x = 61; x <= 70; ++x) expected.insert({x, 8});
  for (int y = 10; y < 20; ++y) expected.insert({80, y});
  for (int y = 11; y <= 20; ++y) expected.insert({85, y});
  box(99, 10, 102, 30);
  box(108, 10, 112, 30);
  for (int x = 60; x < 70; ++x) expected.insert({x, 12});
  box(60, 29, 75, 32);
  // Tolerance on Direct3D 9: a line list's ends lie on pixel centres there (the back end draws lines
  // from the integer points), where Direct3D 9's diamond rule draws the first pixel; Wine draws
  // through OpenGL with its 63/128-pixel offset, which for a line running up leaves the first pixel
  // just outside. That one pixel may be unlit on Direct3D 9.
  if (ThisBackEnd() == BACK_END_D3D9) {
    const Rgba first = screen[size_t(20) * kW + 85];
    if (Near(first, Rgba{0, 0, 0, 255}, 1)) expected.erase({85, 20});
  }
  const int bad = Mismatches(screen, 0, 0, 130, 40, [&](int x, int y) {
    if (x >= 30 && x < 42 && y >= 10 && y < 14) {
      const bool frame = (x >= 30 && x < 34 && y < 13 && (x == 30 || x == 33 || y == 10 || y == 12)) ||
                         (x == 40 && y < 14);
      return frame ? Rgba{0, 128, 0, 255} : Rgba{0, 0, 0, 255};
    }
    return expected.count({x, y}) ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 255};
  }, 1, "coverage", false);
  EXPECT_EQ(bad, 0);
}

// The circles of the midpoint rule, computed independently here: an outline plots the points of
// each step's eight-way symmetry; a disc fills each row between the outline's outermost points; a
// ring of thickness t covers the pixels between the rings of radius r - t/2 (+1 when t is even) and
// r + t/2.
TEST_F(Draw2D, CirclesAndRingsFollowTheMidpointRule) {
  const uint32_t white = MakeColorCode(255, 255, 255);
  ASSERT_EQ(Draw2DCircle(40, 40, 20, white, 0, 1), 0);
  ASSERT_EQ(Draw2DCircle(100, 40, 17, white, 1, 1), 0);
  ASSERT_EQ(Draw2DCircle(160, 40, 20, white, 0, 5), 0);
  ASSERT_EQ(Draw2DCircle(220, 40, 20, white, 0, 4), 0);
  ASSERT_EQ(Draw2DCircle(280, 40, -1, white, 1, 1), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const auto outline = MidpointCircle(20), disc = MidpointCircle(17);
  const int bad = Mismatches(screen, 0, 0, 300, 80, [&](int x, int y) {
    bool lit = false;
    if (x < 70) lit = outline.count({x - 40, y - 40}) != 0;
    else if (x < 130) lit = DiscLit(disc, x - 100, y - 40);
    else if (x < 190) lit = RingLit(20, 5, x - 160, y - 40);
    else if (x < 250) lit = RingLit(20, 4, x - 220, y - 40);
    return lit ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
  }, 0, "circle", false);
  EXPECT_EQ(bad, 0);
}

// Triangles of a caller's vertex list: a pixel is lit when its centre lies inside (a centre on an
// edge is left out); colours as the caller gives them, blue first in memory. The vertices are used as
// given: pixel centres lie half a pixel in where the device reports no half-pixel shift, on whole
// coordinates where it reports one.
TEST_F(Draw2D, VertexListsDrawTrianglesWithTheirColours) {
  const float z = 0.2f;
  const SCREEN_VERTEX_2D vertices[3] = {{10.25f, 10.25f, z, 1.0f, 0xFF3080F0u, 0, 0},
                                        {60.25f, 20.75f, z, 1.0f, 0xFF3080F0u, 0, 0},
                                        {20.75f, 50.25f, z, 1.0f, 0xFF3080F0u, 0, 0}};
  ASSERT_EQ(DrawVertices2D(vertices, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 0), 0);
  EXPECT_EQ(vertices[0].Color, 0xFF3080F0u) << "the caller's array is left as it was";
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  auto edge = [](float ax, float ay, float bx, float by, float px, float py) { return (bx - ax) * (py - ay) - (by - ay) * (px - ax); };
  const float centre = GetNoHalfPixelShiftFlag() ? 0.5f : 0.0f;
  const int bad = Mismatches(screen, 0, 0, 70, 60, [&](int x, int y) {
    const float px = x + centre, py = y + centre;
    const float e0 = edge(10.25f, 10.25f, 60.25f, 20.75f, px, py), e1 = edge(60.25f, 20.75f, 20.75f, 50.25f, px, py);
    const float e2 = edge(20.75f, 50.25f, 10.25f, 10.25f, px, py);
    if (e0 == 0 || e1 == 0 || e2 == 0) return screen[size_t(y) * kW + x];
    const bool inside = (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
    return inside ? Rgba{0x30, 0x80, 0xF0, 255} : Rgba{0, 0, 0, 255};
  }, 0, "triangle", false);
  EXPECT_EQ(bad, 0);
}

// ---- Placement references ------------------------------------------------------------------------

// Where a Graph point lands under nearest sampling: 1 inside with its texel, 0 outside, -1 within a
// margin of a texel edge or of the Graph's edge, where rasterisation or rounding may go either way.
int NearestTexel(double gx, double gy, int width, int height, int *u, int *v) {
  constexpr double kMargin = 0.03;
  auto nearEdge = [](double g) { return std::fabs(g - std::round(g)) < kMargin; };
  if (nearEdge(gx) || nearEdge(gy)) return -1;
  if (gx < 0 || gy < 0 || gx >= width || gy >= height) return 0;
  *u = int(std::floor(gx)), *v = int(std::floor(gy));
  return 1;
}

// The Graph point under a pixel centre for a Graph turned by angle and scaled about its centre point
// (cx, cy) placed at (px, py); turnX mirrors its x axis.
void UnrotatePoint(int x, int y, double px, double py, double cx, double cy, double scale, double angle, int turnX,
                   double *gx, double *gy) {
  const double s = std::sin(float(angle)), c = std::cos(float(angle));
  const double dx = x + 0.5 - px, dy = y + 0.5 - py;
  const double rx = dx * c + dy * s, ry = -dx * s + dy * c;
  *gx = cx + rx / (turnX ? -scale : scale);
  *gy = cy + ry / scale;
}

// Graphs turned by angles that are not right angles, scaled, mirrored, at a float position and
// stretched by factors that are not whole: every pixel whose centre falls clearly inside a texel shows
// that texel, every one clearly outside the Graph is untouched. A half-pixel shift, a wrong centre or
// a wrong turn moves whole rows of texels.
TEST_F(Draw2D, RotatedAndScaledGraphsSampleTheNearestTexel) {
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 30 + 15) << 16 | uint32_t(y * 40 + 15) << 8 | 0x60; };
  const int w = 8, h = 6;
  const int graph = MakeGraph(w, h, texel, false);
  struct Turned {
    int x, y;
    float xf, yf;
    double scale, angle;
    int turnX;
    bool useFloat;
    double px, py;  // where the Graph's centre lands
  };
  const double pi = 3.14159265358979;
  const Turned turned[] = {
      {50, 50, 0, 0, 2.0, 0.5, 0, false, 50, 50},
      {130, 50, 0, 0, 1.5, -1.0, 1, false, 130, 50},
      {210, 50, 0, 0, 1.0, pi * 0.75, 0, false, 210, 50},
      // A float position with nearest sampling: the centre goes to the integer position's pixel centre.
      {0, 0, 270.3f, 50.7f, 1.0, 0.3, 0, true, 270.5, 50.5},
  };
  for (const Turned &t : turned) {
    if (t.useFloat) {
      ASSERT_EQ(DrawGraphRotatedF(t.xf, t.yf, t.scale, t.angle, graph, 0, t.turnX, 0), 0);
    } else {
      ASSERT_EQ(DrawGraphRotated(t.x, t.y, t.scale, t.angle, graph, 0, t.turnX, 0), 0);
    }
  }
  ASSERT_EQ(DrawGraphScaled(40, 120, 59, 133, graph, 0), 0);
  ASSERT_EQ(DrawGraphScaledF(100.25f, 120.5f, 80.25f, 131.5f, graph, 0), 0);  // mirrored, half-pixel corners
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const Rgba black = {0, 0, 0, 255};
  auto expect = [&](int x, int y, double gx, double gy) {
    int u = 0, v = 0;
    const int where = NearestTexel(gx, gy, w, h, &u, &v);
    if (where < 0) return screen[size_t(y) * kW + x];
    return where ? Unpack(texel(u, v)) : black;
  };
  for (const Turned &t : turned) {
    const int left = int(t.px) - 22, top = int(t.py) - 22;
    EXPECT_EQ(Mismatches(screen, left, top, 44, 44, [&](int x, int y) {
                double gx, gy;
                UnrotatePoint(x, y, t.px, t.py, w / 2.0, h / 2.0, t.scale, t.angle, t.turnX, &gx, &gy);
                return expect(x, y, gx, gy);
              }, 0, "turned by " + std::to_string(t.angle)), 0);
  }
  EXPECT_EQ(Mismatches(screen, 36, 116, 28, 22, [&](int x, int y) {
              return expect(x, y, (x + 0.5 - 40) * w / 19.0, (y + 0.5 - 120) * h / 13.0);
            }, 0, "stretched"), 0);
  EXPECT_EQ(Mismatches(screen, 76, 116, 28, 20, [&](int x, int y) {
              return expect(x, y, (x + 0.5 - 100.25) * w / -20.0, (y + 0.5 - 120.5) * h / 11.0);
            }, 0, "stretched mirrored"), 0);
}

// Four corners with a blend Graph set take the two affine halves (an upright rectangle the stretched
// draw); the cross-fade then takes the blend texel under the same Graph point as the drawn texel.
TEST_F(Draw2D, QuadsWithABlendGraphCrossFadeTexelForTexel) {
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 14 + 20) << 16 | uint32_t(y * 14 + 20) << 8 | 0x30; };
  auto blendTexel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(250 - y * 12) << 16 | 0x40 << 8 | uint32_t(x * 15); };
  const int graph = MakeGraph(16, 16, texel, false), blend = MakeGraph(16, 16, blendTexel, false);
  ASSERT_EQ(SetBlendGraphByType(blend, 0, 96, 0), 0);
  ASSERT_EQ(DrawGraphQuadF(20, 20, 52, 20, 52, 52, 20, 52, graph, 0), 0);      // upright, stretched by two
  ASSERT_EQ(DrawGraphQuadF(80, 20, 96, 20, 104, 36, 88, 36, graph, 0), 0);     // sheared half a pixel a row
  ASSERT_EQ(SetBlendGraphByType(-1, 0, 0, 0), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const Rgba black = {0, 0, 0, 255};
  const double f = 96 / 255.0;
  auto faded = [&](int u, int v) {
    const Rgba t = Unpack(texel(u, v)), b = Unpack(blendTexel(u, v));
    auto mix = [&](int a, int c) { return To8((a + (c - a) * f) / 255.0); };
    return Rgba{mix(t.r, b.r), mix(t.g, b.g), mix(t.b, b.b), 255};
  };
  auto expect = [&](int x, int y, double gx, double gy) {
    int u = 0, v = 0;
    const int where = NearestTexel(gx, gy, 16, 16, &u, &v);
    if (where < 0) return screen[size_t(y) * kW + x];
    return where ? faded(u, v) : black;
  };
  EXPECT_EQ(Mismatches(screen, 16, 16, 40, 40, [&](int x, int y) {
              return expect(x, y, (x + 0.5 - 20) / 2.0, (y + 0.5 - 20) / 2.0);
            }, 2, "upright", false), 0);
  EXPECT_EQ(Mismatches(screen, 76, 16, 32, 24, [&](int x, int y) {
              const double gy = y + 0.5 - 20;
              return expect(x, y, x + 0.5 - 80 - 0.5 * gy, gy);
            }, 2, "sheared", false), 0);
  // Corners that are not numbers or lie far beyond the int range are cut to it, not converted
  // undefined: not numbers make an empty rectangle, huge ones stretch the Graph over the screen.
  // Direct3D 9 refuses the empty upright rectangle, as its stretched draw refuses one.
  const float nan = std::nanf("");
  const int emptyQuadAnswer = ThisBackEnd() == BACK_END_D3D9 ? -1 : 0;
  ASSERT_EQ(SetBlendGraphByType(blend, 0, 96, 0), 0);
  EXPECT_EQ(DrawGraphQuadF(nan, nan, nan, nan, nan, nan, nan, nan, graph, 0), emptyQuadAnswer);
  EXPECT_EQ(DrawGraphQuadF(-3e9f, -3e9f, 3e9f, -3e9f, 3e9f, 3e9f, -3e9f, 3e9f, graph, 0), 0);
  EXPECT_EQ(DrawGraphQuadF(-3e9f, 5, 3e9f, -4e9f, 2e9f, 3e9f, -1e30f, 7, graph, 0), 0);
  ASSERT_EQ(SetBlendGraphByType(-1, 0, 0, 0), 0);
  EXPECT_FALSE(Screen().empty());
}

// Thick lines in any direction cover the pixels whose centres lie inside the rectangle around the
// line (once each: additive blending would show a pixel drawn twice); with a narrowed draw area every
// primitive and a turned Graph (which the back end does not clip itself) stop at its edges.
TEST_F(Draw2D, ThickLinesAndTheDrawAreaCutPrimitives) {
  const uint32_t red = MakeColorCode(255, 0, 0), white = MakeColorCode(255, 255, 255);
  struct Line {
    int x1, y1, x2, y2, t;
  };
  const Line lines[] = {{20, 20, 80, 50, 4}, {100, 20, 130, 60, 5}, {150, 60, 190, 25, 6}};
  ASSERT_EQ(SetCurrentBlendMode(2, 128), 0);
  for (const Line &l : lines) ASSERT_EQ(Draw2DThickLine(l.x1, l.y1, l.x2, l.y2, red, l.t), 0);
  ASSERT_EQ(SetCurrentBlendMode(0, 0), 0);
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 30 + 15) << 16 | uint32_t(y * 40 + 15) << 8 | 0x60; };
  const int graph = MakeGraph(8, 6, texel, false);
  const RECT_I32 area = {40, 100, 200, 180};
  ASSERT_EQ(SetDrawClipRect(area.left, area.top, area.right, area.bottom), 0);
  ASSERT_EQ(Draw2DRect(30, 90, 60, 110, red, 1), 0);
  ASSERT_EQ(Draw2DLine(20, 120, 230, 120, white, 1), 0);
  ASSERT_EQ(Draw2DCircle(50, 150, 16, white, 1, 1), 0);
  ASSERT_EQ(Draw2DCircle(195, 140, 14, white, 0, 1), 0);
  ASSERT_EQ(Draw2DCircle(120, 178, 15, white, 0, 4), 0);
  ASSERT_EQ(DrawGraphRotated(198, 104, 2.0, 0.5, graph, 0, 0, 0), 0);
  ASSERT_EQ(SetDrawClipRect(0, 0, kW, kH), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());

  // Signed distances of a pixel centre from the line's axis and along it; the pixel is skipped
  // within a margin of the rectangle's edges. The corners are drawn as given: the centres lie on
  // whole coordinates where the device reports a half-pixel shift.
  const double centre = GetNoHalfPixelShiftFlag() ? 0.5 : 0.0;
  auto lineLit = [&](const Line &l, int x, int y, bool *clear) {
    const double dx = l.x2 - l.x1, dy = l.y2 - l.y1, length = std::sqrt(dx * dx + dy * dy);
    const double px = x + centre - l.x1, py = y + centre - l.y1;
    const double along = (px * dx + py * dy) / length, across = (px * dy - py * dx) / length;
    const double half = l.t / 2.0;
    *clear = std::fabs(std::fabs(across) - half) > 0.02 && std::fabs(along) > 0.02 && std::fabs(along - length) > 0.02;
    return std::fabs(across) < half && along > 0 && along < length;
  };
  int wrong = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 220; ++x) {
      bool lit = false, clear = true;
      for (const Line &l : lines) {
        bool c = true;
        lit = lineLit(l, x, y, &c) || lit;
        clear = clear && c;
      }
      if (!clear) continue;
      const Rgba want = lit ? Rgba{128, 0, 0, 255} : Rgba{0, 0, 0, 255};
      if (!Near(screen[size_t(y) * kW + x], want, 1) && ++wrong <= 4) {
        ADD_FAILURE() << "thick line at " << x << "," << y << ": got " << Describe(screen[size_t(y) * kW + x]);
      }
    }
  }
  EXPECT_EQ(wrong, 0);

  const auto disc = MidpointCircle(16), outline = MidpointCircle(14);
  const Rgba black = {0, 0, 0, 255}, whiteRgba = {255, 255, 255, 255}, redRgba = {255, 0, 0, 255};
  EXPECT_EQ(Mismatches(screen, 0, 85, kW, 115, [&](int x, int y) {
              const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
              if (!inside) return black;
              double gx, gy;
              UnrotatePoint(x, y, 198, 104, 4.0, 3.0, 2.0, 0.5, 0, &gx, &gy);
              int u = 0, v = 0;
              const int where = NearestTexel(gx, gy, 8, 6, &u, &v);
              if (where < 0) return screen[size_t(y) * kW + x];
              if (where > 0) return Unpack(texel(u, v));
              if (y == 120) return whiteRgba;
              if (x < 60 && y < 110) return redRgba;
              const bool lit = DiscLit(disc, x - 50, y - 150) || outline.count({x - 195, y - 140}) != 0 ||
                               RingLit(15, 4, x - 120, y - 178);
              return lit ? whiteRgba : black;
            }, 0, "draw area", false), 0);
}

// Primitives and Graphs tinted by draw bright in every blend mode: the vertex colour is the colour
// times draw bright (truncated to bytes for primitives, as the primitive colour is), its alpha the
// blend parameter, and the preset's colour type and factors do the rest (untextured draws have no
// default alpha test).
TEST_F(Draw2D, EveryBlendModeTintsByDrawBright) {
  auto background = [](int x, int y) -> uint32_t {
    return uint32_t(250 - 10 * y) << 24 | uint32_t(16 * x) << 16 | uint32_t(200 - 12 * y) << 8 | uint32_t(40 + 10 * x);
  };
  auto foreground = [](int x, int y) -> uint32_t {
    return uint32_t(60 + 12 * x) << 24 | uint32_t(250 - 9 * y) << 16 | uint32_t(14 * x) << 8 | uint32_t(100 + 6 * y);
  };
  const int back = MakeGraph(16, 16, background), front = MakeGraph(16, 16, foreground);
  const int param = 170;
  const int bright[3] = {200, 140, 90};
  const int colour[3] = {250, 180, 120};
  auto cell = [](int mode, bool graph, int *x, int *y) {
    *x = (mode % 11) * 24 + 8;
    *y = (mode / 11 + (graph ? 0 : 3)) * 24 + 8;
  };
  ASSERT_EQ(SetCurrentBlendMode(14, 255), 0);
  for (int mode = 0; mode < 33; ++mode) {
    for (bool graph : {true, false}) {
      int x, y;
      cell(mode, graph, &x, &y);
      ASSERT_EQ(DrawGraphAt(x, y, back, 1), 0);
    }
  }
  ASSERT_EQ(SetDrawBrightRGB(bright[0], bright[1], bright[2]), 0);
  for (int mode = 0; mode < 33; ++mode) {
    int x, y;
    ASSERT_EQ(SetCurrentBlendMode(mode, param), 0);
    cell(mode, true, &x, &y);
    ASSERT_EQ(DrawGraphAt(x, y, front, 1), 0);
    cell(mode, false, &x, &y);
    ASSERT_EQ(Draw2DRect(x, y, x + 16, y + 16, MakeColorCode(colour[0], colour[1], colour[2]), 1), 0);
  }
  ASSERT_EQ(SetDrawBrightRGB(255, 255, 255), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  for (int mode = 0; mode < 33; ++mode) {
    for (bool graph : {true, false}) {
      const BlendRow row = RowOfMode(mode, graph);
      const double drawAlpha = (mode == 0 ? 255 : param) / 255.0;
      int x0, y0;
      cell(mode, graph, &x0, &y0);
      const std::string what = std::string(graph ? "graph" : "box") + " in blend mode " + std::to_string(mode);
      const int bad = Mismatches(screen, x0, y0, 16, 16, [&](int x, int y) {
        const Colour d = FromRgba(Unpack(background(x - x0, y - y0)));
        Colour s;
        if (graph) {
          const Colour t = FromRgba(Unpack(foreground(x - x0, y - y0)));
          s = Colour{t.r * bright[0] / 255.0, t.g * bright[1] / 255.0, t.b * bright[2] / 255.0, t.a * drawAlpha};
          if (row.enable && row.defaultTest && !(s.a > 0.0)) return Unpack(background(x - x0, y - y0));
        } else {
          s = Colour{(colour[0] * bright[0] / 255) / 255.0, (colour[1] * bright[1] / 255) / 255.0,
                     (colour[2] * bright[2] / 255) / 255.0, drawAlpha};
        }
        return BlendByRow(row, ShadeByType(row.type, s, drawAlpha), d);
      }, 3, what);
      EXPECT_EQ(bad, 0) << what;
    }
  }
}

}  // namespace
