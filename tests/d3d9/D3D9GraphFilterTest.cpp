// Filters on Direct3D 9 beyond the shared bodies (FilterShaderTest.cpp): the draw settings and
// user-shader bindings a filter changes are back afterwards; the kinds this back end does not have
// are refused (a refusal, not a success that draws nothing); the hue shift runs in two passes through
// an 8-bit work picture of hue, saturation and lightness, against the reference of those two passes;
// the blur's first pass repeats its last row down to the bottom of its work texture, which its
// second pass reads. What reaches the device at each pass's draw (read from it by the call log): the
// blur's registers, the quad's vertices and their format, and each kind's sampling. A precompiled
// channel mix that cannot be made is logged as the mix's failure and tried again on the next call.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "D3D9Intercept.h"
#include "FilterShaderTest.h"
#include "LogFile.h"
#include "QnGraphicsD3D9.h"
#include "QnGraphFilter.h"
#include "QnColorCode.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShader.h"
#include "QnHandle.h"

using namespace frontendtest;
using namespace filtertest;

class D3D9Filter : public FilterShaders {};

TEST_F(D3D9Filter, DrawSettingsAndUserBindingsAreBackAfterwards) {
  const int s = Make(filterref::Random(W, H, 5)), b = Make(filterref::Random(W, H, 6)), d = Make(Picture(W, H, 0), true);
  const int bound0 = Make(Picture(4, 4, 0xFF00FF00)), bound1 = Make(Picture(4, 4, 0xFFFF0000));
  ASSERT_EQ(0, SetCurrentBlendMode(BLEND_MODE_ALPHA, 130));
  ASSERT_EQ(0, SetDrawAlphaTestMode(5, 40));
  ASSERT_EQ(0, SetDrawSamplingMode(0));
  ASSERT_EQ(0, BindShaderTexture(0, bound0));
  ASSERT_EQ(0, BindShaderTexture(1, bound1));
  const GRAPHICS_DRAW_SETTINGS before = g_GraphicsSystem.DrawSettings;
  ASSERT_EQ(0, BlendGraphRectToGraph(s, 0, 0, W, H, b, 0, 0, d, 0, 0, 255, BLEND_KIND_MULTIPLE));
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_LEVEL, 10, 240, 120, 0, 255));
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_GAUSS, 16, 300));
  const GRAPHICS_DRAW_SETTINGS &after = g_GraphicsSystem.DrawSettings;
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
  const int s = Make(filterref::Random(W, H, 8)), d = Make(Picture(W, H, 0x11223344), true);
  EXPECT_EQ(-1, FilterGraphToGraph(s, d, FILTER_KIND_FLOAT_COLOR_SCALE, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(-1, FilterGraphToGraph(s, d, FILTER_KIND_SSAO, s, 1.0, 1.0, 1.0, 1.0, 0, 1.0));
  // Nothing was drawn.
  const Picture after = Read(d);
  EXPECT_EQ(0, Differences(after, Picture(W, H, 0x11223344), 0, "refused kinds"));
}

TEST_F(D3D9Filter, TheHueShiftRunsTwoPassesThroughAnEightBitPicture) {
  struct CASE {
    int hue, saturation, brightness;
  } cases[] = {{90, 0, 0}, {-60, -200, 120}, {170, 255, -30}, {-180, 40, 0}};
  unsigned seed = 40;
  int rounded = 0;
  for (int pma = 0; pma < 2; ++pma) {
    for (const CASE &c : cases) {
      SCOPED_TRACE(std::to_string(c.hue) + " " + std::to_string(c.saturation) + " " + std::to_string(c.brightness) +
                   (pma ? " pma" : ""));
      const Picture source = filterref::Random(W, H, seed++);
      const int s = Make(source), d = Make(filterref::Random(W, H, seed++), true);
      ASSERT_EQ(0, FilterGraphToGraph(s, d, pma ? FILTER_KIND_HSB_PMA : FILTER_KIND_HSB, 0, c.hue, c.saturation,
                                      c.brightness));
      const Picture want = filterref::Hsb(source, 0, c.hue, c.saturation, c.brightness, pma, true);
      EXPECT_EQ(0, Differences(Read(d), want, 0, "shifted"));
      std::string where;
      rounded += filterref::Differences(want, filterref::Hsb(source, 0, c.hue, c.saturation, c.brightness, pma), 0, &where);
      // The first pass's picture is in the work Graph of the destination's size.
      const int work = Filter_D3D9_FindWorkGraph(0, 0, W, H, 0);
      ASSERT_GE(work, 0) << "no work Graph between the passes";
      Picture between = Read(work), part(W, H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) part.at(x, y) = between.at(x, y);
      EXPECT_EQ(0, Differences(part, filterref::HsbBytes(source, c.brightness, pma), 0, "between the passes"));
    }
  }
  EXPECT_GT(rounded, 0) << "the pictures never reach the hue's rounding";
}

TEST_F(D3D9Filter, TheBlurRepeatsItsFirstPassLastRowBelowIt) {
  const Picture source = filterref::Random(W, H, 91);
  const int s = Make(source), d = Make(Picture(W, H, 0), true);
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 16, 400));
  EXPECT_EQ(0, Differences(Read(d), filterref::Gauss(source, 16, 400), 2, "blurred"));
  // The first pass wrote the horizontal blur into the work Graph of the rectangle's size class, and
  // repeated its last row down to the bottom of that Graph's texture.
  const int work = Filter_D3D9_FindWorkGraph(0, 0, W, H, 0);
  ASSERT_GE(work, 0);
  const Picture first = Read(work);
  int tw = 0, th = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(work, &tw, &th));
  ASSERT_EQ(first.h, th);
  ASSERT_GT(th, H) << "no rows below the rectangle";
  Picture top(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) top.at(x, y) = first.at(x, y);
  EXPECT_EQ(0, Differences(top, filterref::Gauss(source, 16, 400, 1), 2, "first pass"));
  Picture below(W, th - H), repeated(W, th - H);
  for (int y = H; y < th; ++y)
    for (int x = 0; x < W; ++x) {
      below.at(x, y - H) = first.at(x, y);
      repeated.at(x, y - H) = first.at(x, H - 1);
    }
  EXPECT_EQ(0, Differences(below, repeated, 0, "rows below"));
}

namespace {

// The device's calls logged, with what each DrawPrimitiveUP drew with, for the length of a scope.
class D3D9FilterDrawLog {
 public:
  D3D9FilterDrawLog() {
    FlushPendingDraws();
    d3d9test::InstallCallLog(g_DirectX9API.Device, g_DirectX9API.DeviceEx != nullptr);
    d3d9test::SnapshotDraws(true);
  }
  ~D3D9FilterDrawLog() {
    d3d9test::SnapshotDraws(false);
    d3d9test::RemoveCallLog(g_DirectX9API.Device);
  }
  D3D9FilterDrawLog(const D3D9FilterDrawLog &) = delete;
  D3D9FilterDrawLog &operator=(const D3D9FilterDrawLog &) = delete;
};

// The 40-byte vertex of a pass quad: position, rhw, diffuse and specular colour, two coordinate sets.
struct D3D9FILTER_QUAD_VERTEX {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u0, v0, u1, v1;
};

D3D9FILTER_QUAD_VERTEX D3D9Filter_Vertex(const d3d9test::DRAW_SNAPSHOT &shot, int i) {
  D3D9FILTER_QUAD_VERTEX v{};
  std::memcpy(&v, shot.vertices.data() + size_t(i) * sizeof v, sizeof v);
  return v;
}

}  // namespace

// The blur's registers at its two draws, worked by hand: c0 the source's texture size, c1-c4 the
// normalised weights exp(-l^2 / (2 x strength)), c5-c20 one tap offset each, 0, 1.5, 3.5, ... 29.5
// texels across the source on the first pass and down the first pass's work Graph on the second;
// c21 the texel centres at the rectangle's edges (on the second pass down to the bottom of the work
// texture, where the first pass repeated its last row).
TEST_F(D3D9Filter, BlurRegistersHoldTheTextureSizeTheWeightsAndOneTapOffsetEach) {
  const int s = Make(filterref::Random(W, H, 42)), d = Make(Picture(W, H, 0), true);
  int sw = 0, sh = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(s, &sw, &sh));
  std::vector<d3d9test::DRAW_SNAPSHOT> draws;
  {
    D3D9FilterDrawLog log;
    ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 16, 250));
    draws = d3d9test::DrawSnapshots();
  }
  const int work = Filter_D3D9_FindWorkGraph(0, 0, W, H, 0);
  ASSERT_GE(work, 0);
  int ww = 0, wh = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(work, &ww, &wh));
  ASSERT_GE(draws.size(), 2u);
  double weights[8], sum = 0;
  for (int l = 0; l < 8; ++l) {
    weights[l] = std::exp(-0.5 * l * l / 2.5);
    sum += l == 0 ? weights[l] : 2 * weights[l];
  }
  struct PASS_CASE {
    const char *What;
    const d3d9test::DRAW_SNAPSHOT *Draw;
    int Axis;
    double TW, TH;
    double Clamp[4];
  };
  const PASS_CASE passes[] = {
      {"across", &draws.front(), 0, double(sw), double(sh), {0.5 / sw, 0.5 / sh, (W - 0.5) / sw, (H - 0.5) / sh}},
      {"down", &draws.back(), 1, double(ww), double(wh), {0.5 / ww, 0.5 / wh, (W - 0.5) / ww, (wh - 0.5) / wh}},
  };
  for (const PASS_CASE &p : passes) {
    SCOPED_TRACE(p.What);
    const float(*c)[4] = p.Draw->pixelConstants;
    EXPECT_EQ(float(p.TW), c[0][0]);
    EXPECT_EQ(float(p.TH), c[0][1]);
    for (int l = 0; l < 8; ++l) EXPECT_NEAR(weights[l] / sum, c[1 + l / 4][l % 4], 1e-6) << l;
    for (int i = 0; i < 16; ++i) {
      const double k = i == 0 ? 0.0 : (2 * i - 0.5) / (p.Axis == 0 ? p.TW : p.TH);
      EXPECT_NEAR(p.Axis == 0 ? k : 0.0, c[5 + i][0], 1e-7) << i;
      EXPECT_NEAR(p.Axis == 1 ? k : 0.0, c[5 + i][1], 1e-7) << i;
      EXPECT_EQ(0.0f, c[5 + i][2]) << i;
      EXPECT_EQ(0.0f, c[5 + i][3]) << i;
    }
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p.Clamp[k], c[21][k], 1e-7) << k;
  }
}

// A pass is one quad of four pre-transformed 40-byte vertices (position, rhw, two colours, two
// coordinate sets): from (destX, destY) less half a pixel over the rectangle's size, reading the
// source rectangle, and for a blend the blend image's rectangle from (blendX, blendY).
TEST_F(D3D9Filter, APassIsOneQuadOfFourPreTransformedVertices) {
  const int s = Make(filterref::Random(W, H, 51)), b = Make(filterref::Random(W + 10, H + 12, 52));
  const int d = Make(Picture(W, H, 0), true);
  int sw = 0, sh = 0, bw = 0, bh = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(s, &sw, &sh));
  ASSERT_EQ(0, GetGraphTextureDimensions(b, &bw, &bh));
  struct QUAD_CASE {
    const char *What;
    std::function<int()> Call;
    bool Blend;
  };
  const QUAD_CASE cases[] = {
      {"invert", [=] { return FilterGraphRectToGraph(s, d, 6, 4, 36, 25, 9, 2, FILTER_KIND_INVERT); }, false},
      {"blend", [=] { return BlendGraphRectToGraph(s, 6, 4, 36, 25, b, 3, 5, d, 9, 2, 255, BLEND_KIND_MULTIPLE); }, true},
  };
  for (const QUAD_CASE &c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<d3d9test::DRAW_SNAPSHOT> draws;
    {
      D3D9FilterDrawLog log;
      ASSERT_EQ(0, c.Call());
      draws = d3d9test::DrawSnapshots();
    }
    ASSERT_EQ(1u, draws.size());
    const d3d9test::DRAW_SNAPSHOT &draw = draws[0];
    EXPECT_EQ(0x2C4u, draw.fvf);
    EXPECT_EQ(40u, draw.stride);
    ASSERT_EQ(4 * 40u, draw.vertices.size());
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const int col = i & 1, row = i >> 1;
      const D3D9FILTER_QUAD_VERTEX v = D3D9Filter_Vertex(draw, i);
      EXPECT_EQ(float(9 + 30 * col) - 0.5f, v.x);
      EXPECT_EQ(float(2 + 21 * row) - 0.5f, v.y);
      EXPECT_EQ(0.0f, v.z);
      EXPECT_EQ(1.0f, v.rhw);
      EXPECT_FLOAT_EQ(float(6 + 30 * col) / float(sw), v.u0);
      EXPECT_FLOAT_EQ(float(4 + 21 * row) / float(sh), v.v0);
      if (c.Blend) {
        EXPECT_FLOAT_EQ(float(3 + 30 * col) / float(bw), v.u1);
        EXPECT_FLOAT_EQ(float(5 + 21 * row) / float(bh), v.v1);
      }
    }
  }
}

// A source cut from a larger Graph (away from its texture's origin) is first drawn into a work Graph
// tile by tile through the Graph vertex list: the tile's corners less half a pixel, its own texture
// coordinates; the filter then reads the source's own pixels.
TEST_F(D3D9Filter, ASourceCutFromALargerGraphIsCopiedByItsTilesAndFilteredFromItsOwnPixels) {
  const Picture big = filterref::Random(40, 30, 71, true);
  const int whole = Make(big);
  const int part = CreatePartialGraph(5, 7, 20, 12, whole);
  ASSERT_GE(part, 0);
  graphs.push_back(part);
  const int d = Make(Picture(20, 12, 0), true);
  int tw = 0, th = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(whole, &tw, &th));
  std::vector<d3d9test::DRAW_SNAPSHOT> draws;
  {
    D3D9FilterDrawLog log;
    ASSERT_EQ(0, FilterGraphRectToGraph(part, d, 0, 0, 20, 12, 0, 0, FILTER_KIND_INVERT));
    draws = d3d9test::DrawSnapshots();
  }
  ASSERT_GE(draws.size(), 2u) << "the copy, then the pass";
  const d3d9test::DRAW_SNAPSHOT &copy = draws[0];
  ASSERT_EQ(28u, copy.stride);
  ASSERT_EQ(4 * 28u, copy.vertices.size());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    SCREEN_VERTEX_2D v{};
    std::memcpy(&v, copy.vertices.data() + size_t(i) * sizeof v, sizeof v);
    const int col = i & 1, row = i >> 1;
    EXPECT_EQ(float(20 * col) - 0.5f, v.x);
    EXPECT_EQ(float(12 * row) - 0.5f, v.y);
    EXPECT_EQ(1.0f, v.rhw);
    EXPECT_FLOAT_EQ(float(5 + 20 * col) / float(tw), v.u);
    EXPECT_FLOAT_EQ(float(7 + 12 * row) / float(th), v.v);
  }
  Picture cut(20, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) cut.at(x, y) = big.at(x + 5, y + 7);
  Differences(Read(d), filterref::Invert(cut, false), 1, "the inverted part");
}

// Each kind's sampling of its source: bilinear for the blend, the blur, the down-scaling and the
// levels, nearest for every other kind, the channel mix included.
TEST_F(D3D9Filter, EachKindSamplesItsSourceAsItsPassNeeds) {
  const int s = Make(filterref::Random(W, H, 61)), b = Make(filterref::Random(W, H, 62));
  struct SAMPLING_CASE {
    const char *What;
    std::function<int(int dest)> Call;
    bool Linear;
  };
  const SAMPLING_CASE cases[] = {
      {"blend", [=](int d) { return BlendGraphRectToGraph(s, 0, 0, W, H, b, 0, 0, d, 0, 0, 200, BLEND_KIND_MULTIPLE); }, true},
      {"mix", [=](int d) { return BlendGraphRectToGraph(s, 0, 0, W, H, b, 0, 0, d, 0, 0, 200, BLEND_KIND_RGBA_MIX, 9, 1, 15, 6); },
       false},
      {"gauss", [=](int d) { return FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 8, 100); }, true},
      {"down-scale", [=](int d) { return FilterGraphToGraph(s, d, FILTER_KIND_DOWN_SCALE, 2); }, true},
      {"level", [=](int d) { return FilterGraphToGraph(s, d, FILTER_KIND_LEVEL, 10, 240, 120, 0, 255); }, true},
      {"mono", [=](int d) { return FilterGraphToGraph(s, d, FILTER_KIND_MONO, 10, 20); }, false},
      {"invert", [=](int d) { return FilterGraphToGraph(s, d, FILTER_KIND_INVERT); }, false},
      {"bicubic", [=](int d) { return FilterGraphRectToGraph(s, d, 0, 0, W, H, 0, 0, FILTER_KIND_BICUBIC_SCALE, 20, 12); },
       false},
  };
  for (const SAMPLING_CASE &c : cases) {
    SCOPED_TRACE(c.What);
    const int d = Make(Picture(W, H, 0), true);
    std::vector<d3d9test::DRAW_SNAPSHOT> draws;
    {
      D3D9FilterDrawLog log;
      ASSERT_EQ(0, c.Call(d));
      draws = d3d9test::DrawSnapshots();
    }
    ASSERT_FALSE(draws.empty());
    // The first draw is the kind's first pass (no source here needs a copy first).
    EXPECT_EQ(c.Linear ? uint32_t(D3DTEXF_LINEAR) : uint32_t(D3DTEXF_POINT), draws.front().magFilter0);
  }
}

// The down-scaling's registers at its draw, worked by hand: one tap a register, (x / W, y / H, 0, 0)
// over the source's texture size.
TEST_F(D3D9Filter, DownScaleRegistersHoldOneTapEach) {
  const Picture source = filterref::Random(W, H, 43);
  const int s = Make(source);
  int tw = 0, th = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(s, &tw, &th));
  for (const int factor : {2, 4, 8}) {
    SCOPED_TRACE(factor);
    const std::vector<std::pair<int, int>> taps = filterref::DownScaleTaps(factor);
    const int d = Make(Picture(W, H, 0), true);
    std::vector<d3d9test::DRAW_SNAPSHOT> draws;
    {
      D3D9FilterDrawLog log;
      ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_DOWN_SCALE, factor));
      draws = d3d9test::DrawSnapshots();
    }
    ASSERT_FALSE(draws.empty());
    const float(*c)[4] = draws.front().pixelConstants;
    for (size_t i = 0; i < taps.size(); ++i) {
      EXPECT_FLOAT_EQ(float(taps[i].first) / float(tw), c[i][0]) << i;
      EXPECT_FLOAT_EQ(float(taps[i].second) / float(th), c[i][1]) << i;
      EXPECT_EQ(0.0f, c[i][2]) << i;
      EXPECT_EQ(0.0f, c[i][3]) << i;
    }
    // The picture is the box average all the same.
    const Picture small = filterref::DownScale(source, factor);
    const Picture got = Read(d);
    Picture corner(small.w, small.h);
    for (int y = 0; y < small.h; ++y)
      for (int x = 0; x < small.w; ++x) corner.at(x, y) = got.at(x, y);
    EXPECT_EQ(0, Differences(corner, small, 1, "down-scaled"));
  }
}

// The mix of all four source channels comes from the pack's precompiled code; with that code missing
// the blend fails, draws nothing and logs the mix's own line, and the slot is
// left negative so that the next call, with the code back, makes the shader.
TEST_F(D3D9Filter, APrecompiledMixThatCannotBeMadeIsLoggedAsTheMixsFailureAndTriedAgain) {
  const Picture source = filterref::Random(W, H, 41), dest = filterref::Random(W, H, 42);
  const int s = Make(source), b = Make(filterref::Random(W, H, 43)), d = Make(dest, true);
  const int index = (((0 * 4 + 1) * 4 + 2) * 4 + 3) * 2;
  int32_t *table = Filter_ShaderTable();
  const int slot = FILTER_SLOT_RGBA_MIX_PRECOMPILED + index;
  if (table[slot] >= 0) Handle_Delete(table[slot]);
  ASSERT_EQ(-1, table[slot]);
  const uint16_t size = g_GraphicsD3D9.RgbaMixSize[index];
  ASSERT_GE(size, 4);
  const size_t mark = testlog::ReadLog().size();
  g_GraphicsD3D9.RgbaMixSize[index] = 0;
  const int refused = BlendGraphToGraph(s, b, d, 255, BLEND_KIND_RGBA_MIX, 0, 1, 2, 3);
  g_GraphicsD3D9.RgbaMixSize[index] = size;
  EXPECT_EQ(-1, refused);
  EXPECT_LT(table[slot], 0);
  const std::string log = testlog::ReadLog();
  const std::string line = testlog::Utf8(u"RGBAMixS フィルター用シェーダーの作成に失敗しました");
  EXPECT_NE(std::string::npos, log.find(line, mark)) << log.substr(std::min(mark, log.size()));
  EXPECT_EQ(0, Differences(Read(d), dest, 0, "untouched"));
  ASSERT_EQ(0, BlendGraphToGraph(s, b, d, 255, BLEND_KIND_RGBA_MIX, 0, 1, 2, 3));
  EXPECT_GE(table[slot], 0);
  EXPECT_EQ(0, Differences(Read(d), source, 1, "the source's channels"));
}
