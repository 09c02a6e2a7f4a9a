// Lit 3D primitives per second on Direct3D 9: 400 small spheres a frame (8 divisions) drawn by the
// library (Draw3DSphere: tessellation and one directional light) on the fixed-function pipeline
// and through the standard 3D pack's per-pixel shaders, against a minimal hand-written Direct3D 9
// loop on its own device that draws the same sphere, moved into place, with DrawIndexedPrimitiveUP
// and the fixed-function light, the three taking turns. All clear, draw and end with a read-back of one pixel. Then the
// first-use cost of the standard 3D pack: its decoding the first time in the process (Base64 in
// place, then LZ), a later decoding (LZ only), and the creation of one pixel shader object of a
// per-pixel variant, averaged over many variants.

#include <windows.h>

#include <d3d9.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "BenchLibrary.h"
#include "BenchRawDevice9.h"
#include "BenchTiming.h"
#include "Lit3DBench.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsD3D9.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "QnMemory.h"
#include "Quenra.h"
#include "TestWindow.h"

namespace {

using namespace lit3dbench;

// The hand-written loop: one sphere mesh, moved into place per sphere, an orthographic projection of
// the screen and one directional light on the fixed-function pipeline; timed in alternating rounds
// with the library's sides (Compete).
std::vector<double> RawLoop(const GRAPHICS_SOLID_MESH &mesh, const std::vector<std::function<double()>> &library) {
  bench9::RawDevice9 raw;
  if (!bench9::RawDevice9_Create(L"UmbraquillLit3DBenchRaw9", kWidth, kHeight, &raw)) return Compete(library, nullptr);
  IDirect3DDevice9 *device = raw.device;
  D3DMATRIX projection = {};
  projection._11 = 2.0f / kWidth;
  projection._22 = 2.0f / kHeight;
  projection._33 = 1.0f / 1000.0f;
  projection._41 = -1.0f;
  projection._42 = -1.0f;
  projection._44 = 1.0f;
  device->SetTransform(D3DTS_PROJECTION, &projection);
  D3DLIGHT9 light = {};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Direction = {0.3f, -0.5f, 1.0f};
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  D3DMATERIAL9 material = {};
  material.Diffuse = {1, 1, 1, 1};
  material.Ambient = {1, 1, 1, 1};
  device->SetMaterial(&material);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  IDirect3DSurface9 *back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  std::vector<RAW_VERTEX> moved(size_t(mesh.VertexCount));
  auto frame = [&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    for (int s = 0; s < kSpheres; ++s) {
      float cx, cy;
      SpherePosition(s, &cx, &cy);
      for (int i = 0; i < mesh.VertexCount; ++i) {
        const VERTEX3D &m = mesh.Vertices[i];
        moved[size_t(i)] = {m.Position.x + cx, m.Position.y + cy, m.Position.z + 100, m.Normal.x, m.Normal.y, m.Normal.z};
      }
      device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(mesh.VertexCount), UINT(mesh.IndexCount / 3),
                                     mesh.Indices, D3DFMT_INDEX16, moved.data(), sizeof(RAW_VERTEX));
    }
    device->EndScene();
  };
  const std::vector<double> rates =
      Compete(library, [&] { return SpheresPerSecond(frame, [&] { bench9::ReadOnePixel(device, back); }); });
  if (back != nullptr) back->Release();
  bench9::RawDevice9_Release(&raw);
  return rates;
}

// One timed run of the library's spheres, lit per pixel or per vertex.
double LibraryLoop(int perPixel) {
  g_GraphicsD3D9.PerPixelLighting = perPixel;
  return SpheresPerSecond(
      [] { LibrarySpheresFrame(); },
      [&] { bench9::ReadOnePixel(g_DirectX9API.Device, g_GraphicsD3D9StateCache.renderTargets[0]); });
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  GRAPHICS_SOLID_DESC desc = {GRAPHICS_SOLID_SPHERE, {0, 0, 0}, {0, 0, 0}, kRadius, kDivisions, 0xFFFFFF, 0, 1};
  GRAPHICS_SOLID_MESH mesh = {};
  if (Graphics_Solid_Build(&desc, &mesh) < 0) return 1;

  if (!bench::StartLibrary(kWidth, kHeight, bench::Api::D3D9)) return 1;
  FlipScreen();
  SetDrawTargetGraph(GRAPHICS_SCREEN_BACK);

  // The first use of the pack in the process decodes the Base64 text in place and the LZ stream.
  const auto decodeStart = std::chrono::steady_clock::now();
  Graphics_D3D9_ShaderPack_LoadNormal3D();
  const double firstDecode = bench::SecondsSince(decodeStart);
  Graphics_D3D9_ShaderPack_ReleaseLazy();
  const double laterDecode = bench::BestSeconds(3, [] {
    Graphics_D3D9_ShaderPack_LoadNormal3D();
    Graphics_D3D9_ShaderPack_ReleaseLazy();
  });
  Graphics_D3D9_ShaderPack_LoadNormal3D();
  // One object per variant, over the per-pixel pixel group's first 200 variants.
  constexpr int kVariants = 200;
  std::vector<IDirect3DPixelShader9 *> objects(kVariants, nullptr);
  const auto createStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kVariants; ++i) {
    const DWORD *code = reinterpret_cast<const DWORD *>(g_GraphicsD3D9.Normal3DCode[D3D9_N3D_PS3 + i]);
    if (code != nullptr) g_DirectX9API.Device->CreatePixelShader(code, &objects[size_t(i)]);
  }
  const double create = bench::SecondsSince(createStart) / kVariants;
  for (IDirect3DPixelShader9 *object : objects) {
    if (object != nullptr) object->Release();
  }

  const std::vector<double> rates = RawLoop(mesh, {[] { return LibraryLoop(0); }, [] { return LibraryLoop(1); }});
  g_GraphicsD3D9.PerPixelLighting = 0;
  const double fixedFunction = rates[0], perPixel = rates[1], raw = rates[2];

  std::printf(
      "%d lit spheres a frame (%d vertices, %d indices each) at %dx%d, %d frames, Direct3D 9, best of %d alternating "
      "rounds\n",
      kSpheres, mesh.VertexCount, mesh.IndexCount, kWidth, kHeight, kFrames, kRounds);
  std::printf("  library, fixed-function light per vertex:        %10.0f spheres/s\n", fixedFunction);
  std::printf("  library, standard 3D shaders per pixel:          %10.0f spheres/s\n", perPixel);
  std::printf("  hand-written loop (fixed function, moved mesh):  %10.0f spheres/s\n", raw);
  std::printf("  library / hand-written: %.2f per vertex, %.2f per pixel\n", raw > 0 ? fixedFunction / raw : 0.0,
              raw > 0 ? perPixel / raw : 0.0);
  std::printf("standard 3D pack: first decoding %.1f ms (Base64 in place and LZ), later %.1f ms (LZ only)\n",
              firstDecode * 1e3, laterDecode * 1e3);
  std::printf("  one variant's pixel shader object made at first use: %.2f ms on average over %d variants\n",
              create * 1e3, kVariants);
  Memory_Free(mesh.Block);
  bench::StopLibrary();
  return 0;
}
