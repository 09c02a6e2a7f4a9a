// The state shared by the instances of one played effect (InstanceGlobal: instance count, clock,
// random generator, dynamic inputs, triggers, target location, level of detail, per-play equation
// results, rendered-node table) and the library's one random generator, RandObject: one per
// InstanceGlobal and one per instance, so a fixed seed replays a played effect identically.
#pragma once

#include <vector>

#include "PyMath.h"
#include "PyReference.h"

namespace Pyrelith {

class InstanceContainer;

// ---- Random numbers -------------------------------------------------------------------------------------

class IRandObject {
 public:
  virtual ~IRandObject() = default;
  virtual int32_t NextRaw() = 0;
  virtual float RandomRange(float min, float max) = 0;
  virtual float RandomUnit() = 0;
};

class RandObject final : public IRandObject {
 public:
  // One generator step: seed x 1103515245 + 12345 modulo 2^32, bit 31 cleared.
  static int32_t Step(int32_t seed) { return int32_t((uint32_t(seed) * 1103515245u + 12345u) & 0x7FFFFFFFu); }

  void SetSeed(int32_t seed) { seed_ = seed; }
  int32_t GetSeed() const { return seed_; }
  int32_t NextRaw() override {
    seed_ = Step(seed_);
    return seed_ % 32767;
  }
  float RandomUnit() override { return float(NextRaw()) / 32766.0f; }
  float RandomRange(float min, float max) override {
    const float u = RandomUnit();
    return min + u * (max - min);
  }

 private:
  int32_t seed_ = 0;
};

// An index among n items (n >= 1): RandomUnit x n truncated, kept below n.
inline int32_t RandomIndex(IRandObject &random, int32_t n) {
  const int32_t i = int32_t(random.RandomUnit() * float(n));
  return i >= n ? n - 1 : i;
}

// The interpreter's callbacks: a unit number from the IRandObject given as user data, and a number
// derived from a seed alone (0 .. 32766, not divided).
float ScriptRandomCallback(void *userData);
float ScriptSeededRandomCallback(void *userData, float seed);

// ---- InstanceGlobal ----------------------------------------------------------------------------------------

// Per-play equation results kept per played effect.
constexpr int32_t PY_EQUATION_RESULT_SLOTS = 16;
constexpr int32_t PY_TRIGGER_COUNT = 4;

class InstanceGlobal {
 public:
  // Allocated through the aligned hooks (alignment 16), given back with the class size.
  static void *operator new(size_t size);
  static void operator delete(void *block);

  InstanceGlobal() = default;
  virtual ~InstanceGlobal() = default;

  void IncreaseInstanceCount() { ++instanceCount; }
  void DecreaseInstanceCount() { --instanceCount; }
  float GetTime() const { return time; }
  void ResetTime() { time = 0; }
  void SetNextDeltaFrame(float frames) { nextDeltaFrame = frames; }
  float GetNextDeltaFrame() const { return nextDeltaFrame; }
  float AdvanceTime();
  void AddTrigger(uint32_t index);
  int32_t GetTriggerCount(uint32_t index) const { return index < PY_TRIGGER_COUNT ? triggerCounts[index] : 0; }
  const Vec3f *GetTargetLocation() const { return &targetLocation; }
  void SetTargetLocation(const Float3 &location) { targetLocation = Vec3f::FromFloat3(location); }
  void SetRootContainer(InstanceContainer *container) { rootContainer = container; }

  int32_t instanceCount = 0;
  float time = 0;
  InstanceContainer *rootContainer = nullptr;
  Vec3f targetLocation;
  RandObject random;
  float dynamicInputs[4] = {};
  uint8_t triggerCounts[PY_TRIGGER_COUNT] = {};
  float nextDeltaFrame = 0;
  int32_t layer = 0;
  void *userData = nullptr;
  bool spawnDisabled = false;
  int32_t lodBit = 0;
  Matrix4f effectMatrix;
  Matrix4f inverseEffectMatrix;
  bool allColorSet = false;
  Rgba8 allColor{255, 255, 255, 255};
  float equationResults[PY_EQUATION_RESULT_SLOTS][4];
  std::vector<InstanceContainer *> renderedContainers;
};

}  // namespace Pyrelith
