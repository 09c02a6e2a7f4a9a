// Loading images into Graphs: image files, image files held in memory, DIBs and base images become
// one Graph per picture or a picture divided into cells that share one texture; loads run at once or
// as asynchronous-load jobs; every Graph remembers where its pixels came from, so that the default
// reloader refills all Graphs after the device was re-created.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnBaseImageLoad.h"
#include "QnGraphicsCreate.h"
#include "Quenra.h"  // the module's public functions

struct tagBITMAPINFO;

// ---- Records ------------------------------------------------------------------------------------

// One load into Graph handles. Pointers are the caller's: an asynchronous load reads the memory
// images, DIBs and base-image pixels when its job runs, so the caller keeps them until the handles
// have finished loading (the file name and the base-image records are copied into the job).
struct GRAPH_LOAD_REQUEST {
  GRAPH_LOAD_PARAM Param;
  int32_t Reuse;  // fill existing handles instead of creating new ones
  int32_t Graph;
  int32_t SourceGraph;  // of a division
  const wchar_t *FileName;
  const void *Memory;
  int32_t MemorySize;
  const void *AlphaMemory;
  int32_t AlphaMemorySize;
  const tagBITMAPINFO *DIBInfo;
  const void *DIBBits;
  const tagBITMAPINFO *AlphaDIBInfo;
  const void *AlphaDIBBits;
  const BASEIMAGE *Image;
  const BASEIMAGE *AlphaImage;
  // Division: a step of 0 means the cell size.
  int32_t CellCount, Columns, Rows;
  int32_t FloatPositions;
  int32_t CellWidth;
  float CellWidthF;
  int32_t CellHeight;
  float CellHeightF;
  int32_t StepX;
  float StepXF;
  int32_t StepY;
  float StepYF;
  int32_t *Handles;
  int32_t TextureFlag;  // carried to the creation, not read there
  int32_t Mirror;       // 1: the picture is mirrored left to right; a division takes its cells right to left
  int32_t MovieSurfaceMode;
};

// Where a Graph's pixels came from, shared (reference-counted) by the Graphs that show one source.
// Exactly one of file name, memory image and base image is set; everything lives in one block.
struct GRAPH_RESTORE_SOURCE {
  wchar_t *FileName;  // full path
  BASEIMAGE Image;    // pixels null when absent
  BASEIMAGE AlphaImage;
  void *Memory;
  int32_t MemorySize;
  void *AlphaMemory;
  int32_t AlphaMemorySize;
  int32_t Mirror;
  IMAGE_LOAD_PARAM LoadOption;  // the image-load settings of the first load
  int32_t SeparateAlpha;        // a file load also read the alpha image beside it
  int32_t NoTransColor;
  int32_t RefCount;
};

// ---- Functions ----------------------------------------------------------------------------------

int Graphics_Graph_LoadFile(const char *path, int textureFlag, int mirror, int surfaceMode);
int Graphics_Graph_LoadFileW(const wchar_t *path, int textureFlag, int mirror, int surfaceMode);

// With reuse the given handle is filled and 0 returned; otherwise the new handle. -1 on failure.
int Graphics_Graph_CreateFromBaseImageParam(const GRAPH_LOAD_PARAM *param, int reuse, int graph, const BASEIMAGE *image,
                                            const BASEIMAGE *alpha, int textureFlag, int mirror, int asyncFlag,
                                            int onWorker);
int Graphics_Graph_CreateFromMemoryImageParam(const GRAPH_LOAD_PARAM *param, int reuse, int graph, const void *memory,
                                              int size, const void *alphaMemory, int alphaSize, int textureFlag,
                                              int mirror, int asyncFlag);

// Divides the picture into count cells of columns x rows (row-major): new cells are derived from
// source, which first receives the picture; reused cells are filled in place. 0 or -1.
int CreateDivGraphFromGraphImage(const GRAPH_LOAD_PARAM *param, int reuse, int source, const BASEIMAGE *image,
                                 const BASEIMAGE *alpha, int count, int columns, int rows, int floatPositions,
                                 int cellWidth, float cellWidthF, int cellHeight, float cellHeightF, int stepX,
                                 float stepXF, int stepY, float stepYF, int32_t *handles, int textureFlag,
                                 int rightToLeft, int onWorker);

// Runs one request, at once or (asyncFlag, not on a worker, the loader running) as a job.
int Graphics_Graph_RunLoadRequest(const GRAPH_LOAD_REQUEST *request, int asyncFlag, int onWorker);
int Graphics_Graph_RunDivLoadRequest(const GRAPH_LOAD_REQUEST *request, int asyncFlag, int onWorker);

// Gives a picture to a Graph: a new shared picture, or a refill of a reused Graph of the same size.
int Graphics_Graph_SetupFromBaseImage(const GRAPH_LOAD_PARAM *param, int reuse, int graph, const BASEIMAGE *image,
                                      const BASEIMAGE *alpha, int textureFlag, int onWorker);

// Records where the Graph's pixels come from: a file, memory images, DIB sections (described with
// dibFormat), base images, or (source >= 0) the restore source of another Graph. noRestoreSource
// leaves the Graph without one. loadOption null: the current image-load settings.
int Graphics_Graph_SetRestoreSource(int noRestoreSource, int graph, const wchar_t *fileName,
                                    const PIXELFORMAT *dibFormat, void *dib, void *alphaDib, const void *memory,
                                    int memorySize, const void *alphaMemory, int alphaMemorySize,
                                    const BASEIMAGE *image, const BASEIMAGE *alphaImage, int mirror,
                                    const IMAGE_LOAD_PARAM *loadOption, int noTransColor, int source, int onWorker);
int Graphics_Graph_CopyRestoreSource(int graph, int source, int onWorker);
// Drops the record's share of its restore source (the Graph terminate callback).
void Graphics_Graph_ReleaseRestoreSource(GRAPH_HANDLE_DATA *record);

// The default graph-restore function: refills every Graph from its restore source.
int Graphics_Graph_RestoreAll(void);
// Deletes the Graphs flagged to go with a lost device; 0.
int Graphics_Graph_DeleteDeviceLostGraphs(void);
