// Software renderer, internal: the 32-bit pixel rules of QnMemImgRule on four pixels at once with
// SSE2 (every x64 processor has it), for direct-colour and alpha sources without a blend graph. Each
// lane gives exactly the scalar rule's result: the mixes are the same floor((x w + d (2^n - w)) / 2^n)
// in 16-bit lanes, products of two weights that fit 16 bits go through the high half of a 16 x 16-bit
// multiply, and the MulTable look-ups of the tint and of the add/subtract amounts are replaced by
// floor(v x n / 255) = (v n + 1 + (v n >> 8)) >> 8, which the renderer's tests check against the table
// for every v and n. Loops that need a weight product wider than 16 bits (the alpha rule of blend
// modes 1, 10 and 11) or a blend graph keep the scalar rules.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "QnMemImgRule.h"

// ---- Which loops have a four-pixel form -----------------------------------------------------------

// AlphaRule: the loop may draw pixels by the alpha rule.
template <class R, bool AlphaRule>
constexpr bool MemImg_HasSimd() {
  if constexpr (R::kBits != 32 || R::kB || (R::kKind != MEMIMG_KIND_DIRECT && R::kKind != MEMIMG_KIND_ALPHA)) {
    return false;
  } else {
    return !(AlphaRule && (R::kMode == MEMIMG_BLEND_MIX || R::kMode == MEMIMG_BLEND_INVMIX ||
                           R::kMode == MEMIMG_BLEND_MULMIX));
  }
}

// ---- Lanes --------------------------------------------------------------------------------------

// Per-call constants of the four-pixel rules.
struct MemImgSimdContext {
  __m128i p;      // the blend parameter in every 16-bit lane
  __m128i bright; // the draw-bright bytes blue, green, red, 255 in the 16-bit lanes of each pixel
  __m128i key;    // the transparent colour in every 32-bit lane
  bool p255;      // MulTable row 255 is the identity: untinted add and subtract amounts are the source
};

inline MemImgSimdContext MemImg_MakeSimdContext(const MemImgRuleContext &c) {
  MemImgSimdContext v;
  v.p = _mm_set1_epi16(int16_t(c.p));
  const uint32_t b = g_MemImgRenderState.DrawBright;
  const int16_t b0 = int16_t(b & 0xFF), b1 = int16_t((b >> 8) & 0xFF), b2 = int16_t((b >> 16) & 0xFF);
  v.bright = _mm_setr_epi16(b0, b1, b2, 255, b0, b1, b2, 255);
  v.key = _mm_set1_epi32(int32_t(c.transColor));
  v.p255 = c.p == 255;
  return v;
}

inline __m128i MemImg_Load4(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void MemImg_Store4(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// floor(x / 255) for x = v x n with v, n in 0..255 (x + 1 + (x >> 8) stays below 2^16).
inline __m128i MemImg_Div255(__m128i x) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// Each pixel's lane 3 (its alpha, or any 16-bit value there) in all four of its lanes.
inline __m128i MemImg_Broadcast3(__m128i x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF); }

// The mix rule with an 8-bit weight w (16-bit lanes, w at most 256): (x w + d (256 - w)) >> 8, taken
// as (256 d + (x - d) w) >> 8 with one multiply: the sum lies in 0..255 x 256, so the wrapped 16-bit
// arithmetic gives it exactly.
inline __m128i MemImg_Mix8(__m128i d, __m128i x, __m128i w) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(d, 8), _mm_mullo_epi16(_mm_sub_epi16(x, d), w)), 8);
}

// The untinted alpha blend of blend mode 0 as one mix of each pixel's four bytes. The weight is the
// alpha, and 0 for byte 3 (the alpha rule keeps it); with K alpha 255 takes the full rule, so there the
// weight is 256 in every lane and the source comes out whole. Alpha 0 gives the destination unchanged,
// as skipping it does. colour: 0xFFFF in lanes 0 to 2 of each pixel; top: 256 in lane 3.
template <bool K>
inline __m128i MemImg_AlphaWeight(__m128i a, __m128i colour, __m128i top) {
  if constexpr (!K) {
    return _mm_and_si128(a, colour);
  } else {
    const __m128i opaque = _mm_cmpeq_epi16(a, _mm_set1_epi16(255));
    return _mm_or_si128(_mm_and_si128(_mm_sub_epi16(a, opaque), colour), _mm_and_si128(opaque, top));
  }
}

// ---- The rules on two pixels in 16-bit lanes -----------------------------------------------------

// Result channels of two pixels (lane 3 of each is masked off by the caller unless the rule writes
// byte 3). s, d: the source and destination channels; a: the alpha in every lane of its pixel.
template <class R, bool A>
inline __m128i MemImg_RuleLanes(const MemImgSimdContext &v, __m128i s, __m128i d, __m128i a) {
  constexpr int Mode = R::kMode;
  const __m128i t = R::kT ? MemImg_Div255(_mm_mullo_epi16(s, v.bright)) : s;
  if constexpr (Mode == MEMIMG_BLEND_COPY) {
    return A ? MemImg_Mix8(d, t, a) : t;
  } else if constexpr (Mode == MEMIMG_BLEND_MIX) {
    return MemImg_Mix8(d, t, v.p);
  } else if constexpr (Mode == MEMIMG_BLEND_INVMIX) {
    const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), s);
    return MemImg_Mix8(d, R::kT ? MemImg_Div255(_mm_mullo_epi16(inv, v.bright)) : inv, v.p);
  } else if constexpr (Mode == MEMIMG_BLEND_MULMIX) {
    return MemImg_Mix8(d, _mm_srli_epi16(_mm_mullo_epi16(t, d), 8), v.p);
  } else if constexpr (Mode == MEMIMG_BLEND_MUL) {
    return A ? _mm_mulhi_epu16(t, _mm_mullo_epi16(a, d)) : _mm_srli_epi16(_mm_mullo_epi16(t, d), 8);
  } else {  // add, subtract: the amounts
    return A ? _mm_mulhi_epu16(t, _mm_mullo_epi16(v.p, a)) : MemImg_Div255(_mm_mullo_epi16(t, v.p));
  }
}

// ---- The rules on four pixels ---------------------------------------------------------------------

// PackedAdd32 or PackedSub32 per 32-bit lane of the amounts in the low three bytes of C. The add
// saturates through the byte-wise saturating sum: where a channel's guarded sum carries, that byte
// is 255, and elsewhere it equals the 32-bit sum's byte less the carry from below, which the 32-bit
// sum ORs back in (none of the masks keeps byte 3 of C).
template <int Mode>
inline __m128i MemImg_Packed4(__m128i C, __m128i D) {
  const __m128i carries = _mm_set1_epi32(0x1010100);
  if constexpr (Mode == MEMIMG_BLEND_ADD) {
    const __m128i m7 = _mm_set1_epi32(0xFEFEFF);
    const __m128i t = _mm_and_si128(D, m7), u = _mm_and_si128(C, m7);
    return _mm_or_si128(_mm_or_si128(_mm_add_epi32(t, u), _mm_adds_epu8(t, u)),
                        _mm_and_si128(_mm_or_si128(D, C), _mm_set1_epi32(0x10100)));
  } else {
    const __m128i c = _mm_and_si128(C, _mm_set1_epi32(0xFFFFFF));
    const __m128i diff = _mm_sub_epi32(_mm_or_si128(D, carries), _mm_and_si128(c, _mm_set1_epi32(int32_t(0xFEFEFEFFu))));
    const __m128i m = _mm_and_si128(diff, carries);
    return _mm_and_si128(diff, _mm_sub_epi32(m, _mm_srli_epi32(m, 8)));
  }
}

// The full rule (A false) or the alpha rule (A true) of four source pixels S over four destination
// pixels D.
template <class R, bool A>
inline __m128i MemImg_Rule4(const MemImgSimdContext &v, __m128i S, __m128i D) {
  constexpr int Mode = R::kMode;
  if constexpr (Mode == MEMIMG_BLEND_COPY && !A && !R::kT) {
    return S;  // the whole pixel, byte 3 included
  } else {
    if constexpr ((Mode == MEMIMG_BLEND_ADD || Mode == MEMIMG_BLEND_SUB) && !A && !R::kT) {
      if (v.p255) return MemImg_Packed4<Mode>(S, D);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i sl = _mm_unpacklo_epi8(S, zero), sh = _mm_unpackhi_epi8(S, zero);
    const __m128i dl = _mm_unpacklo_epi8(D, zero), dh = _mm_unpackhi_epi8(D, zero);
    __m128i al = zero, ah = zero;
    if constexpr (A) {
      al = MemImg_Broadcast3(sl);
      ah = MemImg_Broadcast3(sh);
    }
    const __m128i out = _mm_packus_epi16(MemImg_RuleLanes<R, A>(v, sl, dl, al), MemImg_RuleLanes<R, A>(v, sh, dh, ah));
    const __m128i colour = _mm_set1_epi32(0xFFFFFF);
    if constexpr (Mode == MEMIMG_BLEND_ADD || Mode == MEMIMG_BLEND_SUB) {
      return MemImg_Packed4<Mode>(out, D);
    } else {
      return _mm_or_si128(_mm_andnot_si128(colour, D), _mm_and_si128(out, colour));  // byte 3 stays
    }
  }
}

// Selects per lane: mask set takes a, clear takes b.
inline __m128i MemImg_Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Four pixels of MemImg_AlphaWeight's blend.
template <bool K>
inline __m128i MemImg_AlphaCopy4(__m128i S, __m128i D) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i colour = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0), top = _mm_setr_epi16(0, 0, 0, 256, 0, 0, 0, 256);
  const __m128i sl = _mm_unpacklo_epi8(S, zero), sh = _mm_unpackhi_epi8(S, zero);
  const __m128i dl = _mm_unpacklo_epi8(D, zero), dh = _mm_unpackhi_epi8(D, zero);
  const __m128i wl = MemImg_AlphaWeight<K>(MemImg_Broadcast3(sl), colour, top);
  const __m128i wh = MemImg_AlphaWeight<K>(MemImg_Broadcast3(sh), colour, top);
  return _mm_packus_epi16(MemImg_Mix8(dl, sl, wl), MemImg_Mix8(dh, sh, wh));
}

// The loops that MemImg_AlphaCopy4 draws: 32-bit alpha sources in blend mode 0, untinted, without a
// blend graph, by their classes or by the alpha rule (not stored whole).
template <class R, bool K, bool StoreWhole>
constexpr bool MemImg_IsAlphaCopy() {
  return R::kBits == 32 && R::kKind == MEMIMG_KIND_ALPHA && R::kMode == MEMIMG_BLEND_COPY && !R::kB && !R::kT &&
         (K || !StoreWhole);
}

// Four source pixels drawn by their classes (MemImg_Classify's rules, with the same template
// options), the result being the four new destination pixels.
template <class R, bool K, bool ZeroAlphaSkips, bool StoreWhole>
inline __m128i MemImg_Draw4(const MemImgSimdContext &v, __m128i S, __m128i D) {
  if constexpr (MemImg_IsAlphaCopy<R, K, StoreWhole>()) {
    return MemImg_AlphaCopy4<K>(S, D);
  } else if constexpr (R::kKind == MEMIMG_KIND_ALPHA) {
    if constexpr (!K) {
      if constexpr (StoreWhole)
        return MemImg_Rule4<R, false>(v, S, D);
      else
        return MemImg_Rule4<R, true>(v, S, D);
    } else {
      const __m128i a = _mm_srli_epi32(S, 24);
      const __m128i opaque = _mm_cmpeq_epi32(a, _mm_set1_epi32(255));
      const __m128i blended = MemImg_Select(opaque, MemImg_Rule4<R, false>(v, S, D), MemImg_Rule4<R, true>(v, S, D));
      if constexpr (R::kMode == MEMIMG_BLEND_MUL && !ZeroAlphaSkips) {
        return blended;  // alpha 0 is drawn: the channels become 0
      } else {
        return MemImg_Select(_mm_cmpeq_epi32(a, _mm_setzero_si128()), D, blended);
      }
    }
  } else {
    const __m128i full = MemImg_Rule4<R, false>(v, S, D);
    if constexpr (K)
      return MemImg_Select(_mm_cmpeq_epi32(S, v.key), D, full);
    else
      return full;
  }
}

// ---- Eight pixels at once with AVX2 -------------------------------------------------------------
// The rows that dominate full-screen blits also have a 256-bit form (QnMemImgSimdAvx2), chosen at run
// time when the processor and the system support AVX2. Each draws the same bits as the four-pixel
// form over the first pixels of the row, all but at most 7, and returns their count.

using MemImgWideRowFn = int32_t (*)(const MemImgSimdContext &v, uint8_t *d, const uint8_t *s, int32_t n);

struct MemImgWideRows {
  MemImgWideRowFn alphaKeyed;  // MemImg_AlphaCopy4<true>
  MemImgWideRowFn alpha;       // MemImg_AlphaCopy4<false>
  MemImgWideRowFn add;         // 32-bit direct source, blend mode 2, untinted, no blend graph or key
};

// The AVX2 rows, or null when AVX2 is missing or turned off.
const MemImgWideRows *MemImg_WideRows();
// Turns the AVX2 rows on or off (on by default), so that tests and benchmarks can compare the two
// forms; returns whether the processor and the system support them.
bool MemImg_EnableWideRows(bool on);

// The wide row of a loop, or null.
template <class R, bool K, bool StoreWhole>
inline MemImgWideRowFn MemImg_WideRow() {
  if constexpr (MemImg_IsAlphaCopy<R, K, StoreWhole>()) {
    const MemImgWideRows *w = MemImg_WideRows();
    return w == nullptr ? nullptr : K ? w->alphaKeyed : w->alpha;
  } else if constexpr (R::kBits == 32 && R::kKind == MEMIMG_KIND_DIRECT && R::kMode == MEMIMG_BLEND_ADD && !R::kB &&
                       !R::kT && !K) {
    const MemImgWideRows *w = MemImg_WideRows();
    return w == nullptr ? nullptr : w->add;
  } else {
    return nullptr;
  }
}

// A row of n pixels with the source contiguous; returns how many it drew (n rounded down to 4). The
// source and destination must not overlap. With K false and StoreWhole true every pixel takes the full
// rule, with both false the alpha rule (the two kinds of run of the plain blit's run path).
template <class R, bool K, bool ZeroAlphaSkips, bool StoreWhole>
inline int32_t MemImg_DrawRow4(const MemImgSimdContext &v, uint8_t *d, const uint8_t *s, int32_t n) {
  int32_t i = 0;
  if (const MemImgWideRowFn wide = MemImg_WideRow<R, K, StoreWhole>(); wide != nullptr) i = wide(v, d, s, n);
  for (; i + 4 <= n; i += 4) {
    const __m128i S = MemImg_Load4(s + 4 * i);
    // A copy that stores whole source pixels does not read the destination.
    constexpr bool kNoRead = R::kIsCopy && !K && (R::kKind == MEMIMG_KIND_DIRECT || StoreWhole);
    const __m128i D = kNoRead ? _mm_setzero_si128() : MemImg_Load4(d + 4 * i);
    MemImg_Store4(d + 4 * i, MemImg_Draw4<R, K, ZeroAlphaSkips, StoreWhole>(v, S, D));
  }
  return i;
}

// The same over source pixels gathered from a row by byte offsets (the scaled blit's columns).
template <class R, bool K, bool ZeroAlphaSkips, bool StoreWhole>
inline int32_t MemImg_DrawGathered4(const MemImgSimdContext &v, uint8_t *d, const uint8_t *row, const intptr_t *offsets,
                                    int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i S = _mm_setr_epi32(int32_t(MemImg_Load32(row + offsets[i])), int32_t(MemImg_Load32(row + offsets[i + 1])),
                                     int32_t(MemImg_Load32(row + offsets[i + 2])),
                                     int32_t(MemImg_Load32(row + offsets[i + 3])));
    constexpr bool kNoRead = R::kIsCopy && !K && (R::kKind == MEMIMG_KIND_DIRECT || StoreWhole);
    const __m128i D = kNoRead ? _mm_setzero_si128() : MemImg_Load4(d + 4 * i);
    MemImg_Store4(d + 4 * i, MemImg_Draw4<R, K, ZeroAlphaSkips, StoreWhole>(v, S, D));
  }
  return i;
}

// True when the byte ranges [a, a + aBytes) and [b, b + bBytes) share no byte.
inline bool MemImg_Disjoint(const uint8_t *a, int64_t aBytes, const uint8_t *b, int64_t bBytes) {
  const uintptr_t a0 = uintptr_t(a), b0 = uintptr_t(b);
  return a0 + uintptr_t(aBytes) <= b0 || b0 + uintptr_t(bBytes) <= a0;
}
