// Reference counting, counted pointers, the allocation hooks' byte counts and the 16-byte policy.

#include <gtest/gtest.h>

#include <thread>

#include "EffectTestSupport.h"
#include "PyReference.h"

using namespace Pyrelith;

namespace {

// Its destructor reports through a flag the caller owns, so the flag must outlive the last
// reference to the object.
struct Referenced : ReferenceObject {
  explicit Referenced(bool *destroyed) : destroyed_(destroyed) {}
  ~Referenced() override { *destroyed_ = true; }
  bool *destroyed_;
};

// The members take 17 bytes, which alignas(16) pads to a multiple of 16.
struct alignas(16) Aligned : SIMD::AlignedAllocationPolicy<16> {
  float v[4];
  char c;
};

TEST(Reference, CountsFromOneAndDestroysOnTheLastRelease) {
  bool destroyed = false;
  Referenced *p = new Referenced(&destroyed);
  EXPECT_EQ(p->GetRefCount(), 1);
  // AddRef and Release both return the count after the change, so 2, 1 and 0 here follow the
  // creator's own reference of 1.
  EXPECT_EQ(p->AddRef(), 2);
  EXPECT_EQ(p->Release(), 1);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(p->Release(), 0);
  EXPECT_TRUE(destroyed);
}

TEST(Reference, CountedPointersAdoptCopyMoveAndSurviveSelfAssignment) {
  bool destroyed = false;
  {
    CountedPtr<Referenced> a(new Referenced(&destroyed));
    EXPECT_EQ(a->GetRefCount(), 1);  // adopted, not added
    CountedPtr<Referenced> b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
    // With two holders, a self-assignment that released or added without the matching opposite
    // step would leave a count other than 2.
    b = b;
    a = a;
    EXPECT_EQ(a->GetRefCount(), 2);
    // A move hands over b's reference: b becomes empty and the count stays 2, where a copy would
    // make it 3.
    CountedPtr<Referenced> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(c->GetRefCount(), 2);
    c.Reset();
    EXPECT_EQ(a->GetRefCount(), 1);
    // Copying and resetting pointers that hold nothing must work without an object to count on.
    CountedPtr<Referenced> empty, empty2 = empty;
    empty.Reset();
    EXPECT_FALSE(empty2);
    // Here a still holds the last reference; the end of the scope drops it and destroys the
    // object.
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(Reference, ConcurrentPairsLeaveTheCountUnchanged) {
  // Declared before p because locals are destroyed in reverse order and the object's destructor
  // writes to this flag.
  bool destroyed = false;
  CountedPtr<Referenced> p(new Referenced(&destroyed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        // The copy adds a reference and gives it back at the end of the pass, 4 x 50000 = 200000
        // pairs in total; a count that is not atomic could lose updates and end off 1 or destroy
        // the object early.
        CountedPtr<Referenced> copy = p;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(p->GetRefCount(), 1);
  EXPECT_FALSE(destroyed);
}

TEST(AllocationHooks, ContainersPassExactByteCountsAndAlignment) {
  {
    HookedAlignedAllocator<double> aligned;
    double *p = aligned.allocate(3);
    EXPECT_EQ(fxtest::Hooks().alignedSize, 24u);
    EXPECT_EQ(fxtest::Hooks().alignedAlignment, 16u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    aligned.deallocate(p, 3);
    EXPECT_EQ(fxtest::Hooks().alignedDeallocateSize, 24u);
  }
  {
    // 36 characters and the terminator make 37 units of 2 bytes, so at least 74; the string may
    // ask for more capacity, but still in whole units.
    PathString path(u"abcdefghijklmnopqrstuvwxyz0123456789");  // beyond the small-string buffer
    EXPECT_EQ(fxtest::Hooks().allocateSize % 2, 0u);
    EXPECT_GE(fxtest::Hooks().allocateSize, 2 * 37u);
    HookedAllocator<char16_t> plain;
    char16_t *q = plain.allocate(5);
    EXPECT_EQ(fxtest::Hooks().allocateSize, 10u);
    plain.deallocate(q, 5);
    EXPECT_EQ(fxtest::Hooks().deallocateSize, 10u);
  }
}

TEST(AllocationHooks, AByteCountBeyondFourGiBThrowsInsteadOfWrapping) {
  HookedAllocator<uint64_t> plain;
  HookedAlignedAllocator<uint64_t> aligned;
  const long long before = fxtest::LiveAllocations();
  // 2^29 + 1 elements of 8 bytes: 4 GiB + 8, which as a uint32 would be an 8-byte block.
  EXPECT_THROW(plain.allocate((size_t(1) << 29) + 1), std::bad_array_new_length);
  EXPECT_THROW(aligned.allocate((size_t(1) << 29) + 1), std::bad_array_new_length);
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

TEST(AllocationHooks, ANullBlockFromAHookThrowsInsteadOfBeingUsed) {
  const AllocateHook allocate = GetAllocateHook();
  const DeallocateHook deallocate = GetDeallocateHook();
  const AlignedAllocateHook alignedAllocate = GetAlignedAllocateHook();
  const AlignedDeallocateHook alignedDeallocate = GetAlignedDeallocateHook();
  SetAllocationHooks([](uint32_t) -> void * { return nullptr; }, deallocate,
                     [](uint32_t, uint32_t) -> void * { return nullptr; }, alignedDeallocate);
  HookedAllocator<uint64_t> plain;
  HookedAlignedAllocator<uint64_t> aligned;
  EXPECT_THROW(plain.allocate(4), std::bad_alloc);
  EXPECT_THROW(aligned.allocate(4), std::bad_alloc);
  EXPECT_THROW(HookedVector<int>(8), std::bad_alloc);
  // The hooks are shared by the whole program, so later tests would get null blocks without this.
  // EXPECT_THROW doesn't end the test on failure, so this line is still reached then.
  SetAllocationHooks(allocate, deallocate, alignedAllocate, alignedDeallocate);
}

TEST(AllocationHooks, AlignedPolicyObjectsSitOnSixteenBytes) {
  std::vector<Aligned *> objects;
  objects.reserve(16);
  // The policy's own operator new asks the runtime's aligned allocation for each (without it a
  // 16-aligned class takes the plain form: the default alignment of new is 16 here), not the hooks.
  const long long aligned = fxtest::AlignedHeapCalls(), hooked = fxtest::Hooks().alignedCalls;
  for (int i = 0; i < 16; ++i) objects.push_back(new Aligned());
  EXPECT_EQ(fxtest::AlignedHeapCalls(), aligned + 16);
  EXPECT_EQ(fxtest::Hooks().alignedCalls, hooked);
  // All 16 objects are alive at once, so the check covers 16 different addresses and not one
  // reused block that happens to be aligned.
  for (Aligned *a : objects) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    delete a;
  }
}

}  // namespace
