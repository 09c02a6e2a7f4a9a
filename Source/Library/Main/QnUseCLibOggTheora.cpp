// Ogg Theora movies decoded by the library itself. The open checks the stream (Ogg pages through
// libogg's CRC-checked framing, the three Theora headers through libtheora, the frame size and rate
// against the library's bounds) and indexes it once: the pages that start data packets, a key-frame
// byte per data frame, and the display time frame -> data frame table. A decode thread (started by
// the Windows part) keeps a stock of decoded frames around the current one; the main thread moves
// the current frame, asks for seeks through a hold handshake, and turns the current frame into an
// XRGB image, a luma and a chroma Graph, or the platform's YUV surface (Direct3D 9). Calls libogg,
// libtheora, QnBaseImage (conversion), QnMovie (the plane Graphs), the platform layer (the active
// device), QnThread (lock, sleeps), QnMemory, QnLog. The state belongs to its movie.

#include "QnUseCLibOggTheora.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QnGraphicsDispatch.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnMovie.h"
#include "QnPlatform.h"

// ---- Constants -----------------------------------------------------------------------------------

// libtheora's decoder control that sets the granule position of the frame just decoded.
static constexpr int THEORA_CTL_SET_GRANPOS = 5;

// ---- Internal functions --------------------------------------------------------------------------

#define THEORA_LOCK(state) CritSec_Lock(&(state)->Lock, __FILE__, __LINE__)
#define THEORA_UNLOCK(state) CritSec_Unlock(&(state)->Lock)

// Feeds the sync layer one block; the bytes read (0 at the end or on a failed read).
static int Theora_ReadBlock(THEORA_DECODE_STATE *state) {
  char *buffer = ogg_sync_buffer(&state->Sync, THEORA_READ_BYTES);
  if (buffer == nullptr) return 0;
  const uint64_t read = state->StreamFunctions.Read(buffer, 1, THEORA_READ_BYTES, state->Stream);
  if (read == 0 || read > uint64_t(THEORA_READ_BYTES)) return 0;
  ogg_sync_wrote(&state->Sync, long(read));
  return int(read);
}

// The next packet of the Theora stream, reading pages as needed: 1, or 0 at the end of the data.
// Holes in the packet sequence (lost pages) are skipped.
static int Theora_NextPacket(THEORA_DECODE_STATE *state) {
  for (;;) {
    const int got = ogg_stream_packetout(&state->OggStream, &state->Packet);
    if (got > 0) return 1;
    if (got < 0) continue;
    const int page = ogg_sync_pageout(&state->Sync, &state->Page);
    if (page > 0) {
      ogg_stream_pagein(&state->OggStream, &state->Page);  // other streams' pages are refused here
      continue;
    }
    if (page < 0) continue;  // bytes skipped to the next page
    if (state->StreamFunctions.Eof(state->Stream) != 0 || Theora_ReadBlock(state) == 0) return 0;
  }
}

static int Theora_ReadHeaders(THEORA_DECODE_STATE *state) {
  // The beginning-of-stream pages: the first whose first packet is a Theora header is the movie.
  int searching = 1;
  while (searching) {
    const int page = ogg_sync_pageout(&state->Sync, &state->Page);
    if (page == 0) {
      if (Theora_ReadBlock(state) == 0) return -1;
      continue;
    }
    if (page < 0) continue;
    if (!ogg_page_bos(&state->Page)) {
      if (!state->OggStreamMade) return -1;
      ogg_stream_pagein(&state->OggStream, &state->Page);
      searching = 0;
      break;
    }
    ogg_stream_state test;
    if (ogg_stream_init(&test, ogg_page_serialno(&state->Page)) != 0) return -1;
    ogg_stream_pagein(&test, &state->Page);
    ogg_packet packet;
    if (!state->OggStreamMade && ogg_stream_packetout(&test, &packet) > 0 &&
        theora_decode_header(&state->Info, &state->Comment, &packet) >= 0) {
      std::memcpy(&state->OggStream, &test, sizeof(test));
      state->OggStreamMade = 1;
      state->SerialNumber = ogg_page_serialno(&state->Page);
      state->HeaderCount = 1;
    } else {
      ogg_stream_clear(&test);
    }
  }
  while (state->HeaderCount < 3) {
    const int got = ogg_stream_packetout(&state->OggStream, &state->Packet);
    if (got < 0) return -1;
    if (got > 0) {
      if (theora_decode_header(&state->Info, &state->Comment, &state->Packet) < 0) return -1;
      ++state->HeaderCount;
      continue;
    }
    const int page = ogg_sync_pageout(&state->Sync, &state->Page);
    if (page > 0) {
      ogg_stream_pagein(&state->OggStream, &state->Page);
    } else if (page == 0 && Theora_ReadBlock(state) == 0) {
      return -1;
    }
  }
  return 0;
}

// The frame description of the headers against what the library draws: a size a texture holds, a
// picture inside the coded frame, a positive finite rate.
static int Theora_CheckInfo(const theora_info *info) {
  if (info->width == 0 || info->height == 0 || info->width > uint32_t(THEORA_MAX_FRAME_SIDE) ||
      info->height > uint32_t(THEORA_MAX_FRAME_SIDE))
    return -1;
  if (info->frame_width == 0 || info->frame_height == 0 ||
      uint64_t(info->offset_x) + info->frame_width > info->width ||
      uint64_t(info->offset_y) + info->frame_height > info->height)
    return -1;
  if (info->fps_numerator == 0 || info->fps_denominator == 0) return -1;
  return 0;
}

// Grows a table by one step when it is full; -1 (logged) when it cannot.
template <typename T> static int Theora_Reserve(T **table, int32_t *capacity, int64_t needed, const char16_t *text) {
  if (needed <= *capacity) return 0;
  const int64_t grown = int64_t(*capacity) + THEORA_TABLE_STEP;
  void *moved = grown <= INT32_MAX ? MEMORY_REALLOC(*table, uint64_t(grown) * sizeof(T)) : nullptr;
  if (moved == nullptr) {
    Log_AddUtf16(text);
    return -1;
  }
  *table = static_cast<T *>(moved);
  *capacity = int32_t(grown);
  return 0;
}

static const char16_t *const THEORA_TEXT_PAGES = u"Theora ページ情報格納用メモリの確保に失敗しました\n";
static const char16_t *const THEORA_TEXT_KEYS = u"Theora キーフレーム情報格納用メモリの確保に失敗しました\n";
static const char16_t *const THEORA_TEXT_TIMES =
    u"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n";

// One pass over the whole stream: page entries, key-frame bytes and the time table.
static int Theora_BuildTables(THEORA_DECODE_STATE *state) {
  state->Pages = static_cast<THEORA_PAGE_ENTRY *>(MEMORY_ALLOC(THEORA_TABLE_STEP * sizeof(THEORA_PAGE_ENTRY)));
  if (state->Pages == nullptr) return Log_AddUtf16(THEORA_TEXT_PAGES), -1;
  state->PageCapacity = THEORA_TABLE_STEP;
  state->KeyFrames = static_cast<uint8_t *>(MEMORY_ALLOC(THEORA_TABLE_STEP));
  if (state->KeyFrames == nullptr) return Log_AddUtf16(THEORA_TEXT_KEYS), -1;
  state->KeyCapacity = THEORA_TABLE_STEP;
  state->TimeTable = static_cast<int32_t *>(MEMORY_ALLOC(THEORA_TABLE_STEP * sizeof(int32_t)));
  if (state->TimeTable == nullptr) return Log_AddUtf16(THEORA_TEXT_TIMES), -1;
  state->TimeCapacity = THEORA_TABLE_STEP;

  int64_t running = 0, pagePosition = 0;
  int newPage = 0;
  int32_t previousTime = -1;
  for (;;) {
    // pageseek also reports the bytes it skips, so positions stay true over damaged stretches.
    const long length = ogg_sync_pageseek(&state->Sync, &state->Page);
    if (length == 0) {
      if (Theora_ReadBlock(state) == 0) break;
      continue;
    }
    if (length < 0) {
      running -= length;
      continue;
    }
    pagePosition = running;
    running += length;
    if (ogg_stream_pagein(&state->OggStream, &state->Page) != 0) continue;
    newPage = 1;
    for (;;) {
      const int got = ogg_stream_packetout(&state->OggStream, &state->Packet);
      if (got == 0) break;
      if (got < 0) continue;
      const int key = theora_packet_iskeyframe(&state->Packet);
      if (key < 0) continue;
      if (state->DataFrameCount >= INT32_MAX - 1) return -1;
      int32_t timeFrame = previousTime + 1;
      if (state->Packet.granulepos >= 0) {
        const double seconds = theora_granule_time(&state->Theora, state->Packet.granulepos);
        const double frame = seconds / state->SecondsPerFrame;
        // A granule that says nothing usable, or jumps beyond the bound, counts as the next frame.
        if (std::isfinite(frame) && frame >= 0.0 && frame < double(THEORA_MAX_TIME_FRAMES)) timeFrame = int32_t(frame);
      }
      if (timeFrame >= THEORA_MAX_TIME_FRAMES) timeFrame = THEORA_MAX_TIME_FRAMES - 1;
      previousTime = timeFrame;
      const int32_t dataFrame = int32_t(state->DataFrameCount);
      if (newPage) {
        if (Theora_Reserve(&state->Pages, &state->PageCapacity, int64_t(state->PageCount) + 1, THEORA_TEXT_PAGES) != 0)
          return -1;
        state->Pages[state->PageCount++] = {pagePosition, dataFrame, 0, 0};
        newPage = 0;
      }
      if (Theora_Reserve(&state->KeyFrames, &state->KeyCapacity, int64_t(dataFrame) + 1, THEORA_TEXT_KEYS) != 0)
        return -1;
      state->KeyFrames[dataFrame] = key == 1 ? 1 : 0;
      while (state->TimeFrameCount <= timeFrame) {
        if (Theora_Reserve(&state->TimeTable, &state->TimeCapacity, int64_t(state->TimeFrameCount) + 1,
                           THEORA_TEXT_TIMES) != 0)
          return -1;
        state->TimeTable[state->TimeFrameCount++] = dataFrame;
      }
      ++state->DataFrameCount;
      ++state->Pages[state->PageCount - 1].PacketCount;
    }
  }
  // A movie without a picture cannot be shown.
  if (state->DataFrameCount == 0 || state->TimeFrameCount == 0 || state->PageCount == 0) return -1;
  state->Pages[0].Position = 0;
  return 0;
}

static void Theora_FreeStockFrame(THEORA_STOCK_FRAME *frame) {
  MEMORY_FREE(frame->YPlane);
  MEMORY_FREE(frame->UVPlane);
  frame->YPlane = frame->UVPlane = nullptr;
  frame->Valid = 0;
}

// Rewinds the Ogg layers and the stream to a byte position.
static void Theora_Restart(THEORA_DECODE_STATE *state, int64_t position) {
  ogg_sync_reset(&state->Sync);
  ogg_stream_reset(&state->OggStream);
  state->StreamFunctions.Seek(state->Stream, position, 0);
}

int64_t TheoraDecoder_SkipKeyFrame(const uint8_t *keyFrames, int64_t frameCount, int64_t position, int n) {
  int64_t lastKey = -1, previousKey = -1;
  for (int64_t frame = std::max<int64_t>(position, 0); frame < position + n && frame < frameCount; ++frame) {
    if (keyFrames[frame] != 0) {
      previousKey = lastKey;
      lastKey = frame;
    }
  }
  return previousKey;
}

// Reads n data packets after the decoded position and decodes what the picture needs: while the
// decoded position is below the skip key frame, the packets are read and dropped (the last key frame
// of the window, or one after it, is always decoded). 1 when the last packet was a key frame, 0 when
// not, -1 when the stream ended first. Runs on the decode thread without the lock.
static int Theora_DecodePackets(THEORA_DECODE_STATE *state, int n) {
  const int64_t skipKey = TheoraDecoder_SkipKeyFrame(state->KeyFrames, state->DataFrameCount, state->DecodedPosition, n);
  int lastWasKey = 0;
  for (int counted = 0; counted < n;) {
    if (!Theora_NextPacket(state)) return -1;
    const int key = theora_packet_iskeyframe(&state->Packet);
    if (key < 0) continue;
    if (skipKey < 0 || state->DecodedPosition >= skipKey) {
      theora_decode_packetin(&state->Theora, &state->Packet);
      if (state->Packet.granulepos >= 0) {
        ogg_int64_t granule = state->Packet.granulepos;
        theora_control(&state->Theora, THEORA_CTL_SET_GRANPOS, &granule, sizeof(granule));
      }
    }
    lastWasKey = key == 1 ? 1 : 0;
    ++state->DecodedPosition;
    ++counted;
  }
  return lastWasKey;
}

// Copies the decoder's picture into a stock entry, checking the plane description libtheora hands
// out against the coded frame; -1 when it does not fit or memory is short (the entry stays invalid).
static int Theora_CopyPicture(THEORA_DECODE_STATE *state, THEORA_STOCK_FRAME *entry) {
  yuv_buffer yuv;
  if (theora_decode_YUVout(&state->Theora, &yuv) != 0) return -1;
  const int64_t yStride = yuv.y_stride < 0 ? -int64_t(yuv.y_stride) : yuv.y_stride;
  const int64_t uvStride = yuv.uv_stride < 0 ? -int64_t(yuv.uv_stride) : yuv.uv_stride;
  if (yuv.y == nullptr || yuv.u == nullptr || yuv.v == nullptr || yuv.y_width <= 0 || yuv.y_height <= 0 ||
      yuv.uv_width <= 0 || yuv.uv_height <= 0 || yuv.y_width > int(state->Info.width) ||
      yuv.y_height > int(state->Info.height) || yuv.uv_width > yuv.y_width || yuv.uv_height > yuv.y_height ||
      yStride < yuv.y_width || uvStride < yuv.uv_width || 2 * uvStride > INT32_MAX)
    return -1;
  const int32_t yPitch = int32_t(yStride), uvPitch = int32_t(2 * uvStride);
  if (entry->YPlane == nullptr || entry->YWidth != yuv.y_width || entry->YHeight != yuv.y_height ||
      entry->YPitch != yPitch || entry->UVWidth != yuv.uv_width || entry->UVHeight != yuv.uv_height ||
      entry->UVPitch != uvPitch) {
    Theora_FreeStockFrame(entry);
    entry->YPlane = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(yPitch) * uint64_t(yuv.y_height)));
    entry->UVPlane = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(uvPitch) * uint64_t(yuv.uv_height)));
    if (entry->YPlane == nullptr || entry->UVPlane == nullptr) {
      Theora_FreeStockFrame(entry);
      return -1;
    }
    entry->YWidth = yuv.y_width;
    entry->YHeight = yuv.y_height;
    entry->YPitch = yPitch;
    entry->UVWidth = yuv.uv_width;
    entry->UVHeight = yuv.uv_height;
    entry->UVPitch = uvPitch;
  }
  // Rows top first, whatever the sign of libtheora's strides.
  for (int y = 0; y < yuv.y_height; ++y)
    std::memcpy(entry->YPlane + int64_t(y) * yPitch, yuv.y + int64_t(y) * yuv.y_stride, size_t(yuv.y_width));
  for (int y = 0; y < yuv.uv_height; ++y) {
    const uint8_t *u = yuv.u + int64_t(y) * yuv.uv_stride;
    const uint8_t *v = yuv.v + int64_t(y) * yuv.uv_stride;
    uint8_t *out = entry->UVPlane + int64_t(y) * uvPitch;
    for (int x = 0; x < yuv.uv_width; ++x) {
      out[2 * x] = u[x];
      out[2 * x + 1] = v[x];
    }
  }
  return 0;
}

static THEORA_STOCK_FRAME *Theora_FindStocked(THEORA_DECODE_STATE *state, int32_t dataFrame) {
  for (int i = 0; i < state->StockCount; ++i)
    if (state->Stock[i].Valid && state->Stock[i].DataFrame == dataFrame) return &state->Stock[i];
  return nullptr;
}

// The seek request, run by the decode thread without the lock: restart at the page that covers the
// target (every page entry carries restart mark 0, so this is the first page) and decode up to it.
static void Theora_ThreadSeek(THEORA_DECODE_STATE *state, int32_t target) {
  int entry = 0;
  while (entry < state->PageCount &&
         int64_t(state->Pages[entry].FirstDataFrame) + state->Pages[entry].PacketCount <= target)
    ++entry;
  if (entry >= state->PageCount) entry = state->PageCount - 1;
  if (entry > 0) --entry;
  while (entry > 0 && state->Pages[entry].RestartMark == 0) --entry;
  if (entry > 0) --entry;
  Theora_Restart(state, state->Pages[entry].Position);
  int32_t restartFrame = state->Pages[entry].FirstDataFrame;
  if (entry > 0) {
    while (ogg_sync_pageout(&state->Sync, &state->Page) <= 0) {
      if (Theora_ReadBlock(state) == 0) break;
    }
    if (ogg_page_continued(&state->Page)) ++restartFrame;
    ogg_stream_pagein(&state->OggStream, &state->Page);
  }
  // The Theora state holds nothing from before the restart: the first packet read is restartFrame.
  state->DecodedPosition = restartFrame - 1;
  if (target >= restartFrame) Theora_DecodePackets(state, target - restartFrame + 1);
}

// ---- Public functions ----------------------------------------------------------------------------

THEORA_DECODE_STATE *TheoraDecoder_OpenStream(const STREAM_FUNCTIONS *functions, uintptr_t stream, int stockCount,
                                              int, int noYUVGraphs, int asyncFlag) {
  if (functions == nullptr || stream == 0) return nullptr;
  char magic[4];
  if (functions->Read(magic, 1, 4, stream) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
  functions->Seek(stream, 0, 0);
  if (stockCount < 1 || stockCount > THEORA_MAX_STOCK_FRAMES) return nullptr;

  THEORA_DECODE_STATE *state = static_cast<THEORA_DECODE_STATE *>(MEMORY_CALLOC(sizeof(THEORA_DECODE_STATE)));
  if (state == nullptr) {
    Log_AddUtf16(u"Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
    return nullptr;
  }
  CritSec_Initialize(&state->Lock);
  state->LockMade = 1;
  state->CurrentDataFrame = -1;
  state->CurrentTimeFrame = -1;
  state->YGraph = state->UVGraph = -1;
  state->NoYUVGraphs = noYUVGraphs;
  state->StockCount = stockCount;
  ogg_sync_init(&state->Sync);
  theora_info_init(&state->Info);
  theora_comment_init(&state->Comment);
  state->StreamFunctions = *functions;
  state->Stream = stream;

  if (Theora_ReadHeaders(state) != 0 || Theora_CheckInfo(&state->Info) != 0) {
    TheoraDecoder_Terminate(state);
    return nullptr;
  }
  THEORA_LOCK(state);
  if (theora_decode_init(&state->Theora, &state->Info) != 0) {
    THEORA_UNLOCK(state);
    TheoraDecoder_Terminate(state);
    return nullptr;
  }
  state->TheoraMade = 1;
  state->SecondsPerFrame = double(state->Info.fps_denominator) / double(state->Info.fps_numerator);
  Theora_Restart(state, 0);
  if (Theora_BuildTables(state) != 0) {
    THEORA_UNLOCK(state);
    TheoraDecoder_Terminate(state);
    return nullptr;
  }
  THEORA_UNLOCK(state);

  TheoraDecoder_CreateSurface(state, asyncFlag);
  THEORA_LOCK(state);
  if (CreateXRGB8BaseImage(int(state->Info.width), int(state->Info.height), &state->RgbImage) != 0) {
    Log_AddUtf16(u"Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
    THEORA_UNLOCK(state);
    TheoraDecoder_Terminate(state);
    return nullptr;
  }
  // The picture lies inside the coded frame (checked with the headers).
  state->PictureImage = Movie_ImageView(&state->RgbImage, int(state->Info.offset_x), int(state->Info.offset_y),
                                        int(state->Info.frame_width), int(state->Info.frame_height));
  state->Stock = static_cast<THEORA_STOCK_FRAME *>(MEMORY_CALLOC(uint64_t(stockCount) * sizeof(THEORA_STOCK_FRAME)));
  if (state->Stock == nullptr) {
    Log_AddUtf16(u"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
    THEORA_UNLOCK(state);
    TheoraDecoder_Terminate(state);
    return nullptr;
  }
  if (TheoraDecoder_Platform_StartThread(state) != 0) {
    Log_AddUtf16(u"Theora ムービーデコード用スレッドの作成に失敗しました\n");
    THEORA_UNLOCK(state);
    TheoraDecoder_Terminate(state);
    return nullptr;
  }
  THEORA_UNLOCK(state);
  TheoraDecoder_SeekFrame(state, 0);
  THEORA_LOCK(state);
  state->RunFlag = 1;
  THEORA_UNLOCK(state);
  TheoraDecoder_PrepareFrameImage(state, 1, Movie_UsesYUVGraphs(noYUVGraphs), 1, asyncFlag);
  return state;
}

int TheoraDecoder_GetInfo(THEORA_DECODE_STATE *state, THEORA_INFO_RESULT *result) {
  result->FramesPerSecond = double(state->Info.fps_numerator) / double(state->Info.fps_denominator);
  result->FrameCount = state->TimeFrameCount;
  result->Width = int32_t(state->Info.frame_width);
  result->Height = int32_t(state->Info.frame_height);
  return 0;
}

int TheoraDecoder_GetCurrentFrame(THEORA_DECODE_STATE *state) { return state->CurrentTimeFrame; }

int TheoraDecoder_AdvanceFrames(THEORA_DECODE_STATE *state, int frames) {
  if (frames <= 0) return 0;
  THEORA_LOCK(state);
  int64_t next = int64_t(state->CurrentTimeFrame) + frames;
  if (next >= state->TimeFrameCount) next -= state->TimeFrameCount;
  // A step of more than a whole movie still lands inside it.
  if (next >= state->TimeFrameCount || next < 0) next %= state->TimeFrameCount;
  state->CurrentTimeFrame = int32_t(next);
  state->CurrentDataFrame = state->TimeTable[next];
  state->RgbReady = state->SurfaceReady = state->GraphsReady = 0;
  THEORA_UNLOCK(state);
  return 0;
}

int TheoraDecoder_SeekFrame(THEORA_DECODE_STATE *state, int timeFrame) {
  THEORA_LOCK(state);
  if (timeFrame < 0) timeFrame = 0;
  if (timeFrame >= state->TimeFrameCount) timeFrame = state->TimeFrameCount - 1;
  const int32_t dataFrame = state->TimeTable[timeFrame];
  if (dataFrame == state->CurrentDataFrame) {
    THEORA_UNLOCK(state);
    return 0;
  }
  state->RgbReady = state->SurfaceReady = state->GraphsReady = 0;
  state->HoldRequest = 1;
  THEORA_UNLOCK(state);
  for (;;) {
    THEORA_LOCK(state);
    const int held = state->ThreadState == THEORA_THREAD_HELD;
    if (held) break;
    THEORA_UNLOCK(state);
    OSThread_Sleep(0);
  }
  state->CurrentDataFrame = dataFrame;
  state->CurrentTimeFrame = timeFrame;
  state->SeekTarget = dataFrame;
  state->SeekRequest = 1;
  state->HoldRequest = 0;
  THEORA_UNLOCK(state);
  return 0;
}

int TheoraDecoder_ThreadStep(THEORA_DECODE_STATE *state) {
  THEORA_LOCK(state);
  if (state->StopRequest) {
    state->ThreadState = THEORA_THREAD_ENDED;
    THEORA_UNLOCK(state);
    return 2;
  }
  if (state->HoldRequest) {
    state->ThreadState = THEORA_THREAD_HELD;
    THEORA_UNLOCK(state);
    OSThread_Sleep(1);
    return 0;
  }
  if (state->SeekRequest) {
    state->ThreadState = THEORA_THREAD_SEEKING;
    const int32_t target = state->SeekTarget;
    THEORA_UNLOCK(state);
    Theora_ThreadSeek(state, target);
    THEORA_LOCK(state);
    for (int i = 0; i < state->StockCount; ++i) state->Stock[i].Valid = 0;
    state->DecodedPosition = target;
    state->SeekRequest = 0;
    state->EndOfData = 0;
    THEORA_UNLOCK(state);
    return 0;
  }
  if (!state->RunFlag) {
    const int idle = state->ThreadState == THEORA_THREAD_IDLE;
    THEORA_UNLOCK(state);
    OSThread_Sleep(idle ? 1 : 0);
    return 0;
  }
  const int64_t c = state->CurrentDataFrame, s = state->StockCount, n = state->DataFrameCount;
  int64_t d = state->DecodedPosition;
  if (!state->EndOfData) {
    for (int i = 0; i < state->StockCount; ++i) {
      THEORA_STOCK_FRAME &entry = state->Stock[i];
      if (!entry.Valid) continue;
      const int64_t f = entry.DataFrame;
      if ((f < c && (c + s < n || f > c + s - n)) || (f > c && f > d && f > c + s)) entry.Valid = 0;
    }
  }
  int full = 1;
  for (int i = 0; i < state->StockCount; ++i) full &= state->Stock[i].Valid;
  if (full) {
    if (Theora_FindStocked(state, int32_t(c)) != nullptr) {
      if (state->ThreadState != THEORA_THREAD_IDLE) state->IdleSince = GetMillisecondCounter();
      state->ThreadState = THEORA_THREAD_IDLE;
    } else {
      for (int i = 0; i < state->StockCount; ++i) state->Stock[i].Valid = 0;
    }
  } else {
    state->ThreadState = THEORA_THREAD_DECODING;
    const int decode = Theora_FindStocked(state, int32_t(d)) != nullptr || c > d;
    if (decode) {
      const int64_t packets = (Theora_FindStocked(state, int32_t(c)) == nullptr && c > d) ? c - d : 1;
      THEORA_UNLOCK(state);
      int result;
      if (d + packets < n) {
        result = Theora_DecodePackets(state, int(packets));
      } else {
        // Past the last frame the movie goes round: read again from the first page.
        Theora_Restart(state, state->Pages[0].Position);
        state->DecodedPosition = -1;
        result = Theora_DecodePackets(state, int(d + packets - n + 1));
      }
      THEORA_LOCK(state);
      if (result < 0) {
        state->EndOfData = 1;
        THEORA_UNLOCK(state);
        OSThread_Sleep(1);
        return 0;
      }
      d = state->DecodedPosition;
    }
    // The picture of frame d goes into the first free entry.
    THEORA_STOCK_FRAME *entry = nullptr;
    for (int i = 0; i < state->StockCount && entry == nullptr; ++i)
      if (!state->Stock[i].Valid) entry = &state->Stock[i];
    THEORA_UNLOCK(state);
    const int copied = Theora_CopyPicture(state, entry);
    THEORA_LOCK(state);
    if (copied == 0) {
      entry->Valid = 1;
      entry->DataFrame = int32_t(d);
    } else {
      // No picture to keep: count it as the end so that waiting callers give up.
      state->EndOfData = 1;
    }
  }
  const int idle = state->ThreadState == THEORA_THREAD_IDLE;
  THEORA_UNLOCK(state);
  OSThread_Sleep(idle ? 1 : 0);
  return 0;
}

int TheoraDecoder_PrepareFrameImage(THEORA_DECODE_STATE *state, int wantRgb, int wantGraphs, int wantSurface,
                                    int asyncFlag) {
  const int surfaceWanted = wantSurface && !state->SurfaceReady && state->SurfaceExists;
  const int graphsWanted = wantGraphs && !state->GraphsReady && !state->NoYUVGraphs;
  const int rgbWanted = wantRgb && !state->RgbReady;
  if (!surfaceWanted && !graphsWanted && !rgbWanted) return 0;

  THEORA_STOCK_FRAME *entry = nullptr;
  THEORA_LOCK(state);
  for (;;) {
    if (state->ThreadState == THEORA_THREAD_SEEKING || state->SeekRequest) {
      THEORA_UNLOCK(state);
      OSThread_Sleep(1);
      THEORA_LOCK(state);
      continue;
    }
    if (state->ThreadState == THEORA_THREAD_ENDED) {
      THEORA_UNLOCK(state);
      return 0;
    }
    entry = Theora_FindStocked(state, state->CurrentDataFrame);
    if (entry != nullptr) break;
    if (state->EndOfData) {
      THEORA_UNLOCK(state);
      return 0;
    }
    THEORA_UNLOCK(state);
    OSThread_Sleep(0);
    THEORA_LOCK(state);
  }
  THEORA_UNLOCK(state);
  // The thread never drops the current frame's entry and only this side moves the current frame.
  // A loading worker leaves the surface to the main thread's next update.
  if (surfaceWanted && !asyncFlag && TheoraDecoder_FillSurface(state, entry) == 0) state->SurfaceReady = 1;
  if (graphsWanted && GetShaderModelLevel() >= 200) {
    if (Movie_UploadPlanesToGraphs(&state->YGraph, &state->UVGraph, entry->YPlane, entry->YWidth, entry->YHeight,
                                   entry->YPitch, entry->UVPlane, entry->UVWidth, entry->UVHeight, entry->UVPitch,
                                   asyncFlag) == 0)
      state->GraphsReady = 1;
  }
  if (rgbWanted) {
    BaseImage_PlanesToXRGB32(entry->YPlane, entry->YPitch, entry->YWidth, entry->YHeight, entry->UVPlane,
                             entry->UVPitch, entry->UVWidth, entry->UVHeight, &state->RgbImage);
    state->RgbReady = 1;
  }
  return 1;
}

BASEIMAGE *TheoraDecoder_GetBaseImage(THEORA_DECODE_STATE *state) {
  if (!state->RgbReady) TheoraDecoder_PrepareFrameImage(state, 1, 0, 0, 0);
  return &state->PictureImage;
}

int TheoraDecoder_GetYGraph(THEORA_DECODE_STATE *state) { return state->YGraph; }
int TheoraDecoder_GetUVGraph(THEORA_DECODE_STATE *state) { return state->UVGraph; }
void *TheoraDecoder_GetYUVSurface(THEORA_DECODE_STATE *state) {
  return Graphics_Platform_GetActiveApi() == GRAPHICS_API_D3D9 ? state->Surface : nullptr;
}

int TheoraDecoder_RequestSurfaceRelease(THEORA_DECODE_STATE *state) {
  state->SurfaceReleaseRequested = 1;
  return 0;
}

int TheoraDecoder_Terminate(THEORA_DECODE_STATE *state) {
  if (state == nullptr) return 0;
  if (OSThread_IsValid(&state->Thread)) {
    THEORA_LOCK(state);
    state->StopRequest = 1;
    THEORA_UNLOCK(state);
    for (;;) {
      THEORA_LOCK(state);
      const int ended = state->ThreadState == THEORA_THREAD_ENDED;
      THEORA_UNLOCK(state);
      if (ended) break;
      OSThread_Sleep(1);
    }
    TheoraDecoder_Platform_JoinThread(state);
    OSThread_Delete(&state->Thread);
  }
  if (state->Stock != nullptr) {
    for (int i = 0; i < state->StockCount; ++i) Theora_FreeStockFrame(&state->Stock[i]);
    MEMORY_FREE(state->Stock);
  }
  TheoraDecoder_ReleaseSurface(state);
  MEMORY_FREE(state->Pages);
  MEMORY_FREE(state->KeyFrames);
  MEMORY_FREE(state->TimeTable);
  if (state->RgbImage.pixels != nullptr) FreeBaseImage(&state->RgbImage);
  if (state->YGraph >= 0) DeleteAnyHandle(state->YGraph);
  if (state->UVGraph >= 0) DeleteAnyHandle(state->UVGraph);
  if (state->OggStreamMade) ogg_stream_clear(&state->OggStream);
  if (state->TheoraMade) theora_clear(&state->Theora);
  theora_comment_clear(&state->Comment);
  theora_info_clear(&state->Info);
  ogg_sync_clear(&state->Sync);
  if (state->LockMade) CritSec_Delete(&state->Lock);
  MEMORY_FREE(state);
  return 0;
}
