// Dynamic equations: small register programs stored in the effect binary that compute four floats
// from a played effect's dynamic inputs, its time, random numbers and caller-supplied values. The code
// is checked and decoded once at load; each evaluation runs on a register file of its own, so plays
// of one effect updated on different threads never share registers.
#pragma once

#include <vector>

#include "PyInstanceGlobal.h"
#include "PyMath.h"

namespace Pyrelith {

class LoadedEffect;

// ---- Constants ----------------------------------------------------------------------------------------

enum EquationScope : int32_t { EQUATION_PER_PLAY = 0, EQUATION_PER_USE = 1 };

constexpr int32_t PY_OPERAND_DYNAMIC_INPUT = 4096;  // .. 4099
constexpr int32_t PY_OPERAND_TIME = 4352;
constexpr int32_t PY_OPERAND_LOCAL_INPUT = 4608;  // .. 4612
constexpr int32_t PY_EQUATION_LOCAL_INPUTS = 5;

using ScriptRandomFunction = float (*)(void *randomSource);
using ScriptSeededRandomFunction = float (*)(void *randomSource, float seed);

// ---- Records ----------------------------------------------------------------------------------------------

class InternalScript {
 public:
  virtual ~InternalScript() = default;

  bool LoadCode(const void *data, int32_t size);
  // result: four floats (all 0 for an invalid equation). Returns result.
  float *Evaluate(float *result, const float *dynamicInputs, const float *time, const float *localInputs,
                  ScriptRandomFunction randomCallback, ScriptSeededRandomFunction seededRandomCallback,
                  void *randomSource) const;

  int32_t GetEvaluationScope() const { return evaluationScope; }
  bool IsValid() const { return isValid; }

  int32_t evaluationScope = EQUATION_PER_USE;
  int32_t registerCount = 0;
  std::vector<uint8_t> code;
  int32_t codeVersion = 0;
  int32_t operatorCount = 0;
  int32_t outputRegisters[4] = {};
  bool isValid = false;

 private:
  struct Operation {
    int32_t opcode;
    int32_t inputCount;
    int32_t outputCount;
    int32_t firstInput;   // into operands_: inputCount value slots
    int32_t firstOutput;  // into operands_: outputCount register indices
    float constant;       // attribute 0 of a constant, 0 without one
  };
  // Operand ids become slots of one value file: the registers the code names (in ascending id),
  // then the 4 dynamic inputs, the time and the 5 local inputs.
  int32_t SlotOf(int32_t operandId, const std::vector<int32_t> &registersUsed) const;

  std::vector<Operation> operations_;
  std::vector<int32_t> operands_;
  int32_t outputSlots_[4] = {};
  int32_t slotCount_ = 0;  // register slots of the value file
};

// ---- Resolving parameter values ----------------------------------------------------------------------------

// What a parameter user hands to the resolve helpers: the effect with its equations, the played
// effect's shared state, the parent instance's living time in seconds (0 without a parent) and the
// random source of per-use evaluations.
struct EquationContext {
  const LoadedEffect *effect = nullptr;
  const InstanceGlobal *global = nullptr;
  float parentTime = 0;
  IRandObject *randomSource = nullptr;
};

// Each leaves the value unchanged for an index below 0 or past the effect's equations.
float ResolveDynamicFloat(const EquationContext &context, int32_t index, float value);
Float3 ResolveDynamicFloat3(const EquationContext &context, int32_t index, const Float3 &value);
Vec3f ResolveDynamicVec3(const EquationContext &context, int32_t index, const Vec3f &value, const Float3 &factor,
                         const Float3 &inverseFactor);
// pair[0], pair[1] each with their own index.
void ResolveDynamicFloatRange(const EquationContext &context, const int32_t index[2], float pair[2]);
void ResolveDynamicIntRange(const EquationContext &context, const int32_t index[2], int32_t pair[2]);
void ResolveDynamicFloat3Range(const EquationContext &context, const int32_t index[2], Float3 pair[2],
                               const Float3 &factor, const Float3 &inverseFactor);

// The per-play step: evaluates every per-play equation of the effect into global.equationResults
// (those past the kept slots are not evaluated).
void EvaluatePerPlayEquations(const LoadedEffect &effect, InstanceGlobal &global);

}  // namespace Pyrelith
