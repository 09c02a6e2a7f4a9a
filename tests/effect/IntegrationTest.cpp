// The integration layer on the graphics library's real window and Direct3D 11 device, in a child
// process (start-up and shut-down own the process): start-up, the 2D setting, files through the game's
// callbacks with asynchronous loading on, an effect whose resources follow a device re-creation, and
// shut-down leaving no heap block, no library block and no reference on either Direct3D device. On a
// Direct3D 9 device the start makes Direct3D 9 renderers, whose node renderers draw before and after
// the library makes its device again.

#include <gtest/gtest.h>

#include <d3d11.h>
#include <d3d9.h>

#include "ChildProcess.h"
#include "EffectTestSupport.h"
#include "PyDX11GraphicsDevice.h"
#include "PyDX11Renderer.h"
#include "PyDX9GraphicsDevice.h"
#include "PyDX9Renderer.h"
#include "PyNodeRenderer.h"
#include "PyrelithIntegration.h"
#include "QnGraphicsD3D11Wrapper.h"
#include "QnGraphicsWin.h"
#include "QnMemory.h"
#include "Quenra.h"

using namespace Pyrelith;

namespace {

int OpenCallback(const char *path) { return path != nullptr ? OpenFileForRead(path, 0) : 0; }
int64_t SizeCallback(const char *path) { return path != nullptr ? GetFileSizeByPath(path) : -1; }

// The renderers are Direct3D 11 ones on a Direct3D 11 device.
PyrelithRendererDX11::RendererImplemented *DX11(const CountedPtr<PyrelithRenderer::Renderer> &renderer) {
  return static_cast<PyrelithRendererDX11::RendererImplemented *>(renderer.Get());
}

ULONG RefCount(IUnknown *object) {
  object->AddRef();
  return object->Release();
}

TEST(EffectIntegration, StartsFollowsADeviceRebuildAndEndsClean) {
  EXPECT_TRUE(childprocess::Passed(childprocess::Run("DISABLED_EffectIntegrationChild.*", "effect_integration")));
}

TEST(DISABLED_EffectIntegrationChild, Run) {
  // Before the library starts there is no device: nothing is made.
  EXPECT_EQ(InitEffectLibrary(8000, OpenCallback, SizeCallback), -1);
  EXPECT_FALSE(GetEffectManager2D());
  SetEffect2DSetting(1600, 900);
  EndEffectLibrary();

  ASSERT_EQ(fxtest::StartLibrary("UqEffectIntegration", 3), 0);
  ID3D11Device *device0 = static_cast<ID3D11Device *>(GetActiveD3D11Device());
  ASSERT_NE(device0, nullptr);
  const ULONG base0 = RefCount(device0);

  // A cycle without files leaves the heaps and the device as it found them.
  const long long heap = fxtest::LiveAllocations();
  const int blocks = Memory_GetAllocCount();
  ASSERT_EQ(InitEffectLibrary(8000, OpenCallback, SizeCallback), 0);
  RegisterEffectDeviceCallbacks();
  SetEffect2DSetting(1600, 900);
  EXPECT_GT(RefCount(device0), base0);
  EndEffectLibrary();
  EXPECT_EQ(fxtest::LiveAllocations(), heap);
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
  EXPECT_EQ(RefCount(device0), base0);

  // Both renderers hold as many quads as the start was given instances. Until SetEffect2DSetting the 2D
  // renderer keeps the matrices of its creation (all zero), also after an earlier start that set them.
  ASSERT_EQ(InitEffectLibrary(1500, OpenCallback, SizeCallback), 0);
  ASSERT_TRUE(GetEffectRenderer2D() && GetEffectRenderer3D());
  EXPECT_EQ(GetEffectRenderer2D()->GetSquareMaxCount(), 1500);
  EXPECT_EQ(GetEffectRenderer3D()->GetSquareMaxCount(), 1500);
  for (const Float4x4 &m : {GetEffectRenderer2D()->GetProjectionMatrix(), GetEffectRenderer2D()->GetCameraMatrix()}) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i / 4][i % 4], 0.0f) << i;
  }
  EXPECT_EQ(GetEffectManager3D()->GetFreeInstanceCapacity(), 1504);  // whole blocks of 16
  EndEffectLibrary();

  ASSERT_EQ(InitEffectLibrary(8000, OpenCallback, SizeCallback), 0);
  RegisterEffectDeviceCallbacks();
  SetEffect2DSetting(1600, 900);
  ASSERT_TRUE(GetEffectManager2D());
  ASSERT_TRUE(GetEffectManager3D());
  EXPECT_EQ(GetEffectSetting()->GetCoordinateSystem(), COORDINATE_LEFT_HANDED);
  EXPECT_EQ(GetEffectManager2D()->GetSetting().Get(), GetEffectSetting().Get());
  EXPECT_EQ(GetEffectManager3D()->GetSetting().Get(), GetEffectSetting().Get());
  EXPECT_EQ(GetEffectManager2D()->GetFreeInstanceCapacity(), 8000);
  Float4x4 projection, camera;
  GetEffect2DMatrices(&projection, &camera);
  EXPECT_FLOAT_EQ(projection.m[0][0], 0.00125f);
  EXPECT_FLOAT_EQ(projection.m[1][1], 0.0022222223f);
  EXPECT_FLOAT_EQ(projection.m[2][2], 0.0025062656f);
  EXPECT_FLOAT_EQ(projection.m[3][2], -0.0025062656f);
  // World (800, -450, 0) lands in the middle of the screen, (0, 0, 0) in its top-left corner.
  auto project = [&](float x, float y, float z, int c) {
    float v[4];
    for (int j = 0; j < 4; ++j) v[j] = x * camera.m[0][j] + y * camera.m[1][j] + z * camera.m[2][j] + camera.m[3][j];
    float r = 0;
    for (int k = 0; k < 4; ++k) r += v[k] * projection.m[k][c];
    return r;
  };
  EXPECT_NEAR(project(800, -450, 0, 0), 0, 2e-3);
  EXPECT_NEAR(project(800, -450, 0, 1), 0, 2e-3);
  EXPECT_NEAR(project(0, 0, 0, 0), -1, 2e-3);
  EXPECT_NEAR(project(0, 0, 0, 1), 1, 2e-3);
  const LayerParameter &layer = GetEffectManager2D()->GetLayerParameter(0);
  EXPECT_NEAR(layer.viewerPosition.x, 800, 0.5);
  EXPECT_NEAR(layer.viewerPosition.y, -450, 0.5);
  EXPECT_NEAR(layer.viewerPosition.z, -200, 0.5);
  EXPECT_EQ(GetEffectManager3D()->GetLayerParameter(0).viewerPosition.x, 0.0f);

  auto *graphics = static_cast<PyrelithRendererDX11::Backend::GraphicsDevice *>(GetEffectGraphicsDevice().Get());
  ASSERT_NE(graphics, nullptr);
  EXPECT_EQ(graphics->GetBackendName(), "DirectX11");
  EXPECT_EQ(graphics->GetDevice(), device0);
  // Two renderers of 8000 quads on the same device, each with a graphics device of its own, the 2D one
  // with the 2D matrices, and the texture loader on the Setting.
  ASSERT_TRUE(GetEffectRenderer2D() && GetEffectRenderer3D());
  EXPECT_EQ(GetEffectRenderer2D()->GetSquareMaxCount(), 8000);
  EXPECT_EQ(DX11(GetEffectRenderer3D())->GetDevice(), device0);
  EXPECT_EQ(DX11(GetEffectRenderer2D())->GetDevice(), device0);
  CountedPtr<Backend::GraphicsDevice> own2D = GetEffectRenderer2D()->GetBackendDevice();
  CountedPtr<Backend::GraphicsDevice> own3D = GetEffectRenderer3D()->GetBackendDevice();
  ASSERT_TRUE(own2D && own3D);
  EXPECT_NE(own2D.Get(), own3D.Get());
  EXPECT_NE(own2D.Get(), GetEffectGraphicsDevice().Get());
  EXPECT_NE(own3D.Get(), GetEffectGraphicsDevice().Get());
  EXPECT_EQ(GetEffectRenderer2D()->GetProjectionMatrix().m[0][0], projection.m[0][0]);
  EXPECT_EQ(GetEffectRenderer2D()->GetCameraMatrix().m[3][2], camera.m[3][2]);
  EXPECT_TRUE(GetEffectSetting()->GetTextureLoader());
  EXPECT_TRUE(GetEffectSetting()->GetModelLoader());
  // Both managers draw every node kind through their renderer.
  auto handedOver = [](Manager &m) {
    return m.GetSpriteRenderer() && m.GetRibbonRenderer() && m.GetRingRenderer() && m.GetTrackRenderer() &&
           m.GetModelRenderer();
  };
  EXPECT_TRUE(handedOver(*GetEffectManager2D()));
  EXPECT_TRUE(handedOver(*GetEffectManager3D()));

  // Files come whole through the game's callbacks, also while asynchronous loading is on.
  std::vector<uint8_t> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);
  fxtest::WriteFixture("fx/data.bin", bytes);
  EnableASyncLoad(1);
  CountedPtr<FileReader> reader = GetEffectFileInterface()->OpenRead(u"fx/data.bin");
  EXPECT_EQ(IsASyncLoadEnabled(), 1);
  EnableASyncLoad(0);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->GetLength(), bytes.size());
  std::vector<uint8_t> read(bytes.size());
  EXPECT_EQ(reader->Read(read.data(), read.size() + 10), bytes.size());
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(reader->Read(read.data(), 1), 0u);
  reader->Seek(-5);
  EXPECT_EQ(reader->GetPosition(), 0);
  reader->Seek(int32_t(bytes.size()) + 10);
  EXPECT_EQ(reader->GetPosition(), int32_t(bytes.size()));
  reader.Reset();
  EXPECT_FALSE(GetEffectFileInterface()->OpenRead(u"fx/missing.bin"));
  EXPECT_FALSE(GetEffectFileInterface()->OpenRead(u"fx/\u0101.bin"));  // no code page 932 form
  EXPECT_FALSE(GetEffectFileInterface()->OpenWrite(u"fx/out.bin"));

  // An effect read through the Setting, its curve beside it, registered for device changes.
  uqfx::CurveFile curve;
  curve.points = {{0, 0, 0, 1}, {0, 0, 3, 1}};
  fxtest::WriteFixture("fx/path.crv", uqfx::WriteCurve(curve));
  uqfx::Effect written;
  written.curves = {u"path.crv"};
  fxtest::WriteFixture("fx/effect.efk", uqfx::WriteEffect(written));
  {
    CountedPtr<LoadedEffect> effect = LoadedEffect::Create(GetEffectSetting(), u"fx/effect.efk");
    ASSERT_TRUE(effect);
    ASSERT_TRUE(effect->GetCurve(0));
    EXPECT_FLOAT_EQ(effect->GetCurve(0)->length, 3.0f);
    RegisterEffectForDevice(1, effect);
  }
  const float vertices[16] = {1, 2, 3, 4};
  CountedPtr<Backend::VertexBuffer> buffer = graphics->MakeVertexBuffer(64, vertices, true);
  ASSERT_TRUE(buffer);

  // The library makes a new device: the effect objects move to it and the old one is destroyed. The
  // renderers made again keep the 2D matrices and a graphics device each; the material loader made on
  // the 2D renderer's device stays with it.
  CountedPtr<MaterialLoader> materials = GetEffectSetting()->GetMaterialLoader();
  ASSERT_TRUE(materials);
  device0->AddRef();
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  ID3D11Device *device1 = static_cast<ID3D11Device *>(GetActiveD3D11Device());
  ASSERT_NE(device1, nullptr);
  ASSERT_NE(device1, device0);
  EXPECT_EQ(graphics->GetDevice(), device1);
  ASSERT_TRUE(GetEffectRenderer2D());
  EXPECT_EQ(DX11(GetEffectRenderer2D())->GetDevice(), device1);
  EXPECT_EQ(DX11(GetEffectRenderer3D())->GetDevice(), device1);
  EXPECT_EQ(GetEffectRenderer2D()->GetBackendDevice().Get(), own2D.Get());
  EXPECT_EQ(GetEffectRenderer3D()->GetBackendDevice().Get(), own3D.Get());
  EXPECT_EQ(GetEffectSetting()->GetMaterialLoader().Get(), materials.Get());
  EXPECT_EQ(GetEffectRenderer2D()->GetProjectionMatrix().m[0][0], projection.m[0][0]);
  EXPECT_EQ(GetEffectRenderer2D()->GetCameraMatrix().m[3][2], camera.m[3][2]);
  // Node renderers on the new renderers (the old device's count below shows the old ones went).
  EXPECT_TRUE(handedOver(*GetEffectManager2D()));
  EXPECT_TRUE(handedOver(*GetEffectManager3D()));
  EXPECT_EQ(device0->Release(), 0u);
  EXPECT_NE(static_cast<PyrelithRendererDX11::Backend::VertexBuffer *>(buffer.Get())->GetBuffer(), nullptr);
  buffer.Reset();
  UnregisterEffectForDevice(1);
  materials.Reset();
  own2D.Reset();
  own3D.Reset();
  EndEffectLibrary();
  const ULONG base1 = RefCount(device1);
  ASSERT_EQ(InitEffectLibrary(100, OpenCallback, SizeCallback), 0);
  EndEffectLibrary();
  EXPECT_EQ(RefCount(device1), base1);
  EndEffectLibrary();  // again: harmless
  EXPECT_EQ(Quenra_Terminate(), 0);
  for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; ++kind) EXPECT_EQ(g_DirectXAPI.ObjectCount[kind], 0) << kind;
}

// A sprite of one colour over the middle of a target texture, drawn by the manager's sprite renderer
// through its renderer; the target's middle pixel as RGB, or -1 when it could not be read.
int32_t DrawSpriteOnDirect3D9(Manager &manager, PyrelithRenderer::Renderer &renderer, IDirect3DDevice9 *device) {
  constexpr UINT side = 32;
  IDirect3DTexture9 *target = nullptr;
  IDirect3DSurface9 *surface = nullptr, *copy = nullptr, *back = nullptr;
  if (FAILED(device->CreateTexture(side, side, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr))) return -1;
  target->GetSurfaceLevel(0, &surface);
  device->GetRenderTarget(0, &back);
  device->SetRenderTarget(0, surface);
  const D3DVIEWPORT9 viewport = {0, 0, side, side, 0, 1};
  device->SetViewport(&viewport);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 255), 1, 0);
  const HRESULT scene = device->BeginScene();
  renderer.SetProjectionMatrix(Float4x4());
  renderer.SetCameraMatrix(Float4x4());
  BasicRenderParams common;
  common.alphaBlend = 0;
  SpriteNodeParams node;
  node.renderCommon = &common;
  node.billboardType = 2;
  node.isRightHand = true;
  SpriteInstanceParams sprite;
  sprite.globalMatrix = Affine3f::Identity;
  sprite.globalMatrix.Z.w = 0.5f;
  const Float2 corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  for (int k = 0; k < 4; ++k) sprite.cornerPositions[k] = corners[k], sprite.cornerColors[k] = {250, 120, 30, 255};
  CountedPtr<SpriteRenderer> sprites = manager.GetSpriteRenderer();
  renderer.BeginDrawPass();
  sprites->BeginDraw(&node, 1, nullptr);
  sprites->DrawInstance(&node, &sprite, nullptr);
  sprites->EndDraw(&node, nullptr);
  renderer.EndDrawPass();
  if (SUCCEEDED(scene)) device->EndScene();
  int32_t rgb = -1;
  D3DLOCKED_RECT locked = {};
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(side, side, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(surface, copy)) && SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    const uint8_t *p = static_cast<const uint8_t *>(locked.pBits) + size_t(side / 2) * size_t(locked.Pitch) + size_t(side / 2) * 4;
    rgb = int32_t(p[2]) << 16 | int32_t(p[1]) << 8 | p[0];
    copy->UnlockRect();
  }
  device->SetRenderTarget(0, back);
  for (IUnknown *object : {static_cast<IUnknown *>(copy), static_cast<IUnknown *>(back), static_cast<IUnknown *>(surface),
                           static_cast<IUnknown *>(target)}) {
    if (object != nullptr) object->Release();
  }
  return rgb;
}

TEST(EffectIntegration, StartsOnDirect3D9AndDrawsAfterTheDeviceIsMadeAgain) {
  EXPECT_TRUE(childprocess::Passed(childprocess::Run("DISABLED_EffectIntegrationD3D9Child.*", "effect_integration9")));
}

TEST(DISABLED_EffectIntegrationD3D9Child, Run) {
  ASSERT_EQ(fxtest::StartLibrary("UqEffectIntegration9", 1), 0);  // Direct3D 9
  auto *device0 = static_cast<IDirect3DDevice9 *>(GetActiveD3D9Device());
  ASSERT_NE(device0, nullptr);
  const long long heap = fxtest::LiveAllocations();
  const int blocks = Memory_GetAllocCount();

  ASSERT_EQ(InitEffectLibrary(8000, OpenCallback, SizeCallback), 0);
  RegisterEffectDeviceCallbacks();
  SetEffect2DSetting(1600, 900);
  ASSERT_TRUE(GetEffectGraphicsDevice());
  auto *graphics = dynamic_cast<PyrelithRendererDX9::Backend::GraphicsDevice *>(GetEffectGraphicsDevice().Get());
  ASSERT_NE(graphics, nullptr);
  EXPECT_EQ(graphics->GetDevice(), device0);
  ASSERT_TRUE(GetEffectRenderer2D() && GetEffectRenderer3D());
  // Both renderers draw on the one graphics device with 8000 quads; the 2D one has the 2D matrices.
  for (const auto &renderer : {GetEffectRenderer2D(), GetEffectRenderer3D()}) {
    EXPECT_NE(dynamic_cast<PyrelithRendererDX9::RendererImplemented *>(renderer.Get()), nullptr);
    EXPECT_EQ(renderer->GetBackendDevice().Get(), GetEffectGraphicsDevice().Get());
    EXPECT_EQ(renderer->GetSquareMaxCount(), 8000);
  }
  Float4x4 projection, camera;
  GetEffect2DMatrices(&projection, &camera);
  EXPECT_EQ(GetEffectRenderer2D()->GetProjectionMatrix().m[0][0], projection.m[0][0]);
  EXPECT_TRUE(GetEffectSetting()->GetTextureLoader());
  EXPECT_TRUE(GetEffectSetting()->GetModelLoader());
  EXPECT_TRUE(GetEffectSetting()->GetMaterialLoader());
  auto handedOver = [](Manager &m) {
    return m.GetSpriteRenderer() && m.GetRibbonRenderer() && m.GetRingRenderer() && m.GetTrackRenderer() &&
           m.GetModelRenderer();
  };
  EXPECT_TRUE(handedOver(*GetEffectManager2D()));
  EXPECT_TRUE(handedOver(*GetEffectManager3D()));
  // Opaque (250, 120, 30) over the blue clear: the node renderer draws through the Direct3D 9 renderer.
  constexpr int32_t kSprite = 250 << 16 | 120 << 8 | 30;
  EXPECT_EQ(DrawSpriteOnDirect3D9(*GetEffectManager3D(), *GetEffectRenderer3D(), device0), kSprite);

  // The library makes a new device: the renderers follow it and draw on it, and nobody keeps the old
  // one. It is held here across the re-creation: once freed, the new device may take its address. A
  // count read at the start is no measure either: the graphics library's idle system-memory copies hold
  // the device and go in whichever pumped frame comes two seconds after their last use.
  device0->AddRef();
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  auto *device1 = static_cast<IDirect3DDevice9 *>(GetActiveD3D9Device());
  ASSERT_NE(device1, nullptr);
  ASSERT_NE(device1, device0);
  EXPECT_EQ(device0->Release(), 0u);
  EXPECT_EQ(graphics->GetDevice(), device1);
  EXPECT_TRUE(handedOver(*GetEffectManager3D()));
  EXPECT_EQ(DrawSpriteOnDirect3D9(*GetEffectManager3D(), *GetEffectRenderer3D(), device1), kSprite);
  EndEffectLibrary();
  EXPECT_EQ(fxtest::LiveAllocations(), heap);
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
  // A start and an end on the device as it is now leave its references as they were.
  const ULONG base1 = RefCount(device1);
  ASSERT_EQ(InitEffectLibrary(100, OpenCallback, SizeCallback), 0);
  EXPECT_GT(RefCount(device1), base1);
  EndEffectLibrary();
  EXPECT_EQ(RefCount(device1), base1);
  EXPECT_EQ(Quenra_Terminate(), 0);
}

}  // namespace
