// The Direct3D 11 graphics device's drawing objects on a device: vertex layouts, uniform buffers,
// pipeline states, render passes and shaders made from program texts, used in indexed draws whose
// pixels are read back and compared with values worked out here from the blend equations; the
// texture slots a draw leaves bound; and the inputs the device refuses (empty handle or false, a log
// line where the caller's values were out of range, no heap block left).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EffectD3D11Support.h"
#include "EffectTestSupport.h"
#include "PyDX11GraphicsDevice.h"

using namespace Pyrelith;
namespace B = Pyrelith::Backend;
namespace DX = PyrelithRendererDX11::Backend;

namespace {

constexpr int kSide = 32;
const Rgba8 kClear(0, 64, 128, 255);

// The draw's programs: the vertex program moves instance i by i x offset.xy; the pixel program
// multiplies the vertex colour by tint and, when useTexture.x is set, by the texture at slot 0.
const char *const kVertexText = R"(
cbuffer VertexValues : register(b0) { float4 offset; };
struct VSIn { float3 pos : POSITION0; float4 color : COLOR0; float2 uv : TEXCOORD0; uint id : SV_InstanceID; };
struct VSOut { float4 pos : SV_POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
VSOut main(VSIn i) {
  VSOut o;
  o.pos = float4(i.pos.xy + offset.xy * float(i.id), i.pos.z, 1.0);
  o.color = i.color;
  o.uv = i.uv;
  return o;
}
)";
const char *const kPixelText = R"(
cbuffer PixelValues : register(b0) { float4 tint; float4 useTexture; };
Texture2D picture : register(t0);
SamplerState pictureSampler : register(s0);
struct VSOut { float4 pos : SV_POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
float4 main(VSOut i) : SV_TARGET {
  float4 c = i.color * tint;
  if (useTexture.x > 0.5) c *= picture.Sample(pictureSampler, i.uv);
  return c;
}
)";

struct Vertex {
  float x, y, z;
  uint8_t r, g, b, a;
  float u, v;
};
static_assert(sizeof(Vertex) == 24, "the layout below packs 12 + 4 + 8 bytes");

// A rectangle from x0 to x1 over the whole height at depth z, in one colour, u running from 0 to uMax.
std::vector<Vertex> Rectangle(float x0, float x1, float z, Rgba8 c, float uMax = 1) {
  return {{x0, -1, z, c.r, c.g, c.b, c.a, 0, 1},
          {x0, 1, z, c.r, c.g, c.b, c.a, 0, 0},
          {x1, -1, z, c.r, c.g, c.b, c.a, uMax, 1},
          {x1, 1, z, c.r, c.g, c.b, c.a, uMax, 0}};
}

const uint16_t kQuadIndices[6] = {0, 1, 2, 2, 1, 3};

std::vector<B::VertexLayoutElement> Elements() {
  std::vector<B::VertexLayoutElement> e(3);
  e[0].format = B::VERTEX_FORMAT_R32G32B32_FLOAT, e[0].semanticName = "POSITION";
  e[1].format = B::VERTEX_FORMAT_R8G8B8A8_UNORM, e[1].semanticName = "COLOR";
  e[2].format = B::VERTEX_FORMAT_R32G32_FLOAT, e[2].semanticName = "TEXCOORD";
  return e;
}

// One colour in 0..1 per channel.
struct Colour {
  float c[4];
};
Colour Of(Rgba8 v) { return {{v.r / 255.0f, v.g / 255.0f, v.b / 255.0f, v.a / 255.0f}}; }

// The default pipeline's blend: source x source alpha + destination x (1 - source alpha), for the
// colour and the alpha alike.
Colour BlendOver(Colour src, Colour dst) {
  Colour out;
  for (int k = 0; k < 4; ++k) out.c[k] = src.c[k] * src.c[3] + dst.c[k] * (1 - src.c[3]);
  return out;
}

class GraphicsDeviceD3D11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fxtest::D3D11DeviceUse::Keep(); }
  static void TearDownTestSuite() { fxtest::D3D11DeviceUse::Drop(); }
  void SetUp() override {
    ASSERT_NE(d3d->device, nullptr) << "no Direct3D 11 device";
    device = PyrelithRendererDX11::MakeGraphicsDevice(d3d->device, d3d->context);
    ASSERT_TRUE(device);
    Dx()->SetShaderCompiler(CountedPtr<HlslCompiler>(new fxtest::BuildCompiler()));
    B::RenderTextureParameter rt;
    rt.size[0] = rt.size[1] = kSide;
    target = device->MakeRenderTexture(rt);
    ASSERT_TRUE(target);
    B::DepthTextureParameter dp;
    dp.size[0] = dp.size[1] = kSide;
    depth = device->MakeDepthTexture(dp);
    ASSERT_TRUE(depth);
    B::RenderTargetList colors;
    colors.textures[0] = target;
    colors.count = 1;
    pass = device->MakeRenderPass(colors, depth);
    ASSERT_TRUE(pass);
    const B::ShaderCodeView vs{kVertexText, 0}, ps{kPixelText, 0};
    shader = device->MakeShaderFromText(&vs, 1, &ps, 1, nullptr);
    ASSERT_TRUE(shader);
    const std::vector<B::VertexLayoutElement> e = Elements();
    layout = device->MakeVertexLayout(e.data(), int32_t(e.size()));
    ASSERT_TRUE(layout);
    indices = device->MakeIndexBuffer(6, kQuadIndices, B::INDEX_STRIDE_16);
    ASSERT_TRUE(indices);
    const float vertexValues[4] = {0, 0, 0, 0};
    vertexUniforms = device->MakeUniformBuffer(16, vertexValues);
    pixelUniforms = device->MakeUniformBuffer(32, nullptr);
    ASSERT_TRUE(vertexUniforms && pixelUniforms);
    SetTint(1, 1, 1, 1, false);
  }
  void TearDown() override { SetLogHook(nullptr); }

  DX::GraphicsDevice *Dx() { return static_cast<DX::GraphicsDevice *>(device.Get()); }

  CountedPtr<B::PipelineState> Pipeline(B::PipelineParameter p = {}) {
    p.shader = shader;
    p.vertexLayout = layout;
    return device->MakePipelineState(p);
  }

  void SetTint(float r, float g, float b, float a, bool useTexture) {
    const float values[8] = {r, g, b, a, useTexture ? 1.0f : 0.0f, 0, 0, 0};
    ASSERT_TRUE(device->UpdateUniformBuffer(pixelUniforms.Get(), 32, 0, values));
  }

  // A static vertex buffer of the rectangle.
  CountedPtr<B::VertexBuffer> Vertices(const std::vector<Vertex> &v) {
    return device->MakeVertexBuffer(int32_t(v.size() * sizeof(Vertex)), v.data(), false);
  }

  B::DrawParameter Draw(CountedPtr<B::VertexBuffer> vertices, CountedPtr<B::PipelineState> pipeline) {
    B::DrawParameter d;
    d.vertexBuffer = std::move(vertices);
    d.indexBuffer = indices;
    d.pipelineState = std::move(pipeline);
    d.vertexUniformBuffer = vertexUniforms;
    d.pixelUniformBuffer = pixelUniforms;
    d.primitiveCount = 2;
    return d;
  }

  std::vector<uint8_t> Pixels() {
    return fxtest::ReadBack(d3d->device, d3d->context, static_cast<DX::Texture *>(target.Get())->GetTexture2D());
  }

  // Every pixel of columns [x0, x1) holds want (within 2 of 255 per channel, less than a blend factor
  // or a lost channel moves it).
  static void ExpectColumns(const std::vector<uint8_t> &pixels, int x0, int x1, Colour want, const std::string &what) {
    ASSERT_EQ(pixels.size(), size_t(kSide * kSide * 4)) << what;
    int wrong = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = x0; x < x1; ++x) {
        const uint8_t *p = &pixels[size_t((y * kSide + x) * 4)];
        for (int k = 0; k < 4; ++k) {
          if (std::abs(int(p[k]) - int(std::lround(want.c[k] * 255))) > 2) {
            if (++wrong <= 3) {
              ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") channel " << k << " is " << int(p[k])
                            << ", wanted " << want.c[k] * 255;
            }
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << what;
  }

  fxtest::D3D11DeviceUse d3d;
  CountedPtr<B::GraphicsDevice> device;
  CountedPtr<B::Texture> target, depth;
  CountedPtr<B::RenderPass> pass;
  CountedPtr<B::Shader> shader;
  CountedPtr<B::VertexLayout> layout;
  CountedPtr<B::IndexBuffer> indices;
  CountedPtr<B::UniformBuffer> vertexUniforms, pixelUniforms;
};

// ---- Drawing ----------------------------------------------------------------------------------------------

// A rectangle over the left half, written into a dynamic buffer in two appended halves, blended over
// the pass's clear colour with the default blend; the pixel program's tint comes from the uniform
// buffer, and a rewrite of the tint reaches the next draw. Two instances with the vertex uniform's
// offset cover both halves, also after a device loss and reset.
TEST_F(GraphicsDeviceD3D11, IndexedDrawsBlendTheirRectangleOverTheClearedPass) {
  EXPECT_EQ(device->GetBackendName(), "DirectX11");
  const Rgba8 orange(255, 128, 0, 96);
  const std::vector<Vertex> left = Rectangle(-1, 0, 0.5f, orange);
  CountedPtr<B::VertexBuffer> vertices = device->MakeVertexBuffer(int32_t(left.size() * sizeof(Vertex)), nullptr, true);
  ASSERT_TRUE(vertices);
  vertices->UpdateData(left.data(), 48, 0);
  vertices->UpdateData(left.data() + 2, 48, 48);
  CountedPtr<B::PipelineState> pipeline = Pipeline();
  ASSERT_TRUE(pipeline);

  device->BeginRenderPass(pass.Get(), true, true, kClear);
  device->Draw(Draw(vertices, pipeline));
  device->EndRenderPass();
  std::vector<uint8_t> pixels = Pixels();
  ExpectColumns(pixels, 0, kSide / 2, BlendOver(Of(orange), Of(kClear)), "left half");
  ExpectColumns(pixels, kSide / 2, kSide, Of(kClear), "right half untouched");

  // Tint (0.5, 1, 1, 1): the red channel of the source halves.
  SetTint(0.5f, 1, 1, 1, false);
  device->BeginRenderPass(pass.Get(), true, true, kClear);
  device->Draw(Draw(vertices, pipeline));
  Colour tinted = Of(orange);
  tinted.c[0] *= 0.5f;
  ExpectColumns(Pixels(), 0, kSide / 2, BlendOver(tinted, Of(kClear)), "tinted");

  // Two instances, the second moved by (1, 0): both halves.
  const float offset[4] = {1, 0, 0, 0};
  ASSERT_TRUE(device->UpdateUniformBuffer(vertexUniforms.Get(), 16, 0, offset));
  SetTint(1, 1, 1, 1, false);
  B::DrawParameter twice = Draw(vertices, pipeline);
  twice.instanceCount = 2;
  device->BeginRenderPass(pass.Get(), true, true, kClear);
  device->Draw(twice);
  pixels = Pixels();
  ExpectColumns(pixels, 0, kSide / 2, BlendOver(Of(orange), Of(kClear)), "first instance");
  ExpectColumns(pixels, kSide / 2, kSide, BlendOver(Of(orange), Of(kClear)), "second instance");

  // A loss and a reset: vertex and index buffers come back empty with their sizes; uniform buffers,
  // pipeline states and shaders survive. Refilled, the same draw gives the same picture.
  Dx()->OnLostDevice();
  Dx()->OnResetDevice();
  vertices->UpdateData(left.data(), int32_t(left.size() * sizeof(Vertex)), 0);
  indices->UpdateData(kQuadIndices, sizeof(kQuadIndices), 0);
  device->BeginRenderPass(pass.Get(), true, true, kClear);
  device->Draw(twice);
  pixels = Pixels();
  ExpectColumns(pixels, 0, kSide, BlendOver(Of(orange), Of(kClear)), "after a reset");
}

// An independent blend: a factor of the source s and destination d for channel k.
float Factor(int32_t f, const Colour &s, const Colour &d, int k) {
  switch (f) {
    case B::BLEND_FACTOR_ZERO: return 0;
    case B::BLEND_FACTOR_ONE: return 1;
    case B::BLEND_FACTOR_SRC_COLOR: return s.c[k];
    case B::BLEND_FACTOR_INV_SRC_COLOR: return 1 - s.c[k];
    case B::BLEND_FACTOR_SRC_ALPHA: return s.c[3];
    case B::BLEND_FACTOR_INV_SRC_ALPHA: return 1 - s.c[3];
    case B::BLEND_FACTOR_DEST_ALPHA: return d.c[3];
    case B::BLEND_FACTOR_INV_DEST_ALPHA: return 1 - d.c[3];
    case B::BLEND_FACTOR_DEST_COLOR: return d.c[k];
    default: return 1 - d.c[k];
  }
}

float Combine(int32_t equation, float s, float fs, float d, float fd) {
  float v = 0;
  switch (equation) {
    case B::BLEND_EQUATION_ADD: v = s * fs + d * fd; break;
    case B::BLEND_EQUATION_SUBTRACT: v = s * fs - d * fd; break;
    case B::BLEND_EQUATION_REVERSE_SUBTRACT: v = d * fd - s * fs; break;
    case B::BLEND_EQUATION_MIN: v = std::min(s, d); break;
    default: v = std::max(s, d); break;
  }
  return std::clamp(v, 0.0f, 1.0f);
}

// Blend settings of the pipeline state: each case's factors and equations (colour and alpha apart)
// give the pixel the reference blend above works out from the same source and destination.
TEST_F(GraphicsDeviceD3D11, PipelineBlendSettingsGiveTheirEquations) {
  const Rgba8 source(200, 100, 40, 153), background(30, 64, 220, 102);
  const Colour s = Of(source), d = Of(background);
  struct Case {
    const char *what;
    bool enabled;
    int32_t src, dst, srcAlpha, dstAlpha, equation, equationAlpha;
  };
  using namespace Pyrelith::Backend;
  const Case cases[] = {
      {"blend off", false, BLEND_FACTOR_ZERO, BLEND_FACTOR_ONE, BLEND_FACTOR_ZERO, BLEND_FACTOR_ONE, 0, 0},
      {"the defaults", true, BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_INV_SRC_ALPHA, BLEND_FACTOR_SRC_ALPHA,
       BLEND_FACTOR_INV_SRC_ALPHA, BLEND_EQUATION_ADD, BLEND_EQUATION_ADD},
      {"one + one", true, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_EQUATION_ADD,
       BLEND_EQUATION_ADD},
      {"subtract, alpha kept", true, BLEND_FACTOR_ONE, BLEND_FACTOR_SRC_ALPHA, BLEND_FACTOR_ZERO, BLEND_FACTOR_ONE,
       BLEND_EQUATION_SUBTRACT, BLEND_EQUATION_ADD},
      {"reverse subtract", true, BLEND_FACTOR_INV_DEST_COLOR, BLEND_FACTOR_ONE, BLEND_FACTOR_DEST_ALPHA, BLEND_FACTOR_ONE,
       BLEND_EQUATION_REVERSE_SUBTRACT, BLEND_EQUATION_REVERSE_SUBTRACT},
      {"min and max", true, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_FACTOR_ONE, BLEND_EQUATION_MIN,
       BLEND_EQUATION_MAX},
      {"destination colour and source colour", true, BLEND_FACTOR_DEST_COLOR, BLEND_FACTOR_SRC_COLOR,
       BLEND_FACTOR_INV_DEST_ALPHA, BLEND_FACTOR_INV_SRC_ALPHA, BLEND_EQUATION_ADD, BLEND_EQUATION_ADD},
      {"inverse source colour", true, BLEND_FACTOR_INV_SRC_COLOR, BLEND_FACTOR_DEST_ALPHA, BLEND_FACTOR_ONE,
       BLEND_FACTOR_ZERO, BLEND_EQUATION_ADD, BLEND_EQUATION_ADD},
  };
  CountedPtr<B::VertexBuffer> vertices = Vertices(Rectangle(-1, 1, 0.5f, source));
  for (const Case &c : cases) {
    B::PipelineParameter p;
    p.isBlendEnabled = c.enabled;
    p.blendSrcFunc = c.src, p.blendDstFunc = c.dst;
    p.blendSrcFuncAlpha = c.srcAlpha, p.blendDstFuncAlpha = c.dstAlpha;
    p.blendEquationRGB = c.equation, p.blendEquationAlpha = c.equationAlpha;
    CountedPtr<B::PipelineState> pipeline = Pipeline(p);
    ASSERT_TRUE(pipeline) << c.what;
    Colour want = s;
    if (c.enabled) {
      for (int k = 0; k < 4; ++k) {
        const int32_t fs = k < 3 ? c.src : c.srcAlpha, fd = k < 3 ? c.dst : c.dstAlpha;
        want.c[k] = Combine(k < 3 ? c.equation : c.equationAlpha, s.c[k], Factor(fs, s, d, k), d.c[k], Factor(fd, s, d, k));
      }
    }
    device->BeginRenderPass(pass.Get(), true, true, background);
    device->Draw(Draw(vertices, pipeline));
    ExpectColumns(Pixels(), 0, kSide, want, c.what);
  }
}

// Depth: a near rectangle (z 0.25) drawn first with depth writes, then a far one (z 0.75) whose
// pipeline compares with the case's function; the far colour shows exactly where it passes. A pass
// that does not clear depth keeps the near depth. The rectangle's triangles run clockwise on screen
// (front faces): culling front faces removes it, culling back faces keeps it.
TEST_F(GraphicsDeviceD3D11, DepthAndCullingSettingsDecideWhatIsDrawn) {
  const Rgba8 green(0, 255, 0, 255), red(255, 0, 0, 255);
  CountedPtr<B::VertexBuffer> nearRect = Vertices(Rectangle(-1, 1, 0.25f, green));
  CountedPtr<B::VertexBuffer> farRect = Vertices(Rectangle(-1, 1, 0.75f, red));
  B::PipelineParameter writer;
  writer.isDepthTestEnabled = true;
  writer.isDepthWriteEnabled = true;
  writer.depthFunc = B::DEPTH_FUNC_ALWAYS;
  CountedPtr<B::PipelineState> first = Pipeline(writer);
  ASSERT_TRUE(first);
  const struct {
    int32_t func;
    bool farShows;
  } cases[] = {{B::DEPTH_FUNC_LESS, false}, {B::DEPTH_FUNC_GREATER, true}, {B::DEPTH_FUNC_ALWAYS, true},
               {B::DEPTH_FUNC_NEVER, false}, {B::DEPTH_FUNC_EQUAL, false}, {B::DEPTH_FUNC_NOT_EQUAL, true}};
  for (const auto &c : cases) {
    B::PipelineParameter p;
    p.isDepthTestEnabled = true;
    p.depthFunc = c.func;
    CountedPtr<B::PipelineState> second = Pipeline(p);
    ASSERT_TRUE(second);
    device->BeginRenderPass(pass.Get(), true, true, kClear);
    device->Draw(Draw(nearRect, first));
    device->Draw(Draw(farRect, second));
    ExpectColumns(Pixels(), 0, kSide, Of(c.farShows ? red : green), "depth function " + std::to_string(c.func));
  }
  // Kept depth: the colour is cleared, the depth is not, so the far rectangle under LESS stays hidden.
  B::PipelineParameter less;
  less.isDepthTestEnabled = true;
  CountedPtr<B::PipelineState> lessState = Pipeline(less);
  device->BeginRenderPass(pass.Get(), true, true, kClear);
  device->Draw(Draw(nearRect, first));
  device->BeginRenderPass(pass.Get(), true, false, kClear);
  device->Draw(Draw(farRect, lessState));
  ExpectColumns(Pixels(), 0, kSide, Of(kClear), "depth kept");
  device->BeginRenderPass(pass.Get(), true, true, kClear);
  device->Draw(Draw(farRect, lessState));
  ExpectColumns(Pixels(), 0, kSide, Of(red), "depth cleared");

  const struct {
    int32_t culling;
    bool drawn;
  } culls[] = {{B::CULLING_NONE, true}, {B::CULLING_BACK_FACES, true}, {B::CULLING_FRONT_FACES, false}};
  for (const auto &c : culls) {
    B::PipelineParameter p;
    p.culling = c.culling;
    CountedPtr<B::PipelineState> state = Pipeline(p);
    ASSERT_TRUE(state);
    device->BeginRenderPass(pass.Get(), true, true, kClear);
    device->Draw(Draw(farRect, state));
    ExpectColumns(Pixels(), 0, kSide, Of(c.drawn ? red : kClear), "culling " + std::to_string(c.culling));
  }
}

// A 2 x 1 texture (red, green) across the target with u from 0 to 2, nearest filtering: repeating
// gives red, green, red, green quarters; clamping gives red then green to the end.
TEST_F(GraphicsDeviceD3D11, TextureSlotsSampleWithTheirWrapAndFilter) {
  const uint8_t texels[8] = {255, 0, 0, 255, 0, 255, 0, 255};
  B::TextureParameter tp;
  tp.size[0] = 2, tp.size[1] = 1;
  CountedPtr<B::Texture> picture = device->MakeTexture(tp, texels, sizeof(texels));
  ASSERT_TRUE(picture);
  CountedPtr<B::VertexBuffer> vertices = Vertices(Rectangle(-1, 1, 0.5f, Rgba8(255, 255, 255, 255), 2));
  CountedPtr<B::PipelineState> pipeline = Pipeline();
  SetTint(1, 1, 1, 1, true);
  const Colour red = {{1, 0, 0, 1}}, green = {{0, 1, 0, 1}};
  const struct {
    int32_t wrap;
    Colour quarters[4];
  } cases[] = {{B::SAMPLER_WRAP_REPEAT, {red, green, red, green}}, {B::SAMPLER_WRAP_CLAMP, {red, green, green, green}}};
  for (const auto &c : cases) {
    B::DrawParameter d = Draw(vertices, pipeline);
    d.textureCount = 1;
    d.textures[0] = picture;
    d.textureWraps[0] = c.wrap;
    d.textureFilters[0] = B::SAMPLER_FILTER_NEAREST;
    device->BeginRenderPass(pass.Get(), true, true, kClear);
    device->Draw(d);
    const std::vector<uint8_t> pixels = Pixels();
    for (int q = 0; q < 4; ++q) {
      ExpectColumns(pixels, q * kSide / 4, (q + 1) * kSide / 4, c.quarters[q],
                    "wrap " + std::to_string(c.wrap) + " quarter " + std::to_string(q));
    }
  }

  // Two slots asked, the second empty: slots 1 to 7 of both stages end with no sampler and no view,
  // whatever was bound there before.
  ID3D11ShaderResourceView *before[8];
  for (ID3D11ShaderResourceView *&v : before) v = static_cast<DX::Texture *>(picture.Get())->GetSRV();
  d3d->context->PSSetShaderResources(0, 8, before);
  d3d->context->VSSetShaderResources(0, 8, before);
  B::DrawParameter d = Draw(vertices, pipeline);
  d.textureCount = 2;
  d.textures[0] = picture;
  d.textureWraps[0] = B::SAMPLER_WRAP_REPEAT;
  d.textureFilters[0] = B::SAMPLER_FILTER_LINEAR;
  device->Draw(d);
  for (bool pixelStage : {true, false}) {
    ID3D11ShaderResourceView *views[8] = {};
    ID3D11SamplerState *samplers[8] = {};
    if (pixelStage) {
      d3d->context->PSGetShaderResources(0, 8, views);
      d3d->context->PSGetSamplers(0, 8, samplers);
    } else {
      d3d->context->VSGetShaderResources(0, 8, views);
      d3d->context->VSGetSamplers(0, 8, samplers);
    }
    EXPECT_EQ(views[0], static_cast<DX::Texture *>(picture.Get())->GetSRV()) << pixelStage;
    EXPECT_EQ(samplers[0], Dx()->GetSampler(B::SAMPLER_FILTER_LINEAR, B::SAMPLER_WRAP_REPEAT)) << pixelStage;
    for (int i = 1; i < 8; ++i) {
      EXPECT_EQ(views[i], nullptr) << "slot " << i << " stage " << pixelStage;
      EXPECT_EQ(samplers[i], nullptr) << "slot " << i << " stage " << pixelStage;
    }
    for (int i = 0; i < 8; ++i) {
      if (views[i] != nullptr) views[i]->Release();
      if (samplers[i] != nullptr) samplers[i]->Release();
    }
  }
}

// ---- Refusals ---------------------------------------------------------------------------------------------

// Inputs the device refuses: an empty handle or false, a log line at error level where a value was
// out of range (nothing logged for a wrong number of program texts), and no heap block left behind.
// A constant block made without data, or written since its last upload, is marked for the next draw;
// the upload sends the processor copy (read back from the device) and clears the mark.
TEST_F(GraphicsDeviceD3D11, UniformBlocksAreMarkedUntilUploaded) {
  const float given[4] = {1, 2, 3, 4};
  CountedPtr<B::UniformBuffer> filled = device->MakeUniformBuffer(16, given);
  ASSERT_TRUE(filled);
  auto *block = static_cast<DX::UniformBuffer *>(filled.Get());
  EXPECT_FALSE(block->IsDirty());  // created with its contents
  CountedPtr<B::UniformBuffer> empty = device->MakeUniformBuffer(16, nullptr);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(static_cast<DX::UniformBuffer *>(empty.Get())->IsDirty());
  const float written = 9.5f;
  ASSERT_TRUE(device->UpdateUniformBuffer(filled.Get(), 4, 8, &written));
  EXPECT_TRUE(block->IsDirty());
  ID3D11Buffer *buffer = block->Upload(d3d->context);
  ASSERT_NE(buffer, nullptr);
  EXPECT_FALSE(block->IsDirty());
  const std::vector<uint8_t> bytes = fxtest::ReadBackBuffer(d3d->device, d3d->context, buffer);
  ASSERT_EQ(bytes.size(), 16u);
  float back[4];
  std::memcpy(back, bytes.data(), sizeof(back));
  EXPECT_EQ(back[0], 1.0f);
  EXPECT_EQ(back[1], 2.0f);
  EXPECT_EQ(back[2], 9.5f);
  EXPECT_EQ(back[3], 4.0f);
}

TEST_F(GraphicsDeviceD3D11, RefusedInputsMakeNothing) {
  // Counted without keeping the texts, so that the heap count sees only the device.
  int logged = 0, highestLevel = 0;
  SetLogHook([&](int32_t level, const std::string &) { ++logged, highestLevel = std::max(highestLevel, level); });
  const std::vector<B::VertexLayoutElement> good = Elements();
  std::vector<B::VertexLayoutElement> seventeen(17, good[0]), sixteen(16, good[0]);
  for (size_t i = 0; i < seventeen.size(); ++i) seventeen[i].semanticIndex = int32_t(i);
  for (size_t i = 0; i < 3; ++i) sixteen[i] = good[i];
  for (size_t i = 3; i < sixteen.size(); ++i) sixteen[i].semanticName = "EXTRA", sixteen[i].semanticIndex = int32_t(i);
  std::vector<B::VertexLayoutElement> badFormat = good, noColour = {good[0], good[2]};
  badFormat[1].format = 6;
  CountedPtr<B::VertexLayout> longLayout = device->MakeVertexLayout(seventeen.data(), 17);
  CountedPtr<B::VertexLayout> fullLayout = device->MakeVertexLayout(sixteen.data(), 16);
  CountedPtr<B::VertexLayout> shortLayout = device->MakeVertexLayout(noColour.data(), 2);
  ASSERT_TRUE(longLayout && fullLayout && shortLayout);
  const uint8_t garbage[64] = {1, 2, 3, 4, 5};
  const B::ShaderCodeView vs{kVertexText, 0}, ps{kPixelText, 0}, broken{"float4 main( : SV_POSITION {", 0};
  const B::ShaderCodeView twoVertex[2] = {vs, vs};

  struct Case {
    const char *what;
    std::function<bool()> refused;  // true when the device refused
    bool logged;
  };
  const std::vector<Case> cases = {
      {"layout format 6", [&] { return !device->MakeVertexLayout(badFormat.data(), 3); }, true},
      {"layout count -1", [&] { return !device->MakeVertexLayout(good.data(), -1); }, false},
      {"pipeline without shader",
       [&] {
         B::PipelineParameter p;
         p.vertexLayout = layout;
         return !device->MakePipelineState(p);
       },
       false},
      {"pipeline without layout",
       [&] {
         B::PipelineParameter p;
         p.shader = shader;
         return !device->MakePipelineState(p);
       },
       false},
      {"pipeline of 17 elements",
       [&] {
         B::PipelineParameter p;
         p.shader = shader;
         p.vertexLayout = longLayout;
         return !device->MakePipelineState(p);
       },
       false},
      {"layout lacking the colour the program reads",
       [&] {
         B::PipelineParameter p;
         p.shader = shader;
         p.vertexLayout = shortLayout;
         return !device->MakePipelineState(p);
       },
       false},
      {"culling 3", [&] { B::PipelineParameter p; p.culling = 3; return !Pipeline(p); }, true},
      {"blend factor 10", [&] { B::PipelineParameter p; p.blendDstFuncAlpha = 10; return !Pipeline(p); }, true},
      {"blend equation 5", [&] { B::PipelineParameter p; p.blendEquationRGB = 5; return !Pipeline(p); }, true},
      {"depth function -1", [&] { B::PipelineParameter p; p.depthFunc = -1; return !Pipeline(p); }, true},
      {"uniform buffer of 0 bytes", [&] { return !device->MakeUniformBuffer(0, nullptr); }, false},
      {"uniform buffer of -16 bytes", [&] { return !device->MakeUniformBuffer(-16, nullptr); }, false},
      {"uniform update past the end",
       [&] {
         const uint8_t bytes[32] = {};
         return !device->UpdateUniformBuffer(pixelUniforms.Get(), 32, 16, bytes);
       },
       true},
      {"uniform update at -4", [&] { return !device->UpdateUniformBuffer(pixelUniforms.Get(), 4, -4, garbage); }, true},
      {"uniform update of an empty handle", [&] { return !device->UpdateUniformBuffer(nullptr, 4, 0, garbage); }, false},
      {"vertex buffer update slot", [&] { return !device->UpdateVertexBuffer(); }, false},
      {"index buffer update slot", [&] { return !device->UpdateIndexBuffer(); }, false},
      {"byte code that is not a program", [&] { return !device->MakeShaderFromByteCode(garbage, 64, garbage, 64); }, false},
      {"byte code absent", [&] { return !device->MakeShaderFromByteCode(nullptr, 0, nullptr, 0); }, false},
      {"two vertex texts", [&] { return !device->MakeShaderFromText(twoVertex, 2, &ps, 1, nullptr); }, false},
      {"no pixel text", [&] { return !device->MakeShaderFromText(&vs, 1, &ps, 0, nullptr); }, false},
      {"a text that does not compile", [&] { return !device->MakeShaderFromText(&broken, 1, &ps, 1, nullptr); }, true},
      {"five colour targets",
       [&] {
         B::RenderTargetList five;
         five.count = 5;
         return !device->MakeRenderPass(five, nullptr);
       },
       true},
      // Textures are made with the sample count, mip count and depth as given: none of these makes one.
      {"texture of no samples", [&] { B::TextureParameter t; t.sampleCount = 0; return !device->MakeTexture(t, nullptr, 0); }, false},
      {"texture of mip count -1", [&] { B::TextureParameter t; t.mipCount = -1; return !device->MakeTexture(t, nullptr, 0); }, false},
      {"texture of dimension 1", [&] { B::TextureParameter t; t.dimension = 1; return !device->MakeTexture(t, nullptr, 0); }, false},
      {"volume of depth 0",
       [&] {
         B::TextureParameter t;
         t.dimension = 3, t.size[2] = 0;
         return !device->MakeTexture(t, nullptr, 0);
       },
       false},
      {"depth texture of no samples", [&] { B::DepthTextureParameter t; t.sampleCount = 0; return !device->MakeDepthTexture(t); }, false},
      {"copy from a texture made from views",
       [&] {
         CountedPtr<DX::Texture> views = Dx()->MakeTextureFromViews(static_cast<DX::Texture *>(target.Get())->GetSRV(), nullptr, nullptr);
         const int32_t at[3] = {0, 0, 0}, size[3] = {1, 1, 1};
         return views && !device->CopyTextureRegion(target.Get(), views.Get(), at, at, size, 0, 0);
       },
       true},
      // Buffer writes are void: the refusal shows in the log line alone.
      {"vertex write past the end",
       [&] {
         const uint8_t bytes[16] = {};
         device->MakeVertexBuffer(16, nullptr, true)->UpdateData(bytes, 16, 8);
         return true;
       },
       true},
      {"index write without data", [&] { indices->UpdateData(nullptr, 4, 0); return true; }, true},
      {"index write at -2", [&] { indices->UpdateData(kQuadIndices, 4, -2); return true; }, true},
  };
  for (const Case &c : cases) {
    logged = highestLevel = 0;
    const long long before = fxtest::LiveAllocations();
    EXPECT_TRUE(c.refused()) << c.what;
    EXPECT_EQ(fxtest::LiveAllocations(), before) << c.what;
    EXPECT_EQ(logged, c.logged ? 1 : 0) << c.what;
    if (c.logged) {
      EXPECT_EQ(highestLevel, 2) << c.what;
    }
  }

  // A compile error is logged with its cause first; sixteen elements make a pipeline state.
  std::vector<std::pair<int32_t, std::string>> logs;
  SetLogHook([&](int32_t level, const std::string &m) { logs.emplace_back(level, m); });
  EXPECT_FALSE(device->MakeShaderFromText(&broken, 1, &ps, 1, nullptr));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].second.rfind("Unknown error\n", 0), 0u) << logs[0].second;
  B::PipelineParameter p;
  p.shader = shader;
  p.vertexLayout = fullLayout;
  EXPECT_TRUE(device->MakePipelineState(p));

  // The extra handle given to MakeShaderFromText is let go of on every path.
  CountedPtr<ReferenceObject> extra(new ReferenceObject());
  device->MakeShaderFromText(twoVertex, 2, &ps, 1, extra);
  device->MakeShaderFromText(&vs, 1, &ps, 1, extra);
  EXPECT_EQ(extra->GetRefCount(), 1);
}

// Draws the device refuses leave the target as it was: a missing vertex buffer, index buffer or
// pipeline state, and index ranges past the index buffer's end (logged). A pass without colour
// targets binds and clears nothing.
TEST_F(GraphicsDeviceD3D11, RefusedDrawsAndPassesLeaveTheTargetAlone) {
  std::vector<std::pair<int32_t, std::string>> logs;
  SetLogHook([&](int32_t level, const std::string &m) { logs.emplace_back(level, m); });
  CountedPtr<B::VertexBuffer> vertices = Vertices(Rectangle(-1, 1, 0.5f, Rgba8(255, 0, 0, 255)));
  CountedPtr<B::PipelineState> pipeline = Pipeline();
  struct Case {
    const char *what;
    std::function<void(B::DrawParameter &)> edit;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"no vertex buffer", [](B::DrawParameter &d) { d.vertexBuffer.Reset(); }, false},
      {"no index buffer", [](B::DrawParameter &d) { d.indexBuffer.Reset(); }, false},
      {"no pipeline state", [](B::DrawParameter &d) { d.pipelineState.Reset(); }, false},
      {"three triangles from a buffer of six indices", [](B::DrawParameter &d) { d.primitiveCount = 3; }, true},
      {"two triangles from index 1", [](B::DrawParameter &d) { d.indexOffset = 1; }, true},
      {"index offset -3", [](B::DrawParameter &d) { d.indexOffset = -3; }, true},
      {"negative primitive count", [](B::DrawParameter &d) { d.primitiveCount = -1; }, true},
      {"no instances", [](B::DrawParameter &d) { d.instanceCount = 0; }, true},
  };
  for (const Case &c : cases) {
    logs.clear();
    device->BeginRenderPass(pass.Get(), true, true, kClear);
    B::DrawParameter d = Draw(vertices, pipeline);
    c.edit(d);
    device->Draw(d);
    ExpectColumns(Pixels(), 0, kSide, Of(kClear), c.what);
    EXPECT_EQ(!logs.empty(), c.logged) << c.what;
  }
  // The refused instance count is named as the cause.
  logs.clear();
  B::DrawParameter noInstances = Draw(vertices, pipeline);
  noInstances.instanceCount = 0;
  device->Draw(noInstances);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].second.find("instance count of 0"), std::string::npos) << logs[0].second;
  device->Draw(Draw(vertices, pipeline));
  ExpectColumns(Pixels(), 0, kSide, Of(Rgba8(255, 0, 0, 255)), "the unedited draw");

  // A pass of no colour targets: the bound target stays bound and keeps its pixels.
  CountedPtr<B::RenderPass> none = device->MakeRenderPass(B::RenderTargetList(), depth);
  ASSERT_TRUE(none);
  device->BeginRenderPass(none.Get(), true, true, kClear);
  ID3D11RenderTargetView *bound = nullptr;
  d3d->context->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(bound, static_cast<DX::Texture *>(target.Get())->GetRTV());
  if (bound != nullptr) bound->Release();
  ExpectColumns(Pixels(), 0, kSide, Of(Rgba8(255, 0, 0, 255)), "after a pass of no targets");
}

}  // namespace
