// Direct3D 9 primitives: filled and outlined rectangles, 2D lines, 3D lines and billboards go into
// the vertex batch; quadrangles, circles (traced by the integer midpoint rule), rings (from the front
// end's span table), lit indexed vertices and caller vertex lists are drawn at once. Untextured
// shapes lie on whole pixel coordinates (the device's pixel centres); the filled circle's rows are
// lines whose ends are corrected by the offsets measured at start-up. The Direct3D 9 filters draw a
// Graph's tiles through the Graph vertex list.
// Calls: the batch and draw preparation, the blend-state builder, the vertex formats, the front end's
// draw settings, work buffers, ring span builder and white Graph, QnLog. State: none of its own.

#include "QnGraphicsD3D9.h"

#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShadowMap.h"
#include "QnLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D9_CIRCLE_POINTS = 2000;
// The collector's Count is checked against this same 2000, so the bytes reserved and the flush
// limit must stay tied to one constant.
static constexpr uint32_t D3D9_CIRCLE_POINT_BYTES = D3D9_CIRCLE_POINTS * uint32_t(sizeof(VERTEX_NOTEX_2D));
static constexpr int D3D9_WORK_POINTS = 0;
static constexpr int D3D9_WORK_ROWS = 1;
// Small enough that a coordinate clamped to it, plus the one-pixel margin of a rectangle, still
// fits an int: 100000001 is far below 2147483647.
static constexpr float D3D9_PROJECTION_LIMIT = 100000000.0f;

// ---- Records -------------------------------------------------------------------------------------

// Points or row lines gathered in work buffer 0 and drawn 2000 vertices at a time.
struct PRIMITIVE9_COLLECTOR {
  // Borrowed from work buffer 0, not owned: nothing here frees it, and another use of that buffer
  // while points are gathered would overwrite them.
  VERTEX_NOTEX_2D *Vertices;
  // Vertices, not primitives: a row line adds two, a point one. Stays between 0 and 2000.
  int Count;
  D3DPRIMITIVETYPE Type;
  uint32_t Color;
  float Z;
};

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D9StateCache
#define BATCH g_GraphicsD3D9StateCache.batch

// The right and bottom edges lie outside the area: the clipping below accepts x < right and y <
// bottom.
static const RECT_I32 &Primitive9_Area(void) { return g_GraphicsSystem.DrawSettings.DrawArea; }

// The untextured opening: the scene, no texture, the preparation.
static void Primitive9_Open(uint32_t flags) {
  // Model draws held back go out first, so that they do not land after a shape that was asked for
  // later.
  Graphics_FlushPendingModelDraw();
  Graphics_D3D9_OpenScene();
  Graphics_D3D9_DropTexture();
  Graphics_D3D9_PrepareIfNeeded(flags);
}

// Six vertices for two triangles, 0 1 2 and 3 2 1, which share the diagonal from top right to
// bottom left and wind the same way. The right and bottom edges are exclusive, since whole
// coordinates are pixel centres: l = 5, r = 10 covers the columns 5 to 9.
static void Primitive9_Quad(VERTEX_NOTEX_2D *v, float l, float t, float r, float b, uint32_t colour, float z) {
  v[0] = {l, t, z, 1.0f, colour};
  v[1] = {r, t, z, 1.0f, colour};
  v[2] = {l, b, z, 1.0f, colour};
  v[3] = {r, b, z, 1.0f, colour};
  v[4] = v[2];
  v[5] = v[1];
}

// Draws what is gathered and empties the group. DrawPrimitiveUP has taken the vertices by the time
// it returns, so the same memory can be filled again at once. The callers must flush once more at
// their end, or the last partial group is lost.
static void Collector9_Flush(PRIMITIVE9_COLLECTOR &c) {
  if (c.Count <= 0) return;
  const int primitives = c.Type == D3DPT_LINELIST ? c.Count / 2 : c.Count;
  Graphics_D3D9_SelectVertexFormat(D3D9_VKIND_NOTEX_2D);
  Wrap_IDirect3DDevice9_DrawPrimitiveUP(c.Type, UINT(primitives), c.Vertices, sizeof(VERTEX_NOTEX_2D));
  ++g_GraphicsSystem.DrawSubmissions;
  c.Count = 0;
}

// Makes room before writing, so the index stays below 2000 even when the previous point filled the
// buffer.
static void Collector9_Add(PRIMITIVE9_COLLECTOR &c, float x, float y) {
  if (c.Count >= D3D9_CIRCLE_POINTS) Collector9_Flush(c);
  c.Vertices[c.Count++] = VERTEX_NOTEX_2D{x, y, c.Z, 1.0f, c.Color};
}

// A row line from x1 to x2 (device coordinates); both ends stay in one group.
static void Collector9_Line(PRIMITIVE9_COLLECTOR &c, float x1, float x2, float row) {
  // A line list pairs vertices by position, so a flush between the two ends would join the wrong
  // ones. With 1998 vertices gathered the pair still fits; with 2000 the group is drawn first.
  if (c.Count + 2 > D3D9_CIRCLE_POINTS) Collector9_Flush(c);
  Collector9_Add(c, x1, row);
  Collector9_Add(c, x2, row);
}

// Flush, a device, work buffer 0 and the untextured preparation; -1 when any is missing.
static int Collector9_Start(PRIMITIVE9_COLLECTOR *c, uint32_t colorCode, D3DPRIMITIVETYPE type) {
  // The collector submits straight to the device, past the batch, so shapes batched earlier must
  // be drawn now to stay beneath this one.
  Graphics_D3D9_FlushPending();
  if (g_DirectX9API.Device == nullptr) return -1;
  // Reserved before the scene and the states are touched, so a failure leaves them alone; *c is
  // then not filled in, and the caller must not use it.
  if (Graphics_ReserveWorkBuffer(D3D9_WORK_POINTS, D3D9_CIRCLE_POINT_BYTES) < 0) return -1;
  Primitive9_Open(D3D9_PREP_PRIMITIVE_2D);
  // Once more after the preparation, so that the batch is empty when the collector starts to draw
  // directly.
  Graphics_D3D9_FlushPending();
  *c = PRIMITIVE9_COLLECTOR{static_cast<VERTEX_NOTEX_2D *>(g_GraphicsSystem.WorkBuffers[D3D9_WORK_POINTS].Data), 0, type,
                            Graphics_D3D9_PrimitiveColor(colorCode), g_GraphicsSystem.DrawSettings.Depth2D};
  return 0;
}

// A point of the world through the draw settings' world-to-screen matrix (row vectors).
static void Primitive9_Project(const float p[3], const MAT4F &m, float out[4]) {
  // Leaves the result undivided: out[3] is w, and the caller divides by it, since the line and the
  // billboard treat w = 0 differently.
  for (int col = 0; col < 4; ++col) out[col] = p[0] * m.m[0][col] + p[1] * m.m[1][col] + p[2] * m.m[2][col] + m.m[3][col];
}

// ---- Rectangles, lines, quadrangles --------------------------------------------------------------

int Graphics_D3D9_PF_DrawFilledRect(int x1, int y1, int x2, int y2, uint32_t colour) {
  // The corners may come in either order. The far edges are exclusive, so x1 = 10, x2 = 5 becomes
  // 5 to 10 and fills five columns.
  if (g_DirectX9API.Device == nullptr) return -1;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const RECT_I32 &area = Primitive9_Area();
  // Clipping is done here on the corners. A rectangle wholly outside collapses onto the area's
  // edge: with an area of 0 to 640, 700 to 800 becomes 640 to 640, and the test below leaves
  // before the scene is opened.
  x1 = std::clamp(x1, area.left, area.right);
  x2 = std::clamp(x2, area.left, area.right);
  y1 = std::clamp(y1, area.top, area.bottom);
  y2 = std::clamp(y2, area.top, area.bottom);
  if (x1 == x2 || y1 == y2) return 0;
  Primitive9_Open(D3D9_PREP_PRIMITIVE_2D);
  VERTEX_NOTEX_2D *v = static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D9_Batch_Reserve(0, D3DPT_TRIANGLELIST, 6));
  // Without room in the batch the shape is dropped and the call still reports 0; the outline and
  // the lines do the same.
  if (v == nullptr) return 0;
  Primitive9_Quad(v, float(x1), float(y1), float(x2), float(y2), Graphics_D3D9_PrimitiveColor(colour),
                  g_GraphicsSystem.DrawSettings.Depth2D);
  return 0;
}

// Four filled strips rather than lines. The far edges are exclusive as for the filled rectangle: a
// frame from (0, 0) to (4, 3) gives 4 pixels on top, 2 at the right, 2 at the left and 2 at the
// bottom, which are the 10 border pixels of its 12.
int Graphics_D3D9_PF_DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t colour) {
  if (g_DirectX9API.Device == nullptr) return -1;
  const float l = float(std::min(x1, x2)), r = float(std::max(x1, x2)), t = float(std::min(y1, y2)), b = float(std::max(y1, y2));
  if (l == r || t == b) return 0;
  Primitive9_Open(D3D9_PREP_PRIMITIVE_2D);
  // Top, right, left, bottom. A frame one pixel wide or high keeps only the strips that do not
  // cover its pixels a second time, so blending meets every border pixel once.
  float strips[4][4] = {{l, t, r, t + 1}, {r - 1, t + 1, r, b}, {l, t + 1, l + 1, b}, {l + 1, b - 1, r - 1, b}};
  // At width 1 the left strip would repeat the right one, and the bottom strip, from l + 1 to r -
  // 1, would run backwards; both are made zero wide.
  if (r - l < 2) strips[2][2] = strips[2][0], strips[3][2] = strips[3][0];
  // At height 1 the bottom strip would lie on the top one; the side strips, from t + 1 to b, are
  // already empty.
  if (b - t < 2) strips[3][3] = strips[3][1];
  // Room for four quads whatever the size: a collapsed strip still takes its six vertices but
  // covers no pixel.
  VERTEX_NOTEX_2D *v = static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D9_Batch_Reserve(0, D3DPT_TRIANGLELIST, 24));
  if (v == nullptr) return 0;
  const uint32_t c = Graphics_D3D9_PrimitiveColor(colour);
  const float z = g_GraphicsSystem.DrawSettings.Depth2D;
  for (int i = 0; i < 4; ++i) Primitive9_Quad(v + 6 * i, strips[i][0], strips[i][1], strips[i][2], strips[i][3], c, z);
  return 0;
}

int Graphics_D3D9_PF_Draw2DLine(int x1, int y1, int x2, int y2, uint32_t colour) {
  // Equal ends draw nothing and count as success, even without a device. It also means that at
  // most one of the two end corrections below applies.
  if (x1 == x2 && y1 == y2) return 0;
  if (g_DirectX9API.Device == nullptr) return -1;
  Primitive9_Open(D3D9_PREP_PRIMITIVE_2D);
  VERTEX_NOTEX_2D *v = static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D9_Batch_Reserve(0, D3DPT_LINELIST, 2));
  if (v == nullptr) return 0;
  // For example, 10 to 20 ends at 19.9 and 20 to 10 ends at 10.1. A slanted line keeps its whole
  // end coordinates.
  float ex = float(x2), ey = float(y2);
  // An axis-parallel line stops short of its last pixel, whichever way it runs.
  if (x1 == x2) ey += y2 > y1 ? -0.1f : 0.1f;
  if (y1 == y2) ex += x2 > x1 ? -0.1f : 0.1f;
  const uint32_t c = Graphics_D3D9_PrimitiveColor(colour);
  const float z = g_GraphicsSystem.DrawSettings.Depth2D;
  v[0] = {float(x1), float(y1), z, 1.0f, c};
  v[1] = {ex, ey, z, 1.0f, c};
  return 0;
}

int Graphics_D3D9_PF_Draw2DQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                uint32_t colour, int fillFlag) {
  // Drawn at once rather than batched, so the batch is emptied both before the states change and
  // after the preparation.
  Graphics_D3D9_FlushPending();
  if (g_DirectX9API.Device == nullptr) return -1;
  Primitive9_Open(D3D9_PREP_PRIMITIVE_2D);
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_SelectVertexFormat(D3D9_VKIND_NOTEX_2D);
  const uint32_t c = Graphics_D3D9_PrimitiveColor(colour);
  const float z = g_GraphicsSystem.DrawSettings.Depth2D;
  // Whole coordinates are pixel centres here, as for the lines and the filled circle's rows.
  const float p[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  VERTEX_NOTEX_2D v[5];
  if (!fillFlag) {
    // The fifth vertex is corner 0 again (4 % 4), which closes the outline with the fourth
    // segment.
    for (int i = 0; i < 5; ++i) v[i] = {p[i % 4][0], p[i % 4][1], z, 1.0f, c};
    Wrap_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_LINESTRIP, 4, v, sizeof(VERTEX_NOTEX_2D));
  } else {
    // The sign tells which way the outline turns at corner 0. With y running down, the square
    // (0,0) (1,0) (1,1) (0,1) gives 1, and the same square listed the other way round gives -1.
    const float a = (p[1][0] - p[0][0]) * (p[3][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[3][0] - p[0][0]);
    // The same turn measured at corner 2. It decides when corner 0 lies in line with corners 1 and
    // 3 or coincides with one of them, which makes the first value 0.
    const float b = (p[1][1] - p[2][1]) * (p[3][0] - p[2][0]) - (p[1][0] - p[2][0]) * (p[3][1] - p[2][1]);
    // A strip wants its last two corners crossed over. Both orders split the quadrangle along the
    // diagonal from corner 1 to corner 3; they differ in winding, and the choice below makes both
    // listings of the square above start with (0,0) (1,0) (0,1).
    static const int upright[4] = {0, 1, 3, 2}, exchanged[4] = {0, 3, 1, 2};
    const int *order = a < 0 || (a == 0 && b <= 0) ? exchanged : upright;
    for (int i = 0; i < 4; ++i) v[i] = {p[order[i]][0], p[order[i]][1], z, 1.0f, c};
    Wrap_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VERTEX_NOTEX_2D));
  }
  ++g_GraphicsSystem.DrawSubmissions;
  return 0;
}

// ---- Circles and rings ---------------------------------------------------------------------------

int Graphics_D3D9_Circle_Draw(int cx, int cy, int r, uint32_t colour, int fillFlag, int shortenRight, int shortenBottom) {
  // Walks one eighth of the circle and mirrors it. Filled, it gathers a line for a row; outlined,
  // it gathers points.
  PRIMITIVE9_COLLECTOR c;
  if (r < 0) return 0;
  if (Collector9_Start(&c, colour, fillFlag ? D3DPT_LINELIST : D3DPT_POINTLIST) < 0) return -1;
  // Taken off the right and the lower half, which turns the odd diameter 2r + 1 into the even 2r:
  // with cx = 10 and r = 3 the middle row runs from 7 to 13, or from 7 to 12 when shortened.
  const int a = shortenRight ? 1 : 0, b = shortenBottom ? 1 : 0;
  const RECT_I32 &area = Primitive9_Area();
  const GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  uint8_t *rows = nullptr;
  if (fillFlag) {
    if (area.bottom <= 0) return Log_AddUtf16(u"メモリの確保に失敗しました in G_D3D_DrawCircle");
    // A row table that cannot be had is a failure: nothing is drawn.
    if (Graphics_ReserveWorkBuffer(D3D9_WORK_ROWS, uint32_t(area.bottom)) < 0) {
      Log_AddUtf16(u"メモリの確保に失敗しました in G_D3D_DrawCircle");
      return -1;
    }
    rows = static_cast<uint8_t *>(g_GraphicsSystem.WorkBuffers[D3D9_WORK_ROWS].Data);
    // One mark for a row, indexed by its screen y. The buffer is shared with the ring's span table
    // and keeps old contents, so it must be cleared for this circle.
    std::memset(rows, 0, size_t(area.bottom));
  }
  auto plot = [&](int64_t px, int64_t py) {
    // The sums are 64-bit, so a huge radius or a far centre cannot wrap round into the area; the
    // conversion to float comes after the clipping.
    if (px >= area.left && px < area.right && py >= area.top && py < area.bottom) Collector9_Add(c, float(px), float(py));
  };
  // Each row once, by its first and widest span.
  auto fill = [&](int64_t row, int64_t left, int64_t right) {
    // The mark is what keeps a blended circle even: mirrored rows can come up twice, for instance
    // where x equals y, and a second line would blend them again.
    if (row < area.top || row >= area.bottom || rows[row] || right < area.left || left >= area.right) return;
    rows[row] = 1;
    const float x1 = float(std::max<int64_t>(left, area.left)) + s.lineStartOffset;
    // right is the last pixel of the row, so 1 is added to reach past it: the row 7 to 13 becomes
    // a line from 7 to 14 before the measured offsets.
    const float x2 = float(std::min<int64_t>(right, area.right - 1)) + 1.0f + s.lineEndOffset;
    Collector9_Line(c, x1, x2, float(row));
  };
  // The opening d is 3 - 2r, so it is zero or more just for the radii 0 and 1 (3 and 1).
  int64_t x = 0, y = r, d = 3 - 2 * int64_t(r);
  if (fillFlag) {
    // With the lower half shortened this row is left to the loop: its step x = 1 gives cy + 1 - 1,
    // which is cy again.
    if (!b) fill(cy, int64_t(cx) - r, int64_t(cx) + r - a);
    // For these two smallest radii the top and bottom rows are a single pixel and must be drawn
    // here, before the first step lowers y.
    if (d >= 0) {
      fill(int64_t(cy) + r - b, cx, cx);
      fill(int64_t(cy) - r, cx, cx);
    }
  } else {
    if (!b) {
      plot(int64_t(cx) - r, cy);
      plot(int64_t(cx) + r - a, cy);
    }
    // The counterpart for columns: when the right half is shortened, the step x = 1 reaches column
    // cx through cx + 1 - 1.
    if (!a) {
      plot(cx, int64_t(cy) + r - b);
      plot(cx, int64_t(cy) - r);
    }
  }
  // x = 0 was dealt with above. In the loop it would put cx + 0 - 1 on the wrong side of the
  // centre when the circle is shortened.
  Graphics_Circle_NextStep(&x, &y, &d);
  while (x <= y) {
    if (fillFlag) {
      fill(cy + x - b, cx - y, cx + y - a);
      fill(cy - x, cx - y, cx + y - a);
      // The rows at distance y wait until the midpoint rule is about to lower y. By then x has its
      // largest value for that row, so the one span that gets drawn is the full width.
      if (d >= 0) {
        fill(cy + y - b, cx - x, cx + x - a);
        fill(cy - y, cx - x, cx + x - a);
      }
    } else {
      // The eight mirror images of (x, y); those on the right lose a, those in the lower half lose
      // b.
      plot(cx + x - a, cy + y - b);
      plot(cx - x, cy + y - b);
      plot(cx + x - a, cy - y);
      plot(cx - x, cy - y);
      plot(cx + y - a, cy + x - b);
      plot(cx - y, cy + x - b);
      plot(cx + y - a, cy - x);
      plot(cx - y, cy - x);
    }
    Graphics_Circle_NextStep(&x, &y, &d);
  }
  Collector9_Flush(c);
  return 0;
}

// Draws a ring from a table of rows: the front end marks the outer and inner edges of each row,
// then the rows are clipped and drawn as one or two spans. A thickness below 2 is refused with -1
// and left to the caller.
int Graphics_D3D9_Circle_DrawThick(int cx, int cy, int r, uint32_t colour, int thickness) {
  if (thickness < 2) return -1;
  PRIMITIVE9_COLLECTOR c;
  if (Collector9_Start(&c, colour, D3DPT_LINELIST) < 0) return -1;
  const RECT_I32 &area = Primitive9_Area();
  if (area.bottom <= 0 || Graphics_ReserveWorkBuffer(D3D9_WORK_ROWS, uint32_t(area.bottom) * uint32_t(sizeof(CIRCLE_SPAN_ROW))) < 0) {
    return -1;
  }
  CIRCLE_SPAN_ROW *table = static_cast<CIRCLE_SPAN_ROW *>(g_GraphicsSystem.WorkBuffers[D3D9_WORK_ROWS].Data);
  // Flags of 0 is how the loop below recognises a row the ring does not touch, so leftovers from
  // an earlier use of the buffer must go before the edges are added.
  std::memset(table, 0, size_t(area.bottom) * sizeof(CIRCLE_SPAN_ROW));
  Graphics_Circle_AddThickSpanPoints(cx, cy, r, thickness, table);
  const GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  auto span = [&](int left, int right, int row) {
    left = std::max(left, area.left);
    // Both ends are inclusive here, unlike the area's right edge, hence the - 1. A span wholly
    // outside ends up with left > right and is dropped.
    right = std::min(right, area.right - 1);
    // The ring's spans end where the filled circle's do: the offsets measured at start-up.
    if (left <= right) Collector9_Line(c, float(left) + s.lineStartOffset, float(right) + 1.0f + s.lineEndOffset, float(row));
  };
  // The table begins at screen row 0, so an area that starts above it must not lead to a negative
  // index.
  for (int row = std::max(area.top, 0); row < area.bottom; ++row) {
    const CIRCLE_SPAN_ROW &e = table[row];
    if (e.Flags == 0) continue;
    // Where the inner edges meet or cross there is no gap. Such a row is drawn as one span,
    // because two would both cover the shared pixel and blend it twice.
    const bool hole = (e.Flags & (CIRCLE_SPAN_INNER_LEFT | CIRCLE_SPAN_INNER_RIGHT)) != 0 && e.InnerRight > e.InnerLeft;
    if (!hole) {
      span(e.OuterLeft, e.OuterRight, row);
    } else {
      // The inner edges belong to the ring: outer 10 to 30 with inner 14 and 26 draws 10 to 14 and
      // 26 to 30 and leaves 15 to 25 open.
      span(e.OuterLeft, e.InnerLeft, row);
      span(e.InnerRight, e.OuterRight, row);
    }
  }
  Collector9_Flush(c);
  return 0;
}

// ---- 3D line, billboard, lit primitives, vertex lists --------------------------------------------

int Graphics_D3D9_PF_Draw3DLine(VEC3F from, VEC3F to, uint32_t colour, int drawFlag, RECT_I32 *rect) {
  // Without drawFlag the line is measured, not drawn. That needs the world-to-screen matrix but no
  // device.
  if (!drawFlag) {
    if (rect == nullptr) return 0;
    const MAT4F &m = g_GraphicsSystem.DrawSettings.WorldToScreen.f;
    float a[4], b[4];
    const float pa[3] = {from.x, from.y, from.z}, pb[3] = {to.x, to.y, to.z};
    Primitive9_Project(pa, m, a);
    Primitive9_Project(pb, m, b);
    // A point on the eye's plane lies at the limit on its side; one with no side (0 / 0) at 0.
    auto coordinate = [](float v, float w) {
      const float c = v / w;
      // NaN has to be caught before the clamp, which would hand it on unchanged, and converting
      // NaN to int is undefined. An infinity is brought to the limit by the clamp itself.
      return std::isnan(c) ? 0.0f : std::clamp(c, -D3D9_PROJECTION_LIMIT, D3D9_PROJECTION_LIMIT);
    };
    // The conversion to int cuts toward zero, so the rectangle is widened by one pixel on each
    // side: a smallest x of -3.5 is cut to -3 and becomes -4.
    const float ax = coordinate(a[0], a[3]), ay = coordinate(a[1], a[3]), bx = coordinate(b[0], b[3]), by = coordinate(b[1], b[3]);
    *rect = RECT_I32{int(std::min(ax, bx)) - 1, int(std::min(ay, by)) - 1, int(std::max(ax, bx)) + 1, int(std::max(ay, by)) + 1};
    return 0;
  }
  if (g_DirectX9API.Device == nullptr) return -1;
  Primitive9_Open(D3D9_PREP_LINE_3D);
  // The 1 goes with vertices left in world space for the device to transform; the screen-space
  // shapes pass 0.
  VERTEX_NOTEX_3D *v = static_cast<VERTEX_NOTEX_3D *>(Graphics_D3D9_Batch_Reserve(1, D3DPT_LINELIST, 2));
  if (v == nullptr) return 0;
  const uint32_t c = Graphics_D3D9_PrimitiveColor(colour);
  v[0] = {from.x, from.y, from.z, c};
  v[1] = {to.x, to.y, to.z, c};
  return 0;
}

// Places the Graph's tiles on a plane spanned by the camera's right and up directions through the
// position. Drawing without a blend Graph batches world-space corners; the blend path and the
// measuring path project the corners here instead.
int Graphics_D3D9_PF_DrawGraphBillboard(VEC3F position, float anchorX, float anchorY, float size, float angle,
                                        GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag,
                                        int reverseX, int reverseY, int drawFlag, RECT_I32 *rect) {
  if (g_DirectX9API.Device == nullptr) return -1;
  // Written as a negated comparison so that a NaN width is refused along with zero and negative
  // ones; the width is a divisor below.
  if (graph == nullptr || graph->Orig == nullptr || graph->DrawTileCount < 1 || !(graph->WidthF > 0.0f)) return 0;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if (drawFlag) {
    Graphics_FlushPendingModelDraw();
    Graphics_D3D9_OpenScene();
    // The first tile's texture is in place before the preparation runs; the loop then sets the
    // texture of each tile in turn.
    IDirect3DTexture9 *first = Graphics_D3D9_TileTexture(graph->DrawTiles[0].Tile);
    if (SC.texture != first) Graphics_D3D9_DrawSettings_SetTexture(first);
    Graphics_D3D9_PrepareIfNeeded(Graphics_D3D9_GraphFlags(graph, transFlag, D3D9_PREP_BILLBOARD));
  }
  // World units for one Graph pixel. size is the width in the world and the height follows in
  // proportion: a 64 x 32 Graph of size 2 gets k = 1/32 and stands 1 high.
  const float W = graph->WidthF, H = graph->HeightF, k = size / W;
  const float sine = angle != 0.0f ? std::sin(angle) : 0.0f, cosine = angle != 0.0f ? std::cos(angle) : 1.0f;
  const float *right = s.Billboard.f.m[0], *up = s.Billboard.f.m[1];
  const MAT4F &toScreen = s.WorldToScreen.f;
  // Corners are numbered top left, top right, bottom left, bottom right; this lists two triangles
  // with the same winding.
  static const int order[6] = {0, 1, 2, 3, 2, 1};
  // Starts inside out, so that the first projected corner replaces these values.
  float minX = D3D9_PROJECTION_LIMIT, minY = D3D9_PROJECTION_LIMIT, maxX = -D3D9_PROJECTION_LIMIT, maxY = -D3D9_PROJECTION_LIMIT;
  for (int t = 0; t < graph->DrawTileCount; ++t) {
    const GRAPH_DRAW_TILE &tile = graph->DrawTiles[t];
    const GRAPH_DRAW_TILE *blendTile = nullptr;
    if (drawFlag) {
      Graphics_D3D9_DrawSettings_SetTexture(Graphics_D3D9_TileTexture(tile.Tile));
      if (BATCH.kind == 2 && blend != nullptr && blend->DrawTileCount > 0) {
        // Tiles are paired when both Graphs are split into the same number; otherwise the blend
        // Graph's first tile serves the whole picture.
        blendTile = &blend->DrawTiles[blend->DrawTileCount == graph->DrawTileCount ? t : 0];
        Graphics_D3D9_DrawSettings_SetBlendTexture(Graphics_D3D9_TileTexture(blendTile->Tile), blendTile->Tile->TextureWidth,
                                                   blendTile->Tile->TextureHeight);
      }
      // Changing a texture can leave the blend state out of date, so it is rebuilt before the
      // tile's vertices are written.
      if (SC.textureChanged) Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1);
    }
    float world[4][3], u[4], v[4];
    for (int i = 0; i < 4; ++i) {
      const GRAPH_TILE_CORNER &g = tile.Corners[i];
      // Graph y runs down and the up direction runs up, so the vertical part is flipped and
      // anchorY counts from the bottom edge. For the 64 x 32 Graph of size 2 anchored at 0.5, 0.5,
      // the corner (0, 0) lands at h = -1, vv = 0.5.
      float h = (g.x - anchorX * W) * k, vv = (H - anchorY * H - g.y) * k;
      if (angle != 0.0f) {
        // Kept apart until vv is done, because the next line still needs the unrotated h.
        const float rh = h * cosine - vv * sine;
        vv = vv * cosine + h * sine;
        h = rh;
      }
      for (int a = 0; a < 3; ++a) world[i][a] = (&position.x)[a] + h * right[a] + vv * up[a];
      // Mirroring exchanges texture coordinates and leaves the positions alone: i ^ 1 swaps left
      // and right corners, i ^ 2 swaps top and bottom.
      u[i] = tile.Corners[reverseX == 1 ? (i ^ 1) : i].u;
      v[i] = tile.Corners[reverseY == 1 ? (i ^ 2) : i].v;
    }
    if (drawFlag && BATCH.kind != 2) {
      VERTEX_3D *out = static_cast<VERTEX_3D *>(Graphics_D3D9_Batch_Reserve(1, D3DPT_TRIANGLELIST, 6));
      // A tile that finds no room is skipped, and the remaining tiles are still tried.
      if (out == nullptr) continue;
      for (int i = 0; i < 6; ++i) {
        const int c = order[i];
        out[i] = VERTEX_3D{world[c][0], world[c][1], world[c][2], BATCH.drawColor, u[c], v[c]};
      }
      continue;
    }
    // A blend Graph (or the rectangle alone) takes the corners projected here, with the first
    // corner's depth for the whole tile: a camera-facing quad lies at one depth.
    float sx[4], sy[4], rhw = 1.0f, depth = s.Depth2D;
    for (int i = 0; i < 4; ++i) {
      float out[4];
      Primitive9_Project(world[i], toScreen, out);
      if (i == 0) {
        // A corner with w = 0 has no finite projection; it is taken undivided.
        rhw = out[3] != 0.0f ? 1.0f / out[3] : 1.0f;
        depth = out[2] * rhw;
      }
      sx[i] = out[0] * rhw;
      sy[i] = out[1] * rhw;
      minX = std::min(minX, sx[i]);
      minY = std::min(minY, sy[i]);
      maxX = std::max(maxX, sx[i]);
      maxY = std::max(maxY, sy[i]);
    }
    // Measuring ends here for this tile; its corners have already widened the extent.
    if (!drawFlag) continue;
    VERTEX_BLENDTEX_2D *out = static_cast<VERTEX_BLENDTEX_2D *>(Graphics_D3D9_Batch_Reserve(0, D3DPT_TRIANGLELIST, 6));
    if (out == nullptr) continue;
    const float left = blendTile != nullptr ? blendTile->Corners[0].x : 0.0f, top = blendTile != nullptr ? blendTile->Corners[0].y : 0.0f;
    for (int i = 0; i < 6; ++i) {
      const int c = order[i];
      const GRAPH_TILE_CORNER &g = tile.Corners[c];
      const bool screen = s.BlendGraphMode == 1;
      // In mode 1 the blend picture is fixed to the screen and its offset is subtracted; otherwise
      // it is fixed to the Graph and the offset is added. With an offset of 100, an inverse width
      // of 1/256 and left = 0, position 150 gives 50/256 in the first case and 250/256 in the
      // second.
      const float bu = (screen ? sx[c] - left - float(s.BlendGraphX) : g.x - left + float(s.BlendGraphX)) * SC.blendTextureInvWidth;
      const float bv = (screen ? sy[c] - top - float(s.BlendGraphY) : g.y - top + float(s.BlendGraphY)) * SC.blendTextureInvHeight;
      // The half pixel lines texels up with pixels, since Direct3D 9 puts pixel centres on whole
      // coordinates; the blend coordinates above are taken from the position before the shift.
      out[i] = VERTEX_BLENDTEX_2D{sx[c] - 0.5f, sy[c] - 0.5f, depth, rhw, BATCH.drawColor, 0xFFFFFFFFu, bu, bv, u[c], v[c]};
    }
  }
  if (!drawFlag && rect != nullptr) {
    *rect = RECT_I32{int(minX) - 1, int(minY) - 1, int(maxX) + 1, int(maxY) + 1};
  }
  return 0;
}

int Graphics_D3D9_PF_DrawIndexedLit3D(const VERTEX3D *vertices, int vertexCount, const uint16_t *indices,
                                      int indexCount, int primitiveType, GRAPH_HANDLE_DATA *graph, int transFlag) {
  // Indices are not checked against vertexCount; keeping them below it is up to the caller.
  if (g_DirectX9API.Device == nullptr || vertices == nullptr || indices == nullptr || vertexCount <= 0 || indexCount <= 0 ||
      primitiveType < PRIMITIVE_POINTLIST || primitiveType > PRIMITIVE_TRIANGLESTRIP) {
    return -1;
  }
  // Batched shapes are drawn with the states they were prepared for, before the textures below
  // change.
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_OpenScene();
  Graphics_D3D9_DropBlendTexture();
  // Without a Graph the shared white picture is the texture.
  if (graph == nullptr) graph = Graphics_Graph_GetData(Graphics_Graph_GetWhiteTexture(), 0);
  if (graph == nullptr || graph->Orig == nullptr || graph->DrawTileCount < 1) return -1;
  // The vertices carry their own texture coordinates, so just the first tile's texture is used,
  // however many tiles the Graph has.
  Graphics_D3D9_DrawSettings_SetTexture(Graphics_D3D9_TileTexture(graph->DrawTiles[0].Tile));
  Graphics_D3D9_PrepareIfNeeded(Graphics_D3D9_GraphFlags(graph, transFlag, D3D9_PREP_LIT_3D));
  Graphics_D3D9_FlushPending();
  // Shadow maps (receiving or drawing) and per-pixel lighting need the standard 3D shaders; the rest
  // goes through the fixed-function pipeline.
  const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  bool shaderRoad = settings.DrawingShadowMap != 0 || g_GraphicsD3D9.PerPixelLighting != 0;
  for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) shaderRoad |= settings.ShadowMapSlots[slot] > 0;
  // When shaders are unavailable, a draw that would want them still goes through the
  // fixed-function pipeline.
  if (shaderRoad && g_GraphicsSystem.ShadersAvailable) {
    Graphics_D3D9_StateCache_SetVertexDecl(g_GraphicsD3D9.VertexDecl[D3D9_VKIND_LIT_3D]);
    // The form with the specular term, whatever colour the vertices give it.
    if (Graphics_D3D9_Shader_Normal3DDraw_Setup(1, nullptr) == 0) return -1;
  } else {
    Graphics_D3D9_SelectVertexFormat(D3D9_VKIND_LIT_3D);
  }
  // Leftover indices that do not complete a primitive are ignored: 7 indices make 2 listed
  // triangles or a strip of 5. A strip that is too short gives zero or less, and nothing is
  // submitted.
  int primitives = 0;
  switch (primitiveType) {
    case PRIMITIVE_POINTLIST: primitives = indexCount; break;
    case PRIMITIVE_LINELIST: primitives = indexCount / 2; break;
    case PRIMITIVE_LINESTRIP: primitives = indexCount - 1; break;
    case PRIMITIVE_TRIANGLELIST: primitives = indexCount / 3; break;
    default: primitives = indexCount - 2; break;
  }
  if (primitives > 0) {
    // The type is cast, not translated, so the PRIMITIVE_ constants must keep Direct3D's own
    // values.
    Wrap_IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE(primitiveType), 0, UINT(vertexCount), UINT(primitives),
                                                 indices, D3DFMT_INDEX16, vertices, sizeof(VERTEX3D));
    ++g_GraphicsSystem.DrawSubmissions;
  }
  return 0;
}

// The vertex lists' opening: nothing held back, the scene, no blend texture; false for a list the
// device cannot take.
static bool Primitive9_OpenList(const SCREEN_VERTEX_2D *vertices, int count, int primitiveType) {
  // Refusal comes before the flush and the scene, so a bad list changes no state.
  if (g_DirectX9API.Device == nullptr || vertices == nullptr || count <= 0 || primitiveType < PRIMITIVE_POINTLIST ||
      primitiveType > PRIMITIVE_TRIANGLESTRIP) {
    return false;
  }
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_OpenScene();
  Graphics_D3D9_DropBlendTexture();
  return true;
}

// The texture of tile `tile` of a Graph (null when the Graph has no such tile).
static IDirect3DTexture9 *Primitive9_TileTexture(const GRAPH_HANDLE_DATA *graph, int tile) {
  // Callers treat null as a failed draw rather than drawing untextured.
  if (graph == nullptr || graph->Orig == nullptr || tile < 0 || tile >= graph->DrawTileCount) return nullptr;
  return Graphics_D3D9_TileTexture(graph->DrawTiles[tile].Tile);
}

// Prepares with the list's flags and draws the caller's vertices at once, as they are given.
static int Primitive9_DrawList(const SCREEN_VERTEX_2D *vertices, int count, int primitiveType, uint32_t flags,
                               D3D9_VERTEX_KIND kind) {
  // The texture has to be chosen by now, as the preparation follows it. The flush after it leaves
  // the batch empty for the direct draw.
  Graphics_D3D9_PrepareIfNeeded(flags);
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_SelectVertexFormat(kind);
  int primitives = 0;
  switch (primitiveType) {
    case PRIMITIVE_POINTLIST: primitives = count; break;
    case PRIMITIVE_LINELIST: primitives = count / 2; break;
    case PRIMITIVE_LINESTRIP: primitives = count - 1; break;
    case PRIMITIVE_TRIANGLELIST: primitives = count / 3; break;
    default: primitives = count - 2; break;
  }
  // Too few vertices for one primitive is not an error: the call returns 0 without a submission.
  if (primitives <= 0) return 0;
  // The stride is that of SCREEN_VERTEX_2D whichever kind was passed, so a kind used here has to
  // match that record's layout.
  Wrap_IDirect3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE(primitiveType), UINT(primitives), vertices, sizeof(SCREEN_VERTEX_2D));
  ++g_GraphicsSystem.DrawSubmissions;
  return 0;
}

// The caller's vertices as they are: GetNoHalfPixelShiftFlag tells it that whole coordinates are pixel
// centres on this device.
int Graphics_D3D9_PF_DrawVertices2D(const SCREEN_VERTEX_2D *vertices, int count, int primitiveType,
                                    GRAPH_HANDLE_DATA *graph, int transFlag, int colourFlag, int tile) {
  if (!Primitive9_OpenList(vertices, count, primitiveType)) return -1;
  uint32_t flags = (colourFlag ? D3D9_PREP_VERTICES_COLOUR : D3D9_PREP_VERTICES) | (transFlag ? D3D9_PREP_TRANSPARENT : 0);
  // No Graph, or one without its texture record, means an untextured list; a Graph whose tile
  // number is out of range fails instead.
  if (graph != nullptr && graph->Orig != nullptr) {
    IDirect3DTexture9 *texture = Primitive9_TileTexture(graph, tile);
    if (texture == nullptr) return -1;
    Graphics_D3D9_DrawSettings_SetTexture(texture);
    flags = Graphics_D3D9_GraphFlags(graph, transFlag, flags);
  } else {
    Graphics_D3D9_DropTexture();
  }
  return Primitive9_DrawList(vertices, count, primitiveType, flags, D3D9_VKIND_SCREEN_2D);
}

// Like the list draw above, but it takes a handle, which names a shadow map or a Graph. In quad
// mode it also writes into the caller's vertices: their texture coordinates, and the last two
// vertices of each complete group of six.
int Graphics_D3D9_DrawGraphVertices2D(SCREEN_VERTEX_2D *vertices, int count, int primitiveType, int handle, int transFlag,
                                      int quadMode, int colourFlag, int reverseX, int reverseY, int tile, int shadowMap) {
  if (!Primitive9_OpenList(vertices, count, primitiveType)) return -1;
  uint32_t flags = quadMode ? (colourFlag ? D3D9_PREP_QUADS_COLOUR : D3D9_PREP_QUADS)
                            : (colourFlag ? D3D9_PREP_VERTICES_COLOUR : D3D9_PREP_VERTICES);
  if (transFlag) flags |= D3D9_PREP_TRANSPARENT;
  // A quad's texture rectangle: the Graph's first tile, or the whole shadow map.
  float left = 0.0f, top = 0.0f, right = 1.0f, bottom = 1.0f;
  if (shadowMap) {
    // A shadow map without a texture is a failure, whereas a handle that yields no Graph falls
    // through to an untextured draw.
    SHADOWMAP_HANDLE_DATA *map = Graphics_ShadowMap_GetData(handle, 0);
    IDirect3DTexture9 *texture = map != nullptr ? Graphics_D3D9_ShadowMapObjects(map)->texture : nullptr;
    if (texture == nullptr) return -1;
    Graphics_D3D9_DrawSettings_SetTexture(texture);
    flags |= D3D9_PREP_TEXTURED;
  } else if (GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(handle, 0); graph != nullptr && graph->Orig != nullptr) {
    IDirect3DTexture9 *texture = Primitive9_TileTexture(graph, tile);
    if (texture == nullptr) return -1;
    Graphics_D3D9_DrawSettings_SetTexture(texture);
    flags = Graphics_D3D9_GraphFlags(graph, transFlag, flags);
    const GRAPH_TILE_CORNER *corners = graph->DrawTiles[0].Corners;
    // Corners 0 and 3 are opposite ones, top left and bottom right, and so give the whole
    // rectangle.
    left = corners[0].u, top = corners[0].v, right = corners[3].u, bottom = corners[3].v;
  } else {
    Graphics_D3D9_DropTexture();
  }
  if (quadMode) {
    // Exchanging the edges mirrors the picture within the quad while its corners stay where they
    // are.
    if (reverseX) std::swap(left, right);
    if (reverseY) std::swap(top, bottom);
    // Works on complete groups of six: with 15 vertices two quads are filled in, and the last
    // three keep the caller's coordinates.
    for (int q = 0; q + 6 <= count; q += 6) {
      SCREEN_VERTEX_2D *v = vertices + q;
      v[0].u = left, v[0].v = top;
      v[1].u = right, v[1].v = top;
      v[2].u = left, v[2].v = bottom;
      v[3].u = right, v[3].v = bottom;
      // Whole vertices are copied, position and colour included, so the caller needs to supply
      // just the first four. This comes after their coordinates are set, or the copies would carry
      // the old ones.
      v[4] = v[2];
      v[5] = v[1];
    }
  }
  return Primitive9_DrawList(vertices, count, primitiveType, flags, D3D9_VKIND_TEX_2D);
}
