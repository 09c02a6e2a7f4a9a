// Tagged allocator and TLSF heap: block layout, classes, merging, area return, resizing, the leak
// dump with file and line, and the fatal checks (guard damage, double free) in child processes.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LogFile.h"
#include "QnHeap.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnWinAPI.h"
#include "WaitFor.h"

namespace {

// A heap over the library's page provider, with counters of what the provider holds.
int g_PagesHeld = 0;
int CountingAllocate(int context, HeapPageInfo *info, uint64_t bytes) {
  int result = HeapPage_Allocate(context, info, bytes);
  if (result == 0) ++g_PagesHeld;
  return result;
}
int CountingRelease(int context, HeapPageInfo *info) {
  --g_PagesHeld;
  return HeapPage_Release(context, info);
}

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_PagesHeld = 0;
    ASSERT_EQ(0, SetupHeap(&heap, 1, 16, 1, 4194304, 0, CountingAllocate, HeapPage_GetAddress, HeapPage_GetSize,
                           CountingRelease, nullptr, 0));
  }
  void TearDown() override { CloseHeap(&heap); }
  MemTag *TagOf(void *user) {
    uint32_t distance;
    std::memcpy(&distance, static_cast<uint8_t *>(user) - 4, 4);
    return reinterpret_cast<MemTag *>(static_cast<uint8_t *>(user) - distance);
  }
  TLSF_HEAP heap;
};

TEST_F(HeapTest, OneByteBlockTakes176BytesAndUserAddressIs144PastTheTag) {
  void *a = TakeHeapMemory(&heap, 1, 0, 0, "C:/src/Module.cpp", 42, 0);
  void *b = TakeHeapMemory(&heap, 1, 0, 0, "x", 1, 0);
  ASSERT_NE(nullptr, a);
  MemTag *tag = TagOf(a);
  EXPECT_EQ(0, std::memcmp(tag->MagicID, "QMEM", 4));
  EXPECT_EQ(176u, tag->Size);
  EXPECT_EQ(144, static_cast<uint8_t *>(a) - reinterpret_cast<uint8_t *>(tag));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % 16);
  EXPECT_STREQ("C:/src/Module.cpp", tag->Name) << "17 characters are kept whole";
  EXPECT_EQ(reinterpret_cast<uint8_t *>(TagOf(b)), reinterpret_cast<uint8_t *>(tag) + 176);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0xAA, reinterpret_cast<uint8_t *>(tag)[112 + i]);
  EXPECT_EQ(0, HeapErrorCheck(&heap));
  FreeMemory(a);
  FreeMemory(b);
}

// A heap that takes its own lock leaves it after every call: another thread can use it at once.
TEST_F(HeapTest, AnotherThreadUsesTheHeapAfterACall) {
  void *a = TakeHeapMemory(&heap, 64, 0, 0, "main", 1, 0);
  ASSERT_NE(nullptr, a);
  struct Args {
    TLSF_HEAP *Heap;
    volatile LONG Done;
  } args = {&heap, 0};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Args *args = static_cast<Args *>(p);
        void *b = TakeHeapMemory(args->Heap, 64, 0, 0, "other", 2, 0);
        if (b != nullptr) FreeMemory(b);
        InterlockedExchange(&args->Done, b != nullptr ? 1 : 2);
        return 0;
      },
      &args, 0, nullptr);
  ASSERT_NE(nullptr, thread);
  const DWORD start = GetTickCount();
  while (args.Done == 0 && GetTickCount() - start < 10000) Sleep(1);
  EXPECT_EQ(1, args.Done) << "the other thread is still waiting for the heap's lock";
  if (args.Done != 0) WaitForSingleObject(thread, INFINITE);
  else TerminateThread(thread, 1);  // stuck on the lock: let the rest of the suite run
  CloseHandle(thread);
  FreeMemory(a);
}

TEST_F(HeapTest, OwnerNameKeepsTheLast17Characters) {
  void *a = TakeHeapMemory(&heap, 8, 0, 0, "D:/very/long/path/to/the/QnSomething.cpp", 0x2ABCD, 0);
  MemTag *tag = TagOf(a);
  EXPECT_STREQ("he/QnSomething.cpp" + 1, tag->Name);
  EXPECT_EQ(0xABCD, tag->LineLow);
  EXPECT_EQ(2, tag->Flags & MEMTAG_FLAG_LINE_HIGH);
  void *b = TakeHeapMemory(&heap, 8, 0, 0, nullptr, -5, 0);
  EXPECT_STREQ("NoName", TagOf(b)->Name);
  EXPECT_EQ(0, TagOf(b)->LineLow);
  FreeMemory(a);
  FreeMemory(b);
}

// A used block keeps a remainder below 192 bytes; 192 or more becomes a free block. The heap runs on
// a caller area whose usable size is exactly 176 (the 1-byte block) plus the remainder.
TEST(HeapSplit, RemainderBelow192StaysInsideTheBlock) {
  for (uint64_t remainder : {176u, 192u}) {
    alignas(16) static uint8_t area[1024];
    TLSF_HEAP heap;
    ASSERT_EQ(0, SetupHeap(&heap, 1, 16, 0, 0, 0, HeapPage_Allocate, HeapPage_GetAddress, HeapPage_GetSize,
                           HeapPage_Release, area, 128 + 176 + remainder));
    void *p = TakeHeapMemory(&heap, 1, 0, 0, "t", 1, 0);
    ASSERT_NE(nullptr, p);
    MemTag *tag = reinterpret_cast<MemTag *>(static_cast<uint8_t *>(p) - 144);
    if (remainder < 192) {
      EXPECT_EQ(176u + remainder, tag->Size);
      EXPECT_EQ(0u, heap.FreeTagNum);
    } else {
      EXPECT_EQ(176u, tag->Size);
      EXPECT_EQ(1u, heap.FreeTagNum);
      EXPECT_EQ(int64_t(remainder), heap.TotalFreeSize);
    }
    EXPECT_EQ(0, HeapErrorCheck(&heap));
    EXPECT_EQ(0, FreeMemory(p));
    EXPECT_EQ(1u, heap.FreeTagNum) << "a caller's area stays attached";
    CloseHeap(&heap);
  }
}

TEST_F(HeapTest, FreeMergesNeighboursAndReturnsTheArea) {
  std::vector<void *> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(TakeHeapMemory(&heap, 100 + i * 37, 0, 0, "t", i, 0));
  EXPECT_EQ(1, g_PagesHeld);
  uint32_t freeBefore = heap.FreeTagNum;
  FreeMemory(blocks[3]);
  FreeMemory(blocks[5]);
  EXPECT_EQ(freeBefore + 2, heap.FreeTagNum);
  FreeMemory(blocks[4]);  // joins 3 and 5 into one free block
  EXPECT_EQ(freeBefore + 1, heap.FreeTagNum);
  EXPECT_EQ(0, HeapErrorCheck(&heap));
  for (int i : {0, 1, 2, 6, 7, 8, 9}) FreeMemory(blocks[i]);
  EXPECT_EQ(0, g_PagesHeld);
  EXPECT_EQ(nullptr, heap.FirstHeapMem);
  EXPECT_EQ(0, heap.TotalUseSize);
  EXPECT_EQ(0, heap.TotalFreeSize);
}

TEST_F(HeapTest, GrowStepForTenMiBAsksUnitPlusElevenMiB) {
  static uint64_t asked = 0;
  TLSF_HEAP local;
  auto record = [](int context, HeapPageInfo *info, uint64_t bytes) {
    asked = bytes;
    return HeapPage_Allocate(context, info, bytes);
  };
  ASSERT_EQ(0, SetupHeap(&local, 1, 16, 1, 33554432, 0, record, HeapPage_GetAddress, HeapPage_GetSize,
                         HeapPage_Release, nullptr, 0));
  void *p = TakeHeapMemory(&local, 10u << 20, 0, 0, "t", 1, 0);
  ASSERT_NE(nullptr, p);
  // (unit + 11 MiB) + 16, rounded to 16.
  EXPECT_EQ(33554432u + (11u << 20) + 16u, asked);
  FreeMemory(p);
  CloseHeap(&local);
}

TEST_F(HeapTest, GrowHalvesTheUnitWhenTheProviderRefuses) {
  static std::vector<uint64_t> asks;
  asks.clear();
  TLSF_HEAP local;
  auto refuseLarge = [](int context, HeapPageInfo *info, uint64_t bytes) {
    asks.push_back(bytes);
    if (bytes > (4u << 20)) return -1;
    return HeapPage_Allocate(context, info, bytes);
  };
  ASSERT_EQ(0, SetupHeap(&local, 1, 16, 1, 4194304, 0, refuseLarge, HeapPage_GetAddress, HeapPage_GetSize,
                         HeapPage_Release, nullptr, 0));
  void *p = TakeHeapMemory(&local, 100, 0, 0, "t", 1, 0);
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(2u, asks.size());
  EXPECT_EQ(asks[0] - asks[1], 2u << 20) << "4 MiB unit, then 2 MiB";
  FreeMemory(p);
  CloseHeap(&local);
}

TEST_F(HeapTest, ReallocInPlaceRetagAndMove) {
  void *a = TakeHeapMemory(&heap, 100, 0, 0, "a", 1, 0);
  void *b = TakeHeapMemory(&heap, 5000, 0, 0, "b", 2, 0);
  void *c = TakeHeapMemory(&heap, 100, 0, 0, "c", 3, 0);
  std::memset(a, 0x5A, 100);
  uint32_t id = TagOf(a)->IDLow;
  EXPECT_EQ(a, ReallocMemory(a, 100, 0, "same", 7));
  EXPECT_STREQ("same", TagOf(a)->Name);
  EXPECT_NE(id, TagOf(a)->IDLow);
  EXPECT_EQ(nullptr, ReallocMemory(a, 0, 0, "zero", 8));
  EXPECT_EQ(100u, GetAllocSize(a)) << "a resize to 0 keeps the block";

  // Growing into the free block left by b keeps the address.
  FreeMemory(b);
  void *grown = ReallocMemory(a, 3000, 0, "grow", 9);
  EXPECT_EQ(a, grown);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(0x5A, static_cast<uint8_t *>(grown)[i]);
  // Shrinking gives the tail back as a free block merged with its free neighbour.
  uint32_t freeBefore = heap.FreeTagNum;
  EXPECT_EQ(a, ReallocMemory(a, 50, 0, "shrink", 10));
  EXPECT_EQ(freeBefore, heap.FreeTagNum) << "the tail merged with the free block after it";
  EXPECT_EQ(0, HeapErrorCheck(&heap));
  // Growing past a used neighbour moves the block and keeps the data.
  void *moved = ReallocMemory(c, 100000, 0, "move", 11);
  ASSERT_NE(nullptr, moved);
  EXPECT_EQ(0, HeapErrorCheck(&heap));
  FreeMemory(a);
  FreeMemory(moved);
  EXPECT_EQ(0, g_PagesHeld);
}

// A resize that asks for an alignment the block's address lacks cannot stay in place: the block moves
// to an address of that alignment with its bytes, when growing and when shrinking alike.
TEST_F(HeapTest, ResizeToAnAlignmentTheAddressLacksMovesTheBlock) {
  for (uint64_t newSize : {120u, 40u}) {
    uint8_t *a = static_cast<uint8_t *>(TakeHeapMemory(&heap, 100, 0, 0, "a", 1, 0));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(0u, reinterpret_cast<uintptr_t>(a) % 4096) << "the test needs an address of a smaller alignment";
    for (int i = 0; i < 100; ++i) a[i] = uint8_t(i + 1);
    uint8_t *b = static_cast<uint8_t *>(ReallocMemory(a, newSize, 4096, "aligned", 2));
    ASSERT_NE(nullptr, b) << newSize;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(b) % 4096) << newSize;
    for (uint64_t i = 0; i < std::min<uint64_t>(newSize, 100); ++i) ASSERT_EQ(uint8_t(i + 1), b[i]) << newSize;
    EXPECT_EQ(newSize, GetAllocSize(b));
    EXPECT_EQ(1u, heap.UseTagNum) << "the old block was freed";
    EXPECT_EQ(0, HeapErrorCheck(&heap));
    FreeMemory(b);
  }
  EXPECT_EQ(0, g_PagesHeld);
}

// Random operations against a shadow model: contents survive, checks pass, nothing is left.
TEST_F(HeapTest, RandomWorkloadStaysConsistent) {
  std::mt19937 random(1234);
  struct Live { uint8_t *p; size_t size; uint8_t fill; };
  std::vector<Live> live;
  for (int step = 0; step < 4000; ++step) {
    int op = int(random() % 3);
    if (op == 0 || live.empty()) {
      size_t size = 1 + random() % (random() % 8 == 0 ? 200000 : 2000);
      uint8_t fill = uint8_t(random());
      uint8_t *p = static_cast<uint8_t *>(TakeHeapMemory(&heap, size, 0, 0, "w", step, 0));
      ASSERT_NE(nullptr, p);
      std::memset(p, fill, size);
      live.push_back({p, size, fill});
    } else if (op == 1) {
      size_t i = random() % live.size();
      for (size_t k = 0; k < live[i].size; ++k) ASSERT_EQ(live[i].fill, live[i].p[k]);
      FreeMemory(live[i].p);
      live.erase(live.begin() + long(i));
    } else {
      size_t i = random() % live.size();
      size_t size = 1 + random() % 5000;
      uint8_t *p = static_cast<uint8_t *>(ReallocMemory(live[i].p, size, 0, "r", step));
      ASSERT_NE(nullptr, p);
      size_t keep = size < live[i].size ? size : live[i].size;
      for (size_t k = 0; k < keep; ++k) ASSERT_EQ(live[i].fill, p[k]);
      std::memset(p, live[i].fill, size);
      live[i] = {p, size, live[i].fill};
    }
    if (step % 500 == 0) {
      ASSERT_EQ(0, HeapErrorCheck(&heap));
    }
  }
  for (auto &block : live) FreeMemory(block.p);
  EXPECT_EQ(0, HeapErrorCheck(&heap));
  EXPECT_EQ(0, g_PagesHeld);
}

// ---- Tagged allocator ----------------------------------------------------------------------------

TEST(Memory, CountersSizesAndHeapChoice) {
  int count = Memory_GetAllocCount();
  int64_t total = Memory_GetAllocTotalSize();
  void *zero = MEMORY_ALLOC(0);
  ASSERT_NE(nullptr, zero);
  EXPECT_EQ(1u, GetAllocSize(zero));
  void *small = MEMORY_ALLOC(65536);
  void *large = MEMORY_ALLOC(65537);
  EXPECT_EQ(count + 3, Memory_GetAllocCount());
  EXPECT_EQ(total + 1 + 65536 + 65537, Memory_GetAllocTotalSize());
  // The two heaps grow separately: a small block's area is not a large block's area.
  MemTag *smallTag = reinterpret_cast<MemTag *>(static_cast<uint8_t *>(small) - 144);
  MemTag *largeTag = reinterpret_cast<MemTag *>(static_cast<uint8_t *>(large) - 144);
  EXPECT_NE(smallTag->Heap, largeTag->Heap);
  EXPECT_EQ(0, Memory_Free(nullptr));
  Memory_Free(zero);
  Memory_Free(small);
  Memory_Free(large);
  EXPECT_EQ(count, Memory_GetAllocCount());
  EXPECT_EQ(total, Memory_GetAllocTotalSize());
}

TEST(Memory, CallocClearsAndReallocKeeps) {
  uint8_t *p = static_cast<uint8_t *>(MEMORY_CALLOC(300));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(0, p[i]);
  for (int i = 0; i < 300; ++i) p[i] = uint8_t(i);
  uint8_t *q = static_cast<uint8_t *>(MEMORY_REALLOC(p, 200000));
  ASSERT_NE(nullptr, q);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(uint8_t(i), q[i]);
  EXPECT_EQ(nullptr, MEMORY_REALLOC(q, 0));
  void *fresh = MEMORY_REALLOC(nullptr, 10);
  EXPECT_NE(nullptr, fresh);
  Memory_Free(q);
  Memory_Free(fresh);
}

// Eight threads allocate, and hand every other block to the next thread, which resizes it and frees
// it: a block is freed and resized on threads other than its own, in heaps other than their own.
// Afterwards the live count and size are back where they started and the heaps check out.
struct HandOver {
  static constexpr int kThreads = 8;
  static constexpr int kSteps = 3000;
  // One mailbox per thread: blocks another thread left for it.
  static inline std::atomic<void *> mailbox[kThreads][64];
  static inline std::atomic<int> finished{0};
  static DWORD WINAPI Run(LPVOID parameter) {
    const int self = int(reinterpret_cast<intptr_t>(parameter));
    std::mt19937 random(1000u + unsigned(self));
    std::vector<void *> blocks;
    auto takeMail = [&](bool all) {
      for (auto &slot : mailbox[self]) {
        void *p = slot.exchange(nullptr);
        if (p == nullptr) continue;
        void *q = MEMORY_REALLOC(p, 16 + random() % 90000);  // another thread's block, resized here
        if (q == nullptr) return false;
        if (all || random() % 2) Memory_Free(q);
        else blocks.push_back(q);
      }
      return true;
    };
    for (int i = 0; i < kSteps; ++i) {
      if (blocks.size() < 64 && random() % 2) {
        void *p = MEMORY_ALLOC(16 + random() % 100000);
        if (p == nullptr) return 1;
        std::atomic<void *> &slot = mailbox[(self + 1) % kThreads][random() % 64];
        void *none = nullptr;
        if (!slot.compare_exchange_strong(none, p)) blocks.push_back(p);
      } else if (!blocks.empty()) {
        Memory_Free(blocks.back());
        blocks.pop_back();
      }
      if (!takeMail(false)) return 1;
    }
    for (void *b : blocks) Memory_Free(b);
    ++finished;
    // The others may still post: empty the box until everyone is done, then once more.
    while (finished.load() < kThreads) {
      if (!takeMail(true)) return 1;
      Sleep(0);
    }
    return takeMail(true) ? 0 : 1;
  }
};

TEST(Memory, ManyThreadsAllocateFreeAndResizeEachOthersBlocks) {
  const int count = Memory_GetAllocCount();
  const int64_t total = Memory_GetAllocTotalSize();
  HANDLE handles[HandOver::kThreads];
  for (int t = 0; t < HandOver::kThreads; ++t) {
    handles[t] = CreateThread(nullptr, 0, HandOver::Run, reinterpret_cast<LPVOID>(intptr_t(t)), 0, nullptr);
    ASSERT_NE(nullptr, handles[t]);
  }
  WaitForMultipleObjects(HandOver::kThreads, handles, TRUE, INFINITE);
  for (HANDLE h : handles) {
    DWORD code = 1;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(0u, code) << "an allocation or resize failed";
    CloseHandle(h);
  }
  EXPECT_EQ(count, Memory_GetAllocCount());
  EXPECT_EQ(total, Memory_GetAllocTotalSize());
  EXPECT_EQ(0, Memory_CheckHeaps());
}

// Small blocks come from a heap of the calling thread's own: a thread whose large request is held up
// while the large heap grows (here inside the system's page allocation, through the function table)
// does not hold up another thread's small allocations.
struct HeldPages {
  static inline std::atomic<DWORD> heldThread{0};
  static inline std::atomic<int> stage{0};  // 1: the held thread waits in VirtualAlloc; 2: the other allocated
  static inline std::atomic<bool> sawOther{false};
  static inline decltype(&::VirtualAlloc) original = nullptr;
  static LPVOID WINAPI Hook(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect) {
    if (GetCurrentThreadId() == heldThread.load()) {
      stage = 1;
      for (int i = 0; i < 5000 && stage.load() != 2; ++i) Sleep(1);
      sawOther = stage.load() == 2;
    }
    return original(address, bytes, type, protect);
  }
};

TEST(Memory, SmallBlocksDoNotWaitForAnotherThreadsHeapGrowth) {
  Memory_Free(MEMORY_ALLOC(16));  // the function table is loaded
  HeldPages::original = g_WinAPI.VirtualAlloc;
  g_WinAPI.VirtualAlloc = &HeldPages::Hook;
  HANDLE held = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    HeldPages::heldThread = GetCurrentThreadId();
    // Beyond every area, and beyond what the allocator keeps for reuse: the large heap grows.
    Memory_Free(MEMORY_ALLOC(144 << 20));
    return 0;
  }, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, held);
  for (int i = 0; i < 10000 && HeldPages::stage.load() != 1; ++i) Sleep(1);
  const int count = Memory_GetAllocCount();
  void *small = MEMORY_ALLOC(64);
  HeldPages::stage = 2;
  EXPECT_NE(nullptr, small);
  EXPECT_EQ(count + 1, Memory_GetAllocCount());
  Memory_Free(small);
  WaitForSingleObject(held, INFINITE);
  CloseHandle(held);
  g_WinAPI.VirtualAlloc = HeldPages::original;
  EXPECT_TRUE(HeldPages::sawOther.load()) << "the small allocation waited for the held thread";
  EXPECT_EQ(0, Memory_CheckHeaps());
}

}  // namespace

namespace {

using testlog::ReadLog;
using testwait::WaitFor;

// The leak report: every live block with its owner's file, line and first bytes.
TEST(MemoryReport, DumpListsLiveBlocksWithFileAndLine) {
  SetLogOutputEnabled(1);
  Log_TerminateFile();
  Log_InitializeFile();
  char *leak = static_cast<char *>(Memory_Alloc(24, "Source/Library/Main/QnLeaky.cpp", 4321));
  std::memcpy(leak, "\x01\x02\xAB", 3);
  Memory_DumpAlloc();
  std::string log = ReadLog();
  EXPECT_NE(std::string::npos, log.find("Alloc memory dump")) << log;
  std::regex line("user size:        24\\(     0\\.023kb\\)  time:\\d{5}  file:/Main/QnLeaky\\.cpp +line:4321 +ID:\\d+ +"
                  "addr:[0-9a-f]{16}  data:\\[01 02 ab( [0-9a-f]{2}){13}\\]\r\n");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\tTotal size:\\d+\\([0-9.]+kb\\)  Alloc num:\\d+\r\n")));
  Memory_Free(leak);
  Log_TerminateFile();
}

// The totals line carries the 64-bit total: past 2 GiB it does not wrap. 3221225477 bytes are, in
// single precision, 3221225472 bytes, exactly 3145728 kb.
TEST(MemoryReport, TotalsPastTwoGibibytesKeepTheirFigure) {
  SetLogOutputEnabled(1);
  Log_TerminateFile();
  Log_InitializeFile();
  Memory_PrintTotalsOf(3221225477LL, 7);
  Memory_PrintTotalsOf(0, 0);
  const std::string log = ReadLog();
  EXPECT_NE(std::string::npos, log.find("\tTotal size:3221225477(3145728.000kb)  Alloc num:7\r\n")) << log;
  EXPECT_NE(std::string::npos, log.find("\tTotal size:0(0.000kb)  Alloc num:0\r\n")) << log;
  Log_TerminateFile();
}

// A resize to 0 fails: the dump is written and the block stays as it was.
TEST(MemoryReport, AResizeToZeroDumpsAndKeepsTheBlock) {
  SetLogOutputEnabled(1);
  Log_TerminateFile();
  Log_InitializeFile();
  uint8_t *p = static_cast<uint8_t *>(MEMORY_ALLOC(40));
  ASSERT_NE(nullptr, p);
  for (int i = 0; i < 40; ++i) p[i] = uint8_t(3 * i);
  const int count = Memory_GetAllocCount();
  const int64_t total = Memory_GetAllocTotalSize();
  EXPECT_EQ(nullptr, MEMORY_REALLOC(p, 0));
  EXPECT_NE(std::string::npos, ReadLog().find("Alloc memory dump")) << ReadLog();
  EXPECT_EQ(count, Memory_GetAllocCount());
  EXPECT_EQ(total, Memory_GetAllocTotalSize());
  for (int i = 0; i < 40; ++i) ASSERT_EQ(uint8_t(3 * i), p[i]);
  Memory_Free(p);
  Log_TerminateFile();
}

// A block line's kilobytes come from the library's formatter, which does not round up a remainder of
// exactly half: a 192-byte request takes 352 bytes (144 + 192 + 16), 0.34375 kb, printed 0.344 (the
// remainder is three quarters), while its user size, 0.1875 kb, prints as 0.187 (a C library: 0.188).
TEST(MemoryReport, BlockLinesRoundTheWayTheLibraryFormatterDoes) {
  SetLogOutputEnabled(1);
  Log_TerminateFile();
  Log_InitializeFile();
  TLSF_HEAP heap;
  ASSERT_EQ(0, SetupHeap(&heap, 1, 16, 1, 4194304, 0, HeapPage_Allocate, HeapPage_GetAddress, HeapPage_GetSize,
                         HeapPage_Release, nullptr, 0));
  uint8_t *block = static_cast<uint8_t *>(TakeHeapMemory(&heap, 192, 0, 0, "Main/QnHalf.cpp", 7, 0));
  ASSERT_NE(nullptr, block);
  for (int i = 0; i < 192; ++i) block[i] = uint8_t(i);
  DumpHeapTags(&heap);
  const std::string log = ReadLog();
  const std::regex line("\tsize:       352\\(     0\\.344kb\\)  user size:       192\\(     0\\.187kb\\)  time:00000  "
                        "file:Main/QnHalf\\.cpp {11}  line:7 {5}  ID:\\d+ +addr:[0-9a-f]{16}  "
                        "data:\\[00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\\]\r\n");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  FreeMemory(block);
  CloseHeap(&heap);
  Log_TerminateFile();
}

// Damage and misuse end the program after logging, checked in a child process.
using MemoryDeathTest = ::testing::Test;

TEST(MemoryDeathTest, GuardDamageDoubleFreeAndForeignPointers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto failed = [](int code) { return code != 0; };
  EXPECT_EXIT({
    uint8_t *p = static_cast<uint8_t *>(MEMORY_ALLOC(20));
    p[32] = 0;  // one byte past the rounded user space: the end guard
    Memory_Free(p);
  }, failed, "");
  EXPECT_NE(std::string::npos, ReadLog().find("FreeMemory Error : \xE3\x83\x87\xE3\x83\x90\xE3\x83\x83\xE3\x82\xB0\xE9\xA0\x98\xE5\x9F\x9F\xE3\x81\xAE\xE7\xA0\xB4\xE5\xA3\x8A"));
  EXPECT_EXIT({
    uint8_t *p = static_cast<uint8_t *>(MEMORY_ALLOC(20));
    p[-150] ^= 1;  // inside the tag's area: the heap check finds it
    uint8_t *q = static_cast<uint8_t *>(MEMORY_ALLOC(20));
    q[20 + 12] = 0x55;
    Memory_CheckHeaps();
  }, failed, "");
  EXPECT_NE(std::string::npos, ReadLog().find("HeapErrorCheck Error"));
  EXPECT_EXIT({
    void *p = MEMORY_ALLOC(20);
    void *keep = MEMORY_ALLOC(20);
    (void)keep;
    Memory_Free(p);
    Memory_Free(p);
  }, failed, "");
  EXPECT_NE(std::string::npos, ReadLog().find("GetAllocSize Error : "));
  EXPECT_EXIT({
    static uint8_t foreign[256] = {};
    Memory_Free(foreign + 128);
  }, failed, "");
  EXPECT_NE(std::string::npos, ReadLog().find("MagicID"));
}

// A freed block is refused by a resize even to its own size: re-tagging it would mark in use a block
// that its free list still holds, and the next allocation would hand it out a second time.
TEST(MemoryDeathTest, ResizingAFreedBlockToItsOwnSizeEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({
    TLSF_HEAP heap;
    SetupHeap(&heap, 1, 16, 1, 4194304, 0, HeapPage_Allocate, HeapPage_GetAddress, HeapPage_GetSize, HeapPage_Release,
              nullptr, 0);
    void *p = TakeHeapMemory(&heap, 100, 0, 0, "p", 1, 0);
    void *keep = TakeHeapMemory(&heap, 100, 0, 0, "keep", 2, 0);  // holds the area and stops a merge
    (void)keep;
    FreeMemory(p);
    ReallocMemory(p, 100, 0, "again", 3);
    std::_Exit(0);
  }, [](int code) { return code != 0; }, "");
  EXPECT_NE(std::string::npos,
            ReadLog().find("ReallocMemory Error : \xE8\xA7\xA3\xE6\x94\xBE\xE6\xB8\x88\xE3\x81\xBF\xE3\x81\xAE\xE3\x83\xA1\xE3\x83"
                           "\xA2\xE3\x83\xAA\xE3\x81\xAB\xE5\xAF\xBE\xE3\x81\x97\xE3\x81\xA6\xE5\x86\x8D\xE7\xA2\xBA\xE4\xBF\x9D"
                           "\xE3\x82\x92\xE3\x81\x97\xE3\x82\x88\xE3\x81\x86\xE3\x81\xA8\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97"
                           "\xE3\x81\x9F"));  // 解放済みのメモリに対して再確保をしようとしました
}


// ---- Shut-down, IDs, racing frees and kept areas, each in a child process -----------------------------

// Child processes report through their exit code: 0 when the scenario held, else 1 with the reason on
// the error output, which the parent's failure shows.
[[noreturn]] void EndChild(const std::string &problem) {
  std::fprintf(stderr, "%s\n", problem.c_str());
  std::fflush(stderr);
  std::_Exit(problem.empty() ? 0 : 1);
}

// Eight threads allocate small and large blocks; the leak report then lists each small block with an
// ID of its own, as the one small heap numbers its blocks (eight small heaps each counting on its own
// would repeat IDs), and each large block with an ID of its own.
std::string LeakReportIdsScenario() {
  Memory_Terminate();  // every heap starts again from nothing
  SetLogOutputEnabled(1);
  Log_TerminateFile();
  Log_InitializeFile();
  constexpr int kThreads = 8, kSmall = 40, kLarge = 4;
  static void *blocks[kThreads][kSmall + kLarge];
  HANDLE handles[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    handles[t] = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
      const int self = int(reinterpret_cast<intptr_t>(p));
      for (int i = 0; i < kSmall + kLarge; ++i) {
        blocks[self][i] = Memory_Alloc(i < kSmall ? 24 + i : 70000, "QnIdProbe.cpp", self * 100 + i);
      }
      return 0;
    }, reinterpret_cast<LPVOID>(intptr_t(t)), 0, nullptr);
  }
  WaitForMultipleObjects(kThreads, handles, TRUE, INFINITE);
  for (HANDLE h : handles) CloseHandle(h);
  Memory_DumpAlloc();
  const std::string log = ReadLog();
  std::map<long, int> seen[2];  // small, large: ID -> line
  const std::regex line("file:QnIdProbe\\.cpp +line:(\\d+) +ID:(\\d+) ");
  int listed = 0;
  std::string repeated;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    ++listed;
    const long id = std::stol((*it)[2].str());
    const int probeLine = std::stoi((*it)[1].str());
    std::map<long, int> &ids = seen[probeLine % 100 < kSmall ? 0 : 1];
    if (ids.count(id)) repeated += " ID " + std::to_string(id) + " (lines " + std::to_string(ids[id]) + ", " + (*it)[1].str() + ")";
    ids[id] = probeLine;
  }
  if (listed != kThreads * (kSmall + kLarge)) return "the report lists " + std::to_string(listed) + " probe blocks";
  if (!repeated.empty()) return "repeated in the leak report:" + repeated.substr(0, 300);
  for (auto &row : blocks)
    for (void *b : row) Memory_Free(b);
  return "";
}

// Shut-down waits for an allocation that another thread has under way: here one held inside the
// system's page allocation while the large heap grows. No area may go back to the system before that
// allocation ends, and the counters are 0 afterwards.
struct InFlight {
  static inline std::atomic<DWORD> heldThread{0}, terminatingThread{0};
  static inline std::atomic<int> stage{0};  // 1: the allocation is held; 2: let it go
  static inline std::atomic<bool> freedWhileHeld{false}, terminateWaited{false}, allocated{false};
  static inline decltype(&::VirtualAlloc) originalAlloc = nullptr;
  static inline decltype(&::VirtualFree) originalFree = nullptr;
  static inline decltype(&::Sleep) originalSleep = nullptr;
  static LPVOID WINAPI Alloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect) {
    if (GetCurrentThreadId() == heldThread.load()) {
      stage = 1;
      for (int i = 0; i < 10000 && stage.load() != 2; ++i) originalSleep(1);
    }
    return originalAlloc(address, bytes, type, protect);
  }
  static BOOL WINAPI Free(LPVOID address, SIZE_T bytes, DWORD type) {
    if (stage.load() == 1) freedWhileHeld = true;
    return originalFree(address, bytes, type);
  }
  static VOID WINAPI Nap(DWORD milliseconds) {
    if (GetCurrentThreadId() == terminatingThread.load() && stage.load() == 1) terminateWaited = true;
    originalSleep(milliseconds);
  }
};

std::string TerminateWaitsScenario() {
  Memory_Terminate();
  void *kept = MEMORY_ALLOC(64);  // the small heap holds an area that shut-down releases
  if (kept == nullptr) return "no block";
  InFlight::originalAlloc = g_WinAPI.VirtualAlloc;
  InFlight::originalFree = g_WinAPI.VirtualFree;
  InFlight::originalSleep = g_WinAPI.Sleep;
  g_WinAPI.VirtualAlloc = &InFlight::Alloc;
  g_WinAPI.VirtualFree = &InFlight::Free;
  g_WinAPI.Sleep = &InFlight::Nap;
  HANDLE held = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    InFlight::heldThread = GetCurrentThreadId();
    void *p = MEMORY_ALLOC(48 << 20);
    InFlight::allocated = p != nullptr;
    return 0;
  }, nullptr, 0, nullptr);
  if (!WaitFor([] { return InFlight::stage.load() == 1; })) return "the allocation never reached the system";
  HANDLE terminating = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    InFlight::terminatingThread = GetCurrentThreadId();
    Memory_Terminate();
    return 0;
  }, nullptr, 0, nullptr);
  // Shut-down either waits (and sleeps between its looks) or closes the heaps at once.
  WaitFor([] { return InFlight::terminateWaited.load() || InFlight::freedWhileHeld.load(); });
  const bool waited = InFlight::terminateWaited.load();
  InFlight::stage = 2;
  WaitForSingleObject(held, INFINITE);
  WaitForSingleObject(terminating, INFINITE);
  CloseHandle(held);
  CloseHandle(terminating);
  g_WinAPI.VirtualAlloc = InFlight::originalAlloc;
  g_WinAPI.VirtualFree = InFlight::originalFree;
  g_WinAPI.Sleep = InFlight::originalSleep;
  if (InFlight::freedWhileHeld.load()) return "shut-down released an area while an allocation was under way";
  if (!waited) return "shut-down did not wait for the allocation under way";
  if (!InFlight::allocated.load()) return "the allocation under way failed";
  if (Memory_GetAllocCount() != 0 || Memory_GetAllocTotalSize() != 0) {
    return "counters after shut-down: " + std::to_string(Memory_GetAllocCount()) + " blocks, " +
           std::to_string(Memory_GetAllocTotalSize()) + " bytes";
  }
  return "";
}

// Two threads free one block at the same moment: both wait for the block's heap, and the second then
// reads the size of a freed block, which ends the program with the size read's message.
void RacingFreesScenario() {
  static void *block = MEMORY_ALLOC(20);
  void *keep = MEMORY_ALLOC(20);  // the area stays held
  (void)keep;
  MemTag *tag = reinterpret_cast<MemTag *>(static_cast<uint8_t *>(block) - 144);
  CRITICAL_SECTION *heapLock = reinterpret_cast<CRITICAL_SECTION *>(tag->Heap->Lock.Section);
  EnterCriticalSection(heapLock);
  HANDLE threads[2];
  for (HANDLE &t : threads) {
    t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
      Memory_Free(block);
      return 0;
    }, nullptr, 0, nullptr);
  }
  // Wine counts the threads waiting for a held critical section in LockCount.
  const bool bothWait = WaitFor([&] { return heapLock->LockCount >= 2; });
  LeaveCriticalSection(heapLock);
  WaitForMultipleObjects(2, threads, TRUE, 10000);
  EndChild(bothWait ? "both frees returned" : "the frees did not both wait for the heap");
}

// A freed large block's area is kept and handed to the next allocation that needs one of its size;
// what is kept stays within the bound, goes after ten seconds of the frame clock, and shut-down
// releases it all.
struct Pages {
  static inline std::map<uintptr_t, SIZE_T> live;
  static inline int allocations = 0;
  static inline DWORD now = 0;
  static inline decltype(&::VirtualAlloc) originalAlloc = nullptr;
  static inline decltype(&::VirtualFree) originalFree = nullptr;
  static inline decltype(&::timeGetTime) originalTime = nullptr;
  static LPVOID WINAPI Alloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect) {
    LPVOID p = originalAlloc(address, bytes, type, protect);
    if (p != nullptr) {
      ++allocations;
      live[uintptr_t(p)] = bytes;
    }
    return p;
  }
  static BOOL WINAPI Free(LPVOID address, SIZE_T bytes, DWORD type) {
    live.erase(uintptr_t(address));
    return originalFree(address, bytes, type);
  }
  static DWORD WINAPI Time() { return now; }
  static uint64_t Held() {
    uint64_t total = 0;
    for (auto &entry : live) total += entry.second;
    return total;
  }
};

std::string KeptAreasScenario() {
  Memory_Terminate();
  Pages::originalAlloc = g_WinAPI.VirtualAlloc;
  Pages::originalFree = g_WinAPI.VirtualFree;
  Pages::originalTime = g_WinAPI.timeGetTime;
  g_WinAPI.VirtualAlloc = &Pages::Alloc;
  g_WinAPI.VirtualFree = &Pages::Free;
  g_WinAPI.timeGetTime = &Pages::Time;
  Pages::now = 1000000;
  Memory_Process();
  std::string problem;
  auto expect = [&](bool holds, const std::string &what) {
    if (!holds && problem.empty()) problem = what + " (held " + std::to_string(Pages::Held() >> 20) + " MiB)";
  };
  uint8_t *a = static_cast<uint8_t *>(MEMORY_ALLOC(8 << 20));
  std::memset(a, 0x5A, 8 << 20);
  Memory_Free(a);
  expect(Pages::allocations == 1 && Pages::Held() > 0, "the emptied area is not kept");
  uint8_t *b = static_cast<uint8_t *>(MEMORY_ALLOC(8 << 20));
  expect(b != nullptr && Pages::allocations == 1, "the kept area is not handed out again");
  Memory_Free(b);
  // Three areas of 73 MiB at once; freed, no more than 128 MiB stays.
  void *big[3];
  for (void *&p : big) p = MEMORY_ALLOC(40 << 20);
  expect(Pages::Held() > (200u << 20), "three large areas");
  for (void *p : big) Memory_Free(p);
  expect(Pages::Held() > 0 && Pages::Held() <= (128u << 20), "more kept than the bound");
  expect(Memory_GetAllocCount() == 0 && Memory_GetAllocTotalSize() == 0, "blocks left");
  Pages::now += 10000;
  Memory_Process();
  expect(Pages::Held() > 0, "kept areas go before their time");
  Pages::now += 1500;
  Memory_Process();
  expect(Pages::Held() == 0, "kept areas stay after ten seconds");
  Memory_Free(MEMORY_ALLOC(1 << 20));
  Memory_Terminate();
  expect(Pages::Held() == 0, "shut-down leaves kept areas");
  g_WinAPI.VirtualAlloc = Pages::originalAlloc;
  g_WinAPI.VirtualFree = Pages::originalFree;
  g_WinAPI.timeGetTime = Pages::originalTime;
  return problem;
}

TEST(MemoryDeathTest, LeakReportIdsAreUniqueAcrossTheHeaps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndChild(LeakReportIdsScenario()), ::testing::ExitedWithCode(0), "");
}

TEST(MemoryDeathTest, TerminateWaitsForAnOperationInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndChild(TerminateWaitsScenario()), ::testing::ExitedWithCode(0), "");
}

TEST(MemoryDeathTest, RacingFreesOfOneBlockEndWithTheSizeReadsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RacingFreesScenario(), [](int code) { return code != 0 && code != 1; }, "");
  const std::string log = ReadLog();
  EXPECT_NE(std::string::npos, log.find("GetAllocSize Error : \xE8\xA7\xA3\xE6\x94\xBE\xE6\xB8\x88\xE3\x81\xBF")) << log;
  EXPECT_EQ(std::string::npos, log.find("FreeMemory Error")) << log;
}

TEST(MemoryDeathTest, EmptiedAreasAreKeptWithinBounds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndChild(KeptAreasScenario()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
