// The Direct3D 11 graphics device: samplers, buffers, the written-range rule of dynamic buffers, and
// moving the device's objects across a loss, a reset or a new Direct3D device.

#include "PyDX11GraphicsDevice.h"

#include <cfloat>
#include <cstring>

namespace PyrelithRendererDX11::Backend {

using Pyrelith::CountedPtr;

// ---- Constants --------------------------------------------------------------------------------------------

static const D3D11_FILTER PY_SAMPLER_FILTERS[2] = {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_POINT};
static const D3D11_TEXTURE_ADDRESS_MODE PY_SAMPLER_WRAPS[2] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP};

// ---- Internal functions -------------------------------------------------------------------------------------

template <class T> static void DX11_Release(T *&object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Buffers made without processor access are written through the context's subresource update.
static void DX11_UpdateDefaultBuffer(ID3D11DeviceContext *context, ID3D11Buffer *buffer, const void *source,
                                     int32_t size, int32_t offset) {
  if (context == nullptr || buffer == nullptr || source == nullptr || size <= 0 || offset < 0) return;
  const D3D11_BOX box = {UINT(offset), 0, 0, UINT(offset) + UINT(size), 1, 1};
  context->UpdateSubresource(buffer, 0, &box, source, 0, 0);
}

static bool DX11_CreateBuffer(ID3D11Device *device, const D3D11_BUFFER_DESC &desc, const void *data,
                              ID3D11Buffer **out) {
  *out = nullptr;
  if (device == nullptr || desc.ByteWidth == 0) return false;
  D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
  return SUCCEEDED(device->CreateBuffer(&desc, data != nullptr ? &initial : nullptr, out)) && *out != nullptr;
}

// ---- WrittenRangeList ----------------------------------------------------------------------------------------

bool WrittenRangeList::Add(int32_t size, int32_t offset) {
  const int64_t begin = offset, end = int64_t(offset) + size;
  for (const auto &[o, s] : ranges_) {
    const int64_t rb = o, re = int64_t(o) + s;
    const bool overlaps = (rb <= begin && begin < re) || (rb < end && end <= re) || (begin <= rb && rb < end) ||
                          (begin < re && re <= end);
    if (overlaps) {
      ranges_.clear();
      ranges_.emplace_back(offset, size);
      return true;
    }
  }
  std::pair<int32_t, int32_t> *touching = nullptr;
  for (auto &range : ranges_) {
    if (int64_t(range.first) + range.second == begin) touching = &range;
  }
  if (touching != nullptr) {
    touching->second += size;
  } else {
    ranges_.emplace_back(offset, size);
  }
  return false;
}

// ---- Buffers --------------------------------------------------------------------------------------------------------

VertexBuffer::VertexBuffer(GraphicsDevice *device, int32_t size, bool isDynamic)
    : device_(Pyrelith::ShareCounted(device)), size_(size), isDynamic_(isDynamic) {
  device->Register(this);
}

VertexBuffer::~VertexBuffer() {
  device_->Unregister(this);
  DX11_Release(buffer_);
}

bool VertexBuffer::Allocate(const void *data) {
  DX11_Release(buffer_);
  if (size_ <= 0) return false;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = UINT(size_);
  desc.Usage = isDynamic_ ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
  desc.CPUAccessFlags = isDynamic_ ? D3D11_CPU_ACCESS_WRITE : 0;
  desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  return DX11_CreateBuffer(device_->GetDevice(), desc, data, &buffer_);
}

void VertexBuffer::UpdateData(const void *source, int32_t size, int32_t offset) {
  if (buffer_ == nullptr || source == nullptr || size <= 0 || offset < 0 || int64_t(offset) + size > size_) return;
  const bool discard = written_.Add(size, offset);
  ID3D11DeviceContext *context = device_->GetContext();
  if (!isDynamic_) {
    DX11_UpdateDefaultBuffer(context, buffer_, source, size, offset);
    return;
  }
  if (context == nullptr) return;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (FAILED(context->Map(buffer_, 0, discard ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped)) ||
      mapped.pData == nullptr) {
    return;
  }
  std::memcpy(static_cast<uint8_t *>(mapped.pData) + offset, source, size_t(size));
  context->Unmap(buffer_, 0);
}

void VertexBuffer::OnLostDevice() { DX11_Release(buffer_); }

IndexBuffer::IndexBuffer(GraphicsDevice *device, int32_t count, int32_t strideType)
    : device_(Pyrelith::ShareCounted(device)), requestedCount_(count),
      stride_(strideType == Pyrelith::Backend::INDEX_STRIDE_32 ? 4 : 2) {
  device->Register(this);
}

IndexBuffer::~IndexBuffer() {
  device_->Unregister(this);
  DX11_Release(buffer_);
}

bool IndexBuffer::Allocate(const void *data) {
  DX11_Release(buffer_);
  if (requestedCount_ <= 0 || int64_t(requestedCount_) * stride_ > INT32_MAX) return false;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = UINT(requestedCount_ * stride_);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
  desc.StructureByteStride = UINT(stride_);
  if (!DX11_CreateBuffer(device_->GetDevice(), desc, data, &buffer_)) return false;
  elementCount = requestedCount_;
  strideType = stride_ == 4 ? Pyrelith::Backend::INDEX_STRIDE_32 : Pyrelith::Backend::INDEX_STRIDE_16;
  return true;
}

void IndexBuffer::UpdateData(const void *source, int32_t size, int32_t offset) {
  if (buffer_ == nullptr || offset < 0 || int64_t(offset) + size > int64_t(requestedCount_) * stride_) return;
  written_.Add(size, offset);
  DX11_UpdateDefaultBuffer(device_->GetContext(), buffer_, source, size, offset);
}

void IndexBuffer::OnLostDevice() { DX11_Release(buffer_); }

// ---- Device ---------------------------------------------------------------------------------------------------------

GraphicsDevice::GraphicsDevice(ID3D11Device *device, ID3D11DeviceContext *context) { Attach(device, context); }

GraphicsDevice::~GraphicsDevice() {
  objects_.clear();
  Detach();
}

void GraphicsDevice::Attach(ID3D11Device *device, ID3D11DeviceContext *context) {
  device_ = device;
  context_ = context;
  if (device_ != nullptr) device_->AddRef();
  if (context_ != nullptr) context_->AddRef();
  if (device_ == nullptr) return;
  for (int f = 0; f < 2; ++f) {
    for (int w = 0; w < 2; ++w) {
      D3D11_SAMPLER_DESC desc = {};
      desc.Filter = PY_SAMPLER_FILTERS[f];
      desc.AddressU = desc.AddressV = desc.AddressW = PY_SAMPLER_WRAPS[w];
      desc.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
      desc.MaxLOD = FLT_MAX;
      if (FAILED(device_->CreateSamplerState(&desc, &samplers_[f][w]))) samplers_[f][w] = nullptr;
    }
  }
}

void GraphicsDevice::Detach() {
  for (auto &row : samplers_) {
    for (ID3D11SamplerState *&sampler : row) DX11_Release(sampler);
  }
  DX11_Release(context_);
  DX11_Release(device_);
}

void GraphicsDevice::OnLostDevice() {
  for (DeviceObject *object : objects_) object->OnLostDevice();
}

void GraphicsDevice::OnResetDevice() {
  for (DeviceObject *object : objects_) object->OnResetDevice();
}

void GraphicsDevice::SwitchDevice(ID3D11Device *device, ID3D11DeviceContext *context) {
  OnLostDevice();
  Detach();
  Attach(device, context);
  if (device_ != nullptr) OnResetDevice();
}

CountedPtr<Pyrelith::Backend::VertexBuffer> GraphicsDevice::MakeVertexBuffer(int32_t size, const void *data,
                                                                             bool isDynamic) {
  CountedPtr<VertexBuffer> buffer(new VertexBuffer(this, size, isDynamic));
  if (!buffer->Allocate(data)) return nullptr;
  return buffer;
}

CountedPtr<Pyrelith::Backend::IndexBuffer> GraphicsDevice::MakeIndexBuffer(int32_t count, const void *data,
                                                                           int32_t strideType) {
  CountedPtr<IndexBuffer> buffer(new IndexBuffer(this, count, strideType));
  if (!buffer->Allocate(data)) return nullptr;
  return buffer;
}

}  // namespace PyrelithRendererDX11::Backend

namespace PyrelithRendererDX11 {

Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> MakeGraphicsDevice(ID3D11Device *device,
                                                                            ID3D11DeviceContext *context) {
  if (device == nullptr) return nullptr;
  return Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice>(new Backend::GraphicsDevice(device, context));
}

}  // namespace PyrelithRendererDX11
