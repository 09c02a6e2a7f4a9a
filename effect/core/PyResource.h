// Resources the effects name by path (textures, models, materials, sound data, curves) and the loader
// interfaces the Setting holds. Every loader has three operations after the reference ones: load from
// memory, load from a path, unload; a failed load gives an empty pointer and logs nothing.
#pragma once

#include "PyBackend.h"
#include "PyInstanceGlobal.h"
#include "PyMath.h"
#include "PyReference.h"

namespace Pyrelith {

// ---- Resources -------------------------------------------------------------------------------------------

class Resource : public ReferenceObject {
 public:
  // Set by the resource cache when it first loads the resource; empty for resources made from memory.
  PathString path;
};

class Texture : public Resource {
 public:
  CountedPtr<Backend::Texture> backendTexture;
};

// ---- Models -------------------------------------------------------------------------------------------------

// The 60-byte vertex of models in memory, in the effect model file and in device buffers.
struct ModelVertex {
  Float3 Pos;
  Float3 Normal;
  Float3 Binormal;
  Float3 Tangent;
  Float2 UV;
  Rgba8 Color;
};
static_assert(sizeof(ModelVertex) == 60, "the model vertex is stored as is");

struct ModelFace {
  int32_t a = 0, b = 0, c = 0;
};

struct ModelFrame {
  HookedVector<ModelVertex> vertices;
  HookedVector<ModelFace> faces;
  CountedPtr<Backend::VertexBuffer> vertexBuffer;
  CountedPtr<Backend::IndexBuffer> indexBuffer;
  CountedPtr<Backend::IndexBuffer> wireIndexBuffer;
  // The box around the vertices, taken when the frame is uploaded; none when a position is not finite.
  Float3 lowCorner, highCorner;
  bool hasBounds = false;
};

struct ModelEmitPoint {
  Float3 Position, Normal, Binormal, Tangent;
};

// An effect model: frames of vertices and faces uploaded to a graphics device on first use. Every
// constructor leaves at least one frame, and every face index is within its frame's vertices.
class Model : public Resource {
 public:
  // One empty frame.
  Model();
  // An effect model file of size bytes; data that does not fit, an unknown version (6 or more) or a
  // frame count below 1 give one empty frame.
  Model(const void *data, int64_t size);
  // One frame with copies of the lists (a procedural model).
  Model(const ModelVertex *vertices, int32_t vertexCount, const ModelFace *faces, int32_t faceCount);

  int32_t GetFrameCount() const { return int32_t(frames.size()); }
  int32_t GetVertexCount(int32_t frame) const { return int32_t(frames[size_t(frame)].vertices.size()); }
  int32_t GetFaceCount(int32_t frame) const { return int32_t(frames[size_t(frame)].faces.size()); }
  const CountedPtr<Backend::VertexBuffer> &GetVertexBuffer(int32_t frame) const { return frames[size_t(frame)].vertexBuffer; }
  const CountedPtr<Backend::IndexBuffer> &GetIndexBuffer(int32_t frame) const { return frames[size_t(frame)].indexBuffer; }
  const CountedPtr<Backend::IndexBuffer> &GetWireIndexBuffer(int32_t frame) const { return frames[size_t(frame)].wireIndexBuffer; }
  bool IsUploaded() const { return isUploaded; }
  bool HasWireIndexBuffer() const { return hasWireIndexBuffer; }

  bool UploadBuffers(Backend::GraphicsDevice *device, bool swapRedBlue);
  bool BuildWireIndexBuffer(Backend::GraphicsDevice *device);

  ModelEmitPoint EmitOnSurfaceRandom(IRandObject &random, int32_t frameIndex, int32_t coordinateSystem,
                                     float magnification) const;
  ModelEmitPoint EmitAtVertex(int32_t index, int32_t frameIndex, int32_t coordinateSystem, float magnification) const;
  ModelEmitPoint EmitAtRandomVertex(IRandObject &random, int32_t frameIndex, int32_t coordinateSystem,
                                    float magnification) const;
  ModelEmitPoint EmitAtFace(int32_t index, int32_t frameIndex, int32_t coordinateSystem, float magnification) const;
  ModelEmitPoint EmitAtRandomFace(IRandObject &random, int32_t frameIndex, int32_t coordinateSystem,
                                  float magnification) const;

  int32_t version = 0;
  HookedVector<ModelFrame> frames;
  bool isUploaded = false;
  bool hasWireIndexBuffer = false;
};

// Shader objects are owned by the back end's material loader, which destroys them in Unload.
class Material : public Resource {
 public:
  int32_t lightingMode = 0;  // 0 lit, 1 unlit
  bool isSimpleVertex = false;
  bool hasRefraction = false;
  int32_t customData1Count = 0;
  int32_t customData2Count = 0;
  int32_t textureCount = 0;  // at most 6
  int32_t uniformCount = 0;
  int32_t textureWraps[6] = {};
  void *shaders[4] = {};  // standard, model, refraction, refraction model
};

// Sound data of a host-supplied sound loader; the library ships none.
class SoundData : public Resource {};

class Curve;

// ---- Loader interfaces -----------------------------------------------------------------------------------

// textureType: 0 colour, 1 normal, 2 distortion.
enum TextureType : int32_t { TEXTURE_COLOR = 0, TEXTURE_NORMAL = 1, TEXTURE_DISTORTION = 2 };

class TextureLoader : public ReferenceObject {
 public:
  virtual CountedPtr<Texture> LoadFromData(const void *data, int32_t size, int32_t textureType, bool mipmap) = 0;
  virtual CountedPtr<Texture> LoadFromPath(const char16_t *path, int32_t textureType) = 0;
  virtual void Unload(CountedPtr<Texture> texture) = 0;
};

class ModelLoader : public ReferenceObject {
 public:
  virtual CountedPtr<Model> LoadFromData(const void *data, int32_t size) = 0;
  virtual CountedPtr<Model> LoadFromPath(const char16_t *path) = 0;
  virtual void Unload(CountedPtr<Model> model) = 0;
};

// kind: 1 compiled material, any other value material file.
class MaterialLoader : public ReferenceObject {
 public:
  virtual CountedPtr<Material> LoadFromData(const void *data, int32_t size, int32_t kind) = 0;
  virtual CountedPtr<Material> LoadFromPath(const char16_t *path) = 0;
  virtual void Unload(CountedPtr<Material> material) = 0;
};

class SoundLoader : public ReferenceObject {
 public:
  virtual CountedPtr<SoundData> LoadFromData(const void *data, int32_t size) = 0;
  virtual CountedPtr<SoundData> LoadFromPath(const char16_t *path) = 0;
  virtual void Unload(CountedPtr<SoundData> sound) = 0;
};

}  // namespace Pyrelith
