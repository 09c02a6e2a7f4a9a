// Waiting for the system in tests: a condition looked at again and again within a bound, never a
// fixed sleep (the machine is shared and loaded, so any fixed time is either too short or wasted).
#pragma once

#include <windows.h>

namespace testwait {

constexpr DWORD kBoundMilliseconds = 10000;

// Runs step() and looks at condition() until it holds (true) or the bound has passed (false).
template <class STEP, class CONDITION>
bool WaitForWith(STEP step, CONDITION condition, DWORD boundMilliseconds = kBoundMilliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    step();
    if (condition()) return true;
    if (GetTickCount() - start >= boundMilliseconds) return false;
    Sleep(1);
  }
}

template <class CONDITION> bool WaitFor(CONDITION condition, DWORD boundMilliseconds = kBoundMilliseconds) {
  return WaitForWith([] {}, condition, boundMilliseconds);
}

}  // namespace testwait
