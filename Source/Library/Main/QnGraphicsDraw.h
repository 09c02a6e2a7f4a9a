// Drawing a Graph: at a point, stretched, on four corners, rotated and scaled, part of it, mirrored,
// and as a list of textured quads. Integer forms and float forms (names ending in F).
#pragma once

#include <cstdint>

#include "QnMath.h"

// ---- Records ------------------------------------------------------------------------------------

// One corner of a listed quad: screen pixels, then coordinates normalised to the texture that holds
// the Graph's one tile.
struct QUAD_LIST_VERTEX {
  float x, y, u, v;
};

// Quads over one Graph, four corners each: top-left, top-right, bottom-left, bottom-right.
struct GRAPH_QUAD_LIST {
  int32_t QuadCount;
  const QUAD_LIST_VERTEX *Vertices;
  int32_t Graph;
  int32_t TransFlag;
};

// ---- Functions ----------------------------------------------------------------------------------

// All return 0, or -1 for an invalid Graph or before the graphics module has started. transFlag draws
// with the Graph's transparency; turnX and turnY mirror; angles are radians.
int DrawGraphAt(int x, int y, int graph, int transFlag);
int DrawGraphAtF(float x, float y, int graph, int transFlag);
int DrawGraphScaled(int x1, int y1, int x2, int y2, int graph, int transFlag);
int DrawGraphScaledF(float x1, float y1, float x2, float y2, int graph, int transFlag);
// Corners clockwise from the top-left: 1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left.
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int transFlag);
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transFlag, int turnX, int turnY);
int DrawGraphRotatedF(float x, float y, double scale, double angle, int graph, int transFlag, int turnX, int turnY);
int DrawGraphQuadList(const GRAPH_QUAD_LIST *list);

int DrawGraphPart(int x, int y, int srcX, int srcY, int width, int height, int graph, int transFlag, int turnX,
                  int turnY);
int DrawGraphPartF(float x, float y, int srcX, int srcY, int width, int height, int graph, int transFlag, int turnX,
                   int turnY);
int DrawGraphPartScaled(int x1, int y1, int x2, int y2, int srcX, int srcY, int srcWidth, int srcHeight, int graph,
                        int transFlag);
int DrawGraphPartScaledF(float x1, float y1, float x2, float y2, int srcX, int srcY, int srcWidth, int srcHeight,
                         int graph, int transFlag);
int DrawGraphPartRotated(int x, int y, int srcX, int srcY, int width, int height, double scale, double angle,
                         int graph, int transFlag, int turnX, int turnY);
int DrawGraphPartRotatedF(float x, float y, int srcX, int srcY, int width, int height, double scale, double angle,
                          int graph, int transFlag, int turnX, int turnY);
int DrawGraphFlipped(int x, int y, int graph, int transFlag, int turnX, int turnY);
int DrawGraphFlippedF(float x, float y, int graph, int transFlag, int turnX, int turnY);

// The common draw path's wrap of one draw: when the mask screen is in use or subtractive blending
// must be emulated, the member's draw rectangle (from rect) goes to the mask hooks and the emulation
// around the draw; otherwise the hardware or software draw runs alone. Returns the draw's result.
typedef int (*GRAPHICS_DRAW_FN)(void *context);
typedef RECT_I32 (*GRAPHICS_DRAW_RECT_FN)(void *context);
int Graphics_Draw_Wrapped(int hardware, void *context, GRAPHICS_DRAW_RECT_FN rect, GRAPHICS_DRAW_FN drawHardware,
                          GRAPHICS_DRAW_FN drawSoftware);
template <typename RECT_FN, typename HARDWARE_FN, typename SOFTWARE_FN>
int Graphics_Draw_Run(bool hardware, RECT_FN rect, HARDWARE_FN drawHardware, SOFTWARE_FN drawSoftware) {
  struct CALL {
    RECT_FN &Rect;
    HARDWARE_FN &Hardware;
    SOFTWARE_FN &Software;
  } call{rect, drawHardware, drawSoftware};
  return Graphics_Draw_Wrapped(
      hardware ? 1 : 0, &call, [](void *c) -> RECT_I32 { return static_cast<CALL *>(c)->Rect(); },
      [](void *c) -> int { return static_cast<CALL *>(c)->Hardware(); },
      [](void *c) -> int { return static_cast<CALL *>(c)->Software(); });
}

// Truncation toward zero that stays defined for any value: NaN gives 0, values beyond the int range
// its ends.
int Graphics_Draw_Trunc(double value);
// Waits while the window is inactive (unless its activation handler runs), as every draw call does.
void Graphics_Draw_WaitWhileInactive(void);
// The rectangle the rotated members hand to the mask and the subtract emulation (before clamping).
RECT_I32 Graphics_Draw_RotatedBounds(int x, int y, int width, int height, double scale, double angle);
