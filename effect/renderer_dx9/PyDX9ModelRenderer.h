// The Direct3D 9 model renderer: the six model programs (shader-model-3 model vertex programs with the
// standard renderer's pixel programs) over the 60-byte model vertex and the renderer's instance-index
// stream, meshes uploaded with their colours in Direct3D 9's byte order. Ten models a draw: the vertex
// programs read the per-model arrays by the model's index through the address register.
#pragma once

#include "PyDX9Renderer.h"
#include "PyModelRenderer.h"

extern char PyrelithModelShaderPack9[];

namespace PyrelithRendererDX9 {

constexpr int32_t PY_MODELS_PER_DRAW_DX9 = 10;

// What the model renderer takes from this back end.
struct ModelBackEnd {
  using Renderer = RendererImplemented;
  using Shader = PyrelithRendererDX9::Shader;
  static constexpr bool COLOR_SWAP = true;
  // The six model shaders from a vertex-program pack (PyrelithModelShaderPack9 for null) with their
  // declaration, every one tried; false (after the shaders' own messages) when one is refused.
  static bool MakeShaders(RendererImplemented &renderer, const char *vertexPack, Shader *out[PyrelithRenderer::MODEL_SHADER_COUNT]);
  // The meshes' device: the renderer's graphics device.
  static Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> MakeMeshDevice(RendererImplemented &renderer);
};

using ModelRenderer = PyrelithRenderer::ModelRendererOf<ModelBackEnd, PY_MODELS_PER_DRAW_DX9>;

}  // namespace PyrelithRendererDX9
