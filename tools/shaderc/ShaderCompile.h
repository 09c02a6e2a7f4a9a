// The part of shaderc that decides a variant's code from its preprocessed text: the skinning
// programs' bone markers found in it, and the compile step (HlslCompile.h: the compiler call and the
// checks and rewrites of model 2/3 code). The build's variant cache is keyed by this file
// (with the Sm3 passes and the compiler's version), not by the driver in shaderc.cpp, so changing
// how packs are gathered does not throw the compiled variants away.
#pragma once

#include <vkd3d/vkd3d_shader.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HlslCompile.h"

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

// Compiles preprocessed text for a profile and entry point through the compile step the effect
// library shares (HlslCompile.h); false with the messages on failure.
inline bool CompilePreprocessed(const std::string &profile, const std::string &entry, const std::string &sourceName,
                                const std::string &text, std::vector<uint8_t> &code, std::string &messages) {
  // Skinning code names its bone markers in the source (see Sm3Bones.h).
  const uint32_t skinMarkers = profile[0] == 'v' ? SkinMarkerRegister(text) : 0;
  if (hlslc::Compile(text, entry, profile, sourceName, skinMarkers, code, messages)) return true;
  code.clear();
  return false;
}

}  // namespace shaderc
