// A Direct3D 11 device of the effect tests (no window: the drawing goes to textures read back).
#pragma once

#include <d3d11.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fxtest {

struct D3D11Device {
  D3D11Device(const D3D11Device &) = delete;
  D3D11Device &operator=(const D3D11Device &) = delete;
  ID3D11Device *device = nullptr;
  ID3D11DeviceContext *context = nullptr;
  D3D11Device() {
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device, nullptr,
                      &context);
  }
  ~D3D11Device() {
    if (context != nullptr) context->Release();
    if (device != nullptr) device->Release();
  }
};

// A device kept for the cases of a suite (from Keep to Drop): under Wine making a device, and its
// first read back, take seconds. A case takes it with its pipeline state cleared; a second user at
// once, or one outside such a suite, gets a device of its own.
class D3D11DeviceUse {
 public:
  static void Keep() {
    if (kept_ == nullptr) kept_ = new D3D11Device();
  }
  static void Drop() {
    delete kept_;
    kept_ = nullptr;
  }
  D3D11DeviceUse() {
    if (kept_ != nullptr && !keptInUse_ && kept_->context != nullptr) {
      keptInUse_ = true;
      kept_->context->ClearState();
      device_ = kept_;
    } else {
      own_ = new D3D11Device();
      device_ = own_;
    }
  }
  ~D3D11DeviceUse() {
    if (own_ != nullptr) {
      delete own_;
      return;
    }
    // What the case left bound goes now, not when the next case starts.
    kept_->context->ClearState();
    kept_->context->Flush();
    keptInUse_ = false;
  }
  D3D11DeviceUse(const D3D11DeviceUse &) = delete;
  D3D11DeviceUse &operator=(const D3D11DeviceUse &) = delete;
  D3D11Device *operator->() const { return device_; }

 private:
  static inline D3D11Device *kept_ = nullptr;
  static inline bool keptInUse_ = false;
  D3D11Device *own_ = nullptr;
  D3D11Device *device_ = nullptr;
};

// The RGBA8 bytes of one mip level of a 2D texture.
inline std::vector<uint8_t> ReadBack(ID3D11Device *device, ID3D11DeviceContext *context, ID3D11Texture2D *texture,
                                     UINT mip = 0) {
  D3D11_TEXTURE2D_DESC desc = {};
  texture->GetDesc(&desc);
  const UINT w = std::max(1u, desc.Width >> mip), h = std::max(1u, desc.Height >> mip);
  D3D11_TEXTURE2D_DESC s = {w, h, 1, 1, desc.Format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  ID3D11Texture2D *staging = nullptr;
  if (FAILED(device->CreateTexture2D(&s, nullptr, &staging))) return {};
  context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, mip, nullptr);
  std::vector<uint8_t> out;
  D3D11_MAPPED_SUBRESOURCE m = {};
  if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &m))) {
    for (UINT y = 0; y < h; ++y) {
      const uint8_t *row = static_cast<const uint8_t *>(m.pData) + y * m.RowPitch;
      out.insert(out.end(), row, row + w * 4);
    }
    context->Unmap(staging, 0);
  }
  staging->Release();
  return out;
}

// The bytes of a buffer as the device holds them (empty when they cannot be read).
inline std::vector<uint8_t> ReadBackBuffer(ID3D11Device *device, ID3D11DeviceContext *context, ID3D11Buffer *buffer) {
  D3D11_BUFFER_DESC desc = {};
  buffer->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Buffer *staging = nullptr;
  if (FAILED(device->CreateBuffer(&desc, nullptr, &staging))) return {};
  context->CopyResource(staging, buffer);
  std::vector<uint8_t> out;
  D3D11_MAPPED_SUBRESOURCE m = {};
  if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &m))) {
    const uint8_t *bytes = static_cast<const uint8_t *>(m.pData);
    out.assign(bytes, bytes + desc.ByteWidth);
    context->Unmap(staging, 0);
  }
  staging->Release();
  return out;
}

}  // namespace fxtest
