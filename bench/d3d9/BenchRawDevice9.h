// The Direct3D 9 benchmarks' hand-written side: a window and a device of their own made straight
// through d3d9.dll (hardware vertex processing, else software), and the one-pixel read-back that ends
// a timed frame so that the device has finished it.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench9 {

struct RawDevice9 {
  HWND window = nullptr;
  IDirect3D9 *d3d = nullptr;
  IDirect3DDevice9 *device = nullptr;
};

inline bool RawDevice9_Create(const wchar_t *className, int width, int height, RawDevice9 *raw) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  RegisterClassW(&wc);
  raw->window = CreateWindowW(wc.lpszClassName, L"raw", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                              wc.hInstance, nullptr);
  HMODULE module = LoadLibraryExW(L"d3d9.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  using CREATE = IDirect3D9 *(WINAPI *)(UINT);
  auto create = reinterpret_cast<CREATE>(reinterpret_cast<void *>(GetProcAddress(module, "Direct3DCreate9")));
  raw->d3d = create != nullptr ? create(D3D_SDK_VERSION) : nullptr;
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = UINT(width);
  pp.BackBufferHeight = UINT(height);
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = raw->window;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  if (raw->d3d == nullptr ||
      (raw->d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, raw->window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                              &raw->device) != D3D_OK &&
       raw->d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, raw->window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                              &raw->device) != D3D_OK)) {
    std::printf("raw Direct3D 9 device could not be made\n");
    if (raw->d3d != nullptr) raw->d3d->Release();
    DestroyWindow(raw->window);
    *raw = RawDevice9{};
    return false;
  }
  return true;
}

inline void RawDevice9_Release(RawDevice9 *raw) {
  if (raw->device != nullptr) raw->device->Release();
  if (raw->d3d != nullptr) raw->d3d->Release();
  if (raw->window != nullptr) DestroyWindow(raw->window);
  *raw = RawDevice9{};
}

// Waits for the device to finish what it was given, sleeping between looks at an event query. A
// read-back alone waits in Wine's Direct3D by spinning on the calling thread, which takes a core from
// the command thread and the rasteriser threads it waits for, by as much as the scheduler lets it.
inline void SleepUntilIdle(IDirect3DDevice9 *device) {
  IDirect3DQuery9 *query = nullptr;
  if (device == nullptr || device->CreateQuery(D3DQUERYTYPE_EVENT, &query) != D3D_OK) return;
  query->Issue(D3DISSUE_END);
  BOOL done = FALSE;
  while (query->GetData(&done, sizeof(done), D3DGETDATA_FLUSH) == S_FALSE) Sleep(1);
  query->Release();
}

// Reads one pixel of a render target back (through a one-pixel target and a system-memory copy).
inline void ReadOnePixel(IDirect3DDevice9 *device, IDirect3DSurface9 *target) {
  if (device == nullptr || target == nullptr) return;
  D3DSURFACE_DESC desc;
  if (target->GetDesc(&desc) != D3D_OK) return;
  IDirect3DSurface9 *one = nullptr, *memory = nullptr;
  if (device->CreateRenderTarget(1, 1, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE, &one, nullptr) == D3D_OK &&
      device->CreateOffscreenPlainSurface(1, 1, desc.Format, D3DPOOL_SYSTEMMEM, &memory, nullptr) == D3D_OK) {
    const RECT pixel = {0, 0, 1, 1};
    device->StretchRect(target, &pixel, one, nullptr, D3DTEXF_NONE);
    D3DLOCKED_RECT locked;
    if (device->GetRenderTargetData(one, memory) == D3D_OK && memory->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      memory->UnlockRect();
    }
  }
  if (memory != nullptr) memory->Release();
  if (one != nullptr) one->Release();
}

// The end of a timed frame on either side: asleep until the device has drawn it, then one pixel of
// target read back.
inline void FinishFrame(IDirect3DDevice9 *device, IDirect3DSurface9 *target) {
  SleepUntilIdle(device);
  ReadOnePixel(device, target);
}

// A whole render target read back as X8R8G8B8 words.
inline bool ReadPicture(IDirect3DDevice9 *device, IDirect3DSurface9 *target, std::vector<uint32_t> *pixels) {
  D3DSURFACE_DESC desc;
  if (device == nullptr || target == nullptr || target->GetDesc(&desc) != D3D_OK) return false;
  IDirect3DSurface9 *memory = nullptr;
  bool read = false;
  if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &memory, nullptr) == D3D_OK &&
      device->GetRenderTargetData(target, memory) == D3D_OK) {
    D3DLOCKED_RECT locked;
    if (memory->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      pixels->resize(size_t(desc.Width) * desc.Height);
      for (UINT y = 0; y < desc.Height; ++y) {
        std::memcpy(pixels->data() + size_t(y) * desc.Width, static_cast<const uint8_t *>(locked.pBits) + size_t(y) * locked.Pitch,
                    size_t(desc.Width) * 4);
      }
      memory->UnlockRect();
      read = true;
    }
  }
  if (memory != nullptr) memory->Release();
  return read;
}

}  // namespace bench9
