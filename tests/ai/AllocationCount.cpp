// A counting replacement of the global operator new and delete for the whole test process, so tests
// can check that the code under test leaves no C++ heap block behind; and the fake model table.

#include <atomic>
#include <cstdlib>
#include <new>

#include "AITestSupport.h"

namespace {
// Counts blocks, not bytes: each successful new adds one and each delete of a non-null pointer
// takes one away. It is constant-initialised, so it is ready before static constructors in other
// sources allocate, and atomic because several threads may allocate at once.
std::atomic<long long> g_live{0};
}

void *operator new(std::size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
  // request asks for one byte.
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++g_live;
  return p;
}
// The array forms forward to the single-object forms, so a block is counted once whichever form is
// used.
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) ++g_live;
  return p;
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *p) noexcept {
  // Deleting null is legal and matches no counted new, so it must leave the count alone.
  if (p == nullptr) return;
  --g_live;
  std::free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }

namespace aitest {

long long LiveAllocations() { return g_live.load(); }

FakeModels &Models() {
  static FakeModels models;
  return models;
}

namespace {
int FindFrame(int model, const char *name) {
  auto it = Models().frameNames.find({model, name});
  return it == Models().frameNames.end() ? -1 : it->second;
}
MAT4F FrameMatrix(int model, int frame) {
  auto it = Models().frames.find({model, frame});
  return it == Models().frames.end() ? Mat4F_Identity() : it->second;
}
VEC3F BoundsMin(int model, int) {
  auto it = Models().bounds.find(model);
  return it == Models().bounds.end() ? VEC3F{-1, -1, -1} : it->second.first;
}
VEC3F BoundsMax(int model, int) {
  auto it = Models().bounds.find(model);
  return it == Models().bounds.end() ? VEC3F{-1, -1, -1} : it->second.second;
}
int SetUserMatrix(int model, int frame, MAT4F m) {
  Models().userMatrices.push_back({{model, frame}, m});
  return 0;
}
int Destroy(int model) {
  Models().destroyed.push_back(model);
  return 0;
}
int Line(VEC3F a, VEC3F b, unsigned) {
  Models().lines.push_back({a, b});
  return 0;
}
int InView(const VEC3F *, const VEC3F *) { return 0; }
const EnemyModelFunctions FAKE_FUNCTIONS = {FindFrame, FrameMatrix, BoundsMin, BoundsMax, SetUserMatrix, Destroy, Line, InView};
}  // namespace

void InstallFakeModels() {
  // Emptying the table first keeps the frames, bounds and recorded calls of an earlier test out of
  // the next one.
  Models() = FakeModels();
  SetEnemyModelFunctions(&FAKE_FUNCTIONS);
}

void RestoreModels() { SetEnemyModelFunctions(nullptr); }

}  // namespace aitest
