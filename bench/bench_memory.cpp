// The tagged allocator against the C runtime's malloc/free and the process heap's HeapAlloc/HeapFree:
// a mixed workload of sizes from 16 B to 1 MiB (mostly small, as the library's loaders allocate),
// each thread keeping a window of live blocks, on 1 and 8 threads. Each rate is the best of five
// runs after a warm-up, the three allocators taking turns so that a noisy moment of the machine is not
// charged to one of them. Prints operations per second and the ratios.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "QnMemory.h"

namespace {

// A twentieth of the operations in a smoke run.
const int kOperations = bench::Scaled(400000, 20000);
constexpr int kWindow = 256;

struct Allocator {
  const char *name;
  void *(*alloc)(size_t);
  void (*release)(void *);
};

void *TaggedAlloc(size_t size) { return Memory_Alloc(size, __FILE__, __LINE__); }
void TaggedFree(void *p) { Memory_Free(p); }
void *CrtAlloc(size_t size) { return std::malloc(size); }
void CrtFree(void *p) { std::free(p); }
void *ProcessHeapAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void ProcessHeapFree(void *p) { HeapFree(GetProcessHeap(), 0, p); }

// Sizes: 70% 16-256 B, 25% up to 64 KiB, 5% up to 1 MiB; generated once so every allocator sees the
// same sequence.
std::vector<uint32_t> MakeSizes(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> sizes(kOperations);
  for (auto &s : sizes) {
    uint32_t pick = random() % 100;
    if (pick < 70) s = 16 + random() % 241;
    else if (pick < 95) s = 257 + random() % 65280;
    else s = 65537 + random() % (1048576 - 65536);
  }
  return sizes;
}

void Work(const Allocator &a, const std::vector<uint32_t> &sizes) {
  std::vector<void *> live(kWindow, nullptr);
  for (int i = 0; i < kOperations; ++i) {
    void *&slot = live[size_t(i) % kWindow];
    if (slot != nullptr) a.release(slot);
    slot = a.alloc(sizes[size_t(i)]);
    static_cast<volatile uint8_t *>(slot)[0] = 1;
  }
  for (void *p : live) a.release(p);
}

double Run(const Allocator &a, int threads, const std::vector<std::vector<uint32_t>> &sizes) {
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { Work(a, sizes[size_t(t)]); });
  for (auto &thread : pool) thread.join();
  double seconds = bench::SecondsSince(start);
  return double(kOperations) * threads / seconds;
}

}  // namespace

int main() {
  const Allocator allocators[] = {{"Memory_Alloc", TaggedAlloc, TaggedFree},
                                  {"malloc (Wine's msvcrt)", CrtAlloc, CrtFree},
                                  {"HeapAlloc (Wine's heap)", ProcessHeapAlloc, ProcessHeapFree}};
  for (int threads : {1, 8}) {
    std::vector<std::vector<uint32_t>> sizes;
    for (int t = 0; t < threads; ++t) sizes.push_back(MakeSizes(uint32_t(1000 + t)));
    for (int i = 0; i < 3; ++i) Run(allocators[i], threads, sizes);  // warm-up: areas grown, pages touched
    std::vector<std::function<double()>> sides;
    for (const Allocator &a : allocators) sides.push_back([&] { return Run(a, threads, sizes); });
    const std::vector<double> rate = bench::BestRounds(5, sides);
    std::printf("%d thread(s), %d alloc+free pairs per thread, sizes 16 B - 1 MiB\n", threads, kOperations);
    for (int i = 0; i < 3; ++i) std::printf("  %-24s %12.0f ops/s\n", allocators[i].name, rate[i]);
    std::printf("  ratio Memory_Alloc / malloc    = %.2f\n", rate[0] / rate[1]);
    std::printf("  ratio Memory_Alloc / HeapAlloc = %.2f\n", rate[0] / rate[2]);
  }
  std::printf("live blocks after the run: %d\n", Memory_GetAllocCount());
  return 0;
}
