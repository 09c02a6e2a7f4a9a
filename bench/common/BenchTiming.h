// The benchmarks' clocks: seconds on the steady clock, the best time of a few runs, the best rate of
// repeated rounds, and (on
// Windows) timed frames with the window messages pumped between them. Header-only, so that the
// natively built benchmarks share it with those built for Windows.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace bench {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The shortest of runs runs of body, in seconds.
inline double BestSeconds(int runs, const std::function<void()> &body) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(best, SecondsSince(start));
  }
  return best;
}

// Units per second: the best of three rounds, each calling call until roundSeconds have passed, after
// one untimed call that warms caches and lazy set-up.
inline double BestRate(double unitsPerCall, double roundSeconds, const std::function<void()> &call) {
  call();
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
      call();
      ++calls;
      seconds = SecondsSince(start);
    } while (seconds < roundSeconds);
    best = std::max(best, unitsPerCall * calls / seconds);
  }
  return best;
}

#ifdef _WIN32
inline void PumpWindowMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Seconds taken by frames calls of frame after warmUp untimed ones; the window messages are pumped
// every pumpEvery frames so that the windows stay responsive. sync() waits for the device: it runs
// before the clock starts and before it is read.
template <typename FRAME, typename SYNC>
double TimeFrames(int warmUp, int frames, int pumpEvery, FRAME frame, SYNC sync) {
  for (int i = 0; i < warmUp; ++i) frame();
  sync();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    frame();
    if (i % pumpEvery == 0) PumpWindowMessages();
  }
  sync();
  return SecondsSince(start);
}
#endif

}  // namespace bench
