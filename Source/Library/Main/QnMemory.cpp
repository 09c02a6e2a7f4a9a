// Tagged memory allocator: every library block, with its owner's file and line, from TLSF heaps
// (QnHeap): blocks up to 64 KiB from the small heap, larger ones from the large heap. Keeps the live
// count and size, dumps the live blocks on failure and at shut-down (the leak report), and stamps
// the heaps' clock once a frame. Owns the heaps, the memory lock and the areas kept for reuse.
//
// The small heap is kept as MEMORY_SMALL_SHARDS TLSF heaps, each with its own lock, and each thread
// allocates from one of them (taken in turn at its first allocation): with one process-wide lock
// around every call, eight threads allocating at once ran at two thirds of the system heap. A block
// is freed or resized in the heap it came from (its tag names it), under that heap's lock, its size
// read under the same lock; the counters are atomic, and the small heaps take their block IDs from
// one shared counter, so that they number their blocks as one small heap would. The memory lock
// covers set-up, the dumps, the checks, the clock and shut-down; an allocation, free or resize counts
// itself in flight on its thread's slot, and shut-down waits until no operation is in flight before
// it closes the heaps.
//
// Areas that a heap gives back are kept (at most MEMORY_KEEP_BYTES and MEMORY_KEEP_AREAS, for at most
// MEMORY_KEEP_SECONDS of the frame clock) and handed to the next heap that grows by about their size:
// a load that frees its memory and the next that takes it again would otherwise have the system
// unmap and then fault in and clear every page again. Shut-down releases them.

#include "QnMemory.h"
#include "QnHeap.h"
#include "QnLog.h"
#include "QnPlatform.h"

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
// Small heaps: one per thread of a machine's usual worker count.
static constexpr int MEMORY_SMALL_SHARDS = 8;
// Turns that shut-down yields while an operation is in flight before it sleeps between looks.
static constexpr int MEMORY_TERMINATE_YIELDS = 64;
// Areas kept for reuse: bytes, count, and seconds of the frame clock after their release. A large-heap
// area is its 32 MiB unit plus the request that grew it, so two loads' worth fit.
static constexpr uint64_t MEMORY_KEEP_BYTES = 134217728;
static constexpr int MEMORY_KEEP_AREAS = 8;
static constexpr uint32_t MEMORY_KEEP_SECONDS = 10;
// A kept area is handed out for a request that leaves at most this share of it unused (1 / n).
static constexpr uint64_t MEMORY_KEEP_WASTE_DIVISOR = 3;

// ---- Records -------------------------------------------------------------------------------------

// The calling thread's small heap (-1 before its first call) and how deep it is inside the allocator's
// operations (a log line written by an operation may allocate).
struct MEMORY_THREAD {
  int32_t Shard;
  int32_t Depth;
};

// Operations in flight on the threads of one small heap; a cache line each.
struct alignas(64) MEMORY_SLOT {
  int32_t InFlight;  // atomic
};

struct MEMORY_KEPT_AREA {
  HeapPageInfo Page;
  uint32_t Seconds;  // frame clock at its release
};

// ---- State ---------------------------------------------------------------------------------------

struct MEMORY_STATE {
  int32_t Initialized;  // atomic: read without the lock
  int32_t Closing;      // atomic: shut-down waits for the operations in flight
  TLSF_HEAP SmallHeaps[MEMORY_SMALL_SHARDS];
  TLSF_HEAP LargeHeap;
  MEMORY_SLOT Slots[MEMORY_SMALL_SHARDS];
  int32_t NextShard;    // atomic: the small heap the next new thread takes
  uint32_t NextSmallID;  // atomic: the block IDs of the small heaps
  TRACKED_CRITICAL_SECTION Lock;
  int32_t LockState;  // 0 none, 1 being created, 2 created; atomic
  int64_t TotalSize;   // atomic
  int32_t AllocCount;  // atomic
  // Areas kept for reuse, oldest first, under KeptLock (created with the first heaps).
  TRACKED_CRITICAL_SECTION KeptLock;
  int32_t KeptLockReady;
  MEMORY_KEPT_AREA Kept[MEMORY_KEEP_AREAS];
  int32_t KeptCount;
  uint64_t KeptBytes;
  uint32_t Seconds;  // the frame clock, atomic
  // Debug switches; nothing sets them, they stay off.
  int64_t TraceSize;
  int32_t TraceAll;
  int32_t PrintTotals;
  int32_t CheckEveryCall;
  int64_t FailCountdown;  // atomic: 1 + calls before the one that fails on purpose; 0 or less: none
};

static MEMORY_STATE g_Memory;
static thread_local MEMORY_THREAD g_MemoryThread = {-1, 0};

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

// Under a heap's lock, just before the block goes.
static void Memory_TraceFree(void *address, uint64_t size) {
  if (Memory_IsTraced(size)) Memory_Trace(u"mem free  ", address);
}

static std::atomic_ref<int32_t> Memory_Initialized() { return std::atomic_ref<int32_t>(g_Memory.Initialized); }
static std::atomic_ref<int32_t> Memory_Closing() { return std::atomic_ref<int32_t>(g_Memory.Closing); }
static std::atomic_ref<int32_t> Memory_InFlight(int shard) {
  return std::atomic_ref<int32_t>(g_Memory.Slots[shard].InFlight);
}

// -- Areas kept for reuse

static void Memory_ReleaseAreas(HeapPageInfo *pages, int count) {
  for (int i = 0; i < count; ++i) HeapPage_Release(0, &pages[i]);
}

static void Memory_RemoveKept(int index) {
  g_Memory.KeptBytes -= g_Memory.Kept[index].Page.Size;
  for (int i = index + 1; i < g_Memory.KeptCount; ++i) g_Memory.Kept[i - 1] = g_Memory.Kept[i];
  g_Memory.KeptCount -= 1;
}

// The heaps' page allocation: the smallest kept area that fits the request without leaving much of
// itself unused, else new pages.
static int Memory_PageAllocate(int context, HeapPageInfo *info, uint64_t bytes) {
  CritSec_Lock(&g_Memory.KeptLock, __FILE__, __LINE__);
  int best = -1;
  for (int i = 0; i < g_Memory.KeptCount; ++i) {
    const uint64_t size = g_Memory.Kept[i].Page.Size;
    if (size >= bytes && size - bytes <= size / MEMORY_KEEP_WASTE_DIVISOR && (best < 0 || size < g_Memory.Kept[best].Page.Size)) best = i;
  }
  if (best >= 0) {
    *info = g_Memory.Kept[best].Page;
    Memory_RemoveKept(best);
  }
  CritSec_Unlock(&g_Memory.KeptLock);
  return best >= 0 ? 0 : HeapPage_Allocate(context, info, bytes);
}

// The heaps' page release: the area is kept, the oldest kept areas making room; an area larger than
// the whole bound goes back at once.
static int Memory_PageRelease(int context, HeapPageInfo *info) {
  if (info->Size > MEMORY_KEEP_BYTES) return HeapPage_Release(context, info);
  HeapPageInfo evicted[MEMORY_KEEP_AREAS];
  int count = 0;
  CritSec_Lock(&g_Memory.KeptLock, __FILE__, __LINE__);
  while (g_Memory.KeptCount > 0 &&
         (g_Memory.KeptCount >= MEMORY_KEEP_AREAS || g_Memory.KeptBytes + info->Size > MEMORY_KEEP_BYTES)) {
    evicted[count++] = g_Memory.Kept[0].Page;
    Memory_RemoveKept(0);
  }
  g_Memory.Kept[g_Memory.KeptCount++] = MEMORY_KEPT_AREA{*info, std::atomic_ref<uint32_t>(g_Memory.Seconds).load()};
  g_Memory.KeptBytes += info->Size;
  CritSec_Unlock(&g_Memory.KeptLock);
  Memory_ReleaseAreas(evicted, count);
  return 0;
}

// Releases the kept areas whose release is older than MEMORY_KEEP_SECONDS (all with all set).
static void Memory_TrimKept(bool all) {
  if (!g_Memory.KeptLockReady) return;
  HeapPageInfo released[MEMORY_KEEP_AREAS];
  CritSec_Lock(&g_Memory.KeptLock, __FILE__, __LINE__);
  const uint32_t now = std::atomic_ref<uint32_t>(g_Memory.Seconds).load();
  int count = 0;
  while (g_Memory.KeptCount > 0 && (all || now - g_Memory.Kept[0].Seconds > MEMORY_KEEP_SECONDS)) {
    released[count++] = g_Memory.Kept[0].Page;
    Memory_RemoveKept(0);
  }
  CritSec_Unlock(&g_Memory.KeptLock);
  Memory_ReleaseAreas(released, count);
}

// -- Heaps and operations

// Under the memory lock. The flag is set once every heap is ready: other threads read it unlocked.
static void Memory_SetupHeaps(void) {
  if (Memory_Initialized().load()) return;
  if (!g_Memory.KeptLockReady) {
    CritSec_Initialize(&g_Memory.KeptLock);
    g_Memory.KeptLockReady = 1;
  }
  auto setup = [](TLSF_HEAP *heap, uint64_t growUnit) {
    SetupHeap(heap, 1, MEMORY_ALIGNMENT, 1, growUnit, 0, Memory_PageAllocate, HeapPage_GetAddress, HeapPage_GetSize,
              Memory_PageRelease, nullptr, 0);
    CritSec_SetSpinCount(&heap->Lock, MEMORY_LOCK_SPIN);
  };
  // A closed heap counts its IDs from 0 again; the small heaps' shared counter does the same.
  std::atomic_ref<uint32_t>(g_Memory.NextSmallID).store(0);
  for (TLSF_HEAP &heap : g_Memory.SmallHeaps) {
    setup(&heap, MEMORY_SMALL_GROW_UNIT);
    SetHeapIDSource(&heap, &g_Memory.NextSmallID);
  }
  setup(&g_Memory.LargeHeap, MEMORY_LARGE_GROW_UNIT);
  Memory_Initialized().store(1);
}

// Starts an allocation, free or resize on the calling thread: counts it in flight, with the heaps set
// up and no shut-down under way (one under way is waited for, and the heaps are then set up again).
static MEMORY_THREAD *Memory_Enter(void) {
  MEMORY_THREAD *thread = &g_MemoryThread;
  if (thread->Shard < 0) {
    thread->Shard = std::atomic_ref<int32_t>(g_Memory.NextShard).fetch_add(1) % MEMORY_SMALL_SHARDS;
  }
  if (thread->Depth++ > 0) return thread;  // inside an operation of this thread already
  std::atomic_ref<int32_t> inFlight = Memory_InFlight(thread->Shard);
  for (;;) {
    // Counted before the look at Closing, and shut-down sets Closing before it counts: one of the two
    // always sees the other.
    inFlight.fetch_add(1);
    if (!Memory_Closing().load() && Memory_Initialized().load()) return thread;
    inFlight.fetch_sub(1);
    Memory_Lock(__LINE__);
    Memory_SetupHeaps();
    Memory_Unlock();
  }
}

static void Memory_Leave(MEMORY_THREAD *thread) {
  if (--thread->Depth == 0) Memory_InFlight(thread->Shard).fetch_sub(1, std::memory_order_release);
}

// The small heaps in turn, then the large heap.
template <class F>
static void Memory_ForEachHeap(F f) {
  for (TLSF_HEAP &heap : g_Memory.SmallHeaps) f(&heap);
  f(&g_Memory.LargeHeap);
}

// Whether this call is the one a test asked to fail; one relaxed load while none is armed.
static bool Memory_FailsOnPurpose(void) {
  std::atomic_ref<int64_t> countdown(g_Memory.FailCountdown);
  if (countdown.load(std::memory_order_relaxed) <= 0) return false;
  return countdown.fetch_sub(1) == 1;
}

static void Memory_Count(int64_t size, int32_t blocks) {
  std::atomic_ref<int64_t>(g_Memory.TotalSize).fetch_add(size);
  if (blocks != 0) std::atomic_ref<int32_t>(g_Memory.AllocCount).fetch_add(blocks);
}

// ---- Public functions ----------------------------------------------------------------------------

int Memory_Initialize(void) {
  if (Memory_Initialized().load()) return 0;
  Memory_Lock(__LINE__);
  Memory_SetupHeaps();
  Memory_Unlock();
  return 0;
}

void *Memory_AllocBase(uint64_t size, uint64_t alignment, const char *file, int line, int leftOutOfDumps) {
  if (Memory_FailsOnPurpose()) return nullptr;
  if (size == 0) size = 1;
  MEMORY_THREAD *thread = Memory_Enter();
  TLSF_HEAP *heap = size <= MEMORY_SMALL_LIMIT ? &g_Memory.SmallHeaps[thread->Shard] : &g_Memory.LargeHeap;
  void *block = TakeHeapMemory(heap, size, alignment, 0, file, line, leftOutOfDumps);
  if (block != nullptr) {
    if (Memory_IsTraced(size)) Memory_Trace(u"mem alloc  ", block);
    Memory_Count(int64_t(size), 1);  // the block's user size
  }
  Memory_Leave(thread);
  if (block != nullptr) {
    if (g_Memory.PrintTotals) Memory_PrintTotals();
    if (g_Memory.CheckEveryCall) Memory_CheckHeaps();
  } else {
    Memory_DumpAlloc();
    Memory_CheckHeaps();
  }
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
  if (Memory_FailsOnPurpose()) return nullptr;
  MEMORY_THREAD *thread = Memory_Enter();
  uint64_t oldSize = 0;
  void *block = ReallocMemoryReadSize(address, size, alignment, file, line, &oldSize);
  if (block != nullptr) {
    Memory_Count(int64_t(size) - int64_t(oldSize), 0);
    if (Memory_IsTraced(size)) Memory_Trace(u"mem realloc  ", block);
  }
  Memory_Leave(thread);
  if (block != nullptr) {
    if (g_Memory.PrintTotals) Memory_PrintTotals();
    if (g_Memory.CheckEveryCall) Memory_CheckHeaps();
  } else {
    Memory_DumpAlloc();
  }
  return block;
}

void *Memory_Realloc(void *address, uint64_t size, const char *file, int line) {
  return Memory_ReallocBase(address, size, 0, file, line);
}

int Memory_Free(void *address) {
  if (address == nullptr) return 0;
  if (g_Memory.CheckEveryCall) Memory_CheckHeaps();
  MEMORY_THREAD *thread = Memory_Enter();
  const uint64_t size = FreeMemoryReadSize(address, Memory_TraceFree);
  Memory_Count(-int64_t(size), -1);
  Memory_Leave(thread);
  if (g_Memory.PrintTotals) Memory_PrintTotals();
  return 0;
}

int Memory_FailAllocation(int64_t index) {
  return std::atomic_ref<int64_t>(g_Memory.FailCountdown).exchange(index < 0 ? 0 : index + 1) > 0 ? 1 : 0;
}

int Memory_GetAllocCount(void) { return std::atomic_ref<int32_t>(g_Memory.AllocCount).load(); }

int64_t Memory_GetAllocTotalSize(void) { return std::atomic_ref<int64_t>(g_Memory.TotalSize).load(); }

void Memory_PrintTotals(void) { Memory_PrintTotalsOf(Memory_GetAllocTotalSize(), Memory_GetAllocCount()); }

// The total is printed in 64 bits: past 2 GiB of live blocks a 32-bit figure would wrap.
void Memory_PrintTotalsOf(int64_t totalSize, int count) {
  Log_PrintfUtf16(u"\tTotal size:%lld(%.3fkb)  Alloc num:%d", static_cast<long long>(totalSize),
                  double(float(totalSize) * (1.0f / 1024.0f)), count);
}

void Memory_DumpAlloc(void) {
  Memory_Lock(__LINE__);
  Log_AddUtf16(u"\n");
  Log_AddUtf16(u"Alloc memory dump\n");
  if (g_Memory.Initialized) {
    Memory_ForEachHeap([](TLSF_HEAP *heap) { DumpHeapTags(heap); });
  }
  Memory_PrintTotals();
  Log_AddUtf16(u"\n");
  Memory_Unlock();
}

int Memory_CheckHeaps(void) {
  Memory_Lock(__LINE__);
  if (g_Memory.Initialized) {
    Memory_ForEachHeap([](TLSF_HEAP *heap) { HeapErrorCheck(heap); });
  }
  Memory_Unlock();
  return 0;
}

int Memory_Process(void) {
  Memory_Lock(__LINE__);
  const int ms = GetMillisecondCounter(0);
  const uint32_t seconds = ms < 0 ? 0 : uint32_t(ms / 1000);
  std::atomic_ref<uint32_t>(g_Memory.Seconds).store(seconds);
  if (g_Memory.Initialized) {
    Memory_ForEachHeap([seconds](TLSF_HEAP *heap) { SetHeapClock(heap, seconds); });
  }
  Memory_Unlock();
  Memory_TrimKept(false);
  return 0;
}

int Memory_Terminate(void) {
  Memory_Lock(__LINE__);
  if (g_Memory.Initialized) {
    Memory_Closing().store(1);
    for (int shard = 0; shard < MEMORY_SMALL_SHARDS; ++shard) {
      for (int turn = 0; Memory_InFlight(shard).load() != 0; ++turn) {
        OSThread_Sleep(turn < MEMORY_TERMINATE_YIELDS ? 0 : 1);
      }
    }
    Memory_Initialized().store(0);
    Memory_ForEachHeap([](TLSF_HEAP *heap) { CloseHeap(heap); });
    Memory_Count(-Memory_GetAllocTotalSize(), -Memory_GetAllocCount());
    Memory_TrimKept(true);
    Memory_Closing().store(0);
  }
  Memory_Unlock();
  return 0;
}
