// The resource cache: one map from path to handle and kind, the loads through it and its release.
// Calls: the library's image, sound and model loads and deletes (through ResourceLoaders), the log.
// State: resourceCache and the loader table.

#include "ResourceCache.h"

#include "DataPath.h"
#include "GameConstants.h"
#include "Quenra.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr ResourceLoaders RESOURCE_LIBRARY_LOADERS = {
    LoadGraphFile, LoadSoundFromFile, MV1LoadModelFile, GetGraphDimensions, DeleteAnyHandle, MV1DestroyModel,
};

// ---- Globals ------------------------------------------------------------------------------------

std::unordered_map<std::string, ResourceEntry> resourceCache;

static ResourceLoaders g_ResourceLoaders = RESOURCE_LIBRARY_LOADERS;

// ---- Internal functions -------------------------------------------------------------------------

// A refused path is a failed load: the entry keeps -1 and the users' handle checks report it.
static int ResourceCache_Load(const std::string &path, int kind, int (*load)(const std::string &)) {
  ResourceEntry &entry = resourceCache[path];
  if (entry.handle != -1) return entry.handle;
  entry.kind = kind;
  if (!IsDataPath(path)) {
    Log_PrintfSjis("ResourceCache: \"%s\" is not a path inside data/; not loaded", path.c_str());
    return -1;
  }
  entry.handle = load(path);
  return entry.handle;
}

// ---- Public functions ---------------------------------------------------------------------------

int LoadModelCached(const std::string &path) {
  return ResourceCache_Load(path, RESOURCE_KIND_MODEL,
                            [](const std::string &p) { return g_ResourceLoaders.loadModel(p.c_str()); });
}

int LoadImageCached(const std::string &path) {
  return ResourceCache_Load(path, RESOURCE_KIND_HANDLE,
                            [](const std::string &p) { return g_ResourceLoaders.loadGraph(p.c_str(), 0); });
}

int LoadSoundCached(const std::string &path) {
  return ResourceCache_Load(path, RESOURCE_KIND_HANDLE, [](const std::string &p) {
    return g_ResourceLoaders.loadSound(p.c_str(), RESOURCE_SOUND_BUFFERS, -1);
  });
}

void LoadUIImage(UIImage &image, const std::string &name) {
  image.handle = LoadImageCached(TEXTURE_DIR + name);
  if (image.handle >= 0) g_ResourceLoaders.getGraphSize(image.handle, &image.width, &image.height);
}

void ReleaseResourceCache(void) {
  for (auto &[path, entry] : resourceCache) {
    if (entry.handle != -1) {
      if (entry.kind == RESOURCE_KIND_HANDLE) g_ResourceLoaders.deleteHandle(entry.handle);
      if (entry.kind == RESOURCE_KIND_MODEL) g_ResourceLoaders.deleteModel(entry.handle);
    }
    entry.handle = -1;
  }
  resourceCache.clear();
}

void SetResourceLoaders(const ResourceLoaders *loaders) {
  g_ResourceLoaders = loaders != nullptr ? *loaders : RESOURCE_LIBRARY_LOADERS;
}
