// A device lost at the flip while the window stays active: the swap chain's Present says so (a
// stand-in in front of the real chain reports D3DERR_DEVICELOST once), and the back end makes the
// device again there, instead of drawing into a dead device until the window is activated again.
// And a full-screen frame: the flip puts it where the display fits it, worked out at that flip (the
// back buffer read as the stand-in chain is asked to present it), and a frame presented although no
// sub back buffer could be made.

#include <gtest/gtest.h>

#include <functional>

#include "D3D9Intercept.h"
#include "D3D9TestSupport.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsScreen.h"
#include "Quenra.h"

using namespace frontendtest;

namespace {

// Forwards everything to the real chain; Present fails with the given result while any are left.
class LosingSwapChain final : public IDirect3DSwapChain9 {
 public:
  LosingSwapChain(IDirect3DSwapChain9 *real, int failures) : real_(real), failures_(failures) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override { return real_->QueryInterface(riid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  // The chain's owner lets go of the stand-in, which lets go of the real chain.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) {
      real_->Release();
      released_ = true;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *dirty,
                                    DWORD flags) override {
    ++presents_;
    if (onPresent) onPresent();
    if (onRectangles) onRectangles(source, dest);
    if (failures_ > 0) {
      --failures_;
      return D3DERR_DEVICELOST;
    }
    return real_->Present(source, dest, window, dirty, flags);
  }
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9 *surface) override {
    return real_->GetFrontBufferData(surface);
  }
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **out) override {
    return real_->GetBackBuffer(index, type, out);
  }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS *status) override { return real_->GetRasterStatus(status); }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE *mode) override { return real_->GetDisplayMode(mode); }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **device) override { return real_->GetDevice(device); }
  HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *parameters) override {
    return real_->GetPresentParameters(parameters);
  }

  int presents() const { return presents_; }
  // Run at each Present before it goes on: the back buffer holds the frame then.
  std::function<void()> onPresent;
  // Run at each Present with the rectangles it is given.
  std::function<void(const RECT *, const RECT *)> onRectangles;
  bool released() const { return released_; }
  IDirect3DSwapChain9 *real() const { return real_; }

 private:
  IDirect3DSwapChain9 *real_;
  int failures_;
  ULONG count_ = 1;
  int presents_ = 0;
  bool released_ = false;
};

int g_lost = 0;
void CountLoss(void *) { ++g_lost; }

class PresentLossD3D9 : public FrontEnd {};

// The test window shown full screen in the desktop's mode.
int FullScreenWindowInfo(WINDOW_DRAW_INFO *info) {
  const int result = TestHost(false).GetWindowInfo(info);
  info->Windowed = 0;
  return result;
}

TEST_F(PresentLossD3D9, ALostDeviceAtTheFlipIsMadeAgainAtOnce) {
  ASSERT_NE(g_DirectX9API.SwapChain, nullptr);
  ASSERT_EQ(SetGraphicsDeviceLostCallback(CountLoss, nullptr), 0);
  g_lost = 0;
  LosingSwapChain *chain = new LosingSwapChain(g_DirectX9API.SwapChain, 1);
  g_DirectX9API.SwapChain = chain;

  ASSERT_EQ(Draw2DRectFilled(0, 0, 16, 16, MakeColorCode(255, 255, 255)), 0);
  EXPECT_EQ(FlipScreen(), -1) << "the frame was not shown";
  EXPECT_EQ(chain->presents(), 1);
  EXPECT_EQ(g_lost, 1) << "the loss was handled at the flip";
  EXPECT_TRUE(chain->released()) << "the old device's chain went with it";
  EXPECT_NE(g_DirectX9API.SwapChain, static_cast<IDirect3DSwapChain9 *>(chain));
  EXPECT_NE(g_DirectX9API.Device, nullptr);
  if (chain->released()) delete chain;

  // The new device draws and presents.
  ASSERT_TRUE(OnThisBackEnd());
  Clear(0, 0, 0, 255);
  ASSERT_EQ(Draw2DRectFilled(2, 2, 10, 10, MakeColorCode(0, 255, 0)), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen[size_t(5) * kScreenWidth + 5].g, 255);
  EXPECT_EQ(screen[size_t(5) * kScreenWidth + 5].r, 0);
  EXPECT_EQ(FlipScreen(), 0);
  SetGraphicsDeviceLostCallback(nullptr, nullptr);
}

// Full screen in the desktop's mode: the device made there has a back buffer of the display's size;
// the flip scales the whole screen into the place that keeps its shape (worked out at that flip) and
// presents the whole back buffer, with no rectangles.
TEST_F(PresentLossD3D9, AFullScreenFrameFillsTheDisplaysPlaceInABackBufferOfTheDisplaysSize) {
  GRAPHICS_D3D11_HOST host = TestHost(false);
  host.GetWindowInfo = FullScreenWindowInfo;
  ASSERT_EQ(Graphics_D3D11_SetHost(&host), 0);
  ASSERT_EQ(GetEffectiveFullScreenMode(), 0);
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  const int displayWidth = GetSystemMetrics(SM_CXSCREEN), displayHeight = GetSystemMetrics(SM_CYSCREEN);
  D3DSURFACE_DESC desc = {};
  ASSERT_NE(g_GraphicsD3D9.BackBuffer, nullptr);
  ASSERT_EQ(g_GraphicsD3D9.BackBuffer->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(int(desc.Width), displayWidth);
  EXPECT_EQ(int(desc.Height), displayHeight);
  ASSERT_EQ(FlipScreen(), 0);  // the sub back buffer drawing goes into
  ASSERT_NE(g_GraphicsD3D9.SubBackBufferTexture, nullptr) << "the textured transfer (no multisampling)";
  // The place worked out for an earlier shape: a flip must not reuse it.
  g_GraphicsSystem.Screen.FullScreenDrawRect = RECT_I32{0, 0, kScreenWidth, kScreenHeight};
  // Red left of x = 8, blue right of x = kScreenWidth - 8, green between.
  Clear(0, 255, 0, 255);
  ASSERT_EQ(Draw2DRectFilled(0, 0, 8, kScreenHeight, MakeColorCode(255, 0, 0)), 0);
  ASSERT_EQ(Draw2DRectFilled(kScreenWidth - 8, 0, kScreenWidth, kScreenHeight, MakeColorCode(0, 0, 255)), 0);
  ASSERT_EQ(g_DirectX9API.Device->ColorFill(g_GraphicsD3D9.BackBuffer, nullptr, D3DCOLOR_XRGB(255, 0, 255)), D3D_OK);
  // The frame as the swap chain is asked to present it.
  LosingSwapChain *chain = new LosingSwapChain(g_DirectX9API.SwapChain, 0);
  g_DirectX9API.SwapChain = chain;
  int w = 0, h = 0;
  std::vector<Rgba> shown;
  bool rectangles = true;
  chain->onPresent = [&] { shown = d3d9test::ReadSurface(g_GraphicsD3D9.BackBuffer, &w, &h); };
  chain->onRectangles = [&](const RECT *source, const RECT *dest) { rectangles = source != nullptr || dest != nullptr; };
  ASSERT_EQ(FlipScreen(), 0);
  EXPECT_EQ(chain->presents(), 1);
  EXPECT_FALSE(rectangles) << "full screen presents the whole back buffer";
  // The real chain back to its owner, which holds the reference the stand-in took over.
  ASSERT_EQ(g_DirectX9API.SwapChain, static_cast<IDirect3DSwapChain9 *>(chain));
  g_DirectX9API.SwapChain = chain->real();
  delete chain;
  const GRAPHICS_D3D11_HOST windowed = TestHost(false);
  Graphics_D3D11_SetHost(&windowed);

  // The whole screen is scaled into the place; what lies beside the place stays as it was.
  const RECT place = FullScreenPlace(kScreenWidth, kScreenHeight);
  const int left = int(place.left), right = int(place.right), top = int(place.top);
  ASSERT_EQ(w, displayWidth);
  ASSERT_EQ(h, displayHeight);
  ASSERT_GT(left, 10) << "a display wider than the screen's shape";
  const double scale = double(place.right - place.left) / kScreenWidth;
  const int redEdge = int(left + 8 * scale), blueEdge = int(right - 8 * scale);
  const Rgba red{255, 0, 0, kNoAlpha}, green{0, 255, 0, kNoAlpha}, blue{0, 0, 255, kNoAlpha}, magenta{255, 0, 255, kNoAlpha};
  const struct {
    int x;
    Rgba expected;
  } cases[] = {{left / 2, magenta}, {left - 2, magenta},     {left + 2, red},   {redEdge - 4, red},
               {redEdge + 4, green}, {(left + right) / 2, green}, {blueEdge - 4, green}, {blueEdge + 4, blue},
               {right - 2, blue},    {right + 2, magenta},    {(right + w) / 2, magenta}};
  for (int y : {top + 2, h / 2, int(place.bottom) - 3}) {
    for (const auto &c : cases) {
      const Rgba got = shown[size_t(y) * size_t(w) + size_t(c.x)];
      EXPECT_TRUE(Near(got, c.expected, 8)) << "(" << c.x << ", " << y << ") is " << got.r << "," << got.g << "," << got.b;
    }
  }
  // Back to a window-sized device for what follows.
  EXPECT_EQ(RebuildGraphicsDevice(), 0);
}

// A sub back buffer that cannot be made does not keep the frame from the window: drawing stays in
// the back buffer, and the flip presents it.
TEST_F(PresentLossD3D9, AFrameIsPresentedWhenNoSubBackBufferCanBeMade) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  ASSERT_NE(s.SubBackBufferSurface, nullptr);
  // As before the first flip: drawing goes to the back buffer and there is no sub back buffer.
  ASSERT_EQ(FlushPendingDraws(), 0);
  ASSERT_EQ(Graphics_D3D9_StateCache_SetRenderTarget(s.BackBuffer, 0), 0);
  Wrap_ReleaseD3D9(s.SubBackBufferSurface);
  Wrap_ReleaseD3D9(s.SubBackBufferTexture);
  d3d9test::RefuseRenderTargets(g_DirectX9API.Device, Wrap_IDirect3D9_IsEx() != 0);
  LosingSwapChain *chain = new LosingSwapChain(g_DirectX9API.SwapChain, 0);
  g_DirectX9API.SwapChain = chain;
  int w = 0, h = 0;
  std::vector<Rgba> shown;
  chain->onPresent = [&] { shown = d3d9test::ReadSurface(s.BackBuffer, &w, &h); };
  Clear(0, 0, 0, 255);
  ASSERT_EQ(Draw2DRectFilled(0, 0, 16, 16, MakeColorCode(0, 255, 0)), 0);
  const int flipped = FlipScreen();
  const int refused = d3d9test::RefusedRenderTargets();
  d3d9test::AllowRenderTargets(g_DirectX9API.Device);
  ASSERT_EQ(g_DirectX9API.SwapChain, static_cast<IDirect3DSwapChain9 *>(chain));
  g_DirectX9API.SwapChain = chain->real();
  const int presents = chain->presents();
  delete chain;
  EXPECT_GT(refused, 0) << "the sub back buffer was asked for";
  EXPECT_EQ(s.SubBackBufferSurface, nullptr);
  EXPECT_EQ(flipped, 0);
  EXPECT_EQ(presents, 1);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(Near(shown[size_t(5) * size_t(w) + 5], Rgba{0, 255, 0, kNoAlpha}, 0));
  EXPECT_TRUE(Near(shown[size_t(5) * size_t(w) + 20], Rgba{0, 0, 0, kNoAlpha}, 0));
}

}  // namespace
