// 2D primitives of the graphics front end: filled and outlined boxes, lines of any thickness, circles
// and rings, caller vertex lists, a base image drawn at a point (public in Quenra.h), and the ring
// span builder that the software path and the back ends share.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnMath.h"
#include "Quenra.h"  // the screen vertex and the module's public functions

// ---- Records ------------------------------------------------------------------------------------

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

// ---- Functions ----------------------------------------------------------------------------------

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
