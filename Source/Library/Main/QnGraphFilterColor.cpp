// CPU colour filters: the kinds that rewrite every pixel from itself (monochrome, brightness clip and
// scale, HSB, invert, level, two colours, gradient map, replacement, premultiplied and interpolated
// alpha, with their premultiplied-alpha twins). Each normalises its parameters, then hands them to
// its hardware dispatcher when shaders are in use, else loops over the A8R8G8B8 work images in
// integer fixed point. The hardware shaders compute the same integers from the same values.
// Calls: the front end's work images and dispatchers, the alpha tables of the image module, the
// graphics front end (the Level lookup Graph). State: the CPU Level table's cache.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QnBase.h"
#include "QnGraphFilter.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsGraph.h"
#include "QnHandle.h"

// ---- Constants ----------------------------------------------------------------------------------

// Luma x 4096 of 8-bit channels: Y4096 = 1224 R + 2404 G + 466 B (at most 255 x 4096).
static constexpr int COLOR_LUMA_R = 1224, COLOR_LUMA_G = 2404, COLOR_LUMA_B = 466;
// Filter_Level raises gamma to at least 0.001, so this value never matches a real one and the
// first comparison forces a table build.
static constexpr float COLOR_GAMMA_UNSET = -10000000.0f;
// A gamma this close to the one a table was built for reuses that table.
static constexpr float COLOR_GAMMA_EPSILON = 0.0001f;

// ---- State --------------------------------------------------------------------------------------

struct COLOR_LEVEL_CACHE {
  float Gamma;
  uint8_t Table[256];
};
// Kept between calls. Gamma must name the value Table was built from, so the two change together.
static COLOR_LEVEL_CACHE ColorLevelCache = {COLOR_GAMMA_UNSET, {}};

// ---- Internal functions -------------------------------------------------------------------------

static inline int Color_Luma(int r, int g, int b) { return COLOR_LUMA_G * g + COLOR_LUMA_R * r + COLOR_LUMA_B * b; }
static inline int Color_Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// Both arguments index the table directly, so they must already be bytes: Color_Pack clamps them
// and Color_Write masks them.
static inline int Color_Multiply(int c, int a) { return g_BaseImageState.AlphaMultiplyTable[c][a]; }
static inline int Color_Divide(int c, int a) { return g_BaseImageState.AlphaDivideTable[c][a]; }

// A pixel's blue, green, red as straight values (divided by its alpha when premultiplied).
static inline void Color_Read(const uint8_t *p, int pma, int c[3]) {
  for (int i = 0; i < 3; ++i) c[i] = pma ? Color_Divide(p[i], p[3]) : p[i];
}

// Blue, green, red stored, multiplied by alpha when premultiplied; alpha stored as it is.
static inline void Color_Write(uint8_t *p, const int c[3], int alpha, int pma) {
  // The mask keeps the table index in range. It drops the same high bits as the cast on the
  // straight path, so a value outside 0-255 wraps alike in both.
  for (int i = 0; i < 3; ++i) p[i] = uint8_t(pma ? Color_Multiply(c[i] & 0xFF, alpha) : c[i]);
  p[3] = uint8_t(alpha);
}

// A colour of 0-1 floats packed as blue, green, red, alpha bytes, premultiplied by its own alpha when
// asked.
static inline void Color_Pack(const COLOR_RGBAF &colour, int pma, uint8_t out[4]) {
  // Conversion truncates: 0.5 gives 127.5 and is stored as 127.
  const int r = Color_Clamp(int(colour.r * 255.0f)), g = Color_Clamp(int(colour.g * 255.0f));
  const int b = Color_Clamp(int(colour.b * 255.0f)), a = Color_Clamp(int(colour.a * 255.0f));
  out[0] = uint8_t(pma ? Color_Multiply(b, a) : b);
  out[1] = uint8_t(pma ? Color_Multiply(g, a) : g);
  out[2] = uint8_t(pma ? Color_Multiply(r, a) : r);
  out[3] = uint8_t(a);
}

// Runs op(source pixel, destination pixel) over the work images, then writes the result back.
template <typename OP> static int Color_Run(FILTER_CALL_INFO *info, int createEmptyDest, OP op) {
  // A failure here ends the call with -1 before any pixel is touched.
  if (Filter_PrepareImages(info, createEmptyDest, -1, -1, nullptr) < 0) return -1;
  const BASEIMAGE &source = info->srcImage;
  BASEIMAGE &dest = info->destImage;
  for (int y = 0; y < info->workHeight; ++y) {
    // Pitch counts bytes. The 64-bit product keeps the row offset from overflowing int on large
    // images.
    const uint8_t *s = static_cast<const uint8_t *>(source.pixels) + int64_t(y) * source.pitch;
    uint8_t *d = static_cast<uint8_t *>(dest.pixels) + int64_t(y) * dest.pitch;
    for (int x = 0; x < info->workWidth; ++x, s += 4, d += 4) op(s, d);
  }
  return Filter_WriteBackImage(info);
}

// The integer HSL form shared by BrightnessScale and Hsb: extremes, lightness and saturation (0-256).
struct COLOR_HSL {
  int Max, Min, L, S;
};

static inline COLOR_HSL Color_Hsl(const int c[3]) {
  const int b = c[0], g = c[1], r = c[2];
  COLOR_HSL h;
  h.Max = std::max(r, std::max(g, b));
  h.Min = std::min(r, std::min(g, b));
  h.L = (h.Max + h.Min) >> 1;
  // Grey takes 0 here, which also avoids dividing by zero for black and white. Red 255 alone has L
  // = 127 and gives 255 * 256 / 255 = 256. A maximum of 255 with a minimum of 200 has L = 227 and
  // gives 55 * 256 / 57 = 247.
  h.S = h.Max == h.Min ? 0 : ((h.Max - h.Min) << 8) / (h.L <= 128 ? h.Max + h.Min : 512 - h.Max - h.Min);
  return h;
}

// The (max - channel) distances of the hue, 0-256 each: blue, green, red.
static inline void Color_HueDistances(const int c[3], const COLOR_HSL &h, int d[3]) {
  // Callers must rule out grey first, since equal extremes would divide by zero. The largest
  // channel gets 0 and the smallest 256.
  for (int i = 0; i < 3; ++i) d[i] = ((h.Max - c[i]) << 8) / (h.Max - h.Min);
}

// Moves a hue channel toward grey 128 by the saturation, then applies the lightness (0-255). A hue
// channel of 256 (two equal maxima) at lightness 128 gives 255, not a wrapped 0.
static inline int Color_FromHue(int hue, int saturation, int lightness) {
  // Saturation 256 leaves the hue channel alone and 0 turns it into 128. Hue 256 at saturation 128
  // becomes 256 - 64 = 192.
  const int h = hue + (((128 - hue) * (256 - saturation)) >> 8);
  if (lightness <= 128) return std::min(255, (2 * lightness * h) >> 8);
  // Above 128 the channel moves toward 255: h = 0 at lightness 192 gives (255 * 128) >> 8 = 127.
  // For h = 256 the shifted term is -1, so the result is 255.
  return (h + (((255 - h) * (lightness - 128) * 2) >> 8)) & 0xFF;
}

// ---- Public functions ---------------------------------------------------------------------------

void Filter_LevelGammaTable(float gamma, uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) {
    const float v = Base_Pow(float(i) / 255.0f, 1.0f / gamma) * 255.0f;
    table[i] = uint8_t(v > 255.0f ? 255 : int(v));
  }
}

// cb and cr act over -100 to 100, which becomes -0.5 to 0.5. With both at 0 the result is plain
// luma, and white comes out as (255 * 4094) >> 12 = 254.
int Filter_Mono(FILTER_CALL_INFO *info, float cb, float cr) {
  cb = std::clamp(cb / 200.0f, -0.5f, 0.5f);
  cr = std::clamp(cr / 200.0f, -0.5f, 0.5f);
  if (Filter_UseShaders()) return Filter_Hardware_Mono(info, cb, cr);
  // Each factor product is formed in the order the shader repeats.
  const int oB = int(1.772f * cb * 255.0f * 4096.0f);
  const int oR = int(1.402f * cr * 255.0f * 4096.0f);
  const int oG = int((-0.34414f * cb - 0.71414f * cr) * 255.0f * 4096.0f);
  return Color_Run(info, 1, [&](const uint8_t *s, uint8_t *d) {
    const int y = Color_Luma(s[2], s[1], s[0]);
    // The offsets can push the sum below 0 or past 255, so it is clamped before it is narrowed to
    // a byte.
    d[0] = uint8_t(Color_Clamp((y + oB) >> 12));
    d[1] = uint8_t(Color_Clamp((y + oG) >> 12));
    d[2] = uint8_t(Color_Clamp((y + oR) >> 12));
    d[3] = s[3];
  });
}

int Filter_BrightClip(FILTER_CALL_INFO *info, int comparison, float threshold, int fill, const COLOR_RGBAF *fillColor,
                      int pma) {
  // The fill colour is required only when a fill is asked for; without one a null pointer is
  // accepted.
  if ((comparison != 2 && comparison != 5) || (fill != 0 && fillColor == nullptr)) return -1;
  const float t = std::clamp(threshold / 255.0f, 0.0f, 1.0f);
  if (Filter_UseShaders()) return Filter_Hardware_BrightClip(info, comparison, t, fill, fillColor, pma);
  const int limit = int(t * 255.0f * 4096.0f);
  uint8_t packed[4] = {};
  if (fill != 0) Color_Pack(*fillColor, pma, packed);
  // Passes 0 where the other filters pass 1: a rejected pixel without a fill is not written, so
  // the destination's own content must show there.
  return Color_Run(info, 0, [&](const uint8_t *s, uint8_t *d) {
    int c[3];
    Color_Read(s, pma, c);
    const int y = Color_Luma(c[2], c[1], c[0]);
    // Comparison 2 keeps pixels at or above the limit, 5 those at or below it; a luma equal to the
    // limit is kept by both.
    const bool keep = comparison == 2 ? y >= limit : y <= limit;
    // Copies the stored bytes rather than the divided values, so a kept premultiplied pixel
    // suffers no rounding.
    if (keep) std::memcpy(d, s, 4);
    else if (fill != 0) std::memcpy(d, packed, 4);
  });
}

int Filter_BrightnessScale(FILTER_CALL_INFO *info, int minimum, int maximum, int pma) {
  minimum = minimum < 0 ? 0 : minimum >= 255 ? 254 : minimum;
  maximum = maximum < 1 ? 1 : maximum > 255 ? 255 : maximum;
  // When the two are equal, both lie in 1-254, so adding 1 stays within 255 and the division for
  // the scale never meets 0.
  if (minimum == maximum) maximum = minimum + 1;
  if (Filter_UseShaders()) return Filter_Hardware_BrightnessScale(info, minimum, maximum, pma);
  // 1044480 is 255 * 4096. For 50 to 200 the scale is 6963, and a lightness of 125 becomes (75 *
  // 6963) >> 12 = 127.
  const int scale = 1044480 / (maximum - minimum);
  return Color_Run(info, 1, [&](const uint8_t *s, uint8_t *d) {
    // Neutral 128 stays in place for grey pixels, for which the hue distances cannot be computed.
    int c[3], hue[3] = {128, 128, 128};
    Color_Read(s, pma, c);
    const COLOR_HSL h = Color_Hsl(c);
    if (h.Max != h.Min) {
      // Pure hue colour (blue, green, red) with its largest channel 255.
      int dist[3];
      Color_HueDistances(c, h, dist);
      const int dB = dist[0], dG = dist[1], dR = dist[2];
      // Ties go to red, then green. For red 200, green 100, blue 50 the distances are dG = 170 and
      // dB = 256, giving the hue red 255, green 86, blue 0.
      if (c[2] == h.Max) {
        hue[2] = 255;
        if (dB > dG) hue[1] = dB - dG, hue[0] = 0;
        else hue[0] = dG - dB, hue[1] = 0;
      } else if (c[1] == h.Max) {
        hue[1] = 255;
        if (dR > dB) hue[0] = dR - dB, hue[2] = 0;
        else hue[2] = dB - dR, hue[0] = 0;
      } else {
        hue[0] = 255;
        if (dG > dR) hue[2] = dG - dR, hue[1] = 0;
        else hue[1] = dR - dG, hue[2] = 0;
      }
    }
    // Lightness at or below the minimum becomes 0 and at or above the maximum ends at the top of
    // the range. The pixel keeps its own hue and saturation.
    const int lightness = Color_Clamp(((h.L - minimum) * scale) >> 12);
    int out[3];
    for (int i = 0; i < 3; ++i) out[i] = Color_FromHue(hue[i], h.S, lightness);
    Color_Write(d, out, s[3], pma);
  });
}

int Filter_Hsb(FILTER_CALL_INFO *info, int type, float hue, float saturation, float bright, int pma) {
  // Type 0 takes a shift of -180 to 180 degrees, added to the pixel's hue. Type 1 takes an
  // absolute hue of 0 to 360 that replaces it.
  hue = type == 0 ? std::clamp(hue / 360.0f, -0.5f, 0.5f) : std::clamp(hue / 360.0f, 0.0f, 1.0f);
  saturation = std::clamp(saturation / 100.0f, -1.0f, 1.0f);
  bright = bright / 100.0f;
  const float hue6 = hue * 6.0f;
  if (Filter_UseShaders()) return Filter_Hardware_Hsb(info, type, hue6, saturation, bright, pma);
  // A full turn is 1536 steps, six sectors of 256, so 60 degrees is 256.
  const int h6 = int(hue6 * 256.0f);
  // Positive saturation is stretched five times: 100 gives 1280, a factor of six once 256 is added
  // below. -100 gives -256, which cancels all saturation.
  const int s = int((saturation > 0.0f ? saturation * 5.0f : saturation) * 256.0f);
  const int b = int(bright * 256.0f);
  return Color_Run(info, 1, [&](const uint8_t *src, uint8_t *d) {
    int c[3];
    Color_Read(src, pma, c);
    // Brightness comes before the HSL split, so lightness and saturation are taken from the
    // changed colour. Channel 100 becomes 177 at brightness 50 and 50 at -50.
    for (int i = 0; i < 3; ++i) c[i] = b > 0 ? c[i] + (((255 - c[i]) * b) >> 8) : (c[i] * (b + 256)) >> 8;
    const COLOR_HSL h = Color_Hsl(c);
    int H;
    if (type == 1) {
      H = h6 >= 1536 ? h6 - 1536 : h6;
    } else {
      int own = 0;
      if (h.Max != h.Min) {
        int dist[3];
        Color_HueDistances(c, h, dist);
        // Sector centres are red 0, green 512 and blue 1024, with the distance difference moving
        // up to 256 either way. Only red with blue above green goes negative, hence the wrap
        // below.
        if (c[2] == h.Max) own = dist[0] - dist[1];
        else if (c[1] == h.Max) own = dist[2] - dist[0] + 512;
        else own = dist[1] - dist[2] + 1024;
        if (own < 0) own += 1536;
      }
      H = own + h6;
      // One correction is enough, because own is 0-1535 and h6 is at most one turn.
      if (H < 0) H += 1536;
      else if (H >= 1536) H -= 1536;
    }
    // Grey has h.S = 0 and so stays grey however far saturation is raised.
    const int S = std::min(256, ((s + 256) * h.S) >> 8);
    const int f = H & 255;
    int hr, hg, hb;
    // In each sector one channel is 255, one is 0 and the third ramps with f. H = 600 gives f =
    // 88: green 255, blue 88, red 0.
    if (H < 256) hr = 255, hg = f, hb = 0;
    else if (H < 512) hr = 255 - f, hg = 255, hb = 0;
    else if (H < 768) hr = 0, hg = 255, hb = f;
    else if (H < 1024) hr = 0, hg = 255 - f, hb = 255;
    else if (H < 1280) hr = f, hg = 0, hb = 255;
    else hr = 255, hg = 0, hb = 255 - f;
    const int out[3] = {Color_FromHue(hb, S, h.L), Color_FromHue(hg, S, h.L), Color_FromHue(hr, S, h.L)};
    Color_Write(d, out, src[3], pma);
  });
}

int Filter_Invert(FILTER_CALL_INFO *info, int pma) {
  if (Filter_UseShaders()) return Filter_Hardware_Invert(info, pma);
  return Color_Run(info, 1, [&](const uint8_t *s, uint8_t *d) {
    // A premultiplied channel must be divided first: inverting a stored 0 at alpha 128 directly
    // would give 255, more than its alpha allows.
    for (int i = 0; i < 3; ++i) d[i] = uint8_t(pma ? Color_Multiply(255 - Color_Divide(s[i], s[3]), s[3]) : 255 - s[i]);
    d[3] = s[3];
  });
}

int Filter_Level(FILTER_CALL_INFO *info, float inMin, float inMax, float gamma, float outMin, float outMax, int pma) {
  inMin = std::clamp(inMin / 255.0f, 0.0f, 1.0f);
  inMax = std::clamp(inMax / 255.0f, 0.0f, 1.0f);
  outMin = std::clamp(outMin / 255.0f, 0.0f, 1.0f);
  outMax = std::clamp(outMax / 255.0f, 0.0f, 1.0f);
  // Keeps the reciprocal in Filter_LevelGammaTable finite.
  gamma = std::max(0.001f, gamma);
  // A reversed pair collapses onto its maximum: an input of 200 to 100 becomes 100 to 100, which
  // the CPU loop treats as a step.
  const float effectiveIn = std::min(inMin, inMax), effectiveOut = std::min(outMin, outMax);
  if (Filter_UseShaders()) {
    int32_t *table = Filter_ShaderTable();
    int32_t &graph = table[FILTER_SLOT_LEVEL_LOOKUP_GRAPH];
    int32_t &gammaBits = table[FILTER_SLOT_LEVEL_LOOKUP_GAMMA];
    float held;
    if (graph < 0) {
      GRAPH_CREATE_PARAM param;
      InitGraphCreateParamFormat(&param, 32, 0, 0);
      graph = CreateEmptyGraphWithParam(&param, 256, 1, 0, 0, 0, 0, 0);
      if (graph < 0) {
        graph = -1;
        return -1;
      }
      Handle_SetDeleteFlagAddress(graph, &graph);
      // A new Graph holds no curve yet, so any gamma remembered in the slot is reset to force the
      // upload below.
      held = COLOR_GAMMA_UNSET;
      std::memcpy(&gammaBits, &held, 4);
    }
    // The table slot is an int32_t, so the float is carried as raw bits; a plain assignment would
    // round it to a whole number.
    std::memcpy(&held, &gammaBits, 4);
    // Written as a negated test so that a NaN in the slot also counts as different and causes a
    // rebuild.
    if (!(std::fabs(held - gamma) <= COLOR_GAMMA_EPSILON)) {
      BASEIMAGE image;
      if (CreateXRGB8BaseImage(256, 1, &image) != 0) return -1;
      uint8_t bytes[256];
      Filter_LevelGammaTable(gamma, bytes);
      uint8_t *pixels = static_cast<uint8_t *>(image.pixels);
      // The same value goes into all four bytes of a texel.
      for (int i = 0; i < 256; ++i) std::memset(pixels + 4 * i, bytes[i], 4);
      const int copied = CopyBmpOrBaseImageToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, graph);
      // Freed before the copy's result is tested, so the failure path does not leak it.
      FreeBaseImage(&image);
      if (copied < 0) return -1;
      // Recorded only after a successful copy; an earlier failure leaves the old value, and the
      // next call tries again.
      std::memcpy(&gammaBits, &gamma, 4);
    }
    return Filter_Hardware_Level(info, effectiveIn, inMax, gamma, effectiveOut, outMax, pma);
  }
  if (!(std::fabs(ColorLevelCache.Gamma - gamma) <= COLOR_GAMMA_EPSILON)) {
    Filter_LevelGammaTable(gamma, ColorLevelCache.Table);
    ColorLevelCache.Gamma = gamma;
  }
  const uint8_t *table = ColorLevelCache.Table;
  const int low = int(effectiveIn * 255.0f), range = int(inMax * 255.0f) - low;
  const int outLow = int(effectiveOut * 255.0f), outRange = int(outMax * 255.0f) - outLow;
  return Color_Run(info, 1, [&](const uint8_t *s, uint8_t *d) {
    int c[3], out[3];
    Color_Read(s, pma, c);
    for (int i = 0; i < 3; ++i) {
      // An empty input range is a step at its minimum.
      const int v = range > 0 ? ((c[i] - low) << 8) / range : (c[i] > low ? 255 : 0);
      const int g = v < 0 ? table[0] : v > 255 ? table[255] : table[v];
      // outLow is shifted up to share the 8-bit fraction: g = 128, outRange = 200 and outLow = 20
      // give (25600 + 5120) >> 8 = 120.
      out[i] = (g * outRange + (outLow << 8)) >> 8;
    }
    Color_Write(d, out, s[3], pma);
  });
}

int Filter_TwoColor(FILTER_CALL_INFO *info, float threshold, const COLOR_RGBAF *under, const COLOR_RGBAF *over,
                    int pma) {
  if (under == nullptr || over == nullptr) return -1;
  if (Filter_UseShaders()) return Filter_Hardware_TwoColor(info, threshold, under, over, pma);
  // Unlike Filter_BrightClip, the threshold stays on the 0-255 scale and is not clamped; 128
  // becomes 524288.
  const int limit = int(threshold * 4096.0f);
  uint8_t below[4], above[4];
  Color_Pack(*under, pma, below);
  Color_Pack(*over, pma, above);
  return Color_Run(info, 1, [&](const uint8_t *s, uint8_t *d) {
    int c[3];
    Color_Read(s, pma, c);
    // A luma equal to the limit takes the over colour. All four bytes are replaced, so the
    // source's alpha is lost.
    std::memcpy(d, Color_Luma(c[2], c[1], c[0]) < limit ? below : above, 4);
  });
}

int Filter_GradientMap(FILTER_CALL_INFO *info, int gradient, int reverse, int pma) {
  if (Filter_UseShaders()) return Filter_Hardware_GradientMap(info, gradient, reverse, pma);
  int width = 0, height = 0;
  BASEIMAGE image;
  if (GetGraphDimensions(gradient, &width, &height) != 0 || width <= 0 ||
      Filter_ReadGraphImage(gradient, &image, nullptr) != 0) {
    return -1;
  }
  uint8_t entries[256][4];
  const uint8_t *row = static_cast<const uint8_t *>(image.pixels);
  for (int i = 0; i < 256; ++i) {
    // Samples the top row at 256 even steps: a width of 1024 reads every fourth pixel, and a width
    // of 64 reads each pixel four times.
    const uint8_t *p = row + int64_t((i * int64_t(width)) >> 8) * 4;
    uint8_t *e = entries[reverse ? 255 - i : i];
    for (int k = 0; k < 3; ++k) e[k] = uint8_t(pma ? Color_Multiply(p[k], p[3]) : p[k]);
    e[3] = p[3];
  }
  // The entries are copies, so the image can go before the loop runs, whatever that loop returns.
  FreeBaseImage(&image);
  return Color_Run(info, 1, [&](const uint8_t *s, uint8_t *d) {
    int c[3];
    Color_Read(s, pma, c);
    std::memcpy(d, entries[Color_Luma(c[2], c[1], c[0]) >> 12], 4);
  });
}

int Filter_Replacement(FILTER_CALL_INFO *info, uint32_t target, uint32_t color, int pma) {
  if (Filter_UseShaders()) return Filter_Hardware_Replacement(info, target, color, pma);
  uint8_t find[4], put[4];
  std::memcpy(find, &target, 4);
  std::memcpy(put, &color, 4);
  if (pma) {
    // Only the replacement is premultiplied. The target stays straight, because source pixels are
    // divided by their alpha before being compared with it.
    for (int i = 0; i < 3; ++i) put[i] = uint8_t(Color_Multiply(put[i], put[3]));
  }
  return Color_Run(info, 1, [&](const uint8_t *s, uint8_t *d) {
    bool match;
    if (pma) {
      // Alpha must match exactly, and the colour loop stops at the first channel that differs.
      match = s[3] == find[3];
      for (int i = 0; i < 3 && match; ++i) match = Color_Divide(s[i], s[3]) == find[i];
    } else {
      match = std::memcmp(s, find, 4) == 0;
    }
    std::memcpy(d, match ? put : s, 4);
  });
}

int Filter_PremultipliedAlpha(FILTER_CALL_INFO *info) {
  if (Filter_UseShaders()) return Filter_Hardware_PremultipliedAlpha(info);
  return Color_Run(info, 1, [](const uint8_t *s, uint8_t *d) {
    // Uses a shift by 8, not the multiply table: 200 at alpha 128 gives 100, and 255 at alpha 255
    // gives 254.
    for (int i = 0; i < 3; ++i) d[i] = uint8_t((s[i] * s[3]) >> 8);
    d[3] = s[3];
  });
}

int Filter_InterpolatedAlpha(FILTER_CALL_INFO *info) {
  if (Filter_UseShaders()) return Filter_Hardware_InterpolatedAlpha(info);
  return Color_Run(info, 1, [](const uint8_t *s, uint8_t *d) {
    // Alpha 0 would divide by zero below, so the pixel becomes all zeros whatever colour it held.
    if (s[3] == 0) {
      std::memset(d, 0, 4);
      return;
    }
    // The cap handles channels larger than their alpha: 200 at alpha 100 would give 510. A channel
    // of 50 at alpha 100 gives 127.
    for (int i = 0; i < 3; ++i) d[i] = uint8_t(std::min(255, (s[i] * 255) / s[3]));
    d[3] = s[3];
  });
}
