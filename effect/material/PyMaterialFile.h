// Material files ("PYLM": shader code with placeholders, textures, uniforms, custom-data counts,
// lighting mode, refraction, gradients, required function libraries) and compiled material files
// ("pMCB": a material file plus per-platform shader byte code). Both readers go through the bounded
// EffectBinaryReader; a damaged file fails the load and leaves the object as it was. Portable.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PyEasing.h"
#include "PyReference.h"

namespace Pyrelith {

enum MaterialLightingMode : int32_t { MATERIAL_LIGHTING_LIT = 0, MATERIAL_LIGHTING_UNLIT = 1 };
enum MaterialRequiredLibrary : int32_t { MATERIAL_LIBRARY_GRADIENT = 0, MATERIAL_LIBRARY_NOISE = 1, MATERIAL_LIBRARY_LIGHT = 2 };
enum MaterialShaderType : int32_t {
  MATERIAL_SHADER_STANDARD = 0,
  MATERIAL_SHADER_MODEL = 1,
  MATERIAL_SHADER_REFRACTION = 2,
  MATERIAL_SHADER_REFRACTION_MODEL = 3,
  MATERIAL_SHADER_TYPES = 4,
};

constexpr uint32_t PY_MATERIAL_VERSION_LIMIT = 1710;
constexpr int32_t PY_COMPILED_MATERIAL_VERSION = 1612;
constexpr int32_t PY_PLATFORM_DX9 = 0;
constexpr int32_t PY_PLATFORM_DX11 = 2;

class MaterialFile {
 public:
  struct TextureEntry {
    std::string name;
    int32_t slot = 0, addressMode = 0, colorSpace = 0;
  };
  struct UniformEntry {
    std::string name;
    int32_t slot = 0;
  };
  struct GradientEntry {
    std::string name;
    Gradient gradient;
  };

  virtual ~MaterialFile() = default;

  // A wrong magic, a version above 1710, a negative size or count, a read past the data or more than
  // eight keys in a gradient refuses the file and keeps the object unchanged.
  virtual bool Load(const void *data, int32_t size);

  virtual int32_t GetLightingMode() const { return lightingMode_; }
  virtual void SetLightingMode(int32_t mode) { lightingMode_ = mode; }
  virtual bool UsesSimpleVertex() const { return simpleVertex_; }
  virtual void SetUsesSimpleVertex(bool value) { simpleVertex_ = value; }
  virtual bool HasRefraction() const { return refraction_; }
  virtual void SetHasRefraction(bool value) { refraction_ = value; }
  virtual const char *GetMaterialCode() const { return code_.c_str(); }
  virtual void SetMaterialCode(const char *code) { code_ = code != nullptr ? code : ""; }
  virtual uint64_t GetIdentifier() const { return identifier_; }
  virtual void SetIdentifier(uint64_t identifier) { identifier_ = identifier; }
  virtual int32_t GetTextureColorSpace(int32_t index) const { return Texture(index).colorSpace; }
  virtual int32_t GetTextureAddressMode(int32_t index) const { return Texture(index).addressMode; }
  virtual void SetTextureAddressMode(int32_t index, int32_t mode) { Texture(index).addressMode = mode; }
  virtual int32_t GetTextureSlot(int32_t index) const { return Texture(index).slot; }
  virtual void SetTextureSlot(int32_t index, int32_t slot) { Texture(index).slot = slot; }
  virtual const char *GetTextureName(int32_t index) const { return Texture(index).name.c_str(); }
  virtual void SetTextureName(int32_t index, const char *name) { Texture(index).name = name != nullptr ? name : ""; }
  virtual int32_t GetTextureCount() const { return int32_t(textures.size()); }
  virtual void SetTextureCount(int32_t count) { textures.resize(size_t(count < 0 ? 0 : count)); }
  virtual int32_t GetUniformSlot(int32_t index) const { return Uniform(index).slot; }
  virtual void SetUniformSlot(int32_t index, int32_t slot) { Uniform(index).slot = slot; }
  virtual const char *GetUniformName(int32_t index) const { return Uniform(index).name.c_str(); }
  virtual void SetUniformName(int32_t index, const char *name) { Uniform(index).name = name != nullptr ? name : ""; }
  virtual int32_t GetUniformCount() const { return int32_t(uniforms.size()); }
  virtual void SetUniformCount(int32_t count) { uniforms.resize(size_t(count < 0 ? 0 : count)); }
  virtual int32_t GetCustomData1Count() const { return CustomCount(customData1Count_); }
  virtual void SetCustomData1Count(int32_t count) { customData1Count_ = count; }
  virtual int32_t GetCustomData2Count() const { return CustomCount(customData2Count_); }
  virtual void SetCustomData2Count(int32_t count) { customData2Count_ = count; }

  // Read directly by the shader generator and the loaders.
  std::vector<TextureEntry> textures;
  std::vector<UniformEntry> uniforms;
  std::vector<GradientEntry> gradients;
  std::vector<GradientEntry> fixedGradients;
  std::vector<int32_t> requiredLibraries;

 private:
  TextureEntry &Texture(int32_t index);
  const TextureEntry &Texture(int32_t index) const;
  UniformEntry &Uniform(int32_t index);
  const UniformEntry &Uniform(int32_t index) const;
  int32_t CustomCount(int32_t stored) const { return stored == 0 ? 0 : (stored > minimumCustomData_ ? stored : minimumCustomData_); }

  int32_t minimumCustomData_ = 2;
  uint64_t identifier_ = 0;
  std::string code_;
  bool refraction_ = false;
  bool simpleVertex_ = false;
  // A file without parameters draws lit.
  int32_t lightingMode_ = MATERIAL_LIGHTING_LIT;
  int32_t customData1Count_ = 0;
  int32_t customData2Count_ = 0;
};

class CompiledMaterialBinary : public ReferenceObject {
 public:
  // A type outside 0..3 throws std::out_of_range.
  virtual const uint8_t *GetVertexShaderData(int32_t type) const { return Vertex(type).data(); }
  virtual int32_t GetVertexShaderSize(int32_t type) const { return int32_t(Vertex(type).size()); }
  virtual const uint8_t *GetPixelShaderData(int32_t type) const { return Pixel(type).data(); }
  virtual int32_t GetPixelShaderSize(int32_t type) const { return int32_t(Pixel(type).size()); }

  std::vector<uint8_t> vertexShaders[MATERIAL_SHADER_TYPES];
  std::vector<uint8_t> pixelShaders[MATERIAL_SHADER_TYPES];

 private:
  const std::vector<uint8_t> &Vertex(int32_t type) const;
  const std::vector<uint8_t> &Pixel(int32_t type) const;
};

class CompiledMaterialBinaryInternal : public CompiledMaterialBinary {};

class CompiledMaterialPackage {
 public:
  CompiledMaterialPackage() = default;
  CompiledMaterialPackage(const CompiledMaterialPackage &) = delete;
  CompiledMaterialPackage &operator=(const CompiledMaterialPackage &) = delete;

  // A wrong magic, another version than 1612, a negative or overlong size, or a platform block cut
  // short refuses the file and keeps the package unchanged.
  bool Load(const void *data, int32_t size);
  bool HasUsableBinary(int32_t platform) const;
  // Not counted: the package keeps its reference.
  CompiledMaterialBinary *FindBinary(int32_t platform) const;
  const std::vector<uint8_t> &GetMaterialFileBytes() const { return materialFile_; }
  int32_t GetBinaryCount() const { return int32_t(binaries_.size()); }

 private:
  std::map<int32_t, CountedPtr<CompiledMaterialBinary>> binaries_;
  std::vector<uint8_t> materialFile_;
};

}  // namespace Pyrelith
