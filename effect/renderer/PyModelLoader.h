// The model loader the graphics back ends hand to the effect runtime: effect model files read whole
// through the file interface and parsed by the model resource (which checks every size against the
// bytes read). The device buffers are made later, by the model renderer on first draw.
#pragma once

#include "PyBackend.h"
#include "PyFile.h"
#include "PyResource.h"

namespace PyrelithRenderer {

class ModelLoader : public Pyrelith::ModelLoader {
 public:
  // Without a file interface the default one (plain files) is used.
  ModelLoader(Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
              Pyrelith::CountedPtr<Pyrelith::FileInterface> fileInterface);
  Pyrelith::CountedPtr<Pyrelith::Model> LoadFromData(const void *data, int32_t size) override;
  // Empty when the file does not open or cannot be read whole.
  Pyrelith::CountedPtr<Pyrelith::Model> LoadFromPath(const char16_t *path) override;
  void Unload(Pyrelith::CountedPtr<Pyrelith::Model> model) override { model.Reset(); }

 private:
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> graphicsDevice_;
  Pyrelith::CountedPtr<Pyrelith::FileInterface> fileInterface_;
};

Pyrelith::CountedPtr<ModelLoader> MakeModelLoader(Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
                                                  Pyrelith::CountedPtr<Pyrelith::FileInterface> fileInterface);

}  // namespace PyrelithRenderer
