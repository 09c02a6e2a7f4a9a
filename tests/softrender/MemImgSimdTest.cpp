// The four-pixel rules of the 32-bit blits against the one-pixel rules and the lookup tables they
// replace: the division by 255 that stands in for MulTable over every entry of the table, the 8-bit
// mix and the two-weight products over every combination of their inputs, and the whole four-pixel
// rule of every blend mode, tint and class over every pair of source and destination channel values.

#include <gtest/gtest.h>

#include <cstdint>

#include "QnMemImg.h"
#include "QnMemImgRule.h"
#include "QnMemImgSimd.h"
#include "SoftTestUtil.h"

using namespace soft;

namespace {

class MemImgSimd : public ::testing::Test {
 protected:
  void SetUp() override { static Tables tables; }
};

uint16_t Lane(__m128i v, int i) {
  alignas(16) uint16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
  return lanes[i];
}

uint32_t Pixel(__m128i v, int i) {
  alignas(16) uint32_t pixels[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(pixels), v);
  return pixels[i];
}

// floor(v n / 255) through (v n + 1 + (v n >> 8)) >> 8 equals MulTable[n][v] for all 65,536 entries.
TEST_F(MemImgSimd, DivisionBy255EqualsEveryMulTableEntry) {
  for (int n = 0; n < 256; ++n)
    for (int v = 0; v < 256; v += 8) {
      const __m128i values = _mm_setr_epi16(int16_t(v), int16_t(v + 1), int16_t(v + 2), int16_t(v + 3),
                                            int16_t(v + 4), int16_t(v + 5), int16_t(v + 6), int16_t(v + 7));
      const __m128i q = MemImg_Div255(_mm_mullo_epi16(values, _mm_set1_epi16(int16_t(n))));
      for (int i = 0; i < 8; ++i)
        ASSERT_EQ(uint32_t(g_MemImgRenderState.MulTable[n][v + i]), Lane(q, i)) << "n " << n << " v " << v + i;
    }
}

// The 8-bit mix in 16-bit lanes equals d + floor((x - d) w / 256) for every x, d and w.
TEST_F(MemImgSimd, EightBitMixEqualsTheMixRuleEverywhere) {
  for (int w = 0; w < 256; ++w)
    for (int x = 0; x < 256; ++x)
      for (int d = 0; d < 256; d += 8) {
        const __m128i ds = _mm_setr_epi16(int16_t(d), int16_t(d + 1), int16_t(d + 2), int16_t(d + 3), int16_t(d + 4),
                                          int16_t(d + 5), int16_t(d + 6), int16_t(d + 7));
        const __m128i r = MemImg_Mix8(ds, _mm_set1_epi16(int16_t(x)), _mm_set1_epi16(int16_t(w)));
        for (int i = 0; i < 8; ++i)
          ASSERT_EQ(uint32_t(MemImg_Mix(d + i, x, uint32_t(w), 8)), Lane(r, i)) << "x " << x << " d " << d + i << " w " << w;
      }
}

// The high half of t x (w1 w2) with the two weights multiplied in 16 bits equals floor(t w1 w2 / 65536)
// for every t, w1 and w2 (the amounts of blend modes 2 and 3 and the products of blend mode 4 under
// the alpha rule).
TEST_F(MemImgSimd, TwoWeightProductsEqualTheWideProductEverywhere) {
  for (int w1 = 0; w1 < 256; ++w1)
    for (int w2 = 0; w2 < 256; ++w2) {
      const __m128i w = _mm_mullo_epi16(_mm_set1_epi16(int16_t(w1)), _mm_set1_epi16(int16_t(w2)));
      for (int t = 0; t < 256; t += 8) {
        const __m128i ts = _mm_setr_epi16(int16_t(t), int16_t(t + 1), int16_t(t + 2), int16_t(t + 3), int16_t(t + 4),
                                          int16_t(t + 5), int16_t(t + 6), int16_t(t + 7));
        const __m128i r = _mm_mulhi_epu16(ts, w);
        for (int i = 0; i < 8; ++i)
          ASSERT_EQ((uint32_t(t + i) * uint32_t(w1) * uint32_t(w2)) >> 16, Lane(r, i))
              << "t " << t + i << " w1 " << w1 << " w2 " << w2;
      }
    }
}

// Four pixels whose channels run through every pair of source and destination levels: channel 0 takes
// (s, d), channel 1 (255 - s, d ^ 0xA5), channel 2 (s ^ 0x5A, 255 - d); alphas and byte 3 vary too.
template <int Mode, bool T, bool A>
void CheckRule(uint32_t param, uint32_t bright) {
  using R = MemImgRule<32, A ? MEMIMG_KIND_ALPHA : MEMIMG_KIND_DIRECT, Mode, false, T>;
  MemImg_SetBlendMode(Mode, int(param));
  MemImg_SetDrawBright(bright);
  const MemImgRuleContext c = MemImg_MakeRuleContext(nullptr);
  const MemImgSimdContext v = MemImg_MakeSimdContext(c);
  for (uint32_t s = 0; s < 256; ++s)
    for (uint32_t d0 = 0; d0 < 256; d0 += 4) {
      uint32_t S[4], D[4];
      for (int i = 0; i < 4; ++i) {
        const uint32_t d = d0 + uint32_t(i);
        const uint32_t a = (s * 7 + d * 13 + uint32_t(i)) & 0xFF;
        S[i] = s | (255 - s) << 8 | (s ^ 0x5A) << 16 | a << 24;
        D[i] = d | (d ^ 0xA5) << 8 | (255 - d) << 16 | ((s + d) & 0xFF) << 24;
      }
      const __m128i out = MemImg_Rule4<R, A>(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(S)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(D)));
      for (int i = 0; i < 4; ++i) {
        const uint32_t expect = MemImg_Rule32<Mode, false, T, A>(c, D[i], S[i], 0, S[i] >> 24);
        ASSERT_EQ(expect, Pixel(out, i)) << std::hex << "mode " << Mode << " tinted " << T << " alpha rule " << A
                                         << " param " << param << " bright " << bright << " S " << S[i] << " D "
                                         << D[i];
      }
    }
}

template <int Mode>
void CheckMode(bool alphaRule) {
  const uint32_t params[] = {0, 1, 2, 127, 128, 200, 254, 255};
  const uint32_t brights[] = {0x000000, 0x80FF01, 0xFEFEFE, 0x123456};
  for (uint32_t p : params) {
    CheckRule<Mode, false, false>(p, 0xFFFFFF);
    if (alphaRule) CheckRule<Mode, false, true>(p, 0xFFFFFF);
    for (uint32_t b : brights) {
      CheckRule<Mode, true, false>(p, b);
      if (alphaRule) CheckRule<Mode, true, true>(p, b);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST_F(MemImgSimd, FourPixelRulesEqualTheOnePixelRules) {
  CheckMode<MEMIMG_BLEND_COPY>(true);
  CheckMode<MEMIMG_BLEND_MIX>(false);
  CheckMode<MEMIMG_BLEND_ADD>(true);
  CheckMode<MEMIMG_BLEND_SUB>(true);
  CheckMode<MEMIMG_BLEND_MUL>(true);
  CheckMode<MEMIMG_BLEND_INVMIX>(false);
  CheckMode<MEMIMG_BLEND_MULMIX>(false);
}

// Which loops have the four-pixel form: 32-bit direct and alpha sources without a blend graph, and
// not the alpha rule of the mixes by the blend parameter (its weight product needs more than 16 bits).
TEST_F(MemImgSimd, FourPixelFormOnlyWhereTheWeightsFit) {
  EXPECT_TRUE((MemImg_HasSimd<MemImgRule<32, MEMIMG_KIND_ALPHA, MEMIMG_BLEND_COPY, false, true>, true>()));
  EXPECT_TRUE((MemImg_HasSimd<MemImgRule<32, MEMIMG_KIND_DIRECT, MEMIMG_BLEND_MIX, false, false>, false>()));
  EXPECT_FALSE((MemImg_HasSimd<MemImgRule<32, MEMIMG_KIND_ALPHA, MEMIMG_BLEND_MIX, false, false>, true>()));
  EXPECT_FALSE((MemImg_HasSimd<MemImgRule<32, MEMIMG_KIND_DIRECT, MEMIMG_BLEND_ADD, true, false>, false>()));
  EXPECT_FALSE((MemImg_HasSimd<MemImgRule<32, MEMIMG_KIND_PALETTE, MEMIMG_BLEND_COPY, false, false>, false>()));
  EXPECT_FALSE((MemImg_HasSimd<MemImgRule<16, MEMIMG_KIND_DIRECT, MEMIMG_BLEND_COPY, false, false>, false>()));
}

}  // namespace
