// What the filter passes of both hardware back ends (Windows/QnGraphFilterD3D11.cpp,
// Windows/QnGraphFilterD3D9.cpp) share: the settings of the call being run, and the pixel-shader forms
// of the kinds whose constants they write alike, one definition of each kind's registers and shader
// slot instantiated over the back end's pass. A back end's PASS gives
//   DRAW                                   its per-pass draw settings;
//   static DRAW Plain(int linear = 0)      one quad, point (or linear) sampling, no second texture;
//   static int Run(info, slot, registers, count, const DRAW &)  the slot's shader over one quad;
//   static int SourcePlace(int graph, FILTER_SOURCE_PLACE *)   where a source's pixels lie in its
//                                                              texture (-1 without a device or texture).
// The kinds whose registers differ between the back ends stay in the back ends.
#pragma once

#include <cstdint>
#include <cstring>

#include "QnGraphFilter.h"

// ---- Constants ----------------------------------------------------------------------------------

// The shaders' luma weights. They take them in 4096ths rounded (1225, 2404, 467), which sum to 4096
// so that white stays 255; the CPU path's integer weights (1224, 2404, 466) do not.
static constexpr float FILTER_LUMA[4] = {0.299f, 0.587f, 0.114f, 0.0f};

// ---- Records ------------------------------------------------------------------------------------

// Where a pass's source lies in its texture.
struct FILTER_SOURCE_PLACE {
  int32_t OffsetX, OffsetY;  // of the Graph's pixels in its texture
  int32_t TextureWidth, TextureHeight;
};

// The settings of the call being run, from its pass set-up.
struct FILTER_PASS_CALL {
  int32_t KeepDestination;          // a pass may leave pixels unwritten: a work Graph starts as the destination
  int32_t ScaleWidth, ScaleHeight;  // the scale kinds' output size
};

// ---- Internal functions -------------------------------------------------------------------------

inline FILTER_PASS_CALL Filter_PassCall(const FILTER_CALL_INFO *info, const FILTER_PARAMS *params) {
  FILTER_PASS_CALL call{};
  const int kind = info->kind;
  call.KeepDestination =
      !info->isBlend && (kind == FILTER_KIND_BRIGHT_CLIP || kind == FILTER_KIND_BRIGHT_CLIP_PMA) && params->clipFillEnable == 0;
  if (!info->isBlend && (kind == FILTER_KIND_BICUBIC_SCALE || kind == FILTER_KIND_LANCZOS3_SCALE)) {
    call.ScaleWidth = params->scaleDestWidth;
    call.ScaleHeight = params->scaleDestHeight;
  }
  return call;
}

// The size of what a pass writes: the source rectangle, divided, or the scale kinds' output.
inline void Filter_PassOutputSize(const FILTER_PASS_CALL &call, const FILTER_CALL_INFO *info, int *width, int *height) {
  if (call.ScaleWidth > 0) {
    *width = call.ScaleWidth;
    *height = call.ScaleHeight;
    return;
  }
  *width = (info->srcX2 - info->srcX1) / info->downScaleFactor;
  *height = (info->srcY2 - info->srcY1) / info->downScaleFactor;
}

inline void Filter_ColorRegister(float out[4], const COLOR_RGBAF *colour) {
  out[0] = colour != nullptr ? colour->r : 0.0f;
  out[1] = colour != nullptr ? colour->g : 0.0f;
  out[2] = colour != nullptr ? colour->b : 0.0f;
  out[3] = colour != nullptr ? colour->a : 0.0f;
}

// The down-scaling's taps around the output pixel's centre, each between a pair of texels, in
// texture coordinates: (x, y) written `stride` floats apart from `out` (zeros left as they are).
// The centre alone for 2, the four of -1 and 1 for 4, rows -3..3 and within each -3..3 by twos for 8.
// Returns the number of taps.
inline int Filter_DownScaleTaps(int factor, int textureWidth, int textureHeight, float *out, int stride) {
  if (factor == 2) return 1;
  const int span = factor == 4 ? 1 : 3;
  int count = 0;
  for (int y = -span; y <= span; y += 2) {
    for (int x = -span; x <= span; x += 2, ++count) {
      out[count * stride] = float(x) / float(textureWidth);
      out[count * stride + 1] = float(y) / float(textureHeight);
    }
  }
  return count;
}

// The texel-centre bounds of the source rectangle in texture coordinates, which the blur and scale
// shaders clamp their taps to (the CPU repeats the rectangle's edge pixels).
inline void Filter_ClampRect(const FILTER_CALL_INFO *info, const FILTER_SOURCE_PLACE &source, float out[4]) {
  out[0] = (float(info->srcX1 + source.OffsetX) + 0.5f) / float(source.TextureWidth);
  out[1] = (float(info->srcY1 + source.OffsetY) + 0.5f) / float(source.TextureHeight);
  out[2] = (float(info->srcX2 + source.OffsetX) - 0.5f) / float(source.TextureWidth);
  out[3] = (float(info->srcY2 + source.OffsetY) - 0.5f) / float(source.TextureHeight);
}

// The Gauss kind's shader slot and registers: c0-c3 the weights, c4-c11 the tap offsets along the
// pass's axis, c12 the rectangle's texel centres.
inline int Filter_GaussSlot(int kernel) { return FILTER_SLOT_GAUSS + (kernel == 16 ? 1 : kernel == 32 ? 2 : 0); }

inline void Filter_GaussRegisters(const FILTER_CALL_INFO *info, const FILTER_SOURCE_PLACE &source, const float *weights,
                                  float registers[13][4]) {
  std::memset(registers, 0, sizeof(float) * 13 * 4);
  std::memcpy(registers[0], weights, sizeof(float) * FILTER_GAUSS_WEIGHTS);
  const bool vertical = info->passIndex == 1;
  for (int i = 1; i < 16; ++i) {
    const float k = 2.0f * float(i) - 0.5f;
    float *offset = &registers[4][0] + 2 * i;
    offset[0] = vertical ? 0.0f : k / float(source.TextureWidth);
    offset[1] = vertical ? k / float(source.TextureHeight) : 0.0f;
  }
  Filter_ClampRect(info, source, registers[12]);
}

// The Hsb kind's registers: c0 = (hue, saturation, brightness), saturation raised five times above 0.
inline void Filter_HsbRegisters(float hue, float saturation, float bright, float registers[3][4]) {
  const float values[3][4] = {{hue, saturation > 0.0f ? saturation * 5.0f : saturation, bright, 0.0f},
                              {0.5f, 0.5f, 0.5f, 0.5f},
                              {1.0f, 1.0f, 1.0f, 1.0f}};
  std::memcpy(registers, values, sizeof(values));
}

// The shader slot of a movie's planes in a FILTER_YUV_PLANES range, with or without the alpha half.
inline int Filter_YuvPlanesSlot(int range, bool rra) {
  return FILTER_SLOT_YUV_PLANES + (range == FILTER_YUV_PLANES_FULL ? 2 : 0) + (rra ? 1 : 0);
}

// The YUV kinds' register c0: the UV Graph's coordinates from the Y Graph's, and the offsets of the
// alpha half. Every component is written: a kind without a UV Graph must not read the previous
// filter's values. -1 when a Graph's size cannot be had.
inline int Filter_YuvRegister(const FILTER_CALL_INFO *info, int uvGraph, bool rra, float out[4]) {
  int sw = 0, sh = 0, stw = 0, sth = 0;
  if (GetGraphDimensions(info->srcGraph, &sw, &sh) != 0 || GetGraphTextureDimensions(info->srcGraph, &stw, &sth) != 0) {
    return -1;
  }
  const float g = float(sw) / float(stw), h = float(sh) / float(sth);
  out[0] = 0.0f;
  out[1] = 0.0f;
  out[2] = rra ? g * 0.5f : 0.0f;
  out[3] = 0.0f;
  if (uvGraph >= 0) {
    int uw = 0, uh = 0, utw = 0, uth = 0;
    if (GetGraphDimensions(uvGraph, &uw, &uh) != 0 || GetGraphTextureDimensions(uvGraph, &utw, &uth) != 0) return -1;
    const float u = float(uw) / float(utw), v = float(uh) / float(uth);
    out[0] = u / g;
    out[1] = v / h;
    out[2] = g * 0.5f;
    out[3] = u * 0.5f;
    // A movie frame's alpha lies the picture's width to the right of it, which need not be half the
    // plane (a decoder's planes may be wider than its picture).
    if (info->yuvPlanes != 0 && rra) {
      out[2] = float(info->srcX2 - info->srcX1) / float(stw);
      out[3] = out[2] * out[0];
    }
  }
  return 0;
}

// The channel mix with its images swapped swaps their rectangles too: the blend image is read where
// its rectangle lies. saved is the call as it came.
inline void Filter_SwapRGBAMixRects(FILTER_CALL_INFO *info, const FILTER_CALL_INFO &saved) {
  const int w = info->srcX2 - info->srcX1, h = info->srcY2 - info->srcY1;
  info->srcX1 = info->blendPosEnable ? info->blendX : 0;
  info->srcY1 = info->blendPosEnable ? info->blendY : 0;
  info->srcX2 = info->srcX1 + w;
  info->srcY2 = info->srcY1 + h;
  info->blendX = saved.srcX1;
  info->blendY = saved.srcY1;
  info->blendPosEnable = 1;
  info->blendRectEnable = 0;
}

// ---- The kinds ----------------------------------------------------------------------------------

template <class PASS>
struct FILTER_SHADER_KINDS {
  static int Mono(FILTER_CALL_INFO *info, float cb, float cr) {
    const float registers[2][4] = {{FILTER_LUMA[0], FILTER_LUMA[1], FILTER_LUMA[2], 0.0f},
                                   {1.402f * cr, -0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0.0f}};
    return PASS::Run(info, FILTER_SLOT_MONO, registers, 2, PASS::Plain());
  }

  // The taps are clamped into the source rectangle (c12): past its edges a texture may hold pixels
  // of another picture or of an earlier filter (a source copied into a power-of-two work Graph).
  static int Gauss(FILTER_CALL_INFO *info, int kernel, float, const float *weights) {
    FILTER_SOURCE_PLACE source;
    if (PASS::SourcePlace(info->srcGraph, &source) < 0) return -1;
    float registers[13][4];
    Filter_GaussRegisters(info, source, weights, registers);
    return PASS::Run(info, Filter_GaussSlot(kernel), registers, 13, PASS::Plain(1));
  }

  static int BrightClip(FILTER_CALL_INFO *info, int comparison, float threshold, int fill, const COLOR_RGBAF *fillColor,
                        int pma) {
    if (comparison != 2 && comparison != 5) return -1;
    float registers[3][4] = {{threshold, threshold, threshold, threshold},
                             {FILTER_LUMA[0], FILTER_LUMA[1], FILTER_LUMA[2], 0.0f}};
    Filter_ColorRegister(registers[2], fill ? fillColor : nullptr);
    const int slot = FILTER_SLOT_BRIGHT_CLIP + ((comparison == 5 ? 1 : 0) * 2 + (fill == 1 ? 1 : 0)) * 2 + (pma ? 1 : 0);
    return PASS::Run(info, slot, registers, 3, PASS::Plain());
  }

  static int BrightnessScale(FILTER_CALL_INFO *info, int minimum, int maximum, int pma) {
    const float registers[1][4] = {{float(minimum) / 255.0f, 255.0f / float(maximum - minimum), 0.0f, 0.0f}};
    return PASS::Run(info, FILTER_SLOT_BRIGHTNESS_SCALE + (pma ? 1 : 0), registers, 1, PASS::Plain());
  }

  static int Hsb(FILTER_CALL_INFO *info, int type, float hue, float saturation, float bright, int pma) {
    float registers[3][4];
    Filter_HsbRegisters(hue, saturation, bright, registers);
    return PASS::Run(info, FILTER_SLOT_HSB + (type == 1 ? 1 : 0) * 2 + (pma ? 1 : 0), registers, 3, PASS::Plain());
  }

  static int Invert(FILTER_CALL_INFO *info, int pma) {
    return PASS::Run(info, FILTER_SLOT_INVERT + (pma ? 1 : 0), nullptr, 0, PASS::Plain());
  }

  static int TwoColor(FILTER_CALL_INFO *info, float threshold, const COLOR_RGBAF *under, const COLOR_RGBAF *over,
                      int pma) {
    if (under == nullptr || over == nullptr) return -1;
    float registers[3][4] = {{FILTER_LUMA[0], FILTER_LUMA[1], FILTER_LUMA[2], threshold / 255.0f}};
    Filter_ColorRegister(registers[1], under);
    Filter_ColorRegister(registers[2], over);
    return PASS::Run(info, FILTER_SLOT_TWO_COLOR + (pma ? 1 : 0), registers, 3, PASS::Plain());
  }

  static int Replacement(FILTER_CALL_INFO *info, uint32_t target, uint32_t color, int pma) {
    float registers[2][4];
    const uint32_t values[2] = {target, color};
    for (int r = 0; r < 2; ++r) {
      static const int Bytes[4] = {2, 1, 0, 3};
      for (int i = 0; i < 4; ++i) registers[r][i] = float((values[r] >> (8 * Bytes[i])) & 0xFF) / 255.0f;
    }
    return PASS::Run(info, FILTER_SLOT_REPLACEMENT + (pma ? 1 : 0), registers, 2, PASS::Plain());
  }

  static int PremultipliedAlpha(FILTER_CALL_INFO *info) {
    return PASS::Run(info, FILTER_SLOT_PREMULTIPLIED_ALPHA, nullptr, 0, PASS::Plain());
  }

  static int InterpolatedAlpha(FILTER_CALL_INFO *info) {
    return PASS::Run(info, FILTER_SLOT_INTERPOLATED_ALPHA, nullptr, 0, PASS::Plain());
  }
};
