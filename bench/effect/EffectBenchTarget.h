// What the effect benchmarks draw with: a Direct3D 11 device, an 800 x 600 target and the effect
// renderer on it, and the end of a timed frame (asleep until the device is idle, then a one-pixel
// read-back, so the device has finished the frame's work before the clock stops).
#pragma once

#include <d3d11.h>

#include <cstdio>

#include "../d3d11/BenchRawDevice.h"
#include "PyDX11Renderer.h"

namespace fxbench {

constexpr int kWidth = 800, kHeight = 600;

class EffectBenchTarget {
 public:
  EffectBenchTarget() = default;
  EffectBenchTarget(const EffectBenchTarget &) = delete;
  EffectBenchTarget &operator=(const EffectBenchTarget &) = delete;
  ~EffectBenchTarget() {
    renderer.Reset();
    for (IUnknown *object : {static_cast<IUnknown *>(staging_), static_cast<IUnknown *>(rtv),
                             static_cast<IUnknown *>(target), static_cast<IUnknown *>(context),
                             static_cast<IUnknown *>(device)}) {
      if (object != nullptr) object->Release();
    }
  }

  // The device, the target and a renderer of 8000 quads; false (and a printed reason) when one of
  // them cannot be made.
  bool Start() {
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                                 nullptr, &context))) {
      std::printf("no Direct3D 11 device\n");
      return false;
    }
    D3D11_TEXTURE2D_DESC desc = {kWidth, kHeight, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET, 0, 0};
    device->CreateTexture2D(&desc, nullptr, &target);
    if (target != nullptr) device->CreateRenderTargetView(target, nullptr, &rtv);
    renderer = PyrelithRendererDX11::RendererImplemented::Create(device, context, 8000);
    if (rtv == nullptr || !renderer) {
      std::printf("the effect renderer could not be made\n");
      return false;
    }
    return true;
  }

  // Binds and clears the target for one frame.
  void BeginFrame() {
    const D3D11_VIEWPORT viewport = {0, 0, kWidth, kHeight, 0, 1};
    const float clear[4] = {0, 0, 0, 1};
    context->OMSetRenderTargets(1, &rtv, nullptr);
    context->RSSetViewports(1, &viewport);
    context->ClearRenderTargetView(rtv, clear);
  }

  // Returns when the device has drawn the frame: the wait sleeps, the read-back then finds it done.
  void Finish() {
    bench::SleepUntilIdle(device, context);
    if (staging_ == nullptr) {
      D3D11_TEXTURE2D_DESC d = {1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
      device->CreateTexture2D(&d, nullptr, &staging_);
      if (staging_ == nullptr) return;
    }
    const D3D11_BOX box = {0, 0, 0, 1, 1, 1};
    context->CopySubresourceRegion(staging_, 0, 0, 0, 0, target, 0, &box);
    D3D11_MAPPED_SUBRESOURCE m = {};
    if (SUCCEEDED(context->Map(staging_, 0, D3D11_MAP_READ, 0, &m))) context->Unmap(staging_, 0);
  }

  ID3D11Device *device = nullptr;
  ID3D11DeviceContext *context = nullptr;
  ID3D11Texture2D *target = nullptr;
  ID3D11RenderTargetView *rtv = nullptr;
  Pyrelith::CountedPtr<PyrelithRendererDX11::RendererImplemented> renderer;

 private:
  ID3D11Texture2D *staging_ = nullptr;
};

}  // namespace fxbench
