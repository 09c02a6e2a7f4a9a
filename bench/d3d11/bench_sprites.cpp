// Sprites per second: 10,000 small alpha-blended quads of one texture a frame, drawn by the library
// (DrawGraphAt through the front end, the draw preparation and the vertex batch) against a minimal
// hand-written Direct3D 11 loop on its own device (one dynamic vertex buffer filled with all quads,
// one Draw) in the same run, both windows open, one timed run each a round in turn. Both clear, draw
// and end asleep until the device is idle, then with a read-back of one pixel, so that the device has
// finished the frames that are timed (a read-back alone waits spinning, taking a core from the device).
// Prints both rates, their ratio, the library's draw submissions per frame, and the processor time
// each spends producing a frame's vertices (the device's rasterising is the same work for both and
// dominates on a software rasteriser); both processor timers include the buffer map, the vertex
// writes and the upload.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "BenchLibrary.h"
#include "BenchRawDevice.h"
#include "D3D11TestSupport.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"
#include "SpriteBench.h"
#include "QnMemory.h"

extern char SpriteBenchPack[];

namespace {

using namespace spritebench;

struct RAW_VERTEX {
  float x, y, u, v;
  uint32_t Colour;
};

// The hand-written loop on a device of its own, timed in alternating rounds with libraryRound:
// {library, hand-written} sprites per second. fillSeconds sums the loop's vertex time over frames
// frames.
std::vector<double> RawLoop(const std::function<double()> &libraryRound, double *fillSeconds, int *frames) {
  bench::RawDevice raw;
  if (!bench::RawDevice_Create(L"UmbraquillSpriteBenchRaw", 0, kWidth, kHeight, &raw)) {
    return bench::BestRounds(kRounds, {libraryRound, [] { return 0.0; }});
  }
  ID3D11Device *device = raw.device;
  ID3D11DeviceContext *context = raw.context;
  const D3D11_INPUT_ELEMENT_DESC elements[3] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  bench::RawPipeline pipeline;
  if (!bench::RawPipeline_Create(raw, SpriteBenchPack, elements, 3, &pipeline)) {
    bench::RawDevice_Release(&raw);
    return bench::BestRounds(kRounds, {libraryRound, [] { return 0.0; }});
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
  auto frame = [&] {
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
    ++*frames;
    context->Draw(6 * kSprites, 0);
  };
  auto sync = [&] { bench::FinishFrame(device, context, pipeline.back); };
  const std::vector<double> rates =
      bench::BestRounds(kRounds, {libraryRound, [&] { return SpritesPerSecond(frame, sync); }});
  constants->Release();
  vertices->Release();
  blend->Release();
  sampler->Release();
  view->Release();
  texture->Release();
  bench::RawPipeline_Release(&pipeline);
  bench::RawDevice_Release(&raw);
  return rates;
}

}  // namespace

int main() {
  if (!bench::StartLibrary(kWidth, kHeight)) return 1;
  FlipScreen();
  double rawFill = 0.0;
  int rawFrames = 0;
  std::vector<double> rates;
  {
    LIBRARY_SPRITES library([] {
      bench::FinishFrame(g_DirectXAPI.Device, g_DirectXAPI.Context, g_GraphicsD3D11StateCache.RenderTargetTexture[0]);
    });
    rates = RawLoop([&] { return library.Round(); }, &rawFill, &rawFrames);
    PrintComparison("Direct3D 11", rates[0], library.submissions, rates[1], library.fillSeconds / library.frames,
                    rawFrames > 0 ? rawFill / rawFrames : 0.0);
  }
  bench::StopLibrary();
  return 0;
}
