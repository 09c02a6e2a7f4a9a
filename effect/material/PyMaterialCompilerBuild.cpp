// The build's HLSL compile step (vkd3d-shader, linked into the library): the material texts are
// preprocessed and compiled by the shared compile step of the shader packs, which chooses between the
// overloads the compiler cannot, reads constant arrays indexed by a vertex input through the address
// register in shader model 3 vertex code, and refuses shader model 3 code the device would refuse or
// Wine would pass wrongly. Calls: vkd3d-shader, tools/shaderc/HlslCompile.h.

#include "HlslCompile.h"
#include "PyMaterialCompiler.h"

// vkd3d's debug channels read their settings from the variable the host program names.
extern "C" const char *const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";

namespace Pyrelith {

class BuildHlslCompiler : public HlslCompiler {
 public:
  int32_t Compile(const std::string &source, const char *sourceName, const char *profile, std::vector<uint8_t> &code,
                  std::string &messages) override {
    if (sourceName == nullptr || profile == nullptr) return PY_COMPILE_FAILED;
    return hlslc::CompileSource(source, "main", profile, sourceName, code, messages) ? PY_COMPILE_OK : PY_COMPILE_FAILED;
  }
};

CountedPtr<HlslCompiler> CreateBuildHlslCompiler() { return CountedPtr<HlslCompiler>(new BuildHlslCompiler()); }

}  // namespace Pyrelith
