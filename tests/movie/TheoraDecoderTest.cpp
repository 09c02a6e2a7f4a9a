// The Theora decoder against ffmpeg: movies made by ffmpeg with libtheora (sizes whose coded frame is
// larger than the picture, 4:2:0 and 4:4:4 chroma, close and far key frames, frames missing from the
// time line) decode frame by frame, through the decode thread and its stock, to the colours of
// ffmpeg's own decode of the same file, at the display time frames that a table worked out here from
// the file's granule positions names; seeks, long steps over key frames and the wrap at the end
// (also by more than a whole movie) land on the frames that table says. Streams that are no Ogg Theora, and a seeded run of damaged files over guard pages, open as
// nothing with no block left behind.

#include <gtest/gtest.h>

#include <random>

#include "ByteDamage.h"
#include "GuardedBuffer.h"
#include "MovieTestSupport.h"
#include "QnFile.h"
#include "QnMemory.h"
#include "QnUseCLibOggTheora.h"

using namespace movietest;

namespace {

// One step of the table-driven conversion plus the reference's own rounding.
constexpr double kTheoraTolerance = 2.0;

struct OpenDecoder {
  DATA_STREAM stream{};
  THEORA_DECODE_STATE *state = nullptr;
  explicit OpenDecoder(const Bytes &bytes, int stock = THEORA_MOVIE_STOCK_FRAMES) {
    stream.functions = *GetMemStreamFunctions();
    stream.stream = MemStream_Open(bytes.data(), bytes.size());
    state = TheoraDecoder_OpenStream(&stream.functions, stream.stream, stock, 1, 1, 0);
  }
  ~OpenDecoder() {
    if (state != nullptr) TheoraDecoder_Terminate(state);
    if (stream.stream != 0) MemStream_Close(stream.stream);
  }
};

void ExpectFrame(THEORA_DECODE_STATE *state, const Fixture &f, const Bytes &raw, const TimeTable &table, int timeFrame,
                 const std::string &what) {
  const int dataFrame = table.dataFrameOfTime[size_t(timeFrame)];
  BASEIMAGE *image = TheoraDecoder_GetBaseImage(state);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width, f.width);
  ASSERT_EQ(image->height, f.height);
  std::string first;
  EXPECT_EQ(0, CountMismatches(*image, ReferenceFrame(f, raw, table.decodedFrameOfData[size_t(dataFrame)]), kTheoraTolerance,
                               &first))
      << what << ": data frame " << dataFrame << " first " << first;
}

}  // namespace

TEST(TheoraDecoder, FixturesWereMade) { ASSERT_GE(LoadFixtures().size(), 5u) << FixtureDir(); }

TEST(TheoraDecoder, EveryTimeFrameShowsFfmpegsPicture) {
  for (const Fixture &f : LoadFixtures()) {
    SCOPED_TRACE(f.name);
    const Bytes file = ReadBytes(f.Path());
    const Bytes raw = ReadBytes(FixtureDir() / f.raw);
    ASSERT_EQ(raw.size(), f.FrameBytes() * size_t(f.frames));
    const TimeTable table = TheoraTimeTable(file);
    ASSERT_EQ(table.decodedFrameOfData.back() + 1, f.frames);
    OpenDecoder decoder(file);
    ASSERT_NE(decoder.state, nullptr);
    THEORA_INFO_RESULT info;
    TheoraDecoder_GetInfo(decoder.state, &info);
    EXPECT_DOUBLE_EQ(info.FramesPerSecond, table.fps);
    EXPECT_EQ(info.FrameCount, int(table.dataFrameOfTime.size()));
    EXPECT_EQ(info.Width, f.width);
    EXPECT_EQ(info.Height, f.height);
    // The open shows time frame 0; each advance moves on one time frame.
    EXPECT_EQ(TheoraDecoder_GetCurrentFrame(decoder.state), 0);
    for (int t = 0; t < info.FrameCount; ++t) {
      if (t > 0) TheoraDecoder_AdvanceFrames(decoder.state, 1);
      ASSERT_EQ(TheoraDecoder_GetCurrentFrame(decoder.state), t);
      ExpectFrame(decoder.state, f, raw, table, t, "time frame " + std::to_string(t));
      if (HasFailure()) return;
    }
    // Past the last time frame the movie goes round to its first picture.
    TheoraDecoder_AdvanceFrames(decoder.state, 1);
    EXPECT_EQ(TheoraDecoder_GetCurrentFrame(decoder.state), 0);
    ExpectFrame(decoder.state, f, raw, table, 0, "after the wrap");
  }
}

TEST(TheoraDecoder, MissingFramesRepeatThePictureBefore) {
  const Fixture f = FindFixture("gap");
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  // Four frames were cut from the middle: the time line is longer than the pictures.
  EXPECT_GT(int(table.dataFrameOfTime.size()), table.dataFrames + 2);
  int repeats = 0;
  for (size_t t = 1; t < table.dataFrameOfTime.size(); ++t)
    repeats += table.dataFrameOfTime[t] == table.dataFrameOfTime[t - 1];
  EXPECT_GE(repeats, 4);
}

TEST(TheoraDecoder, SeeksLandOnTheTablesFrame) {
  for (const char *name : {"small", "gap", "odd"}) {
    SCOPED_TRACE(name);
    const Fixture f = FindFixture(name);
    const Bytes file = ReadBytes(f.Path());
    const Bytes raw = ReadBytes(FixtureDir() / f.raw);
    const TimeTable table = TheoraTimeTable(file);
    OpenDecoder decoder(file);
    ASSERT_NE(decoder.state, nullptr);
    const int count = int(table.dataFrameOfTime.size());
    std::mt19937 random(7);
    std::vector<int> targets = {count - 1, 0, count / 2, count / 2, 1, -5, count + 3};
    for (int i = 0; i < 6; ++i) targets.push_back(int(random() % uint32_t(count)));
    for (int target : targets) {
      TheoraDecoder_SeekFrame(decoder.state, target);
      const int clamped = std::clamp(target, 0, count - 1);
      // A seek to the picture already shown leaves the time frame where it was.
      if (table.dataFrameOfTime[size_t(clamped)] != table.dataFrameOfTime[size_t(TheoraDecoder_GetCurrentFrame(decoder.state))])
        ADD_FAILURE() << "seek to " << target;
      ExpectFrame(decoder.state, f, raw, table, clamped, "seek to " + std::to_string(target));
      // And playing on from there.
      TheoraDecoder_AdvanceFrames(decoder.state, 2);
      const int next = (TheoraDecoder_GetCurrentFrame(decoder.state));
      ExpectFrame(decoder.state, f, raw, table, next, "two after " + std::to_string(target));
      if (HasFailure()) return;
    }
  }
}

TEST(TheoraDecoder, ASeekToTheShownPictureChangesNothing) {
  const Fixture f = FindFixture("gap");
  const Bytes file = ReadBytes(f.Path());
  const TimeTable table = TheoraTimeTable(file);
  OpenDecoder decoder(file);
  ASSERT_NE(decoder.state, nullptr);
  // Two time frames that show one picture.
  int t = 1;
  while (t < int(table.dataFrameOfTime.size()) && table.dataFrameOfTime[size_t(t)] != table.dataFrameOfTime[size_t(t - 1)])
    ++t;
  ASSERT_LT(t, int(table.dataFrameOfTime.size()));
  TheoraDecoder_SeekFrame(decoder.state, t - 1);
  EXPECT_EQ(TheoraDecoder_GetCurrentFrame(decoder.state), t - 1);
  TheoraDecoder_SeekFrame(decoder.state, t);
  EXPECT_EQ(TheoraDecoder_GetCurrentFrame(decoder.state), t - 1);
}

// The packets a decode drops: those read while the decoded position is below the last-but-one key
// frame of the window position .. position + n - 1. Key frames at 0, 3 and 6 of 9 data frames, worked
// out by hand.
TEST(TheoraDecoder, ADecodeDropsPacketsUpToTheKeyFrameBeforeTheLast) {
  const uint8_t keys[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
  struct Case {
    int64_t position;
    int n;
    int64_t skip;
  } cases[] = {
      {0, 9, 3},    // keys 0, 3, 6
      {0, 5, 0},    // keys 0, 3
      {0, 3, -1},   // key 0 only: the key at 3 is the window's end plus one
      {-1, 4, -1},  // position -1 (a rewound stream) is no frame: key 0 only
      {-1, 5, 0},   // keys 0, 3
      {3, 4, 3},    // keys 3, 6 (the window starts at the decoded position)
      {4, 3, -1},   // key 6 only
      {5, 2, -1},   // key 6 only
      {7, 5, -1},   // past the last data frame: none
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " + " << c.n);
    EXPECT_EQ(TheoraDecoder_SkipKeyFrame(keys, 9, c.position, c.n), c.skip);
  }
}

TEST(TheoraDecoder, SmallStocksStillReachEveryFrame) {
  const Fixture f = FindFixture("small");
  const Bytes file = ReadBytes(f.Path());
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const TimeTable table = TheoraTimeTable(file);
  OpenDecoder decoder(file, 1);
  ASSERT_NE(decoder.state, nullptr);
  for (int step : {3, 7, 1, 11, 5}) {
    TheoraDecoder_AdvanceFrames(decoder.state, step);
    const int t = TheoraDecoder_GetCurrentFrame(decoder.state);
    ExpectFrame(decoder.state, f, raw, table, t, "stock of one, time frame " + std::to_string(t));
  }
}

// The data frames that are key frames, from the packets themselves: a data packet whose second bit
// is clear is an intra frame; an empty packet repeats the picture before it.
std::vector<int> KeyDataFrames(const Bytes &file) {
  std::vector<int> keys;
  int dataFrame = 0;
  for (const OggPacket &packet : OggPackets(file, "\x80theora")) {
    const Bytes &d = packet.data;
    if (!d.empty() && (d[0] & 0x80) != 0) continue;  // a header packet
    if (!d.empty() && (d[0] & 0x40) == 0) keys.push_back(dataFrame);
    ++dataFrame;
  }
  return keys;
}

// With a stock of one the decode thread decodes a long step at once: a step from the first picture
// over two key frames must start decoding at a key frame at or before the target's (the earlier of
// the last two it passes), never after one; a step of more than twice the movie lands where the
// time line, read round and round, says.
TEST(TheoraDecoder, LongStepsLandOnTheirPicture) {
  const Fixture f = FindFixture("small");
  const Bytes file = ReadBytes(f.Path());
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const TimeTable table = TheoraTimeTable(file);
  const int count = int(table.dataFrameOfTime.size());
  const std::vector<int> keys = KeyDataFrames(file);
  ASSERT_GE(keys.size(), 3u);
  ASSERT_EQ(keys[0], 0);
  // The time frame that shows the data frame two after the third key frame.
  const int over = int(std::find(table.dataFrameOfTime.begin(), table.dataFrameOfTime.end(), keys[2] + 2) -
                       table.dataFrameOfTime.begin());
  ASSERT_LT(over, count);
  OpenDecoder decoder(file, 1);
  ASSERT_NE(decoder.state, nullptr);
  int t = 0;
  // Each step lands after the picture the thread holds (a stock of one does not step back).
  for (int step : {over, 2 * count + 5, 1, 3 * count + 2}) {
    TheoraDecoder_AdvanceFrames(decoder.state, step);
    t = (t + step) % count;
    ASSERT_EQ(TheoraDecoder_GetCurrentFrame(decoder.state), t) << "step " << step;
    ExpectFrame(decoder.state, f, raw, table, t, "step " + std::to_string(step) + " to time frame " + std::to_string(t));
  }
}

TEST(TheoraDecoder, StreamsThatAreNotOggTheoraOpenAsNothing) {
  const int live = Memory_GetAllocCount();
  const Bytes tone = ReadBytes(FixtureDir() / "tone.ogg");  // Ogg, but Vorbis only
  ASSERT_FALSE(tone.empty());
  std::vector<Bytes> inputs = {tone, Bytes{'O', 'g', 'g'}, Bytes(100, 0), ReadBytes(FixtureDir() / "clip.avi")};
  Bytes headersOnly = ReadBytes(FindFixture("small").Path());
  // The headers and nothing else: a movie without a single picture.
  const std::vector<OggPacket> packets = OggPackets(headersOnly, "\x80theora");
  size_t cut = 0;
  for (size_t at = 0, seen = 0; at + 4 <= headersOnly.size(); ++at) {
    if (std::memcmp(&headersOnly[at], "OggS", 4) == 0 && ++seen == 3) {
      cut = at;
      break;
    }
  }
  ASSERT_GT(cut, 0u);
  headersOnly.resize(cut);
  inputs.push_back(headersOnly);
  for (const Bytes &input : inputs) {
    uqtest::GuardedBuffer guarded(input);
    DATA_STREAM s{*GetMemStreamFunctions(), MemStream_Open(guarded.data(), guarded.size())};
    EXPECT_EQ(TheoraDecoder_OpenStream(&s.functions, s.stream, 20, 1, 1, 0), nullptr) << input.size();
    MemStream_Close(s.stream);
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

TEST(TheoraDecoder, DamagedFilesNeverCrashOrLeak) {
  const Bytes original = ReadBytes(FindFixture("odd").Path());
  ASSERT_FALSE(original.empty());
  std::mt19937 random(20240611);
  // Half the edits inside the headers, where sizes and rates live; one file in four is cut short.
  damagedfiles::DamageSpec spec;
  spec.headerBytes = 4000, spec.runBytes = 300, spec.cutOneIn = 4;
  using damagedfiles::Edit;
  spec.edits = {Edit::Byte, Edit::Bit, Edit::Fill};
  const int live = Memory_GetAllocCount();
  int opened = 0;
  for (int round = 0; round < 160; ++round) {
    uqtest::GuardedBuffer guarded(damagedfiles::Damage(original, random, spec));
    DATA_STREAM s{*GetMemStreamFunctions(), MemStream_Open(guarded.data(), guarded.size())};
    THEORA_DECODE_STATE *state = TheoraDecoder_OpenStream(&s.functions, s.stream, 4, 1, 1, 0);
    if (state != nullptr) {
      ++opened;
      THEORA_INFO_RESULT info;
      TheoraDecoder_GetInfo(state, &info);
      EXPECT_GT(info.FrameCount, 0);
      TheoraDecoder_AdvanceFrames(state, 3);
      TheoraDecoder_GetBaseImage(state);
      TheoraDecoder_SeekFrame(state, int(random() % uint32_t(info.FrameCount)));
      TheoraDecoder_GetBaseImage(state);
      TheoraDecoder_AdvanceFrames(state, info.FrameCount);
      TheoraDecoder_GetBaseImage(state);
      TheoraDecoder_Terminate(state);
    }
    MemStream_Close(s.stream);
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
  // The run also reached the decoding of damaged pictures, not only refusals.
  EXPECT_GT(opened, 20);
}
