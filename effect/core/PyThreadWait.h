// Sleeping on a word until another thread changes it, for the update workers' hand-over. A waiter
// sleeps in the process (a wait on the word's address), where the threads library's condition
// variables and events reach the Wine server on every wake: a hand-over through them cost ten to
// twenty times as much there.
#pragma once

#include <atomic>
#include <cstdint>

namespace Pyrelith {

// Sleeps while word holds value; it may return early (the caller checks its condition again).
void ThreadWait_WhileEqual(const std::atomic<uint32_t> &word, uint32_t value);
// Wakes every thread sleeping on word.
void ThreadWait_WakeAll(std::atomic<uint32_t> &word);

}  // namespace Pyrelith
