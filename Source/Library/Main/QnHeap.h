// Quenra's TLSF heap: two-level segregated-fit blocks carved from areas of system pages, each block
// headed by a MemTag (owner, guards) so that damage, double frees and foreign pointers are caught.
// Only the tagged allocator (QnMemory) owns heaps.
#pragma once

#include "QnThread.h"

#include <cstddef>
#include <cstdint>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr uint64_t HEAP_TAG_SIZE = 112;
static constexpr uint64_t HEAP_GUARD_SIZE = 16;
static constexpr uint8_t HEAP_GUARD_BYTE = 0xAA;
static constexpr uint64_t HEAP_USER_OFFSET_MIN = 132;   // tag + front guard + 4-byte back link
static constexpr uint64_t HEAP_MEMINFO_SIZE = 120;
static constexpr uint64_t HEAP_MIN_SPLIT = 192;         // smallest remainder split off as a free block
static constexpr uint64_t HEAP_MIN_AREA = 320;
static constexpr uint64_t HEAP_GROW_MIN = 1048576;
static constexpr int HEAP_FL_COUNT = 64;
static constexpr int HEAP_SL_COUNT = 32;
static constexpr uint32_t HEAP_ID_MAX = 16777215;

enum : uint8_t {
  MEMTAG_FLAG_LINE_HIGH = 0x03,  // bits 16-17 of the line
  MEMTAG_FLAG_USED = 0x04,
  MEMTAG_FLAG_NEXT = 0x08,       // Next lies in the same area
  MEMTAG_FLAG_PREV = 0x10,       // Prev lies in the same area
  MEMTAG_FLAG_NODUMP = 0x20,
};

// ---- Records -------------------------------------------------------------------------------------

struct TLSF_HEAP;
struct HeapMemInfo;

struct MemTag {
  uint8_t MagicID[4];      // "QMEM"
  char Name[18];           // last 17 characters of the owner's path
  uint8_t Flags;
  uint8_t FLI;
  uint8_t SLI;
  uint8_t IDHigh;          // ID bits 16-23
  uint16_t IDLow;          // ID bits 0-15
  uint16_t Time;           // heap clock, seconds
  uint16_t LineLow;        // line bits 0-15
  uint64_t Size;           // tag to end of the end guard
  uint8_t *AllocAddress;
  uint8_t *UserAddress;
  uint64_t UserSize;
  MemTag *Prev;
  MemTag *Next;
  MemTag *ListPrev;
  MemTag *ListNext;
  TLSF_HEAP *Heap;
  HeapMemInfo *UseHeapMem;
};
static_assert(sizeof(MemTag) == HEAP_TAG_SIZE, "MemTag layout");

struct HeapPageInfo {
  uint64_t Address;
  uint64_t Size;
  uint8_t Reserved[16];
};

struct HeapMemInfo {
  uint64_t GivenAddress;
  uint64_t GivenSize;
  uint64_t AlignedAddress;
  uint64_t AlignedSize;
  uint64_t UseAddress;
  uint64_t UseSize;
  uint64_t UseMemTagCount;
  MemTag *FirstTag;
  HeapMemInfo *Prev;
  HeapMemInfo *Next;
  uint32_t Flags;          // bit 0: from the page provider
  uint32_t Padding;
  HeapPageInfo PageInfo;
};
static_assert(sizeof(HeapMemInfo) == HEAP_MEMINFO_SIZE, "HeapMemInfo layout");

typedef int (*HEAP_PAGE_ALLOCATE)(int context, HeapPageInfo *info, uint64_t bytes);
typedef uint64_t (*HEAP_PAGE_GET_ADDRESS)(int context, HeapPageInfo *info);
typedef uint64_t (*HEAP_PAGE_GET_SIZE)(int context, HeapPageInfo *info);
typedef int (*HEAP_PAGE_RELEASE)(int context, HeapPageInfo *info);

struct TLSF_HEAP {
  int32_t AutoGrow;
  uint64_t GrowUnit;
  int32_t CallbackContext;
  HEAP_PAGE_ALLOCATE PageAllocate;
  HEAP_PAGE_GET_ADDRESS PageGetAddress;
  HEAP_PAGE_GET_SIZE PageGetSize;
  HEAP_PAGE_RELEASE PageRelease;
  int32_t Kind;            // 1 TLSF (the only kind the library uses)
  uint64_t Aligned;
  uint32_t IDCounter;
  // When set, the counter that every block of this heap takes its ID from instead of IDCounter: heaps
  // that share one then never repeat an ID among them (atomic; it wraps as IDCounter does).
  uint32_t *SharedIDCounter;
  uint32_t Clock;
  int32_t UseSeparateInfo; // always 0 here
  HeapMemInfo *FirstHeapMem;
  uint32_t FreeTagNum;
  int64_t TotalFreeSize;
  MemTag *FirstTag;
  MemTag *LastTag;
  uint32_t UseTagNum;
  int64_t TotalUseSize;
  MemTag *UseFirstTag;
  MemTag *UseLastTag;
  TRACKED_CRITICAL_SECTION Lock;
  // 1 when the heap's owner holds a lock of its own around every call (the tagged allocator's
  // memory lock): the heap then takes no lock of its own, one lock per call instead of two.
  int32_t OwnerSerialises;
  uint64_t FLBitmap;
  uint32_t SLBitmap[HEAP_FL_COUNT];
  MemTag *FreeFirst[HEAP_FL_COUNT][HEAP_SL_COUNT];
  MemTag *FreeLast[HEAP_FL_COUNT][HEAP_SL_COUNT];
};

// ---- Functions -----------------------------------------------------------------------------------

int SetupHeap(TLSF_HEAP *heap, int kind, uint64_t alignment, int autoGrow, uint64_t growUnit, int context,
              HEAP_PAGE_ALLOCATE allocate, HEAP_PAGE_GET_ADDRESS getAddress, HEAP_PAGE_GET_SIZE getSize,
              HEAP_PAGE_RELEASE release, void *initialAddress, uint64_t initialSize);
int AttachHeapMemory(TLSF_HEAP *heap, void *address, uint64_t size);
void *TakeHeapMemory(TLSF_HEAP *heap, uint64_t size, uint64_t alignment, int fromTop, const char *name, int line,
                     int leftOutOfDumps);
int FreeMemory(void *address);
void *ReallocMemory(void *address, uint64_t size, uint64_t alignment, const char *name, int line);
uint64_t GetAllocSize(void *address);
// GetAllocSize and then FreeMemory or ReallocMemory as one step under the block's heap lock, so that
// a second caller racing for the same block reads the size of a freed block (and ends there with the
// size read's message) instead of both reading it first. beforeFree (may be null) runs under the lock
// just before the block is freed. The first returns the freed block's user size; the second stores
// the old user size in oldSize and returns as ReallocMemory does.
uint64_t FreeMemoryReadSize(void *address, void (*beforeFree)(void *address, uint64_t size));
void *ReallocMemoryReadSize(void *address, uint64_t size, uint64_t alignment, const char *name, int line,
                            uint64_t *oldSize);
// Makes the heap take its block IDs from counter (shared with other heaps), or its own when null.
void SetHeapIDSource(TLSF_HEAP *heap, uint32_t *counter);
int SubHeapMemory(TLSF_HEAP *heap, void *areaAddress);
int HeapErrorCheck(TLSF_HEAP *heap);
int DumpHeapTags(TLSF_HEAP *heap);
void PrintMemTagInfo(void *address);
int SetHeapClock(TLSF_HEAP *heap, uint32_t seconds);
int CloseHeap(TLSF_HEAP *heap);

// Platform part (QnHeapWin): the library's page provider (VirtualAlloc) and the exit on heap damage.
int HeapPage_Allocate(int context, HeapPageInfo *info, uint64_t bytes);
uint64_t HeapPage_GetAddress(int context, HeapPageInfo *info);
uint64_t HeapPage_GetSize(int context, HeapPageInfo *info);
int HeapPage_Release(int context, HeapPageInfo *info);
[[noreturn]] void Heap_Platform_ExitProcess(void);
