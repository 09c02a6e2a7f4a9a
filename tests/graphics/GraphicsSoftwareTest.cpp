// The software drawing path: the software screens made at start-up, and the public draw calls on the
// software path against oracles of their own: the renderer suite's plain per-pixel references of the
// blits and triangles (written from the pixel rules, not the renderer's code) on a second image (the
// rotations against the renderer's own rotated draw), the ideal line and the midpoint circle traced
// here, plus hand-derived pixels for the box outline, the outlined quadrangle and a ring.

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QnColorCode.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsSoftware.h"
#include "QnGraphics.h"
#include "QnMemImg.h"
#include "MidpointCircle.h"
#include "RecordingBackEnd.h"
#include "SoftRefDraw.h"
#include "Quenra.h"

namespace {

constexpr int ScreenWidth = 160, ScreenHeight = 120;

uint32_t PixelOf(const MEMIMG &image, int x, int y) {
  const uint8_t *row = image.Image + int64_t(y) * image.Body->Pitch;
  if (image.Body->PixelFormat->bitDepth == 16) return reinterpret_cast<const uint16_t *>(row)[x];
  return reinterpret_cast<const uint32_t *>(row)[x] & 0xFFFFFF;
}

// A public draw call and the reference drawing that must give the same pixels, or (Check) a test of
// the main screen given its pixels before the call.
struct DRAW_CASE {
  const char *What;
  std::function<int()> Public;
  std::function<void(MEMIMG *)> Reference;
  std::function<void(const std::vector<uint32_t> &)> Check = nullptr;
};

class GraphicsSoftwareTest : public GraphicsTest {
 protected:
  // A 32-bit software screen, with a reference image of the same kind holding the same pixels.
  void StartSoftware() {
    SetMainScreenMode(ScreenWidth, ScreenHeight, 32, 60);
    StartUp(false);
    ASSERT_EQ(1, MemImg_IsValid(&Main()));
    ASSERT_EQ(0, MemImg_CreateScreen(&reference, ScreenWidth, ScreenHeight, MEMIMG_COLORTYPE_X8R8G8B8));
    MemImg_Clear(&Main(), nullptr, 0x102030);
    MemImg_Clear(&reference, nullptr, 0x102030);
  }
  void TearDown() override {
    MemImg_Release(&reference);
    GraphicsTest::TearDown();
    std::memset(g_GraphicsSystem.BackgroundColor, 0, sizeof(g_GraphicsSystem.BackgroundColor));
    g_GraphicsSystem.BackgroundColorSet = 0;
  }
  static MEMIMG &Main() { return g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN]; }

  // A software Graph with a pattern that shows any shift, mirror or scale.
  int PatternGraph(int width, int height) {
    GRAPH_CREATE_PARAM param;
    InitGraphCreateParamFromSettings(&param);
    const int graph = CreateEmptyGraphWithParam(&param, width, height, 0, 0, 0, 0, 0);
    EXPECT_GE(graph, 0);
    MEMIMG &image = Graphics_Graph_GetData(graph, 0)->SoftImage;
    EXPECT_EQ(1, MemImg_IsValid(&image));
    const int bytes = image.Body->PixelFormat->bytesPerPixel;
    for (int y = 0; y < image.Height; ++y) {
      uint8_t *row = image.Image + int64_t(y) * image.Body->Pitch;
      for (int x = 0; x < image.Width; ++x) {
        const uint32_t rgb = uint32_t(x * 37 + 11) << 16 | uint32_t(y * 53 + 7) << 8 | uint32_t((x ^ y) * 29 + 1);
        if (bytes == 2) {
          reinterpret_cast<uint16_t *>(row)[x] = uint16_t((rgb >> 8 & 0xF800) | (rgb >> 5 & 0x07E0) | (rgb >> 3 & 0x1F));
        } else {
          reinterpret_cast<uint32_t *>(row)[x] = 0xFF000000u | (rgb & 0xFFFFFF);
        }
      }
    }
    return graph;
  }

  // Every pixel of the main screen equals the reference.
  void ExpectSameAsReference(const char *what) {
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < ScreenHeight; ++y) {
      for (int x = 0; x < ScreenWidth; ++x) {
        if (PixelOf(Main(), x, y) != PixelOf(reference, x, y)) {
          if (differing++ == 0) firstX = x, firstY = y;
        }
      }
    }
    EXPECT_EQ(0, differing) << what << ": first at (" << firstX << ", " << firstY << ")";
  }

  template <size_t N> void DrawAndCompare(const DRAW_CASE (&cases)[N]) {
    for (const DRAW_CASE &c : cases) {
      const std::vector<uint32_t> before = Pixels(Main());
      ASSERT_EQ(0, c.Public()) << c.What;
      if (c.Check) {
        SCOPED_TRACE(c.What);
        c.Check(before);
        for (int y = 0; y < ScreenHeight; ++y) {  // the two alike again for the next case
          std::memcpy(reference.Image + int64_t(y) * reference.Body->Pitch, Main().Image + int64_t(y) * Main().Body->Pitch,
                      size_t(ScreenWidth) * 4);
        }
        continue;
      }
      c.Reference(&reference);
      ExpectSameAsReference(c.What);
    }
  }

  static std::vector<uint32_t> Pixels(const MEMIMG &image) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < ScreenHeight; ++y)
      for (int x = 0; x < ScreenWidth; ++x) pixels.push_back(PixelOf(image, x, y));
    return pixels;
  }

  // A one-pixel line from (x1, y1) towards (x2, y2) as an ideal line rasterises: one pixel per step
  // along the longer axis from the start up to the end point left out, each within half a pixel of the
  // true line across it, in the colour the solid rule gives over the old pixel; nothing else changes.
  void ExpectLine(const std::vector<uint32_t> &before, int x1, int y1, int x2, int y2, uint32_t colour) {
    const bool alongX = std::abs(x2 - x1) >= std::abs(y2 - y1);
    const int steps = alongX ? std::abs(x2 - x1) : std::abs(y2 - y1), dir = (alongX ? x2 - x1 : y2 - y1) > 0 ? 1 : -1;
    std::map<int, int> across;  // step position -> pixels changed there
    int stray = 0, wrongColour = 0, off = 0;
    const ref::State st = ref::Snapshot();
    for (int y = 0; y < ScreenHeight; ++y) {
      for (int x = 0; x < ScreenWidth; ++x) {
        const uint32_t now = PixelOf(Main(), x, y), old = before[size_t(y * ScreenWidth + x)];
        if (now == old) continue;
        const int along = alongX ? x : y, other = alongX ? y : x;
        const int k = (along - (alongX ? x1 : y1)) * dir;
        if (k < 0 || k >= steps) {
          ++stray;
          continue;
        }
        ++across[along];
        const double ideal = (alongX ? y1 : x1) + double(k) * (alongX ? y2 - y1 : x2 - x1) / double(steps);
        off += std::fabs(other - ideal) > 0.5 + 1e-9;
        wrongColour += now != (ref::ShapeRule(st, 1, old, ref::ShapeColor(st, 1, colour)) & 0xFFFFFF);
      }
    }
    EXPECT_EQ(0, stray) << "pixels beyond the line's ends";
    EXPECT_EQ(0, off) << "pixels more than half a pixel off the line";
    EXPECT_EQ(0, wrongColour);
    EXPECT_EQ(size_t(steps), across.size()) << "steps without their pixel";
    for (const auto &[at, count] : across) EXPECT_EQ(1, count) << "step at " << at;
  }

  // A rectangle of the main screen showing the texels texelAt(i, j) gives for its pixel (x0 + i,
  // y0 + j), every other pixel as it was before.
  void ExpectBlit(const std::vector<uint32_t> &before, int x0, int y0, int width, int height,
                  const std::function<uint32_t(int, int)> &texelAt) {
    int wrong = 0;
    for (int y = 0; y < ScreenHeight; ++y) {
      for (int x = 0; x < ScreenWidth; ++x) {
        const bool inside = x >= x0 && x < x0 + width && y >= y0 && y < y0 + height;
        const uint32_t want = inside ? texelAt(x - x0, y - y0) : before[size_t(y * ScreenWidth + x)];
        if (PixelOf(Main(), x, y) != want && ++wrong <= 4) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << PixelOf(Main(), x, y) << ", not " << want;
        }
      }
    }
    EXPECT_EQ(0, wrong);
  }

  // Solid shapes by the renderer suite's reference of the solid rule: a box (half open, in the draw
  // area) and the midpoint circle's points or, filled, every row from its leftmost to its rightmost point.
  static void RefPixel(MEMIMG *d, int x, int y, uint32_t colour) {
    const RECT_I32 a = ref::Area(d);
    if (x < a.left || x >= a.right || y < a.top || y >= a.bottom) return;
    const ref::State st = ref::Snapshot();
    uint32_t *p = reinterpret_cast<uint32_t *>(d->Image + int64_t(y) * d->Body->Pitch) + x;
    *p = ref::ShapeRule(st, 1, *p, ref::ShapeColor(st, 1, colour));
  }
  static void RefBox(MEMIMG *d, int left, int top, int right, int bottom, uint32_t colour) {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) RefPixel(d, x, y, colour);
  }
  static void RefCircle(MEMIMG *d, int cx, int cy, int radius, uint32_t colour, bool filled) {
    std::map<int, std::pair<int, int>> rows;
    for (const auto &[x, y] : uqtest::MidpointCircle(radius)) {
      if (!filled) RefPixel(d, cx + x, cy + y, colour);
      auto [it, added] = rows.insert({y, {x, x}});
      if (!added) it->second = {std::min(it->second.first, x), std::max(it->second.second, x)};
    }
    if (!filled) return;
    for (const auto &[y, span] : rows)
      for (int x = span.first; x <= span.second; ++x) RefPixel(d, cx + x, cy + y, colour);
  }

  // The pixels that differ from the cleared colour, with their value.
  static std::set<std::pair<int, int>> Touched(uint32_t background, uint32_t expected, int *wrongValues) {
    std::set<std::pair<int, int>> touched;
    *wrongValues = 0;
    for (int y = 0; y < ScreenHeight; ++y) {
      for (int x = 0; x < ScreenWidth; ++x) {
        const uint32_t value = PixelOf(Main(), x, y);
        if (value == background) continue;
        touched.insert({x, y});
        if (value != expected) ++*wrongValues;
      }
    }
    return touched;
  }

  MEMIMG reference = {};
};

TEST_F(GraphicsSoftwareTest, StartUpMakesTheFourScreensInTheScreensDepth) {
  struct CASE {
    int Bits;
    int ColorType;
  };
  for (const CASE c : {CASE{16, MEMIMG_COLORTYPE_R5G6B5}, CASE{32, MEMIMG_COLORTYPE_X8R8G8B8}}) {
    SetMainScreenMode(96, 40, c.Bits, 60);
    Graphics_SetBackgroundColor(200, 100, 50, 255);
    StartUp(false);
    const PIXELFORMAT *plain = MemImg_GetPixelFormat(c.ColorType, 0, 0);
    const PIXELFORMAT *alpha = MemImg_GetPixelFormat(c.ColorType, 1, 0);
    for (int i = 0; i < GRAPHICS_SOFT_SCREEN_COUNT; ++i) {
      const MEMIMG &screen = g_GraphicsSystem.SoftScreens[i];
      ASSERT_EQ(1, MemImg_IsValid(&screen)) << c.Bits << " bits, screen " << i;
      EXPECT_EQ(96, screen.Width);
      EXPECT_EQ(40, screen.Height);
      EXPECT_EQ(c.ColorType, screen.Body->ColorType) << c.Bits << " bits, screen " << i;
      EXPECT_EQ(i == GRAPHICS_SOFT_SCREEN_WORK_ALPHA ? 1 : 0, screen.Body->UseAlpha) << "screen " << i;
      EXPECT_EQ(i == GRAPHICS_SOFT_SCREEN_WORK_ALPHA ? alpha : plain, screen.Body->PixelFormat) << "screen " << i;
    }
    MEMIMG &main = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
    EXPECT_EQ(&main, g_GraphicsSystem.SoftTarget);
    // 200, 100, 50 by hand: R5G6B5 0xCB26, X8R8G8B8 0xC86432.
    const uint32_t background = c.Bits == 16 ? 0xCB26u : 0xC86432u;
    int others = 0;
    for (int y = 0; y < main.Height; ++y) {
      for (int x = 0; x < main.Width; ++x) others += PixelOf(main, x, y) != background;
    }
    EXPECT_EQ(0, others) << c.Bits << " bits: pixels not in the background colour";
    Graphics_ShutDown();
    for (const MEMIMG &screen : g_GraphicsSystem.SoftScreens) EXPECT_EQ(0, MemImg_IsValid(&screen));
    EXPECT_EQ(nullptr, g_GraphicsSystem.SoftTarget);
  }
}

// Re-creation (as a mode change does) clears to the colour in force and points drawing back at the
// main screen, away from a Graph.
TEST_F(GraphicsSoftwareTest, RecreatedScreensHoldTheNewBackgroundAndAreTheTarget) {
  StartSoftware();
  MEMIMG graphImage = {};
  g_GraphicsSystem.SoftTarget = &graphImage;
  for (MEMIMG &screen : g_GraphicsSystem.SoftScreens) MemImg_Release(&screen);
  Graphics_SetBackgroundColor(0, 255, 0, 255);
  ASSERT_EQ(0, Graphics_Software_CreateScreens());
  EXPECT_EQ(&Main(), g_GraphicsSystem.SoftTarget);
  EXPECT_EQ(0x00FF00u, PixelOf(Main(), 0, 0));
  EXPECT_EQ(0x00FF00u, PixelOf(Main(), ScreenWidth - 1, ScreenHeight - 1));
}

TEST_F(GraphicsSoftwareTest, GraphsDrawAsTheRendererDrawsThem) {
  StartSoftware();
  const int graph = PatternGraph(24, 16);
  const MEMIMG *source = &Graphics_Graph_GetData(graph, 0)->SoftImage;
  auto triangles = [source](MEMIMG *dest, int tlx, int tly, int trx, int try_, int blx, int bly, int brx, int bry,
                            int transFlag) {
    const MEMIMG_TRIANGLE_VERTEX a[3] = {{tlx, tly, 0, 0}, {trx, try_, 24, 0}, {blx, bly, 0, 16}};
    const MEMIMG_TRIANGLE_VERTEX b[3] = {{trx, try_, 24, 0}, {blx, bly, 0, 16}, {brx, bry, 24, 16}};
    ref::DrawTriangle(dest, source, a, transFlag, nullptr, 0);
    ref::DrawTriangle(dest, source, b, transFlag, nullptr, 0);
  };
  const DRAW_CASE cases[] = {
      {"at a point", [&] { return DrawGraphAt(5, 7, graph, 0); },
       [&](MEMIMG *d) { ref::DrawImage(d, source, 5, 7, 0, nullptr); }},
      {"scaled", [&] { return DrawGraphScaled(30, 10, 90, 50, graph, 0); },
       [&](MEMIMG *d) {
         const RECT_I32 r = {30, 10, 90, 50};
         ref::DrawScaled(d, source, r, 0, nullptr);
       }},
      {"scaled and mirrored, float corners", [&] { return DrawGraphScaledF(150.75f, 119.5f, 100.25f, 60.9f, graph, 1); },
       [&](MEMIMG *d) {
         const RECT_I32 r = {150, 119, 100, 60};
         ref::DrawScaled(d, source, r, 1, nullptr);
       }},
      // The rotations against the renderer's own rotated draw (its fixed-point stepping is its suite's).
      {"rotated", [&] { return DrawGraphRotated(70, 80, 1.75, 0.6, graph, 0, 1, 0); },
       [&](MEMIMG *d) { MemImg_DrawRotated(d, source, 70, 80, 0.6f, 1.75f, 1.75f, 0, 1, 0, nullptr); }},
      {"rotated, float centre", [&] { return DrawGraphRotatedF(40.9f, 100.2f, 0.5, -2.0, graph, 1, 0, 1); },
       [&](MEMIMG *d) { MemImg_DrawRotated(d, source, 40, 100, -2.0f, 0.5f, 0.5f, 1, 0, 1, nullptr); }},
      // Clockwise corners: top-left, top-right, bottom-right, bottom-left.
      {"four corners", [&] { return DrawGraphQuadF(100.5f, 5.2f, 150.0f, 20.0f, 140.0f, 55.0f, 95.0f, 40.0f, graph, 0); },
       [&](MEMIMG *d) { triangles(d, 100, 5, 150, 20, 95, 40, 140, 55, 0); }},
      {"four corners crossing the edge", [&] { return DrawGraphQuadF(-20, 90, 60, 85, 70, 140, -10, 130, graph, 1); },
       [&](MEMIMG *d) { triangles(d, -20, 90, 60, 85, -10, 130, 70, 140, 1); }},
  };
  DrawAndCompare(cases);
  // Mirrored draws and float parts, each texel where the geometry puts it.
  auto texel = [source](int u, int v) { return PixelOf(*source, u, v); };
  // A Graph 8192 texels wide: its quad's right corners carry u = 8192; squeezed 512 : 1, every pixel
  // shows the texel 512 times its column.
  const int wide = PatternGraph(8192, 2);
  const MEMIMG *wideSource = &Graphics_Graph_GetData(wide, 0)->SoftImage;
  const DRAW_CASE composites[] = {
      {"mirrored across", [&] { return DrawGraphFlipped(20, 30, graph, 0, 1, 0); }, nullptr,
       [&](const std::vector<uint32_t> &before) { ExpectBlit(before, 20, 30, 24, 16, [&](int i, int j) { return texel(23 - i, j); }); }},
      {"mirrored down", [&] { return DrawGraphFlipped(60, 50, graph, 0, 0, 1); }, nullptr,
       [&](const std::vector<uint32_t> &before) { ExpectBlit(before, 60, 50, 24, 16, [&](int i, int j) { return texel(i, 15 - j); }); }},
      {"mirrored both ways, float", [&] { return DrawGraphFlippedF(100.0f, 70.0f, graph, 0, 1, 1); }, nullptr,
       [&](const std::vector<uint32_t> &before) {
         ExpectBlit(before, 100, 70, 24, 16, [&](int i, int j) { return texel(23 - i, 15 - j); });
       }},
      {"not mirrored, float", [&] { return DrawGraphFlippedF(3.0f, 90.0f, graph, 0, 0, 0); }, nullptr,
       [&](const std::vector<uint32_t> &before) { ExpectBlit(before, 3, 90, 24, 16, texel); }},
      {"float part stretched by two", [&] { return DrawGraphPartScaledF(40.0f, 5.0f, 60.0f, 17.0f, 3, 2, 10, 6, graph, 0); }, nullptr,
       [&](const std::vector<uint32_t> &before) {
         ExpectBlit(before, 40, 5, 20, 12, [&](int i, int j) { return texel(3 + i / 2, 2 + j / 2); });
       }},
      {"float part, not turned", [&] { return DrawGraphPartRotatedF(80.0f, 60.0f, 5, 4, 6, 4, 1.0, 0.0, graph, 0, 0, 0); }, nullptr,
       [&](const std::vector<uint32_t> &before) {
         ExpectBlit(before, 77, 58, 6, 4, [&](int i, int j) { return texel(5 + i, 4 + j); });
       }},
      {"four corners over 8192 texels", [&] { return DrawGraphQuadF(10, 100, 26, 100, 26, 102, 10, 102, wide, 0); }, nullptr,
       [&](const std::vector<uint32_t> &before) {
         ExpectBlit(before, 10, 100, 16, 2, [&](int i, int j) { return PixelOf(*wideSource, 512 * i, j); });
       }},
  };
  DrawAndCompare(composites);
  // Under a blend mode: the renderer's own state applies to both.
  ASSERT_EQ(0, SetCurrentBlendMode(GRAPHICS_BLEND_ADD, 128));
  DrawAndCompare(cases);
}

TEST_F(GraphicsSoftwareTest, PrimitivesDrawAsTheRendererDrawsThem) {
  StartSoftware();
  const DRAW_CASE cases[] = {
      {"filled box", [] { return Draw2DRectFilled(30, 20, 90, 50, 0xA0B0C0); },
       [](MEMIMG *d) { RefBox(d, 30, 20, 90, 50, 0xA0B0C0); }},
      {"filled box over the edge", [] { return Draw2DRect(-5, 100, 40, 200, 0x405060, 1); },
       [](MEMIMG *d) { RefBox(d, -5, 100, 40, 200, 0x405060); }},
      {"line", [] { return Draw2DLine(5, 5, 150, 100, 0xFF00FF, 1); }, nullptr,
       [this](const std::vector<uint32_t> &before) { ExpectLine(before, 5, 5, 150, 100, 0xFF00FF); }},
      {"steep line backwards", [] { return Draw2DLine(100, 110, 90, 10, 0x00FF80, 1); }, nullptr,
       [this](const std::vector<uint32_t> &before) { ExpectLine(before, 100, 110, 90, 10, 0x00FF80); }},
      {"circle", [] { return Draw2DCircle(80, 60, 30, 0x00FFFF, 0, 1); },
       [](MEMIMG *d) { RefCircle(d, 80, 60, 30, 0x00FFFF, false); }},
      {"disc", [] { return Draw2DCircle(120, 30, 12, 0x123456, 1, 1); },
       [](MEMIMG *d) { RefCircle(d, 120, 30, 12, 0x123456, true); }},
      // A thick line: odd and upright a box around its column; otherwise the quadrangle of its corners,
      // from (20, 30) to (44, 62) at 10 wide the half-width offset (4, -3), and truncated corners
      // P1 (24, 27), P2 (48, 59), P3 (40, 65), P4 (16, 33): the triangles (P1, P2, P4) and (P3, P4, P2).
      {"thick upright line", [] { return Draw2DThickLine(100, 10, 100, 50, 0x3060F0, 5); },
       [](MEMIMG *d) { RefBox(d, 98, 10, 103, 50, 0x3060F0); }},
      {"thick slanting line", [] { return Draw2DThickLine(20, 30, 44, 62, 0xC08020, 10); },
       [](MEMIMG *d) {
         const MEMIMG_TRIANGLE_VERTEX a[3] = {{24, 27, 0, 0}, {48, 59, 0, 0}, {16, 33, 0, 0}};
         const MEMIMG_TRIANGLE_VERTEX b[3] = {{40, 65, 0, 0}, {16, 33, 0, 0}, {48, 59, 0, 0}};
         ref::DrawTriangle(d, nullptr, a, 0, nullptr, 0xC08020);
         ref::DrawTriangle(d, nullptr, b, 0, nullptr, 0xC08020);
       }},
      {"thick line of no length", [] { return Draw2DThickLine(70, 70, 70, 70, 0xFFFFFF, 4); },
       [](MEMIMG *) {}},
      // The filled quadrangle is the triangles (P1, P2, P4) and (P3, P4, P2).
      {"filled quadrangle", [] { return Graphics_Software_DrawQuadrangle(10, 60, 60, 70, 50, 110, 5, 90, 0x778899, 1); },
       [](MEMIMG *d) {
         const MEMIMG_TRIANGLE_VERTEX a[3] = {{10, 60, 0, 0}, {60, 70, 0, 0}, {5, 90, 0, 0}};
         const MEMIMG_TRIANGLE_VERTEX b[3] = {{50, 110, 0, 0}, {5, 90, 0, 0}, {60, 70, 0, 0}};
         ref::DrawTriangle(d, nullptr, a, 0, nullptr, 0x778899);
         ref::DrawTriangle(d, nullptr, b, 0, nullptr, 0x778899);
       }},
  };
  DrawAndCompare(cases);
}

// Added blending shows a pixel drawn twice: once gives 0x40, twice 0x80.
TEST_F(GraphicsSoftwareTest, OutlinesAndRingsDrawEachPixelOnce) {
  StartSoftware();
  ASSERT_EQ(0, SetCurrentBlendMode(GRAPHICS_BLEND_ADD, 255));
  auto border = [](int left, int top, int right, int bottom) {
    std::set<std::pair<int, int>> pixels;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        if (x == left || x == right - 1 || y == top || y == bottom - 1) pixels.insert({x, y});
      }
    }
    return pixels;
  };
  // A ring of radius 2 and thickness 2 (outer radius 3, inner 2), by hand from the midpoint circles:
  // rows -1 to 1 have a hole from -1 to 1; rows +-2 have an inner circle of one point (inner left equals
  // inner right), so they are one span.
  std::set<std::pair<int, int>> ring;
  const int spans[7][4] = {{-1, 1, 0, -1},  {-2, 2, 0, -1}, {-3, -2, 2, 3}, {-3, -2, 2, 3},
                           {-3, -2, 2, 3},  {-2, 2, 0, -1}, {-1, 1, 0, -1}};
  for (int row = 0; row < 7; ++row) {
    for (int x = spans[row][0]; x <= spans[row][1]; ++x) ring.insert({100 + x, 60 + row - 3});
    for (int x = spans[row][2]; x <= spans[row][3]; ++x) ring.insert({100 + x, 60 + row - 3});
  }
  ASSERT_EQ(28u, ring.size());
  struct CASE {
    const char *What;
    std::function<int()> Draw;
    std::set<std::pair<int, int>> Pixels;
  };
  const CASE cases[] = {
      {"box outline", [] { return Draw2DRectOutline(10, 10, 20, 15, 0x40); }, border(10, 10, 20, 15)},
      {"quadrangle with fill flag 2", [] { return Graphics_Software_DrawQuadrangle(10, 10, 19, 10, 19, 14, 10, 14, 0x40, 2); },
       border(10, 10, 20, 15)},
      {"ring", [] { return Draw2DCircle(100, 60, 2, 0x40, 1, 2); }, ring},
  };
  EXPECT_EQ(26u, cases[0].Pixels.size());
  for (const CASE &c : cases) {
    MemImg_Clear(&Main(), nullptr, 0);
    ASSERT_EQ(0, c.Draw()) << c.What;
    int wrong = 0;
    EXPECT_EQ(c.Pixels, Touched(0, 0x40, &wrong)) << c.What;
    EXPECT_EQ(0, wrong) << c.What << ": pixels drawn more than once";
  }
}

// Rows of the ring outside the draw area are neither drawn nor read past the span table.
TEST_F(GraphicsSoftwareTest, RingStaysInTheDrawArea) {
  StartSoftware();
  ASSERT_EQ(0, SetDrawClipRect(20, 20, 60, 50));
  MemImg_Clear(&Main(), nullptr, 0);
  ASSERT_EQ(0, Draw2DCircle(40, 50, 25, 0xFFFFFF, 0, 6));
  int wrong = 0;
  const std::set<std::pair<int, int>> touched = Touched(0, 0xFFFFFF, &wrong);
  EXPECT_FALSE(touched.empty());
  for (const std::pair<int, int> &p : touched) {
    EXPECT_TRUE(p.first >= 20 && p.first < 60 && p.second >= 20 && p.second < 50) << p.first << ", " << p.second;
  }
  EXPECT_EQ(0, Draw2DCircle(40, 500, 25, 0xFFFFFF, 0, 6)) << "wholly below the area";
}

}  // namespace
