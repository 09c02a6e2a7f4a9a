// Software renderer: the 256-bit forms of the rows that dominate full-screen blits (the untinted alpha
// blend and the add), chosen at run time. Only the functions here are compiled for AVX2, so the library
// still runs on any x64 processor; each row gives the same bits as the four-pixel form of
// QnMemImgSimd, whose comments give the arithmetic. AVX2's unpacks and packs work within 128-bit
// halves, which keeps pixels in place as in the four-pixel form.
// Calls: nothing. State: which rows are in use (set once at start-up, or by MemImg_EnableWideRows).

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#include <cstdint>

#include "QnMemImgSimd.h"

#define MEMIMG_AVX2 __attribute__((target("avx2")))

// ---- Internal functions -------------------------------------------------------------------------

// AVX2 needs the instructions (leaf 7) and a system that saves the 256-bit registers (XCR0 bits 1
// and 2, readable once OSXSAVE is set).
static bool MemImg_CpuHasAvx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if ((c & (1u << 27)) == 0 || (c & (1u << 28)) == 0) return false;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0;
}

static MEMIMG_AVX2 inline __m256i MemImg_Load8(const uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
static MEMIMG_AVX2 inline void MemImg_Store8(uint8_t *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

static MEMIMG_AVX2 inline __m256i MemImg_Mix8x(__m256i d, __m256i x, __m256i w) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_slli_epi16(d, 8), _mm256_mullo_epi16(_mm256_sub_epi16(x, d), w)), 8);
}

// MemImg_AlphaWeight of two pixels per 128-bit half.
template <bool K>
static MEMIMG_AVX2 inline __m256i MemImg_AlphaWeight8(__m256i s, __m256i colour, __m256i top) {
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
  if constexpr (!K) {
    return _mm256_and_si256(a, colour);
  } else {
    const __m256i opaque = _mm256_cmpeq_epi16(a, _mm256_set1_epi16(255));
    return _mm256_or_si256(_mm256_and_si256(_mm256_sub_epi16(a, opaque), colour), _mm256_and_si256(opaque, top));
  }
}

// MemImg_AlphaCopy4 of eight pixels.
template <bool K>
struct MemImgAlphaCopy8 {
  static MEMIMG_AVX2 inline __m256i Draw(const MemImgSimdContext &, __m256i S, __m256i D) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i colour = _mm256_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0);
    const __m256i top = _mm256_setr_epi16(0, 0, 0, 256, 0, 0, 0, 256, 0, 0, 0, 256, 0, 0, 0, 256);
    const __m256i sl = _mm256_unpacklo_epi8(S, zero), sh = _mm256_unpackhi_epi8(S, zero);
    const __m256i dl = _mm256_unpacklo_epi8(D, zero), dh = _mm256_unpackhi_epi8(D, zero);
    const __m256i rl = MemImg_Mix8x(dl, sl, MemImg_AlphaWeight8<K>(sl, colour, top));
    const __m256i rh = MemImg_Mix8x(dh, sh, MemImg_AlphaWeight8<K>(sh, colour, top));
    return _mm256_packus_epi16(rl, rh);
  }
};

// MemImg_Packed4<MEMIMG_BLEND_ADD> of eight pixels.
static MEMIMG_AVX2 inline __m256i MemImg_PackedAdd8(__m256i C, __m256i D) {
  const __m256i m7 = _mm256_set1_epi32(0xFEFEFF);
  const __m256i t = _mm256_and_si256(D, m7), u = _mm256_and_si256(C, m7);
  return _mm256_or_si256(_mm256_or_si256(_mm256_add_epi32(t, u), _mm256_adds_epu8(t, u)),
                         _mm256_and_si256(_mm256_or_si256(D, C), _mm256_set1_epi32(0x10100)));
}

// The untinted add: the amounts are floor(channel x p / 255), then the packed saturating add; at
// p = 255 (P255) the amounts are the source itself.
template <bool P255>
struct MemImgAdd8 {
  static MEMIMG_AVX2 inline __m256i Draw(const MemImgSimdContext &v, __m256i S, __m256i D) {
    if constexpr (P255) {
      return MemImg_PackedAdd8(S, D);
    } else {
      const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
      const __m256i p = _mm256_broadcastsi128_si256(v.p);
      __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(S, zero), p);
      __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(S, zero), p);
      lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(lo, one), _mm256_srli_epi16(lo, 8)), 8);
      hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(hi, one), _mm256_srli_epi16(hi, 8)), 8);
      return MemImg_PackedAdd8(_mm256_packus_epi16(lo, hi), D);
    }
  }
};

// A row of OP over n pixels (at least 8 of them): first, when the destination lies on 4 bytes, the
// pixels up to its next 32-byte boundary through a masked store (stores split across cache lines cost
// these short loops a sixth of their speed), then eight or sixteen pixels a step. Returns the pixels
// drawn, at most 7 short of n.
template <class OP>
static MEMIMG_AVX2 int32_t MemImg_Row8(const MemImgSimdContext &v, uint8_t *d, const uint8_t *s, int32_t n) {
  if (n < 8) return 0;
  int32_t i = 0;
  const uintptr_t misalign = uintptr_t(d) & 31;
  if (misalign != 0 && (misalign & 3) == 0) {
    const int32_t head = int32_t(32 - misalign) / 4;
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(head), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_epi32(reinterpret_cast<int *>(d), mask, OP::Draw(v, MemImg_Load8(s), MemImg_Load8(d)));
    i = head;
  }
  for (; i + 16 <= n; i += 16) {
    const __m256i a = OP::Draw(v, MemImg_Load8(s + 4 * i), MemImg_Load8(d + 4 * i));
    const __m256i b = OP::Draw(v, MemImg_Load8(s + 4 * i + 32), MemImg_Load8(d + 4 * i + 32));
    MemImg_Store8(d + 4 * i, a);
    MemImg_Store8(d + 4 * i + 32, b);
  }
  for (; i + 8 <= n; i += 8) MemImg_Store8(d + 4 * i, OP::Draw(v, MemImg_Load8(s + 4 * i), MemImg_Load8(d + 4 * i)));
  return i;
}

static MEMIMG_AVX2 int32_t MemImg_AddRow8(const MemImgSimdContext &v, uint8_t *d, const uint8_t *s, int32_t n) {
  return v.p255 ? MemImg_Row8<MemImgAdd8<true>>(v, d, s, n) : MemImg_Row8<MemImgAdd8<false>>(v, d, s, n);
}

// ---- State --------------------------------------------------------------------------------------

static const MemImgWideRows MemImgAvx2Rows = {&MemImg_Row8<MemImgAlphaCopy8<true>>,
                                              &MemImg_Row8<MemImgAlphaCopy8<false>>, &MemImg_AddRow8};
static const bool MemImgAvx2Supported = MemImg_CpuHasAvx2();
// Null until start-up has run this file's initialisers: draws then take the four-pixel form.
static std::atomic<const MemImgWideRows *> MemImgWide{MemImgAvx2Supported ? &MemImgAvx2Rows : nullptr};

// ---- Public functions ---------------------------------------------------------------------------

const MemImgWideRows *MemImg_WideRows() { return MemImgWide.load(std::memory_order_relaxed); }

bool MemImg_EnableWideRows(bool on) {
  MemImgWide.store(on && MemImgAvx2Supported ? &MemImgAvx2Rows : nullptr, std::memory_order_relaxed);
  return MemImgAvx2Supported;
}
