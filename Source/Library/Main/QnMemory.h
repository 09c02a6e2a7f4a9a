// Quenra's tagged memory allocator: every block carries its owner's source file and line.
// Blocks up to 64 KiB come from the small TLSF heap, larger ones from the large heap (QnHeap).
#pragma once

#include <cstdint>

// ---- Functions -----------------------------------------------------------------------------------

// file: the caller's own source path (narrow); line: the line of the call. A size of 0 gives a
// one-byte block. Null when memory is exhausted (the live blocks are then dumped to the log).
void *Memory_Alloc(uint64_t size, const char *file, int line);
void *Memory_Calloc(uint64_t size, const char *file, int line);
// Null address allocates; size 0 returns null and keeps the block; on failure the block stays valid.
void *Memory_Realloc(void *address, uint64_t size, const char *file, int line);
// Null is accepted. A foreign or already freed block ends the program after logging.
int Memory_Free(void *address);

// alignment 0 = the heap's default (16); leftOutOfDumps: the block is not listed in dumps.
void *Memory_AllocBase(uint64_t size, uint64_t alignment, const char *file, int line, int leftOutOfDumps);
void *Memory_ReallocBase(void *address, uint64_t size, uint64_t alignment, const char *file, int line);

int Memory_GetAllocCount(void);
int64_t Memory_GetAllocTotalSize(void);
// Logs every live block (file, line, ID, time, first bytes) and the totals: the leak report.
void Memory_DumpAlloc(void);
// Checks both heaps; a damaged heap ends the program after logging.
int Memory_CheckHeaps(void);
void Memory_PrintTotals(void);
// The totals line for given figures (Memory_PrintTotals passes the live ones).
void Memory_PrintTotalsOf(int64_t totalSize, int count);
// For tests of failure paths: the allocation or resize `index` calls from now (0 the next, on any
// thread) fails once as if memory were exhausted, without the dump; a negative index arms nothing.
// 1 when a failure armed before had not happened yet (it is dropped), else 0.
int Memory_FailAllocation(int64_t index);

int Memory_Initialize(void);
// Per-frame clock stamp of the heaps (called by the message pump).
int Memory_Process(void);
// Hands every area back to the system, live blocks or not (after the leak report).
int Memory_Terminate(void);

// The usual forms, with the caller's file and line.
#define MEMORY_ALLOC(size) Memory_Alloc((size), __FILE__, __LINE__)
#define MEMORY_CALLOC(size) Memory_Calloc((size), __FILE__, __LINE__)
#define MEMORY_REALLOC(address, size) Memory_Realloc((address), (size), __FILE__, __LINE__)
#define MEMORY_FREE(address) Memory_Free(address)
