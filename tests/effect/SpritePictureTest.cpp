// The sprite and ring pictures drawn by each back end's renderer: Direct3D 11 into a texture read back
// from a staging copy, Direct3D 9 into a render-target texture read back through system memory.

#include "EffectD3D11Support.h"
#include "EffectD3D9Support.h"
#include "EffectSpritePictureBodies.h"
#include "PyDX11Renderer.h"
#include "PyDX9Renderer.h"

namespace {

using fxspritepicture::kSpriteSize;

// Direct3D 11 side of the interface that the typed picture tests are written against. It owns a
// square colour texture, a view of it and a renderer, with no depth buffer. Construction stops at
// the first failure and leaves Renderer() null, so a test has to check that before it draws.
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
    // One mip level, one slice, one sample and no CPU access, so the pixels can only be fetched
    // through a copy.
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
    // Bound again on each clear, along with the viewport, because the draws that follow need both;
    // the clear itself depends on neither.
    d3d_->context->OMSetRenderTargets(1, &rtv_, nullptr);
    const D3D11_VIEWPORT viewport = {0, 0, float(kSpriteSize), float(kSpriteSize), 0, 1};
    d3d_->context->RSSetViewports(1, &viewport);
    d3d_->context->ClearRenderTargetView(rtv_, rgba);
  }
  std::vector<uint8_t> Pixels() { return fxtest::ReadBack(d3d_->device, d3d_->context, texture_); }

 private:
  // Declared first, so it is destroyed last: the device use outlasts the renderer, the view and
  // the texture.
  fxtest::D3D11DeviceUse d3d_;
  ID3D11Texture2D *texture_ = nullptr;
  ID3D11RenderTargetView *rtv_ = nullptr;
  Pyrelith::CountedPtr<RendererType> renderer_;
};

// Direct3D 11 draws every render mode but 0 as wireframe: the quad's four edges through the line
// indices (no diagonal), one draw call and the quad's four vertices counted.
TEST(EffectSpritePicturesD3D11, RenderModesPastWireframeDrawTheEdges) {
  using namespace fxsprite;
  using Sprites = PyrelithRenderer::SpriteRendererBase<D3D11SpriteTarget::RendererType, SpriteInterface, false>;
  D3D11SpriteTarget t(100);
  ASSERT_NE(t.Renderer(), nullptr);
  // With identity for both matrices the sprite's coordinates are already clip coordinates: a width
  // of 1 around 0 spans -0.5 to 0.5, the middle half of the target.
  const Pyrelith::Float4x4 identity;
  t.Renderer()->SetProjectionMatrix(identity);
  t.Renderer()->SetCameraMatrix(identity);
  Common common;
  common.alphaBlend = PyrelithRenderer::ALPHA_BLEND;
  Node node;
  node.renderCommon = &common;
  const Instance in = fxspritepicture::Sprite(fxspritepicture::Placed(0, 0, 0.5f, 1, 1), {255, 0, 0, 255});  // pixels 16 .. 47
  // The size check comes first, so a failed readback counts as not red instead of being indexed
  // out of bounds. Red is byte 0 of each four-byte pixel.
  auto red = [](const std::vector<uint8_t> &p, int x, int y) {
    return p.size() == size_t(kSpriteSize * kSpriteSize * 4) && p[size_t(y * kSpriteSize + x) * 4] > 200;
  };
  for (int32_t mode : {0, 1, 2, 7}) {
    SCOPED_TRACE(testing::Message() << "render mode " << mode);
    t.Renderer()->SetRenderMode(mode);
    // One renderer serves all four modes, so the counts start again for each picture.
    t.Renderer()->ResetDrawCallCount();
    t.Renderer()->ResetDrawVertexCount();
    t.Clear(fxspritepicture::kClear);
    t.Renderer()->BeginDrawPass();
    Pyrelith::CountedPtr<Sprites> sprites(new Sprites(t.Renderer(), fxspritepicture::LookupOne));
    // The count of 1 matches the single DrawInstance below, and the pixels are read only after the
    // pass has ended.
    sprites->BeginDraw(&node, 1, nullptr);
    sprites->DrawInstance(&node, &in, nullptr);
    sprites->EndDraw(&node, nullptr);
    t.Renderer()->EndDrawPass();
    const std::vector<uint8_t> p = t.Pixels();
    EXPECT_EQ(t.Renderer()->GetDrawCallCount(), 1);
    EXPECT_EQ(t.Renderer()->GetDrawVertexCount(), 4);
    EXPECT_EQ(red(p, 32, 32), mode == 0) << "inside";
    // Wireframe triangles split from the upper left to the lower right corner would colour this
    // pixel.
    EXPECT_EQ(red(p, 24, 24), mode == 0) << "on the diagonal";
    bool left = false, top = false, right = false, bottom = false;
    // Each scan allows a few pixels either side of an edge, since a line on the boundary at 16 or
    // 48 may land on either neighbour. The filled quad passes too.
    for (int k = 14; k <= 18; ++k) left = left || red(p, k, 32), top = top || red(p, 32, k);
    for (int k = 45; k <= 49; ++k) right = right || red(p, k, 32), bottom = bottom || red(p, 32, k);
    // The digits print in the order left, top, right, bottom: 1011 means the top edge is missing.
    EXPECT_TRUE(left && top && right && bottom) << left << top << right << bottom;
    EXPECT_FALSE(red(p, 8, 8)) << "outside";
  }
}

// Direct3D 9 samples a pixel at its upper-left corner: the reference geometry moves half a pixel.
class D3D9SpriteTarget {
 public:
  using RendererType = PyrelithRendererDX9::RendererImplemented;
  static constexpr bool COLOR_SWAP = true;
  static constexpr float PIXEL_SHIFT = 0.5f;
  static constexpr bool DEPTH_FADE = false;  // shader model 3 has no depth texture to fade against

  static void KeepDevice() { fxtest::D3D9DeviceUse::Keep(kSpriteSize); }
  static void DropDevice() { fxtest::D3D9DeviceUse::Drop(); }
  // The device holder takes the size because it also owns the target; Clear and Pixels just
  // forward to it. Without a device, Renderer() stays null.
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
// Must stand in the namespace that defines the suite, because the macro refers to names generated
// there.
INSTANTIATE_TYPED_TEST_SUITE_P(D3D11, EffectSpritePictures, D3D11SpriteTarget);
INSTANTIATE_TYPED_TEST_SUITE_P(D3D9, EffectSpritePictures, D3D9SpriteTarget);
}  // namespace fxspritepicture
