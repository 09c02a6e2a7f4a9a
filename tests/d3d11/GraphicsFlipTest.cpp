// The front end's flip, clear and screen settings over the Direct3D 11 back end: a frame cleared to
// the background colour is what the flip presents, a full-screen frame goes where the display fits it,
// the flip-in-progress flag is down after every way out of the flip, and the settings refuse what
// they must.

#include <gtest/gtest.h>

#include "D3D11FrontEnd.h"
#include "D3D11TestSupport.h"
#include "QnColorCode.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsScreen.h"
#include "QnGraphics.h"
#include "QnSystemWin.h"

using namespace d3d11test;

namespace {

// The test window shown full screen in the desktop's mode.
int FullScreenWindowInfo(WINDOW_DRAW_INFO *info) {
  const int result = TestHost(false).GetWindowInfo(info);
  info->Windowed = 0;
  return result;
}

// Stands in front of the real swap chain, forwarding everything, and reads the back buffer as it is
// asked to present it.
class ReadingSwapChain final : public IDXGISwapChain {
 public:
  ReadingSwapChain(IDXGISwapChain *real, ID3D11Texture2D *backBuffer) : real_(real), backBuffer_(backBuffer) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override { return real_->QueryInterface(riid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return real_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return real_->Release(); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void *data) override {
    return real_->SetPrivateData(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *object) override {
    return real_->SetPrivateDataInterface(guid, object);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *size, void *data) override {
    return real_->GetPrivateData(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void **parent) override { return real_->GetParent(riid, parent); }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **device) override { return real_->GetDevice(riid, device); }
  HRESULT STDMETHODCALLTYPE Present(UINT interval, UINT flags) override {
    ++presents;
    shown = ReadTexture(backBuffer_, &width, &height);
    return real_->Present(interval, flags);
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID riid, void **surface) override {
    return real_->GetBuffer(index, riid, surface);
  }
  HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL on, IDXGIOutput *target) override {
    return real_->SetFullscreenState(on, target);
  }
  HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL *on, IDXGIOutput **target) override {
    return real_->GetFullscreenState(on, target);
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC *desc) override { return real_->GetDesc(desc); }
  HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT w, UINT h, DXGI_FORMAT format, UINT flags) override {
    return real_->ResizeBuffers(count, w, h, format, flags);
  }
  HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC *mode) override { return real_->ResizeTarget(mode); }
  HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput **output) override {
    return real_->GetContainingOutput(output);
  }
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS *statistics) override {
    return real_->GetFrameStatistics(statistics);
  }
  HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT *count) override { return real_->GetLastPresentCount(count); }

  int presents = 0, width = 0, height = 0;
  std::vector<Rgba> shown;

 private:
  IDXGISwapChain *real_;
  ID3D11Texture2D *backBuffer_;
};

class GraphicsFlip : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartFrontEnd(), 0);
    ASSERT_EQ(GetActiveDirect3DVersion(), 3);
  }
  void TearDown() override { StopFrontEnd(); }
};

TEST_F(GraphicsFlip, TheClearedBackgroundIsWhatTheFlipPresents) {
  ASSERT_EQ(Graphics_SetBackgroundColor(250, 200, 10, 255), 0);
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(Graphics_GetBackgroundColor(&r, &g, &b), 0);
  EXPECT_EQ(r + g + b, 460);
  // The first flip also makes the sub back buffer (one copy into it); the next shows the frame's cost.
  ASSERT_EQ(FlipScreen(), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(FlipScreen(), 0);
  EXPECT_EQ(g_GraphicsSystem.FlipInProgress, 0);
  // The flip's copy into the window's back buffer is the frame's one draw submission.
  EXPECT_EQ(g_GraphicsSystem.LastFrameDrawSubmissions, 1);
  EXPECT_EQ(g_GraphicsSystem.DrawSubmissions, 0);
  EXPECT_GE(g_GraphicsSystem.LastFlipTime, g_GraphicsSystem.PrevFlipTime);
  ASSERT_NE(g_GraphicsD3D11.SubBackBuffer, nullptr);
  EXPECT_TRUE(Near(ReadPixel(g_GraphicsD3D11.SubBackBuffer, 17, 200), Rgba{250, 200, 10, 255}, 0));
  // A rectangle with a negative corner clears the whole target.
  Graphics_SetBackgroundColor(0, 0, 0, 255);
  const RECT_I32 negative = {-1, 0, 10, 10};
  ASSERT_EQ(ClearCurrentDrawScreen(&negative), 0);
  const Rgba cleared = ReadPixel(g_GraphicsD3D11.SubBackBuffer, 300, 230);
  EXPECT_TRUE(Near(cleared, Rgba{0, 0, 0, 255}, 0)) << cleared.r << "," << cleared.g << "," << cleared.b << "," << cleared.a;
}

TEST_F(GraphicsFlip, AFullScreenFrameGoesWhereTheDisplayFitsItAtEveryFlip) {
  ASSERT_EQ(FlipScreen(), 0);  // the sub back buffer
  GRAPHICS_D3D11_HOST host = TestHost(false);
  host.GetWindowInfo = FullScreenWindowInfo;
  ASSERT_EQ(Graphics_D3D11_SetHost(&host), 0);
  ASSERT_EQ(GetEffectiveFullScreenMode(), 0);
  // The place worked out for an earlier shape: a flip must not reuse it.
  g_GraphicsSystem.Screen.FullScreenDrawRect = RECT_I32{0, 0, kScreenWidth, kScreenHeight};
  // Red left of x = 30, green right of it.
  Graphics_SetBackgroundColor(0, 255, 0, 255);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(Draw2DRectFilled(0, 0, 30, kScreenHeight, MakeColorCode(255, 0, 0)), 0);
  D3D11_OUTPUT_WINDOW &main = g_GraphicsD3D11.OutputWindows[g_GraphicsD3D11.MainOutputWindow];
  ASSERT_NE(main.BackBufferRTV, nullptr);
  const float magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  Wrap_ID3D11DeviceContext_ClearRenderTargetView(main.BackBufferRTV, magenta);
  ReadingSwapChain reading(main.SwapChain, main.BackBuffer);
  IDXGISwapChain *const real = main.SwapChain;
  main.SwapChain = &reading;
  const int flipped = FlipScreen();
  main.SwapChain = real;
  ASSERT_EQ(flipped, 0);
  ASSERT_EQ(reading.presents, 1);
  const GRAPHICS_D3D11_HOST windowed = TestHost(false);
  Graphics_D3D11_SetHost(&windowed);

  // The back buffer, as presented, has the window's size, as the sub back buffer: the place is cut at
  // its edges and the source in proportion, and the part left of the place keeps what was there.
  const RECT place = FullScreenPlace(kScreenWidth, kScreenHeight);
  const int left = int(place.left), top = int(place.top);
  ASSERT_GT(left, 40) << "a display wider than the screen's shape";
  ASSERT_LT(left, kScreenWidth - 40);
  const uint32_t right = kScreenWidth, bottom = kScreenHeight;
  const uint32_t sourceRight = right - (uint32_t(place.right) - right) * right / uint32_t(place.right);
  const uint32_t sourceBottom = bottom - (uint32_t(place.bottom) - bottom) * bottom / uint32_t(place.bottom);
  const double scaleX = double(kScreenWidth - left) / sourceRight;
  const double scaleY = double(kScreenHeight - top) / sourceBottom;
  const int w = reading.width, h = reading.height;
  const std::vector<Rgba> &shown = reading.shown;
  ASSERT_EQ(w, kScreenWidth);
  ASSERT_EQ(h, kScreenHeight);
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, magentaPixel{255, 0, 255, 255};
  for (int y : {top + 2, int(top + 20 * scaleY), kScreenHeight - 2}) {
    auto at = [&](int x) { return shown[size_t(y) * size_t(w) + size_t(x)]; };
    const int edge = int(left + 30 * scaleX);
    const struct {
      int x;
      Rgba expected;
    } cases[] = {{left - 1, magentaPixel}, {left / 2, magentaPixel}, {left + 1, red},
                 {edge - 3, red}, {edge + 3, green}, {kScreenWidth - 1, green}};
    for (const auto &c : cases) {
      const Rgba got = at(c.x);
      EXPECT_TRUE(Near(got, c.expected, 8)) << "(" << c.x << ", " << y << ") is " << got.r << "," << got.g << "," << got.b;
    }
  }
}

TEST_F(GraphicsFlip, TheInProgressFlagIsDownOnEveryWayOut) {
  // A flip inside a flip (the guard is up) does nothing and leaves the outer flag alone.
  g_GraphicsSystem.FlipInProgress = 0;
  g_GraphicsSystem.FlipGuard = 1;
  EXPECT_EQ(FlipScreen(), 0);
  EXPECT_EQ(g_GraphicsSystem.FlipInProgress, 0);
  g_GraphicsSystem.FlipGuard = 0;
  // An end request refuses the flip, and the flag is down again.
  g_SystemState.EndRequest = 1;
  EXPECT_EQ(FlipScreen(), -1);
  EXPECT_EQ(g_GraphicsSystem.FlipInProgress, 0);
  g_SystemState.EndRequest = 0;
  // A nested refusal keeps an outer flip's flag up.
  g_GraphicsSystem.FlipInProgress = 1;
  g_GraphicsSystem.FlipGuard = 1;
  EXPECT_EQ(FlipScreen(), 0);
  EXPECT_EQ(g_GraphicsSystem.FlipInProgress, 1);
  g_GraphicsSystem.FlipGuard = 0;
  g_GraphicsSystem.FlipInProgress = 0;
}

TEST_F(GraphicsFlip, SettingsAndLocksRefuseWhatTheyMust) {
  EXPECT_EQ(ReadScreenPixel(kScreenWidth, 0), -1);
  EXPECT_EQ(ReadScreenPixel(0, -1), -1);
  BASEIMAGE image;
  const RECT_I32 empty = {10, 10, 10, 20};
  EXPECT_EQ(Graphics_Screen_LockDrawScreen(&empty, &image, -1, -1, -1, 0, 0), -1);
  const RECT_I32 outside = {0, 0, kScreenWidth + 1, 10};
  EXPECT_EQ(Graphics_Screen_LockDrawScreen(&outside, &image, -1, -1, -1, 0, 0), -1);
  EXPECT_EQ(g_GraphicsSystem.ScreenLocked, 0);
  // A second lock before the unlock is refused and leaves the first one's picture where it was.
  const RECT_I32 area = {0, 0, 16, 8};
  ASSERT_EQ(Graphics_Screen_LockDrawScreen(&area, &image, -1, -1, -1, 0, 0), 0);
  const void *first = image.pixels;
  BASEIMAGE second{};
  EXPECT_EQ(Graphics_Screen_LockDrawScreen(&area, &second, -1, -1, -1, 0, 0), -1);
  EXPECT_EQ(second.pixels, nullptr);
  EXPECT_EQ(image.pixels, first);
  EXPECT_EQ(Graphics_Screen_UnlockDrawScreen(), 0);
  EXPECT_EQ(g_GraphicsSystem.ScreenLocked, 0);
  // The vertical-sync setting is fixed once the library runs.
  const int before = GetVSyncWaitEnabled();
  g_SystemState.Initialized = 1;
  EXPECT_EQ(SetVSyncWaitEnabled(before == 0), -1);
  g_SystemState.Initialized = 0;
  EXPECT_EQ(GetVSyncWaitEnabled(), before);
}

}  // namespace
