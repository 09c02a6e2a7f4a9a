// The graphics-device abstraction the effect runtime reaches its back ends through: a
// reference-counted device that hands out reference-counted buffers and textures. The back ends
// (Direct3D 11, Direct3D 9) implement it; the core only creates model buffers through it.
#pragma once

#include <string>

#include "PyReference.h"

namespace Pyrelith::Backend {

// 0: 16-bit indices, 1: 32-bit indices.
enum IndexStrideType : int32_t { INDEX_STRIDE_16 = 0, INDEX_STRIDE_32 = 1 };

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

class Texture : public ReferenceObject {};

class GraphicsDevice : public ReferenceObject {
 public:
  // A buffer holding a copy of data (which may be null); empty when it cannot be made.
  virtual CountedPtr<VertexBuffer> MakeVertexBuffer(int32_t size, const void *data, bool isDynamic) = 0;
  virtual CountedPtr<IndexBuffer> MakeIndexBuffer(int32_t count, const void *data, int32_t strideType) = 0;
  virtual std::string GetBackendName() = 0;
};

}  // namespace Pyrelith::Backend
