// Constant-buffer arrays read at a computed index in shader-model-4 code. The HLSL compiler has no
// relative addressing of constant buffers: for a[i] it copies every element of a into temporaries,
// those into an indexable temporary, and reads that at i, so every invocation copies the whole array
// (a software rasteriser pays it on every vertex). The format itself addresses constant buffers
// relatively, so ReadArraysInPlace points those reads at the buffer (a[i] becomes cbB[i + base]),
// drops the copies into the indexable temporary with its declaration, drops the element copies
// nothing reads any more, and declares the buffer dynamically indexed.
// An indexable temporary is rewritten only when every write to it is such an element copy, each
// made from a temporary that holds the buffer's element where it is copied (loaded outside any
// condition or loop, untouched between), and every read of it is a move; anything else (an array
// the program fills itself, subroutines, an unknown instruction) is left as compiled.

#pragma once

#include <vkd3d/vkd3d_shader.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace sm4 {

// ---- Token format -------------------------------------------------------------------------------

enum : uint32_t {
  kOpBreak = 2, kOpBreakc = 3, kOpCall = 4, kOpCallc = 5, kOpCase = 6, kOpContinue = 7, kOpContinuec = 8,
  kOpDefault = 10, kOpElse = 18, kOpEndif = 21, kOpEndloop = 22, kOpEndswitch = 23, kOpIf = 31, kOpLabel = 44,
  kOpLoop = 48, kOpCustomData = 53, kOpMov = 54, kOpSwitch = 76, kOpFirstDeclaration = 88, kOpDclConstantBuffer = 89,
  kOpDclIndexableTemp = 105, kOpLastDeclaration = 106, kOpLod = 108, kOpSampleInfo = 111,
};
enum : uint32_t { kTemp = 0, kIndexableTemp = 3, kImmediate32 = 4, kImmediate64 = 5, kConstantBuffer = 8 };
enum : uint32_t { kIndexImm32 = 0, kIndexImm64 = 1, kIndexRelative = 2, kIndexImm32Relative = 3, kIndexImm64Relative = 4 };
constexpr uint32_t kSaturate = 1u << 13;
constexpr uint32_t kDynamicallyIndexed = 1u << 11;

inline uint32_t OperandType(uint32_t token) { return (token >> 12) & 0xFF; }
inline uint32_t IndexDimension(uint32_t token) { return (token >> 20) & 3; }
inline uint32_t IndexRepresentation(uint32_t token, uint32_t dimension) { return (token >> (22 + 3 * dimension)) & 7; }

// One operand as the walk found it: where its token and its index values lie, and the temporaries its
// relative indices read.
struct Operand {
  size_t at = 0;                   // the operand token
  size_t index[3] = {0, 0, 0};     // the immediate of each index (0: none)
  size_t relative[3] = {0, 0, 0};  // the relative operand's token of each index (0: none)
  std::vector<uint32_t> temps;     // temporaries named anywhere in it, its indices included
};

// Reads the operand at pos (the whole of it, nested relative operands included) and moves pos past
// it; false when it runs past end.
inline bool ReadOperand(const std::vector<uint32_t> &t, size_t &pos, size_t end, Operand &out) {
  if (pos >= end) return false;
  out.at = pos;
  const uint32_t token = t[pos++];
  for (uint32_t extended = token; extended >> 31;) {
    if (pos >= end) return false;
    extended = t[pos++];
  }
  const uint32_t type = OperandType(token);
  const uint32_t components = token & 3;
  if (type == kImmediate32 || type == kImmediate64) pos += (components == 2 ? 4 : 1) * (type == kImmediate64 ? 2 : 1);
  const uint32_t dimensions = IndexDimension(token);
  for (uint32_t d = 0; d < dimensions; ++d) {
    const uint32_t representation = IndexRepresentation(token, d);
    if (representation > kIndexImm64Relative) return false;
    if (representation != kIndexRelative) {
      out.index[d] = pos;
      pos += representation == kIndexImm64 || representation == kIndexImm64Relative ? 2 : 1;
    }
    if (representation >= kIndexRelative) {
      Operand nested;
      out.relative[d] = pos;
      if (!ReadOperand(t, pos, end, nested)) return false;
      out.temps.insert(out.temps.end(), nested.temps.begin(), nested.temps.end());
    }
  }
  if (pos > end) return false;
  if (type == kTemp && dimensions == 1 && out.index[0] != 0) out.temps.push_back(t[out.index[0]]);
  return true;
}

struct Instruction {
  size_t at = 0, length = 0;
  uint32_t opcode = 0;
  bool extended = false;          // extended opcode tokens follow the opcode token
  std::vector<Operand> operands;  // instructions that compute; empty for declarations
  int depth = 0;                  // open if, loop and switch blocks around it
  int loops = 0;                  // open loops around it
};

// The instructions of a shader-model-4 token stream (version and length tokens first); false when
// the stream cannot be walked or holds an instruction this pass does not know.
inline bool ReadInstructions(const std::vector<uint32_t> &t, std::vector<Instruction> &out) {
  if (t.size() < 2 || t[1] != t.size()) return false;
  int depth = 0, loops = 0;
  for (size_t i = 2; i < t.size();) {
    Instruction in;
    in.at = i;
    in.opcode = t[i] & 0x7FF;
    if (in.opcode == kOpCustomData) {
      if (i + 1 >= t.size()) return false;
      in.length = t[i + 1];
    } else {
      in.length = (t[i] >> 24) & 0x7F;
    }
    if (in.length == 0 || i + in.length > t.size()) return false;
    const bool declaration = in.opcode >= kOpFirstDeclaration && in.opcode <= kOpLastDeclaration;
    const bool known = in.opcode < kOpFirstDeclaration || declaration || (in.opcode >= kOpLod && in.opcode <= kOpSampleInfo);
    if (!known || in.opcode == kOpCall || in.opcode == kOpCallc || in.opcode == kOpLabel) return false;
    if (in.opcode == kOpEndif || in.opcode == kOpEndloop || in.opcode == kOpEndswitch) --depth;
    if (in.opcode == kOpEndloop) --loops;
    if (depth < 0 || loops < 0) return false;
    in.depth = depth;
    in.loops = loops;
    if (in.opcode == kOpIf || in.opcode == kOpLoop || in.opcode == kOpSwitch) ++depth;
    if (in.opcode == kOpLoop) ++loops;
    if (!declaration && in.opcode != kOpCustomData) {
      size_t pos = i + 1;
      for (uint32_t extended = t[i]; extended >> 31;) {
        if (pos >= i + in.length) return false;
        in.extended = true;
        extended = t[pos++];
      }
      while (pos < i + in.length) {
        Operand operand;
        if (!ReadOperand(t, pos, i + in.length, operand)) return false;
        in.operands.push_back(operand);
      }
    }
    out.push_back(in);
    i += in.length;
  }
  return depth == 0 && loops == 0;
}

// ---- Element copies -------------------------------------------------------------------------------

// The write mask of a four-component operand in mask mode (0: not one).
inline uint32_t WriteMask(uint32_t token) { return (token & 3) == 2 && ((token >> 2) & 3) == 0 ? (token >> 4) & 0xF : 0; }

// Whether a four-component source reads component c from component c for every component of mask.
inline bool ReadsInPlace(uint32_t token, uint32_t mask) {
  if (token >> 31 || (token & 3) != 2) return false;  // modifiers, or not four components
  const uint32_t mode = (token >> 2) & 3;
  if (mode == 0) return (((token >> 4) & 0xF) & mask) == mask;
  if (mode != 1) return false;
  for (uint32_t c = 0; c < 4; ++c) {
    if ((mask >> c & 1) && ((token >> (4 + 2 * c)) & 3) != c) return false;
  }
  return true;
}

// A register operand with one (kind temp) or two (buffer, indexable temporary) immediate indices.
inline bool IsImmediateRegister(const std::vector<uint32_t> &t, const Operand &o, uint32_t type) {
  const uint32_t token = t[o.at];
  const uint32_t dimensions = type == kTemp ? 1 : 2;
  if (OperandType(token) != type || IndexDimension(token) != dimensions) return false;
  for (uint32_t d = 0; d < dimensions; ++d) {
    if (IndexRepresentation(token, d) != kIndexImm32) return false;
  }
  return true;
}

// ---- The pass -----------------------------------------------------------------------------------

// Rewrites a program's token stream in place; returns how many arrays it now reads from their buffer.
inline int ReadArraysInPlaceTokens(std::vector<uint32_t> &t) {
  std::vector<Instruction> code;
  if (!ReadInstructions(t, code)) return 0;

  struct Array {
    bool usable = true;
    uint32_t elements = 0, buffer = 0, base = 0;
    bool located = false;
    std::vector<bool> filled;
    std::vector<size_t> fills, copies;  // instruction numbers
    size_t declaration = 0;
  };
  std::map<uint32_t, Array> arrays;
  for (size_t n = 0; n < code.size(); ++n) {
    if (code[n].opcode == kOpDclIndexableTemp && code[n].length == 4) {
      Array &a = arrays[t[code[n].at + 1]];
      a.elements = t[code[n].at + 2];
      a.filled.assign(a.elements, false);
      a.declaration = n;
    }
  }
  if (arrays.empty()) return 0;

  auto names = [](const Operand &o, uint32_t r) {
    for (uint32_t temp : o.temps) {
      if (temp == r) return true;
    }
    return false;
  };
  // The instruction that last may have written temporary r before instruction n (code.size(): none):
  // the last that names it, a move that only reads it aside (the compiler copies one element into
  // several arrays from the same temporary).
  auto lastWriting = [&](uint32_t r, size_t n) {
    for (size_t k = n; k-- > 0;) {
      const Instruction &in = code[k];
      bool named = false;
      for (const Operand &o : in.operands) named = named || names(o, r);
      if (!named) continue;
      if (in.opcode == kOpMov && in.operands.size() == 2 && !names(in.operands[0], r)) continue;
      return k;
    }
    return code.size();
  };

  for (size_t n = 0; n < code.size(); ++n) {
    const Instruction &in = code[n];
    for (size_t k = 0; k < in.operands.size(); ++k) {
      const Operand &o = in.operands[k];
      const uint32_t token = t[o.at];
      // Indexable temporaries named inside an index are not followed.
      for (uint32_t d = 0; d < 3; ++d) {
        if (o.relative[d] == 0) continue;
        Operand nested;
        size_t pos = o.relative[d];
        ReadOperand(t, pos, in.at + in.length, nested);
        if (OperandType(t[nested.at]) == kIndexableTemp && IndexRepresentation(t[nested.at], 0) == kIndexImm32) {
          arrays[t[nested.index[0]]].usable = false;
        }
      }
      if (OperandType(token) != kIndexableTemp) continue;
      if (IndexDimension(token) != 2 || IndexRepresentation(token, 0) != kIndexImm32) return 0;
      Array &a = arrays[t[o.index[0]]];
      const bool move = in.opcode == kOpMov && in.operands.size() == 2 && !in.extended;
      if (move && k == 1) continue;  // a read
      // Otherwise a write, which must copy an element: mov xK[i].mask, rJ.mask with rJ loaded from the buffer.
      const uint32_t mask = WriteMask(token);
      if (!move || k != 0 || (t[in.at] & kSaturate) || !IsImmediateRegister(t, o, kIndexableTemp) || mask == 0 ||
          !IsImmediateRegister(t, in.operands[1], kTemp) || !ReadsInPlace(t[in.operands[1].at], mask)) {
        a.usable = false;
        continue;
      }
      const uint32_t element = t[o.index[1]], temp = t[in.operands[1].index[0]];
      const size_t load = lastWriting(temp, n);
      if (element >= a.elements || in.loops != 0 || load == code.size()) {
        a.usable = false;
        continue;
      }
      const Instruction &l = code[load];
      if (l.opcode != kOpMov || l.operands.size() != 2 || l.extended || (t[l.at] & kSaturate) || l.depth != 0 ||
          !IsImmediateRegister(t, l.operands[0], kTemp) || t[l.operands[0].index[0]] != temp ||
          (WriteMask(t[l.operands[0].at]) & mask) != mask || !IsImmediateRegister(t, l.operands[1], kConstantBuffer) ||
          !ReadsInPlace(t[l.operands[1].at], mask)) {
        a.usable = false;
        continue;
      }
      const uint32_t buffer = t[l.operands[1].index[0]], slot = t[l.operands[1].index[1]];
      if (slot < element || (a.located && (a.buffer != buffer || a.base != slot - element))) {
        a.usable = false;
        continue;
      }
      a.located = true, a.buffer = buffer, a.base = slot - element;
      a.filled[element] = true;
      a.fills.push_back(n);
      a.copies.push_back(load);
    }
  }

  std::vector<bool> drop(code.size(), false);
  std::map<uint32_t, uint32_t> dynamicBuffers;
  int rewritten = 0;
  for (auto &[number, a] : arrays) {
    bool complete = a.usable && a.located && a.elements > 0;
    for (bool f : a.filled) complete = complete && f;
    if (!complete) continue;
    ++rewritten;
    dynamicBuffers[a.buffer] = 1;
    drop[a.declaration] = true;
    for (size_t f : a.fills) drop[f] = true;
  }
  if (rewritten == 0) return 0;
  // Element copies that fed only the dropped writes: nothing after them names their temporary.
  for (auto &[number, a] : arrays) {
    if (!drop[a.declaration]) continue;
    for (size_t c : a.copies) {
      const uint32_t temp = t[code[c].operands[0].index[0]];
      bool named = false;
      for (size_t k = c + 1; k < code.size() && !named; ++k) {
        if (drop[k]) continue;
        for (const Operand &o : code[k].operands) {
          for (uint32_t r : o.temps) named = named || r == temp;
        }
      }
      if (!named) drop[c] = true;
    }
  }

  std::vector<uint32_t> out(t.begin(), t.begin() + 2);
  for (size_t n = 0; n < code.size(); ++n) {
    if (drop[n]) continue;
    const Instruction &in = code[n];
    const size_t start = out.size();
    size_t copied = in.at;
    auto copyTo = [&](size_t end) {
      out.insert(out.end(), t.begin() + long(copied), t.begin() + long(end));
      copied = end;
    };
    if (in.opcode == kOpDclConstantBuffer && in.length >= 4 && dynamicBuffers.count(t[in.at + 2])) {
      copyTo(in.at + in.length);
      out[start] |= kDynamicallyIndexed;
      continue;
    }
    for (const Operand &o : in.operands) {
      const uint32_t token = t[o.at];
      if (OperandType(token) != kIndexableTemp) continue;
      const auto it = arrays.find(t[o.index[0]]);
      if (it == arrays.end() || !drop[it->second.declaration]) continue;
      const Array &a = it->second;
      // The same operand on the buffer: index 0 the buffer, index 1 the element plus the array's base
      // (an index that was only relative gains the base as its immediate).
      const uint32_t representation = IndexRepresentation(token, 1);
      uint32_t changed = (token & ~(0xFFu << 12)) | (kConstantBuffer << 12);
      if (representation == kIndexRelative) changed = (changed & ~(7u << 25)) | (kIndexImm32Relative << 25);
      copyTo(o.at);
      out.push_back(changed);
      copied = o.at + 1;
      copyTo(o.index[0]);  // extended operand tokens
      out.push_back(a.buffer);
      copied = o.index[0] + 1;
      if (representation == kIndexRelative) {
        out.push_back(a.base);
      } else {
        out.push_back(t[o.index[1]] + a.base);
        copied = o.index[1] + 1;
      }
      // The relative operand of index 1, if any, follows as it was.
    }
    copyTo(in.at + in.length);
    const size_t length = out.size() - start;
    if (in.opcode != kOpCustomData) out[start] = (out[start] & ~(0x7Fu << 24)) | uint32_t(length << 24);
  }
  out[1] = uint32_t(out.size());
  t.swap(out);
  return rewritten;
}

// The same on a compiled shader's container (its SHDR chunk); the container is written again with
// its checksum. Returns how many arrays it now reads from their buffer (0: the code is unchanged).
inline int ReadArraysInPlace(std::vector<uint8_t> &dxbc) {
  const vkd3d_shader_code in = {dxbc.data(), dxbc.size()};
  vkd3d_shader_dxbc_desc desc = {};
  char *messages = nullptr;
  if (vkd3d_shader_parse_dxbc(&in, 0, &desc, &messages) < 0) {
    vkd3d_shader_free_messages(messages);
    return 0;
  }
  vkd3d_shader_free_messages(messages);
  const uint32_t shdr = 'S' | 'H' << 8 | 'D' << 16 | uint32_t('R') << 24;
  int rewritten = 0;
  std::vector<uint32_t> tokens;
  std::vector<vkd3d_shader_dxbc_section_desc> sections(desc.sections, desc.sections + desc.section_count);
  for (vkd3d_shader_dxbc_section_desc &s : sections) {
    if (s.tag != shdr || s.data.size % 4 != 0) continue;
    tokens.resize(s.data.size / 4);
    std::memcpy(tokens.data(), s.data.code, s.data.size);
    rewritten = ReadArraysInPlaceTokens(tokens);
    s.data.code = tokens.data();
    s.data.size = tokens.size() * 4;
  }
  vkd3d_shader_code out = {};
  if (rewritten > 0 && vkd3d_shader_serialize_dxbc(sections.size(), sections.data(), &out, &messages) >= 0) {
    const auto *bytes = static_cast<const uint8_t *>(out.code);
    dxbc.assign(bytes, bytes + out.size);
    vkd3d_shader_free_shader_code(&out);
  } else {
    rewritten = 0;
  }
  vkd3d_shader_free_messages(messages);
  vkd3d_shader_free_dxbc(&desc);
  return rewritten;
}

}  // namespace sm4
