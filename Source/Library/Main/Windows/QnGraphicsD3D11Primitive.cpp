// Direct3D 11 primitives: filled and outlined rectangles, one-pixel lines and quadrangles go into the
// vertex batch; circles (midpoint traced) and rings (from the front end's span table) collect points
// or row segments in a work buffer and draw it through the shared vertex buffer; the 3D line and the
// camera-facing billboard use the batch's 3D kind; lit indexed primitives go through the shared
// buffers with the standard 3D shaders. Positions carry the offsets that make the device's
// rasterisation rules light exactly the pixels the library means.
// Calls: the vertex batch and draw preparation, the shared buffers, the front end's draw settings,
// work buffers and ring span builder. State: none of its own.

#include "QnGraphicsD3D11.h"

#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnLog.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D11_CIRCLE_POINTS = 2000;
// This is the collector's full capacity in bytes. Collector_Add flushes at the same point count,
// so buffer size and flush limit have to change together.
static constexpr int D3D11_CIRCLE_POINT_BYTES = D3D11_CIRCLE_POINTS * int(sizeof(VERTEX_NOTEX_2D));
// A filled circle or a ring uses both work buffers at once, vertices in one and per-row data in
// the other, so the two indices must differ.
static constexpr int D3D11_WORK_POINTS = 0;
static constexpr int D3D11_WORK_ROWS = 1;

// ---- Records -------------------------------------------------------------------------------------

// Points or row segments collected for one shared-buffer draw at a time.
struct PRIMITIVE_COLLECTOR {
  // Borrowed from the points work buffer, not owned. It stays usable only as long as that buffer
  // is not reserved again or released.
  VERTEX_NOTEX_2D *Vertices;
  int Count;
  // With a line list, every two vertices form one segment, so spans must be added in pairs; with a
  // point list each vertex stands alone.
  D3D11_PRIMITIVE_TOPOLOGY Topology;
  uint32_t Color;
  float Z;
};

// ---- Internal functions --------------------------------------------------------------------------

#define BATCH g_GraphicsD3D11Batch

static const RECT_I32 &Primitive_Area(void) { return g_GraphicsSystem.DrawSettings.DrawArea; }

// The untextured 2D prelude; the primitive colour of colorCode.
static int Primitive_Prelude(uint32_t colorCode, uint32_t *colour) {
  // On failure the colour is left unwritten, so callers must test the result before using it.
  if (Graphics_D3D11_DrawPrelude(nullptr, D3D11_PREP_UNTEXTURED_2D) < 0) return -1;
  *colour = Graphics_D3D11_PrimitiveColor(colorCode);
  return 0;
}

// Rectangles [left, right) x [top, bottom) as two triangles each, in one reservation.
static int Primitive_Rects(const float (*rects)[4], int count, uint32_t colour) {
  // One reservation covers all the rectangles, so a failure draws none of them rather than some.
  VERTEX_NOTEX_2D *v = static_cast<VERTEX_NOTEX_2D *>(
      Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, count * 6));
  if (v == nullptr) return -1;
  const float z = g_GraphicsSystem.DrawSettings.Depth2D;
  for (int i = 0; i < count; ++i, v += 6) {
    const float l = rects[i][0], t = rects[i][1], r = rects[i][2], b = rects[i][3];
    // The two triangles share the diagonal from (r, t) to (l, b) and run in the same winding
    // direction. A rectangle with l == r or t == b gives zero-area triangles that light no pixel.
    v[0] = {l, t, z, 1.0f, colour};
    v[1] = {r, t, z, 1.0f, colour};
    v[2] = {l, b, z, 1.0f, colour};
    v[3] = {r, b, z, 1.0f, colour};
    v[4] = {l, b, z, 1.0f, colour};
    v[5] = {r, t, z, 1.0f, colour};
  }
  return 0;
}

// Adds one separate two-point line to the 2D batch. The caller must have run the prelude already,
// because nothing here prepares state.
static int Primitive_Segment(float x1, float y1, float x2, float y2, uint32_t colour) {
  VERTEX_NOTEX_2D *v = static_cast<VERTEX_NOTEX_2D *>(
      Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_LINELIST, 2));
  if (v == nullptr) return -1;
  const float z = g_GraphicsSystem.DrawSettings.Depth2D;
  v[0] = {x1, y1, z, 1.0f, colour};
  v[1] = {x2, y2, z, 1.0f, colour};
  return 0;
}

// Draws what has been collected and rewinds the count, so the same memory is refilled from its
// start. Every user must call it once more at the end, or the last partial load is never drawn.
static void Collector_Flush(PRIMITIVE_COLLECTOR &c) {
  if (c.Count > 0) Graphics_D3D11_SharedBuffers_Draw(D3D11_LAYOUT_NOTEX_2D, c.Topology, c.Vertices, c.Count, 1);
  c.Count = 0;
}

static void Collector_Add(PRIMITIVE_COLLECTOR &c, float x, float y) {
  // The test comes before the write, so the index stays below the capacity of 2000.
  if (c.Count >= D3D11_CIRCLE_POINTS) Collector_Flush(c);
  c.Vertices[c.Count++] = VERTEX_NOTEX_2D{x, y, c.Z, 1.0f, c.Color};
}

// A row segment covering pixels left..right (inclusive) of one row, cut to the draw area.
static void Collector_Span(PRIMITIVE_COLLECTOR &c, int left, int right, int row, float rowOffset) {
  const RECT_I32 &area = Primitive_Area();
  // The area's right edge is exclusive while the span's is inclusive, hence the - 1 below. With an
  // area of 0 to 640, a span of -5..700 becomes 0..639.
  left = std::max(left, area.left);
  right = std::min(right, area.right - 1);
  if (left > right) return;
  // Both ends of a segment must land in the same draw. At 1998 points the sum 2000 exceeds 1999
  // and the flush happens here, so the one inside Collector_Add cannot split a pair.
  if (c.Count + 2 > D3D11_CIRCLE_POINTS - 1) Collector_Flush(c);
  Collector_Add(c, float(left) + 0.1f, float(row) + rowOffset);
  // The line ends one pixel further on because its end pixel is not lit. A span with left == right
  // thus still has length 1 and shows one pixel: 5..5 runs from 5.1 to 6.1.
  Collector_Add(c, float(right) + 1.0f + 0.1f, float(row) + rowOffset);
}

// The collector in work buffer 0, after the flush and the untextured preparation; -1 on failure.
static int Primitive_StartCollector(PRIMITIVE_COLLECTOR *c, uint32_t colorCode, D3D11_PRIMITIVE_TOPOLOGY topology) {
  // The collector draws directly instead of through the batch, so primitives queued earlier have
  // to go out first to keep the drawing order.
  Graphics_D3D11_FlushPending();
  if (g_DirectXAPI.Context == nullptr) return -1;
  // The reservation must succeed before the buffer's Data pointer is put into the collector
  // further down.
  if (Graphics_ReserveWorkBuffer(D3D11_WORK_POINTS, D3D11_CIRCLE_POINT_BYTES) < 0) return -1;
  uint32_t colour = 0;
  if (Primitive_Prelude(colorCode, &colour) < 0) return -1;
  *c = PRIMITIVE_COLLECTOR{static_cast<VERTEX_NOTEX_2D *>(g_GraphicsSystem.WorkBuffers[D3D11_WORK_POINTS].Data), 0, topology,
                           colour, g_GraphicsSystem.DrawSettings.Depth2D};
  return 0;
}

// ---- Rectangles, lines, quadrangles --------------------------------------------------------------

int Graphics_D3D11_PF_Draw2DRectFilled(int x1, int y1, int x2, int y2, uint32_t color) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  const RECT_I32 &area = Primitive_Area();
  // Corners may come in any order, so they are sorted first and then clamped to the draw area. A
  // rectangle wholly outside collapses: with an area of 0 to 640, x from 700 to 800 gives 640 and
  // 640, and the check below returns before any state is prepared.
  const int left = std::clamp(std::min(x1, x2), area.left, area.right);
  const int right = std::clamp(std::max(x1, x2), area.left, area.right);
  const int top = std::clamp(std::min(y1, y2), area.top, area.bottom);
  const int bottom = std::clamp(std::max(y1, y2), area.top, area.bottom);
  if (left == right || top == bottom) return 0;
  uint32_t colour = 0;
  if (Primitive_Prelude(color, &colour) < 0) return -1;
  const float rect[1][4] = {{float(left), float(top), float(right), float(bottom)}};
  Primitive_Rects(rect, 1, colour);
  return 0;
}

// Draws the frame as four filled strips rather than lines. The larger coordinates are exclusive,
// as in the filled rectangle, but here the corners are not clamped to the draw area.
int Graphics_D3D11_PF_Draw2DRectOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  const float l = float(std::min(x1, x2)), r = float(std::max(x1, x2));
  const float t = float(std::min(y1, y2)), b = float(std::max(y1, y2));
  if (l == r || t == b) return 0;
  uint32_t colour = 0;
  if (Primitive_Prelude(color, &colour) < 0) return -1;
  // Top, right, left, bottom; a one-pixel-wide or -high frame keeps only the strips that do not
  // repeat pixels, so blending touches every border pixel once.
  float strips[4][4] = {{l, t, r, t + 1}, {r - 1, t + 1, r, b}, {l, t + 1, l + 1, b}, {l + 1, b - 1, r - 1, b}};
  // For (10, 10) to (14, 13) the strips cover 4 + 2 + 2 + 2 = 10 pixels, the whole border of a 4 x
  // 3 frame. At width 1 the left strip would repeat the right one and the bottom strip would run
  // backwards, so both are collapsed to zero width.
  if (r - l < 2) strips[2][2] = strips[2][0], strips[3][2] = strips[3][0];
  // At height 1 the bottom strip would lie on the top strip's row; the side strips are already
  // empty because t + 1 equals b.
  if (b - t < 2) strips[3][3] = strips[3][1];
  Primitive_Rects(strips, 4, colour);
  return 0;
}

// Draws from the first point up to, but not including, the second when the line is axis-parallel;
// equal points draw nothing. The added 0.5 moves integer coordinates to pixel centres.
int Graphics_D3D11_PF_Draw2DLine(int x1, int y1, int x2, int y2, uint32_t color) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (x1 == x2 && y1 == y2) return 0;
  uint32_t colour = 0;
  if (Primitive_Prelude(color, &colour) < 0) return -1;
  float ax = float(x1) + 0.5f, ay = float(y1) + 0.5f, bx = float(x2) + 0.5f, by = float(y2) + 0.5f;
  // Axis-parallel lines stop short of their last pixel, whichever way they run.
  if (x1 == x2) {
    const float shift = y1 < y2 ? -0.1f : 0.1f;
    ay += shift, by += shift;
  } else if (y1 == y2) {
    // Both ends move 0.1 against the direction of travel. From x = 2 to 5 the line runs 2.4 to 5.4
    // and lights 2, 3 and 4; from 5 to 2 it runs 5.6 to 2.6 and lights 5, 4 and 3.
    const float shift = x1 < x2 ? -0.1f : 0.1f;
    ax += shift, bx += shift;
  }
  Primitive_Segment(ax, ay, bx, by, colour);
  return 0;
}

// Takes the corners in order around the outline and uses the float positions as given, without a
// half-pixel shift or clamping.
int Graphics_D3D11_PF_Draw2DQuadrangle(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                       uint32_t color, int fillFlag) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  uint32_t colour = 0;
  if (Primitive_Prelude(color, &colour) < 0) return -1;
  const float p[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  if (!fillFlag) {
    // The modulo closes the outline: the fourth segment joins corner 3 back to corner 0.
    for (int i = 0; i < 4; ++i) Primitive_Segment(p[i][0], p[i][1], p[(i + 1) % 4][0], p[(i + 1) % 4][1], colour);
    return 0;
  }
  VERTEX_NOTEX_2D *v = static_cast<VERTEX_NOTEX_2D *>(
      Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 6));
  if (v == nullptr) return 0;
  // Splits the shape along the diagonal between corners 1 and 3, with equal winding for both
  // triangles. This relies on corners going around the outline, unlike the billboard's tile
  // corners, which go row by row.
  static const int order[6] = {0, 1, 3, 2, 3, 1};
  const float z = g_GraphicsSystem.DrawSettings.Depth2D;
  for (int i = 0; i < 6; ++i) v[i] = VERTEX_NOTEX_2D{p[order[i]][0], p[order[i]][1], z, 1.0f, colour};
  return 0;
}

// ---- Circles and rings ---------------------------------------------------------------------------

int Graphics_D3D11_DrawCircle(int cx, int cy, int r, uint32_t color, int fillFlag, int rightAdjust, int lowerAdjust) {
  // Walks one eighth of the circle and mirrors it. An outline becomes single points, a filled
  // circle one horizontal segment per row.
  PRIMITIVE_COLLECTOR c;
  if (r < 0) return 0;
  // A work buffer that cannot be had is a draw that did not happen.
  if (Primitive_StartCollector(&c, color, fillFlag ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_POINTLIST) < 0) {
    return -1;
  }
  // The adjustments take one pixel off the right or lower side, making that diameter even. For cx
  // = 10 and r = 5 the columns are 5..15 without the adjustment and 5..14 with it.
  const int a = rightAdjust ? 1 : 0, b = lowerAdjust ? 1 : 0;
  const RECT_I32 &area = Primitive_Area();
  uint8_t *rows = nullptr;
  if (fillFlag) {
    // With no rows at or below zero nothing can show, and the row table would have no size.
    if (area.bottom <= 0) return 0;
    if (Graphics_ReserveWorkBuffer(D3D11_WORK_ROWS, uint32_t(area.bottom)) < 0) {
      Log_AddUtf16(u"メモリの確保に失敗しました in G_D3D_DrawCircle");
      return -1;
    }
    rows = static_cast<uint8_t *>(g_GraphicsSystem.WorkBuffers[D3D11_WORK_ROWS].Data);
    // The work buffer keeps whatever its last use left, and a stale non-zero byte would suppress
    // that row.
    std::memset(rows, 0, size_t(area.bottom));
  }
  auto plot = [&](int64_t px, int64_t py) {
    if (px >= area.left && px < area.right && py >= area.top && py < area.bottom) Collector_Add(c, float(px) + 0.1f, float(py) + 0.1f);
  };
  // Each row once: the row bytes stop the eight-way symmetry from filling a row twice.
  auto fill = [&](int64_t row, int64_t half) {
    // 64-bit arithmetic keeps centre plus or minus radius from overflowing; the values are
    // narrowed to int only after the limits are applied in the Collector_Span call.
    const int64_t left = cx - half, right = cx + half - a;
    if (row < area.top || row >= area.bottom || right < area.left || left >= area.right || rows[row]) return;
    // The first fill of a row wins and later ones are dropped, so a translucent colour is blended
    // once per row.
    rows[row] = 1;
    Collector_Span(c, int(std::max<int64_t>(left, INT32_MIN)), int(std::min<int64_t>(right, INT32_MAX)), int(row), 0.2f);
  };
  // The walk starts at the top, x = 0 and y = r. The sign of d tells whether y is about to step
  // inward.
  int64_t x = 0, y = r, d = 3 - 2 * int64_t(r);
  auto step = [&]() { Graphics_Circle_NextStep(&x, &y, &d); };
  if (fillFlag) {
    // With the lower adjustment the centre row is skipped here, because the loop reaches it at x =
    // 1 through cy + 1 - 1.
    if (!b) fill(cy, r);
    // At the start d is 3 - 2r, so this holds only for r of 0 or 1. Larger circles get their top
    // and bottom rows from the loop.
    if (d >= 0) {
      fill(int64_t(cy) + r - b, 0);
      fill(int64_t(cy) - r, 0);
    }
  } else {
    // Points on the axes are their own mirror images, so they are plotted here and the loop begins
    // at x = 1. An adjusted axis is left out because the loop's shifted points cover it.
    if (!b) {
      plot(int64_t(cx) - r, cy);
      plot(int64_t(cx) + r - a, cy);
    }
    if (!a) {
      plot(cx, int64_t(cy) + r - b);
      plot(cx, int64_t(cy) - r);
    }
  }
  step();
  while (x <= y) {
    if (fillFlag) {
      // These rows near the centre use the large half-width y and come before the cap rows below.
      // Since the first fill of a row wins, a row reached by both gets the wider one.
      fill(cy + x - b, y);
      fill(cy - x, y);
      // Several steps can share the same y, so the cap rows wait until d says y is about to
      // change; filling sooner would fix the row at too small a half-width.
      if (d >= 0) {
        fill(cy + y - b, x);
        fill(cy - y, x);
      }
    } else {
      // The second pass exchanges x and y, which mirrors the four points across the diagonal and
      // completes the eight.
      for (int swap = 0; swap < 2; ++swap) {
        const int64_t X = swap ? y : x, Y = swap ? x : y;
        plot(cx + X - a, cy + Y - b);
        plot(cx - X, cy + Y - b);
        plot(cx + X - a, cy - Y);
        plot(cx - X, cy - Y);
      }
    }
    step();
  }
  Collector_Flush(c);
  return 0;
}

// Draws a ring as one or two segments per row from a span table. A thickness of 1 or less draws
// nothing here.
int Graphics_D3D11_DrawCircleThick(int cx, int cy, int r, uint32_t color, int thickness) {
  if (thickness <= 1) return 0;
  PRIMITIVE_COLLECTOR c;
  if (Primitive_StartCollector(&c, color, D3D11_PRIMITIVE_TOPOLOGY_LINELIST) < 0) return -1;
  const RECT_I32 &area = Primitive_Area();
  if (area.bottom <= 0) return 0;
  if (Graphics_ReserveWorkBuffer(D3D11_WORK_ROWS, uint32_t(area.bottom) * uint32_t(sizeof(CIRCLE_SPAN_ROW))) < 0) return -1;
  CIRCLE_SPAN_ROW *table = static_cast<CIRCLE_SPAN_ROW *>(g_GraphicsSystem.WorkBuffers[D3D11_WORK_ROWS].Data);
  // Zero flags mark a row the ring does not touch, so the table must be cleared before the span
  // builder fills it.
  std::memset(table, 0, sizeof(CIRCLE_SPAN_ROW) * size_t(area.bottom));
  Graphics_Circle_AddThickSpanPoints(cx, cy, r, thickness, table);
  // The table is indexed by absolute row starting at 0, so a negative top of the draw area is
  // raised to 0.
  for (int row = std::max(area.top, 0); row < area.bottom; ++row) {
    const CIRCLE_SPAN_ROW &span = table[row];
    if (span.Flags == 0) continue;
    // Only rows that cross the hole have inner edges that lie apart; the others are one unbroken
    // span.
    const bool inner = (span.Flags & (CIRCLE_SPAN_INNER_LEFT | CIRCLE_SPAN_INNER_RIGHT)) != 0 && span.InnerRight > span.InnerLeft;
    if (!inner) {
      Collector_Span(c, span.OuterLeft, span.OuterRight, row, 0.1f);
    } else {
      // The inner edges belong to the ring. Outer 10 and 24 with inner 14 and 20 draws 10..14 and
      // 20..24, leaving 15..19 open.
      Collector_Span(c, span.OuterLeft, span.InnerLeft, row, 0.1f);
      Collector_Span(c, span.InnerRight, span.OuterRight, row, 0.1f);
    }
  }
  Collector_Flush(c);
  return 0;
}

// ---- 3D line, billboard, lit primitives ----------------------------------------------------------

int Graphics_D3D11_PF_Draw3DLine(VEC3F from, VEC3F to, uint32_t color, int) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // Shares the untextured setup of the 2D primitives but adds fog and 3D depth, since the end
  // points go into the batch as 3D positions.
  if (Graphics_D3D11_DrawPrelude(nullptr, D3D11_PREP_UNTEXTURED_2D | D3D11_PREP_FOG | D3D11_PREP_DEPTH_3D) < 0) return -1;
  const uint32_t colour = Graphics_D3D11_PrimitiveColor(color);
  VERTEX_NOTEX_3D *v = static_cast<VERTEX_NOTEX_3D *>(
      Graphics_D3D11_Batch_Reserve(D3D11_BATCH_3D, D3D11_PRIMITIVE_TOPOLOGY_LINELIST, 2));
  if (v == nullptr) return 0;
  v[0] = {from.x, from.y, from.z, colour};
  v[1] = {to.x, to.y, to.z, colour};
  return 0;
}

int Graphics_D3D11_PF_DrawGraphBillboard(VEC3F position, float centerX, float centerY, float size, float angle,
                                         GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int turnX,
                                         int turnY, int) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // Written as a negated comparison so that a NaN width is rejected along with zero and negative
  // ones; the width is a divisor below.
  if (graph == nullptr || graph->Orig == nullptr || graph->DrawTileCount < 1 || !(graph->WidthF > 0.0f)) return 0;
  const uint32_t flags = Graphics_D3D11_GraphDrawFlags(graph, transFlag, D3D11_PREP_SCENE_3D);
  if (Graphics_D3D11_DrawPrelude(graph->DrawTiles[0].Tile, flags) < 0) return -1;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  // The size is the billboard's width in world units, and the height follows the image's
  // proportions: 200 x 100 pixels at size 4 gives k = 0.02 and a height of 2.
  const float W = graph->WidthF, H = graph->HeightF, k = size / W;
  const float sine = angle != 0.0f ? std::sin(angle) : 0.0f, cosine = angle != 0.0f ? std::cos(angle) : 1.0f;
  // The first two rows of the billboard matrix serve as the right and up directions in which the
  // quad is spread.
  const float *right = s.Billboard.f.m[0], *up = s.Billboard.f.m[1];
  const MAT4F &toScreen = s.WorldToScreen.f;
  const float z2D = s.Depth2D;
  static const int order[6] = {0, 1, 2, 3, 2, 1};
  for (int t = 0; t < graph->DrawTileCount; ++t) {
    const GRAPH_DRAW_TILE &tile = graph->DrawTiles[t];
    const ORIG_TEXTURE_TILE_D3D11 *objects = Graphics_D3D11_TileObjects(tile.Tile);
    if (objects != nullptr) Graphics_D3D11_Draw_BindTexture(objects->View, objects->Texture);
    const GRAPH_DRAW_TILE *blendTile = nullptr;
    if (blend != nullptr && blend->DrawTileCount > 0) {
      // Tiles are paired one to one when both images have the same number; otherwise the blend
      // image's first tile serves for every tile.
      blendTile = &blend->DrawTiles[blend->DrawTileCount == graph->DrawTileCount ? t : 0];
      const ORIG_TEXTURE_TILE_D3D11 *b = Graphics_D3D11_TileObjects(blendTile->Tile);
      if (b != nullptr) {
        Graphics_D3D11_Draw_BindBlendTexture(b->View, b->Texture, blendTile->Tile->TextureWidth, blendTile->Tile->TextureHeight);
      }
    }
    // The prelude prepared state for the first tile only, so a texture change made by the binds
    // above needs preparing again before vertices are reserved.
    if (g_GraphicsD3D11DrawState.TextureChanged) Graphics_D3D11_StateCache_PrepareNormalDraw();
    VEC3F world[4];
    float u[4], v[4];
    for (int i = 0; i < 4; ++i) {
      const GRAPH_TILE_CORNER &g = tile.Corners[i];
      // Image y runs down and world y runs up, so y is flipped and centerY counts from the bottom
      // edge. In the 200 x 100 example with both centres at 0.5, dx spans -2 to 2 and dy spans 1
      // to -1.
      float dx = (g.x - centerX * W) * k, dy = (H - centerY * H - g.y) * k;
      if (angle != 0.0f) {
        const float rx = dx * cosine - dy * sine;
        dy = dx * sine + dy * cosine;
        dx = rx;
      }
      world[i] = VEC3F{position.x + dx * right[0] + dy * up[0], position.y + dx * right[1] + dy * up[1],
                       position.z + dx * right[2] + dy * up[2]};
      // Turning swaps the texture coordinates of opposite corners.
      const GRAPH_TILE_CORNER &su = tile.Corners[turnX == 1 ? (i ^ 1) : i];
      // Corners lie row by row, so i ^ 1 swaps left with right and i ^ 2 swaps upper with lower.
      // Only u follows turnX and only v follows turnY, so both turns can combine.
      const GRAPH_TILE_CORNER &sv = tile.Corners[turnY == 1 ? (i ^ 2) : i];
      u[i] = su.u;
      v[i] = sv.v;
    }
    if (BATCH.TextureKind == D3D11_TEXKIND_ONE) {
      VERTEX_3D *out = static_cast<VERTEX_3D *>(Graphics_D3D11_Batch_Reserve(D3D11_BATCH_3D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 6));
      if (out == nullptr) continue;
      for (int i = 0; i < 6; ++i) {
        const int c = order[i];
        out[i] = VERTEX_3D{world[c].x, world[c].y, world[c].z, BATCH.DrawColor, u[c], v[c]};
      }
    } else if (BATCH.TextureKind == D3D11_TEXKIND_BLEND && blendTile != nullptr) {
      // The blend vertex format is a 2D one, so the corners are projected to the screen here
      // instead of going in as world positions.
      float sx[4], sy[4], rhw = 1.0f, depth = z2D;
      for (int i = 0; i < 4; ++i) {
        const float p[4] = {world[i].x, world[i].y, world[i].z, 1.0f};
        float out[4] = {};
        for (int col = 0; col < 4; ++col) {
          for (int row = 0; row < 4; ++row) out[col] += p[row] * toScreen.m[row][col];
        }
        // A zero w is replaced by 1 so that the divisions below stay finite.
        const float w = out[3] != 0.0f ? out[3] : 1.0f;
        sx[i] = out[0] / w;
        sy[i] = out[1] / w;
        // Corner 0 supplies depth and reciprocal w for all four, which suits a quad parallel to
        // the screen.
        if (i == 0) {
          rhw = 1.0f / w;
          depth = out[2] / w;
        }
      }
      VERTEX_BLENDTEX_2D *out = static_cast<VERTEX_BLENDTEX_2D *>(
          Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 6));
      if (out == nullptr) continue;
      const float left = blendTile->Corners[0].x, top = blendTile->Corners[0].y;
      const float *scale = g_GraphicsD3D11DrawState.BlendTextureScale;
      for (int i = 0; i < 6; ++i) {
        const int c = order[i];
        const GRAPH_TILE_CORNER &g = tile.Corners[c];
        const bool screen = s.BlendGraphMode == 1;
        // In mode 1 the blend image is fixed to the screen and its offset is subtracted; otherwise
        // it moves with the drawn image and the offset is added. With left 0, offset 100 and scale
        // left aside, screen x 110 reads column 10, while image x 10 reads column 110.
        const float bu = screen ? (sx[c] - left - float(s.BlendGraphX)) * scale[0] : (g.x - left + float(s.BlendGraphX)) * scale[0];
        const float bv = screen ? (sy[c] - top - float(s.BlendGraphY)) * scale[1] : (g.y - top + float(s.BlendGraphY)) * scale[1];
        out[i] = VERTEX_BLENDTEX_2D{sx[c], sy[c], depth, rhw, BATCH.DrawColor, 0, bu, bv, u[c], v[c]};
      }
    }
  }
  return 0;
}

int Graphics_D3D11_PF_DrawLitIndexed3D(const VERTEX3D *vertices, int vertexCount, const uint16_t *indices,
                                       int indexCount, int primitiveType, GRAPH_HANDLE_DATA *graph, int transFlag) {
  // The range check on primitiveType matters because the value is cast directly to a Direct3D
  // topology in the draw call.
  if (g_DirectXAPI.Context == nullptr || vertices == nullptr || indices == nullptr || vertexCount <= 0 ||
      indexCount <= 0 || primitiveType < PRIMITIVE_POINTLIST || primitiveType > PRIMITIVE_TRIANGLESTRIP) {
    return -1;
  }
  // Without a specular colour on any vertex the specular term adds nothing: specular goes off, and the
  // shaders are spared computing it.
  uint32_t flags = D3D11_PREP_LIGHTING;
  if (!Graphics_Vertex3D_NoSpecular(vertices, vertexCount)) flags |= D3D11_PREP_SPECULAR;
  // Opaque vertices count only without an image, since a texture can bring transparency of its
  // own.
  if (graph == nullptr && Graphics_Vertex3D_Opaque(vertices, vertexCount)) flags |= D3D11_PREP_OPAQUE_VERTICES;
  if (Graphics_D3D11_Prepare3DPrimitive(flags, graph, transFlag, 0) < 0) return -1;
  // Gives the shared draw the byte positions of the two colours within a vertex; offsetof keeps
  // them right if VERTEX3D changes.
  static const D3D11_VERTEX_COLORS colors = {2, {int32_t(offsetof(VERTEX3D, Diffuse)), int32_t(offsetof(VERTEX3D, Specular))}};
  const int result = Graphics_D3D11_SharedBuffers_DrawIndexed(D3D11_LAYOUT_VERTEX3D, D3D11_PRIMITIVE_TOPOLOGY(primitiveType),
                                                              vertices, vertexCount, indices, indexCount,
                                                              DXGI_FORMAT_R16_UINT, 1, &colors);
  return result < 0 ? -1 : 0;
}
