// Software drawing path of the graphics front end: the four software screens and the software forms
// of the Graph and primitive draw calls. Each form hands the software draw target, the Graph's
// MEMIMG and the blend MEMIMG to one software-renderer routine, which draws under the renderer's own
// draw area, blend mode and draw bright (kept in step by the setters).
#pragma once

#include <cstdint>

struct GRAPH_HANDLE_DATA;

// ---- Functions ----------------------------------------------------------------------------------

// Main, auxiliary and the two working screens at the set screen size; the main screen is cleared to
// the background colour and becomes the software draw target. 0, or -1 when a screen cannot be made
// (the ones before it stay, the draw target is unchanged).
int Graphics_Software_CreateScreens(void);

// Colours are raw pixel values of the software draw target. Each returns 0 (the renderer reports
// nothing), except the thick circle: -1 when its span table cannot be had.
int Graphics_Software_DrawGraphScaled(int x1, int y1, int x2, int y2, GRAPH_HANDLE_DATA *graph, int transFlag);
// Corners: top-left, top-right, bottom-left, bottom-right.
int Graphics_Software_DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                    GRAPH_HANDLE_DATA *graph, int transFlag);
int Graphics_Software_DrawGraphRotated(float x, float y, double scale, double angle, GRAPH_HANDLE_DATA *graph,
                                       int transFlag, int turnX, int turnY);
// Right and bottom exclusive.
int Graphics_Software_DrawRectFilled(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_Software_DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t color);
// Corners in order around the quadrangle; fillFlag 1 fills, anything else draws the outline.
int Graphics_Software_DrawQuadrangle(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color,
                                     int fillFlag);
int Graphics_Software_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness);
