// Software renderer: the scaled blit, which stretches or shrinks a whole MEMIMG onto a destination
// rectangle by nearest-pixel sampling with 16.16 accumulators (a reversed rectangle mirrors it). Draws
// of the source's own size go to the plain blit. The software screen flip stretches through it.
// Calls: QnMemImgRule (pixel rules and dispatch), MemImg_DrawImage, QnLog. State: none.

#include <cstring>

#include "QnLog.h"
#include "QnMemImg.h"
#include "QnMemImgRule.h"
#include "QnMemImgSimd.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int64_t MEMIMG_SCALE_ONE = 65536;
// One destination pixel per 16.16 step: a source this wide would make the column step 0.
static constexpr int32_t MEMIMG_SCALE_MAX_SOURCE = 65536;
// Destination rows up to this wide take their source columns from a table made once per call (on the
// stack: drawing allocates nothing); wider ones step the accumulator per pixel.
static constexpr int32_t MEMIMG_SCALE_TABLE_COLUMNS = 4096;

// ---- Records ------------------------------------------------------------------------------------

// The head's values. The accumulators are 64-bit, so rectangles of any size keep the closed form
// column floor(i x 65536 / StepX) that the 32-bit walk gives inside its limits.
struct MemImgScaledHead {
  const uint8_t *srcRow;  // source pixel read first in the current row
  const uint8_t *bgRow;
  uint8_t *destRow;
  intptr_t srcAdvX, srcAdvY, bgAdvX, bgAdvY, destPitch;
  int64_t stepX, stepY, accX0, accY;
  int32_t countX, countY;
  bool disjoint;  // the source image and the destination rectangle share no byte
};

// ---- Internal functions -------------------------------------------------------------------------

// The 32-bit loops with a four-pixel form: every row reads its source pixels at the byte offsets of a
// column table made by the same accumulator walk, four pixels at a time. A row that takes the same
// source row as the one before and whose rule stores whole source pixels is a copy of the row before.
template <class R, bool K>
static void MemImg_DrawScaledTable(const MemImgScaledHead &h, const MemImgRuleContext &c) {
  intptr_t columns[MEMIMG_SCALE_TABLE_COLUMNS];
  intptr_t offset = 0;
  int64_t accX = h.accX0;
  for (int32_t i = 0;; ++i) {
    columns[i] = offset;
    if (i + 1 == h.countX) break;
    accX -= MEMIMG_SCALE_ONE;
    while (accX <= 0) {
      offset += h.srcAdvX;
      accX += h.stepX;
    }
  }
  constexpr bool kWholeCopy = R::kIsCopy && !K && R::kKind == MEMIMG_KIND_DIRECT;
  const MemImgSimdContext v = MemImg_MakeSimdContext(c);
  const uint8_t *srcRow = h.srcRow;
  const uint8_t *lastRow = nullptr;
  int64_t accY = h.accY;
  for (int32_t y = 0; y < h.countY; ++y) {
    uint8_t *d = h.destRow + y * h.destPitch;
    if (kWholeCopy && srcRow == lastRow) {
      std::memcpy(d, d - h.destPitch, size_t(h.countX) * 4);
    } else {
      int32_t x = MemImg_DrawGathered4<R, K, true, false>(v, d, srcRow, columns, h.countX);
      for (; x < h.countX; ++x) {
        const uint8_t *s = srcRow + columns[x];
        uint32_t a;
        const int cls = MemImg_Classify<R, K, true>(c, s, &a);
        if (cls != MEMIMG_CLASS_SKIP) MemImg_ApplyClass<R>(cls, c, d + 4 * x, s, 0u, a);
      }
      lastRow = srcRow;
    }
    if (y + 1 == h.countY) break;
    accY -= MEMIMG_SCALE_ONE;
    while (accY <= 0) {
      srcRow += h.srcAdvY;
      accY += h.stepY;
    }
  }
}

// Each source pixel is classed once when the walk reaches it; its class holds for every destination
// pixel it covers (ceil(AccX / 65536) of them, as the per-pixel walk of 65536 steps gives).
template <class R, bool K>
static void MemImg_DrawScaledLoop(const MemImgScaledHead &h, const MemImgRuleContext &c) {
  constexpr bool kAlphaRule = R::kKind == MEMIMG_KIND_ALPHA;
  if constexpr (MemImg_HasSimd<R, kAlphaRule>()) {
    if (h.disjoint && h.countX <= MEMIMG_SCALE_TABLE_COLUMNS) {
      MemImg_DrawScaledTable<R, K>(h, c);
      return;
    }
  }
  const uint8_t *srcRow = h.srcRow;
  const uint8_t *bgRow = h.bgRow;
  int64_t accY = h.accY;
  for (int32_t y = 0; y < h.countY; ++y) {
    uint8_t *d = h.destRow + y * h.destPitch;
    const uint8_t *s = srcRow;
    const uint8_t *bg = bgRow;
    int64_t accX = h.accX0;
    int32_t left = h.countX;
    if constexpr (!K) {
      // Without the transparent test every source pixel has the same class: step per destination pixel.
      for (;;) {
        const uint32_t g = R::kB ? c.graphTable[*bg] : 0u;
        if constexpr (R::kKind == MEMIMG_KIND_ALPHA)
          R::Blend(c, d, s, g, R::Alpha(s));
        else
          R::Full(c, d, s, g);
        if (--left == 0) break;
        d += R::kDestBytes;
        accX -= MEMIMG_SCALE_ONE;
        while (accX <= 0) {
          s += h.srcAdvX;
          if constexpr (R::kB) bg += h.bgAdvX;
          accX += h.stepX;
        }
      }
    } else {
      for (;;) {
        uint32_t a;
        const int cls = MemImg_Classify<R, K, true>(c, s, &a);
        int64_t covered = (accX + MEMIMG_SCALE_ONE - 1) >> 16;
        const int32_t m = covered > left ? left : int32_t(covered);
        if (cls != MEMIMG_CLASS_SKIP) {
          const uint32_t g = R::kB ? c.graphTable[*bg] : 0u;
          for (int32_t i = 0; i < m; ++i) MemImg_ApplyClass<R>(cls, c, d + i * R::kDestBytes, s, g, a);
        }
        d += m * R::kDestBytes;
        left -= m;
        if (left == 0) break;
        accX -= int64_t(m) * MEMIMG_SCALE_ONE;
        do {
          s += h.srcAdvX;
          if constexpr (R::kB) bg += h.bgAdvX;
          accX += h.stepX;
        } while (accX <= 0);
      }
    }
    if (y + 1 == h.countY) break;
    accY -= MEMIMG_SCALE_ONE;
    while (accY <= 0) {
      srcRow += h.srcAdvY;
      if constexpr (R::kB) bgRow += h.bgAdvY;
      accY += h.stepY;
    }
  }
}

// ---- Public functions ---------------------------------------------------------------------------

void MemImg_DrawScaled(MEMIMG *dest, const MEMIMG *source, const RECT_I32 *rect, int transFlag,
                       const MEMIMG *blendGraph) {
  if (!MemImg_CheckBlitImages(dest, source, u"MemImg_DrawScaled") || source == nullptr || rect == nullptr) return;
  const MEMIMG_BODY *sb = source->Body;
  const MEMIMG_BODY *db = dest->Body;
  const int32_t trans = sb->UseTransColor == 0 ? 0 : transFlag;

  const int dirX = rect->right < rect->left ? -1 : 1;
  const int dirY = rect->bottom < rect->top ? -1 : 1;
  const int64_t normLeft = dirX < 0 ? rect->right : rect->left;
  const int64_t normRight = dirX < 0 ? rect->left : rect->right;
  const int64_t normTop = dirY < 0 ? rect->bottom : rect->top;
  const int64_t normBottom = dirY < 0 ? rect->top : rect->bottom;
  const int64_t normW = normRight - normLeft, normH = normBottom - normTop;
  if (normW == 0 || normH == 0) return;
  if (normW == source->Width && normH == source->Height && dirX > 0 && dirY > 0) {
    MemImg_DrawImage(dest, source, int(normLeft), int(normTop), trans, blendGraph);
    return;
  }
  // The Parts leave the destination unchecked here; the plain and rotated blits' checks apply.
  if (sb->ColorType != db->ColorType || db->UsePalette == 1 || db->UseAlpha == 1) return;
  if (source->Width == 0 || source->Height == 0) return;
  if (source->Width >= MEMIMG_SCALE_MAX_SOURCE || source->Height >= MEMIMG_SCALE_MAX_SOURCE) {
    Log_PrintfUtf16(u"MemImg_DrawScaled: 描画元が大きすぎます (%d x %d)", source->Width, source->Height);
    return;
  }

  MemImgScaledHead h{};
  h.stepX = (normW << 16) / source->Width;
  h.stepY = (normH << 16) / source->Height;
  const RECT_I32 area = MemImg_ClipArea(dest);
  const int32_t left = MemImg_Clamp(normLeft, area.left, area.right);
  const int32_t top = MemImg_Clamp(normTop, area.top, area.bottom);
  const int32_t right = MemImg_Clamp(normRight, area.left, area.right);
  const int32_t bottom = MemImg_Clamp(normBottom, area.top, area.bottom);
  const int64_t ox = (int64_t(left) - normLeft) << 16, oy = (int64_t(top) - normTop) << 16;
  const int64_t srcX0 = ox / h.stepX, srcY0 = oy / h.stepY;
  h.accX0 = h.stepX - ox % h.stepX;
  h.accY = h.stepY - oy % h.stepY;
  h.countX = right - left;
  h.countY = bottom - top;
  if (h.countX <= 0 || h.countY <= 0) return;

  int kind, mode;
  if (!MemImg_SelectTextured(source, blendGraph, u"MemImg_DrawScaled", &kind, &mode)) return;

  const int bpp = MemImg_BytesPerPixel(sb);
  const int64_t c0 = dirX > 0 ? srcX0 : source->Width - 1 - srcX0;
  const int64_t r0 = dirY > 0 ? srcY0 : source->Height - 1 - srcY0;
  h.srcRow = source->Image + r0 * sb->Pitch + c0 * bpp;
  h.srcAdvX = dirX * bpp;
  h.srcAdvY = dirY * intptr_t(sb->Pitch);
  if (blendGraph != nullptr) {
    h.bgRow = blendGraph->Image + r0 * blendGraph->Body->Pitch + c0;
    h.bgAdvX = dirX;
    h.bgAdvY = dirY * intptr_t(blendGraph->Body->Pitch);
  }
  h.destRow = dest->Image + int64_t(top) * db->Pitch + int64_t(left) * MemImg_BytesPerPixel(db);
  h.destPitch = db->Pitch;
  h.disjoint = MemImg_Disjoint(source->Image, int64_t(source->Height - 1) * sb->Pitch + int64_t(source->Width) * bpp,
                               h.destRow, int64_t(h.countY - 1) * h.destPitch + int64_t(h.countX) * MemImg_BytesPerPixel(db));

  const MemImgRuleContext c = MemImg_MakeRuleContext(sb);
  MemImg_DispatchTextured(sb->ColorType, kind, mode, blendGraph != nullptr, MemImg_IsTinted(), trans != 0,
                          [&]<class R, bool K>() { MemImg_DrawScaledLoop<R, K>(h, c); });
}
