// The Direct3D 11 graphics device: samplers, buffers, the written-range rule of dynamic buffers,
// uniform buffers, vertex layouts, pipeline states, render passes, shaders and the one indexed draw,
// and moving the device's objects across a loss, a reset or a new Direct3D device.

#include "PyDX11GraphicsDevice.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "PyMaterialCompiler.h"

namespace PyrelithRendererDX11::Backend {

using Pyrelith::CountedPtr;

// ---- Constants --------------------------------------------------------------------------------------------

static const D3D11_FILTER PY_SAMPLER_FILTERS[2] = {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_POINT};
// Attach pairs these two modes with the two filters and stores the result as
// samplers_[filter][wrap], so an entry's position here is the second index. Reordering the entries
// would silently swap clamped and repeated textures.
static const D3D11_TEXTURE_ADDRESS_MODE PY_SAMPLER_WRAPS[2] = {D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP};

// The pipeline's enumerations as Direct3D 11 values, indexed by the effect library's values.
static const D3D11_BLEND PY_BLEND_FACTORS[10] = {
    D3D11_BLEND_ZERO,       D3D11_BLEND_ONE,           D3D11_BLEND_SRC_COLOR, D3D11_BLEND_INV_SRC_COLOR,
    D3D11_BLEND_SRC_ALPHA,  D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_INV_DEST_ALPHA,
    D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_DEST_COLOR};
// MakePipelineState lets through only equations up to BLEND_EQUATION_MAX, so the order and the
// length of this table have to stay in step with the library's enumeration. The same entries serve
// the colour and the alpha equation.
static const D3D11_BLEND_OP PY_BLEND_EQUATIONS[5] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_OP_REV_SUBTRACT,
                                                     D3D11_BLEND_OP_MIN, D3D11_BLEND_OP_MAX};
// Indexed by the depth function, which MakePipelineState has already limited to the range ending
// at DEPTH_FUNC_ALWAYS. A new function needs an entry here and a wider check there.
static const D3D11_COMPARISON_FUNC PY_DEPTH_FUNCS[8] = {
    D3D11_COMPARISON_NEVER,   D3D11_COMPARISON_LESS,      D3D11_COMPARISON_EQUAL,         D3D11_COMPARISON_LESS_EQUAL,
    D3D11_COMPARISON_GREATER, D3D11_COMPARISON_NOT_EQUAL, D3D11_COMPARISON_GREATER_EQUAL, D3D11_COMPARISON_ALWAYS};
// The last entry belongs to CULLING_NONE, the highest value MakePipelineState accepts.
static const D3D11_CULL_MODE PY_CULL_MODES[3] = {D3D11_CULL_BACK, D3D11_CULL_FRONT, D3D11_CULL_NONE};

// Pairs the format Direct3D is told about with its size in bytes. The size feeds both the element
// offsets in PipelineState::Init and the stride in VertexLayout::GetStride, so the two agree as
// long as both read it from here.
struct DX11_VertexFormat {
  DXGI_FORMAT format;
  int32_t size;
};
// Indexed by an element's format without a check at the point of use: MakeVertexLayout refuses
// formats outside the table before a layout exists. The last two entries have the same size but
// reach the shader differently, one as fractions from 0 to 1 and the other as whole numbers.
static const DX11_VertexFormat PY_VERTEX_FORMATS[6] = {
    {DXGI_FORMAT_R32_FLOAT, 4},          {DXGI_FORMAT_R32G32_FLOAT, 8},   {DXGI_FORMAT_R32G32B32_FLOAT, 12},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 16}, {DXGI_FORMAT_R8G8B8A8_UNORM, 4}, {DXGI_FORMAT_R8G8B8A8_UINT, 4}};

// Input layouts take at most 16 elements (the layout's own limit, below Direct3D 11's 32 slots).
constexpr int32_t PY_MAX_LAYOUT_ELEMENTS = 16;

// ---- Internal functions -------------------------------------------------------------------------------------

// Buffers made without processor access are written through the context's subresource update.
static void DX11_UpdateDefaultBuffer(ID3D11DeviceContext *context, ID3D11Buffer *buffer, const void *source,
                                     int32_t size, int32_t offset) {
  // Requests that make no sense are dropped without a log line. For a buffer the box counts bytes
  // along its left and right edges: offset 32 and size 16 give 32 to 48, the right edge excluded.
  // Bottom and back must be 1, since a box with no height or depth is empty and would copy
  // nothing.
  if (context == nullptr || buffer == nullptr || source == nullptr || size <= 0 || offset < 0) return;
  const D3D11_BOX box = {UINT(offset), 0, 0, UINT(offset) + UINT(size), 1, 1};
  context->UpdateSubresource(buffer, 0, &box, source, 0, 0);
}

// Creates a buffer and answers true only when there is an object to use. The output is cleared
// first, so a refusal before the device call leaves null rather than an old pointer.
static bool DX11_CreateBuffer(ID3D11Device *device, const D3D11_BUFFER_DESC &desc, const void *data,
                              ID3D11Buffer **out) {
  *out = nullptr;
  // Direct3D has no buffers of zero bytes, so that case is answered here without asking the
  // device.
  if (device == nullptr || desc.ByteWidth == 0) return false;
  // The two pitches stay zero because they have a meaning for textures only. Without source data
  // the description is not passed at all, and the buffer starts with undefined contents.
  D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
  return SUCCEEDED(device->CreateBuffer(&desc, data != nullptr ? &initial : nullptr, out)) && *out != nullptr;
}

// ---- Buffers --------------------------------------------------------------------------------------------------------

VertexBuffer::VertexBuffer(GraphicsDevice *device, int32_t size, bool isDynamic)
    : device_(Pyrelith::ShareCounted(device)), size_(size), isDynamic_(isDynamic) {
  // The device keeps a plain pointer to this object for its loss and reset rounds, while this
  // object holds a counted pointer to the device. The device therefore outlives its registered
  // buffers and textures.
  device->Register(this);
}

// Unregistering comes first so that the device's list no longer names an object that is being
// taken apart. The counted device pointer is a member and stays valid until this body has ended.
VertexBuffer::~VertexBuffer() {
  device_->Unregister(this);
  DX11_Release(buffer_);
}

// Makes the Direct3D buffer from the stored size and kind. An earlier buffer is released first, so
// the call can be repeated on the same object. Null data is allowed and leaves the contents unset;
// a size of zero or less makes no buffer.
bool VertexBuffer::Allocate(const void *data) {
  DX11_Release(buffer_);
  if (size_ <= 0) return false;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = UINT(size_);
  // Dynamic buffers are mapped by the processor in UpdateData and need both this usage and write
  // access. Default buffers cannot be mapped that way and take their data through
  // UpdateSubresource, so usage, access flag and the branch in UpdateData have to change together.
  desc.Usage = isDynamic_ ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT;
  desc.CPUAccessFlags = isDynamic_ ? D3D11_CPU_ACCESS_WRITE : 0;
  desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  return DX11_CreateBuffer(device_->GetDevice(), desc, data, &buffer_);
}

// Writes size bytes at a byte offset, by one of two routes: an update through the context for a
// default buffer, or a map and copy for a dynamic one. A range CheckBufferWrite refuses is dropped
// silently, as the method has no result to report.
void VertexBuffer::UpdateData(const void *source, int32_t size, int32_t offset) {
  // A buffer let go at a loss takes nothing until the reset makes it again.
  if (!Pyrelith::Backend::CheckBufferWrite(source, size, offset, size_) || buffer_ == nullptr) return;
  // The range is recorded before the two kinds part ways, but the answer is used only by the
  // dynamic route, where it chooses the map mode.
  const bool discard = written_.Add(size, offset);
  ID3D11DeviceContext *context = device_->GetContext();
  if (!isDynamic_) {
    DX11_UpdateDefaultBuffer(context, buffer_, source, size, offset);
    return;
  }
  if (context == nullptr) return;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // Discarding hands out fresh memory, so the graphics processor can go on reading the old copy,
  // but everything written earlier is lost to later draws. Writing without overwrite keeps the
  // contents and avoids a wait, in return for the promise not to touch bytes that queued draws may
  // still read. Choosing the wrong mode would corrupt those draws or lose data.
  if (FAILED(context->Map(buffer_, 0, discard ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped)) ||
      mapped.pData == nullptr) {
    return;
  }
  // The mapped pointer is the start of the whole buffer in both modes, so the offset is always
  // added here.
  std::memcpy(static_cast<uint8_t *>(mapped.pData) + offset, source, size_t(size));
  context->Unmap(buffer_, 0);
}

// Only the Direct3D object goes. Size and kind stay in the members, which is all Allocate needs to
// make the buffer again.
void VertexBuffer::OnLostDevice() { DX11_Release(buffer_); }

// The requested count is kept apart from elementCount, which Allocate sets once a buffer exists
// and which Draw uses as its limit. Any stride type other than the 32-bit one is taken as 2 bytes
// per index.
IndexBuffer::IndexBuffer(GraphicsDevice *device, int32_t count, int32_t strideType)
    : device_(Pyrelith::ShareCounted(device)), requestedCount_(count),
      stride_(strideType == Pyrelith::Backend::INDEX_STRIDE_32 ? 4 : 2) {
  device->Register(this);
}

IndexBuffer::~IndexBuffer() {
  device_->Unregister(this);
  DX11_Release(buffer_);
}

// Makes the index buffer from the requested count and stride, releasing an earlier one first. It
// is a default buffer without processor access, so later writes go through the context.
bool IndexBuffer::Allocate(const void *data) {
  DX11_Release(buffer_);
  // The product is formed in 64 bits before it is narrowed. 600,000,000 indices of 4 bytes are
  // 2,400,000,000 bytes, more than INT32_MAX (2,147,483,647), and are refused; in 32 bits the
  // multiplication below would overflow.
  if (requestedCount_ <= 0 || int64_t(requestedCount_) * stride_ > INT32_MAX) return false;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = UINT(requestedCount_ * stride_);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
  desc.StructureByteStride = UINT(stride_);
  if (!DX11_CreateBuffer(device_->GetDevice(), desc, data, &buffer_)) return false;
  // The public count and stride type are set after creation has succeeded, so a first attempt that
  // fails does not announce indices that are not there.
  elementCount = requestedCount_;
  strideType = stride_ == 4 ? Pyrelith::Backend::INDEX_STRIDE_32 : Pyrelith::Backend::INDEX_STRIDE_16;
  return true;
}

// Size and offset are bytes, not indices, and are held against count times stride: 300 indices of
// 2 bytes allow writes up to byte 600.
void IndexBuffer::UpdateData(const void *source, int32_t size, int32_t offset) {
  if (!Pyrelith::Backend::CheckBufferWrite(source, size, offset, int64_t(requestedCount_) * stride_) || buffer_ == nullptr) return;
  written_.Add(size, offset);
  DX11_UpdateDefaultBuffer(device_->GetContext(), buffer_, source, size, offset);
}

void IndexBuffer::OnLostDevice() { DX11_Release(buffer_); }

// ---- Textures -------------------------------------------------------------------------------------------------------

static DXGI_FORMAT DX11_TextureFormat(int32_t format) {
  // A position in this table is the library's format value. An unknown entry marks a format that
  // InitFromParameter turns down, so gaps must stay in place to keep the later entries aligned.
  static const DXGI_FORMAT table[16] = {
      DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_UNKNOWN,          DXGI_FORMAT_R8_UNORM,
      DXGI_FORMAT_R16_FLOAT,          DXGI_FORMAT_R32_FLOAT,        DXGI_FORMAT_R16G16_FLOAT,
      DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_BC1_UNORM,
      DXGI_FORMAT_BC2_UNORM,          DXGI_FORMAT_BC3_UNORM,        DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
      DXGI_FORMAT_UNKNOWN,            DXGI_FORMAT_BC1_UNORM_SRGB,   DXGI_FORMAT_BC2_UNORM_SRGB,
      DXGI_FORMAT_BC3_UNORM_SRGB};
  // Values outside the table get the same answer as its gaps, so the caller has one case to test.
  return format >= 0 && format < 16 ? table[format] : DXGI_FORMAT_UNKNOWN;
}

// Registering happens before any Direct3D object exists; the Init methods fill the texture
// afterwards. A texture whose Init fails is simply dropped by its maker, and the destructor takes
// it off the list again.
Texture::Texture(GraphicsDevice *device) : device_(Pyrelith::ShareCounted(device)) { device->Register(this); }

Texture::~Texture() {
  device_->Unregister(this);
  ReleaseAll();
}

// Lets go of the views and then of the textures they look at. It serves the destructor and also
// the failure paths of the Init methods, where only some of the pointers are set.
void Texture::ReleaseAll() {
  DX11_Release(dsv_);
  DX11_Release(rtv_);
  DX11_Release(srv_);
  DX11_Release(texture3D_);
  DX11_Release(texture2D_);
}

// Builds a colour texture in stages: check the request, create the 2D or 3D resource, create its
// shader view, fill and generate mips if wanted, then add a render target view. Data, when given,
// is level 0 of every layer or depth slice, packed one after another. After a failure past the
// first creation everything made so far is released, and the parameter is stored only at the end.
bool Texture::InitFromParameter(const Pyrelith::Backend::TextureParameter &p, const uint8_t *data, size_t size) {
  using namespace Pyrelith::Backend;
  ID3D11Device *device = device_->GetDevice();
  ID3D11DeviceContext *context = device_->GetContext();
  // These two formats are turned down without a log line, unlike the ones the table does not know.
  if (p.format == TEXTURE_FORMAT_B8G8R8A8_UNORM || p.format == TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB) return false;
  const DXGI_FORMAT format = DX11_TextureFormat(p.format);
  if (format == DXGI_FORMAT_UNKNOWN) {
    Pyrelith::EmitLog(2, "The format is not supported.(" + std::to_string(p.format) + ")");
    return false;
  }
  if (device == nullptr || p.size[0] <= 0 || p.size[1] <= 0 || (p.dimension != 2 && p.dimension != 3)) return false;
  // No samples, a negative mip count or a volume of no depth makes no texture.
  if (p.sampleCount < 1 || p.mipCount < 0 || (p.dimension == 3 && p.size[2] < 1)) return false;
  int32_t pitch = 0, rows = 0;
  // The pitch is the bytes of one row and rows the number of them, so their product is one layer.
  // A pitch of 400 with 50 rows gives 20,000 bytes, and three layers then need 60,000 bytes of
  // data.
  GetTextureRowPitch(p.format, p.size[0], p.size[1], pitch, rows);
  const int64_t layerBytes = int64_t(pitch) * rows;
  // The third size means array layers for a 2D texture and depth for a volume. Zero or less counts
  // as a single layer, which only a 2D texture can still reach here.
  const int32_t layers = p.size[2] > 1 ? p.size[2] : 1;
  // The caller's bytes must cover every layer (or depth slice) it describes.
  if (data != nullptr && (layerBytes <= 0 || uint64_t(layerBytes) * uint64_t(layers) > size)) return false;
  // Any mip count but 1 asks for generated mips; 0 lets Direct3D make the full chain down to one
  // texel. Generating runs on the context, so without one the request is refused before anything
  // is created.
  const bool generateMips = p.mipCount != 1;
  if (generateMips && context == nullptr) return false;
  UINT bind = D3D11_BIND_SHADER_RESOURCE;
  // Direct3D generates mips by rendering into the smaller levels, so the texture must be bindable
  // as a render target even when the caller did not ask for that. The caller's own wish is read
  // again from the usage further down.
  if ((p.usage & TEXTURE_USAGE_RENDER_TARGET) != 0 || generateMips) bind |= D3D11_BIND_RENDER_TARGET;
  const int32_t samples = p.sampleCount;
  UINT quality = 0;
  // The device answers how many quality levels it has for this format and sample count; none means
  // the pair is unsupported. Valid levels run from 0 to one less, so an answer of 4 leads to
  // quality 3 in the description below.
  device->CheckMultisampleQualityLevels(format, UINT(samples), &quality);
  if (quality == 0) return false;
  ID3D11Resource *resource = nullptr;
  D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
  view.Format = format;
  std::vector<D3D11_SUBRESOURCE_DATA> initial;
  if (data != nullptr) {
    // A 2D texture needs one entry for each layer, a volume a single entry whose slice pitch leads
    // from one depth slice to the next. The entries point into the caller's bytes, so these must
    // stay alive until the creation or update calls are done.
    for (int32_t i = 0; i < (p.dimension == 2 ? layers : 1); ++i) {
      initial.push_back({data + i * layerBytes, UINT(pitch), UINT(layerBytes)});
    }
  }
  if (p.dimension == 2) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = UINT(p.size[0]);
    desc.Height = UINT(p.size[1]);
    desc.MipLevels = UINT(p.mipCount);
    desc.ArraySize = UINT(layers);
    desc.Format = format;
    desc.SampleDesc = {UINT(samples), quality - 1};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    desc.MiscFlags = generateMips ? D3D11_RESOURCE_MISC_GENERATE_MIPS : 0;
    // Initial data handed to the creation call must cover every mip of every layer, but only level
    // 0 is available. With generated mips the texture is therefore created empty and filled after
    // the view exists.
    if (FAILED(device->CreateTexture2D(&desc, !initial.empty() && !generateMips ? initial.data() : nullptr, &texture2D_))) {
      texture2D_ = nullptr;
      return false;
    }
    resource = texture2D_;
    const bool array = (p.usage & TEXTURE_USAGE_ARRAY) != 0;
    // The view follows the usage flag, not the number of layers: a shader that declares a texture
    // array needs an array view even when there is just one layer.
    if (array) {
      view.ViewDimension = samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      if (samples > 1) {
        view.Texture2DMSArray = {0, UINT(layers)};
      } else {
        // A mip count of -1 means all levels from the first one down, which also covers a chain
        // whose length Direct3D chose itself.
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
    desc.MipLevels = UINT(p.mipCount);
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
  // The view is made before the mips because GenerateMips works through it.
  if (FAILED(device->CreateShaderResourceView(resource, &view, &srv_))) {
    srv_ = nullptr;
    ReleaseAll();
    return false;
  }
  if (generateMips) {
    if (!initial.empty()) {
      if (p.dimension == 2) {
        D3D11_TEXTURE2D_DESC made = {};
        // The description is read back because the request may have said 0 levels, while the
        // created texture reports the real number. The subresource index needs that number: a 256
        // x 256 texture has 9 levels, so level 0 of layer 2 is subresource 0 + 2 x 9 = 18.
        texture2D_->GetDesc(&made);
        for (int32_t i = 0; i < layers; ++i) {
          const D3D11_BOX box = {0, 0, 0, UINT(p.size[0]), UINT(p.size[1]), 1};
          context->UpdateSubresource(texture2D_, D3D11CalcSubresource(0, UINT(i), made.MipLevels), &box,
                                     initial[size_t(i)].pSysMem, UINT(pitch), UINT(layerBytes));
        }
      } else {
        // A volume has one subresource for each mip, not for each slice, so a single update with
        // no box fills all depth slices of level 0.
        context->UpdateSubresource(texture3D_, 0, nullptr, data, UINT(pitch), UINT(layerBytes));
      }
    }
    // Runs after level 0 is filled, since the smaller levels are computed from it. It also runs
    // when no data was given.
    context->GenerateMips(srv_);
  }
  // The null description gives a view of level 0 in the texture's own format. It is created only
  // for textures the caller wants to draw into, not for those that have the bind flag just for
  // their mips.
  if ((p.usage & TEXTURE_USAGE_RENDER_TARGET) != 0 && FAILED(device->CreateRenderTargetView(resource, nullptr, &rtv_))) {
    rtv_ = nullptr;
    ReleaseAll();
    return false;
  }
  parameter = p;
  return true;
}

// Makes a depth texture that can also be read by shaders. Direct3D allows both uses on one
// resource only if the resource is typeless, so each format comes as three: the typeless storage,
// the depth view over it and the shader view over it.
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
      p.size[1] <= 0 || p.sampleCount < 1) {
    return false;
  }
  // The range check above makes this index 0 to 2. The rows follow the library's order from
  // TEXTURE_FORMAT_D32 to TEXTURE_FORMAT_D32S8.
  const DepthFormats &f = formats[p.format - TEXTURE_FORMAT_D32];
  const int32_t samples = p.sampleCount;
  UINT quality = 0;
  device->CheckMultisampleQualityLevels(f.typeless, UINT(samples), &quality);
  // One sample needs no quality level (some drivers answer none for typeless formats).
  if (quality == 0 && samples > 1) return false;
  // One mip and one layer. With no quality level reported the quality is 0, which avoids taking
  // one from an unsigned zero.
  D3D11_TEXTURE2D_DESC desc = {UINT(p.size[0]), UINT(p.size[1]), 1, 1, f.typeless, {UINT(samples), quality > 0 ? quality - 1 : 0},
                               D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE, 0, 0};
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture2D_))) {
    texture2D_ = nullptr;
    return false;
  }
  D3D11_DEPTH_STENCIL_VIEW_DESC depthView = {};
  depthView.Format = f.depth;
  // Both views must name the multisampled kind when the texture has more than one sample, or the
  // device refuses to create them.
  depthView.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
  D3D11_SHADER_RESOURCE_VIEW_DESC shaderView = {};
  shaderView.Format = f.shader;
  if (samples > 1) {
    shaderView.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
  } else {
    shaderView.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    shaderView.Texture2D = {0, 1};
  }
  // If the shader view fails, the depth view and the texture exist already, so everything is
  // released together.
  if (FAILED(device->CreateDepthStencilView(texture2D_, &depthView, &dsv_)) ||
      FAILED(device->CreateShaderResourceView(texture2D_, &shaderView, &srv_))) {
    ReleaseAll();
    return false;
  }
  // The record is reset before the few known values go in, so nothing from an earlier use of the
  // object is left in it.
  parameter = {};
  parameter.format = p.format;
  parameter.size[0] = p.size[0], parameter.size[1] = p.size[1];
  parameter.sampleCount = samples;
  return true;
}

// Wraps views created elsewhere. The size, mip and sample counts come from the resource behind the
// first view given, in the order shader, render target, depth; any others are taken as they are.
// Only 2D resources are accepted, and with no view at all the call fails.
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
  // GetResource and QueryInterface each add a reference. Both are given back once the description
  // is read, because the views keep the resource alive.
  const bool is2D = SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&texture)));
  resource->Release();
  if (!is2D || texture == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc = {};
  texture->GetDesc(&desc);
  texture->Release();
  ReleaseAll();
  // The caller keeps its own references. These extra ones belong to this object and are given back
  // in ReleaseAll.
  if (srv != nullptr) srv->AddRef();
  if (rtv != nullptr) rtv->AddRef();
  if (dsv != nullptr) dsv->AddRef();
  srv_ = srv;
  rtv_ = rtv;
  dsv_ = dsv;
  parameter = {};
  // The external usage marks a texture that was not created here. Its format is not filled in, and
  // its 2D and 3D texture pointers stay null, which is why CopyTextureRegion turns such a texture
  // away.
  parameter.usage = Pyrelith::Backend::TEXTURE_USAGE_EXTERNAL;
  parameter.size[0] = int32_t(desc.Width);
  parameter.size[1] = int32_t(desc.Height);
  parameter.mipCount = int32_t(desc.MipLevels);
  parameter.sampleCount = int32_t(desc.SampleDesc.Count);
  return true;
}

// ---- Uniform buffers, layouts, shaders, pipeline states, render passes -------------------------------------------

UniformBuffer::UniformBuffer(GraphicsDevice *device) : device_(Pyrelith::ShareCounted(device)) { device->Register(this); }

UniformBuffer::~UniformBuffer() {
  device_->Unregister(this);
  DX11_Release(buffer_);
}

// Creates the constant buffer and a copy of its bytes in main memory. Later writes go to the copy,
// and Upload carries them over when a draw needs them. Direct3D accepts constant buffers only in
// multiples of 16 bytes, so a size of 20 fails at creation.
bool UniformBuffer::Init(int32_t size, const void *data) {
  if (size <= 0) return false;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = UINT(size);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  if (!DX11_CreateBuffer(device_->GetDevice(), desc, data, &buffer_)) return false;
  bytes_.assign(size_t(size), 0);
  if (data != nullptr) {
    std::memcpy(bytes_.data(), data, size_t(size));
  } else {
    dirty_ = true;  // the first draw uploads the zeroed copy
  }
  return true;
}

// Touches the copy alone, so several writes between two draws cost one upload. The range is not
// checked here: UpdateUniformBuffer does that before calling. Null data changes no bytes but still
// marks the copy for upload.
void UniformBuffer::Write(int32_t size, int32_t offset, const void *data) {
  if (data != nullptr && size > 0) std::memcpy(bytes_.data() + offset, data, size_t(size));
  dirty_ = true;
}

// Called by Draw just before binding. It sends the copy only if something was written since the
// last upload, and always whole, because Direct3D 11 as first defined does not allow partial
// updates of constant buffers.
ID3D11Buffer *UniformBuffer::Upload(ID3D11DeviceContext *context) {
  if (dirty_) {
    dirty_ = false;
    context->UpdateSubresource(buffer_, 0, nullptr, bytes_.data(), 0, 0);
  }
  return buffer_;
}

// Elements are packed without gaps, so the stride is the plain sum of their sizes. A three-float
// position, a four-byte colour and a two-float coordinate give 12 + 4 + 8 = 24 bytes.
// PipelineState::Init adds up its offsets in the same way.
int32_t VertexLayout::GetStride() const {
  int32_t stride = 0;
  for (const Pyrelith::Backend::VertexLayoutElement &e : elements_) stride += PY_VERTEX_FORMATS[e.format].size;
  return stride;
}

Shader::Shader(GraphicsDevice *device) : device_(Pyrelith::ShareCounted(device)) {}

Shader::~Shader() {
  DX11_Release(pixelShader_);
  DX11_Release(vertexShader_);
}

// Creates both shaders or neither. The pixel shader is tried only after the vertex shader has
// succeeded, and if either is missing the other is released, so a shader that reports success has
// both stages.
bool Shader::Init(const void *vertexCode, int32_t vertexSize, const void *pixelCode, int32_t pixelSize) {
  ID3D11Device *device = device_->GetDevice();
  if (device == nullptr || vertexCode == nullptr || pixelCode == nullptr || vertexSize <= 0 || pixelSize <= 0) return false;
  if (FAILED(device->CreateVertexShader(vertexCode, SIZE_T(vertexSize), nullptr, &vertexShader_))) vertexShader_ = nullptr;
  if (vertexShader_ != nullptr && FAILED(device->CreatePixelShader(pixelCode, SIZE_T(pixelSize), nullptr, &pixelShader_))) {
    pixelShader_ = nullptr;
  }
  if (vertexShader_ == nullptr || pixelShader_ == nullptr) {
    DX11_Release(pixelShader_);
    DX11_Release(vertexShader_);
    return false;
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(vertexCode);
  // The vertex byte code is kept because PipelineState::Init needs it later: Direct3D checks an
  // input layout against the signature of the shader it will feed.
  vertexCode_.assign(bytes, bytes + vertexSize);
  return true;
}

PipelineState::PipelineState(GraphicsDevice *device) : device_(Pyrelith::ShareCounted(device)) {}

PipelineState::~PipelineState() { ReleaseAll(); }

// Called by the destructor and when the input layout cannot be made, where the three states may
// already exist.
void PipelineState::ReleaseAll() {
  DX11_Release(inputLayout_);
  DX11_Release(blend_);
  DX11_Release(depthStencil_);
  DX11_Release(rasterizer_);
}

// Turns one parameter set into four Direct3D objects. The settings are used as table indices
// without a check, which relies on MakePipelineState having refused values out of range. Of the
// four objects only the input layout is required.
bool PipelineState::Init(const Pyrelith::Backend::PipelineParameter &p) {
  ID3D11Device *device = device_->GetDevice();
  auto *shader = static_cast<Shader *>(p.shader.Get());
  auto *layout = static_cast<VertexLayout *>(p.vertexLayout.Get());
  if (device == nullptr || shader == nullptr || layout == nullptr) return false;
  const std::vector<Pyrelith::Backend::VertexLayoutElement> &elements = layout->GetElements();
  // The descriptions below sit in a fixed array of this length, so a longer layout has to be
  // refused before the loop fills it.
  if (elements.size() > size_t(PY_MAX_LAYOUT_ELEMENTS)) return false;

  D3D11_RASTERIZER_DESC rasterizer = {};
  rasterizer.FillMode = D3D11_FILL_SOLID;
  rasterizer.CullMode = PY_CULL_MODES[p.culling];
  rasterizer.DepthClipEnable = TRUE;
  rasterizer.MultisampleEnable = p.isMSAAEnabled;
  D3D11_DEPTH_STENCIL_DESC depth = {};
  depth.DepthEnable = p.isDepthTestEnabled;
  depth.DepthWriteMask = p.isDepthWriteEnabled ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
  depth.DepthFunc = PY_DEPTH_FUNCS[p.depthFunc];
  D3D11_BLEND_DESC blend = {};
  // All targets get the same settings. Independent blending stays off in the zeroed description,
  // so Direct3D applies the first entry to every target.
  for (D3D11_RENDER_TARGET_BLEND_DESC &target : blend.RenderTarget) {
    target.BlendEnable = p.isBlendEnabled;
    target.SrcBlend = PY_BLEND_FACTORS[p.blendSrcFunc];
    target.DestBlend = PY_BLEND_FACTORS[p.blendDstFunc];
    target.BlendOp = PY_BLEND_EQUATIONS[p.blendEquationRGB];
    target.SrcBlendAlpha = PY_BLEND_FACTORS[p.blendSrcFuncAlpha];
    target.DestBlendAlpha = PY_BLEND_FACTORS[p.blendDstFuncAlpha];
    target.BlendOpAlpha = PY_BLEND_EQUATIONS[p.blendEquationAlpha];
    target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  }
  // A state the device refuses stays null: Direct3D then uses its default for it.
  if (FAILED(device->CreateRasterizerState(&rasterizer, &rasterizer_))) rasterizer_ = nullptr;
  if (FAILED(device->CreateDepthStencilState(&depth, &depthStencil_))) depthStencil_ = nullptr;
  if (FAILED(device->CreateBlendState(&blend, &blend_))) blend_ = nullptr;

  D3D11_INPUT_ELEMENT_DESC descs[PY_MAX_LAYOUT_ELEMENTS] = {};
  UINT offset = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const DX11_VertexFormat &f = PY_VERTEX_FORMATS[elements[i].format];
    // The semantic name is a pointer into the layout's own string and has to stay valid only until
    // CreateInputLayout returns. The offset is the sum of the sizes before it: for elements of 12,
    // 4 and 8 bytes the offsets are 0, 12 and 16.
    descs[i] = {elements[i].semanticName.c_str(), UINT(elements[i].semanticIndex), f.format, 0, offset,
                D3D11_INPUT_PER_VERTEX_DATA, 0};
    offset += UINT(f.size);
  }
  const std::vector<uint8_t> &code = shader->GetVertexCode();
  if (FAILED(device->CreateInputLayout(descs, UINT(elements.size()), code.data(), code.size(), &inputLayout_))) {
    inputLayout_ = nullptr;
    ReleaseAll();
    return false;
  }
  parameter_ = p;
  return true;
}

RenderPass::RenderPass(GraphicsDevice *device, const Pyrelith::Backend::RenderTargetList &colors,
                       Pyrelith::CountedPtr<Pyrelith::Backend::Texture> depth)
    : device_(Pyrelith::ShareCounted(device)), colors_(colors), depth_(std::move(depth)) {}

// Compiles one stage and appends to the log, so that two calls can share it. Success needs both
// the result code and some byte code; on failure the code is emptied and a line naming the kind of
// failure comes before the compiler's messages. On success those messages are kept too, as they
// may hold warnings.
static bool DX11_Compile(Pyrelith::HlslCompiler &compiler, const char *text, const char *name, const char *profile,
                         std::vector<uint8_t> &code, std::string &log) {
  code.clear();
  std::string messages;
  const int32_t result = compiler.Compile(text != nullptr ? text : "", name != nullptr ? name : "", profile, code, messages);
  if (result == Pyrelith::PY_COMPILE_OK && !code.empty()) {
    log += messages;
    return true;
  }
  code.clear();
  log += result == Pyrelith::PY_COMPILE_OUT_OF_MEMORY ? "Out of memory\n" : "Unknown error\n";
  log += messages;
  return false;
}

bool CompileVertexShader(Pyrelith::HlslCompiler &compiler, const char *text, const char *name, std::vector<uint8_t> &code,
                         std::string &log) {
  // The profile is shader model 4.0, for this stage and for the pixel stage below.
  return DX11_Compile(compiler, text, name, "vs_4_0", code, log);
}

bool CompilePixelShader(Pyrelith::HlslCompiler &compiler, const char *text, const char *name, std::vector<uint8_t> &code,
                        std::string &log) {
  return DX11_Compile(compiler, text, name, "ps_4_0", code, log);
}

// ---- Device ----

GraphicsDevice::GraphicsDevice(ID3D11Device *device, ID3D11DeviceContext *context) { Attach(device, context); }

// Buffers and textures hold a counted pointer to the device, so by the time this runs they have
// let go of it. What is left to release are the samplers and the Direct3D pair.
GraphicsDevice::~GraphicsDevice() {
  objects_.clear();
  Detach();
}

// Takes its own references on the device and the context, then builds the four samplers in advance
// so that Draw only has to pick one. Either pointer may be null; without a device no samplers are
// made.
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
      // The zeroed description would limit sampling to mip level 0. The largest float lifts that
      // limit, so every level of a mip chain can be used.
      desc.MaxLOD = FLT_MAX;
      // A sampler the device refuses stays null, and binding null makes Direct3D use its default
      // sampler state.
      if (FAILED(device_->CreateSamplerState(&desc, &samplers_[f][w]))) samplers_[f][w] = nullptr;
    }
  }
}

// Gives back what Attach took: the samplers made from the device, then the context and the device
// themselves.
void GraphicsDevice::Detach() {
  for (auto &row : samplers_) {
    for (ID3D11SamplerState *&sampler : row) DX11_Release(sampler);
  }
  DX11_Release(context_);
  DX11_Release(device_);
}

// Asks each registered object to let go of its Direct3D resources. The objects themselves stay
// alive and registered, ready for the reset round.
void GraphicsDevice::OnLostDevice() {
  for (DeviceObject *object : objects_) object->OnLostDevice();
}

void GraphicsDevice::OnResetDevice() {
  for (DeviceObject *object : objects_) object->OnResetDevice();
}

// The order matters. Objects let go while the old device is still held, then the device is
// exchanged, and only then is the reset round run, because objects ask this class for the current
// device when they make their resources. With a null device the reset round is left out and the
// objects stay in the lost state.
void GraphicsDevice::SwitchDevice(ID3D11Device *device, ID3D11DeviceContext *context) {
  OnLostDevice();
  Detach();
  Attach(device, context);
  if (device_ != nullptr) OnResetDevice();
}

// The counted pointer owns the new texture from the start, so when Init fails the return destroys
// it, which also unregisters it. The other Make methods of buffers and textures follow the same
// pattern.
CountedPtr<Pyrelith::Backend::Texture> GraphicsDevice::MakeTexture(const Pyrelith::Backend::TextureParameter &parameter,
                                                                   const uint8_t *initialData, size_t initialSize) {
  CountedPtr<Texture> texture(new Texture(this));
  if (!texture->InitFromParameter(parameter, initialData, initialSize)) return nullptr;
  return texture;
}

// A render texture is an ordinary texture with the render target usage and a single layer. Fields
// not set here keep the defaults of TextureParameter.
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

// Copies a box of texels from one texture to another, touching mip 0 alone. Refusals are logged
// and answered with false. True means the copy was handed to the context, whose copy call itself
// returns no result.
bool GraphicsDevice::CopyTextureRegion(Pyrelith::Backend::Texture *destination, Pyrelith::Backend::Texture *source,
                                       const int32_t destinationPosition[3], const int32_t sourcePosition[3],
                                       const int32_t size[3], int32_t destinationLayer, int32_t sourceLayer) {
  using namespace Pyrelith::Backend;
  if (destination == nullptr || source == nullptr) {
    Pyrelith::EmitLog(2, "CopyTextureRegion: no texture");
    return false;
  }
  if (context_ == nullptr) {
    Pyrelith::EmitLog(2, "CopyTextureRegion: the device has no context to copy with");
    return false;
  }
  const TextureParameter &d = destination->parameter, &s = source->parameter;
  const char *refusal = nullptr;
  // A layer other than 0 makes sense only for a texture with the array usage, and a depth position
  // other than 0 only for a volume. The first rule broken decides the message.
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
  if (toResource == nullptr || fromResource == nullptr) {
    Pyrelith::EmitLog(2, "CopyTextureRegion: a texture made from views holds no resource to copy");
    return false;
  }
  // Mip 0 of the layer: with one mip the subresource is the layer number.
  auto subresource = [](Texture *t, int32_t layer) {
    if (t->GetTexture2D() == nullptr) return UINT(0);
    D3D11_TEXTURE2D_DESC desc = {};
    t->GetTexture2D()->GetDesc(&desc);
    // The index is the layer times the number of mips: layer 3 of a texture with 5 levels is
    // subresource 15. A volume has no layers, so it took the early return with 0.
    return D3D11CalcSubresource(0, UINT(layer), desc.MipLevels);
  };
  // The far edges are excluded: a source position of 16 with a width of 32 gives 16 to 48. For 2D
  // textures the third size has to be 1, because a box with equal front and back is empty and
  // copies nothing.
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

// A compiler set here is used by MakeShaderFromText in place of the system one. Setting an empty
// pointer makes the next text compilation create the system compiler again.
void GraphicsDevice::SetShaderCompiler(CountedPtr<Pyrelith::HlslCompiler> compiler) { compiler_ = std::move(compiler); }

// Checks the range and writes into the buffer's copy; nothing reaches the graphics processor until
// a draw uses the buffer. It therefore works without a context.
bool GraphicsDevice::UpdateUniformBuffer(Pyrelith::Backend::UniformBuffer *buffer, int32_t size, int32_t offset,
                                         const void *data) {
  if (buffer == nullptr) return false;
  auto *uniforms = static_cast<UniformBuffer *>(buffer);
  // The sum is formed in 64 bits so that a large offset cannot wrap around. In a buffer of 64
  // bytes, offset 48 with size 16 just fits, while offset 52 with size 16 ends at 68 and is
  // refused.
  if (size < 0 || offset < 0 || int64_t(offset) + size > uniforms->GetSize()) {
    Pyrelith::EmitLog(2, "UpdateUniformBuffer: range " + std::to_string(offset) + "+" + std::to_string(size) +
                             " outside a buffer of " + std::to_string(uniforms->GetSize()) + " bytes");
    return false;
  }
  uniforms->Write(size, offset, data);
  return true;
}

CountedPtr<Pyrelith::Backend::VertexLayout> GraphicsDevice::MakeVertexLayout(const Pyrelith::Backend::VertexLayoutElement *elements,
                                                                             int32_t count) {
  // A layout with no elements is accepted, and then the pointer may be null.
  if (count < 0 || (count > 0 && elements == nullptr)) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // This is the check that lets GetStride and PipelineState::Init index the format table
    // directly. One bad element refuses the whole layout.
    if (elements[i].format < 0 || elements[i].format > Pyrelith::Backend::VERTEX_FORMAT_R8G8B8A8_UINT) {
      Pyrelith::EmitLog(2, "MakeVertexLayout: unknown format " + std::to_string(elements[i].format) + " of element " +
                               std::to_string(i));
      return nullptr;
    }
  }
  CountedPtr<VertexLayout> layout(new VertexLayout());
  layout->Init(elements, count);
  return layout;
}

// Size limits are left to Init and to Direct3D; a failure of either comes back as null.
CountedPtr<Pyrelith::Backend::UniformBuffer> GraphicsDevice::MakeUniformBuffer(int32_t size, const void *data) {
  CountedPtr<UniformBuffer> buffer(new UniformBuffer(this));
  if (!buffer->Init(size, data)) return nullptr;
  return buffer;
}

CountedPtr<Pyrelith::Backend::PipelineState> GraphicsDevice::MakePipelineState(const Pyrelith::Backend::PipelineParameter &p) {
  using namespace Pyrelith::Backend;
  // The tables are indexed by these values: anything else is refused before it is read.
  auto within = [](int32_t value, int32_t last) { return value >= 0 && value <= last; };
  if (!within(p.culling, CULLING_NONE) || !within(p.blendSrcFunc, BLEND_FACTOR_INV_DEST_COLOR) ||
      !within(p.blendDstFunc, BLEND_FACTOR_INV_DEST_COLOR) || !within(p.blendSrcFuncAlpha, BLEND_FACTOR_INV_DEST_COLOR) ||
      !within(p.blendDstFuncAlpha, BLEND_FACTOR_INV_DEST_COLOR) || !within(p.blendEquationRGB, BLEND_EQUATION_MAX) ||
      !within(p.blendEquationAlpha, BLEND_EQUATION_MAX) || !within(p.depthFunc, DEPTH_FUNC_ALWAYS)) {
    Pyrelith::EmitLog(2, "MakePipelineState: an enumerated setting is out of range (culling " + std::to_string(p.culling) +
                             ", depth function " + std::to_string(p.depthFunc) + ")");
    return nullptr;
  }
  CountedPtr<PipelineState> state(new PipelineState(this));
  if (!state->Init(p)) return nullptr;
  return state;
}

CountedPtr<Pyrelith::Backend::RenderPass> GraphicsDevice::MakeRenderPass(const Pyrelith::Backend::RenderTargetList &colors,
                                                                         CountedPtr<Pyrelith::Backend::Texture> depth) {
  // BeginRenderPass collects the targets in an array of four, so this limit has to be raised there
  // as well if it changes.
  if (colors.count < 0 || colors.count > 4) {
    Pyrelith::EmitLog(2, "MakeRenderPass: " + std::to_string(colors.count) + " colour targets (at most 4)");
    return nullptr;
  }
  return CountedPtr<RenderPass>(new RenderPass(this, colors, std::move(depth)));
}

CountedPtr<Pyrelith::Backend::Shader> GraphicsDevice::MakeShaderFromByteCode(const void *vertexCode, int32_t vertexSize,
                                                                             const void *pixelCode, int32_t pixelSize) {
  CountedPtr<Shader> shader(new Shader(this));
  if (!shader->Init(vertexCode, vertexSize, pixelCode, pixelSize)) return nullptr;
  return shader;
}

// Accepts exactly one text for each stage, compiles both and passes the byte code on to
// MakeShaderFromByteCode. The extra object is not used and is let go at once.
CountedPtr<Pyrelith::Backend::Shader> GraphicsDevice::MakeShaderFromText(const Pyrelith::Backend::ShaderCodeView *vertexTexts,
                                                                         int32_t vertexCount,
                                                                         const Pyrelith::Backend::ShaderCodeView *pixelTexts,
                                                                         int32_t pixelCount, CountedPtr<Pyrelith::ReferenceObject> extra) {
  extra.Reset();
  if (vertexCount != 1 || pixelCount != 1 || vertexTexts == nullptr || pixelTexts == nullptr) return nullptr;
  // The system compiler is created on first need and kept for later calls.
  if (!compiler_) compiler_ = Pyrelith::CreateSystemHlslCompiler();
  if (!compiler_) {
    Pyrelith::EmitLog(2, "MakeShaderFromText: no HLSL compiler");
    return nullptr;
  }
  std::string log;
  std::vector<uint8_t> vertexCode, pixelCode;
  // The pixel text is compiled even when the vertex text failed, so the log tells about both.
  const bool vertexMade = CompileVertexShader(*compiler_, vertexTexts[0].data, "", vertexCode, log);
  const bool pixelMade = CompilePixelShader(*compiler_, pixelTexts[0].data, "", pixelCode, log);
  if (!vertexMade || !pixelMade) {
    Pyrelith::EmitLog(2, log);
    return nullptr;
  }
  // Messages after a successful compilation go out at a lower level than the failures above.
  if (!log.empty()) Pyrelith::EmitLog(1, log);
  return MakeShaderFromByteCode(vertexCode.data(), int32_t(vertexCode.size()), pixelCode.data(), int32_t(pixelCode.size()));
}

// Performs one indexed draw: check the request, bind buffers, uniforms, shaders, states and
// textures, then issue the call. It does not set render targets or the viewport, so
// BeginRenderPass has to come first. Missing buffers, pipeline or context end it silently, while
// bad counts are logged.
void GraphicsDevice::Draw(const Pyrelith::Backend::DrawParameter &p) {
  using namespace Pyrelith::Backend;
  if (!p.vertexBuffer || !p.indexBuffer || !p.pipelineState || context_ == nullptr) return;
  auto *vertices = static_cast<VertexBuffer *>(p.vertexBuffer.Get());
  auto *indices = static_cast<IndexBuffer *>(p.indexBuffer.Get());
  auto *pipeline = static_cast<PipelineState *>(p.pipelineState.Get());
  // A topology outside these three gives 0 indices for each primitive. The index count is then 0,
  // and the topology table further down is not read.
  const int32_t perPrimitive = pipeline->GetParameter().topology == TOPOLOGY_TRIANGLES ? 3
                               : pipeline->GetParameter().topology == TOPOLOGY_LINES   ? 2
                               : pipeline->GetParameter().topology == TOPOLOGY_POINTS  ? 1
                                                                                       : 0;
  // Computed in 64 bits, so a huge primitive count cannot wrap into a small number and pass the
  // check below. 1,000 triangles from index 600 need a buffer of at least 3,600 indices.
  const int64_t indexCount = int64_t(perPrimitive) * p.primitiveCount;
  // Indices past the buffer's end would be read as zeros by the device: such a draw is refused.
  if (p.instanceCount < 1) {
    Pyrelith::EmitLog(2, "Draw: an instance count of " + std::to_string(p.instanceCount) + " draws nothing");
    return;
  }
  if (p.primitiveCount < 0 || p.indexOffset < 0 || int64_t(p.indexOffset) + indexCount > indices->elementCount) {
    Pyrelith::EmitLog(2, "Draw: " + std::to_string(indexCount) + " indices from " + std::to_string(p.indexOffset) +
                             " do not fit an index buffer of " + std::to_string(indices->elementCount));
    return;
  }
  ID3D11Buffer *vertexBuffer = vertices->GetBuffer();
  const UINT stride = UINT(pipeline->GetVertexLayout()->GetStride()), offset = 0;
  context_->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
  context_->IASetIndexBuffer(indices->GetBuffer(), indices->strideType == INDEX_STRIDE_32 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT,
                             0);
  // Upload has to come before the draw call, because this is where pending writes reach the
  // buffer. When no uniform buffer is given, slot 0 keeps its earlier binding.
  if (p.vertexUniformBuffer) {
    ID3D11Buffer *buffer = static_cast<UniformBuffer *>(p.vertexUniformBuffer.Get())->Upload(context_);
    context_->VSSetConstantBuffers(0, 1, &buffer);
  }
  if (p.pixelUniformBuffer) {
    ID3D11Buffer *buffer = static_cast<UniformBuffer *>(p.pixelUniformBuffer.Get())->Upload(context_);
    context_->PSSetConstantBuffers(0, 1, &buffer);
  }
  Shader *shader = pipeline->GetShader();
  context_->VSSetShader(shader->GetVertexShader(), nullptr, 0);
  context_->PSSetShader(shader->GetPixelShader(), nullptr, 0);
  context_->OMSetDepthStencilState(pipeline->GetDepthStencilState(), 0);
  context_->RSSetState(pipeline->GetRasterizerState());
  // None of the blend factors in the table refers to this constant, so its value has no effect.
  // The mask of all ones lets every sample be written.
  const float blendFactor[4] = {0, 0, 0, 0};
  context_->OMSetBlendState(pipeline->GetBlendState(), blendFactor, 0xFFFFFFFF);
  ID3D11SamplerState *samplers[PY_DRAW_TEXTURE_SLOTS] = {};
  ID3D11ShaderResourceView *views[PY_DRAW_TEXTURE_SLOTS] = {};
  // The count is clamped to the fixed number of slots, which keeps the loop inside the arrays on
  // both sides.
  const int32_t textureCount = std::clamp(p.textureCount, 0, PY_DRAW_TEXTURE_SLOTS);
  for (int32_t i = 0; i < textureCount; ++i) {
    if (!p.textures[i]) continue;
    samplers[i] = GetSampler(p.textureFilters[i], p.textureWraps[i]);
    views[i] = static_cast<Texture *>(p.textures[i].Get())->GetSRV();
  }
  // All slots are set, not just the used ones. The nulls in the others unbind textures left by an
  // earlier draw. Both stages get the same set, so vertex shaders can read the textures too.
  context_->VSSetSamplers(0, PY_DRAW_TEXTURE_SLOTS, samplers);
  context_->PSSetSamplers(0, PY_DRAW_TEXTURE_SLOTS, samplers);
  context_->VSSetShaderResources(0, PY_DRAW_TEXTURE_SLOTS, views);
  context_->PSSetShaderResources(0, PY_DRAW_TEXTURE_SLOTS, views);
  static const D3D11_PRIMITIVE_TOPOLOGY topologies[3] = {D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, D3D11_PRIMITIVE_TOPOLOGY_LINELIST,
                                                         D3D11_PRIMITIVE_TOPOLOGY_POINTLIST};
  if (perPrimitive > 0) context_->IASetPrimitiveTopology(topologies[pipeline->GetParameter().topology]);
  context_->IASetInputLayout(pipeline->GetInputLayout());
  // The plain call is used for a single instance and the instanced one for more; counts below 1
  // were refused above.
  if (p.instanceCount == 1) {
    context_->DrawIndexed(UINT(indexCount), UINT(p.indexOffset), 0);
  } else {
    context_->DrawIndexedInstanced(UINT(indexCount), UINT(p.instanceCount), UINT(p.indexOffset), 0, 0);
  }
}

// Binds the pass's targets, sets the viewport and clears if asked. Nothing happens without a
// context or when the first colour target is missing, so a pass with depth alone is not begun.
// There is no matching restore of the earlier targets here.
void GraphicsDevice::BeginRenderPass(Pyrelith::Backend::RenderPass *pass, bool clearColor, bool clearDepth, Pyrelith::Rgba8 color) {
  auto *p = static_cast<RenderPass *>(pass);
  if (p == nullptr || p->GetColorCount() <= 0 || context_ == nullptr || p->GetColor(0) == nullptr) return;
  ID3D11RenderTargetView *targets[4] = {};
  // MakeRenderPass limits the count to 4, the length of the array. A later target may be missing;
  // its place stays null and is skipped when clearing.
  for (int32_t i = 0; i < p->GetColorCount(); ++i) targets[i] = p->GetColor(i) != nullptr ? p->GetColor(i)->GetRTV() : nullptr;
  ID3D11DepthStencilView *depth = p->GetDepth() != nullptr ? p->GetDepth()->GetDSV() : nullptr;
  context_->OMSetRenderTargets(UINT(p->GetColorCount()), targets, depth);
  // The viewport covers the first colour target in full, with depth from 0 to 1; the sizes of the
  // other targets are not looked at.
  const Pyrelith::Backend::TextureParameter &first = p->GetColor(0)->parameter;
  const D3D11_VIEWPORT viewport = {0, 0, float(first.size[0]), float(first.size[1]), 0, 1};
  context_->RSSetViewports(1, &viewport);
  if (clearColor) {
    // Channels from 0 to 255 become fractions from 0 to 1, so 51 turns into 0.2 and 255 into 1.
    const float rgba[4] = {color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f};
    for (int32_t i = 0; i < p->GetColorCount(); ++i) {
      if (targets[i] != nullptr) context_->ClearRenderTargetView(targets[i], rgba);
    }
  }
  // Depth is cleared to 1, the far end of the viewport's range, so with a less-than test the first
  // surface drawn passes. Stencil is cleared to 0 in the same call.
  if (clearDepth && depth != nullptr) context_->ClearDepthStencilView(depth, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
}

}  // namespace PyrelithRendererDX11::Backend

namespace PyrelithRendererDX11 {

// A device is required but a context is not. Without one the device can still create objects,
// while Draw and BeginRenderPass do nothing and CopyTextureRegion refuses.
Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> MakeGraphicsDevice(ID3D11Device *device,
                                                                            ID3D11DeviceContext *context) {
  if (device == nullptr) return nullptr;
  return Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice>(new Backend::GraphicsDevice(device, context));
}

}  // namespace PyrelithRendererDX11
