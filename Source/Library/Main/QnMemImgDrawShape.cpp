// Software renderer: filled boxes and one-pixel lines in one colour under the draw state. The colour is
// tinted once per call and one solid-colour rule is chosen (QnMemImgRule).
// Calls: QnMemImgRule, QnLog. State: none.

#include <cstdlib>

#include "QnLog.h"
#include "QnMemImg.h"
#include "QnMemImgRule.h"

// ---- Internal functions -------------------------------------------------------------------------

static bool MemImg_ShapeColorType(const MEMIMG_BODY *body) {
  return body->ColorType == MEMIMG_COLORTYPE_R5G6B5 || body->ColorType == MEMIMG_COLORTYPE_X8R8G8B8;
}

// ---- Public functions ---------------------------------------------------------------------------

void MemImg_FillBox(MEMIMG *dest, const RECT_I32 *rect, uint32_t color) {
  if (!MemImg_CheckBlitImages(dest, nullptr, u"MemImg_FillBox")) return;
  const MEMIMG_BODY *db = dest->Body;
  if (db->UsePalette == 1 || db->UseAlpha == 1) return;
  const RECT_I32 r = rect != nullptr ? *rect : RECT_I32{0, 0, dest->Width, dest->Height};
  const RECT_I32 area = MemImg_ClipArea(dest);
  const int32_t left = MemImg_Clamp(r.left < r.right ? r.left : r.right, area.left, area.right);
  const int32_t right = MemImg_Clamp(r.left < r.right ? r.right : r.left, area.left, area.right);
  const int32_t top = MemImg_Clamp(r.top < r.bottom ? r.top : r.bottom, area.top, area.bottom);
  const int32_t bottom = MemImg_Clamp(r.top < r.bottom ? r.bottom : r.top, area.top, area.bottom);
  if (right - left == 0 || bottom - top == 0 || !MemImg_ShapeColorType(db)) return;

  MemImgRuleContext c = MemImg_MakeRuleContext(nullptr);
  const MemImgSolidSpanFn span = MemImg_SelectSolidSpan(db->ColorType, color, &c);
  if (span == nullptr) return;
  const int bpp = MemImg_BytesPerPixel(db);
  for (int32_t y = top; y < bottom; ++y) {
    span(c, dest->Image + int64_t(y) * db->Pitch + int64_t(left) * bpp, right - left, bpp);
  }
}

void MemImg_DrawLine(MEMIMG *dest, int x1, int y1, int x2, int y2, uint32_t color) {
  if (!MemImg_CheckBlitImages(dest, nullptr, u"MemImg_DrawLine")) return;
  const MEMIMG_BODY *db = dest->Body;
  if (db->UsePalette == 1) return;
  const RECT_I32 area = MemImg_ClipArea(dest);
  const int32_t L = area.left, T = area.top, R = area.right, B = area.bottom;
  if ((y1 < y2 ? y1 : y2) >= B || (x1 < x2 ? x1 : x2) >= R || (y1 > y2 ? y1 : y2) < T || (x1 > x2 ? x1 : x2) < L) {
    return;
  }

  // Slopes and intercepts of the unclipped line, in double precision.
  const double ddx = double(int64_t(x2) - x1), ddy = double(int64_t(y2) - y1);
  const double sx = y1 == y2 ? 0.0 : ddx / ddy;
  const double sy = x1 == x2 ? 0.0 : ddy / ddx;
  const double by = y1 - x1 * sy;
  const double bx = x1 - y1 * sx;
  if (x1 < L) {
    x1 = L;
    y1 = MemImg_TruncDoubleToInt(L * sy + by);
  } else if (x1 >= R) {
    x1 = R - 1;
    y1 = MemImg_TruncDoubleToInt((R - 1) * sy + by);
  }
  if (x2 < L) {
    x2 = L - 1;
    y2 = MemImg_TruncDoubleToInt((L - 1) * sy + by);
  } else if (x2 >= R) {
    x2 = R;
    y2 = MemImg_TruncDoubleToInt(R * sy + by);
  }
  if (y1 < T) {
    y1 = T;
    x1 = MemImg_TruncDoubleToInt(T * sx + bx);
  } else if (y1 >= B) {
    y1 = B - 1;
    x1 = MemImg_TruncDoubleToInt((B - 1) * sx + bx);
  }
  if (y2 < T) {
    y2 = T - 1;
    x2 = MemImg_TruncDoubleToInt((T - 1) * sx + bx);
  } else if (y2 >= B) {
    y2 = B;
    x2 = MemImg_TruncDoubleToInt(B * sx + bx);
  }
  // Out-of-range positions truncate to the smallest int, which these clamps move onto the area's edge.
  // Final clamps: the start inside the draw area, the end (never drawn) at most one pixel outside.
  x1 = x1 > R - 1 ? R - 1 : x1 < L ? L : x1;
  y1 = y1 > B - 1 ? B - 1 : y1 < T ? T : y1;
  x2 = x2 < L ? L - 1 : x2 >= R ? R : x2;
  y2 = y2 < T ? T - 1 : y2 >= B ? B : y2;

  int32_t dx = x2 - x1, dy = y2 - y1;
  if (dx == 0 && dy == 0) return;
  const int32_t stepX = dx < 0 ? -1 : 1, stepY = dy < 0 ? -1 : 1;
  dx = std::abs(dx);
  dy = std::abs(dy);
  if (!MemImg_ShapeColorType(db)) return;
  MemImgRuleContext c = MemImg_MakeRuleContext(nullptr);
  const MemImgSolidSpanFn span = MemImg_SelectSolidSpan(db->ColorType, color, &c);
  if (span == nullptr) return;

  // The walk may reach the row or column of the clipped end point, just outside the draw area, on its
  // last pixels; those are not written.
  const int bpp = MemImg_BytesPerPixel(db);
  const int32_t major = dx >= dy ? dx : dy, minor = dx >= dy ? dy : dx;
  int32_t err = major / 2;
  int32_t x = x1, y = y1;
  for (int32_t i = 0; i < major; ++i) {
    if (x >= L && x < R && y >= T && y < B) span(c, dest->Image + int64_t(y) * db->Pitch + int64_t(x) * bpp, 1, bpp);
    if (dx >= dy)
      x += stepX;
    else
      y += stepY;
    err += minor;
    if (err >= major) {
      if (dx >= dy)
        y += stepY;
      else
        x += stepX;
      err -= major;
    }
  }
}

void MemImg_DrawLines(MEMIMG *dest, const int32_t *lines, int count) {
  if (lines == nullptr || count <= 0) return;
  for (int i = 0; i < count; ++i) {
    const int32_t *r = lines + 6 * i;
    MemImg_DrawLine(dest, r[0], r[1], r[2], r[3], uint32_t(r[4]));
  }
}
