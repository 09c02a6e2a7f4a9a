// The effect pictures drawn by the Direct3D 11 renderer into a texture read back from a staging copy,
// and the pictures of nodes with a material.

#include "EffectD3D11Support.h"
#include "EffectMaterialPictureBodies.h"
#include "EffectPictureBodies.h"
#include "PyDX11MaterialLoader.h"
#include "PyDX11ModelRenderer.h"
#include "PyDX11Renderer.h"

namespace {

// Gives the shared picture bodies a square Direct3D 11 texture to draw into and a renderer on the
// same device. The constructor makes texture, view and renderer in that order and stops at the
// first failure, so a null Renderer() tells the caller that setup failed. Clear binds the target
// that later draws go to, and Pixels copies the result back.
class D3D11PictureTarget {
 public:
  using RendererType = PyrelithRendererDX11::RendererImplemented;
  static constexpr bool COLOR_SWAP = false;
  static constexpr int MODELS_PER_DRAW = 40;  // the back end's batch of instanced models

  static void KeepDevice() { fxtest::D3D11DeviceUse::Keep(); }
  static void DropDevice() { fxtest::D3D11DeviceUse::Drop(); }
  D3D11PictureTarget() {
    if (d3d_->device == nullptr) return;
    const UINT side = fxpicture::kPictureSize;
    // One mip, one slice, one sample; default usage with no CPU access cannot be mapped, hence the
    // copy in Pixels.
    D3D11_TEXTURE2D_DESC desc = {side, side, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET, 0, 0};
    if (FAILED(d3d_->device->CreateTexture2D(&desc, nullptr, &texture_))) return;
    if (FAILED(d3d_->device->CreateRenderTargetView(texture_, nullptr, &rtv_))) return;
    renderer_ = RendererType::Create(d3d_->device, d3d_->context, 8000);
  }
  ~D3D11PictureTarget() {
    // The renderer lets go of its references before the target and the device use go. The null
    // checks below cover a constructor that returned early.
    renderer_.Reset();
    if (rtv_ != nullptr) rtv_->Release();
    if (texture_ != nullptr) texture_->Release();
  }
  RendererType *Renderer() { return renderer_.Get(); }
  void Clear(const float rgba[4]) {
    // No depth view is bound, so draws here are not depth tested.
    d3d_->context->OMSetRenderTargets(1, &rtv_, nullptr);
    const D3D11_VIEWPORT viewport = {0, 0, float(fxpicture::kPictureSize), float(fxpicture::kPictureSize), 0, 1};
    d3d_->context->RSSetViewports(1, &viewport);
    d3d_->context->ClearRenderTargetView(rtv_, rgba);
  }
  Pyrelith::CountedPtr<Pyrelith::ModelRenderer> MakeModelRenderer(PyrelithRenderer::TextureLookup textures,
                                                                  PyrelithRenderer::ModelLookup models) {
    return PyrelithRendererDX11::ModelRenderer::Create(renderer_, textures, models);
  }
  Pyrelith::CountedPtr<Pyrelith::MaterialLoader> MakeMaterialLoader(Pyrelith::CountedPtr<Pyrelith::HlslCompiler> compiler) {
    // Dereferences renderer_, so call this only after Renderer() has returned non-null.
    return Pyrelith::CountedPtr<Pyrelith::MaterialLoader>(
        new PyrelithRendererDX11::MaterialLoader(renderer_->GetBackendDevice(), nullptr, compiler));
  }
  std::vector<uint8_t> Pixels() { return fxtest::ReadBack(d3d_->device, d3d_->context, texture_); }

 private:
  // Declared first and so destroyed last, after renderer_.
  fxtest::D3D11DeviceUse d3d_;
  ID3D11Texture2D *texture_ = nullptr;
  ID3D11RenderTargetView *rtv_ = nullptr;
  Pyrelith::CountedPtr<RendererType> renderer_;
};

}  // namespace

namespace fxpicture {
// The macro needs the suite's own namespace; the D3D11 prefix keeps these test names apart from
// other back ends'.
INSTANTIATE_TYPED_TEST_SUITE_P(D3D11, EffectPictures, D3D11PictureTarget);
INSTANTIATE_TYPED_TEST_SUITE_P(D3D11, EffectMaterialPictures, D3D11PictureTarget);
}  // namespace fxpicture
