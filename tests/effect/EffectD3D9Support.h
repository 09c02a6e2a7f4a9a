// A Direct3D 9 device of the effect tests: a hidden window of its own, a windowed device, and a square
// render-target texture the tests draw into and read back through a system-memory copy.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

namespace fxtest {

class D3D9Device {
 public:
  explicit D3D9Device(int side) : side_(side) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"UqEffectD3D9Test";
    RegisterClassW(&wc);  // a second registration fails harmlessly
    window_ = CreateWindowExW(0, wc.lpszClassName, L"effect", WS_OVERLAPPEDWINDOW, 0, 0, side, side, nullptr, nullptr,
                              wc.hInstance, nullptr);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (window_ == nullptr || d3d_ == nullptr) return;
    present_.Windowed = TRUE;
    present_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    present_.BackBufferFormat = D3DFMT_UNKNOWN;
    present_.BackBufferWidth = UINT(side);
    present_.BackBufferHeight = UINT(side);
    present_.hDeviceWindow = window_;
    if (FAILED(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &present_, &device))) {
      device = nullptr;
      return;
    }
    MakeTarget();
  }
  ~D3D9Device() {
    ReleaseTarget();
    if (device != nullptr) device->Release();
    if (d3d_ != nullptr) d3d_->Release();
    if (window_ != nullptr) DestroyWindow(window_);
  }
  D3D9Device(const D3D9Device &) = delete;
  D3D9Device &operator=(const D3D9Device &) = delete;

  // The render target lives in the default pool: it goes before a reset and comes back after.
  void ReleaseTarget() {
    IDirect3DSurface9 *back = nullptr;
    if (device != nullptr && SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
      device->SetRenderTarget(0, back);
      back->Release();
    }
    if (surface_ != nullptr) surface_->Release();
    if (target_ != nullptr) target_->Release();
    surface_ = nullptr, target_ = nullptr;
  }
  bool MakeTarget() {
    if (device == nullptr) return false;
    if (FAILED(device->CreateTexture(UINT(side_), UINT(side_), 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                     &target_, nullptr))) {
      target_ = nullptr;
      return false;
    }
    return SUCCEEDED(target_->GetSurfaceLevel(0, &surface_));
  }
  HRESULT Reset() { return device->Reset(&present_); }

  // Draws go to the target from here on; the target is cleared to the colour.
  void Clear(const float rgba[4]) {
    if (surface_ == nullptr) return;
    device->SetRenderTarget(0, surface_);
    const D3DVIEWPORT9 viewport = {0, 0, DWORD(side_), DWORD(side_), 0, 1};
    device->SetViewport(&viewport);
    auto to8 = [](float v) { return DWORD(v <= 0 ? 0 : (v >= 1 ? 255 : int(v * 255 + 0.5f))); };
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(to8(rgba[3]), to8(rgba[0]), to8(rgba[1]), to8(rgba[2])), 1, 0);
    device->BeginScene();
    inScene_ = true;
  }

  // The target's RGBA bytes, top row first.
  std::vector<uint8_t> Pixels() {
    std::vector<uint8_t> out;
    if (inScene_) device->EndScene();
    inScene_ = false;
    IDirect3DSurface9 *copy = nullptr;
    if (surface_ == nullptr || FAILED(device->CreateOffscreenPlainSurface(UINT(side_), UINT(side_), D3DFMT_A8R8G8B8,
                                                                           D3DPOOL_SYSTEMMEM, &copy, nullptr))) {
      return out;
    }
    D3DLOCKED_RECT locked = {};
    if (SUCCEEDED(device->GetRenderTargetData(surface_, copy)) && SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      for (int y = 0; y < side_; ++y) {
        const uint8_t *row = static_cast<const uint8_t *>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
        for (int x = 0; x < side_; ++x) {
          out.insert(out.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]});
        }
      }
      copy->UnlockRect();
    }
    copy->Release();
    return out;
  }

  int Side() const { return side_; }

  // The device back as it was made (an open scene ended, every state the block holds), for the next
  // user of a kept device.
  void Restore(IDirect3DStateBlock9 *made) {
    if (inScene_) device->EndScene();
    inScene_ = false;
    made->Apply();
  }

  IDirect3DDevice9 *device = nullptr;

 private:
  int side_;
  HWND window_ = nullptr;
  IDirect3D9 *d3d_ = nullptr;
  D3DPRESENT_PARAMETERS present_ = {};
  IDirect3DTexture9 *target_ = nullptr;
  IDirect3DSurface9 *surface_ = nullptr;
  bool inScene_ = false;
};

// A device kept for the cases of a suite, as D3D11DeviceUse: a case takes it in the state it was made
// in; a second one in use at once, or one of another side, is a device of its own.
class D3D9DeviceUse {
 public:
  static void Keep(int side) {
    if (kept_ != nullptr) return;
    kept_ = new D3D9Device(side);
    // Held only by a kept device: a device with a state block cannot be reset.
    if (kept_->device == nullptr || FAILED(kept_->device->CreateStateBlock(D3DSBT_ALL, &made_))) made_ = nullptr;
  }
  static void Drop() {
    if (made_ != nullptr) made_->Release();
    made_ = nullptr;
    delete kept_;
    kept_ = nullptr;
  }
  explicit D3D9DeviceUse(int side) {
    if (kept_ != nullptr && made_ != nullptr && !keptInUse_ && kept_->Side() == side) {
      keptInUse_ = true;
      kept_->Restore(made_);
      device_ = kept_;
    } else {
      own_ = new D3D9Device(side);
      device_ = own_;
    }
  }
  ~D3D9DeviceUse() {
    if (own_ != nullptr) {
      delete own_;
      return;
    }
    kept_->Restore(made_);
    keptInUse_ = false;
  }
  D3D9DeviceUse(const D3D9DeviceUse &) = delete;
  D3D9DeviceUse &operator=(const D3D9DeviceUse &) = delete;
  D3D9Device *operator->() const { return device_; }

 private:
  static inline D3D9Device *kept_ = nullptr;
  static inline IDirect3DStateBlock9 *made_ = nullptr;
  static inline bool keptInUse_ = false;
  D3D9Device *own_ = nullptr;
  D3D9Device *device_ = nullptr;
};

}  // namespace fxtest
