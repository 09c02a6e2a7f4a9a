// The effect library's file functions over the graphics library's file layer.

#include "EffectFiles.h"

#include "Quenra.h"

int EffectFileOpenCallback(const char *path) {
  if (path == nullptr) return 0;
  return OpenFileForRead(path, 0);
}

int64_t EffectFileSizeCallback(const char *path) {
  if (path == nullptr) return -1;
  return GetFileSizeByPath(path);
}
