// Graph handles: the record of a Graph (GRAPH_HANDLE_DATA), the shared picture that the Graphs cut
// from one source share (GRAPH_ORIG_DATA) with its texture tiles, the drawable pieces of each Graph,
// the creation parameters and format description, and the operations on these records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QnHandle.h"
#include "QnMath.h"
#include "QnMemImg.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int GRAPH_MAX_HANDLES = 262144;
static constexpr int GRAPH_RECORD_DRAW_TILES = 4;     // room in the record before it is enlarged
static constexpr int GRAPH_MAX_TEXTURE_TILES = 256;   // tiles of one shared picture
static constexpr int GRAPH_TEXTURE_FORMAT_COUNT = 49;

// Format indexes of software pictures.
enum : int32_t {
  GRAPH_SOFT_FORMAT_16 = 51,
  GRAPH_SOFT_FORMAT_16_ALPHA = 52,
  GRAPH_SOFT_FORMAT_32 = 53,
  GRAPH_SOFT_FORMAT_32_ALPHA = 54,
};

// ---- Records ------------------------------------------------------------------------------------

struct GRAPH_RESTORE_SOURCE;

// What kind of texture or software image a picture needs.
struct GRAPH_CREATE_PARAM {
  uint32_t TransColor;    // 0xRRGGBB
  int32_t ColorBitDepth;  // 0: 32 for a picture with alpha on the hardware path, else the screen's
  int32_t FloatChannels;
  int32_t ChannelCount;   // 0: an ordinary colour format; 1, 2 or 4: a channel format
  int32_t ChannelBits;    // 8, 16 or 32 with a channel count
  int32_t AlphaTest;      // ignored when the picture has alpha
  int32_t AlphaChannel;
  int32_t CubeMap;
  int32_t BlendImage;     // serves as a blend Graph
  int32_t ManagedTexture;
  int32_t Reserved1[2];   // movie graphs set the first
  int32_t Drawable;
  int32_t DrawableAlpha;
  int32_t DrawableFloat;
  int32_t UseDepthBuffer;
  int32_t DrawableMipLevels;  // 0 or below means 1
  int32_t DrawableChannelCount;
  int32_t DepthBits;          // 16, 24 or 32
  int32_t MultiSampleCount;
  int32_t MultiSampleQuality;
  int32_t MipLevels;          // -1: a full chain down to 1 x 1; 0 means 1
  int32_t MaxTextureSize;     // 0: the device's
  int32_t Reserved2;
  int32_t NoSeparateAlpha;
  int32_t NoPaletteTexture;
  int32_t Reserved3[2];
  void *UserTexture;          // a texture supplied by the creator
};

// The creation choices kept with a shared picture; the texture-format index is derived from them.
struct GRAPH_FORMAT_DESC {
  uint8_t Hardware;
  uint8_t CubeMap;
  uint8_t Alpha;
  uint8_t Drawable;
  uint8_t Software;
  uint8_t Managed;
  uint8_t Reserved[2];
  uint8_t SpecialFormat;  // 0 plain; 1-5 DXT1-DXT5, 6 BC7, 7 BC7 sRGB (block-compressed), 8-11 further codes
  uint8_t MipLevels;
  uint8_t AlphaTest;
  uint8_t FloatChannels;
  uint8_t BitDepth;       // 4 or 8 for palette pictures
  uint8_t ChannelCount;
  uint8_t ChannelBits;
  uint8_t BlendImage;
  uint8_t Palette;
  uint8_t MultiSampleCount;
  uint8_t MultiSampleQuality;
};
static_assert(sizeof(GRAPH_FORMAT_DESC) == 19);

// One device texture of a shared picture.
struct ORIG_TEXTURE_TILE {
  void *BackEnd;  // the back end's area, in the same allocation
  int32_t X, Y;   // position in the picture
  int32_t UsedWidth, UsedHeight;  // the part that holds picture pixels
  int32_t TextureWidth, TextureHeight;
};

// The picture shared by every Graph cut from one source; freed with its last Graph. The texture
// tiles and the back end's area of each follow the record in the same allocation.
struct GRAPH_ORIG_DATA {
  int32_t RefCount;
  int32_t FormatIndex;  // texture format 0-48, or a software format 51-54
  GRAPH_FORMAT_DESC Desc;
  uint32_t TransColor;  // 0xRRGGBB
  int32_t Width, Height;
  int32_t HasDepthBuffer;
  int32_t DepthFormat;  // 0 16-bit, 1 24-bit, 2 32-bit
  void *UserTexture;
  int32_t MovieHandle;  // -1 none
  MEMIMG SoftImage;     // software path
  int32_t MipCount;     // hardware path
  int32_t TileCount;
  ORIG_TEXTURE_TILE *Tiles;
  int32_t Restored;  // the restore after a device loss refilled the whole picture
};

struct GRAPH_TILE_CORNER {
  float x, y, u, v;
};

// A drawable piece of a Graph: the part of one texture tile that its rectangle covers.
struct GRAPH_DRAW_TILE {
  int32_t DrawX, DrawY;  // start inside the graph
  float DrawXF, DrawYF;
  int32_t TexX, TexY;    // start inside the texture
  float TexXF, TexYF;
  int32_t Width, Height;
  float WidthF, HeightF;
  GRAPH_TILE_CORNER Corners[4];  // top-left, top-right, bottom-left, bottom-right
  uint8_t CornerSide[4];         // 1 on or above the diagonal from bottom-left to top-right
  ORIG_TEXTURE_TILE *Tile;
};

struct GRAPH_HANDLE_DATA {
  HANDLE_HEADER Header;
  int32_t *LostFlag;  // set to 1 when the graph is deleted
  GRAPH_RESTORE_SOURCE *RestoreSource;
  int32_t SourceX, SourceY;  // point of the last source picture at the graph's top-left
  float SourceXF, SourceYF;
  GRAPH_ORIG_DATA *Orig;
  int32_t OrigX, OrigY;      // rectangle of the graph in the shared picture
  float OrigXF, OrigYF;
  int32_t Width, Height;
  float WidthF, HeightF;
  int32_t DeleteOnDeviceLost;
  MEMIMG SoftImage;          // software path: a view of the shared picture
  int32_t DrawTileCount;     // hardware path
  GRAPH_DRAW_TILE DrawTiles[GRAPH_RECORD_DRAW_TILES];  // enlarged when more are needed
};

// ---- Functions ----------------------------------------------------------------------------------

// The Graph record of a live handle, after its pending load unless doNotWait; null otherwise.
GRAPH_HANDLE_DATA *Graphics_Graph_GetData(int graph, int doNotWait);
int Graphics_Graph_IsValid(int graph);

// Gives a freshly created Graph its shared picture and draw tiles; 0 or -1 (the caller deletes).
int Graphics_Graph_CreateOrigData(const GRAPH_CREATE_PARAM *param, int graph, int width, int height, int alpha,
                                  int palette, int paletteBits, int specialFormat, int mipCount, int onWorker);
int Graphics_Graph_SetupDrawTiles(int graph, int floatPositions, int onWorker);
int Graphics_Graph_Derive(int graph, int floatPositions, int x, float xf, int y, float yf, int width, float widthF,
                          int height, float heightF, int source, int onWorker);
int Graphics_Graph_InitializeDerived(int graph, int floatPositions, int x, float xf, int y, float yf, int width,
                                     float widthF, int height, float heightF, int source, int onWorker);
int CreatePartialGraphF(int floatPositions, int x, float xf, int y, float yf, int width, float widthF, int height,
                        float heightF, int source, int asyncFlag);
// Terminate callback of the Graph handle type.
int Graphics_Graph_Terminate(HANDLE_HEADER *record);

int Graphics_Graph_IsMultiSampleTarget(int graph);

// Tile sizes along one axis of length n into sizes (room for GRAPH_MAX_TEXTURE_TILES, or null); the
// tile count, or -1 when more tiles than that would be needed.
int Graphics_Texture_ListTileSizes(int length, int32_t *sizes, int singleTexture, int forcePow2, int maxSize,
                                   int blockCompressed);
int Graphics_Texture_MipLevelSize(int width, int height, int level, int *outWidth, int *outHeight);
// The overlap of a rectangle (x, y, width, height in graph or picture coordinates) with a tile, in
// texture coordinates and in source coordinates relative to (baseX, baseY); -1 without overlap.
int Graphics_Graph_ClipRectToDrawTile(const GRAPH_DRAW_TILE *tile, int baseX, int baseY, int width, int height,
                                      int x, int y, RECT_I32 *tileRect, RECT_I32 *pictureRect, int roundTo4);
int Graphics_Graph_ClipRectToOrigTile(const ORIG_TEXTURE_TILE *tile, int baseX, int baseY, int width, int height,
                                      int x, int y, RECT_I32 *tileRect, RECT_I32 *pictureRect, int roundTo4);
