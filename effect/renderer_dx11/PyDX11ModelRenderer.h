// The Direct3D 11 model renderer: the six model programs (the model vertex programs with the standard
// renderer's pixel programs) over the 60-byte model vertex, 40 models a draw, meshes uploaded with
// their colour bytes as they are. The models a draw is a parameter so that a pack compiled for another
// count can be measured against it.
#pragma once

#include "PyDX11Renderer.h"
#include "PyModelRenderer.h"

extern char PyrelithModelShaderPack[];

namespace PyrelithRendererDX11 {

constexpr int32_t PY_MODELS_PER_DRAW = 40;

// What the model renderer takes from this back end.
struct ModelBackEnd {
  using Renderer = RendererImplemented;
  using Shader = PyrelithRendererDX11::Shader;
  static constexpr bool COLOR_SWAP = false;
  // The six model shaders from a vertex-program pack (PyrelithModelShaderPack for null), every one tried;
  // false (after the shaders' own messages) when one is refused.
  static bool MakeShaders(RendererImplemented &renderer, const char *vertexPack, Shader *out[PyrelithRenderer::MODEL_SHADER_COUNT]);
  // A device of the renderer's Direct3D device alone (no context): it only makes the meshes' buffers.
  static Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> MakeMeshDevice(RendererImplemented &renderer);
};

template <int32_t N> using ModelRendererOf = PyrelithRenderer::ModelRendererOf<ModelBackEnd, N>;
using ModelRenderer = ModelRendererOf<PY_MODELS_PER_DRAW>;

}  // namespace PyrelithRendererDX11
