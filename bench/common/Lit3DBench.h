// The lit-sphere scene the lit 3D benchmarks of both hardware back ends draw: its size, where each
// sphere goes, the spheres-per-second measure and the hand-written loops' vertex.
#pragma once

#include <algorithm>

#include "BenchTiming.h"

namespace lit3dbench {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kSpheres = 400;
constexpr int kDivisions = 8;
constexpr float kRadius = 12;
constexpr int kFrames = 30;

inline void SpherePosition(int i, float *x, float *y) {
  *x = float(20 + (i * 37) % (kWidth - 40));
  *y = float(20 + (i * 53 + i / 17) % (kHeight - 40));
}

// The best of three timed runs of kFrames frames, as spheres per second.
template <typename FRAME, typename SYNC> double SpheresPerSecond(FRAME frame, SYNC sync) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) best = std::min(best, bench::TimeFrames(3, kFrames, 8, frame, sync));
  return double(kSpheres) * kFrames / best;
}

struct RAW_VERTEX {
  float x, y, z, nx, ny, nz;
};

}  // namespace lit3dbench
