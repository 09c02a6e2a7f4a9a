// The material shader generator: one material and one shader type into the HLSL texts of a vertex and a
// pixel shader, from fixed fragments, the material's declarations (uniform and gradient constants,
// textures and samplers, custom-data attributes) and its code with the placeholders replaced.
// Portable: texts only; compiling them is the material compilers' work.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "PyMaterialFile.h"

namespace Pyrelith {

enum MaterialShaderTarget : int32_t { MATERIAL_TARGET_DX9 = 0, MATERIAL_TARGET_DX11 = 1 };

struct MaterialShaderTexts {
  std::string vertexShader;
  std::string pixelShader;
};

class MaterialShaderGenerator {
 public:
  enum Stage { STAGE_VERTEX = 0, STAGE_PIXEL = 1 };

  explicit MaterialShaderGenerator(int32_t target);

  void Generate(MaterialShaderTexts &texts, const MaterialFile &material, int32_t type, int32_t maximumUniforms,
                int32_t maximumTextures, int32_t pixelTextureBase, int32_t instanceCount) const;

  int32_t WriteHeader(std::ostringstream &out, const MaterialFile &material, Stage stage, bool standardGeometry,
                      int32_t instanceCount) const;
  void WriteMain(std::ostringstream &out, const MaterialFile &material, Stage stage, bool standardGeometry, int32_t type,
                 const std::string &code) const;
  static void WriteUniform(std::ostringstream &out, int32_t components, const std::string &name, int32_t reg);
  void WriteTexture(std::ostringstream &out, const std::string &name, int32_t reg) const;
  static std::string GetTypeName(int32_t n);
  static std::string GetSwizzle(int32_t n);
  static std::string ReplaceAll(std::string text, const std::string &from, const std::string &to);

 private:
  enum Fragment {
    FRAGMENT_DEFINES,
    FRAGMENT_VERTEX_UTILITIES,
    FRAGMENT_STANDARD_VERTEX_HEADER,
    FRAGMENT_SIMPLE_VERTEX_HEADER,
    FRAGMENT_MODEL_VERTEX_HEADER,  // holds "$N$" and "$R...$" marks filled per instance count
    FRAGMENT_STANDARD_VERTEX_MAIN,
    FRAGMENT_SIMPLE_VERTEX_MAIN,
    FRAGMENT_MODEL_VERTEX_MAIN,
    FRAGMENT_STANDARD_VERTEX_END,
    FRAGMENT_MODEL_VERTEX_END,
    FRAGMENT_PIXEL_HEADER,
    FRAGMENT_PIXEL_MAIN,
    FRAGMENT_LIT_END,
    FRAGMENT_UNLIT_END,
    FRAGMENT_REFRACTION_END,
    FRAGMENT_COUNT,
  };

  int32_t target_;
  std::string fragments_[FRAGMENT_COUNT];
};

// The shader function that returns one fixed gradient as constants.
std::string MakeFixedGradientFunction(const std::string &name, const Gradient &gradient);

}  // namespace Pyrelith
