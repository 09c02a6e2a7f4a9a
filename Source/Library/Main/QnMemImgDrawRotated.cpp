// Software renderer: the rotated blit (a MEMIMG turned and scaled about a centre, by inverse mapping of
// every pixel of its clipped bounding box in 14.18 fixed point) and the four-corner transformed blit,
// which draws a quadrilateral as two textured triangles and serves the rotated blit's mirrored draws.
// Calls: QnMemImgRule (pixel rules and dispatch), MemImg_DrawTexturedTriangle, QnLog.
// State: the two row tables, rebuilt by every call (the blit is not reentrant).

#include <cmath>

#include "QnBase.h"
#include "QnLog.h"
#include "QnMemImg.h"
#include "QnMemImgRule.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float MEMIMG_FIXED_ONE_F = 262144.0f;
static constexpr int MEMIMG_FIXED_SHIFT = 18;
static constexpr int64_t MEMIMG_FIXED_ONE = 262144;

// ---- Records ------------------------------------------------------------------------------------

struct MemImgRotatedHead {
  uint8_t *destRow;  // first pixel of the clipped box
  intptr_t destPitch;
  uint32_t srcU, srcV;  // 14.18 source position of the box's first pixel; steps wrap as unsigned
  uint32_t stepUX, stepVX, rowAdjU, rowAdjV;
  uint32_t limitU, limitV;
  int32_t boxWidth, boxHeight;
};

// ---- Module state -------------------------------------------------------------------------------

// Row pointers of the source and the blend graph; sources are refused from MEMIMG_MAX_FIXED_SOURCE
// rows on, so the tables hold every row a draw can read.
static const uint8_t *MemImgSrcRowTable[MEMIMG_MAX_FIXED_SOURCE];
static const uint8_t *MemImgBgRowTable[MEMIMG_MAX_FIXED_SOURCE];

// ---- Internal functions -------------------------------------------------------------------------

// Truncation toward zero of a float that must fit an int; false for a non-finite or too large value.
static bool MemImg_TruncFloat(float v, int32_t *out) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return false;
  *out = int32_t(v);
  return true;
}

// Every pixel of the box is visited; the unsigned bounds test alone decides which belong to the image.
template <class R, bool K>
static void MemImg_DrawRotatedLoop(const MemImgRotatedHead &h, const MemImgRuleContext &c) {
  uint32_t u = h.srcU, v = h.srcV;
  for (int32_t y = 0; y < h.boxHeight; ++y) {
    uint8_t *d = h.destRow + y * h.destPitch;
    for (int32_t x = 0; x < h.boxWidth; ++x, d += R::kDestBytes) {
      if (u < h.limitU && v < h.limitV) {
        const uint32_t sx = u >> MEMIMG_FIXED_SHIFT, sy = v >> MEMIMG_FIXED_SHIFT;
        const uint8_t *s = MemImgSrcRowTable[sy] + sx * R::kSrcBytes;
        uint32_t a;
        const int cls = MemImg_Classify<R, K>(c, s, &a);
        if (cls != MEMIMG_CLASS_SKIP) {
          MemImg_ApplyClass<R>(cls, c, d, s, R::kB ? c.graphTable[MemImgBgRowTable[sy][sx]] : 0u, a);
        }
      }
      u += h.stepUX;
      v += h.stepVX;
    }
    u += h.rowAdjU;
    v += h.rowAdjV;
  }
}

// The inverse mapping of destination pixel (dx, dy) from the centre, on one axis: the integer sum
// converted to float, divided by the scale, truncated, plus the source centre in 14.18.
static bool MemImg_RotatedSource(int64_t along, int64_t across, int32_t invCos, int32_t invSin, int sign, float scale,
                                 int32_t halfSize, int64_t *out) {
  const int64_t sum = along * invCos + sign * across * invSin;
  int32_t t;
  if (!MemImg_TruncFloat(float(sum) / scale, &t)) return false;
  *out = int64_t(t) + (int64_t(halfSize) << MEMIMG_FIXED_SHIFT);
  return true;
}

// ---- Public functions ---------------------------------------------------------------------------

void MemImg_DrawQuad(MEMIMG *dest, const MEMIMG *source, const int32_t corners[8], int transFlag,
                     const MEMIMG *blendGraph) {
  if (!MemImg_CheckBlitImages(dest, source, u"MemImg_DrawQuad") || source == nullptr || corners == nullptr) return;
  int64_t minX = corners[0], maxX = corners[0], minY = corners[1], maxY = corners[1];
  for (int i = 1; i < 4; ++i) {
    minX = corners[2 * i] < minX ? corners[2 * i] : minX;
    maxX = corners[2 * i] > maxX ? corners[2 * i] : maxX;
    minY = corners[2 * i + 1] < minY ? corners[2 * i + 1] : minY;
    maxY = corners[2 * i + 1] > maxY ? corners[2 * i + 1] : maxY;
  }
  // The widened box only rejects quads that miss the draw area; the triangles get the corners as given.
  const RECT_I32 area = MemImg_ClipArea(dest);
  if (MemImg_Clamp(maxX + 4, area.left, area.right) == MemImg_Clamp(minX - 2, area.left, area.right) ||
      MemImg_Clamp(maxY + 4, area.top, area.bottom) == MemImg_Clamp(minY - 2, area.top, area.bottom)) {
    return;
  }
  const int32_t w = source->Width, h = source->Height;
  const MEMIMG_TRIANGLE_VERTEX v[4] = {{corners[0], corners[1], 0, 0},
                                       {corners[2], corners[3], w, 0},
                                       {corners[4], corners[5], 0, h},
                                       {corners[6], corners[7], w, h}};
  const MEMIMG_TRIANGLE_VERTEX first[3] = {v[0], v[1], v[2]};
  const MEMIMG_TRIANGLE_VERTEX second[3] = {v[1], v[2], v[3]};
  MemImg_DrawTexturedTriangle(dest, source, first, transFlag, blendGraph, 0);
  MemImg_DrawTexturedTriangle(dest, source, second, transFlag, blendGraph, 0);
}

void MemImg_DrawRotated(MEMIMG *dest, const MEMIMG *source, int centerX, int centerY, float angle, float scaleX,
                        float scaleY, int transFlag, int mirrorX, int mirrorY, const MEMIMG *blendGraph) {
  if (!MemImg_CheckBlitImages(dest, source, u"MemImg_DrawRotated") || source == nullptr) return;
  const MEMIMG_BODY *sb = source->Body;
  const MEMIMG_BODY *db = dest->Body;
  const int32_t trans = sb->UseTransColor == 0 ? 0 : transFlag;
  if (sb->ColorType != db->ColorType || db->UsePalette == 1 || db->UseAlpha == 1) return;
  // A zero or non-finite scale or angle would divide by zero or convert non-numbers.
  if (!std::isfinite(angle) || !std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX == 0.0f || scaleY == 0.0f) {
    return;
  }
  if (source->Width >= MEMIMG_MAX_FIXED_SOURCE || source->Height >= MEMIMG_MAX_FIXED_SOURCE) {
    Log_PrintfUtf16(u"MemImg_DrawRotated: 描画元が大きすぎます (%d x %d)", source->Width, source->Height);
    return;
  }

  float sine, cosine;
  Base_SinCos(-angle, &sine, &cosine);
  const int32_t invSin = int32_t(sine * MEMIMG_FIXED_ONE_F);
  const int32_t invCos = int32_t(cosine * MEMIMG_FIXED_ONE_F);
  Base_SinCos(angle, &sine, &cosine);
  const float fwdSin = float(int32_t(sine * MEMIMG_FIXED_ONE_F));
  const float fwdCos = float(int32_t(cosine * MEMIMG_FIXED_ONE_F));
  const float halfW = float(source->Width) * scaleX * 0.5f;
  const float halfH = float(source->Height) * scaleY * 0.5f;

  // Corners in the order top-left, bottom-left, bottom-right, top-right of the source. Positions
  // outside the 14.18 range cannot be drawn and end the call.
  int32_t e[8];
  if (!MemImg_TruncFloat(fwdCos * halfW - fwdSin * halfH, &e[0]) ||
      !MemImg_TruncFloat(fwdCos * halfH + fwdSin * halfW, &e[1]) ||
      !MemImg_TruncFloat(fwdSin * halfH + fwdCos * halfW, &e[2]) ||
      !MemImg_TruncFloat(fwdCos * halfH - fwdSin * halfW, &e[3]) ||
      !MemImg_TruncFloat(fwdCos * halfW + fwdSin * halfH, &e[4]) ||
      !MemImg_TruncFloat(fwdSin * halfW - fwdCos * halfH, &e[5])) {
    return;
  }
  const int64_t x0 = int64_t(centerX) * MEMIMG_FIXED_ONE, y0 = int64_t(centerY) * MEMIMG_FIXED_ONE;
  const int64_t cornerX[4] = {x0 - e[0], x0 - e[2], x0 + e[0], x0 + e[4]};
  const int64_t cornerY[4] = {y0 - e[1], y0 + e[3], y0 + e[1], y0 + e[5]};
  for (int i = 0; i < 4; ++i) {
    if (cornerX[i] < INT32_MIN || cornerX[i] > INT32_MAX || cornerY[i] < INT32_MIN || cornerY[i] > INT32_MAX) return;
  }

  if (mirrorX != 0 || mirrorY != 0) {
    static constexpr int kOrder[3][4] = {{2, 1, 3, 0}, {3, 0, 2, 1}, {1, 2, 0, 3}};
    const int *order = kOrder[mirrorX != 0 && mirrorY != 0 ? 0 : mirrorX != 0 ? 1 : 2];
    int32_t points[8];
    for (int i = 0; i < 4; ++i) {
      points[2 * i] = int32_t(cornerX[order[i]] / MEMIMG_FIXED_ONE);
      points[2 * i + 1] = int32_t(cornerY[order[i]] / MEMIMG_FIXED_ONE);
    }
    MemImg_DrawQuad(dest, source, points, trans, blendGraph);
    return;
  }

  int64_t minX = cornerX[0], maxX = cornerX[0], minY = cornerY[0], maxY = cornerY[0];
  for (int i = 1; i < 4; ++i) {
    minX = cornerX[i] < minX ? cornerX[i] : minX;
    maxX = cornerX[i] > maxX ? cornerX[i] : maxX;
    minY = cornerY[i] < minY ? cornerY[i] : minY;
    maxY = cornerY[i] > maxY ? cornerY[i] : maxY;
  }
  const RECT_I32 area = MemImg_ClipArea(dest);
  const int32_t left = MemImg_Clamp(minX / MEMIMG_FIXED_ONE - 2, area.left, area.right);
  const int32_t top = MemImg_Clamp(minY / MEMIMG_FIXED_ONE - 2, area.top, area.bottom);
  const int32_t right = MemImg_Clamp(maxX / MEMIMG_FIXED_ONE + 4, area.left, area.right);
  const int32_t bottom = MemImg_Clamp(maxY / MEMIMG_FIXED_ONE + 4, area.top, area.bottom);
  if (left == right || top == bottom || minY == maxY) return;

  MemImgRotatedHead h{};
  h.boxWidth = right - left;
  h.boxHeight = bottom - top;
  const int64_t dx = int64_t(left) - centerX, dy = int64_t(top) - centerY, dyB = int64_t(bottom) - centerY;
  const int32_t halfSrcW = source->Width >> 1, halfSrcH = source->Height >> 1;
  int64_t srcU, srcV, endU, endV;
  int32_t stepUX, stepVX;
  if (!MemImg_RotatedSource(dx, dy, invCos, invSin, -1, scaleX, halfSrcW, &srcU) ||
      !MemImg_RotatedSource(dy, dx, invCos, invSin, 1, scaleY, halfSrcH, &srcV) ||
      !MemImg_RotatedSource(dx, dyB, invCos, invSin, -1, scaleX, halfSrcW, &endU) ||
      !MemImg_RotatedSource(dyB, dx, invCos, invSin, 1, scaleY, halfSrcH, &endV) ||
      !MemImg_TruncFloat(fwdCos / scaleX, &stepUX) || !MemImg_TruncFloat(float(invSin) / scaleY, &stepVX)) {
    return;
  }
  const int64_t rowStepU = (endU - srcU) / h.boxHeight, rowStepV = (endV - srcV) / h.boxHeight;
  h.srcU = uint32_t(srcU);
  h.srcV = uint32_t(srcV);
  h.stepUX = uint32_t(stepUX);
  h.stepVX = uint32_t(stepVX);
  h.rowAdjU = uint32_t(rowStepU - int64_t(h.boxWidth) * stepUX);
  h.rowAdjV = uint32_t(rowStepV - int64_t(h.boxWidth) * stepVX);
  h.limitU = uint32_t(source->Width) << MEMIMG_FIXED_SHIFT;
  h.limitV = uint32_t(source->Height) << MEMIMG_FIXED_SHIFT;
  h.destRow = dest->Image + int64_t(top) * db->Pitch + int64_t(left) * MemImg_BytesPerPixel(db);
  h.destPitch = db->Pitch;

  int kind, mode;
  if (!MemImg_SelectTextured(source, blendGraph, u"MemImg_DrawRotated", &kind, &mode)) return;

  for (int32_t i = 0; i < source->Height; ++i) MemImgSrcRowTable[i] = source->Image + int64_t(i) * sb->Pitch;
  if (blendGraph != nullptr) {
    for (int32_t i = 0; i < source->Height; ++i) {
      MemImgBgRowTable[i] = blendGraph->Image + int64_t(i) * blendGraph->Body->Pitch;
    }
  }
  const MemImgRuleContext c = MemImg_MakeRuleContext(sb);
  MemImg_DispatchTextured(sb->ColorType, kind, mode, blendGraph != nullptr, MemImg_IsTinted(), trans != 0,
                          [&]<class R, bool K>() { MemImg_DrawRotatedLoop<R, K>(h, c); });
}
