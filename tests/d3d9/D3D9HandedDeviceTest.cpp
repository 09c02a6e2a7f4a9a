// The device handed out by GetActiveD3D9Device on Direct3D 9 (see HandedDeviceScene.h): a caller's
// draw through it comes after the lit solids the library drew before it, and after the depth part
// of a whole-screen clear made with the Z buffer off, which the back end leaves pending; after
// FlushPendingDraws the same holds for a draw past it on the device itself. The caller draws
// pre-transformed vertices through the fixed-function pipeline with states of its own. References
// taken through the handed-out object are references to the device.

#include "HandedDeviceScene.h"

#include "D3D9Intercept.h"
#include "D3D9TestSupport.h"
#include "QnGraphicsD3D9.h"
#include "QnGraphicsHandedDevice.h"

namespace {

using namespace handedtest;

// The caller's quad through a device, pixel centres on whole coordinates as Direct3D 9 has them.
void RawQuad(void *object, const RAW_QUAD &q) {
  auto *device = static_cast<IDirect3DDevice9 *>(object);
  ASSERT_NE(device, nullptr);
  struct VERTEX {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  const D3DCOLOR c = D3DCOLOR_ARGB(255, q.colour.r, q.colour.g, q.colour.b);
  const float left = q.x0 - 0.5f, right = q.x1 - 0.5f, top = q.y0 - 0.5f, bottom = q.y1 - 0.5f;
  const VERTEX strip[4] = {{left, top, q.z, 1, c}, {right, top, q.z, 1, c}, {left, bottom, q.z, 1, c}, {right, bottom, q.z, 1, c}};
  const D3DVIEWPORT9 viewport = {0, 0, DWORD(kScreenWidth), DWORD(kScreenHeight), 0.0f, 1.0f};
  device->SetViewport(&viewport);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->SetTexture(0, nullptr);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } states[] = {
      {D3DRS_ZENABLE, DWORD(q.depthTest ? D3DZB_TRUE : D3DZB_FALSE)},
      {D3DRS_ZFUNC, D3DCMP_LESS},
      {D3DRS_ZWRITEENABLE, TRUE},
      {D3DRS_ALPHABLENDENABLE, FALSE},
      {D3DRS_ALPHATESTENABLE, FALSE},
      {D3DRS_LIGHTING, FALSE},
      {D3DRS_FOGENABLE, FALSE},
      {D3DRS_STENCILENABLE, FALSE},
      {D3DRS_SCISSORTESTENABLE, FALSE},
      {D3DRS_CULLMODE, D3DCULL_NONE},
      {D3DRS_COLORWRITEENABLE, 0xF},
  };
  for (const auto &s : states) device->SetRenderState(s.state, s.value);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(VERTEX)), D3D_OK);
}

class D3D9Handed : public HandedScene {
 protected:
  bool SharesFrontEnd() const override { return !CaseIsOneOf({"AHandOutEndsWithItsStart"}); }
  void TearDown() override {
    HandedScene::TearDown();
    g_DirectX9API.DeviceHandedOut = handedOut_;
  }

 private:
  const int32_t handedOut_ = g_DirectX9API.DeviceHandedOut;
};

TEST_F(D3D9Handed, LitSolidsReachTheDeviceBeforeTheCallersDraw) {
  // Taken once, before the library draws, as the effect library does at its start.
  void *device = GetActiveD3D9Device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(HandedDevice_Real(device), g_DirectX9API.Device);
  ExpectLitSolidsFirst(device, g_DirectX9API.Device, RawQuad);
}

TEST_F(D3D9Handed, AClearReachesTheDeviceBeforeTheCallersDepthTestedDraw) {
  void *device = GetActiveD3D9Device();
  ASSERT_NE(device, nullptr);
  ExpectClearFirst(device, g_DirectX9API.Device, RawQuad);
}

// Each lit solid is a draw of its own, whether or not the device is handed out: twenty spheres, twenty
// draws.
TEST_F(D3D9Handed, EachLitSolidIsOneDrawWhetherOrNotTheDeviceIsHandedOut) {
  EXPECT_EQ(SubmissionsOfTwentySpheres(), 20);
  ASSERT_NE(GetActiveD3D9Device(), nullptr);
  EXPECT_EQ(SubmissionsOfTwentySpheres(), 20);
}

// The handed-out object answers for the device's interface and counts its references on the device.
TEST_F(D3D9Handed, TheHandedOutDeviceCountsReferencesOnTheDevice) {
  auto *device = static_cast<IDirect3DDevice9 *>(GetActiveD3D9Device());
  ASSERT_NE(device, nullptr);
  IDirect3DDevice9 *real = g_DirectX9API.Device;
  real->AddRef();
  const ULONG base = real->Release();
  EXPECT_EQ(device->AddRef(), base + 1);
  IDirect3DDevice9 *asked = nullptr;
  ASSERT_EQ(device->QueryInterface(__uuidof(IDirect3DDevice9), reinterpret_cast<void **>(&asked)), S_OK);
  EXPECT_EQ(asked, device);
  EXPECT_EQ(asked->Release(), base + 1);
  EXPECT_EQ(device->Release(), base);
  // Resources made through it belong to the device.
  IDirect3DTexture9 *texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  IDirect3DDevice9 *owner = nullptr;
  ASSERT_EQ(texture->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, real);
  owner->Release();
  texture->Release();
  D3DCAPS9 caps = {};
  EXPECT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_GT(caps.MaxTextureWidth, 0u);
}

// The device of a start is handed out for that start alone: after a new start no caller holds the new
// device, and a flush leaves the depth part of a whole-screen clear made with depth off pending, as
// in a process whose device was never handed out; once the new device is handed out, a flush sends it.
TEST_F(D3D9Handed, AHandOutEndsWithItsStart) {
  ASSERT_NE(GetActiveD3D9Device(), nullptr);
  StopFrontEnd();
  ASSERT_EQ(StartFrontEnd(), 0);
  ASSERT_EQ(FlipScreen(), 0);
  LookDown(500);
  ASSERT_EQ(0, SetLightingEnable(0));
  InstallCallLog(g_DirectX9API.Device, g_DirectX9API.DeviceEx != nullptr);
  auto depthClears = [] {
    return int(std::count_if(d3d9test::CallLog().begin(), d3d9test::CallLog().end(),
                             [](const d3d9test::CALL &c) { return c.what == d3d9test::kClear && (c.a & D3DCLEAR_ZBUFFER) != 0; }));
  };
  for (bool handedOut : {false, true}) {
    SCOPED_TRACE(handedOut ? "handed out on the new start" : "not handed out on the new start");
    // Not ASSERT: the call log is removed below whatever fails.
    if (handedOut) {
      EXPECT_NE(GetActiveD3D9Device(), nullptr);
    }
    EXPECT_EQ(0, SetDepthTest3D(0));
    Sphere();
    FlushPendingDraws();
    d3d9test::ClearCallLog();
    Clear(0, 0, 0, 255);
    FlushPendingDraws();
    EXPECT_GE(d3d9test::CountCalls(d3d9test::kClear), 1);
    EXPECT_EQ(depthClears(), handedOut ? 1 : 0);
  }
  d3d9test::RemoveCallLog(g_DirectX9API.Device);
}

}  // namespace
