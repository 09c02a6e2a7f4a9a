// Loaded effects and the effect factories: the effect binary ("SLYP", versions up to 1710) and the
// effect container ("PYLE" with a "BIN_" chunk) are read into a LoadedEffect, whose resources are
// then loaded through the Setting's resource manager. Resource paths stored in an effect are joined
// to the effect's folder; rooted stored paths, and paths that climb above their first folder, are refused.
#pragma once

#include <vector>

#include "PyEffectNode.h"
#include "PyProceduralModel.h"
#include "PyScript.h"
#include "PySetting.h"

namespace Pyrelith {

// ---- Constants -------------------------------------------------------------------------------------------

constexpr int32_t PY_EFFECT_VERSION_MAX = 1710;
// Composed resource paths: 511 units and the terminator.
constexpr int32_t PY_RESOURCE_PATH_UNITS = 512;

// ---- LoadedEffect -------------------------------------------------------------------------------------------

class EffectFactory;

class LoadedEffect : public ReferenceObject {
 public:
  // Reads the bytes with the first of the Setting's factories that accepts them, then loads the
  // resources the effect names below basePath (may be null). Empty when no factory reads the data.
  static CountedPtr<LoadedEffect> Create(CountedPtr<Setting> setting, const void *data, int32_t size,
                                         float magnification = 1.0f, const char16_t *basePath = nullptr);
  // Reads the file through the Setting's effect loader; resources are looked for beside it.
  static CountedPtr<LoadedEffect> Create(CountedPtr<Setting> setting, const char16_t *path,
                                         float magnification = 1.0f);

  explicit LoadedEffect(CountedPtr<Setting> setting);
  ~LoadedEffect() override;

  const CountedPtr<Setting> &GetSetting() const { return setting_; }
  float GetMagnification() const { return scale; }
  int32_t GetVersion() const { return version; }
  // Positional node parameters are magnified except in versions 2 to 7.
  bool MagnifiesNodeParameters() const { return version < 2 || version > 7; }

  // Each getter answers empty, 0 or null for an index outside its list (negative ones included).
  CountedPtr<Texture> GetColorImage(int32_t i) const { return At(colorImages, i); }
  int32_t GetColorImageCount() const { return int32_t(colorImagePaths.size()); }
  const char16_t *GetColorImagePath(int32_t i) const { return PathAt(colorImagePaths, i); }
  CountedPtr<Texture> GetNormalImage(int32_t i) const { return At(normalImages, i); }
  int32_t GetNormalImageCount() const { return int32_t(normalImagePaths.size()); }
  const char16_t *GetNormalImagePath(int32_t i) const { return PathAt(normalImagePaths, i); }
  CountedPtr<Texture> GetDistortionImage(int32_t i) const { return At(distortionImages, i); }
  int32_t GetDistortionImageCount() const { return int32_t(distortionImagePaths.size()); }
  const char16_t *GetDistortionImagePath(int32_t i) const { return PathAt(distortionImagePaths, i); }
  CountedPtr<SoundData> GetSound(int32_t i) const { return At(sounds, i); }
  int32_t GetSoundCount() const { return int32_t(soundPaths.size()); }
  const char16_t *GetSoundPath(int32_t i) const { return PathAt(soundPaths, i); }
  CountedPtr<Model> GetModel(int32_t i) const { return At(models, i); }
  int32_t GetModelCount() const { return int32_t(modelPaths.size()); }
  const char16_t *GetModelPath(int32_t i) const { return PathAt(modelPaths, i); }
  CountedPtr<Material> GetMaterial(int32_t i) const { return At(materials, i); }
  int32_t GetMaterialCount() const { return int32_t(materialPaths.size()); }
  const char16_t *GetMaterialPath(int32_t i) const { return PathAt(materialPaths, i); }
  CountedPtr<Curve> GetCurve(int32_t i) const { return At(curves, i); }
  int32_t GetCurveCount() const { return int32_t(curvePaths.size()); }
  const char16_t *GetCurvePath(int32_t i) const { return PathAt(curvePaths, i); }
  CountedPtr<Model> GetProceduralModel(int32_t i) const { return At(proceduralModels, i); }
  int32_t GetProceduralModelCount() const { return int32_t(proceduralModelSettings.size()); }
  const ProceduralModelSettings *GetProceduralModelSettings(int32_t i) const {
    return i >= 0 && size_t(i) < proceduralModelSettings.size() ? &proceduralModelSettings[size_t(i)] : nullptr;
  }

  // Device loss and restore: the resources go back to the resource manager, and are loaded again.
  void ReleaseDeviceResources();
  void ReloadResources();

  int32_t version = 0;
  std::vector<PathString> colorImagePaths;
  std::vector<CountedPtr<Texture>> colorImages;
  std::vector<PathString> normalImagePaths;
  std::vector<CountedPtr<Texture>> normalImages;
  std::vector<PathString> distortionImagePaths;
  std::vector<CountedPtr<Texture>> distortionImages;
  std::vector<PathString> soundPaths;
  std::vector<CountedPtr<SoundData>> sounds;
  std::vector<PathString> modelPaths;
  std::vector<CountedPtr<Model>> models;
  std::vector<CountedPtr<Model>> proceduralModels;
  std::vector<ProceduralModelSettings> proceduralModelSettings;
  std::vector<PathString> materialPaths;
  std::vector<CountedPtr<Material>> materials;
  std::vector<PathString> curvePaths;
  std::vector<CountedPtr<Curve>> curves;
  float dynamicInputs[4] = {};
  std::vector<InternalScript> dynamicEquations;
  int32_t renderedNodeCount = 0;
  int32_t backNodeCount = 0;
  float scale = 1.0f;  // before a version-2 scale is read
  float magnification = 1.0f;
  int32_t randomSeed = -1;
  EffectNode *root = nullptr;
  int32_t cullingShape = 0;  // 0 none, 1 sphere
  Float3 cullingCenter;
  float cullingRadius = 0;
  float lodDistances[3] = {};

 private:
  template <class T> static CountedPtr<T> At(const std::vector<CountedPtr<T>> &v, int32_t i) {
    return i >= 0 && size_t(i) < v.size() ? v[size_t(i)] : nullptr;
  }
  static const char16_t *PathAt(const std::vector<PathString> &v, int32_t i) {
    return i >= 0 && size_t(i) < v.size() ? v[size_t(i)].c_str() : nullptr;
  }

  CountedPtr<Setting> setting_;
  CountedPtr<EffectFactory> factory_;  // the factory that read the effect, for its resources
  PathString basePath_;
  bool resourcesLoaded_ = false;
};

// ---- Factories ------------------------------------------------------------------------------------------------

class EffectFactory : public ReferenceObject {
 public:
  virtual bool AcceptsData(const void *data, int32_t size);
  virtual bool FirstCapabilityQuery() { return true; }
  virtual bool ReadEffect(LoadedEffect &effect, const void *data, int32_t size, float magnification);
  virtual void LoadEffectResources(LoadedEffect &effect, const void *unusedData, int32_t unusedSize,
                                   const char16_t *basePath);
  virtual void UnloadEffectResources(LoadedEffect &effect);
  virtual const char *GetName() { return "Default"; }
  virtual bool SecondCapabilityQuery() { return true; }
};

class PylEfcFactory : public EffectFactory {
 public:
  bool AcceptsData(const void *data, int32_t size) override;
  bool ReadEffect(LoadedEffect &effect, const void *data, int32_t size, float magnification) override;
};

// basePath joined with a stored resource path ('\' becomes '/'). False (out empty) when the stored
// path is rooted (a leading separator or a drive), the result climbs with ".." above its first folder,
// or it needs more than 511 units.
bool ComposeResourcePath(const char16_t *basePath, const char16_t *storedPath, PathString &out);

}  // namespace Pyrelith
