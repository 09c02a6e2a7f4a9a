// The graphics-device abstraction the effect runtime reaches its back ends through: a
// reference-counted device that hands out reference-counted buffers, textures, vertex layouts,
// pipeline states, render passes and shaders, and draws one indexed draw from a self-contained
// description. The back ends (Direct3D 11, Direct3D 9) implement it, each as far as its API goes; a
// slot a back end does not fill gives an empty handle, false, or does nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "PyMath.h"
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

// Whether UpdateData copies: true for a write of data that lies inside a buffer of capacity bytes; a
// write without data, of a negative size or outside the buffer is refused with a log line, one of no
// bytes does nothing.
bool CheckBufferWrite(const void *source, int32_t size, int32_t offset, int64_t capacity);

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

// A constant block of the vertex or pixel stage: a processor copy, uploaded by the draw when written.
class UniformBuffer : public ReferenceObject {};

// ---- Pipeline description ----------------------------------------------------------------------------------

enum TopologyType : int32_t { TOPOLOGY_TRIANGLES = 0, TOPOLOGY_LINES = 1, TOPOLOGY_POINTS = 2 };
enum CullingType : int32_t { CULLING_BACK_FACES = 0, CULLING_FRONT_FACES = 1, CULLING_NONE = 2 };
enum BlendFactorType : int32_t {
  BLEND_FACTOR_ZERO = 0,
  BLEND_FACTOR_ONE = 1,
  BLEND_FACTOR_SRC_COLOR = 2,
  BLEND_FACTOR_INV_SRC_COLOR = 3,
  BLEND_FACTOR_SRC_ALPHA = 4,
  BLEND_FACTOR_INV_SRC_ALPHA = 5,
  BLEND_FACTOR_DEST_ALPHA = 6,
  BLEND_FACTOR_INV_DEST_ALPHA = 7,
  BLEND_FACTOR_DEST_COLOR = 8,
  BLEND_FACTOR_INV_DEST_COLOR = 9,
};
enum BlendEquationType : int32_t {
  BLEND_EQUATION_ADD = 0,
  BLEND_EQUATION_SUBTRACT = 1,
  BLEND_EQUATION_REVERSE_SUBTRACT = 2,
  BLEND_EQUATION_MIN = 3,
  BLEND_EQUATION_MAX = 4,
};
enum DepthFuncType : int32_t {
  DEPTH_FUNC_NEVER = 0,
  DEPTH_FUNC_LESS = 1,
  DEPTH_FUNC_EQUAL = 2,
  DEPTH_FUNC_LESS_EQUAL = 3,
  DEPTH_FUNC_GREATER = 4,
  DEPTH_FUNC_NOT_EQUAL = 5,
  DEPTH_FUNC_GREATER_EQUAL = 6,
  DEPTH_FUNC_ALWAYS = 7,
};
enum SamplerWrapType : int32_t { SAMPLER_WRAP_CLAMP = 0, SAMPLER_WRAP_REPEAT = 1 };
enum SamplerFilterType : int32_t { SAMPLER_FILTER_LINEAR = 0, SAMPLER_FILTER_NEAREST = 1 };

// One vertex attribute's format: 0-3 one to four floats, 4 four unsigned bytes read as 0..1, 5 four
// unsigned bytes read as integers.
enum VertexLayoutFormat : int32_t {
  VERTEX_FORMAT_R32_FLOAT = 0,
  VERTEX_FORMAT_R32G32_FLOAT = 1,
  VERTEX_FORMAT_R32G32B32_FLOAT = 2,
  VERTEX_FORMAT_R32G32B32A32_FLOAT = 3,
  VERTEX_FORMAT_R8G8B8A8_UNORM = 4,
  VERTEX_FORMAT_R8G8B8A8_UINT = 5,
};

struct VertexLayoutElement {
  int32_t format = VERTEX_FORMAT_R32G32B32_FLOAT;
  std::string name;  // the attribute's name in the program text (back ends that bind by name)
  std::string semanticName;
  int32_t semanticIndex = 0;
};

// The attributes of one vertex, packed in order.
class VertexLayout : public ReferenceObject {};

// The vertex and pixel programs of one draw.
class Shader : public ReferenceObject {};

struct PipelineParameter {
  int32_t topology = TOPOLOGY_TRIANGLES;
  int32_t culling = CULLING_NONE;
  bool isBlendEnabled = true;
  int32_t blendSrcFunc = BLEND_FACTOR_SRC_ALPHA;
  int32_t blendDstFunc = BLEND_FACTOR_INV_SRC_ALPHA;
  int32_t blendSrcFuncAlpha = BLEND_FACTOR_SRC_ALPHA;
  int32_t blendDstFuncAlpha = BLEND_FACTOR_INV_SRC_ALPHA;
  int32_t blendEquationRGB = BLEND_EQUATION_ADD;
  int32_t blendEquationAlpha = BLEND_EQUATION_ADD;
  bool isDepthTestEnabled = false;
  bool isDepthWriteEnabled = false;
  bool isMSAAEnabled = false;
  int32_t depthFunc = DEPTH_FUNC_LESS;
  CountedPtr<Shader> shader;               // required
  CountedPtr<VertexLayout> vertexLayout;   // required
  CountedPtr<ReferenceObject> attachment;  // kept for the pipeline state's lifetime
};

// Rasteriser, depth and blend settings with their programs and vertex layout, made once.
class PipelineState : public ReferenceObject {};

// Up to four colour targets and a depth target drawn into together.
struct RenderTargetList {
  CountedPtr<Texture> textures[4];
  int64_t count = 0;
};
class RenderPass : public ReferenceObject {};

constexpr int32_t PY_DRAW_TEXTURE_SLOTS = 8;

// One indexed draw, self-contained.
struct DrawParameter {
  CountedPtr<VertexBuffer> vertexBuffer;    // required
  CountedPtr<IndexBuffer> indexBuffer;      // required
  CountedPtr<PipelineState> pipelineState;  // required
  CountedPtr<UniformBuffer> vertexUniformBuffer;
  CountedPtr<UniformBuffer> pixelUniformBuffer;
  int32_t textureCount = 0;
  CountedPtr<Texture> textures[PY_DRAW_TEXTURE_SLOTS];  // an empty handle unbinds its slot
  int32_t textureWraps[PY_DRAW_TEXTURE_SLOTS] = {};
  int32_t textureFilters[PY_DRAW_TEXTURE_SLOTS] = {};
  int32_t primitiveCount = 0;
  int32_t instanceCount = 1;  // 1: a plain indexed draw
  int32_t indexOffset = 0;    // first index read
};

// One program source text (NUL-terminated); length is not read by the Direct3D 11 device.
struct ShaderCodeView {
  const char *data = nullptr;
  int32_t length = 0;
};

class GraphicsDevice : public ReferenceObject {
 public:
  // A buffer holding a copy of data (which may be null); empty when it cannot be made.
  virtual CountedPtr<VertexBuffer> MakeVertexBuffer(int32_t size, const void *data, bool isDynamic) = 0;
  virtual CountedPtr<IndexBuffer> MakeIndexBuffer(int32_t count, const void *data, int32_t strideType) = 0;
  virtual std::string GetBackendName() = 0;
  // Buffers are written through their own UpdateData; these two slots are kept for the interface's
  // order and answer false in every back end.
  virtual bool UpdateVertexBuffer() { return false; }
  virtual bool UpdateIndexBuffer() { return false; }
  // Copies size bytes of data (null: nothing copied) to offset in the buffer's processor copy; the
  // next draw that binds it uploads it. False for an empty handle or a range outside the buffer.
  virtual bool UpdateUniformBuffer(UniformBuffer *buffer, int32_t size, int32_t offset, const void *data) {
    (void)buffer, (void)size, (void)offset, (void)data;
    return false;
  }
  virtual CountedPtr<VertexLayout> MakeVertexLayout(const VertexLayoutElement *elements, int32_t count) {
    (void)elements, (void)count;
    return nullptr;
  }
  // A block of size bytes holding a copy of data (zeros when data is null).
  virtual CountedPtr<UniformBuffer> MakeUniformBuffer(int32_t size, const void *data) {
    (void)size, (void)data;
    return nullptr;
  }
  virtual CountedPtr<PipelineState> MakePipelineState(const PipelineParameter &parameter) {
    (void)parameter;
    return nullptr;
  }
  virtual CountedPtr<RenderPass> MakeRenderPass(const RenderTargetList &colors, CountedPtr<Texture> depth) {
    (void)colors, (void)depth;
    return nullptr;
  }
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
  // Programs compiled from one vertex and one pixel text (exactly one of each); extra is only kept
  // until the call returns. Compile errors go to the log hook.
  virtual CountedPtr<Shader> MakeShaderFromText(const ShaderCodeView *vertexTexts, int32_t vertexCount,
                                                const ShaderCodeView *pixelTexts, int32_t pixelCount,
                                                CountedPtr<ReferenceObject> extra) {
    (void)vertexTexts, (void)vertexCount, (void)pixelTexts, (void)pixelCount, (void)extra;
    return nullptr;
  }
  virtual CountedPtr<Shader> MakeShaderFromByteCode(const void *vertexCode, int32_t vertexSize, const void *pixelCode,
                                                    int32_t pixelSize) {
    (void)vertexCode, (void)vertexSize, (void)pixelCode, (void)pixelSize;
    return nullptr;
  }
  // Draws nothing when the vertex buffer, the index buffer or the pipeline state is missing.
  virtual void Draw(const DrawParameter &parameter) { (void)parameter; }
  // Binds the pass's targets (the viewport from colour target 0), clearing colour targets to color
  // and depth to 1 when asked; a pass without colour targets changes nothing.
  virtual void BeginRenderPass(RenderPass *pass, bool clearColor, bool clearDepth, Rgba8 color) {
    (void)pass, (void)clearColor, (void)clearDepth, (void)color;
  }
  virtual void EndRenderPass() {}
};

// Bytes of one row (of 4x4 blocks for block formats) and the row count of a level of the given size;
// 0 and 0 for formats that have no fixed pitch here.
void GetTextureRowPitch(int32_t format, int32_t width, int32_t height, int32_t &pitch, int32_t &rows);

}  // namespace Pyrelith::Backend
