// The Opus method's block step: a read shorter than one frame goes through the output block, whose
// step asks opusfile for block / frame bytes values. The bytes handed out that way must be the same
// samples that one large read of a second decoder gives.

#include "SoundTestSupport.h"

namespace {

using namespace soundtest;

struct OpusStepCase {
  const char *file;
  int channels;
  int64_t stepLimit;  // bytes: 4096 / (channels x 2) values of 2 bytes
};

// Hand-derived from the 4096-byte block: stereo 1024 values (512 frames), mono 2048 values.
const OpusStepCase OPUS_STEP_CASES[] = {
    {"opus_tone.opus", 2, 2048},
    {"opus_speech.opus", 1, 4096},
};

TEST(SoundOpusStep, BlockStepsAskForBlockOverFrameBytesValuesAndLoseNothing) {
  for (const OpusStepCase &c : OPUS_STEP_CASES) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> file = ReadBytes(CodecDir() / c.file);
    MemoryDecoder stepped(file), whole(file);
    ASSERT_EQ(stepped.setup, 0);
    ASSERT_EQ(whole.setup, 0);
    ASSERT_EQ(stepped.decoder.Method, SOUND_CONVERT_METHOD_OPUS);
    const int64_t align = stepped.decoder.OutputFormat.BlockAlign;
    ASSERT_EQ(align, 2 * c.channels);

    // Twenty block steps, each started by a read of one byte less than a frame and then drained.
    std::vector<uint8_t> got;
    int64_t largest = 0;
    for (int step = 0; step < 20; ++step) {
      std::vector<uint8_t> head(static_cast<size_t>(align - 1));
      const int64_t n = SoundConvert_Read(&stepped.decoder, head.data(), align - 1);
      if (n == 0) break;
      ASSERT_EQ(n, align - 1);
      const int64_t rest = stepped.decoder.BytesInBlock;
      largest = std::max(largest, rest + n);
      EXPECT_EQ((rest + n) % align, 0) << "step " << step << " is no whole number of frames";
      std::vector<uint8_t> tail(static_cast<size_t>(rest));
      ASSERT_EQ(SoundConvert_Read(&stepped.decoder, tail.data(), rest), rest);
      got.insert(got.end(), head.begin(), head.end());
      got.insert(got.end(), tail.begin(), tail.end());
    }
    EXPECT_LE(largest, c.stepLimit);
    EXPECT_GT(largest, 0);

    std::vector<uint8_t> expected(got.size());
    ASSERT_EQ(SoundConvert_Read(&whole.decoder, expected.data(), int64_t(expected.size())), int64_t(expected.size()));
    EXPECT_TRUE(got == expected) << "the block steps handed out other samples than one large read";
  }
}

}  // namespace
