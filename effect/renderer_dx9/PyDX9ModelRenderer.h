// The Direct3D 9 model renderer: the six model programs (shader-model-3 model vertex programs with the
// standard renderer's pixel programs) over the 60-byte model vertex and the renderer's instance-index
// stream, meshes put on the renderer's device (colours in Direct3D 9's byte order) the first time a
// node draws them. Ten models a draw: the vertex programs read the per-model arrays by the model's
// index through the address register.
#pragma once

#include "PyDX9Renderer.h"
#include "PyModelRenderer.h"

extern char PyrelithModelShaderPack9[];

namespace PyrelithRendererDX9 {

constexpr int32_t PY_MODELS_PER_DRAW_DX9 = 10;

// The six model shaders; false (after the shader's own message) when one is refused. Made shaders
// are left in out for the caller to delete.
bool MakeModelShaders(RendererImplemented &renderer, Shader *out[PyrelithRenderer::MODEL_SHADER_COUNT]);
// Puts the mesh on the device (and its line list in wireframe mode); false when it is not there.
bool PrepareModelOnDevice(Pyrelith::Backend::GraphicsDevice *device, const RendererImplemented &renderer,
                          Pyrelith::Model &model);

class ModelRenderer final
    : public PyrelithRenderer::ModelRendererBase<RendererImplemented, Shader, PY_MODELS_PER_DRAW_DX9> {
  using Base = PyrelithRenderer::ModelRendererBase<RendererImplemented, Shader, PY_MODELS_PER_DRAW_DX9>;

 public:
  // Empty when a program or the declaration is refused.
  static Pyrelith::CountedPtr<ModelRenderer> Create(Pyrelith::CountedPtr<RendererImplemented> renderer,
                                                    PyrelithRenderer::TextureLookup textures,
                                                    PyrelithRenderer::ModelLookup models) {
    if (!renderer) return nullptr;
    Pyrelith::CountedPtr<ModelRenderer> made(new ModelRenderer(std::move(renderer), textures, models));
    if (!MakeModelShaders(*made->owner_, made->shaders_)) return nullptr;
    return made;
  }
  ~ModelRenderer() override {
    for (Shader *&shader : this->shaders_) {
      delete shader;
      shader = nullptr;
    }
  }

 protected:
  bool PrepareModel(Pyrelith::Model &model) override { return PrepareModelOnDevice(device_.Get(), *owner_, model); }

 private:
  ModelRenderer(Pyrelith::CountedPtr<RendererImplemented> renderer, PyrelithRenderer::TextureLookup textures,
                PyrelithRenderer::ModelLookup models)
      : Base(renderer.Get(), textures, models), owner_(std::move(renderer)), device_(owner_->GetBackendDevice()) {}
  Pyrelith::CountedPtr<RendererImplemented> owner_;
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device_;
};

}  // namespace PyrelithRendererDX9
