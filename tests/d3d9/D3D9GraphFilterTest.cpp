// Filters and blends on Direct3D 9: every kind drawn by its shader-model-3 pixel shader against the
// CPU implementation of the same kind on the same Graphs (the CPU path is taken with the shaders
// switched off, so it reads and writes the same textures), the scale kinds against a reference
// written here; the kinds this back end does not have are refused; the draw settings and user-shader
// bindings a filter changes are back afterwards.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "FilterReference.h"
#include "FrontEndTest.h"
#include "QnBaseImage.h"
#include "QnGraphFilter.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShader.h"

using namespace frontendtest;
using filterref::Picture;

namespace {

class D3D9Filter : public FrontEnd {
 protected:
  void SetUp() override {
    // The alpha tables, as the library's start-up makes them.
    if (BaseImageState.initialized == 0) BaseImage_Initialize();
    FrontEnd::SetUp();
  }

  // A Graph of the picture: a texture, or a drawable Graph filled by the image transfer.
  int Make(const Picture &p, bool drawable = false) {
    BASEIMAGE image;
    EXPECT_EQ(0, CreateARGB8BaseImage(p.w, p.h, &image));
    for (int y = 0; y < p.h; ++y) {
      uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
      for (int x = 0; x < p.w; ++x) row[x] = p.at(x, y);
    }
    int graph;
    if (drawable) {
      graph = CreateDrawableGraph(p.w, p.h, 1);
      EXPECT_EQ(0, Graphics_BltBmpOrBaseImageToGraph3(0, 0, p.w, p.h, 0, 0, graph, &image, nullptr, 0, 0, 0, 0));
    } else {
      graph = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
    }
    FreeBaseImage(&image);
    EXPECT_GE(graph, 0);
    graphs.push_back(graph);
    return graph;
  }

  // A Graph's pixels from its texture, as 0xAARRGGBB.
  static Picture Read(int graph) {
    FlushPendingDraws();
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    Picture out;
    if (record == nullptr) {
      ADD_FAILURE() << "no Graph";
      return out;
    }
    const GRAPH_DRAW_TILE &tile = record->DrawTiles[0];
    int w = 0, h = 0;
    const std::vector<Rgba> texels = ReadGraphTexture(graph, &w, &h);
    out = Picture(record->Width, record->Height);
    if (texels.empty()) {
      ADD_FAILURE() << "texture not read";
      return out;
    }
    for (int y = 0; y < record->Height; ++y)
      for (int x = 0; x < record->Width; ++x) {
        const Rgba &c = texels[size_t(tile.TexY + y) * w + tile.TexX + x];
        out.at(x, y) = filterref::Argb(c.a, c.r, c.g, c.b);
      }
    return out;
  }

  static int Differences(const Picture &got, const Picture &want, int tolerance, const std::string &what) {
    std::string where;
    const int bad = filterref::Differences(got, want, tolerance, &where);
    if (bad > 0) ADD_FAILURE() << what << ": " << bad << " pixels differ," << where;
    return bad;
  }

  // The call on the CPU path and on Direct3D 9, each on fresh Graphs of the same pictures; the
  // destinations (and the sources, which in-place calls change) compared. The CPU path reads its
  // Graphs through the draw-screen lock, which this back end gives render targets only: its Graphs
  // are drawable; the shader path reads textures too.
  struct CASE {
    std::string What;
    std::function<int(int source, int second, int dest)> Call;
    int Tolerance;
  };
  void BothPaths(const CASE &c, const Picture &source, const Picture &second, const Picture &dest, bool drawable) {
    SCOPED_TRACE(c.What);
    Picture results[2][2];
    for (int shaders = 0; shaders < 2; ++shaders) {
      const int s = Make(source, shaders == 0), b = Make(second, shaders == 0), d = Make(dest, drawable || shaders == 0);
      GraphicsSystem.ShadersAvailable = shaders;
      const int result = c.Call(s, b, d);
      GraphicsSystem.ShadersAvailable = 1;
      ASSERT_EQ(0, result) << (shaders ? "Direct3D 9" : "CPU");
      results[shaders][0] = Read(d);
      results[shaders][1] = Read(s);
    }
    EXPECT_EQ(0, Differences(results[1][0], results[0][0], c.Tolerance, c.What + " destination"));
    EXPECT_EQ(0, Differences(results[1][1], results[0][1], c.Tolerance, c.What + " source"));
  }
};

const int W = 45, H = 29;

}  // namespace

TEST_F(D3D9Filter, ColorKindsMatchTheCpuPath) {
  ASSERT_TRUE(OnThisBackEnd());
  Picture gradient(97, 2);
  for (int x = 0; x < gradient.w; ++x)
    for (int y = 0; y < gradient.h; ++y) gradient.at(x, y) = filterref::Argb(255 - x, x * 2, 255 - x * 2, (x * 7) & 0xFF);
  const int map = Make(gradient, true);
  const uint32_t red = MakeColorCode(200, 30, 10), teal = MakeColorCode(10, 180, 170);
  std::vector<CASE> cases = {
      {"mono", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_MONO, 40, -300); }, 0},
      {"mono in place", [](int s, int, int) { return FilterGraph(s, FILTER_KIND_MONO, -255, 100); }, 0},
      {"premultiplied alpha", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_PREMULTIPLIED_ALPHA); }, 0},
      {"interpolated alpha", [](int s, int, int) { return FilterGraph(s, FILTER_KIND_INTERPOLATED_ALPHA); }, 0},
  };
  for (int pma = 0; pma < 2; ++pma) {
    const std::string tag = pma ? " pma" : "";
    const int shift = pma ? FILTER_KIND_BRIGHT_CLIP_PMA - FILTER_KIND_BRIGHT_CLIP : 0;
    for (int comparison : {2, 5}) {
      for (int fill : {0, 1}) {
        cases.push_back({"bright clip " + std::to_string(comparison) + " " + std::to_string(fill) + tag,
                         [=](int s, int, int d) {
                           return FilterGraphToGraph(s, d, FILTER_KIND_BRIGHT_CLIP + shift, comparison, 120, fill, red, 170);
                         },
                         0});
      }
    }
    for (auto [lo, hi] : {std::pair{0, 255}, {30, 200}, {200, 30}}) {
      cases.push_back({"brightness scale" + tag,
                       [=](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_BRIGHTNESS_SCALE + shift, lo, hi); }, 0});
    }
    for (auto [type, hue, sat, bright] : {std::tuple{0, 90, 0, 0}, {1, 200, 100, -50}, {0, -60, -200, 120}}) {
      cases.push_back({"hsb" + tag, [=](int s, int, int d) {
                         return FilterGraphToGraph(s, d, FILTER_KIND_HSB + shift, type, hue, sat, bright);
                       },
                       0});
    }
    cases.push_back({"invert in place" + tag, [=](int s, int, int) { return FilterGraph(s, FILTER_KIND_INVERT + shift); }, 0});
    for (auto [i0, i1, gamma, o0, o1] : {std::tuple{0, 255, 100, 0, 255}, {20, 230, 150, 10, 240}}) {
      cases.push_back({"level" + tag, [=](int s, int, int d) {
                         return FilterGraphToGraph(s, d, FILTER_KIND_LEVEL + shift, i0, i1, gamma, o0, o1);
                       },
                       0});
    }
    cases.push_back({"two colour" + tag, [=](int s, int, int d) {
                       return FilterGraphToGraph(s, d, FILTER_KIND_TWO_COLOR + shift, 128, red, 90, teal, 255);
                     },
                     0});
    for (int reverse : {0, 1}) {
      cases.push_back({"gradient map" + tag, [=](int s, int, int d) {
                         return FilterGraphToGraph(s, d, FILTER_KIND_GRADIENT_MAP + shift, map, reverse);
                       },
                       0});
    }
    cases.push_back({"replacement" + tag, [=](int s, int, int d) {
                       return FilterGraphToGraph(s, d, FILTER_KIND_REPLACEMENT + shift, 10, 20, 30, 200, 250, 5, 9, 77);
                     },
                     0});
  }
  unsigned seed = 10;
  for (const CASE &c : cases) {
    Picture source = filterref::Random(W, H, seed++);
    // Pixels the replacement finds, straight and premultiplied.
    for (int i = 0; i < W * H; i += 9) source.px[size_t(i)] = filterref::Argb(200, 10, 20, 30);
    for (int i = 4; i < W * H; i += 9) source.px[size_t(i)] = filterref::Argb(200, 7, 15, 23);
    const Picture dest = filterref::Random(W, H, seed++);
    BothPaths(c, source, Picture(1, 1, 0), dest, c.What.find("clip") != std::string::npos || seed % 4 == 0);
  }
}

TEST_F(D3D9Filter, BlurDownScaleAndYuvMatchTheCpuPath) {
  ASSERT_TRUE(OnThisBackEnd());
  const std::vector<CASE> cases = {
      // The shader averages in floats and rounds; the CPU truncates 16.16 sums.
      {"gauss 8 in place", [](int s, int, int) { return FilterGraph(s, FILTER_KIND_GAUSS, 8, 100); }, 2},
      {"gauss 16", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 16, 400); }, 2},
      {"gauss 32 of a rectangle elsewhere", [](int s, int, int d) {
         return FilterGraphRectToGraph(s, d, 6, 4, 36, 25, 9, 2, FILTER_KIND_GAUSS, 32, 2000);
       },
       2},
      {"down-scale 2", [](int s, int, int d) { return FilterGraphRectToGraph(s, d, 3, 1, W, H, 2, 4, FILTER_KIND_DOWN_SCALE, 2); }, 1},
      {"down-scale 4", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_DOWN_SCALE, 4); }, 1},
      {"down-scale 8 into itself", [](int s, int, int) {
         return FilterGraphRectToGraph(s, s, 0, 0, 40, 24, 0, 0, FILTER_KIND_DOWN_SCALE, 8);
       },
       1},
  };
  unsigned seed = 500;
  for (const CASE &c : cases) {
    BothPaths(c, filterref::Random(W, H, seed), Picture(1, 1, 0), filterref::Random(W, H, seed + 1), seed % 4 == 0);
    seed += 2;
  }
  // YUV: the UV Graph as the second picture, in each layout, with and without the alpha half.
  const int w = 24, h = 16;
  for (auto [uw, uh] : {std::pair{w, h}, {w / 2, h / 2}, {w / 4, h}}) {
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
  // Packed YUV has no CPU form: the source carries Y in blue, U in green, V in red.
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

TEST_F(D3D9Filter, BlendKindsMatchTheCpuPath) {
  ASSERT_TRUE(OnThisBackEnd());
  unsigned seed = 900;
  for (int kind = 0; kind < BLEND_KIND_COUNT; ++kind) {
    if (kind == BLEND_KIND_RGBA_MIX || kind == BLEND_KIND_RGBA_MIX_PMA) continue;
    // Soft light raises to a power in floats on both paths.
    const int tolerance = kind == BLEND_KIND_SOFT_LIGHT || kind == BLEND_KIND_SOFT_LIGHT + 17 ? 2 : 0;
    const int ratio = kind % 3 == 0 ? 77 : 255;
    const CASE c = {"blend " + std::to_string(kind) + " " + std::to_string(ratio), [=](int s, int b, int d) {
                      return BlendGraphRectToGraph(s, 0, 0, W, H, b, 6, 9, d, 0, 0, ratio, kind);
                    },
                    tolerance};
    BothPaths(c, filterref::Random(W, H, seed), filterref::Random(W + 10, H + 12, seed + 1),
              filterref::Random(W, H, seed + 2), kind % 2 == 0);
    seed += 3;
  }
  // Every choice rule of the channel mix: precompiled, swapped, grey, colour, general.
  const int selectors[][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {6, 4, 5, 7}, {0, 0, 0, 7}, {4, 4, 4, 3},
                              {0, 1, 2, 6}, {4, 5, 6, 1}, {9, 1, 15, 6}, {2, 5, 0, 7}};
  for (const auto &sel : selectors) {
    const int kind = sel[0] % 2 == 0 ? BLEND_KIND_RGBA_MIX : BLEND_KIND_RGBA_MIX_PMA;
    const CASE c = {"mix " + std::to_string(sel[0]) + std::to_string(sel[1]) + std::to_string(sel[2]) + std::to_string(sel[3]),
                    [=](int s, int b, int d) {
                      return BlendGraphRectToGraph(s, 0, 0, W, H, b, 3, 5, d, 0, 0, 100, kind, sel[0], sel[1], sel[2], sel[3]);
                    },
                    0};
    BothPaths(c, filterref::Random(W, H, seed), filterref::Random(W + 7, H + 9, seed + 1), filterref::Random(W, H, seed + 2), true);
    seed += 3;
  }
}

TEST_F(D3D9Filter, ScalingMatchesTheReference) {
  ASSERT_TRUE(OnThisBackEnd());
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

TEST_F(D3D9Filter, DrawSettingsAndUserBindingsAreBackAfterwards) {
  ASSERT_TRUE(OnThisBackEnd());
  const int s = Make(filterref::Random(W, H, 5)), b = Make(filterref::Random(W, H, 6)), d = Make(Picture(W, H, 0), true);
  const int bound0 = Make(Picture(4, 4, 0xFF00FF00)), bound1 = Make(Picture(4, 4, 0xFFFF0000));
  ASSERT_EQ(0, SetCurrentBlendMode(BLEND_MODE_ALPHA, 130));
  ASSERT_EQ(0, SetDrawAlphaTestMode(5, 40));
  ASSERT_EQ(0, SetDrawSamplingMode(0));
  ASSERT_EQ(0, BindShaderTexture(0, bound0));
  ASSERT_EQ(0, BindShaderTexture(1, bound1));
  const GRAPHICS_DRAW_SETTINGS before = GraphicsSystem.DrawSettings;
  ASSERT_EQ(0, BlendGraphRectToGraph(s, 0, 0, W, H, b, 0, 0, d, 0, 0, 255, BLEND_KIND_MULTIPLE));
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_LEVEL, 10, 240, 120, 0, 255));
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_GAUSS, 16, 300));
  const GRAPHICS_DRAW_SETTINGS &after = GraphicsSystem.DrawSettings;
  EXPECT_EQ(after.BlendMode, before.BlendMode);
  EXPECT_EQ(after.BlendParam, before.BlendParam);
  EXPECT_EQ(after.AlphaTestMode, before.AlphaTestMode);
  EXPECT_EQ(after.AlphaTestRef, before.AlphaTestRef);
  EXPECT_EQ(after.DrawMode, before.DrawMode);
  EXPECT_EQ(after.FogEnable, before.FogEnable);
  EXPECT_EQ(after.ShaderTextures[0], bound0);
  EXPECT_EQ(after.ShaderTextures[1], bound1);
  EXPECT_EQ(after.UserPixelShader, before.UserPixelShader);
  BindShaderTexture(0, -1);
  BindShaderTexture(1, -1);
  // The screen is the draw target again: a box drawn now lands on it.
  SetCurrentBlendMode(BLEND_MODE_NONE, 255);
  Clear(0, 0, 0, 255);
  Draw2DRectFilled(10, 10, 20, 20, MakeColorCode(255, 255, 255));
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen[size_t(15) * kScreenWidth + 15].g, 255);
}

TEST_F(D3D9Filter, KindsThisBackEndDoesNotHaveAreRefused) {
  ASSERT_TRUE(OnThisBackEnd());
  const int s = Make(filterref::Random(W, H, 8)), d = Make(Picture(W, H, 0x11223344), true);
  EXPECT_EQ(-1, FilterGraphToGraph(s, d, FILTER_KIND_FLOAT_COLOR_SCALE, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(-1, FilterGraphToGraph(s, d, FILTER_KIND_SSAO, s, 1.0, 1.0, 1.0, 1.0, 0, 1.0));
  // Nothing was drawn.
  const Picture after = Read(d);
  EXPECT_EQ(0, Differences(after, Picture(W, H, 0x11223344), 0, "refused kinds"));
}
