// Direct3D 11 graph drawing: a Graph's draw tiles become pre-transformed quads in the vertex batch,
// drawn at a point, stretched into a rectangle, scaled and rotated about their centre, mapped onto
// four corners (a parallelogram as one quad, any other quadrangle as an 8 x 8 grid), or as a caller's
// list of quads. With a blend Graph each vertex also carries the blend texture's coordinates. Pixel
// positions are used without a half-pixel offset, so a Graph at integer coordinates covers exactly
// its pixels.
// Calls: the vertex batch and draw preparation, the shader selection, the shared buffers, the front
// end's draw settings and Graph records. State: the grid's static work arrays.

#include "QnGraphicsD3D11.h"

#include "QnGraphics.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsPrimitive.h"

#include <cmath>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D11_GRID_SIDE = 8;
static constexpr int D3D11_GRID_INDICES = 1000;
static constexpr float D3D11_TEXEL_INSET = 0.0625f;
static constexpr double D3D11_SNAP_DEGREES = 4.0;
static constexpr double D3D11_PI = 3.14159265358979323846;

// Two triangles of a tile's corners (top-left, top-right, bottom-left, bottom-right), either winding.
static const int D3D11QuadOrder[2][6] = {{0, 1, 2, 3, 2, 1}, {0, 2, 1, 3, 1, 2}};

// ---- Records -------------------------------------------------------------------------------------

// A corner as the batch receives it: position, the drawn texture's and the blend texture's coordinates.
struct DRAW_CORNER {
  float x, y, u, v, bu, bv;
};

// ---- State ---------------------------------------------------------------------------------------

static SCREEN_VERTEX_2D GraphicsD3D11Grid[D3D11_GRID_SIDE * D3D11_GRID_SIDE];
static uint16_t GraphicsD3D11GridIndices[D3D11_GRID_INDICES];

// ---- Internal functions --------------------------------------------------------------------------

#define DS g_GraphicsD3D11DrawState
#define BATCH g_GraphicsD3D11Batch

static bool DrawGraph_Usable(const GRAPH_HANDLE_DATA *graph) {
  return graph != nullptr && graph->Orig != nullptr && graph->Orig->Desc.Hardware && graph->DrawTileCount > 0;
}

// The blend tile that pairs with tile k: the same index when both Graphs have as many tiles, else 0.
static const GRAPH_DRAW_TILE *DrawGraph_BlendTile(const GRAPH_HANDLE_DATA *graph, const GRAPH_HANDLE_DATA *blend,
                                                  int k) {
  if (blend == nullptr || blend->DrawTileCount < 1) return nullptr;
  return &blend->DrawTiles[blend->DrawTileCount == graph->DrawTileCount ? k : 0];
}

// Makes tile k's texture (and its blend tile) current before its vertices are written; returns the
// blend tile while a blend texture is drawn. Tile 0's texture was bound by the prelude.
static const GRAPH_DRAW_TILE *DrawGraph_BeginTile(const GRAPH_HANDLE_DATA *graph, const GRAPH_HANDLE_DATA *blend, int k) {
  const GRAPH_DRAW_TILE *blendTile = nullptr;
  if (BATCH.TextureKind == D3D11_TEXKIND_BLEND) blendTile = DrawGraph_BlendTile(graph, blend, k);
  if (k == 0 && blendTile == nullptr) return nullptr;
  const ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(graph->DrawTiles[k].Tile);
  if (t != nullptr) Graphics_D3D11_Draw_BindTexture(t->View, t->Texture);
  if (blendTile != nullptr) {
    const ORIG_TEXTURE_TILE_D3D11 *b = Graphics_D3D11_TileObjects(blendTile->Tile);
    if (b != nullptr) {
      Graphics_D3D11_Draw_BindBlendTexture(b->View, b->Texture, blendTile->Tile->TextureWidth, blendTile->Tile->TextureHeight);
    }
  }
  if (DS.TextureChanged) Graphics_D3D11_StateCache_PrepareNormalDraw();
  return blendTile;
}

// Writes the two triangles of four corners in the batch's layout; nothing without a texture.
static void DrawGraph_Emit(const DRAW_CORNER corners[4], int winding) {
  const int kind = BATCH.TextureKind;
  if (kind != D3D11_TEXKIND_ONE && kind != D3D11_TEXKIND_BLEND) return;
  void *room = Graphics_D3D11_Batch_Reserve(D3D11_BATCH_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 6);
  if (room == nullptr) return;
  const float z = g_GraphicsSystem.DrawSettings.Depth2D;
  const uint32_t colour = BATCH.DrawColor;
  for (int i = 0; i < 6; ++i) {
    const DRAW_CORNER &c = corners[D3D11QuadOrder[winding][i]];
    if (kind == D3D11_TEXKIND_ONE) {
      static_cast<SCREEN_VERTEX_2D *>(room)[i] = SCREEN_VERTEX_2D{c.x, c.y, z, 1.0f, colour, c.u, c.v};
    } else {
      static_cast<VERTEX_BLENDTEX_2D *>(room)[i] = VERTEX_BLENDTEX_2D{c.x, c.y, z, 1.0f, colour, 0, c.bu, c.bv, c.u, c.v};
    }
  }
}

// Blend coordinates of a corner: from its screen position (screen-anchored) or from its place in
// the Graph (Graph-anchored).
static void DrawGraph_BlendCoords(DRAW_CORNER *c, const GRAPH_DRAW_TILE *blendTile, float screenX, float screenY,
                                  float graphX, float graphY) {
  if (blendTile == nullptr) return;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const float left = blendTile->Corners[0].x, top = blendTile->Corners[0].y;
  if (s.BlendGraphMode == 1) {
    c->bu = (screenX - left - float(s.BlendGraphX)) * DS.BlendTextureScale[0];
    c->bv = (screenY - top - float(s.BlendGraphY)) * DS.BlendTextureScale[1];
  } else {
    c->bu = (graphX - left + float(s.BlendGraphX)) * DS.BlendTextureScale[0];
    c->bv = (graphY - top + float(s.BlendGraphY)) * DS.BlendTextureScale[1];
  }
}

// Moves a corner into the float draw area; texture coordinates follow by the distance over the
// texture size times the scale of the draw, blend coordinates by the distance over the blend texture.
static void DrawGraph_Clip(DRAW_CORNER *c, float textureWidth, float textureHeight, float sx, float sy) {
  const float *area = g_GraphicsSystem.DrawSettings.DrawAreaF;
  auto axis = [](float &p, float &t, float &b, float low, float high, float texel, float blendScale) {
    if (p < low) {
      const float d = low - p;
      t += d / texel;
      b += d * blendScale;
      p = low;
    } else if (p > high) {
      const float d = p - high;
      t -= d / texel;
      b -= d * blendScale;
      p = high;
    }
  };
  axis(c->x, c->u, c->bu, area[0], area[2], textureWidth * sx, DS.BlendTextureScale[0]);
  axis(c->y, c->v, c->bv, area[1], area[3], textureHeight * sy, DS.BlendTextureScale[1]);
}

// Every tile of a Graph as two triangles: place puts each corner (the tile, the corner's index, out
// x and y) on the screen, finish may clip it, winding chooses the triangles' vertex order.
template <typename PLACE_FN, typename FINISH_FN, typename ORDER_FN>
static void DrawGraph_Tiles(const GRAPH_HANDLE_DATA *graph, const GRAPH_HANDLE_DATA *blend, PLACE_FN place, FINISH_FN finish,
                            ORDER_FN winding) {
  for (int k = 0; k < graph->DrawTileCount; ++k) {
    const GRAPH_DRAW_TILE &tile = graph->DrawTiles[k];
    const GRAPH_DRAW_TILE *blendTile = DrawGraph_BeginTile(graph, blend, k);
    DRAW_CORNER corners[4];
    for (int i = 0; i < 4; ++i) {
      const GRAPH_TILE_CORNER &g = tile.Corners[i];
      DRAW_CORNER &c = corners[i];
      c = DRAW_CORNER{0.0f, 0.0f, g.u, g.v, 0.0f, 0.0f};
      place(tile, i, &c.x, &c.y);
      DrawGraph_BlendCoords(&c, blendTile, c.x, c.y, g.x, g.y);
      finish(tile, &c);
    }
    DrawGraph_Emit(corners, winding(corners));
  }
}

// Upright drawing (at a point, or stretched): each tile corner (cx, cy) lands at origin + scale x corner.
static int DrawGraph_Upright(float originX, float originY, float sx, float sy, const GRAPH_HANDLE_DATA *graph,
                             const GRAPH_HANDLE_DATA *blend, bool clip) {
  DrawGraph_Tiles(
      graph, blend,
      [&](const GRAPH_DRAW_TILE &tile, int i, float *x, float *y) {
        *x = originX + sx * tile.Corners[i].x;
        *y = originY + sy * tile.Corners[i].y;
      },
      [&](const GRAPH_DRAW_TILE &tile, DRAW_CORNER *c) {
        if (clip) DrawGraph_Clip(c, float(tile.Tile->TextureWidth), float(tile.Tile->TextureHeight), sx, sy);
      },
      [](const DRAW_CORNER *) { return 0; });
  return 0;
}

// The integer area test: 1 wholly inside, -1 wholly outside, 0 partly.
static int DrawGraph_AreaTest(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  const RECT_I32 &area = g_GraphicsSystem.DrawSettings.DrawArea;
  if (left >= area.left && right <= area.right && top >= area.top && bottom <= area.bottom) return 1;
  if (left >= area.right || right <= area.left || top >= area.bottom || bottom <= area.top) return -1;
  return 0;
}

// An edge halfway between pixel edges: pixel centres then fall on texel boundaries, where nearest
// sampling picks either neighbour by rounding.
static bool DrawGraph_HalfWay(double value) {
  const double fraction = std::fabs(value - std::trunc(value));
  return std::fabs(fraction - 0.5) < 0.001;
}

// Whether an angle (radians) lies near a right angle, where an odd-sized Graph's edges are snapped.
static bool DrawGraph_NearRightAngle(double angle) {
  const double degree = D3D11_PI / 180.0;
  if (angle < -D3D11_SNAP_DEGREES * degree || angle > (360.0 + D3D11_SNAP_DEGREES) * degree) return true;
  for (int quarter = 0; quarter <= 4; ++quarter) {
    if (std::fabs(angle - quarter * 90.0 * degree) < D3D11_SNAP_DEGREES * degree) return true;
  }
  return false;
}

// One tile onto one quadrangle (corners top-left, top-right, bottom-left, bottom-right).
static int DrawGraph_TileToQuad(const float p[4][2], const GRAPH_DRAW_TILE &tile, int plain) {
  const ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(tile.Tile);
  if (t != nullptr) Graphics_D3D11_Draw_BindTexture(t->View, t->Texture);
  if (DS.TextureChanged) Graphics_D3D11_StateCache_PrepareNormalDraw();
  const float uL = tile.Corners[0].u, uR = tile.Corners[1].u, vT = tile.Corners[0].v, vB = tile.Corners[2].v;
  const bool parallelogram =
      std::fabs((p[1][0] - p[0][0]) - (p[3][0] - p[2][0])) < 1.0f && std::fabs((p[1][1] - p[0][1]) - (p[3][1] - p[2][1])) < 1.0f &&
      std::fabs((p[2][0] - p[0][0]) - (p[3][0] - p[1][0])) < 1.0f && std::fabs((p[2][1] - p[0][1]) - (p[3][1] - p[1][1])) < 1.0f;
  if (!plain && !parallelogram) {
    // The insets keep sampling off the neighbouring tiles.
    const float du = (uR - uL) / (tile.Corners[1].x - tile.Corners[0].x);
    const float dv = (vB - vT) / (tile.Corners[2].y - tile.Corners[0].y);
    const float u0 = uL + (uL >= 1e-6f ? 0.001f * du : 0.0f), u1 = uR - (uR <= 0.99999f ? 0.001f * du : 0.0f);
    const float v0 = vT + (vT >= 1e-6f ? 0.001f * dv : 0.0f), v1 = vB - (vB <= 0.99999f ? 0.001f * dv : 0.0f);
    const float z = g_GraphicsSystem.DrawSettings.Depth2D;
    const float steps = float(D3D11_GRID_SIDE - 1);
    for (int r = 0; r < D3D11_GRID_SIDE; ++r) {
      const float fr = float(r) / steps;
      const float lx = p[0][0] + fr * (p[2][0] - p[0][0]), ly = p[0][1] + fr * (p[2][1] - p[0][1]);
      const float rx = p[1][0] + fr * (p[3][0] - p[1][0]), ry = p[1][1] + fr * (p[3][1] - p[1][1]);
      for (int c = 0; c < D3D11_GRID_SIDE; ++c) {
        const float fc = float(c) / steps;
        GraphicsD3D11Grid[r * D3D11_GRID_SIDE + c] = SCREEN_VERTEX_2D{
            lx + fc * (rx - lx), ly + fc * (ry - ly), z, 1.0f, BATCH.DrawColor, u0 + fc * (u1 - u0), v0 + fr * (v1 - v0)};
      }
    }
    return Graphics_D3D11_DrawVertexGrid(GraphicsD3D11Grid, D3D11_GRID_SIDE, D3D11_GRID_SIDE);
  }
  const float iu = D3D11_TEXEL_INSET / float(tile.Tile->TextureWidth);
  const float iv = D3D11_TEXEL_INSET / float(tile.Tile->TextureHeight);
  const DRAW_CORNER corners[4] = {{p[0][0], p[0][1], uL + iu, vT + iv, 0, 0},
                                  {p[1][0], p[1][1], uR - iu, vT + iv, 0, 0},
                                  {p[2][0], p[2][1], uL + iu, vB - iv, 0, 0},
                                  {p[3][0], p[3][1], uR - iu, vB - iv, 0, 0}};
  const float first = (p[2][1] - p[0][1]) * (p[1][0] - p[0][0]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
  const float second = (p[2][0] - p[3][0]) * (p[1][1] - p[3][1]) - (p[1][0] - p[3][0]) * (p[2][1] - p[3][1]);
  DrawGraph_Emit(corners, first > 0.0f || second > 0.0f ? 0 : 1);
  return 0;
}

// ---- Entry points --------------------------------------------------------------------------------

int Graphics_D3D11_PF_DrawGraphAt(int x, int y, float xf, float yf, GRAPH_HANDLE_DATA *graph,
                                  GRAPH_HANDLE_DATA *blend, int transFlag, int intFlag) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (!DrawGraph_Usable(graph)) return 0;
  const uint32_t flags = Graphics_D3D11_GraphDrawFlags(graph, transFlag, intFlag ? D3D11_PREP_INTEGER : 0);
  if (Graphics_D3D11_DrawPrelude(graph->DrawTiles[0].Tile, flags) < 0) return -1;
  const int placement = DrawGraph_AreaTest(x, y, int64_t(x) + graph->Width, int64_t(y) + graph->Height);
  if (placement < 0) return 0;
  return DrawGraph_Upright(xf, yf, 1.0f, 1.0f, graph, blend, placement == 0);
}

int Graphics_D3D11_PF_DrawGraphScaled(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                      GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int intFlag) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (!DrawGraph_Usable(graph) || x1 == x2 || y1 == y2) return 0;
  const bool integer = intFlag && g_GraphicsSystem.DrawSettings.DrawMode != GRAPHICS_DRAWMODE_BILINEAR;
  const uint32_t flags = Graphics_D3D11_GraphDrawFlags(graph, transFlag, integer ? D3D11_PREP_INTEGER : 0);
  if (Graphics_D3D11_DrawPrelude(graph->DrawTiles[0].Tile, flags) < 0) return -1;
  const int placement = DrawGraph_AreaTest(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
  if (placement < 0) return 0;
  const float sx = (x2f - x1f) / graph->WidthF, sy = (y2f - y1f) / graph->HeightF;
  return DrawGraph_Upright(x1f, y1f, sx, sy, graph, blend, placement == 0);
}

int Graphics_D3D11_PF_DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
                                       GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int turnX,
                                       int turnY, int intFlag) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (!DrawGraph_Usable(graph) || scale == 0.0 || !std::isfinite(scale) || !std::isfinite(angle)) return 0;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if (Graphics_D3D11_DrawPrelude(graph->DrawTiles[0].Tile, Graphics_D3D11_GraphDrawFlags(graph, transFlag, 0)) < 0) return -1;
  float sine = 0.0f, cosine = 1.0f;
  if (angle != 0.0) {
    sine = std::sin(float(angle));
    cosine = std::cos(float(angle));
  }
  const int w = graph->Width, h = graph->Height;
  const bool oddW = (w & 1) != 0, oddH = (h & 1) != 0;
  float px, py, cx0, cy0;
  bool nonInteger = false;
  if (!intFlag && s.DrawMode != GRAPHICS_DRAWMODE_NEAREST) {
    px = xf, py = yf;
    cx0 = graph->WidthF / 2.0f, cy0 = graph->HeightF / 2.0f;
  } else if (std::fabs(xf - float(x)) >= 1e-5f || std::fabs(yf - float(y)) >= 1e-5f) {
    nonInteger = true;
    px = float(x) + 0.5f, py = float(y) + 0.5f;
    cx0 = float(w) / 2.0f, cy0 = float(h) / 2.0f;
  } else if (scale == 1.0) {
    if (oddW && oddH) {
      // The half-pixel centre falls on a pixel centre.
      px = float(x) - 0.5f, py = float(y) - 0.5f;
      cx0 = float(w) / 2.0f, cy0 = float(h) / 2.0f;
    } else {
      px = float(x), py = float(y);
      cx0 = float(w) / 2.0f - (oddW ? 0.5f : 0.0f);
      cy0 = float(h) / 2.0f - (oddH ? 0.5f : 0.0f);
    }
  } else {
    px = float(x), py = float(y);
    cx0 = float(w) / 2.0f, cy0 = float(h) / 2.0f;
  }
  const bool snap = intFlag && !nonInteger && angle != 0.0 && (oddW || oddH) && DrawGraph_NearRightAngle(angle);
  const float fx = float(scale) * (turnX == 1 ? -1.0f : 1.0f), fy = float(scale) * (turnY == 1 ? -1.0f : 1.0f);
  auto place = [&](float gx, float gy, float *outX, float *outY) {
    const float dx = (gx - cx0) * fx, dy = (gy - cy0) * fy;
    if (angle == 0.0) {
      *outX = px + dx, *outY = py + dy;
    } else {
      *outX = px + dx * cosine - dy * sine, *outY = py + dx * sine + dy * cosine;
    }
  };
  // Edge snapping near right angles: an axis-parallel edge halfway between pixel edges moves onto
  // one, so that texel centres meet pixel centres. An edge on a whole coordinate already lies on a
  // pixel edge here (pixel centres are at half coordinates, unlike Direct3D 9's) and stays, for a
  // Graph of one tile as for several: moved, it would put pixel centres on texel edges. Decided once
  // from the Graph's own corners so that its tiles stay together.
  float shiftX = 0.0f, shiftY = 0.0f;
  if (angle != 0.0 && (nonInteger || snap)) {
    float x0, y0, x1, y1, x2, y2;
    place(0.0f, 0.0f, &x0, &y0);
    place(graph->WidthF, 0.0f, &x1, &y1);
    place(0.0f, graph->HeightF, &x2, &y2);
    const bool vertical = std::fabs(x0 - x2) < 0.01f || std::fabs(x0 - x1) < 0.01f;
    const bool horizontal = std::fabs(y0 - y2) < 0.01f || std::fabs(y0 - y1) < 0.01f;
    if (vertical && DrawGraph_HalfWay(x0) && (nonInteger || oddW)) shiftX = -0.5f;
    if (horizontal && DrawGraph_HalfWay(y0) && (nonInteger || oddH)) shiftY = -0.5f;
  }
  DrawGraph_Tiles(
      graph, blend,
      [&](const GRAPH_DRAW_TILE &tile, int i, float *outX, float *outY) {
        place(tile.Corners[i].x, tile.Corners[i].y, outX, outY);
        *outX += shiftX;
        *outY += shiftY;
      },
      [](const GRAPH_DRAW_TILE &, DRAW_CORNER *) {}, [](const DRAW_CORNER *) { return 0; });
  return 0;
}

int Graphics_D3D11_PF_DrawGraphCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                       GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (!DrawGraph_Usable(graph)) return 0;
  if (blend != nullptr) {
    // Corners far outside the int range (or not numbers) would make the conversion undefined.
    return Graphics_D3D11_DrawGraphCornersAffine(Graphics_Draw_Trunc(x1), Graphics_Draw_Trunc(y1), Graphics_Draw_Trunc(x2),
                                                 Graphics_Draw_Trunc(y2), Graphics_Draw_Trunc(x3), Graphics_Draw_Trunc(y3),
                                                 Graphics_Draw_Trunc(x4), Graphics_Draw_Trunc(y4), graph, blend, transFlag);
  }
  if (Graphics_D3D11_DrawPrelude(graph->DrawTiles[0].Tile, Graphics_D3D11_GraphDrawFlags(graph, transFlag, 0)) < 0) return -1;
  const float p[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  if (graph->DrawTileCount == 1) return DrawGraph_TileToQuad(p, graph->DrawTiles[0], 0) < 0 ? -1 : 0;
  for (int k = 0; k < graph->DrawTileCount; ++k) {
    const GRAPH_DRAW_TILE &tile = graph->DrawTiles[k];
    float placed[4][2];
    for (int i = 0; i < 4; ++i) {
      const float s = tile.Corners[i].x / graph->WidthF, r = tile.Corners[i].y / graph->HeightF;
      const float lx = x1 + r * (x3 - x1), ly = y1 + r * (y3 - y1);
      const float rx = x2 + r * (x4 - x2), ry = y2 + r * (y4 - y2);
      placed[i][0] = lx + s * (rx - lx);
      placed[i][1] = ly + s * (ry - ly);
    }
    if (DrawGraph_TileToQuad(placed, tile, 0) < 0) return -1;
  }
  return 0;
}

int Graphics_D3D11_DrawGraphCornersAffine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                          GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (!DrawGraph_Usable(graph)) return 0;
  if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4) {
    return Graphics_D3D11_PF_DrawGraphScaled(x1, y1, x4, y4, float(x1), float(y1), float(x4), float(y4), graph, blend,
                                             transFlag, 1);
  }
  const uint32_t flags = Graphics_D3D11_GraphDrawFlags(graph, transFlag, D3D11_PREP_INTEGER);
  if (Graphics_D3D11_DrawPrelude(graph->DrawTiles[0].Tile, flags) < 0) return -1;
  const float W = graph->WidthF, H = graph->HeightF;
  DrawGraph_Tiles(
      graph, blend,
      [&](const GRAPH_DRAW_TILE &tile, int i, float *x, float *y) {
        const GRAPH_TILE_CORNER &g = tile.Corners[i];
        // The Graph splits along its diagonal from bottom-left to top-right into two affine halves.
        // Edge vectors in float: the corners' int differences could overflow.
        if (tile.CornerSide[i]) {
          *x = float(x1) + g.x * (float(x2) - float(x1)) / W + g.y * (float(x3) - float(x1)) / H;
          *y = float(y1) + g.x * (float(y2) - float(y1)) / W + g.y * (float(y3) - float(y1)) / H;
        } else {
          *x = float(x4) + (W - g.x) * (float(x3) - float(x4)) / W + (H - g.y) * (float(x2) - float(x4)) / H;
          *y = float(y4) + (W - g.x) * (float(y3) - float(y4)) / W + (H - g.y) * (float(y2) - float(y4)) / H;
        }
      },
      [](const GRAPH_DRAW_TILE &, DRAW_CORNER *) {},
      [](const DRAW_CORNER *c) {
        const float cross = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
        return cross > 0.0f ? 0 : 1;
      });
  return 0;
}

int Graphics_D3D11_DrawVertexGrid(const SCREEN_VERTEX_2D *vertices, int columns, int rows) {
  if (g_DirectXAPI.Context == nullptr) return 0;
  // A row pair with its joins takes 2 x columns + 2 indices, which must fit the work array; the
  // vertices must be reachable with 16-bit indices.
  if (vertices == nullptr || columns < 2 || rows < 2 || 2 * int64_t(columns) + 2 > D3D11_GRID_INDICES ||
      int64_t(columns) * rows > 65536) {
    return -1;
  }
  Graphics_D3D11_FlushPending();
  uint16_t *indices = GraphicsD3D11GridIndices;
  int count = 0;
  auto draw = [&]() -> int {
    if (count == 0) return 0;
    const int result = Graphics_D3D11_SharedBuffers_DrawIndexed(D3D11_LAYOUT_SCREEN_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP,
                                                                vertices, columns * rows, indices, count,
                                                                DXGI_FORMAT_R16_UINT, 1);
    count = 0;
    return result;
  };
  for (int r = 0; r + 1 < rows; ++r) {
    if (count + 2 * columns + 2 > D3D11_GRID_INDICES && draw() < 0) return -1;
    const bool joined = count > 0;
    for (int c = 0; c < columns; ++c) {
      const uint16_t below = uint16_t((r + 1) * columns + c), above = uint16_t(r * columns + c);
      if (c == 0 && joined) indices[count++] = below;
      indices[count++] = below;
      indices[count++] = above;
    }
    if (r + 2 < rows) indices[count++] = uint16_t(r * columns + columns - 1);
  }
  return draw() < 0 ? -1 : 0;
}

int Graphics_D3D11_PF_DrawGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_HANDLE_DATA *graph,
                                        GRAPH_HANDLE_DATA *blend) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (list == nullptr || !DrawGraph_Usable(graph) || graph->DrawTileCount != 1) return 0;
  if (list->QuadCount <= 0 || list->Vertices == nullptr) return 0;
  if (Graphics_D3D11_DrawPrelude(graph->DrawTiles[0].Tile, Graphics_D3D11_GraphDrawFlags(graph, list->TransFlag, 0)) < 0) return -1;
  const GRAPH_DRAW_TILE *blendTile = DrawGraph_BeginTile(graph, blend, 0);
  const GRAPH_DRAW_TILE &tile = graph->DrawTiles[0];
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  for (int q = 0; q < list->QuadCount; ++q) {
    DRAW_CORNER corners[4];
    for (int i = 0; i < 4; ++i) {
      const QUAD_LIST_VERTEX &qv = list->Vertices[int64_t(q) * 4 + i];
      DRAW_CORNER &c = corners[i];
      c = DRAW_CORNER{qv.x, qv.y, qv.u, qv.v, 0.0f, 0.0f};
      if (blendTile == nullptr) continue;
      if (s.BlendGraphMode == 1) {
        DrawGraph_BlendCoords(&c, blendTile, qv.x, qv.y, 0.0f, 0.0f);
      } else {
        // Graph-anchored: the same for every quad, corner by corner.
        c.bu = (tile.Corners[i].x - blendTile->Corners[i].x + float(s.BlendGraphX)) * DS.BlendTextureScale[0];
        c.bv = (tile.Corners[i].y - blendTile->Corners[i].y + float(s.BlendGraphY)) * DS.BlendTextureScale[1];
      }
    }
    DrawGraph_Emit(corners, 0);
  }
  return 0;
}
