// Lit 3D primitives per second: 400 small spheres a frame (12 segments, 9 rings: 110 vertices and
// 648 indices each) drawn by the library (Draw3DSphere: tessellation, the shared buffers and the
// standard 3D shaders lit per vertex by one directional light) against a minimal hand-written
// Direct3D 11 loop on its own device that uploads the same sphere, moved into place, into a dynamic
// buffer and draws it with one lit vertex shader per sphere, the two taking turns. Both clear, draw and end with a
// read-back of one pixel. Then the first-use cost of the standard 3D pack: its decoding the first
// time in the process (Base64 in place, then LZ), a later decoding (LZ only), and the creation of
// one shader object of a variant, averaged over many variants.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "BenchLibrary.h"
#include "BenchRawDevice.h"
#include "BenchTiming.h"
#include "Lit3DBench.h"
#include "D3D11TestSupport.h"
#include "QnColorCode.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "QnMemory.h"

extern char Lit3DBenchPack[];

namespace {

using namespace lit3dbench;

// The hand-written loop: one sphere mesh made once, moved into place per sphere on upload; timed in
// alternating rounds with the library's sides (Compete).
std::vector<double> RawLoop(const GRAPHICS_SOLID_MESH &mesh, const std::vector<std::function<double()>> &library) {
  bench::RawDevice raw;
  if (!bench::RawDevice_Create(L"UmbraquillLit3DBenchRaw", 0, kWidth, kHeight, &raw)) return Compete(library, nullptr);
  ID3D11Device *device = raw.device;
  ID3D11DeviceContext *context = raw.context;
  const D3D11_INPUT_ELEMENT_DESC elements[2] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  bench::RawPipeline pipeline;
  if (!bench::RawPipeline_Create(raw, Lit3DBenchPack, elements, 2, &pipeline)) {
    bench::RawDevice_Release(&raw);
    return Compete(library, nullptr);
  }
  const UINT vertexBytes = UINT(sizeof(RAW_VERTEX) * size_t(mesh.VertexCount));
  const D3D11_BUFFER_DESC vertexDesc = {vertexBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  ID3D11Buffer *vertices = nullptr;
  device->CreateBuffer(&vertexDesc, nullptr, &vertices);
  const D3D11_BUFFER_DESC indexDesc = {UINT(2 * mesh.IndexCount), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA indexData = {mesh.Indices, 0, 0};
  ID3D11Buffer *indices = nullptr;
  device->CreateBuffer(&indexDesc, &indexData, &indices);
  const float constants[4] = {2.0f / kWidth, 2.0f / kHeight, 0.0f, 0.0f};
  const D3D11_BUFFER_DESC constantDesc = {16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA constantData = {constants, 0, 0};
  ID3D11Buffer *constantBuffer = nullptr;
  device->CreateBuffer(&constantDesc, &constantData, &constantBuffer);
  const UINT stride = sizeof(RAW_VERTEX), offset = 0;
  auto frame = [&] {
    bench::RawPipeline_BeginFrame(context, pipeline, kWidth, kHeight);
    context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
    context->IASetIndexBuffer(indices, DXGI_FORMAT_R16_UINT, 0);
    context->VSSetConstantBuffers(0, 1, &constantBuffer);
    for (int s = 0; s < kSpheres; ++s) {
      float cx, cy;
      SpherePosition(s, &cx, &cy);
      D3D11_MAPPED_SUBRESOURCE mapped;
      if (context->Map(vertices, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return;
      RAW_VERTEX *v = static_cast<RAW_VERTEX *>(mapped.pData);
      for (int i = 0; i < mesh.VertexCount; ++i) {
        const VERTEX3D &m = mesh.Vertices[i];
        v[i] = {m.Position.x + cx, m.Position.y + cy, m.Position.z + 100, m.Normal.x, m.Normal.y, m.Normal.z};
      }
      context->Unmap(vertices, 0);
      context->DrawIndexed(UINT(mesh.IndexCount), 0, 0);
    }
  };
  auto sync = [&] { bench::ReadOnePixel(device, context, pipeline.back); };
  const std::vector<double> rates = Compete(library, [&] { return SpheresPerSecond(frame, sync); });
  constantBuffer->Release();
  indices->Release();
  vertices->Release();
  bench::RawPipeline_Release(&pipeline);
  bench::RawDevice_Release(&raw);
  return rates;
}

}  // namespace

int main() {
  GRAPHICS_SOLID_DESC desc = {GRAPHICS_SOLID_SPHERE, {0, 0, 0}, {0, 0, 0}, kRadius, kDivisions, 0xFFFFFF, 0, 1};
  GRAPHICS_SOLID_MESH mesh = {};
  if (Graphics_Solid_Build(&desc, &mesh) < 0) return 1;

  if (!bench::StartLibrary(kWidth, kHeight)) return 1;
  FlipScreen();
  SetDrawTargetGraph(GRAPHICS_SCREEN_BACK);

  // The first use of the pack in the process decodes the Base64 text in place and the LZ stream.
  const auto decodeStart = std::chrono::steady_clock::now();
  Graphics_D3D11_ShaderPack_LoadNormal3D();
  const double firstDecode = bench::SecondsSince(decodeStart);
  Graphics_D3D11_ShaderPack_ReleaseLazy();
  const double laterDecode = bench::BestSeconds(3, [] {
    Graphics_D3D11_ShaderPack_LoadNormal3D();
    Graphics_D3D11_ShaderPack_ReleaseLazy();
  });
  Graphics_D3D11_ShaderPack_LoadNormal3D();
  // One object per variant, over the per-pixel group's first 200 variants.
  constexpr int kVariants = 200;
  std::vector<ID3D11PixelShader *> objects(kVariants, nullptr);
  const auto createStart = std::chrono::steady_clock::now();
  Graphics_D3D11_CreatePixelShaderArray(g_GraphicsD3D11.Normal3DSlots + D3D11_N3D_PS_PERPIXEL, objects.data(), kVariants);
  const double create = bench::SecondsSince(createStart) / kVariants;
  for (ID3D11PixelShader *object : objects) Wrap_ID3D11PixelShader_Release(object);

  auto libraryFrame = [] { LibrarySpheresFrame(); };
  auto librarySync = [&] {
    bench::ReadOnePixel(g_DirectXAPI.Device, g_DirectXAPI.Context, g_GraphicsD3D11StateCache.RenderTargetTexture[0]);
  };
  const std::vector<double> rates = RawLoop(mesh, {[&] { return SpheresPerSecond(libraryFrame, librarySync); }});
  const double library = rates[0], raw = rates[1];

  std::printf(
      "%d lit spheres a frame (%d vertices, %d indices each) at %dx%d, %d frames, best of %d alternating rounds\n",
      kSpheres, mesh.VertexCount, mesh.IndexCount, kWidth, kHeight, kFrames, kRounds);
  std::printf("  library (Draw3DSphere, standard 3D shaders, per vertex): %10.0f spheres/s\n", library);
  std::printf("  hand-written loop (one mesh moved per upload, one lit shader): %6.0f spheres/s\n", raw);
  std::printf("  library / hand-written: %.2f\n", raw > 0 ? library / raw : 0.0);
  std::printf("standard 3D pack: first decoding %.1f ms (Base64 in place and LZ), later %.1f ms (LZ only)\n",
              firstDecode * 1e3, laterDecode * 1e3);
  std::printf("  one variant's shader object made at first use: %.2f ms on average over %d variants\n", create * 1e3,
              kVariants);
  Memory_Free(mesh.Block);
  bench::StopLibrary();
  return 0;
}
