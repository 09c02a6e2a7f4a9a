// What a shader-model 2/3 code names, walked token by token from the format (not by the library's or
// the shader compiler's readers), for the Direct3D 9 tests that check a pack keeps to the registers
// the device takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sm3code {

inline uint32_t Token(const uint8_t *code, size_t i) {
  uint32_t t;
  std::memcpy(&t, code + 4 * i, 4);
  return t;
}

// The highest temporary and plain constant register, the constants read relative to the address
// register, and whether the code declares blend indices. An instruction's length is in bits 24-27
// and counts a relative read's address token; comments are skipped by their length; the raw values
// of def are not registers and the first operand of dcl is its usage.
struct CodeUse {
  int maxTemp = -1, maxConst = -1, minRelative = 1 << 20, maxRelative = -1, relativeReads = 0;
  bool blendIndices = false, ended = false;
};
inline CodeUse Walk(const uint8_t *code) {
  CodeUse use;
  for (size_t i = 1; i < 65536;) {
    const uint32_t t = Token(code, i);
    if (t == 0x0000FFFF) {
      use.ended = true;
      break;
    }
    const uint32_t opcode = t & 0xFFFF;
    if (opcode == 0xFFFE) {
      i += 1 + ((t >> 16) & 0x7FFF);
      continue;
    }
    const size_t length = (t >> 24) & 0xF;
    const bool def = opcode == 0x51 || opcode == 0x30 || opcode == 0x2F;
    if (opcode == 0x1F && (Token(code, i + 1) & 0x1F) == 2) use.blendIndices = true;
    for (size_t k = 1; k <= length; ++k) {
      if ((def && k > 1) || (opcode == 0x1F && k == 1)) continue;
      const uint32_t p = Token(code, i + k);
      const uint32_t type = ((p >> 28) & 7) | ((p >> 8) & 0x18);
      const int number = int(p & 0x7FF);
      if (type == 0) use.maxTemp = std::max(use.maxTemp, number);
      if (type == 2 && (p & (1u << 13)) != 0) {
        use.minRelative = std::min(use.minRelative, number);
        use.maxRelative = std::max(use.maxRelative, number);
        ++use.relativeReads;
        ++k;  // the address token
      } else if (type == 2 && !def) {
        use.maxConst = std::max(use.maxConst, number);
      }
    }
    i += 1 + length;
  }
  return use;
}

}  // namespace sm3code
