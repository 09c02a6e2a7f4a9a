// Software renderer: the textured-triangle rasteriser. Corners go to 14.18 fixed point at pixel
// centres, are ordered, get affine texture gradients and left/right edges; every row's span (both end
// pixels included) is clipped to the draw area and each textured pixel to the source by its texture
// coordinates. One span kernel per call comes from the shared pixel rules (QnMemImgRule: the seven
// blend modes' kernels over palette, direct, alpha and solid-colour sources).
// Calls: QnMemImgRule, QnLog. State: none.

#include <utility>

#include "QnLog.h"
#include "QnMemImg.h"
#include "QnMemImgRule.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int32_t MEMIMG_TRI_ONE = 0x40000;
static constexpr int32_t MEMIMG_TRI_HALF = 0x20000;
// Corners and their differences must fit 14.18: every coordinate in -8192..8191 and any two of one
// triangle less than 8192 apart. Triangles outside are refused instead of wrapping into garbage.
static constexpr int32_t MEMIMG_TRI_MIN_COORD = -8192;
static constexpr int32_t MEMIMG_TRI_MAX_COORD = 8191;
// Texel coordinates go one further: a quad over a source of 8192 texels passes u = 8192 at its right
// corners. They are kept as unsigned 14.18 values (8192 is 2^31, outside every source) and their
// differences are taken as whole texels, so nothing wraps.
static constexpr int32_t MEMIMG_TRI_MAX_TEXEL = MEMIMG_MAX_FIXED_SOURCE;

// ---- Records ------------------------------------------------------------------------------------

// One edge segment: start in 14.18, rows, and x step per row.
struct MemImgTriangleSlot {
  int32_t startX, startY;
  int32_t rows;
  int32_t step;
};

// One side of the triangle: slot 0 (upper segment, when the side has two) and slot 1.
struct MemImgTriangleSide {
  MemImgTriangleSlot slot[2];
  int first;  // 0: two segments, 1: one
};

// What a span kernel needs besides the rule context.
struct MemImgTriangleSpanArgs {
  const uint8_t *srcImage;
  const uint8_t *bgImage;
  intptr_t srcPitch, bgPitch;
  uint32_t limitU, limitV;  // source size in 14.18
  uint32_t dUdx, dVdx;
};

using MemImgTriangleSpanFn = void (*)(const MemImgRuleContext &, const MemImgTriangleSpanArgs &, uint8_t *, int32_t,
                                      uint32_t, uint32_t);

// ---- Internal functions -------------------------------------------------------------------------

// Whether three values lie in min..max and span at most maxSpan.
static bool MemImg_TriangleInRange(int32_t a, int32_t b, int32_t c, int32_t max, int32_t maxSpan) {
  const int32_t lo = a < b ? (a < c ? a : c) : (b < c ? b : c);
  const int32_t hi = a > b ? (a > c ? a : c) : (b > c ? b : c);
  return lo >= MEMIMG_TRI_MIN_COORD && hi <= max && int64_t(hi) - lo <= maxSpan;
}

// A 14.18 value to whole pixels, truncating toward zero.
static int32_t MemImg_TriPixel(uint32_t v) { return int32_t(v) / MEMIMG_TRI_ONE; }

// Fills a slot from (startX, startY) to the end vertex; false when it has no rows.
static bool MemImg_TriangleSegment(MemImgTriangleSlot *slot, int32_t startX, int32_t startY, int32_t endX,
                                   int32_t endY) {
  slot->startX = startX;
  slot->startY = startY;
  slot->rows = (endY - startY) / MEMIMG_TRI_ONE;
  if (slot->rows == 0) return false;
  slot->step = (endX - startX) / slot->rows;
  return true;
}

template <class R, bool K>
static void MemImg_TriangleTexturedSpan(const MemImgRuleContext &c, const MemImgTriangleSpanArgs &t, uint8_t *d,
                                        int32_t n, uint32_t u, uint32_t v) {
  for (; n > 0; --n, d += R::kDestBytes, u += t.dUdx, v += t.dVdx) {
    if (u >= t.limitU || v >= t.limitV) continue;
    const uint32_t tu = u >> 18, tv = v >> 18;
    const uint8_t *s = t.srcImage + intptr_t(tv) * t.srcPitch + intptr_t(tu) * R::kSrcBytes;
    uint32_t a;
    const int cls = MemImg_Classify<R, K>(c, s, &a);
    if (cls == MEMIMG_CLASS_SKIP) continue;
    const uint32_t g = R::kB ? c.graphTable[t.bgImage[intptr_t(tv) * t.bgPitch + tu]] : 0u;
    MemImg_ApplyClass<R>(cls, c, d, s, g, a);
  }
}

template <class R>
static void MemImg_TriangleColorSpan(const MemImgRuleContext &c, const MemImgTriangleSpanArgs &, uint8_t *d, int32_t n,
                                     uint32_t, uint32_t) {
  MemImg_SolidSpan<R>(c, d, n, R::kDestBytes);
}

// The solid colour with the draw-bright tint applied once, at each channel's own width.
static uint32_t MemImg_TrianglePrepareColor(int colorType, uint32_t color, const MemImgRuleContext &c) {
  if (colorType == MEMIMG_COLORTYPE_R5G6B5) {
    // Only the 16-bit pixel value: higher bits would index past the table rows.
    const uint32_t v = color & 0xFFFFu;
    return uint32_t(c.tint[2][v >> 11]) << 11 | uint32_t(c.tint[1][(v & 0x7E0u) >> 5]) << 5 |
           uint32_t(c.tint[0][v & 0x1Fu]);
  }
  return (color & 0xFF000000u) | uint32_t(c.tint[2][(color >> 16) & 0xFF]) << 16 |
         uint32_t(c.tint[1][(color >> 8) & 0xFF]) << 8 | uint32_t(c.tint[0][color & 0xFF]);
}

// ---- Public functions ---------------------------------------------------------------------------

void MemImg_DrawTexturedTriangle(MEMIMG *dest, const MEMIMG *source, const MEMIMG_TRIANGLE_VERTEX vertices[3],
                                 int transFlag, const MEMIMG *blendGraph, uint32_t color) {
  if (!MemImg_CheckBlitImages(dest, source, u"MemImg_DrawTexturedTriangle") || vertices == nullptr) return;
  const MEMIMG_BODY *db = dest->Body;
  const MEMIMG_BODY *sb = source != nullptr ? source->Body : nullptr;
  const int32_t trans = (sb != nullptr && sb->UseTransColor == 0) ? 0 : transFlag;
  if (sb != nullptr && sb->ColorType != db->ColorType) return;
  if (db->UsePalette == 1 || db->UseAlpha == 1) return;

  // Untextured corners may carry anything in u and v (the front end leaves them unset): read as 0.
  int32_t xs[3], ys[3], us[3] = {0, 0, 0}, vs[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    xs[i] = vertices[i].x;
    ys[i] = vertices[i].y;
    if (sb != nullptr) {
      us[i] = vertices[i].u;
      vs[i] = vertices[i].v;
    }
  }
  if (!MemImg_TriangleInRange(xs[0], xs[1], xs[2], MEMIMG_TRI_MAX_COORD, MEMIMG_TRI_MAX_COORD) ||
      !MemImg_TriangleInRange(ys[0], ys[1], ys[2], MEMIMG_TRI_MAX_COORD, MEMIMG_TRI_MAX_COORD) ||
      !MemImg_TriangleInRange(us[0], us[1], us[2], MEMIMG_TRI_MAX_TEXEL, MEMIMG_TRI_MAX_TEXEL) ||
      !MemImg_TriangleInRange(vs[0], vs[1], vs[2], MEMIMG_TRI_MAX_TEXEL, MEMIMG_TRI_MAX_TEXEL)) {
    return;
  }
  // Texel bounds up to 8192 x 2^18 = 2^31 still fail every negative texture coordinate.
  if (sb != nullptr && (source->Width > MEMIMG_MAX_FIXED_SOURCE || source->Height > MEMIMG_MAX_FIXED_SOURCE)) {
    Log_PrintfUtf16(u"MemImg_DrawTexturedTriangle: 描画元が大きすぎます (%d x %d)", source->Width, source->Height);
    return;
  }

  // Conversion to 14.18; corners sit at pixel centres, texels at their top-left corners.
  int32_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = xs[i] * MEMIMG_TRI_ONE + MEMIMG_TRI_HALF;
    Y[i] = ys[i] * MEMIMG_TRI_ONE + MEMIMG_TRI_HALF;
  }
  // Exchange sort: it fixes the order of equal keys ((3, 3, 1) ends as indices 2, 1, 0).
  int byX[3] = {0, 1, 2}, byY[3] = {0, 1, 2};
  for (int j = 0; j < 2; ++j) {
    for (int k = j + 1; k < 3; ++k) {
      if (X[byX[j]] > X[byX[k]]) std::swap(byX[j], byX[k]);
      if (Y[byY[j]] > Y[byY[k]]) std::swap(byY[j], byY[k]);
    }
  }
  const int lv = byX[0], cv = byX[1], rv = byX[2];
  const int top = byY[0], mid = byY[1], bot = byY[2];

  const int32_t dx1 = (X[rv] - X[lv]) / MEMIMG_TRI_ONE, du1 = us[rv] - us[lv];
  const int32_t dy1 = (Y[rv] - Y[lv]) / MEMIMG_TRI_ONE, dv1 = vs[rv] - vs[lv];
  const int32_t dx2 = (X[cv] - X[lv]) / MEMIMG_TRI_ONE, du2 = us[cv] - us[lv];
  const int32_t dy2 = (Y[cv] - Y[lv]) / MEMIMG_TRI_ONE, dv2 = vs[cv] - vs[lv];
  const int32_t det = dx1 * dy2 - dx2 * dy1;
  if (det == 0) return;
  const double fdet = double(det);
  const int32_t dUdx = MemImg_TruncDoubleToInt(double(du1 * dy2 - du2 * dy1) * 262144.0 / fdet);
  const int32_t dUdy = MemImg_TruncDoubleToInt(double(du2 * dx1 - du1 * dx2) * 262144.0 / fdet);
  const int32_t dVdx = MemImg_TruncDoubleToInt(double(dv1 * dy2 - dv2 * dy1) * 262144.0 / fdet);
  const int32_t dVdy = MemImg_TruncDoubleToInt(double(dv2 * dx1 - dv1 * dx2) * 262144.0 / fdet);
  const int32_t refX = X[lv] / MEMIMG_TRI_ONE, refY = Y[lv] / MEMIMG_TRI_ONE;
  const uint32_t refU = uint32_t(us[lv]) << 18, refV = uint32_t(vs[lv]) << 18;

  // Edges: flat top, flat bottom, or general with the long edge on the left or the right.
  MemImgTriangleSide sides[2]{};  // left, right
  MemImgTriangleSide &ls = sides[0], &rs = sides[1];
  ls.first = rs.first = 1;
  if (Y[top] == Y[mid]) {
    if (double(Y[mid] - Y[bot]) / 262144.0 == 0.0 || double(Y[top] - Y[bot]) / 262144.0 == 0.0) return;
    const int ul = X[top] <= X[mid] ? top : mid, ur = ul == top ? mid : top;
    if (!MemImg_TriangleSegment(&ls.slot[1], X[ul], Y[ul], X[bot], Y[bot]) ||
        !MemImg_TriangleSegment(&rs.slot[1], X[ur], Y[ur], X[bot], Y[bot])) {
      return;
    }
  } else if (Y[mid] == Y[bot]) {
    if (double(Y[mid] - Y[top]) / 262144.0 == 0.0 || double(Y[bot] - Y[top]) / 262144.0 == 0.0) return;
    const int ll = X[mid] <= X[bot] ? mid : bot, lr = ll == mid ? bot : mid;
    if (!MemImg_TriangleSegment(&ls.slot[1], X[top], Y[top], X[ll], Y[ll]) ||
        !MemImg_TriangleSegment(&rs.slot[1], X[top], Y[top], X[lr], Y[lr])) {
      return;
    }
  } else {
    const double hM = double(Y[mid] - Y[top]) / 262144.0, hB = double(Y[bot] - Y[top]) / 262144.0;
    if (hM == 0.0 || hB == 0.0) return;
    const double sM = double(X[mid] - X[top]) / hM, sB = double(X[bot] - X[top]) / hB;
    if (sB > sM) {
      ls.first = 0;
      if (!MemImg_TriangleSegment(&ls.slot[0], X[top], Y[top], X[mid], Y[mid]) ||
          !MemImg_TriangleSegment(&ls.slot[1], X[mid], Y[mid], X[bot], Y[bot]) ||
          !MemImg_TriangleSegment(&rs.slot[1], X[top], Y[top], X[bot], Y[bot])) {
        return;
      }
    } else {
      // The right edge's lower segment starts one 14.18 unit right of the middle corner.
      rs.first = 0;
      if (!MemImg_TriangleSegment(&rs.slot[0], X[top], Y[top], X[mid], Y[mid]) ||
          !MemImg_TriangleSegment(&rs.slot[1], X[mid] + 1, Y[mid], X[bot], Y[bot]) ||
          !MemImg_TriangleSegment(&ls.slot[1], X[top], Y[top], X[bot], Y[bot])) {
        return;
      }
    }
  }

  // Kernel selection, once per triangle.
  MemImgRuleContext c = MemImg_MakeRuleContext(sb);
  MemImgTriangleSpanArgs args{};
  MemImgTriangleSpanFn span = nullptr;
  if (sb == nullptr) {
    const int mode = MemImg_EffectiveMode(g_MemImgRenderState.BlendMode, g_MemImgRenderState.BlendParam, false);
    if (mode < 0) return;
    c.color = MemImg_TrianglePrepareColor(db->ColorType, color, c);
    MemImg_DispatchColor(db->ColorType, mode, [&]<class R, bool K>() { span = &MemImg_TriangleColorSpan<R>; });
  } else {
    int kind, mode;
    if (!MemImg_SelectTextured(source, blendGraph, u"MemImg_DrawTexturedTriangle", &kind, &mode)) return;
    args.srcImage = source->Image;
    args.srcPitch = sb->Pitch;
    if (blendGraph != nullptr) {
      args.bgImage = blendGraph->Image;
      args.bgPitch = blendGraph->Body->Pitch;
    }
    args.limitU = uint32_t(source->Width) * uint32_t(MEMIMG_TRI_ONE);
    args.limitV = uint32_t(source->Height) * uint32_t(MEMIMG_TRI_ONE);
    args.dUdx = uint32_t(dUdx);
    args.dVdx = uint32_t(dVdx);
    MemImg_DispatchTextured(sb->ColorType, kind, mode, blendGraph != nullptr, MemImg_IsTinted(), trans != 0,
                            [&]<class R, bool K>() { span = &MemImg_TriangleTexturedSpan<R, K>; });
  }
  if (span == nullptr) return;

  // Row walk. Rows outside the draw area are walked like the others, so edge switches happen on the
  // same rows whatever the draw area; 14.18 positions step as unsigned values.
  const RECT_I32 area = MemImg_ClipArea(dest);
  const int destBytes = db->ColorType == MEMIMG_COLORTYPE_R5G6B5 ? 2 : 4;
  int onSlot[2] = {ls.first, rs.first};
  uint32_t edgeX[2] = {uint32_t(ls.slot[ls.first].startX), uint32_t(rs.slot[rs.first].startX)};
  uint32_t edgeStep[2] = {uint32_t(ls.slot[ls.first].step), uint32_t(rs.slot[rs.first].step)};
  int32_t rowsLeft[2] = {ls.slot[ls.first].rows, rs.slot[rs.first].rows};
  int32_t row = ls.slot[ls.first].startY / MEMIMG_TRI_ONE;
  int32_t lx = MemImg_TriPixel(edgeX[0]);
  int32_t n = MemImg_TriPixel(edgeX[1]) - lx;
  for (;;) {
    if (lx < area.left) {
      n -= area.left - lx;
      lx = area.left;
    }
    n += 1;
    if (row >= area.top && row < area.bottom && lx < area.right && n > 0) {
      const int32_t count = n < area.right - lx ? n : area.right - lx;
      const uint32_t u = refU + uint32_t(dUdx) * uint32_t(lx - refX) + uint32_t(dUdy) * uint32_t(row - refY);
      const uint32_t v = refV + uint32_t(dVdx) * uint32_t(lx - refX) + uint32_t(dVdy) * uint32_t(row - refY);
      span(c, args, dest->Image + int64_t(row) * db->Pitch + int64_t(lx) * destBytes, count, u, v);
    }
    edgeX[1] += edgeStep[1];
    edgeX[0] += edgeStep[0];
    lx = MemImg_TriPixel(edgeX[0]);
    n = MemImg_TriPixel(edgeX[1]) - lx;
    row += 1;
    rowsLeft[0] -= 1;
    rowsLeft[1] -= 1;
    if (rowsLeft[0] == 0) {
      if (onSlot[0] == 1) break;
      onSlot[0] = 1;
      edgeX[0] = uint32_t(ls.slot[1].startX);
      edgeStep[0] = uint32_t(ls.slot[1].step);
      lx = MemImg_TriPixel(edgeX[0]);
      row = ls.slot[1].startY / MEMIMG_TRI_ONE;
      rowsLeft[0] = ls.slot[1].rows;
      n = MemImg_TriPixel(edgeX[1]) - lx;
    }
    if (rowsLeft[1] == 0) {
      if (onSlot[1] == 1) break;
      onSlot[1] = 1;
      edgeX[1] = uint32_t(rs.slot[1].startX);
      edgeStep[1] = uint32_t(rs.slot[1].step);
      rowsLeft[1] = rs.slot[1].rows;
      n = MemImg_TriPixel(edgeX[1]) - lx;
    }
  }
}
