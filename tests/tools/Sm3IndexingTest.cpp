// The build's compile step around vkd3d-shader (tools/shaderc/HlslCompile.h): constant arrays indexed
// by a vertex input, planned in the text (markers declared past every constant, reads replaced, the
// registers and address components worked out here by hand) and addressed in code assembled here by
// hand; whole vertex programs compiled through both, their code walked for the relative reads; calls
// the compiler cannot choose an overload for pointed at the overload that takes their arguments whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../tools/shaderc/HlslCompile.h"
#include "Sm3Assembly.h"

// vkd3d's debug channels read their settings from the variable the host program names.
extern "C" const char *const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";

namespace {

using namespace sm3asm;

size_t LineCount(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// Arrays of every kind the plan serves, read by three inputs (two members of the input structure and
// a parameter), a literal, a loop counter and from outside the entry function.
constexpr const char *kIndexed =
    "row_major float4x4 mCameraProj : register(c0);\n"
    "float4x4 mModel[10] : register(c4);\n"
    "float4 fUV[10] : register(c44);\n"
    "row_major float4x4 mRows[2] : register(c60);\n"
    "float2 fSmall[3] : register(c68);\n"
    "struct VS_Input { float3 Pos : POSITION0; float Index : BLENDINDICES0; float Other : TEXCOORD6; };\n"
    "float4 Helper(VS_Input i) { return fUV[i.Index]; }\n"
    "float4 main(const VS_Input Input, float extra : TEXCOORD3) : POSITION {\n"
    "  float4x4 m = mModel[Input.Index];\n"
    "  float4 a = fUV[Input.Index] + fUV[Input.Index] + fUV[2] + fUV[extra];\n"
    "  float4x4 r = mRows[Input.Other];\n"
    "  float2 s = fSmall[Input.Index];\n"
    "  for (int k = 0; k < 3; ++k) a += fUV[k];\n"
    "  return mul(mCameraProj, mul(m, float4(Input.Pos, 1))) + a + r[0] + s.xyxy + Helper(Input);\n"
    "}\n";

TEST(Sm3Indexing, ReadsByAVertexInputReadMarkersPastEveryConstant) {
  std::string text, why;
  sm3::IndexPlan plan;
  ASSERT_TRUE(sm3::PlanIndexedReads(kIndexed, "main", text, plan, why)) << why;
  // The constants end at c71 (fSmall's three): c71 is the zero, the markers follow in reading order.
  EXPECT_EQ(plan.zero, 71u);
  const std::vector<std::pair<uint32_t, uint32_t>> ranges = {{4, 44}, {44, 54}, {60, 68}, {68, 71}};
  EXPECT_EQ(plan.ranges, ranges);
  // Address components: (blend indices 0, 4 registers), (blend indices 0, 1), (texture coordinate 3, 1),
  // (texture coordinate 6, 4).
  ASSERT_EQ(plan.sources.size(), 4u);
  const uint32_t sources[4][3] = {{2, 0, 4}, {2, 0, 1}, {5, 3, 1}, {5, 6, 4}};
  for (size_t s = 0; s < 4; ++s) {
    EXPECT_EQ(plan.sources[s].usage, sources[s][0]) << s;
    EXPECT_EQ(plan.sources[s].usageIndex, sources[s][1]) << s;
    EXPECT_EQ(plan.sources[s].stride, sources[s][2]) << s;
  }
  const uint32_t markers[][3] = {{72, 4, 0},  {73, 5, 0},  {74, 6, 0},  {75, 7, 0},  {76, 44, 1}, {77, 44, 2},
                                 {78, 60, 3}, {79, 61, 3}, {80, 62, 3}, {81, 63, 3}, {82, 68, 1}};
  ASSERT_EQ(plan.markers.size(), std::size(markers));
  for (size_t m = 0; m < std::size(markers); ++m) {
    EXPECT_EQ(plan.markers[m].marker, markers[m][0]) << m;
    EXPECT_EQ(plan.markers[m].target, markers[m][1]) << m;
    EXPECT_EQ(plan.markers[m].component, markers[m][2]) << m;
  }
  // The text: the markers declared on the entry's line, each read replaced, everything else kept.
  EXPECT_EQ(LineCount(text), LineCount(kIndexed));
  const char *present[] = {
      "float4 sm3_indexed_zero : register(c71); float4 sm3_indexed_72 : register(c72);",
      "float4 sm3_indexed_82 : register(c82); float4 main(",
      "(transpose(float4x4(sm3_indexed_72 + (Input.Index) * sm3_indexed_zero, sm3_indexed_73, sm3_indexed_74, sm3_indexed_75)))",
      "((sm3_indexed_76.xyzw + (Input.Index) * sm3_indexed_zero.xyzw)) + ((sm3_indexed_76.xyzw + (Input.Index) * sm3_indexed_zero.xyzw)) + fUV[2] + ((sm3_indexed_77.xyzw + (extra) * sm3_indexed_zero.xyzw))",
      "(float4x4(sm3_indexed_78 + (Input.Other) * sm3_indexed_zero, sm3_indexed_79, sm3_indexed_80, sm3_indexed_81))",
      "((sm3_indexed_82.xy + (Input.Index) * sm3_indexed_zero.xy))",
      "a += fUV[k];",
      "return fUV[i.Index];",
  };
  for (const char *p : present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
}

TEST(Sm3Indexing, TextsItCannotPlanAreLeftToTheCompiler) {
  const std::string body = "float4 main(float i : BLENDINDICES0) : POSITION { return a[i]; }\n";
  struct Case {
    const char *what;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"matrix order set by a pragma", "#pragma pack_matrix(row_major)\nfloat4 a[4] : register(c0);\n" + body, true},
      {"a structure bound to a register", "struct L { float4 p; float4 c; };\nL l[2] : register(c0);\nfloat4 a[4] : register(c8);\n" + body, true},
      {"an index that is not an input", "float4 a[4] : register(c0);\nfloat4 main(float4 p : POSITION) : POSITION { return a[int(p.x)]; }\n", true},
      {"a matrix of three columns", "float3x4 a[4] : register(c0);\nfloat4 main(float i : BLENDINDICES0) : POSITION { return a[i][0]; }\n", true},
      {"another entry", "float4 a[4] : register(c0);\nfloat4 other(float i : BLENDINDICES0) : POSITION { return a[i]; }\n", true},
      {"no room past the constants", "float4x4 a[62] : register(c4);\n" + body, false},
  };
  for (const Case &c : cases) {
    std::string text, why;
    sm3::IndexPlan plan;
    EXPECT_EQ(sm3::PlanIndexedReads(c.text, "main", text, plan, why), c.ok) << c.what;
    EXPECT_TRUE(plan.Empty()) << c.what;
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.what;
    } else {
      EXPECT_NE(why.find("no room"), std::string::npos) << c.what << ": " << why;
    }
  }
}

// A plan of two markers for a matrix's first two registers (address x, 4 registers an element) and
// one for a vector array (address y), both by blend indices 0, with the zero at c71.
sm3::IndexPlan SmallPlan() {
  sm3::IndexPlan plan;
  plan.markers = {{72, 4, 0}, {73, 5, 0}, {76, 44, 1}};
  plan.sources = {{2, 0, 4}, {2, 0, 1}};
  plan.ranges = {{4, 44}, {44, 54}};
  plan.zero = 71;
  return plan;
}

const std::vector<uint32_t> kInputs = Join({Dcl(0, 0, kInput, 0), Dcl(2, 0, kInput, 1)});

TEST(Sm3Indexing, MarkerReadsBecomeReadsThroughTheAddressRegister) {
  // A literal the compiler placed in c4 (inside the matrices, free in the text); marker reads; the
  // zero read with the index input.
  const std::vector<uint32_t> in = Join({{kVs3}, kInputs,
      {Op(kDef, 5), Dst(kConst, 4), FloatBits(2), 0, 0, 0,
       Op(kMul, 3), Dst(kTemp, 0), Src(kConst, 72), Src(kInput, 0, 0x00),
       Op(kMad, 4), Dst(kTemp, 0), Src(kConst, 73, 0x55), Src(kInput, 0, 0x55), Src(kTemp, 0),
       Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, 76),
       Op(kMul, 3), Dst(kTemp, 1), Src(kInput, 1, 0x00), Src(kConst, 71),
       Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kTemp, 1),
       Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, 4),
       Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 0), kEnd}});
  // The literal moves to c0, the first register nothing takes; the scale (4, 1) to c1; c71 is made
  // zero. Before the first instruction r2.x = v1.x * 4, r2.y = v1.x * 1, a0.xy = r2.
  const std::vector<uint32_t> want = Join({{kVs3,
      Op(kDef, 5), Dst(kConst, 1), FloatBits(4), FloatBits(1), 0, 0,
      Op(kDef, 5), Dst(kConst, 71), 0, 0, 0, 0}, kInputs,
      {Op(kDef, 5), Dst(kConst, 0), FloatBits(2), 0, 0, 0,
       Op(kMul, 3), Dst(kTemp, 2, 0x1), Src(kInput, 1, 0x00), Src(kConst, 1),
       Op(kMul, 3), Dst(kTemp, 2, 0x2), Src(kInput, 1, 0x00), Src(kConst, 1),
       Op(kMova, 2), Dst(kAddress, 0, 0x3), Src(kTemp, 2),
       Op(kMul, 4), Dst(kTemp, 0)}, Relative(4, 0), {Src(kInput, 0, 0x00),
       Op(kMad, 5), Dst(kTemp, 0)}, Relative(5, 0, 0x55), {Src(kInput, 0, 0x55), Src(kTemp, 0),
       Op(kAdd, 4), Dst(kTemp, 0), Src(kTemp, 0)}, Relative(44, 1), {
       Op(kMul, 3), Dst(kTemp, 1), Src(kInput, 1, 0x00), Src(kConst, 71),
       Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kTemp, 1),
       Op(kAdd, 3), Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, 0),
       Op(kMov, 2), Dst(kOutput, 0), Src(kTemp, 0), kEnd}});
  std::vector<uint8_t> code = Bytes(in);
  std::string why;
  ASSERT_TRUE(sm3::AddressIndexedReads(code, SmallPlan(), why)) << why;
  EXPECT_EQ(Tokens(code), want);
}

TEST(Sm3Indexing, CodeItCannotAddressIsRefusedAndCodeWithoutMarkersKept) {
  struct Case {
    const char *what;
    std::vector<uint32_t> tokens;
    bool ok;
  };
  const std::vector<uint32_t> plain = Join({{kVs3}, kInputs, {Op(kMov, 2), Dst(kOutput, 0), Src(kConst, 4), kEnd}});
  const Case cases[] = {
      {"no marker read: unchanged", plain, true},
      {"markers without the index input",
       {kVs3, Op(kDcl, 2), 0x80000000u, Dst(kInput, 0), Op(kMov, 2), Dst(kOutput, 0), Src(kConst, 72), kEnd}, false},
      {"code already relative",
       Join({{kVs3}, kInputs, {Op(kMov, 3), Dst(kOutput, 0)}, Relative(4, 0), {Op(kAdd, 3), Dst(kOutput, 1), Src(kConst, 72), Src(kInput, 0), kEnd}}),
       false},
      {"pixel code", {kPs3, Op(kMov, 2), Dst(kOutput, 0), Src(kConst, 72), kEnd}, false},
      {"no end token", Join({{kVs3}, kInputs, {Op(kMov, 2), Dst(kOutput, 0), Src(kConst, 72)}}), false},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> code = Bytes(c.tokens);
    std::string why;
    EXPECT_EQ(sm3::AddressIndexedReads(code, SmallPlan(), why), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(Tokens(code), c.tokens) << c.what;
    } else {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
  std::vector<uint8_t> code = Bytes(plain);
  std::string why;
  EXPECT_TRUE(sm3::AddressIndexedReads(code, sm3::IndexPlan(), why)) << "an empty plan";
  EXPECT_EQ(Tokens(code), plain);
}

// The relative reads of compiled code: (register, address component) pairs; the constants read
// directly; whether a0 is loaded.
struct Reads {
  std::set<std::pair<uint32_t, uint32_t>> relative;
  std::set<uint32_t> direct, defined;
  bool mova = false;
};
Reads ReadsOf(const std::vector<uint8_t> &bytes) {
  Reads r;
  const std::vector<uint32_t> t = Tokens(bytes);
  for (size_t i = 1; i < t.size() && t[i] != kEnd;) {
    const uint32_t opcode = t[i] & 0xFFFF;
    if (opcode == 0xFFFE) {
      i += 1 + ((t[i] >> 16) & 0x7FFF);
      continue;
    }
    const size_t length = (t[i] >> 24) & 0xF;
    if (opcode == kMova) r.mova = true;
    if (opcode == kDef) r.defined.insert(t[i + 1] & 0x7FF);
    if (opcode != kDcl && opcode != kDef) {
      for (size_t k = 2; k <= length; ++k) {
        if (sm3::RegisterType(t[i + k]) != kConst) continue;
        if (t[i + k] & 1u << 13) {
          r.relative.insert({t[i + k] & 0x7FF, (t[i + k + 1] >> 16) & 3});
          ++k;
        } else {
          r.direct.insert(t[i + k] & 0x7FF);
        }
      }
    }
    i += 1 + length;
  }
  return r;
}

TEST(HlslCompile, VertexProgramsReadIndexedArraysThroughTheAddressRegister) {
  std::vector<uint8_t> code;
  std::string messages;
  ASSERT_TRUE(hlslc::Compile(kIndexed, "main", "vs_3_0", "indexed", 0, code, messages)) << messages;
  const Reads r = ReadsOf(code);
  EXPECT_TRUE(r.mova);
  for (const std::pair<uint32_t, uint32_t> &want : {std::pair<uint32_t, uint32_t>{4, 0}, {5, 0}, {6, 0}, {7, 0}, {44, 1},
                                                   {44, 2}, {60, 3}, {68, 1}}) {
    EXPECT_TRUE(r.relative.count(want)) << "c" << want.first << " by a0." << "xyzw"[want.second];
  }
  // The literal index and the loop counter read fUV directly; no marker is read (its register may hold
  // a literal moved there).
  EXPECT_TRUE(r.direct.count(46)) << "fUV[2]";
  for (uint32_t n = 72; n <= 82; ++n) EXPECT_TRUE(!r.direct.count(n) || r.defined.count(n)) << "marker c" << n;
  EXPECT_LT(sm3::HighestConstant(Tokens(code)), 256);

  // Model 3 code that reads a constant past the profile's registers is refused.
  const std::string pastTheEnd = "float4 big[200] : register(c0);\n"
                          "float4 main(float4 p : POSITION) : POSITION { return big[int(p.x)] + p; }\n";
  messages.clear();
  EXPECT_FALSE(hlslc::Compile(pastTheEnd, "main", "vs_3_0", "far", 0, code, messages));
  EXPECT_NE(messages.find("past the 256 registers of vs_3_0"), std::string::npos) << messages;
}

// Two overloads, of three and four components, and calls with each width; the compiler accepts the
// four-component argument for both and refuses to choose.
constexpr const char *kOverloads =
    "float3 Shade(float3 c) { return c * 0.5; }\n"
    "float4 Shade(float4 c) { return float4(Shade(c.rgb), c.a); }\n"
    "float4 main(float4 c : COLOR0) : COLOR {\n"
    "  float4 a = Shade(c);\n"
    "  float3 b = Shade(c.xyz);\n"
    "  return a + float4(b, 0) + Shade(c);\n"
    "}\n";

TEST(HlslCompile, CallsTheCompilerCannotChooseTakeTheOverloadOfTheirWidth) {
  // The first call of line 4: copies beside the definitions, the call pointed at the four-component
  // one first.
  const hlslc::OverloadChoices choices = hlslc::ChooseOverloads(kOverloads, 4);
  ASSERT_EQ(choices.texts.size(), 2u);
  EXPECT_EQ(choices.copies, (std::vector<std::string>{"Shade_overload1", "Shade_overload0"}));
  for (size_t k = 0; k < 2; ++k) {
    const std::string &t = choices.texts[k];
    EXPECT_EQ(LineCount(t), LineCount(kOverloads));
    EXPECT_NE(t.find("} float3 Shade_overload0 ( float3 c ) { return c * 0.5 ; }\n"), std::string::npos) << t;
    EXPECT_NE(t.find("} float4 Shade_overload1 ( float4 c ) { return float4 ( Shade ( c . rgb ) , c . a ) ; }\n"),
              std::string::npos) << t;
    EXPECT_NE(t.find("  float4 a = " + choices.copies[k] + "(c);\n  float3 b = Shade(c.xyz);"), std::string::npos) << t;
  }
  // The last line's call in a text that has the copies: only the call is pointed.
  const std::string copied = choices.texts[0];
  const hlslc::OverloadChoices again = hlslc::ChooseOverloads(copied, 6);
  ASSERT_EQ(again.texts.size(), 2u);
  EXPECT_EQ(again.texts[0], std::string(copied).replace(copied.rfind("Shade(c)"), 5, "Shade_overload1"));
  // A name of one definition, or a line without calls: nothing to choose.
  EXPECT_TRUE(hlslc::ChooseOverloads("float F(float x) { return x; }\nfloat4 main() : COLOR { return F(1); }\n", 2).texts.empty());
  EXPECT_TRUE(hlslc::ChooseOverloads(kOverloads, 3).texts.empty());

  for (const char *profile : {"ps_3_0", "ps_4_0"}) {
    std::vector<uint8_t> code;
    std::string messages;
    EXPECT_TRUE(hlslc::Compile(kOverloads, "main", profile, "overloads", 0, code, messages)) << profile << ": " << messages;
    // A call no overload takes fails with the compiler's message, after the choices are tried.
    const std::string wrong = std::string(kOverloads) + "float4 other(float4 c : COLOR0) : COLOR { return Shade(c, c); }\n";
    messages.clear();
    EXPECT_FALSE(hlslc::Compile(wrong, "other", profile, "overloads", 0, code, messages)) << profile;
    EXPECT_FALSE(messages.empty()) << profile;
  }
}

}  // namespace
