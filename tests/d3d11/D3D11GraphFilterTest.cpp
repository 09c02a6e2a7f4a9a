// Filters and blends on Direct3D 11: every kind drawn by its pixel shader against the CPU
// implementation of the same kind on the same Graphs (the CPU path is taken with the shaders
// switched off, so it reads and writes the same textures), pixel for pixel where the shader computes
// in bytes and within a stated tolerance where it filters in floats; the kinds without a CPU form
// against the reference model; and the pass machinery: work Graphs, a source that is not alone at
// its texture's origin, a destination that is not drawn into, the draw screen, failed shader
// creation, and shader handles deleted under the table.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "D3D11FrontEnd.h"
#include "FilterReference.h"
#include "QnBaseImage.h"
#include "QnGraphFilter.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsShader.h"
#include "QnHandle.h"

using namespace d3d11test;
using filterref::Picture;

namespace {

class D3D11Filter : public FrontEnd {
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
    const std::vector<Rgba> texels = ReadTexture(Graphics_D3D11_TileObjects(tile.Tile)->Texture, &w, &h);
    out = Picture(record->Width, record->Height);
    for (int y = 0; y < record->Height; ++y)
      for (int x = 0; x < record->Width; ++x) {
        const Rgba &c = texels[size_t(tile.TexY + y) * w + tile.TexX + x];
        out.at(x, y) = filterref::Argb(c.a, c.r, c.g, c.b);
      }
    return out;
  }

  // got from Direct3D 11, want from the CPU path or the reference.
  static int Differences(const Picture &got, const Picture &want, int tolerance, const std::string &what) {
    std::string where;
    const int bad = filterref::Differences(got, want, tolerance, &where);
    if (bad > 0) ADD_FAILURE() << what << ": " << bad << " pixels differ," << where;
    return bad;
  }

  // The call on the CPU path and on Direct3D 11, each on fresh Graphs of the same pictures; the
  // destinations (and the sources, which in-place calls change) compared.
  struct CASE {
    std::string What;
    std::function<int(int source, int second, int dest)> Call;
    int Tolerance;
  };
  void BothPaths(const CASE &c, const Picture &source, const Picture &second, const Picture &dest, bool drawable) {
    SCOPED_TRACE(c.What);
    Picture results[2][2];
    for (int shaders = 0; shaders < 2; ++shaders) {
      const int s = Make(source), b = Make(second), d = Make(dest, drawable);
      GraphicsSystem.ShadersAvailable = shaders;
      const int result = c.Call(s, b, d);
      GraphicsSystem.ShadersAvailable = 1;
      ASSERT_EQ(0, result) << (shaders ? "Direct3D 11" : "CPU");
      results[shaders][0] = Read(d);
      results[shaders][1] = Read(s);
    }
    EXPECT_EQ(0, Differences(results[1][0], results[0][0], c.Tolerance, c.What + " destination"));
    EXPECT_EQ(0, Differences(results[1][1], results[0][1], c.Tolerance, c.What + " source"));
  }
};

const int W = 45, H = 29;

}  // namespace

TEST_F(D3D11Filter, ColorKindsMatchTheCpuPath) {
  const Picture gradient = [] {
    Picture p(97, 2);
    for (int x = 0; x < p.w; ++x)
      for (int y = 0; y < p.h; ++y) p.at(x, y) = filterref::Argb(255 - x, x * 2, 255 - x * 2, (x * 7) & 0xFF);
    return p;
  }();
  const int map = Make(gradient);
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
        cases.push_back({"bright clip in place " + std::to_string(comparison) + " " + std::to_string(fill) + tag,
                         [=](int s, int, int) {
                           return FilterGraph(s, FILTER_KIND_BRIGHT_CLIP + shift, comparison, 90, fill, teal, 255);
                         },
                         0});
      }
    }
    for (auto [lo, hi] : {std::pair{0, 255}, {30, 200}, {200, 30}, {0, 252}}) {
      cases.push_back({"brightness scale" + tag,
                       [=](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_BRIGHTNESS_SCALE + shift, lo, hi); }, 0});
    }
    for (auto [type, hue, sat, bright] : {std::tuple{0, 90, 0, 0}, {1, 200, 100, -50}, {0, -60, -200, 120}, {1, 30, 255, 255}}) {
      cases.push_back({"hsb" + tag, [=](int s, int, int d) {
                         return FilterGraphToGraph(s, d, FILTER_KIND_HSB + shift, type, hue, sat, bright);
                       },
                       0});
    }
    cases.push_back({"invert" + tag, [=](int s, int, int) { return FilterGraph(s, FILTER_KIND_INVERT + shift); }, 0});
    for (auto [i0, i1, gamma, o0, o1] : {std::tuple{0, 255, 100, 0, 255}, {20, 230, 150, 10, 240}, {100, 100, 100, 0, 255}}) {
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
    BothPaths(c, source, Picture(1, 1, 0), dest, false);
    BothPaths(CASE{c.What + " into a drawable Graph", c.Call, c.Tolerance}, source, Picture(1, 1, 0), dest, true);
  }
}

TEST_F(D3D11Filter, BlurDownScaleAndYuvMatchTheCpuPath) {
  const std::vector<CASE> cases = {
      // The shader averages in floats and rounds; the CPU truncates 16.16 sums.
      {"gauss 8", [](int s, int, int) { return FilterGraph(s, FILTER_KIND_GAUSS, 8, 100); }, 2},
      {"gauss 16", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 16, 400); }, 2},
      {"gauss 32 to a point", [](int s, int, int d) {
         return FilterGraphRectToGraph(s, d, 0, 0, W, H, 0, 0, FILTER_KIND_GAUSS, 32, 2000);
       },
       2},
      {"gauss of a rectangle elsewhere", [](int s, int, int d) {
         return FilterGraphRectToGraph(s, d, 6, 4, 36, 25, 9, 2, FILTER_KIND_GAUSS, 16, 250);
       },
       2},
      {"gauss strength 0", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 16, 0); }, 0},
      {"down-scale 2", [](int s, int, int d) { return FilterGraphRectToGraph(s, d, 3, 1, W, H, 2, 4, FILTER_KIND_DOWN_SCALE, 2); }, 1},
      {"down-scale 4", [](int s, int, int d) { return FilterGraphToGraph(s, d, FILTER_KIND_DOWN_SCALE, 4); }, 1},
      {"down-scale 8 into itself", [](int s, int, int) {
         return FilterGraphRectToGraph(s, s, 0, 0, 40, 24, 0, 0, FILTER_KIND_DOWN_SCALE, 8);
       },
       1},
  };
  unsigned seed = 500;
  for (const CASE &c : cases) {
    BothPaths(c, filterref::Random(W, H, seed), Picture(1, 1, 0), filterref::Random(W, H, seed + 1), false);
    BothPaths(CASE{c.What + " into a drawable Graph", c.Call, c.Tolerance}, filterref::Random(W, H, seed),
              Picture(1, 1, 0), filterref::Random(W, H, seed + 1), true);
    seed += 2;
  }
  // YUV: the UV Graph as the second picture, in each layout.
  const int w = 24, h = 16;
  for (auto [uw, uh] : {std::pair{w, h}, {w / 2, h / 2}, {w / 2, h}, {w, h / 2}, {w / 4, h}}) {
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

TEST_F(D3D11Filter, BlendKindsMatchTheCpuPath) {
  unsigned seed = 900;
  for (int kind = 0; kind < 34; ++kind) {
    if (kind == BLEND_KIND_RGBA_MIX || kind == BLEND_KIND_RGBA_MIX_PMA) continue;
    const int tolerance = kind == BLEND_KIND_SOFT_LIGHT || kind == BLEND_KIND_SOFT_LIGHT + 17 ? 2 : 0;
    for (int ratio : {77, 255}) {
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
  const int selectors[][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {6, 4, 5, 7}, {0, 0, 0, 7}, {4, 4, 4, 3}, {1, 1, 1, 6},
                              {0, 1, 2, 6}, {4, 5, 6, 1}, {3, 3, 3, 7}, {9, 1, 15, 6}, {2, 5, 0, 7}};
  for (const auto &sel : selectors) {
    for (int kind : {BLEND_KIND_RGBA_MIX, BLEND_KIND_RGBA_MIX_PMA}) {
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

// The kinds without a CPU form against the reference model.
TEST_F(D3D11Filter, HardwareOnlyKindsMatchTheReference) {
  const Picture source = filterref::Random(W, H, 77);
  const int s = Make(source);
  // Float colour scale: colour x A + B, in floats.
  const int d = Make(Picture(W, H, 0), true);
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_FLOAT_COLOR_SCALE, 0.5, 1.5, -1.0, 1.0, 0.25, -0.1, 1.0, 0.0));
  const Picture scaled = filterref::Map(source, [](uint32_t c) {
    auto f = [](int v, double a, double b) { return filterref::Clamp255(int(std::lround((v / 255.0 * a + b) * 255.0))); };
    return filterref::Argb(f(filterref::A(c), 1.0, 0.0), f(filterref::R(c), 0.5, 0.25), f(filterref::G(c), 1.5, -0.1),
                           f(filterref::B(c), -1.0, 1.0));
  });
  EXPECT_EQ(0, Differences(Read(d), scaled, 1, "float colour scale"));
  // YUV without a UV Graph: the source carries Y in blue, U in green, V in red.
  const int y = Make(Picture(W, H, 0), true);
  ASSERT_EQ(0, FilterGraphToGraph(s, y, FILTER_KIND_Y2UV2_TO_RGB));
  Picture uv(W, H);
  for (int j = 0; j < H; ++j)
    for (int i = 0; i < W; ++i) {
      const uint32_t c = source.at(i, j);
      uv.at(i, j) = filterref::Argb(255, 0, filterref::R(c), filterref::G(c));
    }
  EXPECT_EQ(0, Differences(Read(y), filterref::YuvToRgb(source, uv, false), 0, "yuv packed"));
}

TEST_F(D3D11Filter, ScalingMatchesTheReference) {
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

TEST_F(D3D11Filter, PassMachinery) {
  // A source cut from a larger picture starts inside its texture: copied first, then filtered.
  const Picture big = filterref::Random(64, 48, 3);
  const CASE partial = {"partial source", [](int s, int, int d) {
                          const int part = CreatePartialGraph(5, 3, 40, 30, s);
                          const int result = FilterGraphToGraph(part, d, FILTER_KIND_GAUSS, 16, 300);
                          DeleteAnyHandle(part);
                          return result;
                        },
                        2};
  BothPaths(partial, big, Picture(1, 1, 0), Picture(40, 30, 0), true);
  // The draw screen as the destination.
  Picture screens[2];
  const Picture source = filterref::Random(W, H, 4, true);
  for (int shaders = 0; shaders < 2; ++shaders) {
    Clear(9, 9, 9, 255);
    const int s = Make(source);
    GraphicsSystem.ShadersAvailable = shaders;
    ASSERT_EQ(0, FilterGraphRectToGraph(s, -2, 0, 0, W, H, 17, 11, FILTER_KIND_INVERT));
    GraphicsSystem.ShadersAvailable = 1;
    const std::vector<Rgba> pixels = Screen();
    screens[shaders] = Picture(kScreenWidth, kScreenHeight);
    for (size_t i = 0; i < pixels.size(); ++i) screens[shaders].px[i] = filterref::Argb(255, pixels[i].r, pixels[i].g, pixels[i].b);
  }
  EXPECT_EQ(0, Differences(screens[1], screens[0], 0, "draw screen"));
  // The SSAO depth must be a Graph with its own depth buffer.
  const int colour = Make(source), flat = Make(source);
  EXPECT_EQ(-1, FilterGraph(colour, FILTER_KIND_SSAO, flat, 1.0, 0.01, 1.0, 1.0, 0, 1.0));
}

TEST_F(D3D11Filter, AmbientOcclusionOfAFlatDepthLeavesTheImage) {
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamDrawable(&param, 32, 1);
  param.UseDepthBuffer = 1;
  param.DepthBits = 24;  // a 16-bit depth has no view to be sampled through
  const int scene = CreateEmptyGraphWithParam(&param, 64, 48, 0, 0, 0, 0, 0);
  ASSERT_GE(scene, 0);
  graphs.push_back(scene);
  const Picture picture = filterref::Random(64, 48, 5, true);
  BASEIMAGE image;
  ASSERT_EQ(0, CreateARGB8BaseImage(64, 48, &image));
  std::memcpy(image.pixels, picture.px.data(), picture.px.size() * 4);
  ASSERT_EQ(0, Graphics_BltBmpOrBaseImageToGraph3(0, 0, 64, 48, 0, 0, scene, &image, nullptr, 0, 0, 0, 0));
  FreeBaseImage(&image);
  const int dest = Make(Picture(64, 48, 0), true);
  ASSERT_EQ(0, FilterGraphToGraph(scene, dest, FILTER_KIND_SSAO, scene, 0.5, 0.02, 1.0, 1.0, 0, 1.0));
  EXPECT_EQ(0, Differences(Read(dest), picture, 2, "flat depth"));
}

TEST_F(D3D11Filter, ShaderSlotsAreMadeOnFirstUseAndForgottenWithTheirHandles) {
  int32_t *table = Filter_ShaderTable();
  const int s = Make(filterref::Random(8, 8, 6));
  // A file the archive does not hold fails each time it is asked for.
  EXPECT_EQ(-1, Filter_GetSlotShader(FILTER_SLOT_MONO, "Missing.pso"));
  EXPECT_LT(table[FILTER_SLOT_MONO], 0);
  EXPECT_EQ(-1, Filter_GetSlotShader(FILTER_SLOT_MONO, "Missing.pso"));
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_MONO, 1, 2));
  const int mono = table[FILTER_SLOT_MONO];
  EXPECT_GE(mono, 0);
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_INVERT));
  EXPECT_GE(table[FILTER_SLOT_INVERT], 0);
  // Deleting the handles leaves -1 behind; the next filter makes only its own shader again.
  Handle_DeleteAll(HANDLE_TYPE_SHADER, nullptr);
  for (int slot = 0; slot < FILTER_SHADER_TABLE_SLOTS; ++slot) {
    if (slot != FILTER_SLOT_LEVEL_LOOKUP_GRAPH && slot != FILTER_SLOT_LEVEL_LOOKUP_GAMMA) {
      EXPECT_EQ(-1, table[slot]) << slot;
    }
  }
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_INVERT));
  EXPECT_GE(table[FILTER_SLOT_INVERT], 0);
  EXPECT_EQ(-1, table[FILTER_SLOT_MONO]);
}

namespace {

// A ShadowMap as the shadow-map module answers for it: here the texture of a drawable Graph under a
// handle that is no Graph, with the float flag the test asks for.
constexpr int kShadowMap = 0x7F000123;
int ShadowMapGraph = -1, ShadowMapFloat = 0;
int QueryShadowMap(int handle, FILTER_SHADOWMAP_INFO *out) {
  GRAPH_HANDLE_DATA *record = handle == kShadowMap ? Graphics_Graph_GetData(ShadowMapGraph, 0) : nullptr;
  if (record == nullptr) return -1;
  ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(record->DrawTiles[0].Tile);
  *out = FILTER_SHADOWMAP_INFO{record->Width, record->Height, ShadowMapFloat, t->Texture, t->View, t->TargetViews[0]};
  return 0;
}

}  // namespace

// The shadow-map blur (a Gaussian over 8 pixels of the map in place) and single-pass filters into and
// out of a ShadowMap, against the CPU path on Graphs of the same pictures.
TEST_F(D3D11Filter, ShadowMapsAreFilteredLikeGraphs) {
  const int w = 64, h = 32;  // the map's texture is its own size
  struct SHADOW_CASE {
    std::string What;
    int Float;
    std::function<int(int map, int other)> Call;
    bool MapIsSource;  // else the map is the destination of the other Graph's filter
    int Tolerance;
  };
  const std::vector<SHADOW_CASE> cases = {
      {"blur in place", 0, [](int map, int) { return FilterGraph(map, FILTER_KIND_GAUSS, 8, 300); }, true, 2},
      {"blur in place through float work Graphs", 1,
       [](int map, int) { return FilterGraph(map, FILTER_KIND_GAUSS, 8, 120); }, true, 2},
      {"invert in place", 0, [](int map, int) { return FilterGraph(map, FILTER_KIND_INVERT); }, true, 0},
      {"mono out of the map", 0, [](int map, int other) { return FilterGraphToGraph(map, other, FILTER_KIND_MONO, 30, 60); },
       true, 0},
      {"invert into the map", 0, [](int map, int other) {
         return FilterGraphRectToGraph(other, map, 0, 0, 40, 20, 5, 7, FILTER_KIND_INVERT);
       },
       false, 0},
  };
  Filter_SetShadowMapQuery(QueryShadowMap);
  unsigned seed = 1200;
  for (const SHADOW_CASE &c : cases) {
    SCOPED_TRACE(c.What);
    const Picture map = filterref::Random(w, h, seed++), other = filterref::Random(w, h, seed++);
    // Direct3D 11 with the map; the CPU path with a Graph in its place.
    ShadowMapGraph = Make(map, true);
    ShadowMapFloat = c.Float;
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(ShadowMapGraph, 0);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(w, record->DrawTiles[0].Tile->TextureWidth);
    ASSERT_EQ(h, record->DrawTiles[0].Tile->TextureHeight);
    const int gpuOther = Make(other, true);
    ASSERT_EQ(0, c.Call(kShadowMap, gpuOther));
    const int cpuMap = Make(map, true), cpuOther = Make(other, true);
    GraphicsSystem.ShadersAvailable = 0;
    const int cpuResult = c.Call(cpuMap, cpuOther);
    GraphicsSystem.ShadersAvailable = 1;
    ASSERT_EQ(0, cpuResult);
    EXPECT_EQ(0, Differences(Read(ShadowMapGraph), Read(cpuMap), c.Tolerance, c.What + " map"));
    EXPECT_EQ(0, Differences(Read(gpuOther), Read(cpuOther), c.Tolerance, c.What + " other"));
  }
  // Without the shadow-map module's answer the handle is nothing.
  Filter_SetShadowMapQuery(nullptr);
  EXPECT_EQ(-1, FilterGraph(kShadowMap, FILTER_KIND_GAUSS, 8, 300));
  ShadowMapGraph = -1;
}

namespace {

// The Direct3D 11 table with a shader creation that always fails.
int FailingCreateShader(const char *) { return -1; }
int FailingPrecompiled(int) { return -1; }

class D3D11FilterWithoutShaders : public D3D11Filter {
 protected:
  void SetUp() override {
    functions = FilterD3D11Functions;
    functions.CreateShader = FailingCreateShader;
    functions.CreatePrecompiledRGBAMix = FailingPrecompiled;
    ASSERT_EQ(0, Filter_Hardware_SetBackEnd(2, &functions));
    D3D11Filter::SetUp();
  }
  void TearDown() override {
    D3D11Filter::TearDown();
    Filter_Hardware_SetBackEnd(2, nullptr);
  }
  FILTER_HARDWARE_FUNCTIONS functions;
};

}  // namespace

TEST_F(D3D11FilterWithoutShaders, AFilterWhoseShaderCannotBeMadeFailsAndDrawsNothing) {
  const Picture source = filterref::Random(W, H, 8), dest = filterref::Random(W, H, 9);
  const int s = Make(source), d = Make(dest, true), b = Make(source);
  EXPECT_EQ(-1, FilterGraphToGraph(s, d, FILTER_KIND_MONO, 0, 0));
  EXPECT_EQ(-1, FilterGraph(d, FILTER_KIND_GAUSS, 16, 100));
  EXPECT_EQ(-1, BlendGraphToGraph(s, b, d, 255, BLEND_KIND_RGBA_MIX, 0, 1, 2, 3));
  EXPECT_EQ(-1, BlendGraphToGraph(s, b, d, 255, BLEND_KIND_RGBA_MIX, 9, 1, 2, 3));
  EXPECT_EQ(0, Differences(Read(d), dest, 0, "untouched"));
  EXPECT_EQ(0, Differences(Read(s), source, 0, "untouched"));
}
