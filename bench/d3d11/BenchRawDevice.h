// The peer side of the Direct3D 11 benchmarks: a window with a device and swap chain of its own,
// made straight through d3d11.dll without the library, for the hand-written loops to draw on.
#pragma once

#include <windows.h>

#include <d3d11.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "QnMemory.h"
#include "QnGraphicsD3D11.h"

namespace bench {

struct RawDevice {
  HWND window = nullptr;
  IDXGISwapChain *swap = nullptr;
  ID3D11Device *device = nullptr;
  ID3D11DeviceContext *context = nullptr;
};

// Releases whatever RawDevice_Create made; the device's state is cleared first.
inline void RawDevice_Release(RawDevice *raw) {
  if (raw->context != nullptr) {
    raw->context->ClearState();
    raw->context->Release();
  }
  if (raw->device != nullptr) raw->device->Release();
  if (raw->swap != nullptr) raw->swap->Release();
  if (raw->window != nullptr) DestroyWindow(raw->window);
  *raw = RawDevice{};
}

// A visible pop-up window of width x height at (x, 0) of window class className, and a feature level
// 11.0 hardware device with a two-buffer R8G8B8A8 swap chain on it. false, with a line printed and
// nothing left made, when the device cannot be made.
inline bool RawDevice_Create(const wchar_t *className, int x, int width, int height, RawDevice *raw) {
  *raw = RawDevice{};
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  RegisterClassW(&wc);
  raw->window = CreateWindowW(wc.lpszClassName, L"raw", WS_POPUP | WS_VISIBLE, x, 0, width, height, nullptr, nullptr,
                              wc.hInstance, nullptr);
  DXGI_SWAP_CHAIN_DESC sd = {};
  sd.BufferCount = 2;
  sd.BufferDesc.Width = width;
  sd.BufferDesc.Height = height;
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.OutputWindow = raw->window;
  sd.SampleDesc.Count = 1;
  sd.Windowed = TRUE;
  sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  HMODULE d3d11 = LoadLibraryExW(L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN>(
      reinterpret_cast<void *>(GetProcAddress(d3d11, "D3D11CreateDeviceAndSwapChain")));
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  if (create == nullptr || create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &sd,
                                  &raw->swap, &raw->device, nullptr, &raw->context) != S_OK) {
    std::printf("raw device could not be made\n");
    RawDevice_Release(raw);
    return false;
  }
  return true;
}

// What every hand-written loop draws with: a vertex and pixel shader from a two-slot shader pack
// (vertex shader first), their input layout, and the swap chain's back buffer as the render target.
struct RawPipeline {
  ID3D11VertexShader *vs = nullptr;
  ID3D11PixelShader *ps = nullptr;
  ID3D11InputLayout *layout = nullptr;
  ID3D11Texture2D *back = nullptr;
  ID3D11RenderTargetView *target = nullptr;
};

inline void RawPipeline_Release(RawPipeline *pipeline) {
  if (pipeline->target != nullptr) pipeline->target->Release();
  if (pipeline->back != nullptr) pipeline->back->Release();
  if (pipeline->layout != nullptr) pipeline->layout->Release();
  if (pipeline->ps != nullptr) pipeline->ps->Release();
  if (pipeline->vs != nullptr) pipeline->vs->Release();
  *pipeline = RawPipeline{};
}

// false, with a line printed and nothing left made, when the pack cannot be decoded or an object
// cannot be made.
inline bool RawPipeline_Create(const RawDevice &raw, char *pack, const D3D11_INPUT_ELEMENT_DESC *elements, UINT elementCount,
                               RawPipeline *pipeline) {
  *pipeline = RawPipeline{};
  SHADER_CODE_SLOT slots[2] = {};
  uint8_t *image = nullptr;
  int32_t decoded = 0;
  if (Graphics_D3D11_ShaderPack_Decode(pack, &decoded, 2, slots, &image) < 0) {
    std::printf("the benchmark's shader pack could not be decoded\n");
    return false;
  }
  const bool made = raw.device->CreateVertexShader(slots[0].Code, slots[0].Size, nullptr, &pipeline->vs) == S_OK &&
                    raw.device->CreatePixelShader(slots[1].Code, slots[1].Size, nullptr, &pipeline->ps) == S_OK &&
                    raw.device->CreateInputLayout(elements, elementCount, slots[0].Code, slots[0].Size, &pipeline->layout) == S_OK &&
                    raw.swap->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&pipeline->back)) == S_OK &&
                    raw.device->CreateRenderTargetView(pipeline->back, nullptr, &pipeline->target) == S_OK;
  Memory_Free(image);
  if (!made) {
    std::printf("the benchmark's shaders or render target could not be made\n");
    RawPipeline_Release(pipeline);
  }
  return made;
}

// The start of a hand-written frame: target cleared to black, full viewport, triangle lists, the
// pipeline's shaders and layout bound.
inline void RawPipeline_BeginFrame(ID3D11DeviceContext *context, const RawPipeline &pipeline, int width, int height) {
  const float black[4] = {0, 0, 0, 1};
  const D3D11_VIEWPORT viewport = {0, 0, float(width), float(height), 0, 1};
  context->OMSetRenderTargets(1, &pipeline.target, nullptr);
  context->ClearRenderTargetView(pipeline.target, black);
  context->RSSetViewports(1, &viewport);
  context->IASetInputLayout(pipeline.layout);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(pipeline.vs, nullptr, 0);
  context->PSSetShader(pipeline.ps, nullptr, 0);
}

// Waits for the device to finish what it was given, sleeping between looks at an event query. A
// read-back alone waits in Wine's Direct3D by spinning on the calling thread, which takes a core from
// the command thread and the rasteriser threads it waits for, by as much as the scheduler lets it.
inline void SleepUntilIdle(ID3D11Device *device, ID3D11DeviceContext *context) {
  const D3D11_QUERY_DESC desc = {D3D11_QUERY_EVENT, 0};
  ID3D11Query *query = nullptr;
  if (device->CreateQuery(&desc, &query) != S_OK) return;
  context->End(query);
  BOOL done = FALSE;
  while (context->GetData(query, &done, sizeof(done), 0) == S_FALSE) Sleep(1);
  query->Release();
}

// Reads one pixel of texture back through a staging copy: the end of a benchmark frame, so that the
// timing waits for the device to finish the frame.
inline void ReadOnePixel(ID3D11Device *device, ID3D11DeviceContext *context, ID3D11Texture2D *texture) {
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  D3D11_TEXTURE2D_DESC one = {1, 1, 1, 1, desc.Format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  ID3D11Texture2D *staging = nullptr;
  if (device->CreateTexture2D(&one, nullptr, &staging) != S_OK) return;
  const D3D11_BOX box = {0, 0, 0, 1, 1, 1};
  context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, 0, &box);
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) context->Unmap(staging, 0);
  staging->Release();
}

// The end of a timed frame on either side: asleep until the device has drawn it, then one pixel of
// texture read back.
inline void FinishFrame(ID3D11Device *device, ID3D11DeviceContext *context, ID3D11Texture2D *texture) {
  SleepUntilIdle(device, context);
  ReadOnePixel(device, context, texture);
}

// The whole of a render target (R8G8B8A8 or B8G8R8A8) as 0xRRGGBB pixels; empty when it cannot be read.
inline std::vector<uint32_t> ReadPicture(ID3D11Device *device, ID3D11DeviceContext *context, ID3D11Texture2D *texture) {
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  const bool bgra = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM;
  if ((!bgra && desc.Format != DXGI_FORMAT_R8G8B8A8_UNORM) || desc.SampleDesc.Count != 1) return {};
  D3D11_TEXTURE2D_DESC copy = {desc.Width, desc.Height, 1, 1, desc.Format, {1, 0}, D3D11_USAGE_STAGING, 0,
                               D3D11_CPU_ACCESS_READ, 0};
  ID3D11Texture2D *staging = nullptr;
  if (device->CreateTexture2D(&copy, nullptr, &staging) != S_OK) return {};
  context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, 0, nullptr);
  std::vector<uint32_t> picture;
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
    picture.resize(size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      const uint8_t *row = static_cast<const uint8_t *>(mapped.pData) + size_t(y) * mapped.RowPitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        const uint8_t *p = row + 4 * x;
        const uint32_t r = bgra ? p[2] : p[0], b = bgra ? p[0] : p[2];
        picture[size_t(y) * desc.Width + x] = r << 16 | uint32_t(p[1]) << 8 | b;
      }
    }
    context->Unmap(staging, 0);
  }
  staging->Release();
  return picture;
}

}  // namespace bench
