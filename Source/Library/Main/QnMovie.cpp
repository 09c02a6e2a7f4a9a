// Movie handles (type 6): the record of a movie shown through a Graph, the open that tries the
// library's Theora decoder before the platform players, the Theora movie's sound track, the per-draw
// update that moves a playing movie to the frame of the current time, pause and resume of all
// movies with the window's focus, and the helpers the players share (clock, plane Graphs, the
// temporary copy of an archived movie). Calls QnUseCLibOggTheora, QnMovieWin (platform players),
// the sound module (sound track), the graphics front end (plane Graphs), QnFile, QnHandle,
// QnASyncLoad, QnLog. Owns the handle type's records and the module flag.

#include "QnMovie.h"

#include <cstring>

#include "QnASyncLoad.h"
#include "QnBase.h"
#include "QnGraphFilter.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLoad.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnPlatform.h"
#include "QnSound.h"
#include "QnUseCLibOggTheora.h"
#include "Quenra.h"

// ---- Constants -----------------------------------------------------------------------------------

// The sound track's decoders: everything but Ogg Vorbis switched off.
static constexpr int32_t MOVIE_SOUND_DISABLE_FLAGS = -3;
// Rates inside this band count as 1.0, so Movie_AdvanceClock hands the elapsed time back without
// fixed-point rounding.
static constexpr double MOVIE_RATE_LOW = 0.999999999, MOVIE_RATE_HIGH = 1.0000000001;

// ---- State ---------------------------------------------------------------------------------------

struct MOVIE_MODULE_STATE {
  int32_t Initialized;
};

static MOVIE_MODULE_STATE g_Movie;

// ---- Internal functions --------------------------------------------------------------------------

static int MovieHandle_OnCreate(HANDLE_HEADER *header) {
  // The plane Graphs and the sound handle count as present from 0 upward, so an empty field must
  // hold -1. The same -1 tells Movie_UploadPlanesToGraphs to make the Graph.
  MOVIE_HANDLE_DATA *movie = reinterpret_cast<MOVIE_HANDLE_DATA *>(header);
  movie->YGraph = movie->UVGraph = -1;
  movie->SoundHandle = -1;
  return 0;
}

// Zeroing the stream field makes a second call do nothing. The open uses this when the decoder
// rejects the data, the delete callback after the decoder has ended.
static void Movie_CloseStream(MOVIE_HANDLE_DATA *movie) {
  if (movie->Stream.stream == 0) return;
  movie->Stream.functions.Close(movie->Stream.stream);
  movie->Stream.stream = 0;
}

static int MovieHandle_OnDelete(HANDLE_HEADER *header) {
  MOVIE_HANDLE_DATA *movie = reinterpret_cast<MOVIE_HANDLE_DATA *>(header);
  // A plane Graph that was deleted elsewhere has already turned its field to -1 (see
  // Handle_SetDeleteFlagAddress below), so it is not deleted twice.
  if (movie->YGraph >= 0) DeleteAnyHandle(movie->YGraph);
  if (movie->UVGraph >= 0) DeleteAnyHandle(movie->UVGraph);
  movie->YGraph = movie->UVGraph = -1;
  Movie_Platform_ReleaseHandle(movie);
  if (movie->Theora) {
    // The decoder was opened on this record's stream and function table, so it ends before the
    // stream is closed.
    TheoraDecoder_Terminate(movie->Decoder);
    Movie_CloseStream(movie);
    if (movie->SoundHandle >= 0) DeleteAnyHandle(movie->SoundHandle);
    movie->SoundHandle = -1;
    movie->Decoder = nullptr;
    movie->Theora = 0;
  }
  // Borrowed pixels belong to someone else; they are freed here just when the record owns them.
  if (movie->FrameImage.pixels != nullptr && !movie->FrameImageBorrowed) FreeBaseImage(&movie->FrameImage);
  return 0;
}

// The record of a handle without finishing its load: for the open, which runs inside that load.
static MOVIE_HANDLE_DATA *Movie_GetRaw(int movie) { return Handle_Get<MOVIE_HANDLE_DATA>(movie, HANDLE_TYPE_MOVIE); }

// The Theora sound track: the same file (or image) through the Ogg Vorbis decoder only.
static void Movie_OpenSoundTrack(MOVIE_HANDLE_DATA *movie, const wchar_t *path, const void *image, int64_t imageSize,
                                 int asyncFlag) {
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  params.Keep = 1;
  params.DisableFlags = MOVIE_SOUND_DISABLE_FLAGS;
  params.AltVorbisReader = 1;
  int sound;
  if (path != nullptr) {
    params.DataType = SOUND_DATA_STREAM_FILE;
    sound = LoadSound_WithParams(&params, path, 1, -1, 0, asyncFlag);
  } else {
    params.DataType = SOUND_DATA_STREAM_IMAGE;
    sound = LoadSound_FromMemoryWithParams(&params, 1, -1, image, imageSize, 1, -1, 0, asyncFlag);
  }
  // A movie without a usable sound track still opens: the handle stays -1 and the movie plays
  // silently.
  movie->SoundHandle = sound >= 0 ? sound : -1;
  if (movie->SoundHandle < 0) return;
  movie->SoundFrequency = GetSoundHandleFrequency(movie->SoundHandle);
  movie->SoundLength = int32_t(GetSoundHandleTotalTime(movie->SoundHandle));
  // Needs TotalTime, so the open must fill that in before calling here. The flag decides who
  // repeats the sound: a longer track is played with the movie's own play type, a track of equal
  // or shorter length is started again by Movie_UpdateTheora at each wrap.
  movie->SoundLonger = movie->SoundLength > movie->TotalTime ? 1 : 0;
}

// Turns the accumulated play time into a frame number and moves the decoder forward to it. Frames
// are skipped when draws come slowly, so the speed follows the clock and not the draw rate.
static void Movie_UpdateTheora(MOVIE_HANDLE_DATA *movie) {
  THEORA_INFO_RESULT info;
  TheoraDecoder_GetInfo(movie->Decoder, &info);
  // The frame count must be above 0 for the remainder and the last-frame index below.
  if (movie->Paused || info.FrameCount <= 0) return;
  const int64_t now = GetMicrosecondCounter();
  // Movie_AdvanceClock also moves ClockBase to now, so each stretch of time is added once.
  movie->PlayTime += Movie_AdvanceClock(&movie->ClockBase, movie->Rate);
  // Frames per second in 16.16 fixed point; the divisor below is 65536 x 1000000, for
  // microseconds. At 30 fps the factor is 1966080, and a play time of 500000 gives 500000 x
  // 1966080 / 65536000000 = frame 15.
  const uint64_t fpsFixed = uint64_t(info.FramesPerSecond * 65536.0);
  int64_t frame = int64_t(Movie_MulDiv(uint64_t(movie->PlayTime), fpsFixed, 65536000000ull));
  const int loop = (movie->PlayType & MOVIE_PLAY_LOOP_BIT) != 0;
  // Past the end, a looping movie wraps and any other stays on its last frame: with 300 frames,
  // frame 310 becomes 10 or 299.
  if (frame >= info.FrameCount || frame < 0) frame = loop ? frame % info.FrameCount : info.FrameCount - 1;
  // The remainder of a negative number is negative or 0 in C++, so the looping case can still be
  // below 0 here.
  if (frame < 0) frame = 0;
  const int current = TheoraDecoder_GetCurrentFrame(movie->Decoder);
  if (frame != current) {
    movie->NewFrame = 1;
    int64_t step = frame - current;
    if (frame < current) {
      // The decoder is moved by a forward step count, so an earlier frame is reached through the
      // end: with 300 frames, going from 298 to 3 takes 300 - 298 + 3 = 5 steps.
      step = info.FrameCount - current + frame;
      if (!movie->SoundLonger && movie->SoundHandle >= 0) PlaySoundHandle(movie->SoundHandle, MOVIE_PLAY_BACK, 1);
    }
    TheoraDecoder_AdvanceFrames(movie->Decoder, int(step));
    movie->LastFrameChange = now;
  } else if (frame == info.FrameCount - 1 && !loop) {
    // The last frame is already up and the movie does not loop. It ends only once its sound has
    // stopped too, so a longer track plays out over the still picture. Clearing Playing keeps
    // Movie_ResumeAll from starting it again.
    if (movie->SoundHandle < 0 || IsSoundPlaying(movie->SoundHandle) != 1) {
      movie->Playing = 0;
      movie->Paused = 1;
    }
  }
}

// ---- Public functions ----------------------------------------------------------------------------

int Movie_Initialize(void) {
  if (g_Movie.Initialized) return -1;
  if (Handle_InitializeType(HANDLE_TYPE_MOVIE, sizeof(MOVIE_HANDLE_DATA), MOVIE_MAX_HANDLES, MovieHandle_OnCreate,
                            MovieHandle_OnDelete, L"Movie") != 0)
    return -1;
  g_Movie.Initialized = 1;
  return 0;
}

int Movie_Terminate(void) {
  if (!g_Movie.Initialized) return -1;
  // The type goes before the platform layer, because MovieHandle_OnDelete still calls into that
  // layer for a movie's record.
  Handle_TerminateType(HANDLE_TYPE_MOVIE);
  const int platform = Movie_Platform_Terminate();
  g_Movie.Initialized = 0;
  // A platform failure is reported, but the module counts as ended either way and can be
  // initialized again.
  return platform < 0 ? -1 : 0;
}

int Movie_InitOpenParam(MOVIE_OPEN_OPTIONS *options) {
  // Nothing in the library sets these: all three are off.
  std::memset(options, 0, sizeof(*options));
  return 0;
}

int Movie_Open(int graph, const MOVIE_OPEN_OPTIONS *options, const wchar_t *path, const void *image,
               int64_t imageSize, int *width, int *height, int pixelType, int sizeOnly, int asyncFlag) {
  // Either a path or a non-empty image is required; when both are given, the path is used.
  if (!g_Movie.Initialized || (path == nullptr && (image == nullptr || imageSize <= 0))) return -1;
  const int handle = Handle_Create(HANDLE_TYPE_MOVIE, asyncFlag, -1);
  if (handle < 0) return -1;
  MOVIE_HANDLE_DATA *movie = Movie_GetRaw(handle);
  if (movie == nullptr) return -1;
  movie->Graph = graph;
  if (options != nullptr) movie->Options = *options;
  // Later exits go through here, so the load count taken for an asynchronous open is dropped on
  // success and on failure alike. Movie_PauseAll and Movie_ResumeAll pass over a record while that
  // count is not 0.
  auto finish = [&](int result) {
    if (asyncFlag) Handle_DecASyncLoadCount(handle);
    if (result < 0) {
      Handle_Delete(handle);
      return -1;
    }
    return handle;
  };

  if (path != nullptr) {
    // The function table is copied into the record and the decoder gets a pointer to that copy, so
    // it lives as long as the movie does.
    movie->Stream.functions = *GetFileStreamFunctions();
    movie->Stream.stream = Stream_Open(path, 0, 1, 0);
    movie->StreamIsMemory = 0;
  } else {
    movie->Stream.functions = *GetMemStreamFunctions();
    movie->Stream.stream = MemStream_Open(image, uint64_t(imageSize));
    movie->StreamIsMemory = 1;
  }
  if (movie->Stream.stream != 0) {
    movie->Decoder = TheoraDecoder_OpenStream(&movie->Stream.functions, movie->Stream.stream, THEORA_MOVIE_STOCK_FRAMES,
                                              movie->Options.NoShaderConversion, movie->Options.NoShaderConversion,
                                              asyncFlag);
    // No decoder means the data was not accepted as Theora. The stream is closed before the
    // platform players open the path for themselves.
    if (movie->Decoder == nullptr) Movie_CloseStream(movie);
  }
  if (movie->Decoder != nullptr) {
    THEORA_INFO_RESULT info;
    TheoraDecoder_GetInfo(movie->Decoder, &info);
    movie->Width = info.Width;
    movie->Height = info.Height;
    if (width != nullptr) *width = info.Width;
    if (height != nullptr) *height = info.Height;
    movie->FrameCount = info.FrameCount;
    movie->FramesPerSecond = info.FramesPerSecond;
    const double total = 1000.0 / info.FramesPerSecond * info.FrameCount;
    // The limit is tested before the cast, since converting a double beyond the int32_t range is
    // undefined. 250 frames at 25 fps give 1000 / 25 x 250 = 10000 ms; a rate of 0 gives infinity
    // or NaN, fails the comparison and ends as INT32_MAX.
    movie->TotalTime = total < double(INT32_MAX) ? int32_t(total) : INT32_MAX;
    movie->SoundHandle = -1;
    // A caller that only wants the size is spared opening the sound.
    if (!sizeOnly) Movie_OpenSoundTrack(movie, path, image, imageSize, asyncFlag);
    movie->Rate = 1.0;
    movie->Theora = 1;
    // Points at the decoder's own image, so it is valid only while the decoder lives.
    movie->CurrentImage = TheoraDecoder_GetBaseImage(movie->Decoder);
    movie->NewFrame = 0;
    // A new movie stands still: Movie_UpdateTheora returns at once while Paused is set, and with
    // Playing at 0 Movie_ResumeAll passes it over.
    movie->Paused = 1;
    movie->Playing = 0;
    movie->PlayType = MOVIE_PLAY_BACK;
    return finish(0);
  }
  // The platform players take only a path, so a movie in memory is Theora or fails.
  if (path != nullptr &&
      Movie_Platform_Open(movie, options, path, width, height, pixelType, sizeOnly, asyncFlag) == 0) {
    movie->Width = movie->FrameImage.width;
    movie->Height = movie->FrameImage.height;
    movie->CurrentImage = &movie->FrameImage;
    movie->NewFrame = 0;
    movie->Paused = 1;
    movie->Playing = 0;
    movie->PlayType = MOVIE_PLAY_BACK;
    return finish(0);
  }
  Log_AddUtf16(path == nullptr ? u"ムービーファイルオープン処理時に失敗しました\n"
                               : u"ムービーファイルオープン処理時にエラーが発生しました\n");
  return finish(-1);
}

// Settles a pending load first, unlike Movie_GetRaw, so the open must not use it on the handle it
// is still loading.
MOVIE_HANDLE_DATA *Movie_GetRecord(int movie) {
  return ASyncLoad_GetSettled<MOVIE_HANDLE_DATA>(movie, HANDLE_TYPE_MOVIE);
}

int Movie_SetUpdateCallback(int handle, MOVIE_UPDATE_CALLBACK callback, int64_t userValue) {
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  if (movie == nullptr) return -1;
  movie->UpdateCallback = callback;
  movie->UserValue = userValue;
  return 0;
}

int Movie_UpdateFrame(int handle, int) {
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  if (movie == nullptr) return -1;
  if (movie->Theora) {
    Movie_UpdateTheora(movie);
    // Runs on each update of a Theora movie, even if it is paused or its frame did not change; a
    // null callback turns this off.
    if (movie->UpdateCallback != nullptr) {
      movie->UpdateCallback(movie, movie->UserValue);
      movie->CallbackRan = 1;
    }
    return 0;
  }
  Movie_Platform_Update(movie);
  return 0;
}

int Movie_PauseAll(void) {
  if (!g_Movie.Initialized) return -1;
  const HANDLE_TYPE_MANAGER &manager = HandleManagerTable[HANDLE_TYPE_MOVIE];
  for (int i = manager.LowestIndex; i <= manager.HighestIndex && i < manager.MaxNum; ++i) {
    MOVIE_HANDLE_DATA *movie = reinterpret_cast<MOVIE_HANDLE_DATA *>(manager.Records[i]);
    // A movie still opening on a loading thread is left to it: its record is not filled in yet.
    if (movie == nullptr || movie->Header.ASyncLoadCount != 0 || movie->Paused) continue;
    if (movie->Theora) {
      if (movie->SoundHandle >= 0) StopSoundHandle(movie->SoundHandle, 0);
      // Brings the movie up to the present moment. This has to come before Paused is set, because
      // the update ignores a paused movie.
      Movie_UpdateFrame(movie->Header.Handle, 0);
      movie->Paused = 1;
    } else if (Movie_Platform_Pause(movie, 0) >= 0) {
      movie->Paused = 1;
    }
  }
  return 0;
}

int Movie_ResumeAll(void) {
  if (!g_Movie.Initialized) return -1;
  const HANDLE_TYPE_MANAGER &manager = HandleManagerTable[HANDLE_TYPE_MOVIE];
  for (int i = manager.LowestIndex; i <= manager.HighestIndex && i < manager.MaxNum; ++i) {
    MOVIE_HANDLE_DATA *movie = reinterpret_cast<MOVIE_HANDLE_DATA *>(manager.Records[i]);
    // Paused together with Playing marks a movie that was interrupted. One that has ended or was
    // never started has Playing at 0 and stays still.
    if (movie == nullptr || movie->Header.ASyncLoadCount != 0 || !movie->Paused || !movie->Playing) continue;
    movie->NewFrame = 0;
    movie->Playing = 1;
    movie->Paused = 0;
    if (movie->PlayType == 0) movie->PlayType = MOVIE_PLAY_BACK;
    if (movie->Theora) {
      // The clock restarts from now, so the time spent paused is not added to the play time at the
      // next update.
      movie->ClockBase = GetMicrosecondCounter();
      movie->PlayTime = int64_t(1000000.0 / movie->FramesPerSecond * TheoraDecoder_GetCurrentFrame(movie->Decoder));
      // A longer track takes the movie's play type and so loops by itself; otherwise it plays once
      // and the update restarts it at the wrap.
      if (movie->SoundHandle >= 0)
        PlaySoundHandle(movie->SoundHandle, movie->SoundLonger ? movie->PlayType : MOVIE_PLAY_BACK, 0);
    } else {
      Movie_Platform_Play(movie, movie->PlayType, 1);
    }
  }
  return 0;
}

int Movie_ReleaseSurface(int handle) {
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  if (movie == nullptr) return -1;
  // The device goes right after this call: the surface cannot wait for a later release. What the
  // device held of the frame (the Graph's texture, the plane Graphs) goes too: the next update shows
  // the frame again.
  movie->FrameShown = 0;
  if (movie->Theora) {
    TheoraDecoder_RequestSurfaceRelease(movie->Decoder);
    TheoraDecoder_ReleaseSurface(movie->Decoder);
    movie->Decoder->GraphsReady = 0;
  } else {
    movie->MF.GraphsReady = 0;
  }
  return 0;
}

uint64_t Movie_MulDiv(uint64_t a, uint64_t b, uint64_t c) {
  // The 128-bit helpers take 32-bit halves, low half first; the quotient is joined in the same
  // order. The wide product keeps a x b from overflowing before the division.
  const uint32_t a32[2] = {uint32_t(a), uint32_t(a >> 32)}, b32[2] = {uint32_t(b), uint32_t(b >> 32)};
  const uint32_t c32[2] = {uint32_t(c), uint32_t(c >> 32)};
  uint32_t product[4], quotient[2];
  Base_Mul64To128(a32, b32, product);
  Base_Div128By64(product, c32, quotient);
  return uint64_t(quotient[0]) | uint64_t(quotient[1]) << 32;
}

int64_t Movie_AdvanceClock(int64_t *clockBase, double rate) {
  const int64_t now = GetMicrosecondCounter();
  int64_t elapsed = now - *clockBase;
  // A counter that reads earlier than the base counts as no time passed, so the play time does not
  // run backward.
  if (elapsed < 0) elapsed = 0;
  if (rate < MOVIE_RATE_LOW || rate > MOVIE_RATE_HIGH) {
    // The rate in 16.16 fixed point: 1.5 becomes 98304, and 1000 elapsed microseconds become 1000
    // x 98304 / 65536 = 1500.
    const double fixed = rate * 65536.0;
    // A rate that is negative, NaN or too large gives factor 0, and the movie's time stands still.
    // The limit lies just under 2 to the 64th, which keeps the cast defined.
    const uint64_t factor = fixed > 0.0 && fixed < 1.8e19 ? uint64_t(fixed) : 0;
    elapsed = int64_t(Movie_MulDiv(uint64_t(elapsed), factor, 65536));
  }
  *clockBase = now;
  return elapsed;
}

int Movie_UsesYUVGraphs(int noYUVGraphs) {
  return noYUVGraphs == 0 && Filter_UseShaders() && GetShaderModelLevel() >= MOVIE_PLANES_SHADER_LEVEL ? 1 : 0;
}

int Movie_UploadPlanesToGraphs(int32_t *yGraph, int32_t *uvGraph, const uint8_t *yPlane, int yWidth, int yHeight,
                               int yPitch, const uint8_t *uvPlane, int uvWidth, int uvHeight, int uvPitch,
                               int asyncFlag) {
  if (yPlane == nullptr || uvPlane == nullptr || yWidth <= 0 || yHeight <= 0 || uvWidth <= 0 || uvHeight <= 0)
    return -1;
  struct PLANE {
    int32_t *Graph;
    const uint8_t *Pixels;
    int Width, Height, Pitch, Channels;
  } planes[2] = {{yGraph, yPlane, yWidth, yHeight, yPitch, 1}, {uvGraph, uvPlane, uvWidth, uvHeight, uvPitch, 2}};
  for (PLANE &plane : planes) {
    // The Graph is made on first use, at the size of the plane in hand; later calls refill the
    // same Graph without comparing sizes.
    if (*plane.Graph < 0) {
      GRAPH_CREATE_PARAM param;
      InitGraphCreateParamFromSettings(&param);
      InitGraphCreateParamFormat(&param, 32, 0, 0);
      // Set after both init calls, which fill the record with the general settings.
      param.ChannelCount = plane.Channels;
      param.ChannelBits = 8;
      const int graph = CreateEmptyGraphWithParam(&param, plane.Width, plane.Height, 0, 0, 0, 0, asyncFlag);
      // If the chroma Graph fails, the luma Graph stays in its field, where the next call reuses
      // it or the movie's delete frees it.
      if (graph < 0) return -1;
      *plane.Graph = graph;
      // The address of the caller's field is registered, so that field must stay in place for as
      // long as the Graph exists.
      Handle_SetDeleteFlagAddress(graph, plane.Graph);
    }
    // Only a description laid over the caller's plane: nothing is copied into it or freed. The
    // const_cast is needed because the pixel field is not const; the image serves as the source of
    // the transfer.
    BASEIMAGE image{};
    SetupPixelFormat(&image.format, 0, 0, 0, 0, 0, plane.Channels, 8, 0);
    image.width = plane.Width;
    image.height = plane.Height;
    image.pitch = plane.Pitch;
    image.pixels = const_cast<uint8_t *>(plane.Pixels);
    if (Graphics_BltBmpOrBaseImageToGraph3(0, 0, plane.Width, plane.Height, 0, 0, *plane.Graph, &image, nullptr, 0, 0,
                                           0, asyncFlag) != 0)
      return -1;
  }
  return 0;
}
