// The link-time wraps behind HeapPeak.h: each forwards to the library's own function and notes the
// live total plus the size asked.

#include "HeapPeak.h"

#include <atomic>

#include "QnMemory.h"

namespace {

// Relaxed order is enough throughout, since the mark stands alone and no other data is published
// through it.
std::atomic<int64_t> g_heapPeakMark{0};

void HeapPeak_Note(uint64_t asked) {
  // The size is held to INT64_MAX / 2 before the cast, so a request of UINT64_MAX counts as a huge
  // demand instead of turning into -1.
  const int64_t demand = Memory_GetAllocTotalSize() + int64_t(asked > uint64_t(INT64_MAX / 2) ? uint64_t(INT64_MAX / 2) : asked);
  int64_t seen = g_heapPeakMark.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop retries against the newer mark and ends once that
  // is at least demand.
  while (demand > seen && !g_heapPeakMark.compare_exchange_weak(seen, demand, std::memory_order_relaxed)) {
  }
}

}  // namespace

void HeapPeak_Reset() { g_heapPeakMark.store(Memory_GetAllocTotalSize(), std::memory_order_relaxed); }

int64_t HeapPeak_Get() { return g_heapPeakMark.load(std::memory_order_relaxed); }

// The library's entry points by their linker names; --wrap sends every outside call here.
extern "C" {
void *__real__Z12Memory_AllocyPKci(uint64_t, const char *, int);
void *__real__Z13Memory_CallocyPKci(uint64_t, const char *, int);
void *__real__Z14Memory_ReallocPvyPKci(void *, uint64_t, const char *, int);
void *__real__Z16Memory_AllocBaseyyPKcii(uint64_t, uint64_t, const char *, int, int);
void *__real__Z18Memory_ReallocBasePvyyPKci(void *, uint64_t, uint64_t, const char *, int);

void *__wrap__Z12Memory_AllocyPKci(uint64_t size, const char *file, int line) {
  // Noted before forwarding: afterwards the live total would already hold a granted block, and its
  // size would count twice.
  HeapPeak_Note(size);
  return __real__Z12Memory_AllocyPKci(size, file, line);
}
void *__wrap__Z13Memory_CallocyPKci(uint64_t size, const char *file, int line) {
  HeapPeak_Note(size);
  return __real__Z13Memory_CallocyPKci(size, file, line);
}
void *__wrap__Z14Memory_ReallocPvyPKci(void *address, uint64_t size, const char *file, int line) {
  // The block being resized is still in the live total, so growing 40 bytes to 60 with 100 live
  // notes 160.
  HeapPeak_Note(size);
  return __real__Z14Memory_ReallocPvyPKci(address, size, file, line);
}
void *__wrap__Z16Memory_AllocBaseyyPKcii(uint64_t size, uint64_t alignment, const char *file, int line, int left) {
  HeapPeak_Note(size);
  return __real__Z16Memory_AllocBaseyyPKcii(size, alignment, file, line, left);
}
void *__wrap__Z18Memory_ReallocBasePvyyPKci(void *address, uint64_t size, uint64_t alignment, const char *file, int line) {
  HeapPeak_Note(size);
  return __real__Z18Memory_ReallocBasePvyyPKci(address, size, alignment, file, line);
}
}
