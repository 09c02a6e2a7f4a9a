// Soft sounds, the time stretch and the resampler: integer/float conversions (edge values and round
// trips of every depth), made and loaded soft sounds, the stretch against its rules, the resampler
// against the textbook windowed-sinc interpolator within the integer kernel's rounding, hand-derived
// cases (a doubling repeats every period, silence stays silent, a source that runs out leaves
// silence, stereo channels keep their own periods, a resampled sine keeps its shape at the new
// pitch), refusals, and loads with a time stretch or a pitch shift.

#include "SoundTestSupport.h"

#include <random>

namespace {

using namespace soundtest;

class SoundSoftTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSound(Output::XAudio2, 1));
    live_ = Memory_GetAllocCount();
  }
  void TearDown() override {
    for (int h : made_) SoftSound_Delete(h);
    EXPECT_EQ(Memory_GetAllocCount(), live_);
    StopSound();
  }
  int Make(int channels, int bits, int rate, int64_t count, int isFloat) {
    const int h = SoftSound_MakeCustom(channels, bits, rate, count, isFloat);
    EXPECT_GE(h, 0);
    made_.push_back(h);
    return h;
  }
  template <typename T> T *Data(int handle) { return reinterpret_cast<T *>(SoftSound_GetPlain(handle)->Pcm); }
  std::vector<int> made_;
  int live_ = 0;
};

// ---- Conversions ---------------------------------------------------------------------------------

TEST_F(SoundSoftTest, ConversionEdgeValues) {
  const int u8 = Make(1, 8, RATE, 3, 0), f3 = Make(1, 32, RATE, 3, 1);
  uint8_t *bytes = Data<uint8_t>(u8);
  bytes[0] = 0, bytes[1] = 127, bytes[2] = 255;
  ASSERT_EQ(SoftSound_IntToFloat(u8, f3), 0);
  EXPECT_EQ(Data<float>(f3)[0], -0.9921875f);
  EXPECT_EQ(Data<float>(f3)[1], 0.0f);
  EXPECT_EQ(Data<float>(f3)[2], 1.0f);

  const int f4 = Make(1, 32, RATE, 6, 1), s16 = Make(1, 16, RATE, 6, 0);
  const float in[6] = {1.0f, -1.0f, 0.5f, -0.00001f, 2.0f, std::nanf("")};
  std::memcpy(Data<float>(f4), in, sizeof(in));
  ASSERT_EQ(SoftSound_FloatToInt(f4, s16), 0);
  const int16_t *out = Data<int16_t>(s16);
  EXPECT_EQ(out[0], 32767);   // clamped
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 16384);
  EXPECT_EQ(out[3], 0);       // truncated towards zero
  EXPECT_EQ(out[4], 32767);
  EXPECT_EQ(out[5], -32768);  // not a number: the floor, never an undefined conversion

  // The wrong direction, lengths or channels are refused.
  EXPECT_EQ(SoftSound_IntToFloat(f4, s16), -1);
  EXPECT_EQ(SoftSound_FloatToInt(s16, f4), -1);
  EXPECT_EQ(SoftSound_IntToFloat(u8, f4), -1);
  const int stereo = Make(2, 32, RATE, 6, 1);
  EXPECT_EQ(SoftSound_FloatToInt(stereo, s16), -1);
}

TEST_F(SoundSoftTest, EveryDepthRoundTripsThroughFloat) {
  std::mt19937 rng(5);
  for (int bits : {8, 16, 24, 32}) {
    const int64_t n = 4096;
    const int a = Make(2, bits, RATE, n, 0), f = Make(2, 32, RATE, n, 1), b = Make(2, bits, RATE, n, 0);
    uint8_t *src = Data<uint8_t>(a);
    const size_t bytes = size_t(n) * 2 * size_t(bits / 8);
    for (size_t i = 0; i < bytes; ++i) src[i] = uint8_t(rng());
    ASSERT_EQ(SoftSound_IntToFloat(a, f), 0) << bits;
    ASSERT_EQ(SoftSound_FloatToInt(f, b), 0) << bits;
    const uint8_t *dst = Data<uint8_t>(b);
    const float *mid = Data<float>(f);
    for (int64_t i = 0; i < n * 2; ++i) {
      const uint8_t *p = src + i * (bits / 8);
      // The sample as a value against full scale, read here byte by byte.
      double expected;
      if (bits == 8) expected = (double(p[0]) - 127.0) / 128.0;
      else {
        int64_t v = 0;
        for (int k = bits / 8 - 1; k >= 0; --k) v = v * 256 + p[k];
        if (v >= (int64_t(1) << (bits - 1))) v -= int64_t(1) << bits;
        expected = double(v) / double(int64_t(1) << (bits - 1));
      }
      ASSERT_NEAR(mid[i], expected, bits == 32 ? 1e-7 : 0.0) << bits << " sample " << i;
    }
    if (bits <= 24) {
      EXPECT_EQ(std::memcmp(src, dst, bytes), 0) << bits;  // exact in a float's 24 bits
    } else {
      for (int64_t i = 0; i < n * 2; ++i) {
        int32_t x, y;
        std::memcpy(&x, src + 4 * i, 4);
        std::memcpy(&y, dst + 4 * i, 4);
        ASSERT_LE(std::abs(int64_t(x) - int64_t(y)), 256) << i;
      }
    }
  }
}

TEST_F(SoundSoftTest, MadeLikeAModelAndCopied) {
  const int model = Make(2, 32, 22050, 100, 1);
  const int like = SoftSound_MakeLike(model, 50);
  ASSERT_GE(like, 0);
  made_.push_back(like);
  int channels = 0, bits = 0, rate = 0, isFloat = 0;
  ASSERT_EQ(SoftSound_GetFormat(like, &channels, &bits, &rate, &isFloat), 0);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(isFloat, 1);
  EXPECT_EQ(SoftSound_GetSampleCount(like), 50);
  EXPECT_EQ(SoftSound_MakeLike(model, -1), -1);
  EXPECT_EQ(SoftSound_MakeCustom(0, 16, RATE, 10, 0), -1);   // no channels
  EXPECT_EQ(SoftSound_MakeCustom(1, 12, RATE, 10, 0), -1);   // a depth its frame cannot hold
  // A depth of whole bytes without a conversion is held as given: a frame of channels x bytes, copied
  // as bytes, refused by the conversions.
  const int wide = Make(2, 40, RATE, 10, 0), wide2 = Make(2, 40, RATE, 10, 0), asFloat = Make(2, 32, RATE, 10, 1);
  ASSERT_EQ(SoftSound_GetFormat(wide, &channels, &bits, &rate, &isFloat), 0);
  EXPECT_EQ(bits, 40);
  EXPECT_EQ(isFloat, 0);
  EXPECT_EQ(SoftSound_GetPlain(wide)->Format.BlockAlign, 10);
  EXPECT_EQ(SoftSound_GetPlain(wide)->Format.AvgBytesPerSec, uint32_t(RATE * 10));
  Data<uint8_t>(wide)[99] = 0x5A;
  ASSERT_EQ(SoftSound_Copy(wide, wide2), 0);
  EXPECT_EQ(Data<uint8_t>(wide2)[99], 0x5A);
  EXPECT_EQ(SoftSound_IntToFloat(wide, asFloat), -1);
  EXPECT_EQ(SoftSound_FloatToInt(asFloat, wide), -1);
  const int copy = Make(2, 32, 22050, 100, 1);
  Data<float>(model)[199] = 0.25f;
  ASSERT_EQ(SoftSound_Copy(model, copy), 0);
  EXPECT_EQ(Data<float>(copy)[199], 0.25f);
  EXPECT_EQ(SoftSound_Copy(model, like), -1);  // lengths differ
}

TEST_F(SoundSoftTest, APlayerIsNoPlainSoftSound) {
  const int player = SoftSound_MakeWithParams(1, 2, 16, RATE, 0, 0, -1, 0);
  ASSERT_GE(player, 0);
  EXPECT_EQ(SoftSound_GetSampleCount(player), -1);
  EXPECT_EQ(SoftSound_GetFormat(player, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(SoftSound_Delete(player), -1);
  SOFTSOUND_HANDLE_DATA *record = Handle_Get<SOFTSOUND_HANDLE_DATA>(player, HANDLE_TYPE_SOFTSOUND);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->BufferSize, RATE * 4);
  EXPECT_EQ(record->HighThreshold, (RATE * 4 * 51 / 256 + 3) / 4 * 4);
  EXPECT_EQ(record->LowThreshold, (RATE * 4 * 8 / 256 + 3) / 4 * 4);
  EXPECT_EQ(g_SoundSystem.PlayerHead.Next, &record->PlayerNode);
  EXPECT_EQ(Handle_Delete(player), 0);
  EXPECT_EQ(g_SoundSystem.PlayerHead.Next, &g_SoundSystem.PlayerTail);
}

TEST_F(SoundSoftTest, LoadedFromAFileAndFromMemory) {
  ScratchDir dir("soft");
  const std::vector<uint8_t> pcm = MakePcm16(3000, 2);
  WriteBytes(dir.path() / "a.wav", MakeWav({2, 22050, 16}, pcm));
  const int loaded = SoftSound_Load(dir.wide("a.wav").c_str());
  ASSERT_GE(loaded, 0);
  made_.push_back(loaded);
  EXPECT_EQ(SoftSound_GetSampleCount(loaded), 3000);
  EXPECT_EQ(std::memcmp(Data<uint8_t>(loaded), pcm.data(), pcm.size()), 0);
  const std::vector<uint8_t> image = MakeWav({1, 8000, 8}, std::vector<uint8_t>(77, 0x90));
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  const int fromMemory = SoftSound_LoadWithParams(&params, nullptr, image.data(), int64_t(image.size()), 0);
  ASSERT_GE(fromMemory, 0);
  made_.push_back(fromMemory);
  EXPECT_EQ(SoftSound_GetSampleCount(fromMemory), 77);
  EXPECT_EQ(Data<uint8_t>(fromMemory)[76], 0x90);
  const std::vector<uint8_t> junk(200, 0x42);
  EXPECT_EQ(SoftSound_LoadWithParams(&params, nullptr, junk.data(), int64_t(junk.size()), 0), -1);
  EXPECT_EQ(SoftSound_Load(dir.wide("missing.wav").c_str()), -1);
}

// ---- The time stretch --------------------------------------------------------------------------------

// The stretch of one channel written from its rules with every index tested (the cut of every cycle,
// the tail and the bounds, which the pitch and tempo oracle below cannot see): samples beyond the
// source read as silence, writes beyond the destination are dropped.
template <typename T, typename SUM>
void RefStretch(const std::vector<T> &in, std::vector<T> &out, int ch, int c, int64_t n, int64_t m, int rate, T silence,
                SUM (*product)(T, T), T (*fade)(T, T, int64_t, int64_t)) {
  const int64_t window = int64_t(rate * 0.01), shortest = int64_t(rate * 0.005), longest = int64_t(rate * 0.02);
  const int64_t ratio = n * 512 / m;
  auto src = [&](int64_t i) { return i < n ? in[size_t(i * ch + c)] : silence; };
  auto put = [&](int64_t i, T v) {
    if (i < m) out[size_t(i * ch + c)] = v;
  };
  int64_t D = 0, C = 0, s = -1, straight = 0;
  bool mainPhase = true;
  while (C < m) {
    if (mainPhase && !(D + 2 * longest < n && C + 2 * longest < m)) mainPhase = false;
    if (!mainPhase && D >= n) {
      for (; C < m; ++C) put(C, silence);
      break;
    }
    int64_t P = shortest;
    SUM best = 0;
    for (int64_t L = shortest; L <= longest; ++L) {
      SUM sum = 0;
      for (int64_t j = 0; j < window; ++j) sum += product(src(D + j), src(D + L + j));
      if (sum > best) best = sum, P = L;
    }
    if (n < m) {
      for (int64_t i = 0; i < P; ++i) put(C + i, src(D + i));
      for (int64_t i = 0; i < P; ++i) put(C + P + i, fade(src(D + P + i), src(D + i), P, i));
      if (mainPhase || (C + 2 * P < m && D + P < n)) {
        s = std::min((ratio * P * 512 / (512 - ratio) + 256) / 512, n - D);
        straight = s - P;
        if (m < C + P + s) straight = m - 2 * P - C, s = m - P - C;
      } else if (s < 0) {
        s = P, straight = 0;
      }
      for (int64_t j = 0; j < straight; ++j) put(C + 2 * P + j, src(D + P + j));
      C += P + s;
      D += s;
    } else {
      for (int64_t i = 0; i < P; ++i) put(C + i, fade(src(D + i), src(D + P + i), P, i));
      if (mainPhase || (C + P < m && D + 2 * P < n)) {
        s = (P * 262144 / (ratio - 512) + 256) / 512;
        if (n < D + P + s) straight = n - D - 2 * P, s = n - P - D;
        else straight = s - P;
        if (m < C + P + straight) straight = m - P - C, s = m - C;
      } else if (s < 0) {
        s = P, straight = 0;
      }
      for (int64_t j = 0; j < straight; ++j) put(C + P + j, src(D + 2 * P + j));
      C += s;
      D += P + s;
    }
  }
}

int64_t P16(int16_t a, int16_t b) { return int64_t(a) * b / 32768; }
int16_t F16(int16_t a, int16_t b, int64_t p, int64_t i) { return int16_t((int64_t(a) * (p - i) + int64_t(b) * i) / p); }
int64_t P8(uint8_t a, uint8_t b) { return (int64_t(a) - 128) * (int64_t(b) - 128) / 128; }
uint8_t F8(uint8_t a, uint8_t b, int64_t p, int64_t i) { return uint8_t((int64_t(a) * (p - i) + int64_t(b) * i) / p); }
float PF(float a, float b) { return a * b; }
float FF(float a, float b, int64_t p, int64_t i) { return (a * float(p - i) + b * float(i)) / float(p); }

// Speech-like test data: the decoder tests' varying tone.
template <typename T> std::vector<T> Signal(int64_t frames, int ch) {
  std::vector<T> v(size_t(frames * ch));
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < ch; ++c) {
      const int16_t s = TestSample(f * 3, c);
      if constexpr (sizeof(T) == 1) v[size_t(f * ch + c)] = T((s >> 8) + 128);
      else if constexpr (std::is_same_v<T, float>) v[size_t(f * ch + c)] = float(s) / 32768.0f;
      else v[size_t(f * ch + c)] = T(s);
    }
  }
  return v;
}

struct StretchCase {
  const char *name;
  int bits, isFloat, channels, rate;
  int64_t n, m;
};

class SoundStretchCases : public SoundSoftTest, public testing::WithParamInterface<StretchCase> {};

TEST_P(SoundStretchCases, FollowTheRules) {
  const StretchCase &k = GetParam();
  const int a = Make(k.channels, k.bits, k.rate, k.n, k.isFloat), b = Make(k.channels, k.bits, k.rate, k.m, k.isFloat);
  auto run = [&](auto zero, auto product, auto fade, auto silence) {
    typedef decltype(zero) T;
    const std::vector<T> in = Signal<T>(k.n, k.channels);
    std::memcpy(Data<T>(a), in.data(), in.size() * sizeof(T));
    ASSERT_EQ(SoftSound_TimeStretch(a, b), 0);
    std::vector<T> expected(size_t(k.m * k.channels), T(0x5A));
    for (int c = 0; c < k.channels; ++c) RefStretch<T>(in, expected, k.channels, c, k.n, k.m, k.rate, silence, product, fade);
    const T *got = Data<T>(b);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "sample " << i;
  };
  if (k.isFloat) run(0.0f, PF, FF, 0.0f);
  else if (k.bits == 8) run(uint8_t(0), P8, F8, uint8_t(128));
  else run(int16_t(0), P16, F16, int16_t(0));
}

// The lengths both stretch suites take; the last two are too short for a period to show.
const StretchCase kStretchLengths[] = {
    {"Longer16Mono", 16, 0, 1, 44100, 20000, 31000},   {"Double16Stereo", 16, 0, 2, 22050, 9000, 18000},
    {"Shorter16Stereo", 16, 0, 2, 44100, 30000, 21000}, {"MuchShorter8", 8, 0, 1, 11025, 20000, 3000},
    {"Longer8Stereo", 8, 0, 2, 8000, 5000, 7777},       {"FloatLonger", 32, 1, 2, 48000, 25000, 40000},
    {"FloatShorter", 32, 1, 1, 32000, 25000, 17000},    {"TinySource", 16, 0, 1, 44100, 700, 2100},
    {"TinyDestination", 16, 0, 1, 44100, 5000, 600}};

INSTANTIATE_TEST_SUITE_P(Lengths, SoundStretchCases, testing::ValuesIn(kStretchLengths),
                         [](const testing::TestParamInfo<StretchCase> &info) { return std::string(info.param.name); });

// What a time stretch is, independently of how the cycles are cut: a source that repeats one waveform
// of p samples (noise-like, so that no other lag in the search's range correlates as well, and p more
// than half the longest lag) under a gain rising from 0.2 to 1.0. Stretched, each stretch of
// destination is the waveform at the destination's own phase (whole periods are repeated or dropped:
// the pitch is kept) under a gain, and that gain names the source time the stretch came from, which
// follows the destination time at the ratio n / m within a few periods (the tempo). Checked over
// blocks of 32 samples while both sounds have more than two longest lags left (the tail is the rules'
// business above).
class SoundStretchOracle : public SoundStretchCases {};

TEST_P(SoundStretchOracle, KeepThePitchAndFollowTheTempo) {
  const StretchCase &k = GetParam();
  const int64_t longest = int64_t(k.rate * 0.02), p = longest * 3 / 4;
  const int64_t checked = std::min(k.m - 2 * longest - 2 * p, (k.n - 2 * longest - 3 * p) * k.m / k.n);
  ASSERT_GE(checked, 64) << "too short for a main phase";
  std::mt19937 random(uint32_t(k.n * 7 + k.m));
  std::vector<double> wave(static_cast<size_t>(p));
  for (double &w : wave) w = std::uniform_real_distribution<double>(-0.6, 0.6)(random);
  auto gain = [&](int64_t t) { return 0.2 + 0.8 * double(t) / double(k.n); };
  const int a = Make(k.channels, k.bits, k.rate, k.n, k.isFloat), b = Make(k.channels, k.bits, k.rate, k.m, k.isFloat);
  // Sample values as doubles of the sound's own scale: 8-bit centred on 128, 16-bit, float.
  const double scale = k.isFloat ? 1.0 : k.bits == 8 ? 127.0 : 32767.0;
  auto put = [&](int64_t i, double v) {
    if (k.isFloat) Data<float>(a)[i] = float(v);
    else if (k.bits == 8) Data<uint8_t>(a)[i] = uint8_t(128 + std::lround(v * scale));
    else Data<int16_t>(a)[i] = int16_t(std::lround(v * scale));
  };
  auto got = [&](int64_t i) {
    if (k.isFloat) return double(Data<float>(b)[i]);
    if (k.bits == 8) return (double(Data<uint8_t>(b)[i]) - 128.0) / scale;
    return double(Data<int16_t>(b)[i]) / scale;
  };
  for (int64_t t = 0; t < k.n; ++t) {
    for (int c = 0; c < k.channels; ++c) put(t * k.channels + c, gain(t) * wave[size_t(t % p)] * (c == 0 ? 1.0 : -0.8));
  }
  ASSERT_EQ(SoftSound_TimeStretch(a, b), 0);
  // A sample's value may be off its block's gain by the gain's change over a period (a cross-fade
  // joins neighbouring periods) and by the sample's rounding.
  const double drift = 0.8 * double(p + 32) / double(k.n), rounding = k.isFloat ? 1e-6 : 2.0 / scale;
  for (int c = 0; c < k.channels; ++c) {
    const double sign = c == 0 ? 1.0 : -0.8;
    for (int64_t block = 0; block + 32 <= checked; block += 32) {
      double dot = 0, energy = 0;
      for (int64_t i = block; i < block + 32; ++i) {
        const double w = sign * wave[size_t(i % p)];
        dot += got(i * k.channels + c) * w;
        energy += w * w;
      }
      const double g = dot / energy;
      for (int64_t i = block; i < block + 32; ++i) {
        const double w = sign * wave[size_t(i % p)];
        ASSERT_NEAR(got(i * k.channels + c), g * w, drift * std::fabs(w) + rounding)
            << "channel " << c << ", sample " << i << ": not the waveform at its phase";
      }
      const double sourceTime = (g - 0.2) / 0.8 * double(k.n), expected = double(block + 16) * double(k.n) / double(k.m);
      ASSERT_NEAR(sourceTime, expected, 3.0 * double(p) + (k.bits == 8 ? 0.02 * double(k.n) : 0.0))
          << "channel " << c << ", block at " << block << ": the tempo";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SoundStretchOracle,
                         testing::ValuesIn(std::begin(kStretchLengths), std::end(kStretchLengths) - 2),
                         [](const testing::TestParamInfo<StretchCase> &info) { return std::string(info.param.name); });

TEST_F(SoundSoftTest, ADoublingPlaysEveryPeriodTwice) {
  // A wave of period 300 samples (the search finds 300; 600 ties and the shorter lag stays).
  const int64_t n = 6000, m = 12000;
  const int a = Make(1, 16, RATE, n, 0), b = Make(1, 16, RATE, m, 0);
  int16_t *src = Data<int16_t>(a);
  for (int64_t i = 0; i < n; ++i) src[i] = int16_t(std::lround(9000 * std::sin(2 * 3.14159265358979 * double(i % 300) / 300)));
  ASSERT_EQ(SoftSound_TimeStretch(a, b), 0);
  const int16_t *out = Data<int16_t>(b);
  // Step = period, so each cycle writes the period plain and then faded with itself: the same wave.
  const int64_t longest = int64_t(RATE * 0.02);
  for (int64_t i = 0; i + 2 * longest < m - 600; ++i) ASSERT_EQ(out[i], src[i % 300]) << i;
}

TEST_F(SoundSoftTest, SilenceStaysSilentAndARunOutSourceLeavesSilence) {
  const int a = Make(1, 8, 8000, 1000, 0), b = Make(1, 8, 8000, 5000, 0);
  std::memset(Data<uint8_t>(a), 128, 1000);
  ASSERT_EQ(SoftSound_TimeStretch(a, b), 0);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(Data<uint8_t>(b)[i], 128) << i;
  // A source shorter than two longest periods is all tail: what it cannot fill is silence.
  const int c = Make(1, 8, 8000, 200, 0), d = Make(1, 8, 8000, 3000, 0);
  std::memset(Data<uint8_t>(c), 200, 200);
  std::memset(Data<uint8_t>(d), 0, 3000);
  ASSERT_EQ(SoftSound_TimeStretch(c, d), 0);
  EXPECT_EQ(Data<uint8_t>(d)[0], 200);
  EXPECT_EQ(Data<uint8_t>(d)[2999], 128);
}

TEST_F(SoundSoftTest, StereoChannelsKeepTheirOwnPeriods) {
  // Tones of different periods left and right: each channel is stretched as if it were alone.
  const int64_t n = 8000, m = 12000;
  const int a = Make(2, 16, RATE, n, 0), b = Make(2, 16, RATE, m, 0);
  const int left = Make(1, 16, RATE, n, 0), leftOut = Make(1, 16, RATE, m, 0);
  const int right = Make(1, 16, RATE, n, 0), rightOut = Make(1, 16, RATE, m, 0);
  for (int64_t i = 0; i < n; ++i) {
    const int16_t l = int16_t(std::lround(8000 * std::sin(2 * 3.14159265358979 * double(i % 250) / 250)));
    const int16_t r = int16_t(std::lround(8000 * std::sin(2 * 3.14159265358979 * double(i % 400) / 400)));
    Data<int16_t>(a)[2 * i] = Data<int16_t>(left)[i] = l;
    Data<int16_t>(a)[2 * i + 1] = Data<int16_t>(right)[i] = r;
  }
  ASSERT_EQ(SoftSound_TimeStretch(a, b), 0);
  ASSERT_EQ(SoftSound_TimeStretch(left, leftOut), 0);
  ASSERT_EQ(SoftSound_TimeStretch(right, rightOut), 0);
  int differences = 0;
  for (int64_t i = 0; i < m; ++i) {
    ASSERT_EQ(Data<int16_t>(b)[2 * i], Data<int16_t>(leftOut)[i]) << i;
    ASSERT_EQ(Data<int16_t>(b)[2 * i + 1], Data<int16_t>(rightOut)[i]) << i;
    differences += Data<int16_t>(b)[2 * i] != Data<int16_t>(b)[2 * i + 1];
  }
  EXPECT_GT(differences, int(m / 2));
}

TEST_F(SoundSoftTest, StretchAndResampleRefusals) {
  const int a = Make(1, 16, RATE, 100, 0), same = Make(1, 16, RATE, 100, 0);
  const int otherRate = Make(1, 16, 22050, 200, 0), otherBits = Make(1, 8, RATE, 200, 0), otherCh = Make(2, 16, RATE, 200, 0);
  const int otherTag = Make(1, 32, RATE, 200, 1);
  for (int b : {same, otherRate, otherBits, otherCh, otherTag, -1, 12345}) {
    EXPECT_EQ(SoftSound_TimeStretch(a, b), -1) << b;
    EXPECT_EQ(SoftSound_Resample(a, b), -1) << b;
  }
  const int slow = Make(1, 16, 150, 100, 0), slow2 = Make(1, 16, 150, 300, 0);
  EXPECT_EQ(SoftSound_TimeStretch(slow, slow2), -1);  // no period of a whole sample
  // An empty source stretches to silence (128 for 8-bit data); an empty destination takes nothing.
  const int empty = Make(1, 16, RATE, 0, 0), some = Make(1, 16, RATE, 10, 0);
  for (int i = 0; i < 10; ++i) Data<int16_t>(some)[i] = 1000;
  EXPECT_EQ(SoftSound_TimeStretch(empty, some), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Data<int16_t>(some)[i], 0) << i;
  const int empty8 = Make(2, 8, RATE, 0, 0), some8 = Make(2, 8, RATE, 6, 0);
  for (int i = 0; i < 12; ++i) Data<uint8_t>(some8)[i] = 7;
  EXPECT_EQ(SoftSound_TimeStretch(empty8, some8), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Data<uint8_t>(some8)[i], 128) << i;
  EXPECT_EQ(SoftSound_TimeStretch(some, empty), 0);
  EXPECT_EQ(SoftSound_Resample(empty, some), -1);
  // Shorter by less than 1/512: the first samples, as they are.
  const int longer = Make(1, 16, RATE, 1025, 0), shorter = Make(1, 16, RATE, 1024, 0);
  for (int i = 0; i < 1025; ++i) Data<int16_t>(longer)[i] = int16_t(i);
  ASSERT_EQ(SoftSound_TimeStretch(longer, shorter), 0);
  EXPECT_EQ(Data<int16_t>(shorter)[1023], 1023);
  // Channel counts the operations do not handle: nothing written, or silence from the resampler.
  const int tri = Make(3, 32, RATE, 100, 1), tri2 = Make(3, 32, RATE, 50, 1);
  Data<float>(tri2)[0] = 9.0f;
  EXPECT_EQ(SoftSound_TimeStretch(tri, tri2), 0);
  EXPECT_EQ(Data<float>(tri2)[0], 9.0f);
  EXPECT_EQ(SoftSound_Resample(tri, tri2), 0);
  EXPECT_EQ(Data<float>(tri2)[0], 0.0f);
}

// ---- The resampler -------------------------------------------------------------------------------

// The textbook windowed-sinc interpolator, in double: destination sample j is the source at position
// p = (j + 1) n / m, taken at the kernel's step of 1/128 sample below it, summed over the source
// samples from ceil(j n / m) - 64 to floor(j n / m) + 64 that exist, each weighted by
// sin(pi u) / (pi u) times the raised-cosine window (1 + cos(2 pi u / 257)) / 2 of its distance u.
// Also what the integer kernel may be off by at each sample: per tap, the sine table's truncation
// seen through the sinc's division (16384 / (402 x) of a unit), 402 for 128 pi (a relative 3.1e-4),
// the window's index and value truncations (2.3 units) and the two divisions (a unit each), all in
// 1/16384 of the sample, times the tap's source value.
struct Interpolated {
  std::vector<double> value, bound;
};
Interpolated TextbookResample(const std::vector<float> &src, int ch, int64_t n, int64_t m) {
  const double pi = 3.14159265358979323846;
  Interpolated out{std::vector<double>(size_t(m * ch), 0.0), std::vector<double>(size_t(m * ch), 2e-5)};
  for (int64_t j = 0; j < m; ++j) {
    const int64_t first = std::clamp<int64_t>((j * n + m - 1) / m - 64, 0, n - 1);
    const int64_t last = std::clamp<int64_t>(j * n / m + 64, 0, n - 1);
    const int64_t at = (j + 1) * n;
    const double position = double(at / m) + double((at % m) * 128 / m) / 128.0;
    for (int64_t k = first; k <= last; ++k) {
      const double u = position - double(k);
      const double sinc = u == 0.0 ? 1.0 : std::sin(pi * u) / (pi * u);
      const double weight = sinc * (1.0 + std::cos(2.0 * pi * u / 257.0)) / 2.0;
      const double x = std::fabs(u) * 128.0;
      const double error = x == 0.0 ? 0.0 : (7.4 * std::fabs(sinc) + 16384.0 / (402.0 * x) + 2.0) / 16384.0;
      for (int c = 0; c < ch; ++c) {
        out.value[size_t(j * ch + c)] += weight * src[size_t(k * ch + c)];
        out.bound[size_t(j * ch + c)] += error * std::fabs(src[size_t(k * ch + c)]);
      }
    }
  }
  return out;
}

// Every destination sample within the kernel's rounding of the textbook value, and the rounding of
// the whole sound far below its worst case (a shifted window, a wrong tap range or a kernel of another
// width is off by a few hundredths).
TEST_F(SoundSoftTest, TheResamplerIsTheTextbookWindowedSinc) {
  for (auto [ch, n, m] : {std::tuple<int, int64_t, int64_t>{1, 3000, 4410}, {2, 5000, 2000}, {1, 300, 299}, {2, 40, 1000}}) {
    SCOPED_TRACE(testing::Message() << ch << " channels, " << n << " to " << m);
    const int a = Make(ch, 32, RATE, n, 1), b = Make(ch, 32, RATE, m, 1);
    const std::vector<float> in = Signal<float>(n, ch);
    std::memcpy(Data<float>(a), in.data(), in.size() * 4);
    ASSERT_EQ(SoftSound_Resample(a, b), 0);
    const Interpolated expected = TextbookResample(in, ch, n, m);
    double squares = 0;
    for (size_t i = 0; i < expected.value.size(); ++i) {
      const double error = double(Data<float>(b)[i]) - expected.value[i];
      ASSERT_LE(std::fabs(error), expected.bound[i]) << "sample " << i << ": " << Data<float>(b)[i] << ", textbook "
                                                     << expected.value[i];
      squares += error * error;
    }
    EXPECT_LT(std::sqrt(squares / double(expected.value.size())), 2e-4);
  }
}

TEST_F(SoundSoftTest, AResampledSineKeepsItsShapeAtTheNewPitch) {
  // 4000 samples of a slow sine to 3000: the destination sample j sits at source position
  // (j + 1) x 4000 / 3000, so the sine's frequency rises by 4/3.
  const int64_t n = 4000, m = 3000;
  const int a = Make(1, 16, RATE, n, 0), b = Make(1, 16, RATE, m, 0);
  const double w = 2 * 3.14159265358979 / 160.0;
  for (int64_t i = 0; i < n; ++i) Data<int16_t>(a)[i] = int16_t(std::lround(12000 * std::sin(w * double(i))));
  ASSERT_EQ(SoftSound_Resample(a, b), 0);  // integer data goes through float and back
  for (int64_t j = 100; j < m - 100; ++j) {
    const double at = double(j + 1) * double(n) / double(m);
    ASSERT_NEAR(Data<int16_t>(b)[j], 12000 * std::sin(w * at), 12000 * 0.01) << j;
  }
}

// ---- Loads with a time stretch or a pitch shift --------------------------------------------------

TEST_F(SoundSoftTest, ALoadWithATimeStretchOrPitchShiftPlaysTheProcessedSound) {
  ScratchDir dir("softload");
  const int64_t frames = 8820;
  const std::vector<uint8_t> pcm = MakePcm16(frames, 1);
  WriteBytes(dir.path() / "step.wav", MakeWav({1, RATE, 16}, pcm));
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  params.StretchFlag = 1;
  params.StretchRate = 1.5f;
  const int stretched = LoadSound_WithParams(&params, dir.wide("step.wav").c_str(), 2, -1, 0, 0);
  ASSERT_GE(stretched, 0);
  EXPECT_EQ(GetSoundHandleTotalSamples(stretched), int64_t(frames * 1.5));
  // The same steps by hand: to float, stretched, and the WAV reader's float rule back to 16 bits.
  const int src = Make(1, 16, RATE, frames, 0), f = Make(1, 32, RATE, frames, 1), g = Make(1, 32, RATE, int64_t(frames * 1.5), 1);
  std::memcpy(Data<uint8_t>(src), pcm.data(), pcm.size());
  ASSERT_EQ(SoftSound_IntToFloat(src, f), 0);
  ASSERT_EQ(SoftSound_TimeStretch(f, g), 0);
  SOUND_HANDLE_DATA *record = Record(stretched);
  ASSERT_EQ(record->PcmSize, int32_t(frames * 1.5) * 2);
  const int16_t *played = reinterpret_cast<const int16_t *>(record->Pcm);
  for (int64_t i = 0; i < int64_t(frames * 1.5); ++i) ASSERT_EQ(played[i], FloatToPcm16(Data<float>(g)[i])) << i;
  DeleteAnyHandle(stretched);

  params.StretchFlag = 0;
  params.PitchFlag = 1;
  params.PitchRate = 3.0f;  // once through the halving loop, then 1.5
  const int pitched = LoadSound_WithParams(&params, dir.wide("step.wav").c_str(), 2, -1, 0, 0);
  ASSERT_GE(pitched, 0);
  EXPECT_EQ(GetSoundHandleTotalSamples(pitched), frames);  // the pitch keeps the length
  DeleteAnyHandle(pitched);
}

}  // namespace
