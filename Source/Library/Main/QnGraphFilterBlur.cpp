// CPU filters that combine several source pixels into one: the separable Gaussian blur (16.16 weights,
// each beyond the centre covering two neighbouring distances at half weight, edges repeated), the box
// down-scaling by 2, 4 or 8, and the YUV-to-RGB conversions of the five chroma layouts. The Gauss
// weight table built here is also what the hardware implementations receive.
// Calls: the front end's work images and dispatchers, QnBase (exp), QnMemory. State: the weight cache.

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

// ---- State --------------------------------------------------------------------------------------

struct BLUR_WEIGHT_CACHE {
  int32_t Kernel;
  float Strength;
  float Weights[FILTER_GAUSS_WEIGHTS];
};
static BLUR_WEIGHT_CACHE BlurWeightCache = {0, BLUR_STRENGTH_UNSET, {}};

// ---- Internal functions -------------------------------------------------------------------------

// S[i] += weight x (a[i] + b[i] + c[i] + d[i]) over count bytes.
static void Blur_Accumulate(int32_t *sum, const uint8_t *a, const uint8_t *b, const uint8_t *c, const uint8_t *d,
                            int count, int32_t weight) {
  for (int i = 0; i < count; ++i) sum[i] += weight * (int32_t(a[i]) + b[i] + c[i] + d[i]);
}

// out[i] = ((S[i] >> 1) + W0 x centre[i]) >> 16 over count bytes.
static void Blur_Finish(uint8_t *out, const int32_t *sum, const uint8_t *centre, int count, int32_t w0) {
  for (int i = 0; i < count; ++i) out[i] = uint8_t(((sum[i] >> 1) + w0 * centre[i]) >> 16);
}

// One separable pass over a w x h A8R8G8B8 image. Horizontal: each row is copied with its end pixels
// repeated reach times on either side and the taps are byte offsets into it. Vertical: the taps are
// whole rows, their indices clamped to the column.
static void Blur_Pass(const BASEIMAGE &in, BASEIMAGE &out, int w, int h, const int32_t *W, int taps, bool horizontal,
                      int32_t *sum, uint8_t *padded) {
  const int reach = 2 * (taps - 1);
  const int bytes = 4 * w;
  auto row = [](const BASEIMAGE &image, int y) { return static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch; };
  for (int y = 0; y < h; ++y) {
    std::memset(sum, 0, sizeof(int32_t) * size_t(bytes));
    const uint8_t *centre;
    if (horizontal) {
      const uint8_t *source = row(in, y);
      uint8_t *middle = padded + 4 * reach;
      std::memcpy(middle, source, size_t(bytes));
      for (int i = 1; i <= reach; ++i) {
        std::memcpy(middle - 4 * i, source, 4);
        std::memcpy(middle + bytes + 4 * (i - 1), source + bytes - 4, 4);
      }
      for (int k = 1; k < taps; ++k) {
        const int near = 4 * (2 * k - 1), far = 8 * k;
        Blur_Accumulate(sum, middle - near, middle - far, middle + near, middle + far, bytes, W[k]);
      }
      centre = middle;
    } else {
      auto clamped = [&](int yy) { return row(in, yy < 0 ? 0 : yy >= h ? h - 1 : yy); };
      for (int k = 1; k < taps; ++k) {
        Blur_Accumulate(sum, clamped(y - (2 * k - 1)), clamped(y - 2 * k), clamped(y + 2 * k - 1), clamped(y + 2 * k),
                        bytes, W[k]);
      }
      centre = row(in, y);
    }
    Blur_Finish(row(out, y), sum, centre, bytes, W[0]);
  }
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
  BASEIMAGE middle;
  const uint64_t sumBytes = sizeof(int32_t) * uint64_t(w) * 4;
  const uint64_t paddedBytes = 4 * (uint64_t(w) + 2 * BLUR_REACH_MAX);
  int32_t *sum = static_cast<int32_t *>(MEMORY_ALLOC(sumBytes));
  uint8_t *padded = static_cast<uint8_t *>(MEMORY_ALLOC(paddedBytes));
  if (sum == nullptr || padded == nullptr || CreateARGB8BaseImage(w, h, &middle) != 0) {
    Memory_Free(sum);
    Memory_Free(padded);
    Filter_FreeImages(info);
    return -1;
  }
  Blur_Pass(info->srcImage, middle, w, h, W, taps, true, sum, padded);
  Blur_Pass(middle, info->destImage, w, h, W, taps, false, sum, padded);
  FreeBaseImage(&middle);
  Memory_Free(sum);
  Memory_Free(padded);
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
