// The Direct3D 11 model renderer's programs: vertex programs from a model shader pack, pixel programs
// from the standard pack, over the model vertex's input layout.

#include "PyDX11ModelRenderer.h"

extern char PyrelithStandardShaderPack[];

namespace PyrelithRendererDX11 {

using namespace PyrelithRenderer;
using Pyrelith::CountedPtr;

static const D3D11_INPUT_ELEMENT_DESC PY_MODEL_LAYOUT[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 1, DXGI_FORMAT_R32G32B32_FLOAT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 2, DXGI_FORMAT_R32G32B32_FLOAT, 0, 36, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 48, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 3, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 56, D3D11_INPUT_PER_VERTEX_DATA, 0},
};

bool ModelBackEnd::MakeShaders(RendererImplemented &renderer, const char *vertexPack, Shader *out[MODEL_SHADER_COUNT]) {
  const std::vector<std::vector<uint8_t>> vertex =
      DecodeShaderPack(vertexPack != nullptr ? vertexPack : PyrelithModelShaderPack, MODEL_SHADER_COUNT);
  const std::vector<std::vector<uint8_t>> pixel = DecodeShaderPack(PyrelithStandardShaderPack, PY_STANDARD_PACK_SLOTS);
  if (vertex.size() != size_t(MODEL_SHADER_COUNT) || pixel.size() != size_t(PY_STANDARD_PACK_SLOTS)) return false;
  bool made = true;
  for (int32_t i = 0; i < MODEL_SHADER_COUNT; ++i) {
    const ModelShaderRow &row = MODEL_SHADER_ROWS[i];
    out[i] = Shader::FromByteCode(renderer.GetGraphicsDevice(), vertex[size_t(i)], pixel[size_t(row.pixelSlot)], row.name,
                                  PY_MODEL_LAYOUT, 6);
    made = made && out[i] != nullptr;
  }
  // The plain texture models draw with the unlit kind's plain pixel program where it draws the same
  // (a speed-up: without it their own program draws).
  if (made) out[MODEL_SHADER_TEXTURE]->SetPlainPixelProgram(pixel[size_t(PY_PLAIN_PIXEL_SLOT)]);
  return made;
}

CountedPtr<Pyrelith::Backend::GraphicsDevice> ModelBackEnd::MakeMeshDevice(RendererImplemented &renderer) {
  return MakeGraphicsDevice(renderer.GetDevice(), nullptr);
}

}  // namespace PyrelithRendererDX11
