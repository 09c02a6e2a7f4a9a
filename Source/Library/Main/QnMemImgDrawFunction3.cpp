// Software renderer: one-pixel circle outlines and filled discs by the midpoint circle walk. The outline
// tests each point against the draw area and may blend a point more than once; the disc draws one span
// per row, the first (widest) request for the row, through a per-call row table.
// Calls: QnMemImgRule (solid-colour rules), QnMemory (row table). State: none.

#include "QnMemImg.h"
#include "QnMemImgRule.h"
#include "QnMemory.h"

// ---- Records ------------------------------------------------------------------------------------

struct MemImgCircle {
  MEMIMG *dest;
  RECT_I32 area;
  MemImgRuleContext c;
  MemImgSolidSpanFn span;
  int bpp;
  uint8_t *rowDone;  // disc only: one byte per draw-area row
};

// ---- Internal functions -------------------------------------------------------------------------

static void MemImg_CirclePoint(const MemImgCircle &k, int64_t x, int64_t y) {
  if (x < k.area.left || x >= k.area.right || y < k.area.top || y >= k.area.bottom) return;
  k.span(k.c, k.dest->Image + y * k.dest->Body->Pitch + x * k.bpp, 1, k.bpp);
}

// A span request: rows outside the draw area and spans wholly beside it leave the table alone; a row
// already served draws nothing; otherwise the row is marked and the clipped span drawn.
static void MemImg_CircleSpan(const MemImgCircle &k, int64_t y, int64_t first, int64_t last) {
  if (y < k.area.top || y >= k.area.bottom || last < k.area.left || first >= k.area.right) return;
  uint8_t &done = k.rowDone[y - k.area.top];
  if (done != 0) return;
  done = 1;
  const int64_t from = first > k.area.left ? first : k.area.left;
  const int64_t to = last < k.area.right - 1 ? last : k.area.right - 1;
  if (from > to) return;
  k.span(k.c, k.dest->Image + y * k.dest->Body->Pitch + from * k.bpp, int32_t(to - from + 1), k.bpp);
}

// ---- Public functions ---------------------------------------------------------------------------

void MemImg_DrawCircle(MEMIMG *dest, int x, int y, int radius, uint32_t color, int fillFlag, int xAdjust, int yAdjust) {
  if (!MemImg_CheckBlitImages(dest, nullptr, u"MemImg_DrawCircle")) return;
  const MEMIMG_BODY *db = dest->Body;
  if ((db->ColorType != MEMIMG_COLORTYPE_R5G6B5 && db->ColorType != MEMIMG_COLORTYPE_X8R8G8B8) || db->UsePalette == 1) {
    return;
  }
  MemImgCircle k{};
  k.dest = dest;
  k.area = MemImg_ClipArea(dest);
  k.bpp = MemImg_BytesPerPixel(db);
  k.c = MemImg_MakeRuleContext(nullptr);
  k.span = MemImg_SelectSolidSpan(db->ColorType, color, &k.c);
  if (k.span == nullptr) return;

  const int64_t cx = x, cy = y, r = radius;
  const int64_t f = xAdjust != 0 ? 1 : 0, g = yAdjust != 0 ? 1 : 0;
  int64_t xx = 0, yy = r, e = 3 - 2 * r;
  // The decision after the points of one step; yy falls when it is not negative.
  auto next = [&]() {
    if (e < 0) {
      e += 4 * xx + 6;
    } else {
      e += 4 * (xx - yy) + 10;
      yy -= 1;
    }
    xx += 1;
  };

  if (fillFlag == 0) {
    if (g == 0) {
      MemImg_CirclePoint(k, cx - r, cy);
      MemImg_CirclePoint(k, cx + r - f, cy);
    }
    if (f == 0) {
      MemImg_CirclePoint(k, cx, cy + r - g);
      MemImg_CirclePoint(k, cx, cy - r);
    }
    next();
    if (yy < 1) return;
    // Where xx equals yy the first four points are the last four: blending applies twice there.
    while (yy >= xx) {
      MemImg_CirclePoint(k, cx - yy, cy - g + xx);
      MemImg_CirclePoint(k, cx + yy - f, cy - g + xx);
      MemImg_CirclePoint(k, cx - yy, cy - xx);
      MemImg_CirclePoint(k, cx + yy - f, cy - xx);
      MemImg_CirclePoint(k, cx - xx, cy - g + yy);
      MemImg_CirclePoint(k, cx + xx - f, cy - g + yy);
      MemImg_CirclePoint(k, cx - xx, cy - yy);
      MemImg_CirclePoint(k, cx + xx - f, cy - yy);
      next();
    }
    return;
  }

  const int32_t rows = k.area.bottom - k.area.top;
  if (rows <= 0) return;
  k.rowDone = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(rows)));
  if (k.rowDone == nullptr) return;  // without its row table the disc draws nothing
  if (g == 0) MemImg_CircleSpan(k, cy, cx - r, cx + r - f);
  if (e >= 0) {
    MemImg_CircleSpan(k, cy + r - g, cx, cx - f);
    MemImg_CircleSpan(k, cy - r, cx, cx - f);
  }
  next();
  if (yy >= 1) {
    // The first request for every row is its widest, so each row is blended exactly once.
    while (yy >= xx) {
      MemImg_CircleSpan(k, cy - g + xx, cx - yy, cx + yy - f);
      MemImg_CircleSpan(k, cy - xx, cx - yy, cx + yy - f);
      if (e >= 0) {
        MemImg_CircleSpan(k, cy - g + yy, cx - xx, cx + xx - f);
        MemImg_CircleSpan(k, cy - yy, cx - xx, cx + xx - f);
      }
      next();
    }
  }
  Memory_Free(k.rowDone);
}
