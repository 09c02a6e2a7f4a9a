// Software renderer, internal: the per-pixel arithmetic that every blit, every textured-triangle kernel
// and every solid-colour shape applies, written once as templates over the destination width, the
// source kind, the blend mode and the blend-graph and tint options, and the dispatch that picks one
// instantiation per call. Each drawing module supplies only its walk and its pixel classes.
//
// The rules keep the renderer's rounding on purpose: weighted mixes floor with shifts (a weight of 255
// never quite reaches the target), the 16-bit mix by the blend parameter alone truncates through
// BlendDiffTable, and add/subtract saturate the packed pixel with guard bits, losing the lowest bit of
// green and red and writing byte 3 of a 32-bit pixel.
#pragma once

#include <cstdint>
#include <cstring>

#include "QnMemImg.h"

// ---- Source kinds ---------------------------------------------------------------------------------

enum : int {
  MEMIMG_KIND_PALETTE = 0,  // one index byte into the body's palette
  MEMIMG_KIND_DIRECT = 1,   // a pixel of the colour type, no alpha
  MEMIMG_KIND_ALPHA = 2,    // 4 bytes: the pixel (32-bit, or R5G6B5 word) and its alpha (byte 3 or byte 2)
  MEMIMG_KIND_COLOR = 3,    // one prepared colour for every pixel (shapes, solid triangles)
};

// Per-call values the rules read: table rows picked once, never per pixel.
struct MemImgRuleContext {
  const int32_t *mulP;     // MulTable row of the blend parameter
  const int32_t *diffP;    // BlendDiffTable row of the blend parameter, at its centre (difference 0)
  const int32_t *tint[3];  // MulTable rows of the draw-bright blue, green and red bytes
  const uint8_t *graphTable;
  const void *palette;
  uint32_t p;
  uint32_t transColor;
  uint32_t color;  // the prepared colour of MEMIMG_KIND_COLOR
};

// ---- Pixel access ---------------------------------------------------------------------------------
// Pitches are the caller's, so pixels need not be aligned.

inline uint32_t MemImg_Load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t MemImg_Load16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void MemImg_Store32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void MemImg_Store16(uint8_t *p, uint32_t v) {
  const uint16_t w = uint16_t(v);
  std::memcpy(p, &w, 2);
}

// n pixels of bytesPerPixel (1, 2 or 4) set to value: whole 64-byte blocks of the repeated value, then
// the remainder, so that screen clears and solid boxes move memory at full width.
inline void MemImg_Fill(uint8_t *d, uint32_t value, int64_t n, int bytesPerPixel) {
  uint8_t block[64];
  for (int i = 0; i < 64; i += bytesPerPixel) std::memcpy(block + i, &value, size_t(bytesPerPixel));
  int64_t bytes = n * bytesPerPixel;
  for (; bytes >= 64; bytes -= 64, d += 64) std::memcpy(d, block, 64);
  std::memcpy(d, block, size_t(bytes));
}

// ---- Packed saturating add and subtract -----------------------------------------------------------
// One addition for three channels; the lowest bits of green and red (and byte 3) are guard bits.

inline uint32_t MemImg_PackedAdd32(uint32_t d, uint32_t c) {
  const uint32_t a = (d & 0xFEFEFFu) + (c & 0xFEFEFFu);
  const uint32_t m = a & 0x1010100u;
  return a | (m - (m >> 8)) | ((d | c) & 0x10100u);
}

inline uint32_t MemImg_PackedSub32(uint32_t d, uint32_t c) {
  const uint32_t v = (d | 0x1010100u) - (c & 0xFEFEFEFFu);
  const uint32_t m = v & 0x1010100u;
  return v & (m - (m >> 8));
}

inline uint32_t MemImg_PackedAdd16(uint32_t d, uint32_t c) {
  const uint32_t a = (d & 0xF7DFu) + (c & 0xF7DFu);
  const uint32_t m = a & 0x10820u;
  return (a | (m - (m >> 5)) | ((d | c) & 0x0820u)) & 0xFFFFu;
}

inline uint32_t MemImg_PackedSub16(uint32_t d, uint32_t c) {
  const uint32_t v = (d | 0x10820u) - (c & 0xF7DFu);
  const uint32_t m = v & 0x10820u;
  return v & (m - (m >> 5)) & 0xFFFFu;
}

// Mix rule: d moves toward x by w / 2^n, floored. The product needs 64 bits with three weights.
inline int32_t MemImg_Mix(int32_t d, int32_t x, uint32_t w, int n) {
  return d + int32_t((int64_t(x - d) * int64_t(w)) >> n);
}

// The mix rule on the three channels of a 32-bit pixel at once. d + floor((x - d) w / 2^n) equals
// floor((x w + d (2^n - w)) / 2^n), whose terms are never negative since w < 2^n; per channel the sum
// stays below 255 x 2^n, so with n = 8 two channels share a 32-bit word 16 bits apart, and up to n = 24
// a 64-bit word 32 bits apart. Byte 3 of the result is 0.
inline uint32_t MemImg_MixPacked32(uint32_t D, uint32_t X, uint32_t w, int n) {
  const uint32_t v = (1u << n) - w;
  if (n == 8) {
    const uint32_t rb = (((X & 0xFF00FFu) * w + (D & 0xFF00FFu) * v) >> 8) & 0xFF00FFu;
    const uint32_t g = (((X & 0xFF00u) * w + (D & 0xFF00u) * v) >> 8) & 0xFF00u;
    return rb | g;
  }
  const uint64_t x = (X & 0xFFu) | uint64_t(X & 0xFF0000u) << 16, d = (D & 0xFFu) | uint64_t(D & 0xFF0000u) << 16;
  const uint64_t rb = ((x * w + d * v) >> n) & 0x000000FF000000FFull;
  const uint32_t g = ((((X >> 8) & 0xFFu) * w + ((D >> 8) & 0xFFu) * v) >> n) & 0xFFu;
  return uint32_t(rb) | uint32_t(rb >> 16) | g << 8;
}

// The tint of the three channels of a 32-bit pixel (byte 3 of the result is 0).
inline uint32_t MemImg_Tint32(const MemImgRuleContext &c, uint32_t S) {
  return uint32_t(c.tint[0][S & 0xFF]) | uint32_t(c.tint[1][(S >> 8) & 0xFF]) << 8 |
         uint32_t(c.tint[2][(S >> 16) & 0xFF]) << 16;
}

// ---- The rules of one destination width -----------------------------------------------------------
// Mode is the blend mode whose rules run (blend mode 1 at parameter 255 arrives here as 0). B: the
// blend-graph weight g is present; T: tinted; A: the alpha weight a is present (the alpha rule).

template <int Mode, bool B, bool T, bool A>
inline uint32_t MemImg_Rule32(const MemImgRuleContext &c, uint32_t D, uint32_t S, uint32_t g, uint32_t a) {
  constexpr bool kNoWeight = !B && !A;
  constexpr int n1 = (B ? 8 : 0) + (A ? 8 : 0);
  const uint32_t w1 = (B ? g : 1u) * (A ? a : 1u);
  if constexpr (Mode == MEMIMG_BLEND_COPY && kNoWeight) {
    if constexpr (!T) {
      return S;  // the whole pixel, byte 3 included
    } else {
      return (D & 0xFF000000u) | MemImg_Tint32(c, S);
    }
  } else if constexpr (Mode == MEMIMG_BLEND_COPY || Mode == MEMIMG_BLEND_MIX || Mode == MEMIMG_BLEND_INVMIX ||
                       Mode == MEMIMG_BLEND_MULMIX) {
    // The mixes: the target of each channel, then all three channels mixed at once.
    uint32_t X;
    if constexpr (Mode == MEMIMG_BLEND_INVMIX) {
      X = T ? MemImg_Tint32(c, ~S) : ~S & 0xFFFFFFu;
    } else {
      X = T ? MemImg_Tint32(c, S) : S & 0xFFFFFFu;
      if constexpr (Mode == MEMIMG_BLEND_MULMIX) {
        X = ((X & 0xFF) * (D & 0xFF)) >> 8 | ((((X >> 8) & 0xFF) * ((D >> 8) & 0xFF)) >> 8) << 8 |
            ((((X >> 16) & 0xFF) * ((D >> 16) & 0xFF)) >> 8) << 16;
      }
    }
    if constexpr (Mode == MEMIMG_BLEND_COPY)
      return (D & 0xFF000000u) | MemImg_MixPacked32(D, X, w1, n1);
    else
      return (D & 0xFF000000u) | MemImg_MixPacked32(D, X, c.p * w1, n1 + 8);
  } else {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
      const int sh = 8 * k;
      const int32_t s = int32_t((S >> sh) & 0xFF);
      const int32_t d = int32_t((D >> sh) & 0xFF);
      const int32_t t = T ? c.tint[k][s] : s;
      int32_t r;
      if constexpr (Mode == MEMIMG_BLEND_MUL) {
        r = kNoWeight ? (t * d) >> 8 : int32_t((uint32_t(t) * w1 * uint32_t(d)) >> (n1 + 8));
      } else {  // add, subtract: the amount of the channel
        r = kNoWeight ? c.mulP[t] : int32_t((uint32_t(t) * c.p * w1) >> (n1 + 8));
      }
      out |= uint32_t(r) << sh;
    }
    if constexpr (Mode == MEMIMG_BLEND_ADD) return MemImg_PackedAdd32(D, out);
    if constexpr (Mode == MEMIMG_BLEND_SUB) return MemImg_PackedSub32(D, out);
    return (D & 0xFF000000u) | out;
  }
}

template <int Mode, bool B, bool T, bool A>
inline uint32_t MemImg_Rule16(const MemImgRuleContext &c, uint32_t D, uint32_t S, uint32_t g, uint32_t a) {
  constexpr bool kNoWeight = !B && !A;
  constexpr int n1 = (B ? 8 : 0) + (A ? 8 : 0);
  constexpr int kPos[3] = {0, 5, 11};
  constexpr int32_t kMax[3] = {31, 63, 31};
  constexpr int kBits[3] = {5, 6, 5};
  const uint32_t w1 = (B ? g : 1u) * (A ? a : 1u);
  if constexpr (Mode == MEMIMG_BLEND_COPY && kNoWeight && !T) {
    return S & 0xFFFFu;
  } else {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
      const int32_t s = int32_t((S >> kPos[k]) & uint32_t(kMax[k]));
      const int32_t d = int32_t((D >> kPos[k]) & uint32_t(kMax[k]));
      const int32_t t = T ? c.tint[k][s] : s;
      int32_t r;
      if constexpr (Mode == MEMIMG_BLEND_COPY) {
        r = kNoWeight ? t : MemImg_Mix(d, t, w1, n1);
      } else if constexpr (Mode == MEMIMG_BLEND_MIX) {
        r = kNoWeight ? d + c.diffP[t - d] : MemImg_Mix(d, t, c.p * w1, n1 + 8);
      } else if constexpr (Mode == MEMIMG_BLEND_INVMIX) {
        const int32_t x = T ? c.tint[k][kMax[k] - s] : kMax[k] - s;
        r = kNoWeight ? d + c.diffP[x - d] : MemImg_Mix(d, x, c.p * w1, n1 + 8);
      } else if constexpr (Mode == MEMIMG_BLEND_MULMIX) {
        if (A && !B && !T && k == 1) {
          // Untinted alpha-weighted green keeps five fraction bits of its product.
          const int32_t m = (s * d) >> 1;
          r = d + int32_t((int64_t(m - 32 * d) * int64_t(a) * int64_t(c.p)) >> 21);
        } else {
          const int32_t m = (t * d) >> kBits[k];
          r = kNoWeight ? d + c.diffP[m - d] : MemImg_Mix(d, m, c.p * w1, n1 + 8);
        }
      } else if constexpr (Mode == MEMIMG_BLEND_MUL) {
        r = kNoWeight ? (t * d) >> kBits[k] : int32_t((uint32_t(t) * w1 * uint32_t(d)) >> (kBits[k] + n1));
      } else if constexpr (!kNoWeight && A && !B && T) {
        // Add, subtract: tinted alpha-weighted amounts take the alpha before the tint.
        r = c.mulP[c.tint[k][(s * int32_t(a)) >> 8]];
      } else {
        r = c.mulP[kNoWeight ? t : int32_t((uint32_t(t) * w1) >> n1)];
      }
      out |= uint32_t(r) << kPos[k];
    }
    if constexpr (Mode == MEMIMG_BLEND_ADD) return MemImg_PackedAdd16(D, out);
    if constexpr (Mode == MEMIMG_BLEND_SUB) return MemImg_PackedSub16(D, out);
    return out;
  }
}

// ---- One instantiation: destination width, source kind, mode and options --------------------------

template <int Bits, int Kind, int Mode, bool B, bool T>
struct MemImgRule {
  static constexpr int kBits = Bits;
  static constexpr int kKind = Kind;
  static constexpr int kMode = Mode;
  static constexpr bool kB = B;
  static constexpr bool kT = T;
  static constexpr int kDestBytes = Bits / 8;
  static constexpr int kSrcBytes = Kind == MEMIMG_KIND_PALETTE                 ? 1
                                   : Kind == MEMIMG_KIND_COLOR                 ? 0
                                   : (Bits == 32 || Kind == MEMIMG_KIND_ALPHA) ? 4
                                                                               : 2;
  // The full rule stores whole source pixels of the destination's size: the untinted copy without a
  // blend graph (a 16-bit alpha pixel is 4 bytes and stores only its word).
  static constexpr bool kIsCopy = Mode == MEMIMG_BLEND_COPY && !B && !T &&
                                  (Kind == MEMIMG_KIND_DIRECT || Kind == MEMIMG_KIND_ALPHA) && kSrcBytes == kDestBytes;

  // The source pixel as the rules read it: the palette entry, the pixel, or the prepared colour.
  static uint32_t Source(const MemImgRuleContext &c, const uint8_t *s) {
    if constexpr (Kind == MEMIMG_KIND_PALETTE) {
      if constexpr (Bits == 32)
        return static_cast<const uint32_t *>(c.palette)[s[0]];
      else
        return static_cast<const uint16_t *>(c.palette)[s[0]];
    } else if constexpr (Kind == MEMIMG_KIND_COLOR) {
      return c.color;
    } else if constexpr (Bits == 32 || Kind == MEMIMG_KIND_ALPHA) {
      return MemImg_Load32(s);
    } else {
      return MemImg_Load16(s);
    }
  }

  static uint32_t Alpha(const uint8_t *s) { return Bits == 32 ? s[3] : s[2]; }

  // The transparent-colour test: the index, or the stored pixel zero-extended, against the 32-bit key.
  static bool IsKey(const MemImgRuleContext &c, const uint8_t *s) {
    if constexpr (Kind == MEMIMG_KIND_PALETTE)
      return uint32_t(s[0]) == c.transColor;
    else if constexpr (Bits == 32)
      return MemImg_Load32(s) == c.transColor;
    else
      return MemImg_Load16(s) == c.transColor;
  }

  template <bool A>
  static void Apply(const MemImgRuleContext &c, uint8_t *d, uint32_t S, uint32_t g, uint32_t a) {
    if constexpr (Bits == 32) {
      const uint32_t D = (Mode == MEMIMG_BLEND_COPY && !B && !A && !T) ? 0u : MemImg_Load32(d);
      MemImg_Store32(d, MemImg_Rule32<Mode, B, T, A>(c, D, S, g, a));
    } else {
      const uint32_t D = (Mode == MEMIMG_BLEND_COPY && !B && !A && !T) ? 0u : MemImg_Load16(d);
      MemImg_Store16(d, MemImg_Rule16<Mode, B, T, A>(c, D, S, g, a));
    }
  }

  // The full rule (no alpha weight) and the alpha rule of a source pixel.
  static void Full(const MemImgRuleContext &c, uint8_t *d, const uint8_t *s, uint32_t g) {
    Apply<false>(c, d, Source(c, s), g, 0);
  }
  static void Blend(const MemImgRuleContext &c, uint8_t *d, const uint8_t *s, uint32_t g, uint32_t a) {
    Apply<true>(c, d, Source(c, s), g, a);
  }
};

// ---- Pixel classes --------------------------------------------------------------------------------

enum : int { MEMIMG_CLASS_SKIP = 0, MEMIMG_CLASS_FULL = 1, MEMIMG_CLASS_ALPHA = 2 };

// The class of a source pixel. Without K an alpha source takes the alpha rule (or, for the plain
// blit's blend-mode-0 exception, the full rule: StoreWhole). With K alpha 255 takes the full rule and
// alpha 0 is skipped, except that blend mode 4 draws it (turning the channels to 0) unless
// ZeroAlphaSkips (the scaled blit skips it in every mode). Blend modes 10 and 11 leave an alpha-0
// pixel unchanged either way, so they skip it.
template <class R, bool K, bool ZeroAlphaSkips = false, bool StoreWhole = false>
inline int MemImg_Classify(const MemImgRuleContext &c, const uint8_t *s, uint32_t *a) {
  if constexpr (R::kKind == MEMIMG_KIND_ALPHA) {
    *a = R::Alpha(s);
    if constexpr (!K) {
      return StoreWhole ? MEMIMG_CLASS_FULL : MEMIMG_CLASS_ALPHA;
    } else {
      if (*a == 255) return MEMIMG_CLASS_FULL;
      if (*a == 0) return (R::kMode == MEMIMG_BLEND_MUL && !ZeroAlphaSkips) ? MEMIMG_CLASS_ALPHA : MEMIMG_CLASS_SKIP;
      return MEMIMG_CLASS_ALPHA;
    }
  } else {
    *a = 0;
    if constexpr (K && R::kKind != MEMIMG_KIND_COLOR) {
      if (R::IsKey(c, s)) return MEMIMG_CLASS_SKIP;
    }
    return MEMIMG_CLASS_FULL;
  }
}

template <class R>
inline void MemImg_ApplyClass(int cls, const MemImgRuleContext &c, uint8_t *d, const uint8_t *s, uint32_t g,
                              uint32_t a) {
  if (cls == MEMIMG_CLASS_FULL) {
    R::Full(c, d, s, g);
  } else if constexpr (R::kKind == MEMIMG_KIND_ALPHA) {
    if (cls == MEMIMG_CLASS_ALPHA) R::Blend(c, d, s, g, a);
  }
}

// ---- Choice of rules --------------------------------------------------------------------------------

// The blend mode whose rules run, or -1 when the call draws nothing: modes 5 to 9 and above 11,
// modes 1 and 2 at parameter 0, mode 3 at parameter 0 unless the source is a palette image; mode 1 at
// parameter 255 runs mode 0.
inline int MemImg_EffectiveMode(int32_t mode, int32_t p, bool paletteSource) {
  switch (mode) {
    case MEMIMG_BLEND_COPY:
    case MEMIMG_BLEND_MUL:
    case MEMIMG_BLEND_INVMIX:
    case MEMIMG_BLEND_MULMIX: return mode;
    case MEMIMG_BLEND_MIX: return p == 0 ? -1 : p == 255 ? MEMIMG_BLEND_COPY : MEMIMG_BLEND_MIX;
    case MEMIMG_BLEND_ADD: return p == 0 ? -1 : MEMIMG_BLEND_ADD;
    case MEMIMG_BLEND_SUB: return (p == 0 && !paletteSource) ? -1 : MEMIMG_BLEND_SUB;
    default: return -1;
  }
}

inline bool MemImg_IsTinted() { return (g_MemImgRenderState.DrawBright & 0xFFFFFFu) != 0xFFFFFFu; }

inline MemImgRuleContext MemImg_MakeRuleContext(const MEMIMG_BODY *source) {
  const MEMIMG_RENDER_STATE &st = g_MemImgRenderState;
  MemImgRuleContext c{};
  const uint32_t p = uint32_t(st.BlendParam) & 0xFFu;  // the setter keeps it in 0..255
  c.p = p;
  c.mulP = st.MulTable[p];
  c.diffP = &st.BlendDiffTable[p][256];
  c.tint[0] = st.MulTable[st.DrawBright & 0xFFu];
  c.tint[1] = st.MulTable[(st.DrawBright >> 8) & 0xFFu];
  c.tint[2] = st.MulTable[(st.DrawBright >> 16) & 0xFFu];
  c.graphTable = st.BlendGraphTable;
  if (source != nullptr) {
    c.palette = source->Palette;
    c.transColor = source->TransColor;
  }
  return c;
}

// The source kind of a body: palette only for a flag of exactly 1, alpha likewise.
inline int MemImg_SourceKind(const MEMIMG_BODY *body) {
  if (body->UsePalette == 1) return MEMIMG_KIND_PALETTE;
  if (body->UseAlpha == 1) return MEMIMG_KIND_ALPHA;
  return MEMIMG_KIND_DIRECT;
}

// ---- Dispatch -------------------------------------------------------------------------------------
// Calls f.template operator()<Rule, K>() for the one instantiation of the call's settings.

template <int Bits, int Kind, int Mode, class F>
inline void MemImg_DispatchOptions(bool b, bool t, bool k, F &f) {
  switch ((b ? 4 : 0) | (t ? 2 : 0) | (k ? 1 : 0)) {
    case 0: f.template operator()<MemImgRule<Bits, Kind, Mode, false, false>, false>(); break;
    case 1: f.template operator()<MemImgRule<Bits, Kind, Mode, false, false>, true>(); break;
    case 2: f.template operator()<MemImgRule<Bits, Kind, Mode, false, true>, false>(); break;
    case 3: f.template operator()<MemImgRule<Bits, Kind, Mode, false, true>, true>(); break;
    case 4: f.template operator()<MemImgRule<Bits, Kind, Mode, true, false>, false>(); break;
    case 5: f.template operator()<MemImgRule<Bits, Kind, Mode, true, false>, true>(); break;
    case 6: f.template operator()<MemImgRule<Bits, Kind, Mode, true, true>, false>(); break;
    default: f.template operator()<MemImgRule<Bits, Kind, Mode, true, true>, true>(); break;
  }
}

template <int Bits, int Kind, class F>
inline void MemImg_DispatchMode(int mode, bool b, bool t, bool k, F &f) {
  switch (mode) {
    case MEMIMG_BLEND_COPY: MemImg_DispatchOptions<Bits, Kind, MEMIMG_BLEND_COPY>(b, t, k, f); break;
    case MEMIMG_BLEND_MIX: MemImg_DispatchOptions<Bits, Kind, MEMIMG_BLEND_MIX>(b, t, k, f); break;
    case MEMIMG_BLEND_ADD: MemImg_DispatchOptions<Bits, Kind, MEMIMG_BLEND_ADD>(b, t, k, f); break;
    case MEMIMG_BLEND_SUB: MemImg_DispatchOptions<Bits, Kind, MEMIMG_BLEND_SUB>(b, t, k, f); break;
    case MEMIMG_BLEND_MUL: MemImg_DispatchOptions<Bits, Kind, MEMIMG_BLEND_MUL>(b, t, k, f); break;
    case MEMIMG_BLEND_INVMIX: MemImg_DispatchOptions<Bits, Kind, MEMIMG_BLEND_INVMIX>(b, t, k, f); break;
    case MEMIMG_BLEND_MULMIX: MemImg_DispatchOptions<Bits, Kind, MEMIMG_BLEND_MULMIX>(b, t, k, f); break;
    default: break;
  }
}

// Textured sources: colour type 0 or 1, palette, direct or alpha kind. mode is an effective mode.
template <class F>
inline void MemImg_DispatchTextured(int colorType, int kind, int mode, bool b, bool t, bool k, F &&f) {
  if (colorType == MEMIMG_COLORTYPE_X8R8G8B8) {
    switch (kind) {
      case MEMIMG_KIND_PALETTE: MemImg_DispatchMode<32, MEMIMG_KIND_PALETTE>(mode, b, t, k, f); break;
      case MEMIMG_KIND_DIRECT: MemImg_DispatchMode<32, MEMIMG_KIND_DIRECT>(mode, b, t, k, f); break;
      default: MemImg_DispatchMode<32, MEMIMG_KIND_ALPHA>(mode, b, t, k, f); break;
    }
  } else if (colorType == MEMIMG_COLORTYPE_R5G6B5) {
    switch (kind) {
      case MEMIMG_KIND_PALETTE: MemImg_DispatchMode<16, MEMIMG_KIND_PALETTE>(mode, b, t, k, f); break;
      case MEMIMG_KIND_DIRECT: MemImg_DispatchMode<16, MEMIMG_KIND_DIRECT>(mode, b, t, k, f); break;
      default: MemImg_DispatchMode<16, MEMIMG_KIND_ALPHA>(mode, b, t, k, f); break;
    }
  }
}

// One prepared colour: untinted (the tint is in the colour), no blend graph, no transparency test.
template <class F>
inline void MemImg_DispatchColor(int colorType, int mode, F &&f) {
  if (colorType == MEMIMG_COLORTYPE_X8R8G8B8) {
    MemImg_DispatchMode<32, MEMIMG_KIND_COLOR>(mode, false, false, false, f);
  } else if (colorType == MEMIMG_COLORTYPE_R5G6B5) {
    MemImg_DispatchMode<16, MEMIMG_KIND_COLOR>(mode, false, false, false, f);
  }
}

// ---- Solid colours of the shapes --------------------------------------------------------------------

// n pixels step bytes apart (a 16-bit image with alpha keeps its R5G6B5 word in the low half of each
// 4-byte pixel, so the shapes step by the image's pixel size).
template <class R>
void MemImg_SolidSpan(const MemImgRuleContext &c, uint8_t *d, int32_t n, int32_t step) {
  if constexpr (R::kMode == MEMIMG_BLEND_COPY) {
    if (step == R::kDestBytes) {
      MemImg_Fill(d, c.color, n, R::kDestBytes);
      return;
    }
  }
  if (step == R::kDestBytes) {
    for (int32_t i = 0; i < n; ++i) R::Full(c, d + i * R::kDestBytes, nullptr, 0);
  } else {
    for (int32_t i = 0; i < n; ++i) R::Full(c, d + intptr_t(i) * step, nullptr, 0);
  }
}

using MemImgSolidSpanFn = void (*)(const MemImgRuleContext &, uint8_t *, int32_t, int32_t);

// The shapes' colour: tinted once per call by (channel x draw-bright byte) >> 8, so a tint byte of 255
// still lowers a channel; only 0xFFFFFF leaves the colour as given. Returns the span function of the
// call's rule with the colour in c, or null when the blend mode draws nothing.
inline MemImgSolidSpanFn MemImg_SelectSolidSpan(int colorType, uint32_t color, MemImgRuleContext *c) {
  const uint32_t bright = g_MemImgRenderState.DrawBright;
  if (colorType == MEMIMG_COLORTYPE_R5G6B5) {
    // A 16-bit colour is the low 16 bits; higher bits would index past the table rows.
    color &= 0xFFFFu;
    if (MemImg_IsTinted()) {
      const uint32_t r = ((color >> 11) * ((bright >> 16) & 0xFF)) >> 8;
      const uint32_t g = (((color >> 5) & 0x3F) * ((bright >> 8) & 0xFF)) >> 8;
      const uint32_t b = ((color & 0x1F) * (bright & 0xFF)) >> 8;
      color = r << 11 | g << 5 | b;
    }
  } else if (MemImg_IsTinted()) {
    const uint32_t r = (((color >> 16) & 0xFF) * ((bright >> 16) & 0xFF)) >> 8;
    const uint32_t g = (((color >> 8) & 0xFF) * ((bright >> 8) & 0xFF)) >> 8;
    const uint32_t b = ((color & 0xFF) * (bright & 0xFF)) >> 8;
    color = (color & 0xFF000000u) | r << 16 | g << 8 | b;
  }
  c->color = color;
  const int mode = MemImg_EffectiveMode(g_MemImgRenderState.BlendMode, g_MemImgRenderState.BlendParam, false);
  MemImgSolidSpanFn span = nullptr;
  if (mode >= 0) MemImg_DispatchColor(colorType, mode, [&]<class R, bool K>() { span = &MemImg_SolidSpan<R>; });
  return span;
}

// ---- Helpers shared by the drawing modules --------------------------------------------------------

inline int MemImg_BytesPerPixel(const MEMIMG_BODY *body) { return body->PixelFormat->bytesPerPixel; }

// The draw area kept inside the destination: the draw area is the only clip the Parts give, and a
// draw area reaching outside the destination would write outside its pixels.
inline RECT_I32 MemImg_ClipArea(const MEMIMG *dest) {
  const RECT_I32 &a = g_MemImgRenderState.DrawArea;
  RECT_I32 r;
  r.left = a.left < 0 ? 0 : a.left;
  r.top = a.top < 0 ? 0 : a.top;
  r.right = a.right > dest->Width ? dest->Width : a.right;
  r.bottom = a.bottom > dest->Height ? dest->Height : a.bottom;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Truncation toward zero; a value outside the int range, or a NaN, gives the smallest int.
inline int32_t MemImg_TruncDoubleToInt(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return int32_t(v);
}

// Clamps v into lo..hi (upper bound tested first), in 64 bits so that far-away positions cannot wrap.
inline int32_t MemImg_Clamp(int64_t v, int32_t lo, int32_t hi) {
  if (v > hi) return hi;
  if (v < lo) return lo;
  return int32_t(v);
}

// Checks shared by the image blits; each logs one line and returns false when the call must not draw.
bool MemImg_CheckBlitImages(const MEMIMG *dest, const MEMIMG *source, const char16_t *caller);
bool MemImg_CheckBlendGraph(const MEMIMG *blendGraph, const MEMIMG *source, const char16_t *caller);

// The rules a textured draw runs: false (nothing drawn) for a source of colour type 2 or 3, a blend
// mode and parameter that draw nothing, or a blend graph that fails its check.
bool MemImg_SelectTextured(const MEMIMG *source, const MEMIMG *blendGraph, const char16_t *caller, int *kind,
                           int *mode);
