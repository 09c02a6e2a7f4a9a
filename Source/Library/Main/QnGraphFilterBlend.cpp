// CPU graph blends: a blend image mixed over the source image per channel by one of the blend kinds,
// weighted by the blend ratio and the blend pixel's alpha (with premultiplied-alpha twins), and the
// RGBA channel mix. Each runs through its hardware dispatcher when shaders are in use.
// Calls: the front end's work images and dispatchers, the alpha tables, QnBase (pow). State: none.

#include <algorithm>
#include <cstring>
#include <utility>

#include "QnBase.h"
#include "QnGraphFilter.h"

// ---- Internal functions -------------------------------------------------------------------------

static inline int Blend_Multiply(int c, int a) { return g_BaseImageState.AlphaMultiplyTable[c][a]; }
static inline int Blend_Divide(int c, int a) { return g_BaseImageState.AlphaDivideTable[c][a]; }

// The value a channel s mixes toward under the blend channel b (kinds 0 and 2 to 13).
template <int KIND> static inline int Blend_Target(int s, int b) {
  if constexpr (KIND == BLEND_KIND_NORMAL) return b;
  if constexpr (KIND == BLEND_KIND_MULTIPLE) return (b * s) / 256;
  if constexpr (KIND == BLEND_KIND_DIFFERENCE) return std::max(s - b, 0);
  if constexpr (KIND == BLEND_KIND_ADD) return std::min(s + b, 255);
  if constexpr (KIND == BLEND_KIND_SCREEN) return 255 - ((255 - b) * (255 - s)) / 256;
  if constexpr (KIND == BLEND_KIND_OVERLAY) {
    return s < 128 ? (b * s) / 128 : std::min(255, ((((256 - s) * b + s * 256) * 2) >> 8) - 255);
  }
  if constexpr (KIND == BLEND_KIND_DODGE) return b == 255 ? 255 : std::min(255, (s * 256) / (255 - b));
  if constexpr (KIND == BLEND_KIND_BURN) return std::max(0, 255 + ((s - 255) * 256) / (b + 1));
  if constexpr (KIND == BLEND_KIND_DARKEN) return std::min(s, b);
  if constexpr (KIND == BLEND_KIND_LIGHTEN) return std::max(s, b);
  if constexpr (KIND == BLEND_KIND_SOFT_LIGHT) {
    const float e = b >= 128 ? 0.5f / (float(b) / 255.0f) : (1.0f - float(b) / 255.0f) * 2.0f;
    const int f = int(Base_Pow(float(s) / 255.0f, e) * 255.0f);
    return f < 0 ? 0 : f > 255 ? 255 : f;
  }
  if constexpr (KIND == BLEND_KIND_HARD_LIGHT) {
    return b < 128 ? (s * b) / 128 : std::min(255, ((((256 - b) * s + b * 256) * 2) >> 8) - 255);
  }
  if constexpr (KIND == BLEND_KIND_EXCLUSION) return std::min(255, (((128 - b) * s + b * 128) * 2) >> 8);
  return s;
}

// One pixel of kind KIND (0 to 16, the premultiplied twins by pma): s and b the source and blend
// pixels (blue, green, red, alpha), r the ratio x 256. False when the pixel is left unwritten.
template <int KIND> static inline bool Blend_Pixel(const uint8_t *s, const uint8_t *b, int r, int pma, uint8_t *d) {
  const int sA = s[3], bA = b[3], m = bA * r;
  int sc[3], bc[3];
  for (int i = 0; i < 3; ++i) {
    sc[i] = pma ? Blend_Divide(s[i], sA) : s[i];
    bc[i] = pma ? Blend_Divide(b[i], bA) : b[i];
  }
  if constexpr (KIND <= BLEND_KIND_EXCLUSION) {
    for (int i = 0; i < 3; ++i) {
      const int mixed = ((sc[i] * 65536 + (Blend_Target<KIND>(sc[i], bc[i]) - sc[i]) * m) >> 16) & 0xFF;
      d[i] = uint8_t(pma ? Blend_Multiply(mixed, sA) : mixed);
    }
    d[3] = uint8_t(sA);
  } else if constexpr (KIND == BLEND_KIND_NORMAL_ALPHA_CH) {
    const int t = m >> 8, weight = sA * (256 - t), total = weight + (t << 8);
    if (total == 0) return false;
    const int alpha = total >> 8;
    for (int i = 0; i < 3; ++i) {
      const int c = (sc[i] * weight + bc[i] * t * 256) / total;
      d[i] = uint8_t(pma ? Blend_Multiply(c, alpha) : c);
    }
    d[3] = uint8_t(alpha);
  } else if constexpr (KIND == BLEND_KIND_ADD_ALPHA_CH) {
    const int t = m >> 8, alpha = ((256 - t) * sA + (t << 8)) >> 8;
    if (alpha == 0) return false;
    for (int i = 0; i < 3; ++i) {
      const int c = std::min(255, (sc[i] * sA + bc[i] * t) / alpha);
      d[i] = uint8_t(pma ? Blend_Multiply(c, alpha) : c);
    }
    d[3] = uint8_t(alpha);
  } else {
    // Only the alpha is multiplied; the colour follows it when premultiplied.
    const int alpha = pma ? sA + (((((bA * sA) / 256) - sA) * r * 255) >> 16)
                          : (sA * 65536 + (((bA * sA) >> 8) - sA) * r * 255) >> 16;
    for (int i = 0; i < 3; ++i) d[i] = uint8_t(pma ? Blend_Multiply(sc[i], alpha) : s[i]);
    d[3] = uint8_t(alpha);
  }
  return true;
}

// pixel(source, blend, destination) over the work images, row by row.
template <typename PIXEL> static void Blend_EachPixel(FILTER_CALL_INFO *info, PIXEL pixel) {
  const BASEIMAGE &s = info->srcImage, &b = info->blendImage;
  BASEIMAGE &d = info->destImage;
  for (int y = 0; y < info->workHeight; ++y) {
    const uint8_t *sp = static_cast<const uint8_t *>(s.pixels) + int64_t(y) * s.pitch;
    const uint8_t *bp = static_cast<const uint8_t *>(b.pixels) + int64_t(y) * b.pitch;
    uint8_t *dp = static_cast<uint8_t *>(d.pixels) + int64_t(y) * d.pitch;
    for (int x = 0; x < info->workWidth; ++x) pixel(sp + 4 * x, bp + 4 * x, dp + 4 * x);
  }
}

template <int KIND> static void Blend_Loop(FILTER_CALL_INFO *info, int r, int pma) {
  Blend_EachPixel(info, [=](const uint8_t *s, const uint8_t *b, uint8_t *d) { Blend_Pixel<KIND>(s, b, r, pma, d); });
}

typedef void (*BLEND_LOOP)(FILTER_CALL_INFO *info, int r, int pma);

// One loop per kind, indexed by the kind.
template <int... KINDS> struct BLEND_LOOP_TABLE {
  static constexpr BLEND_LOOP Loops[] = {&Blend_Loop<KINDS>...};
};
template <int... KINDS> static constexpr const BLEND_LOOP *Blend_LoopTable(std::integer_sequence<int, KINDS...>) {
  return BLEND_LOOP_TABLE<KINDS...>::Loops;
}

// ---- Public functions ---------------------------------------------------------------------------

int Filter_BasicBlend(FILTER_CALL_INFO *info, int pma) {
  if (Filter_UseShaders()) return Filter_Hardware_BasicBlend(info, pma);
  const int base = info->kind >= BLEND_KIND_NORMAL_PMA ? info->kind - BLEND_KIND_NORMAL_PMA : info->kind;
  if (base < 0 || base > BLEND_KIND_MULTIPLE_A_ONLY || base == BLEND_KIND_RGBA_MIX) return -1;
  if (Filter_PrepareImages(info, 1, -1, -1, nullptr) < 0) return -1;
  static const BLEND_LOOP *const Loops = Blend_LoopTable(std::make_integer_sequence<int, BLEND_KIND_MULTIPLE_A_ONLY + 1>());
  Loops[base](info, int(info->blendRatio * 256.0f), pma ? 1 : 0);
  return Filter_WriteBackImage(info);
}

int Filter_RGBAMix(FILTER_CALL_INFO *info, int red, int green, int blue, int alpha, int pma) {
  if (Filter_UseShaders()) return Filter_Hardware_RGBAMix(info, red, green, blue, alpha, pma);
  if (Filter_PrepareImages(info, 1, -1, -1, nullptr) < 0) return -1;
  // Selector to (image, byte): red, green, blue, alpha of the source, then of the blend image.
  static const int Bytes[4] = {2, 1, 0, 3};
  const int selectors[4] = {red, green, blue, alpha};
  Blend_EachPixel(info, [&](const uint8_t *s, const uint8_t *b, uint8_t *d) {
    for (int out = 0; out < 4; ++out) {
      const int sel = selectors[out];
      if (sel >= 0 && sel <= 7) d[Bytes[out]] = (sel < 4 ? s : b)[Bytes[sel & 3]];
    }
  });
  return Filter_WriteBackImage(info);
}
