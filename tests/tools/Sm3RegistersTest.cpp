// The shader compiler's register compaction on model 2/3 byte code assembled here by hand: constant
// copies read in place (within the read ports), temporaries numbered again by live range, and code
// it must not touch left as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../tools/shaderc/Sm3Registers.h"

namespace {

constexpr uint32_t kTemp = 0, kInput = 1, kConst = 2, kOutput = 6, kSampler = 10;
constexpr uint32_t kMov = 0x01, kAdd = 0x02, kDp4 = 0x09, kDcl = 0x1F, kTexld = 0x42, kIf = 0x28, kEndif = 0x2B;

uint32_t Op(uint32_t opcode, uint32_t length) { return opcode | length << 24; }
uint32_t Register(uint32_t type, uint32_t number) {
  return 0x80000000u | number | (type & 7) << 28 | (type & 0x18) << 8;
}
uint32_t Dst(uint32_t type, uint32_t number, uint32_t mask = 0xF) { return Register(type, number) | mask << 16; }
uint32_t Src(uint32_t type, uint32_t number, uint32_t swizzle = 0xE4) { return Register(type, number) | swizzle << 16; }

std::vector<uint8_t> Bytes(const std::vector<uint32_t> &tokens) {
  std::vector<uint8_t> bytes(tokens.size() * 4);
  std::memcpy(bytes.data(), tokens.data(), bytes.size());
  return bytes;
}

std::vector<uint32_t> Tokens(const std::vector<uint8_t> &bytes) {
  std::vector<uint32_t> tokens(bytes.size() / 4);
  std::memcpy(tokens.data(), bytes.data(), bytes.size());
  return tokens;
}

constexpr uint32_t kVs3 = 0xFFFE0300, kPs2 = 0xFFFF0200, kEnd = 0x0000FFFF;

TEST(Sm3Registers, CopiesAreReadInPlaceAndTemporariesRenumbered) {
  // mov r5, c10; mov r6, c11; dp4 r7.x, v0, r5; dp4 r7.y, v0, r6; mov o0, r7
  const std::vector<uint32_t> in = {kVs3,
                                    Op(kDcl, 2), 0x80000000u, Dst(kInput, 0),
                                    Op(kMov, 2), Dst(kTemp, 5), Src(kConst, 10),
                                    Op(kMov, 2), Dst(kTemp, 6), Src(kConst, 11),
                                    Op(kDp4, 3), Dst(kTemp, 7, 0x1), Src(kInput, 0), Src(kTemp, 5),
                                    Op(kDp4, 3), Dst(kTemp, 7, 0x2), Src(kInput, 0), Src(kTemp, 6),
                                    Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 7),
                                    kEnd};
  const std::vector<uint32_t> want = {kVs3,
                                      Op(kDcl, 2), 0x80000000u, Dst(kInput, 0),
                                      Op(kDp4, 3), Dst(kTemp, 0, 0x1), Src(kInput, 0), Src(kConst, 10),
                                      Op(kDp4, 3), Dst(kTemp, 0, 0x2), Src(kInput, 0), Src(kConst, 11),
                                      Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 0),
                                      kEnd};
  std::vector<uint8_t> code = Bytes(in);
  ASSERT_TRUE(sm3::Compact(code));
  EXPECT_EQ(Tokens(code), want);
  EXPECT_EQ(sm3::HighestTemporary(Tokens(code)), 0);
  EXPECT_EQ(sm3::HighestTemporary(in), 7);
}

TEST(Sm3Registers, ReadPortsPartialWritesAndTextureCoordinatesKeepTheirCopies) {
  struct Case {
    const char *what;
    std::vector<uint32_t> in, want;
  };
  const std::vector<Case> cases = {
      // A vertex instruction reads one constant: the second copy stays (r3 becomes r1 behind r0).
      {"vertex read port",
       {kVs3, Op(kMov, 2), Dst(kTemp, 2), Src(kConst, 1), Op(kMov, 2), Dst(kTemp, 3), Src(kConst, 2),
        Op(kAdd, 3), Dst(kTemp, 4), Src(kTemp, 2), Src(kTemp, 3), Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 4), kEnd},
       {kVs3, Op(kMov, 2), Dst(kTemp, 0), Src(kConst, 2), Op(kAdd, 3), Dst(kTemp, 1), Src(kConst, 1), Src(kTemp, 0),
        Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 1), kEnd}},
      // After r0.x is written, r0 is no longer the constant.
      {"partial write",
       {kVs3, Op(kMov, 2), Dst(kTemp, 0), Src(kConst, 3), Op(kMov, 2), Dst(kTemp, 0, 0x1), Src(kInput, 0),
        Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 0), kEnd},
       {kVs3, Op(kMov, 2), Dst(kTemp, 0), Src(kConst, 3), Op(kMov, 2), Dst(kTemp, 0, 0x1), Src(kInput, 0),
        Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 0), kEnd}},
      // A texture coordinate on model 2 comes from a temporary or a texture register.
      {"texture coordinate",
       {kPs2, Op(kMov, 2), Dst(kTemp, 4), Src(kConst, 1), Op(kTexld, 3), Dst(kTemp, 5), Src(kTemp, 4),
        Src(kSampler, 0), Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 5), kEnd},
       {kPs2, Op(kMov, 2), Dst(kTemp, 0), Src(kConst, 1), Op(kTexld, 3), Dst(kTemp, 1), Src(kTemp, 0),
        Src(kSampler, 0), Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 1), kEnd}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> code = Bytes(c.in);
    EXPECT_TRUE(sm3::Compact(code)) << c.what;
    EXPECT_EQ(Tokens(code), c.want) << c.what;
  }
}

TEST(Sm3Registers, FlowControlAndOtherModelsAreLeftAlone) {
  const std::vector<std::vector<uint32_t>> programs = {
      {kPs2, Op(kMov, 2), Dst(kTemp, 4), Src(kConst, 1), Op(kIf, 1), Src(kConst, 0), Op(kEndif, 0), Op(kMov, 2),
       Dst(kOutput, 0), Src(kTemp, 4), kEnd},
      {0xFFFE0101, Op(kMov, 2), Dst(kTemp, 4), Src(kConst, 1), kEnd},
      {kVs3, Op(kMov, 2), Dst(kTemp, 4)},  // cut short
  };
  for (const auto &program : programs) {
    std::vector<uint8_t> code = Bytes(program);
    EXPECT_FALSE(sm3::Compact(code));
    EXPECT_EQ(Tokens(code), program);
  }
}

}  // namespace
