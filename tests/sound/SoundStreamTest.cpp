// Stream sounds and the loads that make them: loop-point text files in every encoding, sampler
// chunks, the 180-second rule (such sounds are never decoded whole on the way), several sources, unioned handles, seeks and loop setters, the rebuild
// of a normal sound as a stream sound, and on XAudio2 the mixed output of a stream played through (no
// gap, no repeat) and of a loop area (the area again and again, the position following what is heard),
// also when its times are set after the load, one by one or together, or given with the load.

#include <atomic>
#include <thread>

#include "SoundTestSupport.h"

namespace {

using namespace soundtest;

class SoundStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSound(Output::XAudio2, 4));
    dir_ = std::make_unique<ScratchDir>("stream");
  }
  void TearDown() override {
    capture_.Detach();
    StopSound();
    dir_.reset();
  }

  std::wstring Write(const std::string &name, const std::vector<uint8_t> &bytes) {
    WriteBytes(dir_->path() / name, bytes);
    return dir_->wide(name);
  }

  // Loads with the given data type (2: from a copy of the file image, 3: from the open file).
  int LoadAs(const std::wstring &path, int dataType, int64_t loopStart = 0, int64_t loopEnd = 0) {
    LOAD_SOUND_PARAMS params;
    LoadSoundParams_Init(&params);
    params.DataType = dataType;
    params.LoopStartSample = loopStart;
    params.LoopEndSample = loopEnd;
    return LoadSound_WithParams(&params, path.c_str(), 1, -1, 0, 0);
  }

  // A mono stream whose loop area is set: endless, and heard as its area again and again.
  void ExpectLoopHeard(int handle, int64_t loopStart, int64_t loopEnd) {
    const SOUND_STREAM_SOURCE &source = Record(handle)->Stream.Sources[0];
    EXPECT_EQ(source.LoopStart, loopStart);
    EXPECT_EQ(source.LoopEnd, loopEnd);
    EXPECT_EQ(source.LoopCount, -1);
    start_ = [&] { ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0); };
    const std::vector<float> got = Capture([&] { return capture_.Frames() > size_t(RATE * 3); });
    ExpectAlignedStereo(got, Frames(LoopOrder(loopStart, loopEnd, 3), 1), 2e-5f);
    StopSoundHandle(handle);
  }

  std::vector<float> Capture(const std::function<bool()> &until) {
    capture_.Start();
    WaitFor([&] { return capture_.Frames() > 2000; });
    start_();
    EXPECT_TRUE(WaitFor(until, 20000));
    const size_t at = capture_.Frames();
    WaitFor([&] { return capture_.Frames() > at + 6000; });
    return capture_.Stop();
  }

  // The stereo frames of a mono or stereo test signal at the given frame indices.
  static std::vector<float> Frames(const std::vector<int64_t> &indices, int channels) {
    std::vector<float> out;
    for (int64_t f : indices) {
      for (int c = 0; c < 2; ++c) out.push_back(float(TestSample(f, channels == 1 ? 0 : c)) / 32768.0f);
    }
    return out;
  }

  // The frames of a sound with a loop area: up to the loop end, then the area passes times.
  static std::vector<int64_t> LoopOrder(int64_t loopStart, int64_t loopEnd, int passes) {
    std::vector<int64_t> order;
    for (int64_t f = 0; f < loopEnd; ++f) order.push_back(f);
    for (int pass = 0; pass < passes; ++pass) {
      for (int64_t f = loopStart; f < loopEnd; ++f) order.push_back(f);
    }
    return order;
  }

  CaptureEffect capture_;
  std::function<void()> start_;
  std::unique_ptr<ScratchDir> dir_;
};

// ---- Loads that become stream sounds ---------------------------------------------------------------

struct LoopFileCase {
  const char *name;
  std::vector<uint8_t> text;
  int64_t start, end;  // -1: the file is ignored
};

std::vector<uint8_t> Utf16(const std::u16string &s, bool bigEndian) {
  std::vector<uint8_t> out = bigEndian ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE};
  for (char16_t c : s) {
    out.push_back(uint8_t(bigEndian ? c >> 8 : c));
    out.push_back(uint8_t(bigEndian ? c : c >> 8));
  }
  return out;
}

std::vector<uint8_t> TextBytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST_F(SoundStreamTest, LoopPointFilesInEveryEncoding) {
  std::vector<uint8_t> utf8 = {0xEF, 0xBB, 0xBF};
  for (char c : std::string("LOOPSTART=2000\r\nLOOPEND=3000\r\n")) utf8.push_back(uint8_t(c));
  const std::vector<LoopFileCase> cases = {
      {"door", TextBytes("LOOPSTART=1000\r\nLOOPLENGTH=500\r\n"), 1000, 1500},
      {"le", Utf16(u"LOOPSTART=4410\nLOOPEND=30000", false), 4410, 30000},
      {"be", Utf16(u"LOOPSTART=7\nLOOPLENGTH=9", true), 7, 16},
      {"utf8", utf8, 2000, 3000},
      // Code page 932 with a Japanese comment ahead of the keywords ("ループ" then the values).
      {"sjis", TextBytes("\x83\x8B\x81\x5B\x83\x76 LOOPSTART = 300 ; LOOPEND = 900\r\n"), 300, 900},
      {"endfirst", TextBytes("LOOPEND=3000\r\nLOOPSTART=1000\r\n"), -1, -1},
      {"backwards", TextBytes("LOOPSTART=3000\r\nLOOPEND=1000\r\n"), -1, -1},
      {"equal", TextBytes("LOOPSTART=3000\r\nLOOPEND=3000\r\n"), -1, -1},
      {"nodigits", TextBytes("LOOPSTART=x\r\nLOOPEND=1000\r\n"), -1, -1},
      {"unknown", TextBytes("LOOPSTART=10\r\nLENGTH=1000\r\n"), -1, -1},
      {"tiny", TextBytes("LO"), -1, -1},
  };
  const std::vector<uint8_t> wav = MakeWav({1, RATE, 16}, MakePcm16(RATE, 1));
  for (const LoopFileCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = Write(std::string(c.name) + ".wav", wav);
    WriteBytes(dir_->path() / (std::string(c.name) + "_loop.txt"), c.text);
    int64_t start = -5, end = -5;
    wchar_t loopPath[512];
    ASSERT_EQ(LoopPointFile_MakePath(path.c_str(), loopPath, sizeof(loopPath)), 0);
    EXPECT_EQ(LoopPointFile_Read(loopPath, &start, &end), c.start >= 0 ? 0 : -1);
    const int handle = LoadSoundFromFileWide(path.c_str(), 3, -1);
    ASSERT_GE(handle, 0);
    SOUND_HANDLE_DATA *r = Record(handle);
    if (c.start >= 0) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(end, c.end);
      ASSERT_EQ(r->Type, SOUND_TYPE_STREAM);
      EXPECT_EQ(r->Stream.Sources[0].LoopStart, c.start);
      EXPECT_EQ(r->Stream.Sources[0].LoopEnd, c.end);
      EXPECT_EQ(r->Stream.Sources[0].LoopCount, -1);
    } else {
      EXPECT_EQ(r->Type, SOUND_TYPE_NORMAL);
      EXPECT_EQ(r->BufferCount, 3);
    }
    DeleteAnyHandle(handle);
  }
}

TEST_F(SoundStreamTest, LoopFileNames) {
  struct Case {
    const wchar_t *path, *expected;
  };
  for (Case c : {Case{L"a\\b\\door.wav", L"a\\b\\door_loop.txt"}, Case{L"a\\b.c\\door", L"a\\b.c\\door_loop.txt"},
                 Case{L"door", L"door_loop.txt"}, Case{L"x/y.z/door.v2.wav", L"x/y.z/door.v2_loop.txt"}}) {
    wchar_t out[64];
    ASSERT_EQ(LoopPointFile_MakePath(c.path, out, sizeof(out)), 0);
    EXPECT_EQ(std::wstring(out), c.expected);
  }
  wchar_t small[8];
  EXPECT_EQ(LoopPointFile_MakePath(L"door.wav", small, sizeof(small)), -1);
}

// The positions are read as ints: a digit run beyond the largest int stands for the largest int.
TEST_F(SoundStreamTest, LoopPointValuesAreReadAsClampedInts) {
  struct Case {
    const char *text;
    int64_t start, end;  // -1: the file is ignored
  };
  const Case cases[] = {
      {"LOOPSTART=100\r\nLOOPEND=3000000000\r\n", 100, 2147483647},
      {"LOOPSTART=2147483647\r\nLOOPLENGTH=5\r\n", 2147483647, 2147483652},
      {"LOOPSTART=99999999999999999999999\r\nLOOPLENGTH=1\r\n", 2147483647, 2147483648},
      {"LOOPSTART=4000000000\r\nLOOPEND=5000000000\r\n", -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    WriteBytes(dir_->path() / "big_loop.txt", TextBytes(c.text));
    int64_t start = -5, end = -5;
    EXPECT_EQ(LoopPointFile_Read(dir_->wide("big_loop.txt").c_str(), &start, &end), c.start >= 0 ? 0 : -1);
    if (c.start >= 0) {
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(end, c.end);
    }
  }
}

TEST_F(SoundStreamTest, LongerThan180WholeSecondsIsStreamed) {
  // 8-bit mono at 8000 Hz keeps the files small; whole seconds are compared.
  for (auto [frames, stream] : {std::pair<int64_t, bool>{8000 * 181, true}, {8000 * 1809 / 10, false}}) {
    const std::wstring path = Write("long.wav", MakeWav({1, 8000, 8}, std::vector<uint8_t>(size_t(frames), 0x80)));
    const int handle = LoadSoundFromFileWide(path.c_str(), 3, -1);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(Record(handle)->Type, stream ? SOUND_TYPE_STREAM : SOUND_TYPE_NORMAL) << frames;
    EXPECT_EQ(GetSoundHandleTotalSamples(handle), frames);
    DeleteAnyHandle(handle);
  }
}

// A sound that becomes a stream (longer than 180 whole seconds, or with a loop area in its data) is
// never decoded whole on its way there: while it loads, the heap never holds anything near its
// decoded size (44100 Hz stereo Ogg Vorbis, some 10 and 32 MB decoded, a few hundred KB as files).
TEST_F(SoundStreamTest, LoopedAndLongSoundsAreStreamedWithoutADecodeOfTheWhole) {
  struct Case {
    const char *file;
    int64_t decodedBytes;
    int64_t loopStart, loopEnd;  // -1: no loop area
  };
  for (const Case &c : {Case{"long_181s.ogg", int64_t(181) * RATE * 4, -1, -1},
                        Case{"looped_60s.ogg", int64_t(60) * RATE * 4, RATE, 3 * RATE}}) {
    SCOPED_TRACE(c.file);
    const std::wstring path = (CodecDir() / c.file).wstring();
    ASSERT_GT(fs::file_size(CodecDir() / c.file), 0u);
    const int64_t before = Memory_GetAllocTotalSize();
    std::atomic<bool> loaded{false};
    std::atomic<int64_t> peak{0};
    std::thread watch([&] {
      while (!loaded.load()) {
        peak.store(std::max(peak.load(), Memory_GetAllocTotalSize() - before));
        std::this_thread::yield();
      }
    });
    const int handle = LoadSoundFromFileWide(path.c_str(), 3, -1);
    loaded.store(true);
    watch.join();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(Record(handle)->Type, SOUND_TYPE_STREAM);
    EXPECT_LT(peak.load(), c.decodedBytes / 4);
    if (c.loopStart >= 0) {
      EXPECT_EQ(Record(handle)->Stream.Sources[0].LoopStart, c.loopStart);
      EXPECT_EQ(Record(handle)->Stream.Sources[0].LoopEnd, c.loopEnd);
    }
    DeleteAnyHandle(handle);
  }
}

TEST_F(SoundStreamTest, SamplerChunkLoadsAsAStreamWithItsLoop) {
  const std::wstring path = Write("smpl.wav", MakeWav({2, RATE, 16}, MakePcm16(RATE, 2), {{"smpl", SmplChunk(4410, 22050)}}));
  const int handle = LoadSoundFromFileWide(path.c_str(), 3, -1);
  ASSERT_GE(handle, 0);
  SOUND_HANDLE_DATA *r = Record(handle);
  ASSERT_EQ(r->Type, SOUND_TYPE_STREAM);
  EXPECT_EQ(r->Stream.Sources[0].LoopStart, 4410);
  EXPECT_EQ(r->Stream.Sources[0].LoopEnd, 22050);
  EXPECT_EQ(r->Stream.TotalSamples, RATE);
  EXPECT_EQ(r->Stream.BufferSize, RATE * 4);  // one second
  EXPECT_EQ(r->Stream.WritePos, (RATE * 4 * 192 / 256) / 4 * 4);  // the first fill, 0.75 s
  DeleteAnyHandle(handle);
}

// ---- Sources, unions, seeks ------------------------------------------------------------------------

TEST_F(SoundStreamTest, SourcesOfOneFormatChainAndAnotherFormatIsRefused) {
  const std::wstring a = Write("a.wav", MakeWav({1, RATE, 16}, MakePcm16(1000, 1)));
  const std::wstring b = Write("b.wav", MakeWav({2, RATE, 16}, MakePcm16(1000, 2)));
  const int handle = LoadAs(a, SOUND_DATA_STREAM_IMAGE);
  ASSERT_GE(handle, 0);
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  EXPECT_EQ(AddStreamSoundFile(&params, a.c_str(), 0, handle, SOUND_SOURCE_FILE_IMAGE, -1, 0), 0);
  EXPECT_EQ(AddStreamSoundFile(&params, b.c_str(), 0, handle, SOUND_SOURCE_FILE_IMAGE, -1, 0), -1);
  EXPECT_EQ(AddStreamSoundFile(&params, a.c_str(), 0, handle, SOUND_SOURCE_WAVE_IMAGE, -1, 0), 0);
  EXPECT_EQ(AddStreamSoundFile(&params, a.c_str(), 0, handle, SOUND_SOURCE_FILE_IMAGE, -1, 0), -1);  // full
  SOUND_HANDLE_DATA *r = Record(handle);
  EXPECT_EQ(r->Stream.SourceCount, 3);
  EXPECT_EQ(r->Stream.TotalSamples, 3000);
  EXPECT_EQ(StreamSound_Seek(2, handle, 0), -1);  // several sources
  EXPECT_EQ(SetSoundHandleLoopStartSample(100, handle), -1);
  const int live = Memory_GetAllocCount();
  const int other = LoadAs(b, SOUND_DATA_STREAM_FILE);
  ASSERT_GE(other, 0);
  EXPECT_EQ(Record(other)->Stream.LargeBuffer, 1);
  EXPECT_EQ(Record(other)->Stream.BufferSize, int32_t((int64_t(RATE) * 4 * 3328 / 256 + 3) / 4 * 4));
  DeleteAnyHandle(other);
  EXPECT_EQ(Memory_GetAllocCount(), live);
  DeleteAnyHandle(handle);
}

TEST_F(SoundStreamTest, SeeksWithinTheSoundOnly) {
  const std::wstring path = Write("seek.wav", MakeWav({1, RATE, 16}, MakePcm16(RATE, 1)));
  const int handle = LoadAs(path, SOUND_DATA_STREAM_IMAGE);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(SetSoundHandlePosition(int64_t(RATE) * 2 + 1, handle), -1);
  EXPECT_EQ(SetSoundHandlePosition(int64_t(RATE) * 2, handle), 0);
  EXPECT_EQ(SetSoundHandlePosition(2000, handle), 0);
  EXPECT_EQ(GetSoundHandlePosition(handle), 2000);
  // A byte inside a frame is taken to the frame's start: the stream's writes stay on whole frames.
  EXPECT_EQ(SetSoundHandlePosition(3001, handle), 0);
  EXPECT_EQ(GetSoundHandlePosition(handle), 3000);
  EXPECT_EQ(SetSoundHandleTime(500, handle), 0);
  EXPECT_EQ(GetSoundHandlePosition(handle), RATE);  // 22050 frames of 2 bytes
  DeleteAnyHandle(handle);
}

// A time before the start is the start, for the seek and the loop setters alike (-1 alone takes a
// loop point away): the area then runs from sample 0 to 750 ms, sample 33075 at 44100 Hz.
TEST_F(SoundStreamTest, TimesBeforeTheStartAreTheStart) {
  const std::wstring path = Write("before.wav", MakeWav({1, RATE, 16}, MakePcm16(RATE, 1)));
  const int handle = LoadAs(path, SOUND_DATA_STREAM_IMAGE);
  ASSERT_GE(handle, 0);
  SOUND_STREAM_SOURCE &source = Record(handle)->Stream.Sources[0];
  for (const int64_t ms : {int64_t(-5), int64_t(-250), INT64_MIN}) {
    SCOPED_TRACE(ms);
    ASSERT_EQ(SetSoundHandlePosition(2000, handle), 0);
    EXPECT_EQ(SetSoundHandleTime(ms, handle), 0);
    EXPECT_EQ(GetSoundHandlePosition(handle), 0);
    EXPECT_EQ(SetSoundHandleLoopStartTime(ms, handle), 0);
    EXPECT_EQ(source.LoopStart, 0);
    EXPECT_EQ(source.LoopCount, -1);
    EXPECT_EQ(SetSoundHandleLoopStartTime(-1, handle), 0);
    EXPECT_EQ(source.LoopCount, 0);
    EXPECT_EQ(SetSoundHandleLoopTimes(ms, 750, handle), 0);
    EXPECT_EQ(source.LoopStart, 0);
    EXPECT_EQ(source.LoopEnd, 33075);
    EXPECT_EQ(source.LoopCount, -1);
    ASSERT_EQ(SetSoundHandleLoopEndTime(-1, handle), 0);
    ASSERT_EQ(SetSoundHandleLoopStartTime(-1, handle), 0);
  }
  DeleteAnyHandle(handle);
}

TEST_F(SoundStreamTest, StopAndPlayGoOnWhereTheStreamStood) {
  const std::wstring path = Write("go.wav", MakeWav({1, RATE, 16}, MakePcm16(RATE * 3, 1)));
  const int handle = LoadAs(path, SOUND_DATA_STREAM_IMAGE);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  EXPECT_EQ(IsSoundPlaying(handle), 1);
  EXPECT_EQ(PlaySoundHandle(handle, 1, 0), -1);  // already playing
  ASSERT_TRUE(WaitFor([&] { return GetSoundHandlePosition(handle) > RATE / 2; }));
  ASSERT_EQ(StopSoundHandle(handle), 0);
  EXPECT_EQ(IsSoundPlaying(handle), 0);
  const int64_t stopped = GetSoundHandlePosition(handle);
  ASSERT_EQ(PlaySoundHandle(handle, 1, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return GetSoundHandlePosition(handle) > stopped + 4000; }));
  EXPECT_LT(GetSoundHandlePosition(handle), stopped + RATE * 2);
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);  // from the top
  EXPECT_LT(GetSoundHandlePosition(handle), RATE);
  DeleteAnyHandle(handle);
}

TEST_F(SoundStreamTest, UnionedStreamsShareOneBuffer) {
  const std::wstring path = Write("u.wav", MakeWav({1, RATE, 16}, MakePcm16(RATE * 2, 1)));
  const int owner = LoadAs(path, SOUND_DATA_STREAM_IMAGE);
  ASSERT_GE(owner, 0);
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  params.DataType = SOUND_DATA_STREAM_IMAGE;
  const int user = LoadSound_WithParams(&params, path.c_str(), 1, owner, 0, 0);
  ASSERT_GE(user, 0);
  EXPECT_EQ(Record(user)->Stream.UnionHandle, owner);
  EXPECT_EQ(Record(owner)->Stream.UserCount, 1);
  ASSERT_EQ(PlaySoundHandle(owner, 1, 1), 0);
  EXPECT_EQ(IsSoundPlaying(owner), 1);
  ASSERT_EQ(PlaySoundHandle(user, 1, 1), 0);  // takes the buffer: the owner stops
  EXPECT_EQ(IsSoundPlaying(user), 1);
  EXPECT_EQ(IsSoundPlaying(owner), 0);
  EXPECT_EQ(GetSoundHandlePan(owner), -1);
  // The owner's deletion waits for its last user: with two users, the first one's deletion leaves the
  // owner waiting (its deletion is not run again), and the other still plays through its buffer.
  const int second = LoadSound_WithParams(&params, path.c_str(), 1, owner, 0, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(Record(owner)->Stream.UserCount, 2);
  EXPECT_EQ(DeleteAnyHandle(owner), 0);
  EXPECT_NE(Record(owner), nullptr);
  EXPECT_EQ(Record(owner)->Stream.DeleteDeferred, 1);
  EXPECT_EQ(DeleteAnyHandle(user), 0);
  ASSERT_NE(Record(owner), nullptr);
  EXPECT_EQ(Record(owner)->Stream.UserCount, 1);
  EXPECT_EQ(Record(owner)->Stream.DeleteDeferred, 1);
  ASSERT_EQ(PlaySoundHandle(second, 1, 1), 0);
  EXPECT_EQ(IsSoundPlaying(second), 1);
  EXPECT_EQ(DeleteAnyHandle(second), 0);
  EXPECT_EQ(Record(owner), nullptr);
  EXPECT_EQ(Record(user), nullptr);
  EXPECT_EQ(Record(second), nullptr);
}

TEST_F(SoundStreamTest, LoopStartOnANormalSoundRebuildsItAsAStream) {
  const std::wstring path = Write("normal.wav", MakeWav({1, RATE, 16}, MakePcm16(RATE, 1)));
  const int handle = LoadSoundFromFileWide(path.c_str(), 3, -1);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(Record(handle)->Type, SOUND_TYPE_NORMAL);
  SetSoundHandleVolume(128, handle);
  SetSoundHandlePan(-2000, handle);
  SetSoundHandleFrequency(30000, handle);
  ASSERT_EQ(SetSoundHandleLoopStartSample(1000, handle), 0);
  SOUND_HANDLE_DATA *r = Record(handle);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Type, SOUND_TYPE_STREAM);
  EXPECT_EQ(r->Stream.Sources[0].LoopStart, 1000);
  EXPECT_EQ(r->Stream.Sources[0].LoopCount, -1);
  EXPECT_EQ(r->VolumeDb[0], -1496);
  EXPECT_EQ(r->Pan, -2000);
  EXPECT_EQ(r->Frequency, 30000u);
  EXPECT_EQ(SetSoundHandleLoopEndSample(RATE, handle), -1);  // not below the length
  EXPECT_EQ(SetSoundHandleLoopEndSample(5000, handle), 0);
  EXPECT_EQ(SetSoundHandleLoopSamples(3000, 2000, handle), -1);
  DeleteAnyHandle(handle);
}

TEST_F(SoundStreamTest, ThreeSourcesPlayInTurnThenTheStreamEndsAndResets) {
  ASSERT_TRUE(capture_.Attach());
  const int64_t frames = RATE * 4 / 10;
  const std::wstring path = Write("three.wav", MakeWav({1, RATE, 16}, MakePcm16(frames, 1)));
  // The sources go in before the stream is first filled, as a movie's sound track does it.
  const int handle = SoundHandle_Create(0, 0, 0);
  ASSERT_GE(handle, 0);
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  ASSERT_EQ(AddStreamSoundFile(&params, path.c_str(), 0, handle, SOUND_SOURCE_WAVE_IMAGE, -1, 0), 0);
  ASSERT_EQ(AddStreamSoundFile(&params, path.c_str(), 0, handle, SOUND_SOURCE_FILE_IMAGE, -1, 0), 0);
  ASSERT_EQ(AddStreamSoundFile(&params, path.c_str(), 0, handle, SOUND_SOURCE_FILE, -1, 0), 0);
  // The ring is the first source's: one second, with the small lead. A file source added later makes
  // it no large one (whose 12-second lead would not fit).
  EXPECT_EQ(Record(handle)->Stream.LargeBuffer, 0);
  EXPECT_EQ(Record(handle)->Stream.BufferSize, RATE * 2);
  ASSERT_EQ(StreamSound_Prepare(handle, 0), 0);
  start_ = [&] { ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0); };
  const std::vector<float> got = Capture([&] { return IsSoundPlaying(handle) == 0; });
  std::vector<int64_t> order;
  for (int s = 0; s < 3; ++s) {
    for (int64_t f = 0; f < frames; ++f) order.push_back(f);
  }
  ExpectAlignedStereo(got, Frames(order, 1), 2e-5f);
  SOUND_HANDLE_DATA *r = Record(handle);
  EXPECT_EQ(r->Stream.Active, 0);
  EXPECT_EQ(r->Stream.DecodePos, 0);
  EXPECT_EQ(r->Stream.CurrentSource, 0);
  DeleteAnyHandle(handle);
}

// ---- Stream output on XAudio2 --------------------------------------------------------------------

TEST_F(SoundStreamTest, AStreamPlaysThroughWithoutAGap) {
  ASSERT_TRUE(capture_.Attach());
  for (int dataType : {SOUND_DATA_STREAM_IMAGE, SOUND_DATA_STREAM_FILE}) {
    SCOPED_TRACE(dataType);
    const int64_t frames = RATE * 5 / 2;
    const std::wstring path = Write("through.wav", MakeWav({2, RATE, 16}, MakePcm16(frames, 2)));
    const int handle = LoadAs(path, dataType);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(Record(handle)->Type, SOUND_TYPE_STREAM);
    int64_t position = 0;
    start_ = [&] { ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0); };
    const std::vector<float> got = Capture([&] {
      position = std::max(position, GetSoundHandlePosition(handle));
      return IsSoundPlaying(handle) == 0;
    });
    std::vector<int64_t> order;
    for (int64_t f = 0; f < frames; ++f) order.push_back(f);
    ExpectAlignedStereo(got, Frames(order, 2), 2e-5f);
    EXPECT_GT(position, frames * 4 * 3 / 4);
    DeleteAnyHandle(handle);
  }
}

TEST_F(SoundStreamTest, ALoopAreaRepeatsAndThePositionFollowsWhatIsHeard) {
  ASSERT_TRUE(capture_.Attach());
  const int64_t frames = RATE * 12 / 10, loopStart = RATE / 2, loopEnd = RATE;
  const std::wstring path = Write("area.wav", MakeWav({1, RATE, 16}, MakePcm16(frames, 1)));
  const int handle = LoadAs(path, SOUND_DATA_STREAM_IMAGE, loopStart, loopEnd);
  ASSERT_GE(handle, 0);
  int64_t highest = 0;
  bool wentBack = false;
  start_ = [&] { ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0); };
  const std::vector<float> got = Capture([&] {
    const int64_t position = GetSoundHandlePosition(handle);
    if (position < highest - RATE / 4) wentBack = true;
    highest = std::max(highest, position);
    return capture_.Frames() > size_t(RATE * 3);
  });
  // Positions stay inside the sound and go back to the loop start once the loop is heard.
  EXPECT_TRUE(wentBack);
  EXPECT_LE(highest, loopEnd * 2 + RATE / 10);
  ExpectAlignedStereo(got, Frames(LoopOrder(loopStart, loopEnd, 3), 1), 2e-5f);
  StopSoundHandle(handle);
  DeleteAnyHandle(handle);
}

// Loop times set on a loaded stream: milliseconds become samples of the sound's rate (250 ms and
// 750 ms at 44100 Hz are samples 11025 and 33075), and the area is heard again and again.
TEST_F(SoundStreamTest, LoopTimesSetAfterTheLoadRepeatTheirArea) {
  ASSERT_TRUE(capture_.Attach());
  const int64_t frames = RATE * 12 / 10, loopStart = 11025, loopEnd = 33075;
  const std::wstring path = Write("times.wav", MakeWav({1, RATE, 16}, MakePcm16(frames, 1)));
  const int handle = LoadAs(path, SOUND_DATA_STREAM_IMAGE);
  ASSERT_GE(handle, 0);
  const struct {
    int (*set)(int64_t, int, int);
    int64_t ms;
    int handle;
    int result;
    const char *what;
  } refused[] = {
      {SetSoundHandleLoopStartTime, 1200, handle, -1, "start at the end"},
      {SetSoundHandleLoopEndTime, 1200, handle, -1, "end at the end"},
      {SetSoundHandleLoopEndTime, 5000, handle, -1, "end past the end"},
      {SetSoundHandleLoopStartTime, 250, -1, -1, "no handle"},
      {SetSoundHandleLoopEndTime, 750, handle + 1, -1, "another handle"},
  };
  for (const auto &c : refused) EXPECT_EQ(c.set(c.ms, c.handle, 0), c.result) << c.what;
  SOUND_STREAM_SOURCE &source = Record(handle)->Stream.Sources[0];
  ASSERT_EQ(SetSoundHandleLoopStartTime(250, handle), 0);
  ASSERT_EQ(SetSoundHandleLoopEndTime(750, handle), 0);
  ExpectLoopHeard(handle, loopStart, loopEnd);
  // -1 takes each point away again.
  EXPECT_EQ(SetSoundHandleLoopEndTime(-1, handle), 0);
  EXPECT_EQ(source.LoopEnd, -1);
  EXPECT_EQ(SetSoundHandleLoopStartTime(-1, handle), 0);
  EXPECT_EQ(source.LoopStart, 0);
  EXPECT_EQ(source.LoopCount, 0);
  DeleteAnyHandle(handle);
}

// Both loop times at once, set on a loaded stream or given with the load: the same area (250 ms and
// 750 ms at 44100 Hz: samples 11025 and 33075) heard again and again.
TEST_F(SoundStreamTest, LoopTimesSetTogetherRepeatTheirArea) {
  ASSERT_TRUE(capture_.Attach());
  const int64_t frames = RATE * 12 / 10, loopStart = 11025, loopEnd = 33075;
  const std::wstring path = Write("together.wav", MakeWav({1, RATE, 16}, MakePcm16(frames, 1)));
  for (const bool withLoad : {false, true}) {
    SCOPED_TRACE(withLoad ? "given with the load" : "set after the load");
    LOAD_SOUND_PARAMS params;
    LoadSoundParams_Init(&params);
    params.DataType = SOUND_DATA_STREAM_IMAGE;
    if (withLoad) params.LoopStartTime = 250, params.LoopEndTime = 750;
    const int handle = LoadSound_WithParams(&params, path.c_str(), 1, -1, 0, 0);
    ASSERT_GE(handle, 0);
    SOUND_STREAM_SOURCE &source = Record(handle)->Stream.Sources[0];
    if (!withLoad) {
      // The start must come before the end, and each must lie inside the sound.
      EXPECT_EQ(SetSoundHandleLoopTimes(750, 250, handle), -1);
      EXPECT_EQ(SetSoundHandleLoopTimes(500, 500, handle), -1);
      EXPECT_EQ(SetSoundHandleLoopTimes(1200, 1300, handle), -1);
      EXPECT_EQ(SetSoundHandleLoopTimes(250, 750, -1), -1);
      EXPECT_EQ(source.LoopCount, 0);
      EXPECT_EQ(source.LoopEnd, -1);
      ASSERT_EQ(SetSoundHandleLoopTimes(250, 750, handle), 0);
    }
    ExpectLoopHeard(handle, loopStart, loopEnd);
    DeleteAnyHandle(handle);
  }
}

TEST_F(SoundStreamTest, WithOneProcessorTheStreamIsFedOnlyByTheFrameWork) {
  StopSound();
  ASSERT_TRUE(StartSound(Output::XAudio2, 1));
  EXPECT_EQ(g_SoundOutput.Thread, nullptr);
  const std::wstring path = Write("single.wav", MakeWav({1, RATE, 16}, MakePcm16(RATE * 3, 1)));
  const int handle = LoadAs(path, SOUND_DATA_STREAM_IMAGE);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  const int32_t before = Record(handle)->Stream.WritePos;
  // A good part of the first fill is heard, and nobody refilled it meanwhile.
  ASSERT_TRUE(WaitFor([&] { return GetSoundHandlePosition(handle) > RATE / 2; }));
  EXPECT_EQ(Record(handle)->Stream.WritePos, before);
  EXPECT_TRUE(WaitFor([&] {
    Sound_ProcessStreams();
    return Record(handle)->Stream.WritePos != before;
  }));
  DeleteAnyHandle(handle);
}

}  // namespace
