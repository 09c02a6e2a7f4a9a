// Material shader generator and compilers: the declarations (register maps, textures, custom-data
// attributes) and the placeholder replacements of a table of materials against lines written here from
// the format's rules, and every generated text of every target compiled by the build's own HLSL
// compiler, whose own debug lines reach the log; the system's D3DCompile tried first, the build's
// compiler where it refuses a text or is missing.

#include <gtest/gtest.h>
#include <windows.h>
#include <d3dcompiler.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "ChildProcess.h"
#include "EffectTestSupport.h"
#include "LogFile.h"
#include "PyMaterialCompiler.h"
#include "PyMaterialShaderGenerator.h"
#include "Quenra.h"
#include "ScratchDir.h"
#include "StderrCapture.h"

using namespace Pyrelith;

namespace {

// Splits on newlines with getline, so a final newline adds no empty last element and an empty text
// gives an empty list. Both the declaration checks and the fixed gradient test compare texts
// through it, line by line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines from the constant block's opening to the depth sampler: every declaration the generator
// derives from the material.
std::vector<std::string> Declarations(const std::string &text) {
  // rfind with position 0 is a prefix test: copying starts at the line that opens the constant
  // block and stops after the depth sampler's line, which is itself kept. If that line never came,
  // the rest of the shader would be copied too and the comparison would fail with the whole text
  // shown.
  const std::vector<std::string> lines = Lines(text);
  std::vector<std::string> out;
  bool in = false;
  for (const std::string &line : lines) {
    if (line.rfind("cbuffer ", 0) == 0) in = true;
    if (in) out.push_back(line);
    if (line.rfind("sampler2D pyl_depth_sampler", 0) == 0 || line.rfind("SamplerState pyl_depth_sampler", 0) == 0) break;
  }
  return out;
}

// Writes one constant declaration at register r. A float4x4 fills four registers, and callers must
// allow for that themselves: mCamera at c0 puts mProj at c4.
std::string Reg(const std::string &type, const std::string &name, int r) {
  return type + " " + name + " : register(c" + std::to_string(r) + ");";
}

// Appends the expected pair of lines for each name. A texture and its sampler share one index,
// counted from 0 in list order, so callers must pass the material's textures first and then
// pyl_background and pyl_depth. The target changes only the sampler's type word.
void Textures(std::vector<std::string> &out, bool dx11, const std::vector<std::string> &names) {
  int r = 0;
  for (const std::string &n : names) {
    out.push_back("Texture2D " + n + "_texture : register(t" + std::to_string(r) + ");");
    out.push_back((dx11 ? "SamplerState " : "sampler2D ") + n + "_sampler : register(s" + std::to_string(r) + ");");
    ++r;
  }
}

// Material code must define the variables that the generated shader reads afterwards. This is a
// complete set for unlit materials; the failure tests leave out worldPositionOffset to make the
// vertex texts fail.
const char *const UNLIT_CODE =
    "float3 worldPositionOffset = float3(0,0,0);\n"
    "float3 emissive = vcolor.xyz;\n"
    "float opacity = vcolor.w;\n"
    "float opacityMask = 1.0;\n";

// The lit set adds the surface values and a refraction value. Refraction pixel shaders need that
// last one: the failure test, whose code lacks it, gets no pixel program for types 2 and 3.
const char *const LIT_CODE =
    "float3 worldPositionOffset = float3(0,0,0);\n"
    "float3 baseColor = vcolor.xyz;\n"
    "float3 emissive = float3(0,0,0);\n"
    "float metallic = 0.5;\n"
    "float roughness = 0.5;\n"
    "float ambientOcclusion = 1.0;\n"
    "float opacity = 1.0;\n"
    "float opacityMask = 1.0;\n"
    "float refraction = 1.2;\n";

// The tests pair lighting 0 with LIT_CODE and lighting 1 with UNLIT_CODE. The code is stored as
// given, and its placeholders are replaced only when a shader is generated.
MaterialFile MakeMaterial(int32_t lighting, const char *code) {
  MaterialFile m;
  m.SetLightingMode(lighting);
  m.SetMaterialCode(code);
  return m;
}

// Names run u0, u1 and so on, so an expected list can be built from the index alone.
void AddUniforms(MaterialFile &m, int n) {
  m.SetUniformCount(n);
  for (int i = 0; i < n; ++i) m.SetUniformName(i, ("u" + std::to_string(i)).c_str());
}

// Slots start at 10 so that slot and list position differ: tex0 answers to $TEX_P10$, not
// $TEX_P0$. A colorSpace of 1 means data that is sampled as it is; 0 makes the generator wrap the
// sample in an sRGB conversion.
void AddTextures(MaterialFile &m, int n, int colorSpace = 1) {
  for (int i = 0; i < n; ++i) {
    MaterialFile::TextureEntry t;
    t.name = "tex" + std::to_string(i);
    t.slot = 10 + i;
    t.colorSpace = colorSpace;
    m.textures.push_back(t);
  }
}

// A colour key holds its position, three colour components and a multiplier, so these two keys run
// from red at 0 to blue at 1. In the generated text the gradient takes thirteen float4 constants,
// name_0 to name_12, whatever its key counts.
void AddGradient(MaterialFile &m, const std::string &name) {
  MaterialFile::GradientEntry g;
  g.name = name;
  g.gradient.colorCount = 2;
  g.gradient.colorKeys[0] = {0, 1, 0, 0, 1};
  g.gradient.colorKeys[1] = {1, 0, 0, 1, 1};
  g.gradient.alphaCount = 1;
  m.gradients.push_back(g);
}

// Two matrices of four registers and three vectors fill c0 to c10, so the first register free for
// a material's own constants is c11.
std::vector<std::string> StandardVertexFixed() {
  return {"cbuffer VSConstantBuffer : register(b0) {", Reg("float4x4", "mCamera", 0), Reg("float4x4", "mProj", 4),
          Reg("float4", "mUVInversed", 8), Reg("float4", "predefined_uniform", 9), Reg("float4", "cameraPosition", 10)};
}

// Register map of a model shader for n instances: a matrix in c0 to c3, n model matrices of four
// registers each, then n UV and n colour vectors, then three single vectors. The first free
// register is 7 + 6n, which is c67 for 10 instances and c247 for 40. The two custom lines are
// expected whether or not the material has custom data.
std::vector<std::string> ModelVertexFixed(int n) {
  return {"cbuffer VSConstantBuffer : register(b0) {",
          Reg("float4x4", "mCameraProj", 0),
          "float4x4 mModel[" + std::to_string(n) + "] : register(c4);",
          "float4 fUV[" + std::to_string(n) + "] : register(c" + std::to_string(4 + 4 * n) + ");",
          "float4 fModelColor[" + std::to_string(n) + "] : register(c" + std::to_string(4 + 5 * n) + ");",
          Reg("float4", "mUVInversed", 4 + 6 * n),
          Reg("float4", "predefined_uniform", 5 + 6 * n),
          Reg("float4", "cameraPosition", 6 + 6 * n),
          "// custom1",
          "// custom2"};
}

// The pixel block has the same eight vectors for every shader type, c0 to c7, so a material's own
// constants start at c8 unless cameraMat comes in between.
std::vector<std::string> PixelFixed() {
  std::vector<std::string> out = {"cbuffer PSConstantBuffer : register(b0) {", Reg("float4", "mUVInversedBack", 0),
                                  Reg("float4", "predefined_uniform", 1)};
  // The six names take c2 to c7 in this order; changing the order changes the expected registers.
  int r = 2;
  for (const char *n : {"cameraPosition", "reconstructionParam1", "reconstructionParam2", "lightDirection", "lightColor",
                        "lightAmbientColor"})
    out.push_back(Reg("float4", n, r++));
  return out;
}

}  // namespace

// ---- Declarations -----------------------------------------------------------------------------------

TEST(MaterialShaderGenerator, RegisterMapsOfATableOfMaterials) {
  // One row of the table: the material, what Generate is asked for, and the full declaration lists
  // expected from it. A target of 0 is Direct3D 9 and 1 is Direct3D 11; type 0 is standard
  // geometry, 1 a model and 2 the refraction pass.
  struct Case {
    const char *what;
    MaterialFile material;
    int32_t target, type, instances;
    std::vector<std::string> vertex, pixel;
  };
  std::vector<Case> cases;
  {
    // Two uniforms, a texture: standard geometry, unlit, Direct3D 9.
    Case c{"standard dx9", MakeMaterial(1, UNLIT_CODE), 0, 0, 10, StandardVertexFixed(), PixelFixed()};
    AddUniforms(c.material, 2);
    AddTextures(c.material, 1);
    // The same tail goes on both lists; comparing the pointer tells which one is being filled,
    // because the free register differs: c11 in the vertex block and c8 in the pixel block.
    for (auto *list : {&c.vertex, &c.pixel}) {
      const int base = list == &c.vertex ? 11 : 8;
      list->push_back(Reg("float4", "u0", base));
      list->push_back(Reg("float4", "u1", base + 1));
      list->push_back("};");
      Textures(*list, false, {"tex0", "pyl_background", "pyl_depth"});
    }
    cases.push_back(std::move(c));
  }
  {
    // Seventeen uniforms: sixteen constants and a zero constant; no textures.
    Case c{"seventeen uniforms dx11", MakeMaterial(1, UNLIT_CODE), 1, 0, 40, StandardVertexFixed(), PixelFixed()};
    AddUniforms(c.material, 17);
    for (auto *list : {&c.vertex, &c.pixel}) {
      const int base = list == &c.vertex ? 11 : 8;
      // Sixteen uniforms get registers, c11 to c26 in the vertex block and c8 to c23 in the pixel
      // block.
      for (int i = 0; i < 16; ++i) list->push_back(Reg("float4", "u" + std::to_string(i), base + i));
      list->push_back("};");
      // The seventeenth uniform gets no register but is still declared, after the block closes, so
      // material code that names u16 still compiles and reads zero.
      list->push_back("const float4 u16 = float4(0,0,0,0);");
      Textures(*list, true, {"pyl_background", "pyl_depth"});
    }
    cases.push_back(std::move(c));
  }
  {
    // Seven textures: six declared, background at 6 and depth at 7.
    Case c{"seven textures dx9", MakeMaterial(1, UNLIT_CODE), 0, 0, 10, StandardVertexFixed(), PixelFixed()};
    // tex6 is absent from the expected lists. The cap of six keeps registers 6 and 7 for the
    // background and depth textures, the last two of the eight pairs.
    AddTextures(c.material, 7);
    for (auto *list : {&c.vertex, &c.pixel}) {
      list->push_back("};");
      Textures(*list, false, {"tex0", "tex1", "tex2", "tex3", "tex4", "tex5", "pyl_background", "pyl_depth"});
    }
    cases.push_back(std::move(c));
  }
  {
    // Direct3D 9 model shader, two gradients and three uniforms: uniforms c67..c69, gradients c70..c95.
    Case c{"model dx9 gradients", MakeMaterial(1, UNLIT_CODE), 0, 1, 10, ModelVertexFixed(10), PixelFixed()};
    AddUniforms(c.material, 3);
    AddGradient(c.material, "gA");
    AddGradient(c.material, "gB");
    for (auto *list : {&c.vertex, &c.pixel}) {
      // The counter runs on from uniforms to gradients with no gap. In the vertex block, u0 to u2
      // take c67 to c69, gA c70 to c82 and gB c83 to c95.
      int r = list == &c.vertex ? 67 : 8;
      for (int i = 0; i < 3; ++i) list->push_back(Reg("float4", "u" + std::to_string(i), r++));
      for (const char *g : {"gA", "gB"})
        for (int i = 0; i < 13; ++i) list->push_back(Reg("float4", std::string(g) + "_" + std::to_string(i), r++));
      // Checks the test's own arithmetic before it is used as the expectation: 67 + 3 + 26 is 96,
      // and 8 + 3 + 26 is 37.
      EXPECT_EQ(r, list == &c.vertex ? 96 : 37);
      list->push_back("};");
      Textures(*list, false, {"pyl_background", "pyl_depth"});
    }
    cases.push_back(std::move(c));
  }
  {
    // The same with custom data 1: its array at c67, the rest moved up by ten.
    Case c{"model dx9 custom data", MakeMaterial(1, UNLIT_CODE), 0, 1, 10, ModelVertexFixed(10), PixelFixed()};
    c.material.SetCustomData1Count(3);
    AddUniforms(c.material, 3);
    AddGradient(c.material, "gA");
    // One float4 for each of the ten instances, although the material asks for three components.
    // The array comes before the uniforms, which therefore start at c77, with the gradient at c80
    // to c92.
    c.vertex.push_back("float4 customData1_[10] : register(c67);");
    for (int i = 0; i < 3; ++i) c.vertex.push_back(Reg("float4", "u" + std::to_string(i), 77 + i));
    for (int i = 0; i < 13; ++i) c.vertex.push_back(Reg("float4", "gA_" + std::to_string(i), 80 + i));
    // The pixel block has no custom data array, so its registers do not move: the uniforms stay at
    // c8 and the gradient follows at c11.
    for (int i = 0; i < 3; ++i) c.pixel.push_back(Reg("float4", "u" + std::to_string(i), 8 + i));
    for (int i = 0; i < 13; ++i) c.pixel.push_back(Reg("float4", "gA_" + std::to_string(i), 11 + i));
    for (auto *list : {&c.vertex, &c.pixel}) {
      list->push_back("};");
      Textures(*list, false, {"pyl_background", "pyl_depth"});
    }
    cases.push_back(std::move(c));
  }
  {
    // Direct3D 11 model shader of forty instances, both custom data: two arrays of forty.
    Case c{"model dx11 both custom", MakeMaterial(1, UNLIT_CODE), 1, 1, 40, ModelVertexFixed(40), PixelFixed()};
    c.material.SetCustomData1Count(2);
    c.material.SetCustomData2Count(4);
    AddUniforms(c.material, 1);
    // With 40 instances the fixed part ends at c246. Each array takes 40 registers, so the second
    // starts at 247 + 40 = 287 and u0 lands at 287 + 40 = 327.
    c.vertex.push_back("float4 customData1_[40] : register(c247);");
    c.vertex.push_back("float4 customData2_[40] : register(c287);");
    c.vertex.push_back(Reg("float4", "u0", 327));
    c.pixel.push_back(Reg("float4", "u0", 8));
    for (auto *list : {&c.vertex, &c.pixel}) {
      list->push_back("};");
      Textures(*list, true, {"pyl_background", "pyl_depth"});
    }
    cases.push_back(std::move(c));
  }
  {
    // A lit refracting material's refraction pass: the lit define, then cameraMat at c8.
    Case c{"refraction dx11 lit", MakeMaterial(0, LIT_CODE), 1, 2, 40, StandardVertexFixed(), PixelFixed()};
    c.material.SetHasRefraction(true);
    AddUniforms(c.material, 1);
    AddTextures(c.material, 1);
    c.vertex.push_back(Reg("float4", "u0", 11));
    // The define and the matrix are expected in the pixel text only, inside the constant block and
    // ahead of the uniforms. cameraMat fills c8 to c11, which pushes u0 to c12, while the vertex
    // text keeps u0 at c11.
    c.pixel.push_back("#define _MATERIAL_LIT_ 1");
    c.pixel.push_back(Reg("float4x4", "cameraMat", 8));
    c.pixel.push_back(Reg("float4", "u0", 12));
    for (auto *list : {&c.vertex, &c.pixel}) {
      list->push_back("};");
      Textures(*list, true, {"tex0", "pyl_background", "pyl_depth"});
    }
    cases.push_back(std::move(c));
  }
  {
    // The refraction type of a material without the flag has no cameraMat.
    Case c{"refraction type without flag", MakeMaterial(1, UNLIT_CODE), 0, 2, 10, StandardVertexFixed(), PixelFixed()};
    // Asking for type 2 is not enough to add the matrix: with HasRefraction unset, the lists are
    // those of a standard shader without constants of its own.
    for (auto *list : {&c.vertex, &c.pixel}) {
      list->push_back("};");
      Textures(*list, false, {"pyl_background", "pyl_depth"});
    }
    cases.push_back(std::move(c));
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MaterialShaderTexts texts;
    // The 16 and the 6 are the caps that the uniform and texture cases rely on: the seventeenth
    // uniform and the seventh texture fall outside them. The last argument sizes the per-instance
    // arrays of the model shader.
    MaterialShaderGenerator(c.target).Generate(texts, c.material, c.type, 16, 6, 0, c.instances);
    EXPECT_EQ(Declarations(texts.vertexShader), c.vertex);
    EXPECT_EQ(Declarations(texts.pixelShader), c.pixel);
  }
}

TEST(MaterialShaderGenerator, CustomDataAttributes) {
  struct Case {
    // Component counts of the two custom data sets; 0 means that the material does not have that
    // set.
    int32_t c1, c2;
    std::vector<std::string> vertexLines, pixelLines;
  };
  // Attribute numbers are handed out in order of use: TEXCOORD2 onward for the vertex input and
  // TEXCOORD7 onward for what passes to the pixel stage. Custom data 2 alone takes 2 and 7; when
  // custom data 1 is present as well, it moves to 3 and 8.
  const std::vector<Case> cases = {
      {0, 3, {"float3 CustomData2 : TEXCOORD2;", "float3 CustomData2 : TEXCOORD7;", "float3 customData2 = Input.CustomData2;", "Output.CustomData2 = customData2.xyz;"},
       {"float3 CustomData2 : TEXCOORD7;", "float3 customData2 = Input.CustomData2;"}},
      {4, 2, {"float4 CustomData1 : TEXCOORD2;", "float2 CustomData2 : TEXCOORD3;", "float4 CustomData1 : TEXCOORD7;", "float2 CustomData2 : TEXCOORD8;", "Output.CustomData1 = customData1.xyzw;"},
       {"float4 CustomData1 : TEXCOORD7;", "float2 CustomData2 : TEXCOORD8;"}},
      // A stored 1 generates as float2.
      {1, 0, {"float2 CustomData1 : TEXCOORD2;", "float2 CustomData1 : TEXCOORD7;", "Output.CustomData1 = customData1.xy;"},
       {"float2 CustomData1 : TEXCOORD7;", "float2 customData1 = Input.CustomData1;"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.c1 << "," << c.c2);
    MaterialFile m = MakeMaterial(1, UNLIT_CODE);
    m.SetCustomData1Count(c.c1);
    m.SetCustomData2Count(c.c2);
    MaterialShaderTexts texts;
    MaterialShaderGenerator(1).Generate(texts, m, 0, 16, 6, 0, 40);
    const std::vector<std::string> vs = Lines(texts.vertexShader), ps = Lines(texts.pixelShader);
    // Looks for the wanted text inside each line rather than for an equal line, so indentation and
    // anything else on the line do not matter.
    auto has = [](const std::vector<std::string> &lines, const std::string &want) {
      for (const std::string &l : lines)
        if (l.find(want) != std::string::npos) return true;
      return false;
    };
    for (const std::string &l : c.vertexLines) EXPECT_TRUE(has(vs, l)) << l;
    for (const std::string &l : c.pixelLines) EXPECT_TRUE(has(ps, l)) << l;
    // An unused set leaves its marker comment in the text, and a used one replaces it. Checking
    // for equality covers both directions: a marker that stays when it should go fails as well.
    EXPECT_EQ(has(vs, "//$C_IN1$"), c.c1 == 0);
    EXPECT_EQ(has(ps, "//$C_PIN2$"), c.c2 == 0);
  }
}

TEST(MaterialShaderGenerator, PlaceholdersAndSampling) {
  // Everything sits on one line so that a single search can check all the replacements together.
  // Slots 10 and 11 are ordinary textures, slot 16 belongs to the seventh texture, which is over
  // the cap, and no texture has slot 99.
  const std::string code =
      "float4 a = $TEX_P10$uv1$TEX_S10$; float4 b = $TEX_P11$uv2$TEX_S11$; float4 z = $TEX_P16$uv1$TEX_S16$;"
      " $F1$ t = $TIME$ + $EFFECTSCALE$ + $LOCALTIME$; $F3$ w = $MOD(t, 2); $F2$ q = $UV$1; $TEX_P99$x$TEX_S99$";
  // Only the two sampling expressions depend on target and stage. The vertex forms name a mip
  // level explicitly, because a vertex shader has no screen derivatives from which to choose one.
  struct Case {
    int32_t target;
    bool pixel;
    std::string a, b;
  };
  // tex0 is a colour texture (converted), tex1 and the rest are data.
  const std::vector<Case> cases = {
      {1, true, "ConvertFromSRGBTexture(tex0_texture.Sample(tex0_sampler,GetUV(uv1)))", "tex1_texture.Sample(tex1_sampler,GetUV(uv2))"},
      {1, false, "ConvertFromSRGBTexture(tex0_texture.SampleLevel(tex0_sampler,GetUV(uv1),0))", "tex1_texture.SampleLevel(tex1_sampler,GetUV(uv2),0)"},
      {0, true, "ConvertFromSRGBTexture(tex2D(tex0_sampler,GetUV(uv1)))", "tex2D(tex1_sampler,GetUV(uv2))"},
      {0, false, "ConvertFromSRGBTexture(tex2Dlod(tex0_sampler,float4(GetUV(uv1),0,1)))", "tex2Dlod(tex1_sampler,float4(GetUV(uv2),0,1))"},
  };
  MaterialFile m = MakeMaterial(1, (code + "\n").c_str());
  // Seven textures take slots 10 to 16, so the last one, at slot 16, is not declared. Only the
  // first is then switched to colour, which makes a and b differ in the conversion.
  AddTextures(m, 7);
  m.textures[0].colorSpace = 0;
  // A texture over the cap reads as float4(uv1,0.0,1.0) instead of naming a sampler that was never
  // declared, and placeholders for an unknown slot stay in the text untouched. The three time
  // values are the x, y and w components of predefined_uniform.
  const std::string rest =
      " float4 z = float4(uv1,0.0,1.0); float t = predefined_uniform.x + predefined_uniform.y + predefined_uniform.w;"
      " float3 w = fmod(t, 2); float2 q = uv1; $TEX_P99$x$TEX_S99$";
  for (const Case &c : cases) {
    MaterialShaderTexts texts;
    MaterialShaderGenerator(c.target).Generate(texts, m, 0, 16, 6, 0, 10);
    const std::string expected = "float4 a = " + c.a + "; float4 b = " + c.b + ";" + rest;
    const std::string &text = c.pixel ? texts.pixelShader : texts.vertexShader;
    EXPECT_NE(text.find(expected), std::string::npos) << c.target << c.pixel << "\n" << text;
  }
  // A code without placeholders passes unchanged.
  MaterialFile plain = MakeMaterial(1, UNLIT_CODE);
  MaterialShaderTexts texts;
  MaterialShaderGenerator(1).Generate(texts, plain, 0, 16, 6, 0, 40);
  EXPECT_NE(texts.pixelShader.find(UNLIT_CODE), std::string::npos);
}

TEST(MaterialShaderGenerator, ReplaceAllTypeNamesAndSwizzles) {
  EXPECT_EQ(MaterialShaderGenerator::ReplaceAll("$F1$$F1$", "$F1$", "float"), "floatfloat");
  // The replacement contains the searched text. The result shows that the search goes on after the
  // inserted part; searching it again would never end.
  EXPECT_EQ(MaterialShaderGenerator::ReplaceAll("aXa", "a", "aa"), "aaXaa");
  EXPECT_EQ(MaterialShaderGenerator::ReplaceAll("none", "$", "x"), "none");
  const char *types[] = {"", "float", "float2", "float3", "float4", ""};
  const char *swizzles[] = {"", ".x", ".xy", ".xyz", ".xyzw", ""};
  // Counts 1 to 4 have a type name and a swizzle. The neighbours 0 and 5 must give empty strings,
  // not an error or the nearest valid name.
  for (int n = 0; n <= 5; ++n) {
    EXPECT_EQ(MaterialShaderGenerator::GetTypeName(n), types[n]);
    EXPECT_EQ(MaterialShaderGenerator::GetSwizzle(n), swizzles[n]);
  }
  EXPECT_EQ(MaterialShaderGenerator::GetTypeName(16), "float4x4");
}

TEST(MaterialShaderGenerator, FixedGradientFunction) {
  Gradient g;
  g.colorCount = 1;
  // Position 0.5, colour 1, 0.5, 0.25 and multiplier 2. The generator writes the colour already
  // multiplied, so x, y and z are expected as 2, 1 and 0.5, and w holds the position.
  g.colorKeys[0] = {0.5f, 1.0f, 0.5f, 0.25f, 2.0f};
  g.alphaCount = 0;
  const std::vector<std::string> lines = Lines(MakeFixedGradientFunction("fire", g));
  std::vector<std::string> expected = {"Gradient fire() {", "Gradient g;", "g.colorCount = 1;", "g.alphaCount = 0;",
                                       "g.reserved1 = 0;", "g.reserved2 = 0;", "#ifdef PYL__OPENGL2__"};
  // Builds the expected assignments for one branch of the #ifdef. The values are the same in both;
  // the OpenGL branch uses numbered members counted from 1 (g.c1, g.a1), the other one arrays
  // counted from 0.
  auto colors = [&](bool gl) {
    for (int k = 0; k < 8; ++k) {
      const std::string m = gl ? "g.c" + std::to_string(k + 1) : "g.colors[" + std::to_string(k) + "]";
      char pos[32];
      // All eight colour keys are written although the gradient has one. The rest repeat its
      // colour with the position one further each time, so k = 3 gives 3.500000 and positions keep
      // rising.
      std::snprintf(pos, sizeof(pos), "%f", 0.5 + k);
      expected.push_back(m + ".x = 2.000000;");
      expected.push_back(m + ".y = 1.000000;");
      expected.push_back(m + ".z = 0.500000;");
      expected.push_back(m + ".w = " + pos + ";");
    }
    for (int k = 0; k < 8; ++k) {
      const std::string m = gl ? "g.a" + std::to_string(k + 1) : "g.alphas[" + std::to_string(k) + "]";
      char apos[32];
      // With no alpha keys at all, the eight written entries are opaque and sit at positions 0 to
      // 7, while g.alphaCount itself stays 0.
      std::snprintf(apos, sizeof(apos), "%f", double(k));
      expected.push_back(m + ".x = 1.000000;");
      expected.push_back(m + ".y = " + apos + ";");
    }
  };
  colors(true);
  expected.push_back("#else");
  colors(false);
  expected.push_back("#endif");
  expected.push_back("return g; }");
  EXPECT_EQ(lines, expected);
}

TEST(MaterialShaderGenerator, LibrariesAndEndsFollowTheMaterial) {
  MaterialFile m = MakeMaterial(0, LIT_CODE);
  // The list is out of order and names library 2 twice, to show that the generated text depends
  // neither on the order nor on repeats.
  m.requiredLibraries = {2, 1, 0, 2};
  MaterialShaderTexts texts;
  MaterialShaderGenerator(1).Generate(texts, m, 0, 16, 6, 0, 40);
  const std::string &ps = texts.pixelShader;
  // Gradient library before the noise library whatever the list's order; light library once.
  ASSERT_NE(ps.find("struct Gradient"), std::string::npos);
  EXPECT_LT(ps.find("struct Gradient"), ps.find("float Rand2("));
  // The definition must also be the last mention of the name in the text; a second copy of the
  // light library would put another one after it.
  EXPECT_EQ(ps.find("GetLightDirection() { return lightDirection.xyz; }"), ps.rfind("GetLightDirection()"));
  // The vertex constants have no lightDirection, so the vertex version of the function returns
  // zero, and material code calling it can still compile in both stages.
  EXPECT_NE(texts.vertexShader.find("GetLightDirection() { return float3(0, 0, 0); }"), std::string::npos);
  EXPECT_NE(ps.find("calcLightingGGX(pixelNormalDir, viewDir"), std::string::npos);
  // The colour-space conversions in three and four components, in both stages.
  const std::string &vs = texts.vertexShader;
  for (const std::string *text : {&ps, &vs}) {
    for (const char *form : {"half3 SRGBToLinear(half3 c)", "half4 SRGBToLinear(half4 c)", "half3 LinearToSRGB(half3 c)",
                             "half4 LinearToSRGB(half4 c)"}) {
      EXPECT_NE(text->find(form), std::string::npos) << form;
    }
  }
  // Lighting mode 2 writes no end.
  m.SetLightingMode(2);
  // Generates into the same texts object again; ps refers to its pixel text, so from here on it
  // means the new text.
  MaterialShaderGenerator(1).Generate(texts, m, 0, 16, 6, 0, 40);
  EXPECT_EQ(texts.pixelShader.find("ConvertToScreen(Output)"), std::string::npos);
}

// ---- Compiling ----------------------------------------------------------------------------------------

// The version token of a compiled program: shader model 3 code opens with it; DXBC keeps it first in
// its program chunk (SHDR or SHEX), found through the container's chunk table. 0 when not found.
uint32_t MaterialCompilerTestProgram(const std::string &code, bool dxbc) {
  // Reads four bytes as a little-endian number, and 0 when they would run past the end, so a
  // truncated program gives a wrong token instead of a read out of range. The casts to uint8_t
  // keep bytes of 0x80 and above from being sign-extended.
  auto word = [&](size_t at) -> uint32_t {
    if (at + 4 > code.size()) return 0;
    return uint32_t(uint8_t(code[at])) | uint32_t(uint8_t(code[at + 1])) << 8 | uint32_t(uint8_t(code[at + 2])) << 16 |
           uint32_t(uint8_t(code[at + 3])) << 24;
  };
  if (!dxbc) return word(0);
  if (code.compare(0, 4, "DXBC") != 0) return 0;
  // In a DXBC container the number of chunks is at byte 28 and the table of their offsets starts
  // at byte 32, four bytes per chunk.
  const uint32_t chunks = word(28);
  // The cap of 64 keeps a damaged count from driving a very long loop.
  for (uint32_t i = 0; i < chunks && i < 64; ++i) {
    const size_t at = word(32 + 4 * size_t(i));
    const std::string kind = at + 8 <= code.size() ? code.substr(at, 4) : std::string();
    // A chunk opens with its four-letter kind and a four-byte size, so the program's version token
    // is eight bytes in.
    if (kind == "SHDR" || kind == "SHEX") return word(at + 8);
  }
  return 0;
}

TEST(MaterialCompiler, EveryGeneratedTextCompilesForBothTargets) {
  struct Case {
    const char *what;
    MaterialFile material;
  };
  std::vector<Case> cases;
  cases.push_back({"unlit", MakeMaterial(1, UNLIT_CODE)});
  cases.push_back({"lit refracting", MakeMaterial(0, LIT_CODE)});
  cases.back().material.SetHasRefraction(true);
  {
    // Uses the optional parts together in one material. The normal gradient is rebuilt from its
    // thirteen constants through GradientParameter, while the fixed one is called as a function,
    // fixedRamp(), since its keys are written into the shader text.
    MaterialFile m = MakeMaterial(1,
                              "float3 worldPositionOffset = float3(0,0,0);\n"
                              "float4 c = $TEX_P3$uv1$TEX_S3$ * $TEX_P4$uv2$TEX_S4$;\n"
                              "float4 gr = SampleGradient(GradientParameter(ramp_0, ramp_1, ramp_2, ramp_3, ramp_4, ramp_5, ramp_6, ramp_7, ramp_8, ramp_9, ramp_10, ramp_11, ramp_12), uv1.x);\n"
                              "float4 fx = SampleGradient(fixedRamp(), uv1.y);\n"
                              "float n = SimpleNoise(uv1, 4.0);\n"
                              "float3 emissive = c.xyz * gr.xyz * fx.xyz * n * u0.xyz + GetLightColor();\n"
                              "float opacity = c.w;\n"
                              "float opacityMask = customData1.x;\n");
    m.SetCustomData1Count(2);
    m.SetCustomData2Count(3);
    m.requiredLibraries = {0, 1, 2};
    // Eighteen is more than the sixteen uniforms that get registers in the declaration test.
    AddUniforms(m, 18);
    m.textures.push_back({"albedo", 3, 0, 0});
    m.textures.push_back({"mask", 4, 1, 0});
    AddGradient(m, "ramp");
    MaterialFile::GradientEntry fixed;
    fixed.name = "fixedRamp";
    fixed.gradient.colorCount = 2;
    fixed.gradient.colorKeys[1] = {1, 0, 1, 0, 1};
    m.fixedGradients.push_back(fixed);
    cases.push_back({"textures gradients noise custom data", std::move(m)});
  }
  // Material code calling the colour-space conversions with three and four components (the build's
  // compiler takes a four-component argument for either form).
  {
    MaterialFile m = MakeMaterial(1,
                                  "float3 worldPositionOffset = SRGBToLinear(float3(0,0,0));\n"
                                  "float4 c4 = LinearToSRGB(vcolor) + SRGBToLinear(vcolor);\n"
                                  "float3 c3 = LinearToSRGB(vcolor.rgb) + SRGBToLinear(c4.xyz);\n"
                                  "float3 emissive = c3 * c4.xyz * u0.xyz;\n"
                                  "float opacity = c4.w;\n"
                                  "float opacityMask = 1.0;\n");
    AddUniforms(m, 1);
    cases.push_back({"colour-space conversions", std::move(m)});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CountedPtr<fxtest::BuildCompiler> build(new fxtest::BuildCompiler());
    for (int dx11 = 0; dx11 < 2; ++dx11) {
      CountedPtr<MaterialCompiler> compiler(dx11 ? static_cast<MaterialCompiler *>(new MaterialCompilerDX11(build))
                                                 : new MaterialCompilerDX9(build));
      CompiledMaterialBinary *binary = compiler->Compile(c.material);
      ASSERT_NE(binary, nullptr) << dx11;
      // A material without refraction has programs for types 0 and 1 only; refraction adds 2 and
      // 3. The loop still visits all four, so that types which should be absent are checked to
      // have size 0.
      const int types = c.material.HasRefraction() ? 4 : 2;
      for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(binary->GetVertexShaderSize(t) > 0, t < types) << dx11 << " type " << t;
        EXPECT_EQ(binary->GetPixelShaderSize(t) > 0, t < types) << dx11 << " type " << t;
        // Absent types have no program to read, so the data checks below are skipped for them.
        if (t >= types) continue;
        const std::string vs(reinterpret_cast<const char *>(binary->GetVertexShaderData(t)), size_t(binary->GetVertexShaderSize(t)));
        const std::string ps(reinterpret_cast<const char *>(binary->GetPixelShaderData(t)), size_t(binary->GetPixelShaderSize(t)));
        // Each program of its own stage and model: 4.0 for Direct3D 11, 3.0 for Direct3D 9.
        EXPECT_EQ(MaterialCompilerTestProgram(vs, dx11), dx11 ? 0x00010040u : 0xFFFE0300u) << dx11 << " vertex type " << t;
        EXPECT_EQ(MaterialCompilerTestProgram(ps, dx11), dx11 ? 0x00000040u : 0xFFFF0300u) << dx11 << " pixel type " << t;
        // The material's own textures are sampled: their samplers are named in the pixel program's
        // reflection data.
        for (const MaterialFile::TextureEntry &texture : c.material.textures) {
          EXPECT_NE(ps.find(texture.name + "_sampler"), std::string::npos) << dx11 << " type " << t << " " << texture.name;
        }
      }
      // A result of 0 shows that the test held the only reference to the binary.
      EXPECT_EQ(binary->Release(), 0);
    }
  }
}

TEST(MaterialCompiler, FailuresFollowEachBackEnd) {
  // No worldPositionOffset: the vertex texts do not compile.
  MaterialFile m = MakeMaterial(1, "float3 emissive = float3(1,1,1);\nfloat opacity = 1.0;\nfloat opacityMask = 1.0;\n");
  // With refraction set there are four types to compile, which is what lets the test tell a back
  // end that stops early from one that goes on.
  m.SetHasRefraction(true);
  // One counting compiler serves both back ends, so its number of calls has to be checked before
  // the Direct3D 9 run adds its own.
  CountedPtr<fxtest::BuildCompiler> build(new fxtest::BuildCompiler());
  testing::internal::CaptureStdout();
  CompiledMaterialBinary *dx11 = MaterialCompilerDX11(build).Compile(m);
  const std::string out11 = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dx11, nullptr);
  // Stops at the first type: the refraction vertex and pixel shaders only.
  EXPECT_EQ(build->calls, 2);
  EXPECT_NE(out11.find("VertexShader Compile Error\nUnknown error\n"), std::string::npos);
  // The report on stdout includes the shader source that failed, not just the message.
  EXPECT_NE(out11.find("struct VS_Input"), std::string::npos);

  testing::internal::CaptureStdout();
  // This back end does not stop at a failure. It still returns a binary, in which each failed
  // program has size 0, so callers have to look at the sizes and not only at the pointer. The
  // captured output is dropped to keep the test log short.
  CompiledMaterialBinary *dx9 = MaterialCompilerDX9(build).Compile(m);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(dx9, nullptr);
  for (int t = 0; t < 4; ++t) {
    // All four vertex texts lack worldPositionOffset. The pixel texts of types 0 and 1 do not need
    // it and compile.
    EXPECT_EQ(dx9->GetVertexShaderSize(t), 0);
    // Without a refraction value the refraction pixel texts fail as well.
    EXPECT_EQ(dx9->GetPixelShaderSize(t) > 0, t < 2) << t;
  }
  dx9->Release();
}

// ---- The system compiler first -----------------------------------------------------------------------

// A blob of the system compiler's kind holding a copy of some bytes.
class FakeBlob final : public ID3DBlob {
 public:
  // The count starts at 1, so whoever receives a new blob owns it and frees it with a single
  // Release.
  explicit FakeBlob(const std::string &bytes) : bytes_(bytes) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the object, and count_ with it, is gone after the delete.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

 private:
  std::string bytes_;
  ULONG count_ = 1;
};

// What the stand-in for the system's D3DCompile was asked, and whether it answers: with a blob naming
// the profile, or with E_FAIL and a message blob.
struct FakeSystemCompiler {
  bool answers = true;
  int calls = 0;
  std::vector<std::string> calledWith;  // "name entry profile flags effect-flags macros include"
};
// Global because D3DCompile is a plain function with no room for a context argument. The test
// replaces it with a fresh object before each run, so counts and recorded calls do not carry over.
FakeSystemCompiler g_fakeSystem;

// Stands in for D3DCompile with the same signature. It records the arguments and compiles nothing;
// the text it returns as code, such as "SYSTEM vs_3_0", lets the test recognise which compiler a
// program came from.
HRESULT WINAPI FakeD3DCompile(LPCVOID source, SIZE_T size, LPCSTR name, const D3D_SHADER_MACRO *macros,
                              ID3DInclude *include, LPCSTR entry, LPCSTR profile, UINT flags, UINT effectFlags,
                              ID3DBlob **code, ID3DBlob **errors) {
  ++g_fakeSystem.calls;
  g_fakeSystem.calledWith.push_back(std::string(name) + " " + entry + " " + profile + " " + std::to_string(flags) + " " +
                                    std::to_string(effectFlags) + " " + std::to_string(macros != nullptr) + " " +
                                    std::to_string(include != nullptr));
  // The size must cover exactly the text, without the terminating null.
  EXPECT_EQ(std::strlen(static_cast<const char *>(source)), size);
  if (!g_fakeSystem.answers) {
    *code = nullptr;
    *errors = new FakeBlob("a refusal of the system compiler\n");
    return E_FAIL;
  }
  *code = new FakeBlob(std::string("SYSTEM ") + profile);
  *errors = nullptr;
  return S_OK;
}

// A loader hands back the address of the compile function, or null when the library is missing;
// the two loaders here give one case each.
void *FakeLoader() { return reinterpret_cast<void *>(&FakeD3DCompile); }
void *MissingLoader() { return nullptr; }

// The material compilers try the system's D3DCompile first (with the entry, profile and flags of the
// back end) and take its code when it answers; where it refuses a text or is missing, the build's
// compiler compiles the text; a log line per text names which compiled it. Where both fail, the report
// gives both compilers' messages.
TEST(MaterialCompiler, SystemCompilerFirstThenTheBuilds) {
  const MaterialFile good = MakeMaterial(1, UNLIT_CODE);
  // No worldPositionOffset: the build's compiler refuses the vertex texts as well.
  const MaterialFile bad = MakeMaterial(1, "float3 emissive = float3(1,1,1);\nfloat opacity = 1.0;\nfloat opacityMask = 1.0;\n");
  const std::string buildName = "the build's compiler (vkd3d-shader)";
  struct Case {
    const char *what;
    SystemCompilerLoader loader;
    bool answers;
    const MaterialFile *material;
    const char *compiledBy;  // the log line's end; null where nothing compiles
    int systemCalls[2];      // Direct3D 9, Direct3D 11 (which stops at the first type that fails)
  };
  const Case cases[] = {
      {"the system compiler answers", FakeLoader, true, &good, "compiled by the system's D3DCompile", {4, 4}},
      {"the system compiler refuses", FakeLoader, false, &good,
       "compiled by the build's compiler (vkd3d-shader) (the system's D3DCompile refused the text)", {4, 4}},
      {"the system compiler is missing", MissingLoader, false, &good,
       "compiled by the build's compiler (vkd3d-shader) (the system's D3DCompile is missing)", {0, 0}},
      {"both refuse", FakeLoader, false, &bad, nullptr, {4, 2}},
  };
  std::vector<std::pair<int32_t, std::string>> logs;
  // The hook writes into the local list logs, so it is taken off again at the end of the test.
  SetLogHook([&](int32_t level, const std::string &m) { logs.emplace_back(level, m); });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int dx11 = 0; dx11 < 2; ++dx11) {
      SCOPED_TRACE(dx11);
      g_fakeSystem = FakeSystemCompiler();
      g_fakeSystem.answers = c.answers;
      logs.clear();
      CountedPtr<HlslCompiler> hlsl = CreateFallbackHlslCompiler(CreateSystemHlslCompiler(c.loader), "the system's D3DCompile",
                                                                CreateBuildHlslCompiler(), buildName.c_str());
      // Compile errors are reported on stdout. Only the compile under test is captured, not the
      // oracle that follows it.
      testing::internal::CaptureStdout();
      CompiledMaterialBinary *binary = dx11 ? MaterialCompilerDX11(hlsl).Compile(*c.material)
                                            : MaterialCompilerDX9(hlsl).Compile(*c.material);
      const std::string out = testing::internal::GetCapturedStdout();
      // The build's own code of the same material: the oracle where the build's compiler took over.
      CompiledMaterialBinary *oracle = dx11 ? MaterialCompilerDX11(CreateBuildHlslCompiler()).Compile(good)
                                            : MaterialCompilerDX9(CreateBuildHlslCompiler()).Compile(good);
      ASSERT_NE(oracle, nullptr);
      EXPECT_EQ(g_fakeSystem.calls, c.systemCalls[dx11]);
      // Both back ends must ask for full optimisation and column-major matrices, with no effect
      // flags, macros or include handler: the three zeros at the end of each recorded call.
      const std::string flags = std::to_string(D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR);
      for (size_t i = 0; i < g_fakeSystem.calledWith.size(); ++i) {
        // Within each type the vertex text is compiled before the pixel text, so even calls are
        // vertex shaders.
        const bool vertex = i % 2 == 0;
        const std::string profile = std::string(vertex ? "vs" : "ps") + (dx11 ? "_4_0" : "_3_0");
        EXPECT_EQ(g_fakeSystem.calledWith[i], std::string(vertex ? "VS" : "PS") + " main " + profile + " " + flags + " 0 0 0");
      }
      if (c.compiledBy == nullptr) {
        // The pixel texts compile: only the build's compiler took them.
        EXPECT_EQ(logs.size(), dx11 ? 1u : 2u);
        for (const auto &line : logs) {
          EXPECT_EQ(line, std::make_pair(1, std::string(dx11 ? "PS ps_4_0: " : "PS ps_3_0: ") + "compiled by " + buildName +
                                                " (the system's D3DCompile refused the text)"));
        }
        // The system compiler's message comes first, and the build compiler's follows it, opening
        // with the source name VS.
        EXPECT_NE(out.find("VertexShader Compile Error\nUnknown error\na refusal of the system compiler\nVS:"), std::string::npos)
            << out;
        if (dx11) {
          EXPECT_EQ(binary, nullptr);
        }
        if (binary != nullptr) binary->Release();
        EXPECT_EQ(oracle->Release(), 0);
        continue;
      }
      ASSERT_NE(binary, nullptr);
      // A refusal by the system compiler alone is not an error: when the build's compiler then
      // succeeds, nothing is printed.
      EXPECT_EQ(out, "");
      // Two types times two stages. The oracle was compiled while the hook was still set, so this
      // also shows that the build's compiler used on its own writes no such lines.
      ASSERT_EQ(logs.size(), 4u);
      for (int t = 0; t < 2; ++t) {
        for (int stage = 0; stage < 2; ++stage) {
          const bool vertex = stage == 0;
          const std::string profile = std::string(vertex ? "vs" : "ps") + (dx11 ? "_4_0" : "_3_0");
          EXPECT_EQ(logs[2 * t + stage], std::make_pair(1, std::string(vertex ? "VS " : "PS ") + profile + ": " + c.compiledBy));
          const uint8_t *data = vertex ? binary->GetVertexShaderData(t) : binary->GetPixelShaderData(t);
          const int32_t size = vertex ? binary->GetVertexShaderSize(t) : binary->GetPixelShaderSize(t);
          const std::string got(reinterpret_cast<const char *>(data), size_t(size));
          const uint8_t *odata = vertex ? oracle->GetVertexShaderData(t) : oracle->GetPixelShaderData(t);
          const int32_t osize = vertex ? oracle->GetVertexShaderSize(t) : oracle->GetPixelShaderSize(t);
          // The system's code must arrive unchanged; otherwise the bytes must equal those the
          // build's compiler gives when it is used alone.
          const std::string want = c.answers ? "SYSTEM " + profile : std::string(reinterpret_cast<const char *>(odata), size_t(osize));
          EXPECT_EQ(got, want) << "type " << t << " stage " << stage;
        }
      }
      // Without refraction the types 2 and 3 stay empty here too.
      EXPECT_EQ(binary->GetVertexShaderSize(2) + binary->GetPixelShaderSize(3), 0);
      EXPECT_EQ(binary->Release(), 0);
      EXPECT_EQ(oracle->Release(), 0);
    }
  }
  SetLogHook(nullptr);
}

// This platform's D3DCompile (Wine's d3dcompiler_47 here) compiles a plain text for each profile; the
// material compilers' default compiles every generated text, and its log names the compiler that did
// (Wine's refuses the generated texts: the build's compiler, with its code).
TEST(MaterialCompiler, TheDefaultCompilerNamesWhichCompiled) {
  CountedPtr<HlslCompiler> system = CreateSystemHlslCompiler();
  ASSERT_TRUE(system->IsAvailable());
  const std::string plain = "float4 main(float4 p : POSITION) : POSITION { return p * 2; }\n";
  const std::string plainPixel = "float4 main() : COLOR { return float4(1, 0, 0, 1); }\n";
  for (const char *profile : {"vs_3_0", "ps_3_0", "vs_4_0", "ps_4_0"}) {
    SCOPED_TRACE(profile);
    // The fourth character is the major version, so "vs_4_0" selects the Direct3D 11 checks.
    const bool vertex = profile[0] == 'v', dx11 = profile[3] == '4';
    std::string text = vertex ? plain : plainPixel;
    // Shader model 4 texts use the SV_Position and SV_Target semantics in place of POSITION and
    // COLOR.
    if (dx11) text = vertex ? "float4 main(float4 p : POSITION) : SV_Position { return p * 2; }\n"
                            : "float4 main() : SV_Target { return float4(1, 0, 0, 1); }\n";
    std::vector<uint8_t> code;
    std::string messages;
    ASSERT_EQ(system->Compile(text, vertex ? "VS" : "PS", profile, code, messages), PY_COMPILE_OK) << messages;
    ASSERT_GE(code.size(), 4u);
    if (dx11) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(code.data()), 4), "DXBC");
    } else {
      // These are the high two bytes of the little-endian version token: 0xFFFE marks a vertex
      // program and 0xFFFF a pixel program.
      EXPECT_EQ(code[2] | code[3] << 8, vertex ? 0xFFFE : 0xFFFF);
    }
  }
  std::vector<std::string> logs;
  SetLogHook([&](int32_t, const std::string &m) { logs.push_back(m); });
  const MaterialFile m = MakeMaterial(1, UNLIT_CODE);
  for (int dx11 = 0; dx11 < 2; ++dx11) {
    SCOPED_TRACE(dx11);
    logs.clear();
    // No compiler is passed here, so each back end uses its default, whose log lines are what the
    // test examines.
    CompiledMaterialBinary *binary = dx11 ? MaterialCompilerDX11().Compile(m) : MaterialCompilerDX9().Compile(m);
    CompiledMaterialBinary *oracle = dx11 ? MaterialCompilerDX11(CreateBuildHlslCompiler()).Compile(m)
                                          : MaterialCompilerDX9(CreateBuildHlslCompiler()).Compile(m);
    ASSERT_NE(binary, nullptr);
    ASSERT_NE(oracle, nullptr);
    ASSERT_EQ(logs.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const int t = i / 2;
      const bool vertex = i % 2 == 0;
      const std::string prefix = std::string(vertex ? "VS " : "PS ") + (vertex ? "vs" : "ps") + (dx11 ? "_4_0: " : "_3_0: ");
      ASSERT_EQ(logs[i].rfind(prefix, 0), 0u) << logs[i];
      const std::string got = vertex ? std::string(reinterpret_cast<const char *>(binary->GetVertexShaderData(t)), binary->GetVertexShaderSize(t))
                                     : std::string(reinterpret_cast<const char *>(binary->GetPixelShaderData(t)), binary->GetPixelShaderSize(t));
      // Which compiler accepts a text depends on the platform, so both outcomes pass. The system's
      // bytes cannot be known in advance and only their presence is checked; the build's can be
      // compared with the oracle.
      if (logs[i] == prefix + "compiled by the system's D3DCompile") {
        ASSERT_GE(got.size(), 4u);
      } else {
        // The system compiler was found available above, so the only reason allowed for falling
        // back is a refusal, not a missing library.
        EXPECT_EQ(logs[i], prefix + "compiled by the build's compiler (vkd3d-shader) (the system's D3DCompile refused the text)");
        const std::string want = vertex ? std::string(reinterpret_cast<const char *>(oracle->GetVertexShaderData(t)), oracle->GetVertexShaderSize(t))
                                        : std::string(reinterpret_cast<const char *>(oracle->GetPixelShaderData(t)), oracle->GetPixelShaderSize(t));
        EXPECT_EQ(got, want);
      }
    }
    binary->Release();
    oracle->Release();
  }
  SetLogHook(nullptr);
}

// The child, run as a copy of this program beside a file named d3dcompiler_47.dll that is another
// system library (no D3DCompile): the system compiler is the system folder's, and it compiles.
TEST(DISABLED_MaterialCompilerPlantedChild, TheSystemsCompilerIsLoaded) {
  // Windows returns a module already loaded under the same name without searching for it again, so
  // the library must not be in the process before the compiler is created.
  ASSERT_EQ(GetModuleHandleW(L"d3dcompiler_47.dll"), nullptr) << "already loaded: the test would prove nothing";
  CountedPtr<HlslCompiler> system = CreateSystemHlslCompiler();
  EXPECT_TRUE(system->IsAvailable()) << "the planted file was taken";
  // Looks the module up by its bare name, as the check above did, and then asks Windows which file
  // it really came from.
  const HMODULE module = GetModuleHandleW(L"d3dcompiler_47.dll");
  ASSERT_NE(module, nullptr);
  wchar_t folder[MAX_PATH], file[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(folder, MAX_PATH), 0u);
  ASSERT_NE(GetModuleFileNameW(module, file, MAX_PATH), 0u);
  std::wstring loaded(file);
  // Cuts the file name off, leaving the folder without a trailing separator, the form in which
  // GetSystemDirectoryW gives its path.
  loaded.resize(loaded.find_last_of(L"\\/"));
  // Windows paths ignore case, so the two spellings may differ in it.
  EXPECT_EQ(_wcsicmp(loaded.c_str(), folder), 0) << "loaded from " << std::string(loaded.begin(), loaded.end());
  std::vector<uint8_t> code;
  std::string messages;
  // A real compile shows that the loaded library works, beyond having the right path.
  EXPECT_EQ(system->Compile("float4 main() : COLOR { return float4(1, 0, 0, 1); }\n", "PS", "ps_3_0", code, messages),
            PY_COMPILE_OK)
      << messages;
}

// A d3dcompiler_47.dll beside the program is never the one the system compiler loads.
TEST(MaterialCompiler, ACompilerBesideTheProgramIsIgnored) {
  // The DISABLED_ prefix keeps the child test out of ordinary runs; it is selected by this filter
  // in the separate process, where the planted file lies beside the program. The parent passes
  // only if the child does.
  EXPECT_TRUE(childprocess::Passed(childprocess::RunBesidePlantedDlls(
      "DISABLED_MaterialCompilerPlantedChild.*", "material_planted_compiler", {L"d3dcompiler_47.dll"})));
}

// vkd3d-shader's debug entry: a line of a channel (3 is its fixme channel, on by default) written
// through the host's callback, or to the standard error stream without one.
extern "C" void vkd3d_dbg_printf(int level, const char *function, const char *format, ...);

// Once the build compiler exists, the compiler's own debug lines are lines of the library's log and
// nothing of them reaches the standard error stream.
TEST(MaterialCompiler, CompilerDebugLinesGoToTheLog) {
  // Creating the compiler is what sends the debug lines to the log, so it must come before the
  // first of them and stay alive through the test.
  CountedPtr<HlslCompiler> compiler = CreateBuildHlslCompiler();
  testscratch::ScratchDir scratch("compiler_lines");
  Log_PrintfSjis("-- the compiler's debug lines --");  // the log file exists from here on
  // The log may already hold lines from earlier tests. Its present length is used to cut them off,
  // so only what is added from here on is examined.
  const std::string before = testlog::ReadLog();
  std::string standardError;
  {
    testcapture::StderrCapture capture(scratch.path() / "stderr.txt");
    vkd3d_dbg_printf(3, "CompilerDebugLines", "a line of the compiler, %d\n", 7);
    // The text is read while the capture is still open, and the string is declared outside the
    // block so that it outlives it.
    standardError = capture.Text();
  }
  const std::string added = testlog::ReadLog().substr(before.size());
  // The search starts at the channel name, so whatever precedes it on the line is not fixed by the
  // test. The format's %d is filled in, and the newline ends up as a carriage return and line feed
  // in the log.
  EXPECT_NE(std::string::npos, added.find(":fixme:CompilerDebugLines a line of the compiler, 7\r\n")) << added;
  EXPECT_EQ("", standardError);
}
