// 2D primitives of the graphics front end: filled and outlined boxes, lines of any thickness, circles
// and rings, caller vertex lists, a base image drawn at a point, and the ring span builder that the
// software path and the back ends share. Also the vertex records that primitives hand to the back ends.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnMath.h"

// ---- Records ------------------------------------------------------------------------------------

// A pre-transformed 2D vertex (28 bytes): pixel position, depth, 1 / w, colour, texture coordinates.
struct SCREEN_VERTEX_2D {
  float x, y, z, rhw;
  uint32_t Color;  // bytes blue, green, red, alpha (0xAARRGGBB read as a little-endian value)
  float u, v;
};
static_assert(sizeof(SCREEN_VERTEX_2D) == 28);

// The lit 3D vertex (48 bytes) that lit primitives hand to the back ends; colours as above.
struct VERTEX3D {
  VEC3F Position;
  VEC3F Normal;
  uint32_t Diffuse, Specular;
  float u, v;
  float su, sv;
};
static_assert(sizeof(VERTEX3D) == 48);

// One row of a ring's span table (10 bytes): outer and inner ends and which of them are set.
struct CIRCLE_SPAN_ROW {
  int16_t OuterLeft, OuterRight;
  int16_t InnerLeft, InnerRight;
  uint16_t Flags;
};
static_assert(sizeof(CIRCLE_SPAN_ROW) == 10);

enum : uint16_t {
  CIRCLE_SPAN_OUTER_LEFT = 1,
  CIRCLE_SPAN_OUTER_RIGHT = 2,
  CIRCLE_SPAN_INNER_LEFT = 4,
  CIRCLE_SPAN_INNER_RIGHT = 8,
};

// Primitive types of DrawVertices2D (the back ends' numbering).
enum : int32_t {
  PRIMITIVE_POINTLIST = 1,
  PRIMITIVE_LINELIST = 2,
  PRIMITIVE_LINESTRIP = 3,
  PRIMITIVE_TRIANGLELIST = 4,
  PRIMITIVE_TRIANGLESTRIP = 5,
};

// The Graph handle of DrawVertices2D that means "no texture".
static constexpr int DRAW_VERTICES_NO_GRAPH = -5;

// ---- Functions ----------------------------------------------------------------------------------

// Corners in pixels of the draw target, right and bottom exclusive; colours are MakeColorCode values.
int Draw2DRect(int x1, int y1, int x2, int y2, uint32_t color, int fillFlag);
int Draw2DRectFilled(int x1, int y1, int x2, int y2, uint32_t color);
int Draw2DRectOutline(int x1, int y1, int x2, int y2, uint32_t color);
int Draw2DLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
int Draw2DThickLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
// thickness 1: outline or disc by fillFlag; any other thickness: a ring of that many pixels.
int Draw2DCircle(int x, int y, int radius, uint32_t color, int fillFlag, int thickness);
// graph: a Graph handle, or DRAW_VERTICES_NO_GRAPH.
int DrawVertices2D(const SCREEN_VERTEX_2D *vertices, int count, int primitiveType, int graph, int transFlag);
int DrawBaseImageAt(int x, int y, const BASEIMAGE *image);

// One step of the midpoint circle trace (start: x 0, y radius, d 3 - 2 x radius; continue while
// x <= y): the decision and y move on, x advances.
inline void Graphics_Circle_NextStep(int64_t *x, int64_t *y, int64_t *d) {
  if (*d < 0) {
    *d += 4 * *x + 6;
  } else {
    *d += 4 * (*x - *y) + 10;
    --*y;
  }
  ++*x;
}

// Fills rows [draw area top, bottom) of table (indexed by absolute row) with the spans of a ring of
// the given thickness; the caller zero-fills the rows it reads. 0.
int Graphics_Circle_AddThickSpanPoints(int centerX, int centerY, int radius, int thickness, CIRCLE_SPAN_ROW *table);
