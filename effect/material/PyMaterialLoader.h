// The material loaders' shared part: a material file or a compiled material (by path, the compiled
// form "path" + "d" first, or from bytes) into the runtime's Material with its four shader objects.
// The back ends (Direct3D 9, Direct3D 11) make the shader objects from byte code and a vertex input
// described here once for both; the shader objects (the back end's shader class) belong to the
// material until Unload.
#pragma once

#include <cstdint>
#include <vector>

#include "PyFile.h"
#include "PyMaterialCompiler.h"
#include "PyMaterialFile.h"
#include "PyResource.h"

namespace Pyrelith {

// ---- Vertex input -----------------------------------------------------------------------------------------

enum MaterialVertexUsage : int32_t {
  MATERIAL_USAGE_POSITION = 0,
  MATERIAL_USAGE_NORMAL = 1,
  MATERIAL_USAGE_TEXCOORD = 2,
  MATERIAL_USAGE_BLENDINDICES = 3,
};

struct MaterialVertexElement {
  int32_t stream;
  int32_t offset;
  int32_t floats;  // 1 to 4 floats; 0 for four unsigned normalised bytes (a colour)
  int32_t usage;
  int32_t usageIndex;
};

// The standard shaders' vertex (40 bytes plus the custom data, or the 24-byte simple vertex).
std::vector<MaterialVertexElement> MaterialStandardVertexInput(const MaterialFile &material);
// The models' 60-byte vertex; instanceStream adds stream 1's instance index (Direct3D 9).
std::vector<MaterialVertexElement> MaterialModelVertexInput(bool instanceStream);

struct MaterialConstantSizes {
  int32_t vertexBytes, pixelBytes;
};
// The constant blocks of a shader type (MaterialShaderType) on a platform (PY_PLATFORM_DX9 or _DX11).
MaterialConstantSizes MaterialShaderConstantSizes(const MaterialFile &material, int32_t type, int32_t platform);

// ---- Loader -----------------------------------------------------------------------------------------------

class MaterialLoaderBase : public MaterialLoader {
 public:
  // kind 1: a compiled material; anything else: a material file.
  CountedPtr<Material> LoadFromData(const void *data, int32_t size, int32_t kind) override;
  CountedPtr<Material> LoadFromPath(const char16_t *path) override;
  // Deletes the material's shader objects and lets the material go.
  void Unload(CountedPtr<Material> material) override;

 protected:
  // A null file interface is replaced by a DefaultFileInterface; a null compiler by the material
  // compilers' default (the system's D3DCompile, then the build's compiler).
  MaterialLoaderBase(int32_t platform, CountedPtr<FileInterface> fileInterface, CountedPtr<HlslCompiler> compiler);
  // The back end's compiled shaders of a material file (owned by the caller), or null.
  virtual CompiledMaterialBinary *Compile(const MaterialFile &material, CountedPtr<HlslCompiler> compiler) = 0;
  // The back end's shader object of the type from the compiled code (as the material holds it: the
  // renderers read it as their own shader class), its constant blocks sized; null when refused.
  virtual void *MakeShader(const MaterialFile &material, const CompiledMaterialBinary &binary, int32_t type) = 0;
  virtual void DestroyShader(void *shader) = 0;

 private:
  CountedPtr<Material> BuildMaterial(const MaterialFile &material, const CompiledMaterialBinary *binary);
  int32_t platform_;
  CountedPtr<FileInterface> fileInterface_;
  CountedPtr<HlslCompiler> compiler_;
};

}  // namespace Pyrelith
