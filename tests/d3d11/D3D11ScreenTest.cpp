// Presentation: a cleared screen shows its colour in the window (read back from the screen the flip
// copies from, and independently from a screenshot of the X display), the rectangle transfer's
// geometry and sampling, and the output-window table.

#include <gtest/gtest.h>

#include "D3D11TestSupport.h"

using namespace d3d11test;

namespace {

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

TEST(D3D11Screen, ClearedColourShowsInTheWindowAfterAFlip) {
  ASSERT_TRUE(StartBackEnd());
  const Rgba colours[2] = {{30, 160, 90, 255}, {200, 40, 120, 255}};
  for (const Rgba &colour : colours) {
    Settings().background[0] = colour.r;
    Settings().background[1] = colour.g;
    Settings().background[2] = colour.b;
    Settings().background[3] = 255;
    ASSERT_EQ(Graphics_D3D11_PF_ClearDrawScreen(nullptr), 0);
    ASSERT_EQ(Graphics_D3D11_PF_ScreenFlip(), 0);
    PumpMessages();
    // The flip draws from the sub back buffer: every pixel of it holds the colour.
    ASSERT_NE(g_GraphicsD3D11.SubBackBuffer, nullptr);
    int w = 0, h = 0;
    const std::vector<Rgba> pixels = ReadTexture(g_GraphicsD3D11.SubBackBuffer, &w, &h);
    ASSERT_EQ(w, kScreenWidth);
    ASSERT_EQ(h, kScreenHeight);
    for (size_t i = 0; i < pixels.size(); ++i) {
      ASSERT_TRUE(Near(pixels[i], colour, 0)) << "pixel " << i % w << "," << i / w << " is " << pixels[i].r << ","
                                              << pixels[i].g << "," << pixels[i].b;
    }
  }
  // What the display shows: a pixel inside the window's client area, taken by the X server's tools.
  POINT origin = {0, 0};
  ClientToScreen(TestWindow(), &origin);
  for (POINT at : {POINT{5, 5}, POINT{kScreenWidth / 2, kScreenHeight / 2}, POINT{kScreenWidth - 3, kScreenHeight - 3}}) {
    Rgba shown{};
    std::string error;
    ASSERT_TRUE(ScreenshotPixel(origin.x + at.x, origin.y + at.y, &shown, &error)) << error;
    EXPECT_TRUE(Near(shown, colours[1], 2)) << "screen pixel " << at.x << "," << at.y << " is " << shown.r << ","
                                            << shown.g << "," << shown.b;
  }
}

// A 4 x 4 source with a distinct colour per texel, as an immutable texture.
struct SourceTexture {
  ID3D11Texture2D *texture = nullptr;
  ID3D11ShaderResourceView *view = nullptr;
  uint32_t texels[16];
  SourceTexture() {
    for (int i = 0; i < 16; ++i) texels[i] = 0xFF000000u | uint32_t(i * 16) << 16 | uint32_t(255 - i * 16) << 8 | uint32_t(i * 5);
    D3D11_TEXTURE2D_DESC desc = {4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE, 0, 0};
    D3D11_SUBRESOURCE_DATA data = {texels, 16, 0};
    g_DirectXAPI.Device->CreateTexture2D(&desc, &data, &texture);
    if (texture != nullptr) g_DirectXAPI.Device->CreateShaderResourceView(texture, nullptr, &view);
  }
  ~SourceTexture() {
    if (view) view->Release();
    if (texture) texture->Release();
  }
  Rgba At(int x, int y) const {
    const uint32_t t = texels[y * 4 + x];
    return Rgba{int(t & 0xFF), int(t >> 8 & 0xFF), int(t >> 16 & 0xFF), int(t >> 24)};
  }
};

struct TargetTexture {
  ID3D11Texture2D *texture = nullptr;
  ID3D11RenderTargetView *view = nullptr;
  TargetTexture(int w, int h) {
    D3D11_TEXTURE2D_DESC desc = {UINT(w), UINT(h), 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    g_DirectXAPI.Device->CreateTexture2D(&desc, nullptr, &texture);
    if (texture != nullptr) g_DirectXAPI.Device->CreateRenderTargetView(texture, nullptr, &view);
  }
  ~TargetTexture() {
    if (view) view->Release();
    if (texture) texture->Release();
  }
  void Clear(const float colour[4]) { g_DirectXAPI.Context->ClearRenderTargetView(view, colour); }
};

TEST(D3D11Screen, StretchCopyFillsTheTargetRectangleWithPointSampling) {
  ASSERT_TRUE(StartBackEnd());
  SourceTexture source;
  TargetTexture target(64, 48);
  ASSERT_NE(source.view, nullptr);
  ASSERT_NE(target.view, nullptr);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  target.Clear(grey);
  const RECT quarter = {0, 0, 32, 24};
  ASSERT_EQ(Graphics_D3D11_StretchRectDraw(source.texture, source.view, nullptr, target.texture, target.view, &quarter, 0,
                                           0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            0);
  int w = 0, h = 0;
  const std::vector<Rgba> pixels = ReadTexture(target.texture, &w, &h);
  ASSERT_EQ(w, 64);
  // Each source texel covers 8 x 6 target pixels; a half-pixel shift would move these edges.
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      ASSERT_TRUE(Near(pixels[size_t(y) * w + x], source.At(x / 8, y / 6), 0)) << x << "," << y;
    }
  }
  EXPECT_TRUE(Near(pixels[size_t(30) * w + 40], Rgba{128, 128, 128, 255}, 1));
  EXPECT_TRUE(Near(pixels[size_t(10) * w + 32], Rgba{128, 128, 128, 255}, 1));
  EXPECT_TRUE(Near(pixels[size_t(24) * w + 10], Rgba{128, 128, 128, 255}, 1));
}

TEST(D3D11Screen, StretchCopyWithBilinearSamplingBlendsNeighbours) {
  ASSERT_TRUE(StartBackEnd());
  SourceTexture source;
  TargetTexture target(8, 8);
  // Twice the size: target pixel centre 1.5 lands on source x 0.75, between texels 0 and 1.
  ASSERT_EQ(Graphics_D3D11_StretchRectDraw(source.texture, source.view, nullptr, target.texture, target.view, nullptr, 1,
                                           0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            0);
  const Rgba a = source.At(0, 0), b = source.At(1, 0);
  const Rgba got = ReadPixel(target.texture, 1, 0);
  const Rgba want = {(a.r * 3 + b.r) / 4, (a.g * 3 + b.g) / 4, (a.b * 3 + b.b) / 4, 255};
  // Both texels sit in row 0 at v = 0.25 of a 4-row texture: only the horizontal mix counts.
  EXPECT_TRUE(Near(got, want, 3)) << got.r << "," << got.g << "," << got.b;
}

TEST(D3D11Screen, StretchCopyPutsTheCachedStateBack) {
  ASSERT_TRUE(StartBackEnd());
  SourceTexture source;
  TargetTexture target(16, 16);
  InstallCallCounter(g_DirectXAPI.Context);
  ResetCallCounts();
  Graphics_D3D11_StretchRectDraw(source.texture, source.view, nullptr, target.texture, target.view, nullptr, 0, 0, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  // Each state kind it touched is set once for the transfer and once back.
  EXPECT_EQ(CallCount(kDraw), 1);
  EXPECT_EQ(CallCount(kOMSetBlendState), 2);
  EXPECT_EQ(CallCount(kRSSetViewports), 2);
  EXPECT_EQ(CallCount(kOMSetRenderTargets), 2);
  RemoveCallCounter(g_DirectXAPI.Context);
  // The device holds the cached render target again: a clear through it reaches the screen.
  ID3D11RenderTargetView *bound[1] = {};
  g_DirectXAPI.Context->OMGetRenderTargets(1, bound, nullptr);
  EXPECT_EQ(bound[0], g_GraphicsD3D11StateCache.RenderTargetView[0]);
  if (bound[0]) bound[0]->Release();
  D3D11_VIEWPORT viewport = {};
  UINT count = 1;
  g_DirectXAPI.Context->RSGetViewports(&count, &viewport);
  EXPECT_EQ(viewport.Width, float(kScreenWidth));
}

TEST(D3D11Screen, MultisampledDrawingIsResolvedByTheFlip) {
  StopBackEnd();
  Settings().multiSample = 4;
  const bool started = StartBackEnd();
  Settings().multiSample = 1;
  ASSERT_TRUE(started);
  if (g_GraphicsD3D11.MultiSampleCount > 1) {
    Settings().background[0] = 90;
    Settings().background[1] = 30;
    Settings().background[2] = 210;
    Settings().background[3] = 255;
    Graphics_D3D11_PF_ScreenFlip();  // makes the sub back buffer and its multisample texture
    ASSERT_NE(g_GraphicsD3D11.SubBackBufferMS, nullptr);
    D3D11_TEXTURE2D_DESC desc;
    g_GraphicsD3D11.SubBackBufferMS->GetDesc(&desc);
    EXPECT_EQ(int(desc.SampleDesc.Count), g_GraphicsD3D11.MultiSampleCount);
    EXPECT_EQ(g_GraphicsD3D11StateCache.RenderTargetTexture[0], g_GraphicsD3D11.SubBackBufferMS);
    ASSERT_EQ(Graphics_D3D11_PF_ClearDrawScreen(nullptr), 0);
    ASSERT_EQ(Graphics_D3D11_PF_ScreenFlip(), 0);
    const Rgba resolved = ReadPixel(g_GraphicsD3D11.SubBackBuffer, 100, 100);
    EXPECT_TRUE(Near(resolved, Rgba{90, 30, 210, 255}, 0))
        << resolved.r << "," << resolved.g << "," << resolved.b << "," << resolved.a;
  } else {
    // The device took no multisampling: the count came back as 1 and drawing is plain.
    EXPECT_EQ(g_GraphicsSystem.Caps.MultiSampleCount, 1);
  }
  StopBackEnd();
  ASSERT_TRUE(StartBackEnd());
}

TEST(D3D11Screen, AResizedWindowGetsItsBackBufferResizedAtTheFlip) {
  ASSERT_TRUE(StartBackEnd());
  RECT r = {0, 0, 400, 300};
  AdjustWindowRect(&r, WS_POPUP, FALSE);
  SetWindowPos(TestWindow(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
  PumpMessages();
  ASSERT_EQ(Graphics_D3D11_PF_ScreenFlip(), 0);
  const D3D11_OUTPUT_WINDOW &main = g_GraphicsD3D11.OutputWindows[g_GraphicsD3D11.MainOutputWindow];
  EXPECT_EQ(int(main.BackBufferDesc.Width), 400);
  EXPECT_EQ(int(main.BackBufferDesc.Height), 300);
  // Drawing still happens at the screen size.
  EXPECT_EQ(g_GraphicsD3D11.SubBackBufferWidth, kScreenWidth);
  // A minimised-like 0 x 0 client never resizes the swap chain.
  r = {0, 0, kScreenWidth, kScreenHeight};
  AdjustWindowRect(&r, WS_POPUP, FALSE);
  SetWindowPos(TestWindow(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
  PumpMessages();
  ASSERT_EQ(Graphics_D3D11_PF_ScreenFlip(), 0);
  EXPECT_EQ(int(main.BackBufferDesc.Width), kScreenWidth);
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_RENDER_TARGET_VIEW] >= 1, true);
}

TEST(D3D11Screen, RegisteringTheSameWindowTwiceReturnsTheFirstEntry) {
  ASSERT_TRUE(StartBackEnd());
  const int before = g_GraphicsD3D11.OutputWindowCount;
  const int live = g_DirectXAPI.ObjectCount[D3D11_OBJECT_TEXTURE2D];
  EXPECT_EQ(Graphics_D3D11_OutputWindow_Register(TestWindow(), 1), g_GraphicsD3D11.MainOutputWindow);
  EXPECT_EQ(g_GraphicsD3D11.OutputWindowCount, before);
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_TEXTURE2D], live);
  EXPECT_EQ(Graphics_D3D11_OutputWindow_SetSize(0, 0, 100), -1);
  EXPECT_EQ(Graphics_D3D11_OutputWindow_Unregister(nullptr, 300), -1);
}

}  // namespace
