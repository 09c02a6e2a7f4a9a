// Shared pieces of the Direct3D 11 back-end tests (see D3D11TestSupport.h).

#include "D3D11TestSupport.h"

#include "QnArchive_.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace d3d11test {
namespace {

// Starts the Direct3D 11 back end on demand and copies texture contents back to the CPU. The two
// flags carry the start state between calls: stopping clears only g_started, so a start after a
// stop runs the whole set-up again, while a failed set-up is remembered and not retried.
bool g_started = false;
bool g_startFailed = false;

}  // namespace

bool StartBackEnd() {
  if (g_started) return true;
  // A missing window is not remembered as a failure, so a later call tries again.
  if (g_startFailed || TestWindow() == nullptr) return false;
  const GRAPHICS_D3D11_HOST host = TestHost(true);
  if (Graphics_D3D11_SetHost(&host) < 0 || Graphics_D3D11_PF_Initialize() < 0) {
    g_startFailed = true;
    return false;
  }
  Graphics_D3D11_StateCache_Setup();
  Graphics_D3D11_PF_InitializeLate();
  g_started = true;
  return true;
}

void StopBackEnd() {
  if (!g_started) return;
  Graphics_D3D11_PF_Terminate();
  g_started = false;
}

// Width and height are written only on success, so callers set them beforehand.
std::vector<Rgba> ReadTexture(ID3D11Texture2D *texture, int *width, int *height) {
  std::vector<Rgba> pixels;
  ID3D11Device *device = g_DirectXAPI.Device;
  ID3D11DeviceContext *context = g_DirectXAPI.Context;
  if (texture == nullptr || device == nullptr) return pixels;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  // Direct3D 11 rejects a staging texture that has bind flags.
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Texture2D *staging = nullptr;
  if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK) return pixels;
  context->CopyResource(staging, texture);
  D3D11_MAPPED_SUBRESOURCE mapped;
  // Without the do-not-wait flag, Map blocks until the queued copy has finished.
  if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
    // Blue first in the four-byte layouts of the screen and of Graphs without alpha (whose fourth byte
    // is read as opaque, as sampling does).
    const bool bgra = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
    const bool opaque = desc.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
    pixels.resize(size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      // Rows are RowPitch bytes apart, which may exceed Width * 4; the result is packed without
      // gaps.
      const uint8_t *row = static_cast<const uint8_t *>(mapped.pData) + size_t(y) * mapped.RowPitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        const uint8_t *p = row + x * 4;
        const int alpha = opaque ? 255 : p[3];
        // In a blue-first layout the bytes 30, 20, 10, 255 become Rgba{10, 20, 30, 255}.
        pixels[size_t(y) * desc.Width + x] = bgra ? Rgba{p[2], p[1], p[0], alpha} : Rgba{p[0], p[1], p[2], alpha};
      }
    }
    context->Unmap(staging, 0);
    *width = int(desc.Width);
    *height = int(desc.Height);
  }
  staging->Release();
  return pixels;
}

Rgba ReadPixel(ID3D11Texture2D *texture, int x, int y) {
  int w = 0, h = 0;
  const std::vector<Rgba> pixels = ReadTexture(texture, &w, &h);
  // After a failed read w and h are still 0, so every coordinate gives -1, a value no byte channel
  // can hold.
  if (x < 0 || y < 0 || x >= w || y >= h) return Rgba{-1, -1, -1, -1};
  return pixels[size_t(y) * w + x];
}

}  // namespace d3d11test
