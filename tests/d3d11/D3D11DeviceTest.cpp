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
  EXPECT_GE(g_GraphicsD3D11.FeatureLevel, D3D_FEATURE_LEVEL_11_0);
  EXPECT_EQ(Graphics_D3D11_GetDirect3DVersion(), 3);
  EXPECT_EQ(g_GraphicsSystem.HardwareActive, 1);
  EXPECT_EQ(g_GraphicsSystem.Caps.MaxTextureSize, 16384);
  EXPECT_EQ(g_GraphicsSystem.Caps.RenderTargetCount, 8);
  EXPECT_EQ(g_GraphicsSystem.Caps.VertexColorBGRA, 1);
  EXPECT_EQ(g_GraphicsSystem.ShadersAvailable, 1);
  const D3D11_OUTPUT_WINDOW &main = g_GraphicsD3D11.OutputWindows[g_GraphicsD3D11.MainOutputWindow];
  EXPECT_EQ(main.InUse, 1);
  EXPECT_EQ(main.SwapChainDesc.OutputWindow, TestWindow());
  EXPECT_EQ(int(main.BackBufferDesc.Width), kScreenWidth);
  EXPECT_EQ(int(main.BackBufferDesc.Height), kScreenHeight);
  EXPECT_NE(g_GraphicsD3D11.DepthView, nullptr);
  EXPECT_EQ(g_GraphicsD3D11StateCache.DepthStencilView, g_GraphicsD3D11.DepthView);
}

TEST(D3D11Device, GraphicsStartUpChoosesDirect3D11) {
  StopBackEnd();
  const GRAPHICS_D3D11_HOST host = TestHost(false);
  ASSERT_EQ(Graphics_D3D11_SetHost(&host), 0);
  Graphics_Screen_SetMainScreenSize(kScreenWidth, kScreenHeight);
  g_GraphicsSystem.Screen.ColorBits = 32;
  std::memset(g_WindowState.GraphicsApiName, 0, sizeof(g_WindowState.GraphicsApiName));
  ASSERT_EQ(Graphics_StartUp(), 0);
  EXPECT_EQ(GetActiveDirect3DVersion(), 3);
  EXPECT_EQ(std::wstring(g_WindowState.GraphicsApiName), L"DirectX 11") << "the interface name the window shows";
  EXPECT_EQ(IsHardware3DActive(), 1);
  EXPECT_EQ(GetActiveD3D11Device(), g_DirectXAPI.Device);
  EXPECT_NE(GetActiveD3D11Device(), nullptr);
  // Direct3D 11 samples texel centres at pixel centres at every feature level.
  EXPECT_EQ(GetNoHalfPixelShiftFlag(), 1);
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
  const DXGI_FORMAT *t = g_GraphicsD3D11.TextureFormat;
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
  EXPECT_EQ(g_GraphicsD3D11.DepthViewFormat[0], DXGI_FORMAT_D16_UNORM);
  const DXGI_FORMAT depth24 =
      FirstSupported({DXGI_FORMAT_D24_UNORM_S8_UINT}, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL, DXGI_FORMAT_D16_UNORM);
  EXPECT_EQ(g_GraphicsD3D11.DepthViewFormat[1], depth24);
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
  EXPECT_NE(g_GraphicsD3D11.TransferPS, nullptr);
}

TEST(D3D11Device, ALostDeviceThatCannotBeMadeAgainIsReportedAsAFailure) {
  ASSERT_TRUE(StartBackEnd());
  // Without a window to present into, the re-created device has no swap chain.
  GRAPHICS_D3D11_HOST saved = g_GraphicsD3D11Host;
  GRAPHICS_D3D11_HOST broken = saved;
  broken.GetWindowInfo = [](WINDOW_DRAW_INFO *info) {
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


}  // namespace
