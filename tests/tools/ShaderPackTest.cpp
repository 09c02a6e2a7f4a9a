// Model 3 programs that give two values one register between the vertex and the pixel program (the
// compiler packs two two-component values that way; Direct3D 9 under Wine passes the second as zero):
// found in code assembled here by hand, and refused by the shader pack compiler run on lists written
// here, with the register named, both in a small list compiled in the compiler's own process and in a
// big one shared out to workers; the same lists without such a program write their pack. A skinning
// program whose bone addressing is refused fails its list the same way in both.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../tools/shaderc/Sm3Registers.h"
#include "ScratchDir.h"

namespace {

// Model 3 tokens written by hand: an instruction token, registers with components or a swizzle.
constexpr uint32_t kTemp = 0, kInput = 1, kOutput = 6, kSampler = 10;
constexpr uint32_t kMov = 0x01, kDcl = 0x1F;
constexpr uint32_t kVs3 = 0xFFFE0300, kPs3 = 0xFFFF0300, kPs2 = 0xFFFF0200, kEnd = 0x0000FFFF;
uint32_t Op(uint32_t opcode, uint32_t length) { return opcode | length << 24; }
uint32_t Register(uint32_t type, uint32_t number) { return 0x80000000u | number | (type & 7) << 28 | (type & 0x18) << 8; }
uint32_t Dst(uint32_t type, uint32_t number, uint32_t mask = 0xF) { return Register(type, number) | mask << 16; }
uint32_t Src(uint32_t type, uint32_t number, uint32_t swizzle = 0xE4) { return Register(type, number) | swizzle << 16; }

// A declaration: usage (5 texture coordinate, 10 colour) and index, then the register with its components.
std::vector<uint32_t> Dcl(uint32_t usage, uint32_t index, uint32_t type, uint32_t number, uint32_t mask) {
  return {Op(kDcl, 2), 0x80000000u | usage | index << 16, Dst(type, number, mask)};
}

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

constexpr const char *kSource =
    "float4 Packed(float2 a : TEXCOORD0, float2 b : TEXCOORD1) : COLOR { return float4(a, b) * SCALE; }\n"
    "struct Out { float4 p : POSITION; float2 a : TEXCOORD0; float2 b : TEXCOORD1; };\n"
    "Out PackedOut(float4 p : POSITION) { Out o; o.p = p; o.a = p.xy; o.b = p.zw * SCALE; return o; }\n"
    "float4 Whole(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR { return (a + b) * SCALE; }\n"
    "float4 Packed4(float4 p : SV_Position, float2 a : TEXCOORD0, float2 b : TEXCOORD1) : SV_Target { return float4(a, b); }\n";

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
  std::ofstream(dir.narrow("S.hlsl"), std::ios::binary) << kSource;
  std::ofstream(dir.narrow("K.hlsl"), std::ios::binary) << kSkinSource;
  std::ofstream(dir.narrow("t.packs"), std::ios::binary) << list;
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
  std::ifstream in(log, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(in), {});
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
      {"small, pixel inputs", small + "slot 1 ps_3_0 Packed S.hlsl SCALE=2\n", 1, "one input register v0"},
      {"small, vertex outputs", small + "slot 1 vs_3_0 PackedOut S.hlsl SCALE=2\n", 1, "one output register o1"},
      {"big, good", big, 2, nullptr},
      {"big, pixel inputs", big + "slot 40 ps_3_0 Packed S.hlsl SCALE=3\n", 2, "one input register v0"},
      // A refused program fails its list in the compiler's own process as in a worker.
      {"small, bone markers", small + "slot 1 vs_3_0 Skinned K.hlsl SCALE=2\n", 1, "bone addressing"},
      {"big, bone markers", big + "slot 40 vs_3_0 Skinned K.hlsl SCALE=2\n", 2, "bone addressing"},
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
