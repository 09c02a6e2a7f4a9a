// A reference model of the image filters and blends, written from their definitions for the tests:
// pictures as 0xAARRGGBB values, each kind computed pixel by pixel in the plainest form (the alpha
// tables and the luma from their formulas, exponentials and powers from the C library). The CPU
// filters are compared with it; the Direct3D 11 tests use it for the kinds that have no CPU form.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace filterref {

// Holds images in row-major order and computes an expected picture for each filter, blend or
// conversion, so that a test can compare a result with it through Differences. The colour kinds
// mostly go through Map, which hands each pixel to a lambda: Straight gives the colour to work on
// and Store packs the result in the same alpha form. Blur, scaling, YUV and the blends loop over
// pixels themselves, because they read neighbours or a second picture. Integer divisions,
// truncations and shifts are part of the expected values, so rewriting an expression into an
// algebraically equal one can change results by a step. No state is shared between calls.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  Picture() = default;
  Picture(int width, int height, uint32_t fill = 0) : w(width), h(height), px(size_t(width) * height, fill) {}
  // No bounds check: x and y must lie inside the picture. Widening y first keeps the index product
  // out of int arithmetic.
  uint32_t &at(int x, int y) { return px[size_t(y) * w + x]; }
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

inline int A(uint32_t c) { return int(c >> 24); }
inline int R(uint32_t c) { return int((c >> 16) & 0xFF); }
inline int G(uint32_t c) { return int((c >> 8) & 0xFF); }
inline int B(uint32_t c) { return int(c & 0xFF); }
// Each channel is masked, not saturated, so 256 becomes 0 and -1 becomes 255. Callers that need
// saturation clamp before packing.
inline uint32_t Argb(int a, int r, int g, int b) {
  return uint32_t(a & 0xFF) << 24 | uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
}
inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The down-scaling shaders' taps for a divisor, in texels from the block's centre, in register order:
// the centre alone for 2, the four of -1 and 1 for 4, rows y = -3..3 and within each row x = -3..3 by
// twos for 8.
inline std::vector<std::pair<int, int>> DownScaleTaps(int factor) {
  if (factor == 2) return {{0, 0}};
  if (factor == 4) return {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  // A factor other than 2 or 4 also lands here and gets the 16 taps.
  std::vector<std::pair<int, int>> taps;
  for (int y = -3; y <= 3; y += 2)
    for (int x = -3; x <= 3; x += 2) taps.push_back({x, y});
  return taps;
}

// The alpha tables by their definitions.
inline int Mul(int c, int a) { return c * a / 255; }
// Alpha 0 yields 0 instead of dividing by zero, and a channel larger than its alpha is capped: 200
// at alpha 100 would be 510 and gives 255. The round trip loses precision: Mul(200, 100) is 78 and
// Div(78, 100) is 198.
inline int Div(int c, int a) { return a == 0 ? 0 : std::min(255, c * 255 / a); }
// Luma x 4096: the CPU path's integer weights, or the shaders' 0.299, 0.587, 0.114 taken in 4096ths
// rounded (1225, 2404, 467).
struct LUMA {
  int r, g, b;
};
// These weights add up to 4094, so white has a luma of 4094 * 255 = 1043970, which is 254 after
// dividing by 4096. The shader weights add up to 4096 and white reaches 255 exactly.
constexpr LUMA kCpuLuma = {1224, 2404, 466};
constexpr LUMA kShaderLuma = {int(0.299 * 4096.0 + 0.5), int(0.587 * 4096.0 + 0.5), int(0.114 * 4096.0 + 0.5)};
inline int Y4096(int r, int g, int b, const LUMA &w = kCpuLuma) { return w.g * g + w.r * r + w.b * b; }

// A seeded picture: every channel random, alpha too unless opaque.
inline Picture Random(int w, int h, unsigned seed, bool opaque = false) {
  // The standard fixes the output of mt19937, so a seed gives the same picture with every library.
  // Channels may exceed their alpha, which a premultiplied reading then meets in Div's cap.
  std::mt19937 rng(seed);
  Picture p(w, h);
  for (uint32_t &c : p.px) {
    c = rng();
    if (opaque) c |= 0xFF000000u;
  }
  return p;
}

// Straight colour of a pixel (divided when premultiplied) and the stored pixel.
struct Rgb {
  int r, g, b;
};
inline Rgb Straight(uint32_t c, bool pma) {
  return pma ? Rgb{Div(R(c), A(c)), Div(G(c), A(c)), Div(B(c), A(c))} : Rgb{R(c), G(c), B(c)};
}
// The mask before Mul makes an out-of-range channel wrap the same way in both forms, since Argb
// masks the straight one.
inline uint32_t Store(Rgb c, int a, bool pma) {
  return pma ? Argb(a, Mul(c.r & 0xFF, a), Mul(c.g & 0xFF, a), Mul(c.b & 0xFF, a)) : Argb(a, c.r, c.g, c.b);
}

inline Picture Map(const Picture &in, const std::function<uint32_t(uint32_t)> &f) {
  Picture out(in.w, in.h);
  for (size_t i = 0; i < in.px.size(); ++i) out.px[i] = f(in.px[i]);
  return out;
}

// ---- Colour kinds (parameters as the caller passes them) ----------------------------------------

inline Picture Mono(const Picture &in, int cbParam, int crParam, const LUMA &luma = kCpuLuma) {
  // A parameter of 255 becomes 0.5, the end of the range; -255 becomes -0.5. The offsets below are
  // in 4096ths, like the luma they are added to. With crParam 255, oR is about 732180, so a black
  // pixel gets red 178, while its green offset is negative and clamps to 0.
  const float cb = std::clamp(float(cbParam) * 100.0f / 255.0f / 200.0f, -0.5f, 0.5f);
  const float cr = std::clamp(float(crParam) * 100.0f / 255.0f / 200.0f, -0.5f, 0.5f);
  const int oB = int(cb * 1.772f * 255.0f * 4096.0f);
  const int oR = int(cr * 1.402f * 255.0f * 4096.0f);
  const int oG = int((-cb * 0.34414f - cr * 0.71414f) * 255.0f * 4096.0f);
  return Map(in, [&](uint32_t c) {
    const int y = Y4096(R(c), G(c), B(c), luma);
    return Argb(A(c), Clamp255((y + oR) >> 12), Clamp255((y + oG) >> 12), Clamp255((y + oB) >> 12));
  });
}

// The top byte of colour is ignored; the opacity comes from alpha alone, clamped to 0-255.
inline uint32_t PackColour(uint32_t colour, int alpha, bool pma) {
  const int a = Clamp255(alpha);
  const int r = R(colour), g = G(colour), b = B(colour);
  return pma ? Argb(a, Mul(r, a), Mul(g, a), Mul(b, a)) : Argb(a, r, g, b);
}

// dest: the destination's pixels before (kept where a pixel is clipped without fill).
inline Picture BrightClip(const Picture &in, const Picture &dest, int comparison, int threshold, int fill,
                          uint32_t fillColour, int fillAlpha, bool pma, const LUMA &luma = kCpuLuma) {
  const float t = std::clamp(float(threshold) / 255.0f, 0.0f, 1.0f);
  // The limit is on the Y4096 scale. A pixel exactly on it is kept by either comparison. At
  // threshold 255 the limit is 1044480, which white misses with the CPU weights (1043970) and
  // meets with the shader weights.
  const int limit = int(t * 255.0f * 4096.0f);
  // Starting from dest is what leaves clipped pixels untouched when fill is 0. dest must have at
  // least as many pixels as in.
  Picture out = dest;
  for (size_t i = 0; i < in.px.size(); ++i) {
    const Rgb s = Straight(in.px[i], pma);
    const int y = Y4096(s.r, s.g, s.b, luma);
    const bool keep = comparison == 2 ? y >= limit : y <= limit;
    if (keep) out.px[i] = in.px[i];
    else if (fill) out.px[i] = PackColour(fillColour, fillAlpha, pma);
  }
  return out;
}

// The hue colour (red, green, blue with the largest 255) and saturation as the integer HSL form.
struct Hsl {
  int max, min, l, s;
};
// Saturation runs from 0 to 256, not 255: pure red has l = 127 and s = 255 * 256 / 255 = 256. Grey
// is handled first, which also keeps black from dividing by zero.
inline Hsl HslOf(Rgb c) {
  Hsl h;
  h.max = std::max({c.r, c.g, c.b});
  h.min = std::min({c.r, c.g, c.b});
  h.l = (h.max + h.min) / 2;
  h.s = h.max == h.min ? 0 : ((h.max - h.min) * 256) / (h.l <= 128 ? h.max + h.min : 512 - h.max - h.min);
  return h;
}
// 0 for the largest channel and 256 for the smallest. The divisor is zero for grey, so callers
// test max against min first.
inline int Distance(int value, const Hsl &h) { return (h.max - value) * 256 / (h.max - h.min); }
// Pulls a hue channel towards the middle: s = 256 leaves it as it is, s = 0 gives 128. C++
// division truncates towards zero, so the negative side adds 255 first to round down: hue 255 with
// s = 128 moves by -64 to 191.
inline int Toward128(int hue, int s) {
  const int p = (128 - hue) * (256 - s);
  return hue + (p >= 0 ? p / 256 : -((-p + 255) / 256));  // floor
}
// Lightness 128 returns the hue channel, lower values scale it towards black and higher ones move
// it towards white. The hue channel can be 256, for which the cap and the rounding down matter:
// above 128 the step is -1, giving 255, where truncation would leave 256 and the mask would turn
// it into 0.
inline int WithLightness(int hue, int l) {
  if (l <= 128) return std::min(255, 2 * l * hue / 256);
  const int p = (255 - hue) * (l - 128) * 2;
  return (hue + (p >= 0 ? p / 256 : -((-p + 255) / 256))) & 0xFF;
}

inline Picture BrightnessScale(const Picture &in, int minimum, int maximum, bool pma) {
  // The limits leave minimum at most 254 and maximum at least 1, so an equal pair can be parted by
  // raising maximum without passing 255, and the division below never sees zero. A maximum below
  // minimum stays allowed and makes scale negative, which inverts the lightness.
  minimum = minimum < 0 ? 0 : minimum >= 255 ? 254 : minimum;
  maximum = maximum < 1 ? 1 : maximum > 255 ? 255 : maximum;
  if (minimum == maximum) maximum = minimum + 1;
  // 1044480 is 255 * 4096, so minimum maps to 0 and maximum to about 255. With 55 and 255 the
  // scale is 5222, and lightness 155 becomes 100 * 5222 / 4096 = 127.
  const int scale = 1044480 / (maximum - minimum);
  return Map(in, [&](uint32_t c) {
    const Rgb s = Straight(c, pma);
    const Hsl h = HslOf(s);
    // Grey keeps this middle value. Even at limits 0 and 255 white does not survive unchanged: hue
    // 128 at lightness 255 gives 128 + 126 = 254.
    Rgb hue{128, 128, 128};
    if (h.max != h.min) {
      // The middle channel is the difference of two distances: (200, 150, 100) has distances 0,
      // 128 and 256, so its hue is (255, 128, 0). When two channels tie for the largest, the
      // difference is 256, which WithLightness brings back into range.
      const int dr = Distance(s.r, h), dg = Distance(s.g, h), db = Distance(s.b, h);
      if (s.r == h.max) hue = db > dg ? Rgb{255, db - dg, 0} : Rgb{255, 0, dg - db};
      else if (s.g == h.max) hue = dr > db ? Rgb{0, 255, dr - db} : Rgb{db - dr, 255, 0};
      else hue = dg > dr ? Rgb{dg - dr, 0, 255} : Rgb{0, dr - dg, 255};
    }
    const int p = (h.l - minimum) * scale;
    const int l = Clamp255(p >= 0 ? p / 4096 : -((-p + 4095) / 4096));
    const Rgb out{WithLightness(Toward128(hue.r, h.s), l), WithLightness(Toward128(hue.g, h.s), l),
                  WithLightness(Toward128(hue.b, h.s), l)};
    return Store(out, A(c), pma);
  });
}

// The hue shift's parameters as the kind implementation turns them into whole numbers.
struct HsbParams {
  // h6 counts 256 steps per sixth of a turn, 1536 for the whole; s and b are in 256ths.
  int type, h6, s, b;
};
inline HsbParams HsbParamsOf(int type, int hueDegrees, int satParam, int brightParam) {
  float hue = float(hueDegrees) / 360.0f;
  // Type 0 is a relative shift of at most half a turn either way (-768 to 768); the others take 0
  // to 1536. 90 degrees gives 384.
  hue = type == 0 ? std::clamp(hue, -0.5f, 0.5f) : std::clamp(hue, 0.0f, 1.0f);
  const float sat = std::clamp(float(satParam) * 100.0f / 255.0f / 100.0f, -1.0f, 1.0f);
  // Brightness is not clamped here, unlike saturation, so brightParam has to stay within -255 to
  // 255 for the channels to stay within 0-255.
  const float bright = float(brightParam) * 100.0f / 255.0f / 100.0f;
  // Positive saturation is stretched five times: satParam 255 gives 1280, which Hsb applies as
  // (1280 + 256) / 256 = 6 times. -255 gives -256, which removes all colour.
  return HsbParams{type, int(hue * 6.0f * 256.0f), int((sat > 0 ? sat * 5.0f : sat) * 256.0f), int(bright * 256.0f)};
}

// A pixel brightened, its integer HSL form and its own hue (0-1535, 0 for grey).
struct HsbPixel {
  Hsl h;
  int own;
};
inline HsbPixel HsbPixelOf(uint32_t c, const HsbParams &p, bool pma) {
  Rgb v = Straight(c, pma);
  // Brightening comes before the HSL split, so hue, saturation and lightness all describe the
  // brightened colour. Positive values move a channel towards 255, the others scale it towards 0.
  for (int *ch : {&v.r, &v.g, &v.b}) *ch = p.b > 0 ? *ch + (255 - *ch) * p.b / 256 : *ch * (p.b + 256) / 256;
  HsbPixel out{HslOf(v), 0};
  if (out.h.max != out.h.min) {
    const int dr = Distance(v.r, out.h), dg = Distance(v.g, out.h), db = Distance(v.b, out.h);
    // Red sits at 0, green at 512 and blue at 1024, with the distances moving up to 256 either
    // side. (200, 150, 100) gives 256 - 128 = 128, or 30 degrees. Only the red case can go
    // negative, and one turn is added for it.
    out.own = v.r == out.h.max ? db - dg : v.g == out.h.max ? dr - db + 512 : dg - dr + 1024;
    if (out.own < 0) out.own += 1536;
  }
  return out;
}

// The picture between the two passes of a hue shift drawn through an 8-bit image: red the own hue in
// 256ths of a turn (rounded), green the saturation (at most 255), blue the lightness, the alpha.
inline Picture HsbBytes(const Picture &in, int brightParam, bool pma) {
  const HsbParams p = HsbParamsOf(0, 0, 0, brightParam);
  return Map(in, [&](uint32_t c) {
    const HsbPixel x = HsbPixelOf(c, p, pma);
    // Six hue steps share one byte value. The remainder wraps the top: 1535 rounds to 256 and
    // becomes 0. Saturation 256 has to be capped, or Argb would store it as 0.
    return Argb(A(c), (x.own + 3) / 6 % 256, std::min(x.h.s, 255), x.h.l);
  });
}

// throughBytes: a hue shift (type 0) whose hue and saturation pass through HsbBytes between its passes.
inline Picture Hsb(const Picture &in, int type, int hueDegrees, int satParam, int brightParam, bool pma,
                   bool throughBytes = false) {
  const HsbParams p = HsbParamsOf(type, hueDegrees, satParam, brightParam);
  return Map(in, [&](uint32_t c) {
    HsbPixel x = HsbPixelOf(c, p, pma);
    if (throughBytes && type == 0) {
      // The same rounding as in HsbBytes, scaled back to 1536 steps: 128 becomes 21, then 126.
      x.own = (x.own + 3) / 6 % 256 * 6;
      x.h.s = std::min(x.h.s, 255);
    }
    int H;
    if (type == 1) {
      // Type 1 replaces the pixel's hue, and a full turn of 1536 is the same as 0.
      H = p.h6 >= 1536 ? p.h6 - 1536 : p.h6;
    } else {
      H = x.own + p.h6;
      // One correction is enough, as the own hue is below 1536 and the shift is at most one turn.
      if (H < 0) H += 1536;
      if (H >= 1536) H -= 1536;
    }
    // The cap keeps S within what Toward128 expects. Grey has saturation 0, so no boost can colour
    // it.
    const int S = std::min(256, (p.s + 256) * x.h.s / 256);
    const int f = H % 256;
    Rgb hueColour = H < 256    ? Rgb{255, f, 0}
                    : H < 512  ? Rgb{255 - f, 255, 0}
                    : H < 768  ? Rgb{0, 255, f}
                    : H < 1024 ? Rgb{0, 255 - f, 255}
                    : H < 1280 ? Rgb{f, 0, 255}
                               : Rgb{255, 0, 255 - f};
    const Rgb out{WithLightness(Toward128(hueColour.r, S), x.h.l), WithLightness(Toward128(hueColour.g, S), x.h.l),
                  WithLightness(Toward128(hueColour.b, S), x.h.l)};
    return Store(out, A(c), pma);
  });
}

inline Picture Invert(const Picture &in, bool pma) {
  return Map(in, [&](uint32_t c) {
    const int a = A(c);
    if (!pma) return Argb(a, 255 - R(c), 255 - G(c), 255 - B(c));
    // Inverts the divided colour, not the stored one: 64 at alpha 128 is 127 straight, 128
    // inverted and 64 stored again. Alpha 0 stores black.
    return Argb(a, Mul(255 - Div(R(c), a), a), Mul(255 - Div(G(c), a), a), Mul(255 - Div(B(c), a), a));
  });
}

// gamma must not be 0; Level keeps it at 0.001 or more. With gamma 2, entry 64 is 127.
inline void GammaTable(float gamma, int table[256]) {
  for (int i = 0; i < 256; ++i) {
    const float v = std::pow(float(i) / 255.0f, 1.0f / gamma) * 255.0f;
    table[i] = v > 255.0f ? 255 : int(v);
  }
}

inline Picture Level(const Picture &in, int inMin, int inMax, int gammaParam, int outMin, int outMax, bool pma) {
  auto unit = [](int v) { return std::clamp(float(v) / 255.0f, 0.0f, 1.0f); };
  const float i0 = unit(inMin), i1 = unit(inMax), o0 = unit(outMin), o1 = unit(outMax);
  const float gamma = std::max(0.001f, float(gammaParam) / 100.0f);
  int table[256];
  GammaTable(gamma, table);
  // Taking the smaller end as low means a reversed input pair gives range 0, never a negative one,
  // and channel then becomes a step at low. A reversed output pair likewise gives outRange 0 and a
  // constant outLow.
  const int low = int(std::min(i0, i1) * 255.0f), range = int(i1 * 255.0f) - low;
  const int outLow = int(std::min(o0, o1) * 255.0f), outRange = int(o1 * 255.0f) - outLow;
  auto channel = [&](int c) {
    int g;
    if (range > 0) {
      const int d = (c - low) * 256;
      const int v = d / range;  // toward zero, as C
      g = v < 0 ? table[0] : v > 255 ? table[255] : table[v];
    } else {
      g = c > low ? table[255] : table[0];
    }
    // Dividing by 256 while outRange is at most 255 costs a step at the top: with full ranges and
    // gamma 100, 255 comes out as 255 * 255 / 256 = 254.
    return (g * outRange + outLow * 256) / 256;
  };
  return Map(in, [&](uint32_t c) {
    const Rgb s = Straight(c, pma);
    return Store(Rgb{channel(s.r), channel(s.g), channel(s.b)}, A(c), pma);
  });
}

inline Picture TwoColor(const Picture &in, int threshold, uint32_t under, int underAlpha, uint32_t over,
                        int overAlpha, bool pma, const LUMA &luma = kCpuLuma) {
  // The threshold is not clamped. A luma equal to the limit counts as above. The result takes its
  // alpha from the chosen colour, so the pixel's own alpha matters only for the division in
  // Straight.
  const int limit = int(float(threshold) * 4096.0f);
  const uint32_t below = PackColour(under, underAlpha, pma), above = PackColour(over, overAlpha, pma);
  return Map(in, [&](uint32_t c) {
    const Rgb s = Straight(c, pma);
    return Y4096(s.r, s.g, s.b, luma) < limit ? below : above;
  });
}

inline Picture GradientMap(const Picture &in, const Picture &gradient, int reverse, bool pma,
                           const LUMA &luma = kCpuLuma) {
  uint32_t entries[256];
  for (int i = 0; i < 256; ++i) {
    // Only the gradient's top row is read, at evenly spaced columns: a 512-wide one gives entry 1
    // from column 2, and a 1-wide one fills the table with its single pixel. The gradient must not
    // be empty.
    const uint32_t p = gradient.at(int(int64_t(i) * gradient.w / 256), 0);
    entries[reverse ? 255 - i : i] = pma ? Argb(A(p), Mul(R(p), A(p)), Mul(G(p), A(p)), Mul(B(p), A(p))) : p;
  }
  return Map(in, [&](uint32_t c) {
    const Rgb s = Straight(c, pma);
    // The largest luma, 1044480 with the shader weights, divides to 255, so the index stays inside
    // the table.
    return entries[Y4096(s.r, s.g, s.b, luma) / 4096];
  });
}

inline Picture Replacement(const Picture &in, int r0, int g0, int b0, int a0, int r1, int g1, int b1, int a1,
                           bool pma) {
  const uint32_t find = Argb(a0, r0, g0, b0);
  const uint32_t put = pma ? Argb(a1, Mul(r1 & 0xFF, a1 & 0xFF), Mul(g1 & 0xFF, a1 & 0xFF), Mul(b1 & 0xFF, a1 & 0xFF))
                           : Argb(a1, r1, g1, b1);
  return Map(in, [&](uint32_t c) {
    bool match;
    if (pma) {
      // The comparison is on divided colours, so the precision lost at low alpha limits what can
      // match: at alpha 1 a channel divides to 0 or 255 only, and at alpha 0 only a black find
      // colour matches.
      match = A(c) == A(find) && Div(R(c), A(c)) == R(find) && Div(G(c), A(c)) == G(find) && Div(B(c), A(c)) == B(find);
    } else {
      match = c == find;
    }
    return match ? put : c;
  });
}

inline Picture PremultipliedAlpha(const Picture &in) {
  // Divides by 256 where Mul divides by 255, so opaque white becomes 254. Replacing this with Mul
  // would change the expected pixels.
  return Map(in, [](uint32_t c) { return Argb(A(c), R(c) * A(c) / 256, G(c) * A(c) / 256, B(c) * A(c) / 256); });
}

inline Picture InterpolatedAlpha(const Picture &in) {
  return Map(in, [](uint32_t c) {
    if (A(c) == 0) return 0u;
    return Argb(A(c), std::min(255, R(c) * 255 / A(c)), std::min(255, G(c) * 255 / A(c)), std::min(255, B(c) * 255 / A(c)));
  });
}

// ---- Blur, down-scaling, YUV ------------------------------------------------------------------------

// passes 1: the first (horizontal) pass alone.
inline Picture Gauss(const Picture &in, int pixelWidth, int strengthParam, int passes = 2) {
  // H weights cover the centre and, on each side, H - 1 pairs of neighbours, so a kernel of 8
  // reaches 6 pixels out and one of 32 reaches 30.
  const int K = pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32, H = K / 2;
  const float strength = float(strengthParam) / 100.0f;
  if (strength < 0.0000001f) return in;
  float w[16] = {};
  for (int l = 0; l < H; ++l) w[l] = std::exp(-0.5f * float(l * l) / std::max(1e-10f, strength));
  float sides = 0.0f;
  for (int l = 1; l < H; ++l) sides += w[l];
  const float sum = w[0] + 2.0f * sides;
  int W[16];
  // Truncated weights can add up to less than 65536. At strengthParam 100 and pixelWidth 8 they
  // are 26152, 15862, 3539 and 290, a total of 65534 with the sides doubled, so a flat 255 comes
  // out as 254.
  for (int l = 0; l < H; ++l) W[l] = int(w[l] / sum * 65536.0f);
  auto pass = [&](const Picture &src, bool horizontal) {
    Picture out(src.w, src.h);
    for (int y = 0; y < src.h; ++y) {
      for (int x = 0; x < src.w; ++x) {
        auto p = [&](int d, int shift) {
          // Neighbours past the border repeat the edge pixel.
          const int xx = horizontal ? std::clamp(x + d, 0, src.w - 1) : x;
          const int yy = horizontal ? y : std::clamp(y + d, 0, src.h - 1);
          return int((src.at(xx, yy) >> shift) & 0xFF);
        };
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          int64_t S = 0;
          for (int k = 1; k < H; ++k) {
            // One weight serves the pixels at distances 2k - 1 and 2k on both sides. That counts
            // it four times where the normalisation counted two, and the S >> 1 below makes up for
            // it.
            S += int64_t(W[k]) * (p(-(2 * k - 1), shift) + p(-2 * k, shift) + p(2 * k - 1, shift) + p(2 * k, shift));
          }
          result |= uint32_t(((S >> 1) + int64_t(W[0]) * p(0, shift)) >> 16) << shift;
        }
        out.at(x, y) = result;
      }
    }
    return out;
  };
  // The second pass reads pixels already cut to 8 bits by the first, so the order of the passes is
  // part of the result.
  return passes == 1 ? pass(in, true) : pass(pass(in, true), false);
}

inline Picture DownScale(const Picture &in, int factor) {
  // Columns and rows beyond a whole number of blocks are dropped: width 5 by factor 2 gives 2.
  // Each block's average is truncated, so a sum of 1019 over four pixels gives 254.
  Picture out(in.w / factor, in.h / factor);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      uint32_t result = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        int sum = 0;
        for (int j = 0; j < factor; ++j)
          for (int i = 0; i < factor; ++i) sum += int((in.at(x * factor + i, y * factor + j) >> shift) & 0xFF);
        result |= uint32_t(sum / (factor * factor)) << shift;
      }
      out.at(x, y) = result;
    }
  return out;
}

// Takes values scaled by 32768; 8355840 is 255 * 32768.
inline int YuvClamp(int64_t v) { return v < 0 ? 0 : v > 8355840 ? 255 : int(v >> 15); }

// Y is the source's blue byte, U and V the blue and green of the UV pixel covering it; the UV
// picture's size picks the layout. rra: alpha from the right half (the result is the left half).
inline Picture YuvToRgb(const Picture &source, const Picture &uv, bool rra) {
  // sx and sy are the shifts from a source position to its UV pixel, and -1 marks a size that fits
  // no layout, which returns a transparent black picture. Where a side is halved or quartered, the
  // source's side must divide evenly, or its last pixels would ask for a UV column or row past the
  // end.
  int sx = -1, sy = -1;
  const int W = source.w, Hh = source.h;
  if (uv.w == W && uv.h == Hh) sx = 0, sy = 0;
  else if (uv.w == W / 2 && uv.h == Hh / 2) sx = 1, sy = 1;
  else if (uv.w == W / 2 && uv.h == Hh) sx = 1, sy = 0;
  else if (uv.w == W && uv.h == Hh / 2) sx = 0, sy = 1;
  else if (uv.w == W / 4 && uv.h == Hh) sx = 2, sy = 0;
  const int outW = rra ? W / 2 : W;
  Picture out(outW, Hh, 0);
  if (sx < 0) return out;
  auto chroma = [&](int x, int y) { return uv.at(x >> sx, y >> sy); };
  for (int y = 0; y < Hh; ++y)
    for (int x = 0; x < outW; ++x) {
      const int64_t Y = 32768 * int64_t(B(source.at(x, y)));
      const int U = B(chroma(x, y)) - 128, V = G(chroma(x, y)) - 128;
      int a = 255;
      if (rra) {
        const int64_t Ya = 32768 * int64_t(B(source.at(x + W / 2, y)));
        // Alpha uses the red formula on the right half: luma 100 with a green byte of 178 gives
        // 100 + 50 * 1.402, stored as 170.
        a = YuvClamp(Ya + 45940 * int64_t(G(chroma(x + W / 2, y)) - 128));
      }
      out.at(x, y) = Argb(a, YuvClamp(Y + 45940 * int64_t(V)), YuvClamp(Y - 11272 * int64_t(U) - 23396 * int64_t(V)),
                          YuvClamp(Y + 58064 * int64_t(U)));
    }
  return out;
}

// ---- Blends ---------------------------------------------------------------------------------------

inline int FloorShift16(int64_t v) { return int(v >= 0 ? v / 65536 : -((-v + 65535) / 65536)); }

// Returns the colour that Blend moves the source s towards at full strength, b being the blend's
// channel. Kinds without a case return s, which leaves the colour as it was. Divisions by 256 keep
// the ends inexact: kind 2 turns 255 and 255 into 254, and kind 5 turns 0 and 0 into 1.
inline int BlendTarget(int kind, int s, int b) {
  switch (kind) {
    case 0: return b;
    case 2: return b * s / 256;
    case 3: return std::max(s - b, 0);
    case 4: return std::min(s + b, 255);
    case 5: return 255 - (255 - b) * (255 - s) / 256;
    case 6: return s < 128 ? b * s / 128 : std::min(255, ((256 - s) * b + s * 256) * 2 / 256 - 255);
    // The test for 255 avoids a zero divisor; kind 8 avoids it with b + 1.
    case 7: return b == 255 ? 255 : std::min(255, s * 256 / (255 - b));
    case 8: return std::max(0, 255 + ((s - 255) * 256) / (b + 1));
    case 9: return std::min(s, b);
    case 10: return std::max(s, b);
    case 11: {
      // The exponent falls from 2 at b = 0 to about 1 near the middle and 0.5 at b = 255, so a
      // dark b darkens and a bright one lightens.
      const float e = b >= 128 ? 0.5f / (float(b) / 255.0f) : (1.0f - float(b) / 255.0f) * 2.0f;
      return Clamp255(int(std::pow(float(s) / 255.0f, e) * 255.0f));
    }
    // Kind 6 with the roles of s and b exchanged.
    case 12: return b < 128 ? s * b / 128 : std::min(255, ((256 - b) * s + b * 256) * 2 / 256 - 255);
    case 13: return std::min(255, ((128 - b) * s + b * 128) * 2 / 256);
  }
  return s;
}

// kind 0 to 33 but 1 and 18; ratio 0-255. Unwritten pixels are transparent black.
inline Picture Blend(const Picture &src, const Picture &blend, int kind, int ratio) {
  // Kinds from 17 up are the premultiplied forms of kinds 0 to 16, in the same order.
  const bool pma = kind >= 17;
  const int base = pma ? kind - 17 : kind;
  // Ratio 255 gives 256, but m below still peaks at 255 * 256 = 65280, short of 65536. A source of
  // 0 with a target of 255 therefore ends at 254 at most.
  const int r = int(float(std::clamp(ratio, 0, 255)) / 255.0f * 256.0f);
  Picture out(src.w, src.h, 0);
  for (size_t i = 0; i < src.px.size(); ++i) {
    // blend is read at the source's index, so it must have at least as many pixels.
    const uint32_t s = src.px[i], b = blend.px[i];
    const int sA = A(s), bA = A(b), m = bA * r;
    const Rgb sc = Straight(s, pma), bc = Straight(b, pma);
    const int sv[3] = {sc.r, sc.g, sc.b}, bv[3] = {bc.r, bc.g, bc.b};
    int o[3];
    int alpha = sA;
    bool write = true;
    if (base <= 13) {
      for (int k = 0; k < 3; ++k) {
        o[k] = FloorShift16(int64_t(sv[k]) * 65536 + int64_t(BlendTarget(base, sv[k], bv[k]) - sv[k]) * m) & 0xFF;
        if (pma) o[k] = Mul(o[k], sA);
      }
    } else if (base == 14) {
      // d is the combined alpha times 256 and also the divisor for the weighted colours. It is 0
      // only when both sides contribute nothing; otherwise it is at least 256, so a written pixel
      // has alpha 1 or more.
      const int t = m / 256, d = sA * (256 - t) + t * 256;
      write = d != 0;
      alpha = d / 256;
      for (int k = 0; k < 3 && write; ++k) {
        o[k] = (sv[k] * sA * (256 - t) + bv[k] * t * 256) / d;
        if (pma) o[k] = Mul(o[k], alpha);
      }
    } else if (base == 15) {
      const int t = m / 256;
      alpha = ((256 - t) * sA + t * 256) / 256;
      write = alpha != 0;
      for (int k = 0; k < 3 && write; ++k) {
        // Same alpha as base 14, but the source is not reduced by t, so the sum can pass 255 and
        // needs the cap.
        o[k] = std::min(255, (sv[k] * sA + bv[k] * t) / alpha);
        if (pma) o[k] = Mul(o[k], alpha);
      }
    } else {
      if (pma) {
        // The source alpha moves towards its product with the blend's alpha. Rounding down
        // matters: two opaque pixels at ratio 255 give 255 + floor(-65280 / 65536) = 254. The
        // colour is then stored again under the new alpha; the straight form below keeps its
        // colour bytes.
        alpha = sA + FloorShift16(int64_t(bA * sA / 256 - sA) * r * 255);
        for (int k = 0; k < 3; ++k) o[k] = Mul(sv[k], alpha);
      } else {
        alpha = FloorShift16(int64_t(sA) * 65536 + int64_t(bA * sA / 256 - sA) * r * 255);
        o[0] = R(s), o[1] = G(s), o[2] = B(s);
      }
    }
    if (write) out.px[i] = Argb(alpha, o[0], o[1], o[2]);
  }
  return out;
}

// Selector 0-3 source red, green, blue, alpha; 4-7 the blend's; others 0.
inline Picture RGBAMix(const Picture &src, const Picture &blend, int sr, int sg, int sb, int sa) {
  Picture out(src.w, src.h, 0);
  auto pick = [](uint32_t s, uint32_t b, int sel) {
    // Tested before sel & 3, which would otherwise map a selector such as 8 onto red.
    if (sel < 0 || sel > 7) return 0;
    const uint32_t c = sel < 4 ? s : b;
    static const int Shift[4] = {16, 8, 0, 24};
    return int((c >> Shift[sel & 3]) & 0xFF);
  };
  for (size_t i = 0; i < src.px.size(); ++i) {
    const uint32_t s = src.px[i], b = blend.px[i];
    // Channels are picked as stored, without dividing or multiplying by alpha, even when alpha
    // comes from the other picture.
    out.px[i] = Argb(pick(s, b, sa), pick(s, b, sr), pick(s, b, sg), pick(s, b, sb));
  }
  return out;
}

// The pixels of got with a channel more than tolerance away from want's; the first four are described
// in *where (a size mismatch counts as one).
inline int Differences(const Picture &got, const Picture &want, int tolerance, std::string *where) {
  char text[96];
  if (got.w != want.w || got.h != want.h) {
    std::snprintf(text, sizeof text, " size %dx%d, want %dx%d", got.w, got.h, want.w, want.h);
    *where += text;
    return 1;
  }
  int bad = 0;
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x) {
      const uint32_t g = got.at(x, y), w = want.at(x, y);
      bool within = true;
      for (int shift = 0; shift < 32; shift += 8) {
        within = within && std::abs(int((g >> shift) & 0xFF) - int((w >> shift) & 0xFF)) <= tolerance;
      }
      // The count grows only for pixels out of tolerance and continues past four; only the text
      // stops there. Text is appended to *where, so earlier content stays.
      if (within || ++bad > 4) continue;
      std::snprintf(text, sizeof text, " at %d,%d: got %08X want %08X;", x, y, g, w);
      *where += text;
    }
  return bad;
}

}  // namespace filterref
