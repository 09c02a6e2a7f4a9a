// A device lost at the flip while the window stays active: the swap chain's Present says so (a
// stand-in in front of the real chain reports D3DERR_DEVICELOST once), and the back end makes the
// device again there, instead of drawing into a dead device until the window is activated again.

#include <gtest/gtest.h>

#include "D3D9TestSupport.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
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
  bool released() const { return released_; }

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

}  // namespace
