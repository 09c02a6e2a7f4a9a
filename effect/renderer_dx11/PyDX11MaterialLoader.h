// The Direct3D 11 material loader: materials whose shaders are the renderer's shader objects with
// input layouts (shader model 4 byte code from a compiled material, or compiled at load time).
#pragma once

#include "PyDX11Renderer.h"
#include "PyMaterialLoader.h"

namespace PyrelithRendererDX11 {

class MaterialLoader final : public Pyrelith::MaterialLoaderBase {
 public:
  // A null file interface reads through the runtime's stdio; a null compiler is the system's.
  MaterialLoader(Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
                 Pyrelith::CountedPtr<Pyrelith::FileInterface> fileInterface,
                 Pyrelith::CountedPtr<Pyrelith::HlslCompiler> compiler = nullptr);

 protected:
  Pyrelith::CompiledMaterialBinary *Compile(const Pyrelith::MaterialFile &material,
                                            Pyrelith::CountedPtr<Pyrelith::HlslCompiler> compiler) override;
  void *MakeShader(const Pyrelith::MaterialFile &material, const Pyrelith::CompiledMaterialBinary &binary, int32_t type) override;
  void DestroyShader(void *shader) override { delete static_cast<Shader *>(shader); }

 private:
  Pyrelith::CountedPtr<Backend::GraphicsDevice> device_;
};

}  // namespace PyrelithRendererDX11
