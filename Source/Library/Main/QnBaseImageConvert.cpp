// Images: the colour-format conversion blit, which copies a rectangle between any two PIXELFORMAT
// layouts (same-layout copies, palette search and remap, the transfers that have a fixed form of their
// own, and one general per-pixel rule), and the half-float conversions it uses.
// Calls: QnColorCode (nearest palette entries), QnLog. State: none.

#include <cstring>

#include "QnBaseImage.h"
#include "QnColorCode.h"
#include "QnLog.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int CONVERT_DITHER_ORDERED = 1;
static constexpr int CONVERT_DITHER_ERROR = 2;
static constexpr uint8_t CONVERT_DITHER_MATRIX[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Layouts that the transfers with a fixed form of their own recognise.
enum ConvertLayout {
  CONVERT_OTHER,
  CONVERT_ARGB8,
  CONVERT_XRGB8,
  CONVERT_ABGR8,
  CONVERT_XBGR8,
  CONVERT_RGB8,  // 24-bit, red in the high byte
  CONVERT_BGR8,  // 24-bit, red in the low byte
  CONVERT_R5G6B5,
  CONVERT_X1R5G5B5,
  CONVERT_A1R5G5B5,
  CONVERT_R5G5B5X1,
  CONVERT_R5G5B5A1,
  CONVERT_A4R4G4B4,
  CONVERT_PAL8,
  CONVERT_CH1,  // one 8-bit channel
  CONVERT_CH2,  // two 8-bit channels
};

// ---- Records ------------------------------------------------------------------------------------

// How a transfer with a fixed form fills the destination bits outside red, green and blue.
enum ConvertFill { FILL_CLEAR, FILL_SET, FILL_SOURCE_ALPHA, FILL_KEY };

struct ConvertPair {
  int srcLayout;
  bool green565From555;  // X1R5G5B5 into R5G6B5 repeats green's lowest bit
  bool keyed;            // pixels equal to the key in their low 24 bits are not written
  ConvertFill fill;      // of the alpha channel, or of the unused bits when the destination has no alpha
};

// One pixel between the steps of the general rule: channels in source units with their widths.
struct ConvertChannels {
  uint32_t v[4];      // red, green, blue, alpha
  int width[4];       // source widths (alpha: width of the value in v[3])
  bool alphaIsFinal;  // alpha already in destination units (the destination maximum, or 0)
  bool hasAlpha;
};

// ---- Internal functions -------------------------------------------------------------------------

static uint32_t Convert_Read(const uint8_t *p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes && i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

static void Convert_Write(uint8_t *p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes && i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

static bool Convert_IsWide(const PIXELFORMAT &f) {
  return f.channelCount != 0 && (f.channelFloat != 0 || f.channelBits == 16 || f.channelBits == 32);
}

static bool Convert_HasAlpha(const PIXELFORMAT &f) {
  if (f.channelCount != 0) return f.channelCount >= 4;
  return f.alphaMask != 0;
}

static bool Convert_Masks(const PIXELFORMAT &f, int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return f.channelCount == 0 && f.bitDepth == depth && f.redMask == r && f.greenMask == g && f.blueMask == b &&
         f.alphaMask == a;
}

static ConvertLayout Convert_Layout(const PIXELFORMAT &f) {
  if (f.blockFormat != 0) return CONVERT_OTHER;
  if (f.channelCount != 0) {
    if (f.channelBits != 8 || f.channelFloat != 0) return CONVERT_OTHER;
    return f.channelCount == 1 ? CONVERT_CH1 : f.channelCount == 2 ? CONVERT_CH2 : CONVERT_OTHER;
  }
  if (f.bitDepth == 8 && f.bytesPerPixel == 1) return CONVERT_PAL8;
  if (Convert_Masks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return CONVERT_ARGB8;
  if (Convert_Masks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0)) return CONVERT_XRGB8;
  if (Convert_Masks(f, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return CONVERT_ABGR8;
  if (Convert_Masks(f, 32, 0xFF, 0xFF00, 0xFF0000, 0)) return CONVERT_XBGR8;
  if (Convert_Masks(f, 24, 0xFF0000, 0xFF00, 0xFF, 0)) return CONVERT_RGB8;
  if (Convert_Masks(f, 24, 0xFF, 0xFF00, 0xFF0000, 0)) return CONVERT_BGR8;
  if (Convert_Masks(f, 16, 0xF800, 0x7E0, 0x1F, 0)) return CONVERT_R5G6B5;
  if (Convert_Masks(f, 16, 0x7C00, 0x3E0, 0x1F, 0)) return CONVERT_X1R5G5B5;
  if (Convert_Masks(f, 16, 0x7C00, 0x3E0, 0x1F, 0x8000)) return CONVERT_A1R5G5B5;
  if (Convert_Masks(f, 16, 0xF800, 0x7C0, 0x3E, 0)) return CONVERT_R5G5B5X1;
  if (Convert_Masks(f, 16, 0xF800, 0x7C0, 0x3E, 0x1)) return CONVERT_R5G5B5A1;
  if (Convert_Masks(f, 16, 0xF00, 0xF0, 0xF, 0xF000)) return CONVERT_A4R4G4B4;
  return CONVERT_OTHER;
}

static uint32_t Convert_PaletteEntry(const PIXELFORMAT &f, uint8_t index) {
  const COLOR_RGBA8 e = f.palette[index];
  return uint32_t(e.b) | uint32_t(e.g) << 8 | uint32_t(e.r) << 16 | uint32_t(e.a) << 24;
}

// Resizes a channel: narrowing keeps the top bits; widening scales exactly (v x max' / max).
static uint32_t Convert_Resize(uint32_t v, int from, int to) {
  if (from == to) return v;
  if (from > to) return v >> (from - to);
  if (from == 0) return 0;
  const int d = to - from;
  return (v << d) + uint32_t(uint64_t(v) * ((uint64_t(1) << d) - 1) / ((uint64_t(1) << from) - 1));
}

// The fixed-form transfers. Returns false when the pair has none.
static bool Convert_FindPair(ConvertLayout s, ConvertLayout d, bool transToAlpha, bool colorKey, ConvertPair *pair) {
  pair->srcLayout = s;
  pair->green565From555 = false;
  pair->fill = FILL_SET;
  pair->keyed = colorKey;
  const bool to32 = d == CONVERT_ARGB8 || d == CONVERT_ABGR8;
  const bool s24 = s == CONVERT_RGB8 || s == CONVERT_BGR8;
  if (colorKey) return s == CONVERT_XRGB8 && d == CONVERT_ARGB8;
  if (transToAlpha) {
    pair->fill = FILL_KEY;
    if (s24 || s == CONVERT_PAL8) return d == CONVERT_A1R5G5B5 || to32;
    if (s == CONVERT_X1R5G5B5 || s == CONVERT_R5G6B5) return d == CONVERT_A1R5G5B5 || d == CONVERT_R5G5B5A1 || to32;
    return false;
  }
  switch (s) {
    case CONVERT_CH1: return d == CONVERT_CH1 || d == CONVERT_CH2 || to32;
    case CONVERT_CH2: return d == CONVERT_CH2 || to32;
    case CONVERT_RGB8:
    case CONVERT_BGR8:
      return d == CONVERT_X1R5G5B5 || d == CONVERT_A1R5G5B5 || d == CONVERT_R5G6B5 || d == CONVERT_XRGB8 ||
             d == CONVERT_XBGR8 || to32;
    case CONVERT_R5G6B5:
      if (d == CONVERT_X1R5G5B5 || d == CONVERT_XRGB8) pair->fill = FILL_CLEAR;
      return d == CONVERT_X1R5G5B5 || d == CONVERT_A1R5G5B5 || d == CONVERT_RGB8 || d == CONVERT_XRGB8 || to32;
    case CONVERT_X1R5G5B5:
      pair->green565From555 = d == CONVERT_R5G6B5;
      return d == CONVERT_A1R5G5B5 || d == CONVERT_A4R4G4B4 || d == CONVERT_R5G6B5 || to32;
    case CONVERT_R5G5B5X1:
      return d == CONVERT_X1R5G5B5 || d == CONVERT_A1R5G5B5 || d == CONVERT_A4R4G4B4 || d == CONVERT_R5G6B5 || to32;
    case CONVERT_A1R5G5B5: pair->fill = FILL_SOURCE_ALPHA; return d == CONVERT_ABGR8;
    case CONVERT_XRGB8:
    case CONVERT_XBGR8:
      if (d == CONVERT_X1R5G5B5) pair->fill = FILL_CLEAR;
      return d == CONVERT_R5G6B5 || d == CONVERT_X1R5G5B5 ||
             (s == CONVERT_XRGB8 ? (d == CONVERT_XBGR8 || d == CONVERT_ABGR8)
                                 : (d == CONVERT_XRGB8 || d == CONVERT_ARGB8));
    case CONVERT_ARGB8: pair->fill = FILL_SOURCE_ALPHA; return d == CONVERT_XRGB8 || d == CONVERT_ABGR8;
    case CONVERT_PAL8:
      pair->fill = FILL_SOURCE_ALPHA;
      return d == CONVERT_X1R5G5B5 || d == CONVERT_R5G6B5 || d == CONVERT_XRGB8 || to32;
    default: return false;
  }
}

// One pixel of a fixed-form transfer. Channels are shifted to the destination widths (zero low bits
// when widening, top bits kept when narrowing). Returns false for a pixel that is not written.
static bool Convert_PairPixel(const ConvertPair &pair, const PIXELFORMAT &sf, const PIXELFORMAT &df, const uint8_t *s,
                              uint32_t key, uint32_t *out) {
  const ConvertLayout sl = ConvertLayout(pair.srcLayout);
  if (sl == CONVERT_CH1 || sl == CONVERT_CH2) {
    const uint32_t c0 = s[0], c1 = sl == CONVERT_CH2 ? s[1] : s[0];
    if (df.channelCount == 1)
      *out = c0;
    else if (df.channelCount == 2)
      *out = c0 | c1 << 8;
    else
      *out = c0 | c1 << 8 | c0 << 16 | c1 << 24;
    return true;
  }
  uint32_t value, r, g, b, a = 0;
  int rw, gw, bw, aw = 0;
  bool srcAlpha;
  if (sl == CONVERT_PAL8) {
    value = Convert_PaletteEntry(sf, s[0]);
    const COLOR_RGBA8 e = sf.palette[s[0]];
    r = e.r, g = e.g, b = e.b, a = e.a;
    rw = gw = bw = aw = 8;
    srcAlpha = sf.alphaWidth != 0;
  } else {
    value = Convert_Read(s, sf.bytesPerPixel);
    if (pair.keyed && (value & 0xFFFFFF) == (key & 0xFFFFFF)) return false;
    r = (value & sf.redMask) >> sf.redShift, rw = sf.redWidth;
    g = (value & sf.greenMask) >> sf.greenShift, gw = sf.greenWidth;
    b = (value & sf.blueMask) >> sf.blueShift, bw = sf.blueWidth;
    srcAlpha = sf.alphaMask != 0;
    if (srcAlpha) a = (value & sf.alphaMask) >> sf.alphaShift, aw = sf.alphaWidth;
  }
  auto shift = [](uint32_t v, int from, int to) { return from >= to ? v >> (from - to) : v << (to - from); };
  uint32_t R = shift(r, rw, df.redWidth), G = shift(g, gw, df.greenWidth), B = shift(b, bw, df.blueWidth);
  if (pair.green565From555) G = (g << 1) | (g & 1);
  uint32_t pixel = R << df.redShift | G << df.greenShift | B << df.blueShift;
  const uint32_t alphaBits = df.alphaMask != 0 ? df.alphaMask : df.unusedMask;
  switch (pair.fill) {
    case FILL_CLEAR: break;
    case FILL_SET: pixel |= alphaBits; break;
    case FILL_SOURCE_ALPHA:
      if (df.alphaMask == 0) {
        pixel |= sl == CONVERT_ARGB8 ? (value & 0xFF000000u) : df.unusedMask;  // A8R8G8B8 keeps its alpha byte
      } else if (sl == CONVERT_A1R5G5B5) {
        pixel |= a != 0 ? alphaBits : 0;
      } else if (srcAlpha) {
        pixel |= (shift(a, aw, df.alphaWidth) << df.alphaShift) & df.alphaMask;
      } else {
        pixel |= alphaBits;
      }
      break;
    case FILL_KEY: {
      bool transparent;
      if (sl == CONVERT_PAL8) {
        transparent = value == key;
      } else if (sl == CONVERT_RGB8 || sl == CONVERT_BGR8 || (sl == CONVERT_R5G6B5 && df.bitDepth == 32)) {
        const int kr = int((key >> 16) & 0xFF) >> (8 - rw), kg = int((key >> 8) & 0xFF) >> (8 - gw),
                  kb = int(key & 0xFF) >> (8 - bw);
        transparent = int(r) == kr && int(g) == kg && int(b) == kb;
      } else {
        // Five bits per channel: the source's six-bit green is truncated too.
        transparent = (r >> (rw - 5)) == ((key >> 19) & 31) && (g >> (gw - 5)) == ((key >> 11) & 31) &&
                      (b >> (bw - 5)) == ((key >> 3) & 31);
      }
      if (!transparent) pixel |= alphaBits;
      break;
    }
  }
  *out = pixel;
  return true;
}

// ---- Half floats --------------------------------------------------------------------------------

float HalfToFloat(uint16_t h) {
  if (h == 0) return 0.0f;
  const uint32_t bits = uint32_t(h >> 15) << 31 | (uint32_t((h >> 10) & 31) + 112) << 23 | uint32_t(h & 0x3FF) << 13;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

int FloatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  if (bits == 0) return 0;
  int e = int((bits >> 23) & 0xFF) - 112;
  if (e < 0) return 0;
  if (e > 31) e = 31;
  return int((bits >> 31) << 15 | uint32_t(e) << 10 | ((bits & 0x7FFFFF) >> 13));
}

// ---- The general rule ---------------------------------------------------------------------------

// A wide (float, half or 16-bit) source pixel's channels as floats, missing channels at 1.
static void Convert_WideRead(const PIXELFORMAT &f, const uint8_t *p, float out[4]) {
  for (int c = 0; c < 4; ++c) {
    if (c >= f.channelCount) {
      out[c] = 1.0f;
    } else if (f.channelBits == 32) {
      std::memcpy(&out[c], p + 4 * c, 4);
    } else {
      uint16_t v;
      std::memcpy(&v, p + 2 * c, 2);
      out[c] = f.channelFloat != 0 ? HalfToFloat(v) : float(v) / 65535.0f;
    }
  }
}

static uint32_t Convert_FloatTo8(float v) { return v > 1.0f ? 255u : v > 0.0f ? uint32_t(v * 255.0f) : 0u; }

static void Convert_WideWrite(const PIXELFORMAT &f, uint8_t *p, const float in[4], const uint16_t ints[4],
                              bool fromInts) {
  for (int c = 0; c < f.channelCount && c < 4; ++c) {
    if (f.channelBits == 32) {
      std::memcpy(p + 4 * c, &in[c], 4);
    } else if (f.channelFloat != 0) {
      const uint16_t h = uint16_t(FloatToHalf(in[c]));
      std::memcpy(p + 2 * c, &h, 2);
    } else {
      const uint16_t v = fromInts       ? ints[c]
                         : in[c] > 1.0f ? uint16_t(65535)
                         : in[c] > 0.0f ? uint16_t(in[c] * 65535.0f)
                                        : uint16_t(0);
      std::memcpy(p + 2 * c, &v, 2);
    }
  }
}

// ---- Public functions ---------------------------------------------------------------------------

int ColorFormatConvertBlt(void *dest, int destPitch, const PIXELFORMAT *destFormat, const void *source, int sourcePitch,
                          const PIXELFORMAT *sourceFormat, const void *alpha, int alphaPitch,
                          const PIXELFORMAT *alphaFormat, int destX, int destY, const int32_t *sourceRect, int mirror,
                          int transToAlpha, uint32_t transColor, int ditherMode, int alphaOnly, int redIsAlpha,
                          int colorKey, int paletteRemap) {
  if (dest == nullptr || destFormat == nullptr || source == nullptr || sourceFormat == nullptr ||
      sourceRect == nullptr) {
    Log_PrintfUtf16(u"ColorFormatConvertBlt: 引数が不正です");
    return -1;
  }
  const int64_t width = int64_t(sourceRect[2]) - sourceRect[0], height = int64_t(sourceRect[3]) - sourceRect[1];
  if (width <= 0 || height <= 0) return -1;
  if (destFormat->blockFormat != 0 || sourceFormat->blockFormat != 0) return -1;  // decompressed first by callers
  const PIXELFORMAT &df = *destFormat;
  const PIXELFORMAT &sf = *sourceFormat;
  static const PIXELFORMAT kNoFormat{};
  const PIXELFORMAT &af = alphaFormat != nullptr ? *alphaFormat : kNoFormat;
  const uint8_t *src = static_cast<const uint8_t *>(source);
  const uint8_t *alp = static_cast<const uint8_t *>(alpha);
  uint8_t *dst = static_cast<uint8_t *>(dest);
  const int left = sourceRect[0], top = sourceRect[1];
  const int sbpp = sf.bytesPerPixel, dbpp = df.bytesPerPixel;

  const bool destAlpha = Convert_HasAlpha(df);
  const bool alphaTransfer = destAlpha && (alp != nullptr || Convert_HasAlpha(sf));
  const bool alphaImageUse = destAlpha && alp != nullptr && !Convert_HasAlpha(sf);
  const bool toAlpha = transToAlpha != 0 && !alphaTransfer && destAlpha && redIsAlpha == 0;
  const bool keyed = colorKey != 0 && mirror == 0;
  auto srcPixel = [&](int64_t i, int64_t j) { return src + (top + j) * sourcePitch + (left + i) * sbpp; };
  auto dstPixel = [&](int64_t i, int64_t j) {
    return dst + (destY + j) * int64_t(destPitch) + (destX + (mirror != 0 ? width - 1 - i : i)) * dbpp;
  };

  // 1. Wide formats: a copy when the layouts agree, else the general rule.
  const bool wide = Convert_IsWide(df) || Convert_IsWide(sf);
  if (wide && sf.channelFloat == df.channelFloat && sf.channelBits == df.channelBits &&
      sf.channelCount == df.channelCount && sbpp == dbpp && !toAlpha && alp == nullptr && alphaOnly == 0 &&
      redIsAlpha == 0) {
    for (int64_t j = 0; j < height; ++j)
      std::memcpy(dst + (destY + j) * int64_t(destPitch) + destX * int64_t(dbpp), srcPixel(0, j), size_t(width * sbpp));
    return 0;
  }
  if (!wide) {
    // 2. Four-bit destination: two source bytes to one, the first in the low nibble.
    if (df.bitDepth == 4) {
      if (sf.bitDepth != 8 || (destX & 1) != 0) return -1;
      for (int64_t j = 0; j < height; ++j) {
        uint8_t *d = dst + (destY + j) * int64_t(destPitch) + destX / 2;
        const uint8_t *s = srcPixel(0, j);
        int64_t i = 0;
        for (; i + 1 < width; i += 2) *d++ = uint8_t((s[i] & 0xF) | (s[i + 1] << 4));
        if (i < width) *d = s[i];
      }
      return 0;
    }
    // 3. Palette remap between two different palettes: the nearest destination entry.
    if (paletteRemap != 0 && sf.bitDepth == 8 && df.bitDepth == 8 && mirror == 0 &&
        std::memcmp(sf.palette, df.palette, sizeof(df.palette)) != 0) {
      for (int64_t j = 0; j < height; ++j)
        for (int64_t i = 0; i < width; ++i) {
          const COLOR_RGBA8 e = sf.palette[*srcPixel(i, j)];
          *dstPixel(i, j) = uint8_t(MakeColorCodeForFormat(&df, e.r, e.g, e.b, 0));
        }
      return 0;
    }
    // 4. Into a palette: the nearest entry of the channel values as stored.
    if (df.bitDepth == 8 && (sf.bitDepth == 16 || sf.bitDepth == 24 || sf.bitDepth == 32) && redIsAlpha == 0 &&
        mirror == 0) {
      for (int64_t j = 0; j < height; ++j)
        for (int64_t i = 0; i < width; ++i) {
          const uint32_t v = Convert_Read(srcPixel(i, j), sbpp);
          *dstPixel(i, j) = uint8_t(MakeColorCodeForFormat(
              &df, int((v & sf.redMask) >> sf.redShift), int((v & sf.greenMask) >> sf.greenShift),
              int((v & sf.blueMask) >> sf.blueShift), int((v & sf.alphaMask) >> sf.alphaShift)));
        }
      return 0;
    }
    // 5. Eight bits to eight bits: a copy that reports the highest value copied.
    if (df.bitDepth == 8 && sf.bitDepth == 8 && alphaOnly == 0 && !keyed && redIsAlpha == 0 && mirror == 0) {
      int highest = 0;
      for (int64_t j = 0; j < height; ++j) {
        const uint8_t *s = srcPixel(0, j);
        std::memcpy(dstPixel(0, j), s, size_t(width));
        for (int64_t i = 0; i < width; ++i) highest = s[i] > highest ? s[i] : highest;
      }
      return highest;
    }
    // 6. The same layout: rows copied, reversed, or written where they differ from the key.
    if (!toAlpha && alp == nullptr && alphaOnly == 0 && redIsAlpha == 0 && sf.channelCount == 0 &&
        df.channelCount == 0 && sf.bitDepth == df.bitDepth && sf.redMask == df.redMask &&
        sf.greenMask == df.greenMask && sf.blueMask == df.blueMask && sf.alphaMask == df.alphaMask) {
      const uint32_t keyMask = sbpp >= 4 ? 0xFFFFFFFFu : (1u << (8 * sbpp)) - 1;
      for (int64_t j = 0; j < height; ++j) {
        if (mirror == 0 && !keyed) {
          std::memcpy(dstPixel(0, j), srcPixel(0, j), size_t(width * sbpp));
          continue;
        }
        for (int64_t i = 0; i < width; ++i) {
          const uint32_t v = Convert_Read(srcPixel(i, j), sbpp);
          if (keyed && (v & keyMask) == (transColor & keyMask)) continue;
          Convert_Write(dstPixel(i, j), dbpp, v);
        }
      }
      return 0;
    }
    // 7. The same colour layout with the key turned into alpha.
    if (!keyed && destAlpha && toAlpha && alphaOnly == 0 && redIsAlpha == 0 && sf.channelCount == 0 &&
        df.channelCount == 0 && sf.redMask == df.redMask && sf.greenMask == df.greenMask &&
        sf.blueMask == df.blueMask && sf.bitDepth == df.bitDepth) {
      const uint32_t colourBits = df.redMask | df.greenMask | df.blueMask;
      const uint32_t key = MakeColorCodeForFormat(&df, int((transColor >> 16) & 0xFF), int((transColor >> 8) & 0xFF),
                                                  int(transColor & 0xFF), 255) &
                           colourBits;
      for (int64_t j = 0; j < height; ++j)
        for (int64_t i = 0; i < width; ++i) {
          uint32_t v = Convert_Read(srcPixel(i, j), sbpp);
          v = (v & colourBits) == key ? (v & ~df.alphaMask) : (v | df.alphaMask);
          Convert_Write(dstPixel(i, j), dbpp, v);
        }
      return 0;
    }
    // 8. The transfers with a fixed form of their own.
    ConvertPair pair;
    if (ditherMode == 0 && alphaOnly == 0 && redIsAlpha == 0 && mirror == 0 && alp == nullptr &&
        Convert_FindPair(Convert_Layout(sf), Convert_Layout(df), toAlpha, keyed, &pair)) {
      const uint32_t key = transColor;
      for (int64_t j = 0; j < height; ++j)
        for (int64_t i = 0; i < width; ++i) {
          uint32_t v;
          if (Convert_PairPixel(pair, sf, df, srcPixel(i, j), key, &v)) Convert_Write(dstPixel(i, j), dbpp, v);
        }
      return 0;
    }
  }

  // 9. The general rule. It knows no block formats and no 8-bit channel formats.
  if ((!Convert_IsWide(sf) && sf.channelCount != 0) || (!Convert_IsWide(df) && df.channelCount != 0)) {
    return -1;
  }
  const bool srcWide = Convert_IsWide(sf), dstWide = Convert_IsWide(df);
  PIXELFORMAT srcView = sf;  // a wide source is read as A8R8G8B8
  if (srcWide) SetupPixelFormatARGB8(&srcView);
  const bool srcPalette = !srcWide && sf.channelCount == 0 && sbpp == 1;
  // The key of transparent-to-alpha in source channels.
  uint32_t keyChannels[3] = {0, 0, 0};
  if (toAlpha && !dstWide && !srcWide) {
    uint32_t kv = MakeColorCodeForFormat(&sf, int((transColor >> 16) & 0xFF), int((transColor >> 8) & 0xFF),
                                         int(transColor & 0xFF), 255);
    if (srcPalette) kv = Convert_PaletteEntry(sf, uint8_t(kv));
    keyChannels[0] = (kv & srcView.redMask) >> srcView.redShift;
    keyChannels[1] = (kv & srcView.greenMask) >> srcView.greenShift;
    keyChannels[2] = (kv & srcView.blueMask) >> srcView.blueShift;
  }
  uint32_t keyValue = 0, keyMask = 0;
  if (keyed && !srcWide) {
    keyMask = sf.redMask | sf.greenMask | sf.blueMask | sf.alphaMask;
    if (sbpp == 2) keyMask &= 0xFFFF;
    if (sbpp == 3) keyMask &= 0xFFFFFF;
    keyValue = srcPalette ? (transColor & 0xFF) : (transColor & keyMask);
  }
  const uint32_t dmax[4] = {(1u << df.redWidth) - 1, (1u << df.greenWidth) - 1, (1u << df.blueWidth) - 1,
                            df.alphaWidth >= 32 ? 0xFFFFFFFFu : (1u << df.alphaWidth) - 1};
  const uint8_t dwidth[4] = {df.redWidth, df.greenWidth, df.blueWidth, df.alphaWidth};
  const uint8_t dshift[4] = {df.redShift, df.greenShift, df.blueShift, df.alphaShift};
  uint32_t errorSum[4] = {0, 0, 0, 0};

  for (int64_t j = 0; j < height; ++j) {
    for (int64_t i = 0; i < width; ++i) {
      const uint8_t *sp = srcPixel(i, j);
      uint8_t *dp = dstPixel(i, j);
      float wideIn[4] = {1, 1, 1, 1};
      uint16_t wideInts[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
      uint32_t value;
      if (srcWide) {
        Convert_WideRead(sf, sp, wideIn);
        if (sf.channelFloat == 0 && sf.channelBits == 16)
          for (int c = 0; c < 4 && c < sf.channelCount; ++c) std::memcpy(&wideInts[c], sp + 2 * c, 2);
        if (sf.channelFloat == 0 && sf.channelBits == 16) {
          value = uint32_t(wideInts[2] >> 8) | uint32_t(wideInts[1] >> 8) << 8 | uint32_t(wideInts[0] >> 8) << 16 |
                  uint32_t(wideInts[3] >> 8) << 24;
        } else {
          value = Convert_FloatTo8(wideIn[2]) | Convert_FloatTo8(wideIn[1]) << 8 | Convert_FloatTo8(wideIn[0]) << 16 |
                  Convert_FloatTo8(wideIn[3]) << 24;
        }
      } else {
        value = Convert_Read(sp, sbpp);
        if (keyed && (srcPalette ? (value & 0xFF) == keyValue : (value & keyMask) == keyValue)) continue;
        if (srcPalette) value = Convert_PaletteEntry(sf, uint8_t(value));
      }
      if (dstWide) {
        if (!srcWide) {
          const uint32_t masks[4] = {srcView.redMask, srcView.greenMask, srcView.blueMask, srcView.alphaMask};
          const uint8_t shifts[4] = {srcView.redShift, srcView.greenShift, srcView.blueShift, srcView.alphaShift};
          for (int c = 0; c < 4; ++c) {
            const uint32_t full = masks[c] >> shifts[c];
            wideIn[c] = full == 0 ? 1.0f : float((value & masks[c]) >> shifts[c]) / float(full);
            wideInts[c] = full == 0 ? 0xFFFF : uint16_t(uint64_t((value & masks[c]) >> shifts[c]) * 65535 / full);
          }
        }
        Convert_WideWrite(df, dp, wideIn, wideInts, !srcWide || (sf.channelFloat == 0 && sf.channelBits == 16));
        continue;
      }
      ConvertChannels ch{};
      ch.v[0] = (value & srcView.redMask) >> srcView.redShift, ch.width[0] = srcView.redWidth;
      ch.v[1] = (value & srcView.greenMask) >> srcView.greenShift, ch.width[1] = srcView.greenWidth;
      ch.v[2] = (value & srcView.blueMask) >> srcView.blueShift, ch.width[2] = srcView.blueWidth;
      ch.hasAlpha = df.alphaWidth != 0;
      if (toAlpha) {
        const bool isKey = ch.v[0] == keyChannels[0] && ch.v[1] == keyChannels[1] && ch.v[2] == keyChannels[2];
        ch.v[3] = isKey ? 0 : dmax[3];
        ch.alphaIsFinal = true;
      } else if (redIsAlpha != 0) {
        ch.v[3] = ch.v[0], ch.width[3] = ch.width[0];
      } else if (alphaImageUse && !srcWide) {
        uint32_t av =
            Convert_Read(alp + (top + j) * int64_t(alphaPitch) + (left + i) * af.bytesPerPixel, af.bytesPerPixel);
        if (af.channelCount == 0 && af.bytesPerPixel == 1) av = Convert_PaletteEntry(af, uint8_t(av));
        ch.v[3] = (av & af.redMask) >> af.redShift, ch.width[3] = af.redWidth;
      } else if (!Convert_HasAlpha(srcView)) {
        ch.v[3] = dmax[3];
        ch.alphaIsFinal = true;
      } else {
        ch.v[3] = (value & srcView.alphaMask) >> srcView.alphaShift, ch.width[3] = srcView.alphaWidth;
      }
      const bool resize = srcView.redWidth != df.redWidth || srcView.greenWidth != df.greenWidth ||
                          (alphaImageUse && af.redWidth != df.alphaWidth);
      for (int c = 0; c < 4; ++c) {
        if (c == 3 && (!ch.hasAlpha || ch.alphaIsFinal)) continue;
        const int from = ch.width[c], to = dwidth[c];
        if (!resize) continue;
        if (from > to && ditherMode != 0) {
          const int d = from - to;
          const uint32_t dropped = ch.v[c] & ((1u << d) - 1);
          uint32_t v = ch.v[c] >> d;
          if (ditherMode == CONVERT_DITHER_ORDERED) {
            if (dropped > ((uint32_t(CONVERT_DITHER_MATRIX[j & 3][i & 3]) << d) >> 4)) ++v;
          } else if (ditherMode == CONVERT_DITHER_ERROR) {
            errorSum[c] += dropped;
            if (errorSum[c] >= (1u << d)) {
              ++v;
              errorSum[c] -= 1u << d;
            }
          }
          ch.v[c] = v > dmax[c] ? dmax[c] : v;
        } else {
          ch.v[c] = Convert_Resize(ch.v[c], from, to);
        }
      }
      if (alphaOnly != 0) ch.v[0] = ch.v[1] = ch.v[2] = 0;
      uint32_t out = 0;
      for (int c = 0; c < 3; ++c) out |= (ch.v[c] & dmax[c]) << dshift[c];
      if (ch.hasAlpha) out |= (ch.v[3] & dmax[3]) << dshift[3];
      if (dbpp == 2 || dbpp == 4) out |= df.unusedMask;
      Convert_Write(dp, dbpp, out);
    }
  }
  return 0;
}
