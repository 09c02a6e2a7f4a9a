// Test helpers of the software renderer: a seeded generator, images that release themselves, random
// contents biased toward the values the rules treat specially, and the draw-state set-up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "QnMemImg.h"

namespace soft {

// xorshift64*: the same sequence on every platform.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return uint32_t((s * 0x2545F4914F6CDD1Dull) >> 32);
  }
  int Range(int lo, int hi) { return lo + int(Next() % uint32_t(hi - lo + 1)); }
  bool Percent(int p) { return int(Next() % 100) < p; }
  template <class T, size_t N>
  T Pick(const T (&a)[N]) {
    return a[Next() % N];
  }
};

// A MEMIMG record released at the end of its scope.
struct Image {
  MEMIMG m{};
  Image() = default;
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;
  ~Image() { MemImg_Release(&m); }
  MEMIMG *operator->() { return &m; }
  MEMIMG *get() { return &m; }
};

inline int Bpp(const MEMIMG *m) { return m->Body->PixelFormat->bytesPerPixel; }
inline uint8_t *At(const MEMIMG *m, int x, int y) {
  return m->Image + int64_t(y) * m->Body->Pitch + int64_t(x) * Bpp(m);
}
inline uint32_t Get(const MEMIMG *m, int x, int y) {
  uint32_t v = 0;
  std::memcpy(&v, At(m, x, y), size_t(Bpp(m)));
  return v;
}
inline void Put(MEMIMG *m, int x, int y, uint32_t v) { std::memcpy(At(m, x, y), &v, size_t(Bpp(m))); }
inline uint32_t Rgb565(int r, int g, int b) { return uint32_t(r) << 11 | uint32_t(g) << 5 | uint32_t(b); }

// The whole pixel memory of a body (every row, padding included).
inline std::vector<uint8_t> Bytes(const MEMIMG *m) {
  const MEMIMG_BODY *b = m->Body;
  return std::vector<uint8_t>(b->ImageBuffer, b->ImageBuffer + size_t(b->Pitch) * size_t(b->Height));
}

// A plain destination (or any image) with random contents.
inline void FillRandom(MEMIMG *m, Rng &r) {
  MEMIMG_BODY *b = m->Body;
  for (size_t i = 0; i < size_t(b->Pitch) * size_t(b->Height); ++i) b->ImageBuffer[i] = uint8_t(r.Next());
}

// A random level biased toward 0 and the maximum, where rounding shows.
inline uint32_t Level(Rng &r, uint32_t max) {
  const int k = r.Range(0, 9);
  return k == 0 ? 0 : k == 1 ? max : k == 2 ? 1 : k == 3 ? max - 1 : r.Next() % (max + 1);
}

// Random source contents: a share of transparent-colour hits, alphas 0 and 255 and random palettes.
inline void FillSource(MEMIMG *m, Rng &r) {
  MEMIMG_BODY *b = m->Body;
  const bool is32 = b->ColorType == MEMIMG_COLORTYPE_X8R8G8B8;
  if (b->UsePalette != 0) {
    for (int i = 0; i < 256; ++i) {
      if (is32)
        static_cast<uint32_t *>(b->Palette)[i] =
            Level(r, 255) | Level(r, 255) << 8 | Level(r, 255) << 16 | (r.Next() & 0xFF000000u);
      else
        static_cast<uint16_t *>(b->Palette)[i] =
            uint16_t(Rgb565(int(Level(r, 31)), int(Level(r, 63)), int(Level(r, 31))));
    }
  }
  for (int y = 0; y < m->Height; ++y) {
    for (int x = 0; x < m->Width; ++x) {
      uint32_t v;
      if (b->UsePalette != 0) {
        v = r.Percent(25) ? (b->TransColor & 0xFF) : r.Next() & 0xFF;
      } else if (is32) {
        v = Level(r, 255) | Level(r, 255) << 8 | Level(r, 255) << 16 | (r.Next() & 0xFF000000u);
        if (b->UseAlpha != 0)
          v = (v & 0xFFFFFF) | Level(r, 255) << 24;
        else if (r.Percent(25))
          v = r.Percent(80) ? b->TransColor : (b->TransColor ^ 0x01000000u);
      } else {
        v = Rgb565(int(Level(r, 31)), int(Level(r, 63)), int(Level(r, 31)));
        if (b->UseAlpha != 0)
          v |= Level(r, 255) << 16 | (r.Next() & 0xFF000000u);
        else if (r.Percent(25))
          v = b->TransColor & 0xFFFF;
      }
      Put(m, x, y, v);
    }
  }
}

// A plain 8-bit image usable as a blend graph.
inline void MakeBlendGraph(Image &g, int w, int h, Rng &r) {
  MemImg_Initialize(g.get(), w, h, -1, 0, MEMIMG_COLORTYPE_GRAY8, 0, 0, 0, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) At(g.get(), x, y)[0] = uint8_t(Level(r, 255));
}

// A copy of an image with its own body (same size, pitch, format, palette, key and flags).
inline void Clone(Image &out, const MEMIMG *src) {
  const MEMIMG_BODY *b = src->Body;
  MemImg_Initialize(out.get(), src->Width, src->Height, b->Pitch, b->TransColor, b->ColorType, b->UsePalette,
                    b->UseAlpha, 0, nullptr);
  std::memcpy(out->Body->ImageBuffer, b->ImageBuffer, size_t(b->Pitch) * size_t(b->Height));
  if (b->Palette != nullptr) std::memcpy(out->Body->Palette, b->Palette, 1024);
  out->Body->UseTransColor = b->UseTransColor;
}

// Values the state takes in the differential tests.
inline constexpr int kModes[] = {0, 1, 2, 3, 4, 10, 11, 5, 12, -1};
inline constexpr int kRuleModes[] = {0, 1, 2, 3, 4, 10, 11};

enum Kind { PAL, DIRECT, ALPHA, SOLID };

// A random source, destination and blend graph for one differential draw: the source's key is a value
// its pixels take (sometimes one above the pixel range, and sometimes the key is switched off), the
// destination has a copy for the reference, and the blend graph is at least the source's size.
struct Scene {
  Image src, bg, dst, expect;
  Scene(int colorType, Kind kind, int sw, int sh, int dw, int dh, bool graph, Rng &r, int srcPitch = -1) {
    if (kind != SOLID) {
      uint32_t key = kind == PAL ? uint32_t(r.Range(0, 255)) : colorType == 1 ? r.Next() : r.Next() & 0xFFFF;
      if (r.Percent(10)) key = kind == PAL ? 300 : 0x10000;
      EXPECT_EQ(0,
                MemImg_Initialize(src.get(), sw, sh, srcPitch, key, colorType, kind == PAL, kind == ALPHA, 1, nullptr));
      FillSource(src.get(), r);
      if (r.Percent(10)) src->Body->UseTransColor = 0;
    }
    MemImg_Initialize(dst.get(), dw, dh, r.Percent(50) ? -1 : dw * (colorType == 1 ? 4 : 2) + 6, 0, colorType, 0, 0, 0,
                      nullptr);
    FillRandom(dst.get(), r);
    Clone(expect, dst.get());
    if (graph) {
      MakeBlendGraph(bg, sw + r.Range(0, 2), sh + r.Range(0, 2), r);
      MemImg_SetBlendGraphParam(r.Range(0, 255), r.Range(0, 255));
    }
  }
  const MEMIMG *Source(Kind kind) const { return kind == SOLID ? nullptr : &src.m; }
  const MEMIMG *Graph() const { return bg.m.Magic != 0 ? &bg.m : nullptr; }
};

// Calls f(colour type, kind, blend mode, blend graph, tinted, transparent flag) for every combination,
// repeats times each, and stops at the first fatal failure.
template <class F>
void ForEachCombo(std::initializer_list<Kind> kinds, int transMax, int repeats, F f) {
  for (int ct = 0; ct <= 1; ++ct)
    for (Kind kind : kinds)
      for (int mode : kModes)
        for (int b = 0; b <= 1; ++b)
          for (int t = 0; t <= 1; ++t)
            for (int trans = 0; trans <= transMax; ++trans)
              for (int i = 0; i < repeats; ++i) {
                f(ct, kind, mode, b != 0, t != 0, trans);
                if (::testing::Test::HasFatalFailure()) return;
              }
}

inline void SetState(int mode, int param, uint32_t bright, RECT_I32 area) {
  MemImg_SetBlendMode(mode, param);
  MemImg_SetDrawBright(bright);
  MemImg_SetDrawArea(&area);
}

// Every byte of two images' pixel memory equal; on a difference, the first differing pixel.
inline ::testing::AssertionResult SamePixels(const MEMIMG *a, const MEMIMG *b) {
  const std::vector<uint8_t> x = Bytes(a), y = Bytes(b);
  if (x == y) return ::testing::AssertionSuccess();
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) {
      const int pitch = a->Body->Pitch, bpp = Bpp(a);
      const int px = int(i % size_t(pitch)) / bpp, py = int(i / size_t(pitch));
      char msg[160];
      std::snprintf(msg, sizeof msg, "first difference at pixel (%d, %d): renderer %08x, reference %08x", px, py,
                    px < a->Width ? Get(a, px, py) : 0u, px < b->Width ? Get(b, px, py) : 0u);
      return ::testing::AssertionFailure() << msg;
    }
  }
  return ::testing::AssertionFailure() << "sizes differ";
}

inline int RandomParam(Rng &r) {
  static constexpr int kParams[] = {0, 1, 127, 128, 254, 255};
  return r.Percent(60) ? r.Pick(kParams) : r.Range(0, 255);
}
inline uint32_t RandomBright(Rng &r, bool tinted) {
  if (!tinted) return r.Percent(50) ? 0xFFFFFFu : 0xFFFFFFFFu;
  static constexpr uint32_t kBrights[] = {0, 0xFFFFFE, 0x800000, 0x808080, 0x00FF00, 0x7F00FF};
  return r.Percent(50) ? r.Pick(kBrights) : (r.Next() & 0xFFFFFFu) | (r.Next() & 0xFF000000u);
}

struct Tables {
  Tables() { MemImg_InitializeTables(); }
};

}  // namespace soft
