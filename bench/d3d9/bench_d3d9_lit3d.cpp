// Lit 3D primitives per second on Direct3D 9: 400 small spheres a frame (8 divisions) drawn by the
// library (Draw3DSphere: tessellation and one directional light) on the fixed-function pipeline
// and through the standard 3D pack's per-pixel shaders, against minimal hand-written Direct3D 9
// loops on a device of their own that draw the same spheres, moved into place, with
// DrawIndexedPrimitiveUP: one with the fixed-function light per vertex, one with a vertex and pixel
// shader of its own that lights per pixel. The peers take the library's camera, light and material,
// and each must draw the picture of its library side (read back and compared) before anything is
// timed. All four take turns; each clears, draws and ends with a read-back of one pixel, after
// sleeping until the device is idle (a read-back's own wait spins a core away from the threads that
// draw). Then the first-use cost of the standard 3D pack: its decoding the first time in the process
// (Base64 in place, then LZ), a later decoding (LZ only), and the creation of one pixel shader object
// of a per-pixel variant, averaged over many variants.

#include <windows.h>

#include <d3d9.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "BenchLibrary.h"
#include "BenchRawDevice9.h"
#include "BenchTiming.h"
#include "Lit3DBench.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsD3D11.h"
#include "QnGraphicsD3D9.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "QnMemory.h"
#include "Quenra.h"
#include "TestWindow.h"

extern char Lit3D9BenchPack[];

namespace {

using namespace lit3dbench;

// What the library's sides light and look through, read from its device after one of its frames.
struct LIBRARY_SCENE {
  D3DMATRIX world, view, projection;
  D3DLIGHT9 light;
  D3DMATERIAL9 material;
  DWORD ambient, zEnable;
};

bool ReadLibraryScene(LIBRARY_SCENE *scene) {
  IDirect3DDevice9 *device = g_DirectX9API.Device;
  BOOL enabled = FALSE;
  return device->GetTransform(D3DTS_WORLD, &scene->world) == D3D_OK &&
         device->GetTransform(D3DTS_VIEW, &scene->view) == D3D_OK &&
         device->GetTransform(D3DTS_PROJECTION, &scene->projection) == D3D_OK &&
         device->GetLight(0, &scene->light) == D3D_OK && device->GetLightEnable(0, &enabled) == D3D_OK && enabled &&
         scene->light.Type == D3DLIGHT_DIRECTIONAL && device->GetMaterial(&scene->material) == D3D_OK &&
         device->GetRenderState(D3DRS_AMBIENT, &scene->ambient) == D3D_OK &&
         device->GetRenderState(D3DRS_ZENABLE, &scene->zEnable) == D3D_OK;
}

D3DMATRIX Multiply(const D3DMATRIX &a, const D3DMATRIX &b) {
  D3DMATRIX out = {};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out.m[r][c] = sum;
    }
  }
  return out;
}

// The hand-written loops: one sphere mesh moved into place per sphere on the CPU, the library's
// camera and light, and either the fixed-function light per vertex or a shader pair of its own that
// lights per pixel.
class RawLit9 {
 public:
  bool Create(const LIBRARY_SCENE &scene) {
    if (!bench9::RawDevice9_Create(L"UmbraquillLit3DBenchRaw9", kWidth, kHeight, &raw_)) return false;
    IDirect3DDevice9 *device = raw_.device;
    SHADER_CODE_SLOT slots[2] = {};
    uint8_t *image = nullptr;
    int32_t decoded = 0;
    bool made = Graphics_D3D11_ShaderPack_Decode(Lit3D9BenchPack, &decoded, 2, slots, &image) >= 0;
    made = made && device->CreateVertexShader(reinterpret_cast<const DWORD *>(slots[0].Code), &vs_) == D3D_OK &&
           device->CreatePixelShader(reinterpret_cast<const DWORD *>(slots[1].Code), &ps_) == D3D_OK &&
           device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back_) == D3D_OK;
    Memory_Free(image);
    if (!made) {
      std::printf("the hand-written loop's shaders could not be made\n");
      Release();
      return false;
    }
    // Fixed function: the library's transforms, light and material; the sphere's white is the
    // material's diffuse colour (the library takes it from the vertices).
    device->SetTransform(D3DTS_WORLD, &scene.world);
    device->SetTransform(D3DTS_VIEW, &scene.view);
    device->SetTransform(D3DTS_PROJECTION, &scene.projection);
    device->SetLight(0, &scene.light);
    device->LightEnable(0, TRUE);
    D3DMATERIAL9 material = scene.material;
    material.Diffuse = {1, 1, 1, 1};
    material.Specular = {0, 0, 0, 0};
    device->SetMaterial(&material);
    device->SetRenderState(D3DRS_AMBIENT, scene.ambient);
    device->SetRenderState(D3DRS_ZENABLE, scene.zEnable);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    // Per pixel: world to clip as four columns, the light towards which normals face, its diffuse
    // colour and every ambient term (scene ambient and light ambient times the material's, emissive).
    const D3DMATRIX toClip = Multiply(Multiply(scene.world, scene.view), scene.projection);
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) worldToClip_[c * 4 + r] = toClip.m[r][c];
    }
    const D3DVECTOR &d = scene.light.Direction;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const D3DCOLORVALUE &la = scene.light.Ambient, &ma = scene.material.Ambient, &me = scene.material.Emissive;
    const float global[3] = {float((scene.ambient >> 16) & 0xFF) / 255, float((scene.ambient >> 8) & 0xFF) / 255,
                             float(scene.ambient & 0xFF) / 255};
    const float pixel[12] = {-d.x / length, -d.y / length, -d.z / length, 0,
                             scene.light.Diffuse.r, scene.light.Diffuse.g, scene.light.Diffuse.b, 1,
                             (global[0] + la.r) * ma.r + me.r, (global[1] + la.g) * ma.g + me.g, (global[2] + la.b) * ma.b + me.b, 1};
    std::memcpy(pixelConstants_, pixel, sizeof(pixel));
    return true;
  }

  void Frame(const GRAPHICS_SOLID_MESH &mesh, bool perPixel) {
    IDirect3DDevice9 *device = raw_.device;
    moved_.resize(size_t(mesh.VertexCount));
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    device->SetRenderState(D3DRS_LIGHTING, perPixel ? FALSE : TRUE);
    device->SetVertexShader(perPixel ? vs_ : nullptr);
    device->SetPixelShader(perPixel ? ps_ : nullptr);
    if (perPixel) {
      device->SetVertexShaderConstantF(0, worldToClip_, 4);
      device->SetPixelShaderConstantF(4, pixelConstants_, 3);
    }
    for (int s = 0; s < kSpheres; ++s) {
      float cx, cy;
      SpherePosition(s, &cx, &cy);
      const float y = float(kHeight) - cy;  // the library's world has y upwards
      for (int i = 0; i < mesh.VertexCount; ++i) {
        const VERTEX3D &m = mesh.Vertices[i];
        moved_[size_t(i)] = {m.Position.x + cx, m.Position.y + y, m.Position.z, m.Normal.x, m.Normal.y, m.Normal.z};
      }
      device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(mesh.VertexCount), UINT(mesh.IndexCount / 3),
                                     mesh.Indices, D3DFMT_INDEX16, moved_.data(), sizeof(RAW_VERTEX));
    }
    device->EndScene();
  }

  void Sync() {
    bench9::FinishFrame(raw_.device, back_);
  }
  bool Read(std::vector<uint32_t> *pixels) { return bench9::ReadPicture(raw_.device, back_, pixels); }

  void Release() {
    if (back_ != nullptr) back_->Release();
    if (ps_ != nullptr) ps_->Release();
    if (vs_ != nullptr) vs_->Release();
    back_ = nullptr, ps_ = nullptr, vs_ = nullptr;
    bench9::RawDevice9_Release(&raw_);
  }

 private:
  bench9::RawDevice9 raw_;
  IDirect3DVertexShader9 *vs_ = nullptr;
  IDirect3DPixelShader9 *ps_ = nullptr;
  IDirect3DSurface9 *back_ = nullptr;
  float worldToClip_[16] = {};
  float pixelConstants_[12] = {};
  std::vector<RAW_VERTEX> moved_;
};

void LibrarySync() {
  bench9::FinishFrame(g_DirectX9API.Device, g_GraphicsD3D9StateCache.renderTargets[0]);
}

// One timed run of the library's spheres, lit per pixel or per vertex.
double LibraryLoop(int perPixel) {
  g_GraphicsD3D9.PerPixelLighting = perPixel;
  return SpheresPerSecond([] { LibrarySpheresFrame(); }, LibrarySync);
}

// One frame of each library side against the same frame of its hand-written peer; false (after a
// line saying which) when a picture could not be read or the two differ.
bool SamePictures(RawLit9 &raw, const GRAPHICS_SOLID_MESH &mesh) {
  bool same = true;
  for (int perPixel = 0; perPixel < 2; ++perPixel) {
    g_GraphicsD3D9.PerPixelLighting = perPixel;
    LibrarySpheresFrame();
    std::vector<uint32_t> library, peer;
    const bool read = bench9::ReadPicture(g_DirectX9API.Device, g_GraphicsD3D9StateCache.renderTargets[0], &library);
    raw.Frame(mesh, perPixel != 0);
    if (!read || !raw.Read(&peer)) {
      std::printf("the pictures could not be read back\n");
      return false;
    }
    // Two black pictures would match too: the spheres must cover a good part of it.
    const int64_t drawn = std::count_if(library.begin(), library.end(), [](uint32_t p) { return (p & 0xFFFFFFu) != 0; });
    const PICTURE_DIFFERENCE d = ComparePictures(library, peer);
    const bool close = d.Match && drawn * 10 >= int64_t(library.size());
    std::printf("  same picture %s: %d pixels differ by more than %d (largest difference %d), %lld of %zu drawn%s\n",
                perPixel ? "per pixel " : "per vertex", d.Stray, kPictureTolerance, d.Largest, static_cast<long long>(drawn),
                library.size(), close ? "" : ": NOT THE SAME");
    same = same && close;
  }
  g_GraphicsD3D9.PerPixelLighting = 0;
  return same;
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  GRAPHICS_SOLID_DESC desc = {GRAPHICS_SOLID_SPHERE, {0, 0, 0}, {0, 0, 0}, kRadius, kDivisions, 0xFFFFFF, 0, 1};
  GRAPHICS_SOLID_MESH mesh = {};
  if (Graphics_Solid_Build(&desc, &mesh) < 0) return 1;

  if (!bench::StartLibrary(kWidth, kHeight, bench::Api::D3D9)) {
    Memory_Free(mesh.Block);
    return 1;
  }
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

  std::printf(
      "%d lit spheres a frame (%d vertices, %d indices each) at %dx%d, %d frames, Direct3D 9, best of %d alternating "
      "rounds\n",
      kSpheres, mesh.VertexCount, mesh.IndexCount, kWidth, kHeight, kFrames, kRounds);
  g_GraphicsD3D9.PerPixelLighting = 0;
  LibrarySpheresFrame();
  LIBRARY_SCENE scene = {};
  RawLit9 raw;
  // Every way out: the hand-written device goes before the library stops, the library's device
  // before the process ends with the window it draws on.
  const auto finish = [&](int code) {
    raw.Release();
    Memory_Free(mesh.Block);
    bench::StopLibrary();
    return code;
  };
  if (!ReadLibraryScene(&scene)) {
    std::printf("the library's camera, light or material could not be read from its device\n");
    return finish(1);
  }
  if (!raw.Create(scene)) return finish(1);
  if (!SamePictures(raw, mesh)) {
    std::printf("the hand-written loops do not draw the library's pictures: nothing timed\n");
    return finish(1);
  }
  std::vector<std::function<double()>> sides = {
      [] { return LibraryLoop(0); }, [] { return LibraryLoop(1); },
      [&] { return SpheresPerSecond([&] { raw.Frame(mesh, false); }, [&] { raw.Sync(); }); },
      [&] { return SpheresPerSecond([&] { raw.Frame(mesh, true); }, [&] { raw.Sync(); }); }};
  // UQ_LIT3D_SIDE=0..3 times that side alone (the others answer 0), for a profiler to see it apart.
  const char *alone = std::getenv("UQ_LIT3D_SIDE");
  if (alone != nullptr && *alone >= '0' && *alone <= '3' && alone[1] == 0) {
    for (int i = 0; i < 4; ++i) {
      if (i != *alone - '0') sides[size_t(i)] = [] { return 0.0; };
    }
  }
  const std::vector<double> rates = bench::BestRounds(kRounds, sides);
  g_GraphicsD3D9.PerPixelLighting = 0;
  raw.Release();
  const double fixedFunction = rates[0], perPixel = rates[1], rawVertex = rates[2], rawPixel = rates[3];

  std::printf("  library, fixed-function light per vertex:        %10.0f spheres/s\n", fixedFunction);
  std::printf("  library, standard 3D shaders per pixel:          %10.0f spheres/s\n", perPixel);
  std::printf("  hand-written loop, fixed-function light:         %10.0f spheres/s\n", rawVertex);
  std::printf("  hand-written loop, its own per-pixel shaders:    %10.0f spheres/s\n", rawPixel);
  std::printf("  library / hand-written: %.2f per vertex, %.2f per pixel\n", rawVertex > 0 ? fixedFunction / rawVertex : 0.0,
              rawPixel > 0 ? perPixel / rawPixel : 0.0);
  std::printf("standard 3D pack: first decoding %.1f ms (Base64 in place and LZ), later %.1f ms (LZ only)\n",
              firstDecode * 1e3, laterDecode * 1e3);
  std::printf("  one variant's pixel shader object made at first use: %.2f ms on average over %d variants\n",
              create * 1e3, kVariants);
  return finish(0);
}
