// The effect binary reader (header, resource lists, dynamic inputs and equations, scale, seed,
// culling, level of detail, then the node tree), the container reader, resource loading through the
// Setting, and the creation of loaded effects.

#include "PyEffect.h"

#include <cstring>

namespace Pyrelith {

// ---- Constants ---------------------------------------------------------------------------------------------

static const uint8_t PY_EFFECT_MAGIC[4] = {'S', 'L', 'Y', 'P'};
static const uint8_t PY_CONTAINER_MAGIC[4] = {'P', 'Y', 'L', 'E'};
static const uint8_t PY_CONTAINER_BINARY_TAG[4] = {'B', 'I', 'N', '_'};
// Four magic bytes and four more that the container reader skips without looking at them; the
// chunks start right after.
static constexpr int64_t PY_CONTAINER_HEADER_BYTES = 8;

// Version thresholds of the effect binary's sections.
enum : int32_t {
  PY_V_SOUNDS = 1,
  PY_V_SCALE = 2,
  PY_V_MODELS = 6,
  PY_V_NORMAL_DISTORTION_CULLING = 9,
  PY_V_SEED = 11,
  PY_V_NODE_COUNTS = 13,
  PY_V_DYNAMIC = 14,
  PY_V_MATERIALS = 15,
  // In versions 1600 to 1606 the curve and procedural model lists follow the equations; from 1607
  // they come before the dynamic inputs. The two ranges must not overlap, or the lists would be
  // read twice.
  PY_V_OLD_CURVES_FIRST = 1600,
  PY_V_OLD_CURVES_LAST = 1606,
  PY_V_CURVES = 1607,
  PY_V_LOD = 1702,
};

// ---- Internal functions --------------------------------------------------------------------------------------

// A path list: count, then per entry a length in units (the terminator included) and the units. A
// stored string is used up to its first zero unit, and never past its stored length.
template <class RESOURCE>
static void Effect_ReadPathList(EffectBinaryReader &reader, std::vector<PathString> &paths,
                                std::vector<CountedPtr<RESOURCE>> &resources) {
  const int32_t count = reader.ReadCount();
  if (reader.Failed()) return;
  paths.resize(size_t(count));
  // Paths and resources share their indices, so both lists get the same length here. The handles
  // are filled later by LoadEffectResources.
  resources.resize(size_t(count));
  for (PathString &path : paths) {
    const int32_t length = reader.ReadCount();
    path.clear();
    // Units are two bytes wide, so a length of 5 needs 10 bytes. Widening to 64 bits before the
    // multiplication keeps a huge length from overflowing the check.
    if (!reader.Fits(int64_t(length) * 2)) {
      reader.Fail();
      return;
    }
    for (int32_t i = 0; i < length; ++i) {
      const char16_t unit = char16_t(uint16_t(reader.ReadInt16()));
      if (unit == 0) {
        // The terminator at index i is already consumed, so length - i - 1 units remain. With
        // length 6 and a zero at index 2, 3 units (6 bytes) are skipped and the reader stands at
        // the next entry.
        reader.Skip(int64_t(length - i - 1) * 2);
        break;
      }
      path.push_back(unit);
    }
  }
}

// Reads the settings the models are later generated from. The model list is sized to match but
// holds null handles until LoadEffectResources fills it.
static void Effect_ReadProceduralModels(EffectBinaryReader &reader, LoadedEffect &effect) {
  const int32_t count = reader.ReadCount();
  if (reader.Failed()) return;
  effect.proceduralModelSettings.assign(size_t(count), ProceduralModelSettings());
  effect.proceduralModels.resize(size_t(count));
  for (ProceduralModelSettings &settings : effect.proceduralModelSettings) settings.Load(reader, effect.version);
  // resize keeps elements that were already there, so handles from an earlier read are dropped
  // explicitly.
  for (CountedPtr<Model> &model : effect.proceduralModels) model.Reset();
}

static void Effect_ReadCurvesAndProceduralModels(EffectBinaryReader &reader, LoadedEffect &effect) {
  Effect_ReadPathList(reader, effect.curvePaths, effect.curves);
  Effect_ReadProceduralModels(reader, effect);
}

static bool Effect_IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The folder part of a path (without its last separator; "/" for a file at the root); empty for a
// bare file name.
static PathString Effect_FolderOf(const char16_t *path) {
  PathString folder;
  if (path == nullptr) return folder;
  // The largest size_t stands for "no separator seen", since 0 is a valid position.
  size_t last = size_t(-1);
  for (size_t i = 0; path[i] != 0; ++i) {
    if (Effect_IsSeparator(path[i])) last = i;
  }
  // For "fx/a.bin" the last separator is at 2 and the folder is "fx". For "/a.bin" it is at 0, and
  // one unit is kept so that the root does not turn into an empty folder.
  if (last != size_t(-1)) folder.assign(path, last == 0 ? 1 : last);
  return folder;
}

// Applies fn(index, composed path or null when refused) to every index of one resource list.
template <class FN> static void Effect_ForEachPath(const std::vector<PathString> &paths, const char16_t *basePath, FN fn) {
  for (size_t i = 0; i < paths.size(); ++i) {
    PathString composed;
    // The composed string lives for one iteration, so fn may use the pointer during its call but
    // must not keep it.
    const bool ok = ComposeResourcePath(basePath, paths[i].c_str(), composed);
    fn(i, ok ? composed.c_str() : nullptr);
  }
}

template <class RESOURCE, class UNLOAD>
static void Effect_UnloadAll(std::vector<CountedPtr<RESOURCE>> &resources, UNLOAD unload) {
  for (CountedPtr<RESOURCE> &r : resources) {
    if (r) unload(r);
    // The handle is emptied but its slot stays, so the list keeps its length and a later reload
    // can write by index again.
    r.Reset();
  }
}

// ---- Path composition --------------------------------------------------------------------------------------------

bool ComposeResourcePath(const char16_t *basePath, const char16_t *storedPath, PathString &out) {
  // On success out holds the joined path; on each refusal it is left empty.
  out.clear();
  // A rooted path (leading separator or a drive) is not joined to the effect's folder; without a folder
  // a leading double separator would name a share on another machine.
  if (storedPath != nullptr && (Effect_IsSeparator(storedPath[0]) || (storedPath[0] != 0 && storedPath[1] == u':'))) {
    return false;
  }
  if (basePath != nullptr) out.append(basePath);
  if (!out.empty() && !Effect_IsSeparator(out.back())) out.push_back(u'/');
  if (storedPath != nullptr) out.append(storedPath);
  // The longest accepted path is one unit shorter than PY_RESOURCE_PATH_UNITS.
  if (out.size() >= size_t(PY_RESOURCE_PATH_UNITS)) {
    out.clear();
    return false;
  }
  // Separators are unified first because the segment walk below splits at '/' alone.
  for (char16_t &c : out) {
    if (c == u'\\') c = u'/';
  }
  // Effects name textures in sibling folders through "..": kept while the path stays below its own
  // first folder, refused when it would climb above it (out of the game's folders).
  int64_t depth = 0;
  // Walks the segments of the joined path, folder included. Empty segments and "." leave the depth
  // unchanged. "fx/../tex/a" goes 1, 0, 1, 2 and passes; "fx/../../a" goes 1, 0, -1 and is
  // refused.
  for (size_t start = 0; start <= out.size();) {
    size_t end = out.find(u'/', start);
    if (end == PathString::npos) end = out.size();
    const size_t length = end - start;
    if (length == 2 && out[start] == u'.' && out[start + 1] == u'.') {
      if (--depth < 0) {
        out.clear();
        return false;
      }
    } else if (length != 0 && !(length == 1 && out[start] == u'.')) {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// ---- EffectFactory ----------------------------------------------------------------------------------------------------

bool EffectFactory::AcceptsData(const void *data, int32_t size) {
  return data != nullptr && size >= 4 && std::memcmp(data, PY_EFFECT_MAGIC, 4) == 0;
}

// The sections carry no tags and follow each other directly, so the order of reads and the version
// tests together define the format: one section read wrongly shifts everything behind it. On false
// the effect may be partly filled, and LoadedEffect::Create discards it.
bool EffectFactory::ReadEffect(LoadedEffect &effect, const void *data, int32_t size, float magnification) {
  EffectBinaryReader reader(data, size);
  uint8_t magic[4];
  if (!reader.ReadBytes(magic, 4) || std::memcmp(magic, PY_EFFECT_MAGIC, 4) != 0) return false;
  effect.version = reader.ReadInt32();
  if (reader.Failed() || effect.version > PY_EFFECT_VERSION_MAX) return false;
  const int32_t v = effect.version;

  Effect_ReadPathList(reader, effect.colorImagePaths, effect.colorImages);
  if (v >= PY_V_NORMAL_DISTORTION_CULLING) {
    Effect_ReadPathList(reader, effect.normalImagePaths, effect.normalImages);
    Effect_ReadPathList(reader, effect.distortionImagePaths, effect.distortionImages);
  }
  if (v >= PY_V_SOUNDS) Effect_ReadPathList(reader, effect.soundPaths, effect.sounds);
  if (v >= PY_V_MODELS) Effect_ReadPathList(reader, effect.modelPaths, effect.models);
  if (v >= PY_V_MATERIALS) Effect_ReadPathList(reader, effect.materialPaths, effect.materials);
  if (v >= PY_V_CURVES) Effect_ReadCurvesAndProceduralModels(reader, effect);

  // Versions without the dynamic section start with all inputs at 0.
  for (float &input : effect.dynamicInputs) input = 0;
  if (v >= PY_V_DYNAMIC) {
    const int32_t inputs = reader.ReadCount();
    for (int32_t i = 0; i < inputs && !reader.Failed(); ++i) {
      const float value = reader.ReadFloat();
      // Four inputs are kept, but further ones are still read so that the reader stays aligned.
      // With 6 stored, the last two are consumed and dropped.
      if (i < 4) effect.dynamicInputs[i] = value;
    }
    const int32_t equations = reader.ReadCount();
    if (!reader.Failed()) {
      effect.dynamicEquations.clear();
      effect.dynamicEquations.resize(size_t(equations));
      for (InternalScript &equation : effect.dynamicEquations) {
        const int32_t codeSize = reader.ReadCount(EffectBinaryReader::EQUATION_SIZE_LIMIT);
        // An equation whose code runs past the image fails the effect instead of being read.
        if (!reader.Fits(codeSize)) {
          reader.Fail();
          break;
        }
        // LoadCode gets a pointer into the image and does not advance the reader, so the Skip
        // after it is needed to reach the next equation.
        equation.LoadCode(reader.Current(), codeSize);
        reader.Skip(codeSize);
      }
    }
  }
  if (v >= PY_V_OLD_CURVES_FIRST && v <= PY_V_OLD_CURVES_LAST) Effect_ReadCurvesAndProceduralModels(reader, effect);
  if (v >= PY_V_NODE_COUNTS) {
    effect.renderedNodeCount = reader.ReadCount();
    effect.backNodeCount = reader.ReadCount();
  }
  if (v >= PY_V_SCALE) effect.scale = reader.ReadFloat();
  // A stored scale of 2 with a magnification of 1.5 gives 3. Below version 2 the value the effect
  // already holds is multiplied instead. This must come before the culling and level of detail
  // values, which use the combined scale.
  effect.scale = magnification * effect.scale;
  effect.magnification = magnification;
  effect.randomSeed = v >= PY_V_SEED ? reader.ReadInt32() : -1;
  if (v >= PY_V_NORMAL_DISTORTION_CULLING) {
    effect.cullingShape = reader.ReadInt32();
    // Radius and centre are stored for shape 1 alone; for other shapes no further bytes are read
    // here. With a scale of 3, a stored radius of 10 becomes 30.
    if (effect.cullingShape == 1) {
      effect.cullingRadius = reader.ReadFloat() * effect.scale;
      effect.cullingCenter.x = reader.ReadFloat() * effect.scale;
      effect.cullingCenter.y = reader.ReadFloat() * effect.scale;
      effect.cullingCenter.z = reader.ReadFloat() * effect.scale;
    }
  }
  if (v >= PY_V_LOD) {
    for (float &d : effect.lodDistances) d = reader.ReadFloat();
  }
  // Runs for older versions too, so the distances the effect already holds are scaled in the same
  // way as stored ones.
  for (float &d : effect.lodDistances) d *= effect.scale;
  // One check covers the reads since the last test, and it comes before the old tree is deleted
  // and nodes are built from the reader.
  if (reader.Failed()) return false;
  // The effect owns its root through a raw pointer, so a previous tree is freed before the pointer
  // is overwritten.
  delete effect.root;
  effect.root = CreateNode(&effect, nullptr, reader);
  return effect.root != nullptr;
}

// Turns the stored paths into resources through the Setting's manager. The data and size
// parameters are ignored, which lets ReloadResources call this without the file image. Without a
// manager the handles stay as they are.
void EffectFactory::LoadEffectResources(LoadedEffect &effect, const void *, int32_t, const char16_t *basePath) {
  const CountedPtr<ResourceManager> manager = effect.GetSetting()->GetResourceManager();
  if (!manager) return;
  auto loadTextures = [&](const std::vector<PathString> &paths, std::vector<CountedPtr<Texture>> &out, int32_t type) {
    Effect_ForEachPath(paths, basePath, [&](size_t i, const char16_t *path) {
      // A refused path gives a null handle in its own slot, so the indices of the other resources
      // do not shift.
      out[i] = path != nullptr ? manager->LoadTexture(path, type) : nullptr;
    });
  };
  loadTextures(effect.colorImagePaths, effect.colorImages, TEXTURE_COLOR);
  loadTextures(effect.normalImagePaths, effect.normalImages, TEXTURE_NORMAL);
  loadTextures(effect.distortionImagePaths, effect.distortionImages, TEXTURE_DISTORTION);
  Effect_ForEachPath(effect.soundPaths, basePath, [&](size_t i, const char16_t *path) {
    effect.sounds[i] = path != nullptr ? manager->LoadSound(path) : nullptr;
  });
  Effect_ForEachPath(effect.modelPaths, basePath, [&](size_t i, const char16_t *path) {
    effect.models[i] = path != nullptr ? manager->LoadModel(path) : nullptr;
  });
  Effect_ForEachPath(effect.materialPaths, basePath, [&](size_t i, const char16_t *path) {
    effect.materials[i] = path != nullptr ? manager->LoadMaterial(path) : nullptr;
  });
  Effect_ForEachPath(effect.curvePaths, basePath, [&](size_t i, const char16_t *path) {
    effect.curves[i] = path != nullptr ? manager->LoadCurve(path) : nullptr;
  });
  // Procedural models have no path; they are generated from the settings read with the effect.
  for (int32_t i = 0; i < effect.GetProceduralModelCount(); ++i) {
    const ProceduralModelSettings *settings = effect.GetProceduralModelSettings(i);
    if (settings != nullptr) effect.proceduralModels[size_t(i)] = manager->GenerateProceduralModel(*settings);
  }
}

void EffectFactory::UnloadEffectResources(LoadedEffect &effect) {
  const CountedPtr<ResourceManager> manager = effect.GetSetting()->GetResourceManager();
  if (!manager) return;
  auto textures = [&](CountedPtr<Texture> &r) { manager->UnloadTexture(r); };
  Effect_UnloadAll(effect.colorImages, textures);
  Effect_UnloadAll(effect.normalImages, textures);
  Effect_UnloadAll(effect.distortionImages, textures);
  Effect_UnloadAll(effect.sounds, [&](CountedPtr<SoundData> &r) { manager->UnloadSound(r); });
  Effect_UnloadAll(effect.models, [&](CountedPtr<Model> &r) { manager->UnloadModel(r); });
  Effect_UnloadAll(effect.materials, [&](CountedPtr<Material> &r) { manager->UnloadMaterial(r); });
  Effect_UnloadAll(effect.curves, [&](CountedPtr<Curve> &r) { manager->UnloadCurve(r); });
  Effect_UnloadAll(effect.proceduralModels, [&](CountedPtr<Model> &r) { manager->UnloadProceduralModel(r); });
}

// ---- PylEfcFactory -------------------------------------------------------------------------------------------------

bool PylEfcFactory::AcceptsData(const void *data, int32_t size) {
  return data != nullptr && size >= int32_t(PY_CONTAINER_HEADER_BYTES) && std::memcmp(data, PY_CONTAINER_MAGIC, 4) == 0;
}

bool PylEfcFactory::ReadEffect(LoadedEffect &effect, const void *data, int32_t size, float magnification) {
  // The size is tested before memcmp so that the comparison does not read past a short buffer.
  if (data == nullptr || size < 4 || std::memcmp(data, PY_CONTAINER_MAGIC, 4) != 0 ||
      size < int32_t(PY_CONTAINER_HEADER_BYTES)) {
    return false;
  }
  EffectBinaryReader reader(data, size);
  reader.Skip(PY_CONTAINER_HEADER_BYTES);
  // Each chunk is a four-byte tag, a four-byte payload size and the payload. One with another tag
  // and a size of 12 takes 20 bytes in all and is stepped over.
  while (!reader.Failed() && reader.Remaining() > 0) {
    uint8_t tag[4];
    reader.ReadBytes(tag, 4);
    const int32_t payloadSize = reader.ReadInt32();
    if (reader.Failed() || !reader.Fits(payloadSize)) return false;
    if (std::memcmp(tag, PY_CONTAINER_BINARY_TAG, 4) == 0) {
      // The payload is a complete effect binary with its own magic, read by a new reader limited
      // to payloadSize. The first such chunk decides the result; later ones are not looked at.
      return EffectFactory::ReadEffect(effect, reader.Current(), payloadSize, magnification);
    }
    reader.Skip(payloadSize);
  }
  return false;
}

// ---- LoadedEffect ----------------------------------------------------------------------------------------------------

LoadedEffect::LoadedEffect(CountedPtr<Setting> setting) : setting_(std::move(setting)) {}

// An effect whose ReadEffect failed has no factory set yet, so just its node tree is freed.
LoadedEffect::~LoadedEffect() {
  if (resourcesLoaded_ && factory_) factory_->UnloadEffectResources(*this);
  delete root;
}

CountedPtr<LoadedEffect> LoadedEffect::Create(CountedPtr<Setting> setting, const void *data, int32_t size,
                                              float magnification, const char16_t *basePath) {
  if (!setting || data == nullptr || size <= 0) return nullptr;
  // The first factory that accepts the data decides: if its read fails, the result is null and no
  // later factory is tried.
  for (const CountedPtr<EffectFactory> &factory : setting->GetEffectFactories()) {
    if (!factory->AcceptsData(data, size)) continue;
    CountedPtr<LoadedEffect> effect(new LoadedEffect(setting));
    if (!factory->ReadEffect(*effect, data, size, magnification)) return nullptr;
    effect->factory_ = factory;
    if (basePath != nullptr) effect->basePath_ = basePath;
    factory->LoadEffectResources(*effect, data, size, basePath);
    // Marks that the load step ran, not that each resource was found; single handles may still be
    // null.
    effect->resourcesLoaded_ = true;
    return effect;
  }
  return nullptr;
}

CountedPtr<LoadedEffect> LoadedEffect::Create(CountedPtr<Setting> setting, const char16_t *path, float magnification) {
  if (!setting || path == nullptr) return nullptr;
  const CountedPtr<EffectLoader> loader = setting->GetEffectLoader();
  if (!loader) return nullptr;
  void *data = nullptr;
  int32_t size = 0;
  if (!loader->Load(path, data, size)) return nullptr;
  const PathString folder = Effect_FolderOf(path);
  CountedPtr<LoadedEffect> effect = Create(setting, data, size, magnification, folder.c_str());
  // The buffer goes back to the loader whether or not an effect was created, so the effect must
  // not depend on it after Create returns.
  loader->Unload(data, size);
  return effect;
}

// Unloads the resources but keeps paths, settings and nodes, so ReloadResources can restore them.
// The flag makes a second call do nothing.
void LoadedEffect::ReleaseDeviceResources() {
  if (!resourcesLoaded_ || !factory_) return;
  factory_->UnloadEffectResources(*this);
  resourcesLoaded_ = false;
}

void LoadedEffect::ReloadResources() {
  if (resourcesLoaded_ || !factory_) return;
  // The file image is gone by now, so a factory must manage with null data and size 0, working
  // from the paths in the effect and the folder saved by Create.
  factory_->LoadEffectResources(*this, nullptr, 0, basePath_.c_str());
  resourcesLoaded_ = true;
}

}  // namespace Pyrelith
