// The random generator against its documented step, the seeded callback, and InstanceGlobal's clock,
// triggers and allocation.

#include <gtest/gtest.h>

#include <cmath>

#include "EffectTestSupport.h"
#include "PyInstanceGlobal.h"

using namespace Pyrelith;

namespace {

uint32_t Step(uint32_t seed) { return uint32_t((uint64_t(seed) * 1103515245u + 12345u) % 4294967296u) & 0x7FFFFFFFu; }

TEST(Random, FollowsTheLinearCongruentialStep) {
  RandObject r;
  EXPECT_EQ(r.NextRaw(), 12345);
  r.SetSeed(0);
  EXPECT_EQ(r.RandomUnit(), 12345.0f / 32766.0f);
  r.SetSeed(1);
  EXPECT_EQ(r.NextRaw(), int32_t(1103527590u % 32767u));
  uint32_t seed = 424242;
  r.SetSeed(int32_t(seed));
  for (int i = 0; i < 1000; ++i) {
    seed = Step(seed);
    EXPECT_EQ(r.NextRaw(), int32_t(seed % 32767u));
  }
  // Seeds whose step lands on a multiple of 32767 and on 32766 modulo 32767 give 0.0 and 1.0 exactly.
  int32_t zeroSeed = -1, oneSeed = -1;
  for (uint32_t s = 0; s < 2000000 && (zeroSeed < 0 || oneSeed < 0); ++s) {
    const uint32_t m = Step(s) % 32767u;
    if (m == 0 && zeroSeed < 0) zeroSeed = int32_t(s);
    if (m == 32766 && oneSeed < 0) oneSeed = int32_t(s);
  }
  ASSERT_GE(zeroSeed, 0);
  ASSERT_GE(oneSeed, 0);
  r.SetSeed(zeroSeed);
  EXPECT_EQ(r.RandomUnit(), 0.0f);
  r.SetSeed(oneSeed);
  EXPECT_EQ(r.RandomUnit(), 1.0f);
  r.SetSeed(9);
  EXPECT_EQ(r.RandomRange(5, 5), 5.0f);
  EXPECT_EQ(r.GetSeed(), int32_t(Step(9)));
  r.SetSeed(9);
  const float u = float(Step(9) % 32767u) / 32766.0f;
  EXPECT_EQ(r.RandomRange(8, 2), 8 + u * (2 - 8.0f));  // min above max still works
  r.SetSeed(0);
  EXPECT_EQ(ScriptSeededRandomCallback(&r, 0), 12345.0f);
  EXPECT_EQ(r.GetSeed(), 0);
  EXPECT_EQ(ScriptSeededRandomCallback(nullptr, 0.5f), float(Step(uint32_t(4096)) % 32767u));
  // Seeds whose t = trunc((s x -1024) x 8) leaves int32 (an equation's input from the file) saturate:
  // t = -2^31, whose negation wraps to 2^31; a seed that is not a number gives t = 0.
  const float saturated = float(Step(0x80000000u) % 32767u);
  EXPECT_EQ(saturated, 12345.0f);
  EXPECT_EQ(ScriptSeededRandomCallback(nullptr, 1e30f), saturated);
  EXPECT_EQ(ScriptSeededRandomCallback(nullptr, -1e30f), float(Step(uint32_t(0) - 0x7FFFFFFFu) % 32767u));
  EXPECT_EQ(ScriptSeededRandomCallback(nullptr, std::nanf("")), 12345.0f);
}

TEST(InstanceGlobal, ClockTriggersAndItsHookedAllocation) {
  const long long calls = fxtest::Hooks().alignedCalls;
  InstanceGlobal *g = new InstanceGlobal();
  EXPECT_EQ(fxtest::Hooks().alignedCalls, calls + 1);
  EXPECT_EQ(fxtest::Hooks().alignedSize, uint32_t(sizeof(InstanceGlobal)));
  EXPECT_EQ(fxtest::Hooks().alignedAlignment, 16u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g) % 16, 0u);
  g->AddTrigger(4);
  for (int i = 0; i < 300; ++i) g->AddTrigger(0);
  EXPECT_EQ(g->GetTriggerCount(0), 255);
  EXPECT_EQ(g->GetTriggerCount(7), 0);
  g->AddTrigger(3);
  g->time = 10;
  g->SetNextDeltaFrame(2.5f);
  EXPECT_EQ(g->AdvanceTime(), 12.5f);
  EXPECT_EQ(g->GetNextDeltaFrame(), 0.0f);
  EXPECT_EQ(g->GetTriggerCount(0), 0);
  EXPECT_EQ(g->GetTriggerCount(3), 0);
  g->SetTargetLocation(Float3(1, 2, 3));
  EXPECT_EQ(g->GetTargetLocation()->z, 3.0f);
  EXPECT_EQ(g->allColor.a, 255);
  delete g;
  EXPECT_EQ(fxtest::Hooks().alignedDeallocateSize, uint32_t(sizeof(InstanceGlobal)));
}

}  // namespace
