// The graphics-device abstraction the effect runtime reaches its back ends through: a
// reference-counted device that hands out reference-counted buffers and textures. The back ends
// (Direct3D 11, Direct3D 9) implement it; the core only creates model buffers through it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "PyReference.h"

namespace Pyrelith::Backend {

// 0: 16-bit indices, 1: 32-bit indices.
enum IndexStrideType : int32_t { INDEX_STRIDE_16 = 0, INDEX_STRIDE_32 = 1 };

// The ranges written into a dynamic buffer since its contents were last discarded.
class WrittenRangeList {
 public:
  // true when the earlier contents must be discarded (the new range overlaps one already written).
  bool Add(int32_t size, int32_t offset);
  const std::vector<std::pair<int32_t, int32_t>> &Ranges() const { return ranges_; }  // (offset, size)

 private:
  std::vector<std::pair<int32_t, int32_t>> ranges_;
};

class VertexBuffer : public ReferenceObject {
 public:
  virtual void UpdateData(const void *source, int32_t size, int32_t offset) = 0;
};

class IndexBuffer : public ReferenceObject {
 public:
  virtual void UpdateData(const void *source, int32_t size, int32_t offset) = 0;
  int32_t strideType = INDEX_STRIDE_16;
  int32_t elementCount = 0;
};

// Texture formats; the Direct3D 11 back end maps 0, 2-11 and 13-15 to colour formats and 16-18 to
// depth formats (1 and 12 are refused).
enum TextureFormatType : int32_t {
  TEXTURE_FORMAT_R8G8B8A8_UNORM = 0,
  TEXTURE_FORMAT_B8G8R8A8_UNORM = 1,
  TEXTURE_FORMAT_R8_UNORM = 2,
  TEXTURE_FORMAT_R16_FLOAT = 3,
  TEXTURE_FORMAT_R32_FLOAT = 4,
  TEXTURE_FORMAT_R16G16_FLOAT = 5,
  TEXTURE_FORMAT_R16G16B16A16_FLOAT = 6,
  TEXTURE_FORMAT_R32G32B32A32_FLOAT = 7,
  TEXTURE_FORMAT_BC1 = 8,
  TEXTURE_FORMAT_BC2 = 9,
  TEXTURE_FORMAT_BC3 = 10,
  TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB = 11,
  TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB = 12,
  TEXTURE_FORMAT_BC1_SRGB = 13,
  TEXTURE_FORMAT_BC2_SRGB = 14,
  TEXTURE_FORMAT_BC3_SRGB = 15,
  TEXTURE_FORMAT_D32 = 16,
  TEXTURE_FORMAT_D24S8 = 17,
  TEXTURE_FORMAT_D32S8 = 18,
};

// Bits of a texture's usage.
enum TextureUsageFlags : int32_t { TEXTURE_USAGE_RENDER_TARGET = 1, TEXTURE_USAGE_ARRAY = 2, TEXTURE_USAGE_EXTERNAL = 4 };

// The creation description of a texture; its fields are also the public fields of every texture.
struct TextureParameter {
  int32_t usage = 0;
  int32_t format = TEXTURE_FORMAT_R8G8B8A8_UNORM;
  int32_t dimension = 2;
  int32_t size[3] = {1, 1, 1};  // width, height, layers (2D) or depth (3D)
  int32_t mipCount = 1;         // 1: one level; anything else: the device makes the chain
  int32_t sampleCount = 1;
};

// A texture to draw into, and a depth texture (formats 16 to 18) to draw depth into and sample.
struct RenderTextureParameter {
  int32_t format = TEXTURE_FORMAT_R8G8B8A8_UNORM;
  int32_t size[2] = {1, 1};
  int32_t sampleCount = 1;
};
struct DepthTextureParameter {
  int32_t format = TEXTURE_FORMAT_D24S8;
  int32_t size[2] = {1, 1};
  int32_t sampleCount = 1;
};

class Texture : public ReferenceObject {
 public:
  TextureParameter parameter;
};

class GraphicsDevice : public ReferenceObject {
 public:
  // A buffer holding a copy of data (which may be null); empty when it cannot be made.
  virtual CountedPtr<VertexBuffer> MakeVertexBuffer(int32_t size, const void *data, bool isDynamic) = 0;
  virtual CountedPtr<IndexBuffer> MakeIndexBuffer(int32_t count, const void *data, int32_t strideType) = 0;
  virtual std::string GetBackendName() = 0;
  // A texture from a description and its level-0 bytes (initialData may be null); empty on failure.
  virtual CountedPtr<Texture> MakeTexture(const TextureParameter &, const uint8_t *initialData, size_t initialSize) {
    (void)initialData, (void)initialSize;
    return nullptr;
  }
  virtual CountedPtr<Texture> MakeRenderTexture(const RenderTextureParameter &) { return nullptr; }
  virtual CountedPtr<Texture> MakeDepthTexture(const DepthTextureParameter &) { return nullptr; }
  // Copies a box of size texels from source (at sourcePosition, layer sourceLayer) to destination;
  // false (and a logged reason) when the positions or layers do not suit the textures.
  virtual bool CopyTextureRegion(Texture *destination, Texture *source, const int32_t destinationPosition[3],
                                 const int32_t sourcePosition[3], const int32_t size[3], int32_t destinationLayer,
                                 int32_t sourceLayer) {
    (void)destination, (void)source, (void)destinationPosition, (void)sourcePosition, (void)size;
    (void)destinationLayer, (void)sourceLayer;
    return false;
  }
};

// Bytes of one row (of 4x4 blocks for block formats) and the row count of a level of the given size;
// 0 and 0 for formats that have no fixed pitch here.
void GetTextureRowPitch(int32_t format, int32_t width, int32_t height, int32_t &pitch, int32_t &rows);

}  // namespace Pyrelith::Backend
