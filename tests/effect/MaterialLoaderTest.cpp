// The material loaders of both back ends: compiled materials (written here from the format with byte
// code the build's own compiler made) and material files compiled at load time become materials whose
// shader objects, vertex inputs and constant blocks follow the material's properties; the compiled
// file is tried first by path; refused inputs leave nothing allocated; Direct3D 11 shaders are the
// graphics device's programs; and a loaded material draws on Direct3D 9 with the colours its code
// computes, worked out here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "EffectD3D11Support.h"
#include "EffectD3D9Support.h"
#include "EffectTestSupport.h"
#include "MaterialFileWriter.h"
#include "PyDX11MaterialLoader.h"
#include "PyDX9MaterialLoader.h"

using namespace Pyrelith;
using namespace fxmaterial;

namespace {

constexpr const char *kUnlitCode =
    "float3 worldPositionOffset = float3(0,0,0);\n"
    "$F3$ emissive = vcolor.xyz * tint.xyz + $TIME$;\n"
    "float opacity = 1.0;\n"
    "float opacityMask = 1.0;\n";

// The material's shader object of a type (the material holds the back end's shader objects).
PyrelithRendererDX9::Shader *ShaderOf(const Material &m, int type) { return static_cast<PyrelithRendererDX9::Shader *>(m.shaders[type]); }

// Code that defines everything the lit and refraction ends read.
constexpr const char *kLitCode =
    "float3 worldPositionOffset = float3(0,0,0);\n"
    "float3 baseColor = vcolor.xyz * tint.xyz;\n"
    "float3 emissive = float3(0,0,0);\n"
    "float metallic = 0.0;\n"
    "float roughness = 0.5;\n"
    "float ambientOcclusion = 1.0;\n"
    "float refraction = 1.1;\n"
    "float opacity = 1.0;\n"
    "float opacityMask = 1.0;\n";

// A material file of the given parameters with the unlit code above (its first uniform is "tint").
std::vector<uint8_t> MaterialBytes(FileParams p, const char *code = kUnlitCode) {
  if (p.uniforms.empty()) p.uniforms = {{"tint", 0}};
  Bytes f = Header(1710);
  Chunk(f, "PRM_", ParamsChunk(1710, p));
  Chunk(f, "GENE", CodeChunk(code));
  return f.b;
}

// Compiled shaders of the four types for a platform, made by the build's compiler.
std::array<std::vector<uint8_t>, 8> CompiledCode(const std::vector<uint8_t> &file, int32_t platform) {
  MaterialFile m;
  std::array<std::vector<uint8_t>, 8> code;
  if (!m.Load(file.data(), int32_t(file.size()))) return code;
  CountedPtr<HlslCompiler> compiler;  // the default (here the build's: Wine's D3DCompile refuses the texts)
  CompiledMaterialBinary *binary = platform == PY_PLATFORM_DX9 ? MaterialCompilerDX9(compiler).Compile(m)
                                                               : MaterialCompilerDX11(compiler).Compile(m);
  if (binary == nullptr) return code;
  for (int32_t t = 0; t < 4; ++t) {
    code[size_t(2 * t)] = binary->vertexShaders[t];
    code[size_t(2 * t + 1)] = binary->pixelShaders[t];
  }
  binary->Release();
  return code;
}

std::vector<uint8_t> CompiledBytes(const std::vector<uint8_t> &file, const std::vector<int32_t> &platforms) {
  Compiled c;
  c.material = file;
  for (int32_t platform : platforms) c.blocks.emplace_back(platform, CompiledCode(file, platform));
  return WriteCompiled(c);
}

}  // namespace

TEST(MaterialLoader, CompiledMaterialsBuildShadersSizedByTheirProperties) {
  fxtest::D3D9Device d3d(16);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<PyrelithRendererDX9::RendererImplemented> renderer = PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 64);
  ASSERT_TRUE(renderer);
  PyrelithRendererDX9::MaterialLoader loader(renderer, nullptr);
  FileGradient ramp{"ramp", {{0, 1, 0, 0, 1}, {1, 0, 0, 1, 1}}, {{0, 1}, {1, 1}}};
  struct Case {
    const char *what;
    FileParams params;
    int32_t uniforms, gradients, textures;
    bool refraction;
    int32_t modelVertexBytes;  // from the rule: 1392 + 16 U + 208 G, less 160 per custom data absent
  };
  Case cases[] = {
      {"eight textures, no custom data", {}, 2, 1, 6, false, 1392 + 32 + 208 - 320},
      {"refraction, both custom data", {}, 1, 0, 0, true, 1392 + 16},
      {"custom data 2 only", {}, 3, 2, 1, false, 1392 + 48 + 416 - 160},
  };
  cases[0].params.uniforms = {{"tint", 0}, {"other", 1}};
  cases[0].params.gradients = {ramp};
  for (int i = 0; i < 8; ++i) cases[0].params.textures.push_back({"t" + std::to_string(i), i, 0, i % 3});
  cases[1].params.refraction = 1, cases[1].params.lighting = 0, cases[1].params.custom1 = 3, cases[1].params.custom2 = 1;
  cases[2].params.uniforms = {{"tint", 0}, {"a", 1}, {"b", 2}};
  FileGradient ramp2 = ramp;
  ramp2.name = "ramp2";
  cases[2].params.gradients = {ramp, ramp2};
  cases[2].params.textures = {{"only", 0, 1, 2}};
  cases[2].params.custom2 = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> file = MaterialBytes(c.params, c.params.lighting == 0 ? kLitCode : kUnlitCode);
    const std::vector<uint8_t> compiled = CompiledBytes(file, {PY_PLATFORM_DX9});
    CountedPtr<Material> m = loader.LoadFromData(compiled.data(), int32_t(compiled.size()), 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uniformCount, c.uniforms);
    EXPECT_EQ(m->textureCount, c.textures);
    for (int i = 0; i < c.textures; ++i) EXPECT_EQ(m->textureWraps[i], c.params.textures[size_t(i)].addressMode) << i;
    EXPECT_EQ(m->hasRefraction, c.refraction);
    EXPECT_EQ(m->lightingMode, c.params.lighting);
    EXPECT_EQ(m->customData1Count, c.params.custom1);
    EXPECT_EQ(m->customData2Count, c.params.custom2 == 1 ? 2 : c.params.custom2);
    auto shader = [&](int type) { return ShaderOf(*m, type); };
    ASSERT_NE(shader(MATERIAL_SHADER_STANDARD), nullptr);
    ASSERT_NE(shader(MATERIAL_SHADER_MODEL), nullptr);
    EXPECT_EQ(shader(MATERIAL_SHADER_REFRACTION) != nullptr, c.refraction);
    EXPECT_EQ(shader(MATERIAL_SHADER_REFRACTION_MODEL) != nullptr, c.refraction);
    const int32_t extra = 16 * c.uniforms + 208 * c.gradients;
    EXPECT_EQ(shader(MATERIAL_SHADER_STANDARD)->GetVertexUniformSize(), 176 + extra);
    EXPECT_EQ(shader(MATERIAL_SHADER_STANDARD)->GetPixelUniformSize(), 128 + extra);
    EXPECT_EQ(shader(MATERIAL_SHADER_MODEL)->GetVertexUniformSize(), c.modelVertexBytes);
    EXPECT_EQ(shader(MATERIAL_SHADER_MODEL)->GetPixelUniformSize(), 128 + extra);
    if (c.refraction) {
      EXPECT_EQ(shader(MATERIAL_SHADER_REFRACTION)->GetPixelUniformSize(), 192 + extra);
      EXPECT_EQ(shader(MATERIAL_SHADER_REFRACTION_MODEL)->GetVertexUniformSize(), c.modelVertexBytes);
    }
    loader.Unload(m);
    for (void *s : m->shaders) EXPECT_EQ(s, nullptr);
  }
}

TEST(MaterialLoader, VertexInputsFollowTheCustomData) {
  struct Element {
    int stream, offset;
    BYTE type, usage, index;
    bool operator==(const Element &o) const {
      return stream == o.stream && offset == o.offset && type == o.type && usage == o.usage && index == o.index;
    }
  };
  const BYTE F1 = D3DDECLTYPE_FLOAT1, F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4,
             C = D3DDECLTYPE_D3DCOLOR, POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, TEX = D3DDECLUSAGE_TEXCOORD;
  const std::vector<Element> base = {{0, 0, F3, POS, 0}, {0, 12, C, NRM, 0},  {0, 16, C, NRM, 1},
                                     {0, 20, C, NRM, 2}, {0, 24, F2, TEX, 0}, {0, 32, F2, TEX, 1}};
  struct Case {
    int32_t custom1, custom2;
    bool simple;
    std::vector<Element> extra;
  } cases[] = {
      {0, 0, false, {}},
      {3, 0, false, {{0, 40, F3, TEX, 2}}},
      {0, 4, false, {{0, 40, F4, TEX, 2}}},
      {1, 4, false, {{0, 40, F2, TEX, 2}, {0, 48, F4, TEX, 3}}},  // a stored 1 is read as 2
      {4, 2, true, {}},
  };
  fxtest::D3D9Device d3d(16);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<PyrelithRendererDX9::RendererImplemented> renderer = PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 64);
  ASSERT_TRUE(renderer);
  PyrelithRendererDX9::MaterialLoader loader(renderer, nullptr, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.custom1) + " " + std::to_string(c.custom2) + (c.simple ? " simple" : ""));
    FileParams p;
    p.custom1 = c.custom1, p.custom2 = c.custom2;
    std::vector<uint8_t> file = MaterialBytes(p);
    MaterialFile probe;
    ASSERT_TRUE(probe.Load(file.data(), int32_t(file.size())));
    probe.SetUsesSimpleVertex(c.simple);
    std::vector<Element> expected = c.simple ? std::vector<Element>{{0, 0, F3, POS, 0}, {0, 12, C, NRM, 0}, {0, 16, F2, TEX, 0}} : base;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    std::vector<Element> got;
    for (const MaterialVertexElement &e : MaterialStandardVertexInput(probe)) {
      const BYTE types[5] = {C, F1, F2, F3, F4};
      const BYTE usages[4] = {POS, NRM, TEX, D3DDECLUSAGE_BLENDINDICES};
      got.push_back({e.stream, e.offset, types[e.floats], usages[e.usage], BYTE(e.usageIndex)});
    }
    EXPECT_EQ(got, expected);
    if (c.simple) continue;
    // The declaration the device holds for the loaded material is the same list.
    CountedPtr<Material> m = loader.LoadFromData(file.data(), int32_t(file.size()), 0);
    ASSERT_TRUE(m);
    IDirect3DVertexDeclaration9 *declaration = ShaderOf(*m, MATERIAL_SHADER_STANDARD)->GetDeclaration();
    ASSERT_NE(declaration, nullptr);
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
    UINT count = MAXD3DDECLLENGTH + 1;
    ASSERT_EQ(declaration->GetDeclaration(elements, &count), D3D_OK);
    ASSERT_EQ(count, UINT(expected.size() + 1));
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((Element{elements[i].Stream, elements[i].Offset, elements[i].Type, elements[i].Usage, elements[i].UsageIndex}), expected[i]) << i;
    }
    loader.Unload(m);
  }
  // The model vertex: 60 bytes in stream 0 and the instance index in stream 1 on Direct3D 9.
  const std::vector<MaterialVertexElement> model = MaterialModelVertexInput(true);
  ASSERT_EQ(model.size(), 7u);
  EXPECT_EQ(model[5].offset, 56);
  EXPECT_EQ(model[5].floats, 0);
  EXPECT_EQ(model[6].stream, 1);
  EXPECT_EQ(model[6].usage, MATERIAL_USAGE_BLENDINDICES);
  EXPECT_EQ(MaterialModelVertexInput(false).size(), 6u);
}

TEST(MaterialLoader, PathsTryTheCompiledFileFirstForTheirPlatform) {
  fxtest::D3D9Device d3d(16);
  fxtest::D3D11Device d3d11;
  ASSERT_NE(d3d.device, nullptr);
  ASSERT_NE(d3d11.device, nullptr);
  CountedPtr<PyrelithRendererDX9::RendererImplemented> renderer = PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 64);
  ASSERT_TRUE(renderer);
  auto *compiler9 = new fxtest::BuildCompiler();
  auto *compiler11 = new fxtest::BuildCompiler();
  PyrelithRendererDX9::MaterialLoader loader9(renderer, nullptr, CountedPtr<HlslCompiler>(compiler9));
  PyrelithRendererDX11::MaterialLoader loader11(PyrelithRendererDX11::MakeGraphicsDevice(d3d11.device, d3d11.context), nullptr,
                                                CountedPtr<HlslCompiler>(compiler11));
  FileParams lit;
  lit.lighting = 0;
  FileParams unlit;
  const std::vector<uint8_t> plain = MaterialBytes(unlit), other = MaterialBytes(lit, kLitCode);
  // Only Direct3D 11 code in the compiled file, for another material than the plain file's.
  const testscratch::ScratchCwd scratch("effect_materials");
  const std::u16string both = fxtest::WriteFixture("materials/both.pyl", plain);
  fxtest::WriteFixture("materials/both.pyld", CompiledBytes(other, {PY_PLATFORM_DX11}));
  const std::u16string compiledOnly = fxtest::WriteFixture("materials/alone.pyld", CompiledBytes(other, {PY_PLATFORM_DX11}));
  const std::u16string alone = compiledOnly.substr(0, compiledOnly.size() - 1);

  CountedPtr<Material> m11 = loader11.LoadFromPath(both.c_str());
  ASSERT_TRUE(m11);
  EXPECT_EQ(m11->lightingMode, 0) << "the compiled file's material";
  EXPECT_EQ(compiler11->calls, 0);
  CountedPtr<Material> m9 = loader9.LoadFromPath(both.c_str());
  ASSERT_TRUE(m9);
  EXPECT_EQ(m9->lightingMode, 1) << "the plain file, compiled at load time";
  EXPECT_GT(compiler9->calls, 0);
  EXPECT_FALSE(loader9.LoadFromPath(alone.c_str())) << "no Direct3D 9 code and no plain file";
  EXPECT_TRUE(loader11.LoadFromPath(alone.c_str()));
  EXPECT_FALSE(loader11.LoadFromPath(u"materials/missing.pyl"));
  loader9.Unload(m9);
  loader11.Unload(m11);
}

TEST(MaterialLoader, RefusedInputsLeaveNothingAllocated) {
  fxtest::D3D9Device d3d(16);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<PyrelithRendererDX9::RendererImplemented> renderer = PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 64);
  ASSERT_TRUE(renderer);
  PyrelithRendererDX9::MaterialLoader loader(renderer, nullptr, nullptr);
  const std::vector<uint8_t> good = MaterialBytes({});
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'X';
  Compiled wrongVersion;
  wrongVersion.material = good;
  Compiled badInside;
  badInside.material = badMagic;
  badInside.blocks.emplace_back(PY_PLATFORM_DX9, CompiledCode(good, PY_PLATFORM_DX9));
  const std::vector<uint8_t> whole = WriteCompiled(badInside);
  Compiled emptyCode;
  emptyCode.material = good;
  emptyCode.blocks.emplace_back(PY_PLATFORM_DX9, std::array<std::vector<uint8_t>, 8>{});
  // The standard shader is made, the model shader then refused: the standard one must go too.
  Compiled emptyModel;
  emptyModel.material = good;
  emptyModel.blocks.emplace_back(PY_PLATFORM_DX9, CompiledCode(good, PY_PLATFORM_DX9));
  emptyModel.blocks.back().second[2].clear();
  emptyModel.blocks.back().second[3].clear();
  // More than four floats of custom data: a vertex larger than any stride the node renderers get.
  FileParams five, huge;
  five.custom1 = 5;
  huge.custom2 = 1 << 30;
  Compiled hugeInside;
  hugeInside.material = MaterialBytes(huge);
  hugeInside.blocks.emplace_back(PY_PLATFORM_DX9, CompiledCode(good, PY_PLATFORM_DX9));
  const struct {
    const char *what;
    std::vector<uint8_t> bytes;
    int32_t kind;
    bool message;
  } cases[] = {
      {"a file of another kind", badMagic, 0, true},
      {"kind 7 reads a material file", badMagic, 7, true},
      {"a compiled file of another version", WriteCompiled(wrongVersion, 1611), 1, false},
      {"a damaged material inside a compiled file", WriteCompiled(badInside), 1, true},
      {"a compiled file without code", WriteCompiled(emptyCode), 1, false},
      {"code that does not compile", MaterialBytes({}, "float3 worldPositionOffset = nothing_here;"), 0, false},
      {"a cut compiled file", std::vector<uint8_t>(whole.begin(), whole.begin() + 30), 1, false},
      {"a compiled file whose model code alone is empty", WriteCompiled(emptyModel), 1, false},
      {"five floats of custom data 1", MaterialBytes(five), 0, true},
      {"custom data 2 of 2^30 floats inside a compiled file", WriteCompiled(hugeInside), 1, true},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loader.LoadFromData(c.bytes.data(), int32_t(c.bytes.size()), c.kind)) << c.what;
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Error : Invalid material is loaded.\n") != std::string::npos, c.message) << c.what << ": " << out;
  }
  // Without the captured output counted: the heap holds what it held before each refusal.
  // A shader left behind would also keep a reference to the renderer.
  const int32_t references = renderer->GetRefCount();
  for (const auto &c : cases) {
    const long long before = fxtest::LiveAllocations();
    EXPECT_FALSE(loader.LoadFromData(c.bytes.data(), int32_t(c.bytes.size()), c.kind)) << c.what;
    EXPECT_EQ(fxtest::LiveAllocations(), before) << c.what;
    EXPECT_EQ(renderer->GetRefCount(), references) << c.what;
  }
  // Kind 7 reads a good material file like kind 0.
  CountedPtr<Material> m = loader.LoadFromData(good.data(), int32_t(good.size()), 7);
  EXPECT_TRUE(m);
  loader.Unload(m);
}

// Direct3D 11 material shaders are the graphics device's programs made from the compiled byte code,
// with the input layout made against their vertex code: each holds the device while it lives. Code
// the device makes no program of (none here) ends the load with the one line of the layout that
// could not be made, named by the shader, and nothing is held.
TEST(MaterialLoader, Direct3D11ShadersAreTheGraphicsDevicesPrograms) {
  fxtest::D3D11Device d3d11;
  ASSERT_NE(d3d11.device, nullptr);
  CountedPtr<Backend::GraphicsDevice> device = PyrelithRendererDX11::MakeGraphicsDevice(d3d11.device, d3d11.context);
  ASSERT_TRUE(device);
  PyrelithRendererDX11::MaterialLoader loader(device, nullptr);
  const std::vector<uint8_t> file = MaterialBytes({});
  Compiled compiled;
  compiled.material = file;
  compiled.blocks.emplace_back(PY_PLATFORM_DX11, CompiledCode(file, PY_PLATFORM_DX11));
  for (size_t i = 0; i < 4; ++i) ASSERT_FALSE(compiled.blocks[0].second[i].empty()) << i;
  const int32_t held = device->GetRefCount();
  const std::vector<uint8_t> whole = WriteCompiled(compiled);
  CountedPtr<Material> m = loader.LoadFromData(whole.data(), int32_t(whole.size()), 1);
  ASSERT_TRUE(m);
  EXPECT_GT(device->GetRefCount(), held) << "the shaders hold the device that made their programs";
  for (int type : {MATERIAL_SHADER_STANDARD, MATERIAL_SHADER_MODEL}) {
    const auto *shader = static_cast<const PyrelithRendererDX11::Shader *>(m->shaders[type]);
    ASSERT_NE(shader, nullptr) << type;
    EXPECT_NE(shader->GetVertexShader(), nullptr) << type;
    EXPECT_NE(shader->GetPixelShader(), nullptr) << type;
    EXPECT_NE(shader->GetLayout(), nullptr) << type;
  }
  loader.Unload(m);
  EXPECT_EQ(device->GetRefCount(), held);

  const struct {
    size_t emptied;  // code slot: 2 x type for the vertex code, + 1 for the pixel code
    const char *printed;
  } cases[] = {
      {1, "* MaterialStandardRenderer Layout Error\n"},
      {2, "* MaterialStandardModelRenderer Layout Error\n"},
      {3, "* MaterialStandardModelRenderer Layout Error\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.emptied);
    Compiled without = compiled;
    without.blocks[0].second[c.emptied].clear();
    const std::vector<uint8_t> bytes = WriteCompiled(without);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loader.LoadFromData(bytes.data(), int32_t(bytes.size()), 1));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(device->GetRefCount(), held);
  }
}

// The unlit material's standard shader from the Direct3D 9 loader over the left half of a target:
// colour x tint + time inside, the clear colour outside.
TEST(MaterialLoader, ALoadedMaterialDrawsItsCodeOnDirect3D9) {
  constexpr int kSide = 32;
  fxtest::D3D9Device d3d(kSide);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<PyrelithRendererDX9::RendererImplemented> renderer = PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 64);
  ASSERT_TRUE(renderer);
  PyrelithRendererDX9::MaterialLoader loader(renderer, nullptr, nullptr);
  const std::vector<uint8_t> file = MaterialBytes({});
  CountedPtr<Material> m = loader.LoadFromData(file.data(), int32_t(file.size()), 0);
  ASSERT_TRUE(m);
  PyrelithRendererDX9::Shader *shader = ShaderOf(*m, MATERIAL_SHADER_STANDARD);
  ASSERT_NE(shader, nullptr);
  // Vertex constants: mCamera, mProj (identity), mUVInversed, predefined_uniform (time), cameraPosition, tint.
  const float tint[4] = {0.5f, 1.0f, 0.25f, 1.0f}, time = 0.125f;
  float *vs = reinterpret_cast<float *>(shader->GetVertexUniforms());
  std::memset(vs, 0, size_t(shader->GetVertexUniformSize()));
  for (int k = 0; k < 4; ++k) vs[k * 4 + k] = vs[16 + k * 4 + k] = 1.0f;
  vs[8 * 4 + 1] = 1.0f, vs[8 * 4 + 3] = 1.0f, vs[9 * 4] = time;
  std::memcpy(&vs[11 * 4], tint, sizeof(tint));
  // Pixel constants: c0..c7 fixed, tint at c8.
  float *ps = reinterpret_cast<float *>(shader->GetPixelUniforms());
  std::memset(ps, 0, size_t(shader->GetPixelUniformSize()));
  ps[1] = 1.0f, ps[3] = 1.0f, ps[4] = time;
  std::memcpy(&ps[8 * 4], tint, sizeof(tint));

  struct Vertex {
    float pos[3];
    uint8_t color[4], normal[4], tangent[4];
    float uv1[2], uv2[2];
  };
  // Colours as Direct3D 9 colours (blue, green, red, alpha in memory).
  const uint8_t colour[4] = {40, 100, 200, 255}, n[4] = {255, 128, 128, 255};
  const float corners[4][2] = {{-1, 1}, {0, 1}, {-1, -1}, {0, -1}};
  Vertex quad[4] = {};
  for (int i = 0; i < 4; ++i) {
    quad[i].pos[0] = corners[i][0], quad[i].pos[1] = corners[i][1], quad[i].pos[2] = 0.5f;
    std::memcpy(quad[i].color, colour, 4);
    std::memcpy(quad[i].normal, n, 4);
    std::memcpy(quad[i].tangent, n, 4);
  }
  const float clear[4] = {0, 0, 1, 1};
  d3d.Clear(clear);
  IDirect3DDevice9 *device = d3d.device;
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetVertexDeclaration(shader->GetDeclaration());
  device->SetVertexShader(shader->GetVertexShader());
  device->SetPixelShader(shader->GetPixelShader());
  shader->UploadUniforms();
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
  const std::vector<uint8_t> p = d3d.Pixels();
  ASSERT_EQ(p.size(), size_t(kSide * kSide * 4));
  auto expect = [](float c, float t) { return int(std::lround(std::min(1.0f, c / 255.0f * t + 0.125f) * 255.0f)); };
  const int inside[3] = {expect(200, 0.5f), expect(100, 1.0f), expect(40, 0.25f)}, outside[3] = {0, 0, 255};
  int wrong = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      if (x == kSide / 2 - 1 || x == kSide / 2) continue;  // the quad's edge columns
      const int *want = x < kSide / 2 ? inside : outside;
      for (int c = 0; c < 3; ++c) wrong += std::abs(int(p[size_t(y * kSide + x) * 4 + size_t(c)]) - want[c]) > 3 ? 1 : 0;
    }
  }
  const size_t centre = size_t(kSide / 2 * kSide + kSide / 4) * 4;
  EXPECT_EQ(wrong, 0) << "left-half pixel " << int(p[centre]) << "," << int(p[centre + 1]) << "," << int(p[centre + 2]) << " expected "
                      << inside[0] << "," << inside[1] << "," << inside[2];
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetVertexDeclaration(nullptr);
  loader.Unload(m);
}
