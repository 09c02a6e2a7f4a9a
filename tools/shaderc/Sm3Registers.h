// Register compaction of shader-model 2/3 byte code after the HLSL compiler: the compiler copies
// every constant register it reads into a temporary at the start of the program, so a shader that
// reads many constants runs out of temporaries (12 on model 2, 32 on model 3) long before its work
// needs them. This pass reads those constants where the copies were read and numbers the
// temporaries again by their live ranges. It leaves code with flow control or predication as it is.
// Also the walk over the code that the other passes share, and the highest register numbers that the
// checks after them read.

#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sm3 {

enum : uint32_t { kTemp = 0, kConst = 2, kEnd = 0x0000FFFF, kComment = 0xFFFE };

inline uint32_t RegisterType(uint32_t p) { return ((p >> 28) & 7) | ((p >> 8) & 0x18); }
inline uint32_t WithRegister(uint32_t p, uint32_t type, uint32_t number) {
  p &= ~(0x7FFu | (3u << 11) | (7u << 28));
  return p | (number & 0x7FF) | ((type & 0x18) << 8) | ((type & 7) << 28);
}

struct Instruction {
  size_t at;        // first token
  size_t length;    // tokens after the instruction token
  uint32_t opcode;
  bool plain;       // an arithmetic instruction: one destination, then sources
};

// Calls visit(at, opcode, length) for each instruction and comment of the code after the version
// token (length: the tokens after the instruction or comment token); returns the end token's index,
// 0 when the code is cut short or has none.
template <class VISIT> size_t ForEachInstruction(const std::vector<uint32_t> &t, VISIT visit) {
  for (size_t i = 1; i < t.size();) {
    if (t[i] == kEnd) return i;
    const uint32_t opcode = t[i] & 0xFFFF;
    const size_t length = opcode == kComment ? (t[i] >> 16) & 0x7FFF : (t[i] >> 24) & 0xF;
    if (i + length >= t.size()) return 0;
    visit(i, opcode, length);
    i += 1 + length;
  }
  return 0;
}

// Instructions that declare rather than compute: dcl, def, defi, defb.
inline bool IsDeclaration(uint32_t opcode) { return opcode == 0x1F || opcode == 0x51 || opcode == 0x30 || opcode == 0x2F; }

// Highest number of a register type the code names (the base of a relative read), leaving out a
// declaration's usage token and a definition's values; -1 for none, -2 when the code cannot be walked.
inline int HighestRegister(const std::vector<uint32_t> &t, uint32_t type) {
  int highest = -1;
  const size_t end = ForEachInstruction(t, [&](size_t i, uint32_t opcode, size_t length) {
    if (opcode == kComment) return;
    for (size_t k = 1; k <= length; ++k) {
      if ((opcode != 0x1F && IsDeclaration(opcode) && k > 1) || (opcode == 0x1F && k == 1)) continue;
      if (RegisterType(t[i + k]) == type) highest = std::max(highest, int(t[i + k] & 0x7FF));
    }
  });
  return end == 0 ? -2 : highest;
}

// Highest temporary number the code names, -1 for none; -2 when the code cannot be walked.
inline int HighestTemporary(const std::vector<uint32_t> &t) { return HighestRegister(t, kTemp); }

// Highest constant register the code defines or reads, -1 for none; -2 when the code cannot be walked.
inline int HighestConstant(const std::vector<uint32_t> &t) { return HighestRegister(t, kConst); }

// Compacts the code in place; false (code unchanged) when it is not straight-line model 2/3 code.
inline bool Compact(std::vector<uint8_t> &bytes) {
  if (bytes.size() < 8 || bytes.size() % 4 != 0) return false;
  std::vector<uint32_t> t(bytes.size() / 4);
  std::memcpy(t.data(), bytes.data(), bytes.size());
  const uint32_t major = (t[0] >> 8) & 0xFF;
  const bool pixel = (t[0] >> 16) == 0xFFFF;
  if ((t[0] >> 16) != 0xFFFE && !pixel) return false;
  if (major != 2 && major != 3) return false;
  // Distinct constant registers one instruction may read.
  const int readPorts = pixel ? 2 : 1;

  std::vector<Instruction> code;
  size_t end = 0;
  for (size_t i = 1; i < t.size();) {
    if (t[i] == kEnd) {
      end = i;
      break;
    }
    const uint32_t opcode = t[i] & 0xFFFF;
    if (opcode == kComment) {
      i += 1 + ((t[i] >> 16) & 0x7FFF);
      continue;
    }
    const size_t length = (t[i] >> 24) & 0xF;
    if (i + length >= t.size()) return false;
    // Flow control, predication and relative addressing of anything are left alone.
    if ((opcode >= 0x19 && opcode <= 0x1E) || (opcode >= 0x26 && opcode <= 0x2D) || opcode == 0x5E ||
        (t[i] & (1u << 28)) != 0)
      return false;
    const bool declaration = opcode == 0x1F || opcode == 0x51 || opcode == 0x30 || opcode == 0x2F;
    if (!declaration) {
      for (size_t k = 1; k <= length; ++k) {
        if (t[i + k] & (1u << 13)) return false;
      }
    }
    code.push_back({i, length, opcode, !declaration && opcode != 0x41 && length >= 1});
    i += 1 + length;
  }
  if (end == 0) return false;

  auto writes = [&](const Instruction &in, uint32_t r) {
    return in.plain && RegisterType(t[in.at + 1]) == kTemp && (t[in.at + 1] & 0x7FF) == r;
  };
  auto firstSource = [](const Instruction &in) { return in.opcode == 0x41 ? size_t(1) : size_t(2); };
  auto texture = [](uint32_t opcode) { return opcode == 0x41 || opcode == 0x42 || opcode == 0x5D || opcode == 0x5F || opcode == 0x5C; };
  auto constantsRead = [&](const Instruction &in, std::vector<uint32_t> &seen) {
    seen.clear();
    for (size_t k = firstSource(in); k <= in.length; ++k) {
      const uint32_t p = t[in.at + k];
      if (RegisterType(p) != kConst) continue;
      if (std::find(seen.begin(), seen.end(), p & 0x7FF) == seen.end()) seen.push_back(p & 0x7FF);
    }
  };

  // Copies: mov rN.xyzw, cM.xyzw with nothing else on either operand.
  std::vector<bool> removed(code.size(), false);
  std::vector<uint32_t> seen;
  for (size_t c = 0; c < code.size(); ++c) {
    const Instruction &mov = code[c];
    if (mov.opcode != 0x01 || mov.length != 2) continue;
    const uint32_t dst = t[mov.at + 1], src = t[mov.at + 2];
    if (RegisterType(dst) != kTemp || ((dst >> 16) & 0xFFF) != 0xF || RegisterType(src) != kConst ||
        ((src >> 16) & 0xFFF) != 0xE4)
      continue;
    const uint32_t r = dst & 0x7FF, constant = src & 0x7FF;
    // The reads of the copy: up to and including the next instruction that writes the register.
    std::vector<std::pair<size_t, size_t>> reads;
    bool ok = true, partlyWritten = false;
    for (size_t u = c + 1; u < code.size() && ok; ++u) {
      const Instruction &in = code[u];
      if (removed[u] || in.opcode == 0x1F || in.opcode == 0x51 || in.opcode == 0x30 || in.opcode == 0x2F) continue;
      bool readsHere = false;
      for (size_t k = firstSource(in); k <= in.length; ++k) {
        const uint32_t p = t[in.at + k];
        if (RegisterType(p) == kTemp && (p & 0x7FF) == r) {
          readsHere = true;
          reads.emplace_back(u, k);
        }
      }
      if (readsHere) {
        constantsRead(in, seen);
        const bool known = std::find(seen.begin(), seen.end(), constant) != seen.end();
        // After a write of some components the register holds part copy, part new value.
        if (partlyWritten || texture(in.opcode) || (!known && int(seen.size()) + 1 > readPorts)) ok = false;
      }
      if (writes(in, r)) {
        if (((t[in.at + 1] >> 16) & 0xF) == 0xF) break;
        partlyWritten = true;
      }
    }
    if (!ok) continue;
    for (const auto &[u, k] : reads) t[code[u].at + k] = WithRegister(t[code[u].at + k], kConst, constant);
    removed[c] = true;
  }

  // Live range of each temporary number over the instructions that remain.
  std::vector<int> first(2048, -1), last(2048, -1);
  int position = 0;
  for (size_t c = 0; c < code.size(); ++c) {
    if (removed[c]) continue;
    const Instruction &in = code[c];
    if (in.opcode == 0x1F || in.opcode == 0x51 || in.opcode == 0x30 || in.opcode == 0x2F) continue;
    for (size_t k = 1; k <= in.length; ++k) {
      const uint32_t p = t[in.at + k];
      if (RegisterType(p) != kTemp) continue;
      const uint32_t r = p & 0x7FF;
      if (first[r] < 0) first[r] = position;
      last[r] = position;
    }
    ++position;
  }
  std::vector<uint32_t> order;
  for (uint32_t r = 0; r < 2048; ++r) {
    if (first[r] >= 0) order.push_back(r);
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return first[a] < first[b]; });
  std::vector<uint32_t> renamed(2048, 0);
  std::vector<int> busyUntil;  // per new number: the last position of its current range
  for (uint32_t r : order) {
    size_t n = 0;
    while (n < busyUntil.size() && busyUntil[n] >= first[r]) ++n;
    if (n == busyUntil.size()) busyUntil.push_back(0);
    busyUntil[n] = last[r];
    renamed[r] = uint32_t(n);
  }

  std::vector<uint32_t> out;
  out.push_back(t[0]);
  size_t next = 0;
  for (size_t i = 1; i < end;) {
    const uint32_t opcode = t[i] & 0xFFFF;
    if (opcode == kComment) {
      const size_t n = 1 + ((t[i] >> 16) & 0x7FFF);
      out.insert(out.end(), t.begin() + long(i), t.begin() + long(i + n));
      i += n;
      continue;
    }
    const Instruction &in = code[next];
    const bool drop = removed[next];
    ++next;
    const size_t n = 1 + in.length;
    if (!drop) {
      const bool declaration = in.opcode == 0x1F || in.opcode == 0x51 || in.opcode == 0x30 || in.opcode == 0x2F;
      out.push_back(t[i]);
      for (size_t k = 1; k <= in.length; ++k) {
        uint32_t p = t[i + k];
        const bool operand = !declaration || (in.opcode == 0x1F && k == 2) || k == 1;
        if (operand && !(in.opcode == 0x1F && k == 1) && RegisterType(p) == kTemp) p = WithRegister(p, kTemp, renamed[p & 0x7FF]);
        out.push_back(p);
      }
    }
    i += n;
  }
  out.push_back(kEnd);
  bytes.resize(out.size() * 4);
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return true;
}

// Instructions that work one component at a time: a destination component takes the same component
// of each source's swizzle.
inline bool IsComponentwise(uint32_t opcode) {
  switch (opcode) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x12:
    case 0x13: case 0x23: case 0x2E: case 0x58: case 0x5B: case 0x5C:
      return true;
    default:
      return false;
  }
}

// Gives each value that shares a register between the programs (see SharedRegister) a register of its
// own. The compiler places the values of one register one after another in the order it declares
// them, and declares each with its own size from x: a later value moves to the first free register
// of its kind, where its declaration already fits, and the vertex program's writes of it (components
// and source swizzles) or the pixel program's reads of it (swizzles) move with it. True when the code
// needs nothing or was rewritten; false with a reason when an instruction writes or reads across two
// values, a write of a moved value is not one component at a time, or no register is free.
inline bool SeparateSharedRegisters(std::vector<uint8_t> &bytes, std::string &error) {
  if (bytes.size() < 8 || bytes.size() % 4 != 0) return true;
  std::vector<uint32_t> t(bytes.size() / 4);
  std::memcpy(t.data(), bytes.data(), bytes.size());
  const bool pixel = (t[0] >> 16) == 0xFFFF;
  if (((t[0] >> 8) & 0xFF) != 3 || ((t[0] >> 16) != 0xFFFE && !pixel)) return true;
  const uint32_t type = pixel ? 1u : 6u;            // input (pixel) or output (vertex) registers
  const uint32_t registers = pixel ? 10u : 12u;     // v0-v9, o0-o11

  // Each register's values in declaration order: the declaration's place and its size.
  struct Value {
    size_t at;
    uint32_t offset, size, moveTo;
  };
  std::vector<std::vector<Value>> values(registers);
  const size_t end = ForEachInstruction(t, [&](size_t i, uint32_t opcode, size_t length) {
    if (opcode != 0x1F || length != 2 || RegisterType(t[i + 2]) != type) return;
    const uint32_t r = t[i + 2] & 0x7FF, mask = (t[i + 2] >> 16) & 0xF;
    if (r >= registers) return;
    uint32_t size = 0;
    while (size < 4 && (mask >> size) & 1) ++size;
    const uint32_t offset = values[r].empty() ? 0 : values[r].back().offset + values[r].back().size;
    values[r].push_back({i, offset, size, r});
  });
  if (end == 0) return true;  // not walkable: the checks after say so
  bool moves = false;
  for (uint32_t r = 0; r < registers; ++r) {
    for (size_t k = 1; k < values[r].size(); ++k) {
      Value &v = values[r][k];
      if (v.offset + v.size > 4) {
        error = "values declared on register " + std::to_string(r) + " take more than four components";
        return false;
      }
      uint32_t n = 0;
      while (n < registers && !values[n].empty()) ++n;
      if (n == registers) {
        error = "no free register for a value sharing register " + std::to_string(r);
        return false;
      }
      values[n].push_back({v.at, 0, v.size, n});  // taken
      v.moveTo = n;
      t[v.at + 2] = WithRegister(t[v.at + 2], type, n);
      moves = true;
    }
  }
  if (!moves) return true;

  // The value of register r whose components hold all of `components` (a bit mask); null across two.
  auto owner = [&](uint32_t r, uint32_t components) -> const Value * {
    for (const Value &v : values[r]) {
      const uint32_t range = ((1u << v.size) - 1) << v.offset;
      if (v.moveTo != r || &v == &values[r].front()) {
        if ((components & ~range) == 0) return &v;
      }
    }
    return nullptr;
  };
  auto shifted = [](uint32_t swizzle, int by) {  // each lane's selector moved by `by` components
    uint32_t out = 0;
    for (uint32_t lane = 0; lane < 4; ++lane) {
      const int from = by > 0 ? int(std::min<uint32_t>(lane + uint32_t(by), 3)) : int(lane);
      int selector = int((swizzle >> (2 * uint32_t(from))) & 3);
      if (by < 0) selector = std::max(0, selector + by);
      out |= uint32_t(selector) << (2 * lane);
    }
    return out;
  };
  std::string refused;
  ForEachInstruction(t, [&](size_t i, uint32_t opcode, size_t length) {
    if (opcode == kComment || IsDeclaration(opcode) || !refused.empty()) return;
    const uint32_t destination = t[i + 1];
    const uint32_t lanes = IsComponentwise(opcode) ? (destination >> 16) & 0xF : 0xF;
    if (!pixel) {
      // Vertex: a write of a moved value goes to its register with its components from x.
      if (RegisterType(destination) != type || (destination & 0x7FF) >= registers) return;
      const uint32_t r = destination & 0x7FF, mask = (destination >> 16) & 0xF;
      if (values[r].size() < 2) return;
      const Value *v = owner(r, mask);
      if (v == nullptr) {
        refused = "a write across two values of o" + std::to_string(r);
      } else if (v->offset != 0) {
        if (!IsComponentwise(opcode) || (destination & (1u << 13))) {
          refused = "a write of a moved value of o" + std::to_string(r) + " that is not one component at a time";
          return;
        }
        t[i + 1] = (WithRegister(destination, type, v->moveTo) & ~(0xFu << 16)) | ((mask >> v->offset) << 16);
        for (size_t k = 2; k <= length; ++k) {
          const uint32_t p = t[i + k];
          t[i + k] = (p & ~(0xFFu << 16)) | (shifted((p >> 16) & 0xFF, int(v->offset)) << 16);
          if (p & (1u << 13)) ++k;  // the address token
        }
      }
      return;
    }
    // Pixel: a read of a moved value reads its register, the swizzle moved back to x.
    for (size_t k = 2; k <= length; ++k) {
      const uint32_t p = t[i + k];
      const bool relative = (p & (1u << 13)) != 0;
      if (RegisterType(p) == type && (p & 0x7FF) < registers && values[p & 0x7FF].size() > 1) {
        const uint32_t r = p & 0x7FF, swizzle = (p >> 16) & 0xFF;
        uint32_t components = 0;
        for (uint32_t lane = 0; lane < 4; ++lane) {
          if ((lanes >> lane) & 1) components |= 1u << ((swizzle >> (2 * lane)) & 3);
        }
        const Value *v = owner(r, components);
        if (v == nullptr) {
          refused = "a read across two values of v" + std::to_string(r);
        } else if (v->offset != 0) {
          t[i + k] = (WithRegister(p, type, v->moveTo) & ~(0xFFu << 16)) | (shifted(swizzle, -int(v->offset)) << 16);
        }
      }
      if (relative) ++k;
    }
  });
  if (!refused.empty()) {
    error = refused;
    return false;
  }
  std::memcpy(bytes.data(), t.data(), bytes.size());
  return true;
}

// Model 3 code where two values share one input register of a pixel program or one output register
// of a vertex program (the compiler packs two-component values that way, and declares both with the
// components of the first): Wine's Direct3D 9 passes only the first value to the pixel program.
// Returns the first such register's number, -1 when none.
inline int SharedRegister(const std::vector<uint32_t> &t) {
  if (t.empty() || ((t[0] >> 8) & 0xFF) != 3) return -1;
  const bool pixel = (t[0] >> 16) == 0xFFFF;
  if ((t[0] >> 16) != 0xFFFE && !pixel) return -1;
  const uint32_t type = pixel ? 1u : 6u;  // input (pixel) or output (vertex) registers
  std::vector<bool> declared(2048, false);
  for (size_t i = 1; i < t.size() && t[i] != kEnd;) {
    const uint32_t opcode = t[i] & 0xFFFF;
    if (opcode == kComment) {
      i += 1 + ((t[i] >> 16) & 0x7FFF);
      continue;
    }
    const size_t length = (t[i] >> 24) & 0xF;
    if (opcode == 0x1F && length == 2 && i + 2 < t.size() && RegisterType(t[i + 2]) == type) {
      const uint32_t r = t[i + 2] & 0x7FF;
      if (declared[r]) return int(r);
      declared[r] = true;
    }
    i += 1 + length;
  }
  return -1;
}

}  // namespace sm3
