// The effect pictures drawn by the Direct3D 9 renderer into a render-target texture read back through
// system memory, and the pictures of nodes with a material. Direct3D 9 samples a pixel at its
// upper-left corner: the reference moves half a pixel.

#include "EffectD3D9Support.h"
#include "EffectMaterialPictureBodies.h"
#include "EffectPictureBodies.h"
#include "PyDX9MaterialLoader.h"
#include "PyDX9ModelRenderer.h"
#include "PyDX9Renderer.h"

namespace {

class D3D9PictureTarget {
 public:
  using RendererType = PyrelithRendererDX9::RendererImplemented;
  static constexpr bool COLOR_SWAP = true;
  static constexpr float PIXEL_SHIFT = 0.5f;
  static constexpr int MODELS_PER_DRAW = 10;  // the back end's batch of instanced models

  static void KeepDevice() { fxtest::D3D9DeviceUse::Keep(fxpicture::kPictureSize); }
  static void DropDevice() { fxtest::D3D9DeviceUse::Drop(); }
  D3D9PictureTarget() : d3d_(fxpicture::kPictureSize) {
    if (d3d_->device != nullptr) renderer_ = RendererType::Create(d3d_->device, 8000);
  }
  ~D3D9PictureTarget() { renderer_.Reset(); }
  RendererType *Renderer() { return renderer_.Get(); }
  void Clear(const float rgba[4]) { d3d_->Clear(rgba); }
  Pyrelith::CountedPtr<Pyrelith::ModelRenderer> MakeModelRenderer(PyrelithRenderer::TextureLookup textures,
                                                                  PyrelithRenderer::ModelLookup models) {
    return PyrelithRendererDX9::ModelRenderer::Create(renderer_, textures, models);
  }
  Pyrelith::CountedPtr<Pyrelith::MaterialLoader> MakeMaterialLoader(Pyrelith::CountedPtr<Pyrelith::HlslCompiler> compiler) {
    return Pyrelith::CountedPtr<Pyrelith::MaterialLoader>(new PyrelithRendererDX9::MaterialLoader(renderer_, nullptr, compiler));
  }
  std::vector<uint8_t> Pixels() { return d3d_->Pixels(); }

 private:
  fxtest::D3D9DeviceUse d3d_;
  Pyrelith::CountedPtr<RendererType> renderer_;
};

}  // namespace

namespace fxpicture {
INSTANTIATE_TYPED_TEST_SUITE_P(D3D9, EffectPictures, D3D9PictureTarget);
INSTANTIATE_TYPED_TEST_SUITE_P(D3D9, EffectMaterialPictures, D3D9PictureTarget);
}  // namespace fxpicture
