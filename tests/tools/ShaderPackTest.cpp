// Model 3 programs that give two values one register between the vertex and the pixel program (the
// compiler packs two two-component values that way; Direct3D 9 under Wine passes the second as zero):
// found, and given registers of their own, in code assembled here by hand, with what cannot be
// separated refused; the shader pack compiler run on lists written here packs such programs, both in
// a small list compiled in the compiler's own process and in a big one shared out to workers. A
// skinning program whose bone addressing is refused fails its list the same way in both, and so does
// a program that reads constants past the profile's registers.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../tools/shaderc/Sm3Registers.h"
#include "FileBytes.h"
#include "Sm3Assembly.h"
#include "ScratchDir.h"

namespace {

using namespace sm3asm;

std::vector<uint32_t> Program(uint32_t version, const std::vector<std::vector<uint32_t>> &parts) {
  std::vector<uint32_t> tokens = {version};
  for (const auto &p : parts) tokens.insert(tokens.end(), p.begin(), p.end());
  tokens.push_back(kEnd);
  return tokens;
}

TEST(Sm3Registers, TwoValuesInOneRegisterBetweenTheProgramsAreFound) {
  struct Case {
    const char *what;
    std::vector<uint32_t> program;
    int shared;
  };
  const std::vector<uint32_t> comment = {0xFFFE | 2u << 16, 0x1F, 0x80000000u};  // a comment holding dcl-like words
  const std::vector<Case> cases = {
      // As the build's compiler writes a UV and a pair packed behind it: both declared .xy of v1.
      {"pixel inputs", Program(kPs3, {Dcl(10, 0, kInput, 0, 0xF), Dcl(5, 0, kInput, 1, 0x3), Dcl(5, 8, kInput, 1, 0x3),
                                      {Op(kMov, 2), Dst(kTemp, 0), Src(kInput, 1)}}), 1},
      {"vertex outputs", Program(kVs3, {Dcl(0, 0, kInput, 0, 0xF), Dcl(5, 0, kOutput, 2, 0x3), Dcl(5, 8, kOutput, 2, 0xC),
                                        {Op(kMov, 2), Dst(kOutput, 2, 0x3), Src(kInput, 0)}}), 2},
      {"after a comment", Program(kPs3, {comment, Dcl(5, 0, kInput, 3, 0x3), Dcl(5, 1, kInput, 4, 0xF), Dcl(5, 2, kInput, 3, 0xC)}), 3},
      {"one value a register", Program(kPs3, {Dcl(10, 0, kInput, 0, 0xF), Dcl(5, 0, kInput, 1, 0x3), Dcl(5, 8, kInput, 2, 0xF)}), -1},
      // Vertex inputs and pixel samplers are not passed between the programs.
      {"vertex inputs", Program(kVs3, {Dcl(5, 0, kInput, 1, 0x3), Dcl(5, 1, kInput, 1, 0xC)}), -1},
      {"samplers", Program(kPs3, {Dcl(0, 0, kSampler, 0, 0xF), Dcl(0, 0, kSampler, 0, 0xF)}), -1},
      {"model 2", Program(kPs2, {Dcl(5, 0, kInput, 1, 0x3), Dcl(5, 8, kInput, 1, 0x3)}), -1},
      {"empty", {}, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(sm3::SharedRegister(c.program), c.shared) << c.what;
}

// Swizzles as four selectors, lane x first.
uint32_t Swz(uint32_t x, uint32_t y, uint32_t z, uint32_t w) { return x | y << 2 | z << 4 | w << 6; }

TEST(Sm3Registers, ValuesSharingARegisterGetRegistersOfTheirOwn) {
  // Vertex: texture coordinates 0 and 1 in o1 (x y, z w) and 2 and 3 in o2 (x y z, w), each declared
  // with its own size from x. The later ones move to o3 and o4, their writes' components and sources'
  // lanes from x.
  const std::vector<uint32_t> vertexIn = Program(kVs3, {Dcl(0, 0, kInput, 0), Dcl(0, 0, kOutput, 0), Dcl(5, 0, kOutput, 1, 0x3),
      Dcl(5, 1, kOutput, 1, 0x3), Dcl(5, 2, kOutput, 2, 0x7), Dcl(5, 3, kOutput, 2, 0x1),
      {Op(kMov, 2), Dst(kOutput, 0), Src(kInput, 0),
       Op(kMov, 2), Dst(kOutput, 1, 0x3), Src(kInput, 0, Swz(0, 1, 0, 0)),
       Op(kMul, 3), Dst(kOutput, 1, 0xC), Src(kInput, 0, Swz(0, 0, 0, 1)), Src(kConst, 0, Swz(0, 0, 2, 3)),
       Op(kMov, 2), Dst(kOutput, 2, 0x7), Src(kInput, 0),
       Op(kMov, 2), Dst(kOutput, 2, 0x8), Src(kInput, 0, Swz(2, 2, 2, 2))}});
  const std::vector<uint32_t> vertexWant = Program(kVs3, {Dcl(0, 0, kInput, 0), Dcl(0, 0, kOutput, 0), Dcl(5, 0, kOutput, 1, 0x3),
      Dcl(5, 1, kOutput, 3, 0x3), Dcl(5, 2, kOutput, 2, 0x7), Dcl(5, 3, kOutput, 4, 0x1),
      {Op(kMov, 2), Dst(kOutput, 0), Src(kInput, 0),
       Op(kMov, 2), Dst(kOutput, 1, 0x3), Src(kInput, 0, Swz(0, 1, 0, 0)),
       Op(kMul, 3), Dst(kOutput, 3, 0x3), Src(kInput, 0, Swz(0, 1, 1, 1)), Src(kConst, 0, Swz(2, 3, 3, 3)),
       Op(kMov, 2), Dst(kOutput, 2, 0x7), Src(kInput, 0),
       Op(kMov, 2), Dst(kOutput, 4, 0x1), Src(kInput, 0, Swz(2, 2, 2, 2))}});
  // Pixel: texture coordinates 0 and 1 in v0, the colour in v1; coordinate 1 moves to v2 and its read
  // takes its selectors from x.
  const std::vector<uint32_t> pixelIn = Program(kPs3, {Dcl(5, 0, kInput, 0, 0x3), Dcl(5, 1, kInput, 0, 0x3), Dcl(10, 0, kInput, 1),
      {Op(kMov, 2), Dst(kTemp, 0, 0x3), Src(kInput, 0, Swz(2, 3, 0, 0)),
       Op(kMov, 2), Dst(kTemp, 0, 0xC), Src(kInput, 0, Swz(0, 0, 0, 1)),
       Op(kMad, 4), Dst(kOutput, 0), Src(kTemp, 0), Src(kInput, 1), Src(kTemp, 0)}});
  const std::vector<uint32_t> pixelWant = Program(kPs3, {Dcl(5, 0, kInput, 0, 0x3), Dcl(5, 1, kInput, 2, 0x3), Dcl(10, 0, kInput, 1),
      {Op(kMov, 2), Dst(kTemp, 0, 0x3), Src(kInput, 2, Swz(0, 1, 0, 0)),
       Op(kMov, 2), Dst(kTemp, 0, 0xC), Src(kInput, 0, Swz(0, 0, 0, 1)),
       Op(kMad, 4), Dst(kOutput, 0), Src(kTemp, 0), Src(kInput, 1), Src(kTemp, 0)}});
  const struct {
    const char *what;
    std::vector<uint32_t> in, want;
  } cases[] = {{"vertex outputs", vertexIn, vertexWant}, {"pixel inputs", pixelIn, pixelWant}};
  for (const auto &c : cases) {
    std::vector<uint8_t> code = Bytes(c.in);
    std::string why;
    EXPECT_TRUE(sm3::SeparateSharedRegisters(code, why)) << c.what << ": " << why;
    EXPECT_EQ(Tokens(code), c.want) << c.what;
    EXPECT_EQ(sm3::SharedRegister(Tokens(code)), -1) << c.what;
  }
}

TEST(Sm3Registers, SharedRegistersItCannotSeparateAreRefusedAndOthersKept) {
  const std::vector<uint32_t> shared = Join({Dcl(5, 0, kInput, 0, 0x3), Dcl(5, 1, kInput, 0, 0x3)});
  struct Case {
    const char *what;
    std::vector<uint32_t> program;
    bool ok;
  };
  const Case cases[] = {
      {"a read across two values", Program(kPs3, {shared, {Op(kMov, 2), Dst(kOutput, 0), Src(kInput, 0)}}), false},
      {"a write across two values",
       Program(kVs3, {Dcl(5, 0, kOutput, 1, 0x3), Dcl(5, 1, kOutput, 1, 0x3), {Op(kMov, 2), Dst(kOutput, 1), Src(kInput, 0)}}), false},
      {"a moved value written by a dot product",
       Program(kVs3, {Dcl(5, 0, kOutput, 1, 0x3), Dcl(5, 1, kOutput, 1, 0x3),
                      {Op(kDp4, 3), Dst(kOutput, 1, 0x4), Src(kInput, 0), Src(kInput, 1)}}), false},
      {"no register left",
       Program(kPs3, {shared, Dcl(5, 2, kInput, 1), Dcl(5, 3, kInput, 2), Dcl(5, 4, kInput, 3), Dcl(5, 5, kInput, 4),
                      Dcl(5, 6, kInput, 5), Dcl(5, 7, kInput, 6), Dcl(5, 8, kInput, 7), Dcl(5, 9, kInput, 8),
                      Dcl(10, 0, kInput, 9)}), false},
      {"nothing shared", Program(kPs3, {Dcl(5, 0, kInput, 0, 0x3), Dcl(5, 1, kInput, 1, 0x3), {Op(kMov, 2), Dst(kOutput, 0), Src(kInput, 0)}}), true},
      {"model 2", Program(kPs2, {shared, {Op(kMov, 2), Dst(kOutput, 0), Src(kInput, 0)}}), true},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> code = Bytes(c.program);
    std::string why;
    EXPECT_EQ(sm3::SeparateSharedRegisters(code, why), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(Tokens(code), c.program) << c.what;
    } else {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

constexpr const char *kSource =
    "float4 Packed(float2 a : TEXCOORD0, float2 b : TEXCOORD1) : COLOR { return float4(a, b) * SCALE; }\n"
    "struct Out { float4 p : POSITION; float2 a : TEXCOORD0; float2 b : TEXCOORD1; };\n"
    "Out PackedOut(float4 p : POSITION) { Out o; o.p = p; o.a = p.xy; o.b = p.zw * SCALE; return o; }\n"
    "float4 Whole(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return (a + b) * SCALE; }\n"
    "float4 Packed4(float4 p : SV_Position, float2 a : TEXCOORD0, float2 b : TEXCOORD1) : SV_Target { return float4(a, b); }\n"
    "float4x4 mModel[10] : register(c4);\n"
    "float4 Indexed(float4 p : POSITION, float i : BLENDINDICES0) : POSITION { return mul(mModel[i], p) * SCALE; }\n"
    "float4 big[200] : register(c44);\n"
    "float4 Far(float4 p : POSITION) : POSITION { return big[int(p.x)] + p; }\n";

// A skinning program whose bone markers are declared too close to the bones at c94 for the
// compiler's bone addressing.
constexpr const char *kSkinSource =
    "float4 SkinRows[24] : register(c80);\n"
    "float4 Skinned(float4 p : POSITION) : POSITION { return p * SkinRows[0] * SCALE; }\n";

struct ShadercRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;
};

// shaderc on the list in the folder, its output and error text together.
ShadercRun Shaderc(const testscratch::ScratchDir &dir, const std::string &list, int processes) {
  ShadercRun run;
  const char *binary = std::getenv("UQ_BINARY_DIR");
  if (binary == nullptr) {
    run.output = "UQ_BINARY_DIR is not set";
    return run;
  }
  filebytes::WriteBytes(dir.path() / "S.hlsl", kSource);
  filebytes::WriteBytes(dir.path() / "K.hlsl", kSkinSource);
  filebytes::WriteBytes(dir.path() / "t.packs", list);
  const std::string log = dir.narrow("log.txt");
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE out = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string command = "\"" + std::string(binary) + "/tools/shaderc.exe\" -o \"" + dir.narrow("out.cpp") + "\" -j " +
                        std::to_string(processes) + " \"" + dir.narrow("t.packs") + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info = {};
  const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info) != FALSE;
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!started) {
    run.output = "shaderc could not be started: " + command;
    return run;
  }
  if (WaitForSingleObject(info.hProcess, 300000) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 98);
  GetExitCodeProcess(info.hProcess, &run.exitCode);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  run.output = filebytes::ReadText(log);
  return run;
}

TEST(ShaderPack, RefusedModelThreeProgramsFailTheirList) {
  // Below the compiler's batch size the variants compile in its own process; 40 distinct variants
  // go to workers.
  const std::string small = "pack P table 2\nslot 0 ps_3_0 Whole S.hlsl SCALE=2\n";
  const std::string big = "pack P table 41\nslots 0 40 ps_3_0 Whole S.hlsl SCALE=VARIANT\n";
  struct Case {
    const char *what;
    std::string list;
    int processes;
    const char *message;  // null: the list compiles
  };
  const Case cases[] = {
      {"small, good", small, 1, nullptr},
      // Values the compiler packs into one register between the programs get registers of their own.
      {"small, pixel inputs", small + "slot 1 ps_3_0 Packed S.hlsl SCALE=2\n", 1, nullptr},
      {"small, vertex outputs", small + "slot 1 vs_3_0 PackedOut S.hlsl SCALE=2\n", 1, nullptr},
      {"big, good", big, 2, nullptr},
      {"big, pixel inputs", big + "slot 40 ps_3_0 Packed S.hlsl SCALE=3\n", 2, nullptr},
      // A refused program fails its list in the compiler's own process as in a worker.
      {"small, bone markers", small + "slot 1 vs_3_0 Skinned K.hlsl SCALE=2\n", 1, "bone addressing"},
      {"big, bone markers", big + "slot 40 vs_3_0 Skinned K.hlsl SCALE=2\n", 2, "bone addressing"},
      // A matrix array read by a vertex input goes through the address register; an array read by a
      // computed index becomes a choice over every element, whose literals run past the registers.
      {"small, an array read by an input", small + "slot 1 vs_3_0 Indexed S.hlsl SCALE=2\n", 1, nullptr},
      {"small, an array read by a computed index", small + "slot 1 vs_3_0 Far S.hlsl SCALE=2\n", 1, "past the 256 registers"},
      // Shader model 4 passes values by their names: packing is fine there.
      {"model 4", "pack P table 1\nslot 0 ps_4_0 Packed4 S.hlsl SCALE=2\n", 1, nullptr},
  };
  for (const Case &c : cases) {
    testscratch::ScratchDir dir("shaderpack");
    const ShadercRun run = Shaderc(dir, c.list, c.processes);
    if (c.message == nullptr) {
      EXPECT_EQ(run.exitCode, 0u) << c.what << ": " << run.output;
      EXPECT_TRUE(std::ifstream(dir.narrow("out.cpp")).good()) << c.what;
    } else {
      EXPECT_NE(run.exitCode, 0u) << c.what;
      EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
      EXPECT_NE(run.output.find("failed to compile"), std::string::npos) << c.what << ": " << run.output;
      EXPECT_FALSE(std::ifstream(dir.narrow("out.cpp")).good()) << c.what;
    }
  }
}

}  // namespace
