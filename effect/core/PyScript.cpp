// Dynamic equations: loading and checking the code block, decoding it into operations over one value
// file, evaluation, and the helpers that resolve a parameter value through an equation.

#include "PyScript.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PyBinaryReader.h"
#include "PyEffect.h"

namespace Pyrelith {

// ---- Constants ---------------------------------------------------------------------------------------

static constexpr int32_t PY_SCRIPT_HEADER_BYTES = 32;
// Inputs an evaluated instruction may have; more ends the evaluation with a zero result.
static constexpr int32_t PY_SCRIPT_MAX_INPUTS = 8;
// The value file after the registers: 4 dynamic inputs, the time, 5 local inputs.
static constexpr int32_t PY_SCRIPT_SPECIAL_SLOTS = 10;

// These numbers are compared directly with the words stored in the code block, so renumbering one
// changes what existing scripts compute. A new opcode needs an entry in Script_IsKnownOpcode, or
// LoadCode refuses the script, and a case in Evaluate, or it yields 0.
enum PY_OPCODE : int32_t {
  PY_OP_CONSTANT = 0,
  PY_OP_ADD = 1,
  PY_OP_SUBTRACT = 2,
  PY_OP_MULTIPLY = 3,
  PY_OP_DIVIDE = 4,
  PY_OP_REMAINDER = 5,
  PY_OP_PLUS = 11,
  PY_OP_MINUS = 12,
  PY_OP_SINE = 21,
  PY_OP_COSINE = 22,
  PY_OP_RANDOM = 31,
  PY_OP_SEEDED_RANDOM = 32,
  PY_OP_STEP = 50,
};

// ---- Internal functions --------------------------------------------------------------------------------

static bool Script_IsKnownOpcode(int32_t op) {
  switch (op) {
    case PY_OP_CONSTANT: case PY_OP_ADD: case PY_OP_SUBTRACT: case PY_OP_MULTIPLY: case PY_OP_DIVIDE:
    case PY_OP_REMAINDER: case PY_OP_PLUS: case PY_OP_MINUS: case PY_OP_SINE: case PY_OP_COSINE:
    case PY_OP_RANDOM: case PY_OP_SEEDED_RANDOM: case PY_OP_STEP:
      return true;
    default:
      return false;
  }
}

static bool Script_IsSpecialId(int32_t id) {
  // These ids can be read but never written: LoadCode accepts them as instruction inputs and as
  // the script's final outputs, while an instruction's own outputs must be registers.
  return (id >= PY_OPERAND_DYNAMIC_INPUT && id < PY_OPERAND_DYNAMIC_INPUT + 4) || id == PY_OPERAND_TIME ||
         (id >= PY_OPERAND_LOCAL_INPUT && id < PY_OPERAND_LOCAL_INPUT + PY_EQUATION_LOCAL_INPUTS);
}

// Inverts only the sign bit, so 0 becomes -0 and a NaN keeps its payload, which subtracting from 0
// would not give. The copies through memcpy avoid reading a float through an integer pointer.
static float Script_FlipSign(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  bits ^= 0x80000000u;
  std::memcpy(&v, &bits, 4);
  return v;
}

// The value file of one evaluation, per thread so that evaluations never share registers.
static float *Script_ValueFile(size_t count) {
  // The file only grows and keeps the values of earlier evaluations, so Evaluate has to fill every
  // slot it may read. The pointer holds until the next call on the same thread, which may move the
  // storage.
  thread_local std::vector<float> file;
  if (file.size() < count) file.resize(count);
  return file.data();
}

// The result of an equation for a value: the kept per-play result, or for a per-use equation a fresh
// evaluation with the given local inputs. False when the index names no equation.
static bool Script_Resolve(const EquationContext &context, int32_t index, const float *localInputs, float *result) {
  // On false the result is left unwritten, and the resolve helpers then keep the caller's own
  // value.
  if (index < 0 || context.effect == nullptr || context.global == nullptr) return false;
  const std::vector<InternalScript> &equations = context.effect->dynamicEquations;
  if (size_t(index) >= equations.size()) return false;
  const InternalScript &equation = equations[size_t(index)];
  if (equation.GetEvaluationScope() == EQUATION_PER_USE) {
    // Must stay the same conversion as in EvaluatePerPlayEquations, so that equations of both
    // scopes see one time scale: a GetTime of 120 reads as 2.
    const float time = context.global->GetTime() / 60.0f;
    equation.Evaluate(result, context.global->dynamicInputs, &time, localInputs, ScriptRandomCallback,
                      ScriptSeededRandomCallback, context.randomSource);
  } else if (index < PY_EQUATION_RESULT_SLOTS) {
    // The local inputs play no part here: the result was computed by EvaluatePerPlayEquations with
    // all locals zero, so every parameter naming this equation gets the same four numbers.
    std::memcpy(result, context.global->equationResults[index], sizeof(float) * 4);
  } else {
    // Per-play results past the kept slots are not kept: they read as zero.
    std::memset(result, 0, sizeof(float) * 4);
  }
  // True means that the index names an equation, not that its code loaded. A per-use equation
  // whose code was refused delivers four zeros, and these replace the caller's value.
  return true;
}

// ---- InternalScript -----------------------------------------------------------------------------------------

int32_t InternalScript::SlotOf(int32_t id, const std::vector<int32_t> &registersUsed) const {
  // A register's slot is its position in the sorted list, which must contain it. With registers 2,
  // 5 and 9 in use, id 5 gets slot 1, the time gets 3 + 4 = 7 and the third local input 3 + 5 + 2
  // = 10.
  if (id >= 0 && id < registerCount) {
    return int32_t(std::lower_bound(registersUsed.begin(), registersUsed.end(), id) - registersUsed.begin());
  }
  const int32_t specials = int32_t(registersUsed.size());
  if (id >= PY_OPERAND_DYNAMIC_INPUT && id < PY_OPERAND_DYNAMIC_INPUT + 4) return specials + (id - PY_OPERAND_DYNAMIC_INPUT);
  if (id == PY_OPERAND_TIME) return specials + 4;
  // Whatever is left is taken for a local input without a test, so ids must have passed the check
  // in LoadCode before they come here.
  return specials + 5 + (id - PY_OPERAND_LOCAL_INPUT);
}

// Works in two passes: the first decodes the instructions and collects their operand ids, the
// second turns the ids into slots once the set of used registers is complete.
bool InternalScript::LoadCode(const void *data, int32_t size) {
  // Stays false until the last step, so every early return leaves a script that evaluates to
  // zeros, even if some operations were already decoded.
  isValid = false;
  operations_.clear();
  operands_.clear();
  slotCount_ = 0;
  if (data == nullptr || size <= 0) return false;
  EffectBinaryReader header(data, size);
  codeVersion = header.ReadInt32();
  evaluationScope = header.ReadInt32();
  const int32_t registers = header.ReadInt32();
  operatorCount = header.ReadInt32();
  for (int32_t &id : outputRegisters) id = header.ReadInt32();
  // Eight words have been read by now, exactly the 32 header bytes. A shorter block has to stop
  // here, because the copy of the code below starts at byte 32 and would otherwise run from behind
  // the end.
  if (header.Failed() || registers < 0) return false;
  registerCount = registers;
  auto valid = [&](int32_t id) { return id >= 0 && (id < registerCount || Script_IsSpecialId(id)); };
  for (int32_t id : outputRegisters) {
    if (!valid(id)) return false;
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  code.assign(bytes + PY_SCRIPT_HEADER_BYTES, bytes + size);
  EffectBinaryReader stream(code.data(), int64_t(code.size()));
  // The operand ids as stored; they become value-file slots once every register named is known.
  std::vector<int32_t> ids;
  // An operator count of zero or less decodes nothing, and the script can then load only if no
  // bytes follow the header.
  for (int32_t i = 0; i < operatorCount; ++i) {
    Operation op{};
    op.opcode = stream.ReadInt32();
    const int32_t inputs = stream.ReadInt32();
    const int32_t outputs = stream.ReadInt32();
    const int32_t attributes = stream.ReadInt32();
    // A negative input or output count names no operand; a negative attribute count would move the
    // reader back over words it has read.
    if (stream.Failed() || !Script_IsKnownOpcode(op.opcode) || attributes < 0) return false;
    op.inputCount = inputs > 0 ? inputs : 0;
    op.outputCount = outputs > 0 ? outputs : 0;
    // Each id is 4 bytes of the stream: counts that cannot fit fail before anything is reserved.
    if (!stream.Fits((int64_t(op.inputCount) + op.outputCount + attributes) * 4)) return false;
    // Positions in ids remain good for operands_, which is filled one for one in the same order.
    // If the first instruction has two inputs and one output, its outputs start at 2 and the next
    // instruction's inputs at 3.
    op.firstInput = int32_t(ids.size());
    for (int32_t k = 0; k < op.inputCount; ++k) {
      const int32_t id = stream.ReadInt32();
      if (!valid(id)) return false;
      ids.push_back(id);
    }
    op.firstOutput = int32_t(ids.size());
    for (int32_t k = 0; k < op.outputCount; ++k) {
      const int32_t id = stream.ReadInt32();
      // Inputs may name special ids but outputs may not: a write there would change the time or an
      // input for the instructions that follow.
      if (id < 0 || id >= registerCount) return false;
      ids.push_back(id);
    }
    // Only the first attribute is used; the rest are stepped over to reach the next instruction.
    // With three attributes, one is read and 8 bytes are skipped.
    if (attributes > 0) op.constant = stream.ReadFloat();
    stream.Skip(int64_t(attributes > 0 ? attributes - 1 : 0) * 4);
    operations_.push_back(op);
  }
  // The instructions must use up the code exactly; leftover bytes refuse the script just as
  // missing ones do.
  if (stream.Failed() || stream.Remaining() != 0) {
    operations_.clear();
    return false;
  }
  // Only the registers the code names get a slot: the count in the header may be far larger than
  // the code could ever use, and registers never named are never read.
  std::vector<int32_t> registersUsed;
  for (int32_t id : ids) {
    if (id < registerCount) registersUsed.push_back(id);
  }
  for (int32_t id : outputRegisters) {
    if (id < registerCount) registersUsed.push_back(id);
  }
  // SlotOf searches by bisection and takes the position as the slot, so the list must be sorted
  // and free of duplicates. A header announcing 1000 registers whose code names 7, 3 and 7 ends
  // with two slots: 3 in slot 0 and 7 in slot 1.
  std::sort(registersUsed.begin(), registersUsed.end());
  registersUsed.erase(std::unique(registersUsed.begin(), registersUsed.end()), registersUsed.end());
  slotCount_ = int32_t(registersUsed.size());
  operands_.reserve(ids.size());
  for (int32_t id : ids) operands_.push_back(SlotOf(id, registersUsed));
  for (int j = 0; j < 4; ++j) outputSlots_[j] = SlotOf(outputRegisters[j], registersUsed);
  isValid = true;
  return true;
}

float *InternalScript::Evaluate(float *result, const float *dynamicInputs, const float *time,
                                const float *localInputs, ScriptRandomFunction randomCallback,
                                ScriptSeededRandomFunction seededRandomCallback, void *randomSource) const {
  // Cleared first because the early exits below return this array as it is; it must have room for
  // four floats.
  for (int j = 0; j < 4; ++j) result[j] = 0;
  if (!isValid) return result;
  float *v = Script_ValueFile(size_t(slotCount_) + PY_SCRIPT_SPECIAL_SLOTS);
  // A register read before any instruction writes it must give 0, not what another equation left
  // in this thread's file.
  std::memset(v, 0, sizeof(float) * size_t(slotCount_));
  float *special = v + slotCount_;
  for (int j = 0; j < 4; ++j) special[j] = dynamicInputs != nullptr ? dynamicInputs[j] : 0.0f;
  special[4] = time != nullptr ? *time : 0.0f;
  for (int j = 0; j < PY_EQUATION_LOCAL_INPUTS; ++j) special[5 + j] = localInputs != nullptr ? localInputs[j] : 0.0f;
  for (const Operation &op : operations_) {
    if (op.inputCount > PY_SCRIPT_MAX_INPUTS) return result;
    float in[PY_SCRIPT_MAX_INPUTS] = {};  // inputs an instruction lacks read as 0
    // All inputs are copied out before an output is written, so an instruction may use one
    // register as both input and output.
    for (int32_t k = 0; k < op.inputCount; ++k) in[k] = v[operands_[size_t(op.firstInput + k)]];
    // Each output is computed by itself: sine, cosine and seeded random pair output k with input
    // k, and the random callback is called again for each output.
    for (int32_t k = 0; k < op.outputCount; ++k) {
      const float ink = k < PY_SCRIPT_MAX_INPUTS ? in[k] : 0.0f;
      float value = 0;
      switch (op.opcode) {
        case PY_OP_CONSTANT: value = op.constant; break;
        case PY_OP_ADD: value = in[0] + in[1]; break;
        case PY_OP_SUBTRACT: value = in[0] - in[1]; break;
        case PY_OP_MULTIPLY: value = in[0] * in[1]; break;
        case PY_OP_DIVIDE: value = in[0] / in[1]; break;
        case PY_OP_REMAINDER: value = std::fmod(in[0], in[1]); break;
        case PY_OP_PLUS: value = in[0]; break;
        case PY_OP_MINUS: value = Script_FlipSign(in[0]); break;
        case PY_OP_SINE: value = std::sin(ink); break;
        case PY_OP_COSINE: value = std::cos(ink); break;
        case PY_OP_RANDOM: value = randomCallback != nullptr ? randomCallback(randomSource) : 0.0f; break;
        case PY_OP_SEEDED_RANDOM:
          value = seededRandomCallback != nullptr ? seededRandomCallback(randomSource, ink) : 0.0f;
          break;
        // The first input is the threshold and the second the tested value: with threshold 0.5, a
        // value of 0.5 gives 1 and 0.4 gives 0. A NaN on either side gives 0.
        case PY_OP_STEP: value = in[1] >= in[0] ? 1.0f : 0.0f; break;
        default: break;
      }
      v[operands_[size_t(op.firstOutput + k)]] = value;
    }
  }
  // Output slots may also lie in the special part, so a script can hand an input or the time
  // straight through without an instruction.
  for (int j = 0; j < 4; ++j) result[j] = v[outputSlots_[j]];
  return result;
}

// ---- Resolve helpers -----------------------------------------------------------------------------------------

float ResolveDynamicFloat(const EquationContext &context, int32_t index, float value) {
  // The parameter's own value is the first local input, so an equation can modify it instead of
  // replacing it; the parent's time is the last one.
  const float locals[PY_EQUATION_LOCAL_INPUTS] = {value, 0, 0, 0, context.parentTime};
  float result[4];
  return Script_Resolve(context, index, locals, result) ? result[0] : value;
}

Float3 ResolveDynamicFloat3(const EquationContext &context, int32_t index, const Float3 &value) {
  const float locals[PY_EQUATION_LOCAL_INPUTS] = {value.x, value.y, value.z, 0, context.parentTime};
  float result[4];
  return Script_Resolve(context, index, locals, result) ? Float3(result[0], result[1], result[2]) : value;
}

Vec3f ResolveDynamicVec3(const EquationContext &context, int32_t index, const Vec3f &value, const Float3 &factor,
                         const Float3 &inverseFactor) {
  // The equation works in scaled units and its result is scaled back. With factor 2 and inverse
  // 0.5, a value of 6 is seen as 3, and a result of 4 comes back as 8. The fourth component passes
  // unscaled both ways.
  const Vec3f scaled(value.x * inverseFactor.x, value.y * inverseFactor.y, value.z * inverseFactor.z, value.w);
  const float locals[PY_EQUATION_LOCAL_INPUTS] = {scaled.x, scaled.y, scaled.z, scaled.w, context.parentTime};
  float result[4];
  // Returns the original rather than the scaled copy, so a value without an equation takes no
  // rounding from the two multiplications.
  if (!Script_Resolve(context, index, locals, result)) return value;
  return Vec3f(result[0] * factor.x, result[1] * factor.y, result[2] * factor.z, result[3]);
}

void ResolveDynamicFloatRange(const EquationContext &context, const int32_t index[2], float pair[2]) {
  // Each end has its own index, so one end may follow an equation while the other keeps its stored
  // value.
  for (int i = 0; i < 2; ++i) pair[i] = ResolveDynamicFloat(context, index[i], pair[i]);
}

void ResolveDynamicIntRange(const EquationContext &context, const int32_t index[2], int32_t pair[2]) {
  for (int i = 0; i < 2; ++i) {
    const float locals[PY_EQUATION_LOCAL_INPUTS] = {float(pair[i]), 0, 0, 0, context.parentTime};
    float result[4];
    // Written back only when an equation answered, because the trip through float is inexact for
    // large integers: 16777217 would return as 16777216.
    if (Script_Resolve(context, index[i], locals, result)) pair[i] = SaturateToInt32(result[0]);
  }
}

void ResolveDynamicFloat3Range(const EquationContext &context, const int32_t index[2], Float3 pair[2],
                               const Float3 &factor, const Float3 &inverseFactor) {
  for (int i = 0; i < 2; ++i) {
    if (index[i] < 0) continue;
    const Float3 in(pair[i].x * inverseFactor.x, pair[i].y * inverseFactor.y, pair[i].z * inverseFactor.z);
    const float locals[PY_EQUATION_LOCAL_INPUTS] = {in.x, in.y, in.z, 0, context.parentTime};
    float result[4];
    if (!Script_Resolve(context, index[i], locals, result)) continue;
    pair[i] = Float3(result[0] * factor.x, result[1] * factor.y, result[2] * factor.z);
  }
}

// Fills the kept results that Script_Resolve copies, so it must run before parameters are
// resolved; until then they see the results of the previous run.
void EvaluatePerPlayEquations(const LoadedEffect &effect, InstanceGlobal &global) {
  const float time = global.GetTime() / 60.0f;
  const float locals[PY_EQUATION_LOCAL_INPUTS] = {};
  const size_t count = effect.dynamicEquations.size();
  for (size_t i = 0; i < count && i < size_t(PY_EQUATION_RESULT_SLOTS); ++i) {
    const InternalScript &equation = effect.dynamicEquations[i];
    // The slot keeps the equation's own index, so slots of per-use equations stay unwritten;
    // Script_Resolve evaluates those afresh and does not read them.
    if (equation.GetEvaluationScope() != EQUATION_PER_PLAY) continue;
    // Random numbers come from the play's own generator here, while per-use evaluations draw from
    // the context's random source.
    equation.Evaluate(global.equationResults[i], global.dynamicInputs, &time, locals, ScriptRandomCallback,
                      ScriptSeededRandomCallback, &global.random);
  }
}

}  // namespace Pyrelith
