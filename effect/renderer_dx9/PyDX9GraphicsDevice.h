// The Direct3D 9 graphics device of the effect library: the host's IDirect3DDevice9 and the buffers,
// textures and shaders made on it. A Direct3D 9 device can be lost (and then reset) or replaced, so
// every object registers with its device and is told of a loss, a reset and a new device. Objects
// made from the library's own bytes keep a copy of them and come back with their contents after a
// reset or a device change; textures wrapped around the host's ask the host through callbacks.
#pragma once

#include <d3d9.h>

#include <functional>
#include <set>
#include <vector>

#include "PyBackend.h"

namespace PyrelithRendererDX9 {

// Releases a Direct3D object and clears the holder (null is allowed).
template <class T> inline void DX9_Release(T *&object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace PyrelithRendererDX9

namespace PyrelithRendererDX9::Backend {

class GraphicsDevice;

class DeviceObject {
 public:
  virtual ~DeviceObject() = default;
  virtual void OnLostDevice() = 0;
  virtual void OnSwitchDevice() = 0;
  virtual void OnResetDevice() = 0;
};

class VertexBuffer final : public DeviceObject, public Pyrelith::Backend::VertexBuffer {
 public:
  VertexBuffer(GraphicsDevice *device, int32_t size, bool isDynamic);
  ~VertexBuffer() override;
  bool Allocate();
  void UpdateData(const void *source, int32_t size, int32_t offset) override;
  void OnLostDevice() override;
  void OnSwitchDevice() override;
  void OnResetDevice() override;
  IDirect3DVertexBuffer9 *GetBuffer() const { return buffer_; }
  int32_t GetSize() const { return size_; }
  bool IsDynamic() const { return isDynamic_; }
  const Pyrelith::Backend::WrittenRangeList &WrittenRanges() const { return written_; }

 private:
  void Restore();
  Pyrelith::Backend::WrittenRangeList written_;
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  IDirect3DVertexBuffer9 *buffer_ = nullptr;
  int32_t size_;
  bool isDynamic_;
  // What was written into a static buffer, written again when it is made anew on another device.
  std::vector<uint8_t> shadow_;
};

class IndexBuffer final : public DeviceObject, public Pyrelith::Backend::IndexBuffer {
 public:
  IndexBuffer(GraphicsDevice *device, int32_t count, int32_t strideType);
  ~IndexBuffer() override;
  bool Allocate();
  void UpdateData(const void *source, int32_t size, int32_t offset) override;
  void OnLostDevice() override {}
  void OnSwitchDevice() override;
  void OnResetDevice() override;
  IDirect3DIndexBuffer9 *GetBuffer() const { return buffer_; }
  int32_t GetStride() const { return stride_; }
  const Pyrelith::Backend::WrittenRangeList &WrittenRanges() const { return written_; }

 private:
  void Restore();
  Pyrelith::Backend::WrittenRangeList written_;
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  IDirect3DIndexBuffer9 *buffer_ = nullptr;
  int32_t requestedCount_;
  int32_t stride_;
  std::vector<uint8_t> shadow_;
};

// Called with a variable holding the texture; the lost callback may leave another pointer there to be
// kept, the reset callback leaves the texture to hold from then on.
using TextureCallback = std::function<void(IDirect3DTexture9 *&)>;

class Texture final : public DeviceObject, public Pyrelith::Backend::Texture {
 public:
  explicit Texture(GraphicsDevice *device);
  ~Texture() override;
  // Level 0 from data (at least rows x row bytes of the format; null leaves it undefined).
  bool Create(const Pyrelith::Backend::TextureParameter &parameter, const uint8_t *data, size_t size);
  bool Wrap(IDirect3DTexture9 *texture, TextureCallback lost, TextureCallback reset);
  void OnLostDevice() override;
  void OnSwitchDevice() override;
  void OnResetDevice() override;
  IDirect3DTexture9 *GetTexture() const { return texture_; }
  IDirect3DSurface9 *GetSurface() const { return surface_; }

 private:
  bool Upload();
  IDirect3DTexture9 *texture_ = nullptr;
  IDirect3DSurface9 *surface_ = nullptr;
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  TextureCallback lost_, reset_;
  IDirect3DTexture9 *kept_ = nullptr;
  bool wrapped_ = false;
  // The level-0 bytes a made texture is filled from again after a reset or on another device.
  std::vector<uint8_t> bytes_;
};

class Shader final : public DeviceObject, public Pyrelith::Backend::Shader {
 public:
  Shader(GraphicsDevice *device, const uint8_t *vertexCode, size_t vertexSize, const uint8_t *pixelCode, size_t pixelSize);
  ~Shader() override;
  // Makes both programs from the kept code; the pixel program is not tried after a failed vertex one.
  bool GenerateShaders();
  void OnLostDevice() override { ReleaseShaders(); }
  void OnSwitchDevice() override { ReleaseShaders(); }
  void OnResetDevice() override { GenerateShaders(); }
  IDirect3DVertexShader9 *GetVertexShader() const { return vertexShader_; }
  IDirect3DPixelShader9 *GetPixelShader() const { return pixelShader_; }

 private:
  void ReleaseShaders();
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  IDirect3DVertexShader9 *vertexShader_ = nullptr;
  IDirect3DPixelShader9 *pixelShader_ = nullptr;
  std::vector<uint8_t> vertexCode_, pixelCode_;
};

class GraphicsDevice final : public Pyrelith::Backend::GraphicsDevice {
 public:
  explicit GraphicsDevice(IDirect3DDevice9 *device);
  ~GraphicsDevice() override;

  Pyrelith::CountedPtr<Pyrelith::Backend::VertexBuffer> MakeVertexBuffer(int32_t size, const void *data,
                                                                          bool isDynamic) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::IndexBuffer> MakeIndexBuffer(int32_t count, const void *data,
                                                                        int32_t strideType) override;
  // The Direct3D 9 back end has no name of its own.
  std::string GetBackendName() override { return ""; }
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> MakeTexture(const Pyrelith::Backend::TextureParameter &parameter,
                                                               const uint8_t *initialData, size_t initialSize) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::Shader> MakeShaderFromByteCode(const void *vertexCode, int32_t vertexSize,
                                                                         const void *pixelCode, int32_t pixelSize) override;
  // Holds the host's texture (empty callbacks keep the pointer it had across a loss).
  Pyrelith::CountedPtr<Texture> WrapTexture(IDirect3DTexture9 *texture, TextureCallback lost, TextureCallback reset);

  IDirect3DDevice9 *GetDevice() const { return device_; }
  void Register(DeviceObject *object) { objects_.insert(object); }
  void Unregister(DeviceObject *object) { objects_.erase(object); }
  void OnLostDevice();
  void OnResetDevice();
  // Moves to another device (null only lets go); the objects drop their Direct3D objects and are made
  // again by the reset the host calls after the change.
  void SwitchDevice(IDirect3DDevice9 *device);
  // True while a registered object is tied to the device (tests count them).
  size_t ObjectCount() const { return objects_.size(); }

 private:
  IDirect3DDevice9 *device_ = nullptr;
  std::set<DeviceObject *> objects_;
};

}  // namespace PyrelithRendererDX9::Backend

namespace PyrelithRendererDX9 {
// Empty when device is null.
Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> MakeGraphicsDevice(IDirect3DDevice9 *device);
}  // namespace PyrelithRendererDX9
