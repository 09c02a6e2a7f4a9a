// The test process's counting heap (every form of operator new and delete), its wrapping of the
// library's allocation hooks, the fixture helpers and the graphics library's start in a small window.

#include "EffectTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>


#include "FileBytes.h"
#include "Quenra.h"

namespace {
// Replaces the global operator new and delete of the test process so that live blocks can be
// counted, wraps the library's allocation hooks to record their last requests, and provides the
// window start-up and fixture files. The operators all go through four counting functions, which
// share one live count over the plain and the aligned heap. Both counters are
// constant-initialized, so allocations made by static constructors before main are counted
// correctly.
std::atomic<long long> g_live{0};
std::atomic<long long> g_alignedCalls{0};

// A request for 0 bytes asks for 1, because malloc(0) may return null and operator new would take
// that for a failure. Failed requests leave the count alone.
void *CountedMalloc(std::size_t size) {
  void *p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) ++g_live;
  return p;
}

// Deleting null is legal and was never counted, so it must not lower the count.
void CountedFree(void *p) {
  if (p == nullptr) return;
  --g_live;
  std::free(p);
}

// Blocks from _aligned_malloc must go back through _aligned_free, never free, so the aligned
// operators keep to this pair. The call counter rises even when the request fails, while the live
// count rises only on success.
void *CountedAlignedMalloc(std::size_t size, std::align_val_t alignment) {
  ++g_alignedCalls;
  void *p = _aligned_malloc(size == 0 ? 1 : size, std::size_t(alignment));
  if (p != nullptr) ++g_live;
  return p;
}

void CountedAlignedFree(void *p) {
  if (p == nullptr) return;
  --g_live;
  _aligned_free(p);
}
}  // namespace

void *operator new(std::size_t size) {
  void *p = CountedMalloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Forwards to the single-object form, so the block is counted once and failure still throws.
void *operator new[](std::size_t size) { return operator new(size); }
// Returns null on failure instead of throwing, as the nothrow forms must.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return CountedMalloc(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return CountedMalloc(size); }
void operator delete(void *p) noexcept { CountedFree(p); }
void operator delete[](void *p) noexcept { CountedFree(p); }
void operator delete(void *p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void *p, std::size_t) noexcept { CountedFree(p); }
void *operator new(std::size_t size, std::align_val_t a) {
  void *p = CountedAlignedMalloc(size, a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void *operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
  return CountedAlignedMalloc(size, a);
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
  return CountedAlignedMalloc(size, a);
}
void operator delete(void *p, std::align_val_t) noexcept { CountedAlignedFree(p); }
void operator delete[](void *p, std::align_val_t) noexcept { CountedAlignedFree(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { CountedAlignedFree(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { CountedAlignedFree(p); }

namespace fxtest {

long long LiveAllocations() { return g_live.load(); }
long long AlignedHeapCalls() { return g_alignedCalls.load(); }

int StartLibrary(const char *title, int version) {
  SetLogOutputEnabled(1);
  SetMainWindowTitle(title);
  ChangeWindowMode(1);
  SetMainScreenMode(320, 240, 32, 60);
  SetRunInBackground(1);
  SelectDirect3DVersion(version);
  return Quenra_Initialize();
}

// A function-local static is built on first use, so the record is ready even if a hook runs during
// static initialization.
HookRecord &Hooks() {
  static HookRecord record;
  return record;
}

namespace {
// The default hooks, wrapped before main so that every block still goes back to its own family.
struct HookRecorder {
  // The current hooks are fetched before the wrappers are installed; fetched afterwards, each
  // wrapper would call itself without end. They are captured by value because the lambdas outlive
  // this constructor.
  HookRecorder() {
    Pyrelith::AllocateHook allocate = Pyrelith::GetAllocateHook();
    Pyrelith::DeallocateHook deallocate = Pyrelith::GetDeallocateHook();
    Pyrelith::AlignedAllocateHook aligned = Pyrelith::GetAlignedAllocateHook();
    Pyrelith::AlignedDeallocateHook alignedFree = Pyrelith::GetAlignedDeallocateHook();
    Pyrelith::SetAllocationHooks(
        [allocate](uint32_t size) {
          Hooks().allocateSize = size;
          return allocate(size);
        },
        [deallocate](void *block, uint32_t size) {
          Hooks().deallocateSize = size;
          deallocate(block, size);
        },
        [aligned](uint32_t size, uint32_t alignment) {
          Hooks().alignedSize = size;
          Hooks().alignedAlignment = alignment;
          ++Hooks().alignedCalls;
          return aligned(size, alignment);
        },
        [alignedFree](void *block, uint32_t size) {
          Hooks().alignedDeallocateSize = size;
          alignedFree(block, size);
        });
  }
};
// Lower priorities are constructed first, and objects without one come last, so allocations by
// ordinary static constructors already pass through the wrappers.
__attribute__((init_priority(102))) HookRecorder g_hookRecorder;
}  // namespace

std::vector<SplineOracleCase> ReadSplineOracle() {
  const char *dir = std::getenv("UQ_BINARY_DIR");
  std::ifstream file(std::string(dir != nullptr ? dir : ".") + "/tests/effect/oracle/spline.bin", std::ios::binary);
  // The value starts at 0, so a failed read, as with a missing file, yields a count of 0 and the
  // loops below do nothing.
  auto readI = [&file] {
    int32_t v = 0;
    file.read(reinterpret_cast<char *>(&v), 4);
    return v;
  };
  auto readF = [&file] {
    float v = 0;
    file.read(reinterpret_cast<char *>(&v), 4);
    return v;
  };
  // Counts are clamped before they size a vector, so a damaged file cannot demand a huge
  // allocation: -5 becomes 0.
  std::vector<SplineOracleCase> cases(size_t(std::max(0, std::min(readI(), 64))));
  for (SplineOracleCase &c : cases) {
    c.points.resize(size_t(std::max(0, std::min(readI(), 10000))));
    // Braced initializers evaluate left to right, which keeps x, y and z in file order; function
    // arguments would not guarantee that.
    for (auto &p : c.points) p = {readF(), readF(), readF()};
    c.samples.resize(size_t(std::max(0, std::min(readI(), 100000))));
    for (auto &s : c.samples) s = {readF(), readF(), readF(), readF()};
  }
  // Once a read falls short, the stream stays failed, so this one check covers every read above.
  // Reading exactly up to the last byte still leaves it good.
  if (!file.good()) cases.clear();
  return cases;
}

std::u16string WriteFixture(const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::filesystem::path path = std::filesystem::absolute(name);
  filebytes::WriteBytes(path, bytes);
  // wchar_t holds UTF-16 units on Windows, so copying unit by unit keeps the path intact.
  const std::wstring wide = path.wstring();
  return std::u16string(wide.begin(), wide.end());
}

}  // namespace fxtest
