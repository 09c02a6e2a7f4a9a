// The Direct3D 11 back end's frame cost and state-cache efficiency.
//  1. Clear + flip at the game's 1600 x 900: the back end (clear of the sub back buffer, scaled copy
//     into the window's back buffer, present, state refresh) against two raw loops on their own
//     device: clear + present, and clear of an off-screen target + copy + present (the same work
//     without the library), the three taking turns. Frames per second and ratios.
//  2. State-cache hit rate over a typical 2D frame: every draw sets its full state through the cache
//     as the draw preparation does; the calls that reach the device context are counted on the
//     context itself. Prints setter calls, device calls and the share of setter calls absorbed.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "BenchRawDevice.h"
#include "BenchTiming.h"
#include "D3D11TestSupport.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 900;
constexpr int kFrames = 300;

// One timed run of kFrames frames after a warm-up, in frames per second.
template <typename FRAME> double FramesPerSecond(FRAME frame) {
  return bench::FrameRate(10, kFrames, 32, frame, [] {});
}

// Raw loops on a device of their own, with the library's back end not involved, timed in three
// alternating rounds with the back end's frames (libraryRound).
void RawLoops(const std::function<double()> &libraryRound, double *library, double *clearPresent,
              double *offscreenCopyPresent) {
  bench::RawDevice raw;
  if (!bench::RawDevice_Create(L"UmbraquillD3D11BenchRaw", 0, kWidth, kHeight, &raw)) {
    *library = bench::BestRounds(3, {libraryRound})[0];
    return;
  }
  IDXGISwapChain *swap = raw.swap;
  ID3D11Device *device = raw.device;
  ID3D11DeviceContext *context = raw.context;
  ID3D11Texture2D *back = nullptr;
  swap->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back));
  ID3D11RenderTargetView *backView = nullptr;
  device->CreateRenderTargetView(back, nullptr, &backView);
  D3D11_TEXTURE2D_DESC desc;
  back->GetDesc(&desc);
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D *offscreen = nullptr;
  device->CreateTexture2D(&desc, nullptr, &offscreen);
  ID3D11RenderTargetView *offscreenView = nullptr;
  device->CreateRenderTargetView(offscreen, nullptr, &offscreenView);
  const float colour[4] = {0.0f, 0.25f, 0.0f, 0.0f};
  const std::vector<double> rates = bench::BestRounds(3, {libraryRound,
                                                          [&] {
                                                            return FramesPerSecond([&] {
                                                              context->ClearRenderTargetView(backView, colour);
                                                              swap->Present(0, 0);
                                                            });
                                                          },
                                                          [&] {
                                                            return FramesPerSecond([&] {
                                                              context->ClearRenderTargetView(offscreenView, colour);
                                                              context->CopyResource(back, offscreen);
                                                              swap->Present(0, 0);
                                                            });
                                                          }});
  *library = rates[0];
  *clearPresent = rates[1];
  *offscreenCopyPresent = rates[2];
  offscreenView->Release();
  offscreen->Release();
  backView->Release();
  back->Release();
  bench::RawDevice_Release(&raw);
}

// One typical 2D frame: 600 sprites over 6 textures, drawn in runs of 25 with the same texture, blend
// mode switching between alpha and add every 150 sprites, a filtered run of 100, and each draw
// setting its whole state as the draw preparation does.
void TypicalFrame(int *setterCalls) {
  ID3D11ShaderResourceView *textures[6] = {};
  for (int i = 0; i < 6; ++i) textures[i] = i % 2 == 0 ? g_GraphicsD3D11.SubBackBufferSRV : nullptr;
  int calls = 0;
  for (int sprite = 0; sprite < 600; ++sprite) {
    const int blend = (sprite / 150) % 2 == 0 ? 1 : 2;
    const int drawMode = sprite >= 300 && sprite < 400 ? 1 : 0;
    ID3D11ShaderResourceView *texture = textures[(sprite / 25) % 6];
    Graphics_D3D11_StateCache_SetBlendDesc(blend, nullptr, 0);
    Graphics_D3D11_StateCache_SetDrawMode(drawMode);
    Graphics_D3D11_StateCache_SetMaxAnisotropy(16, -1);
    for (int stage = 0; stage < 4; ++stage) Graphics_D3D11_StateCache_SetSamplerAddress(D3D11_TEXTURE_ADDRESS_CLAMP, stage);
    Graphics_D3D11_StateCache_SetDepthEnable(0);
    Graphics_D3D11_StateCache_SetDepthWrite(0);
    Graphics_D3D11_StateCache_SetCullMode(0);
    Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_SOLID);
    Graphics_D3D11_StateCache_SetFogEnable(0);
    Graphics_D3D11_StateCache_SetLighting(0);
    Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
    Graphics_D3D11_StateCache_SetAlphaTestCompare(5);
    Graphics_D3D11_StateCache_SetPSResources(0, 1, &texture);
    Graphics_D3D11_StateCache_SetPixelShader(g_GraphicsD3D11.TexturedPS[(blend == 1 ? 1 : 0)], 1);
    Graphics_D3D11_StateCache_SetVertexShader(g_GraphicsD3D11.BaseVS[1], 1);
    Graphics_D3D11_StateCache_SetInputLayout(g_GraphicsD3D11.BaseInputLayout[1]);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Graphics_D3D11_StateCache_SetVertexBuffer(g_GraphicsD3D11.BatchBuffer, 28);
    Graphics_D3D11_StateCache_ApplyDirty();
    calls += 23;
  }
  *setterCalls = calls;
}

}  // namespace

int main() {
  d3d11test::HostSettings &settings = d3d11test::Settings();
  settings.width = kWidth;
  settings.height = kHeight;
  settings.x = settings.y = 0;
  settings.vsync = 0;
  settings.background[1] = 64;
  if (!d3d11test::StartBackEnd()) {
    std::printf("the Direct3D 11 back end did not start\n");
    return 1;
  }
  double library = 0, rawClear = 0, rawCopy = 0;
  RawLoops(
      [] {
        return FramesPerSecond([] {
          Graphics_D3D11_PF_ClearDrawScreen(nullptr);
          Graphics_D3D11_PF_ScreenFlip();
        });
      },
      &library, &rawClear, &rawCopy);
  std::printf("clear + flip at %dx%d, %d frames, best of 3 alternating rounds\n", kWidth, kHeight, kFrames);
  std::printf("  back end (sub back buffer, scaled copy, present):  %8.1f frames/s\n", library);
  std::printf("  raw clear + present:                               %8.1f frames/s  (back end / raw %.2f)\n", rawClear,
              rawClear > 0 ? library / rawClear : 0.0);
  std::printf("  raw off-screen clear + copy + present:             %8.1f frames/s  (back end / raw %.2f)\n", rawCopy,
              rawCopy > 0 ? library / rawCopy : 0.0);

  using namespace d3d11test;
  InstallCallCounter(g_DirectXAPI.Context);
  int setters = 0;
  TypicalFrame(&setters);  // the first frame builds the cached state objects
  ResetCallCounts();
  TypicalFrame(&setters);
  int stateCalls = 0;
  for (int call = 0; call < kContextCallCount; ++call) {
    if (call != kDraw && call != kDrawIndexed && call != kUpdateSubresource && call != kMapDiscard && call != kClearRenderTargetView) {
      stateCalls += CallCount(ContextCall(call));
    }
  }
  const int uploads = CallCount(kUpdateSubresource) + CallCount(kMapDiscard);
  ResetCallCounts();
  Graphics_D3D11_StateCache_RefreshAll();
  const int refreshCalls = TotalCallCount();
  RemoveCallCounter(g_DirectXAPI.Context);
  std::printf("state cache over a typical 2D frame (600 draws)\n");
  std::printf("  setter calls %d, state calls reaching the device %d, buffer uploads (constants, batches) %d\n", setters,
              stateCalls,
              uploads);
  std::printf("  hit rate %.1f%% (without the cache every setter call would reach the device)\n",
              setters > 0 ? 100.0 * (1.0 - double(stateCalls) / setters) : 0.0);
  std::printf("  the refresh after each flip re-sends %d device calls\n", refreshCalls);
  d3d11test::StopBackEnd();
  return 0;
}
