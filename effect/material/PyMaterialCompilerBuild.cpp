// The build's HLSL compile step (vkd3d-shader, linked into the library): the material texts are
// preprocessed and compiled by the shared compile step of the shader packs, which chooses between the
// overloads the compiler cannot, reads constant arrays indexed by a vertex input through the address
// register in shader model 3 vertex code, and refuses shader model 3 code the device would refuse or
// Wine would pass wrongly. The compiler's own debug lines (its fixme and error channels are on unless
// VKD3D_SHADER_DEBUG says otherwise) go to the library's log, not to the standard error stream.
// Calls: vkd3d-shader, tools/shaderc/HlslCompile.h, Quenra (log).

#include <cstdarg>
#include <cstdio>
#include <string>

#include "HlslCompile.h"
#include "PyMaterialCompiler.h"
#include "Quenra.h"

// vkd3d's debug channels read their settings from the variable the host program names.
extern "C" const char *const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";

namespace Pyrelith {

namespace {

// vkd3d writes a debug line in pieces (its prefix, then the message with its line feed): one log line
// per whole line, gathered per thread.
void Vkd3dLogLine(const char *format, va_list arguments) {
  thread_local std::string line;
  char piece[1024];
  std::vsnprintf(piece, sizeof(piece), format, arguments);
  line += piece;
  for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
    Log_PrintfSjis("%s", line.substr(0, end).c_str());
  }
}

}  // namespace

class BuildHlslCompiler : public HlslCompiler {
 public:
  int32_t Compile(const std::string &source, const char *sourceName, const char *profile, std::vector<uint8_t> &code,
                  std::string &messages) override {
    if (sourceName == nullptr || profile == nullptr) return PY_COMPILE_FAILED;
    return hlslc::CompileSource(source, "main", profile, sourceName, code, messages) ? PY_COMPILE_OK : PY_COMPILE_FAILED;
  }
};

CountedPtr<HlslCompiler> CreateBuildHlslCompiler() {
  static const bool routed = (vkd3d_shader_set_log_callback(Vkd3dLogLine), true);
  (void)routed;
  return CountedPtr<HlslCompiler>(new BuildHlslCompiler());
}

}  // namespace Pyrelith
