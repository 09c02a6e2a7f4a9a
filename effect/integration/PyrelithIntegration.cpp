// Pyrelith's integration layer: it binds the effect library to the graphics library's active
// Direct3D device and to the game's file functions, owns every long-lived effect object in
// process-wide globals, and follows device loss and restore. Calls Quenra (devices, device-loss
// callbacks, file reads, handle deletion) and Windows (code page 932 conversion, Direct3D 9
// render-target textures). All entries run on the main thread.

#include "PyrelithIntegration.h"

#include <windows.h>

#include <d3d11.h>
#include <d3d9.h>

#include <climits>
#include <cstring>
#include <map>

#include "PyDX11GraphicsDevice.h"
#include "PyDX11Renderer.h"
#include "PyDX9GraphicsDevice.h"
#include "PyDX9Renderer.h"
#include "PyModelLoader.h"
#include "PyNodeRenderer.h"
#include "PyTextureLoader.h"
#include "Quenra.h"

using Pyrelith::CountedPtr;

// ---- Constants --------------------------------------------------------------------------------------

static constexpr UINT PY_PATH_CODE_PAGE = 932;
static constexpr float PY_2D_NEAR = 1.0f;
static constexpr float PY_2D_FAR = 400.0f;
static constexpr float PY_2D_EYE_DEPTH = 200.0f;
// The renderers' depth comparison (less or equal, as the graphics library draws).
static constexpr int32_t PY_RENDERER_DEPTH_FUNCTION = 4;

// ---- State ------------------------------------------------------------------------------------------

static PYRELITH_FILE_OPEN_FUNCTION fileOpenCallback;
static PYRELITH_FILE_SIZE_FUNCTION fileSizeCallback;
static CountedPtr<PyrelithFile> effectFileInterface;
static CountedPtr<Pyrelith::Setting> effectSetting;
static CountedPtr<Pyrelith::Manager> effectManager2D;
static CountedPtr<Pyrelith::Manager> effectManager3D;
static CountedPtr<Pyrelith::Backend::GraphicsDevice> effectGraphicsDevice;
static CountedPtr<PyrelithRenderer::Renderer> effectRenderer2D;
static CountedPtr<PyrelithRenderer::Renderer> effectRenderer3D;
static std::map<int32_t, CountedPtr<Pyrelith::LoadedEffect>> effectRegistry;
static int32_t backgroundWidth, backgroundHeight;
static bool backgroundEnabled;
// The renderers' quad capacity: the start's instance count, kept for renderers made again on restore.
static int32_t rendererSquareMaxCount;
static IDirect3DTexture9 *backgroundTexture;
static IDirect3DSurface9 *backgroundSurface;
static Pyrelith::Float4x4 effect2DProjection;
static Pyrelith::Float4x4 effect2DCamera;
// SetEffect2DSetting has run since the start: renderers made again after a device loss take its
// matrices (until then the 2D renderer keeps the defaults of its creation).
static bool effect2DSet;
// The Direct3D 11 renderers' own graphics devices, held from a device loss to the restore: the
// objects made on them (the 2D renderer's materials, model buffers) move to the new device with them.
static CountedPtr<Pyrelith::Backend::GraphicsDevice> lostRendererDevices[2];

// ---- Internal functions ---------------------------------------------------------------------------------

template <class T> static void Integration_Release(T *&object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// The Direct3D 11 device object, when the graphics device is one.
static PyrelithRendererDX11::Backend::GraphicsDevice *Integration_DX11Device(void) {
  if (!effectGraphicsDevice || effectGraphicsDevice->GetBackendName() != "DirectX11") return nullptr;
  return static_cast<PyrelithRendererDX11::Backend::GraphicsDevice *>(effectGraphicsDevice.Get());
}

// The Direct3D 9 renderer, when the renderers are Direct3D 9 ones (they share the graphics device).
static PyrelithRendererDX9::RendererImplemented *Integration_DX9Renderer(const CountedPtr<PyrelithRenderer::Renderer> &renderer) {
  return dynamic_cast<PyrelithRendererDX9::RendererImplemented *>(renderer.Get());
}

static void Integration_ForEachRegistered(void (Pyrelith::LoadedEffect::*operation)()) {
  for (auto &[key, effect] : effectRegistry) {
    CountedPtr<Pyrelith::LoadedEffect> held = effect;
    if (held) (held.Get()->*operation)();
  }
}

static bool Integration_CreateBackgroundTarget(int32_t width, int32_t height) {
  IDirect3DDevice9 *device = static_cast<IDirect3DDevice9 *>(GetActiveD3D9Device());
  if (width == 0 || height == 0 || device == nullptr) return false;
  if (FAILED(device->CreateTexture(UINT(width), UINT(height), 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                   D3DPOOL_DEFAULT, &backgroundTexture, nullptr))) {
    backgroundTexture = nullptr;
    return false;
  }
  if (FAILED(backgroundTexture->GetSurfaceLevel(0, &backgroundSurface))) backgroundSurface = nullptr;
  return true;
}

// The manager's five node renderers drawing through renderer, or none (before the renderer goes: the
// node renderers use it).
static void Integration_HandRenderers(Pyrelith::Manager *manager, PyrelithRenderer::Renderer *renderer) {
  if (manager == nullptr) return;
  manager->SetSpriteRenderer(renderer != nullptr ? renderer->NewSpriteRenderer() : nullptr);
  manager->SetRibbonRenderer(renderer != nullptr ? renderer->NewRibbonRenderer() : nullptr);
  manager->SetRingRenderer(renderer != nullptr ? renderer->NewRingRenderer() : nullptr);
  // Without a model renderer (its programs refused) model nodes are not drawn; the rest still is.
  manager->SetModelRenderer(renderer != nullptr ? renderer->NewModelRenderer() : nullptr);
  manager->SetTrackRenderer(renderer != nullptr ? renderer->NewTrackRenderer() : nullptr);
}

// The two renderers, handed to the managers; false when either cannot be made (then neither is
// kept). Direct3D 9 ones draw on the graphics device; each Direct3D 11 one has a graphics device of its
// own on the active device (the one it had before a device loss, when there is one).
static bool Integration_MakeRenderers(bool direct3D9) {
  ID3D11Device *device11 = static_cast<ID3D11Device *>(GetActiveD3D11Device());
  ID3D11DeviceContext *context11 = static_cast<ID3D11DeviceContext *>(GetActiveD3D11DeviceContext());
  CountedPtr<PyrelithRenderer::Renderer> *renderers[2] = {&effectRenderer2D, &effectRenderer3D};
  for (int i = 0; i < 2; ++i) {
    if (direct3D9) {
      *renderers[i] = PyrelithRendererDX9::RendererImplemented::Create(effectGraphicsDevice, rendererSquareMaxCount);
    } else if (lostRendererDevices[i]) {
      *renderers[i] = PyrelithRendererDX11::RendererImplemented::Create(lostRendererDevices[i], rendererSquareMaxCount,
                                                                        PY_RENDERER_DEPTH_FUNCTION);
    } else {
      *renderers[i] = PyrelithRendererDX11::RendererImplemented::Create(device11, context11, rendererSquareMaxCount,
                                                                        PY_RENDERER_DEPTH_FUNCTION, false);
    }
    lostRendererDevices[i].Reset();
  }
  if (!effectRenderer2D || !effectRenderer3D) {
    effectRenderer2D.Reset();
    effectRenderer3D.Reset();
    return false;
  }
  if (effect2DSet) {
    effectRenderer2D->SetProjectionMatrix(effect2DProjection);
    effectRenderer2D->SetCameraMatrix(effect2DCamera);
  }
  Integration_HandRenderers(effectManager2D.Get(), effectRenderer2D.Get());
  Integration_HandRenderers(effectManager3D.Get(), effectRenderer3D.Get());
  return true;
}

static void Integration_ReleaseRenderers(void) {
  Integration_HandRenderers(effectManager2D.Get(), nullptr);
  Integration_HandRenderers(effectManager3D.Get(), nullptr);
  effectRenderer2D.Reset();
  effectRenderer3D.Reset();
}

static void Integration_ReleaseAll(void) {
  effectRegistry.clear();
  Integration_ReleaseRenderers();
  effectManager2D.Reset();
  effectManager3D.Reset();
  effectFileInterface.Reset();
  Integration_Release(backgroundTexture);
  Integration_Release(backgroundSurface);
  effectGraphicsDevice.Reset();
  for (CountedPtr<Pyrelith::Backend::GraphicsDevice> &device : lostRendererDevices) device.Reset();
  effectSetting.Reset();
}

// ---- File interface ---------------------------------------------------------------------------------------

size_t PyrelithFileReader::Read(void *buffer, size_t size) {
  const size_t left = data_.size() - size_t(position_);
  const size_t n = size < left ? size : left;
  if (n != 0) std::memcpy(buffer, data_.data() + position_, n);
  position_ += int32_t(n);
  return n;
}

void PyrelithFileReader::Seek(int32_t position) {
  const int32_t length = int32_t(data_.size());
  position_ = position < 0 ? 0 : (position > length ? length : position);
}

CountedPtr<Pyrelith::FileReader> PyrelithFile::OpenRead(const char16_t *path) {
  if (path == nullptr || fileOpenCallback == nullptr || fileSizeCallback == nullptr) return nullptr;
  const wchar_t *wide = reinterpret_cast<const wchar_t *>(path);
  const int n = WideCharToMultiByte(PY_PATH_CODE_PAGE, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  std::vector<char> narrow(size_t(n) + 1, 0);
  BOOL lossy = FALSE;
  // A path that code page 932 cannot hold would open another file (its '?' stand-ins): refused.
  if (WideCharToMultiByte(PY_PATH_CODE_PAGE, 0, wide, -1, narrow.data(), n, nullptr, &lossy) <= 0 || lossy) {
    return nullptr;
  }
  // The whole file is read now; a read queued as an asynchronous job would return before its bytes
  // are there, so asynchronous loading is off for the open and the read.
  const int asyncLoad = IsASyncLoadEnabled();
  EnableASyncLoad(0);
  CountedPtr<Pyrelith::FileReader> result;
  const int handle = fileOpenCallback(narrow.data());
  if (handle != 0) {
    const int64_t size = fileSizeCallback(narrow.data());
    if (size >= 0 && size <= INT_MAX) {
      std::vector<uint8_t> bytes(size_t(size), 0);
      const int read = ReadFileHandle(bytes.data(), int(size), handle);
      if (read == int(size)) result = CountedPtr<Pyrelith::FileReader>(new PyrelithFileReader(std::move(bytes)));
    }
    DeleteAnyHandle(handle);
  }
  EnableASyncLoad(asyncLoad);
  return result;
}

// ---- Public functions -------------------------------------------------------------------------------------

int32_t InitEffectLibrary(int32_t maxInstances, PYRELITH_FILE_OPEN_FUNCTION fileOpen, PYRELITH_FILE_SIZE_FUNCTION fileSize) {
  void *device9 = GetActiveD3D9Device();
  ID3D11Device *device11 = static_cast<ID3D11Device *>(GetActiveD3D11Device());
  ID3D11DeviceContext *context11 = static_cast<ID3D11DeviceContext *>(GetActiveD3D11DeviceContext());
  if (device9 == nullptr && device11 == nullptr) return -1;
  fileOpenCallback = fileOpen;
  fileSizeCallback = fileSize;
  rendererSquareMaxCount = maxInstances;
  effect2DSet = false;
  effect2DProjection = effect2DCamera = Pyrelith::Float4x4();
  effectFileInterface = CountedPtr<PyrelithFile>(new PyrelithFile());
  effectSetting = Pyrelith::Setting::Create();
  effectManager2D = Pyrelith::Manager::Create(maxInstances, true);
  effectManager3D = Pyrelith::Manager::Create(maxInstances, true);
  if (!effectManager2D || !effectManager3D) {
    Integration_ReleaseAll();
    return -1;
  }
  // Direct3D 9 wins when both exist. A renderer the device refuses (its programs or buffers) fails the
  // start instead of being used.
  bool made;
  if (device9 != nullptr) {
    effectGraphicsDevice = PyrelithRendererDX9::MakeGraphicsDevice(static_cast<IDirect3DDevice9 *>(device9));
    made = effectGraphicsDevice && Integration_MakeRenderers(true);
  } else {
    made = Integration_MakeRenderers(false);
    if (made) effectGraphicsDevice = PyrelithRendererDX11::MakeGraphicsDevice(device11, context11);
    made = made && effectGraphicsDevice;
  }
  if (!made) {
    Integration_ReleaseAll();
    return -1;
  }
  effectSetting->SetCoordinateSystem(Pyrelith::COORDINATE_LEFT_HANDED);
  effectSetting->SetEffectLoader(Pyrelith::CreateDefaultEffectLoader(effectFileInterface));
  effectSetting->SetTextureLoader(PyrelithRenderer::MakeTextureLoader(effectGraphicsDevice, effectFileInterface, 0));
  effectSetting->SetModelLoader(PyrelithRenderer::MakeModelLoader(effectGraphicsDevice, effectFileInterface));
  effectSetting->SetCurveLoader(CountedPtr<Pyrelith::CurveLoader>(new Pyrelith::CurveLoader(effectFileInterface)));
  effectSetting->SetMaterialLoader(effectRenderer2D->NewMaterialLoader(effectFileInterface));
  effectManager2D->SetSetting(effectSetting);
  effectManager3D->SetSetting(effectSetting);
  return 0;
}

void RegisterEffectDeviceCallbacks(void) {
  SetGraphicsDeviceLostCallback(OnEffectDeviceLost, nullptr);
  SetGraphicsDeviceRestoreCallback(OnEffectDeviceRestore, nullptr);
}

void SetEffect2DSetting(int32_t width, int32_t height) {
  if (!effectManager2D) return;
  const float w = float(width), h = float(height);
  Pyrelith::Float4x4::OrthographicLeftHanded(effect2DProjection, w, h, PY_2D_NEAR, PY_2D_FAR);
  const Pyrelith::Float3 eye(w * 0.5f, -h * 0.5f, -PY_2D_EYE_DEPTH), at(w * 0.5f, -h * 0.5f, PY_2D_EYE_DEPTH);
  Pyrelith::Float4x4::LookAtLeftHanded(effect2DCamera, eye, at, Pyrelith::Float3(0, 1, 0));
  // The viewer position of layer 0, decomposed from the camera: eye = sum of column j x -m[3][j].
  const float(&m)[4][4] = effect2DCamera.m;
  Pyrelith::Float3 viewer;
  for (int j = 0; j < 3; ++j) {
    viewer.x += m[0][j] * -m[3][j];
    viewer.y += m[1][j] * -m[3][j];
    viewer.z += m[2][j] * -m[3][j];
  }
  Pyrelith::LayerParameter layer;
  layer.viewerPosition = viewer;
  layer.distanceBias = 0;
  effectManager2D->SetLayerParameter(0, layer);
  effect2DSet = true;
  if (effectRenderer2D) {
    effectRenderer2D->SetProjectionMatrix(effect2DProjection);
    effectRenderer2D->SetCameraMatrix(effect2DCamera);
  }
}

void OnEffectDeviceLost(void *) {
  if (GetActiveD3D9Device() != nullptr) {
    PyrelithRendererDX9::RendererImplemented *renderers[2] = {Integration_DX9Renderer(effectRenderer2D),
                                                              Integration_DX9Renderer(effectRenderer3D)};
    for (PyrelithRendererDX9::RendererImplemented *r : renderers) {
      if (r != nullptr) r->SetBackgroundTexture(nullptr);
    }
    Integration_Release(backgroundTexture);
    Integration_Release(backgroundSurface);
    for (PyrelithRendererDX9::RendererImplemented *r : renderers) {
      if (r != nullptr) r->OnLostDevice();
    }
    Integration_ForEachRegistered(&Pyrelith::LoadedEffect::ReleaseDeviceResources);
    for (PyrelithRendererDX9::RendererImplemented *r : renderers) {
      if (r != nullptr) r->SwitchDevice(nullptr);
    }
    return;
  }
  // The graphics library makes a new Direct3D 11 device when it restores: the effect objects let go
  // of the old one now, so that it is destroyed with the library's references.
  if (PyrelithRendererDX11::Backend::GraphicsDevice *device = Integration_DX11Device()) {
    Integration_ForEachRegistered(&Pyrelith::LoadedEffect::ReleaseDeviceResources);
    // The renderers' buffers, programs and states belong to the old device: they go with it. Their
    // graphics devices stay, letting go of the old device, for the renderers made on restore.
    const CountedPtr<PyrelithRenderer::Renderer> *renderers[2] = {&effectRenderer2D, &effectRenderer3D};
    for (int i = 0; i < 2; ++i) lostRendererDevices[i] = *renderers[i] ? (*renderers[i])->GetBackendDevice() : nullptr;
    Integration_ReleaseRenderers();
    for (const CountedPtr<Pyrelith::Backend::GraphicsDevice> &own : lostRendererDevices) {
      if (own) static_cast<PyrelithRendererDX11::Backend::GraphicsDevice *>(own.Get())->SwitchDevice(nullptr, nullptr);
    }
    device->SwitchDevice(nullptr, nullptr);
  }
}

void OnEffectDeviceRestore(void *) {
  if (IDirect3DDevice9 *device = static_cast<IDirect3DDevice9 *>(GetActiveD3D9Device())) {
    PyrelithRendererDX9::RendererImplemented *renderers[2] = {Integration_DX9Renderer(effectRenderer2D),
                                                              Integration_DX9Renderer(effectRenderer3D)};
    for (PyrelithRendererDX9::RendererImplemented *r : renderers) {
      if (r != nullptr) r->SwitchDevice(device);
    }
    Integration_ForEachRegistered(&Pyrelith::LoadedEffect::ReloadResources);
    for (PyrelithRendererDX9::RendererImplemented *r : renderers) {
      if (r != nullptr) r->OnResetDevice();
    }
    Integration_CreateBackgroundTarget(backgroundWidth, backgroundHeight);
    if (backgroundTexture == nullptr) {
      backgroundWidth = backgroundHeight = 0;
      backgroundEnabled = false;
      return;
    }
    for (PyrelithRendererDX9::RendererImplemented *r : renderers) {
      if (r != nullptr) r->SetNativeBackground(backgroundTexture);
    }
    return;
  }
  if (PyrelithRendererDX11::Backend::GraphicsDevice *device = Integration_DX11Device()) {
    ID3D11Device *device11 = static_cast<ID3D11Device *>(GetActiveD3D11Device());
    ID3D11DeviceContext *context11 = static_cast<ID3D11DeviceContext *>(GetActiveD3D11DeviceContext());
    device->SwitchDevice(device11, context11);
    for (const CountedPtr<Pyrelith::Backend::GraphicsDevice> &own : lostRendererDevices) {
      if (own) static_cast<PyrelithRendererDX11::Backend::GraphicsDevice *>(own.Get())->SwitchDevice(device11, context11);
    }
    Integration_MakeRenderers(false);
    Integration_ForEachRegistered(&Pyrelith::LoadedEffect::ReloadResources);
  }
}

void EndEffectLibrary(void) { Integration_ReleaseAll(); }

void RegisterEffectForDevice(int32_t key, CountedPtr<Pyrelith::LoadedEffect> effect) {
  effectRegistry[key] = std::move(effect);
}

void UnregisterEffectForDevice(int32_t key) { effectRegistry.erase(key); }

CountedPtr<Pyrelith::Manager> GetEffectManager2D(void) { return effectManager2D; }
CountedPtr<Pyrelith::Manager> GetEffectManager3D(void) { return effectManager3D; }
CountedPtr<Pyrelith::Setting> GetEffectSetting(void) { return effectSetting; }
CountedPtr<Pyrelith::FileInterface> GetEffectFileInterface(void) { return effectFileInterface; }
CountedPtr<Pyrelith::Backend::GraphicsDevice> GetEffectGraphicsDevice(void) { return effectGraphicsDevice; }
CountedPtr<PyrelithRenderer::Renderer> GetEffectRenderer2D(void) { return effectRenderer2D; }
CountedPtr<PyrelithRenderer::Renderer> GetEffectRenderer3D(void) { return effectRenderer3D; }

void GetEffect2DMatrices(Pyrelith::Float4x4 *projection, Pyrelith::Float4x4 *camera) {
  if (projection != nullptr) *projection = effect2DProjection;
  if (camera != nullptr) *camera = effect2DCamera;
}

int Pyrelith_Init(int maxInstances, PYRELITH_FILE_OPEN_FUNCTION fileOpen, PYRELITH_FILE_SIZE_FUNCTION fileSize) {
  return InitEffectLibrary(maxInstances, fileOpen, fileSize);
}

int Pyrelith_RegisterDeviceCallbacks(void) {
  RegisterEffectDeviceCallbacks();
  return 0;
}

int Pyrelith_Set2DProjection(int width, int height) {
  SetEffect2DSetting(width, height);
  return 0;
}

int Pyrelith_End(void) {
  EndEffectLibrary();
  return 0;
}
