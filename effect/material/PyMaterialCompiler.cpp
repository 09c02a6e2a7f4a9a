// Material compilers of both back ends: generate each needed shader type's texts and compile them
// through the HLSL compile step; failures are reported on standard output with the whole source so
// the placeholder replacements can be inspected. Calls: the shader generator, an HlslCompiler.

#include "PyMaterialCompiler.h"

#include <cstdio>
#include <iostream>

namespace Pyrelith {

// ---- Internal functions -----------------------------------------------------------------------------

// One stage: its byte code, or an empty array after the three report lines.
static std::vector<uint8_t> Compiler_Build(HlslCompiler *compiler, const std::string &source, bool vertex, bool dx11) {
  std::vector<uint8_t> code;
  std::string messages, errors;
  // The stage and the back end together pick one of four profiles: a pixel stage for Direct3D 9
  // (vertex false, dx11 false) gives "ps_3_0".
  const char *profile = vertex ? (dx11 ? "vs_4_0" : "vs_3_0") : (dx11 ? "ps_4_0" : "ps_3_0");
  // Starting as failed sends a null compiler down the report path, where it prints "Unknown error"
  // with no messages after it.
  int32_t result = PY_COMPILE_FAILED;
  if (compiler != nullptr) result = compiler->Compile(source, vertex ? "VS" : "PS", profile, code, messages);
  // Success without any bytes counts as a failure too, because the caller judges a stage only by
  // whether its array is empty.
  if (result == PY_COMPILE_OK && !code.empty()) return code;
  errors = result == PY_COMPILE_OUT_OF_MEMORY ? "Out of memory\n" : "Unknown error\n";
  errors += messages;
  std::cout << (vertex ? "VertexShader Compile Error" : "PixelShader Compile Error") << std::endl;
  std::cout << errors << std::endl;
  std::cout << source << std::endl;
  // A new empty array is returned instead of code, which a failed compile may have left partly
  // filled.
  return std::vector<uint8_t>();
}

// Both stages of one shader type; false when either is empty.
static bool Compiler_CompileType(HlslCompiler *compiler, const MaterialFile &material, int32_t type, bool dx11,
                                 CompiledMaterialBinary &result) {
  MaterialShaderTexts texts;
  // Both back ends share the uniform and texture limits; only the instance count differs, 40 on
  // Direct3D 11 and 10 on Direct3D 9.
  MaterialShaderGenerator(dx11 ? MATERIAL_TARGET_DX11 : MATERIAL_TARGET_DX9)
      .Generate(texts, material, type, PY_MATERIAL_MAX_UNIFORMS, PY_MATERIAL_MAX_TEXTURES, PY_MATERIAL_PIXEL_TEXTURE_BASE,
                dx11 ? PY_MATERIAL_INSTANCES_DX11 : PY_MATERIAL_INSTANCES_DX9);
  std::vector<uint8_t> vs = Compiler_Build(compiler, texts.vertexShader, true, dx11);
  // The pixel stage is compiled even after the vertex stage failed, so one run reports the errors
  // of both.
  std::vector<uint8_t> ps = Compiler_Build(compiler, texts.pixelShader, false, dx11);
  const bool ok = !vs.empty() && !ps.empty();
  // Direct3D 9 keeps half a pair: if only the pixel stage fails, the vertex code is stored beside
  // an empty pixel array. Direct3D 11 stores nothing then, as its caller drops the whole result.
  if (ok || !dx11) {
    result.vertexShaders[type] = std::move(vs);
    result.pixelShaders[type] = std::move(ps);
  }
  return ok;
}

// ---- Compile steps ------------------------------------------------------------------------------------

class FallbackHlslCompiler : public HlslCompiler {
 public:
  // Compile calls through both pointers without a check, so neither may be null. The names are
  // copied into strings and must not be null either.
  FallbackHlslCompiler(CountedPtr<HlslCompiler> first, const char *firstName, CountedPtr<HlslCompiler> second,
                       const char *secondName)
      : first_(std::move(first)), second_(std::move(second)), firstName_(firstName), secondName_(secondName) {}

  int32_t Compile(const std::string &source, const char *sourceName, const char *profile, std::vector<uint8_t> &code,
                  std::string &messages) override {
    const std::string what = std::string(sourceName != nullptr ? sourceName : "") + " " + (profile != nullptr ? profile : "");
    // Each compiler writes to its own local text, so the caller's messages stay untouched when
    // either one succeeds.
    std::string firstMessages;
    // Asked once, because the answer both skips a missing first compiler and picks the wording of
    // the log line below.
    const bool available = first_->IsAvailable();
    const int32_t firstResult = available ? first_->Compile(source, sourceName, profile, code, firstMessages) : PY_COMPILE_FAILED;
    if (firstResult == PY_COMPILE_OK && !code.empty()) {
      EmitLog(1, what + ": compiled by " + firstName_);
      return PY_COMPILE_OK;
    }
    // Drops whatever the first attempt left, so the second compiler starts with an empty array.
    code.clear();
    std::string secondMessages;
    const int32_t secondResult = second_->Compile(source, sourceName, profile, code, secondMessages);
    if (secondResult == PY_COMPILE_OK && !code.empty()) {
      // "refused the text" covers every failure of a compiler that is present, including running
      // out of memory and success without bytes.
      EmitLog(1, what + ": compiled by " + secondName_ + " (" + firstName_ + (available ? " refused the text)" : " is missing)"));
      return PY_COMPILE_OK;
    }
    // Neither compiled it: both compilers' messages tell why.
    code.clear();
    messages += firstMessages;
    messages += secondMessages;
    // Running out of memory in either compiler outweighs a plain failure in the other, so
    // Compiler_Build prints "Out of memory" for the pair.
    return firstResult == PY_COMPILE_OUT_OF_MEMORY || secondResult == PY_COMPILE_OUT_OF_MEMORY ? PY_COMPILE_OUT_OF_MEMORY
                                                                                              : PY_COMPILE_FAILED;
  }

 private:
  CountedPtr<HlslCompiler> first_, second_;
  std::string firstName_, secondName_;
};

CountedPtr<HlslCompiler> CreateFallbackHlslCompiler(CountedPtr<HlslCompiler> first, const char *firstName,
                                                    CountedPtr<HlslCompiler> second, const char *secondName) {
  return CountedPtr<HlslCompiler>(new FallbackHlslCompiler(std::move(first), firstName, std::move(second), secondName));
}

// Each call builds a new pair, so material compilers constructed without a compiler do not share
// one.
CountedPtr<HlslCompiler> CreateMaterialHlslCompiler() {
  return CreateFallbackHlslCompiler(CreateSystemHlslCompiler(), "the system's D3DCompile", CreateBuildHlslCompiler(),
                                    "the build's compiler (vkd3d-shader)");
}

// ---- Compilers --------------------------------------------------------------------------------------

MaterialCompilerDX9::MaterialCompilerDX9(CountedPtr<HlslCompiler> compiler)
    : compiler_(compiler ? std::move(compiler) : CreateMaterialHlslCompiler()) {}

CompiledMaterialBinary *MaterialCompilerDX9::Compile(const MaterialFile &material) {
  CompiledMaterialBinary *result = new CompiledMaterialBinaryDX9();
  // Without refraction these two types are never compiled and their arrays stay empty, just as
  // they do after a failure.
  if (material.HasRefraction()) {
    Compiler_CompileType(compiler_.Get(), material, MATERIAL_SHADER_REFRACTION, false, *result);
    Compiler_CompileType(compiler_.Get(), material, MATERIAL_SHADER_REFRACTION_MODEL, false, *result);
  }
  // The results are ignored on purpose of the contract: one failed type does not stop the next,
  // and an empty array is the only sign of it.
  Compiler_CompileType(compiler_.Get(), material, MATERIAL_SHADER_STANDARD, false, *result);
  Compiler_CompileType(compiler_.Get(), material, MATERIAL_SHADER_MODEL, false, *result);
  return result;
}

MaterialCompilerDX11::MaterialCompilerDX11(CountedPtr<HlslCompiler> compiler)
    : compiler_(compiler ? std::move(compiler) : CreateMaterialHlslCompiler()) {}

CompiledMaterialBinary *MaterialCompilerDX11::Compile(const MaterialFile &material) {
  CompiledMaterialBinary *result = new CompiledMaterialBinaryDX11();
  // Four types with refraction, otherwise two. The refraction types come first, so a failure there
  // returns before the standard and model shaders are tried.
  std::vector<int32_t> types;
  if (material.HasRefraction()) types = {MATERIAL_SHADER_REFRACTION, MATERIAL_SHADER_REFRACTION_MODEL};
  types.push_back(MATERIAL_SHADER_STANDARD);
  types.push_back(MATERIAL_SHADER_MODEL);
  for (const int32_t type : types) {
    if (!Compiler_CompileType(compiler_.Get(), material, type, true, *result)) {
      // Gives up the reference held here, so the shaders of types that already compiled are
      // dropped with the result.
      result->Release();
      return nullptr;
    }
  }
  return result;
}

}  // namespace Pyrelith
