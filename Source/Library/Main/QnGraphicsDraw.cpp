// Drawing a Graph: the eight basic members share one draw path (state and handle checks, the device's
// 2D state, the mask screen and the subtract emulation around the draw, then the hardware back end or
// the software renderer, chosen per Graph); the composite members (parts and mirroring) rewrite their
// request into basic members, narrowing the draw area or drawing a temporary partial Graph.
// Calls: QnGraphicsDispatch, the software renderer (MEMIMG and the software path's adapters),
// QnGraphicsGraph, QnGraphicsSetting (2D state, subtract emulation), the mask screen, QnWindow.
// State: none of its own.

#include "QnGraphicsDraw.h"

#include <algorithm>
#include <cmath>

#include "QnBase.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsSoftware.h"
#include "QnHandle.h"
#include "QnMask.h"
#include "QnMovie.h"
#include "QnPlatform.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int DRAW_ROTATED_MARGIN = 5;
static constexpr int DRAW_QUAD_LIST_MARGIN = 1;
// Where the bounding boxes of free quadrangles and quad lists start.
static constexpr int DRAW_BOUNDS_MIN_START = 0xFFFFFFF;

// ---- Internal functions -------------------------------------------------------------------------

static GRAPHICS_DRAW_SETTINGS &Draw_Settings(void) { return g_GraphicsSystem.DrawSettings; }

// Sums of a position and a size are formed in 64 bits and saturated here, so x = 2147483000 plus a
// width of 1000 gives INT32_MAX instead of overflowing a signed int.
static int Draw_Clamp64(int64_t value) { return int(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// Each edge is clamped on its own, so a rectangle wholly outside collapses to zero width on the
// border: with an area of 0..640, the span 700..800 becomes 640..640. std::clamp requires the
// area's own edges to be in order.
static RECT_I32 Draw_ClampToArea(RECT_I32 rect) {
  const RECT_I32 &area = Draw_Settings().DrawArea;
  rect.left = std::clamp(rect.left, area.left, area.right);
  rect.right = std::clamp(rect.right, area.left, area.right);
  rect.top = std::clamp(rect.top, area.top, area.bottom);
  rect.bottom = std::clamp(rect.bottom, area.top, area.bottom);
  return rect;
}

// Steps of the draw path before the draw: 1 to draw, 0 to return 0 at once, -1 to fail.
static int Draw_Prepare(int graph, GRAPH_HANDLE_DATA **record, GRAPH_HANDLE_DATA **blend) {
  if (g_GraphicsSystem.Initialized == 0) return -1;
  GRAPHICS_DRAW_SETTINGS &s = Draw_Settings();
  // The empty area is tested before the handle is looked up, so an invalid graph also gives 0 here
  // rather than -1.
  if (s.DrawAreaEmpty) return 0;
  // The wait comes before the lookups, so the record pointers are fetched after it and not held
  // across it.
  Graphics_Draw_WaitWhileInactive();
  *record = Graphics_Graph_GetData(graph, 0);
  // Orig is tested along with the record because the movie step below and Draw_IsHardware read
  // through it without a check of their own.
  if (*record == nullptr || (*record)->Orig == nullptr) return -1;
  *blend = s.BlendGraph > 0 ? Graphics_Graph_GetData(s.BlendGraph, 0) : nullptr;
  // Without active hardware the blend Graph must exist and cover the drawn one in both directions:
  // a 32x64 blend for a 64x64 Graph fails. With hardware active a null blend record passes through
  // to the back end.
  if (s.BlendGraph > 0 && g_GraphicsSystem.HardwareActive == 0 &&
      (*blend == nullptr || (*blend)->Width < (*record)->Width || (*blend)->Height < (*record)->Height)) {
    return -1;
  }
  // A Graph tied to a movie is brought up to date before the draw, so that the draw uses the
  // current frame; -1 means no movie is attached.
  if ((*record)->Orig->MovieHandle != -1) Movie_UpdateFrame((*record)->Orig->MovieHandle, 0);
  if (g_GraphicsSystem.HardwareActive && !s.Applied2D) Graphics_State_Enter2DMode();
  return 1;
}

// The path follows the Graph's own Desc, not the global HardwareActive flag. Call it only after
// Draw_Prepare has returned 1, which guarantees that Orig is set.
static bool Draw_IsHardware(const GRAPH_HANDLE_DATA *record) { return record->Orig->Desc.Hardware != 0; }

// The bounding box of truncated points, the minimum starting at DRAW_BOUNDS_MIN_START and the
// maximum at 0, widened by margin.
template <typename POINTS> static RECT_I32 Draw_BoundingBox(int count, POINTS point, int margin) {
  int minX = DRAW_BOUNDS_MIN_START, minY = DRAW_BOUNDS_MIN_START, maxX = 0, maxY = 0;
  for (int i = 0; i < count; ++i) {
    float x, y;
    point(i, &x, &y);
    // Saturating truncation makes huge or NaN coordinates usable as ints. The points (10.7, 5.2)
    // and (20.9, 8.0) with margin 1 give left 9, top 4, right 21, bottom 9.
    const int ix = Graphics_Draw_Trunc(x), iy = Graphics_Draw_Trunc(y);
    minX = std::min(minX, ix), minY = std::min(minY, iy);
    maxX = std::max(maxX, ix), maxY = std::max(maxY, iy);
  }
  // The margin is applied in 64 bits, since a coordinate already saturated to INT32_MIN or
  // INT32_MAX would otherwise overflow.
  return RECT_I32{Draw_Clamp64(int64_t(minX) - margin), Draw_Clamp64(int64_t(minY) - margin),
                  Draw_Clamp64(int64_t(maxX) + margin), Draw_Clamp64(int64_t(maxY) + margin)};
}

// Software drawing keeps its own copy of the draw area.
static void Draw_SetArea(const RECT_I32 &area, const float areaF[4]) {
  GRAPHICS_DRAW_SETTINGS &s = Draw_Settings();
  // The integer and float forms describe the same area and have to change together. DrawAreaEmpty
  // is left untouched, which is why Draw_Prepare still lets a draw through after the area was
  // narrowed to nothing.
  s.DrawArea = area;
  for (int i = 0; i < 4; ++i) s.DrawAreaF[i] = areaF[i];
  if (g_GraphicsSystem.HardwareActive == 0) MemImg_SetDrawArea(&area);
}

// Narrows the draw area to a rectangle for the length of a composite draw. The draw goes on even
// when nothing of the area remains: it still checks its Graph, and clips everything away.
static void Draw_NarrowArea(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  const RECT_I32 &current = Draw_Settings().DrawArea;
  // Clamping happens before the cast, so the 64-bit edges fit an int by then. With an area of
  // 0..640, a part at 600..700 narrows to 600..640. The result can never reach outside the current
  // area.
  const RECT_I32 narrowed = {int(std::clamp<int64_t>(left, current.left, current.right)),
                             int(std::clamp<int64_t>(top, current.top, current.bottom)),
                             int(std::clamp<int64_t>(right, current.left, current.right)),
                             int(std::clamp<int64_t>(bottom, current.top, current.bottom))};
  const float narrowedF[4] = {float(narrowed.left), float(narrowed.top), float(narrowed.right), float(narrowed.bottom)};
  Draw_SetArea(narrowed, narrowedF);
}

// Puts back the area saved before Draw_NarrowArea. While the mask screen is in use this goes
// through the public SetDrawClipRect, which takes the integer edges only; otherwise both saved
// forms are written directly.
static void Draw_RestoreArea(const RECT_I32 &saved, const float savedF[4]) {
  if (MaskScreen_IsInUse()) {
    SetDrawClipRect(saved.left, saved.top, saved.right, saved.bottom);
  } else {
    Draw_SetArea(saved, savedF);
  }
}

// Draws through a temporary partial Graph; 0 once the size test passed, whatever the draw gave.
template <typename DRAW> static int Draw_ThroughPartial(int srcX, int srcY, int width, int height, int graph, DRAW draw) {
  if (width <= 0 || height <= 0) return -1;
  // The temporary handle belongs to this function and is deleted right after the callback, so the
  // callback must not keep it. A failed creation still returns 0, since only the size test reports
  // an error.
  const int partial = CreatePartialGraph(srcX, srcY, width, height, graph);
  if (partial < 0) return 0;
  draw(partial);
  Handle_Delete(partial);
  return 0;
}

// ---- Basic members ------------------------------------------------------------------------------

int Graphics_Draw_Wrapped(int hardware, void *context, GRAPHICS_DRAW_RECT_FN rect, GRAPHICS_DRAW_FN drawHardware,
                          GRAPHICS_DRAW_FN drawSoftware) {
  const GRAPHICS_DRAW_SETTINGS &s = Draw_Settings();
  // Emulation is needed only when subtract blending is selected, the device cannot do it and the
  // Graph is drawn by hardware. The software renderer keeps its ordinary path.
  const bool emulate = s.BlendMode == GRAPHICS_BLEND_SUB && g_GraphicsSystem.Caps.ValidSubBlend == 0 && hardware;
  GRAPHICS_DRAW_FN draw = hardware ? drawHardware : drawSoftware;
  // In the plain case the draw runs at once and the rectangle callback is never called, so its
  // bounds cost nothing.
  if (!MaskScreen_IsInUse() && !emulate) return draw(context);
  RECT_I32 area = rect(context);
  // The mask step encloses the emulation: mask begin, subtract begin, draw, subtract end, mask
  // after. The nesting has to stay symmetrical, and the steps share the one area rectangle.
  if (MaskScreen_IsInUse()) Mask_DrawBegin(&area);
  int result;
  if (emulate) {
    Graphics_SubBlend_Begin(&area);
    result = drawHardware(context);
    Graphics_SubBlend_End(&area);
  } else {
    result = draw(context);
  }
  // The draw may have ended the mask's use: asked again.
  if (MaskScreen_IsInUse()) Mask_DrawAfter(&area);
  return result;
}

// Converts toward zero and saturates, because casting an out-of-range double to int is undefined
// behaviour. So -1.7 gives -1 and 1e300 gives INT32_MAX.
int Graphics_Draw_Trunc(double value) {
  // The negated comparison is also true for NaN, which then fails to equal itself and becomes 0;
  // very low values become INT32_MIN.
  if (!(value > double(INT32_MIN))) return value != value ? 0 : INT32_MIN;
  if (!(value < double(INT32_MAX))) return INT32_MAX;
  return int(value);
}

void Graphics_Draw_WaitWhileInactive(void) { Window_WaitIfInactive(); }

// Turns and scales the four corners about the centre and takes their extremes, so a negative scale
// works too. A 40x20 Graph at (100, 100) with scale 1 and angle 0 spans 80..120 by 90..110, and
// the margin of 5 widens it to 75..125 by 85..115.
RECT_I32 Graphics_Draw_RotatedBounds(int x, int y, int width, int height, double scale, double angle) {
  float sine = 0.0f, cosine = 1.0f;
  Base_SinCos(float(angle), &sine, &cosine);
  // The centre uses integer halves and the far side gets the remainder, so an odd width of 5 runs
  // from -2 to 3 and keeps its full size.
  const double xs[2] = {-double(width / 2), double(width - width / 2)};
  const double ys[2] = {-double(height / 2), double(height - height / 2)};
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    // The low bit of i picks the left or right edge and the high bit the top or bottom, which
    // visits each corner once.
    const double px = xs[i & 1], py = ys[i >> 1];
    const double cx = x + scale * (px * cosine - py * sine), cy = y + scale * (px * sine + py * cosine);
    // The first corner seeds the extremes; starting from 0 would stretch the box to the screen
    // origin.
    if (i == 0 || cx < minX) minX = cx;
    if (i == 0 || cy < minY) minY = cy;
    if (i == 0 || cx > maxX) maxX = cx;
    if (i == 0 || cy > maxY) maxY = cy;
  }
  return RECT_I32{Graphics_Draw_Trunc(minX - DRAW_ROTATED_MARGIN), Graphics_Draw_Trunc(minY - DRAW_ROTATED_MARGIN),
                  Graphics_Draw_Trunc(maxX + DRAW_ROTATED_MARGIN), Graphics_Draw_Trunc(maxY + DRAW_ROTATED_MARGIN)};
}

// Shared by the integer and float members. The integer position serves the rectangle and the
// software renderer; the hardware back end receives both forms, with intFlag telling which one the
// caller gave.
static int Draw_GraphAt(int x, int y, float xf, float yf, int intFlag, int graph, int transFlag) {
  GRAPH_HANDLE_DATA *record = nullptr, *blend = nullptr;
  const int go = Draw_Prepare(graph, &record, &blend);
  // Both early results go straight to the caller: 0 for an empty draw area, -1 for a failure.
  if (go <= 0) return go;
  return Graphics_Draw_Run(
      Draw_IsHardware(record),
      [&]() {
        return Draw_ClampToArea(RECT_I32{x, y, Draw_Clamp64(int64_t(x) + record->Width), Draw_Clamp64(int64_t(y) + record->Height)});
      },
      [&]() { return Graphics_Hardware_DrawGraphAt(x, y, xf, yf, record, blend, transFlag, intFlag); },
      [&]() {
        MemImg_DrawImage(g_GraphicsSystem.SoftTarget, &record->SoftImage, x, y, transFlag, g_GraphicsSystem.SoftBlendImage);
        return 0;
      });
}

int DrawGraphAt(int x, int y, int graph, int transFlag) {
  return Draw_GraphAt(x, y, float(x), float(y), 1, graph, transFlag);
}

// In software the fraction is dropped, so 10.7 draws at 10; the hardware back end still gets the
// original floats.
int DrawGraphAtF(float x, float y, int graph, int transFlag) {
  return Draw_GraphAt(Graphics_Draw_Trunc(x), Graphics_Draw_Trunc(y), x, y, 0, graph, transFlag);
}

// The corners reach the back ends in the caller's order, because x2 < x1 or y2 < y1 asks for a
// mirrored draw. Only the rectangle for the mask and the subtract emulation is sorted; sorting the
// corners themselves would lose the mirroring that DrawGraphFlipped relies on.
static int Draw_GraphScaled(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f, int intFlag,
                            int graph, int transFlag) {
  GRAPH_HANDLE_DATA *record = nullptr, *blend = nullptr;
  const int go = Draw_Prepare(graph, &record, &blend);
  if (go <= 0) return go;
  return Graphics_Draw_Run(
      Draw_IsHardware(record),
      [&]() { return Draw_ClampToArea(RECT_I32{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)}); },
      [&]() {
        return Graphics_Hardware_DrawGraphScaled(x1, y1, x2, y2, x1f, y1f, x2f, y2f, record, blend, transFlag, intFlag);
      },
      [&]() { return Graphics_Software_DrawGraphScaled(x1, y1, x2, y2, record, transFlag), 0; });
}

int DrawGraphScaled(int x1, int y1, int x2, int y2, int graph, int transFlag) {
  return Draw_GraphScaled(x1, y1, x2, y2, float(x1), float(y1), float(x2), float(y2), 1, graph, transFlag);
}

int DrawGraphScaledF(float x1, float y1, float x2, float y2, int graph, int transFlag) {
  return Draw_GraphScaled(Graphics_Draw_Trunc(x1), Graphics_Draw_Trunc(y1), Graphics_Draw_Trunc(x2), Graphics_Draw_Trunc(y2), x1, y1, x2, y2, 0, graph,
                          transFlag);
}

// The caller's corners run round the shape: top-left, top-right, bottom-right, bottom-left. The
// back ends want them row by row, hence the fourth point is passed before the third in both calls
// below.
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int transFlag) {
  GRAPH_HANDLE_DATA *record = nullptr, *blend = nullptr;
  const int go = Draw_Prepare(graph, &record, &blend);
  if (go <= 0) return go;
  const float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
  return Graphics_Draw_Run(
      Draw_IsHardware(record),
      [&]() { return Draw_BoundingBox(4, [&](int i, float *x, float *y) { *x = xs[i], *y = ys[i]; }, 0); },
      // The back ends take the corners top-left, top-right, bottom-left, bottom-right.
      [&]() { return Graphics_Hardware_DrawGraphCorners(x1, y1, x2, y2, x4, y4, x3, y3, record, blend, transFlag, 0); },
      [&]() {
        return Graphics_Software_DrawGraphQuad(Graphics_Draw_Trunc(x1), Graphics_Draw_Trunc(y1), Graphics_Draw_Trunc(x2), Graphics_Draw_Trunc(y2),
                                               Graphics_Draw_Trunc(x4), Graphics_Draw_Trunc(y4), Graphics_Draw_Trunc(x3), Graphics_Draw_Trunc(y3), record,
                                               transFlag),
               0;
      });
}

// Here x and y give the point the Graph turns about, not its top-left corner. As in Draw_GraphAt,
// the integer and float positions travel together with intFlag.
static int Draw_GraphRotated(int x, int y, float xf, float yf, int intFlag, double scale, double angle, int graph,
                             int transFlag, int turnX, int turnY) {
  GRAPH_HANDLE_DATA *record = nullptr, *blend = nullptr;
  const int go = Draw_Prepare(graph, &record, &blend);
  if (go <= 0) return go;
  return Graphics_Draw_Run(
      Draw_IsHardware(record),
      [&]() { return Draw_ClampToArea(Graphics_Draw_RotatedBounds(x, y, record->Width, record->Height, scale, angle)); },
      [&]() {
        return Graphics_Hardware_DrawGraphRotated(x, y, xf, yf, scale, angle, record, blend, transFlag, turnX, turnY,
                                                  intFlag);
      },
      [&]() {
        // The integer member goes through the software adapter, the float member directly to
        // MemImg_DrawRotated, which takes a scale for each axis and so gets the same value twice.
        if (intFlag) {
          Graphics_Software_DrawGraphRotated(float(x), float(y), scale, angle, record, transFlag, turnX, turnY);
        } else {
          MemImg_DrawRotated(g_GraphicsSystem.SoftTarget, &record->SoftImage, x, y, float(angle), float(scale),
                             float(scale), transFlag, turnX, turnY, g_GraphicsSystem.SoftBlendImage);
        }
        return 0;
      });
}

int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transFlag, int turnX, int turnY) {
  return Draw_GraphRotated(x, y, float(x), float(y), 1, scale, angle, graph, transFlag, turnX, turnY);
}

int DrawGraphRotatedF(float x, float y, double scale, double angle, int graph, int transFlag, int turnX, int turnY) {
  return Draw_GraphRotated(Graphics_Draw_Trunc(x), Graphics_Draw_Trunc(y), x, y, 0, scale, angle, graph, transFlag, turnX, turnY);
}

int DrawGraphQuadList(const GRAPH_QUAD_LIST *list) {
  // The list is checked before Draw_Prepare because its Graph handle is read from it. An empty
  // list may have null Vertices. The upper limit of 536870911 quads keeps QuadCount * 4 within an
  // int when the bounds are computed.
  if (g_GraphicsSystem.Initialized == 0 || list == nullptr || list->QuadCount < 0 ||
      (list->QuadCount > 0 && list->Vertices == nullptr) || list->QuadCount > INT32_MAX / 4) {
    return -1;
  }
  GRAPH_HANDLE_DATA *record = nullptr, *blend = nullptr;
  const int go = Draw_Prepare(list->Graph, &record, &blend);
  if (go <= 0) return go;
  // Only hardware Graphs are drawn here; for a software Graph the last callback returns 0 without
  // drawing. DrawGraphPartF therefore tests for a hardware Graph before it takes this route.
  return Graphics_Draw_Run(
      Draw_IsHardware(record),
      [&]() {
        return Draw_BoundingBox(
            list->QuadCount * 4, [&](int i, float *x, float *y) { *x = list->Vertices[i].x, *y = list->Vertices[i].y; },
            DRAW_QUAD_LIST_MARGIN);
      },
      [&]() { return Graphics_Hardware_DrawGraphQuadList(list, record, blend); }, []() { return 0; });
}

// ---- Composite members --------------------------------------------------------------------------

int DrawGraphFlipped(int x, int y, int graph, int transFlag, int turnX, int turnY) {
  // Without mirroring the size is not needed, so the plain draw handles the request and its error
  // results.
  if (!turnX && !turnY) return DrawGraphAt(x, y, graph, transFlag);
  int width = 0, height = 0;
  if (GetGraphDimensions(graph, &width, &height) != 0) return -1;
  const int right = Draw_Clamp64(int64_t(x) + width), bottom = Draw_Clamp64(int64_t(y) + height);
  // Mirroring is expressed by swapping edges: at x = 10 with a width of 32, turnX passes x1 = 42
  // and x2 = 10, so the Graph's left column lands on the right. The size stays 1:1.
  return DrawGraphScaled(turnX ? right : x, turnY ? bottom : y, turnX ? x : right, turnY ? y : bottom, graph, transFlag);
}

int DrawGraphFlippedF(float x, float y, int graph, int transFlag, int turnX, int turnY) {
  if (!turnX && !turnY) return DrawGraphAtF(x, y, graph, transFlag);
  float width = 0.0f, height = 0.0f;
  if (GetGraphDimensionsF(graph, &width, &height) != 0) return -1;
  const float right = x + width, bottom = y + height;
  return DrawGraphScaledF(turnX ? right : x, turnY ? bottom : y, turnX ? x : right, turnY ? y : bottom, graph, transFlag);
}

// Draws the whole Graph, shifted so that the wanted part falls on the destination, while the
// narrowed draw area cuts off the rest. No temporary Graph is needed.
int DrawGraphPart(int x, int y, int srcX, int srcY, int width, int height, int graph, int transFlag, int turnX,
                  int turnY) {
  if (width <= 0 || height <= 0) return -1;
  int graphWidth = 0, graphHeight = 0;
  // The size matters only for mirroring. It is fetched before the area is narrowed, so this early
  // return leaves the draw area as it was.
  if ((turnX || turnY) && GetGraphDimensions(graph, &graphWidth, &graphHeight) != 0) return -1;
  const GRAPHICS_DRAW_SETTINGS &s = Draw_Settings();
  // These must be copies, since narrowing overwrites the settings that s refers to.
  const RECT_I32 saved = s.DrawArea;
  const float savedF[4] = {s.DrawAreaF[0], s.DrawAreaF[1], s.DrawAreaF[2], s.DrawAreaF[3]};
  int result = 0;
  Draw_NarrowArea(x, y, int64_t(x) + width, int64_t(y) + height);
  // The Graph's origin moves back by the source offset: x = 100 and srcX = 32 give left = 68,
  // which puts column 32 at 100.
  const int64_t left = int64_t(x) - srcX, top = int64_t(y) - srcY;
  if (!turnX && !turnY) {
    result = DrawGraphAt(Draw_Clamp64(left), Draw_Clamp64(top), graph, transFlag);
  } else {
    // When mirrored, the source offset counts from the right edge. With x = 100, width = 16, srcX
    // = 32 and a 64-wide Graph the origin is 84; the mirrored Graph covers 84..148, and columns
    // 32..47 fill 115 down to 100.
    const int64_t mirroredX = int64_t(x) + width + srcX - graphWidth;
    const int64_t mirroredY = int64_t(y) + height + srcY - graphHeight;
    result = DrawGraphFlipped(Draw_Clamp64(turnX ? mirroredX : left), Draw_Clamp64(turnY ? mirroredY : top), graph,
                              transFlag, turnX, turnY);
  }
  // Reached whether the draw succeeded or failed. A return added between the narrowing and this
  // line would leave later draws clipped to the part.
  Draw_RestoreArea(saved, savedF);
  return result;
}

int DrawGraphPartF(float x, float y, int srcX, int srcY, int width, int height, int graph, int transFlag, int turnX,
                   int turnY) {
  // The handle is checked here first, so an invalid graph gives -1 even while the draw area is
  // empty. Later draw results are discarded and the function returns 0.
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (record == nullptr || record->Orig == nullptr) return -1;
  // A hardware Graph held in a single tile can be drawn as one textured quad, which keeps
  // fractional positions and avoids a temporary Graph. With several tiles one set of texture
  // coordinates would not do, so the partial Graph below is used.
  if (record->Orig->Desc.Hardware && record->DrawTileCount == 1) {
    const GRAPH_DRAW_TILE &tile = record->DrawTiles[0];
    const float texW = float(tile.Tile->TextureWidth), texH = float(tile.Tile->TextureHeight);
    // Source pixels become texture fractions, offset by the tile's place in its texture. With srcX
    // = 32, width = 64, TexX = 0 and a 256-wide texture, u runs from 0.125 to 0.375.
    const float uLeft = float(int64_t(srcX) + tile.TexX) / texW, uRight = float(int64_t(srcX) + width + tile.TexX) / texW;
    const float vTop = float(int64_t(srcY) + tile.TexY) / texH, vBottom = float(int64_t(srcY) + height + tile.TexY) / texH;
    float left = x, right = x + float(width), top = y, bottom = y + float(height);
    // Only the screen edges are swapped; the texture coordinates stay with their corners, and that
    // mirrors the picture.
    if (turnX) std::swap(left, right);
    if (turnY) std::swap(top, bottom);
    const QUAD_LIST_VERTEX corners[4] = {
        {left, top, uLeft, vTop}, {right, top, uRight, vTop}, {left, bottom, uLeft, vBottom}, {right, bottom, uRight, vBottom}};
    const GRAPH_QUAD_LIST list = {1, corners, graph, transFlag};
    DrawGraphQuadList(&list);
    return 0;
  }
  const int partial = CreatePartialGraph(srcX, srcY, width, height, graph);
  if (partial < 0) return 0;
  if (turnX || turnY) {
    DrawGraphFlippedF(x, y, partial, transFlag, turnX, turnY);
  } else {
    DrawGraphAtF(x, y, partial, transFlag);
  }
  Handle_Delete(partial);
  return 0;
}

// Works like DrawGraphPart but with scaling: the whole Graph is stretched and the narrowed area
// shows just the destination. The order of x1, x2 and y1, y2 carries the mirroring.
int DrawGraphPartScaled(int x1, int y1, int x2, int y2, int srcX, int srcY, int srcWidth, int srcHeight, int graph,
                        int transFlag) {
  if (srcWidth <= 0 || srcHeight <= 0) return -1;
  int width = 0, height = 0;
  if (GetGraphDimensions(graph, &width, &height) != 0) return -1;
  const int left = std::min(x1, x2), right = std::max(x1, x2), top = std::min(y1, y2), bottom = std::max(y1, y2);
  const bool mirrorX = x2 < x1, mirrorY = y2 < y1;
  const GRAPHICS_DRAW_SETTINGS &s = Draw_Settings();
  const RECT_I32 saved = s.DrawArea;
  const float savedF[4] = {s.DrawAreaF[0], s.DrawAreaF[1], s.DrawAreaF[2], s.DrawAreaF[3]};
  Draw_NarrowArea(left, top, right, bottom);
  // The check on the source size above keeps these divisions from dividing by zero, and the
  // subtraction in double cannot overflow.
  const double kx = (double(right) - left) / srcWidth, ky = (double(bottom) - top) / srcHeight;
  // The whole Graph is stretched so that the source rectangle lands on the destination.
  auto axis = [](double edgeStart, double edgeEnd, bool mirror, int src, int size, double k, int *a, int *b) {
    // Finds how far the stretched Graph reaches on either side of the source start. For
    // destination 100..200, src = 32, source width 50 and size 128, k is 2, before is 64 and after
    // is 192, giving 36 and 292. Mirrored, the anchor is the end edge 200, giving 264 and 8, whose
    // reversed order makes DrawGraphScaled mirror.
    const double before = std::trunc(src * k), after = std::trunc((double(size) - src) * k);
    *a = Graphics_Draw_Trunc(mirror ? edgeEnd + before : edgeStart - before);
    *b = Graphics_Draw_Trunc(mirror ? edgeEnd - after : edgeStart + after);
  };
  int X1, X2, Y1, Y2;
  axis(left, right, mirrorX, srcX, width, kx, &X1, &X2);
  axis(top, bottom, mirrorY, srcY, height, ky, &Y1, &Y2);
  const int result = DrawGraphScaled(X1, Y1, X2, Y2, graph, transFlag);
  Draw_SetArea(saved, savedF);
  return result;
}

int DrawGraphPartScaledF(float x1, float y1, float x2, float y2, int srcX, int srcY, int srcWidth, int srcHeight,
                         int graph, int transFlag) {
  // Cutting the part out first lets the fractional destination edges reach DrawGraphScaledF
  // unchanged, where an integer draw area would have rounded them.
  return Draw_ThroughPartial(srcX, srcY, srcWidth, srcHeight, graph,
                             [&](int partial) { DrawGraphScaledF(x1, y1, x2, y2, partial, transFlag); });
}

int DrawGraphPartRotated(int x, int y, int srcX, int srcY, int width, int height, double scale, double angle,
                         int graph, int transFlag, int turnX, int turnY) {
  // A turned part has slanted edges, which a rectangular draw area cannot cut, so it becomes a
  // Graph of its own. That also makes it turn about the centre of the part rather than of the
  // whole Graph.
  return Draw_ThroughPartial(srcX, srcY, width, height, graph, [&](int partial) {
    DrawGraphRotated(x, y, scale, angle, partial, transFlag, turnX, turnY);
  });
}

int DrawGraphPartRotatedF(float x, float y, int srcX, int srcY, int width, int height, double scale, double angle,
                          int graph, int transFlag, int turnX, int turnY) {
  // Same route as the integer member, with the fractional position handed on to DrawGraphRotatedF;
  // the result of that draw is not reported.
  return Draw_ThroughPartial(srcX, srcY, width, height, graph, [&](int partial) {
    DrawGraphRotatedF(x, y, scale, angle, partial, transFlag, turnX, turnY);
  });
}
