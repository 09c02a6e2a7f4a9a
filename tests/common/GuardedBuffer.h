// A test buffer whose last byte sits right before an inaccessible page, so that a read or write one
// byte past the end faults at once instead of passing unnoticed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace uqtest {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size) : size_(size) {
    const size_t page = 4096;
    total_ = (size + page - 1) / page * page + page;
    base_ = static_cast<uint8_t *>(VirtualAlloc(nullptr, total_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_ + total_ - page, page, PAGE_NOACCESS, &old);
    data_ = base_ + total_ - page - size;
  }
  GuardedBuffer(const std::vector<uint8_t> &bytes) : GuardedBuffer(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBuffer() { VirtualFree(base_, 0, MEM_RELEASE); }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;
  uint8_t *data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t *base_ = nullptr, *data_ = nullptr;
  size_t size_ = 0, total_ = 0;
};

}  // namespace uqtest
