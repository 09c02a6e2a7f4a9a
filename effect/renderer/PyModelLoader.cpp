// The back ends' model loader: whole files through the file interface into model resources.

#include "PyModelLoader.h"

#include <vector>

namespace PyrelithRenderer {

using Pyrelith::CountedPtr;

ModelLoader::ModelLoader(CountedPtr<Pyrelith::Backend::GraphicsDevice> device, CountedPtr<Pyrelith::FileInterface> fileInterface)
    : graphicsDevice_(std::move(device)), fileInterface_(std::move(fileInterface)) {
  if (!fileInterface_) fileInterface_ = CountedPtr<Pyrelith::FileInterface>(new Pyrelith::DefaultFileInterface());
}

CountedPtr<Pyrelith::Model> ModelLoader::LoadFromData(const void *data, int32_t size) {
  return CountedPtr<Pyrelith::Model>(new Pyrelith::Model(data, size < 0 ? 0 : size));
}

CountedPtr<Pyrelith::Model> ModelLoader::LoadFromPath(const char16_t *path) {
  if (path == nullptr) return nullptr;
  CountedPtr<Pyrelith::FileReader> reader = fileInterface_->OpenRead(path);
  if (!reader) return nullptr;
  // A short read is a failed load, not a model parsed from zero-filled bytes.
  std::vector<uint8_t> bytes;
  if (!Pyrelith::ReadWholeFile(*reader, bytes) || bytes.size() > size_t(INT32_MAX)) return nullptr;
  return LoadFromData(bytes.data(), int32_t(bytes.size()));
}

CountedPtr<ModelLoader> MakeModelLoader(CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
                                        CountedPtr<Pyrelith::FileInterface> fileInterface) {
  return CountedPtr<ModelLoader>(new ModelLoader(std::move(device), std::move(fileInterface)));
}

}  // namespace PyrelithRenderer
