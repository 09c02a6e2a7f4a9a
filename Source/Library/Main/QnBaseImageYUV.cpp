// YUV frames of movie decoders: the six layouts that the platform's video decoders deliver (NV11,
// NV12, YV12, YUY2, UYVY, YVYU) converted to 32-bit XRGB or split into a luma plane and an interleaved
// U,V plane; and the conversion of such a plane pair (Theora frames, Media Foundation IYUV frames)
// through the BT.601 lookup tables built at the image module's start-up. Calls nothing; the tables
// are this file's own state.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "QnBaseImage.h"

// ---- Constants -----------------------------------------------------------------------------------

// The layout conversion: full-range BT.601 factors with 15 fraction bits, luma not rescaled.
static constexpr int32_t YUV_FRACTION_BITS = 15;
// The factors are multiplied by 32768 and cut to integers: 1.772 x 32768 is 58064.9, stored as
// 58064.
static constexpr int32_t YUV_U_TO_BLUE = 58064;   // 1.772
static constexpr int32_t YUV_U_TO_GREEN = 11272;  // 0.344
static constexpr int32_t YUV_V_TO_GREEN = 23396;  // 0.714
static constexpr int32_t YUV_V_TO_RED = 45940;    // 1.402
// The fixed-point form of 255, which is 8355840; any sum above it must saturate before being
// narrowed to a byte.
static constexpr int32_t YUV_MAX_SUM = 255 << YUV_FRACTION_BITS;

// The plane conversion: studio-range BT.601 with 14 fraction bits; sums shifted down index the clamp
// table at an offset that covers every reachable value (-278 .. 535).
static constexpr int YUV_TABLE_FRACTION_BITS = 14;
// Clamp entry 384 stands for the value 0, so the 1024 entries cover values from -384 to 639 and
// negative sums still give a valid index.
static constexpr int YUV_CLAMP_OFFSET = 384;
static constexpr int YUV_CLAMP_ENTRIES = 1024;

// ---- Records -------------------------------------------------------------------------------------

struct BASEIMAGE_YUV_TABLES {
  // The five factor tables hold values scaled by 16384, so their entries can be added directly and
  // shifted down once. Luma entries below index 16 are negative.
  int32_t Luma[256];     // 1.164 (Y - 16)
  int32_t UBlue[256];    // 2.018 (U - 128)
  int32_t UGreen[256];   // -0.391 (U - 128)
  int32_t VRed[256];     // 1.596 (V - 128)
  int32_t VGreen[256];   // -0.813 (V - 128)
  uint8_t Clamp[YUV_CLAMP_ENTRIES];
  // Zero until the tables are filled; BaseImage_PlanesToXRGB32 tests it and builds them on demand.
  int32_t Built;
};

static BASEIMAGE_YUV_TABLES g_YuvTables;

// The layouts as the conversions walk them: a chroma pair covers BlockW x BlockH pixels; Luma and
// Chroma read the frame of width w and height h. One definition per layout, one walk for all.
struct YUV_LAYOUT_NV12 {
  // One U,V pair serves two columns and two rows, so a chroma row is w bytes long but there are
  // only half as many rows as for luma.
  static constexpr int BlockW = 2, BlockH = 2;
  static uint8_t Luma(const uint8_t *f, int w, int, int x, int y) { return f[int64_t(y) * w + x]; }
  static void Chroma(const uint8_t *f, int w, int h, int bx, int by, uint8_t *u, uint8_t *v) {
    // Chroma follows the luma plane directly. In a 640 x 480 frame, pair (1, 1) starts at 307200 +
    // 640 + 2 = 307842.
    const uint8_t *pair = f + int64_t(w) * h + int64_t(by) * w + 2 * bx;
    *u = pair[0];
    *v = pair[1];
  }
};

struct YUV_LAYOUT_NV11 {
  // A pair covers four pixels of a single row, so every luma row has its own chroma row of w / 2
  // bytes: 160 pairs, or 320 bytes, at width 640.
  static constexpr int BlockW = 4, BlockH = 1;
  static uint8_t Luma(const uint8_t *f, int w, int, int x, int y) { return f[int64_t(y) * w + x]; }
  static void Chroma(const uint8_t *f, int w, int h, int bx, int by, uint8_t *u, uint8_t *v) {
    const uint8_t *pair = f + int64_t(w) * h + int64_t(by) * (w / 2) + 2 * bx;
    *u = pair[0];
    *v = pair[1];
  }
};

struct YUV_LAYOUT_YV12 {
  static constexpr int BlockW = 2, BlockH = 2;
  static uint8_t Luma(const uint8_t *f, int w, int, int x, int y) { return f[int64_t(y) * w + x]; }
  static void Chroma(const uint8_t *f, int w, int h, int bx, int by, uint8_t *u, uint8_t *v) {
    // The V plane comes first and the U plane a quarter of the luma size later. At 640 x 480, V
    // starts at 307200 and U at 384000.
    const int64_t lumaBytes = int64_t(w) * h;
    const int64_t at = int64_t(by) * (w / 2) + bx;
    *v = f[lumaBytes + at];
    *u = f[lumaBytes + lumaBytes / 4 + at];
  }
};

// Packed 4:2:2: each pixel pair is four bytes; the offsets of Y0, U, Y1 and V within them.
template <int Y0, int U, int Y1, int V> struct YUV_LAYOUT_PACKED {
  static constexpr int BlockW = 2, BlockH = 1;
  static uint8_t Luma(const uint8_t *f, int w, int, int x, int y) {
    // A row takes 2 * w bytes, and x / 2 selects the four-byte group while the low bit of x
    // selects the sample. In YUY2, x = 5 reads byte 4 * 2 + 2 = 10 of its row.
    return f[int64_t(y) * 2 * w + 4 * (x / 2) + ((x & 1) != 0 ? Y1 : Y0)];
  }
  static void Chroma(const uint8_t *f, int w, int, int bx, int by, uint8_t *u, uint8_t *v) {
    const uint8_t *pair = f + int64_t(by) * 2 * w + 4 * bx;
    *u = pair[U];
    *v = pair[V];
  }
};
using YUV_LAYOUT_YUY2 = YUV_LAYOUT_PACKED<0, 1, 2, 3>;
using YUV_LAYOUT_UYVY = YUV_LAYOUT_PACKED<1, 0, 3, 2>;
using YUV_LAYOUT_YVYU = YUV_LAYOUT_PACKED<0, 3, 2, 1>;

// ---- Internal functions --------------------------------------------------------------------------

static inline uint8_t BaseImageYUV_Clamp15(int32_t sum) {
  // Both limits are tested before the shift, so only sums from 0 to 255 reach it, and their
  // fraction is dropped. With Y = 200 and V = 228, red is 6553600 + 4594000 = 11147600, above the
  // maximum, and becomes 255.
  if (sum < 0) return 0;
  if (sum > YUV_MAX_SUM) return 255;
  return uint8_t(sum >> YUV_FRACTION_BITS);
}

// The frame's width and height bound the loops and dest's own size is not consulted, so dest must
// have room for that many 32-bit pixels. Null pointers and empty sizes return 0 without writing
// anything.
template <class LAYOUT> static int BaseImageYUV_ToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest) {
  const uint8_t *f = static_cast<const uint8_t *>(frame);
  if (f == nullptr || dest == nullptr || dest->pixels == nullptr || width <= 0 || height <= 0) return 0;
  // Only whole blocks are converted: at width 5 with two-pixel blocks, column 4 of dest keeps its
  // old content.
  const int blockCols = width / LAYOUT::BlockW, blockRows = height / LAYOUT::BlockH;
  uint8_t *rows = static_cast<uint8_t *>(dest->pixels);
  for (int by = 0; by < blockRows; ++by) {
    for (int bx = 0; bx < blockCols; ++bx) {
      uint8_t u, v;
      LAYOUT::Chroma(f, width, height, bx, by, &u, &v);
      // Chroma is stored with 128 as neutral; a pair of 128, 128 makes all three terms zero and
      // the pixel grey. The terms are computed once and shared by the whole block.
      const int32_t du = int32_t(u) - 128, dv = int32_t(v) - 128;
      const int32_t blue = YUV_U_TO_BLUE * du;
      const int32_t green = -YUV_U_TO_GREEN * du - YUV_V_TO_GREEN * dv;
      const int32_t red = YUV_V_TO_RED * dv;
      for (int j = 0; j < LAYOUT::BlockH; ++j) {
        const int y = by * LAYOUT::BlockH + j;
        uint8_t *out = rows + int64_t(y) * dest->pitch;
        for (int i = 0; i < LAYOUT::BlockW; ++i) {
          const int x = bx * LAYOUT::BlockW + i;
          // Luma gets the same 15 fraction bits as the chroma terms, so they can be added; even
          // the extreme sums stay well within 32 bits.
          const int32_t luma = int32_t(LAYOUT::Luma(f, width, height, x, y)) << YUV_FRACTION_BITS;
          uint8_t *pixel = out + 4 * x;
          // The bytes lie in the order blue, green, red, with the fourth fixed at 255.
          pixel[0] = BaseImageYUV_Clamp15(luma + blue);
          pixel[1] = BaseImageYUV_Clamp15(luma + green);
          pixel[2] = BaseImageYUV_Clamp15(luma + red);
          pixel[3] = 255;
        }
      }
    }
  }
  return 0;
}

// Samples are copied unchanged, only rearranged. Luma rows are packed at width bytes, and chroma
// becomes U then V whatever order the layout uses. The caller provides both buffers; null pointers
// and empty sizes return 0 with nothing written.
template <class LAYOUT>
static int BaseImageYUV_ToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest) {
  const uint8_t *f = static_cast<const uint8_t *>(frame);
  if (f == nullptr || yDest == nullptr || uvDest == nullptr || width <= 0 || height <= 0) return 0;
  uint8_t *yOut = static_cast<uint8_t *>(yDest);
  uint8_t *uvOut = static_cast<uint8_t *>(uvDest);
  const int blockCols = width / LAYOUT::BlockW, blockRows = height / LAYOUT::BlockH;
  // The same function supplies the pitch that BaseImage_YUVPlaneSizes reports, so a buffer laid
  // out from those sizes matches the rows written here.
  const int uvStep = BaseImage_YUVPlaneUVPitch(LAYOUT::BlockW, width);
  // Rounding to whole blocks keeps the luma area equal to the area that chroma covers; leftover
  // columns and rows are not written.
  for (int y = 0; y < blockRows * LAYOUT::BlockH; ++y) {
    for (int x = 0; x < blockCols * LAYOUT::BlockW; ++x)
      yOut[int64_t(y) * width + x] = LAYOUT::Luma(f, width, height, x, y);
  }
  for (int by = 0; by < blockRows; ++by) {
    uint8_t *row = uvOut + int64_t(by) * uvStep;
    // The layout writes straight into the output, U at byte 2 * bx and V right after it, which
    // also interleaves the separate planes of YV12.
    for (int bx = 0; bx < blockCols; ++bx) LAYOUT::Chroma(f, width, height, bx, by, row + 2 * bx, row + 2 * bx + 1);
  }
  return 0;
}

// Rounds to the nearest step of 1/16384. For factor 1.596, value 228 and center 128, 159.6 x 16384
// = 2614886.4 is stored as 2614886.
static int32_t BaseImageYUV_Fixed(double factor, int value, int center) {
  return int32_t(std::lround(factor * double(value - center) * double(1 << YUV_TABLE_FRACTION_BITS)));
}

// Needs the tables to be built, since an unfilled clamp table would turn every colour to 0. Luma
// for Y = 16 is 0 and the blue term for U = 0 is about -258.3, which shifts down to -259; index
// 384 - 259 = 125 then yields 0.
static inline void BaseImageYUV_StorePixel(uint8_t *pixel, int32_t luma, int32_t blue, int32_t green, int32_t red) {
  const uint8_t *clamp = g_YuvTables.Clamp + YUV_CLAMP_OFFSET;
  pixel[0] = clamp[(luma + blue) >> YUV_TABLE_FRACTION_BITS];
  pixel[1] = clamp[(luma + green) >> YUV_TABLE_FRACTION_BITS];
  pixel[2] = clamp[(luma + red) >> YUV_TABLE_FRACTION_BITS];
  pixel[3] = 255;
}

static inline uint8_t BaseImageYUV_ClampFloat(double value) {
  // Written as a negated comparison so that a NaN also gives 0 and never reaches the conversion to
  // a byte.
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return uint8_t(value);
}

// ---- Public functions ----------------------------------------------------------------------------

int BaseImage_InitializeYUVTables(void) {
  // The contents depend on constants alone, so a repeated call stores the same values again.
  for (int i = 0; i < 256; ++i) {
    g_YuvTables.Luma[i] = BaseImageYUV_Fixed(1.164, i, 16);
    g_YuvTables.UBlue[i] = BaseImageYUV_Fixed(2.018, i, 128);
    g_YuvTables.UGreen[i] = BaseImageYUV_Fixed(-0.391, i, 128);
    g_YuvTables.VRed[i] = BaseImageYUV_Fixed(1.596, i, 128);
    g_YuvTables.VGreen[i] = BaseImageYUV_Fixed(-0.813, i, 128);
  }
  // Entries 0 to 384 hold 0, entries 385 to 638 rise from 1 to 254, and the rest hold 255.
  for (int i = 0; i < YUV_CLAMP_ENTRIES; ++i) g_YuvTables.Clamp[i] = uint8_t(std::clamp(i - YUV_CLAMP_OFFSET, 0, 255));
  // Set after all the loops, so the flag never stands for partly filled tables.
  g_YuvTables.Built = 1;
  return 0;
}

// Two bytes per pair and one pair per blockWidth pixels: width 640 gives 640 for two-pixel blocks
// and 320 for four-pixel blocks. A blockWidth of zero or less gives 0 instead of a division by
// zero.
int BaseImage_YUVPlaneUVPitch(int blockWidth, int width) { return blockWidth > 0 ? 2 * width / blockWidth : 0; }

// The size is tested before the layout, so an empty frame gives 0 even for an unknown layout,
// which otherwise gives -1. At 640 x 480 the planar layouts need 460800 bytes and the packed ones
// 614400.
int64_t BaseImage_YUVFrameBytes(int layout, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t w = width, h = height, luma = w * h;
  switch (layout) {
    case BASEIMAGE_YUV_NV12: return luma + (h / 2) * w;
    case BASEIMAGE_YUV_NV11: return luma + h * (w / 2);
    // The middle term is the distance from the V plane to the U plane used by the YV12 reader; the
    // last is the U plane itself.
    case BASEIMAGE_YUV_YV12: return luma + luma / 4 + (h / 2) * (w / 2);
    case BASEIMAGE_YUV_YUY2:
    case BASEIMAGE_YUV_UYVY:
    case BASEIMAGE_YUV_YVYU: return 2 * luma;
    default: return -1;
  }
}

// uvWidth and uvHeight count U,V pairs, while uvPitch counts bytes: NV11 at 640 x 480 gives 160,
// 480 and 320. Each output may be null, and an unknown layout returns -1 before any is written.
int BaseImage_YUVPlaneSizes(int layout, int width, int height, int *uvWidth, int *uvHeight, int *uvPitch) {
  int blockW = 2, blockH = 1;
  switch (layout) {
    case BASEIMAGE_YUV_NV12:
    case BASEIMAGE_YUV_YV12: blockH = 2; break;
    case BASEIMAGE_YUV_NV11: blockW = 4; break;
    case BASEIMAGE_YUV_YUY2:
    case BASEIMAGE_YUV_UYVY:
    case BASEIMAGE_YUV_YVYU: break;
    default: return -1;
  }
  if (uvWidth != nullptr) *uvWidth = width / blockW;
  if (uvHeight != nullptr) *uvHeight = height / blockH;
  if (uvPitch != nullptr) *uvPitch = BaseImage_YUVPlaneUVPitch(blockW, width);
  return 0;
}

int BaseImage_NV11ToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest) {
  return BaseImageYUV_ToXRGB32<YUV_LAYOUT_NV11>(frame, width, height, dest);
}
int BaseImage_NV12ToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest) {
  return BaseImageYUV_ToXRGB32<YUV_LAYOUT_NV12>(frame, width, height, dest);
}
int BaseImage_YV12ToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest) {
  return BaseImageYUV_ToXRGB32<YUV_LAYOUT_YV12>(frame, width, height, dest);
}
int BaseImage_YUY2ToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest) {
  return BaseImageYUV_ToXRGB32<YUV_LAYOUT_YUY2>(frame, width, height, dest);
}
int BaseImage_UYVYToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest) {
  return BaseImageYUV_ToXRGB32<YUV_LAYOUT_UYVY>(frame, width, height, dest);
}
int BaseImage_YVYUToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest) {
  return BaseImageYUV_ToXRGB32<YUV_LAYOUT_YVYU>(frame, width, height, dest);
}

int BaseImage_NV11ToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest) {
  return BaseImageYUV_ToPlanes<YUV_LAYOUT_NV11>(frame, width, height, yDest, uvDest);
}
int BaseImage_NV12ToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest) {
  return BaseImageYUV_ToPlanes<YUV_LAYOUT_NV12>(frame, width, height, yDest, uvDest);
}
int BaseImage_YV12ToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest) {
  return BaseImageYUV_ToPlanes<YUV_LAYOUT_YV12>(frame, width, height, yDest, uvDest);
}
int BaseImage_YUY2ToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest) {
  return BaseImageYUV_ToPlanes<YUV_LAYOUT_YUY2>(frame, width, height, yDest, uvDest);
}
int BaseImage_UYVYToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest) {
  return BaseImageYUV_ToPlanes<YUV_LAYOUT_UYVY>(frame, width, height, yDest, uvDest);
}
int BaseImage_YVYUToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest) {
  return BaseImageYUV_ToPlanes<YUV_LAYOUT_YVYU>(frame, width, height, yDest, uvDest);
}

// Only an unknown layout gives -1; a null frame or empty size in a known layout still returns 0,
// as the chosen conversion does.
int BaseImage_YUVLayoutToXRGB32(int layout, const void *frame, int width, int height, BASEIMAGE *dest) {
  switch (layout) {
    case BASEIMAGE_YUV_YV12: return BaseImage_YV12ToXRGB32(frame, width, height, dest);
    case BASEIMAGE_YUV_NV12: return BaseImage_NV12ToXRGB32(frame, width, height, dest);
    case BASEIMAGE_YUV_YUY2: return BaseImage_YUY2ToXRGB32(frame, width, height, dest);
    case BASEIMAGE_YUV_UYVY: return BaseImage_UYVYToXRGB32(frame, width, height, dest);
    case BASEIMAGE_YUV_YVYU: return BaseImage_YVYUToXRGB32(frame, width, height, dest);
    case BASEIMAGE_YUV_NV11: return BaseImage_NV11ToXRGB32(frame, width, height, dest);
    default: return -1;
  }
}

// The layout decides the shape of the chroma plane, so yDest and uvDest should be sized from
// BaseImage_YUVPlaneSizes for the same layout, width and height.
int BaseImage_YUVLayoutToPlanes(int layout, const void *frame, int width, int height, void *yDest, void *uvDest) {
  switch (layout) {
    case BASEIMAGE_YUV_YV12: return BaseImage_YV12ToPlanes(frame, width, height, yDest, uvDest);
    case BASEIMAGE_YUV_NV12: return BaseImage_NV12ToPlanes(frame, width, height, yDest, uvDest);
    case BASEIMAGE_YUV_YUY2: return BaseImage_YUY2ToPlanes(frame, width, height, yDest, uvDest);
    case BASEIMAGE_YUV_UYVY: return BaseImage_UYVYToPlanes(frame, width, height, yDest, uvDest);
    case BASEIMAGE_YUV_YVYU: return BaseImage_YVYUToPlanes(frame, width, height, yDest, uvDest);
    case BASEIMAGE_YUV_NV11: return BaseImage_NV11ToPlanes(frame, width, height, yDest, uvDest);
    default: return -1;
  }
}

int BaseImage_PlanesToXRGB32(const uint8_t *yPlane, int yPitch, int yWidth, int yHeight, const uint8_t *uvPlane,
                             int uvPitch, int uvWidth, int uvHeight, BASEIMAGE *dest) {
  // Unlike the layout conversions, missing planes or empty sizes are reported as -1 here.
  if (yPlane == nullptr || uvPlane == nullptr || dest == nullptr || dest->pixels == nullptr || yWidth <= 0 ||
      yHeight <= 0 || uvWidth <= 0 || uvHeight <= 0)
    return -1;
  // Covers callers that arrive before the tables were built at start-up.
  if (!g_YuvTables.Built) BaseImage_InitializeYUVTables();
  // A smaller dest receives the top left part of the frame and a larger one keeps its remaining
  // pixels; nothing is scaled.
  const int width = std::min(yWidth, dest->width), height = std::min(yHeight, dest->height);
  uint8_t *out = static_cast<uint8_t *>(dest->pixels);
  // Only exact halves take the table path; a 5 x 5 luma plane with 3 x 3 pairs goes through the
  // general loop below.
  if (uvWidth * 2 == yWidth && uvHeight * 2 == yHeight) {
    // 4:2:0: each U,V pair serves a 2 x 2 block; its three chroma terms are looked up once.
    for (int y = 0; y < height; y += 2) {
      const uint8_t *y0 = yPlane + int64_t(y) * yPitch;
      // An odd height after clipping leaves the last block without a second row; null marks that
      // and keeps both reads and writes inside the images.
      const uint8_t *y1 = y + 1 < height ? y0 + yPitch : nullptr;
      const uint8_t *uv = uvPlane + int64_t(y / 2) * uvPitch;
      uint8_t *o0 = out + int64_t(y) * dest->pitch;
      uint8_t *o1 = o0 + dest->pitch;
      for (int x = 0; x < width; x += 2) {
        // x is always even here, so pair x / 2 starts at byte x and no further scaling is needed.
        const int32_t blue = g_YuvTables.UBlue[uv[x]];
        const int32_t green = g_YuvTables.UGreen[uv[x]] + g_YuvTables.VGreen[uv[x + 1]];
        const int32_t red = g_YuvTables.VRed[uv[x + 1]];
        // False at the last column of an odd clipped width, where the right half of the block must
        // be skipped.
        const bool pair = x + 1 < width;
        BaseImageYUV_StorePixel(o0 + 4 * x, g_YuvTables.Luma[y0[x]], blue, green, red);
        if (pair) BaseImageYUV_StorePixel(o0 + 4 * x + 4, g_YuvTables.Luma[y0[x + 1]], blue, green, red);
        if (y1 != nullptr) {
          BaseImageYUV_StorePixel(o1 + 4 * x, g_YuvTables.Luma[y1[x]], blue, green, red);
          if (pair) BaseImageYUV_StorePixel(o1 + 4 * x + 4, g_YuvTables.Luma[y1[x + 1]], blue, green, red);
        }
      }
    }
    return 0;
  }
  // Other subsamplings: each pixel takes the pair that covers it, through the float formula.
  for (int y = 0; y < height; ++y) {
    const uint8_t *row = yPlane + int64_t(y) * yPitch;
    // Scaled by the full yHeight, not the clipped height, so cropping to a small dest does not
    // shift the colours against the luma.
    const uint8_t *uvRow = uvPlane + int64_t(int64_t(y) * uvHeight / yHeight) * uvPitch;
    uint8_t *pixel = out + int64_t(y) * dest->pitch;
    for (int x = 0; x < width; ++x, pixel += 4) {
      // Maps the column to its pair, rounding down. With yWidth 640 and uvWidth 160, x = 7 gives
      // pair 1, read from bytes 2 and 3.
      const int64_t cx = int64_t(x) * uvWidth / yWidth;
      // The factors are those of the lookup tables, applied without scaling, and the result is cut
      // to a whole number in the clamp.
      const double l = 1.164 * (int(row[x]) - 16);
      const double du = int(uvRow[2 * cx]) - 128, dv = int(uvRow[2 * cx + 1]) - 128;
      pixel[0] = BaseImageYUV_ClampFloat(l + 2.018 * du);
      pixel[1] = BaseImageYUV_ClampFloat(l - 0.391 * du - 0.813 * dv);
      pixel[2] = BaseImageYUV_ClampFloat(l + 1.596 * dv);
      pixel[3] = 255;
    }
  }
  return 0;
}
