// Software drawing path of the graphics front end: creation of the software screens and the thin
// adapters from the front end's draw calls to the software renderer.
// Calls: the software renderer (MEMIMG), colour codes, the ring span table of the 2D primitives, the
// work buffers and the log. State: the software screens, draw target and blend image of
// g_GraphicsSystem; work buffer 1 holds the ring's span table.

#include "QnGraphicsSoftware.h"

#include <cstring>
#include <initializer_list>

#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsPrimitive.h"
#include "QnLog.h"
#include "QnMemImg.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int GRAPHICS_SOFTWARE_SPAN_BUFFER = 1;  // the work buffer of the ring's span table

// ---- Internal functions -------------------------------------------------------------------------

// One record of MemImg_DrawLines; its sixth field carries the blend parameter in force.
static void Graphics_Software_SetLine(int32_t *entry, int x1, int y1, int x2, int y2, uint32_t color) {
  entry[0] = x1;
  entry[1] = y1;
  entry[2] = x2;
  entry[3] = y2;
  entry[4] = int32_t(color);
  entry[5] = g_GraphicsSystem.DrawSettings.BlendParam;
}

// The closed path through four points as four lines; a software line leaves out its end point, so each
// corner is drawn once, by the line that starts there.
static void Graphics_Software_DrawLoop(const int corners[8], uint32_t color) {
  int32_t lines[4 * 6];
  for (int i = 0; i < 4; ++i) {
    const int next = (i + 1) & 3;
    Graphics_Software_SetLine(&lines[i * 6], corners[i * 2], corners[i * 2 + 1], corners[next * 2], corners[next * 2 + 1],
                              color);
  }
  MemImg_DrawLines(g_GraphicsSystem.SoftTarget, lines, 4);
}

// ---- Screens ------------------------------------------------------------------------------------

int Graphics_Software_CreateScreens(void) {
  const GRAPHICS_SCREEN_INFO &info = g_GraphicsSystem.Screen;
  const int width = info.MainScreenWidth, height = info.MainScreenHeight;
  const int colorType = info.ColorBits == 16 ? MEMIMG_COLORTYPE_R5G6B5 : MEMIMG_COLORTYPE_X8R8G8B8;
  MEMIMG *screens = g_GraphicsSystem.SoftScreens;

  // A failure is the caller's to see: drawing has no screen to go to.
  if (MemImg_CreateScreen(&screens[GRAPHICS_SOFT_SCREEN_MAIN], width, height, colorType) != 0) {
    Log_AddUtf16(u"仮画面用の MEMIMG の作成に失敗しました\n");
    return -1;
  }
  if (MemImg_CreateScreen(&screens[GRAPHICS_SOFT_SCREEN_AUX], width, height, colorType) != 0) {
    Log_AddUtf16(u"補助用の MEMIMG の作成に失敗しました\n");
    return -1;
  }
  // Scratch images for the font module's software drawing; drawing copes with an invalid one.
  for (int alpha = 0; alpha < 2; ++alpha) {
    MEMIMG &work = screens[GRAPHICS_SOFT_SCREEN_WORK + alpha];
    std::memset(&work, 0, sizeof(work));
    MemImg_Initialize(&work, width, height, -1, 0, colorType, 0, alpha, 0, nullptr);
  }

  MEMIMG &main = screens[GRAPHICS_SOFT_SCREEN_MAIN];
  const int32_t *c = g_GraphicsSystem.BackgroundColor;
  MemImg_Clear(&main, nullptr, MakeColorCodeForFormat(main.Body->PixelFormat, c[0], c[1], c[2], c[3]));
  g_GraphicsSystem.SoftTarget = &main;
  return 0;
}

// ---- Graphs -------------------------------------------------------------------------------------

int Graphics_Software_DrawGraphScaled(int x1, int y1, int x2, int y2, GRAPH_HANDLE_DATA *graph, int transFlag) {
  const RECT_I32 rect = {x1, y1, x2, y2};
  MemImg_DrawScaled(g_GraphicsSystem.SoftTarget, &graph->SoftImage, &rect, transFlag, g_GraphicsSystem.SoftBlendImage);
  return 0;
}

int Graphics_Software_DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                    GRAPH_HANDLE_DATA *graph, int transFlag) {
  const int w = graph->Width, h = graph->Height;
  const MEMIMG_TRIANGLE_VERTEX first[3] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}};
  const MEMIMG_TRIANGLE_VERTEX second[3] = {{x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
  for (const MEMIMG_TRIANGLE_VERTEX *triangle : {first, second}) {
    MemImg_DrawTexturedTriangle(g_GraphicsSystem.SoftTarget, &graph->SoftImage, triangle, transFlag,
                                g_GraphicsSystem.SoftBlendImage, 0);
  }
  return 0;
}

int Graphics_Software_DrawGraphRotated(float x, float y, double scale, double angle, GRAPH_HANDLE_DATA *graph,
                                       int transFlag, int turnX, int turnY) {
  // Out-of-range positions saturate instead of the undefined float-to-int conversion.
  const int cx = Graphics_Draw_Trunc(x), cy = Graphics_Draw_Trunc(y);
  MemImg_DrawRotated(g_GraphicsSystem.SoftTarget, &graph->SoftImage, cx, cy, float(angle), float(scale), float(scale),
                     transFlag, turnX, turnY, g_GraphicsSystem.SoftBlendImage);
  return 0;
}

// ---- Primitives ---------------------------------------------------------------------------------

int Graphics_Software_DrawRectFilled(int x1, int y1, int x2, int y2, uint32_t color) {
  const RECT_I32 rect = {x1, y1, x2, y2};
  MemImg_FillBox(g_GraphicsSystem.SoftTarget, &rect, color);
  return 0;
}

int Graphics_Software_DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  const int corners[8] = {x1, y1, x2 - 1, y1, x2 - 1, y2 - 1, x1, y2 - 1};
  Graphics_Software_DrawLoop(corners, color);
  return 0;
}

int Graphics_Software_DrawQuadrangle(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color,
                                     int fillFlag) {
  if (fillFlag == 1) {
    const MEMIMG_TRIANGLE_VERTEX first[3] = {{x1, y1, 0, 0}, {x2, y2, 0, 0}, {x4, y4, 0, 0}};
    const MEMIMG_TRIANGLE_VERTEX second[3] = {{x3, y3, 0, 0}, {x4, y4, 0, 0}, {x2, y2, 0, 0}};
    for (const MEMIMG_TRIANGLE_VERTEX *triangle : {first, second}) {
      MemImg_DrawTexturedTriangle(g_GraphicsSystem.SoftTarget, nullptr, triangle, 0, g_GraphicsSystem.SoftBlendImage, color);
    }
    return 0;
  }
  const int corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
  Graphics_Software_DrawLoop(corners, color);
  return 0;
}

int Graphics_Software_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness) {
  // The span table is indexed by absolute row and filled for the rows of the front end's draw area.
  const RECT_I32 &area = g_GraphicsSystem.DrawSettings.DrawArea;
  if (area.bottom <= 0) return 0;
  const uint32_t bytes = uint32_t(area.bottom) * uint32_t(sizeof(CIRCLE_SPAN_ROW));
  if (Graphics_ReserveWorkBuffer(GRAPHICS_SOFTWARE_SPAN_BUFFER, bytes) != 0) return -1;
  CIRCLE_SPAN_ROW *table = static_cast<CIRCLE_SPAN_ROW *>(g_GraphicsSystem.WorkBuffers[GRAPHICS_SOFTWARE_SPAN_BUFFER].Data);
  std::memset(table, 0, bytes);
  Graphics_Circle_AddThickSpanPoints(x, y, radius, thickness, table);

  MEMIMG *target = g_GraphicsSystem.SoftTarget;
  for (int row = area.top < 0 ? 0 : area.top; row < area.bottom; ++row) {
    const CIRCLE_SPAN_ROW &r = table[row];
    if (r.Flags == 0) continue;
    // A span from a to b covers both ends; the line leaves out its end point.
    if ((r.Flags & (CIRCLE_SPAN_INNER_LEFT | CIRCLE_SPAN_INNER_RIGHT)) != 0 && r.InnerLeft < r.InnerRight) {
      MemImg_DrawLine(target, r.OuterLeft, row, r.InnerLeft + 1, row, color);
      MemImg_DrawLine(target, r.InnerRight, row, r.OuterRight + 1, row, color);
    } else {
      MemImg_DrawLine(target, r.OuterLeft, row, r.OuterRight + 1, row, color);
    }
  }
  return 0;
}
