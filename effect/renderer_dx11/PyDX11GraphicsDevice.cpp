// The Direct3D 11 graphics device: samplers, buffers, the written-range rule of dynamic buffers, and
// moving the device's objects across a loss, a reset or a new Direct3D device.

#include "PyDX11GraphicsDevice.h"

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

namespace PyrelithRendererDX11::Backend {

using Pyrelith::CountedPtr;

// ---- Constants --------------------------------------------------------------------------------------------

static const D3D11_FILTER PY_SAMPLER_FILTERS[2] = {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_POINT};
static const D3D11_TEXTURE_ADDRESS_MODE PY_SAMPLER_WRAPS[2] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP};

// ---- Internal functions -------------------------------------------------------------------------------------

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

// ---- Textures -------------------------------------------------------------------------------------------------------

static DXGI_FORMAT DX11_TextureFormat(int32_t format) {
  static const DXGI_FORMAT table[16] = {
      DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_UNKNOWN,          DXGI_FORMAT_R8_UNORM,
      DXGI_FORMAT_R16_FLOAT,          DXGI_FORMAT_R32_FLOAT,        DXGI_FORMAT_R16G16_FLOAT,
      DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_BC1_UNORM,
      DXGI_FORMAT_BC2_UNORM,          DXGI_FORMAT_BC3_UNORM,        DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
      DXGI_FORMAT_UNKNOWN,            DXGI_FORMAT_BC1_UNORM_SRGB,   DXGI_FORMAT_BC2_UNORM_SRGB,
      DXGI_FORMAT_BC3_UNORM_SRGB};
  return format >= 0 && format < 16 ? table[format] : DXGI_FORMAT_UNKNOWN;
}

Texture::Texture(GraphicsDevice *device) : device_(Pyrelith::ShareCounted(device)) { device->Register(this); }

Texture::~Texture() {
  device_->Unregister(this);
  ReleaseAll();
}

void Texture::ReleaseAll() {
  DX11_Release(dsv_);
  DX11_Release(rtv_);
  DX11_Release(srv_);
  DX11_Release(texture3D_);
  DX11_Release(texture2D_);
}

bool Texture::InitFromParameter(const Pyrelith::Backend::TextureParameter &p, const uint8_t *data, size_t size) {
  using namespace Pyrelith::Backend;
  ID3D11Device *device = device_->GetDevice();
  ID3D11DeviceContext *context = device_->GetContext();
  if (p.format == TEXTURE_FORMAT_B8G8R8A8_UNORM || p.format == TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB) return false;
  const DXGI_FORMAT format = DX11_TextureFormat(p.format);
  if (format == DXGI_FORMAT_UNKNOWN) {
    Pyrelith::EmitLog(2, "The format is not supported.(" + std::to_string(p.format) + ")");
    return false;
  }
  if (device == nullptr || p.size[0] <= 0 || p.size[1] <= 0 || (p.dimension != 2 && p.dimension != 3)) return false;
  int32_t pitch = 0, rows = 0;
  GetTextureRowPitch(p.format, p.size[0], p.size[1], pitch, rows);
  const int64_t layerBytes = int64_t(pitch) * rows;
  const int32_t layers = p.size[2] > 1 ? p.size[2] : 1;
  // The caller's bytes must cover every layer (or depth slice) it describes.
  if (data != nullptr && (layerBytes <= 0 || uint64_t(layerBytes) * uint64_t(layers) > size)) return false;
  const bool generateMips = p.mipCount != 1;
  if (generateMips && context == nullptr) return false;
  UINT bind = D3D11_BIND_SHADER_RESOURCE;
  if ((p.usage & TEXTURE_USAGE_RENDER_TARGET) != 0 || generateMips) bind |= D3D11_BIND_RENDER_TARGET;
  const int32_t samples = p.sampleCount > 1 ? p.sampleCount : 1;
  UINT quality = 0;
  device->CheckMultisampleQualityLevels(format, UINT(samples), &quality);
  if (quality == 0) return false;
  ID3D11Resource *resource = nullptr;
  D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
  view.Format = format;
  std::vector<D3D11_SUBRESOURCE_DATA> initial;
  if (data != nullptr) {
    for (int32_t i = 0; i < (p.dimension == 2 ? layers : 1); ++i) {
      initial.push_back({data + i * layerBytes, UINT(pitch), UINT(layerBytes)});
    }
  }
  if (p.dimension == 2) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = UINT(p.size[0]);
    desc.Height = UINT(p.size[1]);
    desc.MipLevels = UINT(p.mipCount < 0 ? 0 : p.mipCount);
    desc.ArraySize = UINT(layers);
    desc.Format = format;
    desc.SampleDesc = {UINT(samples), quality - 1};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    desc.MiscFlags = generateMips ? D3D11_RESOURCE_MISC_GENERATE_MIPS : 0;
    if (FAILED(device->CreateTexture2D(&desc, !initial.empty() && !generateMips ? initial.data() : nullptr, &texture2D_))) {
      texture2D_ = nullptr;
      return false;
    }
    resource = texture2D_;
    const bool array = (p.usage & TEXTURE_USAGE_ARRAY) != 0;
    if (array) {
      view.ViewDimension = samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      if (samples > 1) {
        view.Texture2DMSArray = {0, UINT(layers)};
      } else {
        view.Texture2DArray = {0, UINT(-1), 0, UINT(layers)};
      }
    } else if (samples > 1) {
      view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
    } else {
      view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      view.Texture2D = {0, UINT(-1)};
    }
  } else {
    D3D11_TEXTURE3D_DESC desc = {};
    desc.Width = UINT(p.size[0]);
    desc.Height = UINT(p.size[1]);
    desc.Depth = UINT(layers);
    desc.MipLevels = UINT(p.mipCount < 0 ? 0 : p.mipCount);
    desc.Format = format;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    desc.MiscFlags = generateMips ? D3D11_RESOURCE_MISC_GENERATE_MIPS : 0;
    if (!initial.empty()) initial[0].SysMemSlicePitch = UINT(layerBytes);
    if (FAILED(device->CreateTexture3D(&desc, !initial.empty() && !generateMips ? initial.data() : nullptr, &texture3D_))) {
      texture3D_ = nullptr;
      return false;
    }
    resource = texture3D_;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    view.Texture3D = {0, UINT(-1)};
  }
  if (FAILED(device->CreateShaderResourceView(resource, &view, &srv_))) {
    srv_ = nullptr;
    ReleaseAll();
    return false;
  }
  if (generateMips) {
    if (!initial.empty()) {
      if (p.dimension == 2) {
        D3D11_TEXTURE2D_DESC made = {};
        texture2D_->GetDesc(&made);
        for (int32_t i = 0; i < layers; ++i) {
          const D3D11_BOX box = {0, 0, 0, UINT(p.size[0]), UINT(p.size[1]), 1};
          context->UpdateSubresource(texture2D_, D3D11CalcSubresource(0, UINT(i), made.MipLevels), &box,
                                     initial[size_t(i)].pSysMem, UINT(pitch), UINT(layerBytes));
        }
      } else {
        context->UpdateSubresource(texture3D_, 0, nullptr, data, UINT(pitch), UINT(layerBytes));
      }
    }
    context->GenerateMips(srv_);
  }
  if ((p.usage & TEXTURE_USAGE_RENDER_TARGET) != 0 && FAILED(device->CreateRenderTargetView(resource, nullptr, &rtv_))) {
    rtv_ = nullptr;
    ReleaseAll();
    return false;
  }
  parameter = p;
  return true;
}

bool Texture::InitDepth(const Pyrelith::Backend::DepthTextureParameter &p) {
  struct DepthFormats {
    DXGI_FORMAT typeless, depth, shader;
  };
  static const DepthFormats formats[3] = {
      {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT},
      {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
      {DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS}};
  using namespace Pyrelith::Backend;
  ID3D11Device *device = device_->GetDevice();
  if (p.format < TEXTURE_FORMAT_D32 || p.format > TEXTURE_FORMAT_D32S8 || device == nullptr || p.size[0] <= 0 ||
      p.size[1] <= 0) {
    return false;
  }
  const DepthFormats &f = formats[p.format - TEXTURE_FORMAT_D32];
  const int32_t samples = p.sampleCount > 1 ? p.sampleCount : 1;
  UINT quality = 0;
  device->CheckMultisampleQualityLevels(f.typeless, UINT(samples), &quality);
  // One sample needs no quality level (some drivers answer none for typeless formats).
  if (quality == 0 && samples > 1) return false;
  D3D11_TEXTURE2D_DESC desc = {UINT(p.size[0]), UINT(p.size[1]), 1, 1, f.typeless, {UINT(samples), quality > 0 ? quality - 1 : 0},
                               D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE, 0, 0};
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture2D_))) {
    texture2D_ = nullptr;
    return false;
  }
  D3D11_DEPTH_STENCIL_VIEW_DESC depthView = {};
  depthView.Format = f.depth;
  depthView.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
  D3D11_SHADER_RESOURCE_VIEW_DESC shaderView = {};
  shaderView.Format = f.shader;
  if (samples > 1) {
    shaderView.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
  } else {
    shaderView.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    shaderView.Texture2D = {0, 1};
  }
  if (FAILED(device->CreateDepthStencilView(texture2D_, &depthView, &dsv_)) ||
      FAILED(device->CreateShaderResourceView(texture2D_, &shaderView, &srv_))) {
    ReleaseAll();
    return false;
  }
  parameter = {};
  parameter.format = p.format;
  parameter.size[0] = p.size[0], parameter.size[1] = p.size[1];
  parameter.sampleCount = samples;
  return true;
}

bool Texture::InitFromViews(ID3D11ShaderResourceView *srv, ID3D11RenderTargetView *rtv, ID3D11DepthStencilView *dsv) {
  ID3D11Resource *resource = nullptr;
  if (srv != nullptr) {
    srv->GetResource(&resource);
  } else if (rtv != nullptr) {
    rtv->GetResource(&resource);
  } else if (dsv != nullptr) {
    dsv->GetResource(&resource);
  }
  if (resource == nullptr) return false;
  ID3D11Texture2D *texture = nullptr;
  const bool is2D = SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&texture)));
  resource->Release();
  if (!is2D || texture == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc = {};
  texture->GetDesc(&desc);
  texture->Release();
  ReleaseAll();
  if (srv != nullptr) srv->AddRef();
  if (rtv != nullptr) rtv->AddRef();
  if (dsv != nullptr) dsv->AddRef();
  srv_ = srv;
  rtv_ = rtv;
  dsv_ = dsv;
  parameter = {};
  parameter.usage = Pyrelith::Backend::TEXTURE_USAGE_EXTERNAL;
  parameter.size[0] = int32_t(desc.Width);
  parameter.size[1] = int32_t(desc.Height);
  parameter.mipCount = int32_t(desc.MipLevels);
  parameter.sampleCount = int32_t(desc.SampleDesc.Count);
  return true;
}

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

CountedPtr<Pyrelith::Backend::Texture> GraphicsDevice::MakeTexture(const Pyrelith::Backend::TextureParameter &parameter,
                                                                   const uint8_t *initialData, size_t initialSize) {
  CountedPtr<Texture> texture(new Texture(this));
  if (!texture->InitFromParameter(parameter, initialData, initialSize)) return nullptr;
  return texture;
}

CountedPtr<Pyrelith::Backend::Texture> GraphicsDevice::MakeRenderTexture(const Pyrelith::Backend::RenderTextureParameter &p) {
  Pyrelith::Backend::TextureParameter parameter;
  parameter.usage = Pyrelith::Backend::TEXTURE_USAGE_RENDER_TARGET;
  parameter.format = p.format;
  parameter.size[0] = p.size[0], parameter.size[1] = p.size[1], parameter.size[2] = 1;
  parameter.sampleCount = p.sampleCount;
  return MakeTexture(parameter, nullptr, 0);
}

CountedPtr<Pyrelith::Backend::Texture> GraphicsDevice::MakeDepthTexture(const Pyrelith::Backend::DepthTextureParameter &p) {
  CountedPtr<Texture> texture(new Texture(this));
  if (!texture->InitDepth(p)) return nullptr;
  return texture;
}

bool GraphicsDevice::CopyTextureRegion(Pyrelith::Backend::Texture *destination, Pyrelith::Backend::Texture *source,
                                       const int32_t destinationPosition[3], const int32_t sourcePosition[3],
                                       const int32_t size[3], int32_t destinationLayer, int32_t sourceLayer) {
  using namespace Pyrelith::Backend;
  if (destination == nullptr || source == nullptr || context_ == nullptr) return false;
  const TextureParameter &d = destination->parameter, &s = source->parameter;
  const char *refusal = nullptr;
  if (sourceLayer != 0 && (s.usage & TEXTURE_USAGE_ARRAY) == 0) {
    refusal = "srcLayer must be 0 when an usage contains Array";
  } else if (destinationLayer != 0 && (d.usage & TEXTURE_USAGE_ARRAY) == 0) {
    refusal = "dstLayer must be 0 when an usage contains Array";
  } else if (sourcePosition[2] != 0 && s.dimension != 3) {
    refusal = "srcPos[2] must be 0 when a dimention is 2";
  } else if (destinationPosition[2] != 0 && d.dimension != 3) {
    refusal = "dstPos[2] must be 0 when a dimention is 2";
  }
  if (refusal != nullptr) {
    Pyrelith::EmitLog(2, refusal);
    return false;
  }
  auto *to = static_cast<Texture *>(destination);
  auto *from = static_cast<Texture *>(source);
  ID3D11Resource *toResource = to->GetTexture2D() != nullptr ? static_cast<ID3D11Resource *>(to->GetTexture2D())
                                                             : static_cast<ID3D11Resource *>(to->GetTexture3D());
  ID3D11Resource *fromResource = from->GetTexture2D() != nullptr ? static_cast<ID3D11Resource *>(from->GetTexture2D())
                                                                 : static_cast<ID3D11Resource *>(from->GetTexture3D());
  if (toResource == nullptr || fromResource == nullptr) return false;
  // Mip 0 of the layer: with one mip the subresource is the layer number.
  auto subresource = [](Texture *t, int32_t layer) {
    if (t->GetTexture2D() == nullptr) return UINT(0);
    D3D11_TEXTURE2D_DESC desc = {};
    t->GetTexture2D()->GetDesc(&desc);
    return D3D11CalcSubresource(0, UINT(layer), desc.MipLevels);
  };
  const D3D11_BOX box = {UINT(sourcePosition[0]), UINT(sourcePosition[1]), UINT(sourcePosition[2]),
                         UINT(sourcePosition[0] + size[0]), UINT(sourcePosition[1] + size[1]), UINT(sourcePosition[2] + size[2])};
  context_->CopySubresourceRegion(toResource, subresource(to, destinationLayer), UINT(destinationPosition[0]),
                                  UINT(destinationPosition[1]), UINT(destinationPosition[2]), fromResource,
                                  subresource(from, sourceLayer), &box);
  return true;
}

CountedPtr<Texture> GraphicsDevice::MakeTextureFromViews(ID3D11ShaderResourceView *srv, ID3D11RenderTargetView *rtv,
                                                         ID3D11DepthStencilView *dsv) {
  CountedPtr<Texture> texture(new Texture(this));
  if (!texture->InitFromViews(srv, rtv, dsv)) return nullptr;
  return texture;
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
