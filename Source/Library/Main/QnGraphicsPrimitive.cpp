// 2D primitives: boxes, lines of any thickness, circles and rings, caller vertex lists and a base
// image drawn at a point. They follow the graph drawing's common path with a colour in place of a
// Graph, choosing hardware or software by the global state. Also the ring span builder that the
// software path and the back ends share.
// Calls: QnGraphicsDraw (the common path's wrap, the inactive wait), QnGraphicsDispatch, the software
// renderer (MEMIMG and the software path's adapters), QnGraphicsSetting (2D state), QnGraphicsLoad
// (the temporary Graph of a base image), QnMemory.
// State: the vertex-colour work buffer in g_GraphicsSystem (LineBuffer).

#include "QnGraphicsPrimitive.h"

#include <algorithm>
#include <cstring>

#include "QnBase.h"
#include "QnGraphics.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsSoftware.h"
#include "QnHandle.h"
#include "QnMemory.h"
#include "QnMovie.h"

// ---- Internal functions -------------------------------------------------------------------------

static GRAPHICS_DRAW_SETTINGS &Primitive_Settings(void) { return g_GraphicsSystem.DrawSettings; }

static int Primitive_Clamp64(int64_t value) { return int(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

static RECT_I32 Primitive_ClampToArea(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  const RECT_I32 &area = Primitive_Settings().DrawArea;
  return RECT_I32{int(std::clamp<int64_t>(left, area.left, area.right)), int(std::clamp<int64_t>(top, area.top, area.bottom)),
                  int(std::clamp<int64_t>(right, area.left, area.right)),
                  int(std::clamp<int64_t>(bottom, area.top, area.bottom))};
}

// The steps before a primitive's draw: false to return 0 at once.
static bool Primitive_Prepare(void) {
  if (Primitive_Settings().DrawAreaEmpty) return false;
  Graphics_Draw_WaitWhileInactive();
  return true;
}

static void Primitive_Enter2D(void) {
  if (g_GraphicsSystem.HardwareActive && !Primitive_Settings().Applied2D) Graphics_State_Enter2DMode();
}

// A primitive through the common path: hardware by the global state.
template <typename RECT_FN, typename HARDWARE_FN, typename SOFTWARE_FN>
static int Primitive_Run(RECT_FN rect, HARDWARE_FN drawHardware, SOFTWARE_FN drawSoftware) {
  if (!Primitive_Prepare()) return 0;
  Primitive_Enter2D();
  return Graphics_Draw_Run(g_GraphicsSystem.HardwareActive != 0, rect, drawHardware, drawSoftware);
}

// Records a span into a row: the outer ends widen, the inner ends narrow.
static void Primitive_RecordSpan(CIRCLE_SPAN_ROW *table, int64_t row, int64_t left, int64_t right, bool outer) {
  const RECT_I32 &area = Primitive_Settings().DrawArea;
  if (row < area.top || row >= area.bottom || row < 0) return;
  CIRCLE_SPAN_ROW &r = table[row];
  // Stored as 16-bit values: positions beyond their range stop at its ends instead of wrapping.
  const int16_t l = int16_t(std::clamp<int64_t>(left, INT16_MIN, INT16_MAX));
  const int16_t h = int16_t(std::clamp<int64_t>(right, INT16_MIN, INT16_MAX));
  if (outer) {
    if (!(r.Flags & CIRCLE_SPAN_OUTER_LEFT) || l < r.OuterLeft) r.OuterLeft = l, r.Flags |= CIRCLE_SPAN_OUTER_LEFT;
    if (!(r.Flags & CIRCLE_SPAN_OUTER_RIGHT) || h > r.OuterRight) r.OuterRight = h, r.Flags |= CIRCLE_SPAN_OUTER_RIGHT;
  } else {
    if (!(r.Flags & CIRCLE_SPAN_INNER_LEFT) || l > r.InnerLeft) r.InnerLeft = l, r.Flags |= CIRCLE_SPAN_INNER_LEFT;
    if (!(r.Flags & CIRCLE_SPAN_INNER_RIGHT) || h < r.InnerRight) r.InnerRight = h, r.Flags |= CIRCLE_SPAN_INNER_RIGHT;
  }
}

// The midpoint trace of one circle into the span table.
static void Primitive_TraceCircle(CIRCLE_SPAN_ROW *table, int64_t cx, int64_t cy, int64_t radius, bool outer) {
  int64_t x = 0, y = radius, d = 3 - 2 * radius;
  while (x <= y) {
    Primitive_RecordSpan(table, cy + x, cx - y, cx + y, outer);
    Primitive_RecordSpan(table, cy - x, cx - y, cx + y, outer);
    Primitive_RecordSpan(table, cy + y, cx - x, cx + x, outer);
    Primitive_RecordSpan(table, cy - y, cx - x, cx + x, outer);
    Graphics_Circle_NextStep(&x, &y, &d);
  }
}

// The caller's vertices, or a copy tinted by draw bright and the blend parameter in the work buffer.
static const SCREEN_VERTEX_2D *Primitive_TintedVertices(const SCREEN_VERTEX_2D *vertices, int count) {
  const GRAPHICS_DRAW_SETTINGS &s = Primitive_Settings();
  const COLOR_RGBA8 &bright = s.DrawBright;
  const bool white = bright.r == 255 && bright.g == 255 && bright.b == 255;
  if (white && (s.BlendMode == GRAPHICS_BLEND_NONE || s.BlendParam == 255)) return vertices;
  SCREEN_VERTEX_2D *copy = static_cast<SCREEN_VERTEX_2D *>(Graphics_ReserveLineBuffer(count, sizeof(SCREEN_VERTEX_2D)));
  if (copy == nullptr) return nullptr;
  const uint32_t param = s.BlendMode == GRAPHICS_BLEND_NONE ? 255u : uint32_t(s.BlendParam & 0xFF);
  for (int i = 0; i < count; ++i) {
    copy[i] = vertices[i];
    const uint32_t c = vertices[i].Color;
    const uint32_t b = (c & 0xFF) * bright.b / 255, g = ((c >> 8) & 0xFF) * bright.g / 255;
    const uint32_t r = ((c >> 16) & 0xFF) * bright.r / 255, a = (c >> 24) * param / 255;
    copy[i].Color = a << 24 | r << 16 | g << 8 | b;
  }
  return copy;
}

// ---- Boxes and lines ----------------------------------------------------------------------------

int Draw2DRectFilled(int x1, int y1, int x2, int y2, uint32_t color) {
  return Primitive_Run([&]() { return Primitive_ClampToArea(x1, y1, x2, y2); },
                       [&]() { return Graphics_Hardware_Draw2DRectFilled(x1, y1, x2, y2, color); },
                       [&]() { return Graphics_Software_DrawRectFilled(x1, y1, x2, y2, color); });
}

int Draw2DRectOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  return Primitive_Run([&]() { return Primitive_ClampToArea(x1, y1, x2, y2); },
                       [&]() { return Graphics_Hardware_Draw2DRectOutline(x1, y1, x2, y2, color); },
                       [&]() { return Graphics_Software_DrawRectOutline(x1, y1, x2, y2, color); });
}

int Draw2DRect(int x1, int y1, int x2, int y2, uint32_t color, int fillFlag) {
  return fillFlag ? Draw2DRectFilled(x1, y1, x2, y2, color) : Draw2DRectOutline(x1, y1, x2, y2, color);
}

int Draw2DLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
  if (thickness > 1) return Draw2DThickLine(x1, y1, x2, y2, color, thickness);
  return Primitive_Run(
      [&]() {
        return Primitive_ClampToArea(int64_t(std::min(x1, x2)) - thickness, int64_t(std::min(y1, y2)) - thickness,
                                     int64_t(std::max(x1, x2)) + thickness + 1, int64_t(std::max(y1, y2)) + thickness + 1);
      },
      [&]() { return Graphics_Hardware_Draw2DLine(x1, y1, x2, y2, color); },
      [&]() {
        MemImg_DrawLine(g_GraphicsSystem.SoftTarget, x1, y1, x2, y2, color);
        return 0;
      });
}

int Draw2DThickLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness) {
  if (thickness < 2) return Draw2DLine(x1, y1, x2, y2, color, 1);
  const int half = thickness / 2;
  if ((thickness & 1) && x1 == x2) {
    const int left = Primitive_Clamp64(int64_t(x1) - half);
    return Draw2DRectFilled(left, y1, Primitive_Clamp64(int64_t(left) + thickness), y2, color);
  }
  if ((thickness & 1) && y1 == y2) {
    const int top = Primitive_Clamp64(int64_t(y1) - half);
    return Draw2DRectFilled(x1, top, x2, Primitive_Clamp64(int64_t(top) + thickness), color);
  }
  // A line of no length has no direction for its width: nothing to draw.
  if (x1 == x2 && y1 == y2) return 0;
  Graphics_Draw_WaitWhileInactive();
  Primitive_Enter2D();
  const float dx = float(x2) - float(x1), dy = float(y2) - float(y1);
  const float k = (float(thickness) * 0.5f) / Base_Sqrt(dx * dx + dy * dy);
  const float ox = dy * k, oy = -dx * k;
  const float p[4][2] = {{float(x1) + ox, float(y1) + oy}, {float(x2) + ox, float(y2) + oy},
                         {float(x2) - ox, float(y2) - oy}, {float(x1) - ox, float(y1) - oy}};
  if (g_GraphicsSystem.HardwareActive) {
    Graphics_Hardware_Draw2DQuadrangle(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1], p[3][0], p[3][1], color, 1);
  } else {
    int corners[8];
    for (int i = 0; i < 8; ++i) corners[i] = Graphics_Draw_Trunc(p[i / 2][i % 2]);
    Graphics_Software_DrawQuadrangle(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6],
                                     corners[7], color, 1);
  }
  return 0;
}

// ---- Circles ------------------------------------------------------------------------------------

int Draw2DCircle(int x, int y, int radius, uint32_t color, int fillFlag, int thickness) {
  if (Primitive_Settings().DrawAreaEmpty) return 0;
  Graphics_Draw_WaitWhileInactive();
  if (radius < 0) return 0;
  Primitive_Enter2D();
  auto rect = [&]() {
    return Primitive_ClampToArea(int64_t(x) - radius - 1, int64_t(y) - radius - 1, int64_t(x) + radius + 1,
                                 int64_t(y) + radius + 1);
  };
  const bool hardware = g_GraphicsSystem.HardwareActive != 0;
  if (thickness == 1) {
    return Graphics_Draw_Run(
        hardware, rect, [&]() { return Graphics_Hardware_DrawCircle(x, y, radius, color, fillFlag, 0, 0); },
        [&]() {
          MemImg_DrawCircle(g_GraphicsSystem.SoftTarget, x, y, radius, color, fillFlag, 0, 0);
          return 0;
        });
  }
  return Graphics_Draw_Run(hardware, rect, [&]() { return Graphics_Hardware_DrawCircleThick(x, y, radius, color, thickness); },
                           [&]() { return Graphics_Software_DrawCircleThick(x, y, radius, color, thickness); });
}

int Graphics_Circle_AddThickSpanPoints(int centerX, int centerY, int radius, int thickness, CIRCLE_SPAN_ROW *table) {
  if (table == nullptr) return 0;
  const int64_t half = thickness / 2;
  const int64_t outer = int64_t(radius) + half;
  // Along any radius the ring covers exactly thickness pixels, from the inner to the outer radius.
  const int64_t inner = (thickness & 1) ? int64_t(radius) - half : int64_t(radius) - half + 1;
  Primitive_TraceCircle(table, centerX, centerY, outer, true);
  Primitive_TraceCircle(table, centerX, centerY, inner, false);
  return 0;
}

// ---- Vertex lists and base images ---------------------------------------------------------------

int DrawVertices2D(const SCREEN_VERTEX_2D *vertices, int count, int primitiveType, int graph, int transFlag) {
  Graphics_Draw_WaitWhileInactive();
  if (vertices == nullptr || count < 0) return -1;
  if (count == 0) return 0;
  GRAPH_HANDLE_DATA *record = nullptr;
  bool drawable = g_GraphicsSystem.HardwareActive != 0;
  if (graph != DRAW_VERTICES_NO_GRAPH) {
    record = Graphics_Graph_GetData(graph, 0);
    if (record == nullptr || record->Orig == nullptr) return -1;
    if (record->Orig->MovieHandle != -1) Movie_UpdateFrame(record->Orig->MovieHandle, 0);
    drawable = record->Orig->Desc.Hardware != 0;
  }
  const SCREEN_VERTEX_2D *drawn = Primitive_TintedVertices(vertices, count);
  if (drawn == nullptr) return -1;
  Primitive_Enter2D();
  return Graphics_Draw_Run(
      drawable, [&]() { return Primitive_Settings().DrawArea; },
      [&]() { return Graphics_Hardware_DrawVertices2D(drawn, count, primitiveType, record, transFlag, 0, 0, 0, 0); },
      []() { return 0; });
}

int DrawBaseImageAt(int x, int y, const BASEIMAGE *image) {
  if (image == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0) return -1;
  // A draw that did not happen is not reported as done (a filter's result on the draw screen
  // relies on this answer).
  const int graph = CreateGraphFromBaseImages(image, nullptr, 0, 0);
  if (graph < 0) return -1;
  const int drawn = DrawGraphAt(x, y, graph, image->format.alphaWidth != 0 ? 1 : 0);
  Handle_Delete(graph);
  return drawn < 0 ? -1 : 0;
}
