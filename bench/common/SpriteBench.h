// The sprite benchmarks' common part: 10,000 small alpha-blended quads of one texture a frame at
// 800 x 600, the sprite's texels and positions, the timing (one run after a warm-up a round, the
// library and the hand-written loop of the same back end taking turns), the library's side
// (DrawGraphAt through the front end of whichever back end is started) and the printed comparison.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>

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

// Sprites per second of one timed run of kFrames frames after a warm-up; sync() waits for the device.
template <typename FRAME, typename SYNC> double SpritesPerSecond(FRAME frame, SYNC sync) {
  return double(kSprites) * bench::FrameRate(5, kFrames, 16, frame, sync);
}

// Rounds of the comparison: each side times one run a round, in turn.
constexpr int kRounds = 3;

// The library's side on the started graphics module: the sprite Graph, made at construction and
// deleted at destruction, drawn kSprites times a frame with DrawGraphAt. fillSeconds sums the
// processor time of the frames' draw calls and final flushes over frames frames; submissions is the
// last frame's count of draw submissions.
struct LIBRARY_SPRITES {
  int sprite = -1;
  double fillSeconds = 0;
  int frames = 0;
  int submissions = 0;
  std::function<void()> sync;

  explicit LIBRARY_SPRITES(std::function<void()> deviceSync) : sync(std::move(deviceSync)) {
    BASEIMAGE image;
    CreateARGB8BaseImage(kSide, kSide, &image);
    for (int y = 0; y < kSide; ++y) {
      uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
      for (int x = 0; x < kSide; ++x) row[x] = SpriteTexel(x, y);
    }
    sprite = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
    FreeBaseImage(&image);
    SetCurrentBlendMode(GRAPHICS_BLEND_ALPHA, 255);
  }
  LIBRARY_SPRITES(const LIBRARY_SPRITES &) = delete;
  LIBRARY_SPRITES &operator=(const LIBRARY_SPRITES &) = delete;
  ~LIBRARY_SPRITES() { Handle_Delete(sprite); }

  void Frame() {
    ClearCurrentDrawScreen(nullptr);
    const int before = g_GraphicsSystem.DrawSubmissions;
    const auto fillStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kSprites; ++i) {
      int x, y;
      SpritePosition(i, &x, &y);
      DrawGraphAt(x, y, sprite, 1);
    }
    FlushPendingDraws();  // the last upload and draw, as the hand-written timer includes its own
    fillSeconds += bench::SecondsSince(fillStart);
    ++frames;
    submissions = g_GraphicsSystem.DrawSubmissions - before;
  }

  // Sprites per second of one timed run.
  double Round() {
    return SpritesPerSecond([this] { Frame(); }, sync);
  }
};

// fill: each side's processor time for a frame's vertices, in seconds.
inline void PrintComparison(const char *device, double library, int submissions, double raw, double libraryFill,
                            double rawFill) {
  std::printf(
      "%s: %d alpha-blended %dx%d sprites of one texture a frame at %dx%d, %d frames, best of %d alternating rounds\n",
      device, kSprites, kSide, kSide, kWidth, kHeight, kFrames, kRounds);
  std::printf("  library (DrawGraphAt, vertex batch):      %12.0f sprites/s, %d draw submissions a frame\n", library,
              submissions);
  std::printf("  hand-written loop (one buffer, one draw): %12.0f sprites/s\n", raw);
  std::printf("  library / hand-written: %.2f\n", raw > 0 ? library / raw : 0.0);
  std::printf("  vertices of a frame on the processor: library %.0f us (%.0f ns a sprite), hand-written %.0f us\n",
              libraryFill * 1e6, libraryFill / kSprites * 1e9, rawFill * 1e6);
}

}  // namespace spritebench
