// Colour codes: screen colour codes (hardware A8R8G8B8 or the software screen's format), colour codes
// of any PIXELFORMAT with the nearest-palette search, the two colour records and pixel reads as ARGB.
// Calls: QnMemImg (the software screen formats). State: g_ColorCodeState, set by the graphics front end.

#include "QnColorCode.h"

#include "QnMemImg.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr uint32_t COLORCODE_FAR_DISTANCE = 0xFFFFFF;
static constexpr int COLORCODE_16BIT_SCREEN = 16;

// ---- Module state -------------------------------------------------------------------------------

struct COLORCODE_STATE {
  int32_t hardwareActive;   // a Direct3D device draws the picture
  int32_t screenColorBits;  // 0 until the front end reports the screen mode
};

// Constant-initialised: codes made by static initialisers before start-up see the zero state.
static COLORCODE_STATE g_ColorCodeState = {0, 0};

// ---- Internal functions -------------------------------------------------------------------------

// Shifts left by a count that may be negative (a channel wider than the byte it is placed into).
static uint32_t ColorCode_ShiftSigned(uint32_t value, int count) {
  if (count >= 32 || count <= -32) return 0;
  return count >= 0 ? value << count : value >> -count;
}

// An 8-bit level narrowed (or, for wide single-channel formats, widened) to a channel of the format.
static uint32_t ColorCode_Pack(int level, uint8_t width, uint8_t shift) {
  return ColorCode_ShiftSigned(ColorCode_ShiftSigned(uint32_t(level) & 0xFFu, int(width) - 8), shift);
}

// A channel of a pixel value scaled to 0..255 (0 for an absent channel).
static int ColorCode_Scale(uint32_t value, uint32_t mask, uint8_t shift, uint8_t width) {
  if (width == 0) return 0;
  const uint64_t maximum = (uint64_t(1) << width) - 1;
  return int(uint64_t((value & mask) >> shift) * 255u / maximum);
}

static const PIXELFORMAT *ColorCode_ScreenFormat() {
  return MemImg_GetPixelFormat(g_ColorCodeState.screenColorBits == COLORCODE_16BIT_SCREEN ? 0 : 1, 0, 0);
}

// ---- Screen colour codes ------------------------------------------------------------------------

void ColorCode_SetScreenState(int hardwareActive, int screenColorBits) {
  g_ColorCodeState.hardwareActive = hardwareActive != 0 ? 1 : 0;
  g_ColorCodeState.screenColorBits = screenColorBits;
}

uint32_t MakeColorCode(int red, int green, int blue) {
  if (g_ColorCodeState.hardwareActive != 0) {
    // Green and blue are not masked: larger values run into the channel above, as callers expect.
    return ((uint32_t(red) | 0xFFFFFF00u) << 8 | uint32_t(green)) << 8 | uint32_t(blue);
  }
  const PIXELFORMAT *f = ColorCode_ScreenFormat();
  return ColorCode_Pack(red, f->redWidth, f->redShift) + ColorCode_Pack(green, f->greenWidth, f->greenShift) +
         ColorCode_Pack(blue, f->blueWidth, f->blueShift) + f->unusedMask;
}

int SplitColorCode(uint32_t code, int *red, int *green, int *blue) {
  int r, g, b;
  if (g_ColorCodeState.hardwareActive != 0) {
    r = int((code >> 16) & 0xFF);
    g = int((code >> 8) & 0xFF);
    b = int(code & 0xFF);
  } else {
    const PIXELFORMAT *f = ColorCode_ScreenFormat();
    r = ColorCode_Scale(code, f->redMask, f->redShift, f->redWidth);
    g = ColorCode_Scale(code, f->greenMask, f->greenShift, f->greenWidth);
    b = ColorCode_Scale(code, f->blueMask, f->blueShift, f->blueWidth);
  }
  if (red != nullptr) *red = r;
  if (green != nullptr) *green = g;
  if (blue != nullptr) *blue = b;
  return 0;
}

// ---- Colour codes of a format -------------------------------------------------------------------

uint32_t MakeColorCodeForFormat(const PIXELFORMAT *format, int red, int green, int blue, int alpha) {
  if (format == nullptr) return 0;
  const PIXELFORMAT &f = *format;
  if (f.channelCount != 0 && f.channelBits == 8) {
    // Channels lie in memory red, green, blue, alpha.
    const uint32_t levels[4] = {uint32_t(red) & 0xFF, uint32_t(green) & 0xFF, uint32_t(blue) & 0xFF,
                                uint32_t(alpha) & 0xFF};
    uint32_t value = 0;
    for (int i = 0; i < f.channelCount && i < 4; ++i) value |= levels[i] << (8 * i);
    return value;
  }
  if (f.bytesPerPixel == 1) {
    // Nearest palette entry; the first of equally near entries wins, and an entry 0xFFFFFF or more
    // away is never chosen.
    uint32_t best = COLORCODE_FAR_DISTANCE;
    uint32_t bestIndex = 0;
    for (int i = 0; i < 256; ++i) {
      const int dg = f.palette[i].g - green, db = f.palette[i].b - blue, dr = f.palette[i].r - red;
      const uint64_t distance = uint64_t(int64_t(dg) * dg) + uint64_t(int64_t(db) * db) + uint64_t(int64_t(dr) * dr);
      if (distance < best) {
        best = uint32_t(distance);
        bestIndex = uint32_t(i);
      }
    }
    return bestIndex;
  }
  uint32_t value = ColorCode_Pack(red, f.redWidth, f.redShift) + ColorCode_Pack(green, f.greenWidth, f.greenShift) +
                   ColorCode_Pack(blue, f.blueWidth, f.blueShift) + f.unusedMask;
  if (f.alphaWidth != 0) value += ColorCode_Pack(alpha, f.alphaWidth, f.alphaShift);
  return value;
}

int SplitColorCodeForFormat(const PIXELFORMAT *format, uint32_t value, int *red, int *green, int *blue, int *alpha) {
  if (format == nullptr) return -1;
  const PIXELFORMAT &f = *format;
  if (f.redWidth == 8 && f.greenWidth == 8 && f.blueWidth == 8) {
    if (red != nullptr) *red = int((value & f.redMask) >> f.redShift);
    if (green != nullptr) *green = int((value & f.greenMask) >> f.greenShift);
    if (blue != nullptr) *blue = int((value & f.blueMask) >> f.blueShift);
    if (alpha != nullptr && f.alphaWidth != 0) {
      *alpha = f.alphaWidth == 8 ? int((value & f.alphaMask) >> f.alphaShift)
                                 : ColorCode_Scale(value, f.alphaMask, f.alphaShift, f.alphaWidth);
    }
    return 0;
  }
  if (red != nullptr) *red = ColorCode_Scale(value, f.redMask, f.redShift, f.redWidth);
  if (green != nullptr) *green = ColorCode_Scale(value, f.greenMask, f.greenShift, f.greenWidth);
  if (blue != nullptr) *blue = ColorCode_Scale(value, f.blueMask, f.blueShift, f.blueWidth);
  if (alpha != nullptr) *alpha = ColorCode_Scale(value, f.alphaMask, f.alphaShift, f.alphaWidth);
  return 0;
}

COLOR_RGBAF MakeColorRGBAF(float red, float green, float blue, float alpha) {
  return COLOR_RGBAF{red, green, blue, alpha};
}

COLOR_RGBA8 MakeColorRGBA8(int red, int green, int blue, int alpha) {
  return COLOR_RGBA8{uint8_t(blue), uint8_t(green), uint8_t(red), uint8_t(alpha)};
}

uint32_t GetBaseImagePixelARGB(const BASEIMAGE *image, int x, int y) {
  if (image == nullptr || image->pixels == nullptr) return 0;
  // A pixel outside the image would be read from memory the image does not own.
  if (uint32_t(x) >= uint32_t(image->width) || uint32_t(y) >= uint32_t(image->height)) return 0;
  const PIXELFORMAT &f = image->format;
  const int bytes = f.bytesPerPixel;
  if (bytes < 2 || bytes > 4) return 0;
  const uint8_t *p = static_cast<const uint8_t *>(image->pixels) + int64_t(y) * image->pitch + int64_t(x) * bytes;
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
  uint32_t argb = ColorCode_ShiftSigned((v & f.blueMask) >> f.blueShift, 8 - f.blueWidth) |
                  ColorCode_ShiftSigned((v & f.greenMask) >> f.greenShift, 16 - f.greenWidth) |
                  ColorCode_ShiftSigned((v & f.redMask) >> f.redShift, 24 - f.redWidth);
  if (f.alphaWidth != 0) argb |= ColorCode_ShiftSigned((v & f.alphaMask) >> f.alphaShift, 32 - f.alphaWidth);
  return argb;
}
