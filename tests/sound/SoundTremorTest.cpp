// The Ogg Vorbis method's second reader: a decoder set up with the alternative-reader flag decodes
// through Tremor, the integer Vorbis decoder, for every call. Its output is Tremor's own decode of the
// file (Tremor called here directly over the bytes, with callbacks of the test's own), differs from
// the float reader's, and both agree with the format's own tool (oggdec) to within a few steps; its
// 8-bit output, seeks and loop comments follow the method's rules as the float reader's do.

#define ov_open_callbacks qn_tremor_ov_open_callbacks
#define ov_read qn_tremor_ov_read
#define ov_clear qn_tremor_ov_clear

#include "SoundTestSupport.h"

#include <tremor/ivorbisfile.h>

namespace {

using namespace soundtest;

// Tremor over a byte block, to the end, as 16-bit words.
struct ByteSource {
  const std::vector<uint8_t> *data;
  size_t at;
};

size_t BytesRead(void *buffer, size_t size, size_t count, void *source) {
  ByteSource *b = static_cast<ByteSource *>(source);
  const size_t n = std::min(size * count, b->data->size() - b->at);
  std::memcpy(buffer, b->data->data() + b->at, n);
  b->at += n;
  return size == 0 ? 0 : n / size;
}

int BytesSeek(void *source, ogg_int64_t offset, int origin) {
  ByteSource *b = static_cast<ByteSource *>(source);
  const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? int64_t(b->at) : int64_t(b->data->size());
  const int64_t to = base + offset;
  if (to < 0 || to > int64_t(b->data->size())) return -1;
  b->at = size_t(to);
  return 0;
}

long BytesTell(void *source) { return long(static_cast<ByteSource *>(source)->at); }

std::vector<int16_t> TremorDecode(const std::vector<uint8_t> &file) {
  ByteSource source{&file, 0};
  OggVorbis_File vf;
  const ov_callbacks callbacks = {BytesRead, BytesSeek, nullptr, BytesTell};
  if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) != 0) return {};
  std::vector<int16_t> out;
  int16_t buffer[2048];
  for (;;) {
    int stream = 0;
    const long n = ov_read(&vf, reinterpret_cast<char *>(buffer), sizeof(buffer), &stream);
    if (n == 0) break;
    if (n < 0) continue;
    out.insert(out.end(), buffer, buffer + n / 2);
  }
  ov_clear(&vf);
  return out;
}

std::vector<int16_t> Words(const std::vector<uint8_t> &bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

class SoundTremor : public testing::Test {
 protected:
  void SetUp() override { live_ = Memory_GetAllocCount(); }
  void TearDown() override { EXPECT_EQ(Memory_GetAllocCount(), live_); }
  int live_ = 0;
};

TEST_F(SoundTremor, TheAlternativeReaderDecodesAsTremorAndTheFloatReaderDoesNot) {
  for (const char *name : {"vorbis_tone.ogg", "vorbis_speech.ogg", "vorbis_sweep.ogg"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = ReadBytes(CodecDir() / name);
    const std::vector<int16_t> reference = Words(ReadBytes(CodecDir() / (std::string(name) + ".ref")));
    ASSERT_FALSE(file.empty());
    ASSERT_FALSE(reference.empty());
    const std::vector<int16_t> tremor = TremorDecode(file);
    ASSERT_EQ(tremor.size(), reference.size());

    std::vector<int16_t> alternative, plain;
    {
      // Set up by hand with the flag (the helper's own set-up, with every method off, took nothing).
      MemoryDecoder d(file, -1, 2);
      d.setup = SoundConvert_Setup(&d.decoder, &d.stream, ~SOUND_CONVERT_DISABLE_OGG, 2, 1);
      ASSERT_EQ(d.setup, 0);
      EXPECT_EQ(SoundConvert_GetDecodedSize(&d.decoder), int64_t(tremor.size()) * 2);
      alternative = Words(ReadAll(&d.decoder, 5));
    }
    {
      MemoryDecoder d(file, ~SOUND_CONVERT_DISABLE_OGG, 2);
      ASSERT_EQ(d.setup, 0);
      plain = Words(ReadAll(&d.decoder, 5));
    }
    // Sample for sample Tremor's decode.
    ASSERT_EQ(alternative.size(), tremor.size());
    size_t differ = 0, fromFloat = 0;
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < tremor.size(); ++i) {
      differ += alternative[i] != tremor[i];
      fromFloat += alternative[i] != plain[i];
      const int d = int(alternative[i]) - int(reference[i]);
      sum += double(d) * d;
      worst = std::max(worst, std::abs(d));
    }
    EXPECT_EQ(differ, 0u);
    // Integer and float decoders round differently: the two readers are not one.
    EXPECT_GT(fromFloat, tremor.size() / 100);
    // Both are the same sound as the format's own tool decodes, within a few steps.
    EXPECT_LT(std::sqrt(sum / double(tremor.size())), 4.0);
    EXPECT_LT(worst, 64);
  }
}

TEST_F(SoundTremor, EightBitOutputSeeksAndLoopCommentsFollowTheMethodsRules) {
  const std::vector<uint8_t> file = ReadBytes(CodecDir() / "vorbis_tone.ogg");
  const std::vector<uint8_t> reference8 = ReadBytes(CodecDir() / "vorbis_tone_u8.ref");
  const std::vector<int16_t> tremor = TremorDecode(file);
  ASSERT_FALSE(reference8.empty());
  {
    MemoryDecoder d(file, -1);
    ASSERT_EQ(SoundConvert_Setup(&d.decoder, &d.stream, ~SOUND_CONVERT_DISABLE_OGG, 1, 1), 0);
    SOUND_WAVE_FORMAT f = {};
    SoundConvert_GetOutputFormat(&d.decoder, &f);
    EXPECT_EQ(f.BitsPerSample, 8);
    EXPECT_EQ(f.BlockAlign, 2);
    const std::vector<uint8_t> got = ReadAll(&d.decoder, 7);
    ASSERT_EQ(got.size(), tremor.size());
    // Each 8-bit sample is the top byte of Tremor's word, offset to unsigned; the format's tool rounds
    // its own way, within a step.
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], uint8_t((tremor[i] >> 8) + 128)) << i;
      worst = std::max(worst, std::abs(int(got[i]) - int(reference8[i])));
      if (HasFailure()) break;
    }
    EXPECT_LE(worst, 2);
    // A seek: from the target frame on, Tremor's samples.
    ASSERT_EQ(SoundConvert_SeekSample(&d.decoder, 30000), 0);
    uint8_t piece[64];
    ASSERT_EQ(SoundConvert_Read(&d.decoder, piece, sizeof(piece)), int64_t(sizeof(piece)));
    for (size_t i = 0; i < sizeof(piece); ++i) EXPECT_EQ(piece[i], uint8_t((tremor[60000 + i] >> 8) + 128)) << i;
  }
  struct Case {
    const char *file;
    int64_t start, end;
  };
  for (const Case &c : {Case{"loop_both.ogg", 1000, 3500}, Case{"loop_length.ogg", 0, 5000}, Case{"loop_later_wins.ogg", 700, 1000}}) {
    SCOPED_TRACE(c.file);
    MemoryDecoder d(ReadBytes(CodecDir() / c.file), -1);
    ASSERT_EQ(SoundConvert_Setup(&d.decoder, &d.stream, ~SOUND_CONVERT_DISABLE_OGG, 2, 1), 0);
    int64_t start = 0, end = 0;
    ASSERT_EQ(SoundConvert_GetLoopArea(&d.decoder, &start, &end), 0);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
}

}  // namespace
