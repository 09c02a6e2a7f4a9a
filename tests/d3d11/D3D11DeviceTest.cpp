// Start-up of the Direct3D 11 back end on a real window: device, feature level, capabilities, the
// format choices (checked against the device's own answers), adapter choice, a shut-down that
// leaves no counted object behind, and a device made again after a loss that draws as the first did.

#include <gtest/gtest.h>

#include <cstring>

#include "D3D11FrontEnd.h"
#include "D3D11TestSupport.h"
#include "QnColorCode.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsTarget.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"

using namespace d3d11test;

namespace {

// The back end stays up for the whole run and is shut down once at the end.
class BackEndEnvironment : public testing::Environment {
 public:
  void TearDown() override { StopBackEnd(); }
};
testing::Environment *const g_environment = testing::AddGlobalTestEnvironment(new BackEndEnvironment);

DXGI_FORMAT FirstSupported(std::initializer_list<DXGI_FORMAT> candidates, UINT need, DXGI_FORMAT otherwise) {
  for (DXGI_FORMAT f : candidates) {
    UINT support = 0;
    if (g_DirectXAPI.Device->CheckFormatSupport(f, &support) == S_OK && (support & need) == need) return f;
  }
  return otherwise;
}

TEST(D3D11Device, StartsOnTheWindowAtFeatureLevel11) {
  ASSERT_TRUE(StartBackEnd());
  EXPECT_GE(GraphicsD3D11.FeatureLevel, D3D_FEATURE_LEVEL_11_0);
  EXPECT_EQ(Graphics_D3D11_GetDirect3DVersion(), 3);
  EXPECT_EQ(GraphicsSystem.HardwareActive, 1);
  EXPECT_EQ(GraphicsSystem.Caps.MaxTextureSize, 16384);
  EXPECT_EQ(GraphicsSystem.Caps.RenderTargetCount, 8);
  EXPECT_EQ(GraphicsSystem.Caps.VertexColorBGRA, 1);
  EXPECT_EQ(GraphicsSystem.ShadersAvailable, 1);
  const D3D11_OUTPUT_WINDOW &main = GraphicsD3D11.OutputWindows[GraphicsD3D11.MainOutputWindow];
  EXPECT_EQ(main.InUse, 1);
  EXPECT_EQ(main.SwapChainDesc.OutputWindow, TestWindow());
  EXPECT_EQ(int(main.BackBufferDesc.Width), kScreenWidth);
  EXPECT_EQ(int(main.BackBufferDesc.Height), kScreenHeight);
  EXPECT_NE(GraphicsD3D11.DepthView, nullptr);
  EXPECT_EQ(GraphicsD3D11StateCache.DepthStencilView, GraphicsD3D11.DepthView);
}

TEST(D3D11Device, GraphicsStartUpChoosesDirect3D11) {
  StopBackEnd();
  const GRAPHICS_D3D11_HOST host = TestHost(false);
  ASSERT_EQ(Graphics_D3D11_SetHost(&host), 0);
  Graphics_Screen_SetMainScreenSize(kScreenWidth, kScreenHeight);
  GraphicsSystem.Screen.ColorBits = 32;
  ASSERT_EQ(Graphics_StartUp(), 0);
  EXPECT_EQ(GetActiveDirect3DVersion(), 3);
  EXPECT_EQ(IsHardware3DActive(), 1);
  EXPECT_EQ(GetActiveD3D11Device(), g_DirectXAPI.Device);
  EXPECT_NE(GetActiveD3D11Device(), nullptr);
  // The front end's draw target is the screen; a clear and a flip through the dispatch layer work.
  EXPECT_EQ(Graphics_Hardware_ClearDrawScreen(nullptr), 0);
  EXPECT_EQ(Graphics_Hardware_ScreenFlip(), 0);
  EXPECT_EQ(Graphics_ShutDown(), 0);
  EXPECT_EQ(GetActiveDirect3DVersion(), 0);
  for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; ++kind) EXPECT_EQ(g_DirectXAPI.ObjectCount[kind], 0) << kind;
  Graphics_D3D11_SetHost(nullptr);
}

TEST(D3D11Device, FormatChoicesFollowWhatTheDeviceSupports) {
  ASSERT_TRUE(StartBackEnd());
  const UINT tex = D3D11_FORMAT_SUPPORT_TEXTURE2D;
  const UINT target = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
  const DXGI_FORMAT *t = GraphicsD3D11.TextureFormat;
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(t[i], DXGI_FORMAT_R8G8B8A8_UNORM) << i;
  const DXGI_FORMAT sixteen =
      FirstSupported({DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM}, tex, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(t[6], sixteen);
  EXPECT_EQ(t[7], FirstSupported({DXGI_FORMAT_B8G8R8X8_UNORM}, tex, sixteen));
  EXPECT_EQ(t[9], DXGI_FORMAT_R8G8B8A8_UNORM);
  const DXGI_FORMAT alphaTest16 = FirstSupported({DXGI_FORMAT_B5G5R5A1_UNORM}, tex, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(t[10], alphaTest16);
  EXPECT_EQ(t[12], FirstSupported({DXGI_FORMAT_BC1_UNORM}, tex, alphaTest16));
  EXPECT_EQ(t[13], t[9]);
  EXPECT_EQ(t[16], FirstSupported({DXGI_FORMAT_BC3_UNORM}, tex, t[9]));
  for (int i = 19; i <= 23; ++i) EXPECT_EQ(t[i], DXGI_FORMAT_UNKNOWN) << i;
  EXPECT_EQ(t[27], FirstSupported({DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, tex,
                                  DXGI_FORMAT_UNKNOWN));
  EXPECT_EQ(t[36], FirstSupported({DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}, target, DXGI_FORMAT_UNKNOWN));
  EXPECT_EQ(t[49], t[36]);  // 32-bit screen
  EXPECT_EQ(t[50], DXGI_FORMAT_R8_UNORM);
  EXPECT_EQ(GraphicsD3D11.DepthViewFormat[0], DXGI_FORMAT_D16_UNORM);
  const DXGI_FORMAT depth24 =
      FirstSupported({DXGI_FORMAT_D24_UNORM_S8_UINT}, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL, DXGI_FORMAT_D16_UNORM);
  EXPECT_EQ(GraphicsD3D11.DepthViewFormat[1], depth24);
}

TEST(D3D11Device, PixelLayoutsOfTheFormatsItMoves) {
  const PIXELFORMAT *rgb565 = Graphics_D3D11_GetFormatPixelFormat(DXGI_FORMAT_B5G6R5_UNORM);
  ASSERT_NE(rgb565, nullptr);
  EXPECT_EQ(rgb565->bitDepth, 16);
  EXPECT_EQ(rgb565->redMask, 0xF800u);
  EXPECT_EQ(rgb565->greenShift, 5);
  EXPECT_EQ(rgb565->alphaMask, 0u);
  const PIXELFORMAT *rgba = Graphics_D3D11_GetFormatPixelFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(rgba->redMask, 0xFFu);
  EXPECT_EQ(rgba->blueShift, 16);
  EXPECT_EQ(rgba->bytesPerPixel, 4);
  const PIXELFORMAT *bgrx = Graphics_D3D11_GetFormatPixelFormat(DXGI_FORMAT_B8G8R8X8_UNORM);
  ASSERT_NE(bgrx, nullptr);
  EXPECT_EQ(bgrx->unusedMask, 0xFF000000u);
  const PIXELFORMAT *half2 = Graphics_D3D11_GetFormatPixelFormat(DXGI_FORMAT_R16G16_FLOAT);
  ASSERT_NE(half2, nullptr);
  EXPECT_EQ(half2->channelCount, 2);
  EXPECT_EQ(half2->channelBits, 16);
  EXPECT_EQ(half2->channelFloat, 1);
  EXPECT_EQ(half2->bytesPerPixel, 4);
  EXPECT_EQ(Graphics_D3D11_GetFormatPixelFormat(DXGI_FORMAT_BC1_UNORM), nullptr);
}

// Outputs given by their desktop rectangles; the last attached output counts for the overlap rule.
D3D11_ADAPTER_INFO Adapter(std::initializer_list<RECT> outputs) {
  D3D11_ADAPTER_INFO info = {};
  for (const RECT &r : outputs) {
    info.Outputs[info.OutputCount].DesktopCoordinates = r;
    info.Outputs[info.OutputCount].AttachedToDesktop = TRUE;
    ++info.OutputCount;
  }
  return info;
}

TEST(D3D11Device, AdapterChoiceFollowsTheWindow) {
  const D3D11_ADAPTER_INFO adapters[3] = {Adapter({{0, 0, 1920, 1080}}), Adapter({{1920, 0, 3840, 1080}}),
                                          Adapter({{0, 0, 1920, 1080}})};
  struct Case {
    RECT window;
    int current;
    int expected;
  } cases[] = {
      {{100, 100, 900, 700}, 0, 0},      // inside adapter 0's output
      {{100, 100, 900, 700}, 2, 2},      // also inside adapter 2's: the configured one is kept
      {{2000, 100, 2800, 700}, 0, 1},    // only adapter 1 holds it
      {{1500, 100, 2500, 700}, 0, 1},    // across two: 580 px on adapter 1 beats 420 on adapter 0
      {{1000, 100, 2200, 700}, 2, 0},    // 920 px on adapter 0 (first of the equal 0 and 2)
      {{5000, 5000, 5100, 5100}, 1, 1},  // no overlap at all: unchanged
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Graphics_D3D11_ChooseAdapter(&c.window, adapters, 3, c.current), c.expected)
        << c.window.left << "," << c.window.top << " current " << c.current;
  }
}

TEST(D3D11Device, ShutDownLeavesNoCountedObjectAndStartsAgain) {
  ASSERT_TRUE(StartBackEnd());
  StopBackEnd();
  for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; ++kind) EXPECT_EQ(g_DirectXAPI.ObjectCount[kind], 0) << kind;
  EXPECT_EQ(g_DirectXAPI.Device, nullptr);
  EXPECT_EQ(g_DirectXAPI.D3D11Module, nullptr);
  EXPECT_EQ(Graphics_D3D11_GetDirect3DVersion(), 0);
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Count(), 0);
  // The pack texts stay decoded; the second start decodes only the LZ streams again.
  ASSERT_TRUE(StartBackEnd());
  EXPECT_EQ(Graphics_D3D11_GetDirect3DVersion(), 3);
  EXPECT_NE(GraphicsD3D11.TransferPS, nullptr);
}

TEST(D3D11Device, ALostDeviceThatCannotBeMadeAgainIsReportedAsAFailure) {
  ASSERT_TRUE(StartBackEnd());
  // Without a window to present into, the re-created device has no swap chain.
  GRAPHICS_D3D11_HOST saved = GraphicsD3D11Host;
  GRAPHICS_D3D11_HOST broken = saved;
  broken.GetWindowInfo = [](GRAPHICS_D3D11_WINDOW_INFO *info) {
    info->OutputWindow = nullptr;
    return 0;
  };
  ASSERT_EQ(Graphics_D3D11_SetHost(&broken), 0);
  EXPECT_EQ(Graphics_D3D11_PF_RestoreOrChangeMode(0, kScreenWidth, kScreenHeight, 32, 60), -1);
  EXPECT_EQ(Graphics_D3D11_GetDirect3DVersion(), 0);
  ASSERT_EQ(Graphics_D3D11_SetHost(&saved), 0);
  // A restore that can make the device again succeeds and leaves a working back end.
  EXPECT_EQ(Graphics_D3D11_PF_RestoreOrChangeMode(0, kScreenWidth, kScreenHeight, 32, 60), 0);
  EXPECT_EQ(Graphics_D3D11_GetDirect3DVersion(), 3);
  EXPECT_EQ(Graphics_D3D11_PF_ScreenFlip(), 0);
}

// ---- Device loss ---------------------------------------------------------------------------------

// The front end on the test window, the loss after a frame was drawn and presented as in a running
// program. The parameter is the keep-resources-on-mode-change setting: a device loss restores the
// same way with either.
class DeviceLossD3D11 : public FrontEnd, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    GraphicsSystem.KeepResourcesOnModeChange = GetParam();
    FrontEnd::SetUp();
    SetGraphRestoreCallback(nullptr);  // the default reloader
  }
  void TearDown() override {
    FrontEnd::TearDown();
    GraphicsSystem.KeepResourcesOnModeChange = 0;
  }

  static void LoseDevice() {
    ASSERT_EQ(Draw2DRectFilled(0, 0, 16, 16, MakeColorCode(255, 255, 255)), 0);
    ASSERT_EQ(FlipScreen(), 0);
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    ASSERT_EQ(Graphics_D3D11_GetDirect3DVersion(), 3);
    ASSERT_EQ(FlipScreen(), 0);
  }

  // A Graph whose picture is kept as its restore source, so that the new device gets it back.
  int MakeRestorableGraph(int width, int height, uint32_t (*argb)(int, int)) {
    BASEIMAGE image;
    EXPECT_EQ(CreateARGB8BaseImage(width, height, &image), 0);
    for (int y = 0; y < height; ++y) {
      uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
      for (int x = 0; x < width; ++x) row[x] = argb(x, y);
    }
    GRAPH_LOAD_PARAM param;
    InitGraphLoadParam(&param);
    const int graph = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &image, nullptr, 1, 0, 0, 0);
    FreeBaseImage(&image);
    EXPECT_GE(graph, 0);
    graphs.push_back(graph);
    return graph;
  }
};

uint32_t LossPicture(int x, int y) {
  // Alpha 0 on some texels: the alpha preset's default test leaves the background there.
  const uint32_t alpha = (x + 2 * y) % 7 == 0 ? 0 : uint32_t(40 + 17 * x + 9 * y);
  return alpha << 24 | uint32_t(20 * x + 15) << 16 | uint32_t(30 * y + 5) << 8 | uint32_t(200 - 11 * x);
}

// After the loss the new device places a Graph texel for texel and a box on its pixels, blends them
// by their blend modes' factors, and keeps the clip rectangle and the added colour that were set
// before the loss: the engine constants (draw area, projection, pixel values) are in the new buffers.
TEST_P(DeviceLossD3D11, TheNewDevicePlacesAndBlendsAsTheFirstDid) {
  const int graph = MakeRestorableGraph(12, 8, LossPicture);
  ASSERT_EQ(SetDrawClipRect(0, 0, 200, 160), 0);
  ASSERT_EQ(SetAddedDrawColor(0, 0, 48), 0);
  LoseDevice();
  Clear(40, 80, 120, 255);
  ASSERT_EQ(Draw2DRectFilled(190, 100, 210, 110, MakeColorCode(200, 0, 0)), 0);  // crosses the clip edge
  ASSERT_EQ(SetAddedDrawColor(0, 0, 0), 0);
  ASSERT_EQ(SetCurrentBlendMode(1, 160), 0);
  ASSERT_EQ(DrawGraphAt(20, 30, graph, 1), 0);
  ASSERT_EQ(SetCurrentBlendMode(2, 128), 0);
  ASSERT_EQ(Draw2DRectFilled(60, 30, 80, 45, MakeColorCode(200, 100, 40)), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());

  const Rgba back = {40, 80, 120, 255};
  auto blendAlpha = [&](int u, int v) {
    const Rgba t = Unpack(LossPicture(u, v));
    const double a = t.a / 255.0 * (160 / 255.0);
    if (t.a == 0) return back;
    auto mix = [&](int s, int d) { return To8((s * a + d * (1.0 - a)) / 255.0); };
    return Rgba{mix(t.r, back.r), mix(t.g, back.g), mix(t.b, back.b), 255};
  };
  EXPECT_EQ(Mismatches(screen, 18, 28, 16, 12, [&](int x, int y) {
              return x >= 20 && x < 32 && y >= 30 && y < 38 ? blendAlpha(x - 20, y - 30) : back;
            }, 1, "alpha-blended graph", false), 0);
  const double half = 128 / 255.0;
  const Rgba added = {To8((200 * half + back.r) / 255.0), To8((100 * half + back.g) / 255.0),
                      To8((40 * half + back.b) / 255.0), 255};
  EXPECT_EQ(Mismatches(screen, 58, 28, 24, 19, [&](int x, int y) {
              return x >= 60 && x < 80 && y >= 30 && y < 45 ? added : back;
            }, 1, "additive box", false), 0);
  // Right of x = 200 the clip rectangle keeps the box out, so those pixels are not red.
  EXPECT_EQ(Mismatches(screen, 186, 98, 14, 14, [&](int x, int y) {
              return x >= 190 && y >= 100 && y < 110 ? Rgba{200, 0, 48, 255} : back;
            }, 0, "box with the added colour, clipped", false), 0);
  int drawnPastClip = 0;
  for (int y = 100; y < 110; ++y)
    for (int x = 200; x < 210; ++x) drawnPastClip += Near(screen[size_t(y) * kScreenWidth + x], Rgba{200, 0, 48, 255}, 8);
  EXPECT_EQ(drawnPastClip, 0);
}

// A Graph that was the draw target when the device went is the target of the new device too.
TEST_P(DeviceLossD3D11, TheDrawTargetGraphStaysTheTarget) {
  const int target = CreateDrawableGraph(32, 32, 0);
  ASSERT_GE(target, 0);
  graphs.push_back(target);
  ASSERT_EQ(SetDrawTargetGraph(target), 0);
  LoseDevice();
  ASSERT_EQ(GetDrawTargetGraph(), target);
  ASSERT_EQ(Draw2DRectFilled(0, 0, 32, 32, MakeColorCode(0, 0, 0)), 0);
  ASSERT_EQ(Draw2DRectFilled(4, 6, 20, 10, MakeColorCode(30, 220, 90)), 0);
  FlushPendingDraws();
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(target, 0);
  ASSERT_NE(record, nullptr);
  int w = 0, h = 0;
  const std::vector<Rgba> texels = ReadTexture(Graphics_D3D11_TileObjects(&record->Orig->Tiles[0])->Texture, &w, &h);
  ASSERT_GE(w, 32);
  ASSERT_GE(h, 32);
  int wrong = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool inside = x >= 4 && x < 20 && y >= 6 && y < 10;
      Rgba got = texels[size_t(y) * w + x];
      got.a = 255;
      const Rgba want = inside ? Rgba{30, 220, 90, 255} : Rgba{0, 0, 0, 255};
      if (!Near(got, want, 0) && ++wrong <= 4) ADD_FAILURE() << "target at " << x << "," << y << ": " << Describe(got);
    }
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
}

INSTANTIATE_TEST_SUITE_P(KeepResources, DeviceLossD3D11, testing::Values(0, 1));

}  // namespace
