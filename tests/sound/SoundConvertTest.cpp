// The sound decoder's front end and its WAV/RF64 method: files made by sox and espeak-ng (8 to 32
// bits, float, extensible, RF64) decode to the samples that Python's wave module or sox read from
// them; seeks, decoded sizes, sampler loops, the disable flags, an RF64 size table, a rate whose
// second is a gigabyte, float widths other than 32 bits, a byte rate of 0 and float data ending in
// part of a frame, an RF64 data chunk beyond 4 GiB on a synthetic stream, and a seeded mutation run over headers that must fail cleanly with nothing left.

#include <random>

#include "ByteDamage.h"
#include "SoundTestSupport.h"

namespace {

using namespace soundtest;

class WavFixtures : public testing::TestWithParam<Fixture> {};

TEST_P(WavFixtures, DecodesToTheIndependentReadersSamples) {
  const Fixture &f = GetParam();
  const std::vector<uint8_t> expected = f.Expected();
  ASSERT_FALSE(expected.empty()) << f.reference;
  MemoryDecoder d(ReadBytes(f.FilePath()));
  ASSERT_EQ(d.setup, 0) << f.name;
  SOUND_WAVE_FORMAT format = {};
  ExpectPcmFormat(&d.decoder, f.channels, f.rate, f.bits, f.align, &format);
  EXPECT_EQ(SoundConvert_GetDecodedSize(&d.decoder), int64_t(expected.size()));
  const std::vector<uint8_t> got = ReadAll(&d.decoder, 7);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << f.name << ": first difference at byte "
                               << (std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
  EXPECT_EQ(SoundConvert_IsEnded(&d.decoder), 1);
  uint8_t more[16];
  EXPECT_EQ(SoundConvert_Read(&d.decoder, more, sizeof(more)), 0);

  int64_t loopStart = 0, loopEnd = 0;
  const int loop = SoundConvert_GetLoopArea(&d.decoder, &loopStart, &loopEnd);
  if (f.loopStart >= 0) {
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(loopStart, f.loopStart);
    EXPECT_EQ(loopEnd, f.loopEnd);
  } else {
    EXPECT_EQ(loop, -1);
    EXPECT_EQ(loopStart, -1);
    EXPECT_EQ(loopEnd, -1);
  }

  // Seeks land on the frame asked for, from anywhere.
  const int64_t frames = int64_t(expected.size()) / f.align;
  for (int64_t frame : {frames / 2, int64_t(3), frames - 1, int64_t(0), frames / 3}) {
    // Closer than 16 bytes a seek does nothing by design (tested below).
    if (std::abs(frame * f.align - d.decoder.Position) < SOUND_CONVERT_SEEK_SLACK) continue;
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, frame), 0);
    EXPECT_EQ(SoundConvert_IsEnded(&d.decoder), 0);
    std::vector<uint8_t> piece(size_t(f.align) * 40);
    const int64_t got2 = SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size()));
    const int64_t left = std::min<int64_t>(int64_t(piece.size()), int64_t(expected.size()) - frame * f.align);
    ASSERT_EQ(got2, left) << "frame " << frame;
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + got2, expected.begin() + frame * f.align)) << "frame " << frame;
  }

  // The whole sound at once, in a block of its own.
  SOUND_WAVE_FORMAT allFormat = {};
  void *block = nullptr;
  int64_t size = 0;
  ASSERT_EQ(SoundConvert_DecodeAll(&d.decoder, &allFormat, &block, &size), 0);
  ASSERT_EQ(size, int64_t(expected.size()));
  EXPECT_EQ(std::memcmp(block, expected.data(), expected.size()), 0);
  EXPECT_EQ(std::memcmp(&allFormat, &format, sizeof(format)), 0);
  Memory_Free(block);
}

TEST_P(WavFixtures, ReadsFromAFileStreamAsFromMemory) {
  const Fixture &f = GetParam();
  const uintptr_t file = Stream_Open(f.FilePath().wstring().c_str(), 0, 1, 0);
  ASSERT_NE(file, 0u);
  DATA_STREAM stream = {*GetFileStreamFunctions(), file};
  SOUND_CONVERT_DATA decoder = {};
  ASSERT_EQ(SoundConvert_Setup(&decoder, &stream, 0, 2, 0), 0);
  EXPECT_TRUE(ReadAll(&decoder, 11) == f.Expected());
  SoundConvert_Close(&decoder);
  Stream_Close(file);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WavFixtures, testing::ValuesIn(LoadFixtures()),
                         [](const testing::TestParamInfo<Fixture> &info) { return FixtureTestName(info.param.name); });

TEST(WavFixtureSet, CoversTheFormats) {
  const std::vector<Fixture> list = LoadFixtures();
  ASSERT_GE(list.size(), 14u) << "fixtures missing from " << FixtureDir();
  int bits[33] = {};
  for (const Fixture &f : list) bits[f.bits] += 1;
  EXPECT_GT(bits[8], 0);
  EXPECT_GT(bits[16], 0);
  EXPECT_GT(bits[24], 0);
  EXPECT_GT(bits[32], 0);
}

// ---- Front end -----------------------------------------------------------------------------------

std::vector<uint8_t> SmallWav(int64_t frames = 1000) { return MakeWav({2, 44100, 16}, MakePcm16(frames, 2)); }

TEST(SoundConvertFrontEnd, DisableFlagsChooseTheMethodsTried) {
  // WAV disabled: Media Foundation reads WAVE too (the DirectShow method, tried before it, takes MPEG
  // audio only); with the graph methods disabled as well, nothing does.
  struct Case {
    int32_t disable;
    int setup, method;
  };
  for (const Case &c : {Case{SOUND_CONVERT_DISABLE_WAV, 0, SOUND_CONVERT_METHOD_MF},
                        Case{SOUND_CONVERT_DISABLE_WAV | SOUND_CONVERT_DISABLE_DSMP3, 0, SOUND_CONVERT_METHOD_MF},
                        Case{SOUND_CONVERT_DISABLE_WAV | NO_GRAPH_METHODS, -1, 0}}) {
    MemoryDecoder noWav(SmallWav(), c.disable);
    EXPECT_EQ(noWav.setup, c.setup) << c.disable;
    if (c.setup == 0) {
      EXPECT_EQ(noWav.decoder.Method, c.method) << c.disable;
    }
  }
  MemoryDecoder all(SmallWav(), 0x7F);
  EXPECT_EQ(all.setup, -1);
  // Every bit but the Ogg one: only Ogg Vorbis may try, which is not WAV.
  MemoryDecoder onlyOgg(SmallWav(), -3);
  EXPECT_EQ(onlyOgg.setup, -1);
  // Bits above 0x40 are ignored.
  MemoryDecoder high(SmallWav(), int32_t(0xFFFFFF80u));
  EXPECT_EQ(high.setup, 0);
  EXPECT_EQ(high.decoder.Method, SOUND_CONVERT_METHOD_WAV);
}

TEST(SoundConvertFrontEnd, ReadsSeeksAndCloses) {
  SOUND_CONVERT_DATA never = {};
  EXPECT_EQ(SoundConvert_Close(&never), -1);
  uint8_t buffer[64];
  EXPECT_EQ(SoundConvert_Read(&never, buffer, 64), 0);

  MemoryDecoder d(SmallWav(1000));
  ASSERT_EQ(d.setup, 0);
  EXPECT_EQ(SoundConvert_Read(&d.decoder, buffer, 0), 0);
  EXPECT_EQ(d.decoder.Position, 0);
  // A seek closer than 16 bytes to the position does nothing (3 frames of 4 bytes = 12).
  ASSERT_EQ(SoundConvert_Read(&d.decoder, buffer, 40), 40);
  EXPECT_EQ(SoundConvert_SeekSample(&d.decoder, 7), 0);
  EXPECT_EQ(d.decoder.Position, 40);
  EXPECT_EQ(SoundConvert_SeekSample(&d.decoder, 14), 0);
  EXPECT_EQ(d.decoder.Position, 56);
  // At the end it stays ended when the seek is too short to move.
  std::vector<uint8_t> rest(8000);
  EXPECT_EQ(SoundConvert_Read(&d.decoder, rest.data(), 8000), 4000 - 56);
  EXPECT_EQ(SoundConvert_IsEnded(&d.decoder), 1);
  SoundConvert_SeekSample(&d.decoder, 998);
  EXPECT_EQ(SoundConvert_IsEnded(&d.decoder), 1);
  SoundConvert_SeekSample(&d.decoder, 990);
  EXPECT_EQ(SoundConvert_IsEnded(&d.decoder), 0);
  EXPECT_EQ(SoundConvert_Read(&d.decoder, buffer, 64), 40);
}

TEST(SoundConvertFrontEnd, ExtensibleOfAnotherSubFormatIsRefused) {
  std::vector<uint8_t> wav = ReadBytes(FixtureDir() / "tone_s24_ext.wav");
  ASSERT_FALSE(wav.empty());
  // The sub-format GUID's first word: 1 (PCM) becomes 2 (ADPCM), for the later methods. What the
  // platform's graphs make of such a file is theirs to decide: they stay out of this case.
  const size_t fmt = size_t(std::search(wav.begin(), wav.end(), std::begin("fmt "), std::begin("fmt ") + 4) - wav.begin());
  ASSERT_LT(fmt, wav.size());
  wav[fmt + 8 + 24] = 2;
  MemoryDecoder d(wav, NO_GRAPH_METHODS);
  EXPECT_EQ(d.setup, -1);
}

// ---- Header forms the reader meets -------------------------------------------------------------

// A WAVE file of the given "fmt " fields (its chunk 16 bytes) around the data; RF64 with a "ds64"
// chunk whose size table lists one chunk beyond 4 GiB when rf64 is set.
std::vector<uint8_t> WavOfFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align,
                                 const std::vector<uint8_t> &data, bool rf64 = false) {
  std::vector<uint8_t> v;
  PutId(v, rf64 ? "RF64" : "RIFF");
  Put32(v, 0);  // filled in below for RIFF
  PutId(v, "WAVE");
  if (rf64) {
    PutId(v, "ds64");
    Put32(v, 28 + 12);
    for (uint64_t x : {uint64_t(0), uint64_t(data.size())}) {
      Put32(v, uint32_t(x));
      Put32(v, uint32_t(x >> 32));
    }
    Put32(v, uint32_t(data.size() / align));
    Put32(v, 0);
    Put32(v, 1);            // the size table: one entry
    PutId(v, "big ");       // a chunk of 8 GiB + 16 bytes, elsewhere
    Put32(v, 0x10);
    Put32(v, 2);
  }
  PutId(v, "fmt ");
  Put32(v, 16);
  Put16(v, tag);
  Put16(v, channels);
  Put32(v, rate);
  Put32(v, uint32_t(uint64_t(rate) * align));
  Put16(v, align);
  Put16(v, bits);
  PutId(v, "data");
  Put32(v, rf64 ? 0xFFFFFFFFu : uint32_t(data.size()));
  v.insert(v.end(), data.begin(), data.end());
  const uint32_t riff = rf64 ? 0xFFFFFFFFu : uint32_t(v.size() - 8);
  for (int i = 0; i < 4; ++i) v[size_t(4 + i)] = uint8_t(riff >> (8 * i));
  return v;
}

// An RF64 "ds64" chunk is skipped whole, its size table too; a second of output of many megabytes is
// read in blocks of at most 4 MiB; float samples are read only as 32-bit floats.
TEST(SoundConvertWav, SizeTablesHugeRatesAndFloatWidths) {
  const std::vector<uint8_t> pcm = MakePcm16(3200, 2);
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    int setup;
    int refusedBy;             // -1: left to the later methods
    int channels, bits;
    uint32_t rate;
  };
  const Case cases[] = {
      {"RF64 with a size table", WavOfFormat(1, 2, 44100, 16, 4, pcm, true), 0, -1, 2, 16, 44100},
      // The highest rate in 32 channels of 16 bits: a second of it is 12.8 MB.
      {"32 channels at 200 kHz", WavOfFormat(1, 32, 200000, 16, 64, pcm), 0, -1, 32, 16, 200000},
      {"64-bit float: another format", WavOfFormat(3, 2, 44100, 64, 16, pcm), -1, -1, 0, 0, 0},
      {"24-bit float: damaged", WavOfFormat(3, 2, 44100, 24, 6, pcm), -1, SOUND_CONVERT_METHOD_WAV, 0, 0, 0},
  };
  const int live = Memory_GetAllocCount();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDecoder d(c.file, ~SOUND_CONVERT_DISABLE_WAV);
    EXPECT_EQ(d.setup, c.setup);
    EXPECT_EQ(d.decoder.RefusedMethod, c.refusedBy);
    if (c.setup != 0 || d.setup != 0) continue;
    ExpectPcmFormat(&d.decoder, c.channels, int(c.rate), c.bits, c.channels * c.bits / 8);
    EXPECT_LE(d.decoder.OutputBlockSize, int64_t(1) << 22);
    EXPECT_EQ(d.decoder.OutputBlockSize % d.decoder.OutputFormat.BlockAlign, 0);
    EXPECT_TRUE(ReadAll(&d.decoder, 5) == pcm);
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

// Fields a file may get wrong without losing its samples: a bytes-per-second field of 0 (the output's
// follows from its frame and rate: 44100 x 4 for 16-bit stereo, also for float stereo read as 16-bit),
// and float data ending in part of a frame (the sound has the whole frames only, not one sample more).
TEST(SoundConvertWav, AZeroByteRateAndAPartFrameAtTheEnd) {
  const std::vector<uint8_t> pcm = MakePcm16(1000, 2);
  // Float samples whose 16-bit values are the test signal: v / 32768 is exact in a float.
  std::vector<uint8_t> floats;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const float f = float(int16_t(pcm[i] | pcm[i + 1] << 8)) / 32768.0f;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&f);
    floats.insert(floats.end(), p, p + 4);
  }
  const std::vector<uint8_t> monoPcm(pcm.begin(), pcm.begin() + 1000);  // 500 frames of 2 bytes
  std::vector<uint8_t> monoFloats(floats.begin(), floats.begin() + 2000);
  // The byte-rate field sits at offset 28 of a plain RIFF file (12 + 8 + 8).
  const auto zeroRate = [](std::vector<uint8_t> file) {
    std::fill(file.begin() + 28, file.begin() + 32, uint8_t(0));
    return file;
  };
  const auto withTail = [](std::vector<uint8_t> data, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) data.push_back(0x3F);
    return data;
  };
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    int channels;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"PCM, no byte rate", zeroRate(WavOfFormat(1, 2, 44100, 16, 4, pcm)), 2, pcm},
      {"float, no byte rate", zeroRate(WavOfFormat(3, 2, 44100, 32, 8, floats)), 2, pcm},
      {"float stereo, 5 bytes of a frame after the last", WavOfFormat(3, 2, 44100, 32, 8, withTail(floats, 5)), 2, pcm},
      {"float mono, 2 bytes of a frame after the last", WavOfFormat(3, 1, 44100, 32, 4, withTail(monoFloats, 2)), 1,
       monoPcm},
  };
  const int live = Memory_GetAllocCount();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDecoder d(c.file, ~SOUND_CONVERT_DISABLE_WAV);
    ASSERT_EQ(d.setup, 0);
    EXPECT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_WAV);
    ExpectPcmFormat(&d.decoder, c.channels, 44100, 16, 2 * c.channels);  // bytes per second too
    EXPECT_EQ(SoundConvert_GetDecodedSize(&d.decoder), int64_t(c.expected.size()));
    EXPECT_TRUE(ReadAll(&d.decoder, 5) == c.expected);
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

// A rate field the outputs cannot play (0, or above the 200 kHz that XAudio2's and DirectSound's
// buffers take) is damage: the reader refuses the file, says the rate, and no later method decodes it.
TEST(SoundConvertWav, RatesNoOutputPlaysAreRefusedAsDamage) {
  const std::vector<uint8_t> pcm = MakePcm16(400, 2);
  struct Case {
    uint32_t rate;
    bool plays;
  };
  const Case cases[] = {{0, false},       {1, true},         {8000, true},           {200000, true},
                        {200001, false},  {33602432, false}, {1073763874, false},    {0xFFFFFFFFu, false}};
  const int live = Memory_GetAllocCount();
  for (const Case &c : cases) {
    for (const uint16_t tag : {uint16_t(1), uint16_t(3)}) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, format tag " << tag);
      const uint16_t bits = tag == 1 ? 16 : 32;
      const std::vector<uint8_t> data = tag == 1 ? pcm : std::vector<uint8_t>(pcm.size() * 2, 0);
      MemoryDecoder d(WavOfFormat(tag, 2, c.rate, bits, uint16_t(bits / 4), data));
      if (c.plays) {
        ASSERT_EQ(d.setup, 0);
        EXPECT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_WAV);
        ExpectPcmFormat(&d.decoder, 2, int(c.rate), 16, 4);
        EXPECT_EQ(ReadAll(&d.decoder, 3).size(), pcm.size());
        continue;
      }
      EXPECT_EQ(d.setup, -1);
      EXPECT_EQ(d.decoder.RefusedMethod, SOUND_CONVERT_METHOD_WAV);
      wchar_t note[SOUND_CONVERT_NOTE_UNITS];
      ASSERT_GT(SoundConvert_DescribeSetup(&d.decoder, d.setup, note, SOUND_CONVERT_NOTE_UNITS), 0);
      const std::wstring expect = L"the WAV reader refused the sound as damaged (a rate of " + std::to_wstring(c.rate) +
                                  L" Hz, which no output plays); no later method is tried\n";
      EXPECT_EQ(std::wstring(note), expect);
    }
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

// ---- RF64 beyond 4 GiB ---------------------------------------------------------------------------

// A synthetic RF64 file: header, 4.5 GiB of 16-bit stereo whose every sample follows from its byte
// offset, then a sampler chunk; nothing of it exists in memory but the header and the tail.
struct HugeRf64 {
  static constexpr int64_t DataSize = (int64_t(9) << 29) + 8;  // 4.5 GiB + two frames
  std::vector<uint8_t> head, tail;
  int64_t dataStart = 0, size = 0, position = 0;

  HugeRf64() {
    std::vector<uint8_t> h;
    PutId(h, "RF64");
    Put32(h, 0xFFFFFFFF);
    PutId(h, "WAVE");
    PutId(h, "ds64");
    Put32(h, 28);
    for (int i = 0; i < 8; ++i) h.push_back(0);
    for (int i = 0; i < 8; ++i) h.push_back(uint8_t(uint64_t(DataSize) >> (8 * i)));
    for (int i = 0; i < 12; ++i) h.push_back(0);
    PutId(h, "fmt ");
    Put32(h, 16);
    Put16(h, 1);
    Put16(h, 2);
    Put32(h, 48000);
    Put32(h, 192000);
    Put16(h, 4);
    Put16(h, 16);
    PutId(h, "data");
    Put32(h, 0xFFFFFFFF);
    head = h;
    dataStart = int64_t(head.size());
    PutId(tail, "smpl");
    const std::vector<uint8_t> smpl = SmplChunk(123456789u, 1000000000u);
    Put32(tail, uint32_t(smpl.size()));
    tail.insert(tail.end(), smpl.begin(), smpl.end());
    size = dataStart + DataSize + int64_t(tail.size());
  }
  static uint8_t DataByte(int64_t offset) { return uint8_t((offset * 131) ^ (offset >> 17)); }
  uint8_t ByteAt(int64_t at) const {
    if (at < dataStart) return head[size_t(at)];
    if (at < dataStart + DataSize) return DataByte(at - dataStart);
    return tail[size_t(at - dataStart - DataSize)];
  }

  static HugeRf64 *Self(uintptr_t s) { return reinterpret_cast<HugeRf64 *>(s); }
  static int64_t Tell(uintptr_t s) { return Self(s)->position; }
  static int Seek(uintptr_t s, int64_t offset, int origin) {
    HugeRf64 *f = Self(s);
    const int64_t base = origin == FILE_SEEK_SET ? 0 : origin == FILE_SEEK_CUR ? f->position : f->size;
    if (base + offset < 0) return -1;
    f->position = std::min(base + offset, f->size);
    return 0;
  }
  static uint64_t Read(void *buffer, uint64_t item, uint64_t count, uintptr_t s) {
    HugeRf64 *f = Self(s);
    const uint64_t want = std::min<uint64_t>(item * count, uint64_t(f->size - f->position));
    uint8_t *out = static_cast<uint8_t *>(buffer);
    for (uint64_t i = 0; i < want; ++i) out[i] = f->ByteAt(f->position + int64_t(i));
    f->position += int64_t(want);
    return item != 0 ? want / item : 0;
  }
  static int Eof(uintptr_t s) { return Self(s)->position >= Self(s)->size; }
  static int Idle(uintptr_t) { return 1; }
  static int Close(uintptr_t) { return 0; }
};

TEST(SoundConvertRf64, DataBeyondFourGigabytesPlaysToItsEndAndFindsTheLoopAfterIt) {
  HugeRf64 file;
  DATA_STREAM stream = {{HugeRf64::Tell, HugeRf64::Seek, HugeRf64::Read, HugeRf64::Eof, HugeRf64::Idle, HugeRf64::Close},
                        reinterpret_cast<uintptr_t>(&file)};
  SOUND_CONVERT_DATA decoder = {};
  ASSERT_EQ(SoundConvert_Setup(&decoder, &stream, 0, 2, 0), 0);
  EXPECT_EQ(SoundConvert_GetDecodedSize(&decoder), HugeRf64::DataSize);
  int64_t start = 0, end = 0;
  ASSERT_EQ(SoundConvert_GetLoopArea(&decoder, &start, &end), 0);
  EXPECT_EQ(start, 123456789);
  EXPECT_EQ(end, 1000000000);
  const int64_t frames = HugeRf64::DataSize / 4;
  ASSERT_EQ(SoundConvert_SeekSample(&decoder, frames - 1000), 0);
  std::vector<uint8_t> tail(8000);
  ASSERT_EQ(SoundConvert_Read(&decoder, tail.data(), 8000), 4000);
  for (int64_t i = 0; i < 4000; ++i) {
    ASSERT_EQ(tail[size_t(i)], HugeRf64::DataByte((frames - 1000) * 4 + i)) << i;
  }
  EXPECT_EQ(SoundConvert_IsEnded(&decoder), 1);
  SoundConvert_Close(&decoder);
}

// ---- Hostile headers -----------------------------------------------------------------------------

// Runs a decoder over the bytes as far as it goes; the bytes sit right before an unreadable page so
// that no read strays past them.
void Exercise(const std::vector<uint8_t> &bytes) {
  const size_t page = 4096;
  const size_t span = (bytes.size() + page - 1) / page * page + page;
  uint8_t *base = static_cast<uint8_t *>(VirtualAlloc(nullptr, span, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old = 0;
  VirtualProtect(base + span - page, page, PAGE_NOACCESS, &old);
  uint8_t *data = base + span - page - bytes.size();
  std::memcpy(data, bytes.data(), bytes.size());
  DATA_STREAM stream = {*GetMemStreamFunctions(), MemStream_Open(data, bytes.size())};
  SOUND_CONVERT_DATA decoder = {};
  if (SoundConvert_Setup(&decoder, &stream, NO_GRAPH_METHODS, 2, 0) == 0) {
    std::vector<uint8_t> out(1 << 16);
    for (int i = 0; i < 64 && SoundConvert_Read(&decoder, out.data(), int64_t(out.size())) > 0; ++i) {
    }
    SoundConvert_SeekSample(&decoder, 5);
    SoundConvert_Read(&decoder, out.data(), 100);
    int64_t s, e;
    SoundConvert_GetLoopArea(&decoder, &s, &e);
    void *all = nullptr;
    int64_t size = 0;
    if (SoundConvert_DecodeAll(&decoder, nullptr, &all, &size) == 0) {
      EXPECT_LE(size, int64_t(bytes.size()) * 2);
      Memory_Free(all);
    }
    SoundConvert_Close(&decoder);
  }
  MemStream_Close(stream.stream);
  VirtualFree(base, 0, MEM_RELEASE);
}

TEST(SoundConvertMutation, DamagedHeadersFailCleanlyWithNothingLeft) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const char *name : {"tone_s16.wav", "tone_s24_ext.wav", "tone_f32.wav", "tri_f32_ext.wav", "speech_rf64.wav",
                           "odd_chunks.wav", "fmt16_20bit.wav"}) {
    std::vector<uint8_t> bytes = ReadBytes(FixtureDir() / name);
    ASSERT_FALSE(bytes.empty()) << name;
    bytes.resize(std::min<size_t>(bytes.size(), 3000));
    seeds.push_back(bytes);
  }
  seeds.push_back(MakeWav({1, 8000, 8}, std::vector<uint8_t>(300, 0x80), {{"smpl", SmplChunk(1, 2)}}));
  const int liveBefore = Memory_GetAllocCount();
  std::mt19937 rng(20240611);
  // Mostly the header area, where the sizes and format fields are.
  damagedfiles::DamageSpec spec;
  spec.headerBytes = 120, spec.headerIn = 3, spec.headerOf = 4, spec.maxEdits = 6;
  using damagedfiles::Edit;
  spec.edits = {Edit::Byte, Edit::Bit, Edit::Extreme, Edit::Cut, Edit::Fill, Edit::Word};
  spec.runBytes = 4;
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::vector<uint8_t> bytes = damagedfiles::Damage(seeds[rng() % seeds.size()], rng, spec);
    MemoryDecoder probe(bytes, NO_GRAPH_METHODS);
    if (probe.setup == 0) ++accepted;
    Exercise(bytes);
  }
  EXPECT_EQ(Memory_GetAllocCount(), liveBefore);
  EXPECT_EQ(Memory_CheckHeaps(), 0);
  EXPECT_GT(accepted, 100);  // the run also went through files that decode
}

}  // namespace
