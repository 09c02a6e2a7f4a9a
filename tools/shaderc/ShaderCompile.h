// The part of shaderc that decides a variant's code from its preprocessed text: the compiler call
// and the checks and rewrites of model 2/3 code. The build's variant cache is keyed by this file
// (with the Sm3 passes and the compiler's version), not by the driver in shaderc.cpp, so changing
// how packs are gathered does not throw the compiled variants away.
#pragma once

#include <vkd3d/vkd3d_shader.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Sm3Bones.h"
#include "Sm3Registers.h"

namespace shaderc {

inline void TakeMessages(char *messages, std::string &into) {
  if (messages && *messages) into += messages;
  vkd3d_shader_free_messages(messages);
}

// Shader model 4 and above is DXBC for Direct3D 10/11; 2.x and 3.0 are Direct3D 9 byte code.
inline bool IsDxbcProfile(const std::string &profile) { return profile.size() > 3 && profile[3] >= '4'; }

// The register of the bone markers a skinning vertex shader declares ("SkinRows ... register(cN)",
// however the preprocessor spaced it), 0 when it declares none.
inline uint32_t SkinMarkerRegister(const std::string &text) {
  const size_t name = text.find("SkinRows");
  if (name == std::string::npos) return 0;
  const size_t reg = text.find("register", name);
  if (reg == std::string::npos) return 0;
  size_t i = reg + 8;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  };
  skip();
  if (i >= text.size() || text[i] != '(') return 0;
  ++i;
  skip();
  if (i >= text.size() || (text[i] != 'c' && text[i] != 'C')) return 0;
  return uint32_t(std::strtoul(text.c_str() + i + 1, nullptr, 10));
}

// Compiles preprocessed text for a profile and entry point; false with the messages on failure.
inline bool CompilePreprocessed(const std::string &profile, const std::string &entry, const std::string &sourceName,
                                const std::string &text, std::vector<uint8_t> &code, std::string &messages) {
  vkd3d_shader_hlsl_source_info hlsl = {};
  hlsl.type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO;
  hlsl.entry_point = entry.c_str();
  hlsl.profile = profile.c_str();
  vkd3d_shader_compile_info info = {};
  info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
  info.next = &hlsl;
  info.source.code = text.data();
  info.source.size = text.size();
  info.source_type = VKD3D_SHADER_SOURCE_HLSL;
  info.target_type = IsDxbcProfile(profile) ? VKD3D_SHADER_TARGET_DXBC_TPF : VKD3D_SHADER_TARGET_D3D_BYTECODE;
  info.log_level = VKD3D_SHADER_LOG_WARNING;
  info.source_name = sourceName.c_str();
  vkd3d_shader_code out = {};
  char *log = nullptr;
  const int rc = vkd3d_shader_compile(&info, &out, &log);
  TakeMessages(log, messages);
  if (rc < 0) return false;
  const auto *bytes = static_cast<const uint8_t *>(out.code);
  code.assign(bytes, bytes + out.size);
  vkd3d_shader_free_shader_code(&out);
  // Model 2/3 code: constants read in place and temporaries numbered by live range. A code naming
  // a temporary past r31 fails here instead of on the device (32 is model 3's count and what the
  // devices here accept on every model; model-2-only hardware has 12).
  if (profile == "vs_2_0" || profile == "ps_2_0" || profile == "vs_3_0" || profile == "ps_3_0") {
    sm3::Compact(code);
    // Skinning code names its bone markers in the source (see Sm3Bones.h); the bones start at c94.
    const uint32_t first = profile[0] == 'v' ? SkinMarkerRegister(text) : 0;
    if (first != 0) {
      std::string why;
      if (first + sm3::kMarkerCount >= 94 || !sm3::AddressBones(code, first, 94, why)) {
        messages += "bone addressing: " + (why.empty() ? "the markers reach the bones at c94" : why) + "\n";
        code.clear();
        return false;
      }
    }
    std::vector<uint32_t> tokens(code.size() / 4);
    std::memcpy(tokens.data(), code.data(), tokens.size() * 4);
    const int highest = sm3::HighestTemporary(tokens);
    if (highest >= 32 || highest == -2) {
      messages += "uses temporary r" + std::to_string(highest) + ", past r31\n";
      code.clear();
      return false;
    }
    const int shared = sm3::SharedRegister(tokens);
    if (shared >= 0) {
      messages += std::string("gives two values one ") + (profile[0] == 'p' ? "input register v" : "output register o") +
                  std::to_string(shared) + ", which Direct3D 9 under Wine passes as the first only; give the value four components\n";
      code.clear();
      return false;
    }
  }
  return true;
}

}  // namespace shaderc
