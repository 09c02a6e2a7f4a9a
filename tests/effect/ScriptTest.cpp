// Dynamic equations: a reference interpreter written here runs the same instruction lists; loading
// refuses malformed code; the resolve helpers and per-play results; evaluations on several threads.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "EffectTestSupport.h"
#include "PyScript.h"

using namespace Pyrelith;

namespace {

using Result = std::array<float, 4>;

using fxtest::RefRandom;

// Reference for opcode 32, a pure function of its input that draws nothing from the random stream.
// The input is cut to steps of 1/8192, goes through one generator step and is reduced to a whole
// number from 0 to 32766; it is not scaled to 0..1. An input of 0 gives 12345 and an input of 2
// gives 6000.
float RefSeeded(float s) {
  const int32_t t = int32_t((s * -1024.0f) * 8.0f);
  // Unsigned arithmetic makes the multiplication wrap by definition, and the mask keeps the low 31
  // bits.
  const uint32_t step = (uint32_t(-t) * 1103515245u + 12345u) & 0x7FFFFFFFu;
  return float(step % 32767u);
}

// Interprets the equation directly from its instruction lists, without the byte form that the
// script loads, so that the two results can be compared. The random object is taken by reference
// because the draws must continue from one instruction to the next.
Result ReferenceValue(const uqfx::Equation &e, const float dyn[4], float time, const float local[5], RefRandom &random) {
  // A map gives 0 for a register that was never written and takes room only for the registers that
  // are used, however large the register count is.
  std::map<int32_t, float> regs;
  auto value = [&](int32_t id) -> float {
    // Registers are tested first, so an id below the register count is a register even when it is
    // also one of the special ids below. An id that matches nothing reads as 0.
    if (id >= 0 && id < e.registerCount) return regs[id];
    if (id >= 4096 && id < 4100) return dyn[id - 4096];
    if (id == 4352) return time;
    if (id >= 4608 && id < 4613) return local[id - 4608];
    return 0;
  };
  for (const uqfx::Instruction &in : e.instructions) {
    // Leaves at once and drops registers already written: an equation that has set register 0 to 2
    // still returns four zeros.
    if (in.inputs.size() > 8) return {0, 0, 0, 0};
    auto input = [&](size_t k) { return k < in.inputs.size() ? value(in.inputs[k]) : 0.0f; };
    // The operation runs once per output. Arithmetic opcodes use inputs 0 and 1 for each output,
    // while sine, cosine and seeded random pair output k with input k. Inputs are read anew each
    // time, so an output that is also an input changes what later outputs see.
    for (size_t k = 0; k < in.outputs.size(); ++k) {
      float v = 0;
      switch (in.opcode) {
        case 0: {
          // The attribute holds the bit pattern of a float, so it is copied and not converted.
          // Without an attribute the constant is 0.
          if (!in.attributes.empty()) std::memcpy(&v, &in.attributes[0], 4);
          break;
        }
        case 1: v = input(0) + input(1); break;
        case 2: v = input(0) - input(1); break;
        case 3: v = input(0) * input(1); break;
        case 4: v = input(0) / input(1); break;
        case 5: v = std::fmod(input(0), input(1)); break;
        case 11: v = input(0); break;
        case 12: v = -input(0); break;
        case 21: v = std::sin(input(k)); break;
        case 22: v = std::cos(input(k)); break;
        // One draw per output, in output order; another number or order of draws would put the two
        // random streams out of step.
        case 31: v = random.Unit(); break;
        case 32: v = RefSeeded(input(k)); break;
        // The second input is compared with the first: inputs (a, b) give 1 when b >= a, equality
        // included, and 0 when either is not a number.
        case 50: v = input(1) >= input(0) ? 1.0f : 0.0f; break;
      }
      regs[in.outputs[k]] = v;
    }
  }
  // Outputs are looked up like inputs, so an equation can return a dynamic input, the time or a
  // local input without copying it to a register.
  return {value(e.outputs[0]), value(e.outputs[1]), value(e.outputs[2]), value(e.outputs[3])};
}

uqfx::Instruction Op(int32_t opcode, std::vector<int32_t> in, std::vector<int32_t> out, std::vector<uint32_t> attr = {}) {
  return {opcode, std::move(in), std::move(out), std::move(attr)};
}

// The scope defaults to 1, evaluated at each use; 0 marks an equation evaluated once per play,
// whose result is kept.
uqfx::Equation Program(int32_t registers, std::array<int32_t, 4> outputs, std::vector<uqfx::Instruction> ops, int32_t scope = 1) {
  uqfx::Equation e;
  e.scope = scope;
  e.registerCount = registers;
  for (int i = 0; i < 4; ++i) e.outputs[i] = outputs[size_t(i)];
  e.instructions = std::move(ops);
  return e;
}

// The byte buffer is gone when this returns, and the tests evaluate afterwards, so the script
// cannot rely on the pointer it was given.
bool Load(InternalScript &script, const uqfx::Equation &e) {
  const std::vector<uint8_t> code = uqfx::WriteEquation(e);
  return script.LoadCode(code.data(), int32_t(code.size()));
}

TEST(Equations, ProgramsMatchTheReferenceInterpreter) {
  const uint32_t two = uqfx::FloatBits(2.0f), half = uqfx::FloatBits(0.5f);
  const std::vector<uqfx::Equation> programs = {
      Program(1, {0, 4096, 4608, 0}, {Op(1, {4096, 4352}, {0})}),
      Program(4, {0, 1, 2, 3}, {Op(0, {}, {0, 1}, {two}), Op(3, {0, 4608}, {2}), Op(4, {2, 4609}, {3})}),
      Program(3, {0, 1, 2, 0}, {Op(21, {4608, 4609}, {0, 1}), Op(22, {4610}, {2})}),
      Program(2, {0, 1, 0, 1}, {Op(50, {4608, 4608}, {0}), Op(50, {4608, 4612}, {1})}),
      Program(3, {0, 1, 2, 4099}, {Op(5, {4608, 4609}, {0}), Op(12, {4611}, {1}), Op(11, {4352}, {2})}),
      Program(3, {0, 1, 2, 0}, {Op(31, {}, {0, 1}), Op(32, {4608, 4610}, {2})}),
      // Fewer inputs than read: missing ones are 0 (subtract with one input, sine with more outputs).
      Program(3, {0, 1, 2, 0}, {Op(2, {4608}, {0}), Op(21, {4609}, {1, 2})}),
      Program(2, {0, 1, 0, 0}, {Op(0, {}, {0}), Op(2, {4608, 4609}, {1}, {half, half})}),
      // More than 8 inputs ends the evaluation with zeros.
      Program(2, {0, 1, 0, 0}, {Op(0, {}, {0}, {two}), Op(1, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1})}),
      Program(1, {0, 0, 0, 0}, {Op(4, {4608, 4611}, {0})}),
  };
  // The values reach the edge cases of the programs: local input 3 is 0, then -0, then 3, so the
  // last program's division gives plus infinity, minus infinity and a finite number.
  const float locals[][5] = {{0.25f, -3, 2, 0, 5}, {7, 2.5f, -1, -0.0f, 7}, {-0.5f, 0.5f, 100, 3, -0.5f}};
  const float dyn[4] = {2, -1, 0.5f, 9};
  for (size_t p = 0; p < programs.size(); ++p) {
    InternalScript script;
    ASSERT_TRUE(Load(script, programs[p])) << p;
    for (const auto &local : locals) {
      const float time = 3.0f;
      RandObject random;
      // Both generators start again from the same seed for each set of locals, so a mismatch in
      // one run cannot shift the draws of the next.
      random.SetSeed(77);
      RefRandom ref{77};
      Result got;
      script.Evaluate(got.data(), dyn, &time, local, ScriptRandomCallback, ScriptSeededRandomCallback, &random);
      const Result expected = ReferenceValue(programs[p], dyn, time, local, ref);
      for (int j = 0; j < 4; ++j) {
        // A value that is not a number compares unequal even to itself, so it needs its own check.
        // All other results must be exactly equal, with no tolerance.
        if (std::isnan(expected[size_t(j)])) {
          EXPECT_TRUE(std::isnan(got[size_t(j)])) << p;
        } else {
          EXPECT_EQ(got[size_t(j)], expected[size_t(j)]) << "program " << p << " output " << j;
        }
      }
    }
  }
  // The documented case: (dynamic input 0 + time, dynamic input 0, local input 0, the sum).
  InternalScript add;
  ASSERT_TRUE(Load(add, programs[0]));
  const float time = 1.5f, local[5] = {42, 0, 0, 0, 0};
  Result r;
  // The random callbacks can be null here because this program has no random opcode.
  add.Evaluate(r.data(), dyn, &time, local, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, (Result{3.5f, 2, 42, 3.5f}));
}

TEST(Equations, MalformedCodeIsRefusedAndEvaluatesToZero) {
  const uqfx::Equation good = Program(2, {0, 1, 0, 0}, {Op(1, {4608, 4609}, {0}), Op(3, {0, 0}, {1})});
  InternalScript script;
  ASSERT_TRUE(Load(script, good));
  struct Case {
    const char *what;
    std::vector<uint8_t> code;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the good equation, so a refusal comes from that one
  // change.
  auto with = [&](const char *what, auto change) {
    uqfx::Equation e = good;
    change(e);
    cases.push_back({what, uqfx::WriteEquation(e)});
  };
  with("unknown opcode", [](uqfx::Equation &e) { e.instructions[1].opcode = 6; });
  with("output names a special input", [](uqfx::Equation &e) { e.instructions[0].outputs[0] = 4096; });
  // With two registers the valid ids are 0 and 1, so 2 is the first one past the end.
  with("output past the registers", [](uqfx::Equation &e) { e.instructions[0].outputs[0] = 2; });
  // The dynamic inputs are 4096 to 4099, so this is the first id after them.
  with("input id not defined", [](uqfx::Equation &e) { e.instructions[0].inputs[0] = 4100; });
  with("negative input id", [](uqfx::Equation &e) { e.instructions[0].inputs[0] = -1; });
  with("equation output not defined", [](uqfx::Equation &e) { e.outputs[2] = 4353; });
  with("negative register count", [](uqfx::Equation &e) { e.registerCount = -1; });
  // The change itself does nothing, since the attributes are already empty. The count is patched
  // in the bytes further down, where the case is found by this exact text, so both strings must
  // stay the same.
  with("a negative attribute count", [](uqfx::Equation &e) { e.instructions[1].attributes = {}; });
  // The header's operator count must agree with the code in both directions: 3 asks for an
  // instruction that is not there, and 1 leaves the second one unread.
  with("more operators than instructions", [](uqfx::Equation &e) { e.operatorCountOverride = 3; });
  with("fewer operators than instructions", [](uqfx::Equation &e) { e.operatorCountOverride = 1; });
  // The attribute count of the second instruction (after the first's 16 + 12 bytes) set to -1.
  for (Case &c : cases) {
    // 32 bytes of header, 28 for the first instruction (16 of opcode and counts, then two inputs
    // and one output of 4 bytes each), and 12 to reach the attribute count.
    if (std::string(c.what) == "a negative attribute count") std::memset(c.code.data() + 32 + 28 + 12, 0xFF, 4);
  }
  std::vector<uint8_t> shortByTwo = uqfx::WriteEquation(good);
  shortByTwo.push_back(0);
  shortByTwo.push_back(0);
  cases.push_back({"instructions end two bytes early", shortByTwo});
  std::vector<uint8_t> partHeader = uqfx::WriteEquation(good);
  // The header takes 32 bytes, so 20 cut it off in the middle.
  partHeader.resize(20);
  cases.push_back({"header only in part", partHeader});
  uqfx::Equation hugeCounts = good;
  hugeCounts.instructions[0].inputs.clear();
  std::vector<uint8_t> huge = uqfx::WriteEquation(hugeCounts);
  // Little-endian 0x7FFFFFFF, the largest positive count. Times 4 bytes per id it no longer fits
  // in 32 bits, so a size check done in 32-bit arithmetic could wrap and let it through.
  huge[32 + 4] = 0xFF, huge[32 + 5] = 0xFF, huge[32 + 6] = 0xFF, huge[32 + 7] = 0x7F;  // input count
  cases.push_back({"an input count past the code", huge});
  // Taken after the cases are built, so that their own buffers do not count; the comparison after
  // the loop then shows that refused loads leave nothing allocated.
  const long long before = fxtest::LiveAllocations();
  for (const Case &c : cases) {
    InternalScript bad;
    EXPECT_FALSE(bad.LoadCode(c.code.data(), int32_t(c.code.size()))) << c.what;
    EXPECT_FALSE(bad.IsValid()) << c.what;
    // Starts at 9 so that the zeros expected below must have been written by the evaluation.
    Result r{9, 9, 9, 9};
    const float local[5] = {1, 2, 3, 4, 5};
    bad.Evaluate(r.data(), nullptr, nullptr, local, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, (Result{0, 0, 0, 0})) << c.what;
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
  EXPECT_FALSE(script.LoadCode(nullptr, 10));
  // The pointer only has to be non-null; with a length of 0 there is nothing to read.
  EXPECT_FALSE(script.LoadCode(good.instructions.data(), 0));
}

// What loads besides well-formed code: any register count that is not negative (only the registers the
// code names take room, so a count of 2^31 - 1 naming register 2^31 - 2 evaluates), a negative operator
// count (no instructions) and negative input or output counts (no operands). Ids below the register
// count name registers, the special ids among them: with 30000 registers, 4608 is a register.
TEST(Equations, LargeRegisterCountsAndNegativeCountsLoad) {
  const float local[5] = {3, 4, 0, 0, 0};
  const float dyn[4] = {7, 0, 0, 0};
  Result r;
  for (const int32_t count : {30000, 0x7FFFFFFF}) {
    // For 30000 these are registers 29999 and 15000; for the largest count, 2147483646 and
    // 1073741823.
    const int32_t last = count - 1, other = count / 2;
    InternalScript script;
    ASSERT_TRUE(Load(script, Program(count, {last, other, 4608, 0},
                                     {Op(0, {}, {last}, {uqfx::FloatBits(7)}), Op(3, {last, last}, {other}),
                                      Op(11, {4609}, {4608})})))
        << count;
    script.Evaluate(r.data(), dyn, nullptr, local, nullptr, nullptr, nullptr);
    // 7 is the constant and 49 its square. The third output is 0 and not the 4 of local input 1,
    // because 4609 is here a register that nothing has written.
    EXPECT_EQ(r, (Result{7, 49, 0, 0})) << count;
  }
  std::vector<uint8_t> none = uqfx::WriteEquation(Program(0, {4096, 4608, 4609, 4096}, {}));
  std::memset(none.data() + 12, 0xFF, 4);  // the operator count
  InternalScript empty;
  ASSERT_TRUE(empty.LoadCode(none.data(), int32_t(none.size())));
  empty.Evaluate(r.data(), dyn, nullptr, local, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, (Result{7, 3, 4, 7}));
  // add with its input count -1 (no inputs: 0 + 0), then plus with its output count -1 (writes nothing).
  std::vector<uint8_t> code = uqfx::WriteEquation(Program(1, {0, 4608, 0, 0}, {Op(1, {}, {0}), Op(11, {4608}, {})}));
  std::memset(code.data() + 32 + 4, 0xFF, 4);
  // The first instruction takes 20 bytes (16 and one output id), and the output count lies 8 bytes
  // into the second. Neither patched list had any ids, so the remaining bytes still line up.
  std::memset(code.data() + 32 + 20 + 8, 0xFF, 4);
  InternalScript negative;
  ASSERT_TRUE(negative.LoadCode(code.data(), int32_t(code.size())));
  negative.Evaluate(r.data(), dyn, nullptr, local, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, (Result{0, 3, 0, 0}));
}

// Builds an effect with six equations, whose indices the tests pass as references, and a context
// that points at the fixture's own effect, globals and random object.
class Resolve : public testing::Test {
 protected:
  void SetUp() override {
    effect = CountedPtr<LoadedEffect>(new LoadedEffect(Setting::Create()));
    // 0: per play, x + 10 (reads local 0 = 0 in per-play runs); 1: per use, local 0 x 2 - 0.7 x ...;
    // 2: per use, invalid; 3: per use (x, y, z) x 2 with local 3 in w.
    const uint32_t ten = uqfx::FloatBits(10.0f), twoBits = uqfx::FloatBits(2.0f), k = uqfx::FloatBits(-4.7f);
    equations.push_back(Program(2, {1, 1, 1, 1}, {Op(0, {}, {0}, {ten}), Op(1, {0, 4352}, {1})}, 0));
    // Adds -4.7 to local input 0, so a value of 5 becomes about 0.3.
    equations.push_back(Program(2, {1, 1, 1, 1}, {Op(0, {}, {0}, {k}), Op(1, {4608, 0}, {1})}, 1));
    equations.push_back(Program(1, {0, 0, 0, 0}, {Op(77, {}, {0})}, 1));
    equations.push_back(Program(4, {1, 2, 3, 4611}, {Op(0, {}, {0}, {twoBits}), Op(3, {4608, 0}, {1}),
                                                     Op(3, {4609, 0}, {2}), Op(3, {4610, 0}, {3})}, 1));
    // 4: per use, 1e30; 5: per use, 0 / 0 (not a number).
    equations.push_back(Program(1, {0, 0, 0, 0}, {Op(0, {}, {0}, {uqfx::FloatBits(1e30f)})}, 1));
    equations.push_back(Program(1, {0, 0, 0, 0}, {Op(4, {4609, 4609}, {0})}, 1));
    effect->dynamicEquations.resize(equations.size());
    for (size_t i = 0; i < equations.size(); ++i) {
      const std::vector<uint8_t> code = uqfx::WriteEquation(equations[i]);
      // The result is not checked because equation 2, with its unknown opcode 77, is meant to fail
      // and stay in the list as an invalid entry.
      effect->dynamicEquations[i].LoadCode(code.data(), int32_t(code.size()));
    }
    global.time = 120;  // 2 seconds
    random.SetSeed(5);
    context = {effect.Get(), &global, 0.5f, &random};
  }

  CountedPtr<LoadedEffect> effect;
  std::vector<uqfx::Equation> equations;
  InstanceGlobal global;
  RandObject random;
  EquationContext context;
};

TEST_F(Resolve, PerPlayResultsAreKeptAndPerUseOnesEvaluatedWithTheValue) {
  // Has to run before the lookups: resolving a per-play equation reads the result stored here.
  EvaluatePerPlayEquations(*effect, global);
  EXPECT_EQ(global.equationResults[0][0], 12.0f);  // 10 + 2 seconds
  EXPECT_EQ(ResolveDynamicFloat(context, 0, 5.0f), 12.0f);  // the kept result, not 5
  EXPECT_EQ(ResolveDynamicFloat(context, 1, 5.0f), 5.0f - 4.7f);
  EXPECT_EQ(ResolveDynamicFloat(context, 2, 5.0f), 0.0f);  // an invalid per-use equation
  // A reference that names no equation, negative or past the end, returns the value unchanged,
  // unlike an invalid equation, which gives 0.
  EXPECT_EQ(ResolveDynamicFloat(context, -1, 5.0f), 5.0f);
  EXPECT_EQ(ResolveDynamicFloat(context, 99, 5.0f), 5.0f);
  int32_t pair[2] = {2, 7};
  const int32_t refs[2] = {1, -1};
  // Each end of the range has its own reference and is replaced in place; -1 leaves the second end
  // at 7.
  ResolveDynamicIntRange(context, refs, pair);
  EXPECT_EQ(pair[0], -2);  // 2 - 4.7 = -2.7, truncated toward zero
  EXPECT_EQ(pair[1], 7);
  // Results an int32 cannot hold saturate; one that is not a number gives 0 (counts and lives from a file).
  const int32_t wide[2] = {4, 5};
  ResolveDynamicIntRange(context, wide, pair);
  EXPECT_EQ(pair[0], INT32_MAX);
  EXPECT_EQ(pair[1], 0);
  const Vec3f v = ResolveDynamicVec3(context, 3, Vec3f(1, 2, 3, 9), Float3(10, 100, 1000), Float3(0.5f, 0.25f, 2));
  // The equation doubles each component and both scale vectors multiply it, which gives 10, 100
  // and 12000; w is not scaled.
  EXPECT_EQ(v.x, 1 * 0.5f * 2 * 10);
  EXPECT_EQ(v.y, 2 * 0.25f * 2 * 100);
  EXPECT_EQ(v.z, 3 * 2.0f * 2 * 1000);
  EXPECT_EQ(v.w, 9.0f);  // w is passed through as local input 3
  Float3 range[2] = {Float3(1, 1, 1), Float3(4, 5, 6)};
  const int32_t refs3[2] = {-1, 3};
  ResolveDynamicFloat3Range(context, refs3, range, Float3(1, 1, 1), Float3(1, 1, 1));
  EXPECT_EQ(range[0].x, 1.0f);
  EXPECT_EQ(range[1].z, 12.0f);
}

TEST_F(Resolve, PerPlayEquationsPastTheKeptSlotsWriteNothing) {
  CountedPtr<LoadedEffect> many(new LoadedEffect(Setting::Create()));
  many->dynamicEquations.resize(20);
  for (int i = 0; i < 20; ++i) {
    // Equation i returns the constant i + 1, so even the first slot differs from the zeros the
    // array is filled with.
    const std::vector<uint8_t> code = uqfx::WriteEquation(
        Program(1, {0, 0, 0, 0}, {Op(0, {}, {0}, {uqfx::FloatBits(float(i + 1))})}, 0));
    many->dynamicEquations[size_t(i)].LoadCode(code.data(), int32_t(code.size()));
  }
  InstanceGlobal g;
  // Marker pointers that this test only compares; they would show a write that runs past the kept
  // results into this member.
  g.renderedContainers.assign(3, reinterpret_cast<InstanceContainer *>(uintptr_t(0x1234)));
  std::memset(g.equationResults, 0, sizeof(g.equationResults));
  EvaluatePerPlayEquations(*many, g);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g.equationResults[i][0], float(i + 1));
  ASSERT_EQ(g.renderedContainers.size(), 3u);
  EXPECT_EQ(g.renderedContainers[2], reinterpret_cast<InstanceContainer *>(uintptr_t(0x1234)));
  EquationContext c{many.Get(), &g, 0, nullptr};
  EXPECT_EQ(ResolveDynamicFloat(c, 15, 99.0f), 16.0f);
  // Equation 17 is valid but has no slot, so it resolves to 0: neither its own constant 18 nor the
  // value 99 passed in.
  EXPECT_EQ(ResolveDynamicFloat(c, 17, 99.0f), 0.0f);
}

TEST(Equations, EvaluationsOnSeveralThreadsKeepTheirOwnRegisters) {
  // r0 = l0 x l0, r1 = r0 + l1, r2 = r1 x l0: every step reads registers written just before.
  const uqfx::Equation e = Program(3, {2, 1, 0, 0}, {Op(3, {4608, 4608}, {0}), Op(1, {0, 4609}, {1}), Op(3, {1, 4608}, {2})});
  // One script is shared by all the threads, so any register storage kept in it would be
  // overwritten by the others.
  InternalScript script;
  ASSERT_TRUE(Load(script, e));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const float a = float(t + 1), b = float(i % 7);
        const float local[5] = {a, b, 0, 0, 0};
        Result r;
        script.Evaluate(r.data(), nullptr, nullptr, local, nullptr, nullptr, nullptr);
        // Exact comparison works because all values are small whole numbers: a = 3 and b = 4 give
        // 9, 13 and 39, and the largest result is 88.
        if (r[0] != (a * a + b) * a || r[1] != a * a + b) ++mismatches;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Equations, ARegisterReadBeforeItIsWrittenReadsZeroInEveryEvaluation) {
  // r1 = r0 + l0, then r0 = l0: a value left in r0 by one evaluation (of another play, perhaps on
  // another thread) does not reach the next one.
  const uqfx::Equation e = Program(2, {1, 0, 0, 0}, {Op(1, {0, 4608}, {1}), Op(11, {4608}, {0})});
  InternalScript script;
  ASSERT_TRUE(Load(script, e));
  const float locals[][5] = {{1, 0, 0, 0, 0}, {5, 0, 0, 0, 0}, {-2, 0, 0, 0, 0}};
  for (const auto &local : locals) {
    Result r;
    script.Evaluate(r.data(), nullptr, nullptr, local, nullptr, nullptr, nullptr);
    // The order of the locals exposes a leftover value: with r0 still 1 from the first run, the
    // second would give 6 and not 5.
    EXPECT_EQ(r[0], local[0]);
    EXPECT_EQ(r[1], local[0]);
  }
}

}  // namespace
