// The Setting's construction and teardown order, and the procedural-model cache of the resource
// manager (the per-path caches live in the header's template).

#include "PySetting.h"

#include "PyEffect.h"

namespace Pyrelith {

// ---- Resource manager ---------------------------------------------------------------------------------

CountedPtr<Model> ResourceManager::GenerateProceduralModel(const ProceduralModelSettings &parameter) {
  if (!proceduralModelGenerator) return nullptr;
  // lower_bound finds the first entry not less than the parameter, so one reverse comparison
  // settles equality, and on a miss the same iterator serves as the insertion hint.
  auto it = proceduralModelCache.lower_bound(parameter);
  if (it != proceduralModelCache.end() && !SettingsLess(parameter, it->first)) {
    it->second.useCount += 1;
    return it->second.model;
  }
  CountedPtr<Model> model = proceduralModelGenerator->Generate(parameter);
  // A failed generation is not cached, so the next request with the same settings tries again.
  if (!model) return nullptr;
  proceduralModelCache.emplace_hint(it, parameter, ProceduralModelCacheEntry{parameter, model, 1});
  return model;
}

// Searches by model pointer because the map is ordered by settings. Each successful generate call
// needs one unload: two requests with equal settings count 2, the first unload leaves 1, the
// second erases the entry.
void ResourceManager::UnloadProceduralModel(CountedPtr<Model> model) {
  if (!proceduralModelGenerator || !model) return;
  for (auto it = proceduralModelCache.begin(); it != proceduralModelCache.end(); ++it) {
    if (it->second.model.Get() != model.Get()) continue;
    if (--it->second.useCount >= 1) return;
    proceduralModelCache.erase(it);
    // The by-value argument still holds a reference after the erase, so the model reaches the
    // generator alive.
    proceduralModelGenerator->Ungenerate(std::move(model));
    return;
  }
}

int32_t ResourceManager::ProceduralModelUseCount(const ProceduralModelSettings &parameter) const {
  auto it = proceduralModelCache.find(parameter);
  return it == proceduralModelCache.end() ? 0 : it->second.useCount;
}

ResourceManager::~ResourceManager() {
  proceduralModelCache.clear();
  proceduralModelGenerator.Reset();
}

// ---- Setting -------------------------------------------------------------------------------------------------

Setting::Setting() {
  effectFactories_.push_back(CountedPtr<EffectFactory>(new EffectFactory()));
  effectFactories_.push_back(CountedPtr<EffectFactory>(new PylEfcFactory()));
  resourceManager_ = CountedPtr<ResourceManager>(new ResourceManager());
  // Only the generator is set up here; each path cache returns null until its loader is set.
  resourceManager_->proceduralModelGenerator = CountedPtr<ProceduralModelGenerator>(new ProceduralModelGenerator());
}

CountedPtr<Setting> Setting::Create() { return CountedPtr<Setting>(new Setting()); }

Setting::~Setting() {
  for (CountedPtr<EffectFactory> &factory : effectFactories_) factory.Reset();
  // Drops this Setting's reference only; the manager lives on while others hold it.
  resourceManager_.Reset();
  effectFactories_.clear();
  effectLoader_.Reset();
}

}  // namespace Pyrelith
