// The heap's Windows part: the library's page provider over VirtualAlloc, and the process exit that
// ends the program on heap damage.

#include "QnHeap.h"
#include "QnWinAPI.h"

// ---- Page provider -------------------------------------------------------------------------------

int HeapPage_Allocate(int context, HeapPageInfo *info, uint64_t bytes) {
  (void)context;
  WinAPI_Setup();
  void *memory = g_WinAPI.VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) return -1;
  MEMORY_BASIC_INFORMATION region;
  // The size is read back because VirtualAlloc rounds up to whole pages: 5000 bytes asked give a
  // region of 8192 with 4 KB pages. When the query fails the new block is freed again, so -1
  // leaves nothing allocated.
  if (g_WinAPI.VirtualQuery(memory, &region, sizeof(region)) == 0) {
    g_WinAPI.VirtualFree(memory, 0, MEM_RELEASE);
    return -1;
  }
  info->Address = reinterpret_cast<uint64_t>(memory);
  info->Size = region.RegionSize;
  return 0;
}

uint64_t HeapPage_GetAddress(int context, HeapPageInfo *info) {
  (void)context;
  return info->Address;
}

uint64_t HeapPage_GetSize(int context, HeapPageInfo *info) {
  (void)context;
  return info->Size;
}

int HeapPage_Release(int context, HeapPageInfo *info) {
  (void)context;
  WinAPI_Setup();
  // MEM_RELEASE takes size 0 and the exact base address VirtualAlloc returned, so info must still
  // hold the Address stored by HeapPage_Allocate.
  g_WinAPI.VirtualFree(reinterpret_cast<void *>(info->Address), 0, MEM_RELEASE);
  return 0;
}

// ---- Exit ----------------------------------------------------------------------------------------

[[noreturn]] void Heap_Platform_ExitProcess(void) {
  WinAPI_Setup();
  g_WinAPI.ExitProcess(static_cast<UINT>(-1));
  __builtin_unreachable();
}
