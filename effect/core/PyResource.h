// Resources the effects name by path (textures, models, materials, sound data, curves) and the loader
// interfaces the Setting holds. Every loader has three operations after the reference ones: load from
// memory, load from a path, unload; a failed load gives an empty pointer and logs nothing.
#pragma once

#include "PyBackend.h"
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

// An effect model: frames of vertices and faces uploaded to a graphics device on first use.
class Model : public Resource {};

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
