// The Direct3D 9 graphics device: buffers (managed pool first, default pool when that is refused),
// textures filled through one system-memory staging texture, shaders from byte code, and carrying
// every object across a device loss, a reset and a change of device.

#include "PyDX9GraphicsDevice.h"

#include <cstring>
#include <string>

namespace PyrelithRendererDX9::Backend {

using Pyrelith::CountedPtr;
using namespace Pyrelith::Backend;

// ---- Constants --------------------------------------------------------------------------------------------

struct TextureFormatRow {
  D3DFORMAT format;
  bool exchangeRedBlue;  // the library's bytes are R, G, B, A; A8R8G8B8 stores B, G, R, A
};

// By the library's format value; D3DFMT_UNKNOWN where Direct3D 9 has no match.
static const TextureFormatRow DX9_TEXTURE_FORMATS[16] = {
    {D3DFMT_A8R8G8B8, true},      {D3DFMT_UNKNOWN, false},       {D3DFMT_L8, false},
    {D3DFMT_UNKNOWN, false},      {D3DFMT_UNKNOWN, false},       {D3DFMT_G16R16F, false},
    {D3DFMT_A16B16G16R16F, false}, {D3DFMT_A32B32G32R32F, false}, {D3DFMT_DXT1, false},
    {D3DFMT_DXT3, false},         {D3DFMT_DXT5, false},          {D3DFMT_A8R8G8B8, true},
    {D3DFMT_UNKNOWN, false},      {D3DFMT_DXT1, false},          {D3DFMT_DXT3, false},
    {D3DFMT_DXT5, false},
};

// ---- Internal functions -----------------------------------------------------------------------------------

// Copies size bytes into the buffer at offset with the given lock flags.
template <class BUFFER> static void DX9_WriteBuffer(BUFFER *buffer, const void *source, int32_t size, int32_t offset,
                                                    DWORD flags) {
  // The pointer starts out null and is checked again after Lock, so a missing buffer, a refused
  // lock or a null address all end the same way: nothing is copied and the caller is not told.
  void *locked = nullptr;
  if (buffer == nullptr || FAILED(buffer->Lock(UINT(offset), UINT(size), &locked, flags)) || locked == nullptr) return;
  std::memcpy(locked, source, size_t(size));
  buffer->Unlock();
}

// Keeps a copy of what was written into a static buffer.
static void DX9_Shadow(std::vector<uint8_t> &shadow, size_t capacity, const void *source, int32_t size, int32_t offset) {
  // The first write sizes the copy to the whole buffer and zeroes it. With a capacity of 64,
  // writing 16 bytes at offset 32 fills bytes 32 to 47 and leaves the rest zero. The range is not
  // checked here, so callers must have passed CheckBufferWrite first.
  if (shadow.size() != capacity) shadow.assign(capacity, 0);
  std::memcpy(shadow.data() + offset, source, size_t(size));
}

// ---- Buffers ----------------------------------------------------------------------------------------------

VertexBuffer::VertexBuffer(GraphicsDevice *device, int32_t size, bool isDynamic)
    : device_(Pyrelith::ShareCounted(device)), size_(size), isDynamic_(isDynamic) {
  // The device's list holds plain pointers, so every registration needs the matching Unregister in
  // the destructor. The counted device_ keeps the list's owner alive until then.
  device->Register(this);
}

VertexBuffer::~VertexBuffer() {
  device_->Unregister(this);
  DX9_Release(buffer_);
}

// Makes the Direct3D buffer at its full size but writes nothing into it. It runs once from
// MakeVertexBuffer and again after a device change or reset, so contents have to come from
// UpdateData or Restore.
bool VertexBuffer::Allocate() {
  IDirect3DDevice9 *device = device_->GetDevice();
  if (device == nullptr || size_ <= 0) return false;
  DX9_Release(buffer_);
  // Dynamic buffers go straight to the default pool because Direct3D 9 does not accept dynamic
  // usage in the managed pool. Managed buffers survive a device reset, which default-pool ones do
  // not.
  const DWORD usage = D3DUSAGE_WRITEONLY | (isDynamic_ ? D3DUSAGE_DYNAMIC : 0);
  if (FAILED(device->CreateVertexBuffer(UINT(size_), usage, 0, isDynamic_ ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &buffer_,
                                        nullptr)) &&
      FAILED(device->CreateVertexBuffer(UINT(size_), usage, 0, D3DPOOL_DEFAULT, &buffer_, nullptr))) {
    buffer_ = nullptr;
    return false;
  }
  return true;
}

void VertexBuffer::UpdateData(const void *source, int32_t size, int32_t offset) {
  if (!Pyrelith::Backend::CheckBufferWrite(source, size, offset, size_)) return;
  // The result picks the lock mode for dynamic buffers. Discarding gives fresh memory and drops
  // the old contents, while no-overwrite promises Direct3D that bytes still in use by earlier
  // draws are left alone.
  const bool discard = written_.Add(size, offset);
  if (!isDynamic_) {
    // The copy is updated before the device buffer, so the bytes are still there for Restore when
    // the buffer is missing or its lock fails.
    DX9_Shadow(shadow_, size_t(size_), source, size, offset);
    DX9_WriteBuffer(buffer_, source, size, offset, 0);
    return;
  }
  DX9_WriteBuffer(buffer_, source, size, offset, discard ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE);
}

// Writes the whole copy back in one go, including the zeroes of ranges that were never written.
// Dynamic buffers keep no copy, so for them this does nothing.
void VertexBuffer::Restore() {
  if (buffer_ != nullptr && !shadow_.empty()) DX9_WriteBuffer(buffer_, shadow_.data(), size_, 0, 0);
}

void VertexBuffer::OnLostDevice() {
  // Default-pool buffers must go before the device can be reset.
  if (isDynamic_) DX9_Release(buffer_);
}

// SwitchDevice has already stored the new device when this runs, so Allocate makes the buffer
// there. A static buffer gets its bytes back from its copy; a dynamic one comes back without
// contents.
void VertexBuffer::OnSwitchDevice() {
  DX9_Release(buffer_);
  if (Allocate()) Restore();
}

// Remakes what OnLostDevice released. The new buffer has no contents, so its user must write the
// vertices again before drawing from it.
void VertexBuffer::OnResetDevice() {
  if (isDynamic_ && buffer_ == nullptr) Allocate();
}

// Any strideType other than INDEX_STRIDE_32 gives 2-byte indices.
IndexBuffer::IndexBuffer(GraphicsDevice *device, int32_t count, int32_t strideType)
    : device_(Pyrelith::ShareCounted(device)), requestedCount_(count), stride_(strideType == INDEX_STRIDE_32 ? 4 : 2) {
  device->Register(this);
}

IndexBuffer::~IndexBuffer() {
  device_->Unregister(this);
  DX9_Release(buffer_);
}

bool IndexBuffer::Allocate() {
  IDirect3DDevice9 *device = device_->GetDevice();
  // The size is worked out in 64 bits so that a large count cannot wrap round. For example,
  // 600,000,000 indices of 4 bytes come to 2,400,000,000 bytes, which is above INT32_MAX and is
  // refused.
  const int64_t bytes = int64_t(requestedCount_) * stride_;
  if (device == nullptr || requestedCount_ <= 0 || bytes > INT32_MAX) return false;
  DX9_Release(buffer_);
  const D3DFORMAT format = stride_ == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
  if (FAILED(device->CreateIndexBuffer(UINT(bytes), D3DUSAGE_WRITEONLY, format, D3DPOOL_MANAGED, &buffer_, nullptr)) &&
      FAILED(device->CreateIndexBuffer(UINT(bytes), D3DUSAGE_WRITEONLY, format, D3DPOOL_DEFAULT, &buffer_, nullptr))) {
    buffer_ = nullptr;
    return false;
  }
  // The public count and stride are set only once a buffer exists, so a failed attempt does not
  // change them.
  elementCount = requestedCount_;
  strideType = stride_ == 4 ? INDEX_STRIDE_32 : INDEX_STRIDE_16;
  return true;
}

void IndexBuffer::UpdateData(const void *source, int32_t size, int32_t offset) {
  const int64_t capacity = int64_t(requestedCount_) * stride_;
  if (!Pyrelith::Backend::CheckBufferWrite(source, size, offset, capacity)) return;
  written_.Add(size, offset);
  DX9_Shadow(shadow_, size_t(capacity), source, size, offset);
  DX9_WriteBuffer(buffer_, source, size, offset, 0);
}

// The cast to 32 bits cannot lose anything when a buffer exists, since Allocate refuses sizes
// above INT32_MAX.
void IndexBuffer::Restore() {
  if (buffer_ != nullptr && !shadow_.empty()) DX9_WriteBuffer(buffer_, shadow_.data(), int32_t(shadow_.size()), 0, 0);
}

void IndexBuffer::OnSwitchDevice() {
  DX9_Release(buffer_);
  if (Allocate()) Restore();
}

// Index buffers keep their Direct3D buffer through a loss (even one made in the default pool, which
// then blocks the reset); one that could not be made at a change of device is made here.
void IndexBuffer::OnResetDevice() {
  if (buffer_ == nullptr && Allocate()) Restore();
}

// ---- Textures ---------------------------------------------------------------------------------------------

Texture::Texture(GraphicsDevice *device) : device_(Pyrelith::ShareCounted(device)) { device->Register(this); }

Texture::~Texture() {
  device_->Unregister(this);
  DX9_Release(surface_);
  DX9_Release(texture_);
}

bool Texture::Create(const TextureParameter &p, const uint8_t *data, size_t size) {
  // These two formats are turned down without a log line, ahead of the table lookup that reports
  // the other unsupported ones.
  if (p.format == TEXTURE_FORMAT_B8G8R8A8_UNORM || p.format == TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB) return false;
  if (p.format < 0 || p.format >= 16 || DX9_TEXTURE_FORMATS[p.format].format == D3DFMT_UNKNOWN) {
    Pyrelith::EmitLog(2, "The format is not supported.(" + std::to_string(p.format) + ")");
    return false;
  }
  if (p.size[0] <= 0 || p.size[1] <= 0) return false;
  int32_t pitch = 0, rows = 0;
  GetTextureRowPitch(p.format, p.size[0], p.size[1], pitch, rows);
  const uint64_t bytes = uint64_t(pitch) * uint64_t(rows);
  // The caller's bytes must cover the level they describe.
  if (data != nullptr && (bytes == 0 || bytes > size)) return false;
  parameter = p;
  // Only the bytes of the described level are copied, and whatever follows them in the caller's
  // data is ignored. The copy stays with the texture so that OnResetDevice can fill a new one
  // without the caller.
  if (data != nullptr) bytes_.assign(data, data + bytes);
  return Upload();
}

// Makes the new texture completely before letting go of the old one, so a refused creation leaves
// the current texture in place. The staging texture is needed because a default-pool texture
// without dynamic usage cannot be locked.
bool Texture::Upload() {
  IDirect3DDevice9 *device = device_->GetDevice();
  if (device == nullptr) return false;
  const TextureFormatRow &row = DX9_TEXTURE_FORMATS[parameter.format];
  const UINT width = UINT(parameter.size[0]), height = UINT(parameter.size[1]);
  // A mip count below 1 asks Direct3D to generate the smaller levels itself. The texture is still
  // created with one level, the only one this code fills.
  const DWORD usage = parameter.mipCount < 1 ? D3DUSAGE_AUTOGENMIPMAP : 0;
  IDirect3DTexture9 *target = nullptr, *staging = nullptr;
  if (FAILED(device->CreateTexture(width, height, 1, usage, row.format, D3DPOOL_DEFAULT, &target, nullptr))) return false;
  if (FAILED(device->CreateTexture(width, height, 1, 0, row.format, D3DPOOL_SYSTEMMEM, &staging, nullptr))) {
    target->Release();
    return false;
  }
  // Without initial bytes the texture is still made and counts as a success, but its contents are
  // undefined until something is drawn into it.
  if (!bytes_.empty()) {
    int32_t pitch = 0, rows = 0;
    GetTextureRowPitch(parameter.format, parameter.size[0], parameter.size[1], pitch, rows);
    D3DLOCKED_RECT locked = {};
    if (SUCCEEDED(staging->LockRect(0, &locked, nullptr, 0))) {
      // Used only for the exchange below, whose formats have 4-byte pixels: a width of 64 with a
      // pitch of 256 gives 4.
      const size_t pixelBytes = size_t(pitch) / width;
      for (int32_t y = 0; y < rows; ++y) {
        // The locked pitch may be wider than the source pitch, so each row is placed by its own
        // pitch instead of copying the level as one block.
        uint8_t *out = static_cast<uint8_t *>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
        std::memcpy(out, bytes_.data() + size_t(y) * size_t(pitch), size_t(pitch));
        if (row.exchangeRedBlue) {
          // Swaps the first and third byte of each pixel: 10, 20, 30, 40 becomes 30, 20, 10, 40.
          // Green and alpha stay where they are.
          for (UINT x = 0; x < width; ++x) std::swap(out[x * pixelBytes], out[x * pixelBytes + 2]);
        }
      }
      staging->UnlockRect(0);
    }
    device->UpdateTexture(staging, target);
  }
  staging->Release();
  DX9_Release(surface_);
  DX9_Release(texture_);
  texture_ = target;
  if (FAILED(texture_->GetSurfaceLevel(0, &surface_))) surface_ = nullptr;
  return true;
}

// Takes over a texture made elsewhere, adding a reference of its own. The flag set here makes a
// loss and a reset go through the two callbacks instead of the stored bytes, which are cleared.
bool Texture::Wrap(IDirect3DTexture9 *texture, TextureCallback lost, TextureCallback reset) {
  lost_ = std::move(lost);
  reset_ = std::move(reset);
  wrapped_ = true;
  bytes_.clear();
  // The reference is added before the old texture is released, so wrapping the texture already
  // held does not destroy it in between.
  if (texture != nullptr) texture->AddRef();
  DX9_Release(surface_);
  DX9_Release(texture_);
  texture_ = texture;
  if (texture_ == nullptr || FAILED(texture_->GetSurfaceLevel(0, &surface_))) {
    surface_ = nullptr;
    return false;
  }
  D3DSURFACE_DESC desc = {};
  texture_->GetLevelDesc(0, &desc);
  // The format is reported as this one whatever the texture's real format is; only the size is
  // read from Direct3D.
  parameter.format = TEXTURE_FORMAT_R8G8B8A8_UNORM;
  parameter.size[0] = int32_t(desc.Width);
  parameter.size[1] = int32_t(desc.Height);
  parameter.size[2] = 0;
  parameter.dimension = 2;
  return true;
}

void Texture::OnLostDevice() {
  // A second loss (two renderers share the device) finds nothing to hand back.
  if (wrapped_ && texture_ != nullptr) {
    IDirect3DTexture9 *held = texture_;
    if (lost_) lost_(held);
    // No reference is added for this pointer, although the wrapper's own is released below. It
    // remains usable at the reset only if the texture's owner still holds one.
    kept_ = held;
  }
  DX9_Release(surface_);
  DX9_Release(texture_);
}

void Texture::OnSwitchDevice() {
  // Forgetting the kept pointer stops a later reset from taking up a texture of the old device.
  // Unlike the buffers, textures are not remade here: the library's own wait for OnResetDevice.
  kept_ = nullptr;
  DX9_Release(surface_);
  DX9_Release(texture_);
}

void Texture::OnResetDevice() {
  if (!wrapped_) {
    // Made from the library's bytes: made and filled again on the (possibly new) device.
    if (texture_ == nullptr) Upload();
    return;
  }
  IDirect3DTexture9 *held = kept_;
  // The callback runs even when no texture was kept, for instance on a second reset, so it must
  // accept null. It runs before the wrapper takes its reference again.
  if (reset_) reset_(held);
  kept_ = nullptr;
  if (held == nullptr) return;
  held->AddRef();
  DX9_Release(surface_);
  DX9_Release(texture_);
  texture_ = held;
  if (FAILED(texture_->GetSurfaceLevel(0, &surface_))) surface_ = nullptr;
}

// ---- Shaders ----------------------------------------------------------------------------------------------

Shader::Shader(GraphicsDevice *device, const uint8_t *vertexCode, size_t vertexSize, const uint8_t *pixelCode,
               size_t pixelSize)
    : device_(Pyrelith::ShareCounted(device)), vertexCode_(vertexCode, vertexCode + vertexSize),
      pixelCode_(pixelCode, pixelCode + pixelSize) {
  // The byte code has been copied by now, so the caller's memory may go after construction and the
  // programs can be generated again later.
  device->Register(this);
}

Shader::~Shader() {
  device_->Unregister(this);
  ReleaseShaders();
}

void Shader::ReleaseShaders() {
  DX9_Release(vertexShader_);
  DX9_Release(pixelShader_);
}

// Both programs are needed for success. If the pixel program is refused, the vertex program stays
// held until the next call or the destructor releases it.
bool Shader::GenerateShaders() {
  ReleaseShaders();
  IDirect3DDevice9 *device = device_->GetDevice();
  if (device == nullptr || vertexCode_.empty() || pixelCode_.empty()) return false;
  // Direct3D 9 takes no length here: it reads the tokens up to the end marker in the byte code
  // itself.
  if (FAILED(device->CreateVertexShader(reinterpret_cast<const DWORD *>(vertexCode_.data()), &vertexShader_))) {
    vertexShader_ = nullptr;
    return false;
  }
  if (FAILED(device->CreatePixelShader(reinterpret_cast<const DWORD *>(pixelCode_.data()), &pixelShader_))) {
    pixelShader_ = nullptr;
    return false;
  }
  return true;
}

// ---- Device -----------------------------------------------------------------------------------------------

GraphicsDevice::GraphicsDevice(IDirect3DDevice9 *device) : device_(device) {
  if (device_ != nullptr) device_->AddRef();
}

GraphicsDevice::~GraphicsDevice() { DX9_Release(device_); }

CountedPtr<Pyrelith::Backend::VertexBuffer> GraphicsDevice::MakeVertexBuffer(int32_t size, const void *data,
                                                                              bool isDynamic) {
  CountedPtr<VertexBuffer> buffer(new VertexBuffer(this, size, isDynamic));
  // On failure the counted pointer lets the new object go, and its destructor takes it off the
  // device's list again.
  if (!buffer->Allocate()) return nullptr;
  if (data != nullptr) buffer->UpdateData(data, size, 0);
  return buffer;
}

CountedPtr<Pyrelith::Backend::IndexBuffer> GraphicsDevice::MakeIndexBuffer(int32_t count, const void *data,
                                                                            int32_t strideType) {
  CountedPtr<IndexBuffer> buffer(new IndexBuffer(this, count, strideType));
  if (!buffer->Allocate()) return nullptr;
  // The product fits in 32 bits because Allocate has already refused larger sizes, so this must
  // stay after it.
  if (data != nullptr) buffer->UpdateData(data, count * buffer->GetStride(), 0);
  return buffer;
}

CountedPtr<Pyrelith::Backend::Texture> GraphicsDevice::MakeTexture(const TextureParameter &parameter,
                                                                    const uint8_t *initialData, size_t initialSize) {
  CountedPtr<Texture> texture(new Texture(this));
  if (!texture->Create(parameter, initialData, initialSize)) return nullptr;
  return texture;
}

CountedPtr<Pyrelith::Backend::Shader> GraphicsDevice::MakeShaderFromByteCode(const void *vertexCode, int32_t vertexSize,
                                                                             const void *pixelCode, int32_t pixelSize) {
  if (vertexCode == nullptr || pixelCode == nullptr || vertexSize <= 0 || pixelSize <= 0) return nullptr;
  CountedPtr<Shader> shader(new Shader(this, static_cast<const uint8_t *>(vertexCode), size_t(vertexSize),
                                       static_cast<const uint8_t *>(pixelCode), size_t(pixelSize)));
  if (!shader->GenerateShaders()) return nullptr;
  return shader;
}

CountedPtr<Texture> GraphicsDevice::WrapTexture(IDirect3DTexture9 *texture, TextureCallback lost, TextureCallback reset) {
  CountedPtr<Texture> wrapper(new Texture(this));
  if (!wrapper->Wrap(texture, std::move(lost), std::move(reset))) return nullptr;
  return wrapper;
}

void GraphicsDevice::OnLostDevice() {
  // The loop runs over a copy of the list, because a call may register or unregister objects and
  // that would upset iteration over the list itself. Objects added meanwhile are not visited.
  for (DeviceObject *object : std::vector<DeviceObject *>(objects_.begin(), objects_.end())) object->OnLostDevice();
}

void GraphicsDevice::OnResetDevice() {
  for (DeviceObject *object : std::vector<DeviceObject *>(objects_.begin(), objects_.end())) object->OnResetDevice();
}

// Switching to the current device does nothing. Otherwise the new device is stored before the
// objects are told, since they create their replacements through it. Textures come back only with
// a following OnResetDevice.
void GraphicsDevice::SwitchDevice(IDirect3DDevice9 *device) {
  if (device == device_) return;
  if (device != nullptr) device->AddRef();
  DX9_Release(device_);
  device_ = device;
  for (DeviceObject *object : std::vector<DeviceObject *>(objects_.begin(), objects_.end())) object->OnSwitchDevice();
}

}  // namespace PyrelithRendererDX9::Backend

namespace PyrelithRendererDX9 {

Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> MakeGraphicsDevice(IDirect3DDevice9 *device) {
  if (device == nullptr) return nullptr;
  return Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice>(new Backend::GraphicsDevice(device));
}

}  // namespace PyrelithRendererDX9
