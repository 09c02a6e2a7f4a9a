// Allocation hooks and the log hook of the effect library. The hooks are plain globals made before
// any other static object of the program (highest initialisation priority), so that static objects
// of the library may already allocate through them.

#include "PyReference.h"

#include <stdexcept>

namespace Pyrelith {

// ---- Constants -------------------------------------------------------------------------------------

// Aligned blocks are given back without their alignment (the hooks pass only the size); every
// aligned request of the library asks 16, and the runtime's aligned free does not look at it.
static constexpr size_t PY_FREE_ALIGNMENT = 16;

// ---- Internal functions -----------------------------------------------------------------------------

static void *DefaultAllocate(uint32_t size) { return ::operator new[](size); }

static void DefaultDeallocate(void *block, uint32_t) { ::operator delete[](block); }

static void *DefaultAlignedAllocate(uint32_t size, uint32_t alignment) { return AlignedAllocate(size, alignment); }

static void DefaultAlignedFree(void *block, uint32_t) { AlignedFree(block, PY_FREE_ALIGNMENT); }

// ---- State ------------------------------------------------------------------------------------------

#if defined(__GNUC__)
#define PY_EARLY_INIT __attribute__((init_priority(101)))
#else
#define PY_EARLY_INIT
#endif

static AllocateHook g_allocateHook PY_EARLY_INIT{DefaultAllocate};
static DeallocateHook g_deallocateHook PY_EARLY_INIT{DefaultDeallocate};
static AlignedAllocateHook g_alignedAllocateHook PY_EARLY_INIT{DefaultAlignedAllocate};
static AlignedDeallocateHook g_alignedDeallocateHook PY_EARLY_INIT{DefaultAlignedFree};
static LogHook g_logHook PY_EARLY_INIT;

// ---- Public functions ---------------------------------------------------------------------------------

AllocateHook GetAllocateHook() { return g_allocateHook; }
DeallocateHook GetDeallocateHook() { return g_deallocateHook; }
AlignedAllocateHook GetAlignedAllocateHook() { return g_alignedAllocateHook; }
AlignedDeallocateHook GetAlignedDeallocateHook() { return g_alignedDeallocateHook; }

void SetAllocationHooks(AllocateHook allocate, DeallocateHook deallocate, AlignedAllocateHook alignedAllocate,
                        AlignedDeallocateHook alignedDeallocate) {
  if (allocate) g_allocateHook = std::move(allocate);
  if (deallocate) g_deallocateHook = std::move(deallocate);
  if (alignedAllocate) g_alignedAllocateHook = std::move(alignedAllocate);
  if (alignedDeallocate) g_alignedDeallocateHook = std::move(alignedDeallocate);
}

void *AlignedAllocate(size_t size, size_t alignment) {
  if (alignment < alignof(void *)) alignment = alignof(void *);
  return ::operator new(size != 0 ? size : 1, std::align_val_t(alignment), std::nothrow);
}

void AlignedFree(void *block, size_t alignment) {
  if (block == nullptr) return;
  if (alignment < alignof(void *)) alignment = alignof(void *);
  ::operator delete(block, std::align_val_t(alignment));
}

uint32_t HookByteCount(size_t count, size_t elementSize) {
  if (elementSize != 0 && count > size_t(UINT32_MAX) / elementSize) throw std::bad_array_new_length();
  return static_cast<uint32_t>(count * elementSize);
}

void SetLogHook(LogHook hook) { g_logHook = std::move(hook); }

void EmitLog(int32_t level, const std::string &message) {
  if (g_logHook) g_logHook(level, message);
}

}  // namespace Pyrelith
