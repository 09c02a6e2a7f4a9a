// Damaged-file runs through loaders that call the platform's media stacks: the byte damage files get
// (ByteDamage.h, shared with every mutation run), a watchdog that ends the process when one load
// runs past its limit (a hang fails the run instead of stalling it), and the share of a run a
// process makes when CTest runs it in several processes side by side.
#pragma once

#include <windows.h>

#include "ByteDamage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace damagedfiles {

inline int64_t MillisSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Ends the process (exit code 3, "[ watchdog ]" on stderr) when one watched call runs past its limit.
class Watchdog {
 public:
  explicit Watchdog(int64_t limitMs) : limit_(limitMs), thread_([this] { Run(); }) {}
  ~Watchdog() {
    stop_ = true;
    thread_.join();
  }
  // what: the call, as the message names it ("a load of x.wav #12").
  void Start(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    start_ = std::chrono::steady_clock::now();
    busy_ = true;
  }
  // How long the call took.
  int64_t Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    return MillisSince(start_);
  }

 private:
  void Run() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> lock(mutex_);
      if (busy_ && MillisSince(start_) > limit_) {
        std::fprintf(stderr, "[ watchdog ] %s ran past %lld ms\n", what_.c_str(), (long long)limit_);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
      }
    }
  }
  int64_t limit_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string what_;
  std::chrono::steady_clock::time_point start_;
  bool busy_ = false;
  std::thread thread_;
};

// This process's share of a run: "k/n" in UQ_MUTATION_SHARD (CTest runs the shares side by side,
// each in a process of its own); the whole run when it is not set.
struct Share {
  int index = 0, count = 1;
  // The share's part of items 0..total-1 as one range [begin, end).
  int Begin(int total) const { return int(int64_t(total) * index / count); }
  int End(int total) const { return int(int64_t(total) * (index + 1) / count); }
};

inline Share ShareFromEnvironment() {
  Share share;
  const char *text = std::getenv("UQ_MUTATION_SHARD");
  int k = 0, n = 0;
  if (text != nullptr && std::sscanf(text, "%d/%d", &k, &n) == 2 && n > 0 && k >= 0 && k < n) share = {k, n};
  return share;
}

}  // namespace damagedfiles
