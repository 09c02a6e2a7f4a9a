// The Direct3D 9 material loader: the shared loading through the shader model 3 compiler and the
// renderer's shader objects, with declarations made from the shared vertex input.

#include "PyDX9MaterialLoader.h"

namespace PyrelithRendererDX9 {

using namespace Pyrelith;

// ---- Internal functions ----------------------------------------------------------------------------------

static std::vector<D3DVERTEXELEMENT9> DX9_Declaration(const std::vector<MaterialVertexElement> &input) {
  // Indexed by an element's floats count: 0 gives a packed four-byte colour, 1 to 4 give that many
  // floats. The lookups below are unchecked, so floats must stay within 0 to 4 and usage within 0
  // to 3.
  static const BYTE types[5] = {D3DDECLTYPE_D3DCOLOR, D3DDECLTYPE_FLOAT1, D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4};
  static const BYTE usages[4] = {D3DDECLUSAGE_POSITION, D3DDECLUSAGE_NORMAL, D3DDECLUSAGE_TEXCOORD, D3DDECLUSAGE_BLENDINDICES};
  std::vector<D3DVERTEXELEMENT9> elements;
  for (const MaterialVertexElement &e : input) {
    elements.push_back({WORD(e.stream), WORD(e.offset), types[e.floats], D3DDECLMETHOD_DEFAULT, usages[e.usage], BYTE(e.usageIndex)});
  }
  // Direct3D finds the end of a declaration by this marker, and Shader::Create stops copying at
  // it, so the list needs it even when the input is empty.
  elements.push_back(D3DDECL_END());
  return elements;
}

// ---- Loader ------------------------------------------------------------------------------------------------

MaterialLoader::MaterialLoader(CountedPtr<RendererImplemented> renderer, CountedPtr<FileInterface> fileInterface,
                               CountedPtr<HlslCompiler> compiler)
    : MaterialLoaderBase(PY_PLATFORM_DX9, std::move(fileInterface), std::move(compiler)), renderer_(std::move(renderer)) {}

CompiledMaterialBinary *MaterialLoader::Compile(const MaterialFile &material, CountedPtr<HlslCompiler> compiler) {
  return MaterialCompilerDX9(std::move(compiler)).Compile(material);
}

// Picks the vertex layout by shader type, lets Shader::Create copy the code and the layout, then
// sizes the constant buffers. The result is an untyped pointer to a new Shader, or null without a
// renderer or when the shader cannot be made.
void *MaterialLoader::MakeShader(const MaterialFile &material, const CompiledMaterialBinary &binary, int32_t type) {
  if (!renderer_) return nullptr;
  const bool model = type == MATERIAL_SHADER_MODEL || type == MATERIAL_SHADER_REFRACTION_MODEL;
  const std::vector<D3DVERTEXELEMENT9> declaration =
      DX9_Declaration(model ? MaterialModelVertexInput(true) : MaterialStandardVertexInput(material));
  // The standard shaders keep the renderer alive while a material holds them.
  Shader *shader = Shader::Create(renderer_.Get(), binary.GetVertexShaderData(type), size_t(binary.GetVertexShaderSize(type)),
                                  binary.GetPixelShaderData(type), size_t(binary.GetPixelShaderSize(type)),
                                  model ? "MaterialStandardModelRenderer" : "MaterialStandardRenderer", declaration.data(), !model);
  if (shader == nullptr) return nullptr;
  // The sizes depend on both the material and the shader type. They are set before the shader is
  // handed out because uploads skip an empty constant buffer.
  const MaterialConstantSizes sizes = MaterialShaderConstantSizes(material, type, PY_PLATFORM_DX9);
  shader->ResizeVertexUniforms(sizes.vertexBytes);
  shader->ResizePixelUniforms(sizes.pixelBytes);
  return shader;
}

}  // namespace PyrelithRendererDX9
