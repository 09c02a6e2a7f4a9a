// The Setting that managers and loaded effects share (coordinate system, effect loader, effect
// factories, resource manager), and the resource manager that caches every resource by its path so
// that effects naming one file share one object, handed back to its loader with the last user.
#pragma once

#include <map>
#include <string_view>
#include <unordered_map>

#include "PyCurve.h"
#include "PyFile.h"
#include "PyProceduralModel.h"
#include "PyResource.h"

namespace Pyrelith {

class EffectFactory;

// 0 left-handed, 1 right-handed.
enum CoordinateSystem : int32_t { COORDINATE_LEFT_HANDED = 0, COORDINATE_RIGHT_HANDED = 1 };

// ---- Resource cache ------------------------------------------------------------------------------------

// One kind of resource keyed by its path (exact UTF-16 units). The key is a view of the path stored in
// the cached resource itself.
template <class RESOURCE, class LOADER> class ResourceCache {
 public:
  struct Entry {
    CountedPtr<RESOURCE> resource;
    int32_t useCount = 0;
  };
  using Map = std::unordered_map<std::u16string_view, Entry, std::hash<std::u16string_view>, std::equal_to<>,
                                 HookedAllocator<std::pair<const std::u16string_view, Entry>>>;

  ResourceCache() : entries(8) { entries.max_load_factor(1.0f); }

  // extra: what the loader takes after the path (the texture type).
  template <class... EXTRA> CountedPtr<RESOURCE> Load(const char16_t *path, EXTRA... extra) {
    if (!loader || path == nullptr) return nullptr;
    if (!enabled) return loader->LoadFromPath(path, extra...);
    const std::u16string_view key(path);
    auto it = entries.find(key);
    if (it != entries.end()) {
      it->second.useCount += 1;
      return it->second.resource;
    }
    CountedPtr<RESOURCE> r = loader->LoadFromPath(path, extra...);
    if (!r) return nullptr;
    r->path.assign(key.data(), key.size());
    entries.emplace(std::u16string_view(r->path.data(), r->path.size()), Entry{r, 1});
    return r;
  }

  void Unload(CountedPtr<RESOURCE> resource) {
    if (!loader || !resource) return;
    if (resource->path.empty()) {
      loader->Unload(std::move(resource));
      return;
    }
    auto it = entries.find(std::u16string_view(resource->path.data(), resource->path.size()));
    if (it == entries.end()) return;
    if (--it->second.useCount > 0) return;
    entries.erase(it);
    loader->Unload(std::move(resource));
  }

  // The use count of a cached path, 0 when it is not cached.
  int32_t UseCount(const char16_t *path) const {
    auto it = entries.find(std::u16string_view(path));
    return it == entries.end() ? 0 : it->second.useCount;
  }

  bool enabled = true;
  CountedPtr<LOADER> loader;
  Map entries;
};

// ---- Resource manager -------------------------------------------------------------------------------------

class ResourceManager : public ReferenceObject {
 public:
  CountedPtr<Texture> LoadTexture(const char16_t *path, int32_t textureType) {
    return textureCache.Load(path, textureType);
  }
  CountedPtr<Model> LoadModel(const char16_t *path) { return modelCache.Load(path); }
  CountedPtr<SoundData> LoadSound(const char16_t *path) { return soundCache.Load(path); }
  CountedPtr<Material> LoadMaterial(const char16_t *path) { return materialCache.Load(path); }
  CountedPtr<Curve> LoadCurve(const char16_t *path) { return curveCache.Load(path); }
  void UnloadTexture(CountedPtr<Texture> r) { textureCache.Unload(std::move(r)); }
  void UnloadModel(CountedPtr<Model> r) { modelCache.Unload(std::move(r)); }
  void UnloadSound(CountedPtr<SoundData> r) { soundCache.Unload(std::move(r)); }
  void UnloadMaterial(CountedPtr<Material> r) { materialCache.Unload(std::move(r)); }
  void UnloadCurve(CountedPtr<Curve> r) { curveCache.Unload(std::move(r)); }

  CountedPtr<Model> GenerateProceduralModel(const ProceduralModelSettings &parameter);
  void UnloadProceduralModel(CountedPtr<Model> model);
  int32_t ProceduralModelUseCount(const ProceduralModelSettings &parameter) const;

  // Destroyed in reverse: procedural models, generator, then the caches curve .. texture.
  ResourceCache<Texture, TextureLoader> textureCache;
  ResourceCache<Model, ModelLoader> modelCache;
  ResourceCache<SoundData, SoundLoader> soundCache;
  ResourceCache<Material, MaterialLoader> materialCache;
  ResourceCache<Curve, CurveLoader> curveCache;
  CountedPtr<ProceduralModelGenerator> proceduralModelGenerator;

  struct ProceduralModelCacheEntry {
    ProceduralModelSettings parameter;
    CountedPtr<Model> model;
    int32_t useCount = 0;
  };
  using ProceduralMap =
      std::map<ProceduralModelSettings, ProceduralModelCacheEntry, ProceduralModelSettingsLess,
               HookedAllocator<std::pair<const ProceduralModelSettings, ProceduralModelCacheEntry>>>;
  ProceduralMap proceduralModelCache;

  ~ResourceManager() override;
};

// ---- Setting ------------------------------------------------------------------------------------------------

class Setting : public ReferenceObject {
 public:
  static CountedPtr<Setting> Create();

  int32_t GetCoordinateSystem() const { return coordinateSystem_; }
  void SetCoordinateSystem(int32_t system) { coordinateSystem_ = system; }

  CountedPtr<EffectLoader> GetEffectLoader() const { return effectLoader_; }
  void SetEffectLoader(CountedPtr<EffectLoader> loader) { effectLoader_ = std::move(loader); }
  CountedPtr<TextureLoader> GetTextureLoader() const { return resourceManager_->textureCache.loader; }
  void SetTextureLoader(CountedPtr<TextureLoader> l) { resourceManager_->textureCache.loader = std::move(l); }
  CountedPtr<ModelLoader> GetModelLoader() const { return resourceManager_->modelCache.loader; }
  void SetModelLoader(CountedPtr<ModelLoader> l) { resourceManager_->modelCache.loader = std::move(l); }
  CountedPtr<SoundLoader> GetSoundLoader() const { return resourceManager_->soundCache.loader; }
  void SetSoundLoader(CountedPtr<SoundLoader> l) { resourceManager_->soundCache.loader = std::move(l); }
  CountedPtr<MaterialLoader> GetMaterialLoader() const { return resourceManager_->materialCache.loader; }
  void SetMaterialLoader(CountedPtr<MaterialLoader> l) { resourceManager_->materialCache.loader = std::move(l); }
  CountedPtr<CurveLoader> GetCurveLoader() const { return resourceManager_->curveCache.loader; }
  void SetCurveLoader(CountedPtr<CurveLoader> l) { resourceManager_->curveCache.loader = std::move(l); }

  const CountedPtr<ResourceManager> &GetResourceManager() const { return resourceManager_; }
  // The default factory, then the container factory; fixed after construction.
  const std::vector<CountedPtr<EffectFactory>> &GetEffectFactories() const { return effectFactories_; }

  ~Setting() override;

 private:
  Setting();

  int32_t coordinateSystem_ = COORDINATE_RIGHT_HANDED;
  CountedPtr<EffectLoader> effectLoader_;
  std::vector<CountedPtr<EffectFactory>> effectFactories_;
  CountedPtr<ResourceManager> resourceManager_;
};

}  // namespace Pyrelith
