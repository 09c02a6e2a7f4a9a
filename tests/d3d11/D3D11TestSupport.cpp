// Shared pieces of the Direct3D 11 back-end tests (see D3D11TestSupport.h).

#include "D3D11TestSupport.h"

#include "QnArchive_.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace d3d11test {
namespace {

HWND g_window = nullptr;
bool g_started = false;
bool g_startFailed = false;

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

int HostWindowInfo(GRAPHICS_D3D11_WINDOW_INFO *info) {
  info->OutputWindow = TestWindow();
  info->Windowed = 1;
  GetWindowRect(g_window, &info->WindowRect);
  GetClientRect(g_window, &info->ClientRect);
  info->Active = 1;
  info->ScaleX = info->ScaleY = 1.0;
  return 0;
}

int HostFrontInfo(GRAPHICS_D3D11_FRONT_INFO *info) {
  info->ScreenWidth = Settings().width;
  info->ScreenHeight = Settings().height;
  info->ColorBits = 32;
  info->RefreshRate = 60;
  info->VSyncWait = Settings().vsync;
  for (int i = 0; i < 4; ++i) info->BackgroundColor[i] = Settings().background[i];
  info->KeepResources = 1;
  info->MultiSampleCount = Settings().multiSample;
  return 0;
}

// Only the screen is drawn to: the front end's render-target slots are not used by these tests.
int HostDrawTarget(int slot) { return slot == 0 ? -2 : 0; }

}  // namespace

GRAPHICS_D3D11_HOST TestHost(bool frontInfo) {
  GRAPHICS_D3D11_HOST host = {};
  host.GetWindowInfo = HostWindowInfo;
  if (frontInfo) {
    host.GetFrontInfo = HostFrontInfo;
    host.GetDrawTarget = HostDrawTarget;
  }
  return host;
}

HostSettings &Settings() {
  static HostSettings settings;
  return settings;
}

HWND TestWindow() {
  if (g_window != nullptr) return g_window;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = TestWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"UmbraquillD3D11Test";
  RegisterClassW(&wc);
  RECT r = {0, 0, Settings().width, Settings().height};
  AdjustWindowRect(&r, WS_POPUP, FALSE);
  // On top and away from the corner where other suites' windows open, as suites run side by side.
  g_window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"d3d11 test", WS_POPUP | WS_VISIBLE, Settings().x, Settings().y,
                             r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  return g_window;
}

bool StartBackEnd() {
  if (g_started) return true;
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
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Texture2D *staging = nullptr;
  if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK) return pixels;
  context->CopyResource(staging, texture);
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
    // Blue first in the four-byte layouts of the screen and of Graphs without alpha (whose fourth byte
    // is read as opaque, as sampling does).
    const bool bgra = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM || desc.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
    const bool opaque = desc.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
    pixels.resize(size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      const uint8_t *row = static_cast<const uint8_t *>(mapped.pData) + size_t(y) * mapped.RowPitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        const uint8_t *p = row + x * 4;
        const int alpha = opaque ? 255 : p[3];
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
  if (x < 0 || y < 0 || x >= w || y >= h) return Rgba{-1, -1, -1, -1};
  return pixels[size_t(y) * w + x];
}

bool ScreenshotPixel(int x, int y, Rgba *pixel, std::string *error) {
  // The display's own tools, run natively by the host (Wine starts Unix programs directly).
  char command[512];
  std::snprintf(command, sizeof command,
                "/bin/sh -c \"import -window root -crop 1x1+%d+%d -depth 8 rgb:d3d11_shot.part && "
                "mv d3d11_shot.part d3d11_shot.rgb\"",
                x, y);
  DeleteFileW(L"d3d11_shot.rgb");
  std::wstring wide(command, command + std::strlen(command));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    *error = "cannot start the screenshot command";
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // A host program's handle does not follow its end: wait for the finished file instead.
  std::FILE *f = nullptr;
  for (int waited = 0; waited < 20000 && f == nullptr; waited += 20) {
    f = std::fopen("d3d11_shot.rgb", "rb");
    if (f == nullptr) Sleep(20);
  }
  if (f == nullptr) {
    *error = "the screenshot command wrote nothing";
    return false;
  }
  unsigned char rgb[3] = {};
  const size_t got = std::fread(rgb, 1, 3, f);
  std::fclose(f);
  if (got != 3) {
    *error = "short screenshot";
    return false;
  }
  *pixel = Rgba{rgb[0], rgb[1], rgb[2], 255};
  return true;
}

bool Near(const Rgba &a, const Rgba &b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

std::vector<std::vector<uint8_t>> DecodeShaderTablePack(const char *text, int slots) {
  std::vector<std::vector<uint8_t>> objects;
  const size_t length = std::strlen(text);
  std::vector<uint8_t> lz(length);
  const int64_t lzSize = Archive_DecodeBase64(text, length, lz.data(), lz.size());
  if (lzSize <= 0) return objects;
  const int64_t imageSize = Archive_DecodeLZ(lz.data(), size_t(lzSize), nullptr, 0);
  if (slots <= 0 || imageSize < 2 * int64_t(slots)) return objects;
  std::vector<uint8_t> image(static_cast<size_t>(imageSize));
  Archive_DecodeLZ(lz.data(), size_t(lzSize), image.data(), image.size());
  size_t offset = 2 * size_t(slots);
  for (int slot = 0; slot < slots; ++slot) {
    const size_t size = image[2 * size_t(slot)] | size_t(image[2 * size_t(slot) + 1]) << 8;
    if (offset + size > image.size()) return {};
    objects.emplace_back(image.begin() + long(offset), image.begin() + long(offset + size));
    offset += size;
  }
  if (offset != image.size()) return {};
  return objects;
}

}  // namespace d3d11test
