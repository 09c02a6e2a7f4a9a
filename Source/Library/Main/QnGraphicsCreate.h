// Graph creation and image transfer: creation parameters, the format description and the 49 texture
// formats derived from it, empty and drawable Graphs, the transfer of base images into Graphs
// (whole, partial, divided, filled with a colour, copied from the draw screen) and the two shared
// utility Graphs.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnBaseImageLoad.h"
#include "QnGraphicsGraph.h"
#include "Quenra.h"  // the module's public functions

// ---- Records ------------------------------------------------------------------------------------

// The movie-open settings a load copies: alpha movie (the right half of each frame carries the alpha
// of the left half), frames with alpha, no shader conversion.
struct GRAPH_MOVIE_OPEN_PARAM {
  int32_t AlphaMovie;
  int32_t FramesWithAlpha;
  int32_t NoShaderConversion;
};

// Everything one load into Graphs is made with.
struct GRAPH_LOAD_PARAM {
  IMAGE_LOAD_PARAM Image;
  GRAPH_MOVIE_OPEN_PARAM Movie;
  GRAPH_CREATE_PARAM Create;
  int32_t NotUseTransColor;
  int32_t TransColorToAlpha;
  int32_t TransColorFromTopLeft;
  int32_t NoRestoreSource;
};

// ---- Functions ----------------------------------------------------------------------------------

// Parameter records: from the create settings, for a drawable Graph, for a plain texture format.
int InitGraphCreateParamFromSettings(GRAPH_CREATE_PARAM *param);
int InitGraphCreateParamDrawable(GRAPH_CREATE_PARAM *param, int bitDepth, int alpha);
int InitGraphCreateParamFormat(GRAPH_CREATE_PARAM *param, int bitDepth, int alpha, int alphaTest);
// The image-load settings, the movie-open settings (all off: no movie setting exists yet), the
// create parameters from the settings and the four load switches.
int InitGraphLoadParam(GRAPH_LOAD_PARAM *param);

// mipCount -1 takes the parameters' mip levels.
int Graphics_Graph_SetupFormatDesc(GRAPH_FORMAT_DESC *desc, const GRAPH_CREATE_PARAM *param, int width, int height,
                                   int alpha, int palette, int paletteBits, int specialFormat, int mipCount);
// 0 to 48.
int Graphics_Texture_GetFormatIndex(const GRAPH_FORMAT_DESC *desc);
// The pixel format of a texture-format index; null above 48 (the palette entries are left empty).
const PIXELFORMAT *Graphics_Texture_GetFormatPixelFormat(int index);
// An ordinary colour format (32-bit when is32, else 16-bit).
const PIXELFORMAT *GetTextureFormatColorData(int alpha, int alphaTest, int is32, int drawable);

// carried: kept for callers, not read. With asyncFlag (and the loader running, and not on a worker)
// the picture is made by a job and the handle returned at once. A new Graph handle or -1.
int CreateEmptyGraphWithParam(const GRAPH_CREATE_PARAM *param, int width, int height, int carried, int palette,
                              int paletteBits, int asyncFlag, int onWorker);
int Graphics_Graph_CreateFromBaseImageFormat(const GRAPH_CREATE_PARAM *param, int graph, const BASEIMAGE *image,
                                             const BASEIMAGE *alpha, int onWorker);

// Transfers the source rectangle (left, top, right, bottom) of image (with alpha or null) to
// (destX, destY) of the graph; 0 (also for an empty rectangle) or -1.
int Graphics_BltBmpOrBaseImageToGraph3(int left, int top, int right, int bottom, int destX, int destY, int graph,
                                       const BASEIMAGE *image, const BASEIMAGE *alpha, int blendFlag, int transFlag,
                                       int wholeFlag, int onWorker);
int BltBaseImagePartToGraph(const BASEIMAGE *image, const BASEIMAGE *alpha, const RECT_I32 *source, int destX,
                            int destY, int graph, int transFlag, int onWorker);
// Fills the graph from the picture whose point (x, y) lies at the graph's top-left.
int Graphics_Graph_FillFromImageAt(const BASEIMAGE *image, const BASEIMAGE *alpha, int x, int y, int graph,
                                   int transFlag, int onWorker);
// count cells in row-major order, columns per row; graphs holds count handles.
int Graphics_Graph_BltImageToDivGraphs(const BASEIMAGE *image, const BASEIMAGE *alpha, int count, int columns,
                                       int rows, int cellWidth, float cellWidthF, int cellHeight, float cellHeightF,
                                       const int *graphs, int rightToLeft, int transFlag, int onWorker);
int CopyBmpOrBaseImageToGraph(const PIXELFORMAT *format, void *dib, void *alphaDib, int dibFlag,
                              const BASEIMAGE *image, const BASEIMAGE *alpha, int x, int y, int graph);
int Graphics_Graph_Fill(int graph, int red, int green, int blue, int alpha, int onWorker);
// source: a Graph, or anything else for the current draw screen.
int Graphics_Graph_CopyScreenRect(int source, int surface, int mipLevel, int x1, int y1, int x2, int y2, int destX,
                                  int destY, int dest);

// Shared utility Graphs, created on first use (and again after deletion).
int Graphics_Graph_GetWhiteTexture(void);
int Graphics_Graph_GetNoiseTexture(void);
// For software drawing with a blend Graph: 1 when it is smaller than the graph, -1 when it is invalid.
int Graphics_Graph_BlendGraphTooSmall(const GRAPH_HANDLE_DATA *graph);
