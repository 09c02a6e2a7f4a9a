// Time stretch and resampling of soft sounds, and the pitch and time-stretch pass of sound loads.
// The stretch repeats or drops whole pitch periods found by autocorrelation (length changes, pitch
// stays); the resampler interpolates with a windowed sinc built from the module's integer sine table
// (pitch and length change together). Both read one soft sound and write another of the caller's
// making. Calls the soft sounds (QnSoundSoft) and the loader; owns nothing.

#include "QnSound.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

// Lags and window of the period search, in seconds of the source's rate.
static constexpr double STRETCH_WINDOW_SECONDS = 0.01;
static constexpr double STRETCH_SHORTEST_SECONDS = 0.005;
static constexpr double STRETCH_LONGEST_SECONDS = 0.02;
// Length ratios are counted in 1/512 steps.
static constexpr int64_t STRETCH_RATIO_ONE = 512;
// Below this rate the shortest period is 0 samples and the cross-fade would divide by it.
static constexpr uint32_t STRETCH_MIN_RATE = 200;

static constexpr int64_t RESAMPLE_HALF_TAPS = 64;
static constexpr int64_t RESAMPLE_SUBSTEPS = 128;   // positions in 1/128 sample
static constexpr int64_t RESAMPLE_PI_128 = 402;     // 128 x pi, rounded
static constexpr int64_t RESAMPLE_WINDOW_SPAN = 32896;  // 257 samples x 128
static constexpr int64_t RESAMPLE_ONE = 16384;      // the sine table's 1.0
static constexpr int SINE_MASK = SOUND_SINE_TABLE_SIZE - 1;

// ---- Records -------------------------------------------------------------------------------------

struct STRETCH_PLAN {
  int64_t N, M;          // source and destination samples
  int Channels;
  int64_t Window, Shortest, Longest;
  int64_t Ratio;         // N / M x 512
};

// The three sample kinds: how two samples correlate, how two fade into each other, what silence is.
struct STRETCH_U8 {
  typedef uint8_t T;
  typedef int64_t SUM;
  static constexpr T SILENCE = 128;
  static SUM Product(T a, T b) { return (int64_t(a) - 128) * (int64_t(b) - 128) / 128; }
  static T Fade(T a, T b, int64_t p, int64_t i) { return T((int64_t(a) * (p - i) + int64_t(b) * i) / p); }
};
struct STRETCH_S16 {
  typedef int16_t T;
  typedef int64_t SUM;
  static constexpr T SILENCE = 0;
  static SUM Product(T a, T b) { return int64_t(a) * int64_t(b) / 32768; }
  static T Fade(T a, T b, int64_t p, int64_t i) { return T((int64_t(a) * (p - i) + int64_t(b) * i) / p); }
};
struct STRETCH_F32 {
  typedef float T;
  typedef float SUM;
  static constexpr T SILENCE = 0.0f;
  static SUM Product(T a, T b) { return a * b; }
  static T Fade(T a, T b, int64_t p, int64_t i) { return (a * float(p - i) + b * float(i)) / float(p); }
};

// ---- Internal functions: time stretch ------------------------------------------------------------

// One channel of the stretch: a view of the interleaved source and destination.
template <class KIND> class STRETCH_CHANNEL {
 public:
  typedef typename KIND::T T;
  STRETCH_CHANNEL(const STRETCH_PLAN &plan, const T *src, T *dst, int channel)
      : k_(plan), src_(src + channel), dst_(dst + channel), ch_(plan.Channels) {}

  void Run() {
    const bool lengthen = k_.N < k_.M;
    // Until a cycle computes its own, the tail repeats the period once without a straight copy.
    step_ = -1;
    while (d_ + 2 * k_.Longest < k_.N && c_ + 2 * k_.Longest < k_.M) Cycle(lengthen, false);
    while (c_ < k_.M) {
      if (d_ >= k_.N) {
        for (; c_ < k_.M; ++c_) Put(c_, KIND::SILENCE);
        break;
      }
      Cycle(lengthen, true);
    }
  }

 private:
  T Get(int64_t i) const { return i < k_.N ? src_[i * ch_] : KIND::SILENCE; }
  void Put(int64_t i, T v) {
    if (i < k_.M) dst_[i * ch_] = v;
  }

  // The lag with the strictly greatest correlation (ties keep the shorter; none above 0 keeps the
  // shortest). The main phase reads within the source; the tail reads silence beyond it.
  int64_t Period(bool tail) const {
    int64_t best = k_.Shortest;
    typename KIND::SUM bestSum = 0;
    for (int64_t lag = k_.Shortest; lag <= k_.Longest; ++lag) {
      typename KIND::SUM sum = 0;
      if (!tail) {
        const T *a = src_ + d_ * ch_;
        const T *b = src_ + (d_ + lag) * ch_;
        for (int64_t j = 0; j < k_.Window; ++j) sum += KIND::Product(a[j * ch_], b[j * ch_]);
      } else {
        for (int64_t j = 0; j < k_.Window; ++j) sum += KIND::Product(Get(d_ + j), Get(d_ + lag + j));
      }
      if (sum > bestSum) {
        bestSum = sum;
        best = lag;
      }
    }
    return best;
  }

  void Cycle(bool lengthen, bool tail) {
    const int64_t p = Period(tail);
    const int64_t n = k_.N, m = k_.M, ratio = k_.Ratio;
    if (lengthen) {
      for (int64_t i = 0; i < p; ++i) Put(c_ + i, Get(d_ + i));
      for (int64_t i = 0; i < p; ++i) Put(c_ + p + i, KIND::Fade(Get(d_ + p + i), Get(d_ + i), p, i));
      if (!tail || (c_ + 2 * p < m && d_ + p < n)) {
        step_ = (ratio * p * 512 / (STRETCH_RATIO_ONE - ratio) + 256) / 512;
        step_ = std::min(step_, n - d_);
        straight_ = step_ - p;
        if (m < c_ + p + step_) {
          straight_ = m - 2 * p - c_;
          step_ = m - p - c_;
        }
      } else if (step_ < 0) {
        step_ = p;
        straight_ = 0;
      }
      for (int64_t j = 0; j < straight_; ++j) Put(c_ + 2 * p + j, Get(d_ + p + j));
      c_ += p + step_;
      d_ += step_;
    } else {
      for (int64_t i = 0; i < p; ++i) Put(c_ + i, KIND::Fade(Get(d_ + i), Get(d_ + p + i), p, i));
      if (!tail || (c_ + p < m && d_ + 2 * p < n)) {
        step_ = (p * 262144 / (ratio - STRETCH_RATIO_ONE) + 256) / 512;
        if (n < d_ + p + step_) {
          straight_ = n - d_ - 2 * p;
          step_ = n - p - d_;
        } else {
          straight_ = step_ - p;
        }
        if (m < c_ + p + straight_) {
          straight_ = m - p - c_;
          step_ = m - c_;
        }
      } else if (step_ < 0) {
        step_ = p;
        straight_ = 0;
      }
      for (int64_t j = 0; j < straight_; ++j) Put(c_ + p + j, Get(d_ + 2 * p + j));
      c_ += step_;
      d_ += p + step_;
    }
  }

  const STRETCH_PLAN &k_;
  const T *src_;
  T *dst_;
  int ch_;
  int64_t d_ = 0, c_ = 0;
  int64_t step_ = -1, straight_ = 0;
};

template <class KIND> static void Stretch_Run(const STRETCH_PLAN &plan, const uint8_t *src, uint8_t *dst) {
  typedef typename KIND::T T;
  for (int c = 0; c < plan.Channels; ++c) {
    STRETCH_CHANNEL<KIND>(plan, reinterpret_cast<const T *>(src), reinterpret_cast<T *>(dst), c).Run();
  }
}

// Both handles plain soft sounds of one format with different lengths.
static bool Stretch_Pair(int src, int dst, SOFTSOUND_HANDLE_DATA **a, SOFTSOUND_HANDLE_DATA **b) {
  *a = SoftSound_GetPlain(src);
  *b = SoftSound_GetPlain(dst);
  if (*a == nullptr || *b == nullptr || (*a)->SampleCount == (*b)->SampleCount) return false;
  const SOUND_WAVE_FORMAT &f = (*a)->Format, &g = (*b)->Format;
  return f.FormatTag == g.FormatTag && f.Channels == g.Channels && f.SamplesPerSec == g.SamplesPerSec &&
         f.BitsPerSample == g.BitsPerSample;
}

// ---- Internal functions: resampling --------------------------------------------------------------

static void Resample_Float(const float *src, float *dst, int64_t n, int64_t m, int channels) {
  const int16_t *sine = g_SoundSystem.SineTable;
  std::fill(dst, dst + m * channels, 0.0f);
  int64_t i = 0, r = 0;
  for (int64_t j = 0; j < m; ++j) {
    const int64_t last = std::clamp<int64_t>(i + RESAMPLE_HALF_TAPS, 0, n - 1);
    const int64_t first = std::clamp<int64_t>(i + (r != 0 ? 1 : 0) - RESAMPLE_HALF_TAPS, 0, n - 1);
    r += n;
    i += r / m;
    r %= m;
    const int64_t t = (i - first) * RESAMPLE_SUBSTEPS + r * RESAMPLE_SUBSTEPS / m;
    float left = 0.0f, right = 0.0f;
    for (int64_t k = first; k <= last; ++k) {
      const int64_t x = t - (k - first) * RESAMPLE_SUBSTEPS;
      const int64_t sinc = x == 0 ? RESAMPLE_ONE : int64_t(sine[(x * 256) & SINE_MASK]) * RESAMPLE_ONE / (x * RESAMPLE_PI_128);
      const int64_t raised = int64_t(sine[(x * 65536 / RESAMPLE_WINDOW_SPAN + 16384) & SINE_MASK]) * 8192 / RESAMPLE_ONE + 8192;
      const float weight = float(sinc * raised / RESAMPLE_ONE);
      if (channels == 1) {
        left += weight * src[k] / float(RESAMPLE_ONE);
      } else {
        left += weight * src[2 * k] / float(RESAMPLE_ONE);
        right += weight * src[2 * k + 1] / float(RESAMPLE_ONE);
      }
    }
    if (channels == 1) {
      dst[j] = left;
    } else {
      dst[2 * j] = left;
      dst[2 * j + 1] = right;
    }
  }
}

// A float soft sound for the pass and the integer resample: made at once, never as a job (these run
// inside loads that may themselves be jobs).
static int Stretch_MakeFloat(int channels, int rate, int64_t count) {
  return SoftSound_MakeWithParams(0, channels, 32, rate, count, 1, -1, 0);
}

// ---- Public functions ----------------------------------------------------------------------------

int SoftSound_TimeStretch(int src, int dst) {
  SOFTSOUND_HANDLE_DATA *a, *b;
  if (!Stretch_Pair(src, dst, &a, &b)) return -1;
  const SOUND_WAVE_FORMAT &f = a->Format;
  // Refused: a rate whose shortest period is no sample at all. An empty destination takes nothing (its
  // length would divide the ratio); an empty source stretches to silence.
  if (f.SamplesPerSec < STRETCH_MIN_RATE) return -1;
  if (b->SampleCount == 0) return 0;
  STRETCH_PLAN plan;
  plan.N = a->SampleCount;
  plan.M = b->SampleCount;
  plan.Channels = f.Channels;
  plan.Window = int64_t(f.SamplesPerSec * STRETCH_WINDOW_SECONDS);
  plan.Shortest = int64_t(f.SamplesPerSec * STRETCH_SHORTEST_SECONDS);
  plan.Longest = int64_t(f.SamplesPerSec * STRETCH_LONGEST_SECONDS);
  plan.Ratio = plan.N * STRETCH_RATIO_ONE / plan.M;
  if (f.Channels != 1 && f.Channels != 2) return 0;
  const bool isFloat = f.FormatTag == WAVE_FORMAT_TAG_IEEE_FLOAT && f.BitsPerSample == 32;
  const bool isInt = f.FormatTag == WAVE_FORMAT_TAG_PCM && (f.BitsPerSample == 8 || f.BitsPerSample == 16);
  if (!isFloat && !isInt) return 0;
  if (plan.Ratio == STRETCH_RATIO_ONE) {
    std::memcpy(b->Pcm, a->Pcm, size_t(plan.M * f.BlockAlign));
    return 0;
  }
  if (isFloat) Stretch_Run<STRETCH_F32>(plan, a->Pcm, b->Pcm);
  else if (f.BitsPerSample == 8) Stretch_Run<STRETCH_U8>(plan, a->Pcm, b->Pcm);
  else Stretch_Run<STRETCH_S16>(plan, a->Pcm, b->Pcm);
  return 0;
}

int SoftSound_Resample(int src, int dst) {
  SOFTSOUND_HANDLE_DATA *a, *b;
  if (!Stretch_Pair(src, dst, &a, &b) || a->SampleCount == 0) return -1;
  const SOUND_WAVE_FORMAT &f = a->Format;
  if (f.FormatTag == WAVE_FORMAT_TAG_IEEE_FLOAT) {
    float *out = reinterpret_cast<float *>(b->Pcm);
    if (f.Channels != 1 && f.Channels != 2) {
      std::fill(out, out + b->SampleCount * f.Channels, 0.0f);
      return 0;
    }
    Resample_Float(reinterpret_cast<const float *>(a->Pcm), out, a->SampleCount, b->SampleCount, f.Channels);
    return 0;
  }
  if (f.FormatTag != WAVE_FORMAT_TAG_PCM) return 0;
  const int64_t n = a->SampleCount, m = b->SampleCount;
  const int first = Stretch_MakeFloat(f.Channels, int(f.SamplesPerSec), n);
  if (first < 0) return -1;
  const int second = Stretch_MakeFloat(f.Channels, int(f.SamplesPerSec), m);
  if (second < 0) {
    SoftSound_Delete(first);
    return -1;
  }
  int result = SoftSound_IntToFloat(src, first);
  if (result == 0) result = SoftSound_Resample(first, second);
  if (result == 0) result = SoftSound_FloatToInt(second, dst);
  SoftSound_Delete(first);
  SoftSound_Delete(second);
  return result;
}

int Sound_ApplyPitchAndStretch(int handle, const LOAD_SOUND_PARAMS *params, int softSound, int bufferCount, int noWait) {
  int channels = 0, bits = 0, rate = 0, isFloat = 0;
  const int64_t samples = SoftSound_GetSampleCount(softSound);
  if (samples < 0 || SoftSound_GetFormat(softSound, &channels, &bits, &rate, &isFloat) < 0) return -1;
  int g = Stretch_MakeFloat(channels, rate, samples);
  if (g < 0) return -1;
  int h = -1;
  auto fail = [&](int code) {
    SoftSound_Delete(g);
    if (h >= 0) SoftSound_Delete(h);
    return code;
  };
  if ((isFloat ? SoftSound_Copy(softSound, g) : SoftSound_IntToFloat(softSound, g)) < 0) return fail(-1);
  if (params->PitchFlag) {
    double p = params->PitchRate;
    while (p > 2.0) {
      if (h < 0) h = Stretch_MakeFloat(channels, rate, int64_t(double(samples) * 2.0));
      if (h < 0) return fail(-2);
      SoftSound_TimeStretch(g, h);
      SoftSound_Resample(h, g);
      p /= 2.0;
    }
    if (h >= 0) SoftSound_Delete(h);
    h = Stretch_MakeFloat(channels, rate, int64_t(double(samples) * p));
    if (h < 0) return fail(-3);
    SoftSound_TimeStretch(g, h);
    SoftSound_Resample(h, g);
    SoftSound_Delete(h);
    h = -1;
  }
  int result = g;
  if (params->StretchFlag) {
    h = Stretch_MakeFloat(channels, rate, int64_t(double(samples) * double(params->StretchRate)));
    if (h < 0) return fail(-4);
    SoftSound_TimeStretch(g, h);
    result = h;
  }
  SOFTSOUND_HANDLE_DATA *out = SoftSound_GetPlain(result);
  if (out == nullptr) return fail(-5);
  void *image = nullptr;
  int64_t size = 0;
  if (WaveImage_Build(&image, &size, &out->Format, int(sizeof(out->Format)), out->Pcm,
                      out->SampleCount * out->Format.BlockAlign) < 0) {
    return fail(-6);
  }
  LOAD_SOUND_PARAMS plain = *params;
  plain.DataType = SOUND_DATA_DECODED;
  plain.PitchFlag = 0;
  plain.PitchRate = 1.0f;
  plain.StretchFlag = 0;
  plain.StretchRate = 1.0f;
  const int loaded = LoadSound_FromMemoryWithParams(&plain, 0, handle, image, size, bufferCount, -1, 0, noWait);
  Memory_Free(image);
  return fail(loaded < 0 ? -7 : 0);
}
