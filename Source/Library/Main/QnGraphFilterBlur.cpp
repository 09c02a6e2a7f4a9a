// CPU filters that combine several source pixels into one: the separable Gaussian blur (16.16 weights,
// each beyond the centre covering two neighbouring distances at half weight, edges repeated), the box
// down-scaling by 2, 4 or 8, and the YUV-to-RGB conversions of the five chroma layouts. The Gauss
// weight table built here is also what the hardware implementations receive.
// The blur runs on rows of channel bytes ("lanes") in SSE2 registers. A weight covers two neighbours
// on each side, so each pass first sums neighbouring pixels in pairs (16 bits) and a tap adds one pair
// from either side; pairs of taps go through one multiply-add. The horizontal pass writes its rows into
// a ring that the vertical pass reads while they are in cache, through a second ring of row pair sums.
// Calls: the front end's work images and dispatchers, QnBase (exp), QnMemory. State: the weight cache.

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QnBase.h"
#include "QnGraphFilter.h"
#include "QnGraphicsGraph.h"
#include "QnMemory.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float BLUR_STRENGTH_UNSET = -10000000.0f;
static constexpr float BLUR_STRENGTH_EPSILON = 0.0002f;
static constexpr float BLUR_STRENGTH_COPY = 0.0000001f;
// The farthest distance a kernel reaches on either side: 2 x (K / 2 - 1) for K = 32.
static constexpr int BLUR_REACH_MAX = 30;
// Taps beyond the centre, rounded up to whole pairs: 15 for K = 32.
static constexpr int BLUR_SIDE_TAPS_MAX = FILTER_GAUSS_WEIGHTS;
// A centre weight the multiply-add takes as two halves of at most 32767 each; above it (a kernel of
// next to no strength) the rows are summed without vector registers.
static constexpr int32_t BLUR_VECTOR_CENTRE_MAX = 2 * 32767;

// ---- Records ------------------------------------------------------------------------------------

// The integer weights of one blur, as the vector rows take them: pairs (W[k], W[k + 1]) and the centre
// weight in two halves, each repeated over a register.
struct BLUR_WEIGHTS {
  const int32_t *W;  // W[0] the centre, W[1 .. Taps - 1] the sides
  int Taps;
  int Pairs;  // (Taps - 1) rounded up to pairs, over 2
  bool Vector;
  __m128i PairWeights[BLUR_SIDE_TAPS_MAX / 2];
  __m128i CentreWeights;
};

// One output row's sources: for side tap k (from 0 for k = 1) the pair sums before the centre (at
// distances 2k - 1 and 2k) and after it, lane for lane; a pair's missing second tap repeats the first
// at weight 0.
struct BLUR_ROW_SOURCES {
  const uint16_t *Before[BLUR_SIDE_TAPS_MAX];
  const uint16_t *After[BLUR_SIDE_TAPS_MAX];
  const uint8_t *Centre;
};

// ---- State --------------------------------------------------------------------------------------

struct BLUR_WEIGHT_CACHE {
  int32_t Kernel;
  float Strength;
  float Weights[FILTER_GAUSS_WEIGHTS];
};
static BLUR_WEIGHT_CACHE BlurWeightCache = {0, BLUR_STRENGTH_UNSET, {}};

// ---- Internal functions -------------------------------------------------------------------------

static void Blur_SetWeights(BLUR_WEIGHTS *w, const int32_t *W, int taps) {
  w->W = W;
  w->Taps = taps;
  w->Pairs = taps / 2;  // taps - 1 sides, rounded up to pairs
  w->Vector = W[0] <= BLUR_VECTOR_CENTRE_MAX;
  for (int j = 0; j < w->Pairs; ++j) {
    const int k = 1 + 2 * j;
    const int32_t second = k + 1 < taps ? W[k + 1] : 0;
    w->PairWeights[j] = _mm_set1_epi32(int32_t(uint32_t(W[k]) | uint32_t(second) << 16));
  }
  const int32_t half = W[0] / 2;
  w->CentreWeights = _mm_set1_epi32(int32_t(uint32_t(half) | uint32_t(W[0] - half) << 16));
}

// out[i] = a[i] + b[i] over count lanes, widened to 16 bits.
static void Blur_PairSums(uint16_t *out, const uint8_t *a, const uint8_t *b, int count) {
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_add_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 8), _mm_add_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero)));
  }
  for (; i < count; ++i) out[i] = uint16_t(a[i] + b[i]);
}

// One output row: per lane S = sum over side taps of W[k] x (before + after), then
// ((S >> 1) + W[0] x centre) >> 16.
static void Blur_Row(uint8_t *out, const BLUR_ROW_SOURCES &s, const BLUR_WEIGHTS &w, int count) {
  int i = 0;
  if (w.Vector) {
    const __m128i zero = _mm_setzero_si128();
    auto load = [](const uint16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    for (; i + 16 <= count; i += 16) {
      __m128i sum0 = zero, sum1 = zero, sum2 = zero, sum3 = zero;
      for (int j = 0; j < w.Pairs; ++j) {
        const int k = 2 * j;
        const __m128i a0 = _mm_add_epi16(load(s.Before[k] + i), load(s.After[k] + i));
        const __m128i a1 = _mm_add_epi16(load(s.Before[k] + i + 8), load(s.After[k] + i + 8));
        const __m128i b0 = _mm_add_epi16(load(s.Before[k + 1] + i), load(s.After[k + 1] + i));
        const __m128i b1 = _mm_add_epi16(load(s.Before[k + 1] + i + 8), load(s.After[k + 1] + i + 8));
        const __m128i weights = w.PairWeights[j];
        sum0 = _mm_add_epi32(sum0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), weights));
        sum1 = _mm_add_epi32(sum1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), weights));
        sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), weights));
        sum3 = _mm_add_epi32(sum3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), weights));
      }
      const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.Centre + i));
      const __m128i c0 = _mm_unpacklo_epi8(centre, zero), c1 = _mm_unpackhi_epi8(centre, zero);
      auto finish = [&](__m128i sum, __m128i c) {
        return _mm_srli_epi32(_mm_add_epi32(_mm_srai_epi32(sum, 1), _mm_madd_epi16(c, w.CentreWeights)), 16);
      };
      const __m128i low = _mm_packs_epi32(finish(sum0, _mm_unpacklo_epi16(c0, c0)), finish(sum1, _mm_unpackhi_epi16(c0, c0)));
      const __m128i high = _mm_packs_epi32(finish(sum2, _mm_unpacklo_epi16(c1, c1)), finish(sum3, _mm_unpackhi_epi16(c1, c1)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(low, high));
    }
  }
  for (; i < count; ++i) {
    int32_t sum = 0;
    for (int k = 1; k < w.Taps; ++k) sum += w.W[k] * (int32_t(s.Before[k - 1][i]) + s.After[k - 1][i]);
    out[i] = uint8_t(((sum >> 1) + w.W[0] * s.Centre[i]) >> 16);
  }
}

// The blur of a w x h A8R8G8B8 image into another. Each row of the source is copied with its end
// pixels repeated reach times on either side and summed in pairs; the horizontal rows go into a ring
// of reach + 1 rows, whose neighbouring rows (clamped to the column) are summed in pairs into a ring of
// 2 x reach rows, exactly the pair rows one output row reads. -1 when the work rows cannot be had.
static int Blur_Gauss(const BASEIMAGE &in, BASEIMAGE &out, int w, int h, const int32_t *W, int taps) {
  BLUR_WEIGHTS weights;
  Blur_SetWeights(&weights, W, taps);
  const int reach = 2 * (taps - 1);
  const int lanes = 4 * w;
  const int paddedLanes = 4 * (w + 2 * reach);
  const int rowRing = reach + 1, pairRing = 2 * reach;
  const uint64_t bytes = uint64_t(paddedLanes) * 3 + uint64_t(rowRing) * uint64_t(lanes) +
                         uint64_t(pairRing) * uint64_t(lanes) * 2 + 64;
  uint8_t *block = static_cast<uint8_t *>(MEMORY_ALLOC(bytes));
  if (block == nullptr) return -1;
  uint16_t *pairs = reinterpret_cast<uint16_t *>(block);  // the padded row's pair sums
  uint16_t *pairRows = pairs + paddedLanes;
  uint8_t *padded = reinterpret_cast<uint8_t *>(pairRows + uint64_t(pairRing) * uint64_t(lanes));
  uint8_t *rows = padded + paddedLanes;
  auto source = [](const BASEIMAGE &image, int y) { return static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch; };
  auto ringRow = [&](int y) { return rows + int64_t(y % rowRing) * lanes; };
  auto pairRow = [&](int j) { return pairRows + int64_t((j + reach) % pairRing) * lanes; };
  auto clamp = [&](int y) { return y < 0 ? 0 : y >= h ? h - 1 : y; };

  BLUR_ROW_SOURCES horizontal;
  horizontal.Centre = padded + 4 * reach;
  for (int k = 1; k < taps; ++k) {
    horizontal.Before[k - 1] = pairs + 4 * (reach - 2 * k);
    horizontal.After[k - 1] = pairs + 4 * (reach + 2 * k - 1);
  }
  for (int k = taps; k <= 2 * weights.Pairs; ++k) horizontal.Before[k - 1] = horizontal.After[k - 1] = pairs;

  int produced = 0, nextPair = -reach;
  for (int y = 0; y < h; ++y) {
    for (; produced < h && produced <= y + reach; ++produced) {
      const uint8_t *row = source(in, produced);
      uint8_t *middle = padded + 4 * reach;
      std::memcpy(middle, row, size_t(lanes));
      for (int i = 1; i <= reach; ++i) {
        std::memcpy(middle - 4 * i, row, 4);
        std::memcpy(middle + lanes + 4 * (i - 1), row + lanes - 4, 4);
      }
      Blur_PairSums(pairs, padded, padded + 4, paddedLanes - 4);
      Blur_Row(ringRow(produced), horizontal, weights, lanes);
    }
    for (; nextPair <= y + reach - 1; ++nextPair) {
      Blur_PairSums(pairRow(nextPair), ringRow(clamp(nextPair)), ringRow(clamp(nextPair + 1)), lanes);
    }
    BLUR_ROW_SOURCES vertical;
    vertical.Centre = ringRow(y);
    for (int k = 1; k < taps; ++k) {
      vertical.Before[k - 1] = pairRow(y - 2 * k);
      vertical.After[k - 1] = pairRow(y + 2 * k - 1);
    }
    for (int k = taps; k <= 2 * weights.Pairs; ++k) vertical.Before[k - 1] = vertical.After[k - 1] = vertical.Before[0];
    Blur_Row(source(out, y), vertical, weights, lanes);
  }
  Memory_Free(block);
  return 0;
}

// Clamps a YUV sum at 2^15 scale to a byte.
static inline uint8_t Yuv_Clamp(int32_t x) { return uint8_t(x < 0 ? 0 : x > 8355840 ? 255 : x >> 15); }

// ---- Public functions ---------------------------------------------------------------------------

int Filter_GaussKernel(int pixelWidth, float strength, float weights[FILTER_GAUSS_WEIGHTS]) {
  const int kernel = pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32;
  BLUR_WEIGHT_CACHE &cache = BlurWeightCache;
  if (cache.Kernel != kernel || std::abs(cache.Strength - strength) > BLUR_STRENGTH_EPSILON) {
    const int taps = kernel / 2;
    const float divisor = std::max(0.0000000001f, strength);
    for (int l = 0; l < taps; ++l) cache.Weights[l] = Base_Exp(-0.5f * float(l * l) / divisor);
    float sides = 0.0f;
    for (int l = 1; l < taps; ++l) sides += cache.Weights[l];
    const float sum = cache.Weights[0] + 2.0f * sides;
    for (int l = 0; l < FILTER_GAUSS_WEIGHTS; ++l) cache.Weights[l] = l < taps ? cache.Weights[l] / sum : 0.0f;
    cache.Kernel = kernel;
    cache.Strength = strength;
  }
  std::memcpy(weights, cache.Weights, sizeof(cache.Weights));
  return kernel;
}

int Filter_Gauss(FILTER_CALL_INFO *info, int pixelWidth, float strength) {
  float weights[FILTER_GAUSS_WEIGHTS];
  const int kernel = Filter_GaussKernel(pixelWidth, strength, weights);
  if (Filter_UseShaders()) return Filter_Hardware_Gauss(info, kernel, strength, weights);
  const int taps = kernel / 2;
  int32_t W[FILTER_GAUSS_WEIGHTS];
  for (int l = 0; l < taps; ++l) W[l] = int32_t(weights[l] * 65536.0f);
  if (Filter_PrepareImages(info, 1, -1, -1, nullptr) < 0) return -1;
  const int w = info->workWidth, h = info->workHeight;
  if (strength < BLUR_STRENGTH_COPY) {
    CopyBaseImageRect(0, 0, w, h, 0, 0, &info->srcImage, &info->destImage);
    return Filter_WriteBackImage(info);
  }
  if (Blur_Gauss(info->srcImage, info->destImage, w, h, W, taps) != 0) {
    Filter_FreeImages(info);
    return -1;
  }
  return Filter_WriteBackImage(info);
}

int Filter_DownScale(FILTER_CALL_INFO *info, int factor) {
  if (Filter_UseShaders()) return Filter_Hardware_DownScale(info, factor);
  const int shift = factor == 2 ? 2 : factor == 4 ? 4 : 6;
  const int w = (info->srcX2 - info->srcX1) / factor, h = (info->srcY2 - info->srcY1) / factor;
  if (Filter_PrepareImages(info, 1, w, h, nullptr) < 0) return -1;
  const BASEIMAGE &source = info->srcImage;
  for (int y = 0; y < h; ++y) {
    uint8_t *out = static_cast<uint8_t *>(info->destImage.pixels) + int64_t(y) * info->destImage.pitch;
    for (int x = 0; x < w; ++x) {
      int total[4] = {0, 0, 0, 0};
      for (int j = 0; j < factor; ++j) {
        const uint8_t *p = static_cast<const uint8_t *>(source.pixels) + int64_t(y * factor + j) * source.pitch +
                           int64_t(x) * factor * 4;
        for (int i = 0; i < factor; ++i, p += 4) {
          for (int c = 0; c < 4; ++c) total[c] += p[c];
        }
      }
      for (int c = 0; c < 4; ++c) out[4 * x + c] = uint8_t(total[c] >> shift);
    }
  }
  if (info->clearSrcAfterFirstPass && info->srcGraph == info->destGraph && info->passIndex == 0) {
    Filter_ClearGraphRect(info->srcGraph, info->srcX1, info->srcY1, info->srcX2 - info->srcX1, info->srcY2 - info->srcY1);
  }
  return Filter_WriteBackImage(info);
}

int Filter_YuvToRgb(FILTER_CALL_INFO *info, int uvGraph) {
  if (Filter_UseShaders()) return Filter_Hardware_YuvToRgb(info, uvGraph);
  // Movie planes are converted on the CPU by the decoders themselves.
  if (info->yuvPlanes) return -1;
  const int kind = info->kind;
  const bool rra = kind == FILTER_KIND_Y2UV2_TO_RGB_RRA || kind == FILTER_KIND_Y2UV1_TO_RGB_RRA;
  int width = 0, height = 0;
  if (GetGraphDimensions(info->srcGraph, &width, &height) != 0) return -1;
  if (rra && (info->srcX1 != 0 || info->srcY1 != 0 || info->srcX2 != width / 2 || info->srcY2 != height)) return -1;
  BASEIMAGE uv;
  if (Filter_ReadGraphImage(uvGraph, &uv, nullptr) != 0) return -1;
  const RECT_I32 whole = {0, 0, width, height};
  if (Filter_PrepareImages(info, 1, rra ? width : -1, rra ? height : -1, rra ? &whole : nullptr) < 0) {
    FreeBaseImage(&uv);
    return -1;
  }
  // Which UV pixel covers a source pixel: a shift per axis, from the UV image's size.
  int shiftX = -1, shiftY = -1;
  if (uv.width == width && uv.height == height) shiftX = 0, shiftY = 0;
  else if (uv.width == width / 2 && uv.height == height / 2) shiftX = 1, shiftY = 1;
  else if (uv.width == width / 2 && uv.height == height) shiftX = 1, shiftY = 0;
  else if (uv.width == width && uv.height == height / 2) shiftX = 0, shiftY = 1;
  else if (uv.width == width / 4 && uv.height == height) shiftX = 2, shiftY = 0;
  const int w = rra ? width / 2 : info->workWidth, h = info->workHeight;
  const int originX = rra ? 0 : info->srcX1, originY = rra ? 0 : info->srcY1;
  auto uvAt = [&](int x, int y) {
    return static_cast<const uint8_t *>(uv.pixels) + int64_t(y >> shiftY) * uv.pitch + int64_t(x >> shiftX) * 4;
  };
  for (int y = 0; shiftX >= 0 && y < h; ++y) {
    const uint8_t *source = static_cast<const uint8_t *>(info->srcImage.pixels) + int64_t(y) * info->srcImage.pitch;
    uint8_t *out = static_cast<uint8_t *>(info->destImage.pixels) + int64_t(y) * info->destImage.pitch;
    for (int x = 0; x < w; ++x) {
      const int gx = originX + x, gy = originY + y;
      const uint8_t *chroma = uvAt(gx, gy);
      const int32_t Y = 32768 * source[4 * x], U = chroma[0] - 128, V = chroma[1] - 128;
      out[4 * x + 0] = Yuv_Clamp(Y + 58064 * U);
      out[4 * x + 1] = Yuv_Clamp(Y - 11272 * U - 23396 * V);
      out[4 * x + 2] = Yuv_Clamp(Y + 45940 * V);
      if (rra) {
        // The alpha picture's red, from the right half.
        const int ax = gx + width / 2;
        out[4 * x + 3] = Yuv_Clamp(32768 * source[4 * (x + width / 2)] + 45940 * (uvAt(ax, gy)[1] - 128));
      } else {
        out[4 * x + 3] = 255;
      }
    }
  }
  FreeBaseImage(&uv);
  // Only the converted left half goes back: the destination holds the picture, not the alpha half.
  if (rra) info->workWidth = width / 2;
  return Filter_WriteBackImage(info);
}
