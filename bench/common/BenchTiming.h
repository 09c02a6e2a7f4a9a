// The benchmarks' harness: seconds on the steady clock; the library and its peers timed in
// alternating rounds (one round of each in turn, then again), each keeping its best round, so that a
// noisy moment of the machine is not charged to one side; timed frames with the window messages
// pumped between them (Windows); and the smoke run that CTest makes of every benchmark
// (UQ_BENCH_SMOKE=1: a round or two of a few calls, to show that the benchmark builds and runs; its
// figures mean nothing). Header-only, so that the natively built benchmarks share it with those built
// for Windows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace bench {

// ---- Smoke runs ---------------------------------------------------------------------------------

inline bool Smoke() {
  static const bool smoke = [] {
    const char *value = std::getenv("UQ_BENCH_SMOKE");
    return value != nullptr && *value != 0 && std::strcmp(value, "0") != 0;
  }();
  return smoke;
}

// full in a measuring run, smoke in a smoke run (work sizes, frame and call counts).
template <typename T> T Scaled(T full, T smoke) { return Smoke() ? smoke : full; }

// Rounds of a comparison unless the caller says otherwise.
constexpr int kRounds = 5;

// ---- Clocks -------------------------------------------------------------------------------------

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Seconds(const std::function<void()> &body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return SecondsSince(start);
}

// Units per second of one round: call repeated until roundSeconds have passed (once in a smoke run).
inline double RoundRate(double unitsPerCall, double roundSeconds, const std::function<void()> &call) {
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  do {
    call();
    ++calls;
    seconds = SecondsSince(start);
  } while (!Smoke() && seconds < roundSeconds);
  return unitsPerCall * calls / std::max(seconds, 1e-9);
}

// ---- Alternating rounds -------------------------------------------------------------------------

// Each side's best figure over rounds rounds (one in a smoke run); every round measures each side in
// turn. higherIsBetter: rates keep their largest figure, times their smallest.
inline std::vector<double> Alternate(int rounds, const std::vector<std::function<double()>> &sides,
                                     bool higherIsBetter) {
  std::vector<double> best(sides.size(), higherIsBetter ? 0.0 : 1e300);
  for (int round = 0; round < Scaled(rounds, 1); ++round) {
    for (size_t i = 0; i < sides.size(); ++i) {
      const double figure = sides[i]();
      best[i] = higherIsBetter ? std::max(best[i], figure) : std::min(best[i], figure);
    }
  }
  return best;
}

// The largest figure of each side (rates: sides return one round's units per second).
inline std::vector<double> BestRounds(int rounds, const std::vector<std::function<double()>> &sides) {
  return Alternate(rounds, sides, true);
}

// The shortest run of each body, in seconds, the bodies taking turns.
inline std::vector<double> BestSecondsEach(int rounds, std::initializer_list<std::function<void()>> bodies) {
  std::vector<std::function<double()>> sides;
  for (const std::function<void()> &body : bodies) sides.push_back([&body] { return Seconds(body); });
  return Alternate(rounds, sides, false);
}

// A call timed as a rate: unitsPerCall units of work done by each call.
struct RATE_SIDE {
  double unitsPerCall;
  std::function<void()> call;
};

// Units per second of each side: one untimed call each (caches, lazy set-up), then rounds alternating
// rounds of roundSeconds each; the best round of each side.
inline std::vector<double> BestRates(double roundSeconds, std::initializer_list<RATE_SIDE> sides, int rounds = 3) {
  std::vector<std::function<double()>> timed;
  for (const RATE_SIDE &side : sides) {
    side.call();
    timed.push_back([&side, roundSeconds] { return RoundRate(side.unitsPerCall, roundSeconds, side.call); });
  }
  return BestRounds(rounds, timed);
}

// The shortest of runs runs of body, in seconds (for a figure that has no peer).
inline double BestSeconds(int runs, const std::function<void()> &body) { return BestSecondsEach(runs, {body})[0]; }

// Units per second of one call with no peer: the best of three rounds after one untimed call.
inline double BestRate(double unitsPerCall, double roundSeconds, const std::function<void()> &call) {
  return BestRates(roundSeconds, {{unitsPerCall, call}})[0];
}

#ifdef _WIN32
inline void PumpWindowMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Seconds taken by frames calls of frame after warmUp untimed ones (one and two in a smoke run); the
// window messages are pumped every pumpEvery frames so that the windows stay responsive. sync()
// waits for the device: it runs before the clock starts and before it is read. Returns the seconds
// and the frames timed.
template <typename FRAME, typename SYNC>
double TimeFrames(int warmUp, int frames, int pumpEvery, FRAME frame, SYNC sync, int *timedFrames = nullptr) {
  warmUp = Scaled(warmUp, 1);
  frames = Scaled(frames, 2);
  if (timedFrames != nullptr) *timedFrames = frames;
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

// Frames per second of one timed run (TimeFrames).
template <typename FRAME, typename SYNC>
double FrameRate(int warmUp, int frames, int pumpEvery, FRAME frame, SYNC sync) {
  int timed = 0;
  const double seconds = TimeFrames(warmUp, frames, pumpEvery, frame, sync, &timed);
  return timed / std::max(seconds, 1e-9);
}
#endif

}  // namespace bench
