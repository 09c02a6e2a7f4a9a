// Direct3D 9 Graph drawing: every draw tile of a Graph becomes a pre-transformed quad in the vertex
// batch, drawn at a point, stretched into a rectangle, scaled and turned about a centre, mapped onto
// four corners (a parallelogram as one quad, any other quadrangle as an 8 x 8 grid drawn at once),
// or as a caller's list of quads. Positions move half a pixel up and left so that texel centres
// land on the device's pixel centres; the plain and stretched draws clip on the CPU; with a blend
// Graph every vertex also carries the blend texture's coordinates.
// Calls: the batch and draw preparation, the blend-state builder, the grid drawing, the front end's
// draw settings and Graph records. State: the grid's static vertices.

#include "QnGraphicsD3D9.h"

#include "QnGraphics.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsGraph.h"

#include <cmath>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D9_GRID_SIDE = 8;
static constexpr float D3D9_HALF_PIXEL = 0.5f;
// Windows of +-4 degrees around the right angles, in radians, inside which odd-sized Graphs snap.
static const double D3D9SnapBounds[10] = {0.06981317007977318, 1.5009831567151235, 1.6406094968746698, 3.07177948351002,
                                          3.2114058236695664,  4.642575810304916,  4.782202150464463,  6.213372137099813,
                                          6.3529984772593595,  -0.06981317007977318};

// ---- Records -------------------------------------------------------------------------------------

// A corner on its way into the batch: position, the drawn texture's and the blend texture's coordinates.
struct DRAW9_CORNER {
  float x, y, u, v, bu, bv;
};

// ---- State ---------------------------------------------------------------------------------------

static SCREEN_VERTEX_2D GraphicsD3D9Grid[D3D9_GRID_SIDE * D3D9_GRID_SIDE];

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D9StateCache
#define BATCH g_GraphicsD3D9StateCache.batch

static bool Draw9_Usable(const GRAPH_HANDLE_DATA *graph) {
  return graph != nullptr && graph->Orig != nullptr && graph->Orig->Desc.Hardware && graph->DrawTileCount > 0;
}

// The common opening: the scene, the first tile's texture and the preparation; -1 without a device.
static int Draw9_Open(const GRAPH_HANDLE_DATA *graph, uint32_t flags) {
  if (g_DirectX9API.Device == nullptr) return -1;
  // A model queued for pack drawing is drawn before the preparation, which then sees its state.
  Graphics_FlushPendingModelDraw();
  Graphics_D3D9_OpenScene();
  IDirect3DTexture9 *first = Graphics_D3D9_TileTexture(graph->DrawTiles[0].Tile);
  if (SC.texture != first) Graphics_D3D9_DrawSettings_SetTexture(first);
  Graphics_D3D9_PrepareIfNeeded(flags);
  return 0;
}

// The blend tile of tile k: the same index when both Graphs have as many tiles, else tile 0.
static const GRAPH_DRAW_TILE *Draw9_BlendTile(const GRAPH_HANDLE_DATA *graph, const GRAPH_HANDLE_DATA *blend, int k) {
  if (blend == nullptr || blend->DrawTileCount < 1) return nullptr;
  return &blend->DrawTiles[blend->DrawTileCount == graph->DrawTileCount ? k : 0];
}

// Makes tile k's texture current (tile 0's was set by the opening) and, for a blend draw, its blend
// tile's texture; returns the blend tile while blend coordinates are written.
static const GRAPH_DRAW_TILE *Draw9_BeginTile(const GRAPH_HANDLE_DATA *graph, const GRAPH_HANDLE_DATA *blend, int k) {
  if (BATCH.kind == 2) {
    const GRAPH_DRAW_TILE *blendTile = Draw9_BlendTile(graph, blend, k);
    Graphics_D3D9_DrawSettings_SetTexture(Graphics_D3D9_TileTexture(graph->DrawTiles[k].Tile));
    if (blendTile != nullptr) {
      Graphics_D3D9_DrawSettings_SetBlendTexture(Graphics_D3D9_TileTexture(blendTile->Tile), blendTile->Tile->TextureWidth,
                                                 blendTile->Tile->TextureHeight);
    }
    if (SC.textureChanged) Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1);
    return blendTile;
  }
  if (k > 0) {
    Graphics_D3D9_DrawSettings_SetTexture(Graphics_D3D9_TileTexture(graph->DrawTiles[k].Tile));
    Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1);
  }
  return nullptr;
}

// Blend coordinates of a corner: screen-anchored (position mode 1) or Graph-anchored.
static void Draw9_BlendCoords(DRAW9_CORNER *c, const GRAPH_DRAW_TILE *blendTile, float screenX, float screenY,
                              float graphX, float graphY) {
  if (blendTile == nullptr) return;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const float left = blendTile->Corners[0].x, top = blendTile->Corners[0].y;
  if (s.BlendGraphMode == 1) {
    c->bu = (screenX - left - float(s.BlendGraphX)) * SC.blendTextureInvWidth;
    c->bv = (screenY - top - float(s.BlendGraphY)) * SC.blendTextureInvHeight;
  } else {
    c->bu = (graphX - left + float(s.BlendGraphX)) * SC.blendTextureInvWidth;
    c->bv = (graphY - top + float(s.BlendGraphY)) * SC.blendTextureInvHeight;
  }
}

// Appends the two triangles of four corners (top-left, top-right, bottom-left, bottom-right) in the
// batch's vertex kind; order 0 writes TL TR BL BR BL TR, order 1 TL BL TR BR TR BL.
static void Draw9_Emit(const DRAW9_CORNER c[4], int order) {
  static const int orders[2][6] = {{0, 1, 2, 3, 2, 1}, {0, 2, 1, 3, 1, 2}};
  const int kind = BATCH.kind;
  if (kind != 1 && kind != 2) return;
  void *room = Graphics_D3D9_Batch_Reserve(0, D3DPT_TRIANGLELIST, 6);
  if (room == nullptr) return;
  const float z = g_GraphicsSystem.DrawSettings.Depth2D;
  const uint32_t colour = BATCH.drawColor;
  for (int i = 0; i < 6; ++i) {
    const DRAW9_CORNER &p = c[orders[order][i]];
    if (kind == 1) {
      static_cast<SCREEN_VERTEX_2D *>(room)[i] = SCREEN_VERTEX_2D{p.x, p.y, z, 1.0f, colour, p.u, p.v};
    } else {
      static_cast<VERTEX_BLENDTEX_2D *>(room)[i] = VERTEX_BLENDTEX_2D{p.x, p.y, z, 1.0f, colour, 0xFFFFFFFFu, p.bu, p.bv, p.u, p.v};
    }
  }
}

// The four corners of a tile: positions (x of the top-left and top-right, y of the top-left and
// bottom-left corners) placed by place(), texture coordinates of an axis-aligned quad.
template <typename PLACE> static void Draw9_TileCorners(const GRAPH_DRAW_TILE &tile, DRAW9_CORNER c[4], PLACE place) {
  const GRAPH_TILE_CORNER *k = tile.Corners;
  const float xs[4] = {k[0].x, k[1].x, k[0].x, k[1].x}, ys[4] = {k[0].y, k[0].y, k[2].y, k[2].y};
  const float us[4] = {k[0].u, k[1].u, k[0].u, k[1].u}, vs[4] = {k[0].v, k[0].v, k[2].v, k[2].v};
  for (int i = 0; i < 4; ++i) {
    place(xs[i], ys[i], &c[i].x, &c[i].y);
    c[i].u = us[i];
    c[i].v = vs[i];
    c[i].bu = c[i].bv = 0.0f;
  }
}

// Moves a corner into the float area; texture coordinates follow by the distance over texel size,
// blend coordinates by the distance over the blend texture.
static void Draw9_Clip(DRAW9_CORNER *c, const float area[4], float texelWidth, float texelHeight) {
  auto axis = [](float &p, float &t, float &b, float low, float high, float texel, float blendScale) {
    if (low > p) {
      t += (low - p) / texel;
      b += (low - p) * blendScale;
      p = low;
    } else if (p > high) {
      t -= (p - high) / texel;
      b -= (p - high) * blendScale;
      p = high;
    }
  };
  axis(c->x, c->u, c->bu, area[0], area[2], texelWidth, SC.blendTextureInvWidth);
  axis(c->y, c->v, c->bv, area[1], area[3], texelHeight, SC.blendTextureInvHeight);
}

// Inside (1), outside (0) or crossing (-1) the integer draw area.
static int Draw9_Classify(int left, int top, int right, int bottom) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const RECT_I32 &a = s.DrawArea;
  if (left >= a.left && top >= a.top && right <= a.right && bottom <= a.bottom) return 1;
  if (right <= a.left || bottom <= a.top || top >= a.bottom || left >= a.right) return 0;
  return -1;
}

// The axis-aligned draws: every tile placed by (x, y) -> (px + sx x, py + sy y), clipped when crossing.
static void Draw9_AxisAligned(const GRAPH_HANDLE_DATA *graph, const GRAPH_HANDLE_DATA *blend, float px, float py, float sx,
                              float sy, int clip, const float area[4]) {
  for (int k = 0; k < graph->DrawTileCount; ++k) {
    const GRAPH_DRAW_TILE &tile = graph->DrawTiles[k];
    const GRAPH_DRAW_TILE *blendTile = Draw9_BeginTile(graph, blend, k);
    DRAW9_CORNER c[4];
    Draw9_TileCorners(tile, c, [&](float gx, float gy, float *x, float *y) {
      *x = px + sx * gx;
      *y = py + sy * gy;
    });
    if (blendTile != nullptr) {
      const GRAPH_TILE_CORNER *g = tile.Corners;
      const float gxs[4] = {g[0].x, g[1].x, g[0].x, g[1].x}, gys[4] = {g[0].y, g[0].y, g[2].y, g[2].y};
      for (int i = 0; i < 4; ++i) Draw9_BlendCoords(&c[i], blendTile, c[i].x, c[i].y, gxs[i], gys[i]);
    }
    if (clip) {
      const float tw = float(tile.Tile->TextureWidth) * sx, th = float(tile.Tile->TextureHeight) * sy;
      for (DRAW9_CORNER &corner : c) Draw9_Clip(&corner, area, tw, th);
    }
    Draw9_Emit(c, 0);
  }
}

// ---- Entry points --------------------------------------------------------------------------------

int Graphics_D3D9_PF_DrawGraphAt(int x, int y, float xf, float yf, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend,
                                 int transFlag, int intFlag) {
  if (g_DirectX9API.Device == nullptr) return -1;
  if (!Draw9_Usable(graph)) return 0;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  // Set up as every draw is, also when nothing of the Graph shows: its texture and preparation become
  // the batch's.
  if (Draw9_Open(graph, Graphics_D3D9_GraphFlags(graph, transFlag, intFlag ? D3D9_PREP_INTEGER : 0)) < 0) return -1;
  const int classified = s.DrawAreaEmpty ? 0 : Draw9_Classify(x, y, int(int64_t(x) + graph->Width > INT32_MAX ? INT32_MAX : x + graph->Width),
                                                             int(int64_t(y) + graph->Height > INT32_MAX ? INT32_MAX : y + graph->Height));
  if (classified == 0) return 0;
  Draw9_AxisAligned(graph, blend, xf - D3D9_HALF_PIXEL, yf - D3D9_HALF_PIXEL, 1.0f, 1.0f, classified < 0, s.DrawAreaF);
  return 0;
}

int Graphics_D3D9_PF_DrawGraphScaled(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                     GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int intFlag) {
  if (g_DirectX9API.Device == nullptr || x1 == x2 || y1 == y2) return -1;
  if (!Draw9_Usable(graph)) return 0;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const uint32_t extra = intFlag && s.DrawMode != GRAPHICS_DRAWMODE_BILINEAR ? D3D9_PREP_INTEGER : 0;
  if (Draw9_Open(graph, Graphics_D3D9_GraphFlags(graph, transFlag, extra)) < 0) return -1;
  const int classified = s.DrawAreaEmpty ? 0 : Draw9_Classify(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
  if (classified == 0) return 0;
  const float sx = (x2f - x1f) / graph->WidthF, sy = (y2f - y1f) / graph->HeightF;
  const float area[4] = {s.DrawAreaF[0] - D3D9_HALF_PIXEL, s.DrawAreaF[1] - D3D9_HALF_PIXEL, s.DrawAreaF[2] - D3D9_HALF_PIXEL,
                         s.DrawAreaF[3] - D3D9_HALF_PIXEL};
  Draw9_AxisAligned(graph, blend, x1f - D3D9_HALF_PIXEL, y1f - D3D9_HALF_PIXEL, sx, sy, classified < 0, area);
  return 0;
}

// Whether two coordinates lie within 0.01 of each other.
static bool Draw9_Near(float a, float b) { return std::fabs(a - b) <= 0.01f; }

int Graphics_D3D9_PF_DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
                                      GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int reverseX,
                                      int reverseY, int intFlag) {
  if (g_DirectX9API.Device == nullptr || scale == 0.0) return -1;
  if (!Draw9_Usable(graph)) return 0;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if (s.DrawAreaEmpty) return 0;
  if (Draw9_Open(graph, Graphics_D3D9_GraphFlags(graph, transFlag, 0)) < 0) return -1;
  float sine = 0.0f, cosine = 1.0f;
  const bool rotated = angle != 0.0;
  if (rotated) {
    sine = std::sin(float(angle));
    cosine = std::cos(float(angle));
  }
  const int W = graph->Width, H = graph->Height;
  float cx, cy, hw, hh;
  bool symmetric = false, fractional = false, snap = false;
  if (intFlag == 0 && s.DrawMode != GRAPHICS_DRAWMODE_NEAREST) {
    cx = xf - D3D9_HALF_PIXEL;
    cy = yf - D3D9_HALF_PIXEL;
    hw = graph->WidthF / 2.0f;
    hh = graph->HeightF / 2.0f;
    symmetric = true;
  } else if (std::fabs(xf - float(x)) >= 0.00001f || std::fabs(yf - float(y)) >= 0.00001f) {
    cx = float(x);
    cy = float(y);
    hw = float(W / 2);
    hh = float(H / 2);
    fractional = true;
  } else if (scale == 1.0) {
    const bool evenW = W % 2 == 0, evenH = H % 2 == 0;
    if (evenW && evenH) {
      cx = float(x) - D3D9_HALF_PIXEL;
      cy = float(y) - D3D9_HALF_PIXEL;
      hw = float(W / 2);
      hh = float(H / 2);
    } else if (!evenW && !evenH) {
      cx = float(x);
      cy = float(y);
      hw = float(W) / 2.0f;
      hh = float(H) / 2.0f;
      symmetric = true;
    } else {
      cx = float(x);
      cy = float(y);
      hw = float(W) / 2.0f - (evenW ? 0.5f : 0.0f);
      hh = float(H) / 2.0f - (evenH ? 0.5f : 0.0f);
    }
  } else {
    cx = float(x) - D3D9_HALF_PIXEL;
    cy = float(y) - D3D9_HALF_PIXEL;
    hw = float(W) / 2.0f;
    hh = float(H) / 2.0f;
    symmetric = true;
  }
  if (intFlag == 1 && !fractional && rotated && (W % 2 == 1 || H % 2 == 1)) {
    const double *b = D3D9SnapBounds;
    snap = (angle > b[9] && angle < b[0]) || (angle > b[1] && angle < b[2]) || (angle > b[3] && angle < b[4]) ||
           (angle > b[5] && angle < b[6]) || (angle > b[7] && angle < b[8]) || angle < b[9] || angle > b[8];
  }
  const float sx = reverseX == 1 ? -float(scale) : float(scale), sy = reverseY == 1 ? -float(scale) : float(scale);
  const bool oneSymmetricTile = graph->DrawTileCount == 1 && symmetric;
  for (int k = 0; k < graph->DrawTileCount; ++k) {
    const GRAPH_DRAW_TILE &tile = graph->DrawTiles[k];
    const GRAPH_DRAW_TILE *blendTile = Draw9_BeginTile(graph, blend, k);
    DRAW9_CORNER c[4];
    auto place = [&](float gx, float gy, float *px, float *py) {
      const float ax = (gx - hw) * sx, ay = (gy - hh) * sy;
      *px = ax * cosine - ay * sine + cx;
      *py = ay * cosine + ax * sine + cy;
    };
    Draw9_TileCorners(tile, c, place);
    if (oneSymmetricTile) {
      // The centre mirrors the top corners onto the bottom ones.
      c[3].x = 2.0f * cx - c[0].x;
      c[3].y = 2.0f * cy - c[0].y;
      c[2].x = 2.0f * cx - c[1].x;
      c[2].y = 2.0f * cy - c[1].y;
    }
    // Edge snapping near right angles: an axis-parallel edge on a whole coordinate (a pixel centre
    // here) moves half a pixel onto a pixel edge, so that texel centres meet pixel centres. An edge
    // already halfway stays, for a Graph of one tile as for several: moved, it would put pixel centres
    // on texel edges, where nearest sampling doubles one texel and loses another.
    if (BATCH.kind == 1 && rotated && (fractional || snap)) {
      const bool xEdge = Draw9_Near(c[0].x, c[2].x) || Draw9_Near(c[0].x, c[1].x);
      const bool yEdge = Draw9_Near(c[0].y, c[2].y) || Draw9_Near(c[0].y, c[1].y);
      const float fx = std::fabs(c[0].x - std::trunc(c[0].x)), fy = std::fabs(c[0].y - std::trunc(c[0].y));
      const bool moveX = xEdge && (fx < 0.001f || fx > 0.999f) && (fractional || W % 2 == 1);
      const bool moveY = yEdge && (fy < 0.001f || fy > 0.999f) && (fractional || H % 2 == 1);
      for (DRAW9_CORNER &corner : c) {
        if (moveX) corner.x -= 0.5f;
        if (moveY) corner.y -= 0.5f;
      }
    }
    if (blendTile != nullptr) {
      const GRAPH_TILE_CORNER *g = tile.Corners;
      const float gxs[4] = {g[0].x, g[1].x, g[0].x, g[1].x}, gys[4] = {g[0].y, g[0].y, g[2].y, g[2].y};
      for (int i = 0; i < 4; ++i) Draw9_BlendCoords(&c[i], blendTile, c[i].x, c[i].y, gxs[i], gys[i]);
    }
    Draw9_Emit(c, 0);
  }
  return 0;
}

int Graphics_D3D9_PF_DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                   GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int flag) {
  if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4) {
    // An upright rectangle of no width or height is refused there.
    return Graphics_D3D9_PF_DrawGraphScaled(x1, y1, x4, y4, float(x1), float(y1), float(x4), float(y4), graph, blend,
                                            transFlag, 1);
  }
  if (g_GraphicsSystem.DrawSettings.BlendGraph < 1 || blend == nullptr) {
    return Graphics_D3D9_PF_DrawGraphQuadF(float(x1) - 0.5f, float(y1) - 0.5f, float(x2) - 0.5f, float(y2) - 0.5f,
                                           float(x3) - 0.5f, float(y3) - 0.5f, float(x4) - 0.5f, float(y4) - 0.5f, graph,
                                           nullptr, transFlag, flag);
  }
  if (g_DirectX9API.Device == nullptr) return -1;
  if (!Draw9_Usable(graph)) return 0;
  Graphics_D3D9_FlushPending();
  if (Draw9_Open(graph, Graphics_D3D9_GraphFlags(graph, transFlag, D3D9_PREP_INTEGER)) < 0) return -1;
  const float W = graph->WidthF, H = graph->HeightF;
  const float p1x = float(x1) - 0.5f, p1y = float(y1) - 0.5f, p4x = float(x4) - 0.5f, p4y = float(y4) - 0.5f;
  for (int k = 0; k < graph->DrawTileCount; ++k) {
    const GRAPH_DRAW_TILE &tile = graph->DrawTiles[k];
    const GRAPH_DRAW_TILE *blendTile = Draw9_BeginTile(graph, blend, k);
    DRAW9_CORNER c[4];
    for (int i = 0; i < 4; ++i) {
      const GRAPH_TILE_CORNER &g = tile.Corners[i];
      // The Graph splits along its diagonal into two affine halves; edge vectors in float, as the
      // corners' int differences could overflow.
      if (tile.CornerSide[i]) {
        c[i].x = p1x + g.x * (float(x2) - float(x1)) / W + g.y * (float(x3) - float(x1)) / H;
        c[i].y = p1y + g.x * (float(y2) - float(y1)) / W + g.y * (float(y3) - float(y1)) / H;
      } else {
        c[i].x = p4x + (g.x - W) * (float(x4) - float(x3)) / W + (g.y - H) * (float(x4) - float(x2)) / H;
        c[i].y = p4y + (g.x - W) * (float(y4) - float(y3)) / W + (g.y - H) * (float(y4) - float(y2)) / H;
      }
      c[i].u = g.u;
      c[i].v = g.v;
      c[i].bu = c[i].bv = 0.0f;
      if (blendTile != nullptr) Draw9_BlendCoords(&c[i], blendTile, c[i].x, c[i].y, g.x, g.y);
    }
    const float cross = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
    Draw9_Emit(c, cross > 0.0f ? 0 : 1);
  }
  return 0;
}

// One tile onto four corners: a parallelogram as one quad, anything else as a grid drawn at once.
static int Draw9_TileToQuad(const float p[4][2], const GRAPH_DRAW_TILE &tile, int simple) {
  Graphics_D3D9_DrawSettings_SetTexture(Graphics_D3D9_TileTexture(tile.Tile));
  Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1);
  const float x1 = p[0][0], y1 = p[0][1], x2 = p[1][0], y2 = p[1][1], x3 = p[2][0], y3 = p[2][1], x4 = p[3][0], y4 = p[3][1];
  const GRAPH_TILE_CORNER *k = tile.Corners;
  const bool parallelogram = std::fabs((x2 - x1) - (x4 - x3)) < 1.0f && std::fabs((y2 - y1) - (y4 - y3)) < 1.0f &&
                             std::fabs((x3 - x1) - (x4 - x2)) < 1.0f && std::fabs((y3 - y1) - (y4 - y2)) < 1.0f;
  if (!simple && !parallelogram) {
    const float width = k[3].x - k[0].x, height = k[3].y - k[0].y;
    const float insetU = width != 0.0f ? (k[3].u - k[0].u) / width * 0.001f : 0.0f;
    const float insetV = height != 0.0f ? (k[3].v - k[0].v) / height * 0.001f : 0.0f;
    const float u0 = k[0].u < 0.000001f ? k[0].u : k[0].u + insetU, u1 = k[3].u > 0.99999f ? k[3].u : k[3].u - insetU;
    const float v0 = k[0].v < 0.000001f ? k[0].v : k[0].v + insetV, v1 = k[3].v > 0.99999f ? k[3].v : k[3].v - insetV;
    const float z = g_GraphicsSystem.DrawSettings.Depth2D;
    const uint32_t colour = BATCH.drawColor;
    const int n = D3D9_GRID_SIDE - 1;
    for (int r = 0; r <= n; ++r) {
      const float t = float(r) / float(n);
      const float lx = x1 + t * (x3 - x1), ly = y1 + t * (y3 - y1), rx = x2 + t * (x4 - x2), ry = y2 + t * (y4 - y2);
      for (int c = 0; c <= n; ++c) {
        const float s = float(c) / float(n);
        GraphicsD3D9Grid[r * D3D9_GRID_SIDE + c] =
            SCREEN_VERTEX_2D{lx + s * (rx - lx), ly + s * (ry - ly), z, 1.0f, colour, u0 + s * (u1 - u0), v0 + t * (v1 - v0)};
      }
    }
    return Graphics_D3D9_DrawGridMesh(GraphicsD3D9Grid, D3D9_GRID_SIDE, D3D9_GRID_SIDE);
  }
  const float insetU = 1.0f / 16.0f / float(tile.Tile->TextureWidth), insetV = 1.0f / 16.0f / float(tile.Tile->TextureHeight);
  DRAW9_CORNER c[4] = {{x1, y1, k[0].u + insetU, k[0].v + insetV, 0, 0},
                       {x2, y2, k[1].u - insetU, k[0].v + insetV, 0, 0},
                       {x3, y3, k[0].u + insetU, k[2].v - insetV, 0, 0},
                       {x4, y4, k[1].u - insetU, k[2].v - insetV, 0, 0}};
  // A mirrored quad keeps the winding of an upright one.
  const bool mirrored = (y3 - y1) * (x2 - x1) - (y2 - y1) * (x3 - x1) <= 0 && (x3 - x4) * (y2 - y4) - (x2 - x4) * (y3 - y4) <= 0;
  Draw9_Emit(c, mirrored ? 1 : 0);
  return 0;
}

int Graphics_D3D9_PF_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                    GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int flag) {
  if (g_DirectX9API.Device == nullptr) return -1;
  if (blend != nullptr && g_GraphicsSystem.DrawSettings.BlendGraph >= 1) {
    return Graphics_D3D9_PF_DrawGraphQuad(Graphics_Draw_Trunc(x1), Graphics_Draw_Trunc(y1), Graphics_Draw_Trunc(x2),
                                          Graphics_Draw_Trunc(y2), Graphics_Draw_Trunc(x3), Graphics_Draw_Trunc(y3),
                                          Graphics_Draw_Trunc(x4), Graphics_Draw_Trunc(y4), graph, blend, transFlag, flag);
  }
  if (!Draw9_Usable(graph)) return 0;
  if (Draw9_Open(graph, Graphics_D3D9_GraphFlags(graph, transFlag, 0)) < 0) return -1;
  const float p[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  if (graph->DrawTileCount == 1) return Draw9_TileToQuad(p, graph->DrawTiles[0], 0) < 0 ? -1 : 0;
  for (int k = 0; k < graph->DrawTileCount; ++k) {
    const GRAPH_DRAW_TILE &tile = graph->DrawTiles[k];
    float placed[4][2];
    for (int i = 0; i < 4; ++i) {
      const float s = tile.Corners[i].x / graph->WidthF, t = tile.Corners[i].y / graph->HeightF;
      const float lx = x1 + t * (x3 - x1), ly = y1 + t * (y3 - y1), rx = x2 + t * (x4 - x2), ry = y2 + t * (y4 - y2);
      placed[i][0] = lx + s * (rx - lx);
      placed[i][1] = ly + s * (ry - ly);
    }
    if (Draw9_TileToQuad(placed, tile, 0) < 0) return -1;
  }
  return 0;
}

int Graphics_D3D9_PF_DrawGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend) {
  if (g_DirectX9API.Device == nullptr || list == nullptr || graph == nullptr || graph->DrawTileCount != 1) return -1;
  if (!Draw9_Usable(graph)) return 0;
  if (Draw9_Open(graph, Graphics_D3D9_GraphFlags(graph, list->TransFlag, 0)) < 0) return -1;
  const GRAPH_DRAW_TILE &tile = graph->DrawTiles[0];
  const GRAPH_DRAW_TILE *blendTile = Draw9_BeginTile(graph, BATCH.kind == 2 ? blend : nullptr, 0);
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  for (int q = 0; q < list->QuadCount; ++q) {
    const QUAD_LIST_VERTEX *v = list->Vertices + int64_t(q) * 4;
    DRAW9_CORNER c[4];
    for (int i = 0; i < 4; ++i) {
      // The list gives pixel-edge positions, as every other draw of the front end; taken unshifted,
      // texel edges would fall on pixel centres (texels doubled and lost, or halved by filtering).
      c[i] = DRAW9_CORNER{v[i].x - D3D9_HALF_PIXEL, v[i].y - D3D9_HALF_PIXEL, v[i].u, v[i].v, 0.0f, 0.0f};
      if (blendTile == nullptr) continue;
      if (s.BlendGraphMode == 1) {
        Draw9_BlendCoords(&c[i], blendTile, c[i].x, c[i].y, 0.0f, 0.0f);
      } else {
        c[i].bu = (tile.Corners[i].x - blendTile->Corners[i].x + float(s.BlendGraphX)) * SC.blendTextureInvWidth;
        c[i].bv = (tile.Corners[i].y - blendTile->Corners[i].y + float(s.BlendGraphY)) * SC.blendTextureInvHeight;
      }
    }
    Draw9_Emit(c, 0);
  }
  return 0;
}
