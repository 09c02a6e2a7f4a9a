// Sleeping on a word: WaitOnAddress and WakeByAddressAll (Windows 8 and later; Wine keeps both in
// the process).

#include <windows.h>
#include <synchapi.h>

#include "PyThreadWait.h"

namespace Pyrelith {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the word is waited on at its address");

void ThreadWait_WhileEqual(const std::atomic<uint32_t> &word, uint32_t value) {
  WaitOnAddress(const_cast<std::atomic<uint32_t> *>(&word), &value, sizeof(value), INFINITE);
}

void ThreadWait_WakeAll(std::atomic<uint32_t> &word) { WakeByAddressAll(&word); }

}  // namespace Pyrelith
