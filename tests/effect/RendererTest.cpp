// The Direct3D 11 effect renderer on a device: the host's context state left as it was after a pass,
// the graphics library drawing as before around an effect pass, and ring divisions that draw nothing.
// Also the ring placement, the batch-break rule and the render-state stack without a device. The
// sprite and ring pictures of every back end are in SpritePictureTest.cpp. The shaders' constant blocks
// go to the device only when they changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "D3D11CallCounter.h"
#include "EffectD3D11Support.h"
#include "EffectPictureModel.h"
#include "EffectSpritePictureBodies.h"
#include "EffectSpriteRecords.h"
#include "EffectTestSupport.h"
#include "PyDX11ModelRenderer.h"
#include "PyDX11Renderer.h"
#include "PyMaterialCompiler.h"
#include "PyRingRenderer.h"
#include "PyStripRenderers.h"
#include "PySpriteRenderer.h"
#include "PyTextureLoader.h"
#include "Quenra.h"

// The sprite picture bodies run in the window-free program (SpritePictureTest.cpp); this program uses
// their helpers only.
namespace fxspritepicture {
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EffectSpritePictures);
}  // namespace fxspritepicture

using namespace Pyrelith;
using namespace PyrelithRenderer;
using PyrelithRendererDX11::RendererImplemented;
using namespace fxsprite;

namespace {

// The records' instance, not the runtime's particle of the same name.
using fxsprite::Instance;

using Sprites = SpriteRendererBase<RendererImplemented, SpriteInterface, false>;

// ---- Device fixture --------------------------------------------------------------------------------------

constexpr int kSize = 64;
// The picture tests look through a camera moved 4 pixels left and 2 up (so the scene moves right and
// down), which the matrices' row layout must carry into the programs.
constexpr float kCameraX = -0.125f, kCameraY = 0.0625f;
constexpr float kClear[4] = {0.0f, 0.25f, 0.5f, 1.0f};

Backend::Texture *g_lookupTexture = nullptr;
Backend::Texture *LookupOne(const void *, int32_t, int32_t index) { return index == 0 ? g_lookupTexture : nullptr; }

struct Target {
  fxtest::D3D11Device d3d;
  ID3D11Texture2D *texture = nullptr;
  ID3D11RenderTargetView *rtv = nullptr;
  CountedPtr<RendererImplemented> renderer;
  explicit Target(int32_t squares = 8000) {
    if (d3d.device == nullptr) return;
    D3D11_TEXTURE2D_DESC desc = {kSize, kSize, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET, 0, 0};
    d3d.device->CreateTexture2D(&desc, nullptr, &texture);
    d3d.device->CreateRenderTargetView(texture, nullptr, &rtv);
    renderer = RendererImplemented::Create(d3d.device, d3d.context, squares);
    if (renderer) {
      Float4x4 identity, camera;
      camera.m[3][0] = -kCameraX, camera.m[3][1] = -kCameraY;
      renderer->SetProjectionMatrix(identity);
      renderer->SetCameraMatrix(camera);
    }
  }
  ~Target() {
    renderer.Reset();
    if (rtv != nullptr) rtv->Release();
    if (texture != nullptr) texture->Release();
  }
  void Clear() {
    d3d.context->OMSetRenderTargets(1, &rtv, nullptr);
    const D3D11_VIEWPORT viewport = {0, 0, kSize, kSize, 0, 1};
    d3d.context->RSSetViewports(1, &viewport);
    d3d.context->ClearRenderTargetView(rtv, kClear);
  }
  std::vector<uint8_t> Pixels() { return fxtest::ReadBack(d3d.device, d3d.context, texture); }
};

Affine3f Placed(float x, float y, float z, float sx, float sy, float angle = 0) {
  Affine3f m = Affine3f::Identity;
  const float c = std::cos(angle), s = std::sin(angle);
  // Rows hold (x axis, y axis, z axis, translation) components.
  m.X = Vec3f(c * sx, -s * sy, 0, x);
  m.Y = Vec3f(s * sx, c * sy, 0, y);
  m.Z = Vec3f(0, 0, 1, z);
  return m;
}

Instance Sprite(const Affine3f &m, Rgba8 colour) {
  Instance in;
  in.globalMatrix = m;
  for (Rgba8 &c : in.cornerColors) c = colour;
  return in;
}

// The pictures' reference (corners in pixels, the blend equations) on this back end's pixel centres.
using fxspritepicture::ExpectPicture;
fxspritepicture::Polygon Corners(const Affine3f &m) { return fxspritepicture::Corners(m, 0); }

void DrawNode(RendererImplemented &renderer, const Node &node, const std::vector<Instance> &instances) {
  CountedPtr<Sprites> sprites(new Sprites(&renderer, LookupOne));
  sprites->BeginDraw(&node, int32_t(instances.size()), nullptr);
  for (const Instance &in : instances) sprites->DrawInstance(&node, &in, nullptr);
  sprites->EndDraw(&node, nullptr);
}

TEST(EffectRendererD3D11, TheHostsContextStateIsRestoredAfterADrawPass) {
  Target t;
  ASSERT_TRUE(t.renderer);
  ID3D11DeviceContext *c = t.d3d.context;
  ID3D11Device *d = t.d3d.device;
  // A host state unlike any the renderer sets.
  D3D11_BLEND_DESC blendDesc = {};
  blendDesc.RenderTarget[0] = {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX, D3D11_BLEND_ONE, D3D11_BLEND_ONE,
                               D3D11_BLEND_OP_MIN, 0x7};
  ID3D11BlendState *blend = nullptr;
  d->CreateBlendState(&blendDesc, &blend);
  D3D11_RASTERIZER_DESC rasterDesc = {D3D11_FILL_WIREFRAME, D3D11_CULL_FRONT, FALSE, 3, 0, 0, FALSE, TRUE, FALSE, FALSE};
  ID3D11RasterizerState *raster = nullptr;
  d->CreateRasterizerState(&rasterDesc, &raster);
  D3D11_SAMPLER_DESC samplerDesc = {};
  samplerDesc.Filter = D3D11_FILTER_ANISOTROPIC;
  samplerDesc.AddressU = samplerDesc.AddressV = samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_MIRROR;
  samplerDesc.MaxAnisotropy = 4;
  samplerDesc.ComparisonFunc = D3D11_COMPARISON_NEVER;
  ID3D11SamplerState *sampler = nullptr;
  d->CreateSamplerState(&samplerDesc, &sampler);
  D3D11_BUFFER_DESC bufferDesc = {256, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  ID3D11Buffer *buffer = nullptr;
  d->CreateBuffer(&bufferDesc, nullptr, &buffer);
  ASSERT_TRUE(blend && raster && sampler && buffer);
  const float factor[4] = {0.25f, 0.5f, 0.75f, 1};
  c->OMSetBlendState(blend, factor, 0x00FF00FF);
  c->RSSetState(raster);
  c->PSSetSamplers(3, 1, &sampler);
  c->VSSetSamplers(0, 1, &sampler);
  const UINT stride = 20, offset = 8;
  c->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  c->IASetIndexBuffer(buffer, DXGI_FORMAT_R32_UINT, 4);
  c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP);

  Common common;
  Node node;
  node.renderCommon = &common;
  t.Clear();
  t.renderer->BeginDrawPass();
  DrawNode(*t.renderer, node, {Sprite(Placed(0, 0, 0.5f, 1, 1), {255, 0, 0, 255})});
  t.renderer->EndDrawPass();

  ID3D11BlendState *blendNow = nullptr;
  float factorNow[4] = {};
  UINT mask = 0;
  c->OMGetBlendState(&blendNow, factorNow, &mask);
  EXPECT_EQ(blendNow, blend);
  EXPECT_EQ(mask, 0x00FF00FFu);
  EXPECT_EQ(factorNow[1], 0.5f);
  ID3D11RasterizerState *rasterNow = nullptr;
  c->RSGetState(&rasterNow);
  EXPECT_EQ(rasterNow, raster);
  ID3D11SamplerState *samplersNow[2] = {};
  c->PSGetSamplers(3, 1, &samplersNow[0]);
  c->VSGetSamplers(0, 1, &samplersNow[1]);
  EXPECT_EQ(samplersNow[0], sampler);
  EXPECT_EQ(samplersNow[1], sampler);
  ID3D11Buffer *vb = nullptr, *ib = nullptr;
  UINT strideNow = 0, offsetNow = 0, ibOffset = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  c->IAGetVertexBuffers(0, 1, &vb, &strideNow, &offsetNow);
  c->IAGetIndexBuffer(&ib, &format, &ibOffset);
  EXPECT_EQ(vb, buffer);
  EXPECT_EQ(strideNow, 20u);
  EXPECT_EQ(offsetNow, 8u);
  EXPECT_EQ(ib, buffer);
  EXPECT_EQ(format, DXGI_FORMAT_R32_UINT);
  EXPECT_EQ(ibOffset, 4u);
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  c->IAGetPrimitiveTopology(&topology);
  EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP);
  ID3D11VertexShader *vs = nullptr;
  c->VSGetShader(&vs, nullptr, nullptr);
  EXPECT_EQ(vs, nullptr);
  for (IUnknown *u : {static_cast<IUnknown *>(blendNow), static_cast<IUnknown *>(rasterNow), static_cast<IUnknown *>(samplersNow[0]),
                      static_cast<IUnknown *>(samplersNow[1]), static_cast<IUnknown *>(vb), static_cast<IUnknown *>(ib),
                      static_cast<IUnknown *>(vs)}) {
    if (u != nullptr) u->Release();
  }
  c->ClearState();
  blend->Release();
  raster->Release();
  sampler->Release();
  buffer->Release();
}

// The graphics library draws a translucent rectangle, the effect renderer an effect of each node kind
// (sprite, ribbon, track, ring, model) on the library's own device and target, then the library draws
// the same rectangle elsewhere: both rectangles must come out alike (the library's cached device state
// still holds), and each effect where it was placed.
// A shader's constant blocks go to the device through discarding maps (Wine's Direct3D makes
// UpdateSubresource wait for its command thread while queued draws read the block), and only when
// their bytes changed since the last upload; the block then holds the bytes.
TEST(EffectRendererD3D11, UniformBlocksGoToTheDeviceOnlyWhenChanged) {
  Target t;
  ASSERT_TRUE(t.renderer);
  PyrelithRendererDX11::Shader *shader = t.renderer->SelectShader(SHADER_UNLIT);
  ASSERT_NE(shader, nullptr);
  ID3D11DeviceContext *context = t.d3d.context;
  d3d11test::InstallCallCounter(context);
  d3d11test::ResetCallCounts();
  for (int i = 0; i < shader->GetVertexUniformSize(); ++i) shader->GetVertexUniforms()[i] = uint8_t(i * 7 + 3);
  shader->UploadUniforms();
  EXPECT_EQ(d3d11test::CallCount(d3d11test::kMapDiscard), 2);  // the first fill of both blocks
  shader->UploadUniforms();
  EXPECT_EQ(d3d11test::CallCount(d3d11test::kMapDiscard), 2);
  shader->GetPixelUniforms()[5] ^= 1;
  shader->UploadUniforms();
  EXPECT_EQ(d3d11test::CallCount(d3d11test::kMapDiscard), 3);
  EXPECT_EQ(d3d11test::CallCount(d3d11test::kUpdateSubresource), 0);
  d3d11test::RemoveCallCounter(context);

  ID3D11Buffer *block = nullptr;
  context->VSGetConstantBuffers(0, 1, &block);
  ASSERT_NE(block, nullptr);
  const std::vector<uint8_t> bytes = fxtest::ReadBackBuffer(t.d3d.device, context, block);
  ASSERT_GE(bytes.size(), size_t(shader->GetVertexUniformSize()));
  EXPECT_EQ(std::memcmp(bytes.data(), shader->GetVertexUniforms(), size_t(shader->GetVertexUniformSize())), 0);
  block->Release();
}

TEST(EffectRendererD3D11, TheGraphicsLibraryDrawsAsBeforeAfterAnEffectPass) {
  EXPECT_TRUE(childprocess::Passed(childprocess::Run("DISABLED_EffectRendererHostChild.*", "effect_renderer_host")));
}

TEST(DISABLED_EffectRendererHostChild, Run) {
  ASSERT_EQ(fxtest::StartLibrary("UqEffectRendererHost", 3), 0);
  auto *device = static_cast<ID3D11Device *>(GetActiveD3D11Device());
  auto *context = static_cast<ID3D11DeviceContext *>(GetActiveD3D11DeviceContext());
  ASSERT_NE(device, nullptr);
  {
    CountedPtr<RendererImplemented> renderer = RendererImplemented::Create(device, context, 8000);
    ASSERT_TRUE(renderer);
    // Pixels to clip space: x / 160 - 1, 1 - y / 120.
    Float4x4 projection, identity;
    projection.m[0][0] = 1.0f / 160, projection.m[1][1] = -1.0f / 120, projection.m[3][0] = -1, projection.m[3][1] = 1;
    renderer->SetProjectionMatrix(projection);
    renderer->SetCameraMatrix(identity);
    const uint32_t colour = 0xFF20C040;
    ClearCurrentDrawScreen(nullptr);
    SetCurrentBlendMode(BLEND_MODE_ALPHA, 128);
    Draw2DRectFilled(20, 20, 100, 100, colour);
    uint32_t before = 0, after = 0, sprite = 0, background = 0;
    ASSERT_EQ(Graphics_Screen_ReadPixel(60, 60, &before), 0);
    Common common;
    common.alphaBlend = ALPHA_OPACITY;
    Node node;
    node.renderCommon = &common;
    // One effect of each node kind, each in a place of its own.
    Pyrelith::BasicRenderParams opaque;
    opaque.alphaBlend = ALPHA_OPACITY;
    Pyrelith::StripUvTypeParams uv;
    Pyrelith::RibbonNodeParams ribbonNode;
    ribbonNode.renderCommon = &opaque, ribbonNode.uvType = &uv, ribbonNode.isRightHand = true;
    std::vector<Pyrelith::RibbonInstanceParams> ribbon(3);
    Pyrelith::TrackNodeParams trackNode;
    trackNode.renderCommon = &opaque, trackNode.uvType = &uv, trackNode.isRightHand = true;
    std::vector<Pyrelith::TrackInstanceParams> track(3);
    for (int i = 0; i < 3; ++i) {
      ribbon[size_t(i)].instanceCount = track[size_t(i)].instanceCount = 3;
      ribbon[size_t(i)].instanceIndex = track[size_t(i)].instanceIndex = i;
      ribbon[size_t(i)].globalMatrix = Placed(150, 20 + 40.0f * float(i), 0.5f, 40, 1);
      track[size_t(i)].globalMatrix = Placed(150, 140 + 40.0f * float(i), 0.5f, 1, 1);
      for (Rgba8 &c : ribbon[size_t(i)].colors) c = {0, 255, 255, 255};
      for (Rgba8 &c : track[size_t(i)].colors) c = {255, 255, 0, 255};
      for (float &w : track[size_t(i)].sizes) w = 40;
    }
    Pyrelith::RingNodeParams ringNode;
    ringNode.renderCommon = &opaque, ringNode.billboardType = 2, ringNode.vertexCount = 16, ringNode.isRightHand = true;
    Pyrelith::RingInstanceParams ring;
    ring.globalMatrix = Placed(260, 180, 0.5f, 1, 1);
    ring.outerLocation = {30, 0}, ring.innerLocation = {15, 0}, ring.centerRatio = 0.5f, ring.endingAngle = 360;
    ring.outerColor = ring.centerColor = ring.innerColor = {255, 128, 0, 255};
    CountedPtr<Pyrelith::Model> mesh = fxpicture::MakeSquareModel();
    fxpicture::PictureModel() = mesh.Get();
    Pyrelith::ModelNodeParams modelNode;
    modelNode.renderCommon = &opaque, modelNode.modelIndex = 0, modelNode.billboardType = 2, modelNode.isRightHand = true;
    Pyrelith::ModelInstanceParams model;
    model.globalMatrix = Placed(200, 120, 0.5f, 20, 20);
    model.color = {128, 64, 255, 255};
    CountedPtr<PyrelithRendererDX11::ModelRenderer> models =
        PyrelithRendererDX11::ModelRenderer::Create(renderer, LookupOne, fxpicture::LookupPictureModel);
    ASSERT_TRUE(models);
    renderer->BeginDrawPass();
    DrawNode(*renderer, node, {Sprite(Placed(240, 60, 0.5f, 40, 40), {255, 0, 255, 255})});
    {
      CountedPtr<RibbonRendererBase<RendererImplemented, false>> ribbons(new RibbonRendererBase<RendererImplemented, false>(renderer.Get(), LookupOne));
      ribbons->BeginGroup(&ribbonNode, 3, nullptr);
      for (const auto &in : ribbon) ribbons->DrawInstance(&ribbonNode, &in, nullptr);
      CountedPtr<TrackRendererBase<RendererImplemented, false>> tracks(new TrackRendererBase<RendererImplemented, false>(renderer.Get(), LookupOne));
      tracks->BeginGroup(&trackNode, 3, nullptr);
      for (const auto &in : track) tracks->DrawInstance(&trackNode, &in, nullptr);
      CountedPtr<RingRendererBase<RendererImplemented, Pyrelith::RingRenderer, false>> rings(
          new RingRendererBase<RendererImplemented, Pyrelith::RingRenderer, false>(renderer.Get(), LookupOne));
      rings->BeginDraw(&ringNode, 1, nullptr);
      rings->DrawInstance(&ringNode, &ring, nullptr);
      rings->EndDraw(&ringNode, nullptr);
      models->BeginDraw(&modelNode, 1, nullptr);
      models->DrawInstance(&modelNode, &model, nullptr);
      models->EndDraw(&modelNode, nullptr);
    }
    renderer->EndDrawPass();
    fxpicture::PictureModel() = nullptr;
    Draw2DRectFilled(20, 140, 100, 220, colour);
    ASSERT_EQ(Graphics_Screen_ReadPixel(60, 180, &after), 0);
    ASSERT_EQ(Graphics_Screen_ReadPixel(240, 60, &sprite), 0);
    ASSERT_EQ(Graphics_Screen_ReadPixel(110, 120, &background), 0);
    EXPECT_EQ(after, before);
    EXPECT_NE(before, background);
    EXPECT_EQ(sprite & 0xFFFFFFu, 0xFF00FFu);
    // Each node kind where it was placed (the screen reads back as 0xAARRGGBB).
    const struct {
      int x, y;
      uint32_t rgb;
      const char *what;
    } placed[] = {{150, 60, 0x00FFFFu, "ribbon"}, {150, 180, 0xFFFF00u, "track"}, {237, 180, 0xFF8000u, "ring"},
                  {200, 120, 0x8040FFu, "model"}, {260, 180, background & 0xFFFFFFu, "ring's hole"}};
    for (const auto &p : placed) {
      uint32_t pixel = 0;
      ASSERT_EQ(Graphics_Screen_ReadPixel(p.x, p.y, &pixel), 0);
      EXPECT_EQ(pixel & 0xFFFFFFu, p.rgb) << p.what;
    }
  }
  SetCurrentBlendMode(BLEND_MODE_NONE, 255);
  Quenra_Terminate();
}

// ---- Rings ------------------------------------------------------------------------------------------------------

using Rings = RingRendererBase<RendererImplemented, RingInterface, false>;

void DrawRings(RendererImplemented &renderer, const RingNode &node, const std::vector<RingInstance> &instances) {
  CountedPtr<Rings> rings(new Rings(&renderer, LookupOne));
  rings->BeginDraw(&node, int32_t(instances.size()), nullptr);
  for (const RingInstance &in : instances) rings->DrawInstance(&node, &in, nullptr);
  rings->EndDraw(&node, nullptr);
}

TEST(EffectRendererBase, RingDivisionsBelowOneDrawNothing) {
  Target t;
  ASSERT_TRUE(t.renderer);
  Common common;
  RingNode node;
  node.renderCommon = &common;
  RingInstance in;
  in.outerColor = in.centerColor = in.innerColor = {255, 255, 255, 255};
  for (int divisions : {0, -3, 5000}) {
    node.vertexCount = divisions;
    t.renderer->ResetDrawCallCount();
    t.renderer->BeginDrawPass();
    DrawRings(*t.renderer, node, {in});
    t.renderer->EndDrawPass();
    EXPECT_EQ(t.renderer->GetDrawCallCount(), 0) << divisions;
  }
  node.vertexCount = 8;
  t.renderer->ResetDrawVertexCount();
  t.renderer->BeginDrawPass();
  DrawRings(*t.renderer, node, {in});
  t.renderer->EndDrawPass();
  EXPECT_EQ(t.renderer->GetDrawVertexCount(), 64);
}

// The sort entries of a node that sorts its rings come from the library's aligned hooks: room for the
// node's instances, 16-byte aligned, taken once at the node's start and given back through the hooks.
TEST(EffectRendererBase, RingSortEntriesComeFromTheAlignedHooks) {
  Target t;
  ASSERT_TRUE(t.renderer);
  Common common;
  RingDepth sorted;
  sorted.depthSortMode = 1;
  RingNode node;
  node.renderCommon = &common;
  node.vertexCount = 4;
  node.depthSettings = &sorted;
  RingInstance in;
  in.outerColor = in.centerColor = in.innerColor = {255, 255, 255, 255};
  static std::vector<std::pair<uint32_t, uint32_t>> ringTaken;
  static std::vector<uint32_t> ringGiven;
  ringTaken.clear(), ringGiven.clear();
  const AllocateHook allocate = GetAllocateHook();
  const DeallocateHook deallocate = GetDeallocateHook();
  const AlignedAllocateHook aligned = GetAlignedAllocateHook();
  const AlignedDeallocateHook alignedFree = GetAlignedDeallocateHook();
  SetAllocationHooks(
      allocate, deallocate,
      [aligned](uint32_t size, uint32_t alignment) {
        ringTaken.emplace_back(size, alignment);
        return aligned(size, alignment);
      },
      [alignedFree](void *block, uint32_t size) {
        ringGiven.push_back(size);
        alignedFree(block, size);
      });
  const uint32_t room = uint32_t(3 * sizeof(Rings::SortEntry));
  {
    CountedPtr<Rings> rings(new Rings(t.renderer.Get(), LookupOne));
    t.renderer->BeginDrawPass();
    rings->BeginDraw(&node, 3, nullptr);
    for (int i = 0; i < 3; ++i) rings->DrawInstance(&node, &in, nullptr);
    rings->EndDraw(&node, nullptr);
    t.renderer->EndDrawPass();
  }
  SetAllocationHooks(allocate, deallocate, aligned, alignedFree);
  EXPECT_EQ(std::count(ringTaken.begin(), ringTaken.end(), std::make_pair(room, 16u)), 1);
  EXPECT_EQ(std::count(ringGiven.begin(), ringGiven.end(), room), 1);
}

// ---- Through the manager --------------------------------------------------------------------------------------

// An effect of one sprite node played by a manager that draws through the renderer's sprite renderer
// (as the integration layer hands it over): after an update the particle's square is on the target in
// the node's colour, facing the camera, where the node's translation puts it; an object set as the
// node's rendering user data is the renderer's while that node draws.
TEST(EffectRendererD3D11, ManagerDrawsAPlayedSpriteThroughTheRenderer) {
  Target t;
  ASSERT_TRUE(t.renderer);
  uqfx::Node n;
  n.type = 2;
  n.maxGeneration = 1;
  n.translation.kind = 0;
  n.translation.position[0] = 0.3f, n.translation.position[1] = -0.25f, n.translation.position[2] = 0.5f;
  n.color.kind = 0;
  const uint8_t magenta[4] = {255, 0, 255, 255};
  std::memcpy(n.color.fixed, magenta, 4);
  n.common.alphaBlend = ALPHA_OPACITY;
  n.common.zTest = 0;
  uqfx::Effect e;
  e.version = 1710;
  e.nodes = uqfx::RootNode({uqfx::WriteNode(n, e.version)});
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
  CountedPtr<LoadedEffect> effect = LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
  ASSERT_TRUE(effect);
  CountedPtr<Manager> manager = Manager::Create(100);
  manager->SetSpriteRenderer(CountedPtr<Pyrelith::SpriteRenderer>(
      new SpriteRendererBase<RendererImplemented, Pyrelith::SpriteRenderer, false>(t.renderer.Get(), LookupOne)));
  const int32_t handle = manager->Play(effect, Float3(), 0);
  manager->Update(1.0f);
  ASSERT_EQ(manager->GetInstanceCount(handle), 2);  // the root and the sprite
  const DrawParameter everything = fxtest::DrawEverything();
  t.Clear();
  t.renderer->BeginDrawPass();
  manager->Draw(everything);
  t.renderer->EndDrawPass();
  ExpectPicture(t.Pixels(), {{Corners(Placed(0.3f, -0.25f, 0.5f, 1, 1)), {1, 0, 1, 1}, ALPHA_OPACITY}}, "played sprite");
  EXPECT_EQ(t.renderer->Core().renderingUserData.Get(), nullptr);

  // The application's object set on the node reaches the renderer's draw of that node.
  EffectNode *spriteNode = effect->root->GetChild(0);
  ASSERT_NE(spriteNode, nullptr);
  CountedPtr<RenderUserData> tag = MakeCounted<RenderUserData>();
  spriteNode->SetRenderingUserData(tag);
  EXPECT_EQ(tag->GetRefCount(), 2);
  t.Clear();
  t.renderer->BeginDrawPass();
  manager->Draw(everything);
  t.renderer->EndDrawPass();
  EXPECT_EQ(t.renderer->Core().renderingUserData.Get(), tag.Get());
  ExpectPicture(t.Pixels(), {{Corners(Placed(0.3f, -0.25f, 0.5f, 1, 1)), {1, 0, 1, 1}, ALPHA_OPACITY}}, "with user data");
  spriteNode->SetRenderingUserData(nullptr);
  manager.Reset();
}

// ---- Material batches ------------------------------------------------------------------------------------------

// The material of the material tests, compiled by the build's compiler: unlit, one uniform "tint",
// emissive = vertex colour x tint + time.
static CompiledMaterialBinary *CompileTintMaterial() {
  MaterialFile file;
  file.SetLightingMode(MATERIAL_LIGHTING_UNLIT);
  file.SetUniformCount(1);
  file.SetUniformName(0, "tint");
  file.SetMaterialCode(
      "float3 worldPositionOffset = float3(0,0,0);\n"
      "$F3$ emissive = vcolor.xyz * tint.xyz + $TIME$;\n"
      "float opacity = 1.0;\n"
      "float opacityMask = 1.0;\n");
  CountedPtr<HlslCompiler> compiler(new fxtest::BuildCompiler());
  return MaterialCompilerDX11(compiler).Compile(file);
}

// One shader's byte code of a compiled material, copied as the material loader copies it.
static std::vector<uint8_t> ShaderBytes(const void *data, int32_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  return std::vector<uint8_t>(p, p + size);
}

// A node drawn with a material file's shader: the material's texts compiled for shader model 4 by the
// build's compiler and made into the renderer's shader (as the material loader makes them), on an
// effect the node points to. The sprite's pixels are the material code's result: the vertex colour
// times the node's uniform plus the renderer's time; a node whose uniform list does not match the
// material falls back to the plain program (the vertex colour).
TEST(EffectRendererD3D11, MaterialNodesDrawWithTheirMaterialShader) {
  Target t;
  ASSERT_TRUE(t.renderer);
  CompiledMaterialBinary *binary = CompileTintMaterial();
  ASSERT_NE(binary, nullptr);
  auto code = ShaderBytes;
  static const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 2, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  PyrelithRendererDX11::Shader *shader = PyrelithRendererDX11::Shader::FromByteCode(
      t.renderer->GetGraphicsDevice(), code(binary->GetVertexShaderData(0), binary->GetVertexShaderSize(0)),
      code(binary->GetPixelShaderData(0), binary->GetPixelShaderSize(0)), "MaterialStandardRenderer", elements, 6);
  binary->Release();
  ASSERT_NE(shader, nullptr);
  shader->ResizeVertexUniforms(176 + 16);
  shader->ResizePixelUniforms(128 + 16);
  CountedPtr<Material> material(new Material());
  material->uniformCount = 1;
  material->shaders[MATERIAL_SHADER_STANDARD] = shader;
  CountedPtr<LoadedEffect> effect(new LoadedEffect(Setting::Create()));
  effect->materials.push_back(material);

  MaterialRenderData data;
  data.materialIndex = 0;
  data.uniforms.push_back({0.5f, 1.0f, 0.25f, 1.0f});
  BasicRenderParams common;
  common.materialKind = 128;
  common.material = &data;
  common.alphaBlend = ALPHA_OPACITY;
  SpriteNodeParams node;
  node.effect = effect.Get();
  node.renderCommon = &common;
  node.billboardType = 2;
  node.isRightHand = true;
  SpriteInstanceParams sprite;
  sprite.globalMatrix = Placed(0.1f, -0.1f, 0.5f, 1.0f, 0.8f);
  const Float2 corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  for (int k = 0; k < 4; ++k) sprite.cornerPositions[k] = corners[k], sprite.cornerColors[k] = {200, 100, 40, 255};
  t.renderer->SetTime(0.125f);
  using Sprites = SpriteRendererBase<RendererImplemented, Pyrelith::SpriteRenderer, false>;
  auto draw = [&]() {
    t.Clear();
    t.renderer->BeginDrawPass();
    CountedPtr<Sprites> sprites(new Sprites(t.renderer.Get(), LookupOne));
    sprites->BeginDraw(&node, 1, nullptr);
    sprites->DrawInstance(&node, &sprite, nullptr);
    sprites->EndDraw(&node, nullptr);
    t.renderer->EndDrawPass();
    return t.Pixels();
  };
  auto lit = [](float colour, float tint) { return std::min(1.0f, colour / 255.0f * tint + 0.125f); };
  ExpectPicture(draw(), {{Corners(sprite.globalMatrix), {lit(200, 0.5f), lit(100, 1.0f), lit(40, 0.25f), 1}, ALPHA_OPACITY}},
                "material");
  // Two uniforms on the node for a material of one: the plain program draws the vertex colour.
  data.uniforms.push_back({1, 1, 1, 1});
  ExpectPicture(draw(), {{Corners(sprite.globalMatrix), {200 / 255.0f, 100 / 255.0f, 40 / 255.0f, 1}, ALPHA_OPACITY}},
                "fallback");
  effect.Reset();
  material.Reset();
  delete shader;
}

// A model node with a material file: the material's model program places the mesh from the per-model
// arrays and colours it by its code (the mesh colour times the particle's colour, times the node's
// uniform, plus the time); a second particle in the same draw with its own colour.
TEST(EffectRendererD3D11, MaterialModelNodesDrawWithTheMaterialsModelShader) {
  Target t;
  ASSERT_TRUE(t.renderer);
  CompiledMaterialBinary *binary = CompileTintMaterial();
  ASSERT_NE(binary, nullptr);
  auto code = ShaderBytes;
  static const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 1, DXGI_FORMAT_R32G32B32_FLOAT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 2, DXGI_FORMAT_R32G32B32_FLOAT, 0, 36, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 48, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 3, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 56, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  PyrelithRendererDX11::Shader *shader = PyrelithRendererDX11::Shader::FromByteCode(
      t.renderer->GetGraphicsDevice(), code(binary->GetVertexShaderData(1), binary->GetVertexShaderSize(1)),
      code(binary->GetPixelShaderData(1), binary->GetPixelShaderSize(1)), "MaterialStandardModelRenderer", elements, 6);
  binary->Release();
  ASSERT_NE(shader, nullptr);
  // 40 models a draw, no custom data, one uniform.
  shader->ResizeVertexUniforms(112 + 96 * 40 + 16);
  shader->ResizePixelUniforms(128 + 16);
  CountedPtr<Material> material(new Material());
  material->uniformCount = 1;
  material->shaders[MATERIAL_SHADER_MODEL] = shader;
  CountedPtr<LoadedEffect> effect(new LoadedEffect(Setting::Create()));
  effect->materials.push_back(material);
  CountedPtr<Model> mesh = fxpicture::MakeSquareModel();
  fxpicture::PictureModel() = mesh.Get();
  CountedPtr<PyrelithRendererDX11::ModelRenderer> models =
      PyrelithRendererDX11::ModelRenderer::Create(t.renderer, LookupOne, fxpicture::LookupPictureModel);
  ASSERT_TRUE(models);

  MaterialRenderData data;
  data.materialIndex = 0;
  data.uniforms.push_back({0.5f, 1.0f, 0.25f, 1.0f});
  BasicRenderParams common;
  common.materialKind = 128;
  common.material = &data;
  common.alphaBlend = ALPHA_OPACITY;
  ModelNodeParams node;
  node.effect = effect.Get();
  node.renderCommon = &common;
  node.modelIndex = 0;
  node.billboardType = 2;
  node.isRightHand = true;
  const Affine3f a = Placed(-0.45f, 0.3f, 0.5f, 0.6f, 0.6f), b = Placed(0.4f, -0.35f, 0.5f, 0.5f, 0.7f, 0.4f);
  ModelInstanceParams first, second;
  first.globalMatrix = a, first.color = {200, 100, 40, 255};
  second.globalMatrix = b, second.color = {60, 250, 180, 255};
  t.renderer->SetTime(0.125f);
  t.Clear();
  t.renderer->ResetDrawCallCount();
  t.renderer->BeginDrawPass();
  models->BeginDraw(&node, 2, nullptr);
  models->DrawInstance(&node, &first, nullptr);
  models->DrawInstance(&node, &second, nullptr);
  models->EndDraw(&node, nullptr);
  t.renderer->EndDrawPass();
  EXPECT_EQ(t.renderer->GetDrawCallCount(), 1);
  // The node's instances as collected, in drawing order with their own colours.
  ASSERT_EQ(models->GetCollectedCount(), 2);
  const auto rgba = [](const Rgba8 &c) { return std::vector<int>{c.r, c.g, c.b, c.a}; };
  EXPECT_EQ(rgba(models->GetCollectedColor(0)), rgba(first.color));
  EXPECT_EQ(rgba(models->GetCollectedColor(1)), rgba(second.color));
  auto lit = [](float colour, float tint) { return std::min(1.0f, colour / 255.0f * tint + 0.125f); };
  ExpectPicture(t.Pixels(),
                {{Corners(a), {lit(200, 0.5f), lit(100, 1.0f), lit(40, 0.25f), 1}, ALPHA_OPACITY},
                 {Corners(b), {lit(60, 0.5f), lit(250, 1.0f), lit(180, 0.25f), 1}, ALPHA_OPACITY}},
                "material models");
  models.Reset();
  fxpicture::PictureModel() = nullptr;
  effect.Reset();
  material.Reset();
  delete shader;
}

// ---- Shared settings ------------------------------------------------------------------------------------------

// Programs the host gives through the shared settings draw instead of the unlit standard shader and
// of the plain-texture model shader, with the settings' blend, while the settings are set; without
// them the nodes draw with their own programs and blend again. The override's vertex program moves
// the vertices by the camera's offset only (models are drawn in their mesh's own coordinates).
TEST(EffectRendererD3D11, SharedSettingsProgramsReplaceThePlainShaders) {
  Target t;
  ASSERT_TRUE(t.renderer);
  auto *device = static_cast<PyrelithRendererDX11::Backend::GraphicsDevice *>(t.renderer->GetBackendDevice().Get());
  device->SetShaderCompiler(CountedPtr<HlslCompiler>(new fxtest::BuildCompiler()));
  const Backend::ShaderCodeView vs{"float4 main(float3 pos : POSITION0) : SV_POSITION {\n"
                                   "  return float4(pos.x + 0.125, pos.y - 0.0625, pos.z, 1.0);\n"
                                   "}\n",
                                   0};
  const Backend::ShaderCodeView ps{"float4 main(float4 pos : SV_POSITION) : SV_TARGET { return float4(0, 1, 0, 1); }\n", 0};
  auto settings = std::make_shared<SharedSettings>();
  settings->standardShader = device->MakeShaderFromText(&vs, 1, &ps, 1, nullptr);
  settings->modelShader = settings->standardShader;
  settings->blendType = ALPHA_OPACITY;
  ASSERT_TRUE(settings->standardShader);

  Common common;
  Node node;
  node.renderCommon = &common;
  const Affine3f a = Placed(-0.3f, 0.25f, 0.5f, 0.6f, 0.5f);
  t.renderer->SetSharedSettings(settings);
  t.Clear();
  t.renderer->BeginDrawPass();
  DrawNode(*t.renderer, node, {Sprite(a, {255, 0, 0, 128})});
  t.renderer->EndDrawPass();
  ExpectPicture(t.Pixels(), {{Corners(a), {0, 1, 0, 1}, ALPHA_OPACITY}}, "sprite through the shared programs");

  CountedPtr<Model> mesh = fxpicture::MakeSquareModel();
  fxpicture::PictureModel() = mesh.Get();
  CountedPtr<PyrelithRendererDX11::ModelRenderer> models =
      PyrelithRendererDX11::ModelRenderer::Create(t.renderer, LookupOne, fxpicture::LookupPictureModel);
  ASSERT_TRUE(models);
  BasicRenderParams modelCommon;
  ModelNodeParams model;
  model.renderCommon = &modelCommon;
  model.modelIndex = 0;
  model.billboardType = 2;
  model.isRightHand = true;
  ModelInstanceParams instance;
  instance.globalMatrix = Placed(0.5f, -0.5f, 0.5f, 0.3f, 0.3f);
  instance.color = {255, 0, 0, 255};
  auto drawModel = [&] {
    t.Clear();
    t.renderer->BeginDrawPass();
    models->BeginDraw(&model, 1, nullptr);
    models->DrawInstance(&model, &instance, nullptr);
    models->EndDraw(&model, nullptr);
    t.renderer->EndDrawPass();
  };
  drawModel();
  ExpectPicture(t.Pixels(), {{Corners(Placed(0, 0, 0, 1, 1)), {0, 1, 0, 1}, ALPHA_OPACITY}}, "model through the shared programs");

  // Settings gone: the nodes' own programs and blends.
  t.renderer->SetSharedSettings(nullptr);
  t.Clear();
  t.renderer->BeginDrawPass();
  DrawNode(*t.renderer, node, {Sprite(a, {255, 0, 0, 128})});
  t.renderer->EndDrawPass();
  ExpectPicture(t.Pixels(), {{Corners(a), {1, 0, 0, 128 / 255.0f}, ALPHA_BLEND}}, "sprite with its own programs");
  drawModel();
  ExpectPicture(t.Pixels(), {{Corners(instance.globalMatrix), {1, 0, 0, 1}, ALPHA_BLEND}}, "model with its own programs");
  models.Reset();
  fxpicture::PictureModel() = nullptr;
}

// The renderer's shared settings read back as set: the camera vectors (the front direction made a
// unit vector), both UV origins, and a depth texture with its parameters, which then replace the ones
// worked out from the projection. After SyncVertexRingOffset the next ring lock starts the vertex
// buffer over at offset 0.
TEST(EffectRendererD3D11, BaseSettersReadBackAndTheRingStartsOverAfterASync) {
  Target t;
  ASSERT_TRUE(t.renderer);
  RendererImplemented &r = *t.renderer;
  r.SetCameraVectors(Float3(0, 3, 4), Float3(1, 2, 3));
  EXPECT_FLOAT_EQ(r.GetCameraFrontDirection().x, 0.0f);
  EXPECT_FLOAT_EQ(r.GetCameraFrontDirection().y, 0.6f);
  EXPECT_FLOAT_EQ(r.GetCameraFrontDirection().z, 0.8f);
  EXPECT_EQ(r.GetCameraPosition().x, 1.0f);
  EXPECT_EQ(r.GetCameraPosition().y, 2.0f);
  EXPECT_EQ(r.GetCameraPosition().z, 3.0f);
  EXPECT_EQ(r.GetUVOrigin(), 0);
  EXPECT_EQ(r.GetBackgroundUVOrigin(), 0);
  r.SetUVOrigin(1);
  EXPECT_EQ(r.GetUVOrigin(), 1);
  EXPECT_EQ(r.GetBackgroundUVOrigin(), 0);
  r.SetBackgroundUVOrigin(1);
  EXPECT_EQ(r.GetBackgroundUVOrigin(), 1);
  CountedPtr<Backend::Texture> depth(new Backend::Texture());
  DepthParameters given;
  given.depthScale = 2, given.depthOffset = 0.25f, given.projection22 = 7, given.projection33 = -1;
  r.SetDepth(depth, given);
  CountedPtr<Backend::Texture> gotTexture;
  DepthParameters got;
  r.GetDepth(gotTexture, got);
  EXPECT_EQ(gotTexture.Get(), depth.Get());
  EXPECT_EQ(got.depthScale, 2.0f);
  EXPECT_EQ(got.depthOffset, 0.25f);
  EXPECT_EQ(got.projection22, 7.0f);
  EXPECT_EQ(got.projection33, -1.0f);
  r.SetDepth(nullptr, DepthParameters());
  r.GetDepth(gotTexture, got);
  EXPECT_FALSE(gotTexture);
  EXPECT_EQ(got.depthScale, 0.0f);  // from the projection again

  PyrelithRendererDX11::VertexBuffer *vertices = r.GetVertexBuffer();
  ASSERT_NE(vertices, nullptr);
  // 64 bytes keep the next range on the 16-byte alignment, right after the first.
  vertices->ringOffset = 0;
  int32_t offset = -1;
  uint8_t *data = nullptr;
  ASSERT_TRUE(vertices->LockRing(64, offset, data, 16));
  vertices->Unlock();
  EXPECT_EQ(offset, 0);
  ASSERT_TRUE(vertices->LockRing(64, offset, data, 16));
  vertices->Unlock();
  EXPECT_EQ(offset, 64);
  EXPECT_EQ(vertices->ringOffset, 128);
  r.SyncVertexRingOffset();
  EXPECT_EQ(vertices->ringOffset, vertices->GetMaxSize());
  ASSERT_TRUE(vertices->LockRing(64, offset, data, 16));
  vertices->Unlock();
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(vertices->ringOffset, 64);
}

// 16-bit quad indices reach vertex 65535: capacities past 16384 quads are capped, not wrapped.
TEST(EffectRendererD3D11, SquareCapacitiesPastSixteenBitIndicesAreCapped) {
  for (const int32_t asked : {16384, 16385, 40000}) {
    Target t(asked);
    ASSERT_TRUE(t.renderer) << asked;
    EXPECT_EQ(t.renderer->GetSquareMaxCount(), 16384) << asked;
  }
}

// Batches of differing state wait in the standard renderer's queue, undrawn, until the pass ends,
// which draws each and empties the queue.
TEST(EffectRendererD3D11, BatchesWaitInTheQueueUntilThePassEnds) {
  Target t;
  ASSERT_TRUE(t.renderer);
  Common opaque, added;
  opaque.alphaBlend = ALPHA_OPACITY;
  added.alphaBlend = ALPHA_ADD;
  Node first, second;
  first.renderCommon = &opaque;
  second.renderCommon = &added;
  auto *standard = t.renderer->GetStandardRenderer();
  t.Clear();
  t.renderer->ResetDrawCallCount();
  t.renderer->BeginDrawPass();
  EXPECT_EQ(standard->QueuedBatchCount(), 0u);
  DrawNode(*t.renderer, first, {Sprite(Placed(-0.5f, 0, 0.5f, 0.4f, 0.4f), {255, 0, 0, 255})});
  EXPECT_EQ(standard->QueuedBatchCount(), 1u);
  DrawNode(*t.renderer, second, {Sprite(Placed(0.5f, 0, 0.5f, 0.4f, 0.4f), {0, 255, 0, 255})});
  EXPECT_EQ(standard->QueuedBatchCount(), 2u);
  EXPECT_EQ(t.renderer->GetDrawCallCount(), 0);
  t.renderer->EndDrawPass();
  EXPECT_EQ(standard->QueuedBatchCount(), 0u);
  EXPECT_EQ(t.renderer->GetDrawCallCount(), 2);
}

// ---- Without a device ------------------------------------------------------------------------------------------

class RingOnly final : public VertexBufferBase {
 public:
  explicit RingOnly(int32_t size) : VertexBufferBase(size, true), memory(size_t(size)) {}
  void Lock() override {
    resource = memory.data(), ringOffset = maxSize, isLocked = true, size = 0;
  }
  bool LockRing(int32_t bytes, int32_t &offset, uint8_t *&data, int32_t alignment) override {
    if (bytes > maxSize) return false;
    discarded = PlaceRing(bytes, alignment, offset);
    data = resource = memory.data();
    return true;
  }
  void Unlock() override { resource = nullptr, isLocked = false; }
  std::vector<uint8_t> memory;
  bool discarded = false;
};

// An index buffer answers the count it was made for; appended indices follow each other by the
// stride from the start of the locked memory.
TEST(EffectRendererBase, IndexBuffersAnswerTheirCapacityAndAppendInOrder) {
  struct Memory final : IndexBufferBase {
    explicit Memory(int32_t count) : IndexBufferBase(count), bytes(size_t(count) * 4) {}
    void Lock() override { resource = bytes.data(), indexCount = 0, isLocked = true; }
    void Unlock() override { resource = nullptr, isLocked = false; }
    std::vector<uint8_t> bytes;
  };
  for (int32_t stride : {2, 4}) {
    SCOPED_TRACE(stride);
    Memory indices(600);
    indices.stride = stride;
    EXPECT_EQ(indices.GetMaxCount(), 600);
    indices.Lock();
    EXPECT_EQ(indices.AppendIndices(6), indices.bytes.data());
    EXPECT_EQ(indices.AppendIndices(3), indices.bytes.data() + 6 * stride);
    EXPECT_EQ(indices.indexCount, 9);
    indices.Unlock();
  }
  // A device buffer made for a count holds that many indices of its stride.
  Target t;
  ASSERT_TRUE(t.renderer);
  for (int32_t count : {6, 600, 24000}) {
    SCOPED_TRACE(count);
    PyrelithRendererDX11::IndexBuffer *made = PyrelithRendererDX11::IndexBuffer::Create(t.renderer.Get(), count);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetMaxCount(), count);
    D3D11_BUFFER_DESC desc = {};
    made->GetBuffer()->GetDesc(&desc);
    EXPECT_EQ(desc.ByteWidth, UINT(count) * UINT(made->stride));
    EXPECT_EQ(desc.BindFlags & D3D11_BIND_INDEX_BUFFER, UINT(D3D11_BIND_INDEX_BUFFER));
    delete made;
  }
}

TEST(EffectRendererBase, RingPlacementAlignsAndWraps) {
  RingOnly ring(1000);
  int32_t offset = -1;
  uint8_t *data = nullptr;
  const struct {
    int32_t start, size, alignment;
    bool ok;
    int32_t offset, after;
    bool discard;
  } cases[] = {
      {0, 100, 24, true, 0, 100, false},   {100, 100, 24, true, 120, 220, false}, {950, 40, 24, true, 960, 1000, false},
      {950, 48, 24, true, 0, 48, true},    {500, 1001, 4, false, -1, 500, false}, {950, 60, 1, true, 0, 60, true},
  };
  for (const auto &c : cases) {
    ring.ringOffset = c.start;
    offset = -1;
    EXPECT_EQ(ring.LockRing(c.size, offset, data, c.alignment), c.ok) << c.start << " " << c.size;
    if (c.ok) {
      EXPECT_EQ(offset, c.offset) << c.start << " " << c.size;
      EXPECT_EQ(ring.discarded, c.discard) << c.start << " " << c.size;
    }
    EXPECT_EQ(ring.ringOffset, c.after) << c.start << " " << c.size;
  }
  ring.ringOffset = 990;
  EXPECT_FALSE(ring.TryLockRing(20, offset, data, 1));
  EXPECT_EQ(ring.ringOffset, 990);
  ring.Lock();
  EXPECT_EQ(ring.TakeBytes(1000), ring.memory.data());
  EXPECT_EQ(ring.TakeBytes(1), nullptr);
  ring.Unlock();
  EXPECT_TRUE(ring.LockRing(1, offset, data, 16));
  EXPECT_EQ(offset, 0);
}

TEST(EffectRendererBase, BatchStatesBreakOnEveryDrawnDifference) {
  const RenderBatchState base;
  std::vector<std::pair<const char *, RenderBatchState>> differing;
  auto add = [&](const char *what, auto edit) {
    RenderBatchState s;
    edit(s);
    differing.emplace_back(what, s);
  };
  add("shader kind", [](RenderBatchState &s) { s.collector.shaderKind = 3; });
  add("texture count", [](RenderBatchState &s) { s.collector.textureCount = 1; });
  add("blend", [](RenderBatchState &s) { s.alphaBlend = ALPHA_ADD; });
  add("local time", [](RenderBatchState &s) { s.localTime = 0.5f; });
  add("handle user data", [](RenderBatchState &s) { s.handleUserData = &s; });
  add("material uniform", [](RenderBatchState &s) { s.materialUniformCount = 1, s.materialUniforms[0][2] = 1; });
  add("edge colour", [](RenderBatchState &s) { s.edgeColor[3] = 9; });
  add("soft particles", [](RenderBatchState &s) { s.softParticleNear = 2; });
  add("NaN", [](RenderBatchState &s) { s.emissiveScaling = std::nanf(""); });
  for (const auto &[what, s] : differing) EXPECT_TRUE(base != s) << what;
  RenderBatchState same;
  same.customData2Count = 3;  // not compared
  same.collector.depthRequired = true;
  same.emissiveScaling = -1.0f;
  same.emissiveScaling = 1.0f;
  EXPECT_FALSE(base != same);
  RenderBatchState zero, negativeZero;
  zero.edgeThreshold = 0.0f;
  negativeZero.edgeThreshold = -0.0f;
  EXPECT_FALSE(zero != negativeZero);
}

TEST(EffectRendererBase, RenderStatePushAndPopRestoreThePendingBlock) {
  struct Counting final : RenderStateBase {
    void Update(bool) override { activeState = pendingState; }
    const RenderStateBlock &Active() const { return activeState; }
  } state;
  state.Pending().alphaBlend = ALPHA_MUL;
  RenderStateBlock &edit = state.Push();
  edit.alphaBlend = ALPHA_ADD;
  edit.textureWrapTypes[3] = WRAP_REPEAT;
  state.Update(false);
  EXPECT_EQ(state.Active().alphaBlend, ALPHA_ADD);
  state.Pop();
  EXPECT_EQ(state.Pending().alphaBlend, ALPHA_MUL);
  EXPECT_EQ(state.Pending().textureWrapTypes[3], WRAP_CLAMP);
  RenderStateBlock defaults;
  EXPECT_FALSE(defaults.depthTest);
  EXPECT_EQ(defaults.cullingType, CULLING_DOUBLE);
  EXPECT_EQ(defaults.textureFilterTypes[7], FILTER_NEAREST);
}

TEST(EffectRendererBase, PackedDirectionsAndCameraVectors) {
  const struct {
    Float3 v;
    uint8_t bytes[4];
  } cases[] = {{{0, 0, 1}, {128, 128, 255, 255}}, {{0, 0, -1}, {128, 128, 0, 255}}, {{1, -1, 0}, {255, 0, 128, 255}}};
  for (const auto &c : cases) {
    uint8_t out[4];
    PackDirection(c.v, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.bytes, c.bytes + 4));
  }
  RendererCore core;
  core.ApplyCameraVectors(Float3(0, 0, 2), Float3(1, 2, 3));
  EXPECT_EQ(core.cameraFrontDirection.z, 1.0f);
  core.ApplyCameraVectors(Float3(0.00005f, 0, 0), Float3(1, 2, 3));
  EXPECT_EQ(core.cameraFrontDirection.z, 1.0f);
  EXPECT_EQ(core.cameraFrontDirection.x, 0.0f);
  EXPECT_EQ(core.cameraPosition.y, 2.0f);
  // Without a depth texture the depth parameters come from the projection.
  core.projectionMatrix.m[2][2] = 3, core.projectionMatrix.m[3][2] = 4;
  CountedPtr<Backend::Texture> depth;
  DepthParameters d;
  core.GetDepth(depth, d);
  EXPECT_EQ(d.depthScale, 0.0f);
  EXPECT_EQ(d.depthOffset, 1.0f);
  EXPECT_EQ(d.projection22, 3.0f);
  EXPECT_EQ(d.projection32, 4.0f);
  core.reversedDepth = true;
  core.GetDepth(depth, d);
  EXPECT_EQ(d.depthOffset, 0.0f);
}

}  // namespace
