// The resource cache: each image, sound and model file is loaded once and its library handle shared by
// every user until the cache is released, which the scenes that load through it do in their
// destructors and the loading scene at its start. Paths come from the game's tables, so only paths
// inside the data folder are loaded.
#pragma once

#include <string>
#include <unordered_map>

// ---- Constants ----------------------------------------------------------------------------------

enum ResourceKind : int {
  RESOURCE_KIND_NONE = 0,
  RESOURCE_KIND_HANDLE = 1,  // an image or a sound: deleted with the generic handle delete
  RESOURCE_KIND_MODEL = 2,   // deleted with the model delete
};

static constexpr int RESOURCE_SOUND_BUFFERS = 3;

// ---- Records ------------------------------------------------------------------------------------

struct ResourceEntry {
  int handle = -1;  // -1 while the file is not loaded
  int kind = RESOURCE_KIND_NONE;
};

// An image of the user-interface canvases; an empty one has handle -1, scale 1 and all else 0.
struct UIImage {
  int handle = -1;
  int alpha = 0;  // 0 to 255
  int width = 0;  // of the loaded image
  int height = 0;
  float x = 0.0f;  // screen position of the image's centre
  float y = 0.0f;
  float angle = 0.0f;  // radians
  float scale = 1.0f;
};

// The library functions the cache loads and deletes with.
struct ResourceLoaders {
  int (*loadGraph)(const char *path, int flag);
  int (*loadSound)(const char *path, int bufferCount, int unionHandle);
  int (*loadModel)(const char *path);
  int (*getGraphSize)(int graph, int *width, int *height);
  int (*deleteHandle)(int handle);
  int (*deleteModel)(int model);
};

// ---- Globals ------------------------------------------------------------------------------------

// Path (compared exactly) to its entry; entries are made on first lookup.
extern std::unordered_map<std::string, ResourceEntry> resourceCache;

// ---- Functions ----------------------------------------------------------------------------------

// The shared model handle of the path, loaded when its entry holds -1; a failed load stays -1, so the
// next call tries again. A caller that places copies of the model or changes it duplicates it first.
int LoadModelCached(const std::string &path);
// The shared image (flag 0) and sound (three playing buffers) handles, by the same rule.
int LoadImageCached(const std::string &path);
int LoadSoundCached(const std::string &path);
// TEXTURE_DIR + name through the cache into image: its handle, and its size when the handle is valid.
void LoadUIImage(UIImage &image, const std::string &name);
// Deletes every handle by its kind and empties the cache.
void ReleaseResourceCache(void);

// null restores the library's functions.
void SetResourceLoaders(const ResourceLoaders *loaders);
