// The Direct3D 11 material loader: the shared loading through the shader model 4 compiler, the
// graphics device's programs from byte code and the renderer's shader objects, with input layouts
// made from the shared vertex input.

#include "PyDX11MaterialLoader.h"

namespace PyrelithRendererDX11 {

using namespace Pyrelith;

// ---- Internal functions ----------------------------------------------------------------------------------

static std::vector<D3D11_INPUT_ELEMENT_DESC> DX11_InputElements(const std::vector<MaterialVertexElement> &input) {
  // Indexed by an element's float count, so floats must be 0 to 4; 0 selects four normalized bytes
  // packed in 32 bits instead of floats.
  static const DXGI_FORMAT formats[5] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT,
                                         DXGI_FORMAT_R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT};
  // Indexed by usage, which must be 0 to 3. The descriptions keep these pointers rather than
  // copies, so the names are static and outlive the returned vector.
  static const char *const semantics[4] = {"POSITION", "NORMAL", "TEXCOORD", "BLENDINDICES"};
  std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
  for (const MaterialVertexElement &e : input) {
    // For example, usage 2, usageIndex 1 and floats 2 give TEXCOORD1 read as R32G32_FLOAT. The
    // step rate must be 0 for per-vertex data.
    elements.push_back({semantics[e.usage], UINT(e.usageIndex), formats[e.floats], UINT(e.stream), UINT(e.offset),
                        D3D11_INPUT_PER_VERTEX_DATA, 0});
  }
  return elements;
}

// ---- Loader ------------------------------------------------------------------------------------------------

MaterialLoader::MaterialLoader(CountedPtr<Pyrelith::Backend::GraphicsDevice> device, CountedPtr<FileInterface> fileInterface,
                               CountedPtr<HlslCompiler> compiler)
    : MaterialLoaderBase(PY_PLATFORM_DX11, std::move(fileInterface), std::move(compiler)) {
  // Only a Direct3D 11 graphics device makes shaders here.
  if (device && device->GetBackendName() == "DirectX11") {
    // The backend name checked above is what justifies this downcast. With a null or other device,
    // device_ stays empty and MakeShader returns null.
    device_ = CountedPtr<Backend::GraphicsDevice>(static_cast<Backend::GraphicsDevice *>(device.Detach()));
  }
}

CompiledMaterialBinary *MaterialLoader::Compile(const MaterialFile &material, CountedPtr<HlslCompiler> compiler) {
  return MaterialCompilerDX11(std::move(compiler)).Compile(material);
}

void *MaterialLoader::MakeShader(const MaterialFile &material, const CompiledMaterialBinary &binary, int32_t type) {
  // The wrapper can outlive its Direct3D device, since SwitchDevice accepts null, so both are
  // checked.
  if (!device_ || device_->GetDevice() == nullptr) return nullptr;
  // Model shaders take a vertex input that does not depend on the material; the other types derive
  // theirs from it.
  const bool model = type == MATERIAL_SHADER_MODEL || type == MATERIAL_SHADER_REFRACTION_MODEL;
  const std::vector<D3D11_INPUT_ELEMENT_DESC> elements =
      DX11_InputElements(model ? MaterialModelVertexInput(false) : MaterialStandardVertexInput(material));
  const uint8_t *vs = binary.GetVertexShaderData(type), *ps = binary.GetPixelShaderData(type);
  const std::vector<uint8_t> vertexCode(vs, vs + binary.GetVertexShaderSize(type));
  const std::vector<uint8_t> pixelCode(ps, ps + binary.GetPixelShaderSize(type));
  // Direct3D checks an input layout against the vertex program's input signature, so elements must
  // match the type the byte code was compiled for.
  Shader *shader = Shader::FromByteCode(device_, vertexCode, pixelCode,
                                        model ? "MaterialStandardModelRenderer" : "MaterialStandardRenderer", elements.data(),
                                        int32_t(elements.size()));
  if (shader == nullptr) return nullptr;
  const MaterialConstantSizes sizes = MaterialShaderConstantSizes(material, type, PY_PLATFORM_DX11);
  shader->ResizeVertexUniforms(sizes.vertexBytes);
  shader->ResizePixelUniforms(sizes.pixelBytes);
  // The caller gets a bare pointer to own; DestroyShader casts it back to Shader to delete it.
  return shader;
}

}  // namespace PyrelithRendererDX11
