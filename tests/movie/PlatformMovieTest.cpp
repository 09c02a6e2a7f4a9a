// Movies that are not Ogg Theora go to the platform players (Media Foundation, then DirectShow with the
// library's renderer filter). An MPEG-4 AVI made by ffmpeg opens through whichever player Wine's media
// stack serves and shows ffmpeg's first picture (converted here by the rule of the path it took); where
// neither player reads it the open fails with its text and leaves nothing behind. Through stand-ins
// for Media Foundation's reader: a movie without a frame rate or duration goes to DirectShow, a path
// the reader refuses is read from a temporary copy that goes with the movie, and a file of sound only
// does not open through DirectShow. A temporary copy whose read or write stops short is not kept.

#include "QnUseCStrmBaseFilter.h"  // first: the DirectShow headers in the order the base layer needs

#include <gtest/gtest.h>

#include "MovieTestSupport.h"
#include "QnFile.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnMovie.h"
#include "QnSoundWinWorker.h"
#include "QnWinAPI.h"
#include "StandInCom.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace movietest;

namespace {

// Two decoders of one MPEG-4 stream and two BT.601 conversions (table and formula) agree this well.
constexpr double kPlatformTolerance = 6.0;

// The full-range BT.601 colour of a 4:2:0 frame, luma unscaled: the rule of the renderer's YUV
// converters.
RefFrame FullRangeFrame(const Fixture &f, const Bytes &raw, int n) {
  RefFrame r;
  r.width = f.width;
  r.height = f.height;
  r.bgr.resize(size_t(f.width) * f.height * 3);
  const uint8_t *y = raw.data() + f.FrameBytes() * size_t(n);
  const uint8_t *u = y + size_t(f.width) * f.height;
  const uint8_t *v = u + size_t(f.ChromaWidth()) * f.ChromaHeight();
  for (int py = 0; py < f.height; ++py)
    for (int px = 0; px < f.width; ++px) {
      const size_t c = size_t(py / 2) * f.ChromaWidth() + size_t(px / 2);
      const double l = y[size_t(py) * f.width + px], du = u[c] - 128.0, dv = v[c] - 128.0;
      double *out = &r.bgr[(size_t(py) * f.width + px) * 3];
      out[0] = std::clamp(l + 1.772 * du, 0.0, 255.0);
      out[1] = std::clamp(l - 0.344136 * du - 0.714136 * dv, 0.0, 255.0);
      out[2] = std::clamp(l + 1.402 * dv, 0.0, 255.0);
    }
  return r;
}

class PlatformMovie : public testing::Test {
 protected:
  void SetUp() override {
    SetLogOutputEnabled(1);
    Log_InitializeFile();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(Movie_Initialize(), 0);
    Movie_InitOpenParam(&options_);
  }
  void TearDown() override {
    EXPECT_EQ(Movie_Terminate(), 0);
    CoUninitialize();
  }
  MOVIE_OPEN_OPTIONS options_{};
};

TEST_F(PlatformMovie, AnAviShowsItsFirstPictureOrFailsCleanly) {
  Fixture f;
  f.name = "clip";
  f.file = "clip.avi";
  f.raw = "clip.yuv";
  f.width = 160;
  f.height = 120;
  f.pixfmt = "yuv420p";
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  ASSERT_GE(raw.size(), f.FrameBytes());
  const size_t mark = ReadLog().size();
  int width = 0, height = 0;
  const int handle = Movie_Open(-1, &options_, f.Path().wstring().c_str(), nullptr, 0, &width, &height, 0, 0, 0);
  if (handle < 0) {
    const std::string said = LogSince(mark);
    EXPECT_NE(said.find(Utf8(u"ムービーファイルオープン処理時にエラーが発生しました")), std::string::npos) << said;
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
    // Only a platform said to lack the decoders may pass over the picture.
    if (std::getenv("UQ_NO_SYSTEM_AVI") != nullptr) GTEST_SKIP() << "UQ_NO_SYSTEM_AVI: " << said;
    FAIL() << "neither platform player read the AVI: " << said;
  }
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->Theora, 0);
  EXPECT_EQ(width, f.width);
  EXPECT_EQ(height, f.height);
  EXPECT_EQ(movie->Paused, 1);
  EXPECT_EQ(movie->Playing, 0);
  const bool mediaFoundation = movie->MF.Reader != nullptr;
  if (!mediaFoundation) {
    // DirectShow delivers the first picture once the graph pauses (its preroll).
    ASSERT_NE(movie->DS.MediaControl, nullptr);
    ASSERT_GE(Movie_Platform_Pause(movie, 0), 0);
    const DWORD start = GetTickCount();
    while (movie->NewFrame == 0 && GetTickCount() - start < 20000) {
      Movie_UpdateFrame(handle, 0);
      if (movie->NewFrame == 0) Sleep(5);
    }
    ASSERT_EQ(movie->NewFrame, 1) << "no picture reached the renderer";
  } else {
    Movie_UpdateFrame(handle, 0);
  }
  ASSERT_NE(movie->CurrentImage, nullptr);
  ASSERT_NE(movie->CurrentImage->pixels, nullptr);
  ASSERT_GE(movie->CurrentImage->width, f.width);
  ASSERT_GE(movie->CurrentImage->height, f.height);
  // Media Foundation's planes go through the studio-range tables of the Theora path; the renderer's
  // YUV layouts through the image module's full-range converters; RGB from the system's decoder was
  // converted by the system, in a range of its own choice, so it must match one of the two (a flipped,
  // shifted or channel-swapped picture matches neither).
  const int code = mediaFoundation ? -1 : movie->DS.Renderer->m_FormatCode;
  const bool systemRgb = code == D_MOVIE_FORMAT_RGB24 || code == D_MOVIE_FORMAT_RGB32;
  std::string first;
  const RefFrame studio = ReferenceFrame(f, raw, 0), full = FullRangeFrame(f, raw, 0);
  int wrong = CountMismatches(*movie->CurrentImage, mediaFoundation ? studio : full, kPlatformTolerance, &first);
  if (systemRgb && wrong != 0) wrong = CountMismatches(*movie->CurrentImage, studio, kPlatformTolerance, &first);
  EXPECT_EQ(0, wrong) << (mediaFoundation ? "Media Foundation" : "DirectShow") << " format " << code << " first "
                      << first;
  EXPECT_EQ(DeleteAnyHandle(handle), 0);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
}

// The five plane layouts a Media Foundation buffer may come in, found by its length alone: padded
// pitches and a 32-row luma are the first rule, a tightly packed frame whose sides are not multiples
// of 4 only the last, and a buffer shorter than the tight frame none. The sizes are worked out here.
TEST(MediaFoundationPlanes, TheLayoutIsTheFirstRuleWhosePlanesFit) {
  struct CASE {
    int64_t width, height, length;
    int rule;
    MOVIE_PLANE_LAYOUT layout;
  };
  const CASE cases[] = {
      {160, 120, 160 * 128 + 2 * 80 * 64, 0, {160, 128, 80, 64}},
      {160, 120, 160 * 128 + 2 * 80 * 64 + 100, 0, {160, 128, 80, 64}},
      {176, 144, 176 * 144 + 2 * 88 * 72, 1, {176, 144, 88, 72}},
      {160, 120, 160 * 120 + 2 * 80 * 60, 2, {160, 120, 80, 60}},
      {100, 60, 100 * 60 + 2 * 50 * 30, 3, {100, 60, 50, 30}},
      {102, 62, 102 * 62 + 2 * 51 * 31, 4, {102, 62, 51, 31}},
      {102, 62, 102 * 62 + 2 * 51 * 31 - 1, -1, {}},
      {0, 62, 1000000, -1, {}},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.length));
    MOVIE_PLANE_LAYOUT layout{-1, -1, -1, -1};
    EXPECT_EQ(MovieWin_FindPlaneLayout(c.width, c.height, c.length, &layout), c.rule);
    if (c.rule < 0) continue;
    EXPECT_EQ(layout.YPitch, c.layout.YPitch);
    EXPECT_EQ(layout.YRows, c.layout.YRows);
    EXPECT_EQ(layout.ChromaPitch, c.layout.ChromaPitch);
    EXPECT_EQ(layout.ChromaRows, c.layout.ChromaRows);
  }
}

// ---- Bounded opens -----------------------------------------------------------------------------------

struct Hold {
  HANDLE release = nullptr;
  volatile LONG entered = 0;
};
Hold g_hold;
decltype(g_WinAPI.CoCreateInstance) g_realCoCreate = nullptr;
decltype(g_WinAPI.MFCreateSourceReaderFromURL) g_realUrlReader = nullptr;

HRESULT WINAPI HangingCoCreate(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *object) {
  if (IsEqualCLSID(id, CLSID_FilterGraph)) {
    InterlockedIncrement(&g_hold.entered);
    WaitForSingleObject(g_hold.release, INFINITE);
  }
  return g_realCoCreate(id, outer, context, iid, object);
}

HRESULT WINAPI HangingUrlReader(LPCWSTR url, IMFAttributes *attributes, IMFSourceReader **reader) {
  InterlockedIncrement(&g_hold.entered);
  WaitForSingleObject(g_hold.release, INFINITE);
  return g_realUrlReader(url, attributes, reader);
}

int64_t Millis(DWORD since) { return int64_t(GetTickCount() - since); }

// Neither player answers: the open fails within both bounds with both texts, and once the players
// return what they made is released (the movie handle is long gone by then).
TEST_F(PlatformMovie, AnOpenWhosePlayersNeverAnswerIsGivenUp) {
  Fixture f;
  f.file = "clip.avi";
  g_hold.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_hold.entered = 0;
  g_realCoCreate = g_WinAPI.CoCreateInstance;
  g_realUrlReader = g_WinAPI.MFCreateSourceReaderFromURL;
  g_WinAPI.CoCreateInstance = HangingCoCreate;
  g_WinAPI.MFCreateSourceReaderFromURL = HangingUrlReader;
  const uint32_t bound = SoundWinWorker_SetBound(500);
  const int live = Memory_GetAllocCount(), blocks = SoundWinWorker_GetLiveBlocks();
  const size_t mark = ReadLog().size();
  const DWORD start = GetTickCount();
  const int handle = Movie_Open(-1, &options_, f.Path().wstring().c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
  const int64_t took = Millis(start);
  EXPECT_EQ(handle, -1);
  EXPECT_LT(took, 2 * 500 + 5000);
  EXPECT_EQ(g_hold.entered, 2);
  EXPECT_EQ(SoundWinWorker_GetAbandoned(), 2);
  const std::string said = LogSince(mark);
  EXPECT_NE(said.find("Media Foundation did not answer in time"), std::string::npos) << said;
  EXPECT_NE(said.find("DirectShow did not answer in time"), std::string::npos) << said;
  SetEvent(g_hold.release);
  const DWORD drain = GetTickCount();
  while ((SoundWinWorker_GetAbandoned() != 0 || SoundWinWorker_GetLiveBlocks() != blocks) && Millis(drain) < 30000) Sleep(5);
  EXPECT_EQ(SoundWinWorker_GetAbandoned(), 0);
  EXPECT_EQ(SoundWinWorker_GetLiveBlocks(), blocks);
  g_WinAPI.CoCreateInstance = g_realCoCreate;
  g_WinAPI.MFCreateSourceReaderFromURL = g_realUrlReader;
  SoundWinWorker_SetBound(bound);
  CloseHandle(g_hold.release);
  EXPECT_EQ(Memory_GetAllocCount(), live);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
}

// H.264 in MP4 (libx264) plays through Media Foundation under Wine 8, whose source reader decodes it
// through GStreamer: the first picture, the pictures after seeks back and forth (to frames between key
// frames too, read on from the key frame before) and the last picture of a played movie are ffmpeg's
// decode of those frames converted with the studio-range rule; a seek past the end is refused and the
// movie, having no sound track, ends by its clock.
TEST_F(PlatformMovie, AnMp4PlaysThroughMediaFoundation) {
  const Fixture f = Mp4Fixture();
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const int frames = int(raw.size() / f.FrameBytes());
  ASSERT_EQ(frames, f.frames);
  const size_t mark = ReadLog().size();
  const int handle = Movie_Open(-1, &options_, f.Path().wstring().c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
  ASSERT_GE(handle, 0) << LogSince(mark);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  ASSERT_NE(movie, nullptr);
  ASSERT_NE(movie->MF.Reader, nullptr) << "the MP4 did not open through Media Foundation";
  EXPECT_EQ(movie->MF.Width, 160u);
  EXPECT_EQ(movie->MF.Height, 120u);
  EXPECT_EQ(movie->MF.RateNumerator, 25u);
  EXPECT_EQ(movie->MF.RateDenominator, 1u);
  EXPECT_EQ(movie->MF.TimePerFrame, 400000);
  EXPECT_EQ(movie->MF.FrameCount, frames);
  EXPECT_LE(movie->MF.SoundHandle, 0);
  // Two decodes by one decoder family; the tables against the formula in doubles.
  constexpr double kStudioTolerance = 2.0;
  auto shows = [&](int n) {
    std::string first;
    const int wrong = CountMismatches(*movie->CurrentImage, ReferenceFrame(f, raw, n), kStudioTolerance, &first);
    EXPECT_EQ(0, wrong) << "frame " << n << " first " << first;
  };
  Movie_UpdateFrame(handle, 0);
  ASSERT_NE(movie->CurrentImage, nullptr);
  EXPECT_EQ(movie->MF.LastReadFrame, 0);
  shows(0);
  for (int n : {1, 2, 7, 13, 4, 24, 10, 0}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(MovieWin_SeekFrame(movie, n), 0);
    EXPECT_EQ(movie->MF.RgbReady, 0);
    Movie_UpdateFrame(handle, 0);
    EXPECT_EQ(movie->MF.TargetFrame, n);
    EXPECT_EQ(movie->MF.LastReadFrame, n);
    EXPECT_EQ(movie->MF.RgbReady, 1);
    shows(n);
  }
  EXPECT_EQ(MovieWin_SeekFrame(movie, frames), -1);
  EXPECT_EQ(MovieWin_SeekFrame(movie, -1), -1);

  // Played from frame 0, the clock moves the picture on, never back, and the movie stops on its last.
  movie->PlayType = MOVIE_PLAY_BACK;
  movie->Playing = 1;
  movie->Paused = 0;
  ASSERT_EQ(Movie_Platform_Play(movie, MOVIE_PLAY_BACK, 0), 0);
  int last = movie->MF.TargetFrame, changes = 0;
  const DWORD start = GetTickCount();
  while (movie->Playing && GetTickCount() - start < 20000) {
    Movie_UpdateFrame(handle, 0);
    EXPECT_GE(movie->MF.TargetFrame, last);
    changes += movie->MF.TargetFrame != last;
    last = movie->MF.TargetFrame;
    if (movie->Playing) Sleep(1);
  }
  EXPECT_EQ(movie->Playing, 0) << "still playing at frame " << last;
  EXPECT_EQ(last, frames - 1);
  EXPECT_GT(changes, 1);
  shows(frames - 1);
  EXPECT_EQ(DeleteAnyHandle(handle), 0);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
}

// A source reader that hides one thing its movie carries: the frame rate of its video type, or the
// movie's duration. Every other call goes to the reader Media Foundation made.
enum class Hidden { FrameRate, Duration };
Hidden g_hidden = Hidden::FrameRate;
volatile LONG g_hidingReaders = 0;

class HidingReader final : public StandInCom<IMFSourceReader> {
 public:
  explicit HidingReader(IMFSourceReader *real) : real_(real) {}
  ~HidingReader() override { real_->Release(); }
  HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD s, BOOL *on) override { return real_->GetStreamSelection(s, on); }
  HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD s, BOOL on) override { return real_->SetStreamSelection(s, on); }
  HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD s, DWORD i, IMFMediaType **t) override { return real_->GetNativeMediaType(s, i, t); }
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD s, IMFMediaType **type) override {
    IMFMediaType *real = nullptr;
    HRESULT hr = real_->GetCurrentMediaType(s, &real);
    if (FAILED(hr) || g_hidden != Hidden::FrameRate) {
      *type = real;
      return hr;
    }
    hr = g_WinAPI.MFCreateMediaType(type);
    if (SUCCEEDED(hr)) hr = real->CopyAllItems(*type);
    if (SUCCEEDED(hr)) hr = (*type)->DeleteItem(MF_MT_FRAME_RATE);
    real->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD s, DWORD *r, IMFMediaType *t) override { return real_->SetCurrentMediaType(s, r, t); }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID format, REFPROPVARIANT at) override { return real_->SetCurrentPosition(format, at); }
  HRESULT STDMETHODCALLTYPE ReadSample(DWORD s, DWORD c, DWORD *i, DWORD *f, LONGLONG *t, IMFSample **out) override {
    return real_->ReadSample(s, c, i, f, t, out);
  }
  HRESULT STDMETHODCALLTYPE Flush(DWORD s) override { return real_->Flush(s); }
  HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD s, REFGUID service, REFIID id, LPVOID *out) override {
    return real_->GetServiceForStream(s, service, id, out);
  }
  HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD s, REFGUID key, PROPVARIANT *value) override {
    if (g_hidden == Hidden::Duration && key == MF_PD_DURATION) return E_FAIL;  // as for an attribute the source does not carry
    return real_->GetPresentationAttribute(s, key, value);
  }

 private:
  IMFSourceReader *real_;
};

decltype(g_WinAPI.MFCreateSourceReaderFromURL) g_realReader = nullptr;

HRESULT WINAPI HidingUrlReader(LPCWSTR url, IMFAttributes *attributes, IMFSourceReader **reader) {
  IMFSourceReader *real = nullptr;
  const HRESULT hr = g_realReader(url, attributes, &real);
  *reader = SUCCEEDED(hr) && real != nullptr ? new HidingReader(real) : nullptr;
  if (*reader != nullptr) InterlockedIncrement(&g_hidingReaders);
  return hr;
}

// A movie whose frame rate or duration Media Foundation cannot give is not opened through it (it could
// never advance): DirectShow is tried instead, and whichever way the open goes, nothing of the Media
// Foundation reader is left behind.
TEST_F(PlatformMovie, AMovieWithoutAFrameRateOrDurationIsNotOpenedThroughMediaFoundation) {
  const Fixture f = Mp4Fixture();
  g_realReader = g_WinAPI.MFCreateSourceReaderFromURL;
  g_WinAPI.MFCreateSourceReaderFromURL = HidingUrlReader;
  for (Hidden hidden : {Hidden::FrameRate, Hidden::Duration}) {
    SCOPED_TRACE(hidden == Hidden::FrameRate ? "no frame rate" : "no duration");
    g_hidden = hidden;
    const int live = Memory_GetAllocCount(), readers = g_hidingReaders;
    const int handle = Movie_Open(-1, &options_, f.Path().wstring().c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(g_hidingReaders, readers + 1);
    if (handle >= 0) {
      MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
      ASSERT_NE(movie, nullptr);
      EXPECT_EQ(movie->MF.Reader, nullptr);
      EXPECT_NE(movie->DS.GraphBuilder, nullptr);
      EXPECT_EQ(DeleteAnyHandle(handle), 0);
    }
    EXPECT_EQ(Memory_GetAllocCount(), live);
  }
  g_WinAPI.MFCreateSourceReaderFromURL = g_realReader;
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
}

// A reader that refuses the movie's own path (as Media Foundation refuses some names) and reads any other.
std::wstring g_refusedPath;

HRESULT WINAPI OwnPathRefusedReader(LPCWSTR url, IMFAttributes *attributes, IMFSourceReader **reader) {
  if (g_refusedPath == url) {
    *reader = nullptr;
    return E_FAIL;
  }
  return g_realReader(url, attributes, reader);
}

// A movie outside the archives whose path the reader refuses is tried once more through a temporary
// copy, and plays through Media Foundation from it; the copy goes with the movie.
TEST_F(PlatformMovie, APathTheReaderRefusesIsReadFromATemporaryCopy) {
  const Fixture f = Mp4Fixture();
  ASSERT_TRUE(std::filesystem::exists(f.Path()));
  g_refusedPath = f.Path().wstring();
  std::replace(g_refusedPath.begin(), g_refusedPath.end(), L'/', L'\\');
  g_realReader = g_WinAPI.MFCreateSourceReaderFromURL;
  g_WinAPI.MFCreateSourceReaderFromURL = OwnPathRefusedReader;
  const int handle = Movie_Open(-1, &options_, g_refusedPath.c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
  g_WinAPI.MFCreateSourceReaderFromURL = g_realReader;
  ASSERT_GE(handle, 0);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  ASSERT_NE(movie, nullptr);
  EXPECT_NE(movie->MF.Reader, nullptr);
  EXPECT_EQ(movie->TempFileMade, 1);
  const std::wstring copy = movie->Path;
  EXPECT_NE(copy, g_refusedPath);
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(movie->Width, f.width);
  EXPECT_EQ(DeleteAnyHandle(handle), 0);
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// A reader that refuses every movie, so that DirectShow is the player tried.
HRESULT WINAPI RefusingUrlReader(LPCWSTR, IMFAttributes *, IMFSourceReader **reader) {
  *reader = nullptr;
  return E_FAIL;
}

// A file with sound and no picture renders in DirectShow without reaching the library's renderer: its
// open fails with the open's texts (a movie of no frame has nothing for its Graph to show) and leaves
// nothing behind.
TEST_F(PlatformMovie, ASoundOnlyFileDoesNotOpenThroughDirectShow) {
  const fs::path path = FixtureDir() / "tone.mp3";
  ASSERT_TRUE(fs::exists(path));
  const int live = Memory_GetAllocCount(), blocks = SoundWinWorker_GetLiveBlocks();
  const size_t mark = ReadLog().size();
  g_realReader = g_WinAPI.MFCreateSourceReaderFromURL;
  g_WinAPI.MFCreateSourceReaderFromURL = RefusingUrlReader;
  int width = -1, height = -1;
  const int handle = Movie_Open(-1, &options_, path.wstring().c_str(), nullptr, 0, &width, &height, 0, 0, 0);
  g_WinAPI.MFCreateSourceReaderFromURL = g_realReader;
  EXPECT_EQ(handle, -1);
  if (handle >= 0) DeleteAnyHandle(handle);
  const std::string said = LogSince(mark);
  EXPECT_NE(said.find("Movie File Open Error"), std::string::npos) << said;
  EXPECT_NE(said.find(Utf8(u"ムービーファイルオープン処理時にエラーが発生しました")), std::string::npos) << said;
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
  const DWORD start = GetTickCount();
  while (SoundWinWorker_GetLiveBlocks() != blocks && GetTickCount() - start < 30000) Sleep(5);
  EXPECT_EQ(SoundWinWorker_GetLiveBlocks(), blocks);
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

// The temporary copy of a movie that its player reads by name: a stream table over a file image whose
// reads may stop short of the size the stream gave, and a WriteFile that may stop short (a full disk).
struct CopyLimits {
  static inline Bytes image;
  static inline uint64_t readable = 0, writable = 0;
  static inline decltype(g_WinAPI.WriteFile) realWrite = nullptr;
  static uintptr_t Open(const char *, int, int, int) { return MemStream_Open(image.data(), image.size()); }
  static uint64_t Read(void *buffer, uint64_t item, uint64_t count, uintptr_t s) {
    const uint64_t at = uint64_t(MemStream_Tell(s));
    const uint64_t n = std::min(item * count, readable > at ? readable - at : 0);
    const uint64_t got = MemStream_Read(buffer, 1, n, s);
    return item != 0 ? got / item : 0;
  }
  static int ChangeDir(const char *) { return 0; }
  static int GetDir(char *buffer) { return buffer[0] = 0, 0; }
  static uintptr_t FindFirst(const char *, FILE_FIND_INFO_NARROW *) { return FILE_FIND_NONE; }
  static int FindNext(uintptr_t, FILE_FIND_INFO_NARROW *) { return -1; }
  static int FindClose(uintptr_t) { return 0; }
  static BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD wrote, LPOVERLAPPED overlapped) {
    const DWORD n = DWORD(std::min<uint64_t>(bytes, writable));
    writable -= n;
    return realWrite(file, data, n, wrote, overlapped);
  }
};

// The copy is the whole file, or there is none: a read or a write that stops short fails it and
// deletes what was written, rather than leaving a cut copy that would open as a shorter movie.
TEST_F(PlatformMovie, ATemporaryCopyIsWholeOrNone) {
  constexpr uint64_t size = (uint64_t(5) << 20) / 2;  // two and a half copy chunks of 1 MiB
  CopyLimits::image.resize(size);
  for (uint64_t i = 0; i < size; ++i) CopyLimits::image[i] = uint8_t(i * 7 + (i >> 12));
  const FILE_ACCESS_FUNCTIONS_NARROW table = {CopyLimits::Open, MemStream_Close, MemStream_Tell, MemStream_Seek,
                                              CopyLimits::Read, MemStream_Eof, MemStream_IsIdle, CopyLimits::ChangeDir,
                                              CopyLimits::GetDir, nullptr, CopyLimits::FindFirst, CopyLimits::FindNext,
                                              CopyLimits::FindClose};
  struct Case {
    const char *what;
    uint64_t readable, writable;
    int result;
  };
  const Case cases[] = {
      {"whole", size, size, 0},
      {"a read stops short in the second chunk", size - (uint64_t(1) << 20), size, -1},
      {"a read stops short in the last chunk", size - 1, size, -1},
      {"a write stops short in the second chunk", size, size - (uint64_t(1) << 20), -1},
      {"a write stops short in the last chunk", size, size - 1, -1},
  };
  CopyLimits::realWrite = g_WinAPI.WriteFile;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int live = Memory_GetAllocCount();
    ASSERT_EQ(SetFileAccessFunctions(&table), 0);
    const uintptr_t stream = Stream_Open(L"archived.mp4", 0, 1, 0);
    ASSERT_NE(stream, 0u);
    CopyLimits::readable = c.readable;
    CopyLimits::writable = c.writable;
    wchar_t copy[FILE_PATH_UNITS] = {};
    g_WinAPI.WriteFile = CopyLimits::Write;
    const int result = Movie_CopyToTempFile(stream, L"mp4", copy, sizeof copy);
    g_WinAPI.WriteFile = CopyLimits::realWrite;
    Stream_Close(stream);
    ASSERT_EQ(SetFileAccessFunctions(nullptr), 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Memory_GetAllocCount(), live);
    if (c.result == 0) {
      EXPECT_TRUE(ReadBytes(fs::path(copy)) == CopyLimits::image);
      EXPECT_TRUE(fs::remove(fs::path(copy)));
    } else {
      EXPECT_FALSE(copy[0] != 0 && fs::exists(fs::path(copy))) << "a cut copy was left";
    }
  }
  CopyLimits::image = Bytes();
}

// Run by CTest many times in a row, each run a process of its own (movie_exit_after_answered_calls):
// movies open through both players, which answer every call (a bound no answer here needs), show
// their pictures and are released, and the process ends through the library's ordinary shut-down and
// Wine's own exit with none of the players' calls left out. Each run's exit is checked by the host.
HRESULT WINAPI PlatformExitRefusedReader(LPCWSTR, IMFAttributes *, IMFSourceReader **reader) {
  *reader = nullptr;
  return E_FAIL;
}

using DISABLED_MovieExitAfterAnsweredCalls = PlatformMovie;

TEST_F(DISABLED_MovieExitAfterAnsweredCalls, OpensThroughBothPlayersShowsReleasesShutsDownAndExits) {
  // A process's first open in each player loads its plug-ins, slow on a loaded machine.
  const uint32_t bound = SoundWinWorker_SetBound(120000);
  const auto realReader = g_WinAPI.MFCreateSourceReaderFromURL;
  for (const bool mediaFoundation : {true, false}) {
    SCOPED_TRACE(mediaFoundation ? "Media Foundation" : "DirectShow");
    // The AVI through DirectShow alone: Media Foundation's reader is refused.
    if (!mediaFoundation) g_WinAPI.MFCreateSourceReaderFromURL = PlatformExitRefusedReader;
    const fs::path path = FixtureDir() / (mediaFoundation ? "clip.mp4" : "clip.avi");
    const size_t mark = ReadLog().size();
    const int handle = Movie_Open(-1, &options_, path.wstring().c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
    g_WinAPI.MFCreateSourceReaderFromURL = realReader;
    ASSERT_GE(handle, 0) << LogSince(mark);
    MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
    ASSERT_NE(movie, nullptr);
    if (mediaFoundation) {
      ASSERT_NE(movie->MF.Reader, nullptr);
    } else {
      ASSERT_NE(movie->DS.MediaControl, nullptr);
      ASSERT_GE(Movie_Platform_Pause(movie, 0), 0);
    }
    // The first picture (DirectShow delivers it once its graph has paused).
    const DWORD start = GetTickCount();
    Movie_UpdateFrame(handle, 0);
    while (!mediaFoundation && movie->NewFrame == 0 && GetTickCount() - start < 20000) {
      Sleep(5);
      Movie_UpdateFrame(handle, 0);
    }
    if (!mediaFoundation) {
      EXPECT_EQ(movie->NewFrame, 1) << "no picture reached the renderer";
    }
    EXPECT_NE(movie->CurrentImage, nullptr);
    EXPECT_EQ(DeleteAnyHandle(handle), 0);
  }
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
  EXPECT_EQ(SoundWinWorker_GetAbandoned(), 0);
  SoundWinWorker_SetBound(bound);
}

}  // namespace
