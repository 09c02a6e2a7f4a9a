// A material drawn on a Direct3D 11 device: a material file's texts generated and compiled for shader
// model 4 by the build's own compiler, created on the device with the material vertex layout, and a
// quad drawn with the material's uniform; the pixels read back against the colours the material code
// computes, worked out here.

#include <gtest/gtest.h>

#include <d3d11.h>

#include <cmath>
#include <cstring>

#include "EffectTestSupport.h"
#include "PyMaterialCompiler.h"

using namespace Pyrelith;

namespace {

template <class T> void SafeRelease(T *&p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

struct VertexMaterial {
  float pos[3];
  uint8_t color[4], normal[4], tangent[4];
  float uv1[2], uv2[2];
};

}  // namespace

TEST(MaterialDraw, UnlitMaterialDrawsItsCodeOnDirect3D11) {
  MaterialFile m;
  m.SetLightingMode(MATERIAL_LIGHTING_UNLIT);
  m.SetUniformCount(1);
  m.SetUniformName(0, "tint");
  // Emissive is the vertex colour scaled by the uniform, then moved by the time placeholder.
  m.SetMaterialCode(
      "float3 worldPositionOffset = float3(0,0,0);\n"
      "$F3$ emissive = vcolor.xyz * tint.xyz + $TIME$;\n"
      "float opacity = 1.0;\n"
      "float opacityMask = 1.0;\n");
  CountedPtr<HlslCompiler> compiler(new fxtest::BuildCompiler());
  CompiledMaterialBinary *binary = MaterialCompilerDX11(compiler).Compile(m);
  ASSERT_NE(binary, nullptr);

  ID3D11Device *device = nullptr;
  ID3D11DeviceContext *context = nullptr;
  const D3D_FEATURE_LEVEL wanted = D3D_FEATURE_LEVEL_11_0;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &wanted, 1, D3D11_SDK_VERSION, &device,
                              nullptr, &context),
            S_OK);
  ID3D11VertexShader *vs = nullptr;
  ID3D11PixelShader *ps = nullptr;
  ID3D11InputLayout *layout = nullptr;
  EXPECT_EQ(device->CreateVertexShader(binary->GetVertexShaderData(0), size_t(binary->GetVertexShaderSize(0)), nullptr, &vs), S_OK);
  EXPECT_EQ(device->CreatePixelShader(binary->GetPixelShaderData(0), size_t(binary->GetPixelShaderSize(0)), nullptr, &ps), S_OK);
  // The material vertex of the standard shaders without custom data.
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 2, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  EXPECT_EQ(device->CreateInputLayout(elements, 6, binary->GetVertexShaderData(0), size_t(binary->GetVertexShaderSize(0)), &layout), S_OK);

  constexpr int W = 64, H = 32;
  D3D11_TEXTURE2D_DESC td = {};
  td.Width = W, td.Height = H, td.MipLevels = 1, td.ArraySize = 1, td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  td.SampleDesc.Count = 1, td.Usage = D3D11_USAGE_DEFAULT, td.BindFlags = D3D11_BIND_RENDER_TARGET;
  ID3D11Texture2D *target = nullptr, *staging = nullptr;
  ID3D11RenderTargetView *rtv = nullptr;
  ASSERT_EQ(device->CreateTexture2D(&td, nullptr, &target), S_OK);
  ASSERT_EQ(device->CreateRenderTargetView(target, nullptr, &rtv), S_OK);
  td.Usage = D3D11_USAGE_STAGING, td.BindFlags = 0, td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ASSERT_EQ(device->CreateTexture2D(&td, nullptr, &staging), S_OK);

  // Vertex constants: mCamera, mProj (identity), mUVInversed, predefined_uniform, cameraPosition, tint.
  float vsc[12 * 4] = {};
  for (int k = 0; k < 4; ++k) vsc[k * 4 + k] = vsc[16 + k * 4 + k] = 1.0f;
  const float tint[4] = {0.5f, 1.0f, 0.25f, 1.0f};
  const float time = 0.125f;
  vsc[8 * 4 + 1] = 1.0f, vsc[8 * 4 + 3] = 1.0f;
  vsc[9 * 4 + 0] = time;
  std::memcpy(&vsc[11 * 4], tint, sizeof(tint));
  // Pixel constants: c0..c7 fixed, tint at c8; predefined_uniform.z 0 keeps the output unconverted.
  float psc[9 * 4] = {};
  psc[0 * 4 + 1] = 1.0f, psc[0 * 4 + 3] = 1.0f;
  psc[1 * 4 + 0] = time;
  std::memcpy(&psc[8 * 4], tint, sizeof(tint));
  ID3D11Buffer *vcb = nullptr, *pcb = nullptr, *vb = nullptr;
  D3D11_BUFFER_DESC bd = {};
  bd.Usage = D3D11_USAGE_DEFAULT, bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  D3D11_SUBRESOURCE_DATA init = {};
  bd.ByteWidth = sizeof(vsc), init.pSysMem = vsc;
  ASSERT_EQ(device->CreateBuffer(&bd, &init, &vcb), S_OK);
  bd.ByteWidth = 160, init.pSysMem = psc;  // 144 rounded up to whole 16-register blocks of 16 bytes
  float pscPadded[40] = {};
  std::memcpy(pscPadded, psc, sizeof(psc));
  init.pSysMem = pscPadded;
  ASSERT_EQ(device->CreateBuffer(&bd, &init, &pcb), S_OK);
  // The left half of the target, in clip space.
  const uint8_t color[4] = {200, 100, 40, 255}, n[4] = {128, 128, 255, 255};
  VertexMaterial quad[6];
  const float corners[6][2] = {{-1, 1}, {0, 1}, {-1, -1}, {-1, -1}, {0, 1}, {0, -1}};
  for (int i = 0; i < 6; ++i) {
    quad[i] = {};
    quad[i].pos[0] = corners[i][0], quad[i].pos[1] = corners[i][1], quad[i].pos[2] = 0.5f;
    std::memcpy(quad[i].color, color, 4);
    std::memcpy(quad[i].normal, n, 4);
    std::memcpy(quad[i].tangent, n, 4);
  }
  bd.ByteWidth = sizeof(quad), bd.BindFlags = D3D11_BIND_VERTEX_BUFFER, init.pSysMem = quad;
  ASSERT_EQ(device->CreateBuffer(&bd, &init, &vb), S_OK);

  const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  context->ClearRenderTargetView(rtv, clear);
  context->OMSetRenderTargets(1, &rtv, nullptr);
  D3D11_VIEWPORT vp = {0, 0, float(W), float(H), 0, 1};
  context->RSSetViewports(1, &vp);
  const UINT stride = sizeof(VertexMaterial), offset = 0;
  context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  context->IASetInputLayout(layout);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(vs, nullptr, 0);
  context->PSSetShader(ps, nullptr, 0);
  context->VSSetConstantBuffers(0, 1, &vcb);
  context->PSSetConstantBuffers(0, 1, &pcb);
  context->Draw(6, 0);
  context->CopyResource(staging, target);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  ASSERT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  // Inside the quad: colour x tint + time; outside: the clear colour. 3 levels of 255 is below a
  // wrong uniform or a missing time term.
  auto expect = [](float c, float t) { return int(std::lround(std::min(1.0f, c / 255.0f * t + 0.125f) * 255.0f)); };
  const int inside[4] = {expect(200, 0.5f), expect(100, 1.0f), expect(40, 0.25f), 255};
  const int outside[4] = {0, 0, 255, 255};
  int wrong = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (x == W / 2 - 1 || x == W / 2) continue;  // the quad's edge column
      const uint8_t *p = static_cast<const uint8_t *>(mapped.pData) + size_t(y) * mapped.RowPitch + size_t(x) * 4;
      const int *want = x < W / 2 ? inside : outside;
      for (int c = 0; c < 4; ++c)
        if (std::abs(int(p[c]) - want[c]) > 3) ++wrong;
    }
  }
  const uint8_t *centre = static_cast<const uint8_t *>(mapped.pData) + size_t(H / 2) * mapped.RowPitch + size_t(W / 4) * 4;
  EXPECT_EQ(wrong, 0) << "left-half pixel " << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2]) << " expected "
                      << inside[0] << "," << inside[1] << "," << inside[2];
  context->Unmap(staging, 0);

  context->ClearState();
  SafeRelease(vb), SafeRelease(pcb), SafeRelease(vcb), SafeRelease(staging), SafeRelease(rtv), SafeRelease(target);
  SafeRelease(layout), SafeRelease(ps), SafeRelease(vs), SafeRelease(context), SafeRelease(device);
  binary->Release();
}
