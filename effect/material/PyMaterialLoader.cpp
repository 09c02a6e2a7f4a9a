// The material loaders' shared part: reading by path or bytes, building the Material and its shader
// objects through the back end, the vertex inputs and the constant-block sizes of each shader type.

#include "PyMaterialLoader.h"

#include <cstdio>
#include <string>

namespace Pyrelith {

// ---- Constants --------------------------------------------------------------------------------------------

static constexpr int32_t PY_MATERIAL_LOADER_TEXTURES = 6;
// Constant-block bytes: the fixed registers, then 16 per uniform and 208 per gradient (13 registers).
static constexpr int32_t PY_MATERIAL_STANDARD_VERTEX_BYTES = 176;
// Eight fixed registers of 16 bytes give 128; a refraction shader adds a 4x4 camera matrix, four
// more registers, which gives 192. Both have to follow the register numbers that the shader
// generator writes for the pixel block.
static constexpr int32_t PY_MATERIAL_PIXEL_BYTES = 128, PY_MATERIAL_REFRACTION_PIXEL_BYTES = 192;
// Both sizes include the two custom-data arrays. For n instances the generator uses 6n + 7
// registers plus n per array: n = 10 gives 87 registers or 1392 bytes, n = 40 gives 327 registers
// or 5232 bytes. A new instance count or model block layout has to change these numbers too.
static constexpr int32_t PY_MATERIAL_MODEL_VERTEX_BYTES_DX9 = 1392, PY_MATERIAL_MODEL_VERTEX_BYTES_DX11 = 5232;
// A model block's per-instance custom-data array (10 or 40 registers) that a material without that
// custom data does not have.
static constexpr int32_t PY_MATERIAL_CUSTOM_ARRAY_BYTES_DX9 = 160, PY_MATERIAL_CUSTOM_ARRAY_BYTES_DX11 = 640;
static constexpr int32_t PY_MATERIAL_CUSTOM_FLOATS_MAX = 4;

// ---- Vertex input and sizes -------------------------------------------------------------------------------

static int32_t Material_CustomFloats(int32_t count) { return count >= 2 && count <= 4 ? count : 1; }

// A material file the loaders can draw: each custom data is at most four floats (more would make the
// vertex the node renderers write larger than the stride they are given). False after the loaders'
// message otherwise.
static bool Material_LoadUsable(MaterialFile &material, const void *data, int32_t size) {
  // Load has to come first, since it fills the counts. The getters raise a non-zero count to at
  // least 2, so the counts that pass here are 0, 2, 3 and 4.
  if (!material.Load(data, size) || material.GetCustomData1Count() > PY_MATERIAL_CUSTOM_FLOATS_MAX ||
      material.GetCustomData2Count() > PY_MATERIAL_CUSTOM_FLOATS_MAX) {
    std::printf("Error : Invalid material is loaded.\n");
    return false;
  }
  return true;
}

std::vector<MaterialVertexElement> MaterialStandardVertexInput(const MaterialFile &m) {
  if (m.UsesSimpleVertex()) {
    return {{0, 0, 3, MATERIAL_USAGE_POSITION, 0}, {0, 12, 0, MATERIAL_USAGE_NORMAL, 0}, {0, 16, 2, MATERIAL_USAGE_TEXCOORD, 0}};
  }
  std::vector<MaterialVertexElement> e = {
      {0, 0, 3, MATERIAL_USAGE_POSITION, 0}, {0, 12, 0, MATERIAL_USAGE_NORMAL, 0}, {0, 16, 0, MATERIAL_USAGE_NORMAL, 1},
      {0, 20, 0, MATERIAL_USAGE_NORMAL, 2},  {0, 24, 2, MATERIAL_USAGE_TEXCOORD, 0}, {0, 32, 2, MATERIAL_USAGE_TEXCOORD, 1},
  };
  const int32_t c1 = m.GetCustomData1Count(), c2 = m.GetCustomData2Count();
  if (c1 >= 1) e.push_back({0, 40, Material_CustomFloats(c1), MATERIAL_USAGE_TEXCOORD, 2});
  // Custom data 2 starts where custom data 1 ends and takes the next TEXCOORD index. With counts 2
  // and 4, the first sits at byte 40 and the second at byte 48 with index 3; without custom data 1
  // the second moves to byte 40 and index 2. The generator numbers the shader inputs the same way.
  if (c2 >= 1) e.push_back({0, 40 + 4 * (c1 >= 1 ? c1 : 0), Material_CustomFloats(c2), MATERIAL_USAGE_TEXCOORD, c1 >= 1 ? 3 : 2});
  return e;
}

// NORMAL indices 0 to 3 carry normal, binormal, tangent and colour, in the order of the
// generator's model input struct. The offsets run without gaps up to the colour at byte 56.
std::vector<MaterialVertexElement> MaterialModelVertexInput(bool instanceStream) {
  std::vector<MaterialVertexElement> e = {
      {0, 0, 3, MATERIAL_USAGE_POSITION, 0},  {0, 12, 3, MATERIAL_USAGE_NORMAL, 0}, {0, 24, 3, MATERIAL_USAGE_NORMAL, 1},
      {0, 36, 3, MATERIAL_USAGE_NORMAL, 2},   {0, 48, 2, MATERIAL_USAGE_TEXCOORD, 0}, {0, 56, 0, MATERIAL_USAGE_NORMAL, 3},
  };
  // The Direct3D 9 model shader reads its instance number as a float from BLENDINDICES0; the
  // Direct3D 11 one takes SV_InstanceID, which needs no stream.
  if (instanceStream) e.push_back({1, 0, 1, MATERIAL_USAGE_BLENDINDICES, 0});
  return e;
}

MaterialConstantSizes MaterialShaderConstantSizes(const MaterialFile &m, int32_t type, int32_t platform) {
  // The generator declares the same uniforms and gradients in both stages, so both blocks grow by
  // the same amount: two uniforms and one gradient add 32 + 208 = 240 bytes. Fixed gradients
  // become shader functions and take no registers.
  const int32_t extra = 16 * m.GetUniformCount() + 208 * int32_t(m.gradients.size());
  const bool refraction = type == MATERIAL_SHADER_REFRACTION || type == MATERIAL_SHADER_REFRACTION_MODEL;
  MaterialConstantSizes s = {PY_MATERIAL_STANDARD_VERTEX_BYTES + extra,
                             (refraction ? PY_MATERIAL_REFRACTION_PIXEL_BYTES : PY_MATERIAL_PIXEL_BYTES) + extra};
  if (type == MATERIAL_SHADER_MODEL || type == MATERIAL_SHADER_REFRACTION_MODEL) {
    const bool dx9 = platform == PY_PLATFORM_DX9;
    const int32_t array = dx9 ? PY_MATERIAL_CUSTOM_ARRAY_BYTES_DX9 : PY_MATERIAL_CUSTOM_ARRAY_BYTES_DX11;
    s.vertexBytes = (dx9 ? PY_MATERIAL_MODEL_VERTEX_BYTES_DX9 : PY_MATERIAL_MODEL_VERTEX_BYTES_DX11) + extra;
    // The generator leaves out the array of an absent custom data, so its bytes go too. On
    // Direct3D 9 with one custom data and no uniforms, 1392 - 160 = 1232 bytes remain.
    if (m.GetCustomData1Count() < 1) s.vertexBytes -= array;
    if (m.GetCustomData2Count() < 1) s.vertexBytes -= array;
  }
  return s;
}

// ---- Loader -----------------------------------------------------------------------------------------------

MaterialLoaderBase::MaterialLoaderBase(int32_t platform, CountedPtr<FileInterface> fileInterface,
                                       CountedPtr<HlslCompiler> compiler)
    : platform_(platform), fileInterface_(std::move(fileInterface)), compiler_(std::move(compiler)) {
  if (!fileInterface_) fileInterface_ = CountedPtr<FileInterface>(new DefaultFileInterface());
}

CountedPtr<Material> MaterialLoaderBase::LoadFromPath(const char16_t *path) {
  if (path == nullptr) return nullptr;
  std::vector<uint8_t> bytes;
  const std::u16string compiled = std::u16string(path) + u"d";
  if (CountedPtr<FileReader> reader = fileInterface_->OpenReadIfPresent(compiled.c_str())) {
    // A compiled file that cannot be read, does not load or has no usable binary for this platform
    // does not end the load: control falls through to the plain material file.
    if (ReadWholeFile(*reader, bytes) && bytes.size() <= size_t(INT32_MAX)) {
      reader.Reset();
      if (CountedPtr<Material> material = LoadFromData(bytes.data(), int32_t(bytes.size()), 1)) return material;
    }
  }
  CountedPtr<FileReader> reader = fileInterface_->OpenRead(path);
  if (!reader || !ReadWholeFile(*reader, bytes) || bytes.size() > size_t(INT32_MAX)) return nullptr;
  reader.Reset();
  return LoadFromData(bytes.data(), int32_t(bytes.size()), 0);
}

CountedPtr<Material> MaterialLoaderBase::LoadFromData(const void *data, int32_t size, int32_t kind) {
  if (data == nullptr || size <= 0) return nullptr;
  MaterialFile material;
  if (kind == 1) {
    CompiledMaterialPackage package;
    if (!package.Load(data, size) || !package.HasUsableBinary(platform_)) return nullptr;
    const std::vector<uint8_t> &file = package.GetMaterialFileBytes();
    if (file.size() > size_t(INT32_MAX)) {
      std::printf("Error : Invalid material is loaded.\n");
      return nullptr;
    }
    if (!Material_LoadUsable(material, file.data(), int32_t(file.size()))) return nullptr;
    // The binary is borrowed from the package, so the build has to finish before the package goes
    // out of scope.
    return BuildMaterial(material, package.FindBinary(platform_));
  }
  if (!Material_LoadUsable(material, data, size)) return nullptr;
  CompiledMaterialBinary *binary = Compile(material, compiler_);
  CountedPtr<Material> result = BuildMaterial(material, binary);
  // Compile hands over a reference, which is given back here whether or not the build succeeded.
  // BuildMaterial accepts a null binary and answers it with a null material.
  if (binary != nullptr) binary->Release();
  return result;
}

CountedPtr<Material> MaterialLoaderBase::BuildMaterial(const MaterialFile &m, const CompiledMaterialBinary *binary) {
  if (binary == nullptr) return nullptr;
  CountedPtr<Material> material(new Material());
  material->isSimpleVertex = m.UsesSimpleVertex();
  material->hasRefraction = m.HasRefraction();
  // Slots: standard, model, refraction, refraction model (as the shader types).
  const int32_t types = m.HasRefraction() ? MATERIAL_SHADER_TYPES : MATERIAL_SHADER_REFRACTION;
  for (int32_t type : {MATERIAL_SHADER_STANDARD, MATERIAL_SHADER_REFRACTION, MATERIAL_SHADER_MODEL, MATERIAL_SHADER_REFRACTION_MODEL}) {
    // Without refraction the limit is 2, which leaves the standard (0) and model (1) slots; with
    // it the limit is 4 and each slot is filled.
    if (type >= types) continue;
    void *shader = MakeShader(m, *binary, type);
    if (shader == nullptr) {
      // One refused shader fails the whole material; Unload destroys the shaders already stored in
      // its slots.
      Unload(material);
      return nullptr;
    }
    material->shaders[type] = shader;
  }
  material->customData1Count = m.GetCustomData1Count();
  material->customData2Count = m.GetCustomData2Count();
  // The count is cut to six and also bounds the address-mode loop below: a file with nine textures
  // yields six entries.
  material->textureCount = m.GetTextureCount() < PY_MATERIAL_LOADER_TEXTURES ? m.GetTextureCount() : PY_MATERIAL_LOADER_TEXTURES;
  material->uniformCount = m.GetUniformCount();
  material->lightingMode = m.GetLightingMode();
  for (int32_t i = 0; i < material->textureCount; ++i) material->textureWraps[i] = m.GetTextureAddressMode(i);
  return material;
}

void MaterialLoaderBase::Unload(CountedPtr<Material> material) {
  if (!material) return;
  // Taking the slot by reference lets it be cleared after the destroy, so a second Unload of the
  // same material finds nulls and destroys nothing twice.
  for (void *&shader : material->shaders) {
    if (shader != nullptr) DestroyShader(shader);
    shader = nullptr;
  }
}

}  // namespace Pyrelith
