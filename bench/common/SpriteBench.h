// The sprite benchmarks' common part: 10,000 small alpha-blended quads of one texture a frame at
// 800 x 600, the sprite's texels and positions, the timing (best of three runs after a warm-up), the
// library's side (DrawGraphAt through the front end of whichever back end is started) and the
// printed comparison with a hand-written loop of the same back end.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "BenchTiming.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsSetting.h"
#include "QnHandle.h"

namespace spritebench {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kSprites = 10000;
constexpr int kSide = 8;
constexpr int kFrames = 60;

// The sprite's texel: a disc of falling alpha, colour by position.
inline uint32_t SpriteTexel(int x, int y) {
  const int dx = 2 * x - (kSide - 1), dy = 2 * y - (kSide - 1);
  const int d = dx * dx + dy * dy;
  const uint32_t alpha = d >= kSide * kSide ? 0 : uint32_t(255 - d * 255 / (kSide * kSide));
  return alpha << 24 | uint32_t(x * 30) << 16 | uint32_t(y * 30) << 8 | 0xC0;
}

inline void SpritePosition(int i, int *x, int *y) {
  *x = (i * 37) % (kWidth - kSide);
  *y = (i * 53 + i / 97) % (kHeight - kSide);
}

// Sprites per second: the best of three runs of kFrames frames, each after a warm-up; sync() waits
// for the device.
template <typename FRAME, typename SYNC> double SpritesPerSecond(FRAME frame, SYNC sync) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) best = std::min(best, bench::TimeFrames(5, kFrames, 16, frame, sync));
  return double(kSprites) * kFrames / best;
}

// The library's side on the started graphics module: the sprite Graph made, the frames timed, the
// Graph deleted. fillSeconds sums the processor time of a frame's draw calls and the final flush;
// submissions is the last frame's count of draw submissions.
template <typename SYNC> double LibrarySpritesPerSecond(SYNC sync, double *fillSeconds, int *submissions) {
  BASEIMAGE image;
  CreateARGB8BaseImage(kSide, kSide, &image);
  for (int y = 0; y < kSide; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
    for (int x = 0; x < kSide; ++x) row[x] = SpriteTexel(x, y);
  }
  const int sprite = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
  FreeBaseImage(&image);
  SetCurrentBlendMode(GRAPHICS_BLEND_ALPHA, 255);
  const double rate = SpritesPerSecond(
      [&] {
        ClearCurrentDrawScreen(nullptr);
        const int before = GraphicsSystem.DrawSubmissions;
        const auto fillStart = std::chrono::steady_clock::now();
        for (int i = 0; i < kSprites; ++i) {
          int x, y;
          SpritePosition(i, &x, &y);
          DrawGraphAt(x, y, sprite, 1);
        }
        FlushPendingDraws();  // the last upload and draw, as the hand-written timer includes its own
        *fillSeconds += bench::SecondsSince(fillStart);
        *submissions = GraphicsSystem.DrawSubmissions - before;
      },
      sync);
  Handle_Delete(sprite);
  return rate;
}

inline void PrintComparison(const char *device, double library, int submissions, double raw, double libraryFill,
                            double rawFill) {
  std::printf("%s: %d alpha-blended %dx%d sprites of one texture a frame at %dx%d, %d frames\n", device, kSprites, kSide,
              kSide, kWidth, kHeight, kFrames);
  std::printf("  library (DrawGraphAt, vertex batch):      %12.0f sprites/s, %d draw submissions a frame\n", library,
              submissions);
  std::printf("  hand-written loop (one buffer, one draw): %12.0f sprites/s\n", raw);
  std::printf("  library / hand-written: %.2f\n", raw > 0 ? library / raw : 0.0);
  // Both sums include the warm-up frames of all three runs.
  const int timed = 3 * (kFrames + 5);
  std::printf("  vertices of a frame on the processor: library %.0f us (%.0f ns a sprite), hand-written %.0f us\n",
              libraryFill / timed * 1e6, libraryFill / timed / kSprites * 1e9, rawFill / timed * 1e6);
}

}  // namespace spritebench
