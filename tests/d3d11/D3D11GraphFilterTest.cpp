// Filters on Direct3D 11 beyond the shared bodies (FilterShaderTest.cpp): the float colour scale
// against the reference model; the pass machinery: a source that is not alone at its texture's
// origin, the draw screen, ambient occlusion, failed shader creation, and ShadowMaps as sources and
// destinations (the shader table's handles: FilterShaderTest.cpp).

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "D3D11FrontEnd.h"
#include "FilterShaderTest.h"
#include "QnColorCode.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsShader.h"
#include "QnHandle.h"

using namespace d3d11test;
using namespace filtertest;

class D3D11Filter : public FilterShaders {};

// The kind without a CPU form against the reference model: colour x A + B, in floats.
TEST_F(D3D11Filter, FloatColorScaleMatchesTheReference) {
  const Picture source = filterref::Random(W, H, 77);
  const int s = Make(source);
  const int d = Make(Picture(W, H, 0), true);
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_FLOAT_COLOR_SCALE, 0.5, 1.5, -1.0, 1.0, 0.25, -0.1, 1.0, 0.0));
  const Picture scaled = filterref::Map(source, [](uint32_t c) {
    auto f = [](int v, double a, double b) { return filterref::Clamp255(int(std::lround((v / 255.0 * a + b) * 255.0))); };
    return filterref::Argb(f(filterref::A(c), 1.0, 0.0), f(filterref::R(c), 0.5, 0.25), f(filterref::G(c), 1.5, -0.1),
                           f(filterref::B(c), -1.0, 1.0));
  });
  EXPECT_EQ(0, Differences(Read(d), scaled, 1, "float colour scale"));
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
    g_GraphicsSystem.ShadersAvailable = shaders;
    ASSERT_EQ(0, FilterGraphRectToGraph(s, -2, 0, 0, W, H, 17, 11, FILTER_KIND_INVERT));
    g_GraphicsSystem.ShadersAvailable = 1;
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

namespace {

// One SSAO pass of a 32 x 32 source into a destination, called as the front end calls it.
FILTER_CALL_INFO SsaoPass(int source, int dest, int pass) {
  FILTER_CALL_INFO info{};
  info.kind = FILTER_KIND_SSAO;
  info.srcGraph = source;
  info.blendGraph = -1;
  info.destGraph = dest;
  info.passIndex = pass;
  info.srcX2 = info.srcY2 = 32;
  info.downScaleFactor = 1;
  info.passCount = 3;
  return info;
}

// Register r of the filter constant buffer's copy.
const float *SsaoRegister(int r) {
  return reinterpret_cast<const float *>(g_GraphicsD3D11.EngineBuffers[D3D11_CB_FILTER]->Data) + 4 * r;
}

}  // namespace

TEST_F(D3D11Filter, AmbientOcclusionPassesWriteTheirRegistersOnly) {
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamDrawable(&param, 32, 1);
  param.UseDepthBuffer = 1;
  param.DepthBits = 24;
  const int scene = CreateEmptyGraphWithParam(&param, 32, 32, 0, 0, 0, 0, 0);
  ASSERT_GE(scene, 0);
  graphs.push_back(scene);
  const Picture before = filterref::Random(32, 32, 12, true);
  const int source = Make(filterref::Random(32, 32, 11, true)), dest = Make(before, true);

  // Pass 0: the kernel of 64 samples, lengths 0.1 + 0.9 (i / 64)^2 above the surface, from the
  // fixed first sample to the fixed last one.
  FILTER_CALL_INFO info = SsaoPass(source, dest, 0);
  ASSERT_EQ(0, FilterD3D11Functions.SSAO(&info, scene, 0.5f, 0.02f, 1.0f, 1.0f, 0, 1.0f, scene));
  const float first[4] = {-0.079099f, 0.057714f, 0.020306f, 1.0f}, last[4] = {-0.230385f, 0.924516f, 0.192770f, 1.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(first[k], SsaoRegister(10)[k], 2e-6) << k;
    EXPECT_NEAR(last[k], SsaoRegister(73)[k], 2e-6) << k;
  }
  for (int i = 0; i < 64; ++i) {
    const float *sample = SsaoRegister(10 + i);
    const double length = std::sqrt(double(sample[0]) * sample[0] + double(sample[1]) * sample[1] + double(sample[2]) * sample[2]);
    EXPECT_NEAR(0.1 + 0.9 * (i / 64.0) * (i / 64.0), length, 2e-5) << i;
    EXPECT_GT(sample[2], 0.0f) << i;
    EXPECT_EQ(1.0f, sample[3]) << i;
  }

  // Pass 2: c0 the colour, c1.x the power; c1.y to c1.w keep what they held.
  const float held[4] = {7.0f, 8.0f, 9.0f, 10.0f};
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_FILTER, 16, held, int(sizeof held));
  info = SsaoPass(source, dest, 2);
  ASSERT_EQ(0, FilterD3D11Functions.SSAO(&info, scene, 0.5f, 0.02f, 1.0f, 1.0f, MakeColorCode(255, 51, 0), 2.5f, scene));
  const float c0[4] = {1.0f, 0.2f, 0.0f, 0.0f}, c1[4] = {2.5f, 8.0f, 9.0f, 10.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(c0[k], SsaoRegister(0)[k]) << k;
    EXPECT_FLOAT_EQ(c1[k], SsaoRegister(1)[k]) << k;
  }

  // A pass past the third draws nothing and succeeds.
  const Picture drawn = Read(dest);
  info = SsaoPass(source, dest, 3);
  EXPECT_EQ(0, FilterD3D11Functions.SSAO(&info, scene, 0.5f, 0.02f, 1.0f, 1.0f, 0, 1.0f, scene));
  EXPECT_EQ(0, Differences(Read(dest), drawn, 0, "after pass 3"));
}

// A down-scaling onto its own Graph draws into the work Graph of the source's texture size (a size
// class no other case here uses), from which the final copy takes the small picture.
TEST_F(D3D11Filter, InPlaceDownScaleDrawsIntoTheWorkGraphOfTheSourceSize) {
  const int w = 200, h = 120, factor = 8;
  const Picture source = filterref::Random(w, h, 41);
  const int s = Make(source);
  ASSERT_EQ(0, FilterGraphRectToGraph(s, s, 0, 0, w, h, 0, 0, FILTER_KIND_DOWN_SCALE, factor));
  const int work = Filter_D3D11_FindWorkGraph(0, w, h, 1);
  ASSERT_GE(work, 0) << "no work Graph of the source's size";
  int tw = 0, th = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(work, &tw, &th));
  EXPECT_EQ(256, tw);
  EXPECT_EQ(128, th);
  const Picture small = filterref::DownScale(source, factor);
  auto corner = [&](const Picture &p) {
    Picture out(small.w, small.h);
    for (int y = 0; y < small.h; ++y)
      for (int x = 0; x < small.w; ++x) out.at(x, y) = p.at(x, y);
    return out;
  };
  EXPECT_EQ(0, Differences(corner(Read(work)), small, 1, "work Graph"));
  EXPECT_EQ(0, Differences(corner(Read(s)), small, 1, "result"));
}

// The blur's registers after its second pass, worked by hand: c0-c3 the normalised weights
// exp(-l^2 / (2 x strength)), c4-c11 the tap offsets 0, 1.5, 3.5, ... 29.5 texels down the first
// pass's work Graph.
TEST_F(D3D11Filter, BlurRegistersHoldTheWeightsAndTheTapOffsets) {
  const int s = Make(filterref::Random(W, H, 42)), d = Make(Picture(W, H, 0), true);
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 16, 250));
  const int work = Filter_D3D11_FindWorkGraph(0, W, H, 0);
  ASSERT_GE(work, 0);
  int tw = 0, th = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(work, &tw, &th));
  double weights[8], sum = 0;
  for (int l = 0; l < 8; ++l) {
    weights[l] = std::exp(-0.5 * l * l / 2.5);
    sum += l == 0 ? weights[l] : 2 * weights[l];
  }
  const float *c = reinterpret_cast<const float *>(g_GraphicsD3D11.EngineBuffers[D3D11_CB_FILTER]->Data);
  for (int l = 0; l < 8; ++l) EXPECT_NEAR(weights[l] / sum, c[l], 1e-6) << l;
  const float *offsets = c + 16;
  EXPECT_EQ(0.0f, offsets[0]);
  EXPECT_EQ(0.0f, offsets[1]);
  for (int i = 1; i < 16; ++i) {
    EXPECT_EQ(0.0f, offsets[2 * i]) << i;
    EXPECT_NEAR((2 * i - 0.5) / th, offsets[2 * i + 1], 1e-7) << i;
  }
}

// The down-scaling's registers, worked by hand: its taps (in texels over the source's texture size)
// two to a register from c0, and nothing past them.
TEST_F(D3D11Filter, DownScaleRegistersHoldItsTapsOnly) {
  const int s = Make(filterref::Random(W, H, 43));
  int tw = 0, th = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(s, &tw, &th));
  const float *c = reinterpret_cast<const float *>(g_GraphicsD3D11.EngineBuffers[D3D11_CB_FILTER]->Data);
  for (const int factor : {2, 4, 8}) {
    SCOPED_TRACE(factor);
    const std::vector<std::pair<int, int>> taps = filterref::DownScaleTaps(factor);
    std::vector<float> held(9 * 4);
    for (size_t i = 0; i < held.size(); ++i) held[i] = 100.0f + float(i);
    Graphics_D3D11_ConstBuffer_Write(D3D11_CB_FILTER, 0, held.data(), int(held.size() * sizeof(float)));
    const int d = Make(Picture(W, H, 0), true);
    ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_DOWN_SCALE, factor));
    const int used = int(taps.size() + 1) / 2 * 4;
    for (size_t i = 0; i < taps.size(); ++i) {
      EXPECT_FLOAT_EQ(float(taps[i].first) / float(tw), c[2 * i]) << i;
      EXPECT_FLOAT_EQ(float(taps[i].second) / float(th), c[2 * i + 1]) << i;
    }
    for (int i = used; i < 9 * 4; ++i) EXPECT_EQ(held[size_t(i)], c[i]) << i;
  }
}

// The CPU path's result lands on the draw screen as it is, whatever its alpha and whatever blend mode
// the caller had set, and that mode is the caller's again afterwards.
TEST_F(D3D11Filter, TheCpuPathWritesTheDrawScreenAsItIsAndGivesTheBlendModeBack) {
  const Picture source = filterref::Random(W, H, 14);
  const int s = Make(source);
  int startMode = 0, startParam = 0;
  GetCurrentBlendMode(&startMode, &startParam);
  Clear(9, 9, 9, 255);
  ASSERT_EQ(0, SetCurrentBlendMode(BLEND_MODE_ALPHA, 77));
  g_GraphicsSystem.ShadersAvailable = 0;
  const int result = FilterGraphRectToGraph(s, -2, 0, 0, W, H, 17, 11, FILTER_KIND_INVERT);
  g_GraphicsSystem.ShadersAvailable = 1;
  int mode = -1, param = -1;
  GetCurrentBlendMode(&mode, &param);
  SetCurrentBlendMode(startMode, startParam);
  ASSERT_EQ(0, result);
  EXPECT_EQ(BLEND_MODE_ALPHA, mode);
  EXPECT_EQ(77, param);
  const Picture inverted = filterref::Invert(source, false);
  const std::vector<Rgba> screen = Screen();
  EXPECT_EQ(0, Mismatches(screen, 17, 11, W, H, [&](int x, int y) {
              const uint32_t c = inverted.at(x - 17, y - 11);
              return Rgba{filterref::R(c), filterref::G(c), filterref::B(c), 255};
            }, 0, "draw screen", false));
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
      // The shaders weigh brightness by 0.299, 0.587, 0.114, the CPU path by 1224, 2404, 466 / 4096.
      {"mono out of the map", 0, [](int map, int other) { return FilterGraphToGraph(map, other, FILTER_KIND_MONO, 30, 60); },
       true, 1},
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
    g_GraphicsSystem.ShadersAvailable = 0;
    const int cpuResult = c.Call(cpuMap, cpuOther);
    g_GraphicsSystem.ShadersAvailable = 1;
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

}  // namespace

class D3D11FilterWithoutShaders : public D3D11Filter {
 protected:
  // The back end's table is this fixture's for the front end's whole life.
  bool SharesFrontEnd() const override { return false; }
  void SetUp() override {
    functions = FilterD3D11Functions;
    functions.CreateShader = FailingCreateShader;
    functions.CreatePrecompiledRGBAMix = FailingPrecompiled;
    graphics = GraphicsD3D11Functions;
    graphics.Filter = &functions;
    ASSERT_EQ(0, Graphics_Hardware_SetBackEnd(2, &graphics));
    D3D11Filter::SetUp();
  }
  void TearDown() override {
    D3D11Filter::TearDown();
    Graphics_Hardware_SetBackEnd(2, nullptr);
  }
  FILTER_HARDWARE_FUNCTIONS functions;
  GRAPHICS_HARDWARE_FUNCTIONS graphics;
};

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
