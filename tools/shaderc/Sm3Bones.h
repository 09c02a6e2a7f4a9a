// Bone addressing of shader-model 2/3 vertex code after the HLSL compiler, which has no relative
// addressing of constants there (an indexed constant array becomes a choice over every register).
// The skinning shaders read bone slot k's row r from a marker register (markers + 3 k + r); this
// pass turns each such read into a read of c[bones + r] relative to the address register, whose
// component k % 4 is loaded with the vertex's blend index of slot k (stored already as the bone's
// first register, three times its number): the first four slots from BLENDINDICES0 at the start of
// the program, the second four from BLENDINDICES1 before their first read. The register after the markers is the marker of an intentional zero, by which the
// shader multiplies its blend indices only so that the compiler declares them. Literal constants
// the compiler placed among the bone registers are moved into the freed marker registers.

#pragma once

#include <string>
#include <vector>

#include "Sm3Registers.h"

namespace sm3 {

enum : uint32_t { kInput = 1, kAddress = 3, kMarkerCount = 24 };

inline bool BonesFail(std::string &error, const std::string &why) {
  error = why;
  return false;
}

// Rewrites the code in place; false with a reason when the code cannot be rewritten. Code that
// reads no marker register is left unchanged (true).
inline bool AddressBones(std::vector<uint8_t> &bytes, uint32_t markers, uint32_t bones, std::string &error) {
  if (bytes.size() < 8 || bytes.size() % 4 != 0) return BonesFail(error, "code too short");
  std::vector<uint32_t> t(bytes.size() / 4);
  std::memcpy(t.data(), bytes.data(), bytes.size());
  if ((t[0] >> 16) != 0xFFFE || ((t[0] >> 8) & 0xFF) < 2) return BonesFail(error, "not model 2/3 vertex code");
  const uint32_t zero = markers + kMarkerCount;

  struct Op {
    size_t at, length;
    uint32_t opcode;
  };
  std::vector<Op> ops;
  size_t end = 0;
  int indexInput[2] = {-1, -1};
  bool readsMarker = false;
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
    if (i + length >= t.size()) return BonesFail(error, "truncated code");
    ops.push_back({i, length, opcode});
    if (opcode == 0x1F && length == 2 && RegisterType(t[i + 2]) == kInput && (t[i + 1] & 0x1F) == 2) {
      const uint32_t usageIndex = (t[i + 1] >> 16) & 0xF;
      if (usageIndex < 2) indexInput[usageIndex] = int(t[i + 2] & 0x7FF);
    }
    const bool declaration = opcode == 0x1F || opcode == 0x51 || opcode == 0x30 || opcode == 0x2F;
    for (size_t k = 1; k <= length && !declaration; ++k) {
      const uint32_t p = t[i + k];
      if (RegisterType(p) != kConst) continue;
      if (p & (1u << 13)) return BonesFail(error, "code already addresses constants relatively");
      const uint32_t n = p & 0x7FF;
      if (k > 1 && n >= markers && n < zero) readsMarker = true;
    }
    i += 1 + length;
  }
  if (end == 0) return BonesFail(error, "no end token");
  if (!readsMarker) return true;
  if (indexInput[0] < 0) return BonesFail(error, "bone markers read without BLENDINDICES0");

  // Literal constants among the bone registers move into marker registers (the first marker holds
  // the index scale, the zero marker stays zero).
  std::vector<uint32_t> moved(256, 0);
  uint32_t nextFree = markers + 1;
  for (const Op &op : ops) {
    if (op.opcode != 0x51) continue;
    const uint32_t n = t[op.at + 1] & 0x7FF;
    if (n < bones) continue;
    if (nextFree >= zero) return BonesFail(error, "too many literal constants among the bone registers");
    moved[n] = nextFree++;
  }

  // Which marker group each instruction reads; the second group's reads must all come after the first's.
  const int highest = HighestTemporary(t);
  if (highest < -1) return BonesFail(error, "cannot walk the code");
  const uint32_t scratch = uint32_t(highest + 1);
  if (scratch >= 32) return BonesFail(error, "no temporary left for the bone indices");
  size_t firstSecond = ops.size();
  for (size_t o = 0; o < ops.size(); ++o) {
    const Op &op = ops[o];
    if (op.opcode == 0x1F || op.opcode == 0x51) continue;
    for (size_t k = 2; k <= op.length; ++k) {
      const uint32_t p = t[op.at + k];
      if (RegisterType(p) != kConst) continue;
      const uint32_t n = p & 0x7FF;
      if (n >= bones && moved[n] == 0) return BonesFail(error, "reads bone register c" + std::to_string(n) + " directly");
      if (n < markers || n >= zero) continue;
      const uint32_t slot = (n - markers) / 3;
      if (slot >= 4 && firstSecond == ops.size()) firstSecond = o;
      if (slot < 4 && o >= firstSecond) return BonesFail(error, "first bone slots read after the second four");
    }
  }
  if (firstSecond < ops.size() && indexInput[1] < 0) return BonesFail(error, "bone slots 4-7 read without BLENDINDICES1");

  const uint32_t scale = markers;
  auto defToken = [](uint32_t n) { return 0xA00F0000u | n; };
  auto float1 = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  auto loadIndices = [&](std::vector<uint32_t> &out, int input) {
    out.push_back(0x05u | (3u << 24));  // mul scratch, v, c[scale]
    out.push_back(0x800F0000u | scratch);
    out.push_back(0x90E40000u | uint32_t(input));
    out.push_back(0xA0E40000u | scale);
    out.push_back(0x2Eu | (2u << 24));  // mova a0, scratch
    out.push_back(0xB00F0000u);
    out.push_back(0x80E40000u | scratch);
  };

  std::vector<uint32_t> out;
  out.push_back(t[0]);
  for (uint32_t n : {scale, zero}) {
    const float v = n == scale ? 1.0f : 0.0f;
    out.insert(out.end(), {0x51u | (5u << 24), defToken(n), float1(v), float1(v), float1(v), float1(v)});
  }
  bool started = false;
  size_t next = 0;
  for (size_t i = 1; i < end;) {
    const uint32_t opcode = t[i] & 0xFFFF;
    if (opcode == kComment) {
      const size_t n = 1 + ((t[i] >> 16) & 0x7FFF);
      out.insert(out.end(), t.begin() + long(i), t.begin() + long(i + n));
      i += n;
      continue;
    }
    const size_t o = next++;
    const Op &op = ops[o];
    const bool declaration = op.opcode == 0x1F || op.opcode == 0x51 || op.opcode == 0x30 || op.opcode == 0x2F;
    if (!declaration && !started) {
      loadIndices(out, indexInput[0]);
      started = true;
    }
    if (o == firstSecond) loadIndices(out, indexInput[1]);
    if (op.opcode == 0x51) {
      const uint32_t n = t[i + 1] & 0x7FF;
      out.push_back(t[i]);
      out.push_back(moved[n] ? WithRegister(t[i + 1], kConst, moved[n]) : t[i + 1]);
      out.insert(out.end(), t.begin() + long(i + 2), t.begin() + long(i + 1 + op.length));
      i += 1 + op.length;
      continue;
    }
    const size_t head = out.size();
    out.push_back(t[i]);
    size_t added = 0;
    for (size_t k = 1; k <= op.length; ++k) {
      uint32_t p = t[i + k];
      if (declaration || k == 1 || RegisterType(p) != kConst) {
        out.push_back(p);
        continue;
      }
      const uint32_t n = p & 0x7FF;
      if (n >= markers && n < zero) {
        const uint32_t slot = (n - markers) / 3, row = (n - markers) % 3, c = slot % 4;
        out.push_back(WithRegister(p, kConst, bones + row) | (1u << 13));
        out.push_back(0xB0000000u | ((c | c << 2 | c << 4 | c << 6) << 16));
        ++added;
      } else {
        out.push_back(n < 256 && moved[n] ? WithRegister(p, kConst, moved[n]) : p);
      }
    }
    if (added) {
      const size_t length = op.length + added;
      if (length > 15) return BonesFail(error, "instruction too long");
      out[head] = (out[head] & ~(0xFu << 24)) | uint32_t(length << 24);
    }
    i += 1 + op.length;
  }
  out.push_back(kEnd);
  bytes.resize(out.size() * 4);
  std::memcpy(bytes.data(), out.data(), bytes.size());
  return true;
}

}  // namespace sm3
