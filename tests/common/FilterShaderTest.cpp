// Filters and blends on the hardware back end: every kind drawn by its pixel shader against the CPU
// implementation of the same kind on the same Graphs, pixel for pixel where the shader computes in
// bytes and within a stated tolerance where it filters in floats; the kinds without a CPU form against
// the reference model. The filter shader table: each slot a pixel Shader handle made on first use and
// forgotten with its handle. One body for each back end's suite; a case marked with a back end runs on
// that one only.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FilterShaderTest.h"
#include "QnColorCode.h"
#include "QnGraphicsShader.h"
#include "QnHandle.h"

using namespace filtertest;
using frontendtest::BACK_END_D3D11;

// The kinds that weigh a pixel's brightness (mono, bright clip, two colour, gradient map) take the
// luma weights 0.299, 0.587, 0.114 on the shaders, so they are checked against the reference model
// with those weights (LumaKindsMatchTheReference) rather than against the CPU path's integer weights.
TEST_F(FilterShaders, ColorKindsMatchTheCpuPath) {
  std::vector<CASE> cases = {
      {"premultiplied alpha", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_PREMULTIPLIED_ALPHA); }, 0},
      {"interpolated alpha", [](int s, int, int) { return FilterGraph(s, FILTER_KIND_INTERPOLATED_ALPHA); }, 0},
  };
  for (int pma = 0; pma < 2; ++pma) {
    const std::string tag = pma ? " pma" : "";
    const int shift = pma ? FILTER_KIND_BRIGHT_CLIP_PMA - FILTER_KIND_BRIGHT_CLIP : 0;
    for (auto [lo, hi, only] : {std::tuple{0, 255, kAllBackEnds}, {30, 200, kAllBackEnds}, {200, 30, kAllBackEnds},
                                {0, 252, int(BACK_END_D3D11)}}) {
      cases.push_back({"brightness scale" + tag,
                       [=](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_BRIGHTNESS_SCALE + shift, lo, hi); },
                       0, only});
    }
    // Direct3D 9 shifts the hue through an 8-bit picture between two passes (its own suite checks that
    // against the two-pass reference); setting the hue is one pass on both.
    // A type other than 0 and 1 shifts the hue, as type 0 does.
    for (auto [type, hue, sat, bright, only] : {std::tuple{0, 90, 0, 0, int(BACK_END_D3D11)}, {1, 200, 100, -50, kAllBackEnds},
                                                {0, -60, -200, 120, int(BACK_END_D3D11)}, {1, 30, 255, 255, int(BACK_END_D3D11)},
                                                {2, 90, 40, 0, int(BACK_END_D3D11)}}) {
      cases.push_back({"hsb" + tag, [=](int s, int, int d) {
                         return FilterGraphToGraph(s, d, FILTER_KIND_HSB + shift, type, hue, sat, bright);
                       },
                       0, only});
    }
    cases.push_back({"invert in place" + tag, [=](int s, int, int) { return FilterGraph(s, FILTER_KIND_INVERT + shift); }, 0});
    for (auto [i0, i1, gamma, o0, o1, only] : {std::tuple{0, 255, 100, 0, 255, kAllBackEnds},
                                               {20, 230, 150, 10, 240, kAllBackEnds},
                                               {100, 100, 100, 0, 255, int(BACK_END_D3D11)}}) {
      cases.push_back({"level" + tag, [=](int s, int, int d) {
                         return FilterGraphToGraph(s, d, FILTER_KIND_LEVEL + shift, i0, i1, gamma, o0, o1);
                       },
                       0, only});
    }
    cases.push_back({"replacement" + tag, [=](int s, int, int d) {
                       return FilterGraphToGraph(s, d, FILTER_KIND_REPLACEMENT + shift, 10, 20, 30, 200, 250, 5, 9, 77);
                     },
                     0});
  }
  unsigned seed = 10;
  for (const CASE &c : cases) {
    if (!RunsHere(c.Only)) continue;
    Picture source = filterref::Random(W, H, seed++);
    // Pixels the replacement finds, straight and premultiplied.
    for (int i = 0; i < W * H; i += 9) source.px[size_t(i)] = filterref::Argb(200, 10, 20, 30);
    for (int i = 4; i < W * H; i += 9) source.px[size_t(i)] = filterref::Argb(200, 7, 15, 23);
    const Picture dest = filterref::Random(W, H, seed++);
    EachDestination(c, source, Picture(1, 1, 0), dest, seed % 4 == 0);
  }
}

// Greys worked by hand: the weights 0.299, 0.587 and 0.114 sum to one, so a grey's luma is its own
// level, which each kind then compares or looks up.
TEST_F(FilterShaders, GreysWeighAsTheirOwnLevel) {
  const int levels[] = {1, 64, 127, 128, 255};
  const int count = int(sizeof levels / sizeof levels[0]);
  Picture greys(count, 1);
  for (int i = 0; i < count; ++i) greys.at(i, 0) = filterref::Argb(255, levels[i], levels[i], levels[i]);
  // Neighbouring entries differ by 200 in blue: an index one off shows.
  Picture gradient(256, 1);
  for (int x = 0; x < 256; ++x) gradient.at(x, 0) = filterref::Argb(255, x, 255 - x, (x % 2) * 200);
  const int map = Make(gradient, CpuPathNeedsDrawable());
  const uint32_t red = MakeColorCode(200, 30, 10), teal = MakeColorCode(10, 180, 170);
  const uint32_t under = filterref::Argb(90, 200, 30, 10), over = filterref::Argb(255, 10, 180, 170);
  const uint32_t fill = filterref::Argb(170, 200, 30, 10);
  auto grey = [](int g) { return filterref::Argb(255, g, g, g); };
  struct GREY_CASE {
    std::string What;
    std::function<int(int source, int dest)> Call;
    std::function<uint32_t(int level)> Want;
  };
  const std::vector<GREY_CASE> cases = {
      {"mono", [](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_MONO, 0, 0); }, grey},
      {"two colour at 128",
       [=](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_TWO_COLOR, 128, red, 90, teal, 255); },
       [=](int g) { return g < 128 ? under : over; }},
      {"bright clip under 128",
       [=](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_BRIGHT_CLIP, 2, 128, 1, red, 170); },
       [=](int g) { return g >= 128 ? grey(g) : fill; }},
      {"bright clip over 255",
       [=](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_BRIGHT_CLIP, 5, 255, 1, red, 170); }, grey},
      {"gradient map", [=](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_GRADIENT_MAP, map, 0); },
       [=](int g) { return gradient.at(g, 0); }},
  };
  for (const GREY_CASE &c : cases) {
    SCOPED_TRACE(c.What);
    const int s = Make(greys), d = Make(Picture(count, 1, 0), true);
    ASSERT_EQ(0, c.Call(s, d));
    Picture want(count, 1);
    for (int i = 0; i < count; ++i) want.at(i, 0) = c.Want(levels[i]);
    EXPECT_EQ(0, Differences(Read(d), want, 0, c.What));
  }
}

// The luma kinds on random pictures against the reference model with the shaders' weights.
TEST_F(FilterShaders, LumaKindsMatchTheReference) {
  const Picture gradient = [] {
    Picture p(97, 2);
    for (int x = 0; x < p.w; ++x)
      for (int y = 0; y < p.h; ++y) p.at(x, y) = filterref::Argb(255 - x, x * 2, 255 - x * 2, (x * 7) & 0xFF);
    return p;
  }();
  const int map = Make(gradient, CpuPathNeedsDrawable());
  const uint32_t red = MakeColorCode(200, 30, 10), teal = MakeColorCode(10, 180, 170);
  const filterref::LUMA &luma = filterref::kShaderLuma;
  struct LUMA_CASE {
    std::string What;
    std::function<int(int source, int dest)> Call;  // into dest, or in place when dest is -1
    std::function<Picture(const Picture &source, const Picture &dest)> Want;
    bool InPlace;
    int Only;
  };
  std::vector<LUMA_CASE> cases = {
      {"mono", [](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_MONO, 40, -300); },
       [=](const Picture &s, const Picture &) { return filterref::Mono(s, 40, -300, luma); }, false, kAllBackEnds},
      {"mono in place", [](int s, int) { return FilterGraph(s, FILTER_KIND_MONO, -255, 100); },
       [=](const Picture &s, const Picture &) { return filterref::Mono(s, -255, 100, luma); }, true, kAllBackEnds},
  };
  for (int pma = 0; pma < 2; ++pma) {
    const std::string tag = pma ? " pma" : "";
    const int shift = pma ? FILTER_KIND_BRIGHT_CLIP_PMA - FILTER_KIND_BRIGHT_CLIP : 0;
    for (int comparison : {2, 5}) {
      for (int fill : {0, 1}) {
        const std::string what = std::to_string(comparison) + " " + std::to_string(fill) + tag;
        cases.push_back({"bright clip " + what,
                         [=](int s, int d) {
                           return FilterGraphToGraph(s, d, FILTER_KIND_BRIGHT_CLIP + shift, comparison, 120, fill, red, 170);
                         },
                         [=](const Picture &s, const Picture &d) {
                           return filterref::BrightClip(s, d, comparison, 120, fill, red, 170, pma != 0, luma);
                         },
                         false, kAllBackEnds});
        cases.push_back({"bright clip in place " + what,
                         [=](int s, int) { return FilterGraph(s, FILTER_KIND_BRIGHT_CLIP + shift, comparison, 90, fill, teal, 255); },
                         [=](const Picture &s, const Picture &) {
                           return filterref::BrightClip(s, s, comparison, 90, fill, teal, 255, pma != 0, luma);
                         },
                         true, BACK_END_D3D11});
      }
    }
    cases.push_back({"two colour" + tag,
                     [=](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_TWO_COLOR + shift, 128, red, 90, teal, 255); },
                     [=](const Picture &s, const Picture &) { return filterref::TwoColor(s, 128, red, 90, teal, 255, pma != 0, luma); },
                     false, kAllBackEnds});
    for (int reverse : {0, 1}) {
      cases.push_back({"gradient map " + std::to_string(reverse) + tag,
                       [=](int s, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_GRADIENT_MAP + shift, map, reverse); },
                       [=](const Picture &s, const Picture &) {
                         return filterref::GradientMap(s, gradient, reverse, pma != 0, luma);
                       },
                       false, kAllBackEnds});
    }
  }
  unsigned seed = 10;
  for (const LUMA_CASE &c : cases) {
    if (!RunsHere(c.Only)) continue;
    SCOPED_TRACE(c.What);
    const Picture source = filterref::Random(W, H, seed++), dest = filterref::Random(W, H, seed++);
    // Direct3D 11 draws into textures and drawable Graphs by turns.
    const int s = Make(source), d = Make(dest, ThisBackEnd() == BACK_END_D3D9 || seed % 4 == 0);
    ASSERT_EQ(0, c.Call(s, c.InPlace ? -1 : d));
    EXPECT_EQ(0, Differences(Read(c.InPlace ? s : d), c.Want(source, dest), 0, c.What));
  }
}

TEST_F(FilterShaders, BlurDownScaleAndYuvMatchTheCpuPath) {
  const std::vector<CASE> cases = {
      // The shader averages in floats and rounds; the CPU truncates 16.16 sums.
      {"gauss 8 in place", [](int s, int, int) { return FilterGraph(s, FILTER_KIND_GAUSS, 8, 100); }, 2},
      {"gauss 16", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 16, 400); }, 2},
      {"gauss 32 to a point", [](int s, int, int d) {
         return FilterGraphRectToGraph(s, d, 0, 0, W, H, 0, 0, FILTER_KIND_GAUSS, 32, 2000);
       },
       2, BACK_END_D3D11},
      {"gauss 32 of a rectangle elsewhere", [](int s, int, int d) {
         return FilterGraphRectToGraph(s, d, 6, 4, 36, 25, 9, 2, FILTER_KIND_GAUSS, 32, 2000);
       },
       2, BACK_END_D3D9},
      {"gauss 16 of a rectangle elsewhere", [](int s, int, int d) {
         return FilterGraphRectToGraph(s, d, 6, 4, 36, 25, 9, 2, FILTER_KIND_GAUSS, 16, 250);
       },
       2, BACK_END_D3D11},
      {"gauss strength 0", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 16, 0); }, 0,
       BACK_END_D3D11},
      {"down-scale 2", [](int s, int, int d) { return FilterGraphRectToGraph(s, d, 3, 1, W, H, 2, 4, FILTER_KIND_DOWN_SCALE, 2); }, 1},
      {"down-scale 4", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_DOWN_SCALE, 4); }, 1},
      {"down-scale 8 into itself", [](int s, int, int) {
         return FilterGraphRectToGraph(s, s, 0, 0, 40, 24, 0, 0, FILTER_KIND_DOWN_SCALE, 8);
       },
       1},
  };
  unsigned seed = 500;
  for (const CASE &c : cases) {
    if (!RunsHere(c.Only)) continue;
    EachDestination(c, filterref::Random(W, H, seed), Picture(1, 1, 0), filterref::Random(W, H, seed + 1), seed % 4 == 0);
    seed += 2;
  }
  // YUV: the UV Graph as the second picture, in each layout, with and without the alpha half.
  const int w = 24, h = 16;
  for (auto [uw, uh, only] : {std::tuple{w, h, kAllBackEnds}, {w / 2, h / 2, kAllBackEnds}, {w / 2, h, int(BACK_END_D3D11)},
                              {w, h / 2, int(BACK_END_D3D11)}, {w / 4, h, kAllBackEnds}}) {
    if (!RunsHere(only)) continue;
    const CASE yuv = {"yuv " + std::to_string(uw) + "x" + std::to_string(uh),
                      [](int s, int u, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_Y2UV1_TO_RGB, u); }, 0};
    BothPaths(yuv, filterref::Random(w, h, seed, true), filterref::Random(uw, uh, seed + 1, true), Picture(w, h, 0), true);
    const CASE rra = {"yuv with alpha", [](int s, int u, int d) {
                        return FilterGraphRectToGraph(s, d, 0, 0, w, h, 0, 0, FILTER_KIND_Y2UV1_TO_RGB_RRA, u);
                      },
                      0};
    BothPaths(rra, filterref::Random(2 * w, h, seed + 2, true), filterref::Random(2 * uw, uh, seed + 3, true),
              Picture(w, h, 0), true);
    seed += 4;
  }
}

// A destination Graph cut from a larger drawable texture (here the cell at (6, 5) of a 24 x 20 Graph)
// takes the filter's output in its own cell, drawn straight (invert from another Graph), copied from a
// work Graph (invert of the cell in place) or by a second pass (a Gauss blur): the texture's pixels
// outside the cell stay as they were. Inverted cells are checked against the kind's definition.
TEST_F(FilterShaders, AFilterIntoAGraphCutFromALargerTextureKeepsToItsCell) {
  constexpr int cx = 6, cy = 5, cw = 10, ch = 8;
  const Picture around = filterref::Random(24, 20, 901);
  const Picture source = filterref::Random(cw, ch, 902);
  auto invert = [](uint32_t c) {
    return filterref::Argb(filterref::A(c), 255 - filterref::R(c), 255 - filterref::G(c), 255 - filterref::B(c));
  };
  enum { FROM_ANOTHER, IN_PLACE, GAUSS };
  for (const int form : {FROM_ANOTHER, IN_PLACE, GAUSS}) {
    SCOPED_TRACE(form);
    const int parent = Make(around, true);
    const int cell = CreatePartialGraph(cx, cy, cw, ch, parent);
    ASSERT_GE(cell, 0);
    graphs.push_back(cell);
    const int s = Make(source);
    const int result = form == FROM_ANOTHER ? FilterGraphToGraph(s, cell, FILTER_KIND_INVERT)
                       : form == IN_PLACE   ? FilterGraph(cell, FILTER_KIND_INVERT)
                                            : FilterGraphToGraph(s, cell, FILTER_KIND_GAUSS, 8, 100);
    ASSERT_EQ(0, result);
    const Picture got = Read(parent);
    Picture want = around;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        uint32_t &w = want.at(cx + x, cy + y);
        w = form == FROM_ANOTHER ? invert(source.at(x, y)) : form == IN_PLACE ? invert(w) : got.at(cx + x, cy + y);
      }
    EXPECT_EQ(0, Differences(got, want, form == GAUSS ? 0 : 1, "the texture of the cell"));
  }
}

// Packed YUV has no CPU form: the source carries Y in blue, U in green, V in red.
TEST_F(FilterShaders, PackedYuvMatchesTheReference) {
  const Picture source = filterref::Random(W, H, 77);
  const int s = Make(source), y = Make(Picture(W, H, 0), true);
  ASSERT_EQ(0, FilterGraphToGraph(s, y, FILTER_KIND_Y2UV2_TO_RGB));
  Picture uv(W, H);
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      const uint32_t c = source.at(i, j);
      uv.at(i, j) = filterref::Argb(255, 0, filterref::R(c), filterref::G(c));
    }
  EXPECT_EQ(0, Differences(Read(y), filterref::YuvToRgb(source, uv, false), 0, "yuv packed"));
}

TEST_F(FilterShaders, BlendKindsMatchTheCpuPath) {
  const bool d3d9 = ThisBackEnd() == BACK_END_D3D9;
  unsigned seed = 900;
  for (int kind = 0; kind < BLEND_KIND_COUNT; ++kind) {
    if (kind == BLEND_KIND_RGBA_MIX || kind == BLEND_KIND_RGBA_MIX_PMA) continue;
    // Soft light raises to a power in floats on both paths.
    const int tolerance = kind == BLEND_KIND_SOFT_LIGHT || kind == BLEND_KIND_SOFT_LIGHT + 17 ? 2 : 0;
    for (int ratio : {77, 255}) {
      // Direct3D 9 takes one ratio a kind.
      if (d3d9 && ratio != (kind % 3 == 0 ? 77 : 255)) continue;
      const CASE c = {"blend " + std::to_string(kind) + " " + std::to_string(ratio), [=](int s, int b, int d) {
                        return BlendGraphRectToGraph(s, 0, 0, W, H, b, 6, 9, d, 0, 0, ratio, kind);
                      },
                      tolerance};
      BothPaths(c, filterref::Random(W, H, seed), filterref::Random(W + 10, H + 12, seed + 1),
                filterref::Random(W, H, seed + 2), kind % 2 == 0);
      seed += 3;
    }
  }
  // Every choice rule of the channel mix: precompiled, swapped, grey, colour, general.
  struct SELECTOR {
    int Sel[4];
    int Only;
  };
  const SELECTOR selectors[] = {{{0, 1, 2, 3}, kAllBackEnds}, {{4, 5, 6, 7}, kAllBackEnds}, {{6, 4, 5, 7}, kAllBackEnds},
                                {{0, 0, 0, 7}, kAllBackEnds}, {{4, 4, 4, 3}, kAllBackEnds}, {{1, 1, 1, 6}, BACK_END_D3D11},
                                {{0, 1, 2, 6}, kAllBackEnds}, {{4, 5, 6, 1}, kAllBackEnds}, {{3, 3, 3, 7}, BACK_END_D3D11},
                                {{9, 1, 15, 6}, kAllBackEnds}, {{2, 5, 0, 7}, kAllBackEnds}};
  for (const SELECTOR &selector : selectors) {
    if (!RunsHere(selector.Only)) continue;
    const int *sel = selector.Sel;
    for (int kind : {BLEND_KIND_RGBA_MIX, BLEND_KIND_RGBA_MIX_PMA}) {
      // Direct3D 9 takes one of the two kinds a selector.
      if (d3d9 && kind != (sel[0] % 2 == 0 ? BLEND_KIND_RGBA_MIX : BLEND_KIND_RGBA_MIX_PMA)) continue;
      const CASE c = {"mix " + std::to_string(sel[0]) + std::to_string(sel[1]) + std::to_string(sel[2]) + std::to_string(sel[3]),
                      [=](int s, int b, int d) {
                        return BlendGraphRectToGraph(s, 0, 0, W, H, b, 3, 5, d, 0, 0, 100, kind, sel[0], sel[1], sel[2], sel[3]);
                      },
                      0};
      BothPaths(c, filterref::Random(W, H, seed), filterref::Random(W + 7, H + 9, seed + 1), filterref::Random(W, H, seed + 2), true);
      seed += 3;
    }
  }
}

TEST_F(FilterShaders, ScalingMatchesTheReference) {
  const Picture source = filterref::Random(20, 14, 31, true);
  for (int lanczos = 0; lanczos < 2; ++lanczos) {
    for (auto [ow, oh] : {std::pair{47, 29}, {11, 9}}) {
      SCOPED_TRACE(std::to_string(lanczos) + " " + std::to_string(ow));
      const int s = Make(source), d = Make(Picture(60, 40, 0x10203040), true);
      ASSERT_EQ(0, FilterGraphRectToGraph(s, d, 2, 1, 18, 13, 3, 2,
                                          lanczos ? FILTER_KIND_LANCZOS3_SCALE : FILTER_KIND_BICUBIC_SCALE, ow, oh));
      Picture want(60, 40, 0x10203040);
      const int radius = lanczos ? 3 : 2;
      auto weight = [&](double x) {
        const double d = std::fabs(x);
        if (!lanczos) return d < 1 ? (1.5 * d - 2.5) * d * d + 1 : d < 2 ? ((-0.5 * d + 2.5) * d - 4) * d + 2 : 0.0;
        if (d < 1e-9) return 1.0;
        const double p = 3.14159265358979 * d;
        return d < 3 ? 3 * std::sin(p) * std::sin(p / 3) / (p * p) : 0.0;
      };
      for (int j = 0; j < oh; ++j)
        for (int i = 0; i < ow; ++i) {
          const double qx = 2 + (i + 0.5) * 16.0 / ow - 0.5, qy = 1 + (j + 0.5) * 12.0 / oh - 0.5;
          const double bx = std::floor(qx), by = std::floor(qy);
          double sum[4] = {}, total = 0;
          for (int ty = 1 - radius; ty <= radius; ++ty)
            for (int tx = 1 - radius; tx <= radius; ++tx) {
              const double wgt = weight(tx - (qx - bx)) * weight(ty - (qy - by));
              const uint32_t c = source.at(std::clamp(int(bx) + tx, 2, 17), std::clamp(int(by) + ty, 1, 12));
              const int ch[4] = {filterref::A(c), filterref::R(c), filterref::G(c), filterref::B(c)};
              for (int k = 0; k < 4; ++k) sum[k] += wgt * ch[k];
              total += wgt;
            }
          int out[4];
          for (int k = 0; k < 4; ++k) out[k] = filterref::Clamp255(int(std::lround(sum[k] / total)));
          want.at(3 + i, 2 + j) = filterref::Argb(out[0], out[1], out[2], out[3]);
        }
      EXPECT_EQ(0, Differences(Read(d), want, 2, lanczos ? "lanczos" : "bicubic"));
    }
  }
}

// The table's slots hold pixel Shader handles with their device objects, made the first time a kind
// needs them (a file the archive lacks fails each time it is asked for); deleting every Shader handle
// leaves -1 in each slot, and the next call makes only the shader it needs.
TEST_F(FilterShaders, ShaderSlotsAreMadeOnFirstUseAndForgottenWithTheirHandles) {
  int32_t *table = Filter_ShaderTable();
  const int s = Make(filterref::Random(8, 8, 6)), b = Make(filterref::Random(8, 8, 7)), d = Make(Picture(8, 8, 0), true);
  EXPECT_EQ(-1, Filter_GetSlotShader(FILTER_SLOT_MONO, "Missing.pso"));
  EXPECT_LT(table[FILTER_SLOT_MONO], 0);
  EXPECT_EQ(-1, Filter_GetSlotShader(FILTER_SLOT_MONO, "Missing.pso"));
  // One archive file, and one of the precompiled channel mixes (all four channels from the source).
  const int mixSlot = FILTER_SLOT_RGBA_MIX_PRECOMPILED + (((0 * 4 + 1) * 4 + 2) * 4 + 3) * 2;
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_MONO, 1, 2));
  ASSERT_EQ(0, BlendGraphToGraph(s, b, d, 255, BLEND_KIND_RGBA_MIX, 0, 1, 2, 3));
  for (int slot : {int(FILTER_SLOT_MONO), mixSlot}) {
    SCOPED_TRACE(slot);
    const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(table[slot], 0);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(GRAPHICS_SHADER_PIXEL, record->Kind);
    ASSERT_NE(nullptr, record->PF);
    EXPECT_NE(nullptr, record->PF->Object);
  }
  const int mono = table[FILTER_SLOT_MONO];
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_MONO, 1, 2));
  EXPECT_EQ(mono, table[FILTER_SLOT_MONO]);
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_INVERT));
  EXPECT_GE(table[FILTER_SLOT_INVERT], 0);
  Handle_DeleteAll(HANDLE_TYPE_SHADER, nullptr);
  for (int slot = 0; slot < FILTER_SHADER_TABLE_SLOTS; ++slot) {
    if (slot != FILTER_SLOT_LEVEL_LOOKUP_GRAPH && slot != FILTER_SLOT_LEVEL_LOOKUP_GAMMA) {
      EXPECT_EQ(-1, table[slot]) << slot;
    }
  }
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_INVERT));
  EXPECT_GE(table[FILTER_SLOT_INVERT], 0);
  EXPECT_EQ(-1, table[FILTER_SLOT_MONO]);
  EXPECT_EQ(-1, table[mixSlot]);
}
