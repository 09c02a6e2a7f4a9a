// Graph records and tiles: the look-up of Graph handles, the splitting of a picture into texture
// tiles within the device's limits, the shared picture (GRAPH_ORIG_DATA) of a new Graph, the draw
// tiles of each Graph, derived (partial) Graphs, the Graph handle type's terminate callback and the
// small queries on Graphs.
// Calls: QnHandle, QnASyncLoad (pending loads), QnGraphicsCreate (format description),
// QnGraphicsDispatch (device textures), QnMemImg (software pictures and views), QnColorCode,
// QnGraphicsTarget, QnGraphicsScreen (the depth buffer), QnPlatform (the inactive wait),
// QnMemory, QnLog.
// State: none of its own; the records live in the handle manager and the shared pictures' blocks.

#include "QnGraphicsGraph.h"

#include <algorithm>
#include <cmath>

#include "QnASyncLoad.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsShadowMap.h"
#include "QnGraphicsTarget.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnPlatform.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float GRAPH_FLOAT_EXTENT_EPSILON = 0.01f;  // a float extent beyond this counts a pixel more
// Stands in for the picture's own transparent colour when a software picture has a palette;
// Graph_CreateSoftImage passes it on without converting it to a pixel format.
static constexpr uint32_t GRAPH_PALETTE_TRANS_COLOR = 0xFFFF;

// ---- Internal functions -------------------------------------------------------------------------

static int Graph_DemandsPow2(void) {
  return g_GraphicsSystem.Caps.NonPow2Conditional != 0 && g_GraphicsSystem.Caps.NonPow2 == 0;
}

static int Graph_IsScreen(int graph) { return graph == GRAPHICS_SCREEN_FRONT || graph == GRAPHICS_SCREEN_BACK; }

// The size queries answer for shadow maps too (a shadow map is a draw target while it is drawn).
static const SHADOWMAP_HANDLE_DATA *Graph_ShadowMap(int handle) {
  // The type field is read from the handle's own bits first, so a Graph handle skips the
  // shadow-map look-up and the size queries go on to their Graph branch.
  return (uint32_t(handle) & HANDLE_TYPE_MASK) >> HANDLE_TYPE_SHIFT == HANDLE_TYPE_SHADOWMAP
             ? Graphics_ShadowMap_GetData(handle, 0)
             : nullptr;
}

// Texture tiles of a picture: widths x heights laid out row by row, then split into squares when the
// device wants square textures. -1 when the layout needs more than GRAPH_MAX_TEXTURE_TILES tiles.
static int Graph_LayoutTiles(const GRAPH_CREATE_PARAM *param, int width, int height, int specialFormat,
                             ORIG_TEXTURE_TILE *tiles) {
  // A texture supplied by the caller is taken as it is: one tile whose used and texture sizes are
  // both the whole picture, with no split and no check against the size limit.
  if (param->UserTexture != nullptr) {
    tiles[0] = ORIG_TEXTURE_TILE{nullptr, 0, 0, width, height, width, height};
    return 1;
  }
  int32_t widths[GRAPH_MAX_TEXTURE_TILES], heights[GRAPH_MAX_TEXTURE_TILES];
  const int block = Graphics_IsBlockFormat(specialFormat);
  const int columns = Graphics_Texture_ListTileSizes(width, widths, 1, 0, param->MaxTextureSize, block);
  const int rows = Graphics_Texture_ListTileSizes(height, heights, 1, 0, param->MaxTextureSize, block);
  // Checked before the first tile is written, since the array holds GRAPH_MAX_TEXTURE_TILES
  // entries. The product is taken in 64 bits, and either axis can already have failed by itself.
  if (columns < 0 || rows < 0 || int64_t(columns) * rows > GRAPH_MAX_TEXTURE_TILES) return -1;
  int count = 0;
  for (int row = 0, y = 0; row < rows; y += heights[row], ++row) {
    for (int column = 0, x = 0; column < columns; x += widths[column], ++column) {
      // The used sizes stay 0 here; Graphics_Graph_CreateOrigData works them out from the final
      // layout, after a possible split into squares.
      tiles[count++] = ORIG_TEXTURE_TILE{nullptr, x, y, 0, 0, widths[column], heights[row]};
    }
  }
  if (g_GraphicsSystem.Caps.SquareTextureOnly == 0) return count;
  // The squares are appended behind the existing tiles, so the loop runs to the count from before
  // the split and does not visit them again.
  const int original = count;
  for (int i = 0; i < original; ++i) {
    ORIG_TEXTURE_TILE &tile = tiles[i];
    const int side = std::min(tile.TextureWidth, tile.TextureHeight);
    // A 256x64 tile has side 64 and 4 pieces: the tile itself keeps its place as the first square,
    // and three more are appended at X + 64, X + 128 and X + 192. A tall tile is cut the same way
    // along Y.
    const int pieces = std::max(tile.TextureWidth, tile.TextureHeight) / side;
    if (pieces <= 1) continue;
    // The tile being split keeps its own entry, so the array grows by one less than the number of
    // pieces.
    if (count + pieces - 1 > GRAPH_MAX_TEXTURE_TILES) return -1;
    const int wide = tile.TextureWidth > tile.TextureHeight;
    for (int p = 1; p < pieces; ++p) {
      tiles[count++] = ORIG_TEXTURE_TILE{nullptr, tile.X + (wide ? p * side : 0), tile.Y + (wide ? 0 : p * side), 0, 0,
                                         side, side};
    }
    // The shrink comes last, after the long side has been used to choose the direction of the cut
    // and the number of pieces.
    tile.TextureWidth = tile.TextureHeight = side;
  }
  return count;
}

// The software image of a new picture: an 8-bit single channel for a blend picture, else the
// picture's depth with its alpha and palette, the transparent colour in the image's own format.
static int Graph_CreateSoftImage(GRAPH_ORIG_DATA *orig) {
  const GRAPH_FORMAT_DESC &desc = orig->Desc;
  // A blend picture takes neither a transparent colour nor a palette or alpha from the
  // description, so it returns before those are worked out.
  if (desc.BlendImage != 0) {
    if (MemImg_Initialize(&orig->SoftImage, orig->Width, orig->Height, -1, 0, MEMIMG_COLORTYPE_GRAY8, 0, 0, 0,
                          nullptr) < 0) {
      Log_AddUtf16(u"ブレンド画像用メモリイメージの作成に失敗しました\n");
      return -1;
    }
    return 0;
  }
  // Depths other than 16 share the 32-bit layout, so a 24-bit description also ends up with four
  // bytes per pixel.
  const int colorType = desc.BitDepth == 16 ? MEMIMG_COLORTYPE_R5G6B5 : MEMIMG_COLORTYPE_X8R8G8B8;
  // TransColor is packed as 0xRRGGBB: 0xFF8000 splits into red 255, green 128 and blue 0 before it
  // is converted to the image's format.
  const uint32_t c = orig->TransColor;
  const uint32_t trans =
      desc.Palette != 0 ? GRAPH_PALETTE_TRANS_COLOR
                        : MakeColorCodeForFormat(MemImg_GetPixelFormat(colorType, 0, 0), int((c >> 16) & 0xFF),
                                                 int((c >> 8) & 0xFF), int(c & 0xFF), 0);
  if (MemImg_Initialize(&orig->SoftImage, orig->Width, orig->Height, -1, trans, colorType, desc.Palette, desc.Alpha, 0,
                        nullptr) < 0) {
    Log_AddUtf16(u"メモリイメージの作成に失敗しました\n");
    return -1;
  }
  return 0;
}

// One axis of a draw tile in integers: where the piece starts in the graph and in the texture.
static void Graph_FitAxis(int graphPos, int graphSize, int tilePos, int tileUsed, int32_t *draw, int32_t *tex,
                          int32_t *size) {
  // Expects an overlap, which Graph_TileOverlaps has tested; otherwise the size could come out
  // zero or negative. A graph at 100 with size 300 over tiles at 0 and 256, each 256 used, gives
  // draw 0, tex 100, size 156 on the first and draw 156, tex 0, size 144 on the second. The two
  // sizes add up to 300.
  if (graphPos < tilePos) {
    *draw = tilePos - graphPos;
    *tex = 0;
    *size = std::min(graphSize - *draw, tileUsed);
  } else {
    *draw = 0;
    *tex = graphPos - tilePos;
    *size = std::min(tileUsed - *tex, graphSize);
  }
}

// The same split as Graph_FitAxis without rounding, so a piece can start at a fraction of a pixel.
// A change to one of the two has to be made in the other as well.
static void Graph_FitAxisF(float graphPos, float graphSize, float tilePos, float tileUsed, float *draw, float *tex,
                           float *size) {
  if (graphPos < tilePos) {
    *draw = tilePos - graphPos;
    *tex = 0.0f;
    *size = std::min(graphSize - *draw, tileUsed);
  } else {
    *draw = 0.0f;
    *tex = graphPos - tilePos;
    *size = std::min(tileUsed - *tex, graphSize);
  }
}

// Integer fields of a float-positioned piece: truncated starts, extents that count a fraction above
// the epsilon as a pixel, never past the tile's used size.
static void Graph_TruncateAxis(float draw, float tex, float size, int tileUsed, int32_t *drawI, int32_t *texI,
                               int32_t *sizeI) {
  *drawI = int32_t(draw);
  *texI = int32_t(tex);
  int32_t extent = int32_t(size);
  // A size of 10.5 becomes 11 pixels, while 10.005 stays 10, so a small rounding error in the
  // float sum does not add a pixel.
  if (size - float(extent) > GRAPH_FLOAT_EXTENT_EPSILON) extent += 1;
  // Rounding up can step over the end of the picture: with tex 250, extent 7 and 256 used pixels,
  // the extent is cut back to 6.
  if (*texI + extent > tileUsed) extent = tileUsed - *texI;
  *sizeI = extent;
}

static void Graph_FillDrawTile(GRAPH_DRAW_TILE *piece, const GRAPH_HANDLE_DATA *graph, ORIG_TEXTURE_TILE *tile,
                               int floatPositions) {
  // One set of fields is the source and the other is derived from it: here the floats are fitted
  // and the integers truncated from them, in the other branch the integers are fitted and copied
  // to floats. Both sets are filled either way, so readers need not know which mode was used.
  if (floatPositions) {
    Graph_FitAxisF(graph->OrigXF, graph->WidthF, float(tile->X), float(tile->UsedWidth), &piece->DrawXF, &piece->TexXF,
                   &piece->WidthF);
    Graph_FitAxisF(graph->OrigYF, graph->HeightF, float(tile->Y), float(tile->UsedHeight), &piece->DrawYF,
                   &piece->TexYF, &piece->HeightF);
    Graph_TruncateAxis(piece->DrawXF, piece->TexXF, piece->WidthF, tile->UsedWidth, &piece->DrawX, &piece->TexX,
                       &piece->Width);
    Graph_TruncateAxis(piece->DrawYF, piece->TexYF, piece->HeightF, tile->UsedHeight, &piece->DrawY, &piece->TexY,
                       &piece->Height);
  } else {
    Graph_FitAxis(graph->OrigX, graph->Width, tile->X, tile->UsedWidth, &piece->DrawX, &piece->TexX, &piece->Width);
    Graph_FitAxis(graph->OrigY, graph->Height, tile->Y, tile->UsedHeight, &piece->DrawY, &piece->TexY, &piece->Height);
    piece->DrawXF = float(piece->DrawX);
    piece->DrawYF = float(piece->DrawY);
    piece->TexXF = float(piece->TexX);
    piece->TexYF = float(piece->TexY);
    piece->WidthF = float(piece->Width);
    piece->HeightF = float(piece->Height);
  }
  // Corner positions are relative to the graph's own top left, not to the shared picture, so a
  // piece can be placed by adding the graph's draw position.
  const float left = piece->DrawXF, right = piece->DrawXF + piece->WidthF;
  const float top = piece->DrawYF, bottom = piece->DrawYF + piece->HeightF;
  const float texWidth = float(tile->TextureWidth), texHeight = float(tile->TextureHeight);
  // Texture coordinates are divided by the full texture size, not the used size. With 300 used
  // pixels in a 512 texture the right edge lies at 300 / 512, about 0.586, and the unused rest is
  // left out.
  const float leftU = piece->TexXF / texWidth, rightU = (piece->TexXF + piece->WidthF) / texWidth;
  const float topV = piece->TexYF / texHeight, bottomV = (piece->TexYF + piece->HeightF) / texHeight;
  // The corner order is top left, top right, bottom left, bottom right; CornerSide uses the same
  // indices.
  piece->Corners[0] = GRAPH_TILE_CORNER{left, top, leftU, topV};
  piece->Corners[1] = GRAPH_TILE_CORNER{right, top, rightU, topV};
  piece->Corners[2] = GRAPH_TILE_CORNER{left, bottom, leftU, bottomV};
  piece->Corners[3] = GRAPH_TILE_CORNER{right, bottom, rightU, bottomV};
  for (int i = 0; i < 4; ++i) {
    const GRAPH_TILE_CORNER &c = piece->Corners[i];
    // Marks which side of the graph's diagonal from bottom left to top right a corner lies on, the
    // line itself counting as 1. In a 100x50 graph (0, 0) gives 1, (100, 0) lies on the line and
    // gives 1, and (100, 50) gives 0. The test uses the whole graph's size, so the pieces of a
    // split graph share one diagonal. WidthF must not be zero.
    piece->CornerSide[i] = c.y <= graph->HeightF - (graph->HeightF / graph->WidthF) * c.x ? 1 : 0;
  }
  // The piece points into the shared picture's tile array, so it is valid only while the graph
  // holds its reference to that picture.
  piece->Tile = tile;
}

// The comparisons are strict, so a tile that merely touches the graph's edge is not selected and
// no piece of zero size is made from it.
static int Graph_TileOverlaps(const GRAPH_HANDLE_DATA *graph, const ORIG_TEXTURE_TILE *tile, int floatPositions) {
  if (floatPositions) {
    return graph->OrigXF < float(tile->X + tile->UsedWidth) && float(tile->X) < graph->OrigXF + graph->WidthF &&
           graph->OrigYF < float(tile->Y + tile->UsedHeight) && float(tile->Y) < graph->OrigYF + graph->HeightF;
  }
  return graph->OrigX < tile->X + tile->UsedWidth && tile->X < graph->OrigX + graph->Width &&
         graph->OrigY < tile->Y + tile->UsedHeight && tile->Y < graph->OrigY + graph->Height;
}

// Clips the rectangle (x, y, width, height) to the tile area (left, top, right, bottom) and writes the
// overlap relative to the tile plus (texX, texY), and relative to the rectangle plus the base point.
static int Graph_ClipRect(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t texX, int64_t texY,
                          int baseX, int baseY, int width, int height, int x, int y, RECT_I32 *tileRect,
                          RECT_I32 *pictureRect, int roundTo4) {
  // The far edges are computed in 64 bits, so a large x plus a large width cannot overflow before
  // it is compared.
  const int64_t rectRight = int64_t(x) + width, rectBottom = int64_t(y) + height;
  // A rectangle that only touches the area counts as outside. Both output rectangles are left
  // unwritten in that case.
  if (rectRight <= left || rectBottom <= top || x >= right || y >= bottom) return -1;
  const int64_t l = std::max<int64_t>(x, left), t = std::max<int64_t>(y, top);
  const int64_t r = std::min(rectRight, right), b = std::min(rectBottom, bottom);
  // The same overlap is expressed in two coordinate systems. For an area from 156 to 300 with texX
  // 0 and a rectangle at x 100, width 100, baseX 10, the overlap is 156 to 200. It becomes 0 to 44
  // in the tile and 66 to 110 in the picture, 44 pixels in both.
  RECT_I32 tileOut = {int32_t(l - left + texX), int32_t(t - top + texY), int32_t(r - left + texX),
                      int32_t(b - top + texY)};
  RECT_I32 pictureOut = {int32_t(l - x + baseX), int32_t(t - y + baseY), int32_t(r - x + baseX), int32_t(b - y + baseY)};
  // The rounding is applied after the clip, to all four edges of both rectangles, and the result
  // is not clipped again.
  if (roundTo4) {
    for (RECT_I32 *rect : {&tileOut, &pictureOut}) {
      rect->left = Graphics_RoundUp4(rect->left);
      rect->top = Graphics_RoundUp4(rect->top);
      rect->right = Graphics_RoundUp4(rect->right);
      rect->bottom = Graphics_RoundUp4(rect->bottom);
    }
  }
  if (tileRect != nullptr) *tileRect = tileOut;
  if (pictureRect != nullptr) *pictureRect = pictureOut;
  return 0;
}

// ---- Look-up ------------------------------------------------------------------------------------

GRAPH_HANDLE_DATA *Graphics_Graph_GetData(int graph, int doNotWait) {
  // Code that runs on a load worker passes its onWorker flag as doNotWait, so it can reach the
  // record it is still filling without waiting for that load to settle.
  if (doNotWait) return Handle_Get<GRAPH_HANDLE_DATA>(graph, HANDLE_TYPE_GRAPH);
  return ASyncLoad_GetSettled<GRAPH_HANDLE_DATA>(graph, HANDLE_TYPE_GRAPH);
}

int Graphics_Graph_IsValid(int graph) {
  // Uses the plain look-up rather than the settled one, so asking about a Graph does not go
  // through the wait for its load.
  return Handle_Get<GRAPH_HANDLE_DATA>(graph, HANDLE_TYPE_GRAPH) != nullptr ? 1 : 0;
}

// ---- Texture tiles ------------------------------------------------------------------------------

int Graphics_Texture_ListTileSizes(int length, int32_t *sizes, int singleTexture, int forcePow2, int maxSize,
                                   int blockCompressed) {
  // Block-compressed textures are stored in 4x4 pixel blocks, so no tile may be smaller than 4 on
  // such a format.
  const int minimum = blockCompressed ? 4 : 1;
  int maximum = maxSize > 0 ? maxSize : g_GraphicsSystem.Caps.MaxTextureSize;
  // Keeps the limit at 1 or more even if the device reports 0; the halving and the split below
  // rely on a positive tile size to make progress.
  if (maximum < minimum) maximum = minimum;
  int n = length;
  int count = 0;
  // Counts tiles even when sizes is null, so a caller can ask for the number alone. It fails once
  // GRAPH_MAX_TEXTURE_TILES tiles are listed.
  auto put = [&](int size) -> int {
    if (count >= GRAPH_MAX_TEXTURE_TILES) return -1;
    if (sizes != nullptr) sizes[count] = size;
    ++count;
    return 0;
  };

  // Without a power-of-two demand a length within the limit is used exactly: 300 gives one tile of
  // 300. A length of 0 or less still gives one tile of the minimum size.
  if (!forcePow2 && !Graph_DemandsPow2() && n <= maximum) {
    put(blockCompressed ? Graphics_RoundUp4(std::max(n, minimum)) : std::max(n, minimum));
    return 1;
  }
  if (n <= minimum) {
    put(minimum);
    return 1;
  }
  // Finds the largest halving of the limit that is not above the length: with a limit of 2048 and
  // a length of 300 it goes 1024, 512, 256 and stops there.
  int f = maximum;
  while (f > minimum && f > n) f >>= 1;
  if (singleTexture || (maxSize <= 0 && n <= g_GraphicsSystem.Screen.MainScreenWidth)) {
    // One texture large enough for the whole length: 300 finds 256 and takes 512, while exactly
    // 256 stays 256. When doubling would pass the limit, the code goes on to the split, so
    // singleTexture does not guarantee a single tile for long pictures.
    if (int64_t(f) * 2 <= maximum) {
      put(f < n ? f * 2 : f);
      return 1;
    }
  }
  int32_t last = 0, beforeLast = 0;
  // Takes the largest fitting size again and again. A length of 700 with a limit of 2048 gives 512
  // (188 left), 128 (60 left), then 32 (28 left), which is enlarged to 64, so the list is 512,
  // 128, 64. The rest shrinks in each round, so the loop ends.
  for (;;) {
    if (put(f) != 0) return -1;
    beforeLast = last;
    last = f;
    n -= f;
    if (n <= 0) break;
    // When more than three quarters of another tile this size would be needed, the tile just
    // listed is doubled instead of adding small ones. Below the limit the rest is smaller than the
    // tile, so the double covers it. A tile already at the limit cannot grow.
    if (n > 3 * f / 4 && f < maximum) {
      last = f * 2;
      if (sizes != nullptr) sizes[count - 1] = last;
      break;
    }
    while (n < f && f > minimum) f >>= 1;
  }
  // Two equal tiles at the end become one of twice the size if the limit allows. With blocks and a
  // power-of-two demand, a length of 7 is first listed as 4 and 4, and then as a single 8.
  if (count >= 2 && beforeLast == last && int64_t(last) * 2 <= maximum) {
    --count;
    if (sizes != nullptr) sizes[count - 1] = last * 2;
  }
  return count;
}

int Graphics_Texture_MipLevelSize(int width, int height, int level, int *outWidth, int *outHeight) {
  // Stops early once both sides are down to 1, so a very high level costs no more than the full
  // chain. 300x200 at level 3 gives 37x25.
  for (int i = 0; i < level && (width > 1 || height > 1); ++i) {
    width /= 2;
    height /= 2;
  }
  // The shorter side can reach 0 while the longer one is still being halved: 8x2 goes through 2x0
  // to 1x0 at level 3 and is reported as 1x1.
  if (outWidth != nullptr) *outWidth = std::max(width, 1);
  if (outHeight != nullptr) *outHeight = std::max(height, 1);
  return 0;
}

// ---- Shared pictures and draw tiles -------------------------------------------------------------

int Graphics_Graph_CreateOrigData(const GRAPH_CREATE_PARAM *param, int graph, int width, int height, int alpha,
                                  int palette, int paletteBits, int specialFormat, int mipCount, int onWorker) {
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  // A record that already has a picture is refused, because overwriting Orig would lose its
  // reference to the old one.
  if (param == nullptr || record == nullptr || record->Orig != nullptr || width <= 0 || height <= 0) return -1;
  GRAPH_FORMAT_DESC desc;
  Graphics_Graph_SetupFormatDesc(&desc, param, width, height, alpha, palette, paletteBits, specialFormat, mipCount);

  // The layout is made on the stack first, because the size of the block allocated below depends
  // on the number of tiles.
  ORIG_TEXTURE_TILE tiles[GRAPH_MAX_TEXTURE_TILES];
  int tileCount = 0;
  int tileDataBytes = 0;
  if (desc.Hardware != 0) {
    tileCount = Graph_LayoutTiles(param, width, height, specialFormat, tiles);
    if (tileCount < 0) {
      Log_PrintfUtf16(u"%dx%d の画像はテクスチャ %d 枚に収まりません", width, height, GRAPH_MAX_TEXTURE_TILES);
      return -1;
    }
    if (desc.Drawable != 0 && tileCount > 1) return -1;  // a draw target is one texture
    const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = Graphics_Hardware_Active();
    // The active back end states how many bytes of its own it keeps per tile; without one, or with
    // a negative value, no room is set aside.
    tileDataBytes = backEnd != nullptr ? std::max(backEnd->OrigTileDataBytes, 0) : 0;
  }

  // The picture record, its tile array and the back end's tile data share one allocation, so a
  // single Memory_Free releases them all. The record and the data of each tile are padded to
  // multiples of 16 bytes: 40 bytes of tile data take up 48.
  const size_t tilesOffset = (sizeof(GRAPH_ORIG_DATA) + 15) / 16 * 16;
  const size_t backEndOffset = tilesOffset + sizeof(ORIG_TEXTURE_TILE) * size_t(tileCount);
  const size_t tileDataStride = (size_t(tileDataBytes) + 15) / 16 * 16;
  // The block is zeroed, and fields not set below, such as TileCount of a software picture or
  // HasDepthBuffer, depend on starting at 0.
  uint8_t *block = static_cast<uint8_t *>(MEMORY_CALLOC(backEndOffset + tileDataStride * size_t(tileCount)));
  if (block == nullptr) {
    Log_AddUtf16(u"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    return -1;
  }
  GRAPH_ORIG_DATA *orig = reinterpret_cast<GRAPH_ORIG_DATA *>(block);
  // This first reference belongs to the record; a derived Graph adds its own, and
  // Graphics_Graph_Terminate gives one back.
  orig->RefCount = 1;
  // Must be -1 rather than the zero left by the allocation, since Graphics_Graph_Terminate deletes
  // any movie handle of 0 or above.
  orig->MovieHandle = -1;
  orig->Desc = desc;
  orig->TransColor = param->TransColor;
  orig->UserTexture = param->UserTexture;
  orig->Width = width;
  orig->Height = height;
  orig->Tiles = tileCount > 0 ? reinterpret_cast<ORIG_TEXTURE_TILE *>(block + tilesOffset) : nullptr;

  // Attached before the textures or the software image exist. The failing returns below therefore
  // free nothing: the picture stays with the record, and deleting the handle releases it.
  record->Orig = orig;
  record->OrigX = record->OrigY = 0;
  record->OrigXF = record->OrigYF = 0.0f;
  record->SourceX = record->SourceY = 0;
  record->SourceXF = record->SourceYF = 0.0f;
  record->Width = width;
  record->Height = height;
  record->WidthF = float(width);
  record->HeightF = float(height);

  if (desc.Hardware != 0) {
    orig->FormatIndex = Graphics_Texture_GetFormatIndex(&desc);
    orig->MipCount = desc.MipLevels;
    orig->TileCount = tileCount;
    for (int i = 0; i < tileCount; ++i) {
      ORIG_TEXTURE_TILE &tile = orig->Tiles[i];
      tile = tiles[i];
      tile.BackEnd = tileDataBytes > 0 ? block + backEndOffset + tileDataStride * size_t(i) : nullptr;
      // The last tile of a row or column can be larger than what is left of the picture: at X 640
      // in a width of 700, a 64 wide texture has 60 used pixels.
      tile.UsedWidth = std::min(tile.TextureWidth, width - tile.X);
      tile.UsedHeight = std::min(tile.TextureHeight, height - tile.Y);
    }
    if (desc.Drawable != 0 && param->UseDepthBuffer != 0) {
      orig->HasDepthBuffer = 1;
      // Depth formats are numbered 0 to 2; a bit count other than 24 or 32 falls back to 0.
      orig->DepthFormat = param->DepthBits == 24 ? 1 : param->DepthBits == 32 ? 2 : 0;
    }
    // Runs after the tile loop, because the back end works from the finished tiles and their data
    // areas.
    if (Graphics_Hardware_OrigTexture_Create(orig, onWorker) < 0) return -1;
  } else {
    orig->FormatIndex = desc.BitDepth == 16 ? (desc.Alpha ? GRAPH_SOFT_FORMAT_16_ALPHA : GRAPH_SOFT_FORMAT_16)
                                            : (desc.Alpha ? GRAPH_SOFT_FORMAT_32_ALPHA : GRAPH_SOFT_FORMAT_32);
    if (Graph_CreateSoftImage(orig) != 0) return -1;
  }
  return Graphics_Graph_SetupDrawTiles(graph, 0, onWorker);
}

int Graphics_Graph_SetupDrawTiles(int graph, int floatPositions, int onWorker) {
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  if (record == nullptr || record->Orig == nullptr) return -1;
  GRAPH_ORIG_DATA *orig = record->Orig;
  if (orig->Desc.Hardware == 0) {
    // This setup can run on a record that already has a view, so the old one is released before a
    // new one is made. The view shows the graph's own part of the shared software image.
    MemImg_Release(&record->SoftImage);
    MemImg_CreateView(&record->SoftImage, &orig->SoftImage, record->OrigX, record->OrigY, record->Width, record->Height);
    return 0;
  }

  // The overlapping tiles are collected as indices first, so that the record can be resized once
  // to the right count before a piece is written.
  int selected[GRAPH_MAX_TEXTURE_TILES];
  int count = 0;
  for (int i = 0; i < orig->TileCount && i < GRAPH_MAX_TEXTURE_TILES; ++i) {
    if (Graph_TileOverlaps(record, &orig->Tiles[i], floatPositions)) selected[count++] = i;
  }
  if (count == 0) {
    Log_AddUtf16(u"テクスチャ描画情報の作成に失敗しました\n");
    return -1;
  }
  // A record has built-in room for GRAPH_RECORD_DRAW_TILES pieces; a graph that touches more tiles
  // needs a longer record, up to the last piece.
  if (count > GRAPH_RECORD_DRAW_TILES) {
    const int bytes = int(offsetof(GRAPH_HANDLE_DATA, DrawTiles) + sizeof(GRAPH_DRAW_TILE) * size_t(count));
    // Pointers to this record taken before the call may be stale afterwards, including those held
    // by callers. The shared picture is a separate block, so orig and its tiles stay where they
    // are.
    if (Handle_ResizeRecord(graph, bytes) != 0) {
      Log_AddUtf16(u"画像描画情報格納用メモリの確保に失敗しました\n");
      return -1;
    }
    // The record may have moved.
    record = Handle_Get<GRAPH_HANDLE_DATA>(graph, HANDLE_TYPE_GRAPH);
  }
  record->DrawTileCount = count;
  for (int i = 0; i < count; ++i) {
    Graph_FillDrawTile(&record->DrawTiles[i], record, &orig->Tiles[selected[i]], floatPositions);
  }
  return 0;
}

// ---- Derived graphs -----------------------------------------------------------------------------

int Graphics_Graph_Derive(int graph, int floatPositions, int x, float xf, int y, float yf, int width, float widthF,
                          int height, float heightF, int source, int onWorker) {
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  const GRAPH_HANDLE_DATA *from = Graphics_Graph_GetData(source, onWorker);
  if (record == nullptr || from == nullptr || from->Orig == nullptr) return -1;
  // Rejects NaN as well as starts outside the source and empty or negative sizes.
  if (x < 0 || y < 0 || x >= from->Width || y >= from->Height || !(xf >= 0.0f) || !(yf >= 0.0f) ||
      !(xf < from->WidthF) || !(yf < from->HeightF) || width <= 0 || height <= 0 || !(widthF > 0.0f) ||
      !(heightF > 0.0f)) {
    return -1;
  }
  // A size reaching past the source is cut rather than refused: x 80 and width 50 in a source 100
  // wide leave 20. The start was checked to lie inside, so at least one pixel remains, and
  // subtracting x avoids the overflow that x + width could cause.
  width = std::min(width, from->Width - x);
  height = std::min(height, from->Height - y);
  widthF = std::min(widthF, from->WidthF - xf);
  heightF = std::min(heightF, from->HeightF - yf);
  return Graphics_Graph_InitializeDerived(graph, floatPositions, x, xf, y, yf, width, widthF, height, heightF, source,
                                          onWorker);
}

int Graphics_Graph_InitializeDerived(int graph, int floatPositions, int x, float xf, int y, float yf, int width,
                                     float widthF, int height, float heightF, int source, int onWorker) {
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  const GRAPH_HANDLE_DATA *from = Graphics_Graph_GetData(source, onWorker);
  // The position and size are not checked here; Graphics_Graph_Derive does that before calling,
  // and a direct caller must pass values inside the source. The new record must not have a picture
  // yet.
  if (record == nullptr || from == nullptr || from->Orig == nullptr || record->Orig != nullptr) return -1;
  record->Orig = from->Orig;
  // The reference is taken before the steps that can fail, so a caller that deletes the handle
  // after a failure gives back exactly this one.
  record->Orig->RefCount += 1;
  record->SourceX = from->SourceX + x;
  record->SourceY = from->SourceY + y;
  record->SourceXF = from->SourceXF + xf;
  record->SourceYF = from->SourceYF + yf;
  // Positions add up, so a Graph cut from a partial Graph refers directly to the shared picture: a
  // source at 100 and an x of 20 give 120. The source Graph can be deleted afterwards without
  // affecting this one.
  record->OrigX = from->OrigX + x;
  record->OrigY = from->OrigY + y;
  record->OrigXF = from->OrigXF + xf;
  record->OrigYF = from->OrigYF + yf;
  record->Width = width;
  record->Height = height;
  record->WidthF = widthF;
  record->HeightF = heightF;
  if (Graphics_Graph_CopyRestoreSource(graph, source, onWorker) != 0) return -1;
  return Graphics_Graph_SetupDrawTiles(graph, floatPositions, onWorker);
}

int CreatePartialGraph(int x, int y, int width, int height, int source) {
  const int graph = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  if (graph < 0) return -1;
  if (Graphics_Graph_Derive(graph, 0, x, float(x), y, float(y), width, float(width), height, float(height), source, 0) !=
      0) {
    // Deleting the handle runs the terminate callback, which also gives back the picture reference
    // if the derivation got that far.
    Handle_Delete(graph);
    return -1;
  }
  return graph;
}

int CreatePartialGraphF(int floatPositions, int x, float xf, int y, float yf, int width, float widthF, int height,
                        float heightF, int source, int asyncFlag) {
  const int graph = Handle_Create(HANDLE_TYPE_GRAPH, asyncFlag, -1);
  if (graph < 0) return -1;
  // asyncFlag doubles as onWorker, so the look-ups inside do not wait for the load that this very
  // call is part of.
  if (Graphics_Graph_Derive(graph, floatPositions, x, xf, y, yf, width, widthF, height, heightF, source, asyncFlag) !=
      0) {
    Handle_Delete(graph);
    return -1;
  }
  // The load count is dropped only after the draw tiles are complete, so the Graph does not count
  // as loaded while half set up. On failure the handle is deleted instead.
  if (asyncFlag) Handle_DecASyncLoadCount(graph);
  return graph;
}

// ---- Deletion -----------------------------------------------------------------------------------

int Graphics_Graph_Terminate(HANDLE_HEADER *header) {
  GRAPH_HANDLE_DATA *record = reinterpret_cast<GRAPH_HANDLE_DATA *>(header);
  const int handle = header->Handle;
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  // Drawing is moved off the Graph before its image or textures go away; all the detaching steps
  // here have to stay ahead of the releases below.
  if (s.DrawTargets[0] == handle) SetDrawTargetGraph(GRAPHICS_SCREEN_FRONT);
  // Slot 0 was dealt with above by switching the whole target. The further slots are emptied one
  // by one, and only while the hardware back end is active.
  for (int slot = 1; slot < GRAPHICS_RENDER_TARGET_SLOTS; ++slot) {
    if (s.DrawTargets[slot] != handle || g_GraphicsSystem.HardwareActive == 0) continue;
    s.DrawTargets[slot] = -1;
    s.TargetSurface[slot] = 0;
    s.TargetMipLevel[slot] = 0;
    Graphics_Hardware_RefreshTargetAlphaFlag();
    Graphics_Hardware_SetRenderTargetSlot(slot, -1, 0, 0);
  }
  // The depth buffer drawing borrowed from this Graph goes with it: the back end lets go of it and
  // the target's own or the main one is bound again.
  if (s.DepthBufferGraph == handle && g_GraphicsSystem.Initialized) {
    WaitWhileInactive();
    if (Graphics_Hardware_CheckGraphRelease(GRAPHICS_SCREEN_BACK, nullptr) == 0) {
      s.DepthBufferGraph = GRAPHICS_SCREEN_BACK;
      Graphics_Screen_SetupDepthBuffer();
    }
  }
  // The software renderer must not keep drawing through a deleted blend Graph.
  if (g_GraphicsSystem.SoftBlendImage == &record->SoftImage) {
    // The blend image is recognised by the address of this record's view, so the pointer has to be
    // cleared before the view is released and the record goes away.
    g_GraphicsSystem.SoftBlendImage = nullptr;
    s.BlendGraph = -1;
  }

  // The record's view shows pixels of the shared image, so it is released before that image can
  // be.
  MemImg_Release(&record->SoftImage);
  GRAPH_ORIG_DATA *orig = record->Orig;
  record->Orig = nullptr;
  // Partial Graphs share the picture, so the textures or the software image go only with the last
  // Graph that refers to them. Orig is null if creation failed early, and nothing is released
  // then.
  if (orig != nullptr && --orig->RefCount <= 0) {
    if (orig->MovieHandle >= 0) DeleteAnyHandle(orig->MovieHandle);
    if (orig->Desc.Hardware != 0) {
      Graphics_Hardware_OrigTexture_Release(orig);
    } else {
      MemImg_Release(&orig->SoftImage);
    }
    // Also frees the tile array and the back end's tile data, which lie in the same block; the
    // back end has to release its textures before this.
    Memory_Free(orig);
  }
  Graphics_Graph_ReleaseRestoreSource(record);
  // The flag lies in memory the record merely points to, so that memory has to outlive the Graph.
  // It is set after everything else has been released.
  if (record->LostFlag != nullptr) *record->LostFlag = 1;
  return 0;
}

int DeleteAnyHandle(int handle) { return Handle_Delete(handle); }

// ---- Queries ------------------------------------------------------------------------------------

int GetGraphDimensions(int graph, int *width, int *height) {
  int w, h;
  // The screen values are not handles, so they are answered before any look-up, with the main
  // screen's size.
  if (Graph_IsScreen(graph)) {
    w = g_GraphicsSystem.Screen.MainScreenWidth;
    h = g_GraphicsSystem.Screen.MainScreenHeight;
  } else if (const SHADOWMAP_HANDLE_DATA *map = Graph_ShadowMap(graph)) {
    w = map->Width;
    h = map->Height;
  } else {
    const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    if (record == nullptr) return -1;
    w = record->Width;
    h = record->Height;
  }
  // Either pointer may be null. When the look-up fails, the function has returned before this and
  // both outputs keep their old values.
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int GetGraphDimensionsF(int graph, float *width, float *height) {
  float w, h;
  if (Graph_IsScreen(graph)) {
    w = float(g_GraphicsSystem.Screen.MainScreenWidth);
    h = float(g_GraphicsSystem.Screen.MainScreenHeight);
  } else if (const SHADOWMAP_HANDLE_DATA *map = Graph_ShadowMap(graph)) {
    w = float(map->Width);
    h = float(map->Height);
  } else {
    const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    if (record == nullptr) return -1;
    // For a Graph made with float positions this can carry a fraction that GetGraphDimensions does
    // not show.
    w = record->WidthF;
    h = record->HeightF;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int GetGraphTextureDimensions(int graph, int *width, int *height) {
  if (Graph_ShadowMap(graph) != nullptr) return GetGraphDimensions(graph, width, height);
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (record == nullptr || record->Orig == nullptr) return -1;
  const GRAPH_ORIG_DATA *orig = record->Orig;
  // In hardware the answer is the full size of the first tile's texture, padding included: a 300
  // wide picture in a 512 texture reports 512, and further tiles are not counted. Without textures
  // it is the Graph's own size.
  const int hardware = orig->Desc.Hardware != 0 && orig->TileCount > 0;
  if (width != nullptr) *width = hardware ? orig->Tiles[0].TextureWidth : record->Width;
  if (height != nullptr) *height = hardware ? orig->Tiles[0].TextureHeight : record->Height;
  return 0;
}

int Graphics_Graph_IsMultiSampleTarget(int graph) {
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (record == nullptr || record->Orig == nullptr) return 0;
  // A sample count of 1 means ordinary drawing and gives 0, as do software pictures and handles
  // without a picture.
  return record->Orig->Desc.Hardware != 0 && record->Orig->Desc.MultiSampleCount > 1 ? 1 : 0;
}

int Graphics_Graph_ClipRectToDrawTile(const GRAPH_DRAW_TILE *tile, int baseX, int baseY, int width, int height,
                                      int x, int y, RECT_I32 *tileRect, RECT_I32 *pictureRect, int roundTo4) {
  if (tile == nullptr) return -1;
  // The rectangle is in the Graph's own coordinates here. Adding TexX and TexY turns the overlap
  // into a position in the texture, which matters for partial Graphs whose piece starts inside a
  // tile.
  return Graph_ClipRect(tile->DrawX, tile->DrawY, int64_t(tile->DrawX) + tile->Width,
                        int64_t(tile->DrawY) + tile->Height, tile->TexX, tile->TexY, baseX, baseY, width, height, x, y,
                        tileRect, pictureRect, roundTo4);
}

int Graphics_Graph_ClipRectToOrigTile(const ORIG_TEXTURE_TILE *tile, int baseX, int baseY, int width, int height,
                                      int x, int y, RECT_I32 *tileRect, RECT_I32 *pictureRect, int roundTo4) {
  if (tile == nullptr) return -1;
  // The rectangle is in coordinates of the whole shared picture here. The texture offset is 0
  // because a tile's part of the picture starts at the texture's top left, and the used size keeps
  // the padding out of the result.
  return Graph_ClipRect(tile->X, tile->Y, int64_t(tile->X) + tile->UsedWidth, int64_t(tile->Y) + tile->UsedHeight, 0,
                        0, baseX, baseY, width, height, x, y, tileRect, pictureRect, roundTo4);
}
