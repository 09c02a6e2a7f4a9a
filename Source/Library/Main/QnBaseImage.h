// Base images and pixel formats: the library's picture in main memory (BASEIMAGE) and the pixel-format
// description (PIXELFORMAT) that every loader, converter and the software renderer share.
#pragma once

#include <cstdint>

#include "Quenra.h"  // the image records and the module's public functions

struct DATA_STREAM;

// Width and shift of a channel mask: the lowest set bit and the run of set bits from there.
constexpr void BaseImage_MaskWidthShift(uint32_t mask, uint8_t *width, uint8_t *shift) {
  *width = 0;
  *shift = 0;
  if (mask == 0) return;
  uint8_t s = 0;
  while (((mask >> s) & 1u) == 0) ++s;
  uint8_t w = 0;
  while (s + w < 32 && ((mask >> (s + w)) & 1u) != 0) ++w;
  *width = w;
  *shift = s;
}

// The fields of a mask layout: depth, bytes per pixel, the four masks with their widths and shifts.
constexpr void BaseImage_SetMaskFields(PIXELFORMAT *format, int bitDepth, uint32_t redMask, uint32_t greenMask,
                                       uint32_t blueMask, uint32_t alphaMask) {
  format->bitDepth = uint8_t(bitDepth);
  format->bytesPerPixel = uint8_t(bitDepth / 8);
  format->redMask = redMask;
  format->greenMask = greenMask;
  format->blueMask = blueMask;
  format->alphaMask = alphaMask;
  BaseImage_MaskWidthShift(redMask, &format->redWidth, &format->redShift);
  BaseImage_MaskWidthShift(greenMask, &format->greenWidth, &format->greenShift);
  BaseImage_MaskWidthShift(blueMask, &format->blueWidth, &format->blueShift);
  BaseImage_MaskWidthShift(alphaMask, &format->alphaWidth, &format->alphaShift);
}

// Builds a channel format when channelCount and channelBits are both non-zero, else a mask format
// from the depth and the four masks. Constant-evaluable so that the software renderer's static formats
// exist before any code runs (the game makes colour codes from static initialisers).
constexpr int SetupPixelFormat(PIXELFORMAT *format, int bitDepth, uint32_t redMask, uint32_t greenMask,
                               uint32_t blueMask, uint32_t alphaMask, int channelCount, int channelBits,
                               int channelFloat) {
  *format = PIXELFORMAT{};
  if (channelCount != 0 && channelBits != 0) {
    format->channelCount = uint8_t(channelCount);
    format->channelBits = uint8_t(channelBits);
    format->channelFloat = uint8_t(channelFloat);
    format->bytesPerPixel = uint8_t(channelCount * channelBits / 8);
    return 0;
  }
  BaseImage_SetMaskFields(format, bitDepth, redMask, greenMask, blueMask, alphaMask);
  const uint32_t depthBits = bitDepth >= 32 ? 0xFFFFFFFFu : bitDepth <= 0 ? 0u : (1u << bitDepth) - 1u;
  format->unusedMask = depthBits & ~(redMask | greenMask | blueMask | alphaMask);
  BaseImage_MaskWidthShift(format->unusedMask, &format->unusedWidth, &format->unusedShift);
  return 0;
}

// Pixel-format builders of the common layouts (they leave the palette and unlisted fields alone).
void SetupPixelFormatARGB8(PIXELFORMAT *format);
void SetupPixelFormatXRGB8(PIXELFORMAT *format);
void SetupPixelFormatRGB8(PIXELFORMAT *format);
void SetupPixelFormatR5G6B5(PIXELFORMAT *format);
void SetupPixelFormatX1R5G5B5(PIXELFORMAT *format);
void SetupPixelFormatPalette(PIXELFORMAT *format);
void SetupPixelFormatGray8(PIXELFORMAT *format);
void SetupPixelFormatPal8(PIXELFORMAT *format, int alphaFlag);
void UpdatePixelFormatUnusedMask(PIXELFORMAT *format);

// Creation: fills out with the builder's format, allocates pitch x height uncleared bytes; 0 or -1.
int CreateARGB8BaseImage(int width, int height, BASEIMAGE *out);
int CreateXRGB8BaseImage(int width, int height, BASEIMAGE *out);
int CreatePal8BaseImage(int width, int height, BASEIMAGE *out, int alphaFlag);
int CreateFloatRGBABaseImage(int width, int height, BASEIMAGE *out);
int CreateBaseImageOfFormat(int width, int height, const PIXELFORMAT *format, BASEIMAGE *out);
int FreeBaseImage(BASEIMAGE *image);

// Bytes of pixel data of all levels and faces; -1 for an unknown block format.
int64_t GetBaseImagePixelDataSize(const BASEIMAGE *image);
// Highest index of an uncompressed one-byte-per-pixel image, -1 for other images.
int GetBaseImageMaxPaletteIndex(const BASEIMAGE *image);

// Copies the source rectangle {left, top, right, bottom} to (destX, destY), converting every pixel from
// the source format to the destination format; the caller has clipped the rectangle to both images.
// alpha (null when absent): an image whose red channel gives the destination alpha. Options: mirror,
// transparent-to-alpha with its colour (0xRRGGBB, or a pixel value for the colour key), dither mode,
// alpha-only, red-as-alpha, colour key, palette remap. 0, -1 for an empty rectangle or an unsupported
// pair, or the highest value copied by a plain 8-bit to 8-bit copy.
int ColorFormatConvertBlt(void *dest, int destPitch, const PIXELFORMAT *destFormat, const void *source, int sourcePitch,
                          const PIXELFORMAT *sourceFormat, const void *alpha, int alphaPitch,
                          const PIXELFORMAT *alphaFormat, int destX, int destY, const int32_t *sourceRect, int mirror,
                          int transToAlpha, uint32_t transColor, int ditherMode, int alphaOnly, int redIsAlpha,
                          int colorKey, int paletteRemap);

// Half floats: a plain exponent rebias (no denormals, infinities or NaNs); the mantissa is truncated.
float HalfToFloat(uint16_t h);
int FloatToHalf(float f);

int TreatZeroAlphaBmpAsOpaque(int flag);

// ---- Pixel operations (QnBaseImageOps) -----------------------------------------------------------

int CopyBaseImageRect(int srcX, int srcY, int width, int height, int destX, int destY, BASEIMAGE *source,
                      BASEIMAGE *dest);
int StretchBltBaseImage(int srcX1, int srcY1, int srcX2, int srcY2, BASEIMAGE *source, int destX1, int destY1,
                        int destX2, int destY2, BASEIMAGE *dest, int filter);
int ReadBaseImagePixel(BASEIMAGE *image, int x, int y, int *red, int *green, int *blue, int *alpha);
int WriteBaseImagePixel(BASEIMAGE *image, int x, int y, int red, int green, int blue, int alpha);
int ZeroBaseImageRect(BASEIMAGE *image, int x, int y, int width, int height);
int FillBaseImageRect(BASEIMAGE *image, int x, int y, int width, int height, int red, int green, int blue, int alpha);
int FillWholeBaseImage(BASEIMAGE *image, int red, int green, int blue, int alpha);
int DrawBaseImageCircle(BASEIMAGE *image, int centerX, int centerY, int radius, int red, int green, int blue,
                        int alpha, int fill);
int FlipBaseImageXY(BASEIMAGE *image);
int MirrorBaseImage(BASEIMAGE *image);
// A view owns nothing: never FreeBaseImage it.
int CreateBaseImageView(const BASEIMAGE *source, int x1, int y1, int x2, int y2, BASEIMAGE *view);
// -1 block format; 0 no alpha channel; 1 all opaque; 2 only opaque and fully transparent; 3 partial alpha.
int ClassifyBaseImageAlpha(const BASEIMAGE *image);
int DownscaleHalfBlt(const PIXELFORMAT *format, void *dest, int destPitch, const void *source, int sourcePitch,
                     int destX, int destY, int srcX, int srcY, int srcWidth, int srcHeight);

// ---- Compressed, float and premultiplied conversions (QnBaseImageDecompress) ---------------------

// DXT1 to DXT5 into A8R8G8B8 in place (level 0 of each face); release: free the old data.
int DecompressBaseImage(BASEIMAGE *image, int release);
int PremultiplyBaseImageAlpha(BASEIMAGE *image);
// True when the format is exactly A8R8G8B8.
bool BaseImage_IsARGB8(const PIXELFORMAT *format);

// ---- YUV frames (QnBaseImageYUV) -------------------------------------------------------------------

// The six layouts of video decoders' frames; the numbers are the movie renderer's format codes.
enum BASEIMAGE_YUV_LAYOUT : int {
  BASEIMAGE_YUV_YV12 = 2,
  BASEIMAGE_YUV_NV12 = 3,
  BASEIMAGE_YUV_YUY2 = 4,
  BASEIMAGE_YUV_UYVY = 5,
  BASEIMAGE_YUV_YVYU = 6,
  BASEIMAGE_YUV_NV11 = 7,
};

// BT.601 colour of a frame into a 32-bit image of at least width x height (blue, green, red, 255);
// the format fields of dest are not touched. Partial blocks at the right and bottom stay unwritten.
int BaseImage_NV11ToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest);
int BaseImage_NV12ToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest);
int BaseImage_YV12ToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest);
int BaseImage_YUY2ToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest);
int BaseImage_UYVYToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest);
int BaseImage_YVYUToXRGB32(const void *frame, int width, int height, BASEIMAGE *dest);
// A luma plane (rows of width bytes) and an interleaved U,V plane (rows of BaseImage_YUVPlaneSizes'
// pitch: width bytes, NV11 width / 2).
int BaseImage_NV11ToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest);
int BaseImage_NV12ToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest);
int BaseImage_YV12ToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest);
int BaseImage_YUY2ToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest);
int BaseImage_UYVYToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest);
int BaseImage_YVYUToPlanes(const void *frame, int width, int height, void *yDest, void *uvDest);
// The same by layout number; -1 for another number.
int BaseImage_YUVLayoutToXRGB32(int layout, const void *frame, int width, int height, BASEIMAGE *dest);
int BaseImage_YUVLayoutToPlanes(int layout, const void *frame, int width, int height, void *yDest, void *uvDest);
// Bytes a frame of the layout takes (what a caller checks a delivered buffer against); -1 for an
// unknown layout.
int64_t BaseImage_YUVFrameBytes(int layout, int width, int height);
// The U,V plane that the plane functions write: pairs per row, rows, bytes per row; -1 for an unknown
// layout.
int BaseImage_YUVPlaneSizes(int layout, int width, int height, int *uvWidth, int *uvHeight, int *uvPitch);
int BaseImage_YUVPlaneUVPitch(int blockWidth, int width);
// The studio-range BT.601 tables (14 fraction bits) of the plane conversion; built at start-up.
int BaseImage_InitializeYUVTables(void);
// A luma plane and an interleaved U,V plane of uvWidth x uvHeight pairs into a 32-bit image: through
// the tables when the pairs are exactly half the luma both ways, else the float formula per pixel with
// the pair that covers it. Writes min(yWidth, dest width) x min(yHeight, dest height) pixels.
int BaseImage_PlanesToXRGB32(const uint8_t *yPlane, int yPitch, int yWidth, int yHeight, const uint8_t *uvPlane,
                             int uvPitch, int uvWidth, int uvHeight, BASEIMAGE *dest);

// ---- Soft-image handles (QnBaseImageSoftImage) ---------------------------------------------------

static constexpr int SOFTIMAGE_HANDLE_TYPE = 2;
static constexpr int SOFTIMAGE_HANDLE_MAX = 8192;
int SoftImage_Initialize();
int SoftImage_DeleteAll();
int SoftImage_Terminate();

// Module start-up and shut-down, called by the library's start-up and shut-down.
int BaseImage_Initialize();
int BaseImage_Terminate();

// Module-wide settings and tables, read by the loaders, the conversions and the image filters.
typedef int (*BASEIMAGE_CALLER_LOADER)(DATA_STREAM *stream, BASEIMAGE *image);
struct BASEIMAGE_MODULE_STATE {
  int32_t initialized;
  int32_t zeroAlphaBmpAsOpaque;
  int32_t ditherMode;
  int32_t dibBitFieldSetting;
  int32_t dibSecondSetting;  // read only by CreateDIBGraph; nothing sets it
  // Image-load settings copied into every IMAGE_LOAD_PARAM. The graphics front end writes the last two
  // (its creation-settings reset and its transparent colour).
  BASEIMAGE_CALLER_LOADER callerLoaders[10];
  int32_t callerLoaderCount;
  int32_t premultiplyAlpha;
  int32_t alwaysDecompress;
  int32_t useTransColor;
  uint32_t transColor;  // 0x00RRGGBB
  uint8_t AlphaMultiplyTable[256][256];  // [c][a] = c x a / 255
  uint8_t AlphaDivideTable[256][256];    // [c][a] = 0 at a = 0, else min(255 x c / a, 255)
};
extern BASEIMAGE_MODULE_STATE g_BaseImageState;
