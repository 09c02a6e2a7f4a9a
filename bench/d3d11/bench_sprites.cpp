// Sprites per second: 10,000 small alpha-blended quads of one texture a frame, drawn by the library
// (DrawGraphAt through the front end, the draw preparation and the vertex batch) against a minimal
// hand-written Direct3D 11 loop on its own device (one dynamic vertex buffer filled with all quads,
// one Draw) in the same run. Both clear, draw and end with a read-back of one pixel, so that the
// device has finished the frames that are timed. Prints both rates, their ratio, the library's draw
// submissions per frame, and the processor time each spends producing a frame's vertices (the
// device's rasterising is the same work for both and dominates on a software rasteriser); both
// processor timers include the buffer map, the vertex writes and the upload.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchRawDevice.h"
#include "BenchTiming.h"
#include "D3D11TestSupport.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsSetting.h"
#include "QnHandle.h"
#include "QnMemory.h"

extern char SpriteBenchPack[];

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kSprites = 10000;
constexpr int kSide = 8;
constexpr int kFrames = 60;

// The sprite's texel: a disc of falling alpha, colour by position.
uint32_t SpriteTexel(int x, int y) {
  const int dx = 2 * x - (kSide - 1), dy = 2 * y - (kSide - 1);
  const int d = dx * dx + dy * dy;
  const uint32_t alpha = d >= kSide * kSide ? 0 : uint32_t(255 - d * 255 / (kSide * kSide));
  return alpha << 24 | uint32_t(x * 30) << 16 | uint32_t(y * 30) << 8 | 0xC0;
}

void SpritePosition(int i, int *x, int *y) {
  *x = (i * 37) % (kWidth - kSide);
  *y = (i * 53 + i / 97) % (kHeight - kSide);
}

// Sprites per second: the best of three runs of kFrames frames, each after a warm-up; sync() waits
// for the device.
template <typename FRAME, typename SYNC> double SpritesPerSecond(FRAME frame, SYNC sync) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) best = std::min(best, bench::TimeFrames(5, kFrames, 16, frame, sync));
  return double(kSprites) * kFrames / best;
}

struct RAW_VERTEX {
  float x, y, u, v;
  uint32_t Colour;
};

// The hand-written loop on a device of its own.
double RawLoop(double *fillSeconds) {
  bench::RawDevice raw;
  if (!bench::RawDevice_Create(L"UmbraquillSpriteBenchRaw", 0, kWidth, kHeight, &raw)) return 0.0;
  ID3D11Device *device = raw.device;
  ID3D11DeviceContext *context = raw.context;
  const D3D11_INPUT_ELEMENT_DESC elements[3] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  bench::RawPipeline pipeline;
  if (!bench::RawPipeline_Create(raw, SpriteBenchPack, elements, 3, &pipeline)) {
    bench::RawDevice_Release(&raw);
    return 0.0;
  }

  std::vector<uint32_t> texels(kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const uint32_t argb = SpriteTexel(x, y);  // to R8G8B8A8: red in the low byte
      texels[size_t(y * kSide + x)] = (argb & 0xFF00FF00u) | (argb >> 16 & 0xFF) | (argb & 0xFF) << 16;
    }
  }
  const D3D11_TEXTURE2D_DESC textureDesc = {kSide, kSide, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  const D3D11_SUBRESOURCE_DATA initial = {texels.data(), kSide * 4, 0};
  ID3D11Texture2D *texture = nullptr;
  device->CreateTexture2D(&textureDesc, &initial, &texture);
  ID3D11ShaderResourceView *view = nullptr;
  device->CreateShaderResourceView(texture, nullptr, &view);
  D3D11_SAMPLER_DESC samplerDesc = {};
  samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  samplerDesc.AddressU = samplerDesc.AddressV = samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  samplerDesc.MaxLOD = D3D11_FLOAT32_MAX;
  ID3D11SamplerState *sampler = nullptr;
  device->CreateSamplerState(&samplerDesc, &sampler);
  D3D11_BLEND_DESC blendDesc = {};
  blendDesc.RenderTarget[0] = {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
                               D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0xF};
  ID3D11BlendState *blend = nullptr;
  device->CreateBlendState(&blendDesc, &blend);
  const D3D11_BUFFER_DESC vertexDesc = {UINT(sizeof(RAW_VERTEX) * 6 * kSprites), D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
                                        D3D11_CPU_ACCESS_WRITE, 0, 0};
  ID3D11Buffer *vertices = nullptr;
  device->CreateBuffer(&vertexDesc, nullptr, &vertices);
  const float scale[4] = {2.0f / kWidth, 2.0f / kHeight, 0.0f, 0.0f};
  const D3D11_BUFFER_DESC constantDesc = {16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA constantData = {scale, 0, 0};
  ID3D11Buffer *constants = nullptr;
  device->CreateBuffer(&constantDesc, &constantData, &constants);

  const UINT stride = sizeof(RAW_VERTEX), offset = 0;
  const double rate = SpritesPerSecond(
      [&] {
        bench::RawPipeline_BeginFrame(context, pipeline, kWidth, kHeight);
        context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
        context->VSSetConstantBuffers(0, 1, &constants);
        context->PSSetShaderResources(0, 1, &view);
        context->PSSetSamplers(0, 1, &sampler);
        const float factor[4] = {};
        context->OMSetBlendState(blend, factor, 0xFFFFFFFF);
        const auto fillStart = std::chrono::steady_clock::now();
        D3D11_MAPPED_SUBRESOURCE mapped;
        if (context->Map(vertices, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return;
        RAW_VERTEX *v = static_cast<RAW_VERTEX *>(mapped.pData);
        for (int i = 0; i < kSprites; ++i, v += 6) {
          int x, y;
          SpritePosition(i, &x, &y);
          const float l = float(x), t = float(y), r = l + kSide, b = t + kSide;
          v[0] = {l, t, 0, 0, 0xFFFFFFFF};
          v[1] = {r, t, 1, 0, 0xFFFFFFFF};
          v[2] = {l, b, 0, 1, 0xFFFFFFFF};
          v[3] = {r, b, 1, 1, 0xFFFFFFFF};
          v[4] = v[2];
          v[5] = v[1];
        }
        context->Unmap(vertices, 0);
        *fillSeconds += bench::SecondsSince(fillStart);
        context->Draw(6 * kSprites, 0);
      },
      [&] { bench::ReadOnePixel(device, context, pipeline.back); });
  constants->Release();
  vertices->Release();
  blend->Release();
  sampler->Release();
  view->Release();
  texture->Release();
  bench::RawPipeline_Release(&pipeline);
  bench::RawDevice_Release(&raw);
  return rate;
}

}  // namespace

int main() {
  double rawFill = 0.0, libraryFill = 0.0;
  const double raw = RawLoop(&rawFill);

  d3d11test::HostSettings &settings = d3d11test::Settings();
  settings.width = kWidth;
  settings.height = kHeight;
  settings.x = settings.y = 0;
  const GRAPHICS_D3D11_HOST host = d3d11test::TestHost(false);
  Graphics_D3D11_SetHost(&host);
  Graphics_Screen_SetMainScreenSize(kWidth, kHeight);
  GraphicsSystem.Screen.ColorBits = 32;
  GraphicsSystem.NoVSyncWait = 1;
  if (Graphics_StartUp() != 0) {
    std::printf("the graphics module did not start on Direct3D 11\n");
    return 1;
  }
  FlipScreen();
  BASEIMAGE image;
  CreateARGB8BaseImage(kSide, kSide, &image);
  for (int y = 0; y < kSide; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
    for (int x = 0; x < kSide; ++x) row[x] = SpriteTexel(x, y);
  }
  const int sprite = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
  FreeBaseImage(&image);
  SetCurrentBlendMode(GRAPHICS_BLEND_ALPHA, 255);
  int submissions = 0;
  const double library = SpritesPerSecond(
      [&] {
        ClearCurrentDrawScreen(nullptr);
        const int before = GraphicsSystem.DrawSubmissions;
        const auto fillStart = std::chrono::steady_clock::now();
        for (int i = 0; i < kSprites; ++i) {
          int x, y;
          SpritePosition(i, &x, &y);
          DrawGraphAt(x, y, sprite, 1);
        }
        FlushPendingDraws();  // the last map and upload, as the hand-written timer includes its own
        libraryFill += bench::SecondsSince(fillStart);
        submissions = GraphicsSystem.DrawSubmissions - before;
      },
      [&] { bench::ReadOnePixel(g_DirectXAPI.Device, g_DirectXAPI.Context, GraphicsD3D11StateCache.RenderTargetTexture[0]); });
  std::printf("%d alpha-blended %dx%d sprites of one texture a frame at %dx%d, %d frames\n", kSprites, kSide, kSide,
              kWidth, kHeight, kFrames);
  std::printf("  library (DrawGraphAt, vertex batch):  %12.0f sprites/s, %d draw submissions a frame\n", library,
              submissions);
  std::printf("  hand-written loop (one buffer, one Draw): %8.0f sprites/s\n", raw);
  std::printf("  library / hand-written: %.2f\n", raw > 0 ? library / raw : 0.0);
  // Both sums include the warm-up frames of all three runs.
  const int timed = 3 * (kFrames + 5);
  std::printf("  vertices of a frame on the processor: library %.0f us (%.0f ns a sprite), hand-written %.0f us\n",
              libraryFill / timed * 1e6, libraryFill / timed / kSprites * 1e9, rawFill / timed * 1e6);
  Handle_Delete(sprite);
  Graphics_ShutDown();
  Graphics_D3D11_SetHost(nullptr);
  return 0;
}
