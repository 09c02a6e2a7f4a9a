// Tagged memory allocator: every library block, with its owner's file and line, from two TLSF heaps
// (QnHeap): blocks up to 64 KiB from the small heap, larger ones from the large heap. Keeps the live
// count and size, dumps the live blocks on failure and at shut-down (the leak report), and stamps
// the heaps' clock once a frame. Owns the two heaps and the memory lock.

#include "QnMemory.h"
#include "QnHeap.h"
#include "QnLog.h"
#include "QnSystemWin.h"

#include <atomic>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr uint64_t MEMORY_SMALL_LIMIT = 65536;
static constexpr uint64_t MEMORY_SMALL_GROW_UNIT = 4194304;
static constexpr uint64_t MEMORY_LARGE_GROW_UNIT = 33554432;
static constexpr uint64_t MEMORY_ALIGNMENT = 16;
// Turns of spinning before a thread that finds the memory lock held sleeps: the lock is held for well
// under a microsecond, far less than a sleep and a wake-up cost.
static constexpr int MEMORY_LOCK_SPIN = 4000;

// ---- State ---------------------------------------------------------------------------------------

struct MEMORY_STATE {
  int32_t Initialized;
  TLSF_HEAP SmallHeap;
  TLSF_HEAP LargeHeap;
  TRACKED_CRITICAL_SECTION Lock;
  int32_t LockState;  // 0 none, 1 being created, 2 created; atomic
  int64_t TotalSize;
  int32_t AllocCount;
  // Debug switches; nothing sets them, they stay off.
  int64_t TraceSize;
  int32_t TraceAll;
  int32_t PrintTotals;
  int32_t CheckEveryCall;
};

static MEMORY_STATE g_Memory;

// ---- Internal functions --------------------------------------------------------------------------

// The lock exists from the first call of any thread to the end of the process.
static void Memory_Lock(int line) {
  std::atomic_ref<int32_t> state(g_Memory.LockState);
  if (state.load() != 2) {
    int32_t none = 0;
    if (state.compare_exchange_strong(none, 1)) {
      CritSec_Initialize(&g_Memory.Lock);
      CritSec_SetSpinCount(&g_Memory.Lock, MEMORY_LOCK_SPIN);
      state.store(2);
    } else {
      while (state.load() != 2) OSThread_Sleep(0);
    }
  }
  CritSec_Lock(&g_Memory.Lock, __FILE__, line);
}

static void Memory_Unlock(void) { CritSec_Unlock(&g_Memory.Lock); }

static bool Memory_IsTraced(uint64_t size) {
  int32_t trace = int32_t(g_Memory.TraceSize);
  return trace < 0 || uint64_t(g_Memory.TraceSize) == size || g_Memory.TraceAll == 1;
}

static void Memory_Trace(const char16_t *what, void *address) {
  Log_AddUtf16(what);
  PrintMemTagInfo(address);
}

static void Memory_SetupHeaps(void) {
  if (g_Memory.Initialized) return;
  g_Memory.Initialized = 1;
  SetupHeap(&g_Memory.SmallHeap, 1, MEMORY_ALIGNMENT, 1, MEMORY_SMALL_GROW_UNIT, 0, HeapPage_Allocate,
            HeapPage_GetAddress, HeapPage_GetSize, HeapPage_Release, nullptr, 0);
  SetupHeap(&g_Memory.LargeHeap, 1, MEMORY_ALIGNMENT, 1, MEMORY_LARGE_GROW_UNIT, 0, HeapPage_Allocate,
            HeapPage_GetAddress, HeapPage_GetSize, HeapPage_Release, nullptr, 0);
  // Every call reaches the heaps under the memory lock, so their own locks would only be taken twice.
  g_Memory.SmallHeap.OwnerSerialises = 1;
  g_Memory.LargeHeap.OwnerSerialises = 1;
}

// ---- Public functions ----------------------------------------------------------------------------

int Memory_Initialize(void) {
  Memory_Lock(__LINE__);
  Memory_SetupHeaps();
  Memory_Unlock();
  return 0;
}

void *Memory_AllocBase(uint64_t size, uint64_t alignment, const char *file, int line, int leftOutOfDumps) {
  Memory_Lock(__LINE__);
  Memory_SetupHeaps();
  if (size == 0) size = 1;
  TLSF_HEAP *heap = size <= MEMORY_SMALL_LIMIT ? &g_Memory.SmallHeap : &g_Memory.LargeHeap;
  void *block = TakeHeapMemory(heap, size, alignment, 0, file, line, leftOutOfDumps);
  if (block != nullptr) {
    if (Memory_IsTraced(size)) Memory_Trace(u"mem alloc  ", block);
    g_Memory.TotalSize += int64_t(size);  // the block's user size
    g_Memory.AllocCount += 1;
    if (g_Memory.PrintTotals) Memory_PrintTotals();
    if (g_Memory.CheckEveryCall) Memory_CheckHeaps();
  } else {
    Memory_DumpAlloc();
    Memory_CheckHeaps();
  }
  Memory_Unlock();
  return block;
}

void *Memory_Alloc(uint64_t size, const char *file, int line) { return Memory_AllocBase(size, 0, file, line, 0); }

void *Memory_Calloc(uint64_t size, const char *file, int line) {
  void *block = Memory_AllocBase(size, 0, file, line, 0);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void *Memory_ReallocBase(void *address, uint64_t size, uint64_t alignment, const char *file, int line) {
  if (address == nullptr) return Memory_AllocBase(size, alignment, file, line, 0);
  Memory_Lock(__LINE__);
  uint64_t oldSize = GetAllocSize(address);
  void *block = ReallocMemory(address, size, alignment, file, line);
  if (block != nullptr) {
    g_Memory.TotalSize += int64_t(GetAllocSize(block)) - int64_t(oldSize);
    if (Memory_IsTraced(size)) Memory_Trace(u"mem realloc  ", block);
    if (g_Memory.PrintTotals) Memory_PrintTotals();
    if (g_Memory.CheckEveryCall) Memory_CheckHeaps();
  } else {
    Memory_DumpAlloc();
  }
  Memory_Unlock();
  return block;
}

void *Memory_Realloc(void *address, uint64_t size, const char *file, int line) {
  return Memory_ReallocBase(address, size, 0, file, line);
}

int Memory_Free(void *address) {
  if (address == nullptr) return 0;
  Memory_Lock(__LINE__);
  if (g_Memory.CheckEveryCall) Memory_CheckHeaps();
  uint64_t size = GetAllocSize(address);
  g_Memory.TotalSize -= int64_t(size);
  g_Memory.AllocCount -= 1;
  if (Memory_IsTraced(size)) Memory_Trace(u"mem free  ", address);
  FreeMemory(address);
  if (g_Memory.PrintTotals) Memory_PrintTotals();
  Memory_Unlock();
  return 0;
}

int Memory_GetAllocCount(void) { return g_Memory.AllocCount; }

int64_t Memory_GetAllocTotalSize(void) { return g_Memory.TotalSize; }

void Memory_PrintTotals(void) {
  Log_PrintfUtf16(u"\tTotal size:%d(%.3fkb)  Alloc num:%d", int(g_Memory.TotalSize),
                  double(float(g_Memory.TotalSize) * (1.0f / 1024.0f)), int(g_Memory.AllocCount));
}

void Memory_DumpAlloc(void) {
  Memory_Lock(__LINE__);
  Log_AddUtf16(u"\n");
  Log_AddUtf16(u"Alloc memory dump\n");
  if (g_Memory.Initialized) {
    DumpHeapTags(&g_Memory.SmallHeap);
    DumpHeapTags(&g_Memory.LargeHeap);
  }
  Memory_PrintTotals();
  Log_AddUtf16(u"\n");
  Memory_Unlock();
}

int Memory_CheckHeaps(void) {
  Memory_Lock(__LINE__);
  if (g_Memory.Initialized) {
    HeapErrorCheck(&g_Memory.SmallHeap);
    HeapErrorCheck(&g_Memory.LargeHeap);
  }
  Memory_Unlock();
  return 0;
}

int Memory_Process(void) {
  Memory_Lock(__LINE__);
  if (g_Memory.Initialized) {
    int ms = GetMillisecondCounter(0);
    uint32_t seconds = ms < 0 ? 0 : uint32_t(ms / 1000);
    SetHeapClock(&g_Memory.SmallHeap, seconds);
    SetHeapClock(&g_Memory.LargeHeap, seconds);
  }
  Memory_Unlock();
  return 0;
}

int Memory_Terminate(void) {
  Memory_Lock(__LINE__);
  if (g_Memory.Initialized) {
    g_Memory.Initialized = 0;
    CloseHeap(&g_Memory.SmallHeap);
    CloseHeap(&g_Memory.LargeHeap);
    g_Memory.TotalSize = 0;
    g_Memory.AllocCount = 0;
  }
  Memory_Unlock();
  return 0;
}
