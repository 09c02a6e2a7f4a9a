// The Direct3D 9 effect renderer's device side: the written-range rule of dynamic buffers, textures
// made by the format table, a textured sprite drawn again after a device loss and reset and on a new
// device after a switch through none, what a wrapped texture's reset is handed after a switch, and
// the host's device state (pixel-shader constants included) as it was after a draw pass; the model
// programs with their uniform blocks. Pixels are read back from a render-target texture.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EffectD3D9Support.h"
#include "EffectSpritePictureBodies.h"
#include "PyDX9ModelRenderer.h"
#include "PyDX9Renderer.h"

// The Direct3D 9 renderer's names are this file's own: its tests sit in a namespace of their own.
namespace fxrendererd3d9test {

using namespace Pyrelith;
using namespace PyrelithRenderer;
using namespace fxsprite;
using namespace Pyrelith::Backend;
using fxspritepicture::kSpriteSize;
using PyrelithRendererDX9::RendererImplemented;
using fxsprite::Instance;

namespace {

using Sprites = SpriteRendererBase<RendererImplemented, SpriteInterface, true>;

// A 2 x 2 uncompressed TGA (top row red, green; bottom row blue, white).
std::vector<uint8_t> QuadrantsTga() {
  std::vector<uint8_t> tga(18, 0);
  tga[2] = 2, tga[12] = 2, tga[14] = 2, tga[16] = 32, tga[17] = 0x28;
  const uint8_t texels[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};  // B G R A
  tga.insert(tga.end(), texels, texels + sizeof(texels));
  return tga;
}

// A textured square over pixels 16 .. 47, drawn with the renderer into the device's cleared target.
std::vector<uint8_t> DrawQuadrants(fxtest::D3D9Device &d3d, RendererImplemented &renderer, Backend::Texture *texture) {
  fxspritepicture::LookupTexture() = texture;
  Common common;
  common.alphaBlend = ALPHA_OPACITY;
  common.textureIndexes[0] = 0;
  common.filters[0] = FILTER_NEAREST;
  Node node;
  node.renderCommon = &common;
  d3d.Clear(fxspritepicture::kClear);
  renderer.BeginDrawPass();
  CountedPtr<Sprites> sprites(new Sprites(&renderer, fxspritepicture::LookupOne));
  sprites->BeginDraw(&node, 1, nullptr);
  const Instance in = fxspritepicture::Sprite(fxspritepicture::Placed(0, 0, 0.5f, 1, 1), {255, 255, 255, 255});
  sprites->DrawInstance(&node, &in, nullptr);
  sprites->EndDraw(&node, nullptr);
  renderer.EndDrawPass();
  fxspritepicture::LookupTexture() = nullptr;
  return d3d.Pixels();
}

// The four quadrants' colours and a clear pixel outside, or a message saying which differs.
std::string CheckQuadrants(const std::vector<uint8_t> &p) {
  if (p.size() != size_t(kSpriteSize * kSpriteSize * 4)) return "no pixels";
  const struct {
    int x, y;
    int rgb[3];
  } expected[] = {{20, 20, {255, 0, 0}}, {43, 20, {0, 255, 0}}, {20, 43, {0, 0, 255}}, {43, 43, {255, 255, 255}}, {4, 4, {0, 64, 128}}};
  for (const auto &e : expected) {
    const uint8_t *q = &p[size_t(e.y * kSpriteSize + e.x) * 4];
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(q[c]) - e.rgb[c]) > 1) {
        return "pixel (" + std::to_string(e.x) + ", " + std::to_string(e.y) + ") channel " + std::to_string(c) + " is " +
               std::to_string(q[c]);
      }
    }
  }
  return "";
}

CountedPtr<RendererImplemented> MakeRenderer(fxtest::D3D9Device &d3d) {
  CountedPtr<RendererImplemented> renderer = RendererImplemented::Create(d3d.device, 8000);
  if (renderer) {
    renderer->SetProjectionMatrix(Float4x4());
    renderer->SetCameraMatrix(Float4x4());
  }
  return renderer;
}

}  // namespace

TEST(EffectBackendBuffers, WrittenRangesDiscardOnlyOnOverlap) {
  const struct {
    const char *what;
    std::vector<std::pair<int32_t, int32_t>> writes;  // (offset, size)
    std::vector<bool> discards;
    std::vector<std::pair<int32_t, int32_t>> ranges;
  } cases[] = {
      {"adjacent writes merge", {{0, 16}, {16, 16}}, {false, false}, {{0, 32}}},
      {"an overlap discards", {{0, 16}, {8, 4}}, {false, true}, {{8, 4}}},
      {"ending where a range starts", {{16, 16}, {0, 16}}, {false, false}, {{16, 16}, {0, 16}}},
      {"apart", {{0, 4}, {100, 4}, {4, 4}}, {false, false, false}, {{0, 8}, {100, 4}}},
      {"covering another", {{10, 4}, {0, 32}}, {false, true}, {{0, 32}}},
  };
  for (const auto &c : cases) {
    Backend::WrittenRangeList list;
    for (size_t i = 0; i < c.writes.size(); ++i) {
      EXPECT_EQ(list.Add(c.writes[i].second, c.writes[i].first), c.discards[i]) << c.what << " write " << i;
    }
    EXPECT_EQ(list.Ranges(), c.ranges) << c.what;
  }
}

// Vertex buffers of the Direct3D 9 device keep the ranges written since their last discard (by the
// rule above), static ones too, although only a dynamic one locks by them; index buffers (of 16- and
// 32-bit indices) likewise. A write past the end is refused with a log line and recorded nowhere.
TEST(EffectBackendBuffers, VertexBuffersOfBothKindsKeepTheirWrittenRanges) {
  fxtest::D3D9Device d3d(kSpriteSize);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<GraphicsDevice> device = PyrelithRendererDX9::MakeGraphicsDevice(d3d.device);
  ASSERT_TRUE(device);
  int logged = 0;
  SetLogHook([&](int32_t level, const std::string &) { logged += level == 2 ? 1 : 100; });
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (bool dynamic : {true, false}) {
    SCOPED_TRACE(dynamic);
    CountedPtr<VertexBuffer> made = device->MakeVertexBuffer(64, nullptr, dynamic);
    ASSERT_TRUE(made);
    auto *buffer = static_cast<PyrelithRendererDX9::Backend::VertexBuffer *>(made.Get());
    EXPECT_EQ(buffer->IsDynamic(), dynamic);
    EXPECT_EQ(buffer->GetSize(), 64);
    using Ranges = std::vector<std::pair<int32_t, int32_t>>;
    const Ranges whole = {{0, 32}}, last = {{8, 4}};
    buffer->UpdateData(bytes, 16, 0);
    buffer->UpdateData(bytes, 16, 16);
    EXPECT_EQ(buffer->WrittenRanges().Ranges(), whole);
    buffer->UpdateData(bytes, 4, 8);  // overlaps: the list starts over with this range
    EXPECT_EQ(buffer->WrittenRanges().Ranges(), last);
    logged = 0;
    buffer->UpdateData(bytes, 16, 60);  // past the end: refused
    EXPECT_EQ(buffer->WrittenRanges().Ranges(), last);
    EXPECT_EQ(logged, 1);
  }
  for (int32_t strideType : {INDEX_STRIDE_16, INDEX_STRIDE_32}) {
    SCOPED_TRACE(strideType);
    // 64 bytes either way.
    CountedPtr<IndexBuffer> made = device->MakeIndexBuffer(strideType == INDEX_STRIDE_32 ? 16 : 32, nullptr, strideType);
    ASSERT_TRUE(made);
    auto *buffer = static_cast<PyrelithRendererDX9::Backend::IndexBuffer *>(made.Get());
    using Ranges = std::vector<std::pair<int32_t, int32_t>>;
    buffer->UpdateData(bytes, 16, 0);
    buffer->UpdateData(bytes, 16, 16);
    EXPECT_EQ(buffer->WrittenRanges().Ranges(), Ranges({{0, 32}}));
    buffer->UpdateData(bytes, 8, 48);
    EXPECT_EQ(buffer->WrittenRanges().Ranges(), Ranges({{0, 32}, {48, 8}}));
    buffer->UpdateData(bytes, 4, 8);
    EXPECT_EQ(buffer->WrittenRanges().Ranges(), Ranges({{8, 4}}));
    logged = 0;
    buffer->UpdateData(bytes, 16, 56);
    buffer->UpdateData(nullptr, 4, 0);
    EXPECT_EQ(buffer->WrittenRanges().Ranges(), Ranges({{8, 4}}));
    EXPECT_EQ(logged, 2);
  }
  SetLogHook(nullptr);
}

// The renderer owns the distortion callback it is given: a replaced one is deleted, setting the same
// one again keeps it, and the renderer deletes the last one when it goes.
TEST(EffectRendererD3D9, TheRendererOwnsItsDistortionCallback) {
  struct Counted final : DistortionCallback {
    explicit Counted(int *deleted) : deleted(deleted) {}
    ~Counted() override { ++*deleted; }
    bool CaptureBackground(Renderer *) override { return false; }
    int *deleted;
  };
  fxtest::D3D9Device d3d(kSpriteSize);
  ASSERT_NE(d3d.device, nullptr);
  int firstDeleted = 0, secondDeleted = 0;
  {
    CountedPtr<RendererImplemented> renderer = MakeRenderer(d3d);
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->GetDistortionCallback(), nullptr);
    Counted *first = new Counted(&firstDeleted), *second = new Counted(&secondDeleted);
    renderer->SetDistortionCallback(first);
    EXPECT_EQ(renderer->GetDistortionCallback(), first);
    renderer->SetDistortionCallback(first);
    EXPECT_EQ(firstDeleted, 0);
    renderer->SetDistortionCallback(second);
    EXPECT_EQ(firstDeleted, 1);
    EXPECT_EQ(renderer->GetDistortionCallback(), second);
    EXPECT_EQ(secondDeleted, 0);
  }
  EXPECT_EQ(firstDeleted, 1);
  EXPECT_EQ(secondDeleted, 1);
}

TEST(EffectRendererD3D9, TexturesFollowTheFormatTable) {
  fxtest::D3D9Device d3d(kSpriteSize);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<Backend::GraphicsDevice> device = PyrelithRendererDX9::MakeGraphicsDevice(d3d.device);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->GetBackendName(), "");
  std::vector<std::pair<int32_t, std::string>> logs;
  SetLogHook([&](int32_t level, const std::string &m) { logs.emplace_back(level, m); });
  const std::vector<uint8_t> bytes(64 * 64 * 16, 0x40);
  const struct {
    int32_t format, mips;
    bool made;
    D3DFORMAT d3dFormat;
    const char *log;
  } cases[] = {
      {TEXTURE_FORMAT_R8G8B8A8_UNORM, 1, true, D3DFMT_A8R8G8B8, nullptr},
      {TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB, 0, true, D3DFMT_A8R8G8B8, nullptr},
      {TEXTURE_FORMAT_R8_UNORM, 1, true, D3DFMT_L8, nullptr},
      {TEXTURE_FORMAT_R16G16B16A16_FLOAT, 3, true, D3DFMT_A16B16G16R16F, nullptr},
      {TEXTURE_FORMAT_R32G32B32A32_FLOAT, 1, true, D3DFMT_A32B32G32R32F, nullptr},
      {TEXTURE_FORMAT_BC1, 1, true, D3DFMT_DXT1, nullptr},
      {TEXTURE_FORMAT_BC3_SRGB, 1, true, D3DFMT_DXT5, nullptr},
      {TEXTURE_FORMAT_B8G8R8A8_UNORM, 1, false, D3DFMT_UNKNOWN, nullptr},
      {TEXTURE_FORMAT_R16_FLOAT, 1, false, D3DFMT_UNKNOWN, "The format is not supported.(3)"},
      {-2, 1, false, D3DFMT_UNKNOWN, "The format is not supported.(-2)"},
      {16, 1, false, D3DFMT_UNKNOWN, "The format is not supported.(16)"},
  };
  for (const auto &c : cases) {
    logs.clear();
    TextureParameter p;
    p.format = c.format, p.size[0] = 64, p.size[1] = 32, p.mipCount = c.mips;
    CountedPtr<Backend::Texture> texture = device->MakeTexture(p, bytes.data(), bytes.size());
    ASSERT_EQ(bool(texture), c.made) << c.format;
    if (c.log != nullptr) {
      ASSERT_EQ(logs.size(), 1u) << c.format;
      EXPECT_EQ(logs[0], (std::pair<int32_t, std::string>{2, c.log}));
    } else {
      EXPECT_TRUE(logs.empty()) << c.format;
    }
    if (!texture) continue;
    IDirect3DTexture9 *d3dTexture = static_cast<PyrelithRendererDX9::Backend::Texture *>(texture.Get())->GetTexture();
    ASSERT_NE(d3dTexture, nullptr);
    D3DSURFACE_DESC desc = {};
    d3dTexture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, c.d3dFormat) << c.format;
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 32u);
    // Below one level the device makes the chain itself; the texture has one level either way (a
    // texture whose chain the device makes shows only its top level).
    EXPECT_EQ((desc.Usage & D3DUSAGE_AUTOGENMIPMAP) != 0, c.mips < 1) << c.format;
    EXPECT_EQ(d3dTexture->GetLevelCount(), 1u) << c.format;
  }
  // Initial bytes shorter than the level are refused.
  TextureParameter p;
  p.size[0] = 64, p.size[1] = 32;
  EXPECT_FALSE(device->MakeTexture(p, bytes.data(), 64 * 32 * 4 - 1));
  EXPECT_TRUE(device->MakeTexture(p, nullptr, 0));
  SetLogHook(nullptr);
}

TEST(EffectRendererD3D9, TexturedSpritesComeBackAfterALossAndAReset) {
  fxtest::D3D9Device d3d(kSpriteSize);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<RendererImplemented> renderer = MakeRenderer(d3d);
  ASSERT_TRUE(renderer);
  const std::vector<uint8_t> tga = QuadrantsTga();
  auto loader = MakeTextureLoader(renderer->GetBackendDevice(), nullptr, 0);
  CountedPtr<Pyrelith::Texture> texture = loader->LoadFromData(tga.data(), int32_t(tga.size()), TEXTURE_COLOR, false);
  ASSERT_TRUE(texture && texture->backendTexture);
  EXPECT_EQ(CheckQuadrants(DrawQuadrants(d3d, *renderer, texture->backendTexture.Get())), "");

  for (int round = 0; round < 2; ++round) {
    renderer->OnLostDevice();
    d3d.ReleaseTarget();
    // The device resets only when nothing of the default pool is left.
    ASSERT_EQ(d3d.Reset(), D3D_OK) << "round " << round;
    renderer->OnResetDevice();
    ASSERT_TRUE(d3d.MakeTarget());
    EXPECT_EQ(CheckQuadrants(DrawQuadrants(d3d, *renderer, texture->backendTexture.Get())), "") << "round " << round;
  }
}

// 16-bit quad indices reach vertex 65535: capacities past 16384 quads are capped, not wrapped.
TEST(EffectRendererD3D9, SquareCapacitiesPastSixteenBitIndicesAreCapped) {
  fxtest::D3D9Device d3d(kSpriteSize);
  ASSERT_NE(d3d.device, nullptr);
  for (const int32_t asked : {16384, 16385, 40000}) {
    CountedPtr<RendererImplemented> renderer = RendererImplemented::Create(d3d.device, asked);
    ASSERT_TRUE(renderer) << asked;
    EXPECT_EQ(renderer->GetSquareMaxCount(), 16384) << asked;
  }
}

TEST(EffectRendererD3D9, ASwitchThroughNoDeviceIsSafeAndTheNewDeviceDraws) {
  fxtest::D3D9Device first(kSpriteSize);
  ASSERT_NE(first.device, nullptr);
  CountedPtr<RendererImplemented> renderer = MakeRenderer(first);
  ASSERT_TRUE(renderer);
  const std::vector<uint8_t> tga = QuadrantsTga();
  auto loader = MakeTextureLoader(renderer->GetBackendDevice(), nullptr, 0);
  CountedPtr<Pyrelith::Texture> texture = loader->LoadFromData(tga.data(), int32_t(tga.size()), TEXTURE_COLOR, false);
  ASSERT_TRUE(texture && texture->backendTexture);
  // A model-sized buffer made on the device comes to the new device with its contents.
  const float floats[4] = {1, 2, 3, 4};
  CountedPtr<Backend::VertexBuffer> buffer = renderer->GetBackendDevice()->MakeVertexBuffer(16, floats, false);
  ASSERT_TRUE(buffer);

  // The host's device goes (a lost device without a new one): the renderer holds none.
  renderer->OnLostDevice();
  renderer->SwitchDevice(nullptr);
  renderer->OnResetDevice();
  EXPECT_EQ(renderer->GetDevice(), nullptr);
  EXPECT_EQ(static_cast<PyrelithRendererDX9::Backend::Texture *>(texture->backendTexture.Get())->GetTexture(), nullptr);
  EXPECT_TRUE(renderer->BeginDrawPass());
  EXPECT_TRUE(renderer->EndDrawPass());

  fxtest::D3D9Device second(kSpriteSize);
  ASSERT_NE(second.device, nullptr);
  renderer->SwitchDevice(second.device);
  renderer->OnResetDevice();
  EXPECT_EQ(renderer->GetDevice(), second.device);
  EXPECT_EQ(CheckQuadrants(DrawQuadrants(second, *renderer, texture->backendTexture.Get())), "");
  IDirect3DVertexBuffer9 *moved = static_cast<PyrelithRendererDX9::Backend::VertexBuffer *>(buffer.Get())->GetBuffer();
  ASSERT_NE(moved, nullptr);
  IDirect3DDevice9 *owner = nullptr;
  moved->GetDevice(&owner);
  EXPECT_EQ(owner, second.device);
  if (owner != nullptr) owner->Release();
  void *contents = nullptr;
  ASSERT_EQ(moved->Lock(0, 16, &contents, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(std::memcmp(contents, floats, 16), 0);
  moved->Unlock();
  // A switch to the device already held tells nobody.
  renderer->SwitchDevice(second.device);
  EXPECT_EQ(static_cast<PyrelithRendererDX9::Backend::VertexBuffer *>(buffer.Get())->GetBuffer(), moved);
}

TEST(EffectRendererD3D9, TheHostsDeviceStateIsRestoredAfterADrawPass) {
  fxtest::D3D9Device d3d(kSpriteSize);
  ASSERT_NE(d3d.device, nullptr);
  IDirect3DDevice9 *d = d3d.device;
  CountedPtr<RendererImplemented> renderer = MakeRenderer(d3d);
  ASSERT_TRUE(renderer);
  // A host state unlike any the renderer sets.
  const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
      {D3DRS_ALPHABLENDENABLE, FALSE}, {D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR}, {D3DRS_DESTBLEND, D3DBLEND_INVDESTCOLOR},
      {D3DRS_BLENDOP, D3DBLENDOP_MIN}, {D3DRS_CULLMODE, D3DCULL_CW},           {D3DRS_ZENABLE, D3DZB_TRUE},
      {D3DRS_ALPHAREF, 77},            {D3DRS_ALPHATESTENABLE, FALSE},         {D3DRS_SHADEMODE, D3DSHADE_FLAT},
  };
  for (const auto &[state, value] : states) d->SetRenderState(state, value);
  d->SetSamplerState(3, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  IDirect3DVertexBuffer9 *stream = nullptr;
  ASSERT_EQ(d->CreateVertexBuffer(256, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &stream, nullptr), D3D_OK);
  d->SetStreamSource(1, stream, 16, 20);
  d->SetStreamSourceFreq(1, 3);
  float pixelConstants[24 * 4], vertexConstants[12 * 4];
  for (int i = 0; i < 24 * 4; ++i) pixelConstants[i] = 0.25f * float(i) - 3;
  for (int i = 0; i < 12 * 4; ++i) vertexConstants[i] = 7 - 0.5f * float(i);
  d->SetPixelShaderConstantF(0, pixelConstants, 24);
  d->SetVertexShaderConstantF(0, vertexConstants, 12);

  Common common;
  common.blendTextureMode = -1;
  Node node;
  node.renderCommon = &common;
  d3d.Clear(fxspritepicture::kClear);
  renderer->BeginDrawPass();
  CountedPtr<Sprites> sprites(new Sprites(renderer.Get(), fxspritepicture::LookupOne));
  sprites->BeginDraw(&node, 1, nullptr);
  const Instance in = fxspritepicture::Sprite(fxspritepicture::Placed(0, 0, 0.5f, 1, 1), {255, 0, 0, 255});
  sprites->DrawInstance(&node, &in, nullptr);
  sprites->EndDraw(&node, nullptr);
  renderer->EndDrawPass();
  const std::vector<uint8_t> p = d3d.Pixels();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[size_t(32 * kSpriteSize + 32) * 4], 255) << "the sprite was drawn";

  for (const auto &[state, value] : states) {
    DWORD now = 0;
    d->GetRenderState(state, &now);
    EXPECT_EQ(now, value) << "render state " << state;
  }
  DWORD sampler = 0;
  d->GetSamplerState(3, D3DSAMP_MINFILTER, &sampler);
  EXPECT_EQ(sampler, DWORD(D3DTEXF_ANISOTROPIC));
  d->GetSamplerState(0, D3DSAMP_ADDRESSU, &sampler);
  EXPECT_EQ(sampler, DWORD(D3DTADDRESS_MIRROR));
  IDirect3DVertexBuffer9 *streamNow = nullptr;
  UINT offset = 0, stride = 0, frequency = 0;
  d->GetStreamSource(1, &streamNow, &offset, &stride);
  d->GetStreamSourceFreq(1, &frequency);
  EXPECT_EQ(streamNow, stream);
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(stride, 20u);
  EXPECT_EQ(frequency, 3u);
  if (streamNow != nullptr) streamNow->Release();
  float pixelNow[24 * 4] = {}, vertexNow[12 * 4] = {};
  d->GetPixelShaderConstantF(0, pixelNow, 24);
  d->GetVertexShaderConstantF(0, vertexNow, 12);
  for (int i = 0; i < 24 * 4; ++i) EXPECT_EQ(pixelNow[i], pixelConstants[i]) << "pixel constant float " << i;
  for (int i = 0; i < 12 * 4; ++i) EXPECT_EQ(vertexNow[i], vertexConstants[i]) << "vertex constant float " << i;
  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  d->GetVertexShader(&vs);
  d->GetPixelShader(&ps);
  EXPECT_EQ(vs, nullptr);
  EXPECT_EQ(ps, nullptr);

  // Without state restoration the renderer's own states stay (double-sided, blending on).
  renderer->SetStateRestoration(false);
  d3d.Clear(fxspritepicture::kClear);
  renderer->BeginDrawPass();
  sprites->BeginDraw(&node, 1, nullptr);
  sprites->DrawInstance(&node, &in, nullptr);
  sprites->EndDraw(&node, nullptr);
  renderer->EndDrawPass();
  d3d.Pixels();
  DWORD cull = 0, blend = 0;
  d->GetRenderState(D3DRS_CULLMODE, &cull);
  d->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
  EXPECT_EQ(cull, DWORD(D3DCULL_NONE));
  EXPECT_EQ(blend, DWORD(TRUE));
  d->SetStreamSource(1, nullptr, 0, 0);
  d->SetVertexShader(nullptr);
  d->SetPixelShader(nullptr);
  d->SetVertexDeclaration(nullptr);
  stream->Release();
}

TEST(EffectRendererD3D9, AWrappedTextureWithoutCallbacksKeepsItsPointerAcrossALoss) {
  fxtest::D3D9Device d3d(kSpriteSize);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<RendererImplemented> renderer = MakeRenderer(d3d);
  ASSERT_TRUE(renderer);
  IDirect3DTexture9 *host = nullptr;
  ASSERT_EQ(d3d.device->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &host, nullptr), D3D_OK);
  auto *device = static_cast<PyrelithRendererDX9::Backend::GraphicsDevice *>(renderer->GetBackendDevice().Get());
  CountedPtr<PyrelithRendererDX9::Backend::Texture> wrapped = device->WrapTexture(host, {}, {});
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->parameter.size[0], 8);
  EXPECT_EQ(wrapped->parameter.size[1], 4);
  // The background is the renderer's until a loss drops it; the host sets it again after the reset.
  renderer->SetNativeBackground(host);
  EXPECT_TRUE(renderer->GetBackgroundTexture());
  renderer->OnLostDevice();
  EXPECT_FALSE(renderer->GetBackgroundTexture());
  EXPECT_EQ(wrapped->GetTexture(), nullptr);
  d3d.ReleaseTarget();
  ASSERT_EQ(d3d.Reset(), D3D_OK);
  renderer->OnResetDevice();
  EXPECT_EQ(wrapped->GetTexture(), host);
  EXPECT_NE(wrapped->GetSurface(), nullptr);
  EXPECT_FALSE(renderer->GetBackgroundTexture());

  // A lost callback may hand over another texture to keep; the reset callback gives the one to hold.
  IDirect3DTexture9 *replacement = nullptr;
  ASSERT_EQ(d3d.device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &replacement, nullptr), D3D_OK);
  IDirect3DTexture9 *seenAtReset = nullptr;
  CountedPtr<PyrelithRendererDX9::Backend::Texture> called = device->WrapTexture(
      host, [&](IDirect3DTexture9 *&t) { t = replacement; }, [&](IDirect3DTexture9 *&t) { seenAtReset = t; });
  ASSERT_TRUE(called);
  renderer->OnLostDevice();
  renderer->OnResetDevice();
  EXPECT_EQ(seenAtReset, replacement);
  EXPECT_EQ(called->GetTexture(), replacement);
  called.Reset();
  wrapped.Reset();
  renderer.Reset();
  EXPECT_EQ(replacement->Release(), 0u);
  EXPECT_EQ(host->Release(), 0u);
}

// A wrapped texture kept over a loss is the old device's: when the host switches to another device
// before the reset, the reset callback is handed no texture (the host makes one on the new device)
// and the wrapper holds none, nor any reference to the old one.
TEST(EffectRendererD3D9, AfterALossAndASwitchTheResetCallbackGetsNoTexture) {
  fxtest::D3D9Device first(kSpriteSize);
  ASSERT_NE(first.device, nullptr);
  CountedPtr<RendererImplemented> renderer = MakeRenderer(first);
  ASSERT_TRUE(renderer);
  IDirect3DTexture9 *host = nullptr;
  ASSERT_EQ(first.device->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &host, nullptr), D3D_OK);
  auto *device = static_cast<PyrelithRendererDX9::Backend::GraphicsDevice *>(renderer->GetBackendDevice().Get());
  IDirect3DTexture9 *seenAtLoss = nullptr, *seenAtReset = host;
  int resets = 0;
  CountedPtr<PyrelithRendererDX9::Backend::Texture> wrapped = device->WrapTexture(
      host, [&](IDirect3DTexture9 *&t) { seenAtLoss = t; }, [&](IDirect3DTexture9 *&t) { seenAtReset = t, ++resets; });
  ASSERT_TRUE(wrapped);
  renderer->OnLostDevice();
  EXPECT_EQ(seenAtLoss, host);
  fxtest::D3D9Device second(kSpriteSize);
  ASSERT_NE(second.device, nullptr);
  renderer->SwitchDevice(second.device);
  renderer->OnResetDevice();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(seenAtReset, nullptr);
  EXPECT_EQ(wrapped->GetTexture(), nullptr);
  EXPECT_EQ(wrapped->GetSurface(), nullptr);
  EXPECT_EQ(host->Release(), 0u);
  wrapped.Reset();
  renderer.Reset();
}

TEST(EffectRendererD3D9, RenderModesDrawTrianglesLinesOrNothing) {
  fxtest::D3D9Device d3d(kSpriteSize);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<RendererImplemented> renderer = MakeRenderer(d3d);
  ASSERT_TRUE(renderer);
  Common common;
  common.alphaBlend = ALPHA_BLEND;
  Node node;
  node.renderCommon = &common;
  const Instance in = fxspritepicture::Sprite(fxspritepicture::Placed(0, 0, 0.5f, 1, 1), {255, 0, 0, 255});
  auto draw = [&](int32_t mode) {
    renderer->SetRenderMode(mode);
    renderer->ResetDrawCallCount();
    renderer->ResetDrawVertexCount();
    d3d.Clear(fxspritepicture::kClear);
    renderer->BeginDrawPass();
    CountedPtr<Sprites> sprites(new Sprites(renderer.Get(), fxspritepicture::LookupOne));
    sprites->BeginDraw(&node, 1, nullptr);
    sprites->DrawInstance(&node, &in, nullptr);
    sprites->EndDraw(&node, nullptr);
    renderer->EndDrawPass();
    return d3d.Pixels();
  };
  auto red = [](const std::vector<uint8_t> &p, int x, int y) { return p[size_t(y * kSpriteSize + x) * 4] > 200; };
  std::vector<uint8_t> p = draw(RENDER_MODE_NORMAL);
  EXPECT_TRUE(red(p, 32, 32));
  // Wireframe: the quad's four edges (no diagonal), opaque whatever the node's blend.
  p = draw(RENDER_MODE_WIREFRAME);
  EXPECT_FALSE(red(p, 32, 32));
  EXPECT_FALSE(red(p, 24, 24)) << "on the diagonal";
  bool left = false, top = false;
  for (int k = 14; k <= 18; ++k) left = left || red(p, k, 32), top = top || red(p, 32, k);
  EXPECT_TRUE(left);
  EXPECT_TRUE(top);
  EXPECT_EQ(renderer->GetDrawCallCount(), 1);
  // Any other mode draws nothing but counts the draw and its vertices.
  p = draw(5);
  for (int y = 0; y < kSpriteSize; y += 7) {
    for (int x = 0; x < kSpriteSize; x += 7) EXPECT_FALSE(red(p, x, y)) << x << ", " << y;
  }
  EXPECT_EQ(renderer->GetDrawCallCount(), 1);
  EXPECT_EQ(renderer->GetDrawVertexCount(), 4);
}

// The six model programs (advanced lit, texture, distortion, then the standard three) are taken by the
// device and get the uniform blocks of ten models a draw: 2240 and 1088 vertex bytes, 288 pixel bytes
// (128 for distortion).
TEST(EffectRendererD3D9, ModelProgramsTakeTheBlocksOfTenModels) {
  fxtest::D3D9Device d3d(kSpriteSize);
  ASSERT_NE(d3d.device, nullptr);
  CountedPtr<RendererImplemented> renderer = MakeRenderer(d3d);
  ASSERT_TRUE(renderer);
  const CountedPtr<PyrelithRendererDX9::ModelRenderer> models = PyrelithRendererDX9::ModelRenderer::Create(renderer, nullptr, nullptr);
  const int32_t vertexBytes[MODEL_SHADER_COUNT] = {2240, 2240, 2240, 1088, 1088, 1088};
  const int32_t pixelBytes[MODEL_SHADER_COUNT] = {288, 288, 128, 288, 288, 128};
  ASSERT_TRUE(models);
  for (int i = 0; i < MODEL_SHADER_COUNT; ++i) {
    ASSERT_NE(models->GetShader(i), nullptr) << i;
    EXPECT_EQ(models->GetShader(i)->GetVertexUniformSize(), vertexBytes[i]) << i;
    EXPECT_EQ(models->GetShader(i)->GetPixelUniformSize(), pixelBytes[i]) << i;
  }
}

}  // namespace fxrendererd3d9test
