// The Direct3D 11 model renderer: the six model programs (the model vertex programs with the standard
// renderer's pixel programs) over the 60-byte model vertex, 40 models a draw, meshes put on the
// renderer's device the first time a node draws them. The models a draw is a parameter so that a
// pack compiled for another count can be measured against it.
#pragma once

#include "PyDX11Renderer.h"
#include "PyModelRenderer.h"

extern char PyrelithModelShaderPack[];

namespace PyrelithRendererDX11 {

constexpr int32_t PY_MODELS_PER_DRAW = 40;

// The six model shaders from a vertex-program pack compiled for modelsPerDraw; false (after the
// shader's own message) when one is refused. Made shaders are left in out for the caller to delete.
bool MakeModelShaders(RendererImplemented &renderer, const char *vertexPack, int32_t modelsPerDraw,
                      Shader *out[PyrelithRenderer::MODEL_SHADER_COUNT]);
// Puts the mesh on the device (and its line list in wireframe mode); false when it is not there.
bool PrepareModelOnDevice(Pyrelith::Backend::GraphicsDevice *device, const RendererImplemented &renderer,
                          Pyrelith::Model &model);

template <int32_t N>
class ModelRendererOf final : public PyrelithRenderer::ModelRendererBase<RendererImplemented, Shader, N> {
  using Base = PyrelithRenderer::ModelRendererBase<RendererImplemented, Shader, N>;

 public:
  // Empty when a program or the layout is refused.
  static Pyrelith::CountedPtr<ModelRendererOf> Create(Pyrelith::CountedPtr<RendererImplemented> renderer,
                                                      PyrelithRenderer::TextureLookup textures,
                                                      PyrelithRenderer::ModelLookup models,
                                                      const char *vertexPack = PyrelithModelShaderPack) {
    if (!renderer) return nullptr;
    Pyrelith::CountedPtr<ModelRendererOf> made(new ModelRendererOf(std::move(renderer), textures, models));
    if (!MakeModelShaders(*made->owner_, vertexPack, N, made->shaders_)) return nullptr;
    return made;
  }
  ~ModelRendererOf() override {
    for (Shader *&shader : this->shaders_) {
      delete shader;
      shader = nullptr;
    }
  }

 protected:
  bool PrepareModel(Pyrelith::Model &model) override { return PrepareModelOnDevice(device_.Get(), *owner_, model); }

 private:
  ModelRendererOf(Pyrelith::CountedPtr<RendererImplemented> renderer, PyrelithRenderer::TextureLookup textures,
                  PyrelithRenderer::ModelLookup models)
      : Base(renderer.Get(), textures, models), owner_(std::move(renderer)), device_(owner_->GetBackendDevice()) {}
  Pyrelith::CountedPtr<RendererImplemented> owner_;
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device_;
};

using ModelRenderer = ModelRendererOf<PY_MODELS_PER_DRAW>;

}  // namespace PyrelithRendererDX11
