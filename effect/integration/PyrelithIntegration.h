// Pyrelith's integration layer as the game calls it: start-up on the graphics library's device with
// the game's two file functions, the device-loss handlers, the 2D projection and shut-down. It owns
// every long-lived effect object (file interface, Setting, two managers, graphics device, loaders).
#pragma once

#include <cstdint>

#include "PyEffect.h"
#include "PyManager.h"

namespace PyrelithRenderer {
class Renderer;
}

// ---- Records ------------------------------------------------------------------------------------

// Opens a narrow (code page 932) path through the graphics library's file layer: a file handle, 0
// when the file cannot be opened.
typedef int (*PYRELITH_FILE_OPEN_FUNCTION)(const char *path);
// The size in bytes of the file at a narrow path, -1 when it cannot be opened.
typedef int64_t (*PYRELITH_FILE_SIZE_FUNCTION)(const char *path);

// The effect library's file interface over the game's callbacks: a file is read whole when it is
// opened and served from memory.
class PyrelithFile final : public Pyrelith::FileInterface {
 public:
  Pyrelith::CountedPtr<Pyrelith::FileReader> OpenRead(const char16_t *path) override;
  Pyrelith::CountedPtr<Pyrelith::FileWriter> OpenWrite(const char16_t *) override { return nullptr; }
};

class PyrelithFileReader final : public Pyrelith::FileReader {
 public:
  explicit PyrelithFileReader(std::vector<uint8_t> data) : data_(std::move(data)) {}
  size_t Read(void *buffer, size_t size) override;
  void Seek(int32_t position) override;
  int32_t GetPosition() override { return position_; }
  size_t GetLength() override { return data_.size(); }

 private:
  std::vector<uint8_t> data_;
  int32_t position_ = 0;
};

// ---- Functions ----------------------------------------------------------------------------------

// 0, or -1 when the graphics library has no Direct3D device or the effect objects cannot be made
// (then nothing is left allocated).
int32_t InitEffectLibrary(int32_t maxInstances, PYRELITH_FILE_OPEN_FUNCTION fileOpen, PYRELITH_FILE_SIZE_FUNCTION fileSize);
void RegisterEffectDeviceCallbacks(void);
// The 2D pair's orthographic projection and screen camera; nothing before start-up.
void SetEffect2DSetting(int32_t width, int32_t height);
void OnEffectDeviceLost(void *userData);
void OnEffectDeviceRestore(void *userData);
// Safe after a partial start and when repeated.
void EndEffectLibrary(void);

// Effects whose resources follow device loss and restore, by key (a key given again replaces).
void RegisterEffectForDevice(int32_t key, Pyrelith::CountedPtr<Pyrelith::LoadedEffect> effect);
void UnregisterEffectForDevice(int32_t key);

// The live objects (empty before start-up and after shut-down).
Pyrelith::CountedPtr<Pyrelith::Manager> GetEffectManager2D(void);
Pyrelith::CountedPtr<Pyrelith::Manager> GetEffectManager3D(void);
Pyrelith::CountedPtr<Pyrelith::Setting> GetEffectSetting(void);
Pyrelith::CountedPtr<Pyrelith::FileInterface> GetEffectFileInterface(void);
Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> GetEffectGraphicsDevice(void);
// The renderers of the 2D and 3D managers, Direct3D 9 or 11 ones as the graphics library's device is
// (on Direct3D 11 empty between a device loss and its restore); the 2D one draws with the 2D projection.
Pyrelith::CountedPtr<PyrelithRenderer::Renderer> GetEffectRenderer2D(void);
Pyrelith::CountedPtr<PyrelithRenderer::Renderer> GetEffectRenderer3D(void);
// The 2D projection and camera SetEffect2DSetting gave the 2D renderer (identity before it).
void GetEffect2DMatrices(Pyrelith::Float4x4 *projection, Pyrelith::Float4x4 *camera);

// The game's names of the four entries.
int Pyrelith_Init(int maxInstances, PYRELITH_FILE_OPEN_FUNCTION fileOpen, PYRELITH_FILE_SIZE_FUNCTION fileSize);
int Pyrelith_RegisterDeviceCallbacks(void);
int Pyrelith_Set2DProjection(int width, int height);
int Pyrelith_End(void);
