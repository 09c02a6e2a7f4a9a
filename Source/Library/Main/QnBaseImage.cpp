// Base images and pixel formats: the PIXELFORMAT builders, creation, sizing and release of BASEIMAGEs,
// and the module's start-up with its alpha multiply/divide tables.
// Calls: QnMemory (pixel data). State: g_BaseImageState, written at start-up only.

#include "QnBaseImage.h"

#include <algorithm>
#include <cstring>

#include "QnMemory.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int BASEIMAGE_DXT1_BLOCK_BYTES = 8;
static constexpr int BASEIMAGE_BLOCK_BYTES = 16;
static constexpr int BASEIMAGE_CUBE_FACES = 6;

// ---- Module state -------------------------------------------------------------------------------

BASEIMAGE_MODULE_STATE g_BaseImageState;

// ---- Internal functions -------------------------------------------------------------------------

// The builders' common part: an uncompressed mask layout with the given depth and masks. Unused width
// and shift are written only where the builders' table gives them.
static void BaseImage_SetMasks(PIXELFORMAT *format, int bitDepth, uint32_t redMask, uint32_t greenMask,
                               uint32_t blueMask, uint32_t alphaMask, uint32_t unusedMask) {
  // These zeros mark the record as a mask layout and clear what an earlier block or channel format
  // may have left in a reused record.
  format->blockFormat = 0;
  format->channelCount = 0;
  format->channelBits = 0;
  format->channelFloat = 0;
  // Derives bytes per pixel and each mask's width and shift: 0x7E0 gives width 6, shift 5.
  BaseImage_SetMaskFields(format, bitDepth, redMask, greenMask, blueMask, alphaMask);
  format->unusedMask = unusedMask;
  // Palette builders have to set their own maximum after this call, or it would be reset to 0.
  format->maxPaletteIndex = 0;
}

// 3-3-2 colour cube: red and green in seven steps, blue in three.
static void BaseImage_SetDefaultPalette(PIXELFORMAT *format, uint8_t alpha) {
  for (int i = 0; i < 256; ++i) {
    // Index bits 0-2 are red, 3-5 green, 6-7 blue. Index 75 splits into 3, 1 and 1, giving the
    // colour (109, 36, 85).
    format->palette[i].r = uint8_t((i & 7) * 255 / 7);
    format->palette[i].g = uint8_t(((i >> 3) & 7) * 255 / 7);
    format->palette[i].b = uint8_t(((i >> 6) & 3) * 85);
    format->palette[i].a = alpha;
  }
}

// Fills the record from a prepared format and allocates pitch x height bytes.
// Failures answer -1 without a log line; a caller that wants one writes its own.
static int BaseImage_Create(int width, int height, const PIXELFORMAT &format, BASEIMAGE *out) {
  // Zero sizes are accepted. This failure leaves out untouched; the later ones have already
  // overwritten its format and size. Pixels that out already owns are not freed here, so the
  // caller releases them first.
  if (out == nullptr || width < 0 || height < 0) return -1;
  out->format = format;
  out->width = width;
  out->height = height;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes are 15, rounded up to 16. The
  // 64-bit product keeps a large width from overflowing before the range check.
  const int64_t pitch = (int64_t(width) * format.bytesPerPixel + 3) / 4 * 4;
  if (pitch > INT32_MAX) {
    out->pixels = nullptr;
    return -1;
  }
  out->pitch = int32_t(pitch);
  out->pixels = MEMORY_ALLOC(uint64_t(pitch) * uint64_t(height));
  if (out->pixels == nullptr) return -1;
  // GetBaseImagePixelDataSize reads these zeros as one level and one face.
  out->mipCount = 0;
  out->cubeFaceCount = 0;
  return 0;
}

// ---- Pixel-format builders ----------------------------------------------------------------------

void SetupPixelFormatARGB8(PIXELFORMAT *format) {
  BaseImage_SetMasks(format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0);
  format->unusedShift = 0;
  format->unusedWidth = 0;
}

void SetupPixelFormatXRGB8(PIXELFORMAT *format) {
  BaseImage_SetMasks(format, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000);
  format->unusedShift = 24;
  format->unusedWidth = 8;
}

// The unused width and shift keep whatever the record held; a caller that reads them starts from a
// zeroed record.
void SetupPixelFormatRGB8(PIXELFORMAT *format) { BaseImage_SetMasks(format, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0); }

void SetupPixelFormatR5G6B5(PIXELFORMAT *format) { BaseImage_SetMasks(format, 16, 0xF800, 0x7E0, 0x1F, 0, 0); }

void SetupPixelFormatX1R5G5B5(PIXELFORMAT *format) { BaseImage_SetMasks(format, 16, 0x7C00, 0x3E0, 0x1F, 0, 0x8000); }

// The depth is 8 but the masks describe a 32-bit colour, so they do not apply to the pixel's
// index. The palette entries are left for the caller to fill.
void SetupPixelFormatPalette(PIXELFORMAT *format) {
  BaseImage_SetMasks(format, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000);
  format->maxPaletteIndex = 255;
}

void SetupPixelFormatGray8(PIXELFORMAT *format) {
  SetupPixelFormatPalette(format);
  // Entry i is grey level i, so a pixel's index is also its brightness.
  for (int i = 0; i < 256; ++i) format->palette[i] = COLOR_RGBA8{uint8_t(i), uint8_t(i), uint8_t(i), 0};
}

void SetupPixelFormatPal8(PIXELFORMAT *format, int alphaFlag) {
  // The flag moves the top byte from the unused mask to the alpha mask, and below it makes the
  // palette entries' alpha 255 instead of 0.
  if (alphaFlag != 0) {
    BaseImage_SetMasks(format, 8, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0);
  } else {
    BaseImage_SetMasks(format, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000);
  }
  format->maxPaletteIndex = 255;
  BaseImage_SetDefaultPalette(format, alphaFlag != 0 ? 255 : 0);
}

void UpdatePixelFormatUnusedMask(PIXELFORMAT *format) {
  // Channel widths that add up to the depth leave no spare bits. X1R5G5B5 has 15 of 16, so the
  // code below yields 0xFFFF & ~0x7FFF = 0x8000. Only the mask is updated, not the unused width
  // and shift.
  const int widths = format->redWidth + format->greenWidth + format->blueWidth + format->alphaWidth;
  if (widths == format->bitDepth) {
    format->unusedMask = 0;
    return;
  }
  // Depth 32 is handled apart because shifting a 32-bit value by 32 is undefined.
  const uint32_t depthBits = format->bitDepth >= 32  ? 0xFFFFFFFFu
                             : format->bitDepth == 0 ? 0u
                                                     : (1u << format->bitDepth) - 1u;
  format->unusedMask = depthBits & ~(format->redMask | format->greenMask | format->blueMask | format->alphaMask);
}

// ---- Base-image creation and release ------------------------------------------------------------

int CreateARGB8BaseImage(int width, int height, BASEIMAGE *out) {
  // Zeroed first because the builder does not write the palette, and the whole record is copied
  // into the image.
  PIXELFORMAT format{};
  SetupPixelFormatARGB8(&format);
  return BaseImage_Create(width, height, format, out);
}

int CreateXRGB8BaseImage(int width, int height, BASEIMAGE *out) {
  PIXELFORMAT format{};
  SetupPixelFormatXRGB8(&format);
  return BaseImage_Create(width, height, format, out);
}

int CreatePal8BaseImage(int width, int height, BASEIMAGE *out, int alphaFlag) {
  PIXELFORMAT format{};
  SetupPixelFormatPal8(&format, alphaFlag);
  return BaseImage_Create(width, height, format, out);
}

int CreateFloatRGBABaseImage(int width, int height, BASEIMAGE *out) {
  PIXELFORMAT format{};
  // Four 32-bit float channels make 16 bytes per pixel; the zero depth and masks are ignored on
  // this path.
  SetupPixelFormat(&format, 0, 0, 0, 0, 0, 4, 32, 1);
  return BaseImage_Create(width, height, format, out);
}

int CreateBaseImageOfFormat(int width, int height, const PIXELFORMAT *format, BASEIMAGE *out) {
  if (format == nullptr) return -1;
  return BaseImage_Create(width, height, *format, out);
}

int FreeBaseImage(BASEIMAGE *image) {
  if (image == nullptr) return 0;
  Memory_Free(image->pixels);
  // Clearing the record after the release drops the stale pointer, so a second call does not free
  // the same pixels again.
  std::memset(image, 0, sizeof(*image));
  return 0;
}

// ---- Queries ------------------------------------------------------------------------------------

int64_t GetBaseImagePixelDataSize(const BASEIMAGE *image) {
  if (image == nullptr) return -1;
  const PIXELFORMAT &f = image->format;
  // Relies on PIXELFORMAT_BLOCK_BC7_SRGB being the highest accepted block number; a format added
  // after it needs this test changed.
  if (f.blockFormat > PIXELFORMAT_BLOCK_BC7_SRGB) return -1;
  const int levels = image->mipCount >= 2 ? image->mipCount : 1;
  const int64_t blockBytes =
      f.blockFormat == PIXELFORMAT_BLOCK_DXT1 ? BASEIMAGE_DXT1_BLOCK_BYTES : BASEIMAGE_BLOCK_BYTES;
  int64_t total = 0;
  for (int level = 0; level < levels; ++level) {
    // Each level halves the size but never goes below 1. From level 31 on, a 32-bit size has
    // shifted down to nothing anyway, and the shortcut keeps the shift count in range.
    const int64_t w = level >= 31 ? 1 : std::max<int64_t>(1, int64_t(image->width) >> level);
    const int64_t h = level >= 31 ? 1 : std::max<int64_t>(1, int64_t(image->height) >> level);
    if (f.blockFormat != PIXELFORMAT_BLOCK_NONE) {
      // Partial 4x4 blocks count as whole ones: a 10x10 DXT1 level is 3 x 3 blocks of 8 bytes, 72
      // in all.
      total += (w + 3) / 4 * ((h + 3) / 4) * blockBytes;
    } else if (level == 0) {
      // Level 0 includes the row padding, later levels are tightly packed. A 5x4 image with 3
      // bytes per pixel, pitch 16 and two levels takes 64 + 2 x 2 x 3 = 76 bytes.
      total += int64_t(image->pitch) * image->height;
    } else {
      total += w * h * f.bytesPerPixel;
    }
  }
  // Only a count of exactly six multiplies the total; any other count is sized as a single face.
  return image->cubeFaceCount == BASEIMAGE_CUBE_FACES ? total * BASEIMAGE_CUBE_FACES : total;
}

int GetBaseImageMaxPaletteIndex(const BASEIMAGE *image) {
  if (image == nullptr || image->format.blockFormat != PIXELFORMAT_BLOCK_NONE || image->format.bytesPerPixel != 1) {
    return -1;
  }
  int highest = 0;
  // An image without pixels gives 0, the same answer as one that uses only index 0.
  if (image->pixels == nullptr) return 0;
  const uint8_t *row = static_cast<const uint8_t *>(image->pixels);
  // Rows advance by the pitch while x stops at the width, so padding bytes never count as indices.
  for (int y = 0; y < image->height; ++y, row += image->pitch) {
    for (int x = 0; x < image->width; ++x) {
      // No byte can be higher than 255, so the scan ends early.
      if (row[x] == 255) return 255;
      if (row[x] > highest) highest = row[x];
    }
  }
  return highest;
}

int TreatZeroAlphaBmpAsOpaque(int flag) {
  g_BaseImageState.zeroAlphaBmpAsOpaque = flag;
  return 0;
}

// ---- Module life --------------------------------------------------------------------------------

int BaseImage_Initialize() {
  // A second start without BaseImage_Terminate in between is refused and leaves the tables as they
  // are.
  if (g_BaseImageState.initialized != 0) return -1;
  for (int c = 0; c < 256; ++c) {
    for (int a = 0; a < 256; ++a) {
      // Truncates rather than rounds: 200 x 128 / 255 gives 100.
      g_BaseImageState.AlphaMultiplyTable[c][a] = uint8_t(c * a / 255);
      // Alpha 0 is handled apart to avoid dividing by 0. The clamp is for colours above their
      // alpha: c = 200, a = 100 would give 510 and wrap in a byte, so it becomes 255; c = 50, a =
      // 100 gives 127.
      g_BaseImageState.AlphaDivideTable[c][a] = a == 0 ? 0 : uint8_t(std::min(255 * c / a, 255));
    }
  }
  BaseImage_InitializeYUVTables();
  g_BaseImageState.initialized = 1;
  return 0;
}

int BaseImage_Terminate() {
  if (g_BaseImageState.initialized == 0) return -1;
  // Only the flag is cleared: settings and tables keep their values, and a later
  // BaseImage_Initialize is accepted and rebuilds the tables.
  g_BaseImageState.initialized = 0;
  return 0;
}
