// Shader model 2/3 tokens written by hand for the compiler passes' tests: instruction tokens,
// registers with their components or swizzle, declarations and relative reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace sm3asm {

constexpr uint32_t kTemp = 0, kInput = 1, kConst = 2, kAddress = 3, kOutput = 6, kSampler = 10;
constexpr uint32_t kMov = 0x01, kAdd = 0x02, kMad = 0x04, kMul = 0x05, kDp4 = 0x09, kDcl = 0x1F, kIf = 0x28,
                   kEndif = 0x2B, kMova = 0x2E, kTexld = 0x42, kDef = 0x51;
constexpr uint32_t kVs3 = 0xFFFE0300, kPs3 = 0xFFFF0300, kPs2 = 0xFFFF0200, kEnd = 0x0000FFFF;

inline uint32_t Op(uint32_t opcode, uint32_t length) { return opcode | length << 24; }
inline uint32_t Register(uint32_t type, uint32_t number) { return 0x80000000u | number | (type & 7) << 28 | (type & 0x18) << 8; }
inline uint32_t Dst(uint32_t type, uint32_t number, uint32_t mask = 0xF) { return Register(type, number) | mask << 16; }
inline uint32_t Src(uint32_t type, uint32_t number, uint32_t swizzle = 0xE4) { return Register(type, number) | swizzle << 16; }

// A declaration: usage (0 position, 2 blend indices, 5 texture coordinate, 10 colour) and index, then
// the register with its components.
inline std::vector<uint32_t> Dcl(uint32_t usage, uint32_t index, uint32_t type, uint32_t number, uint32_t mask = 0xF) {
  return {Op(kDcl, 2), 0x80000000u | usage | index << 16, Dst(type, number, mask)};
}

// A read of constant `number` relative to address component c: the source token with the relative
// bit, then the address token (a0, component c in every swizzle place).
inline std::vector<uint32_t> Relative(uint32_t number, uint32_t c, uint32_t swizzle = 0xE4) {
  return {Src(kConst, number, swizzle) | 1u << 13, 0xB0000000u | (c | c << 2 | c << 4 | c << 6) << 16};
}

inline std::vector<uint32_t> Join(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::vector<uint8_t> Bytes(const std::vector<uint32_t> &tokens) {
  std::vector<uint8_t> bytes(tokens.size() * 4);
  if (!tokens.empty()) std::memcpy(bytes.data(), tokens.data(), bytes.size());
  return bytes;
}

inline std::vector<uint32_t> Tokens(const std::vector<uint8_t> &bytes) {
  std::vector<uint32_t> tokens(bytes.size() / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), bytes.data(), tokens.size() * 4);
  return tokens;
}

inline uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace sm3asm
