// The platform movie layer under the movie module, for every movie that is not Ogg Theora: Media
// Foundation first (a source reader delivering IYUV frames on the main thread, kept as a luma and an
// interleaved chroma plane and converted on demand; the clock of the movie; its sound track through
// the Media Foundation sound decoder), DirectShow second (a filter graph built around the library's
// movie renderer, which keeps the latest frame). Movies inside the library's archives (and for Media
// Foundation any path its reader refuses) are copied to a temporary file first, deleted with the
// movie. Calls Media Foundation and DirectShow through the
// Windows function table, the library's filters (QnUseCStrmBaseFilter), QnMovie, the sound module,
// QnFile, QnMemory, QnLog. The opens make their Media Foundation and DirectShow calls on a worker
// (QnSoundWinWorker) and give a player that does not answer up. Owns the Media-Foundation-started flag.

#include <cstring>
#include <cwchar>

#include "QnBaseImage.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnMovie.h"
#include "QnSound.h"
#include "QnSoundWinWorker.h"
#include "QnUseCStrmBaseFilter.h"
#include "QnWinAPI.h"
#include "Quenra.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int64_t MOVIEWIN_COPY_CHUNK = 1048576;
static constexpr int MOVIEWIN_EXTENSION_UNITS = 16;
// The sound track of a Media Foundation movie: every decoder method but Media Foundation switched off.
static constexpr int32_t MOVIEWIN_MF_SOUND_DISABLE_FLAGS = -65;
static constexpr ULONG MOVIEWIN_MF_VERSION = 0x20070;

// ---- State ---------------------------------------------------------------------------------------

struct MOVIEWIN_STATE {
  int32_t MediaFoundationStarted;  // shared with the Media Foundation sound decoder
  int32_t MediaFoundationOff;      // nothing in the library sets it
};

static MOVIEWIN_STATE g_MovieWin;

// An open's calls into a player, made on a worker: the part is filled there and handed to the record
// once the calls answered. A worker given up keeps the job, releases the part's objects whenever the
// player lets go, and deletes a temporary copy that was handed to it.
struct MOVIEWIN_MF_JOB {
  MOVIE_MF_PART Part;
  IMFSample *Sample;        // the first frame's sample
  int32_t SizeOnly;
  int32_t DeleteCopy;       // the temporary copy at Path is the job's
  wchar_t Path[MOVIE_PATH_UNITS];
};

struct MOVIEWIN_DS_JOB {
  MOVIE_DS_PART Part;
  int64_t StopTime;
  const wchar_t *Failure;   // a fixed text; null: the open error with the path
  int32_t DeleteCopy;
  int32_t PlanesAllowed;  // the renderer splits YUV samples into planes for the device
  wchar_t Path[MOVIE_PATH_UNITS];
};

// ---- Internal functions --------------------------------------------------------------------------

template <typename T> static void MovieWin_ReleaseCom(T **object) {
  if (*object != nullptr) (*object)->Release();
  *object = nullptr;
}

static int64_t MovieWin_Pad(int64_t value, int64_t to) { return (value + to - 1) / to * to; }

static void MovieWin_StorePath(MOVIE_HANDLE_DATA *movie, const wchar_t *path) {
  size_t i = 0;
  for (; path[i] != 0 && i + 1 < size_t(MOVIE_PATH_UNITS); ++i) movie->Path[i] = path[i] == L'/' ? L'\\' : path[i];
  movie->Path[i] = 0;
}

// A name part that stays a plain name in the temporary folder: letters and digits, short.
static int MovieWin_IsPlainExtension(const wchar_t *extension) {
  if (extension == nullptr || extension[0] == 0) return 0;
  for (int i = 0; extension[i] != 0; ++i) {
    const wchar_t c = extension[i];
    if (i >= MOVIEWIN_EXTENSION_UNITS) return 0;
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'))) return 0;
  }
  return 1;
}

// The temporary copy of a movie (archived or not) into the record's path: -1 when one was made
// already or it fails (nothing left behind); withExtension keeps the movie's extension (DirectShow
// picks its source by it).
static int MovieWin_MakeTempCopy(MOVIE_HANDLE_DATA *movie, const wchar_t *path, int withExtension) {
  if (movie->TempFileMade) return -1;
  const uintptr_t stream = Stream_Open(path, 0, 1, 0);
  if (stream == 0) return -1;
  wchar_t name[MOVIE_PATH_UNITS], base[MOVIE_PATH_UNITS], extension[MOVIE_PATH_UNITS];
  extension[0] = 0;
  if (withExtension && SplitPathDirAndName(path, name, sizeof(name), nullptr, 0) == 0)
    SplitNameAndExtension(name, base, sizeof(base), extension, sizeof(extension));
  const int result = Movie_CopyToTempFile(stream, withExtension ? extension : nullptr, movie->Path, sizeof(movie->Path));
  Stream_Close(stream);
  if (result != 0) return -1;
  movie->TempFileMade = 1;
  return 0;
}

static void MovieWin_DeleteTempCopy(MOVIE_HANDLE_DATA *movie) {
  if (!movie->TempFileMade) return;
  WinAPI_DeleteFileW(movie->Path);
  movie->TempFileMade = 0;
}

// ---- Media Foundation -----------------------------------------------------------------------------

int MovieWin_FindPlaneLayout(int64_t width, int64_t height, int64_t length, MOVIE_PLANE_LAYOUT *out) {
  // Padding of the luma pitch and rows and of the chroma pitch and rows, most padded first.
  static const int PAD[5][4] = {{16, 32, 8, 16}, {16, 16, 8, 8}, {8, 8, 4, 4}, {4, 4, 2, 2}, {2, 2, 1, 1}};
  if (width <= 0 || height <= 0) return -1;
  for (int i = 0; i < 5; ++i) {
    const MOVIE_PLANE_LAYOUT layout = {MovieWin_Pad(width, PAD[i][0]), MovieWin_Pad(height, PAD[i][1]),
                                       MovieWin_Pad(width / 2, PAD[i][2]), MovieWin_Pad(height / 2, PAD[i][3])};
    if (layout.YPitch * layout.YRows + 2 * layout.ChromaPitch * layout.ChromaRows <= length) {
      *out = layout;
      return i;
    }
  }
  return -1;
}

int MovieWin_StartMediaFoundation(void) {
  if (g_MovieWin.MediaFoundationStarted != 0) return g_MovieWin.MediaFoundationStarted > 0 ? 0 : -1;
  g_MovieWin.MediaFoundationStarted = 1;
  if (FAILED(g_WinAPI.MFStartup(MOVIEWIN_MF_VERSION, 0))) {
    Log_AddUtf16(u"MFStartup Error\n");
    g_MovieWin.MediaFoundationStarted = -1;  // a later open does not try again
    return -1;
  }
  return 0;
}

static void MovieWin_MF_Release(MOVIE_HANDLE_DATA *movie) {
  MOVIE_MF_PART &mf = movie->MF;
  MovieWin_ReleaseCom(&mf.Reader);
  MovieWin_ReleaseCom(&mf.NativeType);
  MovieWin_ReleaseCom(&mf.OutputType);
  MEMORY_FREE(mf.FrameBuffer);
  MEMORY_FREE(mf.YBuffer);
  MEMORY_FREE(mf.UVBuffer);
  mf.FrameBuffer = mf.YBuffer = mf.UVBuffer = nullptr;
  if (movie->FrameImage.pixels != nullptr && movie->FrameImageBorrowed) movie->FrameImage.pixels = nullptr;
}

// Reads samples until the target frame: the target's sample, or null when it was read before (the
// planes hold it). -1 when no frame can be read.
static int MovieWin_MF_ReadSamples(MOVIE_MF_PART &mf, IMFSample **target) {
  IMFSample *sample = nullptr;
  *target = nullptr;
  while (mf.LastReadFrame < mf.TargetFrame) {
    DWORD stream = 0, flags = 0;
    LONGLONG time = 0;
    MovieWin_ReleaseCom(&sample);
    const HRESULT result = mf.Reader->ReadSample(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 0, &stream, &flags, &time,
                                                 &sample);
    if (FAILED(result) || (flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0) {
      MovieWin_ReleaseCom(&sample);
      return -1;
    }
    if ((flags & MF_SOURCE_READERF_STREAMTICK) != 0 || sample == nullptr) {
      if (sample == nullptr && (flags & MF_SOURCE_READERF_STREAMTICK) == 0) return -1;
      continue;
    }
    const uint64_t rate4096 = mf.RateDenominator != 0 ? uint64_t(mf.RateNumerator) * 4096 / mf.RateDenominator : 0;
    const int64_t stamp = time + mf.TimePerFrame / 4;
    mf.LastSampleTime = time;
    mf.LastReadFrame = stamp > 0 ? int32_t(Movie_MulDiv(uint64_t(stamp), rate4096, 40960000000ull)) : 0;
  }
  *target = sample;
  return 0;
}

// The sample's planes into the record's buffers, then into the Graphs or the frame image as wanted.
// Releases the sample.
static int MovieWin_MF_TakeSample(MOVIE_HANDLE_DATA *movie, IMFSample *sample, int graphsMissing, int rgbMissing,
                                  int asyncFlag) {
  MOVIE_MF_PART &mf = movie->MF;
  IMFMediaBuffer *buffer = nullptr;
  BYTE *data = nullptr;
  DWORD maxLength = 0, length = 0;
  if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || buffer == nullptr ||
      FAILED(buffer->Lock(&data, &maxLength, &length))) {
    MovieWin_ReleaseCom(&buffer);
    MovieWin_ReleaseCom(&sample);
    return -1;
  }
  const int64_t w = mf.Width, h = mf.Height, cw = w / 2, ch = h / 2;
  MOVIE_PLANE_LAYOUT layout;
  if (MovieWin_FindPlaneLayout(w, h, int64_t(length), &layout) < 0) {
    buffer->Unlock();
    MovieWin_ReleaseCom(&buffer);
    MovieWin_ReleaseCom(&sample);
    return -1;
  }
  const int64_t yPitch = layout.YPitch, yRows = layout.YRows, cPitch = layout.ChromaPitch, cRows = layout.ChromaRows;
  const uint8_t *u = data + yPitch * yRows, *v = u + cPitch * cRows;
  for (int64_t y = 0; y < h; ++y) std::memcpy(mf.YBuffer + y * mf.YPitch, data + y * yPitch, size_t(w));
  for (int64_t y = 0; y < ch; ++y) {
    uint8_t *out = mf.UVBuffer + y * mf.UVPitch;
    for (int64_t x = 0; x < cw; ++x) {
      out[2 * x] = u[y * cPitch + x];
      out[2 * x + 1] = v[y * cPitch + x];
    }
  }
  buffer->Unlock();
  MovieWin_ReleaseCom(&buffer);
  MovieWin_ReleaseCom(&sample);
  if (graphsMissing && Movie_UsesYUVGraphs(mf.NoYUVGraphs) && GetShaderModelLevel() >= 200 &&
      Movie_UploadPlanesToGraphs(&movie->YGraph, &movie->UVGraph, mf.YBuffer, mf.YWidth, mf.YHeight, mf.YPitch,
                                 mf.UVBuffer, mf.UVWidth, mf.UVHeight, mf.UVPitch, asyncFlag) == 0)
    mf.GraphsReady = 1;
  if (rgbMissing && mf.UVWidth > 0 && mf.UVHeight > 0) {
    BaseImage_PlanesToXRGB32(mf.YBuffer, mf.YPitch, mf.YWidth, mf.YHeight, mf.UVBuffer, mf.UVPitch, mf.UVWidth,
                             mf.UVHeight, &movie->FrameImage);
    mf.RgbReady = 1;
  }
  return 0;
}

static int MovieWin_MF_ReadFrame(MOVIE_HANDLE_DATA *movie, int wantRgb, int wantGraphs, int asyncFlag) {
  MOVIE_MF_PART &mf = movie->MF;
  const int graphsMissing = wantGraphs && !mf.GraphsReady && !mf.NoYUVGraphs;
  const int rgbMissing = wantRgb && !mf.RgbReady;
  if (!graphsMissing && !rgbMissing) return 0;
  if (mf.Reader == nullptr) return -1;
  IMFSample *sample = nullptr;
  if (MovieWin_MF_ReadSamples(mf, &sample) < 0) return -1;
  if (sample == nullptr) return 0;
  return MovieWin_MF_TakeSample(movie, sample, graphsMissing, rgbMissing, asyncFlag);
}

static void MovieWin_ReleaseMFPart(MOVIE_MF_PART &mf) {
  MovieWin_ReleaseCom(&mf.Reader);
  MovieWin_ReleaseCom(&mf.NativeType);
  MovieWin_ReleaseCom(&mf.OutputType);
}

static void MovieWin_MF_ReleaseJob(void *context) {
  MOVIEWIN_MF_JOB *job = static_cast<MOVIEWIN_MF_JOB *>(context);
  MovieWin_ReleaseCom(&job->Sample);
  MovieWin_ReleaseMFPart(job->Part);
  if (job->DeleteCopy && g_WinAPI.DeleteFileW != nullptr) g_WinAPI.DeleteFileW(job->Path);
  SoundWinWorker_Free(job);
}

// On the worker: the reader over the job's path, its video type and the IYUV output type, and with
// them the first frame's sample. -2 when the reader cannot be made (the movie is then tried through a
// temporary copy), -1 for any other failure.
static int MovieWin_MF_OpenCall(void *context) {
  MOVIEWIN_MF_JOB *job = static_cast<MOVIEWIN_MF_JOB *>(context);
  MOVIE_MF_PART &mf = job->Part;
  if (FAILED(g_WinAPI.MFCreateSourceReaderFromURL(job->Path, nullptr, &mf.Reader)) || mf.Reader == nullptr) {
    mf.Reader = nullptr;
    return -2;
  }
  UINT32 frameWidth = 0, frameHeight = 0;
  if (FAILED(mf.Reader->GetCurrentMediaType(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), &mf.NativeType)) ||
      FAILED(MFGetAttributeSize(mf.NativeType, MF_MT_FRAME_SIZE, &frameWidth, &frameHeight)) || frameWidth == 0 ||
      frameHeight == 0 || frameWidth > D_MOVIE_MAX_SIDE || frameHeight > D_MOVIE_MAX_SIDE)
    return -1;
  mf.Width = frameWidth;
  mf.Height = frameHeight;
  if (job->SizeOnly) return 0;
  // Without a frame rate or a duration the movie could never advance: DirectShow gets it instead. A
  // rate over 0 frames would divide by zero in the frame count.
  if (FAILED(MFGetAttributeRatio(mf.NativeType, MF_MT_FRAME_RATE, &mf.RateNumerator, &mf.RateDenominator)) ||
      mf.RateDenominator == 0)
    return -1;
  // The aspect ratio is only handed back with the output type, and Wine 8's reader carries none.
  if (FAILED(MFGetAttributeRatio(mf.NativeType, MF_MT_PIXEL_ASPECT_RATIO, &mf.AspectNumerator, &mf.AspectDenominator))) {
    mf.AspectNumerator = mf.AspectDenominator = 1;
  }
  PROPVARIANT duration;
  PropVariantInit(&duration);
  const bool hasDuration =
      SUCCEEDED(mf.Reader->GetPresentationAttribute(DWORD(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION, &duration)) &&
      duration.vt == VT_UI8;
  if (hasDuration) mf.Duration = int64_t(duration.uhVal.QuadPart);
  if (g_WinAPI.PropVariantClear != nullptr) g_WinAPI.PropVariantClear(&duration);
  if (!hasDuration) return -1;
  mf.FrameCount = int64_t(Movie_MulDiv(uint64_t(mf.Duration), mf.RateNumerator, uint64_t(mf.RateDenominator) * 10000000ull));
  if (FAILED(g_WinAPI.MFCreateMediaType(&mf.OutputType))) return -1;
  mf.OutputType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  mf.OutputType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_IYUV);
  mf.OutputType->SetUINT32(MF_MT_DEFAULT_STRIDE, frameWidth);
  MFSetAttributeRatio(mf.OutputType, MF_MT_FRAME_RATE, mf.RateNumerator, mf.RateDenominator);
  MFSetAttributeSize(mf.OutputType, MF_MT_FRAME_SIZE, frameWidth, frameHeight);
  mf.OutputType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  MFSetAttributeRatio(mf.OutputType, MF_MT_PIXEL_ASPECT_RATIO, mf.AspectNumerator, mf.AspectDenominator);
  if (FAILED(mf.Reader->SetCurrentMediaType(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), nullptr, mf.OutputType))) {
    // Some readers (Wine 8's) refuse a type that names a default stride, or an aspect ratio their
    // stream does not carry; the frame layout is found from each buffer's length anyway.
    mf.OutputType->DeleteItem(MF_MT_DEFAULT_STRIDE);
    mf.OutputType->DeleteItem(MF_MT_PIXEL_ASPECT_RATIO);
    if (FAILED(mf.Reader->SetCurrentMediaType(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), nullptr, mf.OutputType)))
      return -1;
  }
  mf.TimePerFrame = mf.RateNumerator != 0 ? int64_t(uint64_t(mf.RateDenominator) * 10000000ull / mf.RateNumerator)
                                          : MOVIE_DEFAULT_FRAME_TIME;
  // A first frame that cannot be read leaves the picture black, as a later failed read would.
  MovieWin_MF_ReadSamples(mf, &job->Sample);
  return 0;
}

// The open's calls on a worker: 0 (the job holds the reader), -2 without a reader, -1 on failure or
// when Media Foundation did not answer (the job is then the worker's).
static int MovieWin_MF_RunOpen(MOVIEWIN_MF_JOB *job, SOUND_WIN_WORKER **worker) {
  *worker = SoundWinWorker_Start(job, MovieWin_MF_ReleaseJob);
  if (*worker == nullptr) return -1;
  int result = -1;
  if (SoundWinWorker_Call(*worker, MovieWin_MF_OpenCall, &result) < 0) {
    *worker = nullptr;
    Log_AddUtf16(u"Media Foundation did not answer in time: the movie's opening was given up\n");
    return -1;
  }
  return result;
}

static int MovieWin_MF_PreferGraphs(const MOVIE_HANDLE_DATA *movie) { return Movie_UsesYUVGraphs(movie->MF.NoYUVGraphs); }

static int MovieWin_MF_Open(MOVIE_HANDLE_DATA *movie, const wchar_t *path, int *width, int *height, int sizeOnly,
                            int asyncFlag) {
  MOVIE_MF_PART &mf = movie->MF;
  movie->FrameImage.pixels = nullptr;
  movie->CallbackRan = 0;
  mf.FrameBuffer = mf.YBuffer = mf.UVBuffer = nullptr;
  mf.LastSampleTime = -1;
  mf.LastReadFrame = -1;
  if (g_WinAPI.MfplatModule == nullptr || g_WinAPI.MfreadwriteModule == nullptr || g_WinAPI.MFStartup == nullptr ||
      g_WinAPI.MFCreateSourceReaderFromURL == nullptr || g_WinAPI.MFCreateMediaType == nullptr)
    return -1;
  if (g_MovieWin.MediaFoundationStarted < 0 || MovieWin_StartMediaFoundation() != 0) return -1;
  MovieWin_StorePath(movie, path);
  MOVIEWIN_MF_JOB *job = static_cast<MOVIEWIN_MF_JOB *>(SoundWinWorker_Alloc(sizeof(MOVIEWIN_MF_JOB)));
  if (job == nullptr) return -1;
  job->Part = mf;
  job->SizeOnly = sizeOnly;
  std::memcpy(job->Path, movie->Path, sizeof(job->Path));
  SOUND_WIN_WORKER *worker = nullptr;
  int opened = MovieWin_MF_RunOpen(job, &worker);
  if (opened == -2) {
    SoundWinWorker_Finish(worker);
    // Media Foundation reads files by name: a path its reader refuses (an archived movie among them)
    // is tried once more through a temporary copy.
    if (MovieWin_MakeTempCopy(movie, path, 0) != 0) return -1;
    job = static_cast<MOVIEWIN_MF_JOB *>(SoundWinWorker_Alloc(sizeof(MOVIEWIN_MF_JOB)));
    if (job == nullptr) {
      MovieWin_DeleteTempCopy(movie);
      return -1;
    }
    job->Part = mf;
    job->SizeOnly = sizeOnly;
    std::memcpy(job->Path, movie->Path, sizeof(job->Path));
    // From here the copy goes with the job unless the open succeeds.
    job->DeleteCopy = 1;
    movie->TempFileMade = 0;
    opened = MovieWin_MF_RunOpen(job, &worker);
  }
  if (opened != 0) {
    if (worker != nullptr) SoundWinWorker_Finish(worker);
    return -1;
  }
  // The reader is the record's now.
  mf = job->Part;
  IMFSample *first = job->Sample;
  job->Part = MOVIE_MF_PART{};
  job->Sample = nullptr;
  if (job->DeleteCopy) {
    job->DeleteCopy = 0;
    movie->TempFileMade = 1;
  }
  SoundWinWorker_Finish(worker);
  auto fail = [&]() {
    MovieWin_ReleaseCom(&first);
    MovieWin_MF_Release(movie);
    MovieWin_DeleteTempCopy(movie);
    return -1;
  };
  const uint32_t frameWidth = mf.Width, frameHeight = mf.Height;
  if (sizeOnly) {
    if (width != nullptr) *width = int(frameWidth);
    if (height != nullptr) *height = int(frameHeight);
    return 0;
  }
  movie->StopTime = mf.Duration;
  mf.Rate = 1.0;
  const int64_t pitch = MovieWin_Pad(int64_t(frameWidth) * 4, 16);
  mf.FrameBuffer = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(pitch) * frameHeight));
  mf.YWidth = int32_t(frameWidth);
  mf.YHeight = int32_t(frameHeight);
  mf.YPitch = int32_t(MovieWin_Pad(frameWidth, 16));
  mf.UVWidth = int32_t(frameWidth / 2);
  mf.UVHeight = int32_t(frameHeight / 2);
  mf.UVPitch = int32_t(MovieWin_Pad(frameWidth, 16));
  mf.YBuffer = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(mf.YPitch) * frameHeight));
  mf.UVBuffer = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(mf.UVPitch) * (frameHeight / 2) + 1));
  if (mf.FrameBuffer == nullptr || mf.YBuffer == nullptr || mf.UVBuffer == nullptr) return fail();
  BASEIMAGE &frame = movie->FrameImage;
  std::memset(&frame, 0, sizeof(frame));
  SetupPixelFormatXRGB8(&frame.format);
  frame.width = int32_t(frameWidth);
  frame.height = int32_t(frameHeight);
  frame.pitch = int32_t(pitch);
  frame.pixels = mf.FrameBuffer;
  movie->FrameImageBorrowed = 1;
  movie->Rate = 1.0;
  movie->CurrentImage = &frame;
  if (width != nullptr) *width = int(frameWidth);
  if (height != nullptr) *height = int(frameHeight);

  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  params.Keep = 1;
  params.DataType = SOUND_DATA_STREAM_FILE;
  params.DisableFlags = MOVIEWIN_MF_SOUND_DISABLE_FLAGS;
  params.AltVorbisReader = 1;
  mf.SoundHandle = LoadSound_WithParams(&params, movie->Path, 1, -1, 0, asyncFlag);
  if (mf.SoundHandle > 0) {
    mf.SoundFrequency = GetSoundHandleFrequency(mf.SoundHandle);
    mf.SoundLength = int32_t(GetSoundHandleTotalTime(mf.SoundHandle));
  }
  mf.SoundLonger = 0;
  mf.RgbReady = mf.GraphsReady = 0;
  const int graphs = MovieWin_MF_PreferGraphs(movie);
  if (first != nullptr) MovieWin_MF_TakeSample(movie, first, graphs && !mf.NoYUVGraphs, !graphs, asyncFlag);
  return 0;
}

static int MovieWin_MF_Seek(MOVIE_HANDLE_DATA *movie, int frame) {
  MOVIE_MF_PART &mf = movie->MF;
  if (frame < 0 || frame >= mf.FrameCount || mf.RateNumerator == 0) return -1;
  PROPVARIANT position;
  PropVariantInit(&position);
  position.vt = VT_I8;
  position.hVal.QuadPart =
      LONGLONG(Movie_MulDiv(uint64_t(frame), uint64_t(mf.RateDenominator) * 10000000ull, mf.RateNumerator));
  if (FAILED(mf.Reader->SetCurrentPosition(GUID_NULL, position))) return -1;
  mf.TargetFrame = frame;
  mf.PlayTime = int64_t(Movie_MulDiv(uint64_t(frame), uint64_t(mf.RateDenominator) * 1000000ull, mf.RateNumerator));
  mf.LastSampleTime = -1;
  mf.LastReadFrame = -1;
  mf.RgbReady = mf.GraphsReady = 0;
  if (mf.SoundHandle > 0) {
    if (movie->Playing) StopSoundHandle(mf.SoundHandle, 0);
    SetSoundHandleTime(mf.PlayTime / 1000, mf.SoundHandle);
    if (movie->Playing) PlaySoundHandle(mf.SoundHandle, MOVIE_PLAY_BACK, 0);
  }
  return 0;
}

static void MovieWin_MF_Update(MOVIE_HANDLE_DATA *movie) {
  MOVIE_MF_PART &mf = movie->MF;
  const int graphs = MovieWin_MF_PreferGraphs(movie);
  if (movie->Paused) {
    if (graphs ? !mf.GraphsReady : !mf.RgbReady) MovieWin_MF_ReadFrame(movie, !graphs, graphs, 0);
  } else if (mf.FrameCount > 0) {
    const int64_t now = GetMicrosecondCounter();
    mf.PlayTime += Movie_AdvanceClock(&mf.ClockBase, mf.Rate);
    const uint64_t rateFixed = mf.RateDenominator != 0 ? uint64_t(mf.RateNumerator) * 65536 / mf.RateDenominator : 0;
    int64_t frame = int64_t(Movie_MulDiv(uint64_t(mf.PlayTime), rateFixed, 65536000000ull));
    const int loop = (movie->PlayType & MOVIE_PLAY_LOOP_BIT) != 0;
    if (frame >= mf.FrameCount) frame = loop ? frame % mf.FrameCount : mf.FrameCount - 1;
    if (frame != mf.TargetFrame) {
      movie->NewFrame = 1;
      if (frame < mf.TargetFrame) {
        MovieWin_MF_Seek(movie, int(frame));
      } else {
        int64_t step = frame - mf.TargetFrame;
        if (step == 2) step = 1;
        mf.TargetFrame = int32_t(mf.TargetFrame + step);
        if (mf.LastReadFrame < mf.TargetFrame) {
          mf.RgbReady = mf.GraphsReady = 0;
          MovieWin_MF_ReadFrame(movie, !graphs, graphs, 0);
        }
      }
      movie->LastFrameChange = now;
    } else if (mf.TargetFrame == mf.FrameCount - 1 && !loop) {
      if (mf.SoundHandle <= 0 || IsSoundPlaying(mf.SoundHandle) != 1) {
        movie->Playing = 0;
        movie->Paused = 1;
      }
    }
  }
  if (movie->UpdateCallback != nullptr) {
    movie->UpdateCallback(movie, movie->UserValue);
    movie->CallbackRan = 1;
  }
}

// ---- DirectShow ------------------------------------------------------------------------------------

// The renderer's frame as the record's frame image (the caller holds the renderer's buffer lock).
static void MovieWin_DS_DescribeFrame(MOVIE_HANDLE_DATA *movie) {
  D_CMovieRender *renderer = movie->DS.Renderer;
  BASEIMAGE &frame = movie->FrameImage;
  std::memset(&frame, 0, sizeof(frame));
  frame.width = renderer->m_Width;
  frame.height = renderer->m_Height;
  frame.pitch = renderer->m_Pitch;
  frame.pixels = renderer->m_FrameBuffer;
  movie->FrameImageBorrowed = 1;
  switch (renderer->m_FormatCode) {
    case D_MOVIE_FORMAT_RGB24: SetupPixelFormatRGB8(&frame.format); break;
    case D_MOVIE_FORMAT_RGB32:
      if (movie->Options.FramesWithAlpha) SetupPixelFormatARGB8(&frame.format);
      else SetupPixelFormatXRGB8(&frame.format);
      break;
    case D_MOVIE_FORMAT_RGB565: SetupPixelFormatR5G6B5(&frame.format); break;
    case D_MOVIE_FORMAT_RGB555: SetupPixelFormatX1R5G5B5(&frame.format); break;
    case D_MOVIE_FORMAT_RGB8:
      SetupPixelFormatPal8(&frame.format, 0);
      for (int i = 0; i < 256; ++i) {
        frame.format.palette[i].r = renderer->m_Palette[i].rgbRed;
        frame.format.palette[i].g = renderer->m_Palette[i].rgbGreen;
        frame.format.palette[i].b = renderer->m_Palette[i].rgbBlue;
        frame.format.palette[i].a = 255;
      }
      break;
    default: SetupPixelFormatXRGB8(&frame.format); break;
  }
  movie->CurrentImage = &frame;
}

static void MovieWin_ReleaseDSPart(MOVIE_DS_PART &ds);

static void MovieWin_DS_Release(MOVIE_HANDLE_DATA *movie) {
  if (movie->DS.Renderer != nullptr && movie->FrameImageBorrowed) movie->FrameImage.pixels = nullptr;
  MovieWin_ReleaseDSPart(movie->DS);
}

static void MovieWin_ReleaseDSPart(MOVIE_DS_PART &ds) {
  MovieWin_ReleaseCom(&ds.BasicAudio);
  MovieWin_ReleaseCom(&ds.MediaSeeking);
  MovieWin_ReleaseCom(&ds.MediaControl);
  MovieWin_ReleaseCom(&ds.GraphBuilder);
  // The open's own reference goes last: the graph has let go of the renderer by now.
  MovieWin_ReleaseCom(&ds.Renderer);
}

static void MovieWin_DS_ReleaseJob(void *context) {
  MOVIEWIN_DS_JOB *job = static_cast<MOVIEWIN_DS_JOB *>(context);
  MovieWin_ReleaseDSPart(job->Part);
  if (job->DeleteCopy && g_WinAPI.DeleteFileW != nullptr) g_WinAPI.DeleteFileW(job->Path);
  SoundWinWorker_Free(job);
}

// On the worker: the graph with the library's renderer, built from the job's file, and its length.
// -1 with the failure's text (null: the open error) and everything released.
static int MovieWin_DS_OpenCall(void *context) {
  MOVIEWIN_DS_JOB *job = static_cast<MOVIEWIN_DS_JOB *>(context);
  MOVIE_DS_PART &ds = job->Part;
  auto fail = [&](const wchar_t *text) {
    MovieWin_ReleaseDSPart(ds);
    job->Failure = text;
    return -1;
  };
  if (FAILED(WinAPI_CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&ds.GraphBuilder), 0)) ||
      ds.GraphBuilder == nullptr) {
    ds.GraphBuilder = nullptr;
    return fail(L"CoCreateInstance Error : CLSID_FilterGraph\n");
  }
  HRESULT made = E_FAIL;
  ds.Renderer = D_CMovieRender_CreateInstance(nullptr, &made);
  if (ds.Renderer == nullptr || FAILED(ds.GraphBuilder->AddFilter(ds.Renderer, L"MovieRenderer")))
    return fail(L"Could not add renderer filter to graph!\n");
  ds.Renderer->m_PlanesAllowed = job->PlanesAllowed;
  if (FAILED(ds.GraphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void **>(&ds.BasicAudio))))
    return fail(L"QueryInterface Error : IID_IBasicAudio\n");
  if (FAILED(ds.GraphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&ds.MediaControl))))
    return fail(L"QueryInterface Error : IID_IMediaControl\n");
  if (FAILED(ds.GraphBuilder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&ds.MediaSeeking))))
    return fail(L"QueryInterface Error : IID_IMediaSeeking\n");
  if (FAILED(ds.GraphBuilder->RenderFile(job->Path, nullptr))) return fail(nullptr);
  // The renderer must have been connected to the movie's picture: a file without one (sound only)
  // would open as a 0 x 0 frame without pixels for its Graph to take.
  if (ds.Renderer->GetPin(0) == nullptr || !ds.Renderer->m_MediaTypeSet || ds.Renderer->m_FrameBuffer == nullptr)
    return fail(nullptr);
  LONGLONG stop = 0, frames = 0, duration = 0;
  ds.MediaSeeking->GetStopPosition(&stop);
  job->StopTime = stop;
  if (SUCCEEDED(ds.MediaSeeking->SetTimeFormat(&TIME_FORMAT_FRAME))) {
    ds.MediaSeeking->GetStopPosition(&frames);
    ds.MediaSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
  }
  ds.MediaSeeking->GetDuration(&duration);
  ds.FrameCount = frames;
  ds.TimePerFrame = duration == 0 || frames == 0 ? MOVIE_DEFAULT_FRAME_TIME : stop / frames;
  return 0;
}

static int MovieWin_DS_Open(MOVIE_HANDLE_DATA *movie, const wchar_t *path, int *width, int *height, int) {
  MOVIE_DS_PART &ds = movie->DS;
  movie->FrameImage.pixels = nullptr;
  movie->CallbackRan = 0;
  MovieWin_StorePath(movie, path);
  wchar_t openError[MOVIE_PATH_UNITS + 64];
  swprintf(openError, sizeof(openError) / sizeof(openError[0]), L"Movie File Open Error : %ls\n", movie->Path);
  // DirectShow reads files by name: an archived movie is played from a temporary copy with its extension.
  const uintptr_t stream = Stream_Open(path, 0, 1, 0);
  if (stream == 0) return Log_AddWide(openError), -1;
  const int archived = Stream_IsArchive(stream);
  Stream_Close(stream);
  if (archived && MovieWin_MakeTempCopy(movie, path, 1) != 0) return Log_AddWide(openError), -1;
  MOVIEWIN_DS_JOB *job = static_cast<MOVIEWIN_DS_JOB *>(SoundWinWorker_Alloc(sizeof(MOVIEWIN_DS_JOB)));
  SOUND_WIN_WORKER *worker = job != nullptr ? SoundWinWorker_Start(job, MovieWin_DS_ReleaseJob) : nullptr;
  if (worker == nullptr) {
    SoundWinWorker_Free(job);
    MovieWin_DeleteTempCopy(movie);
    return Log_AddWide(openError), -1;
  }
  std::memcpy(job->Path, movie->Path, sizeof(job->Path));
  // Planes for the device when the movie update will convert them there (shaders of level 200 or more).
  job->PlanesAllowed = Movie_UsesYUVGraphs(movie->Options.NoShaderConversion);
  // Until the graph answers, the temporary copy goes with the job.
  job->DeleteCopy = movie->TempFileMade;
  movie->TempFileMade = 0;
  int result = -1;
  if (SoundWinWorker_Call(worker, MovieWin_DS_OpenCall, &result) < 0) {
    Log_AddUtf16(u"DirectShow did not answer in time: the movie's opening was given up\n");
    return Log_AddWide(openError), -1;
  }
  if (result != 0) {
    Log_AddWide(job->Failure != nullptr ? job->Failure : openError);
    SoundWinWorker_Finish(worker);
    return -1;
  }
  ds = job->Part;
  job->Part = MOVIE_DS_PART{};
  movie->TempFileMade = job->DeleteCopy;
  job->DeleteCopy = 0;
  movie->StopTime = job->StopTime;
  SoundWinWorker_Finish(worker);
  {
    D_CAutoLock lock(&ds.Renderer->m_BufferLock);
    MovieWin_DS_DescribeFrame(movie);
  }
  if (width != nullptr) *width = ds.Renderer->m_Width;
  if (height != nullptr) *height = ds.Renderer->m_Height;
  return 0;
}

static void MovieWin_DS_Update(MOVIE_HANDLE_DATA *movie) {
  MOVIE_DS_PART &ds = movie->DS;
  D_CMovieRender *renderer = ds.Renderer;
  if (renderer == nullptr) return;
  {
    // The streaming thread writes the buffers under this lock: the frame moves on while it is held.
    D_CAutoLock lock(&renderer->m_BufferLock);
    if (renderer->m_NewFrame) {
      movie->NewFrame = 1;
      renderer->m_NewFrame = 0;
      if (movie->UpdateCallback != nullptr) {
        if (renderer->m_FrameBuffer != nullptr && renderer->m_NoPlanes) {
          MovieWin_DS_DescribeFrame(movie);
          movie->UpdateCallback(movie, movie->UserValue);
          movie->CallbackRan = 1;
        } else if (renderer->m_PlaneBuffer != nullptr) {
          ds.PlanesReady =
              Movie_UploadPlanesToGraphs(&movie->YGraph, &movie->UVGraph, renderer->m_PlaneBuffer, renderer->m_YWidth,
                                         renderer->m_YHeight, renderer->m_YPitch, renderer->m_UVPlane,
                                         renderer->m_UVWidth, renderer->m_UVHeight, renderer->m_UVPitch, 0) == 0;
          // Planes that could not go up leave the first frame's RGB copy to be shown.
          if (!ds.PlanesReady) MovieWin_DS_DescribeFrame(movie);
          movie->UpdateCallback(movie, movie->UserValue);
          movie->CallbackRan = 1;
        }
      }
    }
  }
  if (ds.MediaSeeking != nullptr && ds.MediaControl != nullptr) {
    LONGLONG position = 0;
    if (SUCCEEDED(ds.MediaSeeking->GetCurrentPosition(&position)) && position >= movie->StopTime) {
      if ((movie->PlayType & MOVIE_PLAY_LOOP_BIT) != 0) {
        LONGLONG start = 0;
        ds.MediaSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        ds.MediaControl->Run();
      } else if (movie->Playing) {
        ds.MediaControl->Pause();
        movie->Playing = 0;
        movie->Paused = 1;
      }
    }
  }
}

// ---- Public functions ----------------------------------------------------------------------------

int Movie_CopyToTempFile(uintptr_t stream, const wchar_t *extension, wchar_t *pathOut, size_t pathOutBytes) {
  if (Stream_Seek(stream, 0, 2) != 0) return -1;
  const int64_t size = Stream_Tell(stream);
  if (size < 0 || Stream_Seek(stream, 0, 0) != 0) return -1;
  uint8_t *buffer = static_cast<uint8_t *>(MEMORY_ALLOC(MOVIEWIN_COPY_CHUNK));
  if (buffer == nullptr) return -1;
  // The archive entry's name may carry anything: only a plain extension goes into the new name, so the
  // copy stays a file of its own in the temporary folder.
  void *file =
      FileWin_CreateTempFile(pathOut, pathOutBytes, MovieWin_IsPlainExtension(extension) ? extension : nullptr);
  if (file == nullptr) {
    MEMORY_FREE(buffer);
    return -1;
  }
  int64_t copied = 0;
  int result = 0;
  while (copied < size) {
    const int64_t chunk = size - copied < MOVIEWIN_COPY_CHUNK ? size - copied : MOVIEWIN_COPY_CHUNK;
    const uint64_t read = Stream_Read(buffer, 1, uint64_t(chunk), stream);
    uint64_t written = 0;
    // A short read or write would leave a cut copy that opens as a shorter movie: the copy is deleted
    // and the open fails instead.
    if (read != uint64_t(chunk) || PlainWriteFile_Write(file, buffer, read, &written) != 0 || written != read) {
      result = -1;
      break;
    }
    copied += chunk;
  }
  PlainWriteFile_Close(file);
  MEMORY_FREE(buffer);
  if (result != 0) WinAPI_DeleteFileW(pathOut);
  return result;
}

int Movie_Platform_Open(MOVIE_HANDLE_DATA *movie, const MOVIE_OPEN_OPTIONS *, const wchar_t *path, int *width,
                        int *height, int, int sizeOnly, int asyncFlag) {
  WinAPI_Setup();
  if (!g_MovieWin.MediaFoundationOff) {
    movie->TempFileMade = 0;
    if (MovieWin_MF_Open(movie, path, width, height, sizeOnly, asyncFlag) == 0) return 0;
  }
  movie->TempFileMade = 0;
  return MovieWin_DS_Open(movie, path, width, height, asyncFlag);
}

int Movie_Platform_Pause(MOVIE_HANDLE_DATA *movie, int) {
  WinAPI_Setup();
  if (movie->MF.Reader != nullptr) {
    if (movie->MF.SoundHandle > 0) StopSoundHandle(movie->MF.SoundHandle, 0);
    Movie_UpdateFrame(movie->Header.Handle, 0);
    return 0;
  }
  if (movie->DS.MediaControl == nullptr) return -1;
  movie->DS.MediaControl->Pause();
  return 0;
}

int Movie_Platform_Play(MOVIE_HANDLE_DATA *movie, int playType, int) {
  WinAPI_Setup();
  MOVIE_MF_PART &mf = movie->MF;
  if (mf.Reader != nullptr) {
    const int graphs = MovieWin_MF_PreferGraphs(movie);
    MovieWin_MF_ReadFrame(movie, !graphs, graphs, 0);
    if (mf.SoundHandle > 0) PlaySoundHandle(mf.SoundHandle, mf.SoundLonger ? playType : MOVIE_PLAY_BACK, 0);
    mf.ClockBase = GetMicrosecondCounter();
    mf.PlayTime = mf.RateNumerator != 0 ? int64_t(Movie_MulDiv(uint64_t(mf.TargetFrame),
                                                               uint64_t(mf.RateDenominator) * 1000000ull,
                                                               mf.RateNumerator))
                                        : 0;
    return 0;
  }
  if (movie->DS.MediaControl != nullptr) movie->DS.MediaControl->Run();
  return 0;
}

int MovieWin_SeekFrame(MOVIE_HANDLE_DATA *movie, int frame) {
  WinAPI_Setup();
  if (movie->MF.Reader != nullptr) return MovieWin_MF_Seek(movie, frame);
  if (movie->DS.MediaSeeking == nullptr) return -1;
  LONGLONG position = LONGLONG(double(movie->DS.TimePerFrame) * frame);
  movie->DS.MediaSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  return 0;
}

int Movie_Platform_Update(MOVIE_HANDLE_DATA *movie) {
  WinAPI_Setup();
  if (movie->MF.Reader != nullptr) {
    MovieWin_MF_Update(movie);
    return 0;
  }
  MovieWin_DS_Update(movie);
  return 0;
}

int Movie_Platform_ReleaseHandle(MOVIE_HANDLE_DATA *movie) {
  WinAPI_Setup();
  if (movie->MF.SoundHandle > 0) DeleteAnyHandle(movie->MF.SoundHandle);
  movie->MF.SoundHandle = 0;
  MovieWin_MF_Release(movie);
  MovieWin_DS_Release(movie);
  // The temporary copy goes once nothing reads it any more.
  MovieWin_DeleteTempCopy(movie);
  return 0;
}

int Movie_Platform_Terminate(void) {
  WinAPI_Setup();
  // Media Foundation's shut-down would wait for calls that were given up: with any still out, it is
  // left running for them.
  const int left = SoundWinWorker_WaitAbandoned(SOUND_WIN_WORKER_SHUTDOWN_WAIT_MS);
  if (left > 0) Log_AddUtf16(u"Media calls that did not answer are left running; Media Foundation stays started\n");
  if (left == 0 && g_MovieWin.MediaFoundationStarted > 0 && g_WinAPI.MFShutdown != nullptr) g_WinAPI.MFShutdown();
  g_MovieWin.MediaFoundationStarted = 0;
  return 0;
}
