// The software mixer against a reference written here from its rules (decoding of 8/16/24-bit data,
// gains and pan, linear resampling with the loop's frame 0 after the last frame, ends inside a block,
// the peak limiter and its linear release, the output formats), and hand-derived cases: a copy at the
// mix rate, interpolation across a loop point, a buffer ending inside a block, two full-scale buffers
// limited to exactly the bound, mono output, full pans, an ended buffer played again. Pure code: no
// output device is started.

#include "SoundTestSupport.h"

#include <array>
#include <random>

namespace {

using namespace soundtest;

constexpr uint32_t MIX_RATE = 44100;

// ---- The reference mixer -------------------------------------------------------------------------

struct RefVoice {
  std::vector<std::array<int32_t, 2>> frames;  // data decoded to 16-bit values, left and right
  bool loop = false;
  // Applied only when scale is set. Otherwise the decoded values are added as they are.
  float gainL = 1, gainR = 1;
  bool scale = false;
  bool resampling = false;
  double step = 1;
  // Index of the next frame to read. When resampling, frac holds the whole position including this
  // index, so the fraction is frac - pos.
  int64_t pos = 0;
  double frac = 0;  // resampling position
  bool ended = false;
};

// Data frames as the mixer must read them.
std::vector<std::array<int32_t, 2>> DecodeFrames(const std::vector<uint8_t> &pcm, int channels, int bits) {
  const int bytes = bits / 8;
  const size_t frames = pcm.size() / size_t(channels * bytes);
  std::vector<std::array<int32_t, 2>> out(frames);
  auto sample = [&](size_t at) -> int32_t {
    const uint8_t *p = pcm.data() + at;
    // The cast to 16 bits restores the sign: bytes C7 CF become 0xCFC7, which is -12345.
    if (bits == 16) return int16_t(p[0] | p[1] << 8);
    if (bits == 24) return int16_t(p[1] | p[2] << 8);  // the lowest byte is dropped
    // Spreads unsigned 8-bit data over the full 16-bit range: 0 gives -32768, 128 gives 128 and
    // 255 gives 32767.
    return int32_t(p[0]) * 257 - 32768;
  };
  for (size_t f = 0; f < frames; ++f) {
    const size_t at = f * size_t(channels * bytes);
    out[f][0] = sample(at);
    // Mono fills both sides. With more than two channels the first two are taken, and the frame
    // stride steps over the others.
    out[f][1] = channels == 1 ? out[f][0] : sample(at + bytes);
  }
  return out;
}

// State of the peak limiter between frames and blocks: gain is what the last peak needed, count is
// the number of frames since it, and active says whether a release is running.
struct RefLimiter {
  int active = 0, count = 0;
  float gain = 0;
};

// Mixes one block into accumulators of doubles that stand for the exact float or int values.
template <typename ACC> void RefMixVoice(RefVoice &v, std::vector<ACC> &acc, int64_t frames) {
  const int64_t count = int64_t(v.frames.size());
  // With an integer accumulator each voice is cut toward zero before it is summed, not after. Two
  // voices of 0.6 add up to 0, so the order matters for a byte-exact comparison.
  auto add = [&](int64_t i, double l, double r) {
    if (v.scale) {
      l *= double(v.gainL);
      r *= double(v.gainR);
    }
    acc[2 * i] += ACC(l);
    acc[2 * i + 1] += ACC(r);
  };
  if (v.ended) return;
  if (!v.resampling) {
    for (int64_t i = 0; i < frames; ++i) {
      add(i, v.frames[v.pos][0], v.frames[v.pos][1]);
      // The position wraps right after the last frame is used, so it is a valid index whenever a
      // frame is read. A voice that does not loop stops with the position equal to the frame
      // count.
      if (++v.pos == count) {
        if (!v.loop) {
          v.ended = true;
          v.pos = count;
          return;
        }
        v.pos = 0;
      }
    }
    return;
  }
  int64_t L = v.pos;
  double f = v.frac - double(L);
  // The neighbour after the last frame is frame 0 in a loop and silence otherwise, so a one-shot
  // sound fades toward zero over its last step.
  auto at = [&](int64_t k) -> std::array<int32_t, 2> {
    if (k < count) return v.frames[k];
    return v.loop ? v.frames[0] : std::array<int32_t, 2>{0, 0};
  };
  auto c = at(L), n = at(L + 1);
  for (int64_t i = 0; i < frames; ++i) {
    add(i, c[0] + (n[0] - c[0]) * f, c[1] + (n[1] - c[1]) * f);
    f += v.step;
    // A loop, not a single test, because a step above 1 can cross two frames at once: at 48000 Hz
    // the step is about 1.088, so a fraction of 0.95 grows to 2.038.
    while (f >= 1) {
      if (L + 1 < count) {
        ++L;
        c = n;
        n = at(L + 1);
      } else if (!v.loop) {
        v.ended = true;
        v.pos = count;
        return;
      } else {
        // Here n already holds frame 0, so it becomes the current frame. The remainder keeps a
        // loop of a single frame within its data, with frame 0 as its own neighbour.
        L = 0;
        c = n;
        n = v.frames[1 % count];
      }
      f -= 1;
    }
  }
  // Index and fraction are stored together, so the next block continues exactly where this one
  // stopped.
  v.pos = L;
  v.frac = double(L) + f;
}

// Scales both channels of a frame by one gain, which keeps the stereo balance. A peak sets the
// gain at once, and over the next release frames it climbs back to 1 in a straight line.
template <typename ACC> void RefLimit(std::vector<ACC> &acc, RefLimiter &lim, int release, float upper, float lower) {
  for (size_t i = 0; i < acc.size() / 2; ++i) {
    const float l = float(acc[2 * i]), r = float(acc[2 * i + 1]);
    float g = lim.active ? (1 - lim.gain) * float(lim.count) / float(release) + lim.gain : 1.0f;
    // The test is made on the value after the current gain, so a peak during a release restarts it
    // only if that gain no longer holds the value within the bounds.
    if (l * g > upper || l * g < lower) {
      // Divides by the unscaled value, so the product lands on the bound. A sum of 65534 with the
      // bound 32767 gives 0.5, and a negative peak over the lower bound also gives a positive
      // gain.
      lim.gain = (l * g > upper ? upper : lower) / l;
      lim.count = 0;
      lim.active = 1;
      g = lim.gain;
    }
    // Uses the gain the left side may just have lowered, so a louder right side can lower it
    // further. Both sides are then scaled by the final value.
    if (r * g > upper || r * g < lower) {
      lim.gain = (r * g > upper ? upper : lower) / r;
      lim.count = 0;
      lim.active = 1;
      g = lim.gain;
    }
    if (lim.active) {
      acc[2 * i] = ACC(l * g);
      acc[2 * i + 1] = ACC(r * g);
      // Counted after the frame is scaled, so the peak frame itself has count 0. After release
      // frames the limiter switches off, and the next frame passes unscaled.
      if (++lim.count == release) lim.count = lim.active = 0;
    }
  }
}

// ---- The mixer on buffers made here --------------------------------------------------------------

class SoundMixerTest : public testing::Test {
 protected:
  void SetUp() override {
    SOUND_SYSTEM_STATE &s = g_SoundSystem;
    // These tests fill the global state by hand and mix from the test thread, so the library must
    // not be running already.
    ASSERT_EQ(s.Initialized, 0);
    s.SoftwareMixing = 1;
    s.OutputSampleRate = MIX_RATE;
    // The table is filled here with the same formula DecodeFrames uses, since the library's own
    // start is not run.
    for (int i = 0; i < 256; ++i) s.Expand8Table[i] = int16_t(i * 257 - 32768);
    CritSec_Initialize(&s.MixListLock);
    SimpleList_Initialize(&s.MixHead, &s.MixTail);
    // Taken before SetOutput creates the mixing buffer, which is why TearDown has to free that
    // buffer before it compares the counts.
    live_ = Memory_GetAllocCount();
    SetOutput(false, 2, 16, 16);
  }
  // Releases the whole array, so tests need not release their buffers, even those still playing.
  // The list lock is deleted only after that.
  void TearDown() override {
    for (SOUND_BUFFER_DATA &b : buffers_) SoundBuffer_Release(&b);
    SOUND_SYSTEM_STATE &s = g_SoundSystem;
    Memory_Free(s.MixBuffer);
    s.MixBuffer = nullptr;
    s.MixBufferFrames = 0;
    EXPECT_EQ(Memory_GetAllocCount(), live_);
    CritSec_Delete(&s.MixListLock);
    s.SoftwareMixing = 0;
    s.OutputSampleRate = 0;
    s.MixTotalSamples = 0;
    s.LimiterActive = s.LimiterCount = 0;
    s.LimiterGain = 0;
    s.LimiterRelease = 0;
    s.MixFormat = {};
  }

  // Describes an output device and sets up mixing for it. A test that calls it again first frees
  // the mixing buffer and clears its pointer. Container is the stored sample size in bits, and
  // valid is how many of them carry data.
  void SetOutput(bool isFloat, int channels, int container, int valid, bool rightJustified = false, bool bigEndian = false) {
    SOUND_MIX_FORMAT &m = g_SoundSystem.MixFormat;
    m.Format = {0xFFFE, uint16_t(channels), MIX_RATE, MIX_RATE * channels * container / 8,
                uint16_t(channels * container / 8), uint16_t(container), 22};
    m.ValidBits = valid;
    m.IsFloat = isFloat;
    m.BigEndian = bigEndian;
    m.RightJustified = rightJustified;
    // Half a second of frames, 22050 at this rate.
    g_SoundSystem.LimiterRelease = int32_t(MIX_RATE / 2);
    ASSERT_EQ(Sound_SetupMixBuffer(isFloat, 1024), 0);
  }

  // A buffer of the data at the rate, playing from its start, with a reference voice beside it.
  SOUND_BUFFER_DATA *Add(const std::vector<uint8_t> &pcm, int channels, int bits, uint32_t rate, bool loop, int volume = 0,
                         int pan = 0, int frequency = 0) {
    const SOUND_WAVE_FORMAT format = {1, uint16_t(channels), rate, rate * channels * bits / 8, uint16_t(channels * bits / 8),
                                      uint16_t(bits), 0};
    // Entries are handed out in order and never reused within a test, so a test can add at most
    // eight buffers.
    SOUND_BUFFER_DATA &b = buffers_[used_++];
    EXPECT_EQ(SoundBuffer_Create(&b, int64_t(pcm.size()), &format, nullptr, 1, 0, 0), 0);
    std::memcpy(b.Pcm->Data, pcm.data(), pcm.size());
    SoundBuffer_SetVolume(&b, 0, volume);
    SoundBuffer_SetPan(&b, pan);
    if (frequency != 0) SoundBuffer_SetFrequency(&b, frequency);
    EXPECT_EQ(SoundBuffer_Play(&b, loop), 0);
    RefVoice v;
    v.frames = DecodeFrames(pcm, channels, bits);
    v.loop = loop;
    const float g = b.Gain == 1.0f ? 1.0f : b.Gain;
    const float p = b.PanFactor;
    // Pan only lowers the far side: a positive factor reduces the left and a negative one the
    // right. A factor of 1 makes the left silent and leaves the right at full gain.
    v.gainL = p > 0 ? g * (1 - p) : g;
    v.gainR = p < 0 ? g * (1 + p) : g;
    // Float mixing works on a scale of -1 to 1, so the 16-bit values are scaled down through the
    // gains. They are fixed here, so a voice meant for comparison must be added after SetOutput
    // has chosen the output.
    if (g_SoundSystem.MixFloatAccumulation) {
      v.gainL *= 1.0f / 32768;
      v.gainR *= 1.0f / 32768;
    }
    v.scale = g != 1.0f || p != 0.0f || g_SoundSystem.MixFloatAccumulation;
    v.resampling = b.Resampling != 0 || rate != MIX_RATE;
    // Data frames per output frame: 22050 Hz gives 0.5. A set frequency replaces the data's rate,
    // so 30000 gives about 0.68.
    v.step = double(frequency > 0 ? frequency : int(rate)) / MIX_RATE;
    v.frac = 0;
    voices_.push_back(v);
    return &b;
  }

  // Mixes blocks through the library and the reference and compares every output byte (integer
  // output) or value (float output, to 1e-6).
  void MixAndCompare(int64_t total, int block) {
    const SOUND_MIX_FORMAT &m = g_SoundSystem.MixFormat;
    const int sampleBytes = m.Format.BitsPerSample / 8;
    const int align = m.Format.BlockAlign;
    // The reference limiter starts idle, so the library's must be idle too when this is called. It
    // is kept across blocks, as a release can outlast one.
    RefLimiter lim;
    for (int64_t done = 0; done < total; done += block) {
      const int n = int(std::min<int64_t>(block, total - done));
      // Eight marked bytes follow the block. The integer comparison includes them, so a write past
      // the end is caught.
      std::vector<uint8_t> out(size_t(n) * align + 8, 0xCD);
      // Left and right are interleaved here: the right pointer starts one sample later and both
      // advance by a whole frame.
      ASSERT_EQ(Sound_MixToOutput(out.data(), out.data() + sampleBytes, align, n), 0);
      std::vector<uint8_t> expected(out.size(), 0xCD);
      if (m.IsFloat) {
        std::vector<float> acc(size_t(n) * 2, 0.0f);
        for (RefVoice &v : voices_) RefMixVoice(v, acc, n);
        RefLimit(acc, lim, g_SoundSystem.LimiterRelease, 1.0f, -1.0f);
        for (int i = 0; i < n; ++i) {
          float got[2], want[2] = {acc[2 * i], acc[2 * i + 1]};
          // Reads two 32-bit floats per frame, so the float branch works only for 32-bit stereo
          // output. The integer branch likewise assumes 16-bit stereo.
          std::memcpy(got, out.data() + size_t(i) * align, 8);
          ASSERT_NEAR(got[0], want[0], 1e-6) << "frame " << done + i;
          ASSERT_NEAR(got[1], want[1], 1e-6) << "frame " << done + i;
        }
      } else {
        std::vector<int32_t> acc(size_t(n) * 2, 0);
        for (RefVoice &v : voices_) RefMixVoice(v, acc, n);
        RefLimit(acc, lim, g_SoundSystem.LimiterRelease, 32767.0f, -32768.0f);
        for (int i = 0; i < n; ++i) {
          int16_t want[2] = {int16_t(acc[2 * i]), int16_t(acc[2 * i + 1])};
          std::memcpy(expected.data() + size_t(i) * align, want, 4);
        }
        ASSERT_EQ(out, expected) << "block at " << done << ", first difference at byte "
                                 << (std::mismatch(out.begin(), out.end(), expected.begin()).first - out.begin());
      }
    }
  }

  // A fixed array keeps the addresses steady while buffers are linked into the mix list and tests
  // hold the pointers Add returned.
  std::array<SOUND_BUFFER_DATA, 8> buffers_ = {};
  int used_ = 0;
  std::vector<RefVoice> voices_;
  int live_ = 0;
};

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
  // A fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(bytes);
  for (uint8_t &b : v) b = uint8_t(rng());
  return v;
}

std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t> &samples) {
  std::vector<uint8_t> v(samples.size() * 2);
  std::memcpy(v.data(), samples.data(), v.size());
  return v;
}

// ---- Against the reference -----------------------------------------------------------------------

struct MixCase {
  const char *name;
  int channels, bits;
  uint32_t rate;
  bool loop;
  int volume, pan, frequency;
  bool floatOutput;
  int64_t frames;  // of data
};

class SoundMixerCases : public SoundMixerTest, public testing::WithParamInterface<MixCase> {};

TEST_P(SoundMixerCases, FollowTheReference) {
  const MixCase &c = GetParam();
  if (c.floatOutput) {
    // SetUp has already made a buffer for integer mixing. It is freed and its pointer cleared
    // before float output sets up its own.
    Memory_Free(g_SoundSystem.MixBuffer);
    g_SoundSystem.MixBuffer = nullptr;
    SetOutput(true, 2, 32, 32);
  }
  // Quiet data (no clipping) and a louder second voice in stereo, so that sums and gains both show.
  std::vector<uint8_t> pcm = Noise(size_t(c.frames * c.channels * c.bits / 8), 99);
  if (c.bits == 16) {
    // Dividing the signed high byte by 4 keeps the values within -8192 to 8191, so the two voices
    // together stay under the limiter's bounds.
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) pcm[i + 1] = uint8_t(int8_t(pcm[i + 1]) / 4);
  }
  Add(pcm, c.channels, c.bits, c.rate, c.loop, c.volume, c.pan, c.frequency);
  // A looping constant: 1234 at -600 is 1234 x 0.5012, about 618.5, which integer mixing cuts to
  // 618.
  Add(Pcm16Bytes(std::vector<int16_t>(size_t(c.frames), 1234)), 1, 16, MIX_RATE, true, -600, 0, 0);
  // Three lengths of the data and a remainder, in blocks of 700. With 3000 frames that makes 9517:
  // thirteen full blocks and one of 417, so loop points and ends fall inside blocks.
  MixAndCompare(c.frames * 3 + 517, 700);
}

// The looping cases check wrapping, and those without a loop run out of data well before the
// mixing stops. The names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Voices, SoundMixerCases,
                         testing::Values(MixCase{"MonoAtTheMixRate", 1, 16, MIX_RATE, true, 0, 0, 0, false, 3000},
                                         MixCase{"StereoPannedLeft", 2, 16, MIX_RATE, true, -300, -2500, 0, false, 2500},
                                         MixCase{"StereoPannedRight", 2, 16, MIX_RATE, false, -300, 3100, 0, false, 2500},
                                         MixCase{"Mono22kUpsampled", 1, 16, 22050, true, 0, 0, 0, false, 1500},
                                         MixCase{"Stereo48kDown", 2, 16, 48000, true, -100, 700, 0, false, 2000},
                                         MixCase{"FrequencySet", 2, 16, MIX_RATE, true, 0, 0, 30000, false, 2000},
                                         MixCase{"EightBit", 1, 8, 11025, true, 0, 0, 0, false, 900},
                                         MixCase{"TwentyFourBit", 2, 24, 32000, false, -50, 0, 0, false, 1600},
                                         MixCase{"QuadSkipsChannels", 4, 16, MIX_RATE, true, 0, 0, 0, false, 1200},
                                         MixCase{"FloatOutput", 2, 16, 22050, true, -700, 1500, 0, true, 1500},
                                         MixCase{"FloatOutputAtRate", 1, 16, MIX_RATE, false, 0, 0, 0, true, 2500}),
                         [](const testing::TestParamInfo<MixCase> &info) { return std::string(info.param.name); });

// ---- Hand-derived cases --------------------------------------------------------------------------

// Mixes n frames of 16-bit stereo output.
std::vector<int16_t> Mix16(int n) {
  // Room for n stereo frames. The right channel starts one value after the left, and both move on
  // by 4 bytes a frame.
  std::vector<int16_t> out(size_t(n) * 2);
  EXPECT_EQ(Sound_MixToOutput(out.data(), out.data() + 1, 4, n), 0);
  return out;
}

TEST_F(SoundMixerTest, AtTheMixRateEverySampleIsCopiedAsItIs) {
  std::vector<int16_t> data(2000);
  // Values run from -30000 to 31969, within the 16-bit range, so the limiter leaves them alone.
  for (size_t i = 0; i < data.size(); ++i) data[i] = int16_t(i * 31 - 30000);
  SOUND_BUFFER_DATA *b = Add(Pcm16Bytes(data), 2, 16, MIX_RATE, false);
  const std::vector<int16_t> out = Mix16(1000);
  EXPECT_EQ(out, data);
  EXPECT_EQ(b->Resampling, 0);
  // The block uses up exactly the 1000 frames of data, so the position ends up equal to the frame
  // count.
  EXPECT_EQ(b->MixPosition, 1000u);
  EXPECT_EQ(g_SoundSystem.MixTotalSamples, 1000);
}

TEST_F(SoundMixerTest, ALoopShorterThanABlockInterpolatesAcrossItsLoopPoint) {
  const std::vector<int16_t> data = {1000, 2000, 3000, 4000, 5000};
  Add(Pcm16Bytes(data), 1, 16, MIX_RATE / 2, true);  // half the mix rate: every second output frame halfway
  // Thirty output frames at half rate cover 15 data frames, three passes through the five-frame
  // loop.
  const std::vector<int16_t> out = Mix16(30);
  for (int i = 0; i < 30; ++i) {
    const int at = (i / 2) % 5;
    const int expected = i % 2 == 0 ? data[at] : (data[at] + data[(at + 1) % 5]) / 2;
    EXPECT_EQ(out[2 * i], expected) << i;  // after 5000 comes (5000 + 1000) / 2 from frame 0
    EXPECT_EQ(out[2 * i + 1], expected) << i;
  }
}

TEST_F(SoundMixerTest, ABufferEndingInsideABlockLeavesTheListAndFallsSilent) {
  SOUND_BUFFER_DATA *b = Add(Pcm16Bytes(std::vector<int16_t>(300, 700)), 1, 16, MIX_RATE, false);
  const std::vector<int16_t> out = Mix16(512);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(out[2 * i], i < 300 ? 700 : 0) << i;
  EXPECT_EQ(b->Playing, 0);
  EXPECT_EQ(b->InMixList, 0);
  EXPECT_EQ(b->PlayPosition, 300u);
  EXPECT_EQ(SoundBuffer_IsPlaying(b), 0);
  // The head linked straight to the tail means the list is empty.
  EXPECT_EQ(g_SoundSystem.MixHead.Next, &g_SoundSystem.MixTail);
  // Resampling too: the end comes from inside the interpolation.
  SOUND_BUFFER_DATA *r = Add(Pcm16Bytes(std::vector<int16_t>(100, 500)), 1, 16, MIX_RATE / 4, false);
  // At a quarter of the mix rate 100 data frames last 400 output frames. Frame 395 stands at
  // 98.75, between two values of 500. Frames 397 to 399 fade toward silence, and frame 400 is past
  // the end.
  const std::vector<int16_t> out2 = Mix16(512);
  EXPECT_EQ(out2[2 * 395], 500);
  EXPECT_EQ(out2[2 * 400], 0);
  EXPECT_EQ(r->PlayPosition, 100u);
  EXPECT_EQ(r->Playing, 0);
}

// A one-buffer sound played again without a rewind (a play that does not start from the top, once the
// sound has ended) stands at its end: the next block ends it before any frame is read, at the mix rate
// and resampled alike. The bytes after its last frame (the block's rounding to 16 bytes) are marked,
// so a frame read past the data would show.
TEST_F(SoundMixerTest, AnEndedBufferPlayedAgainEndsBeforeReadingAFrame) {
  for (const uint32_t rate : {MIX_RATE, MIX_RATE / 2}) {
    SCOPED_TRACE(rate);
    SOUND_BUFFER_DATA *b = Add(Pcm16Bytes({700, 800, 900}), 1, 16, rate, false);
    // The data takes 6 bytes, so bytes 6 to 15 are the padding. Read as samples they would give
    // 0x4040, or 16448, which stands out against the expected zeros.
    for (int i = 6; i < 16; ++i) b->Pcm->Data[i] = 0x40;
    const std::vector<int16_t> first = Mix16(16);
    EXPECT_EQ(first[0], 700);
    ASSERT_EQ(b->Playing, 0);
    ASSERT_EQ(b->PlayPosition, 3u);
    // The rewind to the end is refused: the buffer stays where it ended.
    EXPECT_EQ(SoundBuffer_SetPosition(b, 6), -1);
    // Playing is accepted even at the end position. It is the next block that takes the buffer off
    // the list again.
    ASSERT_EQ(SoundBuffer_Play(b, 0), 0);
    const std::vector<int16_t> again = Mix16(16);
    EXPECT_EQ(again, std::vector<int16_t>(32, 0));
    EXPECT_EQ(b->Playing, 0);
    EXPECT_EQ(b->InMixList, 0);
    EXPECT_EQ(b->MixPosition, 3u);
    EXPECT_EQ(g_SoundSystem.MixHead.Next, &g_SoundSystem.MixTail);
  }
}

TEST_F(SoundMixerTest, TwoFullScaleBuffersAreLimitedToTheBoundThenTheGainClimbsBack) {
  const int release = g_SoundSystem.LimiterRelease;
  std::vector<int16_t> data(size_t(release) + 100, 1000);
  // One full-scale frame, then a steady 1000. The data is longer than the stretch mixed below, so
  // neither buffer ends during the release.
  data[0] = 32767;
  Add(Pcm16Bytes(data), 1, 16, MIX_RATE, false);
  Add(Pcm16Bytes(data), 1, 16, MIX_RATE, false);
  std::vector<int16_t> out;
  // The release is far longer than one block of 1000, so the limiter has to carry its gain and
  // count from call to call.
  for (int done = 0; done < release + 50; done += 1000) {
    const std::vector<int16_t> block = Mix16(std::min(1000, release + 50 - done));
    out.insert(out.end(), block.begin(), block.end());
  }
  EXPECT_EQ(out[0], 32767);  // 65534 x (32767 / 65534)
  EXPECT_EQ(out[1], 32767);
  // Frame k of the release: 2000 x (0.5 + 0.5 k / N), truncated.
  for (int k : {1, 2, 100, release / 2, release - 1}) {
    // Frame 0 holds the peak, so k counts the frames since it. At k = 11025 of 22050 the gain is
    // 0.75, which turns the sum of 2000 into 1500.
    const float gain = (1.0f - 0.5f) * float(k) / float(release) + 0.5f;
    EXPECT_EQ(out[2 * k], int16_t(2000.0f * gain)) << k;
  }
  EXPECT_NEAR(out[2 * (release / 2)], 1500, 1);
  EXPECT_EQ(out[2 * release], 2000);  // released
  EXPECT_EQ(g_SoundSystem.LimiterActive, 0);
}

TEST_F(SoundMixerTest, MonoOutputGetsTheAverageAndFullPansSilenceOneSide) {
  Memory_Free(g_SoundSystem.MixBuffer);
  g_SoundSystem.MixBuffer = nullptr;
  SetOutput(false, 1, 16, 16);
  std::vector<int16_t> data(400);
  for (size_t i = 0; i < 200; ++i) {
    data[2 * i] = 3001;
    data[2 * i + 1] = -1000;
  }
  Add(Pcm16Bytes(data), 2, 16, MIX_RATE, true);
  // Filled with a marker, so a frame the mixer did not write fails the check below.
  std::vector<int16_t> mono(64, 0x5555);
  ASSERT_EQ(Sound_MixToOutput(mono.data(), nullptr, 2, 64), 0);
  // The sum of 2001 shifted right by one gives 1000, the rounded-down average.
  for (int16_t v : mono) ASSERT_EQ(v, (3001 - 1000) >> 1);

  Memory_Free(g_SoundSystem.MixBuffer);
  g_SoundSystem.MixBuffer = nullptr;
  SetOutput(false, 2, 16, 16);
  // The same looping voice goes on from the mono part. Its frames are all alike, so it does not
  // matter where the loop stands. Full pan silences the left but does not add it to the right.
  SoundBuffer_SetPan(&buffers_[0], 10000);
  std::vector<int16_t> right = Mix16(16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(right[2 * i], 0);
    EXPECT_EQ(right[2 * i + 1], -1000);
  }
  SoundBuffer_SetPan(&buffers_[0], -10000);
  std::vector<int16_t> left = Mix16(16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(left[2 * i], 3001);
    EXPECT_EQ(left[2 * i + 1], 0);
  }
}

TEST_F(SoundMixerTest, OutputFormatsOfTheDevices) {
  const int16_t v = -12345;  // 0xCFC7
  std::vector<int16_t> data(64, v);
  Add(Pcm16Bytes(data), 1, 16, MIX_RATE, true);
  struct Format {
    const char *name;
    bool isFloat;
    int container, valid;
    bool right, big;
    std::vector<uint8_t> sample;
  };
  float f = float(v) / 32768.0f;
  std::vector<uint8_t> fb(4);
  std::memcpy(fb.data(), &f, 4);
  double d = f;
  std::vector<uint8_t> db(8);
  std::memcpy(db.data(), &d, 8);
  // Bytes in the order they lie in memory. Wider integers hold the value in their top bits with
  // zeros below, while the low-bits forms repeat the sign: for this negative value the upper bytes
  // are 0xFF.
  const std::vector<Format> formats = {
      {"16", false, 16, 16, false, false, {0xC7, 0xCF}},
      {"16 big-endian", false, 16, 16, false, true, {0xCF, 0xC7}},
      {"24 in 24", false, 24, 24, false, false, {0x00, 0xC7, 0xCF}},
      {"24 in 32, top bits", false, 32, 24, false, false, {0x00, 0x00, 0xC7, 0xCF}},
      {"24 in 32, low bits", false, 32, 24, true, false, {0x00, 0xC7, 0xCF, 0xFF}},
      {"16 in 32, low bits", false, 32, 16, true, false, {0xC7, 0xCF, 0xFF, 0xFF}},
      {"32", false, 32, 32, false, false, {0x00, 0x00, 0xC7, 0xCF}},
      {"32 big-endian", false, 32, 32, false, true, {0xCF, 0xC7, 0x00, 0x00}},
      {"float", true, 32, 32, false, false, fb},
      {"double", true, 64, 64, false, false, db},
  };
  for (const Format &format : formats) {
    Memory_Free(g_SoundSystem.MixBuffer);
    // The one looping buffer serves every format, and only the output description and the mixing
    // buffer are replaced between them.
    g_SoundSystem.MixBuffer = nullptr;
    SetOutput(format.isFloat, 2, format.container, format.valid, format.right, format.big);
    const int bytes = format.container / 8;
    std::vector<uint8_t> out(size_t(8 * 2 * bytes), 0xEE);
    ASSERT_EQ(Sound_MixToOutput(out.data(), out.data() + bytes, 2 * bytes, 8), 0) << format.name;
    for (int i = 0; i < 16; ++i) {
      const std::vector<uint8_t> got(out.begin() + i * bytes, out.begin() + (i + 1) * bytes);
      ASSERT_EQ(got, format.sample) << format.name << " sample " << i;
    }
  }
}

TEST_F(SoundMixerTest, SeparateChannelBuffersAndAGrowingBlock) {
  std::vector<int16_t> data(8000);
  // The stride of 7919 makes neighbouring values differ widely, so swapped channels or shifted
  // frames show. Values stay from -10000 to 9999, clear of the limiter, and 4000 frames of data
  // outlast the 3000 mixed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = int16_t((i * 7919) % 20000 - 10000);
  Add(Pcm16Bytes(data), 2, 16, MIX_RATE, true);
  // Channel buffers apart, as an ASIO driver hands them, and more frames than the mixing buffer held.
  std::vector<int16_t> left(3000), right(3000);
  ASSERT_EQ(Sound_MixToOutput(left.data(), right.data(), 2, 3000), 0);
  // SetUp asked for 1024 frames, so the mixing buffer must have grown during the call.
  EXPECT_GE(g_SoundSystem.MixBufferFrames, 3000);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(left[i], data[2 * i]);
    ASSERT_EQ(right[i], data[2 * i + 1]);
  }
  g_SoundSystem.SoftwareMixing = 0;
  EXPECT_EQ(Sound_MixToOutput(left.data(), right.data(), 2, 10), -1);
  // Switched back on, so TearDown releases the buffers in the same mode in which they were
  // created.
  g_SoundSystem.SoftwareMixing = 1;
}

}  // namespace
