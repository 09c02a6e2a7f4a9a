// The lit-sphere scene the lit 3D benchmarks of both hardware back ends draw: its size, where each
// sphere goes, the spheres-per-second measure, the rounds in which the library and the hand-written
// loop take turns, the hand-written loops' vertex, and the check that both sides drew one picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "BenchTiming.h"
#include "QnColorCode.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"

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

// One frame of the library's spheres, white under the scene's lights, its batched draws sent.
inline void LibrarySpheresFrame() {
  ClearCurrentDrawScreen(nullptr);
  for (int s = 0; s < kSpheres; ++s) {
    float cx, cy;
    SpherePosition(s, &cx, &cy);
    Draw3DSphere(VEC3F{cx, float(kHeight) - cy, 0}, kRadius, kDivisions, MakeColorCode(255, 255, 255), 0, 1);
  }
  FlushPendingDraws();
}

// Rounds of the comparison: each side times one run a round, in turn. Three left the ratio at the
// mercy of one busy moment of a shared machine; the best of more rounds holds still.
constexpr int kRounds = 7;

// One timed run of kFrames frames after a warm-up, as spheres per second.
template <typename FRAME, typename SYNC> double SpheresPerSecond(FRAME frame, SYNC sync) {
  return double(kSpheres) * bench::FrameRate(3, kFrames, 8, frame, sync);
}

// Untimed rounds of each side, in turn, before the timed ones: for the first seconds the command
// thread faults in thousands of fresh pages a round until the allocators under it settle, a cost
// charged to whichever side ran then.
constexpr int kWarmRounds = 2;

// Each side's best round: the library's sides, then the hand-written loop's (raw; 0 when it could not
// be made).
inline std::vector<double> Compete(std::vector<std::function<double()>> sides, std::function<double()> raw) {
  sides.push_back(raw ? std::move(raw) : [] { return 0.0; });
  for (int round = 0; round < bench::Scaled(kWarmRounds, 0); ++round) {
    for (const std::function<double()> &side : sides) side();
  }
  return bench::BestRounds(kRounds, sides);
}

struct RAW_VERTEX {
  float x, y, z, nx, ny, nz;
};

// The two sides' read-back pictures (0xRRGGBB a pixel, kWidth x kHeight) agree: at most a few pixels
// differ by more than a few levels. Edge pixels may land on the other side of a sample point when the
// transforms round differently; a wrong light, material or projection changes thousands.
constexpr int kPictureTolerance = 4;
constexpr int kPictureStrayPixels = 200;

struct PICTURE_DIFFERENCE {
  int Largest;  // the largest channel difference
  int Stray;    // pixels differing by more than kPictureTolerance in a channel
  bool Match;
};

inline PICTURE_DIFFERENCE ComparePictures(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  PICTURE_DIFFERENCE d = {0, 0, false};
  if (a.size() != size_t(kWidth) * kHeight || b.size() != a.size()) return PICTURE_DIFFERENCE{255, kWidth * kHeight, false};
  for (size_t i = 0; i < a.size(); ++i) {
    int largest = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      largest = std::max(largest, std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)));
    }
    d.Largest = std::max(d.Largest, largest);
    if (largest > kPictureTolerance) ++d.Stray;
  }
  d.Match = d.Stray <= kPictureStrayPixels;
  return d;
}

}  // namespace lit3dbench
