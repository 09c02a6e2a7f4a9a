// The Direct3D 9 model renderer's programs: vertex programs from the model pack, pixel programs from
// the standard pack, with the model vertex's declaration.

#include "PyDX9ModelRenderer.h"

#include "PyShaderPack.h"

extern char PyrelithStandardShaderPack9[];

namespace PyrelithRendererDX9 {

using namespace PyrelithRenderer;

// ---- Constants ------------------------------------------------------------------------------------------------

#define DX9_ELEMENT(stream, offset, type, index) {stream, offset, type, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, index}
// The 60-byte model vertex and, in stream 1, the model's index in the draw.
static const D3DVERTEXELEMENT9 DX9_MODEL_DECLARATION[] = {
    DX9_ELEMENT(0, 0, D3DDECLTYPE_FLOAT3, 0),  DX9_ELEMENT(0, 12, D3DDECLTYPE_FLOAT3, 1), DX9_ELEMENT(0, 24, D3DDECLTYPE_FLOAT3, 2),
    DX9_ELEMENT(0, 36, D3DDECLTYPE_FLOAT3, 3), DX9_ELEMENT(0, 48, D3DDECLTYPE_FLOAT2, 4), DX9_ELEMENT(0, 56, D3DDECLTYPE_D3DCOLOR, 5),
    DX9_ELEMENT(1, 0, D3DDECLTYPE_FLOAT1, 6),  D3DDECL_END()};
#undef DX9_ELEMENT

// ---- Public functions -------------------------------------------------------------------------------------------

bool ModelBackEnd::MakeShaders(RendererImplemented &renderer, const char *vertexPack, Shader *out[MODEL_SHADER_COUNT]) {
  const std::vector<std::vector<uint8_t>> vertex =
      DecodeShaderPack(vertexPack != nullptr ? vertexPack : PyrelithModelShaderPack9, MODEL_SHADER_COUNT);
  const std::vector<std::vector<uint8_t>> pixel = DecodeShaderPack(PyrelithStandardShaderPack9, DX9_SHADER_PACK_SLOTS);
  if (vertex.size() != size_t(MODEL_SHADER_COUNT) || pixel.size() != size_t(DX9_SHADER_PACK_SLOTS)) return false;
  bool made = true;
  for (int32_t i = 0; i < MODEL_SHADER_COUNT; ++i) {
    const ModelShaderRow &row = MODEL_SHADER_ROWS[i];
    const std::vector<uint8_t> &vs = vertex[size_t(i)], &ps = pixel[size_t(row.pixelSlot)];
    out[i] = Shader::Create(&renderer, vs.data(), vs.size(), ps.data(), ps.size(), row.name, DX9_MODEL_DECLARATION, false);
    made = made && out[i] != nullptr;
  }
  // The plain texture models draw with the unlit kind's plain pixel program where it draws the same
  // (a speed-up: without it their own program draws).
  if (made) out[MODEL_SHADER_TEXTURE]->SetPlainPixelProgram(pixel[size_t(DX9_PLAIN_PIXEL_SLOT)]);
  return made;
}

Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> ModelBackEnd::MakeMeshDevice(RendererImplemented &renderer) {
  return renderer.GetBackendDevice();
}

}  // namespace PyrelithRendererDX9
