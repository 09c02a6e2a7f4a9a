// The context handed out by GetActiveD3D11DeviceContext on Direct3D 11 (see HandedDeviceScene.h): a
// caller's draw through it comes after the lit solids the library held back before it, and a clear
// made with the Z buffer off is in the depth buffer a caller's depth-tested draw meets; after
// FlushPendingDraws the same holds for a draw past it on the context itself. The caller draws with
// its own shaders, input layout, buffer and states. References taken through the handed-out object
// are references to the context.

#include "HandedDeviceScene.h"

#include "D3D11FrontEnd.h"
#include "QnGraphicsD3D11.h"
#include "QnGraphicsHandedDevice.h"

#include <algorithm>
#include <initializer_list>

extern char RawDrawPack[];

namespace {

using namespace handedtest;
using namespace d3d11test;

// The caller's quad through a context: its objects made on the library's device for the draw.
void RawQuad(void *object, const RAW_QUAD &q) {
  auto *context = static_cast<ID3D11DeviceContext *>(object);
  auto *device = static_cast<ID3D11Device *>(GetActiveD3D11Device());
  ASSERT_NE(context, nullptr);
  ASSERT_NE(device, nullptr);
  const std::vector<std::vector<uint8_t>> code = DecodeShaderTablePack(RawDrawPack, 2);
  ASSERT_EQ(code.size(), 2u);
  ID3D11VertexShader *vs = nullptr;
  ID3D11PixelShader *ps = nullptr;
  ID3D11InputLayout *layout = nullptr;
  ASSERT_EQ(device->CreateVertexShader(code[0].data(), code[0].size(), nullptr, &vs), S_OK);
  ASSERT_EQ(device->CreatePixelShader(code[1].data(), code[1].size(), nullptr, &ps), S_OK);
  const D3D11_INPUT_ELEMENT_DESC elements[2] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ASSERT_EQ(device->CreateInputLayout(elements, 2, code[0].data(), code[0].size(), &layout), S_OK);
  // Pixel edges to clip space.
  const float left = 2.0f * q.x0 / kScreenWidth - 1, right = 2.0f * q.x1 / kScreenWidth - 1;
  const float top = 1 - 2.0f * q.y0 / kScreenHeight, bottom = 1 - 2.0f * q.y1 / kScreenHeight;
  const float r = q.colour.r / 255.0f, g = q.colour.g / 255.0f, b = q.colour.b / 255.0f;
  const float corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
  float vertices[6][8];
  const int order[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; ++i) {
    const float v[8] = {corners[order[i]][0], corners[order[i]][1], q.z, 1, r, g, b, 1};
    std::copy(v, v + 8, vertices[i]);
  }
  const D3D11_BUFFER_DESC bufferDesc = {UINT(sizeof(vertices)), D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA data = {vertices, 0, 0};
  ID3D11Buffer *buffer = nullptr;
  ASSERT_EQ(device->CreateBuffer(&bufferDesc, &data, &buffer), S_OK);
  D3D11_DEPTH_STENCIL_DESC depthDesc = {};
  depthDesc.DepthEnable = q.depthTest ? TRUE : FALSE;
  depthDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  depthDesc.DepthFunc = D3D11_COMPARISON_LESS;
  ID3D11DepthStencilState *depth = nullptr;
  ASSERT_EQ(device->CreateDepthStencilState(&depthDesc, &depth), S_OK);
  D3D11_RASTERIZER_DESC rasterDesc = {};
  rasterDesc.FillMode = D3D11_FILL_SOLID;
  rasterDesc.CullMode = D3D11_CULL_NONE;
  rasterDesc.DepthClipEnable = TRUE;
  ID3D11RasterizerState *raster = nullptr;
  ASSERT_EQ(device->CreateRasterizerState(&rasterDesc, &raster), S_OK);

  const UINT stride = 8 * sizeof(float), offset = 0;
  const D3D11_VIEWPORT viewport = {0, 0, float(kScreenWidth), float(kScreenHeight), 0, 1};
  context->IASetInputLayout(layout);
  context->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(vs, nullptr, 0);
  context->GSSetShader(nullptr, nullptr, 0);
  context->PSSetShader(ps, nullptr, 0);
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
  context->OMSetDepthStencilState(depth, 0);
  context->RSSetState(raster);
  context->RSSetViewports(1, &viewport);
  context->Draw(6, 0);
  for (IUnknown *made : std::initializer_list<IUnknown *>{vs, ps, layout, buffer, depth, raster}) made->Release();
}

class D3D11Handed : public HandedScene {
 protected:
  bool SharesFrontEnd() const override { return true; }
  void TearDown() override {
    HandedScene::TearDown();
    g_DirectXAPI.ContextHandedOut = handedOut_;
  }

 private:
  const int32_t handedOut_ = g_DirectXAPI.ContextHandedOut;
};

TEST_F(D3D11Handed, LitSolidsReachTheContextBeforeTheCallersDraw) {
  // Taken once, before the library draws, as the effect library does at its start.
  void *context = GetActiveD3D11DeviceContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(HandedDevice_Real(context), g_DirectXAPI.Context);
  ExpectLitSolidsFirst(context, g_DirectXAPI.Context, RawQuad);
}

TEST_F(D3D11Handed, AClearReachesTheContextBeforeTheCallersDepthTestedDraw) {
  void *context = GetActiveD3D11DeviceContext();
  ASSERT_NE(context, nullptr);
  ExpectClearFirst(context, g_DirectXAPI.Context, RawQuad);
}

// Handing the context out costs the joining of lit draws nothing while no caller calls on it: twenty
// spheres go out as one draw. Each count starts the shared vertex buffer over (grown here for many
// more of them), so that no wrap under the spheres splits their draw. In the first run after the
// scene's set-up the first sphere may still go out alone, while the state settles.
TEST_F(D3D11Handed, LitSolidsStillJoinWhileNoCallerCalls) {
  ASSERT_EQ(Graphics_D3D11_SharedVertexBuffer_Grow(1 << 20), 0);
  auto fromTheStart = [] {
    g_GraphicsD3D11.SharedVertexBufferUsed = g_GraphicsD3D11.SharedVertexBufferSize;
    return SubmissionsOfTwentySpheres();
  };
  const int64_t settling = fromTheStart();
  EXPECT_GE(settling, 1);
  EXPECT_LE(settling, 2);
  EXPECT_EQ(fromTheStart(), 1);
  ASSERT_NE(GetActiveD3D11DeviceContext(), nullptr);
  EXPECT_EQ(fromTheStart(), 1);
  EXPECT_EQ(fromTheStart(), 1);
}

// The handed-out object answers for the context's interfaces and counts its references on the context.
TEST_F(D3D11Handed, TheHandedOutContextCountsReferencesOnTheContext) {
  auto *context = static_cast<ID3D11DeviceContext *>(GetActiveD3D11DeviceContext());
  ASSERT_NE(context, nullptr);
  ID3D11DeviceContext *real = g_DirectXAPI.Context;
  real->AddRef();
  const ULONG base = real->Release();
  EXPECT_EQ(context->AddRef(), base + 1);
  ID3D11DeviceContext *asked = nullptr;
  ASSERT_EQ(context->QueryInterface(__uuidof(ID3D11DeviceContext), reinterpret_cast<void **>(&asked)), S_OK);
  EXPECT_EQ(asked, context);
  IUnknown *unknown = nullptr;
  ASSERT_EQ(context->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void **>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown *>(context));
  EXPECT_EQ(unknown->Release(), base + 2);
  EXPECT_EQ(asked->Release(), base + 1);
  EXPECT_EQ(context->Release(), base);
  ID3D11Device *device = nullptr;
  context->GetDevice(&device);
  EXPECT_EQ(device, g_DirectXAPI.Device);
  if (device != nullptr) device->Release();
}

}  // namespace
