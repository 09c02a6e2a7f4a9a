// The peer side of the Direct3D 11 benchmarks: a window with a device and swap chain of its own,
// made straight through d3d11.dll without the library, for the hand-written loops to draw on.
#pragma once

#include <windows.h>

#include <d3d11.h>

#include <cstdio>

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

}  // namespace bench
