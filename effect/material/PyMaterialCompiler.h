// Material compilers: a material file into the compiled shaders of one back end (Direct3D 9 shader
// model 3, Direct3D 11 shader model 4) through the shader generator and an HLSL compile step. The
// compile step is an interface: by default the system's D3DCompile, and the build's own compiler
// (vkd3d-shader, linked in) where the system has none or refuses a text (Wine's refuses the generated
// ones); or any compiler that produces byte code the device accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PyMaterialFile.h"
#include "PyMaterialShaderGenerator.h"

namespace Pyrelith {

// Result codes of a compile step that the compilers tell apart.
constexpr int32_t PY_COMPILE_OK = 0;
constexpr int32_t PY_COMPILE_FAILED = -1;
constexpr int32_t PY_COMPILE_OUT_OF_MEMORY = -2;

class HlslCompiler : public ReferenceObject {
 public:
  // Compiles entry "main" of source for profile ("vs_3_0", "ps_3_0", "vs_4_0", "ps_4_0"); on failure the
  // compiler's messages (when it has any) go to messages.
  virtual int32_t Compile(const std::string &source, const char *sourceName, const char *profile,
                          std::vector<uint8_t> &code, std::string &messages) = 0;
  // False when the compiler is missing here (every Compile then fails).
  virtual bool IsAvailable() { return true; }
};

// Finds the system compiler's D3DCompile entry (null when there is none).
using SystemCompilerLoader = void *(*)();
// The system's compiler: D3DCompile of d3dcompiler_47.dll, loaded when first used, or the entry that
// loader finds.
CountedPtr<HlslCompiler> CreateSystemHlslCompiler(SystemCompilerLoader loader = nullptr);
// The build's compiler (vkd3d-shader) with the passes that make its shader model 3 code what the
// Direct3D 9 device takes.
CountedPtr<HlslCompiler> CreateBuildHlslCompiler();
// Compiles with first, and with second where first is missing or refuses the text; a log line (level 1)
// names the compiler that compiled each text. The names are those the log line uses.
CountedPtr<HlslCompiler> CreateFallbackHlslCompiler(CountedPtr<HlslCompiler> first, const char *firstName,
                                                    CountedPtr<HlslCompiler> second, const char *secondName);
// The material compilers' default: the system's compiler, then the build's.
CountedPtr<HlslCompiler> CreateMaterialHlslCompiler();

class CompiledMaterialBinaryDX9 : public CompiledMaterialBinary {};
class CompiledMaterialBinaryDX11 : public CompiledMaterialBinary {};

class MaterialCompiler : public ReferenceObject {
 public:
  // Owned by the caller (count 1), or null.
  virtual CompiledMaterialBinary *Compile(const MaterialFile &material) = 0;
};

class MaterialCompilerDX9 : public MaterialCompiler {
 public:
  // A null compiler takes the default (CreateMaterialHlslCompiler).
  explicit MaterialCompilerDX9(CountedPtr<HlslCompiler> compiler = nullptr);
  // Failed shaders stay empty; the result is returned whatever failed.
  CompiledMaterialBinary *Compile(const MaterialFile &material) override;

 private:
  CountedPtr<HlslCompiler> compiler_;
};

class MaterialCompilerDX11 : public MaterialCompiler {
 public:
  explicit MaterialCompilerDX11(CountedPtr<HlslCompiler> compiler = nullptr);
  // Null at the first shader type that does not compile.
  CompiledMaterialBinary *Compile(const MaterialFile &material) override;

 private:
  CountedPtr<HlslCompiler> compiler_;
};

// Generation parameters of both compilers.
constexpr int32_t PY_MATERIAL_MAX_UNIFORMS = 16;
constexpr int32_t PY_MATERIAL_MAX_TEXTURES = 6;
constexpr int32_t PY_MATERIAL_PIXEL_TEXTURE_BASE = 0;
constexpr int32_t PY_MATERIAL_INSTANCES_DX9 = 10;
constexpr int32_t PY_MATERIAL_INSTANCES_DX11 = 40;

}  // namespace Pyrelith
