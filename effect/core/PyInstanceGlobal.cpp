// InstanceGlobal's clock and triggers, its allocation through the hooks, and the random callbacks
// of the equation interpreter.

#include "PyInstanceGlobal.h"

namespace Pyrelith {

// ---- Constants ---------------------------------------------------------------------------------------

static constexpr uint8_t PY_TRIGGER_MAX = 255;

// ---- Public functions ----------------------------------------------------------------------------------

float ScriptRandomCallback(void *userData) { return static_cast<IRandObject *>(userData)->RandomUnit(); }

// The scaled seed is negated twice, in float by -8192 and back in the integer, so seed 0 steps
// from 0 and gives 12345. The second negation is unsigned because the smallest int32 has no
// positive counterpart.
float ScriptSeededRandomCallback(void *, float seed) {
  const int32_t t = SaturateToInt32((seed * -1024.0f) * 8.0f);
  return float(RandObject::Step(int32_t(0u - uint32_t(t))) % 32767);
}

void *InstanceGlobal::operator new(size_t size) {
  void *block = GetAlignedAllocateHook()(HookByteCount(size, 1), 16);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void InstanceGlobal::operator delete(void *block) {
  if (block != nullptr) GetAlignedDeallocateHook()(block, uint32_t(sizeof(InstanceGlobal)));
}

float InstanceGlobal::AdvanceTime() {
  time += nextDeltaFrame;
  // Triggers last for one clock step: those added since the previous call are cleared here.
  for (uint8_t &count : triggerCounts) count = 0;
  // Without a new SetNextDeltaFrame, a further call adds no time.
  nextDeltaFrame = 0;
  return time;
}

void InstanceGlobal::AddTrigger(uint32_t index) {
  if (index >= PY_TRIGGER_COUNT) return;
  // Stops at 255; wrapping to 0 would look like no trigger.
  if (triggerCounts[index] < PY_TRIGGER_MAX) ++triggerCounts[index];
}

}  // namespace Pyrelith
