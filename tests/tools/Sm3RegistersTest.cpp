// The shader compiler's passes on model 2/3 byte code assembled here by hand. Register compaction:
// constant copies read in place (within the read ports), temporaries numbered again by live range,
// and code it must not touch left as it was. Bone addressing: marker reads turned into reads relative
// to the address register, which is loaded from the blend indices, and code it cannot serve refused.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../tools/shaderc/Sm3Bones.h"
#include "../../tools/shaderc/Sm3Registers.h"
#include "Sm3Assembly.h"

namespace {

using namespace sm3asm;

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


// ---- Bone addressing ------------------------------------------------------------------------------

constexpr uint32_t kMarkers = 56, kZero = 80, kBones = 94;
const uint32_t kThree = 0x40400000u;  // 3.0f
const uint32_t kOne = 0x3F800000u;    // 1.0f

const std::vector<uint32_t> kDeclarations = {Op(kDcl, 2), 0x80000000u, Dst(kInput, 0),   // position v0
                                             Op(kDcl, 2), 0x80000002u, Dst(kInput, 1),   // blend indices v1
                                             Op(kDcl, 2), 0x80000001u, Dst(kInput, 2)};  // blend weights v2

TEST(Sm3Bones, MarkerReadsBecomeAddressedBoneReads) {
  // mul r0, c59, v2.x (slot 1 row 0); mad r0, c63, v2.y, r0 (slot 2 row 1); mul r1, v1, c80 (zero);
  // add r0, r0, r1; dp4 o0.x, v0, r0
  const std::vector<uint32_t> in = Join({{kVs3}, kDeclarations,
      {Op(kMul, 3), Dst(kTemp, 0), Src(kConst, kMarkers + 3), Src(kInput, 2, 0x00),
       Op(kMad, 4), Dst(kTemp, 0), Src(kConst, kMarkers + 7), Src(kInput, 2, 0x55), Src(kTemp, 0),
       Op(kMul, 3), Dst(kTemp, 1), Src(kInput, 1), Src(kConst, kZero),
       Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kTemp, 1),
       Op(kDp4, 3), Dst(kOutput, 0, 0x1), Src(kInput, 0), Src(kTemp, 0), kEnd}});
  // def c56 = 1, def c80 = 0, the declarations, then r2 = v1 x 1 into a0 before the first instruction.
  const std::vector<uint32_t> want = Join({{kVs3, Op(kDef, 5), Dst(kConst, kMarkers), kOne, kOne, kOne, kOne,
      Op(kDef, 5), Dst(kConst, kZero), 0, 0, 0, 0}, kDeclarations,
      {Op(kMul, 3), Dst(kTemp, 2), Src(kInput, 1), Src(kConst, kMarkers),
       Op(kMova, 2), Dst(kAddress, 0), Src(kTemp, 2),
       Op(kMul, 4), Dst(kTemp, 0)}, Relative(kBones + 0, 1), {Src(kInput, 2, 0x00),
       Op(kMad, 5), Dst(kTemp, 0)}, Relative(kBones + 1, 2), {Src(kInput, 2, 0x55), Src(kTemp, 0),
       Op(kMul, 3), Dst(kTemp, 1), Src(kInput, 1), Src(kConst, kZero),
       Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kTemp, 1),
       Op(kDp4, 3), Dst(kOutput, 0, 0x1), Src(kInput, 0), Src(kTemp, 0), kEnd}});
  std::vector<uint8_t> code = Bytes(in);
  std::string why;
  ASSERT_TRUE(sm3::AddressBones(code, kMarkers, kBones, why)) << why;
  EXPECT_EQ(Tokens(code), want);
}

TEST(Sm3Bones, SecondFourSlotsReloadTheAddressAndLiteralsLeaveTheBones) {
  // dcl blend indices 1 as v3; def c97 (a literal among the bones, read by the add); slot 0 row 2
  // (c58), then slot 5 row 0 (c71, address component y of the second set).
  const std::vector<uint32_t> in = Join({{kVs3}, kDeclarations,
      {Op(kDcl, 2), 0x80010002u, Dst(kInput, 3),
       Op(kDef, 5), Dst(kConst, 97), kThree, 0, 0, 0,
       Op(kMul, 3), Dst(kTemp, 0), Src(kConst, kMarkers + 2), Src(kInput, 2),
       Op(kMad, 4), Dst(kTemp, 0), Src(kConst, kMarkers + 15), Src(kInput, 2), Src(kTemp, 0),
       Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, 97),
       Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 0), kEnd}});
  const std::vector<uint32_t> want = Join({{kVs3, Op(kDef, 5), Dst(kConst, kMarkers), kOne, kOne, kOne, kOne,
      Op(kDef, 5), Dst(kConst, kZero), 0, 0, 0, 0}, kDeclarations,
      {Op(kDcl, 2), 0x80010002u, Dst(kInput, 3),
       Op(kDef, 5), Dst(kConst, kMarkers + 1), kThree, 0, 0, 0,
       Op(kMul, 3), Dst(kTemp, 1), Src(kInput, 1), Src(kConst, kMarkers),
       Op(kMova, 2), Dst(kAddress, 0), Src(kTemp, 1),
       Op(kMul, 4), Dst(kTemp, 0)}, Relative(kBones + 2, 0), {Src(kInput, 2),
       Op(kMul, 3), Dst(kTemp, 1), Src(kInput, 3), Src(kConst, kMarkers),
       Op(kMova, 2), Dst(kAddress, 0), Src(kTemp, 1),
       Op(kMad, 5), Dst(kTemp, 0)}, Relative(kBones + 0, 1), {Src(kInput, 2), Src(kTemp, 0),
       Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, kMarkers + 1),
       Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 0), kEnd}});
  std::vector<uint8_t> code = Bytes(in);
  std::string why;
  ASSERT_TRUE(sm3::AddressBones(code, kMarkers, kBones, why)) << why;
  EXPECT_EQ(Tokens(code), want);
}

TEST(Sm3Bones, CodeItCannotServeIsRefusedAndCodeWithoutMarkersKept) {
  const std::vector<uint32_t> plain = Join({{kVs3}, kDeclarations,
      {Op(kDp4, 3), Dst(kOutput, 0, 0x1), Src(kInput, 0), Src(kConst, kBones), kEnd}});
  struct Case {
    const char *what;
    std::vector<uint32_t> tokens;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"no marker read: unchanged", plain, true},
      {"a first-four slot after the second four",
       Join({{kVs3}, kDeclarations, {Op(kDcl, 2), 0x80010002u, Dst(kInput, 3),
             Op(kMov, 2), Dst(kTemp, 0), Src(kConst, kMarkers + 12),
             Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, kMarkers),
             Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 0), kEnd}}), false},
      {"a bone register read directly",
       Join({{kVs3}, kDeclarations, {Op(kMov, 2), Dst(kTemp, 0), Src(kConst, kMarkers),
             Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, 120),
             Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 0), kEnd}}), false},
      {"markers without blend indices",
       {kVs3, Op(kDcl, 2), 0x80000000u, Dst(kInput, 0), Op(kMov, 2), Dst(kOutput, 0), Src(kConst, kMarkers), kEnd},
       false},
      {"the second four without a second index set",
       Join({{kVs3}, kDeclarations, {Op(kMov, 2), Dst(kOutput, 0), Src(kConst, kMarkers + 12), kEnd}}), false},
      {"no end token", Join({{kVs3}, kDeclarations, {Op(kMov, 2), Dst(kOutput, 0), Src(kConst, kMarkers)}}), false},
      {"pixel code", {kPs2, Op(kMov, 2), Dst(kOutput, 0), Src(kConst, kMarkers), kEnd}, false},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> code = Bytes(c.tokens);
    std::string why;
    EXPECT_EQ(sm3::AddressBones(code, kMarkers, kBones, why), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(Tokens(code), c.tokens) << c.what;
    } else {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

}  // namespace
