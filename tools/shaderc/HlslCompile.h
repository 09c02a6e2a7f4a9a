// The build's HLSL compile step, shared by the shader-pack writer and the effect library's run-time
// compiler: preprocessed HLSL through vkd3d-shader to device code, with what that compiler lacks done
// around it.
//   - Overloads: it refuses a call that more than one overload accepts (an argument of four
//     components fits a parameter of three as well as one of four). The call it names is pointed at a
//     renamed copy of one overload, tried widest parameters first, so the one that takes the arguments
//     whole wins, as the language chooses.
//   - Shader model 2/3 vertex code: constant arrays indexed by a vertex input are read through the
//     address register (Sm3Indexing.h); the skinning code's bone markers likewise (Sm3Bones.h).
//   - Shader model 4 code that declares UQ_ARRAYS_IN_PLACE reads constant-buffer arrays at a computed
//     index from the buffer instead of from the compiler's copy of the whole array (Sm4Indexing.h);
//     other code is left as the compiler made it.
//   - Shader model 2/3 code is compacted (Sm3Registers.h); values the compiler packs into one register
//     between the programs, which Direct3D 9 under Wine passes as the first only, get registers of
//     their own; and the code is refused when the device would refuse it or Wine lose a value: a
//     temporary past r31, a constant past the profile's registers, two values still in one register.

#pragma once

#include <vkd3d/vkd3d_shader.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HlslTokens.h"
#include "Sm3Bones.h"
#include "Sm3Indexing.h"
#include "Sm3Registers.h"
#include "Sm4Indexing.h"

namespace hlslc {

// Calls pointed at overload copies before giving up on a text.
constexpr int kMaxOverloadCalls = 32;
// The first register the skinning programs' bones take (their markers lie below it).
constexpr uint32_t kSkinBones = 94;

inline bool IsModel2Or3(const std::string &profile) {
  return profile == "vs_2_0" || profile == "ps_2_0" || profile == "vs_3_0" || profile == "ps_3_0";
}

// A vkd3d call's result: its messages appended and freed, its code (when it gave any) taken and freed.
inline bool TakeResult(int rc, char *log, vkd3d_shader_code &out, std::string &messages, std::vector<uint8_t> &code) {
  if (log != nullptr && *log != 0) messages += log;
  vkd3d_shader_free_messages(log);
  if (rc < 0) return false;
  const auto *bytes = static_cast<const uint8_t *>(out.code);
  code.assign(bytes, bytes + out.size);
  vkd3d_shader_free_shader_code(&out);
  return true;
}

// One vkd3d compilation of preprocessed text; the messages are appended.
inline bool CompileOnce(const std::string &text, const std::string &entry, const std::string &profile,
                        const std::string &sourceName, std::vector<uint8_t> &code, std::string &messages) {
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
  // Shader model 4 and above is DXBC for Direct3D 10/11; 2.x and 3.0 are Direct3D 9 byte code.
  info.target_type = profile.size() > 3 && profile[3] >= '4' ? VKD3D_SHADER_TARGET_DXBC_TPF : VKD3D_SHADER_TARGET_D3D_BYTECODE;
  info.log_level = VKD3D_SHADER_LOG_WARNING;
  info.source_name = sourceName.c_str();
  vkd3d_shader_code out = {};
  char *log = nullptr;
  const int rc = vkd3d_shader_compile(&info, &out, &log);
  return TakeResult(rc, log, out, messages, code);
}

// ---- Overloads ----------------------------------------------------------------------------------------

// The line of the first message line that says `what` (or of the first error, for null); 0 when
// none does. Lines read "name:line:column: Ennnn: text"; the columns are not reliable.
inline long MessageLine(const std::string &messages, const char *what) {
  size_t start = 0;
  while (start < messages.size()) {
    size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    const std::string text = messages.substr(start, end - start);
    start = end + 1;
    const size_t code = text.find(": E");
    if (code == std::string::npos || (what != nullptr && text.find(what) == std::string::npos)) continue;
    const size_t c = text.rfind(':', code - 1);
    if (c == std::string::npos || c == 0) continue;
    const size_t l = text.rfind(':', c - 1);
    if (l == std::string::npos) continue;
    return std::strtol(text.c_str() + l + 1, nullptr, 10);
  }
  return 0;
}

// Components a parameter type holds (4 for float4, 16 for float4x4), 0 when not a number type.
inline uint32_t Components(const std::string &type) {
  uint32_t rows = 0, columns = 0;
  if (sm3::ElementRegisters(type, false, rows, columns) == 0) return 0;
  return rows * columns;
}

// A call pointed at copies of each overload of its name: the texts, widest parameters first, with the
// copy each one calls.
struct OverloadChoices {
  std::vector<std::string> texts, copies;
};

// The first call on line `line` (1-based) to a name with more than one definition taking its number of
// arguments: each of those overloads is copied under a name of its own (once, after the original and
// on its last line, so that the lines stay), and the call is pointed at each copy in turn. No texts
// when the line has no such call.
inline OverloadChoices ChooseOverloads(const std::string &text, long line) {
  OverloadChoices result;
  const hlsl::Tokens t(text);
  size_t lineBegin = 0;
  for (long l = 1; l < line && lineBegin != std::string::npos; ++l) {
    lineBegin = text.find('\n', lineBegin);
    if (lineBegin != std::string::npos) ++lineBegin;
  }
  if (lineBegin == std::string::npos) return result;
  const size_t lineEnd = std::min(text.size(), text.find('\n', lineBegin));

  struct Overload {
    size_t first, nameAt, bodyClose;  // tokens
    uint32_t width;                   // components of the parameters
    std::string copy;                 // the copy's name
  };
  // The file-level definitions of a name that take `arguments` parameters.
  auto overloadsOf = [&](const std::string &name, size_t arguments) {
    std::vector<Overload> found;
    int depth = 0;
    size_t number = 0;
    for (size_t i = 0; i + 1 < t.Count(); ++i) {
      if (t.Is(i, "{")) ++depth;
      if (t.Is(i, "}")) --depth;
      if (depth != 0 || t.Text(i) != name || !t.Is(i + 1, "(") || i == 0 || !t.IsIdentifier(i - 1)) continue;
      const size_t parametersClose = t.Closing(i + 1);
      size_t b = parametersClose + 1;
      while (b < t.Count() && !t.Is(b, "{") && !t.Is(b, ";")) ++b;  // a return semantic
      if (b >= t.Count() || !t.Is(b, "{")) continue;
      const std::vector<hlsl::Tokens::Declared> parameters = t.Declarations(i + 1, parametersClose, ",");
      Overload o;
      o.copy = name + "_overload" + std::to_string(number++);
      if (parameters.size() != arguments) continue;
      o.nameAt = i;
      o.first = i - 1;
      while (o.first > 0 && t.IsIdentifier(o.first - 1) && !t.Is(o.first - 1, "return")) --o.first;
      o.bodyClose = t.Closing(b);
      if (o.bodyClose >= t.Count()) continue;
      o.width = 0;
      for (const auto &p : parameters) o.width += Components(p.type);
      found.push_back(o);
    }
    return found;
  };

  for (size_t call = 0; call + 1 < t.Count(); ++call) {
    if (t[call].at < lineBegin || t[call].at >= lineEnd) continue;
    // A call, not a definition (whose name follows its return type).
    if (!t.IsIdentifier(call) || !t.Is(call + 1, "(")) continue;
    if (call > 0 && t.IsIdentifier(call - 1) && !t.Is(call - 1, "return") && !t.Is(call - 1, "else")) continue;
    const size_t close = t.Closing(call + 1);
    if (close >= t.Count()) continue;
    size_t arguments = close == call + 2 ? 0 : 1;
    int depth = 0;
    for (size_t i = call + 2; i < close; ++i) {
      if (t.Is(i, "(") || t.Is(i, "[") || t.Is(i, "{")) ++depth;
      if (t.Is(i, ")") || t.Is(i, "]") || t.Is(i, "}")) --depth;
      if (depth == 0 && t.Is(i, ",")) ++arguments;
    }
    const std::string name = t.Text(call);
    std::vector<Overload> overloads = overloadsOf(name, arguments);
    if (overloads.size() < 2) continue;

    // The copies, written once (their tokens joined on one line); a text that has them only points the call.
    std::string base = text;
    size_t shift = 0;
    bool copied = false;
    for (size_t i = 0; i < t.Count() && !copied; ++i) copied = t.Text(i) == overloads[0].copy;
    if (!copied) {
      for (size_t k = overloads.size(); k-- > 0;) {
        const Overload &o = overloads[k];
        std::string copy;
        for (size_t i = o.first; i <= o.bodyClose; ++i) copy += " " + (i == o.nameAt ? o.copy : t.Text(i));
        const size_t where = t[o.bodyClose].at + 1;
        base.insert(where, copy);
        if (where <= t[call].at) shift += copy.size();
      }
    }
    std::stable_sort(overloads.begin(), overloads.end(), [](const Overload &a, const Overload &b) { return a.width > b.width; });
    for (const Overload &o : overloads) {
      result.texts.push_back(std::string(base).replace(t[call].at + shift, name.size(), o.copy));
      result.copies.push_back(o.copy);
    }
    return result;
  }
  return result;
}

// Compiles text, pointing the calls the compiler cannot choose an overload for at the overload that
// takes their arguments whole: the widest whose copy the compiler does not refuse for the call. text
// is left as compiled.
inline bool CompileChoosingOverloads(std::string &text, const std::string &entry, const std::string &profile,
                                     const std::string &sourceName, std::vector<uint8_t> &code, std::string &messages) {
  static const char kAmbiguous[] = "Prioritize between multiple compatible function overloads";
  for (int round = 0; round <= kMaxOverloadCalls; ++round) {
    std::string log;
    if (CompileOnce(text, entry, profile, sourceName, code, log)) return true;
    const long line = round < kMaxOverloadCalls ? MessageLine(log, kAmbiguous) : 0;
    const OverloadChoices choices = line > 0 ? ChooseOverloads(text, line) : OverloadChoices();
    bool chosen = false;
    for (size_t k = 0; k < choices.texts.size() && !chosen; ++k) {
      std::string again;
      if (CompileOnce(choices.texts[k], entry, profile, sourceName, code, again)) {
        text = choices.texts[k];
        return true;
      }
      // Refused for the call: the message names the copy. Otherwise the failure is another call's or
      // the text's own, for the next round.
      if (again.find("\"" + choices.copies[k] + "\"") == std::string::npos) {
        text = choices.texts[k];
        chosen = true;
      }
    }
    if (!chosen) {
      messages += log;
      return false;
    }
  }
  return false;
}

// ---- The whole step -------------------------------------------------------------------------------------

// Shader model 4 has no half precision (the language takes half for float there); the compiler does
// not lower half arithmetic for it, so the types are written as float.
inline std::string HalfAsFloat(const std::string &text) {
  const hlsl::Tokens t(text);
  std::string out = text;
  for (size_t i = t.Count(); i-- > 0;) {
    if (!t.IsIdentifier(i)) continue;
    const std::string word = t.Text(i);
    uint32_t rows = 0, columns = 0;
    if (word.compare(0, 4, "half") == 0 && sm3::ElementRegisters(word, false, rows, columns) != 0) out.replace(t[i].at, 4, "float");
  }
  return out;
}

// Constant registers a profile's programs may read.
inline uint32_t ConstantRegisters(const std::string &profile) {
  if (profile == "ps_2_0") return 32;
  if (profile == "ps_3_0") return 224;
  return 256;
}

// Whether shader-model-4 code asks for its constant arrays read in place: it declares the name
// UQ_ARRAYS_IN_PLACE (a static constant that nothing reads).
inline bool AsksArraysInPlace(const std::string &text) {
  for (size_t at = text.find("UQ_ARRAYS_IN_PLACE"); at != std::string::npos; at = text.find("UQ_ARRAYS_IN_PLACE", at + 1)) {
    const char before = at > 0 ? text[at - 1] : ' ', after = at + 18 < text.size() ? text[at + 18] : ' ';
    if (!std::isalnum(static_cast<unsigned char>(before)) && before != '_' && !std::isalnum(static_cast<unsigned char>(after)) && after != '_') return true;
  }
  return false;
}

// Compiles preprocessed text into code for the device; false with the messages. skinMarkers: the
// first of the skinning code's bone markers (0 for none).
inline bool Compile(const std::string &preprocessed, const std::string &entry, const std::string &profile,
                    const std::string &sourceName, uint32_t skinMarkers, std::vector<uint8_t> &code, std::string &messages) {
  std::string text = profile.size() > 3 && profile[3] >= '4' ? HalfAsFloat(preprocessed) : preprocessed;
  sm3::IndexPlan plan;
  const bool vertex = profile[0] == 'v';
  if (vertex && IsModel2Or3(profile)) {
    std::string why;
    if (!sm3::PlanIndexedReads(preprocessed, entry, text, plan, why)) {
      messages += "indexed constants: " + why + "\n";
      return false;
    }
  }
  code.clear();
  if (!CompileChoosingOverloads(text, entry, profile, sourceName, code, messages)) return false;
  if (!IsModel2Or3(profile)) {
    if (AsksArraysInPlace(preprocessed)) sm4::ReadArraysInPlace(code);
    return true;
  }
  // Model 2/3 code: constants read in place and temporaries numbered by live range. A code naming a
  // temporary past r31 fails here instead of on the device (32 is model 3's count and what the
  // devices here accept on every model; model-2-only hardware has 12).
  sm3::Compact(code);
  std::string why;
  if (!sm3::AddressIndexedReads(code, plan, why)) {
    messages += "indexed constants: " + why + "\n";
    code.clear();
    return false;
  }
  if (vertex && skinMarkers != 0) {
    if (skinMarkers + sm3::kMarkerCount >= kSkinBones || !sm3::AddressBones(code, skinMarkers, kSkinBones, why)) {
      messages += "bone addressing: " + (why.empty() ? "the markers reach the bones at c94" : why) + "\n";
      code.clear();
      return false;
    }
  }
  if (!sm3::SeparateSharedRegisters(code, why)) {
    messages += "registers between the programs: " + why + "\n";
    code.clear();
    return false;
  }
  std::vector<uint32_t> tokens(code.size() / 4);
  std::memcpy(tokens.data(), code.data(), tokens.size() * 4);
  const int constant = sm3::HighestConstant(tokens);
  if (constant >= int(ConstantRegisters(profile))) {
    messages += "uses constant c" + std::to_string(constant) + ", past the " + std::to_string(ConstantRegisters(profile)) +
                " registers of " + profile + "\n";
    code.clear();
    return false;
  }
  const int highest = sm3::HighestTemporary(tokens);
  if (highest >= 32 || highest == -2) {
    messages += "uses temporary r" + std::to_string(highest) + ", past r31\n";
    code.clear();
    return false;
  }
  const int shared = sm3::SharedRegister(tokens);
  if (shared >= 0) {
    messages += std::string("gives two values one ") + (vertex ? "output register o" : "input register v") +
                std::to_string(shared) + ", which Direct3D 9 under Wine passes as the first only; give the value four components\n";
    code.clear();
    return false;
  }
  return true;
}

// Preprocesses source (no includes) and compiles it.
inline bool CompileSource(const std::string &source, const std::string &entry, const std::string &profile,
                          const std::string &sourceName, std::vector<uint8_t> &code, std::string &messages) {
  vkd3d_shader_preprocess_info pre = {};
  pre.type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO;
  vkd3d_shader_compile_info info = {};
  info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
  info.next = &pre;
  info.source.code = source.data();
  info.source.size = source.size();
  info.source_type = VKD3D_SHADER_SOURCE_HLSL;
  info.target_type = VKD3D_SHADER_TARGET_D3D_BYTECODE;
  info.log_level = VKD3D_SHADER_LOG_WARNING;
  info.source_name = sourceName.c_str();
  vkd3d_shader_code out = {};
  char *log = nullptr;
  std::vector<uint8_t> text;
  if (!TakeResult(vkd3d_shader_preprocess(&info, &out, &log), log, out, messages, text)) return false;
  return Compile(std::string(text.begin(), text.end()), entry, profile, sourceName, 0, code, messages);
}

}  // namespace hlslc
