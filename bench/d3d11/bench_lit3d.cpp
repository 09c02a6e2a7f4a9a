// Lit 3D primitives per second: 400 small spheres a frame (12 segments, 9 rings: 110 vertices and
// 648 indices each) drawn by the library (Draw3DSphere: each call's tessellation, the shared buffers
// and the standard 3D shaders lit per vertex by the default light) against a minimal hand-written
// Direct3D 11 loop on its own device that uploads the same sphere, moved into place, into a dynamic
// buffer and draws it with one vertex shader that does what the library's lighting comes to here
// (the camera's matrix, the default light's diffuse term over the ambient colour, per vertex), the
// two taking turns. Both clear, draw and end with a read-back of one pixel, after sleeping until the
// device is idle (a read-back's own wait spins a core away from the threads that draw). Before the
// timing both pictures are read back whole and must agree, so that the hand-written loop cannot drift
// from the library's picture (UQ_LIT3D_SIDE=library or loop runs one side alone). Then the first-use
// cost of the standard 3D pack: its decoding the first time in the process (Base64 in place, then
// LZ), a later decoding (LZ only), and the creation of one shader object of a variant, averaged over
// many variants.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The hand-written loop's constants: the library's camera (view, projection and the viewport's
// round trip, as its standard 3D shaders compose them) and its lights and material as they reached
// the device, for white spheres.
struct RAW_CONSTANTS {
  float worldToClip[16];
  float toLight[4], diffuse[4], ambient[4];
};

RAW_CONSTANTS LibraryScene() {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const MAT4F device = Mat4F_Product(Mat4F_Product(s.Projection.f, s.ViewportTransform.f), s.ViewportInverse.f);
  const MAT4F clip = Mat4F_Product(Mat4F_Product(s.World.f, s.View.f), device);
  RAW_CONSTANTS c = {};
  std::memcpy(c.worldToClip, clip.m, sizeof(c.worldToClip));
  const GRAPHICS_D3D11_STATECACHE &sc = g_GraphicsD3D11StateCache;
  for (int i = 0; i < 3; ++i) c.ambient[i] = sc.AmbientColor[i] * sc.Material.Ambient[i] + sc.Material.Emissive[i];
  bool directional = false;
  for (int slot = 0; slot < D3D11_LIGHT_SLOTS; ++slot) {
    const D3D11_LIGHT_PARAM &light = sc.Lights[slot];
    if (!sc.LightEnable[slot] || light.Type == 0) continue;
    for (int i = 0; i < 3; ++i) c.ambient[i] += light.Ambient[i] * sc.Material.Ambient[i];
    // The loop has one directional light; another light in the library's scene shows as a picture
    // that does not match.
    if (light.Type != 3 || directional) continue;
    directional = true;
    const float *d = light.Direction;
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) {
      c.toLight[i] = length > 0 ? -d[i] / length : 0.0f;
      c.diffuse[i] = light.Diffuse[i];
    }
  }
  return c;
}

// The hand-written loop on a device of its own: one sphere mesh made once, moved into place per
// sphere on upload, one dynamic buffer discarded per sphere.
class RawLoop {
 public:
  bool Create(const GRAPHICS_SOLID_MESH &mesh, const RAW_CONSTANTS &constants) {
    mesh_ = &mesh;
    if (!bench::RawDevice_Create(L"UmbraquillLit3DBenchRaw", 0, kWidth, kHeight, &raw_)) return false;
    const D3D11_INPUT_ELEMENT_DESC elements[2] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    if (!bench::RawPipeline_Create(raw_, Lit3DBenchPack, elements, 2, &pipeline_)) return false;
    ID3D11Device *device = raw_.device;
    const UINT vertexBytes = UINT(sizeof(RAW_VERTEX) * size_t(mesh.VertexCount));
    const D3D11_BUFFER_DESC vertexDesc = {vertexBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    const D3D11_BUFFER_DESC indexDesc = {UINT(2 * mesh.IndexCount), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA indexData = {mesh.Indices, 0, 0};
    const D3D11_BUFFER_DESC constantDesc = {sizeof(RAW_CONSTANTS), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA constantData = {&constants, 0, 0};
    // The library draws 3D primitives without culling by default: both faces, as here.
    D3D11_RASTERIZER_DESC rasterizer = {D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE, FALSE, FALSE};
    return device->CreateRasterizerState(&rasterizer, &rasterizer_) == S_OK &&
           device->CreateBuffer(&vertexDesc, nullptr, &vertices_) == S_OK &&
           device->CreateBuffer(&indexDesc, &indexData, &indices_) == S_OK &&
           device->CreateBuffer(&constantDesc, &constantData, &constants_) == S_OK;
  }

  void Release() {
    for (ID3D11Buffer *buffer : {constants_, indices_, vertices_}) {
      if (buffer != nullptr) buffer->Release();
    }
    constants_ = indices_ = vertices_ = nullptr;
    if (rasterizer_ != nullptr) rasterizer_->Release();
    rasterizer_ = nullptr;
    bench::RawPipeline_Release(&pipeline_);
    bench::RawDevice_Release(&raw_);
  }

  void Frame() {
    ID3D11DeviceContext *context = raw_.context;
    const GRAPHICS_SOLID_MESH &mesh = *mesh_;
    const UINT stride = sizeof(RAW_VERTEX), offset = 0;
    bench::RawPipeline_BeginFrame(context, pipeline_, kWidth, kHeight);
    context->IASetVertexBuffers(0, 1, &vertices_, &stride, &offset);
    context->IASetIndexBuffer(indices_, DXGI_FORMAT_R16_UINT, 0);
    context->VSSetConstantBuffers(0, 1, &constants_);
    context->RSSetState(rasterizer_);
    for (int s = 0; s < kSpheres; ++s) {
      float cx, cy;
      SpherePosition(s, &cx, &cy);
      const float x = cx, y = float(kHeight) - cy;
      D3D11_MAPPED_SUBRESOURCE mapped;
      if (context->Map(vertices_, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return;
      RAW_VERTEX *v = static_cast<RAW_VERTEX *>(mapped.pData);
      for (int i = 0; i < mesh.VertexCount; ++i) {
        const VERTEX3D &m = mesh.Vertices[i];
        v[i] = {m.Position.x + x, m.Position.y + y, m.Position.z, m.Normal.x, m.Normal.y, m.Normal.z};
      }
      context->Unmap(vertices_, 0);
      context->DrawIndexed(UINT(mesh.IndexCount), 0, 0);
    }
  }

  void Sync() {
    bench::FinishFrame(raw_.device, raw_.context, pipeline_.back);
  }
  std::vector<uint32_t> Picture() { return bench::ReadPicture(raw_.device, raw_.context, pipeline_.back); }

 private:
  const GRAPHICS_SOLID_MESH *mesh_ = nullptr;
  bench::RawDevice raw_;
  bench::RawPipeline pipeline_;
  ID3D11Buffer *vertices_ = nullptr, *indices_ = nullptr, *constants_ = nullptr;
  ID3D11RasterizerState *rasterizer_ = nullptr;
};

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
    bench::FinishFrame(g_DirectXAPI.Device, g_DirectXAPI.Context, g_GraphicsD3D11StateCache.RenderTargetTexture[0]);
  };
  // UQ_LIT3D_SIDE=library or loop: that side alone, its rounds (UQ_LIT3D_ROUNDS of them) and nothing
  // else in the process, for profiling one side's threads.
  const char *alone = std::getenv("UQ_LIT3D_SIDE");
  if (alone != nullptr && (std::strcmp(alone, "library") == 0 || std::strcmp(alone, "loop") == 0)) {
    const bool library = std::strcmp(alone, "library") == 0;
    RawLoop raw;
    libraryFrame();
    if (!library && !raw.Create(mesh, LibraryScene())) return 1;
    const char *roundsText = std::getenv("UQ_LIT3D_ROUNDS");
    const int rounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : kWarmRounds + kRounds;
    // The process's processor time (all its threads: Wine's command thread and the rasteriser's)
    // per 1,000 spheres drawn, warm-up frames included.
    auto processSeconds = [] {
      FILETIME created, exited, kernel, user;
      if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
      auto seconds = [](const FILETIME &t) { return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7; };
      return seconds(kernel) + seconds(user);
    };
    for (int round = 0; round < rounds; ++round) {
      const double before = processSeconds();
      const double rate = library ? SpheresPerSecond(libraryFrame, librarySync)
                                  : SpheresPerSecond([&] { raw.Frame(); }, [&] { raw.Sync(); });
      const double spent = processSeconds() - before;
      std::printf("%s alone, round %d: %.0f spheres/s, %.1f ms of processor a 1,000 spheres\n", alone, round + 1,
                  rate, spent * 1e3 / (double(kSpheres) * (3 + kFrames)) * 1e3);
    }
    raw.Release();
    Memory_Free(mesh.Block);
    bench::StopLibrary();
    return 0;
  }
  // One frame of each side, read back whole: the library's camera and lights are those its frame used.
  libraryFrame();
  const std::vector<uint32_t> libraryPicture =
      bench::ReadPicture(g_DirectXAPI.Device, g_DirectXAPI.Context, g_GraphicsD3D11StateCache.RenderTargetTexture[0]);
  RawLoop raw;
  const bool rawMade = raw.Create(mesh, LibraryScene());
  PICTURE_DIFFERENCE difference = {255, kWidth * kHeight, false};
  if (rawMade) {
    raw.Frame();
    const std::vector<uint32_t> rawPicture = raw.Picture();
    difference = ComparePictures(libraryPicture, rawPicture);
  }
  std::vector<std::function<double()>> sides = {[&] { return SpheresPerSecond(libraryFrame, librarySync); }};
  const std::vector<double> rates =
      Compete(sides, rawMade ? std::function<double()>([&] {
        return SpheresPerSecond([&] { raw.Frame(); }, [&] { raw.Sync(); });
      })
                             : nullptr);
  raw.Release();
  const double library = rates[0], rawRate = rates[1];

  std::printf(
      "%d lit spheres a frame (%d vertices, %d indices each) at %dx%d, %d frames, best of %d alternating rounds\n",
      kSpheres, mesh.VertexCount, mesh.IndexCount, kWidth, kHeight, kFrames, kRounds);
  std::printf("  library (Draw3DSphere, standard 3D shaders, per vertex): %10.0f spheres/s\n", library);
  std::printf("  hand-written loop (one mesh moved per upload, one lit shader): %6.0f spheres/s\n", rawRate);
  std::printf("  library / hand-written: %.2f\n", rawRate > 0 ? library / rawRate : 0.0);
  std::printf("  pictures: %d pixels differ by more than %d levels (at most %d allowed), largest difference %d: %s\n",
              difference.Stray, kPictureTolerance, kPictureStrayPixels, difference.Largest,
              difference.Match ? "the same picture" : "NOT THE SAME PICTURE");
  std::printf("standard 3D pack: first decoding %.1f ms (Base64 in place and LZ), later %.1f ms (LZ only)\n",
              firstDecode * 1e3, laterDecode * 1e3);
  std::printf("  one variant's shader object made at first use: %.2f ms on average over %d variants\n", create * 1e3,
              kVariants);
  Memory_Free(mesh.Block);
  bench::StopLibrary();
  // A hand-written loop that drew another picture measures nothing: the run fails.
  return rawMade && difference.Match ? 0 : 1;
}
