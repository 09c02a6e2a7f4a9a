// The library's own Ogg Theora movie decoder (libogg and libtheora's decoding interface): the stream
// is checked and indexed once at open (pages, data frames, key frames, display time to data frame),
// a decode thread keeps a stock of decoded frames around the current one, and the current frame is
// turned on request into an XRGB image, a luma and a chroma Graph, or (Direct3D 9) a YUV surface that
// the device converts. The decode thread and the platform surface are the Windows part
// (QnUseCLibOggTheoraWin, QnUseCLibOggTheoraD3D9).
#pragma once

#include <cstdint>

#include <ogg/ogg.h>
#include <theora/theora.h>

#include "QnBaseImage.h"
#include "QnFile.h"
#include "QnThread.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int THEORA_READ_BYTES = 4096;
static constexpr int THEORA_TABLE_STEP = 1000;  // entries each table starts with and grows by
static constexpr int THEORA_MOVIE_STOCK_FRAMES = 20;
// Bounds on what a file may ask for: the frame size a texture can hold, and the display time frames
// (granule positions are outside input; about 19 hours at 60 frames a second).
static constexpr int THEORA_MAX_FRAME_SIDE = 16384;
static constexpr int32_t THEORA_MAX_TIME_FRAMES = 1 << 22;
static constexpr int THEORA_MAX_STOCK_FRAMES = 256;

enum THEORA_THREAD_STATE : int32_t {
  THEORA_THREAD_IDLE = 0,
  THEORA_THREAD_DECODING = 1,
  THEORA_THREAD_SEEKING = 2,
  THEORA_THREAD_ENDED = 3,
  THEORA_THREAD_HELD = 4,
};

// ---- Records -------------------------------------------------------------------------------------

struct THEORA_STOCK_FRAME {
  int32_t Valid;
  int32_t DataFrame;
  uint8_t *YPlane;
  uint8_t *UVPlane;  // U and V interleaved, U first
  int32_t YWidth, YHeight, YPitch;
  int32_t UVWidth, UVHeight, UVPitch;
};

// One page that starts a data packet. Positions are 64-bit so that files beyond 2 GiB index.
struct THEORA_PAGE_ENTRY {
  int64_t Position;
  int32_t FirstDataFrame;
  int32_t RestartMark;  // always 0: every restart reads from the stream's first page
  int32_t PacketCount;
};

struct THEORA_DECODE_STATE {
  TRACKED_CRITICAL_SECTION Lock;
  volatile int32_t ThreadState;  // THEORA_THREAD_STATE
  volatile int32_t HoldRequest;
  volatile int32_t StopRequest;
  volatile int32_t SeekRequest;
  volatile int32_t RunFlag;
  int32_t SeekTarget;
  volatile int32_t EndOfData;
  THREAD_RECORD Thread;
  int32_t LockMade;
  STREAM_FUNCTIONS StreamFunctions;
  uintptr_t Stream;
  ogg_sync_state Sync;
  ogg_page Page;
  ogg_stream_state OggStream;
  ogg_packet Packet;
  theora_info Info;
  theora_comment Comment;
  theora_state Theora;
  int32_t OggStreamMade;
  int32_t TheoraMade;
  int32_t SerialNumber;
  THEORA_PAGE_ENTRY *Pages;
  int32_t PageCount, PageCapacity;
  int32_t *TimeTable;
  int32_t TimeCapacity;
  uint8_t *KeyFrames;
  int32_t KeyCapacity;
  int64_t DataFrameCount;
  int32_t TimeFrameCount;  // the movie's frame count
  volatile int32_t CurrentTimeFrame;
  volatile int32_t CurrentDataFrame;
  int32_t DecodedPosition;  // the data frame the Theora state holds; the next packet is the one after
  int32_t HeaderCount;
  THEORA_STOCK_FRAME *Stock;
  int32_t StockCount;
  BASEIMAGE RgbImage;      // the coded frame
  BASEIMAGE PictureImage;  // a view of the visible picture inside it
  int32_t RgbReady;
  int32_t SurfaceExists, SurfaceReleaseRequested, SurfaceKind, SurfaceReady;
  int32_t NoYUVGraphs;
  int32_t YGraph, UVGraph;
  int32_t GraphsReady;
  void *Surface;  // IDirect3DSurface9 of layout SurfaceKind; null until made, and after a device loss
  double SecondsPerFrame;
  int32_t IdleSince;  // millisecond time of going idle
};

struct THEORA_INFO_RESULT {
  double FramesPerSecond;
  int32_t FrameCount;  // time frames
  int32_t Width, Height;  // the visible picture
};

// ---- Functions -----------------------------------------------------------------------------------

// The key frame before the last one among the data frames position .. position + n - 1 (frames below
// 0 are none), or -1 with fewer than two: a decode of n packets from position drops them until the
// decoded position reaches it.
int64_t TheoraDecoder_SkipKeyFrame(const uint8_t *keyFrames, int64_t frameCount, int64_t position, int n);
// The state, or null (nothing allocated) when the stream is not an Ogg Theora stream it can play.
THEORA_DECODE_STATE *TheoraDecoder_OpenStream(const STREAM_FUNCTIONS *functions, uintptr_t stream, int stockCount,
                                              int option, int noYUVGraphs, int asyncFlag);
int TheoraDecoder_GetInfo(THEORA_DECODE_STATE *state, THEORA_INFO_RESULT *result);
int TheoraDecoder_GetCurrentFrame(THEORA_DECODE_STATE *state);
int TheoraDecoder_AdvanceFrames(THEORA_DECODE_STATE *state, int frames);
int TheoraDecoder_SeekFrame(THEORA_DECODE_STATE *state, int timeFrame);
// 1 when a wanted target was made, 0 when nothing was needed or the current frame cannot be had.
int TheoraDecoder_PrepareFrameImage(THEORA_DECODE_STATE *state, int wantRgb, int wantGraphs, int wantSurface,
                                    int asyncFlag);
// The visible picture of the current frame (prepared first when not ready).
BASEIMAGE *TheoraDecoder_GetBaseImage(THEORA_DECODE_STATE *state);
int TheoraDecoder_GetYGraph(THEORA_DECODE_STATE *state);
int TheoraDecoder_GetUVGraph(THEORA_DECODE_STATE *state);
void *TheoraDecoder_GetYUVSurface(THEORA_DECODE_STATE *state);
int TheoraDecoder_RequestSurfaceRelease(THEORA_DECODE_STATE *state);
int TheoraDecoder_Terminate(THEORA_DECODE_STATE *state);

// One step of the decode thread: 2 when the thread is to end.
int TheoraDecoder_ThreadStep(THEORA_DECODE_STATE *state);

// Windows part (QnUseCLibOggTheoraWin).
int TheoraDecoder_Platform_StartThread(THEORA_DECODE_STATE *state);
int TheoraDecoder_Platform_JoinThread(THEORA_DECODE_STATE *state);
int TheoraDecoder_CreateSurface(THEORA_DECODE_STATE *state, int asyncFlag);
// The stocked frame into the surface (main thread): 0, or -1 with no surface or when it cannot be written.
int TheoraDecoder_FillSurface(THEORA_DECODE_STATE *state, const THEORA_STOCK_FRAME *frame);
// Releases the surface object (a device loss, the end); surface exists stays, so the next fill makes it again.
int TheoraDecoder_ReleaseSurface(THEORA_DECODE_STATE *state);

// Direct3D 9 part (QnUseCLibOggTheoraD3D9): the surface on the active Direct3D 9 device, made only in a
// layout the device converts as the decoder does (studio-range BT.601), measured once per device.
enum THEORA_D3D9_CONVERSION : int32_t {
  THEORA_D3D9_CONVERSION_UNKNOWN = 0,  // not measured on this device
  THEORA_D3D9_CONVERSION_AS_DECODER = 1,
  THEORA_D3D9_CONVERSION_OTHER = 2,    // converts, by another rule (full-range levels, another matrix)
  THEORA_D3D9_CONVERSION_REFUSED = 3,  // a step of the copy was refused
};
static constexpr int THEORA_D3D9_LAYOUT_COUNT = 3;  // YV12, YUY2, UYVY, in the order tried
struct THEORA_D3D9_CONVERSION_STATE {
  void *Device;  // the IDirect3DDevice9 the verdicts are for
  int32_t Verdicts[THEORA_D3D9_LAYOUT_COUNT];
};
extern THEORA_D3D9_CONVERSION_STATE g_TheoraD3D9Conversion;
int TheoraDecoderD3D9_MakeSurface(THEORA_DECODE_STATE *state);
int TheoraDecoderD3D9_FillSurface(THEORA_DECODE_STATE *state, const THEORA_STOCK_FRAME *frame);
int TheoraDecoderD3D9_ReleaseSurface(THEORA_DECODE_STATE *state);
