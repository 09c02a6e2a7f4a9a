// The effect library's foundation: one intrusive, thread-safe reference count shared by every
// long-lived object, the counted pointer over it, the four process-wide allocation hooks with the
// container allocators that go through them, the 16-byte placement policy of SIMD holders, and the
// library's log hook. Portable (no system headers).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Pyrelith {

// ---- Reference counting ---------------------------------------------------------------------------

class IReference {
 public:
  virtual int32_t AddRef() = 0;
  virtual int32_t GetRefCount() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IReference() = default;
};

class ReferenceObject : public IReference {
 public:
  ReferenceObject() = default;
  ReferenceObject(const ReferenceObject &) = delete;
  ReferenceObject &operator=(const ReferenceObject &) = delete;

  int32_t AddRef() override {
    count_.fetch_add(1, std::memory_order_seq_cst);
    return count_.load(std::memory_order_relaxed);
  }
  int32_t GetRefCount() override { return count_.load(std::memory_order_relaxed); }
  int32_t Release() override {
    if (count_.fetch_sub(1, std::memory_order_seq_cst) == 1) {
      delete this;
      return 0;
    }
    return count_.load(std::memory_order_relaxed);
  }
  virtual ~ReferenceObject() = default;

 private:
  std::atomic<int32_t> count_{1};
};

// Holds one reference to T (or nothing). Construction from a raw pointer adopts the creator's
// reference; copies add one.
template <class T> class CountedPtr {
 public:
  CountedPtr() = default;
  CountedPtr(std::nullptr_t) {}
  explicit CountedPtr(T *adopted) : p_(adopted) {}
  CountedPtr(const CountedPtr &other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  template <class U> CountedPtr(const CountedPtr<U> &other) : p_(other.Get()) {
    if (p_ != nullptr) p_->AddRef();
  }
  CountedPtr(CountedPtr &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  template <class U> CountedPtr(CountedPtr<U> &&other) noexcept : p_(other.Detach()) {}
  ~CountedPtr() { Reset(); }

  // The source is added to before the old target goes, so self-assignment keeps the object.
  CountedPtr &operator=(const CountedPtr &other) {
    T *q = other.p_;
    if (q != nullptr) q->AddRef();
    T *old = p_;
    p_ = q;
    if (old != nullptr) old->Release();
    return *this;
  }
  CountedPtr &operator=(CountedPtr &&other) noexcept {
    if (this != &other) {
      T *old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  CountedPtr &operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  void Reset() {
    T *old = p_;
    p_ = nullptr;
    if (old != nullptr) old->Release();
  }
  // Gives up the held reference without releasing it.
  T *Detach() {
    T *q = p_;
    p_ = nullptr;
    return q;
  }
  T *Get() const { return p_; }
  T *operator->() const { return p_; }
  T &operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const CountedPtr &other) const { return p_ == other.p_; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }

 private:
  T *p_ = nullptr;
};

// Adds a reference to an object that someone else already holds.
template <class T> CountedPtr<T> ShareCounted(T *object) {
  if (object != nullptr) object->AddRef();
  return CountedPtr<T>(object);
}

// A fresh object of a counted class, adopted.
template <class T, class... A> CountedPtr<T> MakeCounted(A &&...args) {
  return CountedPtr<T>(new T(std::forward<A>(args)...));
}

// An application's object attached to a node's draws (the node keeps it, its renderer sees it while
// the node draws). States whose objects differ never share a batch; Equals lets an application call
// two of its objects equal.
class RenderUserData : public ReferenceObject {
 public:
  virtual bool Equals(const RenderUserData *other) const { return this == other; }
};

// ---- Allocation hooks -------------------------------------------------------------------------------

using AllocateHook = std::function<void *(uint32_t size)>;
using DeallocateHook = std::function<void(void *block, uint32_t size)>;
using AlignedAllocateHook = std::function<void *(uint32_t size, uint32_t alignment)>;
using AlignedDeallocateHook = std::function<void(void *block, uint32_t size)>;

AllocateHook GetAllocateHook();
DeallocateHook GetDeallocateHook();
AlignedAllocateHook GetAlignedAllocateHook();
AlignedDeallocateHook GetAlignedDeallocateHook();

// Replaces the four hooks. Only before the library allocates anything: a block must go back to the
// family that made it. An empty function keeps that hook as it is.
void SetAllocationHooks(AllocateHook allocate, DeallocateHook deallocate, AlignedAllocateHook alignedAllocate,
                        AlignedDeallocateHook alignedDeallocate);

// The runtime's aligned allocation used by the defaults and by the 16-byte policy; null on failure.
void *AlignedAllocate(size_t size, size_t alignment);
void AlignedFree(void *block, size_t alignment);

// The byte count n x size as the hooks' uint32; a count that does not fit throws instead of wrapping.
uint32_t HookByteCount(size_t count, size_t elementSize);

template <class T> struct HookedAllocator {
  using value_type = T;
  HookedAllocator() = default;
  template <class U> HookedAllocator(const HookedAllocator<U> &) {}
  T *allocate(size_t n) {
    const uint32_t bytes = HookByteCount(n, sizeof(T));
    void *block = GetAllocateHook()(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T *>(block);
  }
  void deallocate(T *p, size_t n) { GetDeallocateHook()(p, static_cast<uint32_t>(n * sizeof(T))); }
  template <class U> bool operator==(const HookedAllocator<U> &) const { return true; }
};

template <class T> struct HookedAlignedAllocator {
  using value_type = T;
  HookedAlignedAllocator() = default;
  template <class U> HookedAlignedAllocator(const HookedAlignedAllocator<U> &) {}
  T *allocate(size_t n) {
    const uint32_t bytes = HookByteCount(n, sizeof(T));
    void *block = GetAlignedAllocateHook()(bytes, 16);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T *>(block);
  }
  void deallocate(T *p, size_t n) { GetAlignedDeallocateHook()(p, static_cast<uint32_t>(n * sizeof(T))); }
  template <class U> bool operator==(const HookedAlignedAllocator<U> &) const { return true; }
};

template <class T> using HookedVector = std::vector<T, HookedAllocator<T>>;
template <class T> using HookedAlignedVector = std::vector<T, HookedAlignedAllocator<T>>;
using PathString = std::basic_string<char16_t, std::char_traits<char16_t>, HookedAllocator<char16_t>>;

namespace SIMD {
// Objects of a class deriving from this sit at 16-byte boundaries, from the runtime's aligned heap
// (not through the hooks).
template <size_t ALIGN> struct AlignedAllocationPolicy {
  static void *operator new(size_t size) {
    void *block = AlignedAllocate(size, ALIGN);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  static void operator delete(void *block) { AlignedFree(block, ALIGN); }
  static void *operator new[](size_t size) = delete;
};
}  // namespace SIMD

// ---- Log hook ---------------------------------------------------------------------------------------

// Levels: 1 warning, 2 error. Without a hook nothing is written.
using LogHook = std::function<void(int32_t level, const std::string &message)>;
void SetLogHook(LogHook hook);
void EmitLog(int32_t level, const std::string &message);

}  // namespace Pyrelith
