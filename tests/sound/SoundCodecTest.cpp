// The sound decoder's compressed methods: Ogg Vorbis and Opus files made by oggenc and opusenc, ADPCM,
// G.711 and GSM WAVE files made by sox and MP3 files made by lame decode to what oggdec, opusdec, sox
// and mpg123 make of them (within a stated step count), with their formats, decoded sizes, seeks and
// loop comments; an Opus file with a page lost goes on past the hole; MP3 frame headers, tags and
// frame walks; the compression manager's seeks back to the hint, an odd-sized "fmt " chunk and its
// pad byte, and its DLL taken from the system folder only; a Vorbis file loads into a sound handle and plays through XAudio2 as its reference; a seeded
// mutation run over damaged files fails cleanly with nothing left allocated, neither by the library
// nor by the decoders under it.

#include <malloc.h>

#include "ByteDamage.h"
#include "ChildProcess.h"
#include "SoundTestSupport.h"

namespace {

using namespace soundtest;

// MP3 decoders agree to within this many steps (the fixtures' script states the same).
constexpr int MP3_TOLERANCE = 2;

// ---- Fixtures made at build time -----------------------------------------------------------------

struct CodecFixture : FixtureRow {
  int tolerance = 0, word = 2;
  fs::path FilePath() const { return CodecDir() / file; }
  static fs::path CodecDir() { return soundtest::CodecDir(); }
  // The samples as ints of the output's width (8-bit unsigned or 16-bit signed).
  std::vector<int> Expected() const {
    const std::vector<uint8_t> raw = ReadBytes(CodecDir() / reference);
    std::vector<int> out;
    if (kind == "u8") {
      for (uint8_t b : raw) out.push_back(b);
    } else if (kind == "s16") {
      for (size_t i = 0; i + 1 < raw.size(); i += 2) out.push_back(int16_t(raw[i] | raw[i + 1] << 8));
    } else {
      for (size_t i = 0; i + 3 < raw.size(); i += 4) {
        float f;
        std::memcpy(&f, raw.data() + i, 4);
        out.push_back(std::clamp(int(std::lround(double(f) * 32768.0)), -32768, 32767));
      }
    }
    return out;
  }
};

std::vector<CodecFixture> LoadCodecFixtures() {
  std::vector<CodecFixture> list;
  for (const std::vector<std::string> &cells : fixturemanifest::ReadRows(CodecFixture::CodecDir() / "manifest.txt", 12)) {
    CodecFixture f;
    ReadFixtureRow(cells, &f);
    f.tolerance = std::stoi(cells[10]);
    f.word = std::stoi(cells[11]);
    list.push_back(f);
  }
  return list;
}

std::vector<int> Samples(const std::vector<uint8_t> &bytes, int bits) {
  std::vector<int> out;
  if (bits == 8) {
    for (uint8_t b : bytes) out.push_back(b);
  } else {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
  }
  return out;
}

struct Difference {
  int largest = 0;
  int64_t beyond = 0, first = -1, exact = 0, count = 0;
  double squares = 0;
  double Rms() const { return count > 0 ? std::sqrt(squares / double(count)) : 0.0; }
};

Difference Compare(const std::vector<int> &got, const std::vector<int> &expected, size_t offset, int tolerance) {
  Difference d;
  for (size_t i = 0; i < got.size() && offset + i < expected.size(); ++i) {
    const int diff = std::abs(got[i] - expected[offset + i]);
    d.largest = std::max(d.largest, diff);
    if (diff == 0) ++d.exact;
    d.squares += double(diff) * diff;
    ++d.count;
    if (diff > tolerance) {
      if (d.first < 0) d.first = int64_t(i);
      ++d.beyond;
    }
  }
  return d;
}

// The compression manager's entry points are loaded by the decoder's start.
class CodecFixtures : public testing::TestWithParam<CodecFixture> {
 protected:
  static void SetUpTestSuite() { SoundConvert_Initialize(); }
  static void TearDownTestSuite() { SoundConvert_Terminate(); }
};

class SoundConvertAcm : public testing::Test {
 protected:
  static void SetUpTestSuite() { SoundConvert_Initialize(); }
  static void TearDownTestSuite() { SoundConvert_Terminate(); }
};

TEST_P(CodecFixtures, DecodesAsTheReferenceDecoder) {
  const CodecFixture &f = GetParam();
  const std::vector<int> expected = f.Expected();
  ASSERT_FALSE(expected.empty()) << f.reference;
  const int bytesPerSample = f.bits / 8;
  MemoryDecoder d(ReadBytes(f.FilePath()), 0, f.word);
  ASSERT_EQ(d.setup, 0) << f.name;
  SOUND_WAVE_FORMAT format = {};
  ExpectPcmFormat(&d.decoder, f.channels, f.rate, f.bits, f.align, &format);
  EXPECT_EQ(format.ExtraSize, 0);
  EXPECT_EQ(SoundConvert_GetDecodedSize(&d.decoder), int64_t(expected.size()) * bytesPerSample);

  const std::vector<int> got = Samples(ReadAll(&d.decoder, 5), f.bits);
  ASSERT_EQ(got.size(), expected.size());
  const Difference all = Compare(got, expected, 0, f.tolerance);
  EXPECT_EQ(all.beyond, 0) << f.name << ": largest difference " << all.largest << ", first at sample " << all.first;
  if (f.kind == "f32") {
    // Dither noise, not a different decode: small on average.
    EXPECT_LT(all.Rms(), 10.0) << f.name;
  } else if (f.tolerance > 1) {
    // Two builds of one decoder rounding apart, not two decodes.
    EXPECT_LT(all.Rms(), f.tolerance <= 2 ? 1.0 : f.tolerance / 10.0) << f.name << ": rms " << all.Rms();
  } else {
    // A tolerance for rounding, not for a different decode: nearly every sample is the same.
    EXPECT_GT(double(all.exact), 0.9 * double(got.size())) << f.name;
  }
  EXPECT_EQ(SoundConvert_IsEnded(&d.decoder), 1);

  int64_t loopStart = 0, loopEnd = 0;
  EXPECT_EQ(SoundConvert_GetLoopArea(&d.decoder, &loopStart, &loopEnd), f.loopStart >= 0 ? 0 : -1);
  EXPECT_EQ(loopStart, f.loopStart);
  EXPECT_EQ(loopEnd, f.loopEnd);

  // Seeks land on the sample asked for.
  const int64_t frames = int64_t(expected.size()) / f.channels;
  for (int64_t frame : {frames / 2, int64_t(100), frames - 10, int64_t(0), frames / 3 + 7}) {
    if (std::abs(frame * f.align - d.decoder.Position) < SOUND_CONVERT_SEEK_SLACK) continue;
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, frame), 0);
    std::vector<uint8_t> piece(size_t(f.align) * 300);
    const int64_t n = SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size()));
    ASSERT_EQ(n, std::min<int64_t>(int64_t(piece.size()), (frames - frame) * f.align)) << "frame " << frame;
    piece.resize(size_t(n));
    const std::vector<int> after = Samples(piece, f.bits);
    const Difference at = Compare(after, expected, size_t(frame * f.channels), f.tolerance);
    const std::vector<int> silence(after.size(), f.bits == 8 ? 128 : 0);
    const double level = Compare(silence, expected, size_t(frame * f.channels), 1 << 20).Rms();
    if (f.kind == "f32") {
      // Opus decodes from 80 ms before the target and its state converges there, to within a few
      // per cent on a steady tone, not to the sample.
      EXPECT_LE(at.Rms(), 0.25 * level + 10.0) << "after a seek to " << frame;
    } else {
      EXPECT_EQ(at.beyond, 0) << "after a seek to " << frame << ": largest difference " << at.largest;
    }
    // Where there is sound, the reference lines up with no shift better than with any other.
    if (level < 500) continue;
    for (int64_t shift = -40; shift <= 40; ++shift) {
      if (shift == 0 || frame + shift < 0 || frame + shift + int64_t(after.size()) / f.channels > frames) continue;
      EXPECT_LT(at.Rms(), Compare(after, expected, size_t((frame + shift) * f.channels), 1 << 20).Rms())
          << "after a seek to " << frame << ", shifted by " << shift;
    }
  }

  // The same from a file stream, whole.
  const uintptr_t file = Stream_Open(f.FilePath().wstring().c_str(), 0, 1, 0);
  ASSERT_NE(file, 0u);
  DATA_STREAM stream = {*GetFileStreamFunctions(), file};
  SOUND_CONVERT_DATA decoder = {};
  ASSERT_EQ(SoundConvert_Setup(&decoder, &stream, 0, f.word, 0), 0);
  SOUND_WAVE_FORMAT allFormat = {};
  void *block = nullptr;
  int64_t size = 0;
  ASSERT_EQ(SoundConvert_DecodeAll(&decoder, &allFormat, &block, &size), 0);
  EXPECT_EQ(size, int64_t(expected.size()) * bytesPerSample);
  EXPECT_EQ(Compare(Samples(std::vector<uint8_t>(static_cast<uint8_t *>(block), static_cast<uint8_t *>(block) + size), f.bits),
                    expected, 0, f.tolerance).beyond, 0);
  Memory_Free(block);
  SoundConvert_Close(&decoder);
  Stream_Close(file);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CodecFixtures, testing::ValuesIn(LoadCodecFixtures()),
                         [](const testing::TestParamInfo<CodecFixture> &info) { return FixtureTestName(info.param.name); });

TEST(CodecFixtureSet, CoversTheMethods) {
  const std::vector<CodecFixture> all = LoadCodecFixtures();
  ASSERT_GE(all.size(), 12u);
  const std::pair<const char *, int> methods[] = {{"vorbis_tone.ogg", SOUND_CONVERT_METHOD_OGG},
                                                  {"opus_tone.opus", SOUND_CONVERT_METHOD_OPUS}};
  for (const auto &[name, method] : methods) {
    MemoryDecoder d(ReadBytes(CodecFixture::CodecDir() / name));
    ASSERT_EQ(d.setup, 0) << name;
    EXPECT_EQ(d.decoder.Method, method) << name;
    // With its method disabled the file is refused (nothing later takes it).
    MemoryDecoder off(ReadBytes(CodecFixture::CodecDir() / name),
                      method == SOUND_CONVERT_METHOD_OGG ? SOUND_CONVERT_DISABLE_OGG : SOUND_CONVERT_DISABLE_OPUS);
    EXPECT_NE(off.setup == 0 ? off.decoder.Method : -1, method) << name;
  }
}

// ---- A lost Ogg page -----------------------------------------------------------------------------

// One page of an Ogg file, read from the format: where it is, its sequence number, its granule
// position and whether its last packet ends on it (a last lacing value below 255).
struct OggPage {
  size_t at = 0, size = 0;
  uint32_t sequence = 0;
  int64_t granule = 0;
  bool endsPacket = false;
  size_t body = 0;  // offset of the body
};

std::vector<OggPage> OggPages(const std::vector<uint8_t> &file) {
  std::vector<OggPage> pages;
  size_t at = 0;
  while (at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0) {
    OggPage p;
    p.at = at;
    std::memcpy(&p.granule, &file[at + 6], 8);
    std::memcpy(&p.sequence, &file[at + 18], 4);
    const size_t segments = file[at + 26];
    if (at + 27 + segments > file.size()) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += file[at + 27 + i];
    p.endsPacket = segments > 0 && file[at + 27 + segments - 1] < 255;
    p.body = at + 27 + segments;
    p.size = 27 + segments + body;
    if (at + p.size > file.size()) break;
    pages.push_back(p);
    at += p.size;
  }
  return pages;
}

// An Opus file with one page of sound lost in the middle: opusfile reports a hole there, and the sound
// goes on with the pages after it. Missing are the lost page's frames (its granule position less the
// one before it, at 48 kHz) and the 80 ms after the hole that opusfile decodes to settle the decoder
// and does not hand out (Ogg Opus's pre-roll, as after a seek). Before the hole the sound is the
// reference decode's, after it the reference's rest.
TEST(SoundConvertOpus, APageLostInTheMiddleCostsItsFramesAndAPreRollOnly) {
  const std::vector<uint8_t> file = ReadBytes(CodecDir() / "opus_paged.opus");
  CodecFixture ref;
  ref.reference = "opus_paged.opus.ref";
  ref.kind = "f32";
  const std::vector<int> expected = ref.Expected();
  ASSERT_FALSE(expected.empty());
  const std::vector<OggPage> pages = OggPages(file);
  ASSERT_GE(pages.size(), 10u);
  // OpusHead: the pre-skip, in frames, at byte 10 of the first page's body.
  const int preSkip = file[pages[0].body + 10] | file[pages[0].body + 11] << 8;
  const size_t lost = pages.size() / 2;
  ASSERT_TRUE(pages[lost - 1].endsPacket && pages[lost].endsPacket);
  ASSERT_GT(pages[lost - 1].granule, preSkip);
  const int64_t holeAt = pages[lost - 1].granule - preSkip;  // in frames of output
  const int64_t lostFrames = pages[lost].granule - pages[lost - 1].granule, preRoll = 48000 * 80 / 1000;
  ASSERT_GT(lostFrames, 0);
  std::vector<uint8_t> damaged(file);
  damaged.erase(damaged.begin() + ptrdiff_t(pages[lost].at), damaged.begin() + ptrdiff_t(pages[lost].at + pages[lost].size));

  // Read in large pieces (straight into the caller's memory) and in pieces shorter than one frame
  // (through the output block, one block step at a time).
  for (const int64_t piece : {int64_t(0), int64_t(3)}) {
    SCOPED_TRACE(piece == 0 ? "large reads" : "reads shorter than a frame");
    MemoryDecoder d(damaged);
    ASSERT_EQ(d.setup, 0);
    ASSERT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_OPUS);
    std::vector<uint8_t> bytes;
    if (piece == 0) {
      bytes = ReadAll(&d.decoder, 5);
    } else {
      uint8_t part[3];
      for (int64_t n; (n = SoundConvert_Read(&d.decoder, part, piece)) > 0;) bytes.insert(bytes.end(), part, part + n);
    }
    const std::vector<int> got = Samples(bytes, 16);
    ASSERT_GT(int64_t(got.size()), holeAt * 2) << "the sound ended at the hole";
    ASSERT_EQ(int64_t(got.size()), int64_t(expected.size()) - (lostFrames + preRoll) * 2);
    const std::vector<int> before(got.begin(), got.begin() + ptrdiff_t(holeAt * 2));
    EXPECT_EQ(Compare(before, expected, 0, 32).beyond, 0);
    const std::vector<int> after(got.begin() + ptrdiff_t(holeAt * 2), got.end());
    const size_t from = size_t((holeAt + lostFrames + preRoll) * 2);
    const double level = Compare(std::vector<int>(after.size(), 0), expected, from, 1 << 20).Rms();
    ASSERT_GT(level, 500.0);
    EXPECT_LE(Compare(after, expected, from, 1 << 20).Rms(), 0.25 * level + 10.0);
  }
}

// ---- The Audio Compression Manager's method ------------------------------------------------------

struct FrameHeaderCase {
  uint8_t bytes[4];
  int result, layer, version, channels, rate, bitRate, length, samples;
};

// Hand-derived from the MPEG audio header layout and its tables.
const FrameHeaderCase FRAME_HEADER_CASES[] = {
    {{0xFF, 0xFB, 0x90, 0x64}, 0, 2, 0, 2, 44100, 128, 417, 1152},   // MPEG-1 Layer III, 128 kbit/s, joint stereo
    {{0xFF, 0xFB, 0x92, 0x64}, 0, 2, 0, 2, 44100, 128, 418, 1152},   // the same, padded
    {{0xFF, 0xFB, 0x94, 0xC4}, 0, 2, 0, 1, 48000, 128, 384, 1152},   // 48 kHz mono
    {{0xFF, 0xF3, 0x60, 0xC4}, 0, 2, 1, 1, 22050, 48, 156, 576},     // MPEG-2 Layer III, 48 kbit/s
    {{0xFF, 0xE3, 0x48, 0x00}, 0, 2, 2, 2, 8000, 32, 288, 576},      // MPEG-2.5, 8 kHz
    {{0xFF, 0xFD, 0x90, 0x00}, 0, 1, 0, 2, 44100, 160, 522, 1152},   // Layer II, 160 kbit/s
    {{0xFF, 0xFF, 0x90, 0x00}, 0, 0, 0, 2, 44100, 288, 312, 384},    // Layer I, 288 kbit/s: (12 x 288000 / 44100) x 4
    {{0xFF, 0xFB, 0x00, 0x00}, 0, 2, 0, 2, 44100, 0, 0, 1152},       // free format: no length
    {{0xFF, 0xEB, 0x90, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},             // reserved version
    {{0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},             // reserved layer
    {{0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},             // bit-rate index 15
    {{0xFF, 0xFB, 0x9C, 0x00}, -1, 0, 0, 0, 0, 0, 0, 0},             // sample-rate index 3
    {{0xFE, 0xFB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0, 0, 0},             // no sync
    {{0xFF, 0xDB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0, 0, 0},             // sync cut short
};

TEST_F(SoundConvertAcm, FrameHeadersParseAsTheStandardDefines) {
  for (const FrameHeaderCase &c : FRAME_HEADER_CASES) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.bytes[1]) << " " << int(c.bytes[2]) << " " << int(c.bytes[3]));
    MP3_FRAME_HEADER h = {};
    ASSERT_EQ(SoundConvertWin_ParseMP3FrameHeader(c.bytes, &h), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(h.Layer, c.layer);
    EXPECT_EQ(h.Version, c.version);
    EXPECT_EQ(h.Channels, c.channels);
    EXPECT_EQ(h.SampleRate, c.rate);
    EXPECT_EQ(h.BitRate, c.bitRate);
    EXPECT_EQ(h.FrameLength, c.length);
    EXPECT_EQ(h.SamplesPerFrame, c.samples);
  }
}

std::vector<int> ReferenceSamples(const char *name) { return Samples(ReadBytes(CodecFixture::CodecDir() / name), 16); }

TEST_F(SoundConvertAcm, FilesTheWalkRefuses) {
  for (const char *name : {"ima_junk_first.wav", "mono_after_stereo.mp3"}) {
    MemoryDecoder d(ReadBytes(CodecFixture::CodecDir() / name));
    EXPECT_TRUE(d.setup != 0 || d.decoder.Method != SOUND_CONVERT_METHOD_ACM) << name;
  }
}

TEST_F(SoundConvertAcm, LowerRateFramesFirstAreCountedButNotPlayed) {
  MemoryDecoder d(ReadBytes(CodecFixture::CodecDir() / "mixed_rates.mp3"));
  ASSERT_EQ(d.setup, 0);
  ASSERT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_ACM);
  SOUND_WAVE_FORMAT format = {};
  SoundConvert_GetOutputFormat(&d.decoder, &format);
  EXPECT_EQ(format.SamplesPerSec, 44100u);
  const std::vector<int> low = ReferenceSamples("tone22k.mp3.ref"), high = ReferenceSamples("tone.mp3.ref");
  // Both parts are stereo; the low-rate frames count at their own 576 samples a frame.
  EXPECT_EQ(SoundConvert_GetDecodedSize(&d.decoder), int64_t(low.size() + high.size()) * 2);
  const std::vector<int> got = Samples(ReadAll(&d.decoder, 3), 16);
  ASSERT_GE(got.size(), high.size() * 9 / 10);
  EXPECT_EQ(Compare(got, high, 0, MP3_TOLERANCE).beyond, 0);
}

TEST_F(SoundConvertAcm, SeeksBackToTheHintOrBeforeIt) {
  const std::vector<int> expected = ReferenceSamples("ima_adpcm.wav.ref");
  MemoryDecoder d(ReadBytes(CodecFixture::CodecDir() / "ima_adpcm.wav"));
  ASSERT_EQ(d.setup, 0);
  ASSERT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_ACM);
  const int64_t hint = 30000;  // frames (mono 16-bit: two bytes each)
  SoundConvert_SetSeekHint(&d.decoder, hint);
  std::vector<uint8_t> piece(4000);
  // Reading on lets the skip stream catch up to the hint.
  while (d.decoder.Position < 60000 * 2) ASSERT_GT(SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size())), 0);
  for (int64_t target : {hint, hint + 5, int64_t(1000), hint + 20000, int64_t(0)}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, target), 0);
    EXPECT_EQ(d.decoder.Position, target * 2);
    const int64_t n = SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size()));
    ASSERT_EQ(n, int64_t(piece.size()));
    EXPECT_EQ(Compare(Samples(piece, 16), expected, size_t(target), 0).beyond, 0);
    while (d.decoder.Position < (target + 15000) * 2) SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size()));
  }
  // A seek inside the block in hand moves within it.
  const int64_t at = d.decoder.Position / 2;
  const int64_t inBlock = d.decoder.BytesInBlock;
  ASSERT_GT(inBlock, 200);
  ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, at + 50), 0);
  EXPECT_EQ(d.decoder.BytesInBlock, inBlock - 100);
}

// The compression manager's method alone.
constexpr int32_t ONLY_ACM = SOUND_CONVERT_DISABLE_WAV | SOUND_CONVERT_DISABLE_OGG | SOUND_CONVERT_DISABLE_OPUS |
                             SOUND_CONVERT_DISABLE_ACM_MP3 | NO_GRAPH_METHODS;

// Where a RIFF file's chunk of the given id starts (its header), walking the chunks from the format.
size_t RiffChunkAt(const std::vector<uint8_t> &bytes, const char *id) {
  size_t at = 12;
  while (at + 8 <= bytes.size() && std::memcmp(&bytes[at], id, 4) != 0) {
    uint32_t size;
    std::memcpy(&size, &bytes[at + 4], 4);
    at += 8 + size + (size & 1);
  }
  return at;
}

void SetRiffSize(std::vector<uint8_t> &bytes) {
  const uint32_t riff = uint32_t(bytes.size() - 8);
  std::memcpy(&bytes[4], &riff, 4);
}

// A compressed WAVE whose data chunk is empty is an empty sound: the method takes it and delivers nothing.
TEST_F(SoundConvertAcm, AnEmptyDataChunkIsAnEmptySound) {
  std::vector<uint8_t> bytes = ReadBytes(CodecFixture::CodecDir() / "ima_adpcm.wav");
  const size_t at = RiffChunkAt(bytes, "data");
  ASSERT_LE(at + 8, bytes.size());
  bytes.resize(at + 8);
  std::memset(&bytes[at + 4], 0, 4);
  SetRiffSize(bytes);
  MemoryDecoder d(bytes, ONLY_ACM);
  ASSERT_EQ(d.setup, 0);
  EXPECT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_ACM);
  EXPECT_EQ(SoundConvert_GetDecodedSize(&d.decoder), 0);
  EXPECT_TRUE(ReadAll(&d.decoder, 7).empty());
}

// A "fmt " chunk of an odd size (one byte more than the format and its extra bytes) is followed by its
// pad byte, as every RIFF chunk is: the data chunk is found after it and decodes as sox decoded it.
TEST_F(SoundConvertAcm, AnOddSizedFormatChunkIsFollowedByItsPadByte) {
  std::vector<uint8_t> bytes = ReadBytes(CodecFixture::CodecDir() / "ima_adpcm.wav");
  const size_t at = RiffChunkAt(bytes, "fmt ");
  ASSERT_LE(at + 8, bytes.size());
  uint32_t size;
  std::memcpy(&size, &bytes[at + 4], 4);
  ASSERT_EQ(size % 2, 0u);
  const uint32_t odd = size + 1;
  std::memcpy(&bytes[at + 4], &odd, 4);
  const uint8_t added[2] = {0x5A, 0x00};  // the byte past the format, then the pad byte
  bytes.insert(bytes.begin() + ptrdiff_t(at + 8 + size), std::begin(added), std::end(added));
  SetRiffSize(bytes);
  MemoryDecoder d(bytes, ONLY_ACM);
  ASSERT_EQ(d.setup, 0);
  EXPECT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_ACM);
  const std::vector<int> expected = ReferenceSamples("ima_adpcm.wav.ref");
  EXPECT_EQ(SoundConvert_GetDecodedSize(&d.decoder), int64_t(expected.size()) * 2);
  const std::vector<int> got = Samples(ReadAll(&d.decoder, 7), 16);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(Compare(got, expected, 0, 0).beyond, 0);
}

// ---- Through a sound handle ----------------------------------------------------------------------

class SoundCodecPlayTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartSound(Output::XAudio2, 4)); }
  void TearDown() override {
    capture_.Detach();
    StopSound();
  }
  CaptureEffect capture_;
};

TEST_F(SoundCodecPlayTest, AVorbisFileLoadsAndPlaysAsItsReference) {
  const CodecFixture tone = [] {
    for (const CodecFixture &f : LoadCodecFixtures()) {
      if (f.name == "vorbis_tone.ogg") return f;
    }
    return CodecFixture();
  }();
  ASSERT_EQ(tone.channels, 2);
  const std::vector<int> expected = tone.Expected();
  ASSERT_TRUE(capture_.Attach());
  const int handle = LoadSoundFromFileWide(tone.FilePath().wstring().c_str(), 1, -1);
  ASSERT_GE(handle, 0);
  SOUND_HANDLE_DATA *r = Record(handle);
  ASSERT_EQ(r->Type, SOUND_TYPE_NORMAL);
  ASSERT_EQ(r->PcmSize, int32_t(expected.size() * 2));
  const std::vector<int> held = Samples(std::vector<uint8_t>(r->Pcm, r->Pcm + r->PcmSize), 16);
  EXPECT_EQ(Compare(held, expected, 0, tone.tolerance).beyond, 0);

  capture_.Start();
  WaitFor([&] { return capture_.Frames() > 2000; });
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  EXPECT_TRUE(WaitFor([&] { return IsSoundPlaying(handle) == 0; }, 20000));
  const size_t at = capture_.Frames();
  WaitFor([&] { return capture_.Frames() > at + 4000; });
  const std::vector<float> got = capture_.Stop();
  // The first sound heard lines the capture up with the reference; every later frame follows it.
  std::vector<float> reference;
  for (int v : expected) reference.push_back(float(v) / 32768.0f);
  const int64_t g = FirstSound(got, 2, 1e-4f), e = FirstSound(reference, 2, 1e-4f);
  ASSERT_GE(g, 0) << "nothing came out";
  ASSERT_GE(int64_t(got.size()) / 2 - g, int64_t(reference.size()) / 2 - e);
  int64_t bad = 0;
  for (size_t i = size_t(e) * 2; i < reference.size(); ++i) {
    if (std::fabs(got[size_t(g - e) * 2 + i] - reference[i]) > float(tone.tolerance) / 32768.0f + 2e-5f) ++bad;
  }
  EXPECT_EQ(bad, 0);
  DeleteAnyHandle(handle);
}

TEST_F(SoundCodecPlayTest, LoopCommentsMakeAStreamWithTheirArea) {
  const fs::path file = CodecFixture::CodecDir() / "loop_both.ogg";
  const int handle = LoadSoundFromFileWide(file.wstring().c_str(), 1, -1);
  ASSERT_GE(handle, 0);
  SOUND_HANDLE_DATA *r = Record(handle);
  ASSERT_EQ(r->Type, SOUND_TYPE_STREAM);
  EXPECT_EQ(r->Stream.Sources[0].LoopStart, 1000);
  EXPECT_EQ(r->Stream.Sources[0].LoopEnd, 3500);
  DeleteAnyHandle(handle);
}

// ---- Damaged files -------------------------------------------------------------------------------

// Blocks in use on the C heap, where the decoders under the library allocate.
int64_t CrtBlocksInUse() {
  _HEAPINFO info = {};
  int64_t used = 0;
  while (_heapwalk(&info) == _HEAPOK) {
    if (info._useflag == _USEDENTRY) ++used;
  }
  return used;
}

TEST_F(SoundConvertAcm, DamagedFilesFailOrDecodeCleanlyWithNothingLeft) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const char *name : {"vorbis_tone.ogg", "vorbis_speech.ogg", "loop_both.ogg", "opus_tone.opus", "opus_speech.opus",
                           "tone.mp3", "tone_id3v24.mp3", "speech.mp3", "ima_adpcm.wav", "ms_adpcm.wav", "ulaw.wav", "gsm.wav",
                           "ima_bext.wav"}) {
    std::vector<uint8_t> bytes = ReadBytes(CodecFixture::CodecDir() / name);
    ASSERT_FALSE(bytes.empty()) << name;
    bytes.resize(std::min<size_t>(bytes.size(), 9000));
    seeds.push_back(bytes);
  }
  std::mt19937 rng(20261212);
  // Headers (identification, comments, codebooks) in one edit of three, packets in the others.
  damagedfiles::DamageSpec spec;
  spec.headerBytes = 4000, spec.headerIn = 1, spec.headerOf = 3;
  using damagedfiles::Edit;
  spec.edits = {Edit::Byte, Edit::Bit, Edit::Bit, Edit::Extreme, Edit::Cut, Edit::Fill};
  spec.runBytes = 4;
  const auto mutate = [&](const std::vector<uint8_t> &bytes) { return damagedfiles::Damage(bytes, rng, spec); };
  const auto exercise = [](const std::vector<uint8_t> &bytes, int word) {
    MemoryDecoder d(bytes, NO_GRAPH_METHODS, word);
    if (d.setup != 0) return 0;
    std::vector<uint8_t> piece(7000);
    int64_t total = 0;
    for (int i = 0; i < 200 && SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size())) > 0; ++i) total += 1;
    SoundConvert_SeekSample(&d.decoder, 3000);
    SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size()));
    int64_t s = 0, e = 0;
    SoundConvert_GetLoopArea(&d.decoder, &s, &e);
    SoundConvert_GetDecodedSize(&d.decoder);
    return 1;
  };
  // One round first, so that anything the decoders set up once for good is in place.
  exercise(seeds[0], 2);
  const int liveBefore = Memory_GetAllocCount();
  const int64_t crtBefore = CrtBlocksInUse();
  int accepted = 0;
  for (int round = 0; round < 1500; ++round) {
    accepted += exercise(mutate(seeds[rng() % seeds.size()]), round % 4 == 0 ? 1 : 2);
  }
  const int64_t crtAfter = CrtBlocksInUse();
  EXPECT_EQ(Memory_GetAllocCount(), liveBefore);
  EXPECT_EQ(Memory_CheckHeaps(), 0);
  EXPECT_GT(crtBefore, 0) << "the C heap could not be walked";
  EXPECT_LE(crtAfter, crtBefore + 8) << "blocks left on the C heap";
  EXPECT_GT(accepted, 100);  // the run also went through files that decode
}

// The child: the compression manager starts with the system's DLL, whatever lies beside the program.
TEST(DISABLED_SoundConvertAcmChild, TheSystemsDllIsLoaded) {
  ASSERT_EQ(SoundConvert_Platform_Initialize(), 0);
  HMODULE module = GetModuleHandleW(L"msacm32.dll");
  ASSERT_NE(module, nullptr);
  wchar_t path[MAX_PATH], system[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(module, path, MAX_PATH), 0u);
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(_wcsicmp(std::filesystem::path(path).parent_path().wstring().c_str(), system), 0) << path;
}

// A same-named DLL beside the program (here a copy of another system DLL, without the compression
// manager's entries) is never the one loaded. The program runs as a copy in a folder of its own, so
// that no other process of the suite sees the planted file.
TEST(SoundConvertAcmLoad, ADllBesideTheProgramIsIgnored) {
  EXPECT_TRUE(childprocess::Passed(
      childprocess::RunBesidePlantedDlls("DISABLED_SoundConvertAcmChild.*", "acm_planted", {L"msacm32.dll"})));
}

}  // namespace
