// Movie handles: a movie is always shown through a Graph. The open tries the library's own Ogg
// Theora decoder first and the platform players (Media Foundation, then DirectShow: QnMovieWin)
// second; a Theora movie's sound track plays as a Sound handle; every draw of the Graph first brings
// the movie to the frame of the current time; focus changes pause and resume all movies.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnFile.h"
#include "QnGraphicsCreate.h"  // GRAPH_MOVIE_OPEN_PARAM
#include "QnHandle.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MOVIE_MAX_HANDLES = 100;
static constexpr int MOVIE_PATH_UNITS = 1536;
// Play types (as for sounds): 1 plays, the bit of 2 loops.
static constexpr int32_t MOVIE_PLAY_BACK = 1;
static constexpr int32_t MOVIE_PLAY_LOOP_BIT = 2;
// Time per frame, in 100 ns, of a movie whose rate is unknown (1/60 s).
static constexpr int64_t MOVIE_DEFAULT_FRAME_TIME = 166666;
// The shader level (GetShaderModelLevel) from which decoded planes go to the device as Y and UV
// Graphs and are converted there.
static constexpr int MOVIE_PLANES_SHADER_LEVEL = 200;

// ---- Records -------------------------------------------------------------------------------------

// The three movie-open settings a Graph load carries: side-by-side alpha, use alpha, no YUV Graphs.
using MOVIE_OPEN_OPTIONS = GRAPH_MOVIE_OPEN_PARAM;

struct THEORA_DECODE_STATE;
struct MOVIE_HANDLE_DATA;
struct IMFSourceReader;
struct IMFMediaType;
struct IGraphBuilder;
struct IMediaControl;
struct IMediaSeeking;
struct IBasicAudio;
class D_CMovieRender;

typedef void (*MOVIE_UPDATE_CALLBACK)(MOVIE_HANDLE_DATA *movie, int64_t userValue);

// The Media Foundation player's part of a movie.
struct MOVIE_MF_PART {
  IMFSourceReader *Reader;  // non-null: a Media Foundation movie
  IMFMediaType *NativeType;
  IMFMediaType *OutputType;
  uint32_t Width, Height;
  uint32_t RateNumerator, RateDenominator;
  uint32_t AspectNumerator, AspectDenominator;
  int64_t LastSampleTime;   // 100 ns, -1 none
  int32_t LastReadFrame;    // -1 none
  int64_t Duration;         // 100 ns
  int64_t FrameCount;
  uint8_t *FrameBuffer;     // XRGB of the frame image
  int32_t TargetFrame;
  int64_t ClockBase;
  int64_t PlayTime;
  int32_t SoundLonger;
  int32_t SoundHandle;      // 0 or less: none
  int32_t SoundFrequency;
  int32_t SoundLength;
  double Rate;
  uint8_t *YBuffer;
  uint8_t *UVBuffer;
  int32_t YWidth, YHeight, YPitch;
  int32_t UVWidth, UVHeight, UVPitch;
  int32_t RgbReady;
  int32_t NoYUVGraphs;
  int32_t GraphsReady;
  int64_t TimePerFrame;     // 100 ns
};

// The DirectShow player's part of a movie.
struct MOVIE_DS_PART {
  IGraphBuilder *GraphBuilder;
  IMediaControl *MediaControl;
  IMediaSeeking *MediaSeeking;
  IBasicAudio *BasicAudio;
  D_CMovieRender *Renderer;
  int64_t TimePerFrame;  // 100 ns
  int64_t FrameCount;
  int32_t PlanesReady;   // the movie's Y and UV Graphs hold the renderer's latest planes
};

struct MOVIE_HANDLE_DATA {
  HANDLE_HEADER Header;
  int32_t Graph;
  int32_t PlayType;
  int32_t Theora;
  THEORA_DECODE_STATE *Decoder;
  int64_t ClockBase;
  int64_t PlayTime;
  int32_t TotalTime;  // milliseconds
  int32_t FrameCount;
  DATA_STREAM Stream;
  int32_t StreamIsMemory;
  double FramesPerSecond;
  int32_t SoundLonger;
  int32_t FrameShown;
  int32_t SoundHandle;
  int32_t SoundFrequency;
  int32_t SoundLength;  // milliseconds
  double Rate;
  int64_t LastFrameChange;
  int64_t StopTime;  // 100 ns
  int32_t Width, Height;
  MOVIE_OPEN_OPTIONS Options;
  int32_t Playing;
  int32_t Paused;
  int32_t CallbackRan;
  BASEIMAGE FrameImage;
  int32_t FrameImageBorrowed;
  int32_t NewFrame;
  BASEIMAGE *CurrentImage;
  int32_t YGraph, UVGraph;
  MOVIE_UPDATE_CALLBACK UpdateCallback;
  int64_t UserValue;
  MOVIE_MF_PART MF;
  MOVIE_DS_PART DS;
  int32_t TempFileMade;
  wchar_t Path[MOVIE_PATH_UNITS];
};

// ---- Functions -----------------------------------------------------------------------------------

int Movie_Initialize(void);
int Movie_Terminate(void);
int Movie_InitOpenParam(MOVIE_OPEN_OPTIONS *options);
// The new Movie handle, or -1. path or image (with its size) names the movie; width and height may be
// null. asyncFlag: the call runs inside a load job.
int Movie_Open(int graph, const MOVIE_OPEN_OPTIONS *options, const wchar_t *path, const void *image,
               int64_t imageSize, int *width, int *height, int pixelType, int sizeOnly, int asyncFlag);
MOVIE_HANDLE_DATA *Movie_GetRecord(int movie);
int Movie_SetUpdateCallback(int movie, MOVIE_UPDATE_CALLBACK callback, int64_t userValue);
int Movie_UpdateFrame(int movie, int unused);
int Movie_PauseAll(void);
int Movie_ResumeAll(void);
int Movie_ReleaseSurface(int movie);

// Shared by the movie players.
// a x b / c in unsigned 128-bit arithmetic (the low 64 bits of the quotient; 0 for c of 0).
uint64_t Movie_MulDiv(uint64_t a, uint64_t b, uint64_t c);
// The elapsed microseconds since *clockBase scaled by the rate (unscaled within 1e-9 of 1.0); moves
// *clockBase to now.
int64_t Movie_AdvanceClock(int64_t *clockBase, double rate);
// 1 when decoded planes are shown through Y and UV Graphs converted on the device: the filters run
// on shaders of at least MOVIE_PLANES_SHADER_LEVEL, and the movie allows it.
int Movie_UsesYUVGraphs(int noYUVGraphs);
// Makes the luma Graph (one 8-bit channel) and the chroma Graph (two 8-bit channels) when their
// fields are -1 (each field turns -1 again when its Graph is deleted) and sends the planes into
// them. asyncFlag says the caller is a loading thread: the Graphs are then made and filled on it,
// not queued as jobs of their own. 0 or -1.
int Movie_UploadPlanesToGraphs(int32_t *yGraph, int32_t *uvGraph, const uint8_t *yPlane, int yWidth, int yHeight,
                               int yPitch, const uint8_t *uvPlane, int uvWidth, int uvHeight, int uvPitch,
                               int asyncFlag);

// A view of the rectangle (x, y, width, height) of an image, which must lie inside it: the view owns
// nothing (never freed).
inline BASEIMAGE Movie_ImageView(const BASEIMAGE *image, int x, int y, int width, int height) {
  BASEIMAGE view = *image;
  view.width = width;
  view.height = height;
  view.pixels = static_cast<uint8_t *>(image->pixels) + int64_t(y) * image->pitch + int64_t(x) * image->format.bytesPerPixel;
  return view;
}

// Platform layer (QnMovieWin).
// Copies a stream (an archived movie) to a new file in the temporary folder, keeping the movie's
// extension when it is a plain one; the temporary path goes to pathOut. 0 or -1 (nothing left behind).
int Movie_CopyToTempFile(uintptr_t stream, const wchar_t *extension, wchar_t *pathOut, size_t pathOutBytes);
int Movie_Platform_Open(MOVIE_HANDLE_DATA *movie, const MOVIE_OPEN_OPTIONS *options, const wchar_t *path, int *width,
                        int *height, int pixelType, int sizeOnly, int asyncFlag);
int Movie_Platform_Pause(MOVIE_HANDLE_DATA *movie, int unused);
int Movie_Platform_Play(MOVIE_HANDLE_DATA *movie, int playType, int unused);
int MovieWin_SeekFrame(MOVIE_HANDLE_DATA *movie, int frame);
int Movie_Platform_Update(MOVIE_HANDLE_DATA *movie);
int Movie_Platform_ReleaseHandle(MOVIE_HANDLE_DATA *movie);
int Movie_Platform_Terminate(void);
// Starts Media Foundation once for the library (the movie players and the sound decoder's Media
// Foundation method): 0, or -1 when it did not start (logged once; later calls do not try again).
// The movie module's end shuts it down.
int MovieWin_StartMediaFoundation(void);
// The planar IYUV layout of a decoded frame of width x height in a buffer of length bytes: the first
// padding rule whose planes fit (luma pitch and rows, chroma pitch and rows; the U plane follows the
// luma, the V plane the U plane). The rule's index 0-4, or -1 when none fits.
struct MOVIE_PLANE_LAYOUT {
  int64_t YPitch, YRows, ChromaPitch, ChromaRows;
};
int MovieWin_FindPlaneLayout(int64_t width, int64_t height, int64_t length, MOVIE_PLANE_LAYOUT *out);
