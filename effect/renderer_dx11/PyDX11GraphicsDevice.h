// The Direct3D 11 graphics device of the effect library: the device and immediate context handed over
// by the host, four shared samplers, and the vertex and index buffers made on it. Buffers register
// with their device so that a device loss releases their Direct3D buffers and a reset makes them
// again; the device can also be moved to a new Direct3D device when the host makes one.
#pragma once

#include <d3d11.h>

#include <set>
#include <vector>

#include "PyBackend.h"

namespace PyrelithRendererDX11::Backend {

class GraphicsDevice;

// Releases a Direct3D object and clears the holder (null is allowed).
template <class T> inline void DX11_Release(T *&object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// ---- Records ---------------------------------------------------------------------------------------------

using Pyrelith::Backend::WrittenRangeList;

class DeviceObject {
 public:
  virtual ~DeviceObject() = default;
  virtual void OnLostDevice() {}
  virtual void OnResetDevice() {}
};

class VertexBuffer final : public DeviceObject, public Pyrelith::Backend::VertexBuffer {
 public:
  VertexBuffer(GraphicsDevice *device, int32_t size, bool isDynamic);
  ~VertexBuffer() override;
  bool Allocate(const void *data);
  void UpdateData(const void *source, int32_t size, int32_t offset) override;
  void OnLostDevice() override;
  void OnResetDevice() override { Allocate(nullptr); }
  ID3D11Buffer *GetBuffer() const { return buffer_; }
  int32_t GetSize() const { return size_; }
  bool IsDynamic() const { return isDynamic_; }

 private:
  WrittenRangeList written_;
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  ID3D11Buffer *buffer_ = nullptr;
  int32_t size_;
  bool isDynamic_;
};

class IndexBuffer final : public DeviceObject, public Pyrelith::Backend::IndexBuffer {
 public:
  IndexBuffer(GraphicsDevice *device, int32_t count, int32_t strideType);
  ~IndexBuffer() override;
  bool Allocate(const void *data);
  void UpdateData(const void *source, int32_t size, int32_t offset) override;
  void OnLostDevice() override;
  void OnResetDevice() override { Allocate(nullptr); }
  ID3D11Buffer *GetBuffer() const { return buffer_; }

 private:
  WrittenRangeList written_;
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  ID3D11Buffer *buffer_ = nullptr;
  int32_t requestedCount_;
  int32_t stride_;
};

// A texture made from a description (with a generated mip chain when asked) or wrapping a host's views.
// Its Direct3D objects survive a device reset: only a new Direct3D device drops them.
class Texture final : public DeviceObject, public Pyrelith::Backend::Texture {
 public:
  explicit Texture(GraphicsDevice *device);
  ~Texture() override;
  bool InitFromParameter(const Pyrelith::Backend::TextureParameter &parameter, const uint8_t *data, size_t size);
  // A depth texture of format 16, 17 or 18 with depth-stencil and shader views.
  bool InitDepth(const Pyrelith::Backend::DepthTextureParameter &parameter);
  // Keeps references to the views; the size comes from the first non-null view's resource.
  bool InitFromViews(ID3D11ShaderResourceView *srv, ID3D11RenderTargetView *rtv, ID3D11DepthStencilView *dsv);
  ID3D11ShaderResourceView *GetSRV() const { return srv_; }
  ID3D11RenderTargetView *GetRTV() const { return rtv_; }
  ID3D11Texture2D *GetTexture2D() const { return texture2D_; }
  ID3D11Texture3D *GetTexture3D() const { return texture3D_; }
  ID3D11DepthStencilView *GetDSV() const { return dsv_; }

 private:
  void ReleaseAll();
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  ID3D11Texture2D *texture2D_ = nullptr;
  ID3D11Texture3D *texture3D_ = nullptr;
  ID3D11ShaderResourceView *srv_ = nullptr;
  ID3D11RenderTargetView *rtv_ = nullptr;
  ID3D11DepthStencilView *dsv_ = nullptr;
};

// ---- Device ----------------------------------------------------------------------------------------------------

class GraphicsDevice final : public Pyrelith::Backend::GraphicsDevice {
 public:
  // context may be null: then nothing that maps or draws may be called.
  GraphicsDevice(ID3D11Device *device, ID3D11DeviceContext *context);
  ~GraphicsDevice() override;

  Pyrelith::CountedPtr<Pyrelith::Backend::VertexBuffer> MakeVertexBuffer(int32_t size, const void *data,
                                                                          bool isDynamic) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::IndexBuffer> MakeIndexBuffer(int32_t count, const void *data,
                                                                        int32_t strideType) override;
  std::string GetBackendName() override { return "DirectX11"; }
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> MakeTexture(const Pyrelith::Backend::TextureParameter &parameter,
                                                               const uint8_t *initialData, size_t initialSize) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> MakeRenderTexture(
      const Pyrelith::Backend::RenderTextureParameter &parameter) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> MakeDepthTexture(
      const Pyrelith::Backend::DepthTextureParameter &parameter) override;
  bool CopyTextureRegion(Pyrelith::Backend::Texture *destination, Pyrelith::Backend::Texture *source,
                         const int32_t destinationPosition[3], const int32_t sourcePosition[3], const int32_t size[3],
                         int32_t destinationLayer, int32_t sourceLayer) override;
  // Wraps existing views (any may be null; all null gives an empty handle).
  Pyrelith::CountedPtr<Texture> MakeTextureFromViews(ID3D11ShaderResourceView *srv, ID3D11RenderTargetView *rtv,
                                                     ID3D11DepthStencilView *dsv);

  ID3D11Device *GetDevice() const { return device_; }
  ID3D11DeviceContext *GetContext() const { return context_; }
  ID3D11SamplerState *GetSampler(int filter, int wrap) const { return samplers_[filter & 1][wrap & 1]; }

  void Register(DeviceObject *object) { objects_.insert(object); }
  void Unregister(DeviceObject *object) { objects_.erase(object); }
  void OnLostDevice();
  void OnResetDevice();
  // Moves to another Direct3D device (the host made a new one): the registered objects let go of
  // their Direct3D buffers, the device and context are exchanged, and the objects are made again on
  // the new device (empty). A null device only lets go.
  void SwitchDevice(ID3D11Device *device, ID3D11DeviceContext *context);

 private:
  void Attach(ID3D11Device *device, ID3D11DeviceContext *context);
  void Detach();

  ID3D11Device *device_ = nullptr;
  ID3D11DeviceContext *context_ = nullptr;
  ID3D11SamplerState *samplers_[2][2] = {};
  std::set<DeviceObject *> objects_;
};

}  // namespace PyrelithRendererDX11::Backend

namespace PyrelithRendererDX11 {
// Empty when device is null.
Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> MakeGraphicsDevice(ID3D11Device *device,
                                                                            ID3D11DeviceContext *context);
}  // namespace PyrelithRendererDX11
