// The sprite and ring pictures drawn by each back end's renderer: Direct3D 11 into a texture read back
// from a staging copy, Direct3D 9 into a render-target texture read back through system memory.

#include "EffectD3D11Support.h"
#include "EffectD3D9Support.h"
#include "EffectSpritePictureBodies.h"
#include "PyDX11Renderer.h"
#include "PyDX9Renderer.h"

namespace {

using fxspritepicture::kSpriteSize;

class D3D11SpriteTarget {
 public:
  using RendererType = PyrelithRendererDX11::RendererImplemented;
  static constexpr bool COLOR_SWAP = false;
  static constexpr float PIXEL_SHIFT = 0.0f;
  static constexpr bool DEPTH_FADE = true;

  static void KeepDevice() { fxtest::D3D11DeviceUse::Keep(); }
  static void DropDevice() { fxtest::D3D11DeviceUse::Drop(); }
  explicit D3D11SpriteTarget(int32_t squares) {
    if (d3d_->device == nullptr) return;
    D3D11_TEXTURE2D_DESC desc = {kSpriteSize, kSpriteSize, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET, 0, 0};
    if (FAILED(d3d_->device->CreateTexture2D(&desc, nullptr, &texture_))) return;
    if (FAILED(d3d_->device->CreateRenderTargetView(texture_, nullptr, &rtv_))) return;
    renderer_ = RendererType::Create(d3d_->device, d3d_->context, squares);
  }
  ~D3D11SpriteTarget() {
    renderer_.Reset();
    if (rtv_ != nullptr) rtv_->Release();
    if (texture_ != nullptr) texture_->Release();
  }
  RendererType *Renderer() { return renderer_.Get(); }
  void Clear(const float rgba[4]) {
    d3d_->context->OMSetRenderTargets(1, &rtv_, nullptr);
    const D3D11_VIEWPORT viewport = {0, 0, float(kSpriteSize), float(kSpriteSize), 0, 1};
    d3d_->context->RSSetViewports(1, &viewport);
    d3d_->context->ClearRenderTargetView(rtv_, rgba);
  }
  std::vector<uint8_t> Pixels() { return fxtest::ReadBack(d3d_->device, d3d_->context, texture_); }

 private:
  fxtest::D3D11DeviceUse d3d_;
  ID3D11Texture2D *texture_ = nullptr;
  ID3D11RenderTargetView *rtv_ = nullptr;
  Pyrelith::CountedPtr<RendererType> renderer_;
};

// Direct3D 9 samples a pixel at its upper-left corner: the reference geometry moves half a pixel.
class D3D9SpriteTarget {
 public:
  using RendererType = PyrelithRendererDX9::RendererImplemented;
  static constexpr bool COLOR_SWAP = true;
  static constexpr float PIXEL_SHIFT = 0.5f;
  static constexpr bool DEPTH_FADE = false;  // shader model 3 has no depth texture to fade against

  static void KeepDevice() { fxtest::D3D9DeviceUse::Keep(kSpriteSize); }
  static void DropDevice() { fxtest::D3D9DeviceUse::Drop(); }
  explicit D3D9SpriteTarget(int32_t squares) : d3d_(kSpriteSize) {
    if (d3d_->device != nullptr) renderer_ = RendererType::Create(d3d_->device, squares);
  }
  ~D3D9SpriteTarget() { renderer_.Reset(); }
  RendererType *Renderer() { return renderer_.Get(); }
  void Clear(const float rgba[4]) { d3d_->Clear(rgba); }
  std::vector<uint8_t> Pixels() { return d3d_->Pixels(); }

 private:
  fxtest::D3D9DeviceUse d3d_;
  Pyrelith::CountedPtr<RendererType> renderer_;
};

}  // namespace

namespace fxspritepicture {
INSTANTIATE_TYPED_TEST_SUITE_P(D3D11, EffectSpritePictures, D3D11SpriteTarget);
INSTANTIATE_TYPED_TEST_SUITE_P(D3D9, EffectSpritePictures, D3D9SpriteTarget);
}  // namespace fxspritepicture
