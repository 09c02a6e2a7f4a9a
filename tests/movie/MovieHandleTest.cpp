// Movie handles over the Theora decoder: the open from a file, from a file image and from inside the
// library's archive; the record a movie starts with; the clock that moves a playing movie to the frame
// of its time (frames per second in 16.16 fixed point, the rate scale, the end and the loop); pause and
// resume of all movies, which leave a movie still opening on a loading thread alone; failures that
// leave no handle and log the library's texts.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MovieTestSupport.h"
#include "QnArchive_.h"
#include "QnFile.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnMovie.h"
#include "QnSystemWin.h"
#include "QnUseCLibOggTheora.h"
#include "UqArchive.h"

using namespace movietest;

class MovieHandle : public testing::Test {
 protected:
  void SetUp() override {
    SetLogOutputEnabled(1);
    Log_InitializeFile();
    live_ = Memory_GetAllocCount();
    started_ = Movie_Initialize() == 0;
    ASSERT_TRUE(started_);
    MOVIE_OPEN_OPTIONS none;
    Movie_InitOpenParam(&none);
    options_ = none;
  }
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(Movie_Terminate(), 0);
    }
    EXPECT_EQ(Memory_GetAllocCount(), live_) << "blocks left behind";
  }
  int Open(const fs::path &path, int *width = nullptr, int *height = nullptr) {
    return Movie_Open(-1, &options_, path.wstring().c_str(), nullptr, 0, width, height, 0, 0, 0);
  }
  // Puts a movie in the playing state with the given movie time.
  static void Play(MOVIE_HANDLE_DATA *movie, int64_t playTime, int playType = MOVIE_PLAY_BACK) {
    movie->Playing = 1;
    movie->Paused = 0;
    movie->PlayType = playType;
    movie->PlayTime = playTime;
    movie->ClockBase = GetMicrosecondCounter();
  }
  // The frame the movie rule gives for a movie time.
  static int64_t FrameAt(int64_t playTime, double fps) {
    return int64_t((unsigned __int128)uint64_t(playTime) * uint64_t(fps * 65536.0) / 65536000000ull);
  }

  bool started_ = false;
  int live_ = 0;
  MOVIE_OPEN_OPTIONS options_{};
};

TEST_F(MovieHandle, ATheoraFileOpensPausedOnItsFirstPicture) {
  const Fixture f = FindFixture("small");
  const Bytes file = ReadBytes(f.Path());
  const TimeTable table = TheoraTimeTable(file);
  int width = 0, height = 0;
  const int handle = Open(f.Path(), &width, &height);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(uint32_t(handle) >> 26, uint32_t(HANDLE_TYPE_MOVIE));
  EXPECT_EQ(width, f.width);
  EXPECT_EQ(height, f.height);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->Theora, 1);
  EXPECT_EQ(movie->FrameCount, int(table.dataFrameOfTime.size()));
  EXPECT_DOUBLE_EQ(movie->FramesPerSecond, table.fps);
  EXPECT_EQ(movie->TotalTime, int32_t(1000.0 / table.fps * double(table.dataFrameOfTime.size())));
  EXPECT_EQ(movie->Paused, 1);
  EXPECT_EQ(movie->Playing, 0);
  EXPECT_EQ(movie->PlayType, 1);
  EXPECT_EQ(movie->Rate, 1.0);
  EXPECT_EQ(movie->SoundHandle, -1);  // no sound system started: a silent movie
  EXPECT_EQ(movie->YGraph, -1);
  EXPECT_EQ(movie->UVGraph, -1);
  EXPECT_EQ(movie->StreamIsMemory, 0);
  ASSERT_NE(movie->CurrentImage, nullptr);
  std::string first;
  EXPECT_EQ(0, CountMismatches(*movie->CurrentImage, ReferenceFrame(f, ReadBytes(FixtureDir() / f.raw), 0), 2.0, &first))
      << first;
  EXPECT_EQ(DeleteAnyHandle(handle), 0);
  EXPECT_EQ(Movie_GetRecord(handle), nullptr);
}

TEST_F(MovieHandle, AFileImageInMemoryOpensAsWell) {
  const Fixture f = FindFixture("odd");
  const Bytes file = ReadBytes(f.Path());
  int width = 0, height = 0;
  const int handle = Movie_Open(-1, &options_, nullptr, file.data(), int64_t(file.size()), &width, &height, 0, 0, 0);
  ASSERT_GE(handle, 0);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  EXPECT_EQ(movie->StreamIsMemory, 1);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 60);
  std::string first;
  EXPECT_EQ(0, CountMismatches(*movie->CurrentImage, ReferenceFrame(f, ReadBytes(FixtureDir() / f.raw), 0), 2.0, &first))
      << first;
  DeleteAnyHandle(handle);
}

TEST_F(MovieHandle, AMovieInsideTheArchiveOpensThroughTheTheoraDecoder) {
  ArchiveList_Initialize();
  const fs::path dir = fs::absolute("scratch_archive_movie");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Fixture f = FindFixture("small");
  {
    UqCodec::QnaWriter writer;
    writer.AddFile("movie/intro.ogv", ReadBytes(f.Path()), UqCodec::QnaPacking::LZHuffman);
    WriteBytes(dir / "pack.qna", writer.Build());
  }
  const int handle = Open(dir / "pack" / "movie" / "intro.ogv");
  ASSERT_GE(handle, 0);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  EXPECT_EQ(movie->Theora, 1);
  EXPECT_EQ(movie->TempFileMade, 0);
  TheoraDecoder_AdvanceFrames(movie->Decoder, 5);
  std::string first;
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  EXPECT_EQ(0, CountMismatches(*TheoraDecoder_GetBaseImage(movie->Decoder),
                               ReferenceFrame(f, ReadBytes(FixtureDir() / f.raw),
                                              table.DecodedFrameOfTime(5)),
                               2.0, &first))
      << first;
  DeleteAnyHandle(handle);
  ArchiveList_ReleaseUnused();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(MovieHandle, FailuresLeaveNoHandleAndSayWhy) {
  const size_t mark = ReadLog().size();
  const Bytes junk(2000, 0x5A);
  EXPECT_EQ(Movie_Open(-1, &options_, nullptr, junk.data(), int64_t(junk.size()), nullptr, nullptr, 0, 0, 0), -1);
  EXPECT_NE(LogSince(mark).find(Utf8(u"ムービーファイルオープン処理時に失敗しました")), std::string::npos) << LogSince(mark);
  EXPECT_EQ(Movie_Open(-1, &options_, nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
  // Invalid handles.
  EXPECT_EQ(Movie_GetRecord(-1), nullptr);
  EXPECT_EQ(Movie_UpdateFrame(12345, 0), -1);
  EXPECT_EQ(Movie_SetUpdateCallback(-1, nullptr, 0), -1);
  EXPECT_EQ(Movie_ReleaseSurface(-1), -1);
}

TEST_F(MovieHandle, APlayingMovieFollowsItsClock) {
  const Fixture f = FindFixture("small");
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  const int handle = Open(f.Path());
  ASSERT_GE(handle, 0);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  const int count = movie->FrameCount;
  // A movie time in the middle of frame 7.
  Play(movie, int64_t(7.5e6 / table.fps));
  EXPECT_EQ(Movie_UpdateFrame(handle, 0), 0);
  EXPECT_EQ(TheoraDecoder_GetCurrentFrame(movie->Decoder), FrameAt(movie->PlayTime, table.fps));
  EXPECT_EQ(movie->NewFrame, 1);
  EXPECT_EQ(movie->Playing, 1);
  // Past the end without the loop bit: the last frame, and the movie ends on the next look.
  Play(movie, int64_t(1e6 / table.fps * (count + 10)));
  Movie_UpdateFrame(handle, 0);
  EXPECT_EQ(TheoraDecoder_GetCurrentFrame(movie->Decoder), count - 1);
  EXPECT_EQ(movie->Playing, 1);
  Movie_UpdateFrame(handle, 0);
  EXPECT_EQ(movie->Playing, 0);
  EXPECT_EQ(movie->Paused, 1);
  // With the loop bit the frame goes round.
  Play(movie, int64_t(1e6 / table.fps * (count + 3.5)), 3);
  Movie_UpdateFrame(handle, 0);
  EXPECT_EQ(TheoraDecoder_GetCurrentFrame(movie->Decoder), FrameAt(movie->PlayTime, table.fps) % count);
  EXPECT_EQ(movie->Playing, 1);
  // The picture is the one of that frame.
  std::string first;
  const int t = TheoraDecoder_GetCurrentFrame(movie->Decoder);
  EXPECT_EQ(0, CountMismatches(*TheoraDecoder_GetBaseImage(movie->Decoder),
                               ReferenceFrame(f, ReadBytes(FixtureDir() / f.raw),
                                              table.DecodedFrameOfTime(t)),
                               2.0, &first))
      << first;
  DeleteAnyHandle(handle);
}

TEST_F(MovieHandle, TheRateScalesTheElapsedTime) {
  const int handle = Open(FindFixture("small").Path());
  ASSERT_GE(handle, 0);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  for (double rate : {1.0, 2.0, 0.25}) {
    SCOPED_TRACE(rate);
    Play(movie, 0);
    movie->Rate = rate;
    const int64_t before = GetMicrosecondCounter();
    movie->ClockBase = before - 200000;  // 200 ms ago
    Movie_UpdateFrame(handle, 0);
    const int64_t after = GetMicrosecondCounter();
    EXPECT_GE(movie->PlayTime, int64_t(200000 * rate) - 1);
    EXPECT_LE(movie->PlayTime, int64_t(double(after - before + 200000) * rate) + 1);
    EXPECT_GE(movie->ClockBase, before);
  }
  DeleteAnyHandle(handle);
}

TEST_F(MovieHandle, PauseAndResumeAllKeepEachMoviesState) {
  const Fixture f = FindFixture("small");
  const int opened = Open(f.Path());
  const int playing = Open(f.Path());
  ASSERT_GE(opened, 0);
  ASSERT_GE(playing, 0);
  MOVIE_HANDLE_DATA *a = Movie_GetRecord(opened);
  MOVIE_HANDLE_DATA *b = Movie_GetRecord(playing);
  Play(b, int64_t(1e6 / b->FramesPerSecond * 4.5));
  EXPECT_EQ(Movie_PauseAll(), 0);
  EXPECT_EQ(a->Paused, 1);
  EXPECT_EQ(a->Playing, 0);
  EXPECT_EQ(b->Paused, 1);
  EXPECT_EQ(b->Playing, 1);
  const int pausedAt = TheoraDecoder_GetCurrentFrame(b->Decoder);
  EXPECT_GE(pausedAt, 4);
  EXPECT_EQ(Movie_ResumeAll(), 0);
  // The opened movie stays on its first picture, paused; the playing one goes on from its frame.
  EXPECT_EQ(a->Paused, 1);
  EXPECT_EQ(a->Playing, 0);
  EXPECT_EQ(TheoraDecoder_GetCurrentFrame(a->Decoder), 0);
  EXPECT_EQ(b->Paused, 0);
  EXPECT_EQ(b->Playing, 1);
  EXPECT_EQ(b->PlayTime, int64_t(1000000.0 / b->FramesPerSecond * pausedAt));
  DeleteAnyHandle(opened);
  DeleteAnyHandle(playing);
}

// A movie whose open still runs on a loading thread is the thread's: pausing all movies neither waits
// for it nor touches it. Its record stands as the open leaves it before its last step (decoder in
// place, not yet paused), with the load count that open holds until it returns; the "thread" then
// finishes it, and the next pause takes it.
TEST_F(MovieHandle, PauseAllLeavesAMovieStillOpening) {
  const int handle = Open(FindFixture("small").Path());
  ASSERT_GE(handle, 0);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(handle);
  ASSERT_NE(movie, nullptr);
  ASSERT_EQ(movie->Theora, 1);
  movie->Paused = 0;
  ASSERT_EQ(Handle_IncASyncLoadCount(handle, -1), 0);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> finished{false};
  // Finishes the open when told, or after five seconds if a pause waits for it instead.
  std::thread opener([&] {
    WaitForSingleObject(release, 5000);
    movie->Paused = 1;
    movie->Playing = 0;
    finished = true;
    Handle_DecASyncLoadCount(handle);
  });
  EXPECT_EQ(Movie_PauseAll(), 0);
  EXPECT_FALSE(finished) << "the pause waited for the open";
  EXPECT_EQ(movie->Paused, 0);
  EXPECT_EQ(movie->Header.ASyncLoadCount, 1);
  SetEvent(release);
  opener.join();
  CloseHandle(release);
  EXPECT_EQ(movie->Header.ASyncLoadCount, 0);
  movie->Paused = 0;
  EXPECT_EQ(Movie_PauseAll(), 0);
  EXPECT_EQ(movie->Paused, 1);
  DeleteAnyHandle(handle);
}

TEST_F(MovieHandle, TheModuleStartsAndStopsOnce) {
  EXPECT_EQ(Movie_Initialize(), -1);
  const int handle = Open(FindFixture("small").Path());
  ASSERT_GE(handle, 0);
  // The stop deletes what is left.
  EXPECT_EQ(Movie_Terminate(), 0);
  EXPECT_EQ(Movie_Terminate(), -1);
  EXPECT_EQ(Movie_PauseAll(), -1);
  EXPECT_EQ(Movie_ResumeAll(), -1);
  started_ = false;
}
